// Shared pieces of the alarm tests: a sound sink that records what the alarm list plays, device
// records and alarm blocks made in one line, and a fixed time zone so that local dates and day
// folders are the same on every machine.
#pragma once

#include "../mainwnd/MainWndTestEnv.h"

#include "alarms/AlarmSound.h"
#include "app/DevInfoRecord.h"
#include "components/devlink/AlarmInfoRecord.h"
#include "platform/Text.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

// Records "play AlarmN.wav" and "stop" in order, with the program clock's time of each.
class RecordingSound : public IAlarmSoundSink {
public:
    struct Event {
        std::string what;
        uint64_t atMs;
    };
    std::vector<Event> events;
    uint64_t (*now)() = nullptr;

    void Play(const std::string& path) override { events.push_back({"play " + path.substr(path.rfind('/') + 1), Now()}); }
    void Stop() override { events.push_back({"stop", Now()}); }
    std::string Last() const { return events.empty() ? std::string() : events.back().what; }
    int Count(const std::string& what) const
    {
        int n = 0;
        for (const Event& e : events)
            n += e.what == what;
        return n;
    }

private:
    uint64_t Now() const { return now ? now() : 0; }
};

// Local time is China's standard time (no daylight saving) in every alarm test.
inline void UseFixedTimeZone()
{
    setenv("TZ", "CST-8", 1);
    tzset();
}

inline int64_t LocalSeconds(int y, int mo, int d, int h, int mi, int s)
{
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&tm));
}

inline AlarmInfoRecord Alarm(int code, int y = 2015, int mo = 3, int d = 7, int h = 10, int mi = 20, int s = 30, int state = 1)
{
    AlarmInfoRecord a{};
    a.nYear = y;
    a.nMonth = mo;
    a.nDay = d;
    a.nHour = h;
    a.nMinute = mi;
    a.nSecond = s;
    a.nAlarmType = code;
    a.nAlarmState = state;
    return a;
}

inline DevInfoRecord Record(const char* name, int type = 1, const char* id = nullptr, const char* address = "10.1.2.3")
{
    DevInfoRecord r;
    CopyText(r.DevName, name);
    CopyText(r.DevId, id ? id : name);
    CopyText(r.IPAddr, address);
    r.DevType = type;
    return r;
}
