// A record scheme: when the client records which devices, from which stream, into which folders.
#pragma once

#include "app/DevInfoRecord.h"

#include <list>

// A time of day in seconds after midnight; a text that did not parse leaves it invalid.
struct TimeOfDay {
    int nSeconds;
    int bValid;
};

// One time segment of a scheme.
struct RecTime {
    int TimeDuration;  // row 1..7 on the strategy page
    int DayOfWeek;     // 1 Sunday .. 7 Saturday, 8 every day
    TimeOfDay StartTime;
    TimeOfDay EndTime;
};

// "%H:%M:%S" text to a time of day (hours 0-23, minutes and seconds 0-59); invalid otherwise.
TimeOfDay ParseTimeOfDay(const char* text);
// The "%02d:%02d:%02d" text of a valid time; "" for an invalid one.
void FormatTimeOfDay(const TimeOfDay& t, char (&out)[16]);

// The stored settings of a scheme (plain data, so a field table can address them).
struct RecSchemeSettings {
    char SchemeName[Utf8Room(260)];
    char StoragePath1[Utf8Room(1024)];
    char StoragePath2[Utf8Room(1024)];
    char StoragePath3[Utf8Room(1024)];
    int SaveDate;
    int StorageScheme;   // 1: overwrite the oldest days when the disks are full
    int OnOff;           // 1: enabled
    int PreRecTime;
    int RecFileTime;
    int RecAudio;
    int RecStreamType;   // 0 sub stream, 1 main stream
    int StartType;       // 0 schedule, 1 motion alarm, 2 IO alarm
    int DetRecTime;
};

class RecSchemeInfo : public RecSchemeSettings {
public:
    // Empty name and paths, every number 0, both lists empty.
    RecSchemeInfo();

    std::list<DevInfoRecord> lstDev;   // copies of the devices the scheme records
    std::list<RecTime> lstRecTime;
};
