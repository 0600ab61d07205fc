// The alarm log on disk: one appended text file per channel and day under "<program folder>Alarm/",
// a declaration line and one AlarmLog element per alarm, in GB18030 with CR LF line ends. The
// writer (the alarm list's saver thread) and the reader (the alarm search page) share every rule
// of naming here, so what one writes the other finds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One alarm as logged. DateTime: seconds since 1970 (UTC) of the alarm's local time.
struct AlarmLogEntry {
    std::string DevName;
    int64_t DateTime = 0;
    int Type = 0;
    std::string AlarmInfo;
};

// The first line of a day file, without its line end.
extern const char kAlarmLogDeclaration[];

// "<program folder>Alarm/".
std::string AlarmLogRoot(const std::string& appFolder);
// The day folder of a moment: "%d-%d-%d" of its local date, no leading zeros.
std::string AlarmDayFolderName(int64_t dateTime);
// The file name of a channel's day file: its name with every ':' made '_', made safe as one path
// component and cut to fit the file system's name limit, then ".xml".
std::string AlarmLogFileName(std::string_view devName);
// One line (UTF-8, without its line end): the element with the four values, the texts escaped.
std::string FormatAlarmLogLine(const AlarmLogEntry& entry);

// Appends the entries to their day files (each to the day of its own DateTime), in order. A
// folder that cannot be made, a file that cannot be opened and a write the disk refuses are
// logged; the entries that are not whole in their file go to `unwritten` (when given), in their
// order, for the next pass. A line a refused write cut is removed again, or else left as a line
// of its own. Entries without a name are dropped. Returns the number of entries written.
int WriteAlarmLogEntries(const std::string& appFolder, const std::vector<AlarmLogEntry>& entries,
                         std::vector<AlarmLogEntry>* unwritten = nullptr);

// Deletes the day folders whose date lies 15 days or more before now (the program clock's wall
// time, local dates). Folders whose names give no date, and links, are left alone.
void DeleteOldAlarmLogs();

// Creates a folder and every missing parent; true when it exists afterwards.
bool MakeDirs(const char* szPath);
// True when the path names an existing folder (a link to one does not count).
bool DirExists(const char* szPath);
// Deletes a folder with everything in it (links are removed, never followed); true when the
// folder itself was removed.
bool DeleteFolder(const char* szPath);

// A day folder's name split at its first two '-' into year, month and day texts, each counted by
// its leading digits. False when the name has no such split or the three values are no valid
// calendar date.
bool ParseAlarmDayFolder(const std::string& name, std::string texts[3], int& year, int& month, int& day);

// The day folders under the log root, as listed (names only).
std::vector<std::string> ListAlarmDayFolders(const std::string& appFolder);

// Reads a day file: its AlarmLog elements in file order, as their four attribute texts (UTF-8).
// Each line is read on its own: a damaged line (cut by a full disk) is skipped and counted in
// `damaged`, with one log line per file. False when the file is missing or cannot be read.
struct AlarmLogTexts {
    std::string DevName, DateTime, Type, AlarmInfo;
};
bool ReadAlarmLogFile(const std::string& path, std::vector<AlarmLogTexts>& out, int* damaged = nullptr);
