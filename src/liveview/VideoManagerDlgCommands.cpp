// Video manager: the commands other panels send to the selected window or to all windows.
#include "app/AppHelpers.h"
#include "app/DevInfoRecord.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/RecoverFile.h"
#include "app/Settings.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "platform/AppFolder.h"
#include "platform/StringTable.h"
#include "platform/TsanAnnotate.h"
#include "platform/Text.h"
#include "ui/ResMsgDlg.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QEvent>
#include <QThread>
#include <cstring>
#include <mutex>

namespace {

// A keyboard PTZ frame on its way to the user-interface thread.
struct KbPtzFrameEvent : QEvent {
    // The text is copied into the event, so the caller's buffer need not outlive the post.
    explicit KbPtzFrameEvent(const char* szText) : QEvent(Kind()), text(szText) {}
    ~KbPtzFrameEvent() override { tsan::AcquireInHandler(this); }   // also deleted undelivered
    static QEvent::Type Kind()
    {
        // The event type is registered once, on first use, and the same value is returned
        // afterwards.
        static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
        return kind;
    }
    std::string text;
};

constexpr UINT IDS_SAVE_PATH = 440;
constexpr UINT IDS_CAPTURE_FAILURE = 441;

// Linear search of g_lstDevInfo by DevId; the first match wins, and null means no record.
DevInfoRecord* FindRecordById(const char* szDevId)
{
    for (DevInfoRecord& dev : g_lstDevInfo)
        if (std::strcmp(dev.DevId, szDevId) == 0)
            return &dev;
    return nullptr;
}

// The folder of snapshots or manual recordings: the save path, or "<program folder><sub>", with
// a trailing '/'.
std::string BaseFolder(const char* szSub)
{
    // An empty save path from the hook is replaced by the program folder with szSub appended.
    // Either way a '/' is added when missing, so "/data/snap" becomes "/data/snap/".
    std::string folder = CallLiveViewHook(GetLiveViewHooks().GetSavePath, "CVideoManagerDlg", "GetSavePath", std::string());
    if (folder.empty())
        folder = GetAppFolder() + szSub;
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

bool HasSound(const CVideoWnd* pWnd) { return pWnd->m_bSoundOn || pWnd->m_bRelaySoundOn; }

} // namespace

// Takes the device's online state into the window's copy; false (with the log line) when the
// device is offline.
static bool SelDeviceOnline(CVideoWnd* pWnd, const char* szWhat)
{
    // The online flag is refreshed from the device list only when the window has a DevId and a
    // record with that id exists; otherwise the window's own copy decides.
    if (DevInfoRecord* pDev = FindRecordById(pWnd->m_DevInfo.DevId); pDev && pWnd->m_DevInfo.DevId[0])
        pWnd->m_DevInfo.Online = pDev->Online;
    if (pWnd->m_DevInfo.Online == 0) {
        WriteLog(6, "CVideoManagerDlg::OnSpeak: the DevName=%s  offline, %s refuse!", pWnd->m_DevInfo.DevName, szWhat);
        return false;
    }
    return true;
}

int CVideoManagerDlg::OnSpeak()
{
    CVideoWnd* pWnd = SelWnd();
    if (!pWnd)
        return -1;
    // Stopping talk is never refused; starting it needs the device online.
    if (!pWnd->m_bSpeakOn && !SelDeviceOnline(pWnd, "speak"))
        return -1;
    // Only one window may talk at a time. While another window talks, the selected one is refused
    // with -1.
    for (CVideoWnd* p : m_pVideoWnd) {
        if (p != pWnd && p->m_bSpeakOn) {
            WriteLog(6, "CVideoManagerDlg::OnSpeak: The speak windows is not the focus window");
            return -1;
        }
    }
    // Talk and sound never run together.
    if (HasSound(pWnd)) {
        pWnd->OpenSound();
        m_bSoundOn = 0;
        SetToolbarImage(kToolbarBtnSound, kPicSoundOff);
    }
    // The manager's talk flag and the tool bar follow the window's state after the toggle, whether
    // it started or stopped.
    const int result = pWnd->SwitchSpeak();
    m_bSpeakOn = pWnd->m_bSpeakOn ? 1 : 0;
    SetToolbarImage(kToolbarBtnSpeak, m_bSpeakOn ? kPicSpeakOn : kPicSpeakOff);
    return result;
}

int CVideoManagerDlg::OnStopSpeak(const char* szDevName)
{
    // Only the first talking window with that DevName is stopped; -1 means no window was talking
    // to it.
    if (!szDevName)
        return -1;
    for (CVideoWnd* pWnd : m_pVideoWnd) {
        if (pWnd->m_bSpeakOn && std::strcmp(pWnd->m_DevInfo.DevName, szDevName) == 0) {
            WriteLog(6, "CVideoManagerDlg::OnStopSpeak(): DevName=%s", szDevName);
            pWnd->SwitchSpeak();
            m_bSpeakOn = 0;
            SetToolbarImage(kToolbarBtnSpeak, kPicSpeakOff);
            WriteLog(6, "CVideoManagerDlg::OnStopSpeak(): End.");
            return 0;
        }
    }
    return -1;
}

int CVideoManagerDlg::SetSpeakStatus(const char* szKey, int nValue)
{
    if (!szKey)
        return -1;
    return SetSpeakStatusWhere(nValue, [szKey](const DevInfoRecord& dev) {
        std::string key = dev.DevType == 4 ? std::string(dev.IPAddr) + "-" + dev.DevName : std::string(dev.DevName);
        return key == szKey;
    });
}

int CVideoManagerDlg::SetSpeakStatus(const DevInfoRecord& talker, int nValue)
{
    return SetSpeakStatusWhere(nValue, [&talker](const DevInfoRecord& dev) { return IsSameTalkChannel(dev, talker); });
}

int CVideoManagerDlg::SetSpeakStatusWhere(int nValue, const std::function<bool(const DevInfoRecord&)>& shows)
{
    for (CVideoWnd* pWnd : m_pVideoWnd) {
        // Only windows showing a local channel are matched; relayed windows are skipped. The loop
        // ends at the first match.
        if (!pWnd->m_bWatching || !shows(pWnd->m_DevInfo))
            continue;
        pWnd->SetSpeakStatus(nValue);
        // Turning off touches the tool bar only when the manager still had talk marked on.
        if (nValue != 0) {
            m_bSpeakOn = 1;
            SetToolbarImage(kToolbarBtnSpeak, kPicSpeakOn);
        } else if (m_bSpeakOn) {
            m_bSpeakOn = 0;
            SetToolbarImage(kToolbarBtnSpeak, kPicSpeakOff);
        }
        return 0;
    }
    return -1;
}

int CVideoManagerDlg::OnOpenSound()
{
    CVideoWnd* pWnd = SelWnd();
    if (!pWnd)
        return -1;
    // Closing the sound is never refused; opening a local channel's sound needs the device online.
    if (!HasSound(pWnd) && !pWnd->m_bRelayWatching && !SelDeviceOnline(pWnd, "open sound"))
        return 0;
    // Any talking window, not only the selected one, is stopped before the sound toggles.
    for (CVideoWnd* p : m_pVideoWnd) {
        if (p->m_bSpeakOn) {
            p->SwitchSpeak();
            m_bSpeakOn = 0;
            SetToolbarImage(kToolbarBtnSpeak, kPicSpeakOff);
            break;
        }
    }
    const int result = pWnd->OpenSound();
    m_bSoundOn = HasSound(pWnd) ? 1 : 0;
    SetToolbarImage(kToolbarBtnSound, m_bSoundOn ? kPicSoundOn : kPicSoundOff);
    return result;
}

int CVideoManagerDlg::SetSelWnd(int n)
{
    if (n < 0 || n >= kVideoWndCount || !m_pVideoWnd[n])
        return -1;
    const int nOld = m_nSelWnd;
    // With sound on, the sound moves from the old window to the new one through two toggles, as in
    // SelectByMouse.
    if (n != nOld && m_bSoundOn) {
        OnOpenSound();
        m_nSelWnd = n;
        OnOpenSound();
        WriteLog(6, "Change the video sound. close=%d, open=%d", nOld, n);
    }
    // nOld is checked because m_nSelWnd may hold any value. The manager is then made the current
    // one through the hook.
    if (nOld >= 0 && nOld < kVideoWndCount)
        m_pVideoWnd[nOld]->SetSelected(0);
    m_pVideoWnd[n]->SetSelected(1);
    m_nSelWnd = n;
    BecomeCurrent();
    return 0;
}

int CVideoManagerDlg::StopSelWnd()
{
    CVideoWnd* pWnd = SelWnd();
    if (!pWnd)
        return -1;
    StopWndSpeak(pWnd);
    StopWndSound(pWnd);
    // The patrol of the selected window stops before its watch, so the timer does not open a point
    // into it.
    StopPatrol(m_nSelWnd);
    SetToolbarImage(kToolbarBtnPatrol, kPicPatrolOff);
    StopWndManualRec(pWnd);
    pWnd->StopRelayWatch();
    const int result = pWnd->StopWatch(1);
    // The restore list is collected and saved only when the watch really stopped.
    if (result == 0) {
        CollectRecoverInfo();
        SaveRecoverInfo();
    }
    return result;
}

int CVideoManagerDlg::SwitchCifD1()
{
    WriteLog(6, "CVideoManagerDlg: Begin switch stream.");
    CVideoWnd* pWnd = SelWnd();
    if (!pWnd)
        return -1;
    if (pWnd->m_bSpeakOn) {
        WriteLog(6, "SwitchCifD1(): Stop the speak, DevName=%s", pWnd->m_DevInfo.DevName);
        StopWndSpeak(pWnd);
    }
    if (HasSound(pWnd)) {
        WriteLog(6, "SwitchCifD1(): Close the sound, DevName=%s", pWnd->m_DevInfo.DevName);
        StopWndSound(pWnd);
    }
    if (pWnd->m_bManualRec) {
        WriteLog(6, "SwitchCifD1(): Stop the manual record, DevName=%s", pWnd->m_DevInfo.DevName);
        StopWndManualRec(pWnd);
    }
    // SwitchStream runs only after talk, sound and manual recording are stopped; each of these
    // stops is logged.
    const int result = pWnd->SwitchStream();
    WriteLog(6, "CVideoManagerDlg: End switch stream. ret=%d", result);
    return result;
}

int CVideoManagerDlg::OnSnapShot()
{
    CVideoWnd* pWnd = SelWnd();
    if (!pWnd)
        return -1;
    // Snapshots go into a folder named after the device, under the picture folder; the name is
    // passed through SafePathPart.
    std::string folder = BaseFolder("Picture") + SafePathPart(pWnd->m_DevInfo.DevName);
    const int result = pWnd->SnapShot(folder.c_str());
    if (result != 0)
        m_pResMsgDlg->ShowMsg(LoadStringW(IDS_CAPTURE_FAILURE), RESMSG_NOTICE);
    else
        m_pResMsgDlg->ShowMsg(LoadStringW(IDS_SAVE_PATH) + QString::fromUtf8(folder.c_str()), RESMSG_NOTICE);
    return result;
}

int CVideoManagerDlg::OnManualRecord()
{
    CVideoWnd* pWnd = SelWnd();
    if (!pWnd)
        return -1;
    // A second press stops the recording and shows the path it was saved to.
    if (pWnd->m_bManualRec) {
        pWnd->StopManualRec();
        ToolbarRecordIdle();
        m_pResMsgDlg->ShowMsg(LoadStringW(IDS_SAVE_PATH) + QString::fromUtf8(pWnd->m_szManualRecPath), RESMSG_NOTICE);
        return -1;
    }
    std::string folder = BaseFolder("Video");
    const DevInfoRecord& dev = pWnd->m_DevInfo;
    // For a DevType 4 channel, the record with the same DevId and CurNVRChannel 0 names an extra
    // folder level. It is searched under g_csGlobalLists. The result is <base>Video/<that
    // name>/<DevName>/yyyyMMdd/.
    if (dev.DevType == 4) {
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        for (const DevInfoRecord& nvr : g_lstDevInfo) {
            if (nvr.DevType == 4 && nvr.CurNVRChannel == 0 && std::strcmp(nvr.DevId, dev.DevId) == 0) {
                folder += SafePathPart(nvr.DevName) + "/";
                break;
            }
        }
    }
    folder += SafePathPart(dev.DevName) + "/";
    folder += QDate::currentDate().toString("yyyyMMdd").toStdString() + "/";
    // A window that shows nothing refuses the start itself; no folder is made for it.
    if (pWnd->m_bWatching)
        QDir().mkpath(QString::fromUtf8(folder.c_str()));
    const int nFileId = pWnd->StartManualRec(folder.c_str());
    // The tool bar shows recording only for a positive file id from StartManualRec.
    if (nFileId > 0) {
        SetToolbarImage(kToolbarBtnLocalRec, kPicLocalRecOn);
        CallLiveViewHook(GetLiveViewHooks().SetToolbarTip, "CVideoManagerDlg", "SetToolbarTip", kToolbarBtnLocalRec,
                         kStrLocalRecStop);
    }
    return -1;
}

int CVideoManagerDlg::SendPtzCmd(const char* szText)
{
    CVideoWnd* pWnd = SelWnd();
    return pWnd ? pWnd->SendPtzCmd(szText) : -1;
}

int CVideoManagerDlg::SendKbPtzCmd(const char* szText)
{
    // The keyboard caller always gets 0, whether the frame was sent, posted or dropped.
    if (!szText)
        return 0;
    // The keyboard's thread calls here: the windows are reached on the user-interface thread.
    // The frame goes ahead of the ordinary queue (pictures to draw, stream events), which can
    // hold seconds of work while the thread is behind: a movement must not wait for it. Frames
    // among themselves keep their order (one priority); a manager destroyed first drops them.
    if (QThread::currentThread() != thread()) {
        auto* ev = new KbPtzFrameEvent(szText);
        tsan::ReleaseBeforePost(ev);
        // Qt owns the posted event and deletes it after customEvent, or with the manager if it is
        // never delivered.
        QCoreApplication::postEvent(this, ev, Qt::HighEventPriority);
        return 0;
    }
    // When KbConfigMode is 1, every watching window receives the frame; otherwise only the
    // selected window does, and only while it shows a local channel.
    if (KbConfigMode == 1) {
        for (CVideoWnd* pWnd : m_pVideoWnd)
            if (pWnd->m_bWatching)
                pWnd->SendPtzCmd(szText);
    } else if (CVideoWnd* pWnd = SelWnd(); pWnd && pWnd->m_bWatching) {
        pWnd->SendPtzCmd(szText);
    }
    return 0;
}

void CVideoManagerDlg::customEvent(QEvent* e)
{
    if (e->type() != KbPtzFrameEvent::Kind()) {
        CDialog::customEvent(e);
        return;
    }
    tsan::AcquireInHandler(e);
    // Now on the manager's thread, the call takes the direct path above.
    SendKbPtzCmd(static_cast<KbPtzFrameEvent*>(e)->text.c_str());
}

int CVideoManagerDlg::SetRelayPtzDirection(int a, int b, int c)
{
    if (CVideoWnd* pWnd = SelWnd())
        pWnd->SetRelayPtzDirection(a, b, c);
    return 0;
}

int CVideoManagerDlg::SetRelayPtzAdvance(int a)
{
    if (CVideoWnd* pWnd = SelWnd())
        pWnd->SetRelayPtzAdvance(a);
    return 0;
}

// 0 is returned when no local channel is selected.
int CVideoManagerDlg::GetSelPtzAddr()
{
    CVideoWnd* pWnd = SelWnd();
    return pWnd && pWnd->m_bWatching ? pWnd->m_DevInfo.PtzAddr : 0;
}

int CVideoManagerDlg::GetSelDevInfo(DevInfoRecord** ppDev)
{
    CVideoWnd* pWnd = SelWnd();
    if (!ppDev || !pWnd || !pWnd->m_bWatching)
        return -1;
    // The pointer returned is the list element itself, not a copy; the lock guards only the
    // search.
    std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
    DevInfoRecord* pDev = FindRecordById(pWnd->m_DevInfo.DevId);
    if (!pDev)
        return -1;
    *ppDev = pDev;
    return 0;
}

int CVideoManagerDlg::HasIdleWnd()
{
    // A selected idle window counts even if it lies outside the shown layout; otherwise only the
    // first m_nShownCount windows are scanned.
    if (!IsBusy(SelWnd()) && SelWnd())
        return 1;
    for (int i = 0; i < m_nShownCount && i < kVideoWndCount; ++i)
        if (!IsBusy(m_pVideoWnd[i]))
            return 1;
    return 0;
}

int CVideoManagerDlg::SetFullDisplay()
{
    // The result is that of the last busy window, and 0 when no window is busy.
    int result = 0;
    for (CVideoWnd* pWnd : m_pVideoWnd)
        if (IsBusy(pWnd))
            result = pWnd->SetFullDisplay();
    return result;
}

int CVideoManagerDlg::ApplyShowLastFrame()
{
    int result = 0;
    for (CVideoWnd* pWnd : m_pVideoWnd)
        if (IsBusy(pWnd))
            result = pWnd->ApplyShowLastFrame();
    return result;
}

int CVideoManagerDlg::SetEPtzTool(int nTool)
{
    // Every window gets the tool, shown or not; focus then returns to the selected window.
    for (CVideoWnd* pWnd : m_pVideoWnd)
        pWnd->SetEPtzTool(nTool);
    if (CVideoWnd* pWnd = SelWnd())
        pWnd->setFocus();
    return 0;
}

int CVideoManagerDlg::OnVideoFlip()
{
    if (CVideoWnd* pWnd = SelWnd(); pWnd && pWnd->m_bWatching)
        pWnd->OnVideoFlip();
    return 0;
}

int CVideoManagerDlg::AddRelayWatch(int n, const XrDeviceItem* pItem, int nStream, int nChannel,
                                    const unsigned char* pVideo, const unsigned char* pAudio)
{
    if (n < 0 || n >= kVideoWndCount || !pItem)
        return -1;
    // A relayed channel already shown, with the same channel number, owner MAC and IP address, is
    // not opened twice; the result is 0 with nothing changed.
    for (int i = 0; i < m_nShownCount && i < kVideoWndCount; ++i) {
        const CVideoWnd* p = m_pVideoWnd[i];
        if (p->m_bRelayWatching && p->m_nRelayChannel == nChannel &&
            std::strcmp(p->m_RelayItem.szOwnerMac, pItem->szOwnerMac) == 0 &&
            std::strcmp(p->m_RelayItem.szIPAddr, pItem->szIPAddr) == 0)
            return 0;
    }
    // In a multi-window layout, a request for the busy selected window moves to the first idle
    // window from the selection onward, then from window 0. If none is idle it stays on n.
    if (m_nShownCount != 1 && n == m_nSelWnd && IsBusy(m_pVideoWnd[n])) {
        int idle = FindIdleFrom(m_nSelWnd);
        if (idle < 0)
            idle = FindIdleFrom(0);
        if (idle >= 0)
            n = idle;
    }
    CVideoWnd* pWnd = m_pVideoWnd[n];
    // Sound is closed on every window, so the newly opened channel starts silent.
    if (m_bSoundOn)
        for (CVideoWnd* p : m_pVideoWnd)
            StopWndSound(p);
    // In a one-window layout, the relayed channel shown is replaced rather than kept.
    if (m_nShownCount == 1 && pWnd->m_bRelayWatching)
        pWnd->StopRelayWatch();
    StopWndManualRec(pWnd);
    StopPatrol(n);
    if (CVideoWnd* pOld = SelWnd())
        pOld->SetSelected(0);
    pWnd->SetSelected(1);
    // The target becomes the selection before the watch starts.
    m_nSelWnd = n;
    BecomeCurrent();
    const int result = pWnd->AddRelayWatch(pItem, nStream, nChannel, pVideo, pAudio);
    WriteLog(6, "%s:%s", pItem->szOwnerMac, pItem->szIPAddr);
    return result;
}

int CVideoManagerDlg::AddRelayPatrolWatch(int n, const XrDeviceItem* pItem, int nStream, int nChannel,
                                          const unsigned char* pVideo, const unsigned char* pAudio)
{
    if (n < 0 || n >= kVideoWndCount || !pItem)
        return -1;
    CVideoWnd* pWnd = m_pVideoWnd[n];
    // A patrol step reuses window n as it is: both watches stop, with no duplicate check and no
    // change of selection.
    pWnd->StopRelayWatch();
    pWnd->StopWatch(1);
    StopWndManualRec(pWnd);
    return pWnd->AddRelayWatch(pItem, nStream, nChannel, pVideo, pAudio);
}
