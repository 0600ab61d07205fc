#include "platform/Clock.h"

#include "platform/TimerHub.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<bool> g_manual{false};
std::atomic<uint64_t> g_manualNow{0};
// A wall time set by a test: its seconds and the program clock's reading when it was set.
std::atomic<bool> g_wallSet{false};
std::atomic<int64_t> g_wallBase{0};
std::atomic<uint64_t> g_wallBaseMs{0};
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

int64_t WallMs()
{
    if (g_wallSet.load()) {
        const uint64_t now = NowMs(), base = g_wallBaseMs.load();
        return g_wallBase.load() * 1000 + static_cast<int64_t>(now >= base ? now - base : 0);
    }
    using namespace std::chrono;
    return static_cast<int64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

int64_t WallSeconds()
{
    const int64_t ms = WallMs();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

void SetWallSeconds(int64_t seconds)
{
    g_wallSet = false;
    g_wallBase = seconds;
    g_wallBaseMs = NowMs();
    g_wallSet = true;
}

void ResetWall() { g_wallSet = false; }

} // namespace Clock
