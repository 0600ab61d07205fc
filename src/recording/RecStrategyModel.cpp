/*
 * Checks the record strategy form for adding and modifying, converts between the form and a
 * RecSchemeInfo, and finds time overlaps between strategies that share a camera. It also picks
 * default storage roots from the mount table, builds the default strategy and stops the recordings
 * a strategy owns. Each check returns a RecRefusal, a string id with its loaded text, and an empty
 * one when the input passes. ReadForm takes g_csGlobalLists itself to copy live device records,
 * while StopSchemeRecordings walks the live list and expects its caller to hold that lock.
 */
#include "recording/RecStrategyModel.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "liveview/RtspEvents.h"
#include "platform/AppFolder.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "recording/RecSchemeManager.h"
#include "recording/StorageSpace.h"

#include <QDir>
#include <QFileInfo>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

RecRefusal Refuse(int id) { return {id, LoadStringW(id)}; }

// A typed text longer than its field in the file is refused, never cut (string 60020 names the
// field and its limit).
RecRefusal TooLong(const QString& what, size_t fileBytes)
{
    // The limit shown is one less than fileBytes, e.g. 64 shows as 63.
    return {60020, LoadStringW(60020).arg(what).arg(fileBytes - 1)};
}

bool AllPathsEmpty(const RecStrategyForm& f) { return f.paths[0].empty() && f.paths[1].empty() && f.paths[2].empty(); }

// The digits of edit 1055 as a number; out of range when not a number at all.
int DetRecTimeOf(const RecStrategyForm& f)
{
    // Empty text gives -1, and more than 6 digits are refused, so the sum stays at most 999999 and
    // cannot overflow.
    if (f.detRecTime.empty() || f.detRecTime.size() > 6)
        return -1;
    int v = 0;
    for (char c : f.detRecTime) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    // E.g. "120" gives 120, "0600" gives 600 and "12a" gives -1.
    return v;
}

// Checks the name first, then paths 1 to 3, and returns the first overflow; a path refusal names
// field 736 followed by its number. The null s is used only inside sizeof, which is never
// evaluated.
RecRefusal CheckLengths(const RecStrategyForm& f)
{
    const RecSchemeSettings* s = nullptr;
    if (!FitsFileField(f.name, FileSizeOfRoom(sizeof s->SchemeName)))
        return TooLong(LoadStringW(732), FileSizeOfRoom(sizeof s->SchemeName));
    for (int i = 0; i < 3; ++i)
        if (!FitsFileField(f.paths[i], FileSizeOfRoom(sizeof s->StoragePath1)))
            return TooLong(LoadStringW(736) + QString::number(i + 1), FileSizeOfRoom(sizeof s->StoragePath1));
    return {};
}

RecSchemeInfo* FindScheme(const std::string& name)
{
    // Null entries are skipped; the first strategy with exactly this name is returned.
    for (RecSchemeInfo* s : g_lstRecSchemeInfo)
        if (s && name == s->SchemeName)
            return s;
    return nullptr;
}

// Octal escapes of the mount table ("\\040" is a blank).
std::string Unescape(const std::string& s)
{
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Only a backslash followed by three octal digits is decoded, e.g. "\\040" is 0*64 + 4*8 +
        // 0 = 32; any other backslash is copied as it is.
        if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
            out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

bool IsLocalDiskType(const std::string& type)
{
    // Only these filesystem types count as local disks; tmpfs and every type not listed are passed
    // over.
    static const std::set<std::string> kTypes = {"ext2", "ext3",  "ext4",  "xfs",  "btrfs",   "f2fs",    "jfs",
                                                 "reiserfs", "vfat", "exfat", "ntfs", "ntfs3", "fuseblk", "hfsplus"};
    return kTypes.count(type) != 0;
}

} // namespace

std::string CRecStrategyModel::DefaultSchemeName() { return LoadStringA(775); }

bool CRecStrategyModel::IsRecordable(const DevInfoRecord& d)
{
    // DevType 2 and 5 never record, and neither does DevType 4 at CurNVRChannel 0.
    return d.DevType != 2 && d.DevType != 5 && !(d.DevType == 4 && d.CurNVRChannel == 0);
}

// The first failing check wins: empty name 787, name already used 788, no storage path 789,
// detection time outside 10 to 600 or not a number 790, then the field lengths.
RecRefusal CRecStrategyModel::CheckAdd(const RecStrategyForm& f)
{
    if (f.name.empty())
        return Refuse(787);
    if (FindScheme(f.name))
        return Refuse(788);
    if (AllPathsEmpty(f))
        return Refuse(789);
    const int det = DetRecTimeOf(f);
    if (det < 10 || det > 600)
        return Refuse(790);
    return CheckLengths(f);
}

// Works like CheckAdd with its own strings. It adds a refusal for a missing current strategy (778)
// and for renaming the default strategy (797). The name clash (780) ignores current itself and is
// checked after the detection time.
RecRefusal CRecStrategyModel::CheckModify(const RecStrategyForm& f, const RecSchemeInfo* current)
{
    if (!current)
        return Refuse(778);
    if (f.name.empty())
        return Refuse(779);
    const std::string def = DefaultSchemeName();
    if (def == current->SchemeName && f.name != def)
        return Refuse(797);
    if (AllPathsEmpty(f))
        return Refuse(781);
    const int det = DetRecTimeOf(f);
    if (det < 10 || det > 600)
        return Refuse(782);
    for (RecSchemeInfo* s : g_lstRecSchemeInfo)
        if (s && s != current && f.name == s->SchemeName)
            return Refuse(780);
    return CheckLengths(f);
}

// Returns -1 when any row of a shares a day with a row of b and their ranges overlap, ends
// included; DayOfWeek 8 matches every day. E.g. 0-3600 and 3600-7200 conflict because 3600 lies in
// both. The third test catches a row of b that contains a row of a.
int CRecStrategyModel::IsRecTimeConflict(const RecSchemeInfo& a, const RecSchemeInfo& b)
{
    for (const RecTime& p : a.lstRecTime) {
        for (const RecTime& q : b.lstRecTime) {
            if (p.DayOfWeek != q.DayOfWeek && p.DayOfWeek != 8 && q.DayOfWeek != 8)
                continue;
            const int ps = p.StartTime.nSeconds, pe = p.EndTime.nSeconds;
            const int qs = q.StartTime.nSeconds, qe = q.EndTime.nSeconds;
            if ((ps <= qs && qs <= pe) || (ps <= qe && qe <= pe) || (qs <= ps && qe >= pe))
                return -1;
        }
    }
    return 0;
}

// Builds a new strategy from the form, or returns null with refusal set. That happens for a ticked
// row whose start is after its end (783, prefixed with row label 750 and the row number), for no
// ticked row (795), or for a device whose camera another strategy records at an overlapping time
// (784). szSkipName leaves out the strategy being modified; devices that are no longer live or not
// recordable are dropped without a refusal.
std::unique_ptr<RecSchemeInfo> CRecStrategyModel::ReadForm(const RecStrategyForm& f, const char* szSkipName, RecRefusal& refusal)
{
    refusal = {};
    auto s = std::make_unique<RecSchemeInfo>();
    CopyText(s->SchemeName, f.name);
    CopyText(s->StoragePath1, f.paths[0]);
    CopyText(s->StoragePath2, f.paths[1]);
    CopyText(s->StoragePath3, f.paths[2]);
    s->SaveDate = 0;
    // Form minutes become seconds, e.g. 30 becomes 1800.
    s->RecFileTime = f.nFileMinutes * 60;
    s->DetRecTime = DetRecTimeOf(f);
    s->PreRecTime = f.nPreRecTime;
    s->OnOff = f.nOnOff;
    s->StorageScheme = f.nStorageScheme;
    s->StartType = f.nStartType;
    s->RecStreamType = LoginType != 0 ? 0 : f.nRecStreamType;
    s->RecAudio = f.bRecAudio;
    for (int i = 0; i < 7; ++i) {
        const RecTimeRow& r = f.rows[i];
        if (!r.bTicked)
            continue;
        if (r.nStart > r.nEnd) {
            refusal.nString = 783;
            refusal.text = QString("%1%2:%3").arg(LoadStringW(750)).arg(i + 1).arg(LoadStringW(783));
            return nullptr;
        }
        RecTime t{};
        // TimeDuration keeps the row number 1 to 7, which FormFromScheme uses to put the row back;
        // the zero-based day index becomes DayOfWeek 1 to 8.
        t.TimeDuration = i + 1;
        t.DayOfWeek = r.nDayIndex + 1;
        t.StartTime = {r.nStart, 1};
        t.EndTime = {r.nEnd, 1};
        s->lstRecTime.push_back(t);
    }
    if (s->lstRecTime.empty()) {
        refusal = Refuse(795);
        return nullptr;
    }
    // The copies are taken from the live records, which the record engine writes.
    std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
    for (const auto& [name, id] : f.devices) {
        const DevInfoRecord* live = nullptr;
        for (const DevInfoRecord& d : g_lstDevInfo) {
            if (name == d.DevName && id == d.DevId && IsRecordable(d)) {
                live = &d;
                break;
            }
        }
        if (!live)
            continue;   // removed meanwhile: nothing to record
        // Cameras are one camera for the conflict test when their DevName is the same.
        for (const RecSchemeInfo* other : g_lstRecSchemeInfo) {
            if (!other || (szSkipName && std::strcmp(other->SchemeName, szSkipName) == 0))
                continue;
            // Another strategy holds the camera when any of its devices has this DevName, whatever
            // its DevId.
            bool holds = false;
            for (const DevInfoRecord& c : other->lstDev)
                holds = holds || name == c.DevName;
            if (holds && IsRecTimeConflict(*other, *s) != 0) {
                refusal.nString = 784;
                refusal.text = QString("%1 %2").arg(QString::fromUtf8(name.c_str())).arg(LoadStringW(784));
                return nullptr;
            }
        }
        s->lstDev.push_back(*live);
    }
    return s;
}

// PreRecTime outside 3, 5, 8 and 10 shows as 5. nFileMinutes changes only for a multiple of 600
// from 600 to 3600: e.g. 1800 gives 30, while 900 leaves the form's value. detRecTime is written
// only for start types 1 and 2. Rows with a TimeDuration outside 1 to 7 are skipped, a later row
// overwrites an earlier one with the same TimeDuration, and an invalid start or end shows as 0 or
// 86399.
void CRecStrategyModel::FormFromScheme(const RecSchemeInfo& s, RecStrategyForm& f)
{
    f.name = s.SchemeName;
    f.paths[0] = s.StoragePath1;
    f.paths[1] = s.StoragePath2;
    f.paths[2] = s.StoragePath3;
    f.nStorageScheme = s.StorageScheme;
    f.nStartType = s.StartType;
    f.nOnOff = s.OnOff;
    f.nRecStreamType = s.RecStreamType;
    f.bRecAudio = s.RecAudio ? 1 : 0;
    f.nPreRecTime = s.PreRecTime == 3 || s.PreRecTime == 5 || s.PreRecTime == 8 || s.PreRecTime == 10 ? s.PreRecTime : 5;
    if (s.RecFileTime % 600 == 0 && s.RecFileTime >= 600 && s.RecFileTime <= 3600)
        f.nFileMinutes = s.RecFileTime / 60;
    if (s.StartType == 1 || s.StartType == 2)
        f.detRecTime = std::to_string(s.DetRecTime);
    for (RecTimeRow& r : f.rows)
        r = RecTimeRow{};
    for (const RecTime& t : s.lstRecTime) {
        if (t.TimeDuration < 1 || t.TimeDuration > 7)
            continue;
        RecTimeRow& r = f.rows[t.TimeDuration - 1];
        r.bTicked = 1;
        r.nDayIndex = t.DayOfWeek >= 1 && t.DayOfWeek <= 8 ? t.DayOfWeek - 1 : 0;
        r.nStart = t.StartTime.bValid ? t.StartTime.nSeconds : 0;
        r.nEnd = t.EndTime.bValid ? t.EndTime.nSeconds : 86399;
    }
    f.devices.clear();
    for (const DevInfoRecord& c : s.lstDev)
        f.devices.emplace_back(c.DevName, c.DevId);
}

int CRecStrategyModel::HasFreeSpace(const std::string& path)
{
    const StorageProbe p = ProbeStorage(path);
    // A path that cannot be measured counts as having no room.
    return p.bOk && p.nFreeBytes >= CRecSchemeManager::kMinFreeBytes ? 1 : 0;
}

// Empty paths never match. canonicalFilePath resolves links but is empty for a path that does not
// exist, so the cleaned absolute path is compared instead, and "/data/rec/" equals "/data/./rec"
// even before either exists.
bool CRecStrategyModel::SameFolder(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return false;
    auto canon = [](const std::string& p) {
        QFileInfo fi(QString::fromUtf8(p.c_str()));
        const QString c = fi.canonicalFilePath();
        return c.isEmpty() ? QDir::cleanPath(fi.absoluteFilePath()) : c;
    };
    return canon(a) == canon(b);
}

// Takes up to three mount points from text in the /proc/self/mounts layout. It skips "/", sources
// not under /dev/, types that are not local disks, read-only or unwritable mounts, mounts that
// cannot be measured or are short of kMinFreeBytes, and any later mount of a filesystem already
// taken (same nFsId). When none is found, appFolder is used if it has room.
std::vector<std::string> CRecStrategyModel::DefaultStorageRoots(const std::string& mountTable, const std::string& appFolder)
{
    std::vector<std::string> roots;
    std::set<uint64_t> seen;
    std::istringstream in(mountTable);
    std::string line;
    while (std::getline(in, line) && roots.size() < 3) {
        std::istringstream l(line);
        std::string source, target, type, options;
        if (!(l >> source >> target >> type >> options))
            continue;
        target = Unescape(target);
        if (target == "/" || source.rfind("/dev/", 0) != 0 || !IsLocalDiskType(type))
            continue;
        // Commas around the list make "ro" match only as a whole option, so "errors=remount-ro"
        // does not count as read-only.
        const std::string opts = "," + options + ",";
        if (opts.find(",ro,") != std::string::npos || ::access(target.c_str(), W_OK) != 0)
            continue;
        const StorageProbe p = ProbeStorage(target);
        if (!p.bOk || p.nFreeBytes < CRecSchemeManager::kMinFreeBytes || !seen.insert(p.nFsId).second)
            continue;
        roots.push_back(target);
    }
    if (roots.empty() && !appFolder.empty() && HasFreeSpace(appFolder))
        roots.push_back(appFolder);
    return roots;
}

std::vector<std::string> CRecStrategyModel::DefaultStorageRoots()
{
    std::ifstream f("/proc/self/mounts");
    std::stringstream ss;
    ss << f.rdbuf();
    return DefaultStorageRoots(ss.str(), GetAppFolder());
}

std::unique_ptr<RecSchemeInfo> CRecStrategyModel::MakeDefaultScheme(const std::vector<std::string>& roots)
{
    auto s = std::make_unique<RecSchemeInfo>();
    CopyText(s->SchemeName, DefaultSchemeName());
    // Roots fill paths 1 to 3 in order; a path without a root keeps the value the new
    // RecSchemeInfo was created with.
    char* paths[3] = {s->StoragePath1, s->StoragePath2, s->StoragePath3};
    for (size_t i = 0; i < roots.size() && i < 3; ++i)
        CopyTextN(paths[i], sizeof s->StoragePath1, roots[i]);
    // The defaults are 30-minute files, detection time 60, switched off, and StorageScheme 1,
    // which the record engine steps through as a ring. It also gets one row covering every day
    // from 0 to 86399 and every recordable live device.
    s->RecFileTime = 1800;
    s->DetRecTime = 60;
    s->OnOff = 0;
    s->StorageScheme = 1;
    s->StartType = 0;
    s->RecAudio = 0;
    s->PreRecTime = 5;
    s->SaveDate = 0;
    s->RecStreamType = LoginType == 0 ? 1 : 0;
    RecTime t{};
    t.TimeDuration = 1;
    t.DayOfWeek = 8;
    t.StartTime = {0, 1};
    t.EndTime = {86399, 1};
    s->lstRecTime.push_back(t);
    for (const DevInfoRecord& d : g_lstDevInfo)
        if (IsRecordable(d))
            s->lstDev.push_back(d);
    return s;
}

// For each camera of the strategy, only live records recording under this strategy's name are
// touched. Each event object that is recording is stopped. A stream that is not rendered, not used
// by an alarm player, not relayed and not manually recorded is closed and its id cleared. On
// delete, a record where nothing was stopped keeps its recording state; on modify the state is
// always reset and its alarm flags cleared.
void CRecStrategyModel::StopSchemeRecordings(const RecSchemeInfo& scheme, bool bModify)
{
    const char* who = bModify ? "OnBnClickedBtnModify" : "OnBnClickedBtnDelScheme";
    for (const DevInfoRecord& c : scheme.lstDev) {
        for (DevInfoRecord& L : g_lstDevInfo) {
            if (std::strcmp(L.DevName, c.DevName) != 0 || std::strcmp(L.DevId, c.DevId) != 0)
                continue;
            // Only what this strategy records: another strategy's recording of the camera goes on.
            if (!L.bRecording || std::strcmp(L.szSchemeName, scheme.SchemeName) != 0)
                continue;
            CRtspEvents* evs[2] = {L.pRtspEvent1, L.pRtspEvent2};
            bool stopped = false;
            for (int i = 0; i < 2; ++i) {
                CRtspEvents* e = evs[i];
                if (!e)
                    continue;
                if (e->m_lStreamId != 0 && e->m_bRecording) {
                    WriteLog(6, "CSettingRecordDlg::%s(): RtspEvent%d Stop Record, DevName=%s", who, i + 1, L.DevName);
                    // Handed to the recorder: the user-interface thread holds the lock here.
                    e->StopRecord(false);
                    stopped = true;
                }
                const bool used = e->m_bRenderMedia || e->m_pAlarmActPlayer1 || e->m_bRelayActive || e->m_bManualRecord;
                if (e->m_lStreamId != 0 && !used) {
                    WriteLog(6, "CSettingRecordDlg::%s(): RtspEvent%d Stop decoder delete stream id=%d, DevName=%s", who, i + 1,
                             e->m_lStreamId.load(), L.DevName);
                    e->StopAllThread();
                    e->CloseAllDecoder();
                    (i == 0 ? L.lStreamId1 : L.lStreamId2) = 0;
                }
            }
            if (!stopped && !bModify) {
                WriteLog(6, "CSettingRecordDlg::OnBnClickedBtnDelScheme(): Stop record failed. all RtspEvent not be record.");
                continue;
            }
            L.bRecording = 0;
            L.nTime = 0;
            L.szSchemeName[0] = 0;
            if (bModify) {
                StoreAlarmFlag(L.nMotionAlarmCode, 0);
                StoreAlarmFlag(L.nIoAlarmCode, 0);
            }
        }
    }
}
