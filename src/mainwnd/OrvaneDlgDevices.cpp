// The main window's device messages: online states from the command channel and the stream
// puller, NVR channel lists and states, the alarm road, and the redraws of the device trees.
// Every handler runs on the user-interface thread; the records of a message belong to it.
#include "mainwnd/OrvaneDlg.h"

#include "components/xr/XR.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/RecSchemeInfo.h"
#include "app/Settings.h"
#include "alarms/AlarmListDlg.h"
#include "alarms/AlmActDlg.h"
#include "alarms/emap/MapDlg.h"
#include "alarms/emap/MapVideodlg.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkEvents.h"
#include "devices/DevLinkObjects.h"
#include "devices/DevTree.h"
#include "devices/DeviceHooks.h"
#include "devices/DeviceListDlg.h"
#include "devices/DeviceRemoval.h"
#include "devices/SettingDevInfoDlg.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "mainwnd/CfgManagerDlg.h"
#include "mainwnd/MainWndIds.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "tvwall/TVWallManager.h"
#include "ui/ResMsgDlg.h"

#include <QDateTime>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The relay clients are told of a channel's state.
void ReportRelayState(const char* localMac, const DevInfoRecord& rec, int channel, int state)
{
    // The key joins this station's MAC and the record's address as "mac:address"; snprintf cuts it
    // to the buffer's size rather than writing past it.
    char key[600 + sizeof rec.IPAddr];
    snprintf(key, sizeof key, "%s:%s", localMac, rec.IPAddr);
    XR_ReportDeviceState(key, channel, state);
}

// Called once after channel records are added to or erased from g_lstDevInfo (OnNvrChannelCount,
// RemoveNvrChannels), not for state changes.
void NotifyRelayListChanged() { XR_NotifyUpdateDeviceList(); }

// The channel number of a record towards relay clients.
int RelayChannel(const DevInfoRecord& rec)
{
    // A type-4 record reports its own channel number. A type-0 record takes only the last
    // character of its name: "Cam-3" gives 3, "Cam-12" gives 2, and a name that is empty or ends
    // in a non-digit gives 0. Every other type reports channel 0.
    if (rec.DevType == 4)
        return rec.CurNVRChannel;
    if (rec.DevType == 0) {
        const size_t n = std::strlen(rec.DevName);
        const char c = n ? rec.DevName[n - 1] : 0;
        return c >= '0' && c <= '9' ? c - '0' : 0;
    }
    return 0;
}

// Builds an alarm stamped with the local clock and no source fields set.
AlarmInfoRecord NowAlarm(int type)
{
    const QDateTime now = QDateTime::currentDateTime();
    AlarmInfoRecord a{};
    a.nYear = now.date().year();
    a.nMonth = now.date().month();
    a.nDay = now.date().day();
    // Qt counts Monday as 1 through Sunday as 7; the modulo keeps Monday to Saturday as 1 to 6 and
    // turns Sunday into 0.
    a.nDayOfWeek = now.date().dayOfWeek() % 7;
    a.nHour = now.time().hour();
    a.nMinute = now.time().minute();
    a.nSecond = now.time().second();
    a.nAlarmType = type;
    return a;
}

// A field of -1 counts as unset; only the date is checked, not the time.
bool DateValid(const AlarmInfoRecord& a) { return a.nYear != -1 && a.nMonth != -1 && a.nDay != -1; }

// The request goes over the record's own command link; a record with no link controller is skipped
// silently.
void VersionQuery(const DevInfoRecord& rec)
{
    if (rec.DevLinkCtrl)
        rec.DevLinkCtrl->WriteAUXStringEx(rec.lDevLinkId, "SYSTEM_CONTROL_MESSAGE", 1012, 0, "");
}

// A channel-count beyond this is not a recorder's: the text is taken as not a number.
constexpr int kMaxNvrChannels = 256;

} // namespace

// Both DevId and DevName must match because an NVR's channel records share its DevId and differ
// only by name ("Channel-1", "Channel-2", ...). Returns 1 or 0.
int IsDevInfoExist(const DevInfoRecord& rec)
{
    for (const auto& d : g_lstDevInfo)
        if (std::strcmp(d.DevId, rec.DevId) == 0 && std::strcmp(d.DevName, rec.DevName) == 0)
            return 1;
    return 0;
}

// InitDeviceTree calls this before it names this window as the target of link and stream events,
// so each message has a handler before any can arrive.
void COrvaneDlg::MapDeviceMessages()
{
    MapMessage(WM_DEVICE_STATUS, [this](WPARAM w, LPARAM l) { return OnDevStatusResponse(w, l); });
    MapMessage(WM_RTSP_DEVICE_STATE, [this](WPARAM w, LPARAM l) { return OnRtspDevState(w, l); });
    MapMessage(WM_NVR_CHANNEL_LIST, [this](WPARAM w, LPARAM l) { return OnNvrChannelCount(w, l); });
    MapMessage(WM_NVR_CHANNEL_STATE, [this](WPARAM w, LPARAM l) { return OnNvrChannelState(w, l); });
    MapMessage(WM_REFRESH_TREE, [this](WPARAM w, LPARAM l) { return OnRebuildDevTree(w, l); });
    MapMessage(WM_REFRESH_DEVICES, [this](WPARAM w, LPARAM l) { return OnUpdateDevState(w, l); });
    MapMessage(WM_DEVICE_ALARM, [this](WPARAM w, LPARAM l) { return OnDeviceAlarm(w, l); });
    MapMessage(WM_TALK_PARAM_CHANGED, [this](WPARAM w, LPARAM l) { return OnTalkParamChanged(w, l); });
}

// wParam carries a stream id. Nothing happens unless the main video manager is speaking; an id of
// 0 matches no record. Only the first record whose either stream carries the id is stopped, and
// the notice appears only when OnStopSpeak returns 0.
LRESULT COrvaneDlg::OnTalkParamChanged(WPARAM wParam, LPARAM)
{
    if (!m_pVideoManagerDlg || !m_pVideoManagerDlg->m_bSpeakOn)
        return 0;
    const int id = static_cast<int>(wParam);
    for (const DevInfoRecord& rec : g_lstDevInfo) {
        if (id == 0 || (rec.lStreamId1 != id && rec.lStreamId2 != id))
            continue;
        if (m_pVideoManagerDlg->OnStopSpeak(rec.DevName) == 0 && m_pVideoManagerDlg->m_pResMsgDlg)
            m_pVideoManagerDlg->m_pResMsgDlg->ShowMsg(LoadStringW(276), 2);
        break;
    }
    return 0;
}

// Offers the status to the main manager (unless bExtOnly) and then to each extension manager,
// stopping at the first that returns 0. Returns 0 when one took it, -1 when none did.
int COrvaneDlg::SetManagersSpeakStatus(const DevInfoRecord& talker, int nValue, bool bExtOnly)
{
    if (!bExtOnly && m_pVideoManagerDlg && m_pVideoManagerDlg->SetSpeakStatus(talker, nValue) == 0)
        return 0;
    for (CVideoManagerDlg* m : ExtVideoManagers(true))
        if (m->SetSpeakStatus(talker, nValue) == 0)
            return 0;
    return -1;
}

// The order is: message handlers, event targets for links, talk and streams, then the device
// panel's routes bound to this window's methods, and last the tree singleton, initialised and then
// filled.
void COrvaneDlg::InitDeviceTree()
{
    MapDeviceMessages();
    DevLinkEventTargetTable().hMainWnd = GetSafeHwnd();
    WireTalkEvents(true);
    CRtspEvents::SetMainWindow(GetSafeHwnd());
    DeviceListRoutes& routes = DeviceListRouteTable();
    routes.ShowDevGroup = [this](DevGroupInfoRecord* g) { ShowDevGroup(g); };
    routes.OnDevTreeSelDevice = [this](DevInfoRecord* d) { OnDevTreeSelDevice(d); };
    routes.OnDevTreeSelRecScheme = [this](RecSchemeInfo* s) { OnDevTreeSelRecScheme(s); };
    routes.OnDevTreeDblClk = [this](DevInfoRecord* d) { OnDevTreeDblClk(d); };
    routes.DropToVideoWnd = [this](QWidget* w, DevInfoRecord* d) { DropToVideoWnd(w, d); };
    routes.DropDecoderOnTVWall = [this](int x, int y, DevInfoRecord* d) { DropDecoderOnTVWall(x, y, d); };
    routes.DropCameraOnTVWall = [this](int x, int y, DevInfoRecord* d) { DropCameraOnTVWall(x, y, d); };
    routes.DropDeviceOnMap = [this](int x, int y, DevInfoRecord* d) { DropDeviceOnMap(x, y, d); };
    routes.OnDevTreeSelRemote = [this](UpstreamItem* item) { OnDevTreeSelRemote(item); };
    routes.SetRelayDropOnExtScreen = [this](int bExt) { m_bRelayDropOnExtScreen = bExt; };
    CDevTree* tree = CDevTree::GetInstance();
    tree->SetMainWindow(GetSafeHwnd());
    tree->Init();
    RefreshDevTree();
}

// ---- alarms ----

LRESULT COrvaneDlg::OnDeviceAlarm(WPARAM wParam, LPARAM lParam)
{
    // Both parameters are pointers to records owned by the message; either being null skips the
    // search.
    auto* src = reinterpret_cast<AlarmSourceRecord*>(wParam);
    auto* alarm = reinterpret_cast<AlarmInfoRecord*>(lParam);
    if (src && alarm) {
        for (auto& rec : g_lstDevInfo) {
            // Kind 0 matches by command link id, kind 1 by DevId and kind 2 by address, but only
            // on ONVIF records. String compares stop at the source field's size. Only the first
            // matching record gets the alarm.
            const bool match = (src->nKind == 0 && rec.lDevLinkId == src->lDevLinkId) ||
                               (src->nKind == 1 && std::strncmp(rec.DevId, src->szDevId, sizeof src->szDevId) == 0) ||
                               (src->nKind == 2 && rec.OnvifDev == 1 &&
                                std::strncmp(rec.IPAddr, src->szAddress, sizeof src->szAddress) == 0);
            if (match) {
                DispatchAlarm(&rec, alarm);
                break;
            }
        }
    }
    // The alarm button timer restarts on every alarm message, even one with no matching device.
    SetTimer(TIMER_ALARM_BUTTON, 1000);
    return 1;
}

void COrvaneDlg::DispatchAlarm(DevInfoRecord* pDev, AlarmInfoRecord* pAlarm, int bStateAlarm)
{
    // Once m_bCanClose is 1, alarms are dropped; the list shows the alarm before the record is
    // marked.
    if (m_bCanClose == 1 || !pDev || !pAlarm)
        return;
    const int type = pAlarm->nAlarmType;
    if (m_pAlarmListDlg)
        m_pAlarmListDlg->OnDisplayAlarmInfo(pDev, pAlarm, bStateAlarm);
    // The alarm list's pop-up may open a stream, which leaves the record in place.
    MarkAlarmRecord(pDev, type);
}

// ---- device states ----

LRESULT COrvaneDlg::OnDevStatusResponse(WPARAM wParam, LPARAM lParam)
{
    // wParam is the command link id and lParam is the status code.
    const int id = static_cast<int>(wParam);
    const int code = static_cast<int>(lParam);
    // By default the search starts at the head of the device list.
    auto it = g_lstDevInfo.begin();
    // A talk answer goes to the channel that asked for it, not to the first record of the session
    // (an NVR's channels share the NVR's session).
    if (code >= DEVLINK_STATUS_TALK_STARTED && code <= DEVLINK_STATUS_TALK_STOPPED)
        if (const DevInfoRecord* talker = TalkRecordOfLink(id, code))
            for (auto j = g_lstDevInfo.begin(); j != g_lstDevInfo.end(); ++j)
                if (&*j == talker) {
                    // The search starts at the talking channel's record instead of the NVR's
                    // record.
                    it = j;
                    break;
                }
    // Each pass finds the next record on this link that is either a top record (CurNVRChannel 0)
    // or, for codes 6 to 9, a type-4 channel record. The method ends when the list runs out or
    // after the first top record is handled.
    for (;;) {
        for (; it != g_lstDevInfo.end(); ++it)
            if (it->lDevLinkId == id && (it->CurNVRChannel == 0 || (code >= 6 && code <= 9 && it->DevType == 4)))
                break;
        if (it == g_lstDevInfo.end())
            return 1;
        DevInfoRecord& r = *it;
        // A talk start or failure is handled on the first record found, then the method ends.
        if (code == DEVLINK_STATUS_TALK_STARTED) {
            OnTalkStarted(r);
            return 1;
        }
        if (code == DEVLINK_STATUS_TALK_FAILED) {
            OnTalkFailed(r);
            return 1;
        }
        // A talk stop clears the speak state in the main manager and the alarm pop-up, then falls
        // through to the channel or link handling below.
        if (code == DEVLINK_STATUS_TALK_STOPPED) {
            if (m_pVideoManagerDlg)
                m_pVideoManagerDlg->SetSpeakStatus(r, 0);
            if (m_pAlmActDlg)
                m_pAlmActDlg->SetSpeakStatus(r, 0);
        }
        // A channel record is never given link-state handling. Example: a talk stop on channel 3
        // clears its speak state, and the search goes on to later records on the same link.
        if (r.CurNVRChannel != 0) {
            // A channel of the NVR that owns the link; the NVR itself may follow.
            ++it;
            continue;
        }
        // Types 0 and 4 go through the recorder path; every other type goes through the
        // single-device path.
        if (r.DevType == 0 || r.DevType == 4)
            OnRecorderLinkState(r, code);
        else
            OnDeviceLinkState(r, code);
        return 1;
    }
}

// A talk (or a broadcast) the device accepted.
void COrvaneDlg::OnTalkStarted(DevInfoRecord& r)
{
    // nBroadcastStatus runs 0 (none), 1 (asked), 2 (running). An accepted broadcast moves 1 to 2
    // and turns broadcasting on in both streams, and no talk window is touched.
    if (r.nBroadcastStatus == 1) {
        r.nBroadcastStatus = 2;
        if (r.pRtspEvent1)
            r.pRtspEvent1->SetBroadcastState(1);
        if (r.pRtspEvent2)
            r.pRtspEvent2->SetBroadcastState(1);
        return;
    }
    WriteLog(6, "COrvaneDlg::OnDevStatusResponse(): Receive  EVENT_STARTAUDIOOK, DevLinkId=%ld", static_cast<long>(r.lDevLinkId));
    // The e-map's video and the alarm pop-up's come before the video managers.
    CRtspEvents* talkStream = r.lStreamId1 > 0 ? r.pRtspEvent1 : r.lStreamId2 > 0 ? r.pRtspEvent2 : nullptr;
    // The talk stream is stream 1 when it is open, otherwise stream 2; with neither open, no view
    // is marked.
    CMapVideodlg* mapVideo = MapVideo();
    // The first window with a pending speak request wins. m_nTalkView records which one: 2 for the
    // e-map's video, 1 for the alarm pop-up.
    if (mapVideo && mapVideo->m_pVideoWnd && mapVideo->m_pVideoWnd->m_bSpeakRequested) {
        if (talkStream)
            talkStream->m_nTalkView = 2;
        mapVideo->SetSpeakStatus(r, 1);
    } else if (m_pAlmActDlg && m_pAlmActDlg->m_pVideoWnd && m_pAlmActDlg->m_pVideoWnd->m_bSpeakRequested) {
        if (talkStream)
            talkStream->m_nTalkView = 1;
        m_pAlmActDlg->SetSpeakStatus(r, 1);
    } else {
        // Otherwise the main manager, then the extension managers, are offered the talk.
        SetManagersSpeakStatus(r, 1, false);
    }
}

// A talk (or a broadcast) the device refused.
void COrvaneDlg::OnTalkFailed(DevInfoRecord& r)
{
    WriteLog(6, "COrvaneDlg::OnDevStatusResponse(): Receive  EVENT_STARTAUDIOFAILED, DevLinkId=%ld", static_cast<long>(r.lDevLinkId));
    // A refused broadcast request (state 1) just returns to 0; the streams were never told.
    if (r.nBroadcastStatus == 1) {
        r.nBroadcastStatus = 0;
        return;
    }
    // A broadcast already running (state 2) is turned off in both streams before the state returns
    // to 0.
    if (r.nBroadcastStatus == 2) {
        if (r.pRtspEvent1)
            r.pRtspEvent1->SetBroadcastState(0);
        if (r.pRtspEvent2)
            r.pRtspEvent2->SetBroadcastState(0);
        r.nBroadcastStatus = 0;
        return;
    }
    // The window that asked is told and shows the failure: the alarm pop-up first, then the
    // e-map's video, then the video managers.
    if (m_pAlmActDlg && m_pAlmActDlg->m_pVideoWnd && m_pAlmActDlg->m_pVideoWnd->m_bSpeakRequested) {
        m_pAlmActDlg->SetSpeakStatus(r, 0);
        if (m_pAlmActDlg->m_pMsgDlg)
            m_pAlmActDlg->m_pMsgDlg->ShowMsg(LoadStringW(272), 2);
        return;
    }
    if (CMapVideodlg* mapVideo = MapVideo(); mapVideo && mapVideo->m_pVideoWnd && mapVideo->m_pVideoWnd->m_bSpeakRequested) {
        mapVideo->SetSpeakStatus(r, 0);
        if (CMapDlg* map = MapView(); map && map->m_pMsgDlg)
            map->m_pMsgDlg->ShowMsg(LoadStringW(272), 2);
        return;
    }
    // The main manager is tried first, then each extension manager. Only the first to accept
    // status 0 shows the failure notice.
    std::vector<CVideoManagerDlg*> managers;
    if (m_pVideoManagerDlg)
        managers.push_back(m_pVideoManagerDlg);
    for (CVideoManagerDlg* m : ExtVideoManagers(true))
        managers.push_back(m);
    for (CVideoManagerDlg* m : managers) {
        if (m->SetSpeakStatus(r, 0) == 0) {
            if (m->m_pResMsgDlg)
                m->m_pResMsgDlg->ShowMsg(LoadStringW(272), 2);
            break;
        }
    }
}

// Login or loss of the command link of a DVS or an NVR: its version is asked, its channels and
// the DVS's channel records follow its state.
void COrvaneDlg::OnRecorderLinkState(DevInfoRecord& r, int code)
{
    // Codes 2, 3 and 5 count as offline. For an NVR, code 5 sets Online to -1 and the other two
    // set it to 0.
    const bool offline = code == 2 || code == 3 || code == 5;
    if (code == DEVLINK_STATUS_LOGIN_OK) {
        VersionQuery(r);
        WriteLog(6, "COrvaneDlg::OnDevStatusResponse(): get dvs system version info,DevName=%s, lDevLinkId=%ld",
                 r.DevName, static_cast<long>(r.lDevLinkId));
    } else if (offline) {
        // The maintenance page drops its row for this address on any offline code.
        MaintRemoveDeviceRow(r.IPAddr);
        if (r.DevType == 4) {
            const int before = r.Online;
            r.Online = code == 5 ? -1 : 0;
            bool changed = before != r.Online;
            // Only code 3 also clears the NVR's channel-state text and takes offline every type-4
            // channel record at the same address. Example: an NVR at one address with four
            // channels online leaves all four at 0 and one tree redraw queued.
            if (code == 3) {
                r.szNvrChannelState[0] = 0;
                for (auto& ch : g_lstDevInfo)
                    if (ch.DevType == 4 && ch.CurNVRChannel != 0 && ch.Online != 0 && std::strcmp(ch.IPAddr, r.IPAddr) == 0) {
                        ch.Online = 0;
                        changed = true;
                    }
            }
            if (changed)
                UpdateDevTreeState();
        }
    }
    // Walks every type-0 record that shares r's address, including r itself when r is type 0. The
    // alarm is dispatched against r, while the relay and the tree change only when that record's
    // Online really changes.
    for (auto& d : g_lstDevInfo) {
        if (d.DevType != 0 || std::strcmp(d.IPAddr, r.IPAddr) != 0)
            continue;
        if (code == DEVLINK_STATUS_LOGIN_OK) {
            AlarmInfoRecord a = NowAlarm(2);
            DispatchAlarm(&r, &a, 1);
            WriteLog(6, "COrvaneDlg::OnDevStatusResponse(): DVS DevName=%s login ok!", d.DevName);
            if (d.Online != 1) {
                // The relay is told before Online changes; the channel comes from RelayChannel, so
                // it is the last digit of the record's name.
                ReportRelayState(m_szLocalMac, d, RelayChannel(d), 1);
                d.Online = 1;
                UpdateDevTreeState();
            }
        } else if (offline) {
            AlarmInfoRecord a = NowAlarm(1);
            if (DateValid(a))
                DispatchAlarm(&r, &a, 1);
            WriteLog(6, "COrvaneDlg::OnDevStatusResponse(): DVS DevName=%s offline!", d.DevName);
            if (d.Online != 0) {
                ReportRelayState(m_szLocalMac, d, RelayChannel(d), 0);
                d.Online = 0;
                UpdateDevTreeState();
            }
        }
    }
}

// Login or loss of the command link of any other device.
void COrvaneDlg::OnDeviceLinkState(DevInfoRecord& r, int code)
{
    const bool offline = code == 2 || code == 3 || code == 5;
    if (code == DEVLINK_STATUS_LOGIN_OK) {
        AlarmInfoRecord a = NowAlarm(2);
        if (DateValid(a))
            DispatchAlarm(&r, &a, 1);
        // The relay hears state 1, and also state 2 when the device is recording, only on a change
        // to online. Online and the tree redraw are set on every login; UpdateDevTreeState merges
        // repeated redraws.
        if (r.Online != 1) {
            ReportRelayState(m_szLocalMac, r, 0, 1);
            if (r.bRecording)
                ReportRelayState(m_szLocalMac, r, 0, 2);
        }
        r.Online = 1;
        UpdateDevTreeState();
        WriteLog(6, "COrvaneDlg::OnDevStatusResponse: DevName=%s login ok!", r.DevName);
        VersionQuery(r);
        WriteLog(6, "COrvaneDlg::OnDevStatusResponse: get system version info,DevName=%s, lDevLinkId=%ld", r.DevName,
                 static_cast<long>(r.lDevLinkId));
    } else if (offline) {
        AlarmInfoRecord a = NowAlarm(1);
        // The offline alarm goes out only for a type-1 record that was online.
        if (DateValid(a) && r.Online == 1 && r.DevType == 1)
            DispatchAlarm(&r, &a, 1);
        // Cloud-platform records (nPltDev non-zero) skip this step. Example: a cloud device online
        // with code 5 keeps Online at 1 here, then the next step sets it to -1.
        if (r.Online == 1 && r.nPltDev == 0) {
            ReportRelayState(m_szLocalMac, r, 0, 0);
            r.Online = 0;
            UpdateDevTreeState();
        }
        if (code == 5 && r.Online != -1) {
            r.Online = -1;
            UpdateDevTreeState();
        }
        // The record switches to P2P with VisitMod 3, and its command link is logged out.
        if (r.nPltDev != 0) {
            // A cloud-platform device is reached through P2P from now on.
            r.UseP2P = 1;
            r.VisitMod = 3;
            if (r.DevLinkCtrl)
                r.DevLinkCtrl->DevLinkLogout(r.lDevLinkId);
        }
        // Only the extension managers drop the device's speak state here; the main manager is not
        // told.
        for (CVideoManagerDlg* m : ExtVideoManagers(true))
            m->SetSpeakStatus(r.DevName, 0);
        MaintRemoveDeviceRow(r.IPAddr);
        WriteLog(6, "COrvaneDlg::OnDevStatusResponse: The device offline. DevName=%s, lDevLinkId=%ld", r.DevName,
                 static_cast<long>(r.lDevLinkId));
    }
}

// wParam is a DevId string and lParam a stream-puller code. Only the first record with that DevId
// is handled; for an NVR that is the NVR's own record, because its channels are inserted behind
// it.
LRESULT COrvaneDlg::OnRtspDevState(WPARAM wParam, LPARAM lParam)
{
    const char* devId = reinterpret_cast<const char*>(wParam);
    if (!devId)
        return 0;
    const int code = static_cast<int>(lParam);
    for (auto& rec : g_lstDevInfo) {
        if (std::strcmp(rec.DevId, devId) != 0)
            continue;
        // Codes 6 and 75 mark the record offline, and codes 5 and 66 mark it online. Any other
        // code changes nothing, and nothing is redrawn unless Online really changed.
        if (code == 6 || code == 75) {
            if (rec.Online != 0) {
                rec.Online = 0;
                // An NVR going offline also clears its channel-state text and sets every channel
                // record sharing its DevId to 0.
                if (rec.DevType == 4) {
                    rec.szNvrChannelState[0] = 0;
                    for (auto& ch : g_lstDevInfo)
                        if (ch.DevType == 4 && ch.CurNVRChannel > 0 && std::strcmp(ch.DevId, rec.DevId) == 0)
                            ch.Online = 0;
                }
                UpdateDevTreeState();
            }
        } else if (code == 5 || code == 66) {
            if (rec.Online != 1) {
                rec.Online = 1;
                UpdateDevTreeState();
            }
        }
        break;
    }
    return 0;
}

// ---- NVR channels ----

LRESULT COrvaneDlg::OnNvrChannelState(WPARAM wParam, LPARAM lParam)
{
    // lParam is the state text, one character per channel; wParam is an id.
    const char* text = reinterpret_cast<const char*>(lParam);
    if (!text)
        return 1;
    const int id = static_cast<int>(wParam);
    // A non-platform NVR is found by its command link id, and a platform NVR (nPltDev 1) by its
    // login stream id.
    auto n = g_lstDevInfo.begin();
    for (; n != g_lstDevInfo.end(); ++n)
        if (n->DevType == 4 && ((n->nPltDev == 0 && n->lDevLinkId == id) || (n->nPltDev == 1 && n->lLoginStreamId == id)))
            break;
    bool changed = false;
    // A text longer than the stored one is compared and applied whole; the record keeps its start.
    if (n != g_lstDevInfo.end() && n->CurNVRChannel == 0 &&
        std::strncmp(text, n->szNvrChannelState, sizeof n->szNvrChannelState) != 0) {
        CopyText(n->szNvrChannelState, text);
        if (n->Online != 1) {
            n->Online = 1;
            changed = true;
        }
        // Channel c reads character c-1. Example: with "1020", channel 1 gets 1, channel 2 gets 0,
        // channel 3 gets 2 and channel 4 gets 0. A channel past the text's end or on a non-digit
        // gets 0.
        const size_t len = std::strlen(text);
        // The walk covers only the records right behind the NVR that share its DevId;
        // OnNvrChannelCount inserts channels there to keep this run contiguous.
        for (auto ch = std::next(n); ch != g_lstDevInfo.end() && std::strcmp(ch->DevId, n->DevId) == 0; ++ch) {
            const int c = ch->CurNVRChannel;
            if (c <= 0)
                continue;
            const char d = static_cast<size_t>(c - 1) < len ? text[c - 1] : 0;
            const int state = d >= '0' && d <= '9' ? d - '0' : 0;
            if (state != ch->Online) {
                ch->Online = state;
                ReportRelayState(m_szLocalMac, *ch, c, state);
                changed = true;
            }
        }
    }
    if (changed)
        UpdateDevTreeState();
    return 1;
}

LRESULT COrvaneDlg::OnNvrChannelCount(WPARAM wParam, LPARAM lParam)
{
    // lParam holds a decimal channel count. A null or non-numeric text gives 0, and any count
    // above 256 is logged and treated as 0.
    const char* text = reinterpret_cast<const char*>(lParam);
    const int id = static_cast<int>(wParam);
    int n = text ? std::atoi(text) : 0;
    if (n > kMaxNvrChannels) {
        WriteLog(6, "COrvaneDlg::OnNvrChannelCount(): channel count %d refused", n);
        n = 0;
    }
    bool surplus = false, listChanged = false, wentOnline = false;
    DevInfoRecord nvrCopy;
    auto nvr = g_lstDevInfo.begin();
    // The first type-4 record on this link is taken; channels log in on links of their own.
    for (; nvr != g_lstDevInfo.end(); ++nvr)
        if (nvr->lDevLinkId == id && nvr->DevType == 4)
            break;
    if (nvr != g_lstDevInfo.end()) {
        DevInfoRecord& N = *nvr;
        // The version is asked only when the match is the NVR's own record.
        if (N.CurNVRChannel == 0)
            VersionQuery(N);
        // Nothing changes unless the count differs. Any change marks the NVR online, even a change
        // to 0, which adds and removes no channels.
        if (n != N.NVRChannels) {
            if (N.Online == 0)
                wentOnline = true;
            N.Online = 1;
            if (n > 0) {
                // A smaller count is trimmed later. Example: going from 16 to 8 keeps channels 1
                // to 8 and removes 9 to 16 after this loop.
                if (n < N.NVRChannels)
                    surplus = true;
                N.NVRChannels = n;
                listChanged = true;
                // The new channels go behind the NVR's last record.
                auto at = nvr;
                for (auto it = std::next(nvr); it != g_lstDevInfo.end() && std::strcmp(it->DevId, N.DevId) == 0; ++it)
                    at = it;
                for (int c = 1; c <= n; ++c) {
                    // Each channel starts as a copy of the NVR and differs by its name "Channel-c"
                    // and its channel number.
                    DevInfoRecord ch = N;
                    snprintf(ch.DevName, sizeof ch.DevName, "Channel-%d", c);
                    ch.Online = 0;
                    ch.CurNVRChannel = c;
                    // Channels already present are skipped, so a rise from 8 to 16 adds only
                    // channels 9 to 16.
                    if (IsDevInfoExist(ch))
                        continue;
                    // A channel shares nothing of the NVR's run-time state.
                    ch.bRecording = ch.bWatching = 0;
                    ch.lStreamId1 = ch.lStreamId2 = ch.lLoginStreamId = 0;
                    ch.szNvrChannelState[0] = 0;
                    ch.nBroadcastStatus = 0;
                    // Each new channel logs in on its own command link with the NVR's address,
                    // port and credentials, and receives the global time-sync settings.
                    if (g_pDevLinkCtrl) {
                        ch.lDevLinkId = g_pDevLinkCtrl->DevLinkLogin(ch.IPAddr, ch.PtzPort, ch.LoginName, ch.LoginPsw);
                        g_pDevLinkCtrl->DevLinkSetTiming(ch.lDevLinkId, SyncTime.enable, SyncTime.diff, SyncTime.interval);
                    }
                    GiveStreamObjects(ch);
                    // The lock covers only the insert. at moves to each new record, so channels
                    // land in ascending order.
                    std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
                    at = g_lstDevInfo.insert(std::next(at), ch);
                }
            }
            // A copy is kept because the removal below runs after this block and takes the NVR by
            // value.
            nvrCopy = *nvr;
        }
    }
    if (surplus)
        RemoveNvrChannels(nvrCopy, n);
    if (listChanged) {
        RefreshDevTree();
        NotifyRelayListChanged();
    }
    if (wentOnline)
        UpdateDevTreeState();
    return 1;
}

// Removes the type-4 records sharing the NVR's DevId whose channel number is above nCount. The
// NVR's own record (channel 0) never qualifies for a count of 0 or more.
void COrvaneDlg::RemoveNvrChannels(DevInfoRecord nvr, int nCount)
{
    bool removed = false;
    {
        // The mutex is recursive, so the calls below may take it again on this thread while the
        // walk holds it.
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        for (auto it = g_lstDevInfo.begin(); it != g_lstDevInfo.end();) {
            DevInfoRecord& rec = *it;
            if (rec.DevType != 4 || rec.CurNVRChannel <= nCount || std::strcmp(rec.DevId, nvr.DevId) != 0) {
                ++it;
                continue;
            }
            // Its windows stop on every screen first: none keeps the record or its streams; no
            // monitor of the TV wall keeps it either.
            OnStopWatch(&rec, 0);
            // The NVR's other channels share its DevId and stay on their monitors.
            if (m_pTVWallManager)
                m_pTVWallManager->RemoveCameraRecord(&rec);
            // The teardown runs in order: recordings stop, the maintenance row goes, the command
            // link logs out and the map point goes, all before the stream objects are deleted.
            StopRecordingStreams(rec, "COrvaneDlg::RemoveNvrChannels");
            MaintRemoveDeviceRow(rec.IPAddr);
            if (g_pDevLinkCtrl)
                g_pDevLinkCtrl->DevLinkLogout(rec.lDevLinkId);
            if (CMapDlg* map = MapView())
                map->RemoveDevicePoint(rec.DevName);
            // Nothing else holds the record's stream objects once its windows and recordings
            // stopped: they leave with it, after the puller stops calling them.
            for (CRtspEvents* ev : {rec.pRtspEvent1, rec.pRtspEvent2}) {
                if (!ev)
                    continue;
                if (g_pStreamFetchCtrl)
                    g_pStreamFetchCtrl->Unadvise(ev);
                delete ev;
            }
            // erase returns the next record, so the walk continues without skipping any.
            it = g_lstDevInfo.erase(it);
            removed = true;
        }
    }
    // Relay clients hear once, after the lock is released, and only when something was removed.
    if (removed)
        NotifyRelayListChanged();
}

// ---- trees ----

LRESULT COrvaneDlg::OnRebuildDevTree(WPARAM, LPARAM)
{
    RefreshDevTree();
    return 0;
}

LRESULT COrvaneDlg::OnUpdateDevState(WPARAM, LPARAM)
{
    UpdateDevTreeState();
    return 0;
}

// Example: a thousand online messages queue one redraw. The flag clears before the redraw runs, so
// a call made during it queues another.
void COrvaneDlg::UpdateDevTreeState()
{
    // A thousand devices coming online post a thousand messages: the icons are redrawn once,
    // after the messages waiting now are handled.
    if (m_bDevStatePending)
        return;
    m_bDevStatePending = 1;
    QTimer::singleShot(0, this, [this]() {
        m_bDevStatePending = 0;
        if (m_pDeviceListDlg)
            m_pDeviceListDlg->RefreshDeviceStates();
        if (m_pCfgManagerDlg && m_pCfgManagerDlg->m_pDeviceListDlg)
            m_pCfgManagerDlg->m_pDeviceListDlg->RefreshDeviceStates();
    });
}

// The main device panel always rebuilds; the centre's panel rebuilds only when LoginType is 0.
void COrvaneDlg::RefreshDevTree()
{
    if (m_pDeviceListDlg)
        m_pDeviceListDlg->RefreshTree();
    if (LoginType == 0 && m_pCfgManagerDlg && m_pCfgManagerDlg->m_pDeviceListDlg)
        m_pCfgManagerDlg->m_pDeviceListDlg->RefreshTree();
}

// ---- what the device panel routes ----

void COrvaneDlg::ShowDevGroup(DevGroupInfoRecord* pGroup)
{
    // The group is shown only while the centre is on its device sub-page (g_nCfgPage 0) and the
    // centre is shown on the main or an extension screen; a null group is passed on as it is.
    WriteLog(7, "COrvaneDlg::ShowDevGroup(): %s", pGroup ? pGroup->GroupName : "");
    // The configuration centre's device page shows the group (or drops it for a device click).
    if (g_nCfgPage == 0 && (g_nCurPage == PAGE_CONFIG || GetPageExtScreen(PAGE_CONFIG) != 0) && m_pCfgManagerDlg &&
        m_pCfgManagerDlg->m_pSettingDevInfoDlg)
        m_pCfgManagerDlg->m_pSettingDevInfoDlg->DisplayGroupInfo(pGroup);
}

void COrvaneDlg::OnDevTreeSelRecScheme(RecSchemeInfo* pScheme)
{
    // A null scheme is passed on to the centre as it is.
    WriteLog(7, "COrvaneDlg::OnDevTreeSelRecScheme(): %s", pScheme ? pScheme->SchemeName : "");
    // The centre's record page shows the clicked strategy in its form.
    if (m_pCfgManagerDlg)
        m_pCfgManagerDlg->ShowRecScheme(pScheme);
}

// A device dropped on the TV wall page must be online: the decoder pulls the camera itself.
static bool RefuseOfflineOnTVWall(COrvaneDlg* d, const DevInfoRecord* pDev)
{
    // Online must be exactly 1; both 0 and -1 bring up notice 821.
    if (pDev->Online == 1)
        return false;
    if (d->m_pResMsgDlg)
        d->m_pResMsgDlg->ShowMsg(LoadStringW(821), RESMSG_NOTICE);
    return true;
}

void COrvaneDlg::DropDecoderOnTVWall(int x, int y, DevInfoRecord* pDev)
{
    WriteLog(6, "COrvaneDlg::DropDecoderOnTVWall(): x=%d, y=%d, DevName=%s", x, y, pDev ? pDev->DevName : "");
    // The null and manager checks come first, so the notice appears only when a drop could
    // otherwise go ahead.
    if (!pDev || !m_pTVWallManager || RefuseOfflineOnTVWall(this, pDev))
        return;
    m_pTVWallManager->BindDecoder(x, y, pDev);
}

void COrvaneDlg::DropCameraOnTVWall(int x, int y, DevInfoRecord* pDev)
{
    WriteLog(6, "COrvaneDlg::DropCameraOnTVWall(): x=%d, y=%d, DevName=%s", x, y, pDev ? pDev->DevName : "");
    if (!pDev || !m_pTVWallManager || RefuseOfflineOnTVWall(this, pDev))
        return;
    m_pTVWallManager->DecodeStreaming(x, y, pDev);
}

void COrvaneDlg::DropDeviceOnMap(int x, int y, DevInfoRecord* pDev)
{
    WriteLog(6, "COrvaneDlg::DropDeviceOnMap(): x=%d, y=%d, DevName=%s", x, y, pDev ? pDev->DevName : "");
    // The device pointer reaches the map even when it is null; only the logged name is guarded.
    if (CMapDlg* map = MapView())
        map->DropDevice(x, y, pDev);
}
