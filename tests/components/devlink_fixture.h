// Shared pieces of the command-channel tests: a sink that records every event, short protocol
// times and a wait that keeps the user-interface thread's events flowing.
#pragma once

#include "components/devlink/DevLinkCtrl.h"
#include "devsim/DevSim.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

struct RecordedEvent {
    int n = 0;   // 1..8
    int id = 0;
    int a = 0;   // status, word, kind, type, value
    int b = 0;
    std::string text;
    std::string data;
    DevLinkFrameInfo info{};
    AlarmInfoRecord alarm{};
    bool onUiThread = false;
};

inline RecordedEvent Ev(int n, int id, int a = 0, int b = 0, const char* text = nullptr)
{
    RecordedEvent e;
    e.n = n;
    e.id = id;
    e.a = a;
    e.b = b;
    e.text = text ? text : "";
    return e;
}

class RecordingSink : public IDevLinkEvents {
public:
    std::vector<RecordedEvent> events;

    int Add(RecordedEvent e)
    {
        e.onUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        events.push_back(std::move(e));
        return 0;
    }
    int DevStatusNotify(int id, int status, const char* text) override { return Add(Ev(1, id, status, 0, text)); }
    int PTZResponse(int id, int word, const char* text) override { return Add(Ev(2, id, word, 0, text)); }
    int AUXResponse(int id, int word, const char* text) override { return Add(Ev(3, id, word, 0, text)); }
    int AlarmInfoRecv(int id, const AlarmInfoRecord* alarm, int) override
    {
        RecordedEvent e = Ev(4, id);
        e.alarm = *alarm;
        return Add(e);
    }
    int MediaDataRecv(int id, const unsigned char* data, int length, const DevLinkFrameInfo* info, int kind) override
    {
        RecordedEvent e = Ev(5, id, kind);
        e.data.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        e.info = *info;
        return Add(e);
    }
    int MediaParamRecv(int id, const char* text, int kind) override { return Add(Ev(6, id, kind, 0, text)); }
    int ReplayStateRecv(int id, int type, int value) override { return Add(Ev(7, id, type, value)); }
    int Event8Recv(int id, int value) override { return Add(Ev(8, id, value)); }

    std::vector<int> Statuses(int id) const
    {
        std::vector<int> s;
        for (auto& e : events)
            if (e.n == 1 && e.id == id)
                s.push_back(e.a);
        return s;
    }
    const RecordedEvent* Last(int n, int id) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->n == n && it->id == id)
                return &*it;
        return nullptr;
    }
    int Count(int n, int id) const
    {
        int c = 0;
        for (auto& e : events)
            c += e.n == n && e.id == id;
        return c;
    }
    bool HasStatus(int id, int status) const
    {
        for (int s : Statuses(id))
            if (s == status)
                return true;
        return false;
    }
};

// Lets queued events reach the sink until cond holds or ms pass. The default is for what takes
// moments: only a fault waits it out, also in a sanitizer build on a busy machine.
inline bool WaitFor(const std::function<bool()>& cond, int ms = 30000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    QCoreApplication::processEvents();
    return cond();
}

inline DevLinkTimings FastTimings()
{
    DevLinkTimings t;
    // Short enough for quick tests, long enough that a sanitizer build (the race detector's too)
    // on a busy machine, whose threads may wait seconds for a processor, never misses a beat.
    t.nConnectTimeoutMs = 5000;
    t.nHeartbeatMs = 150;
    t.nSilenceMs = 10000;
    t.nReconnectMs = 200;
    return t;
}

// A device on a free port of a loopback address.
inline DevSimDeviceConfig SimDevice(DevSimKind kind, const std::string& address, const std::string& password = "s3cret-pw")
{
    DevSimDeviceConfig c;
    c.kind = kind;
    c.address = address;
    c.cmdPort = 0;
    c.videoPort = 0;
    c.password = password;
    return c;
}
