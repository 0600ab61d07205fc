// The program's wall clock: the local date and time that schedules, record folders and record
// file names follow. It reads the system clock; tests set it to a moment of their choice, either
// running on from there or standing still, so midnight, weekdays and segment bounds are exact.
#pragma once

#include <cstdint>

// A local date and time at whole seconds.
struct WallTime {
    int nYear;
    int nMonth;       // 1..12
    int nDay;         // 1..31
    int nHour;
    int nMinute;
    int nSecond;
    int nDayOfWeek;   // 1 Sunday .. 7 Saturday
    int nMilli;       // 0..999, the part of the second that has passed
    // The civil date and time as seconds since 1970-01-01 00:00:00 with no time zone applied, so
    // days are always 86,400 seconds apart.
    int64_t tCivil;

    // Seconds since midnight.
    int SecondsOfDay() const { return nHour * 3600 + nMinute * 60 + nSecond; }
    // Days since 1970-01-01 of the date.
    int64_t DayNumber() const;
};

namespace WallClock {

// The local date and time now.
WallTime Now();
// The civil date of a day number (days since 1970-01-01), at midnight.
WallTime FromDayNumber(int64_t day);
// The civil date and time of tCivil seconds.
WallTime FromCivil(int64_t tCivil);
// Seconds of a civil date and time (the date may run over, 32 January is 1 February).
int64_t ToCivil(int year, int month, int day, int hour, int minute, int second);
// True when year, month and day name a date that exists.
bool IsValidDate(int year, int month, int day);

// Tests: from now on the clock shows this local moment and runs on from it (bRunning) or stands
// still there until set again.
void Set(int year, int month, int day, int hour, int minute, int second, bool bRunning);
// Back to the system clock.
void Reset();

} // namespace WallClock
