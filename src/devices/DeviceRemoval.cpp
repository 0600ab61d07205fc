/*
 * Takes device records out of the global device list and releases what they hold.
 * RemoveDeviceRecords finds each matching record under g_csGlobalLists, detaches it from the TV
 * wall and runs StopDeviceRecord (views, recording streams, maintenance row, logout, map point,
 * relay report). It then clears the ONVIF and login-stream state the options ask for, retires the
 * record's stream objects and erases the record. Retired objects wait in a process-wide queue that
 * timer callbacks on the application object drain in short slices after the lock is released. The
 * scheme functions edit g_lstRecSchemeInfo under the same lock and save the scheme file once per
 * call when something changed.
 */
#include "devices/DeviceRemoval.h"

#include "components/xr/XR.h"
#include "app/Log.h"
#include "app/RecInfoFile.h"
#include "app/RecSchemeInfo.h"
#include "app/Settings.h"
#include "app/Globals.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/onvifagent/OnvifAgent.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkObjects.h"
#include "devices/DeviceHooks.h"
#include "liveview/RtspEvents.h"
#include "platform/Text.h"

#include <QCoreApplication>
#include <algorithm>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_set>

namespace {

// Stream objects waiting for their release, oldest first.
std::deque<CRtspEvents*>& Retired()
{
    // A function-local static, built on first use and shared by the retire, release, flush and
    // count functions.
    static std::deque<CRtspEvents*> q;
    return q;
}
// True while a zero-delay timer is pending, so at most one release slice is queued at a time.
bool g_bRetireScheduled = false;

// A release waits for the object's poll thread: a few per turn of the event loop keep the
// user-interface thread responsive while a whole group goes.
constexpr qint64 kRetireSliceMs = 15;

void ReleaseSome();

// Nothing is scheduled when the queue is empty or there is no application object; the objects then
// stay queued until FlushRetiredStreamObjects.
void ScheduleRelease()
{
    if (g_bRetireScheduled || Retired().empty() || !QCoreApplication::instance())
        return;
    g_bRetireScheduled = true;
    QTimer::singleShot(0, QCoreApplication::instance(), []() {
        // The flag is cleared before ReleaseSome runs so that its closing ScheduleRelease call can
        // queue the next slice.
        g_bRetireScheduled = false;
        ReleaseSome();
    });
}

void ReleaseSome()
{
    QElapsedTimer t;
    t.start();
    // The first check sees about 0 ms, so a non-empty queue loses at least one object per slice;
    // if each delete takes 6 ms, deletes start at 0, 6 and 12 ms and the check at 18 ms ends the
    // slice.
    while (!Retired().empty() && t.elapsed() < kRetireSliceMs) {
        CRtspEvents* ev = Retired().front();
        Retired().pop_front();
        delete ev;
    }
    ScheduleRelease();
}

// *pSaveFailed becomes true only for a failed save, which is also logged at level 3.
void SchemeSaveResult(bool saved, bool* pSaveFailed)
{
    if (pSaveFailed)
        *pSaveFailed = !saved;
    if (!saved)
        WriteLog(3, "The record scheme file could not be saved after its device entries changed.");
}

} // namespace

std::string RecordRelayKey(const DevInfoRecord& rec)
{
    const DeviceHooks& h = GetDeviceHooks();
    // Without a GetLocalMac hook the key is just ":" followed by the address.
    const std::string mac = h.GetLocalMac ? h.GetLocalMac() : std::string();
    return mac + ":" + rec.IPAddr;
}

int RecordRelayChannel(const DevInfoRecord& rec)
{
    // Only DevType 0 records have a channel, taken from a trailing digit of DevName: "Cam 3" gives
    // 3, "Cam12" gives 2, an empty name or a trailing letter gives 0.
    if (rec.DevType != 0)
        return 0;
    const size_t n = TextLen(rec.DevName);
    const char c = n ? rec.DevName[n - 1] : 0;
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

void StopRecordingStreams(DevInfoRecord& rec, const char* szCaller)
{
    CRtspEvents* events[2] = {rec.pRtspEvent1, rec.pRtspEvent2};
    int* streamIds[2] = {&rec.lStreamId1, &rec.lStreamId2};
    for (int i = 0; i < 2; ++i) {
        CRtspEvents* ev = events[i];
        // A slot is skipped when it is null, has stream id 0 or is not recording.
        if (!ev || ev->m_lStreamId == 0 || !ev->m_bRecording)
            continue;
        WriteLog(6, "%s: RtspEvent%d Stop Record, DevName=%s", szCaller, i + 1, rec.DevName);
        // Removal runs on the user-interface thread under the device-list lock: the writer
        // completes the file on its own, behind a slow disk too.
        ev->StopRecord(false);
        // A stream drawn in a window keeps running for it; it stops with that window.
        if (!ev->m_bRenderMedia) {
            WriteLog(6, "%s: RtspEvent%d Stop decoder delete stream id=%d, DevName=%s", szCaller, i + 1,
                     static_cast<int>(ev->m_lStreamId), rec.DevName);
            // Threads stop before the decoders close; a rendered stream keeps its stream id.
            ev->StopAllThread();
            ev->CloseAllDecoder();
            *streamIds[i] = 0;
        }
        // The record-level recording state is cleared whenever either slot stops.
        rec.bRecording = 0;
        rec.nTime = 0;
        std::memset(rec.szSchemeName, 0, sizeof rec.szSchemeName);
    }
}

void StopDeviceRecord(DevInfoRecord& rec, const DeviceRemovalOptions& opt, DeviceRemovalResult& res)
{
    // Each hook may be unset and is called only when present.
    const DeviceHooks& h = GetDeviceHooks();
    // Its views, on every screen.
    if (rec.bWatching && h.StopDeviceViews)
        h.StopDeviceViews(rec, opt.nStopViewsFlag);
    // Recording streams.
    StopRecordingStreams(rec, opt.szCaller);
    // Its row on the maintenance page, its device link and its point on the e-map.
    MaintRemoveDeviceRow(rec.IPAddr);
    if (g_pDevLinkCtrl)
        g_pDevLinkCtrl->DevLinkLogout(rec.lDevLinkId);
    if (h.RemoveMapPoint)
        h.RemoveMapPoint(rec.DevName);
    // The relay clients.
    if (!opt.bRelayReport)
        return;
    // A DevType 4 record gets a whole device-list notice instead of a per-channel report;
    // bNvrRemoved lets SendRelayReports send it later.
    if (rec.DevType == 4) {
        res.bNvrRemoved = true;
        if (opt.bRelayReportNow)
            XR_NotifyUpdateDeviceList();
    } else {
        const std::string key = RecordRelayKey(rec);
        const int channel = RecordRelayChannel(rec);
        if (opt.bRelayReportNow)
            XR_ReportDeviceState(key.c_str(), channel, 0);
        else
            res.lstReports.emplace_back(key, channel);
    }
}

DeviceRemovalResult RemoveDeviceRecords(const std::function<bool(const DevInfoRecord&)>& match,
                                        const DeviceRemovalOptions& opt)
{
    DeviceRemovalResult res;
    // Each removed DevId is kept once here for the single scheme drop at the end.
    std::vector<std::string> removedIds;
    {
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        // Each pass restarts from the list's start because the erase and the hooks invalidate
        // positions; the loop ends when nothing matches or when a removal does not ask for another
        // pass.
        for (;;) {
            auto it = g_lstDevInfo.begin();
            for (; it != g_lstDevInfo.end(); ++it)
                if (match(*it))
                    break;
            if (it == g_lstDevInfo.end())
                break;
            // No monitor of the TV wall keeps a reference to a record that leaves: its camera
            // is forgotten and a decoder is released first.
            TVWallRemoveCamera(it->DevId);
            if (it->DevType == 2 || it->DevType == 5)
                TVWallUnbindDecoder(*it, 1);
            if (opt.fnBeforeStop)
                opt.fnBeforeStop(*it);
            // The views' stop may touch the list: the record is found again by its key.
            const std::string id = it->DevId, name = it->DevName;
            StopDeviceRecord(*it, opt, res);
            it = g_lstDevInfo.begin();
            for (; it != g_lstDevInfo.end(); ++it)
                if (id == it->DevId && name == it->DevName)
                    break;
            if (it == g_lstDevInfo.end())
                continue;
            DevInfoRecord& rec = *it;
            if (opt.bOnvif && rec.OnvifDev == 1) {
                if (rec.lOnvifSubscription != 0) {
                    OVF_UnSetCallBackAlarmInfo(rec.lOnvifSubscription);
                    rec.lOnvifSubscription = 0;
                }
                if (GetDeviceHooks().ForgetOnvifDevice)
                    GetDeviceHooks().ForgetOnvifDevice(rec.OnvifSerAddr);
            }
            if (opt.bLoginStream && rec.lLoginStreamId > 0) {
                if (g_pStreamFetchCtrl)
                    g_pStreamFetchCtrl->StreamFetchRemoveStream(rec.lLoginStreamId);
                rec.lLoginStreamId = 0;
            }
            // With bRepeatAll false, only DevType 0 or 4 records lead to another pass; any other
            // type ends the walk after its first removal.
            const bool again = opt.bRepeatAll || rec.DevType == 0 || rec.DevType == 4;
            if (std::find(removedIds.begin(), removedIds.end(), id) == removedIds.end())
                removedIds.push_back(id);
            // The stream pointers are moved to the retire queue before the erase, so the erased
            // record holds none.
            RetireStreamObjects(rec);
            it = g_lstDevInfo.erase(it);
            ++res.nRemoved;
            // Overwritten on every removal, so the result names the record after the last one
            // erased.
            res.bHasNext = it != g_lstDevInfo.end();
            res.strNextDevId = res.bHasNext ? it->DevId : "";
            res.strNextDevName = res.bHasNext ? it->DevName : "";
            if (!again)
                break;
        }
        // Still under the recursive lock, which DropSchemeEntries takes again.
        if (opt.bDropSchemeEntries) {
            bool failed = false;
            res.nSchemeEntriesDropped += DropSchemeEntries(removedIds, &failed);
            res.bSchemeSaveFailed = failed;
        }
    }
    // Scheduled after the lock is released; the retired objects are deleted later in the event
    // loop.
    ScheduleRelease();
    return res;
}

void SendRelayReports(const DeviceRemovalResult& res)
{
    // One notice covers any number of NVR removals.
    if (res.bNvrRemoved)
        XR_NotifyUpdateDeviceList();
    for (const auto& [key, channel] : res.lstReports)
        XR_ReportDeviceState(key.c_str(), channel, 0);
}

// ---- record schemes ----

int DropSchemeEntries(const char* szDevId, bool* pSaveFailed)
{
    if (pSaveFailed)
        *pSaveFailed = false;
    // A null id returns 0 with *pSaveFailed left false.
    if (!szDevId)
        return 0;
    return DropSchemeEntries(std::vector<std::string>{szDevId}, pSaveFailed);
}

int DropSchemeEntries(const std::vector<std::string>& devIds, bool* pSaveFailed)
{
    if (pSaveFailed)
        *pSaveFailed = false;
    if (devIds.empty())
        return 0;
    // A group delete removes hundreds of devices: the scheme file is written once for all of them.
    const std::unordered_set<std::string> ids(devIds.begin(), devIds.end());
    int n = 0;
    std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
    for (RecSchemeInfo* s : g_lstRecSchemeInfo) {
        if (!s)
            continue;
        for (auto it = s->lstDev.begin(); it != s->lstDev.end();) {
            if (ids.count(it->DevId)) {
                it = s->lstDev.erase(it);
                ++n;
            } else {
                ++it;
            }
        }
    }
    // Nothing is saved when no entry was dropped, so *pSaveFailed stays false.
    if (n > 0)
        SchemeSaveResult(SaveRecInfo(), pSaveFailed);
    return n;
}

int RenameSchemeEntries(const DevInfoRecord& rec, bool* pSaveFailed)
{
    if (pSaveFailed)
        *pSaveFailed = false;
    int n = 0;
    std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
    for (RecSchemeInfo* s : g_lstRecSchemeInfo) {
        if (!s)
            continue;
        for (DevInfoRecord& e : s->lstDev) {
            // Only DevType 1 entries with the same DevId and a different name change, so a call
            // whose name already matches saves nothing.
            if (e.DevType != 1 || std::strcmp(e.DevId, rec.DevId) != 0 || std::strcmp(e.DevName, rec.DevName) == 0)
                continue;
            CopyText(e.DevName, rec.DevName);
            ++n;
        }
    }
    if (n > 0)
        SchemeSaveResult(SaveRecInfo(), pSaveFailed);
    return n;
}

int MoveSchemeEntries(const char* szOldDevId, const char* szNewDevId, bool* pSaveFailed)
{
    if (pSaveFailed)
        *pSaveFailed = false;
    // Null ids or equal ids return 0 without touching the schemes.
    if (!szOldDevId || !szNewDevId || std::strcmp(szOldDevId, szNewDevId) == 0)
        return 0;
    int n = 0;
    std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
    for (RecSchemeInfo* s : g_lstRecSchemeInfo) {
        if (!s)
            continue;
        for (DevInfoRecord& e : s->lstDev) {
            // Every entry with the old id moves, whatever its type.
            if (std::strcmp(e.DevId, szOldDevId) != 0)
                continue;
            CopyText(e.DevId, szNewDevId);
            ++n;
        }
    }
    if (n > 0)
        SchemeSaveResult(SaveRecInfo(), pSaveFailed);
    return n;
}

// ---- stream objects ----

void RetireStreamObjects(DevInfoRecord& rec)
{
    // Clearing the slots means later stop steps or views find null pointers.
    for (CRtspEvents** ev : {&rec.pRtspEvent1, &rec.pRtspEvent2}) {
        if (!*ev)
            continue;
        // No puller event reaches it from now on; no record or view can reach it either.
        if (g_pStreamFetchCtrl)
            g_pStreamFetchCtrl->Unadvise(*ev);
        // Only queued here; ReleaseSome or FlushRetiredStreamObjects deletes it.
        Retired().push_back(*ev);
        *ev = nullptr;
    }
}

void FlushRetiredStreamObjects()
{
    // Deletes everything now with no time limit; a timer that is already pending then finds the
    // queue empty.
    while (!Retired().empty()) {
        CRtspEvents* ev = Retired().front();
        Retired().pop_front();
        delete ev;
    }
}

// Counts objects retired but not yet deleted.
size_t RetiredStreamObjectCount() { return Retired().size(); }
