// A channel's recorded day: its minute map and its record files in time order. The record
// search page draws and plays it; the relay server answers day-map requests with it and replays
// its files to relay clients.
#pragma once

#include "app/DevInfoRecord.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// One character per minute of a day (index hour * 60 + minute), without terminator: 'A' schedule
// recording, 'B' motion or input-alarm recording, 'C' none. NVRs and relay nodes send the same text.
constexpr int kRecMinutes = 1440;
constexpr char kMinuteSchedule = 'A';
constexpr char kMinuteAlarm = 'B';
constexpr char kMinuteNone = 'C';

// One record file of a day.
struct RecDayFile {
    std::string strPath;
    int nSeconds = 0;       // the file's length in whole seconds (0 when it cannot be read)
    int nStartSecond = 0;   // its start second of the day, from the HHMMSS of its name
};

// One device channel on one day: its minute map and its record files in time order.
struct RecDayInfo {
    // The device's IPAddr (one key of its record copies) with the room of the record's field, so
    // a host name is never cut into another device's key.
    char szDevAddr[sizeof(DevInfoRecord::IPAddr)] = {};
    uint16_t nYear = 0;
    uint16_t nMonth = 0;
    uint8_t nDay = 0;
    char szMinuteMap[kRecMinutes] = {};
    std::vector<RecDayFile> lstDayFiles;   // sorted by file name, that is by start time
    int nPlayIndex = -1;                   // from 1: the file playing; -1 before the first, 0 after the last
    int nChannel = 0;
    char szDevSN[sizeof(DevInfoRecord::DevSN)] = {};   // the device's DevSN, the other key

    // Map all 'C', no day files, playing index -1 (what every caller of the day search sets).
    void Clear()
    {
        std::memset(szMinuteMap, kMinuteNone, sizeof szMinuteMap);
        lstDayFiles.clear();
        nPlayIndex = -1;
    }
    bool HasRecords() const
    {
        for (char c : szMinuteMap)
            if (c != kMinuteNone)
                return true;
        return false;
    }
};
