/*
 * Finds local record files in two ways. A file search first collects the dates whose year, month
 * and day folders exist under every root and kind, then filters each such day folder in ascending
 * date order. A day map plans its folders from the strategy list, then marks minutes and gathers
 * files from disk. The root and plan helpers read only g_lstRecSchemeInfo, and the folder readers
 * touch only the disk, so a caller can hold g_csGlobalLists for the first and release it for the
 * second, as SearchRecordDayLocked does.
 */
#include "recording/LocalRecordSearch.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/RecSchemeInfo.h"
#include "app/Settings.h"
#include "platform/Text.h"
#include "recording/RecordFolders.h"
#include "relay/AviFileReader.h"
#include "relay/RecordFolderFiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace {

// A null flag means the caller gave no way to cancel, so the work never stops early.
bool Cancelled(const std::atomic<bool>* p) { return p && p->load(); }

// The days of the range for which one type folder of a tree has a day folder.
void ExistingDays(const std::string& typeRoot, const QDate& first, const QDate& last, std::set<QDate>& days,
                  const std::atomic<bool>* pCancel)
{
    // Months are clipped to the range only in its first and last year, days only in its first and
    // last month; 2023-11-15 to 2024-02-10 reads days 15 to 31 of 2023/11, all of 2023/12 and
    // 2024/1, and days 1 to 10 of 2024/2.
    for (int y : ListNumberFolders(typeRoot, first.year(), last.year())) {
        const std::string yf = typeRoot + "/" + std::to_string(y);
        const int m0 = y == first.year() ? first.month() : 1, m1 = y == last.year() ? last.month() : 12;
        for (int m : ListNumberFolders(yf, m0, m1)) {
            if (Cancelled(pCancel))
                return;
            const std::string mf = yf + "/" + std::to_string(m);
            const bool firstMonth = y == first.year() && m == first.month();
            const bool lastMonth = y == last.year() && m == last.month();
            for (int d : ListNumberFolders(mf, firstMonth ? first.day() : 1, lastMonth ? last.day() : 31)) {
                const QDate date(y, m, d);
                if (date.isValid())
                    days.insert(date);
            }
        }
    }
}

// Without a '/', rfind gives npos and npos + 1 wraps to 0, so the whole string is the name.
std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

} // namespace

// Any choice other than 1 to 3, negative ones included, gives all three kinds.
std::vector<std::string> RecordKinds(int nChoice)
{
    switch (nChoice) {
    case 1: return {"Schedule"};
    case 2: return {"IO"};
    case 3: return {"Motion"};
    default: return {"Schedule", "IO", "Motion"};
    }
}

std::vector<RecordRoot> RecordRootsOfDevice(const DevInfoRecord& dev, bool* pHeld)
{
    std::vector<RecordRoot> roots;
    std::set<std::string> seen;
    bool held = false;
    for (const RecSchemeInfo* s : g_lstRecSchemeInfo) {
        for (const DevInfoRecord& copy : s->lstDev) {
            // An NVR channel (DevType 4) matches by address and channel number, any other type by
            // DevName, so copies with one name in different strategies all count.
            const bool byName = copy.DevType != 4 && std::strcmp(copy.DevName, dev.DevName) == 0;
            const bool byChannel = copy.DevType == 4 && std::strcmp(copy.IPAddr, dev.IPAddr) == 0 &&
                                   copy.CurNVRChannel == dev.CurNVRChannel;
            if (!byName && !byChannel)
                continue;
            // Set on any match, even when all three storage paths are empty, so a device can be
            // held with no roots.
            held = true;
            const std::string devFolder = RecordFolderName(copy);
            for (const char* path : {s->StoragePath1, s->StoragePath2, s->StoragePath3}) {
                // The key joins the normalised path and the device folder, so one tree reached
                // through two strategies or two spellings is listed once, with the path text of
                // its first sighting.
                if (path[0] && seen.insert(NormalFolderText(path) + "\n" + devFolder).second)
                    roots.push_back({path, devFolder});
            }
        }
    }
    if (pHeld)
        *pHeld = held;
    return roots;
}

std::vector<RecordRoot> RecordRootsOfAddress(const std::string& addr)
{
    std::vector<RecordRoot> roots;
    for (const RecSchemeInfo* s : g_lstRecSchemeInfo) {
        bool matched = false;
        for (const DevInfoRecord& copy : s->lstDev) {
            // An empty address matches nothing and gives no roots; unlike RecordRootsOfDevice,
            // roots are not de-duplicated here.
            if (addr.empty() || std::strcmp(copy.IPAddr, addr.c_str()) != 0)
                continue;
            matched = true;
            const std::string devFolder = RecordFolderName(copy);
            for (const char* path : {s->StoragePath1, s->StoragePath2, s->StoragePath3})
                if (path[0])
                    roots.push_back({path, devFolder});
            // Every stream record of a video server is searched; any other device once.
            if (copy.DevType != 0)
                break;
        }
        // Only the first strategy with a matching copy is used; later strategies are not read.
        if (matched)
            break;
    }
    return roots;
}

void FilterRecordFolder(const std::string& dayFolder, const RecordFileSearch& q, bool bFirstDay, bool bLastDay,
                        int nDay, std::vector<RecFileEntry>& out)
{
    if (dayFolder.empty())
        return;
    for (const FolderFile& f : ListFolderFiles(dayFolder)) {
        // Exactly ".avi" (capitals are not record files) after a start time of day, on every day,
        // as the day map counts them.
        const int t = RecordNameSecond(f.name);
        if (t < 0 || !EndsWith(f.name, ".avi"))
            continue;
        // The range's times of day on its first and last day, by the file's start time.
        if (bFirstDay && t < q.tStart)
            continue;
        // Only the start time is compared: on the first day a file begun before tStart is dropped
        // even if it runs into the range, and on the last day one starting after tEnd is dropped.
        if (bLastDay && t > q.tEnd)
            continue;
        if (!q.bNoMin && f.size < q.nMinSize)
            continue;
        if (!q.bNoMax && f.size > q.nMaxSize)
            continue;
        if (q.nMedia == 0 && f.name.find("-av") != std::string::npos)
            continue;
        if (q.nMedia == 1 && f.name.find("-vv") != std::string::npos)
            continue;
        if (q.nStream == 1 && !EndsWith(f.name, "1.avi"))
            continue;
        if (q.nStream == 2 && !EndsWith(f.name, "2.avi"))
            continue;
        RecFileEntry e;
        // dayFolder is joined to the name with no separator, so it must end in '/'; the path is
        // then cut to at most 1023 bytes by Utf8FitLength.
        e.strPath = dayFolder + f.name;
        e.strPath.resize(Utf8FitLength(e.strPath, 1023));
        e.strSize = std::to_string(f.size);
        WriteLog(6, "FindRecFile: %s, nDay=%d", e.strPath.c_str(), nDay);
        out.push_back(std::move(e));
    }
}

std::vector<RecFileEntry> SearchRecordFiles(const RecordFileSearch& q, const std::atomic<bool>* pCancel,
                                            bool* pOverLimit)
{
    std::vector<RecFileEntry> rows;
    if (pOverLimit)
        *pOverLimit = false;
    // An invalid or reversed range yields no rows and leaves *pOverLimit false.
    if (!q.first.isValid() || !q.last.isValid() || q.first > q.last)
        return rows;
    // Only the days the stores hold: the year, month and day folders that exist in the range.
    std::set<QDate> days;
    // The set orders the dates and merges one date found under several roots or kinds, so each day
    // is read once.
    for (const RecordRoot& r : q.roots)
        for (const std::string& kind : q.kinds) {
            if (Cancelled(pCancel))
                return rows;
            const std::string typeRoot = RecordTypeRoot(r.storagePath.c_str(), r.devFolder, kind.c_str());
            if (!typeRoot.empty())
                ExistingDays(typeRoot, q.first, q.last, days, pCancel);
        }
    uint64_t text = 0;
    for (const QDate& day : days) {
        const size_t before = rows.size();
        for (const RecordRoot& r : q.roots)
            for (const std::string& kind : q.kinds) {
                if (Cancelled(pCancel))
                    return rows;
                FilterRecordFolder(RecordDayFolder(r.storagePath.c_str(), r.devFolder, kind.c_str(), day.year(),
                                                   day.month(), day.day()),
                                   q, day == q.first, day == q.last, day.day(), rows);
            }
        // Sorts only the rows this day added, by file name alone; being stable, equal names keep
        // their root-then-kind order.
        if (q.bSortEachDay)
            std::stable_sort(rows.begin() + static_cast<std::ptrdiff_t>(before), rows.end(),
                             [](const RecFileEntry& a, const RecFileEntry& b) { return NameOf(a.strPath) < NameOf(b.strPath); });
        if (q.nMaxTextBytes) {
            for (size_t i = before; i < rows.size(); ++i)
                text += rows[i].strPath.size() + 1 + rows[i].strSize.size() + 1;
            // Checked after a whole day, so the day that passes the limit is still returned: with
            // a limit of 100, days of 60 and 50 bytes give 110, both days' rows and *pOverLimit
            // true.
            if (text > q.nMaxTextBytes) {
                if (pOverLimit)
                    *pOverLimit = true;
                return rows;
            }
        }
    }
    return rows;
}

RecordDayPlan PlanRecordDay(const RecDayInfo& day)
{
    RecordDayPlan plan;
    std::set<std::string> seen;
    for (const RecSchemeInfo* s : g_lstRecSchemeInfo) {
        for (const DevInfoRecord& copy : s->lstDev) {
            // An empty serial or address on the copy never matches, even an empty field of the
            // day.
            const bool bySn = copy.DevSN[0] && std::strcmp(copy.DevSN, day.szDevSN) == 0;
            const bool byAddr = copy.IPAddr[0] && std::strcmp(copy.IPAddr, day.szDevAddr) == 0;
            if (!bySn && !byAddr)
                continue;
            if (copy.DevType != 1) {
                // A stream or channel record ends in its number.
                const size_t n = strnlen(copy.DevName, sizeof copy.DevName);
                // Only the last character is read: a DevName ending in '3' matches channel 3, and
                // a non-digit last character reads as 0.
                if (n == 0 || std::atoi(copy.DevName + n - 1) != day.nChannel)
                    continue;
            }
            const std::string devFolder = RecordFolderName(copy);
            for (const char* path : {s->StoragePath1, s->StoragePath2, s->StoragePath3}) {
                if (!path[0])
                    continue;
                // Within a path an alarm recording wins over a schedule one; a later path or
                // strategy over an earlier one. A folder two strategies share is read once.
                static const struct {
                    const char* type;
                    char letter;
                } kFills[3] = {{"Schedule", kMinuteSchedule}, {"IO", kMinuteAlarm}, {"Motion", kMinuteAlarm}};
                // Filled later, IO and Motion overwrite the Schedule minutes of the same path,
                // since each folder's memset replaces what earlier folders wrote.
                for (const auto& fill : kFills) {
                    const std::string folder = RecordDayFolder(path, devFolder, fill.type, day.nYear, day.nMonth, day.nDay);
                    // The seen set spans all strategies; a repeated folder keeps its first place
                    // in the plan.
                    if (seen.insert(NormalFolderText(folder)).second)
                        plan.folders.push_back({folder, fill.letter});
                }
            }
            break;
        }
    }
    return plan;
}

void FillRecordDay(const RecordDayPlan& plan, RecDayInfo& day, const std::atomic<bool>* pCancel)
{
    for (const auto& [folder, letter] : plan.folders) {
        if (Cancelled(pCancel))
            return;
        FillRecordDayFolder(folder, day, letter);
    }
}

void FillRecordDayFolder(const std::string& dayFolder, RecDayInfo& day, char cLetter)
{
    if (dayFolder.empty())
        return;
    for (const FolderFile& f : ListFolderFiles(dayFolder)) {
        // Any other name is skipped whole: it neither marks minutes nor joins the day's files.
        const int startSecond = RecordNameSecond(f.name);
        if (startSecond < 0 || !EndsWith(f.name, ".avi"))
            continue;
        const int startMinute = startSecond / 60;
        const std::string path = dayFolder + f.name;
        // The file counts with its real length (a file being written: up to its last whole second),
        // its minutes cut at midnight whatever length its header gives.
        const int seconds = std::max(0, RecordFileSeconds(path.c_str()));
        // Seconds round up to whole minutes (61 s marks 2), capped at the minutes left in the map;
        // an unreadable file gives 0 seconds and marks nothing but is still listed.
        const int64_t minutes = std::min<int64_t>((int64_t(seconds) + 59) / 60, kRecMinutes - startMinute);
        std::memset(day.szMinuteMap + startMinute, cLetter, static_cast<size_t>(minutes));
        RecDayFile file;
        file.strPath = path;
        file.nSeconds = seconds;
        file.nStartSecond = startSecond;
        // Before the first day file whose name sorts after this one; equal names go after.
        auto it = std::find_if(day.lstDayFiles.begin(), day.lstDayFiles.end(),
                               [&](const RecDayFile& d) { return NameOf(d.strPath) > f.name; });
        day.lstDayFiles.insert(it, std::move(file));
    }
}

int RecordFileSeconds(const char* szPath)
{
    CAviFileReader reader;
    // A null path or an Open result other than 1 gives 0; Close is called only after a successful
    // open.
    if (!szPath || reader.Open(szPath) != 1)
        return 0;
    const int seconds = reader.GetDuration();
    reader.Close();
    return seconds;
}

int SearchRecordDayLocked(RecDayInfo& day)
{
    // Only planning holds g_csGlobalLists; FillRecordDay reads the disk after the lock is
    // released, with no cancel flag, and the result is always 1.
    RecordDayPlan plan;
    {
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        plan = PlanRecordDay(day);
    }
    FillRecordDay(plan, day);
    return 1;
}
