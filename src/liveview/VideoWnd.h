// One video window: a borderless child dialog whose surface (control 1063) shows at most one
// channel, either a local device channel drawn through the two stream objects of its device
// record, or a channel of an upstream relay node drawn by a render host. Windows come in three
// kinds fixed at construction: the 64 windows of a video manager, the alarm pop-up's window and
// the e-map video window.
#pragma once

#include "app/DevInfoRecord.h"
#include "liveview/VideoSurfaceOwner.h"
#include "liveview/VideoWndRelayLink.h"
#include "platform/Wnd.h"

#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QRect>
#include <string>

class CResMsgDlg;
class CVideoManagerDlg;
class CVideoRenderHost;
class CRtspEvents;
class QMenu;

// Template of the window, its surface and the window's timer.
constexpr int IDD_VIDEO_WND = 139;
constexpr int IDC_VIDEO_SURFACE = 1063;
constexpr UINT_PTR TIMER_DRAG_START = 100;
constexpr int kDragStartMs = 500;
constexpr int kAlarmWndNo = 37;

// Context-menu commands of the window.
enum : UINT {
    ID_DISP_1 = 32797, ID_DISP_4 = 32798, ID_DISP_6 = 32799, ID_DISP_8 = 32800, ID_DISP_9 = 32801,
    ID_DISP_10 = 32873, ID_DISP_13 = 32874, ID_DISP_16 = 32802, ID_DISP_25 = 32803, ID_DISP_36 = 32804,
    ID_DISP_49 = 32875, ID_DISP_64 = 32876,
    ID_STOP_WND = 32807, ID_STOP_ALL = 32808, ID_SWITCH_STREAM = 32813, ID_SPEAK = 32814,
    ID_OPEN_SOUND = 32815, ID_MANUAL_RECORD = 32816, ID_FULL_DISP = 32818, ID_SNAPSHOT = 32820,
    ID_EPTZ_ENLARGE = 32826, ID_EPTZ_REDUCE = 32827, ID_EPTZ_MOVE = 32828, ID_EPTZ_RECOVER = 32829,
    ID_FULL_SCREEN = 32831, ID_LOCK_SCREEN = 32891, ID_REMOTE_CONFIG = 32900,
    ID_MAP_SWITCH_STREAM = 32846, ID_MAP_SPEAK = 32847, ID_MAP_SOUND = 32848, ID_MAP_RECORD = 32849,
    ID_MAP_SNAPSHOT = 32850, ID_MAP_STOP = 32851, ID_MAP_FULL_DISP = 32852,
};

// Digital-zoom tools.
constexpr int kEPtzPointer = 0;
constexpr int kEPtzEnlarge = 1;
constexpr int kEPtzReduce = 2;
constexpr int kEPtzMove = 3;

// The address a stream of `dev` is pulled from: "rtsp://...", "kmd://...", "p2p://..." by the
// connection type and device type of `owner` (the record in the device list), with the fields of
// `dev`. For NAT (VisitMod 2) it is the stream name handed to the puller. Empty for an unknown
// connection type.
std::string BuildStreamAddress(const DevInfoRecord& dev, const DevInfoRecord& owner);

// The record of the device list that is the window's channel (same DevName and DevId); null
// when it was removed. Windows never keep a pointer into the list.
DevInfoRecord* FindDevRecord(const char* szDevName, const char* szDevId);

class CVideoWnd : public CDialog, public IVideoSurfaceOwner {
public:
    // pParent: the video manager (bAlarmWnd 0, bMapWnd 0), the alarm pop-up (1, 0) or the e-map
    // video dialog (0, 1).
    CVideoWnd(QWidget* pParent, int bAlarmWnd, int bMapWnd);
    ~CVideoWnd() override;

    BOOL OnInitDialog() override;

    // Stream road.
    void SetWndNo(int n) { m_nWndNo = n; }
    int AddWatch(DevInfoRecord* pDev, int bExchange);
    int StopWatch(int bRefreshTree);
    int ClearWatchInfo();
    int ForgetWatch() override;
    int ReleaseStreamsNoWait();
    int SwitchStream();
    int AutoSwitchCIF();
    int RestoreMainStream();
    int AutoSwitchMainStream();
    int RaiseToMainStream();
    int OnRecoverSubStream();

    // Relay channels.
    int AddRelayWatch(const XrDeviceItem* pItem, int nStream, int nChannel, const unsigned char* pVideoBlock,
                      const unsigned char* pAudioBlock);
    int TakeRelayWatch(const XrDeviceItem* pItem, int nStream, int nChannel);
    int StopRelayWatch();
    int ClearRelayWatchInfo();
    int SwitchRelayToMain();
    int SwitchRelayToSub();
    long FindUpstreamNode(const char* szOwnerMac);

    // Actions.
    void SetSelected(int bSelected);
    void SelectWnd();
    void MoveWnd(int x, int y, int nWidth, int nHeight);
    void GetWndRect(QRect* pRect) const;
    void ShowWnd(int nCmdShow);
    int SnapShot(const char* szFolder);
    int StartManualRec(const char* szFolder);
    int StopManualRec();
    int OpenSound();
    int SwitchSpeak();
    void SetSpeakStatus(int nValue);
    int SendPtzCmd(const char* szText);
    void SetRelayPtzDirection(int a, int b, int c);
    void SetRelayPtzAdvance(int a);
    int OnVideoFlip();
    int SetEPtzTool(int nTool);
    int SetFullDisplay();
    int ApplyShowLastFrame();

    // Context-menu commands (also reachable without a menu, for the manager and the tests).
    void OnMenuCommand(UINT nId);
    // Builds the popup the right button opens (position 2 live view, 4 e-map, 6 full screen),
    // with its texts and states; null for the alarm window.
    QMenu* BuildContextMenu();

    // True while a window is being destroyed.
    static bool IsClosingAny() { return s_nClosing > 0; }
    bool IsAlarmWnd() const override { return m_bAlarmWnd != 0; }
    bool IsMapWnd() const override { return m_bMapWnd != 0; }
    QWidget* Surface() const { return m_pSurface; }
    // The cursor the window shows for the current tool.
    const QCursor& ToolCursor() const;

    CResMsgDlg* m_pResMsgDlg = nullptr;
    CVideoManagerDlg* m_pManager = nullptr;
    QWidget* m_pMapVideoDlg = nullptr;
    char m_szManualRecPath[1024] = {};
    int m_nEPtzTool = 0;
    int m_nWndNo = 0;
    int m_bSoundOn = 0;
    int m_bSpeakOn = 0;
    int m_bWatching = 0;
    DevInfoRecord m_DevInfo;
    XrDeviceItem m_RelayItem{};
    CVideoRenderHost* m_pRelayRender = nullptr;
    int m_nRelayStream = -1;
    int m_nRelayChannel = -1;
    unsigned char m_bRelayWatching = 0;
    unsigned char m_bRelaySoundOn = 0;
    QRect m_rcWnd;
    int m_bRecoverSub = 0;
    int m_bAutoSwitched = 0;
    int m_bAlarmWnd = 0;
    int m_bMapWnd = 0;
    int m_bManualRec = 0;
    int m_bTrackingMouse = 0;
    int m_bDragging = 0;
    int m_bSpeakRequested = 0;
    int m_bDragPending = 0;
    int m_bAutoSwitchAllowed = 1;
    QCursor m_hCurArrow;
    QCursor m_hCurEnlarge;
    QCursor m_hCurReduce;
    QCursor m_hCurMove;
    QIcon m_hIcon;
    unsigned char m_bSelected = 0;
    unsigned char m_bInLayout = 0;
    QPixmap m_DragImage;

protected:
    void OnTimer(UINT_PTR id) override;
    void paintEvent(QPaintEvent* e) override;
    // The window's and its surface's input goes through the message pre-translation.
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    int SwitchRelayStream(int nMain);
    void ReleaseOwnPictures(DevInfoRecord* R, const char* who);
    // Message pre-translation (mouse, wheel, keys, leave): true when the event is eaten.
    bool PreTranslate(QEvent* e);
    void RepaintSurface();
    void ClearDevInfo();
    // Opens a new pull of `R`'s channel in `pEvt` (slot 1 or 2); false when the puller refused
    // the address (nothing is then left in the object).
    bool OpenNewStream(DevInfoRecord& R, const DevInfoRecord& dev, CRtspEvents* pEvt, int nSlot, const std::string& url,
                       const char* szLogFmt);
    // A new pull of the wanted stream into a free stream object (or one that feeds nothing else);
    // false when none is free or the puller refused the address.
    bool PullNewStream(DevInfoRecord& R, const DevInfoRecord& dev);
    // Whether an ONVIF record holds the address of the wanted stream.
    bool HasOnvifStreamAddress(const DevInfoRecord& R, const DevInfoRecord& dev) const;
    // Asks the camera for its information on the camera's worker; the answer pulls the stream
    // (or clears the window when there is none) if the window still shows that channel.
    void AskOnvifStreamAddress(const DevInfoRecord& R, const DevInfoRecord& dev);
    void OnOnvifStreamAddress(int nAsk, int nResult, const OnvifInfo& info, const DevInfoRecord& dev);
    // The stream object of the record that draws this window's picture (pRtspEvent1 first).
    CRtspEvents* RenderingObject(DevInfoRecord* R) const;
    int SoundOf(CRtspEvents* pEvt, int bOn) const;
    void ResetEPtzBeforeSwitch();
    int ReopenWithResolution(const char* szResolution);
    CResMsgDlg* MsgBox();
    void ShowNotice(const QString& text);
    void MenuCommandManager(UINT nId);
    void MenuCommandMap(UINT nId);
    void ApplyMenuTexts(QMenu* pMenu);
    void StartDrag();
    void EndDrag(const QPoint& globalPos);
    void AskPresets();

    QWidget* m_pSurface = nullptr;
    // The ONVIF stream-address request the window waits for (0: none) and the last one made.
    int m_nOnvifAsk = 0;
    int m_nOnvifAskSeq = 0;
    // Windows being destroyed (at shutdown the panels above may be gone): they call nothing upward.
    static int s_nClosing;
    QWidget* m_pDragLabel = nullptr;   // the drag image under the cursor while dragging
};
