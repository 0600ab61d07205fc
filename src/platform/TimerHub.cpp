/*
 * Keeps manual-mode window timers in one mutex-guarded list keyed by window and id. Add, Remove
 * and RemoveAll edit the list. NextDue finds the earliest due time so a clock can advance to it.
 * FireDue reschedules every timer that is due and then calls each window's OnTimer.
 */
#include "platform/TimerHub.h"

#include "platform/Wnd.h"

#include <mutex>
#include <vector>

namespace {

struct ManualTimer {
    HWND hWnd;
    UINT_PTR id;
    UINT interval;
    uint64_t due;
};

std::mutex g_mtxTimers;
std::vector<ManualTimer> g_timers;

} // namespace

#include "platform/Clock.h"

namespace TimerHub {

void Add(HWND hWnd, UINT_PTR id, UINT intervalMs)
{
    std::lock_guard<std::mutex> lock(g_mtxTimers);
    // An interval of 0 is taken as 1 ms, so a fired timer always moves forward in time. There is
    // no duplicate check here: CWndCore::SetTimer kills the id first.
    g_timers.push_back({hWnd, id, intervalMs ? intervalMs : 1, Clock::NowMs() + (intervalMs ? intervalMs : 1)});
}

bool Remove(HWND hWnd, UINT_PTR id)
{
    std::lock_guard<std::mutex> lock(g_mtxTimers);
    for (auto it = g_timers.begin(); it != g_timers.end(); ++it) {
        if (it->hWnd == hWnd && it->id == id) {
            g_timers.erase(it);
            return true;
        }
    }
    return false;
}

void RemoveAll(HWND hWnd)
{
    std::lock_guard<std::mutex> lock(g_mtxTimers);
    std::erase_if(g_timers, [hWnd](const ManualTimer& t) { return t.hWnd == hWnd; });
}

bool NextDue(uint64_t limit, uint64_t& due)
{
    std::lock_guard<std::mutex> lock(g_mtxTimers);
    bool found = false;
    for (const auto& t : g_timers) {
        // due is written only when a timer qualifies; on false it keeps what the caller passed.
        if (t.due <= limit && (!found || t.due < due)) {
            due = t.due;
            found = true;
        }
    }
    return found;
}

void FireDue(uint64_t now)
{
    std::vector<std::pair<HWND, UINT_PTR>> fire;
    {
        std::lock_guard<std::mutex> lock(g_mtxTimers);
        for (auto& t : g_timers) {
            if (t.due <= now) {
                // The next due time counts from now, not from the old due time. With interval 100,
                // due 1000 and now 1350, the timer fires once and next falls due at 1450.
                t.due = now + t.interval;
                fire.emplace_back(t.hWnd, t.id);
            }
        }
    }
    // Handlers run without the lock: they may set or kill timers.
    for (const auto& [hWnd, id] : fire) {
        bool stillSet = false;
        {
            std::lock_guard<std::mutex> lock(g_mtxTimers);
            for (const auto& t : g_timers)
                stillSet = stillSet || (t.hWnd == hWnd && t.id == id);
        }
        if (!stillSet)
            continue; // killed by an earlier handler of this round
        if (CWndCore* core = CWndCore::FromHandle(hWnd))
            core->OnTimer(id);
    }
}

} // namespace TimerHub
