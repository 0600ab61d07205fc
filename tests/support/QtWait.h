// Waiting in a test that needs the Qt event loop to run meanwhile (queued calls, timers, paints).
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <functional>
#include <unistd.h>

// True once `done` holds, false when `ms` milliseconds pass first; events are handled meanwhile.
inline bool WaitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(2000);
    }
    return true;
}
