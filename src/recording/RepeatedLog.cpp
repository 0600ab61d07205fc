/*
 * Keys each line by level and formatted text; Write decides under one mutex whether to write and
 * with which count, and writes only after the lock is released.
 */
#include "recording/RepeatedLog.h"

#include "app/Log.h"
#include "platform/Clock.h"

#include <cstdarg>
#include <cstdio>

void CRepeatedLog::Write(int level, const char* format, ...)
{
    char text[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    const uint64_t now = Clock::NowMs();
    int repeats = -1;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        std::string key = std::to_string(level) + "|" + text;
        auto [it, added] = m_lines.try_emplace(key);
        Entry& e = it->second;
        e.lastSeenMs = now;
        // repeats -1 only counts, 0 writes plainly, above 0 writes with the count. Five calls
        // within a minute: the first is written, four are counted, and a call a minute after that
        // write is written with 4.
        if (added || now - e.lastWriteMs >= kIntervalMs) {
            repeats = added ? 0 : e.repeats;
            e.lastWriteMs = now;
            e.repeats = 0;
        } else {
            ++e.repeats;
        }
        // Lines not seen for a while are forgotten, so the table stays small.
        if (now - m_lastPruneMs >= kIntervalMs) {
            m_lastPruneMs = now;
            for (auto i = m_lines.begin(); i != m_lines.end();)
                i = now - i->second.lastSeenMs > 5 * kIntervalMs ? m_lines.erase(i) : std::next(i);
        }
    }
    if (repeats == 0)
        WriteLog(level, "%s", text);
    else if (repeats > 0)
        WriteLog(level, "%s (%d more times since this line was last written)", text, repeats);
}

int CRepeatedLog::Pending(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(m_mtx);
    // Any level matches: the first key ending in '|' plus the text answers.
    for (const auto& [key, e] : m_lines)
        if (key.size() > text.size() && key.compare(key.size() - text.size(), text.size(), text) == 0 &&
            key[key.size() - text.size() - 1] == '|')
            return e.repeats;
    return 0;
}
