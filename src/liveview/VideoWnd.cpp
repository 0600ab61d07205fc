// The video window's stream road: creation, opening a local channel (reusing, moving or pulling
// a stream), stopping and forgetting it, the main/sub stream switches and the relay channels.
#include "liveview/VideoWnd.h"

#include "components/xr/XR.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/NetHelpers.h"
#include "app/Settings.h"
#include "cloud/ConnectStatus.h"
#include "components/onvifagent/OnvifAgent.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/OnvifCameraWorker.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoRenderHost.h"
#include "platform/LogText.h"
#include "platform/Text.h"
#include "ui/ResMsgDlg.h"

#include <QPalette>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

bool IsCif(const char* s) { return std::strcmp(s, "cif") == 0; }

// Whether a stream object still feeds something a window must not end: a recording, the alarm
// pop-up's extra player or a relay client.
bool FeedsOthers(const CRtspEvents* e) { return e->m_pAlarmActPlayer1 || e->m_bRelayActive; }
bool Records(const CRtspEvents* e) { return e->m_bRecording || e->m_bManualRecord; }

// The window lets go of a stream object's picture. The object forgets this window's surface as
// well, so that a later move of its picture never makes this window (which may show another
// channel by then, or be gone) forget its own channel.
void LetGoOfPicture(CRtspEvents* e)
{
    e->m_pWnd = nullptr;
    e->SetMediaRenderMod(nullptr, 0);
}

void LetGoOfAlarmPlayer(CRtspEvents* e)
{
    e->CloseAlarmActPlayer();
    e->m_pAlarmWnd = nullptr;
}

// The alarm pop-up's window lets go of the extra player it has in `surface`, and of the pull when
// nothing else uses it. False when it has no extra player there (its picture is then a main
// renderer, handled as in any window).
bool LeaveAlarmPlayer(DevInfoRecord* R, QWidget* surface)
{
    CRtspEvents* evs[2] = {R->pRtspEvent1, R->pRtspEvent2};
    for (int i = 0; i < 2; ++i) {
        CRtspEvents* N = evs[i];
        if (!N->m_pAlarmActPlayer1 || N->m_pAlarmWnd != surface)
            continue;
        if (!N->m_pMediaRender && !N->m_bRenderMedia && !N->m_bRelayActive && !Records(N)) {
            N->StopAllThread();
            (i == 0 ? R->lStreamId1 : R->lStreamId2) = 0;
        }
        LetGoOfAlarmPlayer(N);
        if (!evs[0]->m_bRenderMedia && !evs[1]->m_bRenderMedia && !evs[0]->m_pAlarmActPlayer1 && !evs[1]->m_pAlarmActPlayer1)
            R->bWatching = 0;
        return true;
    }
    return false;
}

bool Closing();

void UpdateDevTreeState()
{
    if (!Closing())
        CallLiveViewHook(GetLiveViewHooks().UpdateDevTreeState, "CVideoWnd", "UpdateDevTreeState");
}

} // namespace

int CVideoWnd::s_nClosing = 0;

namespace {
bool Closing() { return CVideoWnd::IsClosingAny(); }
} // namespace

DevInfoRecord* FindDevRecord(const char* szDevName, const char* szDevId)
{
    for (DevInfoRecord& r : g_lstDevInfo)
        if (std::strcmp(r.DevName, szDevName) == 0 && std::strcmp(r.DevId, szDevId) == 0)
            return &r;
    return nullptr;
}

std::string BuildStreamAddress(const DevInfoRecord& dev, const DevInfoRecord& owner)
{
    char buf[sizeof dev.DevId + sizeof dev.p2pSvr + sizeof dev.p2pSvrList + 64] = {};
    const char* A = dev.IPAddr;
    const int P = dev.VideoPort;
    const char* S = dev.Resolution;
    const int C = dev.CurNVRChannel;
    const bool cif = IsCif(S);
    switch (owner.VisitMod) {
    case 0:
        if (owner.DevType == 1)
            std::snprintf(buf, sizeof buf, "rtsp://%s:%d/mpeg4%s", A, P, S);
        else if (cif)
            std::snprintf(buf, sizeof buf, "rtsp://%s:%d/h264cif", A, P);
        else
            std::snprintf(buf, sizeof buf, "rtsp://%s:%d/h264-%s", A, P, S);
        break;
    case 1:
        if (owner.DevType == 4)
            std::snprintf(buf, sizeof buf, "kmd://%s:%d/mpeg4%s-%d", A, P, S, C);
        else if (owner.DevType == 1)
            std::snprintf(buf, sizeof buf, "kmd://%s:%d/mpeg4%s", A, P, S);
        else if (cif)
            std::snprintf(buf, sizeof buf, "kmd://%s:%d/h264cif", A, P);
        else
            std::snprintf(buf, sizeof buf, "kmd://%s:%d/h264-%s", A, P, S);
        break;
    case 2: {
        // The NAT stream name is a 10-byte field.
        char name[10] = {};
        if (owner.DevType == 1)
            std::snprintf(name, sizeof name, "mpeg4%.4s", S);
        else
            std::snprintf(name, sizeof name, "%s", cif ? "mpeg4cif" : "mpeg4");
        return name;
    }
    case 3:
        // A P2P channel is always pulled as the sub stream.
        if (owner.DevType == 4)
            std::snprintf(buf, sizeof buf, "p2p://%s@%s/mpeg4%s#%s-%d", dev.DevId, dev.p2pSvr, "cif", dev.p2pSvrList, C);
        else
            std::snprintf(buf, sizeof buf, "p2p://%s@%s/mpeg4%s#%s", dev.DevId, dev.p2pSvr, "cif", dev.p2pSvrList);
        break;
    default:
        break;
    }
    return buf;
}

CVideoWnd::CVideoWnd(QWidget* pParent, int bAlarmWnd, int bMapWnd) : CDialog(pParent), m_bAlarmWnd(bAlarmWnd)
{
    setWindowFlags(Qt::Widget | Qt::FramelessWindowHint);
    if (bAlarmWnd) {
        m_bMapWnd = 0;
    } else if (bMapWnd) {
        m_bMapWnd = 1;
        m_pMapVideoDlg = pParent;
    } else {
        m_pManager = dynamic_cast<CVideoManagerDlg*>(pParent);
    }
    // The dialog's only control: the surface the stream is drawn on.
    m_pSurface = new QWidget(this);
    SetDlgCtrlID(m_pSurface, IDC_VIDEO_SURFACE);
    m_pSurface->setAutoFillBackground(true);
    QPalette pal = m_pSurface->palette();
    pal.setColor(QPalette::Window, Qt::black);
    m_pSurface->setPalette(pal);
    m_pSurface->setMouseTracking(true);
    m_pSurface->installEventFilter(this);
    installEventFilter(this);
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    QPalette own = palette();
    own.setColor(QPalette::Window, Qt::black);
    setPalette(own);
    setAutoFillBackground(true);
}

CVideoWnd::~CVideoWnd()
{
    // Whoever destroys a window stops it first; a window that is still showing stops here, and
    // no stream object keeps this window's surface after it.
    ++s_nClosing;
    if (m_bWatching)
        StopWatch(0);
    if (m_bRelayWatching)
        StopRelayWatch();
    --s_nClosing;
    for (DevInfoRecord& r : g_lstDevInfo)
        for (CRtspEvents* e : {r.pRtspEvent1, r.pRtspEvent2}) {
            if (!e)
                continue;
            if (e->m_pWnd == m_pSurface)
                LetGoOfPicture(e);
            if (e->m_pAlarmWnd == m_pSurface)
                LetGoOfAlarmPlayer(e);
        }
    delete m_pResMsgDlg;
}

void CVideoWnd::RepaintSurface()
{
    if (m_pSurface)
        m_pSurface->update();
    update();
}

void CVideoWnd::ClearDevInfo()
{
    m_DevInfo = DevInfoRecord();
    m_nOnvifAsk = 0;
}

bool CVideoWnd::OpenNewStream(DevInfoRecord& R, const DevInfoRecord& dev, CRtspEvents* pEvt, int nSlot,
                              const std::string& url, const char* szLogFmt)
{
    pEvt->SetEPtzTool(m_nEPtzTool);
    pEvt->SetMediaRenderMod(m_pSurface, 1);
    pEvt->m_nConStat = 0;
    int id = -1;
    if (CStreamFetchCtrl* sf = pEvt->m_pStreamFetchCtrl) {
        if (R.VisitMod == 2)
            id = sf->StreamFetchAddStreamNat(dev.DevSN, uint16_t(dev.VideoPort), url.c_str(), dev.LoginName, dev.LoginPsw,
                                             dev.RtpOverRtsp);
        else
            id = sf->StreamFetchAddStream(url.c_str(), dev.LoginName, dev.LoginPsw, dev.RtpOverRtsp);
    }
    if (id <= 0) {
        // No stream at all (an empty or unknown address): nothing will ever report on it, so the
        // window says so now instead of showing a channel that cannot come.
        WriteLog(3, "CVideoWnd::AddWatch(): the stream puller refused the address, DevName=%s, ret=%d", R.DevName, id);
        LetGoOfPicture(pEvt);
        return false;
    }
    (nSlot == 1 ? R.lStreamId1 : R.lStreamId2) = id;
    pEvt->SetStreamInfo(id, R.nWatchStreamType, 0, 0);
    pEvt->m_nDevType = R.DevType;
    CopyText(pEvt->m_szDevId, R.DevId);
    WriteLog(6, szLogFmt, MaskUrlCredentials(url).c_str(), R.DevName, nSlot == 1 ? "pRtspEvent1" : "pRtspEvent2", long(id));
    return true;
}

bool CVideoWnd::HasOnvifStreamAddress(const DevInfoRecord& R, const DevInfoRecord& dev) const
{
    // The alarm subscriber fills the block under the list lock: it is read under that lock too.
    auto info = std::make_unique<OnvifInfo>();
    {
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        *info = R.OnvifInfo;
    }
    OnvifStreamInfo si{};
    GetOnvifStreamUri(info.get(), IsCif(dev.Resolution) ? 1 : 0, &si);
    return info->nStreamCount > 0 && si.szStreamUri[0] != 0;
}

bool CVideoWnd::PullNewStream(DevInfoRecord& R, const DevInfoRecord& dev)
{
    std::string url = BuildStreamAddress(dev, R);
    OnvifStreamEntry entry{};
    const bool onvif = R.OnvifDev == 1;
    if (onvif) {
        OnvifStreamInfo si{};
        auto info = std::make_unique<OnvifInfo>();
        {
            std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
            *info = R.OnvifInfo;
        }
        GetOnvifStreamUri(info.get(), IsCif(dev.Resolution) ? 1 : 0, &si);
        CopyText(entry.szUri, si.szStreamUri);
        entry.nWidth = si.nWidth;
        entry.nHeight = si.nHeight;
        url = si.szStreamUri;
    }
    CRtspEvents* ev1 = R.pRtspEvent1;
    CRtspEvents* ev2 = R.pRtspEvent2;
    // A free object; when both carry a stream, one that feeds nothing else gives its pull up.
    CRtspEvents* slot = ev1->m_lStreamId == 0 ? ev1 : ev2->m_lStreamId == 0 ? ev2 : nullptr;
    if (!slot) {
        for (CRtspEvents* e : {ev1, ev2})
            if (!slot && !Records(e) && !FeedsOthers(e) && !e->m_bRenderMedia)
                slot = e;
        if (!slot) {
            WriteLog(6, "CVideoWnd::AddWatch(): refused, both stream objects are busy, DevName=%s", R.DevName);
            return false;
        }
        slot->StopAllThread();
    }
    if (onvif)
        slot->SetOnvifStreamInfo(&entry);
    if (!OpenNewStream(R, dev, slot, slot == ev1 ? 1 : 2, url,
                       "CVideoWnd::AddWatch(): Add a surveillance stream, Url=%s, DevName=%s, %s set StreamId=%ld"))
        return false;
    if (R.nPltDev)
        AddRcvStatus(R, slot == ev1 ? 1 : 2, slot->m_nConStat);
    return true;
}

void CVideoWnd::AskOnvifStreamAddress(const DevInfoRecord& R, const DevInfoRecord& dev)
{
    const int ask = ++m_nOnvifAskSeq;
    m_nOnvifAsk = ask;
    WriteLog(6, "CVideoWnd::AddWatch(): the ONVIF camera is asked for its stream address, DevName=%s", R.DevName);
    auto info = std::make_shared<OnvifInfo>();
    auto wanted = std::make_shared<DevInfoRecord>(dev);
    COnvifCameraWorkers::Instance().Call(
        OnvifTargetOf(R),
        [info](const OnvifTarget& t) {
            return OVF_GetDevInfo(t.strSerAddr.c_str(), t.strUser.c_str(), t.strPassword.c_str(), info.get());
        },
        this, [this, ask, info, wanted](int result) { OnOnvifStreamAddress(ask, result, *info, *wanted); });
}

void CVideoWnd::OnOnvifStreamAddress(int nAsk, int nResult, const OnvifInfo& info, const DevInfoRecord& dev)
{
    // The window shows another channel (or none) since it asked: the answer is not its business.
    if (nAsk != m_nOnvifAsk)
        return;
    m_nOnvifAsk = 0;
    DevInfoRecord* R = m_bWatching ? FindDevRecord(dev.DevName, dev.DevId) : nullptr;
    if (!R || !R->pRtspEvent1 || !R->pRtspEvent2)
        return;
    if (nResult == OVF_OK) {
        // A failed request leaves the record's information as it was.
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        R->OnvifInfo = info;
    }
    R->nWatchStreamType = IsCif(dev.Resolution) ? 0 : 1;
    if (!PullNewStream(*R, dev)) {
        WriteLog(3, "CVideoWnd::AddWatch(): the ONVIF camera gave no stream to pull (result %d), DevName=%s", nResult,
                 R->DevName);
        StopWatch(1);
        return;
    }
    {
        // The copy takes OnvifInfo too, which the alarm subscriber writes under the list lock.
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        m_DevInfo = *R;
    }
    UpdateDevTreeState();
}

int CVideoWnd::AddWatch(DevInfoRecord* pDev, int bExchange)
{
    if (!pDev || !pDev->pRtspEvent1 || !pDev->pRtspEvent2)
        return -1;
    if (g_bSelectLoginServer && pDev->VisitMod == 2 && pDev->DevSN[0] == 0)
        return -1;
    // A record that is not (or no longer) in the device list opens nothing and is refused.
    DevInfoRecord* pR = FindDevRecord(pDev->DevName, pDev->DevId);
    if (!pR) {
        WriteLog(6, "CVideoWnd::AddWatch(): refused, the device is not in the device list, DevName=%s", pDev->DevName);
        return -1;
    }
    // pDev may be this window's own copy or the list element itself: work on a copy of it.
    std::unique_ptr<DevInfoRecord> devCopy;
    {
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        devCopy = std::make_unique<DevInfoRecord>(*pDev);
    }
    const DevInfoRecord& dev = *devCopy;
    DevInfoRecord& R = *pR;

    if ((m_bWatching || m_bRelayWatching) && !bExchange) {
        if (m_bRelayWatching)
            StopRelayWatch();
        ClearWatchInfo();
    }
    // An answer still awaited for the channel shown so far is no longer wanted.
    m_nOnvifAsk = 0;
    R.nWatchStreamType = IsCif(dev.Resolution) ? 0 : 1;
    CRtspEvents* ev1 = R.pRtspEvent1;
    CRtspEvents* ev2 = R.pRtspEvent2;
    if (!ev1 || !ev2)
        return -1;
    const int bForget = bExchange ? 0 : 1;
    auto hasWanted = [&](CRtspEvents* e) { return e->m_lStreamId != 0 && e->m_nStreamType == R.nWatchStreamType; };

    if (R.bWatching && (std::strcmp(dev.Resolution, R.Resolution) == 0 || std::strcmp(dev.Resolution, R.PopupResolution) == 0)) {
        // Already shown somewhere with this stream: share it (alarm pop-up) or move the picture here.
        CRtspEvents* e = hasWanted(ev1) ? ev1 : hasWanted(ev2) ? ev2 : nullptr;
        if (e) {
            if (m_bAlarmWnd) {
                e->CreateAlarmActPlayer(m_pSurface);
                CopyText(R.PopupResolution, dev.Resolution);
            } else {
                auto* other = dynamic_cast<CVideoWnd*>(SurfaceOwnerOf(e->m_pWnd));
                if (other && other != this && !other->m_bAlarmWnd && other->m_bSpeakOn) {
                    other->SwitchSpeak();
                    CallLiveViewHook(GetLiveViewHooks().SetToolbarImage, "CVideoWnd::AddWatch", "SetToolbarImage",
                                     kToolbarBtnSpeak, kPicSpeakOff);
                }
                e->DisplayMediaStream(m_pSurface, bForget);
            }
        }
    } else if (R.bRecording) {
        if ((R.DevType == 1 || R.DevType == 4) && R.nWatchStreamType != R.nRecStreamType) {
            // The recorded stream is the other one: show the wanted stream where it already runs,
            // else pull it into the object that carries no stream.
            if (CRtspEvents* e = hasWanted(ev1) ? ev1 : hasWanted(ev2) ? ev2 : nullptr) {
                e->DisplayMediaStream(m_pSurface, bForget);
                e->SetEPtzTool(m_nEPtzTool);
            } else {
                CRtspEvents* slot = ev1->m_nStreamType == -1 && ev1->m_lStreamId == 0 ? ev1
                                    : ev2->m_lStreamId == 0                            ? ev2
                                                                                        : nullptr;
                if (!slot) {
                    WriteLog(6, "CVideoWnd::AddWatch(): refused, both stream objects are busy, DevName=%s", R.DevName);
                    return -1;
                }
                if (!OpenNewStream(R, dev, slot, slot == ev1 ? 1 : 2, BuildStreamAddress(dev, R),
                                   " CVideoWnd::AddWatch():Add a surveillance stream, Url=%s, DevName=%s, %s set StreamId=%ld"))
                    return -1;
            }
        } else {
            CRtspEvents* e = ev1->m_bRecording ? ev1 : ev2;
            e->DisplayMediaStream(m_pSurface, bForget);
            e->SetEPtzTool(m_nEPtzTool);
            WriteLog(6, "%sCVideoWnd::AddWatch(): %s open media render. DevName=%s",
                     (R.DevType == 1 || R.DevType == 4) ? " " : "", e == ev1 ? "RtspEvent1" : "RtspEvent2", R.DevName);
        }
    } else if (hasWanted(ev1) || hasWanted(ev2)) {
        // The stream runs already (for a relay client, say): show it without a second pull.
        CRtspEvents* e = hasWanted(ev1) ? ev1 : ev2;
        e->DisplayMediaStream(m_pSurface, bForget);
        e->SetEPtzTool(m_nEPtzTool);
        WriteLog(6, "CVideoWnd::AddWatch(): %s open media render. DevName=%s", e == ev1 ? "RtspEvent1" : "RtspEvent2",
                 R.DevName);
    } else if (R.OnvifDev == 1 && R.OnvifSerAddr[0] != 0 && !HasOnvifStreamAddress(R, dev)) {
        // The camera's stream address is not known yet: the window shows the channel now and
        // pulls once the camera has answered (it may not answer for seconds). Without a service
        // address there is no one to ask: the pull below is refused at once.
        AskOnvifStreamAddress(R, dev);
    } else if (!PullNewStream(R, dev)) {
        return -1;
    }

    if (m_bAlarmWnd)
        CopyText(R.PopupResolution, dev.Resolution);
    else
        CopyText(R.Resolution, dev.Resolution);
    {
        // The copy takes OnvifInfo too, which the alarm subscriber writes under the list lock.
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        m_DevInfo = R;
    }
    R.bWatching = 1;
    UpdateDevTreeState();
    m_bWatching = 1;
    return 0;
}

// Lets go of the pictures drawn in this window (only those: another window's picture of the same
// record is not this window's business). A pull that nothing else needs ends; a recording goes on
// without a picture. The record stops counting as watched when no picture or extra player is left.
void CVideoWnd::ReleaseOwnPictures(DevInfoRecord* R, const char* who)
{
    CRtspEvents* evs[2] = {R->pRtspEvent1, R->pRtspEvent2};
    for (int i = 0; i < 2; ++i) {
        CRtspEvents* N = evs[i];
        if (!N->m_bRenderMedia || N->m_pWnd != m_pSurface)
            continue;
        if (!Records(N)) {
            WriteLog(6, "CVideoWnd::%s(): %s Stop decoder delete stream id=%d, DevName=%s", who,
                     i == 0 ? "RtspEvent1" : (std::strcmp(who, "StopWatch") == 0 ? "pRtspEvent2" : "RtspEvent2"),
                     N->m_lStreamId.load(), R->DevName);
            if (!FeedsOthers(N)) {
                N->StopAllThread();
                (i == 0 ? R->lStreamId1 : R->lStreamId2) = 0;
            }
            LetGoOfPicture(N);
        } else {
            LetGoOfPicture(N);
            WriteLog(6, "CVideoWnd::%s(): pRtspEvent%d close media render.", who, i + 1);
        }
    }
    if (!evs[0]->m_pAlarmActPlayer1 && !evs[1]->m_pAlarmActPlayer1 && !evs[0]->m_bRenderMedia && !evs[1]->m_bRenderMedia)
        R->bWatching = 0;
}

int CVideoWnd::ClearWatchInfo()
{
    m_nOnvifAsk = 0;
    WriteLog(6, "CVideoWnd::ClearWatchInfo(): clear watch info, DevName=%s", m_DevInfo.DevName);
    StopManualRec();
    if (m_bSpeakOn)
        SwitchSpeak();
    if (m_bSoundOn)
        OpenSound();
    if (DevInfoRecord* R = FindDevRecord(m_DevInfo.DevName, m_DevInfo.DevId); R && R->pRtspEvent1 && R->pRtspEvent2) {
        if (m_bAlarmWnd && LeaveAlarmPlayer(R, m_pSurface)) {
            UpdateDevTreeState();
            m_bSoundOn = m_bSpeakOn = m_bWatching = 0;
            RepaintSurface();
            return 0;
        }
        ReleaseOwnPictures(R, "ClearWatchInfo");
        UpdateDevTreeState();
    }
    RepaintSurface();
    m_bSoundOn = m_bSpeakOn = m_bWatching = 0;
    return 0;
}

int CVideoWnd::StopWatch(int bRefreshTree)
{
    if (!m_bWatching)
        return -1;
    if (m_bSpeakOn)
        SwitchSpeak();
    WriteLog(6, "CVideoWnd::StopWatch(): Stop watch, DevName=%s", m_DevInfo.DevName);
    StopManualRec();
    DevInfoRecord* R = FindDevRecord(m_DevInfo.DevName, m_DevInfo.DevId);
    if (R && R->pRtspEvent1 && R->pRtspEvent2) {
        if (R->nPltDev)
            RemoveRcvStatus(R->DevId);
        if (m_bAlarmWnd && LeaveAlarmPlayer(R, m_pSurface)) {
            m_bSoundOn = m_bSpeakOn = m_bWatching = 0;
            ClearDevInfo();
            UpdateDevTreeState();
            RepaintSurface();
            return 0;
        }
        ReleaseOwnPictures(R, "StopWatch");
        if (bRefreshTree)
            UpdateDevTreeState();
        RepaintSurface();
    }
    m_bSoundOn = m_bSpeakOn = m_bWatching = 0;
    if (!s_nClosing)
        CallLiveViewHook(GetLiveViewHooks().ClearPresetInput, "CVideoWnd::StopWatch", "ClearPresetInput");
    ClearDevInfo();
    m_bAutoSwitchAllowed = 1;
    return 0;
}

int CVideoWnd::ForgetWatch()
{
    RepaintSurface();
    m_bSoundOn = m_bSpeakOn = m_bWatching = 0;
    ClearDevInfo();
    return 0;
}

int CVideoWnd::ReleaseStreamsNoWait()
{
    if (!m_bWatching)
        return -1;
    for (DevInfoRecord& r : g_lstDevInfo) {
        if (std::strcmp(r.DevName, m_DevInfo.DevName) != 0 || !r.pRtspEvent1 || !r.pRtspEvent2)
            continue;
        CRtspEvents* evs[2] = {r.pRtspEvent1, r.pRtspEvent2};
        for (int i = 0; i < 2; ++i) {
            if (evs[i]->m_bRenderMedia && !evs[i]->m_bRecording) {
                WriteLog(6, "CVideoWnd:%s release without wait stream id=%d, DevName=%s", i == 0 ? "RtspEvent1" : "pRtspEvent2",
                         evs[i]->m_lStreamId.load(), r.DevName);
                evs[i]->ReleaseNoWait();
            }
        }
        break;
    }
    return 0;
}

// ---- stream switches ----

void CVideoWnd::ResetEPtzBeforeSwitch()
{
    if (m_nEPtzTool != 0)
        CallLiveViewHook(GetLiveViewHooks().SetEPtzTool, "CVideoWnd", "SetEPtzTool", 0);
}

int CVideoWnd::ReopenWithResolution(const char* szResolution)
{
    ResetEPtzBeforeSwitch();
    char old[sizeof m_DevInfo.Resolution];
    CopyText(old, m_DevInfo.Resolution);
    CopyText(m_DevInfo.Resolution, szResolution);
    int ret = AddWatch(&m_DevInfo, 0);
    // A refused reopen (the record left the device list) keeps what the window shows.
    if (ret != 0 && m_bWatching)
        CopyText(m_DevInfo.Resolution, old);
    return ret;
}

int CVideoWnd::SwitchStream()
{
    if (m_bRelayWatching) {
        if (m_RelayItem.nDevType == 0)
            return 1;
        if (m_nRelayStream != 0)
            SwitchRelayToSub();
        else
            SwitchRelayToMain();
        m_bRecoverSub = 0;
        return 1;
    }
    if (!m_bWatching || m_DevInfo.DevType == 0)
        return -1;
    const bool toCif = !IsCif(m_DevInfo.Resolution);
    WriteLog(6, toCif ? "Action: switch D1 to CIF" : "Action: switch CIF to D1");
    if (int ret = ReopenWithResolution(toCif ? "cif" : ""); ret != 0)
        return ret;
    m_bRecoverSub = 0;
    m_bAutoSwitchAllowed = 0;
    return 0;
}

int CVideoWnd::AutoSwitchCIF()
{
    if (!m_bWatching || m_DevInfo.DevType == 0 || m_DevInfo.Resolution[0] != 0)
        return -1;
    WriteLog(6, "CVideoWnd::AutoSwitchCIF(): switch main-stream to sub-stream");
    int ret = ReopenWithResolution("cif");
    if (ret == 0)
        m_bAutoSwitched = 1;
    return ret;
}

int CVideoWnd::RestoreMainStream()
{
    if (!m_bWatching || m_DevInfo.DevType == 0 || !m_bAutoSwitched)
        return -1;
    WriteLog(6, "Action: switch cif to D1");
    m_bAutoSwitched = 0;
    int ret = ReopenWithResolution("");
    if (ret == 0) {
        CVideoManagerDlg* main = CallLiveViewHook(GetLiveViewHooks().GetMainVideoManager, "CVideoWnd::RestoreMainStream",
                                                  "GetMainVideoManager", static_cast<CVideoManagerDlg*>(nullptr));
        if (main && main->SelWnd() == this) {
            main->m_bSoundOn = 0;
            main->m_bSpeakOn = 0;
            auto& hooks = GetLiveViewHooks();
            CallLiveViewHook(hooks.SetToolbarImage, "CVideoWnd::RestoreMainStream", "SetToolbarImage", kToolbarBtnSpeak, kPicSpeakOff);
            CallLiveViewHook(hooks.SetToolbarImage, "CVideoWnd::RestoreMainStream", "SetToolbarImage", kToolbarBtnSound, kPicSoundOff);
        }
    }
    return ret;
}

int CVideoWnd::AutoSwitchMainStream()
{
    if (!m_bWatching) {
        WriteLog(6, "Action: switch CIF/D1 refused. the select window is NULL.");
        return -1;
    }
    if (m_DevInfo.DevType == 0 || !IsCif(m_DevInfo.Resolution))
        return -1;
    WriteLog(6, "CVideoWnd::AutoSwitchMainStream(): switch sub-stream to main-stream");
    return ReopenWithResolution("");
}

int CVideoWnd::RaiseToMainStream()
{
    if (m_DevInfo.nPltDev == 1)
        return 0;
    if (!m_bWatching) {
        WriteLog(6, "Action: switch CIF/D1 refused. the select window is NULL.");
        return -1;
    }
    if (m_DevInfo.DevType == 0 || !IsCif(m_DevInfo.Resolution))
        return -1;
    WriteLog(6, "CVideoWnd::AutoSwitchMainStream(): switch sub-stream to main-stream");
    int ret = ReopenWithResolution("");
    if (ret == 0)
        m_bRecoverSub = 1;
    return ret;
}

int CVideoWnd::OnRecoverSubStream()
{
    if (!m_bRecoverSub)
        return -1;
    WriteLog(6, "CVideoWnd::OnRecoverSubStream(): switch mian-stream to sub-stream");
    m_bRecoverSub = 0;
    return ReopenWithResolution("cif");
}

// ---- relay channels ----

long CVideoWnd::FindUpstreamNode(const char* szOwnerMac)
{
    for (const UpstreamNode& node : g_lstUpstreamNode) {
        if (!node.pItems)
            continue;
        for (const UpstreamItem& it : *node.pItems)
            if (std::strncmp(it.szOwnerMac, szOwnerMac, sizeof it.szOwnerMac) == 0 && RelayItemKind(it) == 0)
                return node.hNode;
    }
    return 0;
}

namespace {

UpstreamItem* FindUpstreamItem(const XrDeviceItem& key)
{
    for (UpstreamNode& node : g_lstUpstreamNode) {
        if (!node.pItems)
            continue;
        for (UpstreamItem& it : *node.pItems)
            if (std::strncmp(it.szOwnerMac, key.szOwnerMac, sizeof it.szOwnerMac) == 0 &&
                std::strncmp(it.szIPAddr, key.szIPAddr, sizeof it.szIPAddr) == 0 &&
                std::strncmp(it.szDevName, key.szDevName, sizeof it.szDevName) == 0)
                return &it;
    }
    return nullptr;
}

void RefreshRelayItems()
{
    if (Closing())
        return;
    CallLiveViewHook(GetLiveViewHooks().RefreshRelayItemStates, "CVideoWnd", "RefreshRelayItemStates");
}

} // namespace

int CVideoWnd::AddRelayWatch(const XrDeviceItem* pItem, int nStream, int nChannel, const unsigned char* pVideoBlock,
                             const unsigned char* pAudioBlock)
{
    if (!pItem)
        return 1;
    if (m_bWatching)
        ClearWatchInfo();
    if (m_bRelayWatching)
        StopRelayWatch();
    auto* host = new CVideoRenderHost(m_pSurface);
    if (!host->m_pRender) {
        delete host;
        return 1;
    }
    host->SetVideoParam(pVideoBlock);
    if (pAudioBlock && pAudioBlock[0])
        host->SetAudioParam(pAudioBlock);
    host->SetEPtzTool(m_nEPtzTool);
    m_pRelayRender = host;
    m_nRelayStream = nStream;
    m_nRelayChannel = nChannel;
    m_bRelayWatching = 1;
    XrDeviceItem copy = *pItem;
    UpstreamItem* listed = FindUpstreamItem(copy);
    if (listed) {
        listed->pRenderHost = host;
        listed->nState = (listed->nState == 3 || listed->nState == 4) ? 4 : 2;
        copy = *listed;
    }
    XR_SetRealDataCallback(RelayRealDataCallback, RelayDevKey(copy).c_str(), nStream, nChannel, host);
    m_RelayItem = copy;
    RefreshRelayItems();
    return 1;
}

int CVideoWnd::TakeRelayWatch(const XrDeviceItem* pItem, int nStream, int nChannel)
{
    if (!pItem)
        return 1;
    UpstreamItem* listed = FindUpstreamItem(*pItem);
    CVideoRenderHost* host = listed ? listed->pRenderHost : nullptr;
    if (host) {
        host->Reparent(m_pSurface);
        m_pRelayRender = host;
    }
    m_RelayItem = listed ? static_cast<const XrDeviceItem&>(*listed) : *pItem;
    m_nRelayStream = nStream;
    m_nRelayChannel = nChannel;
    m_bRelayWatching = 1;
    return 1;
}

int CVideoWnd::StopRelayWatch()
{
    if (!m_bRelayWatching)
        return 0;
    XR_InviteCloseDeviceVideo(FindUpstreamNode(m_RelayItem.szOwnerMac), RelayDevKey(m_RelayItem).c_str(), m_nRelayStream,
                              m_nRelayChannel);
    m_bRelaySoundOn = 0;
    CVideoRenderHost* host = m_pRelayRender;
    if (UpstreamItem* it = FindUpstreamItem(m_RelayItem); it && it->pRenderHost) {
        host = it->pRenderHost;
        it->pRenderHost = nullptr;
        it->nState = (it->nState == 3 || it->nState == 4) ? 3 : 1;
        RefreshRelayItems();
    }
    if (host) {
        host->Destroy();
        delete host;
    }
    m_pRelayRender = nullptr;
    ClearRelayWatchInfo();
    m_bAutoSwitchAllowed = 1;
    RepaintSurface();
    return 0;
}

int CVideoWnd::ClearRelayWatchInfo()
{
    // The host now belongs to the item alone (or to the window that took it over).
    m_pRelayRender = nullptr;
    m_nRelayStream = -1;
    m_nRelayChannel = -1;
    m_bRelayWatching = 0;
    m_RelayItem = XrDeviceItem{};
    return 0;
}

int CVideoWnd::SwitchRelayToMain()
{
    return SwitchRelayStream(1);
}

int CVideoWnd::SwitchRelayToSub()
{
    return SwitchRelayStream(0);
}

// Asks the node for the other stream of the shown relay channel; its answer opens it again.
int CVideoWnd::SwitchRelayStream(int nMain)
{
    if (!m_bRelayWatching || m_RelayItem.nDevType == 0)
        return 1;
    ResetEPtzBeforeSwitch();
    std::string key = RelayDevKey(m_RelayItem);
    long node = FindUpstreamNode(m_RelayItem.szOwnerMac);
    int channel = m_nRelayChannel;
    StopRelayWatch();
    XR_InviteDeviceVideo(node, key.c_str(), nMain, channel);
    m_bRecoverSub = nMain;
    return 1;
}
