// Small helpers shared by the media tests: waiting while the user-interface thread's events run.
#pragma once

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <functional>

// Runs queued events until pred() holds or ms pass; returns pred().
inline bool WaitUntil(const std::function<bool()>& pred, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

// Runs queued events for ms.
inline void PumpEvents(int ms)
{
    WaitUntil([] { return false; }, ms);
}
