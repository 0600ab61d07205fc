// Video manager: opening and stopping channels, the restore list, drag and drop between windows,
// and the patrol of the windows.
#include "app/DevInfoRecord.h"
#include "components/xr/XR.h"
#include "app/Globals.h"
#include "app/XmlFieldTable.h"
#include "app/Log.h"
#include "app/RecoverFile.h"
#include "app/Settings.h"
#include "app/ThreadReaper.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "liveview/VideoWndCoord.h"
#include "liveview/PatrolConfig.h"
#include "platform/Clock.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "ui/ResMsgDlg.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

// Linear search of g_lstDevInfo that needs both the name and the id to match. It returns a pointer
// into the list itself, which stays usable only while that list element exists; no lock is taken
// here.
DevInfoRecord* FindRecord(const char* szDevName, const char* szDevId)
{
    for (DevInfoRecord& dev : g_lstDevInfo)
        if (std::strcmp(dev.DevName, szDevName) == 0 && std::strcmp(dev.DevId, szDevId) == 0)
            return &dev;
    return nullptr;
}

// The shown counts 1, 4, 6 and 8 are the layouts in which AddWatch's stream rule keeps each
// channel to a single window on the main stream.
bool IsStreamRuleMainLayout(int nShown)
{
    return nShown == 1 || nShown == 4 || nShown == 6 || nShown == 8;
}

} // namespace

// True only for a non-null window that is watching and whose own copy of the record matches both
// the name and the id. A stopped window that still holds the same copy gives false.
bool CVideoManagerDlg::ShowsChannel(const CVideoWnd* pWnd, const char* szDevName, const char* szDevId) const
{
    return pWnd && pWnd->m_bWatching && std::strcmp(pWnd->m_DevInfo.DevName, szDevName) == 0 &&
           std::strcmp(pWnd->m_DevInfo.DevId, szDevId) == 0;
}

// Scans from nStart up to the smaller of the shown count and kVideoWndCount. It returns -1 when
// nothing there is idle or nStart is already past the end. Example: with 4 shown, start 2, and
// windows 2 and 3 busy, the result is -1.
int CVideoManagerDlg::FindIdleFrom(int nStart) const
{
    for (int i = nStart; i < m_nShownCount && i < kVideoWndCount; ++i)
        if (!IsBusy(m_pVideoWnd[i]))
            return i;
    return -1;
}

// Returns -1 on bad input or an unknown record, and kAddWatchOutsideLayout when windows outside
// the layout are refused. Otherwise it returns the window's own AddWatch result. Before the window
// opens the channel, the steps stop sound, recording, duplicates and this window's patrol, and
// move the selection. The recover list is rewritten only on success with bSaveRecover set.
int CVideoManagerDlg::AddWatch(int nWnd, DevInfoRecord* pDev, int bSaveRecover, int bFindIdle, int bKeepOld,
                               int /*reserved*/, int bRefuseOutside, int bStreamRule)
{
    if (nWnd < 0 || nWnd >= kVideoWndCount || !pDev || !m_pVideoWnd[nWnd])
        return -1;
    // With 4 windows shown, nWnd 4 is refused (4 > 3) while nWnd 3 is accepted.
    if (bRefuseOutside && nWnd > m_nShownCount - 1)
        return kAddWatchOutsideLayout;
    // A channel whose record has left the device list cannot be opened.
    if (!FindRecord(pDev->DevName, pDev->DevId)) {
        WriteLog(6, "CVideoManagerDlg::AddWatch(): no device record, DevName=%s", pDev->DevName);
        return -1;
    }
    // The stream rule touches only records whose nPltDev is 0.
    if (bStreamRule && pDev->nPltDev == 0) {
        if (IsStreamRuleMainLayout(m_nShownCount)) {
            // One picture per channel on the main stream in the large layouts.
            ClearWatchOfDevice(pDev);
            if (AutoSwitchStream == 1)
                pDev->Resolution[0] = 0;
        } else if (m_nShownCount >= 9 && AutoSwitchStream == 1 && pDev->DevType != 0) {
            // The small windows of the large grids run on the sub stream, as a layout change leaves them.
            CopyText(pDev->Resolution, "cif");
        }
    }
    // This applies only when the requested window is the selected one and is busy in a
    // multi-window layout. The search runs from the selection onward, then wraps to 0. Example: 4
    // shown, selected 2, windows 2 and 3 busy, 0 idle gives FindIdleFrom(2) = -1, then
    // FindIdleFrom(0) = 0. If every window is busy, nWnd is kept and its channel is replaced.
    if (bFindIdle && m_nShownCount != 1 && nWnd == m_nSelWnd && IsBusy(m_pVideoWnd[nWnd])) {
        int n = FindIdleFrom(m_nSelWnd);
        if (n < 0)
            n = FindIdleFrom(0);
        if (n >= 0)
            nWnd = n;
    }
    CVideoWnd* pWnd = m_pVideoWnd[nWnd];
    if (m_bSoundOn)
        for (CVideoWnd* p : m_pVideoWnd)
            StopWndSound(p);
    StopWndManualRec(pWnd);
    // Only the first other window found recording this same channel has its recording stopped (the
    // loop breaks).
    for (int j = 0; j < kVideoWndCount; ++j) {
        CVideoWnd* p = m_pVideoWnd[j];
        if (j != nWnd && p->m_bManualRec && ShowsChannel(p, pDev->DevName, pDev->DevId)) {
            StopWndManualRec(p);
            break;
        }
    }
    // This loop includes nWnd itself when it already shows the channel.
    if (bFindIdle) {
        // One window per channel.
        for (int j = 0; j < kVideoWndCount; ++j) {
            CVideoWnd* p = m_pVideoWnd[j];
            if (ShowsChannel(p, pDev->DevName, pDev->DevId)) {
                StopWndSpeak(p);
                StopWndSound(p);
                p->StopWatch(1);
            }
        }
    }
    ToolbarRecordIdle();
    // The target window's patrol ends here, so the patrol tick cannot replace the channel just
    // opened. OpenPatrolPoint calls the window directly to avoid exactly this.
    StopPatrol(nWnd);
    SetToolbarImage(kToolbarBtnPatrol, kPicPatrolOff);
    // The old selection is cleared before m_nSelWnd moves, so at most one window is marked
    // selected.
    if (CVideoWnd* pOld = SelWnd())
        pOld->SetSelected(0);
    pWnd->SetSelected(1);
    m_nSelWnd = nWnd;
    BecomeCurrent();
    if (m_bSpeakOn)
        for (CVideoWnd* p : m_pVideoWnd)
            StopWndSpeak(p);
    const int result = pWnd->AddWatch(pDev, bKeepOld);
    if (result == 0 && bSaveRecover) {
        CollectRecoverInfo();
        SaveRecoverInfo();
    }
    return result;
}

// Talk and sound of the window are stopped before its stream goes. The recover list is rewritten
// only when the window reports 0.
int CVideoManagerDlg::StopWatch(int nWnd, int arg)
{
    if (nWnd < 0 || nWnd >= kVideoWndCount || !m_pVideoWnd[nWnd])
        return -1;
    CVideoWnd* pWnd = m_pVideoWnd[nWnd];
    StopWndSpeak(pWnd);
    StopWndSound(pWnd);
    const int result = pWnd->StopWatch(arg);
    if (result == 0) {
        CollectRecoverInfo();
        SaveRecoverInfo();
    }
    return result;
}

// Only the first window that shows the channel is cleared, and its index is returned (-1 if none).
// Patrol and the recover list are left as they are.
int CVideoManagerDlg::ClearWatchOfDevice(const DevInfoRecord* pDev)
{
    if (!pDev)
        return -1;
    // DevName alone names channels of different NVRs alike ("Channel-1"): the id must match too.
    for (int i = 0; i < kVideoWndCount; ++i) {
        CVideoWnd* pWnd = m_pVideoWnd[i];
        if (ShowsChannel(pWnd, pDev->DevName, pDev->DevId)) {
            StopWndSpeak(pWnd);
            StopWndSound(pWnd);
            pWnd->ClearWatchInfo();
            return i;
        }
    }
    return -1;
}

// Every window that shows the channel is stopped, not just the first, and each one's patrol ends
// so a tick cannot reopen it. Null names stop nothing and give 0. The return value is the number
// of windows stopped.
int CVideoManagerDlg::StopWatchOfDevice(const char* szDevName, const char* szDevId)
{
    if (!szDevName || !szDevId)
        return 0;
    int nStopped = 0;
    for (int i = 0; i < kVideoWndCount; ++i) {
        CVideoWnd* pWnd = m_pVideoWnd[i];
        if (!pWnd)
            continue;
        if (ShowsChannel(pWnd, szDevName, szDevId)) {
            StopWndSpeak(pWnd);
            StopWndSound(pWnd);
            StopPatrol(i);
            pWnd->StopWatch(1);
            ++nStopped;
        } else if (!pWnd->m_bWatching && std::strcmp(pWnd->m_DevInfo.DevName, szDevName) == 0 &&
                   std::strcmp(pWnd->m_DevInfo.DevId, szDevId) == 0 && pWnd->m_DevInfo.DevName[0]) {
            // A window that stopped showing the channel may still hold its copy (with the
            // record's stream objects): drop it.
            pWnd->ForgetWatch();
        }
    }
    // The recover list is rewritten only when at least one window stopped.
    if (nStopped) {
        WriteLog(6, "CVideoManagerDlg::StopWatchOfDevice(): %d window(s) stopped, DevName=%s", nStopped, szDevName);
        CollectRecoverInfo();
        SaveRecoverInfo();
    }
    return nStopped;
}

// Order matters: talk is switched off, then sound, then every window's streams are released, and
// only then is each window stopped. The recover list is not rewritten here.
int CVideoManagerDlg::RemoveAllWatch()
{
    WriteLog(6, "CVideoManagerDlg: Begin remove all watch.");
    // The stopped workers are joined and freed after the last window is stopped.
    CThreadReaper::Hold hold(CThreadReaper::Instance());
    if (m_bSpeakOn) {
        for (CVideoWnd* pWnd : m_pVideoWnd) {
            if (pWnd && pWnd->m_bSpeakOn) {
                WriteLog(6, "RemoveAllWatch(): Stop the speak, DevName=%s", pWnd->m_DevInfo.DevName);
                // SwitchSpeak toggles, so it is called on just the first window with talk on.
                pWnd->SwitchSpeak();
                break;
            }
        }
        m_bSpeakOn = 0;
        SetToolbarImage(kToolbarBtnSpeak, kPicSpeakOff);
    }
    if (m_bSoundOn) {
        for (CVideoWnd* pWnd : m_pVideoWnd) {
            if (pWnd && (pWnd->m_bSoundOn || pWnd->m_bRelaySoundOn)) {
                WriteLog(6, "RemoveAllWatch(): Close the sound, DevName=%s", pWnd->m_DevInfo.DevName);
                // OpenSound toggles too; it closes the sound of the first window that has local or
                // relay sound on.
                pWnd->OpenSound();
                break;
            }
        }
        m_bSoundOn = 0;
        SetToolbarImage(kToolbarBtnSound, kPicSoundOff);
    }
    for (CVideoWnd* pWnd : m_pVideoWnd)
        if (pWnd)
            pWnd->ReleaseStreamsNoWait();
    for (int i = 0; i < kVideoWndCount; ++i) {
        CVideoWnd* pWnd = m_pVideoWnd[i];
        if (!pWnd)
            continue;
        StopPatrol(i);
        pWnd->StopWatch(1);
        pWnd->StopRelayWatch();
    }
    SetToolbarImage(kToolbarBtnPatrol, kPicPatrolOff);
    ToolbarRecordIdle();
    WriteLog(6, "CVideoManagerDlg: End remove all watch.");
    return 0;
}

int CVideoManagerDlg::Recover()
{
    WriteLog(6, "CVideoManagerDlg: Recover recently surveillance status.");
    // The starting layout is DefDisplayMode when it names a known layout, else the current one.
    int mode = CVideoWndCoord::WindowCount(DefDisplayMode) ? DefDisplayMode : m_nDispMode;
    // AddWatch does not write the list here (save flag 0), but walk a copy all the same.
    const std::list<RecoverEntry> entries = g_lstRecoverInfo;
    for (const RecoverEntry& entry : entries) {
        if (entry.MonitorNum != m_nMonitorNum)
            continue;
        // Entries come from a file: a window or layout that does not exist is skipped.
        if (entry.WndNo < 0 || entry.WndNo >= kVideoWndCount || !CVideoWndCoord::WindowCount(entry.DispMode))
            continue;
        char szDevName[sizeof entry.DevName], szDevId[sizeof entry.DevId];
        CopyText(szDevName, entry.DevName);
        CopyText(szDevId, entry.DevId);
        DevInfoRecord* pDev = FindRecord(szDevName, szDevId);
        if (!pDev)
            continue;
        // Each applied entry sets the layout, so the last applied entry's layout is the one passed
        // to SetDisplayMode below.
        m_nShownCount = entry.DispMode;
        mode = entry.DispMode;
        // For type 1 records, Resolution is reset to DefRes before AddWatch's stream rule may
        // change it.
        if (pDev->DevType == 1)
            CopyText(pDev->Resolution, pDev->DefRes);
        // Arguments: no idle search, no save, channels outside the current layout allowed, stream
        // rule on.
        AddWatch(entry.WndNo, pDev, 0, 0, 0, 1, 0, 1);
    }
    SetDisplayMode(mode, 0, 0);
    return 0;
}

// Drops every entry of this monitor, then appends one per watching window. Callers follow with
// SaveRecoverInfo. m_nDispMode serves both as the window count and as each entry's DispMode.
// Example: m_nDispMode 4 with windows 0 and 2 watching gives two entries, WndNo 0 and 2, each with
// DispMode 4.
int CVideoManagerDlg::CollectRecoverInfo()
{
    for (auto it = g_lstRecoverInfo.begin(); it != g_lstRecoverInfo.end();) {
        if (it->MonitorNum == m_nMonitorNum)
            it = g_lstRecoverInfo.erase(it);
        else
            ++it;
    }
    // Windows beyond the layout are not saved even when they still show a channel; relay
    // channels are never saved.
    const int nCount = std::min(m_nDispMode, kVideoWndCount);
    for (int i = 0; i < nCount; ++i) {
        CVideoWnd* pWnd = m_pVideoWnd[i];
        if (!pWnd || !pWnd->m_bWatching)
            continue;
        RecoverEntry entry{};
        CopyText(entry.DevId, pWnd->m_DevInfo.DevId);
        CopyText(entry.DevName, pWnd->m_DevInfo.DevName);
        entry.WndNo = i;
        entry.MonitorNum = m_nMonitorNum;
        entry.DispMode = m_nDispMode;
        g_lstRecoverInfo.push_back(entry);
    }
    return 0;
}

// Handles a drop of this manager's window pSrc onto pDest, which may belong to another manager. A
// watching target is exchanged with the source; an empty target takes the source's channel. It
// returns -1 when either window is unknown to its manager.
int CVideoManagerDlg::ChangeDispWnd(CVideoWnd* pSrc, CVideoWnd* pDest)
{
    const int nSrc = IndexOfWnd(pSrc);
    if (nSrc < 0 || !pDest || !pDest->m_pManager)
        return -1;
    CVideoManagerDlg* pDestMgr = pDest->m_pManager;
    const int nDest = pDestMgr->IndexOfWnd(pDest);
    if (nDest < 0)
        return -1;
    if (m_bSoundOn)
        for (CVideoWnd* p : m_pVideoWnd)
            StopWndSound(p);
    // Sound has already been stopped even when this returns without changing anything.
    if (pDest->m_bDragging || pDest == pSrc)
        return 0;
    StopWndManualRec(pDest);
    StopWndManualRec(pSrc);
    StopWndSpeak(pDest);
    StopWndSpeak(pSrc);
    StopWndSound(pDest);
    StopWndSound(pSrc);
    // The names are copied for the log because both windows' records change below.
    const std::string strDestName = pDest->m_DevInfo.DevName;
    const std::string strSrcName = pSrc->m_DevInfo.DevName;

    // All of the source's state is captured before any step changes it. The record is copied to
    // the heap because pSrc->m_DevInfo may be overwritten during an exchange.
    const bool bSrcRelay = pSrc->m_bRelayWatching != 0;
    const bool bSrcLocal = pSrc->m_bWatching != 0;
    XrDeviceItem srcItem = pSrc->m_RelayItem;
    const int nSrcStream = pSrc->m_nRelayStream;
    const int nSrcChannel = pSrc->m_nRelayChannel;
    auto srcCopy = std::make_unique<DevInfoRecord>(pSrc->m_DevInfo);

    if (pDest->m_bWatching || pDest->m_bRelayWatching) {
        // Exchange: keep the target's channel, give it the source's, then the kept one to the source.
        const bool bDestRelay = pDest->m_bRelayWatching != 0;
        XrDeviceItem destItem = pDest->m_RelayItem;
        const int nDestStream = pDest->m_nRelayStream;
        const int nDestChannel = pDest->m_nRelayChannel;
        auto destCopy = std::make_unique<DevInfoRecord>(pDest->m_DevInfo);
        // A relay target is cleared. A local target only forgets its copy when the source is a
        // relay, since TakeRelayWatch follows.
        if (bDestRelay)
            pDest->ClearRelayWatchInfo();
        else if (bSrcRelay)
            pDest->ForgetWatch();
        if (bSrcRelay) {
            pDest->TakeRelayWatch(&srcItem, nSrcStream, nSrcChannel);
            pSrc->ClearRelayWatchInfo();
        } else if (bSrcLocal) {
            // The stream rule applies only when the target was a relay. When the target is local,
            // its local watch is replaced with the old one kept (bKeepOld 1). The save flag makes
            // each AddWatch rewrite its manager's recover list on success.
            pDestMgr->AddWatch(nDest, srcCopy.get(), 1, 0, 1, 0, 0, bDestRelay ? 1 : 0);
            if (bDestRelay)
                pSrc->ForgetWatch();
        }
        // The target's former channel goes to the source: a relay by TakeRelayWatch, a local one
        // through this manager's AddWatch.
        if (bDestRelay)
            pSrc->TakeRelayWatch(&destItem, nDestStream, nDestChannel);
        else
            AddWatch(nSrc, destCopy.get(), 1, 0, 1, 0, 0, 0);
    } else if (bSrcRelay) {
        pDest->TakeRelayWatch(&srcItem, nSrcStream, nSrcChannel);
        pSrc->ClearRelayWatchInfo();
    } else if (bSrcLocal) {
        // Move: the target opens the channel (the picture moves over), the source lets it go.
        pDestMgr->AddWatch(nDest, srcCopy.get(), 1, 0, 0, 0, 0, 1);
        pSrc->ForgetWatch();
        pDestMgr->CollectRecoverInfo();
        if (pDestMgr != this)
            CollectRecoverInfo();
        SaveRecoverInfo();
    }
    WriteLog(6, "ChangeDispWnd: nDestNo=%d, DestDevName=%s, nSrcNo=%d, SrcDevName=%s", nDest, strDestName.c_str(), nSrc,
             strSrcName.c_str());
    return 0;
}

// ---- window patrol ----

void CVideoManagerDlg::StartPatrolTimer()
{
    // Does nothing while the thread exists. The stop flag is cleared under the mutex before the
    // thread starts, so a previous StopPatrolTimer does not end the new thread at once.
    if (m_patrolThread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mtxPatrolTimer);
        m_bPatrolTimerStop = false;
    }
    // The first tick is due a period after the start, counted from here rather than from when
    // the thread happens to run.
    const uint64_t first = Clock::NowMs() + 1000;
    m_patrolThread = std::thread([this, first] { PatrolThread(first); });
    m_nPatrolTimer = 1;
}

// The flag is set under the mutex so a waiting thread sees it when notified. join then waits for
// any CB_Patrol call in progress. Calling this from inside the tick would join the thread with
// itself.
void CVideoManagerDlg::StopPatrolTimer()
{
    {
        std::lock_guard<std::mutex> lock(m_mtxPatrolTimer);
        m_bPatrolTimerStop = true;
    }
    m_cvPatrolTimer.notify_all();
    if (m_patrolThread.joinable())
        m_patrolThread.join();
    m_nPatrolTimer = 0;
}

// Ticks every 1000 ms of the program clock. A test's manual clock moves without waking anyone, so
// the thread then looks at it often; on the real clock it sleeps to the next tick (an idle client
// wakes no more than it must). A late tick is caught up, one at a time.
void CVideoManagerDlg::PatrolThread(uint64_t next)
{
    constexpr uint64_t kPeriodMs = 1000;
    constexpr int kLookMs = 10;
    // The mutex is held while waiting and is released only around CB_Patrol. This lets
    // StopPatrolTimer set the flag during a tick, and lets CB_Patrol take m_hPatrolMutex without
    // this lock held.
    std::unique_lock<std::mutex> lock(m_mtxPatrolTimer);
    while (!m_bPatrolTimerStop) {
        const uint64_t now = Clock::NowMs();
        if (now < next) {
            // Example on the real clock: with next 5000 and now 4300, it waits 700 ms. On a manual
            // clock it waits 10 ms and looks again.
            const uint64_t wait = Clock::IsManual() ? kLookMs : next - now;
            m_cvPatrolTimer.wait_for(lock, std::chrono::milliseconds(wait));
            continue;
        }
        // Example: with next 5000 and now 7200, the tick runs and next becomes 6000. The loop then
        // ticks again at once (next 7000), and again (next 8000), so three ticks run back to back.
        next += kPeriodMs;
        lock.unlock();
        CB_Patrol(1, 0, reinterpret_cast<uintptr_t>(this), 0, 0);
        ++m_nPatrolTicks;
        lock.lock();
    }
}

// Returns -1 when not initialised, when n is out of range, already patrolling, or has no points.
// It only raises the flag; the next CB_Patrol tick picks the point.
int CVideoManagerDlg::StartPatrol(int n)
{
    if (!m_bInited) {
        WriteLog(5, "Error , Function Interface Not Init");
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_hPatrolMutex);
    if (n < 0 || n >= kVideoWndCount || m_Patrol[n].bPatrolling || m_Patrol[n].lstPoints.empty())
        return -1;
    WriteLog(6, "Start Patrol %d", n);
    m_Patrol[n].bPatrolling = true;
    return 0;
}

// Resets the whole slot (points and position) only when it is patrolling. Out-of-range n still
// gives 0; -1 means only that the object is not initialised.
int CVideoManagerDlg::StopPatrol(int n)
{
    if (!m_bInited) {
        WriteLog(5, "Error , Function Interface Not Init");
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_hPatrolMutex);
    if (n >= 0 && n < kVideoWndCount && m_Patrol[n].bPatrolling) {
        WriteLog(6, "Stop Patrol %d", n);
        m_Patrol[n] = PatrolSlot();
    }
    return 0;
}

// Toggles the patrol of each shown window. A patrolling window is stopped. An idle one is filled
// from the configs whose decode name matches its target name (window number i + 1) and started. A
// notice is shown only when no window was stopped and none got a point.
int CVideoManagerDlg::OnPatrol()
{
    const std::list<PatrolConfig>* configs =
        CallLiveViewHook(GetLiveViewHooks().GetPatrolInfo, "CVideoManagerDlg::OnPatrol", "GetPatrolInfo",
                         static_cast<const std::list<PatrolConfig>*>(nullptr));
    bool bStopped = false;
    bool bAdded = false;
    const int count = std::min(m_nShownCount, kVideoWndCount);
    for (int i = 0; i < count; ++i) {
        bool bPatrolling;
        {
            // m_hPatrolMutex is not recursive, so the flag is read in its own scope before
            // StopPatrol takes the mutex again.
            std::lock_guard<std::mutex> lock(m_hPatrolMutex);
            bPatrolling = m_Patrol[i].bPatrolling;
        }
        if (bPatrolling) {
            StopPatrol(i);
            SetToolbarImage(kToolbarBtnPatrol, kPicPatrolOff);
            bStopped = true;
            continue;
        }
        StopPatrol(i);
        const std::string target = PatrolTargetName(m_nMonitorNum, i + 1);
        int added = 0;
        if (configs) {
            std::lock_guard<std::mutex> lock(m_hPatrolMutex);
            for (const PatrolConfig& cfg : *configs) {
                if (FieldText(cfg.szDecodeName) != target)
                    continue;
                for (const PatrolConfigPoint& point : cfg.lstPoints) {
                    PatrolPoint p{};
                    CopyText(p.szName, point.szDevName[0]);
                    // A stay time that is not a number reads as 0 through atoi.
                    p.nStayTime = std::atoi(point.szStayTime);
                    m_Patrol[i].lstPoints.push_back(p);
                    ++added;
                }
            }
        }
        // With no points added, StartPatrol returns -1 and the window stays idle.
        StartPatrol(i);
        if (added) {
            SetToolbarImage(kToolbarBtnPatrol, kPicPatrolOn);
            bAdded = true;
        }
    }
    if (!bStopped && !bAdded && m_pResMsgDlg)
        m_pResMsgDlg->ShowMsg(LoadStringW(442), RESMSG_NOTICE);
    return 0;
}

// The device record a local point names, or null.
static DevInfoRecord* FindPointRecord(const std::string& name)
{
    for (DevInfoRecord& dev : g_lstDevInfo)
        if (PatrolPointName(dev) == name)
            return &dev;
    return nullptr;
}

// The upstream node and item a relay point names (under g_csUpstreamNode), or false.
static bool FindPointItem(const std::string& name, XrDeviceItem* pItem)
{
    // The lock covers both the search and the copy into *pItem, so the caller never touches the
    // list after it is unlocked.
    std::lock_guard<std::recursive_mutex> lock(g_csUpstreamNode);
    for (const UpstreamNode& node : g_lstUpstreamNode) {
        if (!node.pItems)
            continue;
        for (const UpstreamItem& item : *node.pItems) {
            if (PatrolPointName(item) == name) {
                if (pItem)
                    *pItem = item;
                return true;
            }
        }
    }
    return false;
}

// Returns -1 on bad input or when no local record has the name, otherwise the window's AddWatch
// result. Relay points return 0 even when the item is missing. Talk, sound and recording are
// settled before the point opens.
int CVideoManagerDlg::OpenPatrolPoint(int n, const char* szName)
{
    if (n < 0 || n >= kVideoWndCount || !m_pVideoWnd[n] || !szName)
        return -1;
    // The point's name says whether it is a device channel or a relay item.
    const std::string name = szName;
    const PatrolPointParts parts = ParsePatrolPoint(szName);
    CVideoWnd* pWnd = m_pVideoWnd[n];
    // Talk and sound go off in the selected window.
    if (n == m_nSelWnd) {
        if (m_bSpeakOn)
            OnSpeak();
        if (m_bSoundOn)
            OnOpenSound();
    }
    // A manual recording of the window ends before it shows another point.
    if (pWnd->m_bManualRec) {
        pWnd->StopManualRec();
        if (n == m_nSelWnd)
            ToolbarRecordIdle();
    }
    // Another window that shows the point lets it go cleanly.
    bool bLocalFound = false;
    // Only the first other local window found showing the point has its recording, talk and sound
    // stopped; it keeps watching. Every relay window showing the point has its relay watch
    // stopped.
    for (int j = 0; j < kVideoWndCount; ++j) {
        CVideoWnd* p = m_pVideoWnd[j];
        if (!p || j == n)
            continue;
        if (!bLocalFound && p->m_bWatching && PatrolPointName(p->m_DevInfo) == name) {
            bLocalFound = true;
            StopWndManualRec(p);
            StopWndSpeak(p);
            StopWndSound(p);
        }
        if (p->m_bRelayWatching && PatrolPointName(p->m_RelayItem) == name) {
            // The relay sound is toggled off and the manager's sound flag is cleared with it.
            if (p->m_bRelaySoundOn) {
                p->OpenSound();
                m_bSoundOn = 0;
            }
            p->StopRelayWatch();
        }
    }
    // A device channel: the record of that name.
    if (!parts.bRelay) {
        DevInfoRecord* pDev = FindPointRecord(name);
        if (!pDev) {
            WriteLog(6, "CVideoManagerDlg::OpenPatrolPoint(): no device named %s", szName);
            return -1;
        }
        // The window starts watching it.
        return pWnd->AddWatch(pDev, 0);
    }
    XrDeviceItem item{};
    if (!FindPointItem(name, &item)) {
        WriteLog(6, "CVideoManagerDlg::OpenPatrolPoint(): no relay item named %s", szName);
        return 0;
    }
    // The channel parsed from the name is used only for item types 0 and 4; other types use
    // channel 0.
    const int channel = item.nDevType == 0 || item.nDevType == 4 ? parts.nChannel : 0;
    const long hNode = pWnd->FindUpstreamNode(item.szOwnerMac);
    XR_InviteDeviceVideo(hNode, RelayDevKey(item).c_str(), item.nMainStream, channel);
    return 0;
}

// Empty or null names are invalid. A local point needs an existing record with Online set, looked
// up under g_csGlobalLists. A relay point needs a found item whose nState is not 0.
bool CVideoManagerDlg::IsPatrolPointValid(const char* szName)
{
    if (!szName || !*szName)
        return false;
    const PatrolPointParts parts = ParsePatrolPoint(szName);
    const std::string name = szName;
    if (!parts.bRelay) {
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        const DevInfoRecord* pDev = FindPointRecord(name);
        return pDev && pDev->Online != 0;
    }
    XrDeviceItem item{};
    return FindPointItem(name, &item) && item.nState != 0;
}

// The device list's lock is never taken while the patrol mutex is held: the user-interface thread
// stops patrols while it holds that lock (removing channels), so the tick first learns which
// points are valid, then moves the slots.
void CVideoManagerDlg::CB_Patrol(UINT, UINT, uintptr_t dwUser, uintptr_t, uintptr_t)
{
    auto* self = reinterpret_cast<CVideoManagerDlg*>(dwUser);
    if (!self)
        return;
    // Step 1 collects the distinct names of every patrolling slot under the patrol mutex. Step 2
    // checks them with no patrol lock held. Step 3 moves the slots under the mutex. A name that
    // appears between steps 1 and 3 counts as invalid.
    std::map<std::string, bool> valid;
    {
        std::lock_guard<std::mutex> lock(self->m_hPatrolMutex);
        for (const PatrolSlot& slot : self->m_Patrol)
            if (slot.bPatrolling)
                for (const PatrolPoint& p : slot.lstPoints)
                    valid.emplace(p.szName, false);
    }
    if (valid.empty())
        return;
    for (auto& [name, ok] : valid)
        ok = self->IsPatrolPointValid(name.c_str());
    auto isValid = [&valid](const char* name) {
        auto it = valid.find(name);
        return it != valid.end() && it->second;
    };
    std::lock_guard<std::mutex> lock(self->m_hPatrolMutex);
    for (int i = 0; i < kVideoWndCount; ++i) {
        PatrolSlot& slot = self->m_Patrol[i];
        if (!slot.bPatrolling || slot.lstPoints.empty())
            continue;
        const int size = static_cast<int>(slot.lstPoints.size());
        // The list is indexed through a vector of pointers so the point at nCurPoint can be
        // reached directly.
        std::vector<const PatrolPoint*> points;
        points.reserve(slot.lstPoints.size());
        for (const PatrolPoint& p : slot.lstPoints)
            points.push_back(&p);
        bool bOpen = false;
        // A negative nCurPoint means no point is shown yet. If none is valid, it stays negative
        // and is tried again on the next tick.
        if (slot.nCurPoint < 0) {
            // The first valid point.
            for (int k = 0; k < size; ++k) {
                if (isValid(points[k]->szName)) {
                    slot.nCurPoint = k;
                    bOpen = true;
                    break;
                }
            }
        } else {
            // The stay is over: on to the next valid point, round the list.
            ++slot.nElapsed;
            if (slot.nElapsed >= slot.nStayTime) {
                for (int k = 0; k < size; ++k) {
                    slot.nCurPoint = (slot.nCurPoint + 1) % size;
                    slot.nElapsed = 0;
                    if (isValid(points[slot.nCurPoint]->szName)) {
                        bOpen = true;
                        break;
                    }
                }
            }
        }
        if (!bOpen)
            continue;
        // The window is told to open the point (on the user-interface thread); its stay starts.
        const PatrolPoint& point = *points[slot.nCurPoint];
        // The slot's stay becomes that of the point just opened.
        slot.nStayTime = point.nStayTime;
        // A point with an empty name still becomes current but posts nothing.
        if (point.szName[0]) {
            // The buffer is not freed here; it is passed with the message, paired with
            // OwnArray(text).
            auto* text = new char[sizeof point.szName];
            CopyTextN(text, sizeof point.szName, point.szName);
            ::PostMessage(self->GetSafeHwnd(), WM_PATROL_POINT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text), {},
                          OwnArray(text));
            WriteLog(6, "CB_Patrol:Add a patrol point watch, DevName = %s, staytime = %d", point.szName, point.nStayTime);
        }
    }
}

// Finds the first patrolling window whose current point has exactly this name and stores its index
// in *pWnd. The advance is clamped to the list size, so an index past the end reaches end() and
// does not match.
bool CVideoManagerDlg::FindPatrolPointWnd(const char* szName, int* pWnd)
{
    if (!szName || !pWnd)
        return false;
    std::lock_guard<std::mutex> lock(m_hPatrolMutex);
    for (int i = 0; i < kVideoWndCount; ++i) {
        const PatrolSlot& slot = m_Patrol[i];
        if (!slot.bPatrolling || slot.nCurPoint < 0)
            continue;
        auto it = slot.lstPoints.begin();
        std::advance(it, std::min<size_t>(slot.nCurPoint, slot.lstPoints.size()));
        if (it != slot.lstPoints.end() && std::strcmp(it->szName, szName) == 0) {
            *pWnd = i;
            return true;
        }
    }
    return false;
}
