#include "alarms/AlarmLogFiles.h"

#include "app/Log.h"
#include "platform/AppFolder.h"
#include "platform/Clock.h"
#include "platform/FileIo.h"
#include "platform/Text.h"
#include "platform/XmlFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

const char kAlarmLogDeclaration[] = "<?xml version=\"1.0\" encoding=\"gb2312\" />";

namespace {

constexpr char kCrLf[] = "\r\n";
// File names are limited to 255 bytes; ".xml" takes four.
constexpr size_t kMaxNameBytes = 251;

void AppendEscaped(std::string& out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                // A line end or other control character in a name would break the line: it is
                // written as a character reference, which the reader turns back.
                char ref[8];
                std::snprintf(ref, sizeof ref, "&#x%02X;", static_cast<unsigned char>(c));
                out += ref;
            } else {
                out += c;
            }
        }
    }
}

// Writes all of `data`; `done` receives the bytes that reached the file, also on a failure.
bool WriteAllFd(int fd, const std::string& data, size_t& done)
{
    done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Leading decimal digits of a text (0 when none).
int LeadingNumber(const std::string& s)
{
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            break;
        v = v * 10 + (c - '0');
        if (v > 100000000)
            return -1;
    }
    return static_cast<int>(v);
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

std::string Utf8ToFile(const std::string& text)
{
    std::string out;
    if (Utf8ToGb18030(text, out))
        return out;
    // Not UTF-8 after all (a name from an old record): its bytes go as they are.
    return text;
}

} // namespace

std::string AlarmLogRoot(const std::string& appFolder) { return appFolder + "Alarm/"; }

std::string AlarmDayFolderName(int64_t dateTime)
{
    const time_t t = static_cast<time_t>(dateTime);
    std::tm tm{};
    localtime_r(&t, &tm);
    char name[64];
    std::snprintf(name, sizeof name, "%d-%d-%d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return name;
}

std::string AlarmLogFileName(std::string_view devName)
{
    std::string name(devName);
    for (char& c : name)
        if (c == ':')
            c = '_';
    name = SafePathPart(name);
    name.resize(Utf8FitLength(name, kMaxNameBytes));
    return name + ".xml";
}

std::string FormatAlarmLogLine(const AlarmLogEntry& e)
{
    std::string line = "<AlarmLog DevName=\"";
    AppendEscaped(line, e.DevName);
    char nums[96];
    std::snprintf(nums, sizeof nums, "\" DateTime=\"%lld\" Type=\"%d\" AlarmInfo=\"", static_cast<long long>(e.DateTime), e.Type);
    line += nums;
    AppendEscaped(line, e.AlarmInfo);
    line += "\" />";
    return line;
}

namespace {

// Appends a file's entries in one write. Returns how many of them stand whole in the file; the
// rest failed with `err`.
size_t AppendToDayFile(const std::string& path, const std::vector<const AlarmLogEntry*>& entries, int& err)
{
    const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        err = errno;
        return 0;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0) {
        err = errno;
        close(fd);
        return 0;
    }
    const off_t size = st.st_size;
    std::string text;
    if (size == 0) {
        // A new file, or one whose first write the disk refused: the declaration first.
        text = std::string(kAlarmLogDeclaration) + kCrLf;
    } else {
        // A line that a full disk cut earlier stays a line of its own, so the search skips only it.
        char last = '\n';
        if (pread(fd, &last, 1, size - 1) == 1 && last != '\n')
            text = kCrLf;
    }
    std::vector<size_t> ends; // where each entry's line ends in `text`
    for (const AlarmLogEntry* e : entries) {
        text += Utf8ToFile(FormatAlarmLogLine(*e)) + kCrLf;
        ends.push_back(text.size());
    }
    size_t done = 0;
    size_t whole = entries.size();
    if (!WriteAllFd(fd, text, done)) {
        err = errno;
        whole = 0;
        while (whole < ends.size() && ends[whole] <= done)
            ++whole;
        // What the failed write left beyond the last whole line goes again; when that cannot be
        // done, the next write starts a new line after it.
        const off_t keep = size + static_cast<off_t>(whole ? ends[whole - 1] : 0);
        if (ftruncate(fd, keep) != 0)
            WriteLog(3, "CAlarmListDlg::SaveAlmInfo, cannot cut the unfinished line of %s: %s", path.c_str(), strerror(errno));
    }
    if (close(fd) != 0 && whole == entries.size()) {
        // The file system reported the loss of the write only now.
        err = errno;
        whole = 0;
    }
    return whole;
}

} // namespace

int WriteAlarmLogEntries(const std::string& appFolder, const std::vector<AlarmLogEntry>& entries,
                         std::vector<AlarmLogEntry>* unwritten)
{
    // Entries are grouped by file, keeping their order inside each file: one open per file and
    // pass, however many alarms a channel raised.
    std::map<std::string, std::pair<std::string, std::vector<const AlarmLogEntry*>>> byFile;
    for (const AlarmLogEntry& e : entries) {
        if (e.DevName.empty())
            continue;
        const std::string folder = AlarmLogRoot(appFolder) + AlarmDayFolderName(e.DateTime);
        auto& slot = byFile[folder + "/" + AlarmLogFileName(e.DevName)];
        slot.first = folder;
        slot.second.push_back(&e);
    }
    int written = 0;
    std::vector<const AlarmLogEntry*> failed;
    std::map<std::string, bool> folderOk;
    for (auto& [path, slot] : byFile) {
        const std::string& folder = slot.first;
        auto made = folderOk.find(folder);
        if (made == folderOk.end())
            made = folderOk.emplace(folder, MakeDirs(folder.c_str())).first;
        if (!made->second) {
            WriteLog(3, "CAlarmListDlg::SaveAlmInfo, make dir failed. dir=%s", folder.c_str());
            failed.insert(failed.end(), slot.second.begin(), slot.second.end());
            continue;
        }
        int err = 0;
        const size_t whole = AppendToDayFile(path, slot.second, err);
        written += static_cast<int>(whole);
        if (whole < slot.second.size()) {
            WriteLog(3, "CAlarmListDlg::SaveAlmInfo, write failed. file=%s: %s (%zu of %zu alarms written)", path.c_str(),
                     strerror(err), whole, slot.second.size());
            failed.insert(failed.end(), slot.second.begin() + static_cast<std::ptrdiff_t>(whole), slot.second.end());
        }
    }
    if (unwritten) {
        // Back in the order they were queued in.
        std::sort(failed.begin(), failed.end());
        for (const AlarmLogEntry* e : failed)
            unwritten->push_back(*e);
    }
    return written;
}

bool ParseAlarmDayFolder(const std::string& name, std::string texts[3], int& year, int& month, int& day)
{
    const size_t a = name.find('-');
    if (a == std::string::npos || a == 0)
        return false;
    const std::string rest = name.substr(a + 1);
    const size_t b = rest.find('-');
    if (b == std::string::npos || b == 0)
        return false;
    texts[0] = name.substr(0, a);
    texts[1] = rest.substr(0, b);
    texts[2] = rest.substr(b + 1);
    year = LeadingNumber(texts[0]);
    month = LeadingNumber(texts[1]);
    day = LeadingNumber(texts[2]);
    return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

std::vector<std::string> ListAlarmDayFolders(const std::string& appFolder)
{
    std::vector<std::string> out;
    const std::string root = AlarmLogRoot(appFolder);
    DIR* dir = opendir(root.c_str());
    if (!dir)
        return out;
    while (dirent* ent = readdir(dir)) {
        const std::string name = ent->d_name;
        if (name == "." || name == "..")
            continue;
        if (DirExists((root + name).c_str()))
            out.push_back(name);
    }
    closedir(dir);
    return out;
}

void DeleteOldAlarmLogs()
{
    const std::string app = GetAppFolder();
    const time_t limit = static_cast<time_t>(Clock::WallSeconds() - 15 * 24 * 3600);
    for (const std::string& name : ListAlarmDayFolders(app)) {
        std::string texts[3];
        int y = 0, m = 0, d = 0;
        if (!ParseAlarmDayFolder(name, texts, y, m, d))
            continue;
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = m - 1;
        tm.tm_mday = d;
        tm.tm_isdst = -1;
        const time_t start = mktime(&tm);
        if (start == static_cast<time_t>(-1) || start > limit)
            continue;
        const std::string path = AlarmLogRoot(app) + texts[0] + "-" + texts[1] + "-" + texts[2];
        if (!DeleteFolder(path.c_str()))
            WriteLog(3, "DeleteOldAlarmLogs: cannot delete %s", path.c_str());
    }
}

bool DirExists(const char* szPath)
{
    struct stat st{};
    return szPath && lstat(szPath, &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirs(const char* szPath)
{
    if (!szPath || std::strlen(szPath) < 2)
        return false;
    std::string path = szPath;
    if (path.back() == '/')
        path.pop_back();
    if (DirExists(path.c_str()))
        return true;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return false;
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    if (parent != "/" && !MakeDirs(parent.c_str()))
        return false;
    return mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && DirExists(path.c_str()));
}

bool DeleteFolder(const char* szPath)
{
    if (!DirExists(szPath))
        return false;
    const std::string path = szPath;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* ent = readdir(dir)) {
            const std::string name = ent->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string child = path + "/" + name;
            if (DirExists(child.c_str()))
                DeleteFolder(child.c_str());
            else
                unlink(child.c_str());
        }
        closedir(dir);
    }
    return rmdir(path.c_str()) == 0;
}

bool ReadAlarmLogFile(const std::string& path, std::vector<AlarmLogTexts>& out, int* damaged)
{
    out.clear();
    if (damaged)
        *damaged = 0;
    std::string bytes;
    if (!ReadFileBytes(path, bytes))
        return false;
    // One element per line: each line is read on its own, so a line that a full disk or a crash
    // cut costs that alarm only, not the channel's day.
    int bad = 0, firstBad = 0, lineNo = 0;
    for (size_t at = 0; at < bytes.size();) {
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos)
            end = bytes.size();
        std::string_view line(bytes.data() + at, end - at);
        at = end + 1;
        ++lineNo;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line.substr(0, 2) == "<?")
            continue;
        TiXmlDocument doc;
        if (!ParseXmlText(FileTextToUtf8(line), doc) || !doc.FirstChildElement()) {
            if (bad++ == 0)
                firstBad = lineNo;
            continue;
        }
        for (const TiXmlElement* e = doc.FirstChildElement("AlarmLog"); e; e = e->NextSiblingElement("AlarmLog")) {
            AlarmLogTexts t;
            const char* v;
            if ((v = e->Attribute("DevName")))
                t.DevName = v;
            if ((v = e->Attribute("DateTime")))
                t.DateTime = v;
            if ((v = e->Attribute("Type")))
                t.Type = v;
            if ((v = e->Attribute("AlarmInfo")))
                t.AlarmInfo = v;
            out.push_back(std::move(t));
        }
    }
    if (bad > 0)
        WriteLog(3, "ReadAlarmLogFile: skipped %d damaged line(s) of %s, the first is line %d", bad, path.c_str(), firstBad);
    if (damaged)
        *damaged = bad;
    return true;
}
