// The record engine's thread, its pass over the strategies, the device step, the stops and the
// reports. The storage path step, the alarm recordings and the stream opening are in the
// RecSchemeManager*.cpp files beside this one.
#include "recording/RecSchemeManager.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/RecSchemeInfo.h"
#include "app/Settings.h"
#include "components/xr/XR.h"
#include "devices/DevTree.h"
#include "liveview/RtspEvents.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "platform/Wnd.h"
#include "recording/RecordFolders.h"
#include "recording/RecordMessages.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>

namespace {

// A stream that still serves someone else keeps its pull when a recording on it ends: a video
// window, the alarm pop-up's player, a relay client or a manual recording.
bool UsedByOthers(const CRtspEvents* e)
{
    return e->m_bRenderMedia || e->m_pAlarmActPlayer1 || e->m_bRelayActive || e->m_bManualRecord;
}

// The relay clients learn of a channel's record state.
void ReportRelayDeviceState(const char* key, int channel, int state) { XR_ReportDeviceState(key, channel, state); }

} // namespace

SegmentState GetSegmentState(const RecTime& seg, int nDayOfWeek, int t)
{
    if (seg.DayOfWeek != nDayOfWeek && seg.DayOfWeek != 8)
        return SEG_NOT_TODAY;
    if (!seg.StartTime.bValid || !seg.EndTime.bValid)
        return SEG_NOT_TODAY;   // a time that did not parse covers nothing
    const int start = seg.StartTime.nSeconds;
    const int end = seg.EndTime.nSeconds;
    constexpr int kLastSecond = 23 * 3600 + 59 * 60 + 59;
    const bool afterStart = start < t || (start == 0 && t == 0);
    const bool beforeEnd = t < end || (end == kLastSecond && t == kLastSecond);
    if (afterStart && beforeEnd)
        return SEG_COVERS;
    if (t >= end && !(end == kLastSecond && t == kLastSecond))
        return SEG_AFTER;
    return SEG_BEFORE;
}

CRecSchemeManager::CRecSchemeManager() = default;

CRecSchemeManager::~CRecSchemeManager() { StopRecordThread(); }

void CRecSchemeManager::SetLocalMac(const char* szMac) { CopyText(m_szLocalMac, szMac ? szMac : ""); }

bool CRecSchemeManager::IsFolderExist(const char* szPath) { return ::IsFolderExist(szPath); }

bool CRecSchemeManager::CreateDirTree(const char* szPath) { return ::CreateDirTree(szPath); }

int CRecSchemeManager::StartRecordThread()
{
    return StartWorker("CRecSchemeManager: Start record thread.");
}

void CRecSchemeManager::StopRecordThread()
{
    StopWorker("Forcing killing record thread.");
}

uint32_t CRecSchemeManager::Run()
{
    pthread_setname_np(pthread_self(), "qv-recsched");
    while (!StopRequested()) {
        RunPass();
        WaitForNextPass(kPassMs);
    }
    WriteLog(6, "CRecSchemeManager:Record thread exit... ...");
    WorkerEnded();
    return 0;
}

std::vector<int64_t> CRecSchemeManager::TakePassTimes()
{
    std::lock_guard<std::mutex> lock(m_mtxStats);
    std::vector<int64_t> out;
    out.swap(m_passTimes);
    return out;
}

void CRecSchemeManager::RunPass()
{
    const WallTime now = WallClock::Now();
    // Disks are measured and day folders made without g_csGlobalLists: the windows take the same
    // lock, and a stalled network share or a slow disk must not hold them up.
    MeasureStoragePaths();
    CheckMadeFolders();
    MakeWantedFolders();
    m_folderRestarted.clear();
    int64_t us = 0;
    for (int round = 0; round < 2; ++round) {
        if (round > 0) {
            // The folders this pass found missing are made now; the devices that waited for
            // them start, or move, in a second run at once rather than a pass later.
            if (m_wantFolders.empty() || StopRequested())
                break;
            MakeWantedFolders();
        }
        const auto t0 = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
            Pass(now);
        }
        us += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    }
    // A lost folder that is back has had its recordings restarted in this pass.
    for (auto it = m_folderLost.begin(); it != m_folderLost.end();) {
        auto st = m_folders.find(*it);
        it = st != m_folders.end() && st->second.bMade ? m_folderLost.erase(it) : std::next(it);
    }
    // The camera questions of this pass are asked without the lock.
    FetchOnvifInfo();
    {
        std::lock_guard<std::mutex> lock(m_mtxStats);
        if (m_passTimes.size() < 100000)
            m_passTimes.push_back(us);
    }
    ++m_nPasses;
}

void CRecSchemeManager::MeasureStoragePaths()
{
    std::set<std::string> paths;
    {
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        for (const RecSchemeInfo* R : g_lstRecSchemeInfo) {
            if (!R || R->OnOff == 0)
                continue;
            for (const char* p : {R->StoragePath1, R->StoragePath2, R->StoragePath3})
                if (*p)
                    paths.insert(p);
        }
    }
    // One measure per path and pass: many cameras share a path.
    std::map<std::string, StorageProbe> probes;
    for (const std::string& p : paths) {
        if (StopRequested())
            break;
        probes.emplace(p, ProbeStorage(p));
    }
    m_probes = std::move(probes);
}

bool CRecSchemeManager::FolderReady(const std::string& folder)
{
    if (folder.empty())
        return true;
    auto it = m_folders.find(folder);
    if (it != m_folders.end()) {
        if (it->second.bMade)
            return true;
        if (m_nPasses.load() < it->second.nRetryPass)
            return false;   // failed lately: the next try waits
    }
    if (std::find(m_wantFolders.begin(), m_wantFolders.end(), folder) == m_wantFolders.end())
        m_wantFolders.push_back(folder);
    return false;
}

void CRecSchemeManager::MakeWantedFolders()
{
    // Yesterday's folders are not needed again.
    const int64_t day = WallClock::Now().DayNumber();
    if (day != m_nFolderDay) {
        m_folders.clear();
        m_folderLost.clear();
        m_nFolderDay = day;
    }
    for (const std::string& folder : m_wantFolders) {
        if (StopRequested())
            return;   // the rest are asked for again
        errno = 0;
        const bool ok = m_fnMakeFolder ? m_fnMakeFolder(folder.c_str()) : CreateDirTree(folder.c_str());
        const int err = errno;
        FolderState& st = m_folders[folder];
        if (ok) {
            if (st.nFailures > 0)
                WriteLog(6, "CRecSchemeManager: the record folder %s is made after %d failed tries", folder.c_str(),
                         st.nFailures);
            st = FolderState{true, 0, 0};
            continue;
        }
        // One line per run of failures; the devices that wait for the folder try again later.
        if (st.nFailures == 0)
            WriteLog(3, "CRecSchemeManager: cannot create the record folder %s (%s); it is tried again", folder.c_str(),
                     err ? std::strerror(err) : "no reason given");
        ++st.nFailures;
        const uint64_t wait = std::min(kFolderRetryMaxPasses, kFolderRetryFirstPasses << std::min(st.nFailures - 1, 8));
        st.nRetryPass = m_nPasses.load() + wait;
    }
    m_wantFolders.clear();
}

void CRecSchemeManager::CheckMadeFolders()
{
    if (m_nPasses.load() < m_nNextFolderCheck)
        return;
    m_nNextFolderCheck = m_nPasses.load() + kFolderCheckPasses;
    for (auto& [folder, st] : m_folders) {
        if (StopRequested())
            return;
        if (!st.bMade || IsFolderExist(folder.c_str()))
            continue;
        WriteLog(3, "CRecSchemeManager: the record folder %s has gone; it is made again", folder.c_str());
        st = FolderState{};
        m_folderLost.insert(folder);
    }
}

std::vector<DevInfoRecord*> CRecSchemeManager::LiveRecords(const DevInfoRecord& copy)
{
    auto it = m_index.find(RecChannelKey(copy.DevName, copy.DevId));
    return it == m_index.end() ? std::vector<DevInfoRecord*>{} : it->second;
}

void CRecSchemeManager::Pass(const WallTime& now)
{
    m_now = now;
    m_wantFolders.clear();
    m_index.clear();
    for (DevInfoRecord& rec : g_lstDevInfo)
        m_index[RecChannelKey(rec.DevName, rec.DevId)].push_back(&rec);

    // Alarm starts first, for every device that does not record.
    for (DevInfoRecord& rec : g_lstDevInfo) {
        if (StopRequested())
            return;
        if (rec.bRecording == 0)
            StartAlarmRec(&rec);
    }
    AgeAlarmFlags(now);

    const int today = now.nDayOfWeek;
    const int t = now.SecondsOfDay();
    for (RecSchemeInfo* R : g_lstRecSchemeInfo) {
        if (StopRequested())
            return;
        if (!R)
            continue;
        if (R->OnOff == 0) {
            OnStopRecord(R, R->SchemeName, 0);
            continue;
        }
        for (const RecTime& S : R->lstRecTime) {
            const SegmentState st = GetSegmentState(S, today, t);
            if (st == SEG_COVERS) {
                const int D = S.EndTime.nSeconds - S.StartTime.nSeconds;
                for (DevInfoRecord& C : R->lstDev) {
                    if (StopRequested())
                        return;
                    for (DevInfoRecord* L : LiveRecords(C))
                        DeviceStep(R, S, D, &C, L);
                }
                // The strategy may have been switched off by a full disk in this pass.
                if (R->OnOff == 0)
                    break;
            } else if (st == SEG_AFTER) {
                m_log.Write(6, "CRecSchemeManager:pRtspEvent2 stop record, szSchemeName = %s,nTime=%d", R->SchemeName,
                            S.TimeDuration);
                OnStopRecord(R, R->SchemeName, S.TimeDuration);
            }
        }
    }
}

void CRecSchemeManager::DeviceStep(RecSchemeInfo* R, const RecTime& S, int D, DevInfoRecord* C, DevInfoRecord* L)
{
    // A device that another strategy records is left to that strategy.
    if (L->bRecording && std::strcmp(L->szSchemeName, R->SchemeName) != 0)
        return;
    const std::string devFolder = RecordFolderName(*L);
    const char* type = RecordTypeFolder(R->StartType);
    if (!type) {
        m_log.Write(6, "CRecSchemeManager: The record start type not find. can't crate record storage folder.");
        return;
    }
    if (R->StartType == 1 || R->StartType == 2)
        PrepareAlarmStream(R, L);
    if (!StoragePathStep(R, L, D))
        return;
    const std::string folder = DayFolder(R, L->CurStoragePath, devFolder, type);
    if (L->bRecording) {
        // A new day folder: the recording goes on in the old one until the new one is made. A
        // folder that has gone under the recording is made again and gets a new file, so what
        // follows is not written into a file nobody can reach.
        const bool lost = folder == L->szRecordPath && m_folderLost.count(folder) && !m_folderRestarted.count(L);
        if ((folder != L->szRecordPath || lost) && FolderReady(folder)) {
            if (lost) {
                WriteLog(6, "CRecSchemeManager: DevName=%s records again in %s", L->DevName, folder.c_str());
                m_folderRestarted.insert(L);
            } else {
                WriteLog(6, "CRecSchemeManager:Change the storage path... ...");
            }
            CopyText(L->szRecordPath, folder);
            RestartRecordFile(L, D, R->RecFileTime, folder, false);
        }
        if (R->StartType == 1 || R->StartType == 2)
            AlarmEndTest(R, L);
        return;
    }
    if (!FolderReady(folder))
        return;
    L->nRecAudio = R->RecAudio;
    L->nRecStreamType = R->RecStreamType;
    CopyText(L->szRecordPath, folder);
    CopyText(C->szRecordPath, folder);
    if (R->StartType == 0)
        ScheduleStart(R, S, D, L, folder);
}

// A running recording goes on in another folder: its file is closed and a new one started there.
// The recorder starts the new file with the pictures since the last key frame, so nothing is lost
// between the two files.
void CRecSchemeManager::RestartRecordFile(DevInfoRecord* L, int D, int nFileSecs, const std::string& folder,
                                          bool bPathChange)
{
    CRtspEvents* e1 = L->pRtspEvent1;
    CRtspEvents* e2 = L->pRtspEvent2;
    CRtspEvents* e = e1 && e1->m_bRecording ? e1 : e2 && e2->m_bRecording ? e2 : nullptr;
    if (!e) {
        WriteLog(6, bPathChange ? "CRecSchemeManager: Have't find the record RtspEvent."
                                : "CRecSchemeManager: Have't find RtspEvent is record.");
        return;
    }
    // The writer closes the old file on its own time; its new file follows in the same queue.
    e->StopRecordFile(false);
    const int id = e->m_lStreamId;
    const int fileId = e->StartRecord(id, D, nFileSecs, folder.c_str(), 5);
    if (bPathChange) {
        if (e == e1)
            WriteLog(6, "CRecSchemeManager:pRtspEvent1 reset record, FileId=%ld, DevName=%s, StreamId=%ld, StoragePath=%s",
                     long(fileId), L->DevName, long(id), folder.c_str());
        else
            WriteLog(6, "CRecSchemeManager:pRtspEvent2 reset record, FileId = %ld, DevName = %s, StreamId = %ld, StoragePath=%s",
                     long(fileId), L->DevName, long(id), folder.c_str());
    } else {
        if (e == e1)
            WriteLog(6, "CRecSchemeManager:pRtspEvent1 reset record, FileId = %ld, DevName = %s, SavePath=%s", long(fileId),
                     L->DevName, folder.c_str());
        else
            WriteLog(6, "CRecSchemeManager:pRtspEvent2 reset record, FileId = %ld, DevName = %s,SavePath=%s", long(fileId),
                     L->DevName, folder.c_str());
    }
}

void CRecSchemeManager::ScheduleStart(RecSchemeInfo* R, const RecTime& S, int D, DevInfoRecord* L, const std::string& folder)
{
    const int T = LoginType != 0 ? 0 : R->RecStreamType;
    CRtspEvents* e1 = L->pRtspEvent1;
    CRtspEvents* e2 = L->pRtspEvent2;
    if (!e1 || !e2)
        return;   // a record that was never brought up has no stream objects
    const char* path = folder.c_str();
    bool render = false;
    if (L->bWatching) {
        if (L->DevType == 0)
            render = true;
        else if (L->DevType == 1 || L->DevType == 4)
            render = T == L->nWatchStreamType;
        else
            return;
    }
    if (render) {
        CRtspEvents* e = e1->m_bRenderMedia && e1->m_bPollRun ? e1 : nullptr;
        if (!e && L->DevType != 0 && e2->m_bRenderMedia && e2->m_bPollRun)
            e = e2;
        if (!e) {
            if (L->DevType != 0)
                m_log.Write(6, "CRecSchemeManager:Have't find media render stream, record refued.DevName=%s", L->DevName);
            else if (e1->m_bRenderMedia && !e1->m_bPollRun)
                m_log.Write(6, "CRecSchemeManager:Havn't receive media param, DevName=%s , waiting for record.", L->DevName);
            return;
        }
        e->SetRecordFlag(R->RecAudio);
        const int id = e->m_lStreamId;
        const int r = e->StartRecord(id, D, R->RecFileTime, path, 0);
        const bool dvs = L->DevType == 0;
        const char* n = e == e1 ? "1" : "2";
        if (r > 0) {
            CompleteStart(R, S, L, L->nWatchStreamType);
            if (dvs)
                WriteLog(6, "CRecSchemeManager:pRtspEvent%s start record success. FileId=%d, DevName=%s, SavePath=%s", n, r,
                         L->DevName, path);
            else
                WriteLog(6, "CRecSchemeManager:pRtspEvent%s start record success, FileId=%ld, DevName=%s, SavePath=%s", n,
                         long(r), L->DevName, path);
        } else if (dvs) {
            m_log.Write(6, "CRecSchemeManager:pRtspEvent%s start record failed. error=%d, StreamId=%ld, DevName=%s, SavePath=%s",
                        n, r, long(id), L->DevName, path);
        } else {
            m_log.Write(6, "CRecSchemeManager:pRtspEvent%s start record failed.error=%d, StreamId=%ld, DevName=%s, SavePath=%s",
                        n, r, long(id), L->DevName, path);
        }
        return;
    }
    // Typed start: the stream of type T, opened first when no object carries it.
    if (e1->m_nStreamType != T && e2->m_nStreamType != T)
        AddRecordStream(L, T, 0, 0);
    CRtspEvents* e = e1->m_nStreamType == T && e1->m_bPollRun ? e1 : e2->m_nStreamType == T && e2->m_bPollRun ? e2 : nullptr;
    if (!e) {
        m_log.Write(3, "CRecSchemeManager:DevName=%s waiting record stream", L->DevName);
        return;
    }
    e->SetRecordFlag(R->RecAudio);
    const int id = e->m_lStreamId;
    const int r = e->StartRecord(id, D, R->RecFileTime, path, 0);
    if (r > 0) {
        CompleteStart(R, S, L, T);
        WriteLog(6, "CRecSchemeManager:pRtspEvent%s start record success, FileId=%ld, DevName=%s, SavePath=%s",
                 e == e1 ? "1" : "2", long(r), L->DevName, path);
    } else if (e == e2) {
        m_log.Write(6, "CRecSchemeManager:pRtspEvent2 start record failed, error=%d, StreamId=%ld, DevName=%s, SavePath=%s", r,
                    long(id), L->DevName, path);
    } else {
        m_log.Write(6, "CRecSchemeManager:pRtspEvent1 start record failed, error=%d, %s=%ld, DevName=%s, SavePath=%s", r,
                    L->bWatching ? "StramId" : "StreamId", long(id), L->DevName, path);
    }
}

void CRecSchemeManager::CompleteStart(RecSchemeInfo* R, const RecTime& S, DevInfoRecord* L, int nStreamType)
{
    L->nRecStreamType = nStreamType;
    L->bRecording = 1;
    L->nTime = S.TimeDuration;
    CopyText(L->szSchemeName, R->SchemeName);
    ReportRecordState(L, 2);
}

// The recordings of one live record end; its pulls go unless someone else still uses them.
void CRecSchemeManager::StopStreamsOf(DevInfoRecord* L, const char* who, bool bRelease)
{
    CRtspEvents* evs[2] = {L->pRtspEvent1, L->pRtspEvent2};
    for (int i = 0; i < 2; ++i) {
        CRtspEvents* e = evs[i];
        if (!e)
            continue;
        if (e->m_lStreamId != 0 && e->m_bRecording) {
            WriteLog(6, "CRecSchemeManager::%s(): RtspEvent%d Stop Record, DevName=%s", who, i + 1, L->DevName);
            e->StopRecord(false);
        }
        if (!bRelease || e->m_lStreamId == 0 || UsedByOthers(e))
            continue;
        WriteLog(6, "CRecSchemeManager::%s(): RtspEvent%d Stop decoder delete stream id=%d, DevName=%s", who, i + 1,
                 e->m_lStreamId.load(), L->DevName);
        e->StopAllThread();
        e->CloseAllDecoder();
        (i == 0 ? L->lStreamId1 : L->lStreamId2) = 0;
    }
}

int CRecSchemeManager::OnStopRecord(RecSchemeInfo* R, const char* N, int K)
{
    if (!R || !N)
        return -1;
    for (DevInfoRecord& C : R->lstDev) {
        for (DevInfoRecord* L : LiveRecords(C)) {
            if (std::strcmp(L->szSchemeName, N) != 0)
                continue;
            if (K > 0 && L->nTime != K)
                continue;   // recording under another segment
            StopStreamsOf(L, "OnStopRecord", true);
            L->bRecording = 0;
            L->nTime = 0;
            StoreAlarmFlag(L->nMotionAlarmCode, 0);
            StoreAlarmFlag(L->nIoAlarmCode, 0);
            L->szSchemeName[0] = 0;
            m_alarmRecording.erase(RecChannelKey(L->DevName, L->DevId));
            ReportRecordState(L, 3);
        }
    }
    return 0;
}

void CRecSchemeManager::ReportRecordState(DevInfoRecord* L, int nState)
{
    if (!L)
        return;
    // The relay key "MAC:address", whole whatever the address's length.
    const std::string key = std::string(m_szLocalMac) + ":" + L->IPAddr;
    int channel = 0;
    if (L->DevType == 0 || L->DevType == 4) {
        const char* dash = std::strrchr(L->DevName, '-');
        channel = std::atoi(dash ? dash + 1 : L->DevName);
    }
    ReportRelayDeviceState(key.c_str(), channel, nState);
    if (HWND main = m_hMainWnd.load())
        PostMessage(main, WM_REFRESH_DEVICES, 0, 0);
    if (HWND page = RecordPageWindow())
        PostMessage(page, WM_REC_STATE_CHANGED, 0, 0);
}
