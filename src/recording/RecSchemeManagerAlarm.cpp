// Alarm recording: the pending alarm flags that the main window sets, the record stream kept
// ready with its pre-record buffer, the alarm start, the end after the alarm recording time, and
// alarms that no strategy takes, which are dropped after a few seconds.
#include "recording/RecSchemeManager.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/RecSchemeInfo.h"
#include "app/Settings.h"
#include "components/devlink/DevLinkCtrl.h"
#include "devices/DevTree.h"
#include "liveview/RtspEvents.h"
#include "platform/Text.h"
#include "platform/Wnd.h"

#include <atomic>
#include <cstring>

namespace {

// Two records are the same channel only when both DevName and DevId match, the same pair that
// RecChannelKey joins.
bool SameChannel(const DevInfoRecord& a, const DevInfoRecord& b)
{
    return std::strcmp(a.DevName, b.DevName) == 0 && std::strcmp(a.DevId, b.DevId) == 0;
}

} // namespace

// The flag fields are plain ints shared with the user-interface thread, so every access goes
// through an atomic_ref. The acquire load here pairs with the release store in StoreAlarmFlag.
// atomic_ref<int> needs a non-const reference, hence the cast; the load writes nothing.
int LoadAlarmFlag(const int& flag) { return std::atomic_ref<int>(const_cast<int&>(flag)).load(std::memory_order_acquire); }

void StoreAlarmFlag(int& flag, int value) { std::atomic_ref<int>(flag).store(value, std::memory_order_release); }

void SetAlarmRecordFlags(const DevInfoRecord& alarming, int nAlarmType)
{
    if (nAlarmType != 14 && nAlarmType != 15 && nAlarmType != 16)
        return;
    // Every channel record of the device: an NVR's alarm marks all its channels.
    const std::string devId = alarming.DevId;
    // Records are matched by DevId alone, not by name, so every channel record that shares the
    // alarming device's id gets the flag.
    for (DevInfoRecord& rec : g_lstDevInfo) {
        if (devId != rec.DevId)
            continue;
        // Motion is stored as 14 in the motion field. Input keeps its own code, 15 or 16, in the
        // input field, which StartAlarmRec accepts as either.
        if (nAlarmType == 14)
            StoreAlarmFlag(rec.nMotionAlarmCode, 14);
        else
            StoreAlarmFlag(rec.nIoAlarmCode, nAlarmType);
    }
}

// Pass calls this only for records that are not recording, after it has set m_now. Only the first
// strategy, segment and channel that match can start a recording. Each path returns 0, and a
// failure leaves the flags set for the next pass.
int CRecSchemeManager::StartAlarmRec(DevInfoRecord* L)
{
    if (!L || L->bRecording)
        return 0;
    const bool motion = LoadAlarmFlag(L->nMotionAlarmCode) == 14;
    const int io = LoadAlarmFlag(L->nIoAlarmCode);
    const bool input = io == 15 || io == 16;
    if (!motion && !input)
        return 0;
    const int today = m_now.nDayOfWeek;
    const int t = m_now.SecondsOfDay();
    for (RecSchemeInfo* R : g_lstRecSchemeInfo) {
        // The strategy must be switched on with OnOff exactly 1, and its StartType must match a
        // pending flag: 1 needs motion, 2 needs input.
        if (!R || R->OnOff != 1 || !((R->StartType == 1 && motion) || (R->StartType == 2 && input)))
            continue;
        for (const RecTime& S : R->lstRecTime) {
            if (GetSegmentState(S, today, t) != SEG_COVERS)
                continue;
            for (DevInfoRecord& C : R->lstDev) {
                if (!SameChannel(C, *L))
                    continue;
                CRtspEvents* e1 = L->pRtspEvent1;
                CRtspEvents* e2 = L->pRtspEvent2;
                // The object must carry the strategy's stream type and be polling; pRtspEvent1
                // wins when both do. PrepareAlarmStream opens such a stream during schedule
                // passes.
                CRtspEvents* e = e1 && e1->m_nStreamType == R->RecStreamType && e1->m_bPollRun ? e1
                                 : e2 && e2->m_nStreamType == R->RecStreamType && e2->m_bPollRun ? e2
                                                                                                 : nullptr;
                if (!e) {
                    m_log.Write(6, "CRecSchemeManager::StartAlarmRec(): Start alarm record failed. haven't find RtspEvnt.");
                    // The flag stays set, so the next pass tries again until AgeAlarmFlags drops
                    // it after kStaleAlarmSecs.
                    return 0;
                }
                const char* n = e == e1 ? "1" : "2";
                e->SetRecordFlag(R->RecAudio);
                const int id = e->m_lStreamId;
                // The path is the strategy's own copy of the channel, C.szRecordPath, which
                // DeviceStep fills when the day folder is ready. PreRecTime asks the recorder to
                // include the buffered seconds.
                const int r = e->StartRecord(id, R->DetRecTime, R->RecFileTime, C.szRecordPath, R->PreRecTime);
                if (r <= 0) {
                    m_log.Write(6,
                                "CRecSchemeManager::StartAlarmRec():pRtspEvent%s start alarm record failed.error=%d, StreamId=%ld, "
                                "DevName=%s, SavePath=%s",
                                n, r, long(id), L->DevName, C.szRecordPath);
                    return 0;
                }
                WriteLog(6, "CRecSchemeManager::StartAlarmRec():pRtspEvent%s start alarm record success. DevName=%s, SavePath=%s",
                         n, L->DevName, C.szRecordPath);
                WriteLog(6, "CRecSchemeManager::StartAlarmRec(): Create IFrame, lDevLinkId=%ld", long(L->lDevLinkId));
                // The key frame of the recorded stream: 0 main, 1 sub.
                if (L->DevLinkCtrl && L->lDevLinkId > 0)
                    L->DevLinkCtrl->DevLinkCreateIFrame(L->lDevLinkId, R->RecStreamType == 1 ? 0 : 1);
                L->bRecording = 1;
                L->nRecStreamType = R->RecStreamType;
                // AlarmEndTest counts DetRecTime from this moment.
                L->LastAlarmTime.tTime = WallClock::Now().tCivil;
                L->LastAlarmTime.nStatus = 0;
                CopyText(L->szSchemeName, R->SchemeName);
                // Storing the segment's TimeDuration lets OnStopRecord with that segment also end
                // this recording.
                L->nTime = S.TimeDuration;
                const std::string key = RecChannelKey(*L);
                // The kind is recorded so AgeAlarmFlags does not age the flag while the recording
                // runs. m_alarmSeen is indexed 0 for motion (StartType 1) and 1 for input.
                m_alarmRecording[key] = R->StartType;
                m_alarmSeen[R->StartType - 1].erase(key);
                if (HWND main = m_hMainWnd.load())
                    PostMessage(main, WM_REFRESH_DEVICES, 0, 0);
                return 0;
            }
        }
    }
    return 0;
}

void CRecSchemeManager::PrepareAlarmStream(RecSchemeInfo* R, DevInfoRecord* L)
{
    CRtspEvents* e1 = L->pRtspEvent1;
    CRtspEvents* e2 = L->pRtspEvent2;
    if (!e1 || !e2)
        return;
    const int T = R->RecStreamType;
    CRtspEvents* e = e1->m_nStreamType == T ? e1 : e2->m_nStreamType == T ? e2 : nullptr;
    // When a window already shows the wanted type, nothing is opened. The pre-record buffer is
    // then set only on an object that carries that type.
    if (e || (L->bWatching && T == L->nWatchStreamType)) {
        // The stream runs already (for a window, a relay client or an earlier pass): it keeps
        // the pre-record buffer. The buffer is set once; the pass comes every 200 ms.
        if (e && (e->m_nRecBufTime != R->PreRecTime || e->m_bRecordAudio != R->RecAudio))
            e->SetPreRecTime(R->PreRecTime, R->RecAudio);
        return;
    }
    m_log.Write(6, "CRecSchemeManager:Req the motion alarm record stream. streamtype=%d, DevName=%s", T, L->DevName);
    AddRecordStream(L, T, R->PreRecTime, R->RecAudio);
}

void CRecSchemeManager::AlarmEndTest(RecSchemeInfo* R, DevInfoRecord* L)
{
    // The sum equals DetRecTime. For example, 90 gives 60 + 30, so an alarm at civil second 1000
    // ends in the first pass at or after 1090.
    const int64_t end = L->LastAlarmTime.tTime + R->DetRecTime / 60 * 60 + R->DetRecTime % 60;
    if (m_now.tCivil < end)
        return;
    OnStopAlmRecord(L->DevName, L->DevId, R->StartType);
    if (HWND main = m_hMainWnd.load())
        PostMessage(main, WM_REFRESH_DEVICES, 0, 0);
}

int CRecSchemeManager::OnStopAlmRecord(const char* szDevName, const char* szDevId, int K)
{
    if (!szDevName || !szDevId)
        return -1;
    WriteLog(3, "CRecSchemeManager:Stop alarm record, DevName=%s", szDevName);
    for (DevInfoRecord& L : g_lstDevInfo) {
        if (std::strcmp(L.DevName, szDevName) != 0 || std::strcmp(L.DevId, szDevId) != 0)
            continue;
        CRtspEvents* e1 = L.pRtspEvent1;
        CRtspEvents* e2 = L.pRtspEvent2;
        // Only one object per record is stopped: pRtspEvent1 if it records, else pRtspEvent2.
        if (e1 && e1->m_lStreamId != 0 && e1->m_bRecording) {
            WriteLog(6, "CRecSchemeManager::OnStopAlmRecord(): RtspEvent1 Stop Record, DevName=%s", L.DevName);
            e1->StopRecord(false);
        } else if (e2 && e2->m_lStreamId != 0 && e2->m_bRecording) {
            WriteLog(6, "CRecSchemeManager::OnStopAlmRecord(): RtspEvent2 Stop Record, DevName=%s", L.DevName);
            e2->StopRecord(false);
        }
        // The streams stay open, and with them the pre-record buffer for the next alarm.
        L.bRecording = 0;
        L.nTime = 0;
        // Only the flag of kind K is cleared; any other K clears neither flag.
        if (K == 1)
            StoreAlarmFlag(L.nMotionAlarmCode, 0);
        else if (K == 2)
            StoreAlarmFlag(L.nIoAlarmCode, 0);
        L.szSchemeName[0] = 0;
        m_alarmRecording.erase(RecChannelKey(L));
    }
    return 0;
}

// An alarm that no strategy turned into a recording soon after it came is stale: an alarm at 07:00
// must not start a recording at 08:00:01 when a segment begins.
void CRecSchemeManager::AgeAlarmFlags(const WallTime& now)
{
    for (DevInfoRecord& L : g_lstDevInfo) {
        const std::string key = RecChannelKey(L);
        for (int k = 0; k < 2; ++k) {
            int& flag = k == 0 ? L.nMotionAlarmCode : L.nIoAlarmCode;
            auto& seen = m_alarmSeen[k];
            const int value = LoadAlarmFlag(flag);
            auto rec = m_alarmRecording.find(key);
            // A cleared flag, or one whose alarm recording of this kind is running, forgets its
            // first-seen time.
            if (value == 0 || (rec != m_alarmRecording.end() && rec->second == k + 1 && L.bRecording)) {
                seen.erase(key);
                continue;
            }
            // try_emplace keeps the first time seen. For example, a flag first seen at 1000
            // survives passes up to 1009 and is zeroed at 1010.
            auto [it, added] = seen.try_emplace(key, now.tCivil);
            if (added || now.tCivil - it->second < kStaleAlarmSecs)
                continue;
            StoreAlarmFlag(flag, 0);
            seen.erase(it);
            WriteLog(6, "CRecSchemeManager: %s alarm %d of DevName=%s started no recording within %d s and is dropped",
                     k == 0 ? "motion" : "input", value, L.DevName, kStaleAlarmSecs);
        }
    }
}
