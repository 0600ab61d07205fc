// The record files on the local disks: the file search of the search button ("Local Record")
// and the day map of one channel (its recorded minutes and its day's files), over the record
// trees of the strategies that hold the device.
#include "playback/SearchRecDlg.h"
#include "playback/RecordFolderFiles.h"

#include "app/Log.h"
#include "app/RecSchemeInfo.h"
#include "app/Settings.h"
#include "platform/Text.h"
#include "recording/RecordFolders.h"
#include "relay/AviFileReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>

namespace {

// The record types of the file search by the type combo: all three, or one.
std::vector<const char*> SearchTypes(int nCombo)
{
    switch (nCombo) {
    case 1: return {"Schedule"};
    case 2: return {"IO"};
    case 3: return {"Motion"};
    default: return {"Schedule", "IO", "Motion"};
    }
}

int64_t ReadSizeBox(const QLineEdit& box)
{
    const std::string t = box.text().trimmed().toStdString();
    return t.empty() ? 0 : std::strtoll(t.c_str(), nullptr, 10);
}

// "<storage path>/Record/<device folder>/Local/<type>/<y>/<m>/<d>/" for a set storage path.
std::string DayFolder(const char* szPath, const std::string& devFolder, const char* szType, int y, int m, int d)
{
    return RecordDayFolder(szPath, devFolder, szType, y, m, d);
}

} // namespace

int CSearchRecDlg::SearchLocalRecFile()
{
    // The time range must run forward.
    const QDateTime start = m_dtStart.dateTime(), end = m_dtEnd.dateTime();
    if (start > end) {
        Notice(491);
        return -1;
    }
    // The filter from the types, times of day, sizes, media and stream chosen.
    m_lstRecFile.clear();
    const std::vector<const char*> types = SearchTypes(m_cmbType.currentIndex());
    m_filter = LocalFilter{};
    m_filter.tStart = start.time().hour() * 3600 + start.time().minute() * 60 + start.time().second();
    m_filter.tEnd = end.time().hour() * 3600 + end.time().minute() * 60 + end.time().second();
    const int64_t minSize = ReadSizeBox(m_editMinSize), maxSize = ReadSizeBox(m_editMaxSize);
    m_filter.bNoMin = minSize == -1;
    m_filter.bNoMax = maxSize == -1;
    m_filter.nMinSize = static_cast<uint64_t>(minSize);
    m_filter.nMaxSize = static_cast<uint64_t>(maxSize);
    m_filter.nMedia = m_cmbMedia.currentIndex();
    m_filter.nStream = m_cmbStream.currentIndex();
    // Every strategy that holds the device gives its storage paths; a folder that two
    // strategies share is searched once.
    struct Root {
        std::string path;
        std::string devFolder;
    };
    std::vector<Root> roots;
    std::set<std::string> seenRoots;
    bool held = false;
    for (const RecSchemeInfo* s : g_lstRecSchemeInfo) {
        for (const DevInfoRecord& copy : s->lstDev) {
            const bool byName = copy.DevType != 4 && std::strcmp(copy.DevName, m_DevInfo.DevName) == 0;
            const bool byChannel = copy.DevType == 4 && std::strcmp(copy.IPAddr, m_DevInfo.IPAddr) == 0 &&
                                   copy.CurNVRChannel == m_DevInfo.CurNVRChannel;
            if (!byName && !byChannel)
                continue;
            held = true;
            const std::string devFolder = RecordFolderName(copy);
            for (const char* path : {s->StoragePath1, s->StoragePath2, s->StoragePath3}) {
                if (!path[0])
                    continue;
                const std::string key = NormalFolderText(path) + "\n" + devFolder;
                if (seenRoots.insert(key).second)
                    roots.push_back({path, devFolder});
            }
        }
    }
    if (!held) {
        Notice(492);
        return -1;
    }
    // Every day of the range: its folders of every path and type, then the day's rows in name
    // (that is time) order.
    const QDate first = start.date(), last = end.date();
    for (QDate day = first; day <= last; day = day.addDays(1)) {
        const size_t before = m_lstRecFile.size();
        for (const Root& r : roots)
            for (const char* type : types)
                FindRecFile(DayFolder(r.path.c_str(), r.devFolder, type, day.year(), day.month(), day.day()),
                            day == first, day == last, day.day());
        auto name = [](const RecFileEntry& e) { return e.strPath.substr(e.strPath.rfind('/') + 1); };
        std::stable_sort(m_lstRecFile.begin() + static_cast<std::ptrdiff_t>(before), m_lstRecFile.end(),
                         [&](const RecFileEntry& a, const RecFileEntry& b) { return name(a) < name(b); });
    }
    return 0;
}

void CSearchRecDlg::FindRecFile(const std::string& strDayFolder, int bStartDate, int bEndDate, int nDay)
{
    if (strDayFolder.empty())
        return;
    for (const FolderFile& f : ListFolderFiles(strDayFolder)) {
        // Only ".avi" names, in this case.
        if (!EndsWith(f.name, ".avi"))
            continue;
        // The range's times of day on its first and last day, by the file's start time.
        if (bStartDate || bEndDate) {
            const int64_t t = TwoDigits(f.name, 0) * 3600 + TwoDigits(f.name, 2) * 60 + TwoDigits(f.name, 4);
            if (bStartDate && t < m_filter.tStart)
                continue;
            if (bEndDate && t > m_filter.tEnd)
                continue;
        }
        // Size, -1 meaning no limit.
        if (!m_filter.bNoMin && f.size < m_filter.nMinSize)
            continue;
        if (!m_filter.bNoMax && f.size > m_filter.nMaxSize)
            continue;
        // Media and stream by the name.
        if (m_filter.nMedia == 0 && f.name.find("-av") != std::string::npos)
            continue;
        if (m_filter.nMedia == 1 && f.name.find("-vv") != std::string::npos)
            continue;
        if (m_filter.nStream == 1 && !EndsWith(f.name, "1.avi"))
            continue;
        if (m_filter.nStream == 2 && !EndsWith(f.name, "2.avi"))
            continue;
        // The file passed every filter: it becomes a row.
        RecFileEntry e;
        e.strPath = strDayFolder + f.name;
        e.strPath.resize(Utf8FitLength(e.strPath, 1023));
        e.strSize = std::to_string(f.size);
        WriteLog(6, "FindRecFile: %s, nDay=%d", e.strPath.c_str(), nDay);
        m_lstRecFile.push_back(std::move(e));
    }
}

int CSearchRecDlg::SearchLocalRecByDate(RecDayInfo& day)
{
    std::set<std::string> seen;
    for (const RecSchemeInfo* s : g_lstRecSchemeInfo) {
        for (const DevInfoRecord& copy : s->lstDev) {
            const bool bySn = copy.DevSN[0] && std::strcmp(copy.DevSN, day.szDevSN) == 0;
            const bool byAddr = copy.IPAddr[0] && std::strcmp(copy.IPAddr, day.szDevAddr) == 0;
            if (!bySn && !byAddr)
                continue;
            if (copy.DevType != 1) {
                // A stream or channel record ends in its number.
                const size_t n = strnlen(copy.DevName, sizeof copy.DevName);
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
                for (const auto& fill : kFills) {
                    const std::string folder = DayFolder(path, devFolder, fill.type, day.nYear, day.nMonth, day.nDay);
                    if (seen.insert(NormalFolderText(folder)).second)
                        FillRecDayMap(folder, &day, fill.letter);
                }
            }
            break;
        }
    }
    return 1;
}

void CSearchRecDlg::FillRecDayMap(const std::string& strDayFolder, RecDayInfo* pDay, char cLetter)
{
    if (strDayFolder.empty() || !pDay)
        return;
    for (const FolderFile& f : ListFolderFiles(strDayFolder)) {
        if (!EndsWith(f.name, ".avi") || f.name.size() < 6)
            continue;
        const int startMinute = TwoDigits(f.name, 0) * 60 + TwoDigits(f.name, 2);
        if (startMinute >= kRecMinutes)
            continue;
        const std::string path = strDayFolder + f.name;
        // The file counts with its real length (a file being written: up to its last whole second).
        const int seconds = GetAviFileSeconds(path.c_str());
        int minutes = (seconds + 59) / 60;
        if (startMinute + minutes >= kRecMinutes)
            minutes = kRecMinutes - startMinute;
        std::memset(pDay->szMinuteMap + startMinute, cLetter, static_cast<size_t>(minutes));
        RecDayFile file;
        file.strPath = path;
        file.nSeconds = seconds;
        file.nStartSecond = TwoDigits(f.name, 0) * 3600 + TwoDigits(f.name, 2) * 60 + TwoDigits(f.name, 4);
        // Before the first day file whose name sorts after this one; equal names go after.
        auto nameOf = [](const std::string& p) { return p.substr(p.rfind('/') + 1); };
        auto it = std::find_if(pDay->lstDayFiles.begin(), pDay->lstDayFiles.end(),
                               [&](const RecDayFile& d) { return nameOf(d.strPath) > f.name; });
        pDay->lstDayFiles.insert(it, std::move(file));
    }
}

int CSearchRecDlg::GetAviFileSeconds(const char* szPath)
{
    CAviFileReader reader;
    if (!szPath || reader.Open(szPath) != 1)
        return 0;
    const int seconds = reader.GetDuration();
    reader.Close();
    return seconds;
}
