// The record files on the local disks, found again: the file search (every record file of a
// device between two dates and times, filtered by type, time of day, size, media and stream) and
// the day map of one channel (its recorded minutes and the day's files in time order). One
// implementation for the record search page and the relay server's answers to relay clients.
//
// Both are split in two: what to read is taken from the strategy list (no disk; on the
// user-interface thread, or under g_csGlobalLists elsewhere), and the reading itself touches the
// disk only (never on the user-interface thread, never under g_csGlobalLists). A search reads only
// the day folders that exist: a range of ten thousand years costs what the stores hold.
#pragma once

#include "app/DevInfoRecord.h"
#include "relay/RecordDay.h"

#include <QDate>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One row of a file search: a local path (or a device's path) and the size as decimal text.
struct RecFileEntry {
    std::string strPath;   // at most 1023 characters
    std::string strSize;   // at most 259 characters
};

// A device's record tree under one storage path.
struct RecordRoot {
    std::string storagePath;
    std::string devFolder;
};

// A file search: where, which days and which files.
struct RecordFileSearch {
    std::vector<RecordRoot> roots;
    std::vector<std::string> kinds;   // "Schedule", "IO", "Motion", in the order searched
    QDate first, last;                // the range's days
    int tStart = 0, tEnd = 86399;     // seconds of the day of the range's start and end
    bool bNoMin = true, bNoMax = true;
    uint64_t nMinSize = 0, nMaxSize = 0;
    int nMedia = 2;                   // 0 without "-av" names, 1 without "-vv" names, other: all
    int nStream = 0;                  // 0 all, 1 names ending "1.avi", 2 ending "2.avi"
    bool bSortEachDay = false;        // a day's rows in name order over all its folders
    uint64_t nMaxTextBytes = 0;       // stop once the rows' "path?size|" text passes it (0: none)
};

// The record types by a choice of the page's type combo or a relay request (0 all three in the
// order "Schedule", "IO", "Motion"; 1 "Schedule"; 2 "IO"; 3 "Motion").
std::vector<std::string> RecordKinds(int nChoice);

// The page's rule: every strategy that holds the device gives its storage paths, a copy matching
// by DevName (an NVR channel by its address and channel); each tree once. *pHeld tells whether
// any strategy holds the device.
std::vector<RecordRoot> RecordRootsOfDevice(const DevInfoRecord& dev, bool* pHeld);
// The relay server's rule: copies matching by address, in the first strategy that holds one
// (every stream record of a video server there, one record of any other device).
std::vector<RecordRoot> RecordRootsOfAddress(const std::string& addr);

// The rows of a search: day by day, only days whose folders exist. Ends early (rows so far) when
// *pCancel is set; *pOverLimit tells that nMaxTextBytes stopped it.
std::vector<RecFileEntry> SearchRecordFiles(const RecordFileSearch& q, const std::atomic<bool>* pCancel = nullptr,
                                            bool* pOverLimit = nullptr);
// The rows of one day folder (ending in '/') that pass the search's filters, in name order; the
// range's times of day apply on its first and last day. Only record files count: names ending in
// ".avi" whose start `RecordNameSecond` reads.
void FilterRecordFolder(const std::string& dayFolder, const RecordFileSearch& q, bool bFirstDay, bool bLastDay,
                        int nDay, std::vector<RecFileEntry>& out);

// The day folders that fill a channel's day map, each with its letter, in the order filled.
struct RecordDayPlan {
    std::vector<std::pair<std::string, char>> folders;
};
// What fills the day (by its address and/or serial number, channel and date): strategies only.
RecordDayPlan PlanRecordDay(const RecDayInfo& day);
// Fills the map and the day files from the plan's folders (disk only); stops early on *pCancel.
void FillRecordDay(const RecordDayPlan& plan, RecDayInfo& day, const std::atomic<bool>* pCancel = nullptr);
// Marks one day folder's record files (as the file search counts them) in the map with the letter,
// from their start minute to midnight at most, and inserts them into the day files.
void FillRecordDayFolder(const std::string& dayFolder, RecDayInfo& day, char cLetter);
// A record file's length in whole seconds (at least 1); 0 when it cannot be read.
int RecordFileSeconds(const char* szPath);
// The whole day search for a thread other than the user-interface thread: the strategies are
// read under g_csGlobalLists, the disk without it. 1.
int SearchRecordDayLocked(RecDayInfo& day);
