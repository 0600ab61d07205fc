// The video window's face and its operator actions: set-up, the selection frame, placement,
// mouse and key handling (screen lock, context menus, drag and drop, wheel, cursors, the preset
// list asked on a click), the context-menu commands, and snapshot, manual recording, sound,
// talk, PTZ, flip, digital zoom, fill-window and last-frame display.
#include "liveview/VideoWnd.h"

#include "components/xr/XR.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/RecoverFile.h"
#include "app/Settings.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoRenderHost.h"
#include "platform/AppFolder.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "ui/ResMsgDlg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <cstdio>
#include <cstring>

namespace {

// The window messages the manager is handed for each input event.
constexpr UINT kWmMouseMove = 0x0200;
// The mouse messages use the Windows numbering, where the right and middle button messages follow
// the left ones. IsButtonMessage can therefore test the whole span from kWmLButtonDown to
// kWmMButtonDblClk as a single range.
constexpr UINT kWmRButtonUp = 0x0205;
constexpr UINT kWmRButtonDblClk = 0x0206;
constexpr UINT kWmMButtonDown = 0x0207;
constexpr UINT kWmMButtonUp = 0x0208;
constexpr UINT kWmMButtonDblClk = 0x0209;
constexpr UINT kWmMouseWheel = 0x020A;
// A leave lies outside the button range. The screen lock never eats it, and PreTranslate still
// sees it and clears m_bTrackingMouse.
constexpr UINT kWmMouseLeave = 0x02A3;

// Popups of the window's context menu.
constexpr int kPopupLive = 2;
// The popup numbers choose the item list in BuildContextMenu and go into the menu's object name
// ("menu210-4" for the e-map popup).
constexpr int kPopupMap = 4;
constexpr int kPopupFullScreen = 6;

// The preset-list request goes out as ordinary PTZ text through SendPtzCmd. For an NVR it gets the
// channel element in front of it, as any other PTZ command does.
const char* kPresetListCmd = "<xml>\n<cmd>GetPresetList</cmd>\n</xml>";

// MessageOf maps a Qt event to the message number the manager is handed. The result is 0 for any
// event it doesn't list, and for a mouse button other than left, right or middle (a back-button
// press gives 0). eventFilter treats 0 as "not ours" and passes the event on.
UINT MessageOf(const QEvent* e)
{
    // The lambda chooses one of the three messages by the button that changed. Each event type
    // supplies its own left, right and middle triple.
    auto button = [&](UINT l, UINT r, UINT m) {
        switch (static_cast<const QMouseEvent*>(e)->button()) {
        case Qt::LeftButton: return l;
        case Qt::RightButton: return r;
        case Qt::MiddleButton: return m;
        default: return UINT(0);
        }
    };
    // Every key press maps to the same key-down message. PreTranslate works out which key it was.
    switch (e->type()) {
    case QEvent::MouseMove: return kWmMouseMove;
    case QEvent::MouseButtonPress: return button(kWmLButtonDown, kWmRButtonDown, kWmMButtonDown);
    case QEvent::MouseButtonRelease: return button(kWmLButtonUp, kWmRButtonUp, kWmMButtonUp);
    case QEvent::MouseButtonDblClick: return button(kWmLButtonDblClk, kWmRButtonDblClk, kWmMButtonDblClk);
    case QEvent::Wheel: return kWmMouseWheel;
    case QEvent::KeyPress: return kWmKeyDown;
    case QEvent::Leave: return kWmMouseLeave;
    default: return 0;
    }
}

// The range holds all the button down, up and double-click messages and nothing else. The screen
// lock uses it to block clicks but still let moves, the wheel and leaves through.
bool IsButtonMessage(UINT msg) { return msg >= kWmLButtonDown && msg <= kWmMButtonDblClk; }

// The digital-zoom cursors: a magnifier with a plus or a minus.
QCursor MagnifierCursor(bool plus)
{
    // The pixmap is 32x32 and transparent. A 4 px white pass is drawn first and a 2 px black pass
    // over it, so the magnifier stays visible on both dark and light video.
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 4));
    p.drawEllipse(QPointF(12, 12), 8, 8);
    p.drawLine(QPointF(18, 18), QPointF(28, 28));
    p.setPen(QPen(Qt::black, 2));
    p.drawEllipse(QPointF(12, 12), 8, 8);
    p.drawLine(QPointF(18, 18), QPointF(28, 28));
    p.drawLine(QPointF(8, 12), QPointF(16, 12));
    if (plus)
        p.drawLine(QPointF(12, 8), QPointF(12, 16));
    p.end();
    // The hot spot (12,12) is the centre of the lens circle, so the zoom point is the middle of
    // the glass and not the tip of the handle.
    return QCursor(pm, 12, 12);
}

// DragPicture is the 16x16 image that follows the cursor during a window drag. StartDrag and the
// mouse-move handler both place it 10 px up and left of the pointer.
QPixmap DragPicture()
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QPen(QColor(247, 113, 33), 1));
    p.setBrush(QColor(0, 0, 0, 160));
    p.drawRect(1, 3, 13, 10);
    p.setBrush(QColor(247, 113, 33));
    p.drawEllipse(QPointF(7.5, 8), 2.5, 2.5);
    return pm;
}

// Str loads a text from the string table by resource id. All menu texts and notices below go
// through it.
QString Str(UINT id) { return LoadStringW(id); }

// SavePathOr returns the save folder from the GetSavePath hook if that folder is not empty.
// Otherwise it joins the application folder with `sub` ("Video" for recordings, "Picture" for
// snapshots).
std::string SavePathOr(const char* sub)
{
    std::string path = CallLiveViewHook(GetLiveViewHooks().GetSavePath, "CVideoWnd", "GetSavePath", std::string());
    return path.empty() ? GetAppFolder() + sub : path;
}

} // namespace

// ---- set-up, frame, placement ----

BOOL CVideoWnd::OnInitDialog()
{
    // OnInitDialog builds all the cursors before any input arrives. ToolCursor hands out
    // references to these members, so they must exist before the first mouse move.
    m_hCurArrow = QCursor(Qt::ArrowCursor);
    m_hCurEnlarge = MagnifierCursor(true);
    m_hCurReduce = MagnifierCursor(false);
    m_hCurMove = QCursor(Qt::OpenHandCursor);
    m_hIcon = QApplication::windowIcon();   // the application icon
    m_DragImage = DragPicture();
    // The message dialog is created here, up front, so a later ShowNotice finds it ready.
    MsgBox();
    return 1;
}

// The notice dialog is created on first use, with this window as its parent, and then reused.
// Every ShowNotice goes through this method.
CResMsgDlg* CVideoWnd::MsgBox()
{
    if (!m_pResMsgDlg) {
        m_pResMsgDlg = new CResMsgDlg(this);
        m_pResMsgDlg->Create();
    }
    return m_pResMsgDlg;
}

void CVideoWnd::ShowNotice(const QString& text) { MsgBox()->ShowMsg(text, RESMSG_NOTICE); }

// Any tool value other than 1 to 3 gives the arrow. This includes kEPtzPointer and any unknown
// number.
const QCursor& CVideoWnd::ToolCursor() const
{
    switch (m_nEPtzTool) {
    case kEPtzEnlarge: return m_hCurEnlarge;
    case kEPtzReduce: return m_hCurReduce;
    case kEPtzMove: return m_hCurMove;
    default: return m_hCurArrow;
    }
}

// The window paints only a black fill and a 2 px frame inset by 1 px. MoveWnd puts the surface at
// (2,2), so only this ring stays visible around the video. The frame is red when the window is
// selected.
void CVideoWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    QRect r = rect().adjusted(1, 1, -1, -1);
    p.setPen(QPen(m_bSelected ? QColor(255, 0, 0) : QColor(236, 233, 216), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
}

void CVideoWnd::SetSelected(int bSelected)
{
    // The flag is stored as 0 or 1. update() schedules the repaint that changes the frame colour.
    m_bSelected = bSelected ? 1 : 0;
    update();
}

void CVideoWnd::SelectWnd() { SetSelected(1); }

void CVideoWnd::MoveWnd(int x, int y, int nWidth, int nHeight)
{
    // The surface is inset 2 px on every side, leaving room for the frame. For example, 320x240
    // gives a 316x236 surface at (2,2). Sizes under 4 px are clamped to 0, never below.
    m_pSurface->setGeometry(2, 2, std::max(nWidth - 4, 0), std::max(nHeight - 4, 0));
    setGeometry(x, y, nWidth, nHeight);
    // The record is looked up again by name and id, because windows keep no pointer into the list.
    // Only stream objects that have a live stream (nonzero id) resize their players.
    if (m_bWatching)
        if (DevInfoRecord* R = FindDevRecord(m_DevInfo.DevName, m_DevInfo.DevId))
            for (CRtspEvents* e : {R->pRtspEvent1, R->pRtspEvent2})
                if (e && e->m_lStreamId != 0)
                    e->ResizePlayers();
    if (m_pRelayRender)
        m_pRelayRender->Resize();
    RepaintSurface();
    // The rectangle is stored last. GetWndRect reports this rectangle, not the widget's live
    // geometry.
    m_rcWnd = QRect(x, y, nWidth, nHeight);
}

void CVideoWnd::GetWndRect(QRect* pRect) const
{
    // A null out-pointer is ignored. Before the first MoveWnd the rectangle is empty.
    if (pRect)
        *pRect = m_rcWnd;
}

// Any nonzero command shows the window and 0 hides it, in the manner of Windows show commands.
void CVideoWnd::ShowWnd(int nCmdShow) { setVisible(nCmdShow != 0); }

// ---- the stream objects this window draws through ----

CRtspEvents* CVideoWnd::RenderingObject(DevInfoRecord* R) const
{
    // RenderingObject returns null when the channel's record has left the list.
    if (!R)
        return nullptr;
    // Alarm windows first look for an object whose alarm player draws into this surface. That
    // match wins over the normal render path below, since one record may feed more than one
    // window.
    for (CRtspEvents* e : {R->pRtspEvent1, R->pRtspEvent2})
        if (e && m_bAlarmWnd && e->m_pAlarmActPlayer1 && e->m_pAlarmWnd == m_pSurface)
            return e;
    // Otherwise the first object that renders media into this very surface is chosen, pRtspEvent1
    // before pRtspEvent2.
    for (CRtspEvents* e : {R->pRtspEvent1, R->pRtspEvent2})
        if (e && e->m_bRenderMedia && e->m_pWnd == m_pSurface)
            return e;
    // The result is null when neither object draws here, for example when the record only feeds
    // another window.
    return nullptr;
}

// SoundOf picks the alarm, e-map or normal sound call by the window kind that was fixed at
// construction. `e` must not be null; every caller checks it first.
int CVideoWnd::SoundOf(CRtspEvents* e, int bOn) const
{
    if (m_bAlarmWnd)
        return bOn ? e->SoundOnAlarm() : e->SoundOffAlarm();
    if (m_bMapWnd)
        return bOn ? e->SoundOnMap() : e->SoundOffMap();
    return bOn ? e->SoundOn() : e->SoundOff();
}

// ---- snapshot and manual recording ----

int CVideoWnd::SnapShot(const char* szFolder)
{
    // SnapShot returns -1 when the window shows nothing, local or relay.
    if (!m_bWatching && !m_bRelayWatching) {
        WriteLog(6, "Action: SnapShot refused. the select window is NULL.");
        return -1;
    }
    // A relay channel is always shot through its render host, and never falls through to the local
    // path.
    if (m_bRelayWatching)
        return m_pRelayRender ? m_pRelayRender->SnapShot(szFolder) : -1;
    DevInfoRecord* R = FindDevRecord(m_DevInfo.DevName, m_DevInfo.DevId);
    int ret;
    // The local picture is preferred. A relay render host still attached is used only when no
    // local object draws into this surface.
    if (CRtspEvents* e = RenderingObject(R)) {
        ret = e->SnapShot(szFolder);
    } else if (m_pRelayRender) {
        ret = m_pRelayRender->SnapShot(szFolder);
    } else {
        WriteLog(-2, "Action SnapShot failed. RtspEvent is NULL.");
        return -1;
    }
    // Zero means success. Any other value is passed back to the caller unchanged.
    if (ret != 0)
        WriteLog(-2, "Action SnapShot failed. DeviceName = %s", m_DevInfo.DevName);
    else
        WriteLog(6, "Action SnapShot Success. DeviceName = %s", m_DevInfo.DevName);
    return ret;
}

namespace {

// The record a manual recording of the window runs on: an NVR channel by DevId and DevName, an
// IPC by DevId; other kinds record nothing by hand.
DevInfoRecord* ManualRecRecord(const DevInfoRecord& dev)
{
    // Only NVR channels (DevType 4), matched by both DevId and DevName, and IPCs (DevType 1),
    // matched by DevId alone, can record by hand. The first match in list order wins.
    for (DevInfoRecord& r : g_lstDevInfo) {
        if (dev.DevType == 4 && r.DevType == 4 && std::strcmp(r.DevId, dev.DevId) == 0 && std::strcmp(r.DevName, dev.DevName) == 0)
            return &r;
        if (dev.DevType == 1 && r.DevType == 1 && std::strcmp(r.DevId, dev.DevId) == 0)
            return &r;
    }
    return nullptr;
}

} // namespace

int CVideoWnd::StartManualRec(const char* szFolder)
{
    // StartManualRec returns -1 when nothing local is shown, 0 when no record or no live object
    // draws into this surface, and otherwise the file id from the stream object.
    if (!m_bWatching)
        return -1;
    // The path is cleared first, so a failed start leaves it empty.
    m_szManualRecPath[0] = 0;
    DevInfoRecord* R = ManualRecRecord(m_DevInfo);
    if (!R)
        return 0;
    CRtspEvents* e = nullptr;
    int slot = 0;
    // The object must have a live stream, a render control and this surface as its window. `slot`
    // (1 or 2) is kept only for the log.
    for (int i = 0; i < 2 && !e; ++i) {
        CRtspEvents* c = i == 0 ? R->pRtspEvent1 : R->pRtspEvent2;
        if (c && c->m_lStreamId != 0 && c->m_pMediaRender && c->m_pWnd == m_pSurface) {
            e = c;
            slot = i + 1;
        }
    }
    if (!e)
        return 0;
    int fileId = e->StartManualRecord(szFolder);
    // Only a positive file id counts as started. A zero or negative id leaves m_bManualRec
    // unchanged and is still returned.
    if (fileId > 0) {
        CopyText(m_szManualRecPath, szFolder ? szFolder : "");
        m_bManualRec = 1;
        WriteLog(6, "CVideoWnd::StartManualRec: DevName=%s, pRtspEvent%d start manual record success. fileid=%ld, SavePath=%s",
                 m_DevInfo.DevName, slot, long(fileId), m_szManualRecPath);
    } else {
        WriteLog(6, "CVideoWnd::StartManualRec: DevName=%s, pRtspEvent%d start manual record failed. fileid=%ld", m_DevInfo.DevName,
                 slot, long(fileId));
    }
    return fileId;
}

int CVideoWnd::StopManualRec()
{
    // StopManualRec does nothing unless this window started a recording.
    if (!m_bManualRec)
        return 0;
    DevInfoRecord* R = ManualRecRecord(m_DevInfo);
    if (R) {
        // It stops the first object whose recording flag is set, and only that one. The object is
        // chosen by the flag, not by the surface.
        for (int i = 0; i < 2; ++i) {
            CRtspEvents* c = i == 0 ? R->pRtspEvent1 : R->pRtspEvent2;
            if (c && c->m_lStreamId != 0 && c->m_bManualRecord) {
                c->StopManualRecord();
                WriteLog(6, "CVideoWnd::StopManualRec: DevName=%s, pRtspEvent%d stop manual record success.", m_DevInfo.DevName, i + 1);
                break;
            }
        }
    }
    // The flag is cleared even when the record has left the list, so the window never stays marked
    // as recording after a stop. The method always returns 0.
    m_bManualRec = 0;
    return 0;
}

// ---- sound and talk ----

int CVideoWnd::OpenSound()
{
    // OpenSound toggles sound and returns -1 when nothing is shown. A relay window uses
    // m_bRelaySoundOn, and a local window uses m_bSoundOn.
    if (!m_bWatching && !m_bRelayWatching)
        return -1;
    if (m_bRelayWatching) {
        if (!m_pRelayRender)
            return 0;
        int ret;
        if (m_bRelaySoundOn) {
            ret = m_pRelayRender->SoundOff();
            // The flag flips only when the render host returns 0. A failed call leaves the state
            // as it was and returns the error.
            if (ret == 0)
                m_bRelaySoundOn = 0;
        } else {
            ret = m_pRelayRender->SoundOn();
            if (ret == 0)
                m_bRelaySoundOn = 1;
        }
        return ret;
    }
    CRtspEvents* e = RenderingObject(FindDevRecord(m_DevInfo.DevName, m_DevInfo.DevId));
    // When no object of the record draws here, the result is 0 and nothing changes.
    if (!e)
        return 0;
    int ret;
    if (m_bSoundOn) {
        ret = SoundOf(e, 0);
        // As with relay sound, m_bSoundOn follows only successful calls. The menu's check mark
        // reads this flag.
        if (ret == 0) {
            m_bSoundOn = 0;
            WriteLog(6, "CVideoWnd::OpenSound(): close sound success, DevName=%s", m_DevInfo.DevName);
        } else {
            WriteLog(6, "CVideoWnd::OpenSound(): close sound failed, error=%d, DevName=%s", ret, m_DevInfo.DevName);
        }
    } else {
        ret = SoundOf(e, 1);
        if (ret == 0) {
            m_bSoundOn = 1;
            WriteLog(6, "CVideoWnd::OpenSound(): open sound success, DevName=%s", m_DevInfo.DevName);
        } else {
            WriteLog(6, "CVideoWnd::OpenSound(): open sound failed, error=%d, DevName=%s", ret, m_DevInfo.DevName);
        }
    }
    return ret;
}

int CVideoWnd::SwitchSpeak()
{
    // SwitchSpeak is for local channels only and needs the device's command link. A missing link
    // gives -1.
    if (!m_bWatching)
        return -1;
    DevInfoRecord* R = FindDevRecord(m_DevInfo.DevName, m_DevInfo.DevId);
    if (!R || !R->DevLinkCtrl) {
        WriteLog(6, "CVideoWnd: speak refused, the device has no command channel, DevName=%s", m_DevInfo.DevName);
        return -1;
    }
    if (!m_bSpeakOn) {
        // Starting talk only sends the request and marks it pending. m_bSpeakOn is set later, by
        // SetSpeakStatus, when the device answers with a nonzero value.
        int ret = R->DevLinkCtrl->DevLinkSpeak(R->lDevLinkId, 1);
        m_bSpeakRequested = 1;
        WriteLog(6, "CVideoWnd: Request start speak , DevName=%s, devLinkId=%ld, ret=%d", R->DevName, long(R->lDevLinkId), ret);
        return ret;
    }
    // Stopping talk silences this window's sound and clears the object's speak state at once.
    // m_bSpeakOn itself stays set until SetSpeakStatus(0) arrives.
    int ret = R->DevLinkCtrl->DevLinkSpeak(R->lDevLinkId, 0);
    WriteLog(6, "CVideoWnd: Request stop speak, DevName=%s, devLinkId=%ld, ret=%d", R->DevName, long(R->lDevLinkId), ret);
    if (CRtspEvents* e = RenderingObject(R)) {
        SoundOf(e, 0);
        e->SetSpeakState(0);
    }
    // For an NVR the stop is reported upward, but not while a window is being destroyed, because
    // the panels above may already be gone.
    if (R->DevType == 4 && !IsClosingAny())
        CallLiveViewHook(GetLiveViewHooks().OnNVRSpeakStop, "CVideoWnd::SwitchSpeak", "OnNVRSpeakStop", 0);
    m_bSpeakRequested = 0;
    return ret;
}

void CVideoWnd::SetSpeakStatus(int nValue)
{
    WriteLog(6, "CVideoWnd: set speak status, nValue=%d, DevName=%s", nValue, m_DevInfo.DevName);
    // SetSpeakStatus handles the device's answer to a talk request.
    CRtspEvents* e = RenderingObject(FindDevRecord(m_DevInfo.DevName, m_DevInfo.DevId));
    // An "on" answer counts only while a request is pending and talk is off, so repeated answers
    // do nothing. If no object draws here, talk stays off.
    if (nValue != 0 && !m_bSpeakOn && m_bSpeakRequested) {
        if (e) {
            SoundOf(e, 1);
            m_bSpeakOn = 1;
            e->SetSpeakState(1);
        }
    } else if (nValue == 0 && m_bSpeakOn) {
        m_bSpeakOn = 0;
        if (e) {
            SoundOf(e, 0);
            e->SetSpeakState(0);
        }
    }
    // The pending request is dropped in every case, so a late second answer cannot switch talk on.
    m_bSpeakRequested = 0;
}

// ---- PTZ ----

int CVideoWnd::SendPtzCmd(const char* szText)
{
    // SendPtzCmd returns -1 when the window shows no local channel, the device has no command
    // link, or the text is null.
    DevInfoRecord* R = m_bWatching ? FindDevRecord(m_DevInfo.DevName, m_DevInfo.DevId) : nullptr;
    if (!R || !R->DevLinkCtrl || !szText) {
        WriteLog(6, "Action: ptz action refused. the select window is NULL.");
        return -1;
    }
    std::string text = szText;
    if (R->DevType == 4) {
        char buf[10240];
        // For an NVR the command is prefixed with the zero-based channel: CurNVRChannel 3 gives
        // `<channelid>2</channelid>`. snprintf cuts the result at 10239 characters.
        std::snprintf(buf, sizeof buf, "<channelid>%d</channelid>\n%s", R->CurNVRChannel - 1, szText);
        text = buf;
    }
    int ret = -1;
    // With VisitMod 3 the command goes through the stream fetcher of each rendering object. If
    // both objects qualify, both send it and the second result is returned. If none qualifies, the
    // result stays -1.
    if (R->VisitMod == 3) {
        for (CRtspEvents* e : {R->pRtspEvent1, R->pRtspEvent2})
            if (e && e->m_bRenderMedia && e->m_pStreamFetchCtrl)
                ret = e->m_pStreamFetchCtrl->StreamFetchSendPtz(e->m_lStreamId, text.c_str());
    } else {
        // Every other connection sends the command over the device link.
        ret = R->DevLinkCtrl->DevLinkSendPtz(R->lDevLinkId, text.c_str());
    }
    if (ret == 0)
        WriteLog(6, "Action: ptz action success, DevName=%s, PtzCmd=%s", R->DevName, text.c_str());
    else
        WriteLog(6, "Action: ptz action failed, DevName=%s, PtzCmd=%s", R->DevName, text.c_str());
    return ret;
}

namespace {

int RelayChannelOf(const XrDeviceItem& item)
{
    // RelayChannelOf returns a channel only for relay items of nDevType 0. It reads the last
    // character of the name, which must be a digit: "Door3" gives 3 and "Cam12" gives 2. Any other
    // name gives 0.
    if (item.nDevType != 0)
        return 0;
    // strnlen is bounded by the array, so a name that fills the array without a terminator is
    // still read safely.
    size_t n = strnlen(item.szDevName, sizeof item.szDevName);
    char c = n ? item.szDevName[n - 1] : '0';
    return (c >= '0' && c <= '9') ? c - '0' : 0;
}

} // namespace

void CVideoWnd::SetRelayPtzDirection(int a, int b, int c)
{
    // Relay PTZ works only while a relay channel is shown. The upstream node is found again on
    // each call from the owner MAC.
    if (!m_bRelayWatching)
        return;
    XR_SetPtzDirection(FindUpstreamNode(m_RelayItem.szOwnerMac), RelayDevKey(m_RelayItem).c_str(), m_RelayItem.nMainStream,
                       RelayChannelOf(m_RelayItem), a, b, c);
}

void CVideoWnd::SetRelayPtzAdvance(int a)
{
    if (!m_bRelayWatching)
        return;
    XR_SetPtzAdvance(FindUpstreamNode(m_RelayItem.szOwnerMac), RelayDevKey(m_RelayItem).c_str(), m_RelayItem.nMainStream,
                     RelayChannelOf(m_RelayItem), a);
}

// ---- picture operations ----

int CVideoWnd::OnVideoFlip()
{
    // OnVideoFlip does nothing for relay channels or when the record has gone. It always returns
    // 0.
    DevInfoRecord* R = m_bWatching ? FindDevRecord(m_DevInfo.DevName, m_DevInfo.DevId) : nullptr;
    if (!R)
        return 0;
    CRtspEvents* e = RenderingObject(R);
    // When no object draws into this surface, the first object with a live stream is flipped
    // instead.
    if (!e)
        for (CRtspEvents* c : {R->pRtspEvent1, R->pRtspEvent2})
            if (!e && c && c->m_lStreamId != 0)
                e = c;
    if (e)
        e->Flip();
    return 0;
}

int CVideoWnd::SetEPtzTool(int nTool)
{
    // The tool is stored even when nothing is shown, so ToolCursor and the drag rule in
    // PreTranslate follow it at once.
    m_nEPtzTool = nTool;
    if (m_bWatching)
        if (DevInfoRecord* R = FindDevRecord(m_DevInfo.DevName, m_DevInfo.DevId)) {
            // Only the first live object whose stream type matches the watched type receives the
            // tool.
            for (CRtspEvents* e : {R->pRtspEvent1, R->pRtspEvent2})
                if (e && e->m_lStreamId != 0 && e->m_nStreamType == R->nWatchStreamType) {
                    e->SetEPtzTool(nTool);
                    break;
                }
        }
    if (m_pRelayRender)
        m_pRelayRender->SetEPtzTool(nTool);
    // The cursor changes here only while the mouse is over the surface. Otherwise the next mouse
    // move sets it.
    if (m_pSurface->underMouse())
        m_pSurface->setCursor(m_bWatching || m_bRelayWatching ? ToolCursor() : m_hCurArrow);
    return 0;
}

int CVideoWnd::SetFullDisplay()
{
    // SetFullDisplay applies the global FullDisp setting. It returns -1 when nothing is shown and
    // the render host's result for a relay channel.
    if (!m_bWatching && !m_bRelayWatching)
        return -1;
    if (m_bRelayWatching)
        return m_pRelayRender ? m_pRelayRender->SetFullDisp(FullDisp) : -1;
    // For a local channel every live object gets the setting, and the result is always 0.
    if (DevInfoRecord* R = FindDevRecord(m_DevInfo.DevName, m_DevInfo.DevId))
        for (CRtspEvents* e : {R->pRtspEvent1, R->pRtspEvent2})
            if (e && e->m_lStreamId != 0)
                e->SetFullDisp(FullDisp);
    return 0;
}

int CVideoWnd::ApplyShowLastFrame()
{
    // ApplyShowLastFrame follows the same pattern: -1 when nothing is shown, the host's result for
    // a relay channel, and 0 after updating every live local object.
    if (!m_bWatching && !m_bRelayWatching)
        return -1;
    if (m_bRelayWatching)
        return m_pRelayRender ? m_pRelayRender->ApplyShowLastFrame() : -1;
    if (DevInfoRecord* R = FindDevRecord(m_DevInfo.DevName, m_DevInfo.DevId))
        for (CRtspEvents* e : {R->pRtspEvent1, R->pRtspEvent2})
            if (e && e->m_lStreamId != 0)
                e->ApplyShowLastFrame();
    return 0;
}

// ---- input ----

bool CVideoWnd::eventFilter(QObject* obj, QEvent* e)
{
    // The filter handles only the window and its surface. Any other object's events pass straight
    // through.
    if (obj != this && obj != m_pSurface)
        return CDialog::eventFilter(obj, e);
    const UINT msg = MessageOf(e);
    // Events with no message number (paint, resize and so on) are not handled here.
    if (!msg)
        return CDialog::eventFilter(obj, e);
    // Mouse input of the surface would reach the window again as its parent: handle it once.
    if (obj == m_pSurface && e->type() != QEvent::Leave) {
        PreTranslate(e);
        e->accept();
        return true;
    }
    // The window's own events, including a leave from the surface, are eaten only when
    // PreTranslate says so.
    if (PreTranslate(e))
        return true;
    // Enter and Escape never close the window; other keys go no further either (the manager had them).
    if (e->type() == QEvent::KeyPress) {
        // Key presses are eaten even when PreTranslate lets them through.
        e->accept();
        return true;
    }
    return CDialog::eventFilter(obj, e);
}

bool CVideoWnd::PreTranslate(QEvent* e)
{
    // PreTranslate maps Escape to kVkEscape and Return or Enter to 13. Any other key gives its
    // native virtual key, and a non-key event gives 0.
    const UINT msg = MessageOf(e);
    const bool keyDown = e->type() == QEvent::KeyPress;
    const WPARAM key = keyDown ? static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape ? kVkEscape
                                 : (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Return || static_cast<QKeyEvent*>(e)->key() == Qt::Key_Enter)
                                     ? 13
                                     : WPARAM(static_cast<QKeyEvent*>(e)->nativeVirtualKey())
                               : 0;
    // Screen lock: only Esc does something, it asks to unlock.
    if (m_pManager && m_pManager->m_bLockScreen && (IsButtonMessage(msg) || keyDown)) {
        // While the screen is locked, every button and key message is eaten. Only Esc does
        // anything, and it unlocks only if the UnlockScreen hook returns true.
        if (keyDown && key == kVkEscape &&
            CallLiveViewHook(GetLiveViewHooks().UnlockScreen, "CVideoWnd", "UnlockScreen", false))
            m_pManager->m_bLockScreen = false;
        return true;
    }
    // On any button press the surface's first direct child has its mask cleared before anything
    // else runs.
    const bool buttonDown = e->type() == QEvent::MouseButtonPress;
    // The renderer control loses its window region.
    if (buttonDown)
        if (QWidget* ctrl = m_pSurface->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            ctrl->clearMask();
    // Double click enlarges the alarm pop-up or the map video dialog.
    if (msg == kWmLButtonDblClk) {
        // Double-click toggles full screen on the alarm pop-up's parent or on the e-map dialog.
        // Manager windows get no toggle here; the manager sees the click below.
        if (m_bAlarmWnd)
            CallLiveViewHook(GetLiveViewHooks().AlarmToggleFullScreen, "CVideoWnd", "AlarmToggleFullScreen", parentWidget());
        else if (m_bMapWnd)
            CallLiveViewHook(GetLiveViewHooks().MapToggleFullWindow, "CVideoWnd", "MapToggleFullWindow", m_pMapVideoDlg);
    }
    // The context menu.
    if (msg == kWmRButtonDown && !m_bAlarmWnd) {
        // The menu opens on the right-button press, not on the release. It deletes itself when
        // closed.
        if (QMenu* menu = BuildContextMenu())
            menu->popup(static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
    }
    // Enter is eaten; Esc goes to the manager (leaves full screen) and is eaten.
    if (keyDown && key == 13)
        return true;
    // Esc is forwarded as a key-down only when there is a manager, and it is eaten either way.
    if (keyDown && key == kVkEscape) {
        if (m_pManager)
            m_pManager->OnKeyDown(kWmKeyDown, kVkEscape);
        return true;
    }
    // Manager windows.
    if (!m_pManager || m_bAlarmWnd || m_bMapWnd)
        return false;
    const bool shows = m_bWatching || m_bRelayWatching;
    switch (e->type()) {
    case QEvent::Wheel: {
        auto* we = static_cast<QWheelEvent*>(e);
        CVideoRenderCtrl* ctrl = nullptr;
        if (m_bWatching) {
            CRtspEvents* chosen = nullptr;
            // The wheel looks up the record by DevName alone and takes the first match. It
            // forwards to the live object of that record whose stream type is the one being
            // watched.
            for (DevInfoRecord& r : g_lstDevInfo) {
                if (std::strcmp(r.DevName, m_DevInfo.DevName) != 0)
                    continue;
                for (CRtspEvents* c : {r.pRtspEvent1, r.pRtspEvent2})
                    if (!chosen && c && c->m_lStreamId != 0 && c->m_nStreamType == r.nWatchStreamType)
                        chosen = c;
                break;
            }
            if (chosen)
                ctrl = chosen->m_pMediaRender;
        } else if (m_bRelayWatching && m_pRelayRender) {
            ctrl = m_pRelayRender->m_pRender;
        }
        // Only the vertical delta is passed on, with the pointer mapped into the render control's
        // own coordinates.
        if (ctrl)
            ctrl->ForwardWheel(we->angleDelta().y(), ctrl->mapFromGlobal(we->globalPosition().toPoint()));
        break;
    }
    case QEvent::Leave:
        m_bTrackingMouse = 0;
        break;
    case QEvent::MouseMove: {
        // Mouse moves are ignored while the main window is exiting.
        if (CallLiveViewHook(GetLiveViewHooks().IsMainExiting, "CVideoWnd", "IsMainExiting", false))
            break;
        m_bTrackingMouse = 1;
        m_pSurface->setCursor(shows ? ToolCursor() : m_hCurArrow);
        setCursor(shows ? ToolCursor() : m_hCurArrow);
        // With a zoom tool the window takes focus, so keys and wheel turns reach it.
        if (shows && m_nEPtzTool >= kEPtzEnlarge && m_nEPtzTool <= kEPtzMove)
            setFocus(Qt::MouseFocusReason);
        // The drag image follows the pointer with the same 10 px offset that StartDrag used.
        if (m_bDragging && m_pDragLabel)
            m_pDragLabel->move(static_cast<QMouseEvent*>(e)->globalPosition().toPoint() - QPoint(10, 10));
        break;
    }
    case QEvent::MouseButtonRelease:
        // A left release cancels a drag that hasn't started yet. If a drag is running, it ends at
        // the release point.
        if (msg == kWmLButtonUp) {
            m_bDragPending = 0;
            KillTimer(TIMER_DRAG_START);
            if (m_bDragging)
                EndDrag(static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
        }
        break;
    default:
        break;
    }
    // A left press with the pointer tool on a window that shows something arms a 500 ms timer. A
    // release before the timer fires makes it a plain click. With a zoom tool a press never starts
    // a drag.
    if (msg == kWmLButtonDown && shows && m_nEPtzTool == kEPtzPointer) {
        m_bDragPending = 1;
        SetTimer(TIMER_DRAG_START, kDragStartMs);
    }
    // Both left and right presses ask for the channel's preset list.
    if (msg == kWmLButtonDown || msg == kWmRButtonDown)
        AskPresets();
    // The manager follows every message (selection, sound, single-window view).
    m_pManager->OnKeyDown(msg, key);
    if (msg != kWmKeyDown)
        m_pManager->OnWndMouse(msg, m_nWndNo);
    return false;
}

void CVideoWnd::AskPresets()
{
    // AskPresets: without the PTZ right nothing is asked; a window showing nothing only clears the
    // preset input.
    auto& hooks = GetLiveViewHooks();
    const bool right = g_UserRights.SurPTZ != 0;
    if (m_bWatching) {
        // A local channel asks only while the PTZ panel is visible. An ONVIF device goes through
        // the hook, and any other device gets the XML request over SendPtzCmd.
        if (!right || !CallLiveViewHook(hooks.IsPtzPanelVisible, "CVideoWnd", "IsPtzPanelVisible", false))
            return;
        if (m_DevInfo.OnvifDev == 1) {
            CallLiveViewHook(hooks.ShowOnvifPresets, "CVideoWnd", "ShowOnvifPresets", m_DevInfo);
        } else {
            WriteLog(6, "CVideoWnd::get ptz preset list...");
            SendPtzCmd(kPresetListCmd);
        }
    } else if (m_bRelayWatching) {
        // A relay channel needs only the right, not a visible panel, and asks the upstream node
        // directly.
        if (right)
            XR_InvitePreset(FindUpstreamNode(m_RelayItem.szOwnerMac), RelayDevKey(m_RelayItem).c_str(), 0, RelayChannelOf(m_RelayItem));
    } else {
        CallLiveViewHook(hooks.ClearPresetInput, "CVideoWnd", "ClearPresetInput");
    }
}

void CVideoWnd::OnTimer(UINT_PTR id)
{
    // OnTimer uses the drag timer as a one-shot: it is killed before anything else. The drag
    // starts only if no release cleared m_bDragPending in the meantime.
    if (id != TIMER_DRAG_START)
        return;
    KillTimer(TIMER_DRAG_START);
    if (m_bDragPending)
        StartDrag();
}

void CVideoWnd::StartDrag()
{
    // StartDrag: the drag image is drawn again if it was never made.
    m_bDragPending = 0;
    if (m_DragImage.isNull())
        m_DragImage = DragPicture();
    // The label is a parentless, frameless tool-tip window that ignores the mouse.
    // QApplication::widgetAt at the drop point therefore sees the window below it, not the label.
    auto* label = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setPixmap(m_DragImage);
    label->resize(m_DragImage.size());
    label->move(QCursor::pos() - QPoint(10, 10));
    label->show();
    m_pDragLabel = label;
    // grabMouse sends moves and the release to this window even outside its bounds, so EndDrag
    // always runs.
    grabMouse();
    m_bDragging = 1;
}

void CVideoWnd::EndDrag(const QPoint& globalPos)
{
    // The label and the grab are removed before any check, so a drag ends even when no swap
    // follows.
    delete m_pDragLabel;
    m_pDragLabel = nullptr;
    releaseMouse();
    m_bDragging = 0;
    // Windows are swapped only on page 0 and only for a window with a manager.
    if (g_nCurPage != 0 || !m_pManager)
        return;
    CVideoWnd* target = nullptr;
    // The search walks up from the widget under the point to the first video window, which may be
    // the surface's parent.
    for (QWidget* w = QApplication::widgetAt(globalPos); w && !target; w = w->parentWidget())
        target = dynamic_cast<CVideoWnd*>(w);
    if (!target) {
        // Offscreen and overlapping top-level windows: find the manager's window under the point.
        for (CVideoWnd* w : m_pManager->m_pVideoWnd)
            if (w && w->isVisible() && QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).contains(globalPos))
                target = w;
    }
    // A drop back on the same window does nothing. Otherwise the manager swaps the two windows'
    // displays.
    if (target && target != this)
        m_pManager->ChangeDispWnd(this, target);
}

// ---- context menu ----

namespace {

// An entry with id 0 and popup 0 is a separator.
struct MenuItem {
    UINT id;       // 0 separator
    int popup;     // sub-popup: 1 layouts, 2 digital zoom
};

// The two arrays run in parallel with the text table in LayoutText, so they must keep the same
// order and length. Index 6, for example, pairs ID_DISP_13 with mode 13.
const UINT kLayoutIds[] = {ID_DISP_1, ID_DISP_4, ID_DISP_6, ID_DISP_8, ID_DISP_9, ID_DISP_10,
                           ID_DISP_13, ID_DISP_16, ID_DISP_25, ID_DISP_36, ID_DISP_49, ID_DISP_64};
const int kLayoutModes[] = {1, 4, 6, 8, 9, 10, 13, 16, 25, 36, 49, 64};
// The order of this list gives the tool numbers in MenuCommandManager: index+1 gives 1 enlarge, 2
// reduce and 3 move. Recover maps to the pointer tool.
const UINT kZoomIds[] = {ID_EPTZ_ENLARGE, ID_EPTZ_REDUCE, ID_EPTZ_MOVE, ID_EPTZ_RECOVER};

// LayoutText returns 0 for an id that isn't a layout, which makes ApplyMenuTexts fall through to
// the other commands.
UINT LayoutText(UINT id)
{
    static const UINT texts[] = {878, 879, 894, 895, 896, 960, 961, 897, 898, 899, 962, 963};
    for (size_t i = 0; i < std::size(kLayoutIds); ++i)
        if (kLayoutIds[i] == id)
            return texts[i];
    return 0;
}

} // namespace

QMenu* CVideoWnd::BuildContextMenu()
{
    // BuildContextMenu returns null for an alarm window.
    if (m_bAlarmWnd)
        return nullptr;
    // An e-map window always gets the e-map popup. Otherwise a full-screen manager picks the
    // full-screen popup, and everything else, including a window with no manager, gets the
    // live-view popup.
    int which = m_bMapWnd ? kPopupMap : (m_pManager && m_pManager->m_bFullScreen) ? kPopupFullScreen : kPopupLive;
    std::vector<MenuItem> items;
    if (which == kPopupMap)
        items = {{ID_MAP_FULL_DISP, 0}, {ID_MAP_SWITCH_STREAM, 0}, {ID_MAP_SPEAK, 0}, {ID_MAP_SOUND, 0},
                 {ID_MAP_RECORD, 0}, {ID_MAP_SNAPSHOT, 0}, {ID_MAP_STOP, 0}};
    else if (which == kPopupLive)
        items = {{0, 1}, {0, 2}, {ID_FULL_DISP, 0}, {ID_FULL_SCREEN, 0}, {ID_REMOTE_CONFIG, 0}, {0, 0},
                 {ID_LOCK_SCREEN, 0}, {ID_SWITCH_STREAM, 0}, {ID_SPEAK, 0}, {ID_OPEN_SOUND, 0}, {ID_MANUAL_RECORD, 0},
                 {ID_SNAPSHOT, 0}, {0, 0}, {ID_STOP_WND, 0}, {ID_STOP_ALL, 0}};
    else
        items = {{0, 2}, {ID_FULL_DISP, 0}, {ID_FULL_SCREEN, 0}, {ID_LOCK_SCREEN, 0}, {0, 0}, {ID_SWITCH_STREAM, 0},
                 {ID_SPEAK, 0}, {ID_OPEN_SOUND, 0}, {ID_MANUAL_RECORD, 0}, {ID_SNAPSHOT, 0}, {0, 0}, {ID_STOP_WND, 0},
                 {ID_STOP_ALL, 0}};
    // Under a cloud login the popup loses its entry at position 5 when that is a separator (in
    // the live-view popup, the one after "Remote Config"); no command is taken away.
    if (LoginType != 0 && items.size() > 5 && items[5].id == 0 && items[5].popup == 0)
        items.erase(items.begin() + 5);

    // A new menu is built for each right-click, parented to the window. It frees itself on close.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QString("menu210-%1").arg(which));
    // Each action keeps its command id in its data, and ApplyMenuTexts reads it back from there.
    // Triggering the action runs OnMenuCommand with that id.
    auto addCmd = [this](QMenu* m, UINT id) {
        QAction* a = m->addAction(QString());
        a->setData(id);
        connect(a, &QAction::triggered, this, [this, id] { OnMenuCommand(id); });
    };
    for (const MenuItem& it : items) {
        if (it.popup == 1) {
            // The submenu titles are fixed here. ApplyMenuTexts only recurses into a submenu's
            // actions and never retitles the submenu itself.
            QMenu* sub = menu->addMenu(QStringLiteral("Layout"));
            for (UINT id : kLayoutIds)
                addCmd(sub, id);
        } else if (it.popup == 2) {
            QMenu* sub = menu->addMenu(QStringLiteral("Digital Zoom"));
            for (UINT id : kZoomIds)
                addCmd(sub, id);
        } else if (it.id == 0) {
            menu->addSeparator();
        } else {
            addCmd(menu, it.id);
        }
    }
    ApplyMenuTexts(menu);
    return menu;
}

void CVideoWnd::ApplyMenuTexts(QMenu* pMenu)
{
    // ApplyMenuTexts sets the text, check mark and enabled state of every action, recursing into
    // submenus.
    const bool fullScreen = m_pManager && m_pManager->m_bFullScreen;
    for (QAction* a : pMenu->actions()) {
        if (a->menu()) {
            ApplyMenuTexts(a->menu());
            continue;
        }
        if (a->isSeparator())
            continue;
        const UINT id = a->data().toUInt();
        UINT text = 0;
        bool checked = false;
        bool enabled = true;
        // E-map windows use their own ids, so layout and zoom ids are never looked up for them.
        if (m_bMapWnd) {
            switch (id) {
            case ID_MAP_FULL_DISP: text = FullDisp ? 874 : 873; break;
            case ID_MAP_SWITCH_STREAM: text = m_DevInfo.nWatchStreamType == 1 ? 876 : 875; break;
            case ID_MAP_SPEAK: text = 936; checked = m_bSpeakOn; break;
            case ID_MAP_SOUND: text = 937; checked = m_bSoundOn; break;
            case ID_MAP_RECORD: text = 938; checked = m_bManualRec; break;
            case ID_MAP_SNAPSHOT: text = 939; break;
            case ID_MAP_STOP: text = 940; break;
            default: break;
            }
        } else if (UINT layout = LayoutText(id)) {
            text = layout;
        } else {
            switch (id) {
            case ID_EPTZ_ENLARGE: text = 914; break;
            case ID_EPTZ_REDUCE: text = 915; break;
            case ID_EPTZ_MOVE: text = 916; break;
            case ID_EPTZ_RECOVER: text = 917; break;
            case ID_FULL_DISP: text = FullDisp ? 874 : 873; break;
            case ID_FULL_SCREEN:
                text = fullScreen ? 872 : 871;
                // Full screen is offered only when the manager's monitor number is 0, or when
                // there is no manager.
                enabled = !(m_pManager && m_pManager->m_nMonitorNum != 0);
                break;
            case ID_REMOTE_CONFIG: text = 553; break;
            case ID_LOCK_SCREEN: text = 313; break;
            case ID_SWITCH_STREAM:
                // One text is used while the main stream (type 0) is shown, locally or by relay.
                // The other is used for any other stream and when nothing is shown.
                text = ((m_bWatching && m_DevInfo.nWatchStreamType == 0) || (m_bRelayWatching && m_nRelayStream == 0)) ? 875 : 876;
                break;
            case ID_SPEAK: text = 936; checked = m_bSpeakOn; break;
            case ID_OPEN_SOUND: text = 937; checked = m_bSoundOn || m_bRelaySoundOn; break;
            case ID_MANUAL_RECORD: text = 938; checked = m_bManualRec; break;
            case ID_SNAPSHOT: text = 939; break;
            case ID_STOP_WND: text = 940; break;
            case ID_STOP_ALL: text = 941; break;
            default: break;
            }
        }
        a->setText(Str(text));
        // An action is checkable only while it is checked, so unchecked items show no check box at
        // all.
        a->setCheckable(checked);
        a->setChecked(checked);
        a->setEnabled(enabled);
    }
}

void CVideoWnd::OnMenuCommand(UINT nId)
{
    // Commands are sent on by window kind. An alarm window has no menu but would take the manager
    // path.
    if (m_bMapWnd)
        MenuCommandMap(nId);
    else
        MenuCommandManager(nId);
}

void CVideoWnd::MenuCommandManager(UINT nId)
{
    auto& hooks = GetLiveViewHooks();
    // Digital-zoom tools reach every window of every screen, with or without a manager.
    for (size_t i = 0; i < std::size(kZoomIds); ++i)
        if (kZoomIds[i] == nId) {
            // Zoom tools are handled before the manager check. With the hook set, the tool reaches
            // every window; without it, only this window.
            const int tool = nId == ID_EPTZ_RECOVER ? kEPtzPointer : int(i) + 1;
            if (hooks.SetEPtzTool)
                hooks.SetEPtzTool(tool);
            else
                SetEPtzTool(tool);
            return;
        }
    if (!m_pManager)
        return;
    for (size_t i = 0; i < std::size(kLayoutIds); ++i)
        if (kLayoutIds[i] == nId) {
            // A layout change keeps the current full-screen state. The recovery information is
            // then gathered and saved, so the new layout is restored next time.
            m_pManager->SetDisplayMode(kLayoutModes[i], m_pManager->m_bFullScreen, 0);
            m_pManager->CollectRecoverInfo();
            SaveRecoverInfo();
            return;
        }
    switch (nId) {
    case ID_FULL_DISP: CallLiveViewHook(hooks.ToolbarFullDisp, "CVideoWnd", "ToolbarFullDisp"); break;
    case ID_FULL_SCREEN: m_pManager->SwitchFullScreen(); break;
    case ID_REMOTE_CONFIG:
        // Remote configuration is refused, with a notice, for ONVIF and nPltDev devices. It opens
        // only for a device with an IP address.
        if (m_DevInfo.OnvifDev == 1)
            ShowNotice(Str(1506));
        else if (m_DevInfo.nPltDev == 1)
            ShowNotice(Str(1508));
        else if (m_DevInfo.IPAddr[0])
            CallLiveViewHook(hooks.ShowRemoteConfig, "CVideoWnd", "ShowRemoteConfig", m_DevInfo);
        break;
    case ID_LOCK_SCREEN: m_pManager->LockScreen(); break;
    case ID_SWITCH_STREAM: m_pManager->SwitchCifD1(); break;
    case ID_SPEAK:
        // Talk is blocked during a broadcast. An active talk is stopped through the manager.
        // Otherwise all sound is closed first and the busy check comes afterwards.
        if (CallLiveViewHook(hooks.IsBroadcasting, "CVideoWnd", "IsBroadcasting", false)) {
            ShowNotice(Str(1079));
        } else if (m_bSpeakOn) {
            m_pManager->OnSpeak();
        } else {
            CallLiveViewHook(hooks.CloseAllSound, "CVideoWnd", "CloseAllSound");
            if (CallLiveViewHook(hooks.CheckTalkBusy, "CVideoWnd", "CheckTalkBusy", false))
                ShowNotice(Str(443));
            else
                m_pManager->OnSpeak();
        }
        break;
    case ID_OPEN_SOUND:
        // Sound follows a different order from talk: the busy check comes before all sound is
        // closed, so a busy refusal leaves the other windows' sound on.
        if (CallLiveViewHook(hooks.IsBroadcasting, "CVideoWnd", "IsBroadcasting", false)) {
            ShowNotice(Str(1079));
        } else if (m_bSoundOn || m_bRelaySoundOn) {
            m_pManager->OnOpenSound();
        } else if (CallLiveViewHook(hooks.CheckTalkBusy, "CVideoWnd", "CheckTalkBusy", false)) {
            ShowNotice(Str(443));
        } else {
            CallLiveViewHook(hooks.CloseAllSound, "CVideoWnd", "CloseAllSound");
            m_pManager->OnOpenSound();
        }
        break;
    case ID_MANUAL_RECORD: m_pManager->OnManualRecord(); break;
    case ID_SNAPSHOT: m_pManager->OnSnapShot(); break;
    case ID_STOP_WND:
        // Stopping the window also saves the recovery information, as a layout change does.
        m_pManager->StopSelWnd();
        m_pManager->CollectRecoverInfo();
        SaveRecoverInfo();
        break;
    case ID_STOP_ALL: CallLiveViewHook(hooks.ToolbarStopAll, "CVideoWnd", "ToolbarStopAll"); break;
    default: break;
    }
}

void CVideoWnd::MenuCommandMap(UINT nId)
{
    auto& hooks = GetLiveViewHooks();
    switch (nId) {
    // E-map commands act on this window directly, not through a manager. Full display updates the
    // toolbar state and then applies it here.
    case ID_MAP_FULL_DISP:
        CallLiveViewHook(hooks.ToolbarFullDisp, "CVideoWnd", "ToolbarFullDisp");
        SetFullDisplay();
        break;
    case ID_MAP_SWITCH_STREAM:
        if (m_bWatching) {
            // A running manual recording is stopped before the stream switch and isn't restarted.
            // The new stream objects then get the current full-display setting.
            if (m_bManualRec)
                StopManualRec();
            SwitchStream();
            if (DevInfoRecord* R = FindDevRecord(m_DevInfo.DevName, m_DevInfo.DevId))
                for (CRtspEvents* e : {R->pRtspEvent1, R->pRtspEvent2})
                    if (e && e->m_lStreamId != 0)
                        e->SetFullDisp(FullDisp);
        }
        break;
    case ID_MAP_SPEAK:
        // Talk follows the same steps as in the live view: an active talk is stopped, and
        // otherwise all sound is closed before the busy check.
        if (m_bSpeakOn) {
            SwitchSpeak();
        } else {
            CallLiveViewHook(hooks.CloseAllSound, "CVideoWnd", "CloseAllSound");
            if (CallLiveViewHook(hooks.CheckTalkBusy, "CVideoWnd", "CheckTalkBusy", false))
                ShowNotice(Str(443));
            else
                SwitchSpeak();
        }
        break;
    case ID_MAP_SOUND:
        if (m_bSoundOn) {
            // With sound on, the CloseAllSound hook, if present, turns off every window's sound.
            // Without the hook, only this window's sound is toggled off.
            if (hooks.CloseAllSound)
                hooks.CloseAllSound();
            else
                OpenSound();
        } else if (CallLiveViewHook(hooks.CheckTalkBusy, "CVideoWnd", "CheckTalkBusy", false)) {
            ShowNotice(Str(443));
        } else {
            CallLiveViewHook(hooks.CloseAllSound, "CVideoWnd", "CloseAllSound");
            OpenSound();
        }
        break;
    case ID_MAP_RECORD:
        if (m_bManualRec) {
            // The folder is copied before stopping and is then shown in the notice.
            std::string folder = m_szManualRecPath;
            StopManualRec();
            ShowNotice(Str(440) + QString::fromUtf8(folder.c_str()));
        } else {
            // Recording goes to the hook's save folder, or else to the application folder with
            // "Video".
            StartManualRec(SavePathOr("Video").c_str());
        }
        break;
    case ID_MAP_SNAPSHOT: {
        std::string folder = SavePathOr("Picture");
        // A snapshot failure shows one notice. Success shows another with the folder appended.
        if (SnapShot(folder.c_str()) != 0)
            ShowNotice(Str(441));
        else
            ShowNotice(Str(440) + QString::fromUtf8(folder.c_str()));
        break;
    }
    // The flag passed to StopWatch asks it to refresh the device tree.
    case ID_MAP_STOP: StopWatch(1); break;
    default: break;
    }
}
