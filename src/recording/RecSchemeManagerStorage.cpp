// The record engine's storage path step and day folder: which of a strategy's three paths a
// device records into, moving on when the current one runs short, and the folder of the day.
#include "recording/RecSchemeManager.h"

#include "app/Log.h"
#include "app/RecSchemeInfo.h"
#include "platform/Text.h"
#include "recording/RecordFolders.h"

#include <cstring>

namespace {

const char* PathOf(const RecSchemeInfo* R, int c)
{
    switch (c) {
    case 1: return R->StoragePath1;
    case 2: return R->StoragePath2;
    case 3: return R->StoragePath3;
    default: return "";
    }
}

bool IsSet(const RecSchemeInfo* R, int c) { return PathOf(R, c)[0] != 0; }

} // namespace

const StorageProbe* CRecSchemeManager::Probe(const std::string& path) const
{
    auto it = m_probes.find(path);
    return it == m_probes.end() ? nullptr : &it->second;
}

std::string CRecSchemeManager::DayFolder(const RecSchemeInfo* R, int c, const std::string& devFolder, const char* type) const
{
    const char* path = PathOf(R, c);
    if (!*path) {
        WriteLog(6, "CRecSchemeManager: Have't find current storage path.");
        return "";
    }
    return RecordDayFolder(path, devFolder, type, m_now.nYear, m_now.nMonth, m_now.nDay);
}

// Settles the device's current storage path. A path is short below 5 GiB of free space; a path
// that cannot be measured counts as short when choosing, but never stops a strategy. A move goes
// only to a path that has room; when none has, a ring strategy stays where it is and a
// stop-when-full strategy stops, so no file is restarted on every pass.
bool CRecSchemeManager::StoragePathStep(RecSchemeInfo* R, DevInfoRecord* L, int D)
{
    int c = L->CurStoragePath;
    if (c < 1 || c > 3) {
        m_log.Write(6, "CRecSchemeManager: switch current storage path failed. nCurrentStoragePth=%d", c);
        c = 0;
    }
    if (c == 0 || !IsSet(R, c)) {
        if (L->bRecording)
            OnStopRecord(R, R->SchemeName, 0);
        c = IsSet(R, 1) ? 1 : IsSet(R, 2) ? 2 : IsSet(R, 3) ? 3 : 0;
        if (c == 0) {
            m_log.Write(3, "CRecSchemeManager: All storage path is NULL, DevName=%s record can't begin.", L->DevName);
            return false;
        }
        L->CurStoragePath = c;
        return true;   // measured from the next pass on
    }
    const StorageProbe* measured = Probe(PathOf(R, c));
    if (!measured)
        return true;   // measured from the next pass on
    const StorageProbe& cur = *measured;
    if (cur.bOk && cur.nFreeBytes >= kMinFreeBytes)
        return true;
    if (cur.bOk)
        m_log.Write(6, "CRecSchemeManager:The current storage space = %llu Bytes, less than 5G, nCurDisk=%d",
                    static_cast<unsigned long long>(cur.nFreeBytes), c);
    else
        m_log.Write(6, "CRecSchemeManager: The current storage path cannot be measured, nCurDisk=%d, StoragePath=%s", c,
                    PathOf(R, c));

    // Where to go next, in the order of the strategy's rule.
    static const int kStopOrder[4][2] = {{0, 0}, {2, 3}, {3, 0}, {0, 0}};
    static const int kRingOrder[4][2] = {{0, 0}, {2, 3}, {3, 1}, {1, 2}};
    const int(&order)[2] = R->StorageScheme == 1 ? kRingOrder[c] : kStopOrder[c];
    int target = 0;
    for (int n : order) {
        if (n == 0 || !IsSet(R, n))
            continue;
        const StorageProbe* p = Probe(PathOf(R, n));
        if (p && p->bOk && p->nFreeBytes >= kMinFreeBytes) {
            target = n;
            break;
        }
    }
    if (target != 0) {
        const char* type = RecordTypeFolder(R->StartType);
        const std::string folder = DayFolder(R, target, RecordFolderName(*L), type ? type : "Schedule");
        // The move waits for its folder, made without the lock; the device stays where it is.
        if (!FolderReady(folder))
            return false;
        L->CurStoragePath = target;
        WriteLog(6, "CRecSchemeManager:DevName=%s,Disk=%s storage space less than 5G, change the storage disk to path%d",
                 L->DevName, PathOf(R, c), target);
        CopyText(L->szRecordPath, folder);
        if (L->bRecording)
            RestartRecordFile(L, D, R->RecFileTime, folder, true);
        else
            WriteLog(6, "CRecSchemeManager: Have't find the record RtspEvent.");
        return true;
    }
    if (R->StorageScheme == 1 || !cur.bOk) {
        // The guard makes room on a ring strategy's disks; an unreadable path may come back.
        m_log.Write(6, "CRecSchemeManager: Only one storage path, the storage space less than 5G, record will stop.");
        return true;
    }
    OnStopRecord(R, R->SchemeName, 0);
    if (R->OnOff != 0)
        WriteLog(6, "CRecSchemeManager: storage of strategy %s is full, the strategy is switched off", R->SchemeName);
    R->OnOff = 0;
    return false;
}
