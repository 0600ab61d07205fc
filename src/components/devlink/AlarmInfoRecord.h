// The 168-byte alarm block that devices send and every alarm road passes on unchanged: date and
// time, alarm code, state value and a text. Plain data, zero-fillable, copied whole.
#pragma once

#include <cstddef>

struct AlarmInfoRecord {
    int nYear;
    int nMonth;
    int nDay;
    int nDayOfWeek;
    int nHour;
    int nMinute;
    int nSecond;
    int nAlarmType;     // alarm code (14 motion, 15/16 alarm input, 1 offline, 2 online, ...)
    int nAlarmState;    // state value (code 25: non-zero = conflict appeared)
    int nReserved;
    char szAlarmInfo[128];
};
static_assert(sizeof(AlarmInfoRecord) == 168);
static_assert(offsetof(AlarmInfoRecord, nAlarmType) == 28);
static_assert(offsetof(AlarmInfoRecord, szAlarmInfo) == 40);
