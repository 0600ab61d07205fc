/*
 * Keeps free space on delete-oldest storage by removing whole record days. A worker thread calls
 * RunCycle every kCycleMs; each cycle copies the strategies under g_csGlobalLists, and for each
 * switched-on strategy with StorageScheme 1, HandleScheme measures the distinct file systems of
 * its paths. While their summed free space is under kMinFreeBytes, it finds the oldest day across
 * every such strategy's roots on them and deletes day after day, never reaching today. Folder
 * names are read by their leading number, so "05" and "5" are one month, and the busy folder set
 * is reread under the lock before each day.
 */
#include "recording/RecFileManager.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/RecSchemeInfo.h"
#include "app/Settings.h"
#include "platform/Clock.h"
#include "platform/WallClock.h"
#include "recording/RecordFolders.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kTypes[] = {"Schedule", "Motion", "IO"};

// A folder name read as a decimal number from its first characters; 0 without leading digits.
int LeadingNumber(const char* name)
{
    // "05" gives 5, "2023x" gives 2023, "x1" gives 0; values stop at 100000 so long digit runs
    // cannot overflow, and such a folder falls above the year limit of 2100.
    if (*name < '0' || *name > '9')
        return 0;
    long v = 0;
    for (const char* p = name; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > 100000)
            return 100000;
    }
    return static_cast<int>(v);
}

struct SubFolder {
    std::string name;
    int value;
};

// The sub-folders of a folder with the number their name reads as.
std::vector<SubFolder> SubFolders(const std::string& folder)
{
    std::vector<SubFolder> out;
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return out;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        bool dir = e->d_type == DT_DIR;
        // lstat does not follow links, so a link to a folder is not counted as a sub-folder; for
        // DT_UNKNOWN the entry's own type is read.
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st{};
            dir = ::lstat((folder + "/" + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (dir)
            out.push_back({e->d_name, LeadingNumber(e->d_name)});
    }
    ::closedir(d);
    return out;
}

// The smallest value that is not 0 (and below `limit` when given) among the sub-folders of some
// folders, and every sub-folder that carries it ("05" and "5" are both May). With a cap, a
// smallest value above it gives the cap and no folder. False when no sub-folder has a value
// other than 0.
bool Smallest(const std::vector<std::string>& parents, int limit, int cap, int& value, std::vector<std::string>& carriers)
{
    carriers.clear();
    int best = 0;
    std::vector<std::pair<std::string, int>> all;
    for (const std::string& parent : parents)
        for (const SubFolder& s : SubFolders(parent))
            if (s.value != 0 && !(limit > 0 && s.value >= limit)) {
                all.emplace_back(parent + "/" + s.name, s.value);
                if (best == 0 || s.value < best)
                    best = s.value;
            }
    if (best == 0)
        return false;
    // A cap stands in for an out-of-range smallest value: month folders only "13" with cap 12 give
    // 12 and no carriers, so the caller looks no deeper.
    if (cap > 0 && best > cap) {
        value = cap;
        return true;
    }
    value = best;
    for (const auto& [path, v] : all)
        if (v == best)
            carriers.push_back(path);
    return true;
}

void RemoveEmptyFolder(const std::string& path)
{
    struct stat st{};
    // A missing path is skipped; rmdir fails on a non-empty folder, so only empty ones go, and the
    // log shows 1 or 0 for the outcome.
    if (::stat(path.c_str(), &st) != 0)
        return;
    const int ret = ::rmdir(path.c_str());
    WriteLog(6, "Remove empty directory: %s, ret=%d", path.c_str(), ret == 0 ? 1 : 0);
}

} // namespace

CRecFileManager::CRecFileManager() = default;

CRecFileManager::~CRecFileManager() { StopRecFileThread(); }

int CRecFileManager::StartRecFileThread()
{
    return StartWorker("CRecFileManager: Start record file manager thread.");
}

void CRecFileManager::StopRecFileThread()
{
    // A deletion in progress ends at its next folder.
    StopWorker("CRecFileManager: Forcing killing record file manager thread.");
}

uint32_t CRecFileManager::Run()
{
    pthread_setname_np(pthread_self(), "qv-recfiles");
    while (!StopRequested()) {
        RunCycle();
        WaitForNextPass(kCycleMs);
    }
    WorkerEnded();
    return 0;
}

std::vector<CRecFileManager::SchemeCopy> CRecFileManager::CopySchemes()
{
    std::vector<SchemeCopy> out;
    // Everything the cycle needs, device folder names included, is copied here so deletion later
    // runs without g_csGlobalLists; null strategy entries are skipped.
    std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
    out.reserve(g_lstRecSchemeInfo.size());
    for (const RecSchemeInfo* R : g_lstRecSchemeInfo) {
        if (!R)
            continue;
        SchemeCopy c;
        c.name = R->SchemeName;
        c.nOnOff = R->OnOff;
        c.nStorageScheme = R->StorageScheme;
        c.paths[0] = R->StoragePath1;
        c.paths[1] = R->StoragePath2;
        c.paths[2] = R->StoragePath3;
        for (const DevInfoRecord& d : R->lstDev)
            c.devFolders.push_back(RecordFolderName(d));
        out.push_back(std::move(c));
    }
    return out;
}

std::set<std::string> CRecFileManager::BusyFolders()
{
    std::set<std::string> out;
    std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
    // Only devices that are recording and have a record path count; paths are normalised to
    // compare with the NormalFolderText of day folders.
    for (const DevInfoRecord& d : g_lstDevInfo)
        if (d.bRecording && d.szRecordPath[0])
            out.insert(NormalFolderText(d.szRecordPath));
    return out;
}

void CRecFileManager::RunCycle()
{
    const std::vector<SchemeCopy> all = CopySchemes();
    for (size_t s = 0; s < all.size() && !StopRequested(); ++s) {
        // Only switched-on strategies with StorageScheme 1 are guarded; the whole list is still
        // passed so a shared file system can draw roots from the others.
        if (all[s].nOnOff != 0 && all[s].nStorageScheme == 1)
            HandleScheme(all, s);
    }
    ++m_nCycles;
}

void CRecFileManager::HandleScheme(const std::vector<SchemeCopy>& all, size_t si)
{
    const SchemeCopy& S = all[si];
    // The distinct file systems of the strategy's paths and their free space.
    struct Fs {
        uint64_t id;
        uint64_t freeBytes;
    };
    auto measure = [&](std::vector<Fs>& out) {
        out.clear();
        for (const std::string& p : S.paths) {
            if (p.empty())
                continue;
            const StorageProbe pr = ProbeStorage(p);
            if (!pr.bOk) {
                m_log.Write(3, "CRecFileManager: the storage path %s of strategy %s cannot be measured; nothing is deleted for it",
                            p.c_str(), S.name.c_str());
                // One unmeasurable path abandons the whole strategy, at the start or when
                // re-measuring between days.
                return false;
            }
            // Paths on one file system count once, with the free space of the first path probed.
            bool known = false;
            for (const Fs& f : out)
                known = known || f.id == pr.nFsId;
            if (!known)
                out.push_back({pr.nFsId, pr.nFreeBytes});
        }
        return true;
    };
    auto sum = [](const std::vector<Fs>& v) {
        uint64_t t = 0;
        for (const Fs& f : v)
            t += f.freeBytes;
        return t;
    };
    std::vector<Fs> fs;
    // Compared in whole GiB: 19.9 GiB free truncates to 19, below 20, so deletion starts; exactly
    // 20 GiB does not.
    if (!measure(fs) || fs.empty() || sum(fs) / kGiB >= kMinFreeBytes / kGiB)
        return;

    // Every root of a switched-on delete-oldest strategy on one of these file systems.
    std::vector<Root> roots;
    // Roots come from every guarded strategy, this one included, whose path probes onto a measured
    // file system; a failed probe places it on none.
    for (size_t t = 0; t < all.size(); ++t) {
        const SchemeCopy& T = all[t];
        if (T.nOnOff == 0 || T.nStorageScheme != 1)
            continue;
        for (const std::string& q : T.paths) {
            if (q.empty())
                continue;
            const StorageProbe pr = ProbeStorage(q);
            bool onDrive = false;
            for (const Fs& f : fs)
                onDrive = onDrive || (pr.bOk && f.id == pr.nFsId);
            bool seen = false;
            for (const Root& r : roots)
                seen = seen || (r.scheme == t && r.path == q);
            if (onDrive && !seen)
                roots.push_back({t, q});
        }
    }
    // kNoDay (INT64_MAX) remains when no root has a dated folder, and the loop below does not run.
    int64_t day = kNoDay;
    for (const Root& r : roots) {
        if (StopRequested())
            return;
        FindOldestRecDay(all[r.scheme], day, r.path);
    }
    const int64_t today = WallClock::Now().DayNumber();
    // Deletes one day number at a time from the oldest, stepping over days with nothing to delete,
    // and stops before today; free space is re-measured after each day.
    while (day != kNoDay && day < today && !StopRequested()) {
        // The line names the threshold the test above uses (whole GiB).
        const unsigned long long limitG = kMinFreeBytes / kGiB;
        if (fs.size() >= 3)
            WriteLog(6, "CRecFileManager:the storage space less than %lluG,delete the old record file...disk1FreeBytes=%llu,disk2FreeBytes=%llu,disk3FreeBytes=%llu",
                     limitG, (unsigned long long)fs[0].freeBytes, (unsigned long long)fs[1].freeBytes, (unsigned long long)fs[2].freeBytes);
        else if (fs.size() == 2)
            WriteLog(6, "CRecFileManager:the storage space less than %lluG,delete the old record file...disk1FreeBytes=%llu,disk2FreeBytes=%llu",
                     limitG, (unsigned long long)fs[0].freeBytes, (unsigned long long)fs[1].freeBytes);
        else
            WriteLog(6, "CRecFileManager:the storage space less than %lluG,delete the old record file...diskFreeBytes=%llu",
                     limitG, (unsigned long long)fs[0].freeBytes);
        // Reread for each day so a recording started meanwhile keeps its folder.
        const std::set<std::string> busy = BusyFolders();
        for (const Root& r : roots) {
            if (StopRequested())
                return;
            DeleteRecDay(all[r.scheme], day, r.path, busy);
        }
        ++day;
        // Ends once the summed free space reaches the threshold in whole GiB, or a path cannot be
        // measured.
        if (!measure(fs) || sum(fs) / kGiB >= kMinFreeBytes / kGiB)
            break;
    }
}

int CRecFileManager::FindOldestRecDay(const SchemeCopy& T, int64_t& day, const std::string& root)
{
    if (root.empty())
        return 0;
    for (const std::string& dev : T.devFolders) {
        for (const char* type : kTypes) {
            if (StopRequested())
                return 1;
            const std::string typeRoot = RecordTypeRoot(root.c_str(), dev, type);
            int year = 0, month = 12, mday = 31;
            std::vector<std::string> years, months, days;
            // Years under 2100 only; months and days are sought only under the folders holding the
            // smallest year and month.
            if (!Smallest({typeRoot}, 2100, 0, year, years))
                continue;
            // A smallest year with no numbered month folder: its year folders are removed if empty
            // and the day taken as 31 December of that year.
            if (!Smallest(years, 0, 12, month, months)) {
                for (const std::string& y : years)
                    RemoveEmptyFolder(y);
                month = 12;
            } else if (!months.empty() && !Smallest(months, 0, 31, mday, days)) {
                for (const std::string& m : months)
                    RemoveEmptyFolder(m);
                mday = 31;
            }
            if (!WallClock::IsValidDate(year, month, mday))
                continue;
            // Year folders 2022 and 2023, months "3" and "03" under 2022, days 7 and 12 under them
            // give 2022-03-07; its civil seconds divided by 86400 give the day number.
            const int64_t d = WallClock::ToCivil(year, month, mday, 0, 0, 0) / 86400;
            if (d < day)
                day = d;
        }
    }
    return 1;
}

void CRecFileManager::DeleteRecDay(const SchemeCopy& T, int64_t day, const std::string& root, const std::set<std::string>& busy)
{
    const WallTime w = WallClock::FromDayNumber(day);
    const bool today = day == WallClock::Now().DayNumber();
    for (const std::string& dev : T.devFolders) {
        for (const char* type : kTypes) {
            if (StopRequested())
                return;
            // Folders are matched by the number their name reads as: "05" is May as well as "5".
            const std::string typeRoot = RecordTypeRoot(root.c_str(), dev, type);
            // Every folder whose number matches is visited, so both "05" and "5" for May are
            // deleted; year and month folders stay until FindOldestRecDay removes them once empty.
            for (const SubFolder& y : SubFolders(typeRoot)) {
                if (y.value != w.nYear)
                    continue;
                for (const SubFolder& m : SubFolders(typeRoot + "/" + y.name)) {
                    if (m.value != w.nMonth)
                        continue;
                    for (const SubFolder& d : SubFolders(typeRoot + "/" + y.name + "/" + m.name)) {
                        if (d.value != w.nDay)
                            continue;
                        const std::string folder = typeRoot + "/" + y.name + "/" + m.name + "/" + d.name;
                        if (today || busy.count(NormalFolderText(folder))) {
                            m_log.Write(6, "CRecFileManager: %s is being recorded into and is kept", folder.c_str());
                            continue;
                        }
                        WriteLog(6, "delete %s", folder.c_str());
                        DeleteFolder(folder, false);
                    }
                }
            }
        }
    }
}

bool CRecFileManager::DeleteFolder(const std::string& folder, bool bKeep)
{
    bool ok = true;
    if (DIR* d = ::opendir(folder.c_str())) {
        // Entries are gathered and the handle closed before anything is deleted, so the listing is
        // never read while it changes.
        std::vector<std::pair<std::string, bool>> entries;
        while (dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            const std::string path = folder + "/" + e->d_name;
            bool dir = e->d_type == DT_DIR;
            // Only DT_UNKNOWN is resolved with lstat; links are unlinked as files, never followed
            // into their targets.
            if (e->d_type == DT_UNKNOWN) {
                struct stat st{};
                dir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            entries.emplace_back(path, dir);
        }
        ::closedir(d);
        for (const auto& [path, dir] : entries) {
            if (dir) {
                ok = DeleteFolder(path, false) && ok;
            } else if (::unlink(path.c_str()) == 0) {
                WriteLog(6, "CRecFileManager: delete file = %s", path.c_str());
            } else {
                WriteLog(6, "CRecFileManager: delete file failed = %s . error code %d ", path.c_str(), errno);
                ok = false;
            }
        }
    }
    // With bKeep the folder itself stays; otherwise rmdir is tried even when the folder could not
    // be opened, and its failure returns false.
    if (bKeep)
        return ok;
    if (::rmdir(folder.c_str()) == 0) {
        WriteLog(6, "CRecFileManager: remove directory = %s", folder.c_str());
        return ok;
    }
    WriteLog(6, "CRecFileManager: remove directory failed = %s . error code %d", folder.c_str(), errno);
    return false;
}
