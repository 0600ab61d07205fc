// Alarm subscriptions: one thread drives every subscription through a libcurl multi handle, so a
// thousand devices need no thousand threads. Each subscription is a WS-BaseNotification pull
// point: CreatePullPointSubscription, then PullMessages that wait at the device for events, a
// Renew before the subscription runs out, and Unsubscribe at the end. A subscription that fails
// (the device went away, rebooted or forgot it) is made again after a pause.
#pragma once

#include "components/onvifagent/OnvifAgent.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace onvif {

class CEventAgent {
public:
    static CEventAgent& Instance();
    ~CEventAgent();

    int Subscribe(const std::string& eventAddr, const std::string& user, const std::string& password,
                  OVF_AlarmCallback callback, void* context);
    // After it returns the callback of `handle` is never called again.
    int Unsubscribe(int handle);

    struct Shared {
        int handle = 0;
        std::string eventAddr, user, password, host;
        OVF_AlarmCallback callback = nullptr;
        void* context = nullptr;
    };

private:
    CEventAgent() = default;
    void StartThread();
    void Run();
    // Runs the callback unless the subscription was ended meanwhile.
    void Deliver(const Shared& sub, const OnvifAlarmRecord& rec);
    friend struct EventLoop;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<int, std::shared_ptr<const Shared>> m_subs;
    int m_nextHandle = 1;
    int m_inCallback = 0;          // handle whose callback runs now
    bool m_running = false;        // the loop thread runs (or is about to)
    bool m_stop = false;
    void* m_multi = nullptr;       // the loop's multi handle while it runs (for wake-ups)
    std::thread::id m_loopId;
    std::mutex m_startMutex;
    std::thread m_thread;
};

} // namespace onvif
