/*
 * Builds WallTime values from civil milliseconds, which are local time counted as if it were UTC,
 * so day arithmetic is plain division by 86,400. Now copies the mode and values under the mutex,
 * then converts the system time, the system time plus a test's offset, or a fixed moment. The day
 * helpers turn dates into day numbers and back for any year, including negative ones.
 */
#include "platform/WallClock.h"

#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>

namespace {

// How the clock differs from the system: none, an offset from the system's local time, or a
// fixed moment. Both in civil milliseconds.
std::mutex g_mtxClock;
int g_mode = 0;              // 0 system, 1 offset, 2 fixed
int64_t g_offsetMs = 0;
int64_t g_fixedMs = 0;

int64_t SystemCivilMs()
{
    // The program's one wall clock, so a clock a test sets moves recording too.
    const int64_t ms = Clock::WallMs();
    time_t secs = static_cast<time_t>(ms / 1000);
    struct tm lt{};
    localtime_r(&secs, &lt);
    // Adding tm_gmtoff to the UTC seconds gives local time counted as if it had no zone, which is
    // what tCivil holds.
    return (static_cast<int64_t>(lt.tm_gmtoff) + secs) * 1000 + ms % 1000;
}

// Days from civil (proleptic Gregorian), after H. Hinnant's algorithm.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Counting years from March puts the leap day last. Trace for 1970-01-01: y is 1969, era 4,
    // yoe 369, doy 306 and doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// Rounds toward negative infinity for a positive b, so moments before 1970 split correctly:
// FloorDiv(-1, 1000) is -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

WallTime FromCivilMs(int64_t ms)
{
    WallTime w{};
    const int64_t secs = FloorDiv(ms, 1000);
    // Worked example: ms -1 gives secs -1 and nMilli 999, then day -1 and rest 86399, which is
    // 1969-12-31 23:59:59.
    w.nMilli = static_cast<int>(ms - secs * 1000);
    w.tCivil = secs;
    const int64_t day = FloorDiv(secs, 86400);
    const int64_t rest = secs - day * 86400;
    CivilFromDays(day, w.nYear, w.nMonth, w.nDay);
    w.nHour = static_cast<int>(rest / 3600);
    w.nMinute = static_cast<int>(rest / 60 % 60);
    w.nSecond = static_cast<int>(rest % 60);
    // 1970-01-01 was a Thursday (5 in the 1 = Sunday count).
    w.nDayOfWeek = static_cast<int>(((day % 7) + 7 + 4) % 7) + 1;
    return w;
}

} // namespace

int64_t WallTime::DayNumber() const { return FloorDiv(tCivil, 86400); }

namespace WallClock {

WallTime Now()
{
    int mode;
    int64_t offset, fixed;
    {
        std::lock_guard<std::mutex> lock(g_mtxClock);
        mode = g_mode;
        offset = g_offsetMs;
        fixed = g_fixedMs;
    }
    if (mode == 2)
        return FromCivilMs(fixed);
    return FromCivilMs(SystemCivilMs() + (mode == 1 ? offset : 0));
}

WallTime FromDayNumber(int64_t day) { return FromCivilMs(day * 86400 * 1000); }

WallTime FromCivil(int64_t tCivil) { return FromCivilMs(tCivil * 1000); }

int64_t ToCivil(int year, int month, int day, int hour, int minute, int second)
{
    // Months beyond 1..12 move the year; days beyond the month run on.
    int64_t y = year + FloorDiv(month - 1, 12);
    // Month 0 becomes December of the year before: FloorDiv(-1, 12) is -1, so y is year − 1 and m
    // is 12.
    const int m = static_cast<int>(month - 1 - FloorDiv(month - 1, 12) * 12) + 1;
    return (DaysFromCivil(y, static_cast<unsigned>(m), 1) + (day - 1)) * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 +
           second;
}

bool IsValidDate(int year, int month, int day)
{
    if (month < 1 || month > 12 || day < 1)
        return false;
    static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= len[month - 1] + (month == 2 && leap ? 1 : 0);
}

void Set(int year, int month, int day, int hour, int minute, int second, bool bRunning)
{
    const int64_t target = ToCivil(year, month, day, hour, minute, second) * 1000;
    std::lock_guard<std::mutex> lock(g_mtxClock);
    if (bRunning) {
        g_mode = 1;
        // The offset is the difference from the system clock at this moment, so Now returns target
        // at first and runs on from there.
        g_offsetMs = target - SystemCivilMs();
    } else {
        g_mode = 2;
        g_fixedMs = target;
    }
}

void Reset()
{
    std::lock_guard<std::mutex> lock(g_mtxClock);
    g_mode = 0;
    g_offsetMs = g_fixedMs = 0;
}

} // namespace WallClock
