#include "platform/Clock.h"

#include "platform/TimerHub.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<bool> g_manual{false};
std::atomic<uint64_t> g_manualNow{0};
}

namespace Clock {

uint64_t NowMs()
{
    if (g_manual.load())
        return g_manualNow.load();
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t GetTickCount() { return static_cast<uint32_t>(NowMs()); }

void SetManual(bool manual)
{
    if (manual && !g_manual.load()) {
        using namespace std::chrono;
        g_manualNow = static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    g_manual = manual;
}

bool IsManual() { return g_manual.load(); }

void Advance(uint64_t ms)
{
    uint64_t target = g_manualNow.load() + ms;
    // Fire timers one due time at a time so a timer set from a handler sees the right clock.
    for (;;) {
        uint64_t due = 0;
        if (!TimerHub::NextDue(target, due))
            break;
        if (due > g_manualNow.load())
            g_manualNow = due;
        TimerHub::FireDue(g_manualNow.load());
    }
    g_manualNow = target;
}

} // namespace Clock
