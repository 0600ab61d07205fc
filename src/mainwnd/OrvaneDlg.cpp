#include "mainwnd/OrvaneDlg.h"
#include "playback/SearchRecDlg.h"

#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/OrvaneApp.h"
#include "app/RecoverFile.h"
#include "app/Settings.h"
#include "cloud/CloudSettings.h"
#include "cloud/ConnectStatus.h"
#include "alarms/AlarmListDlg.h"
#include "alarms/AlmActDlg.h"
#include "alarms/SearchAlarmDlg.h"
#include "alarms/emap/MapDlg.h"
#include "alarms/emap/MapManagerDlg.h"
#include "alarms/emap/MapVideodlg.h"
#include "components/devfinder/DevFinderCtrl.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkEvents.h"
#include "devices/DevLinkObjects.h"
#include "devices/DevTree.h"
#include "devices/OnvifProbe.h"
#include "devices/DeviceListDlg.h"
#include "liveview/AudioCodec.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoManagerDlg.h"
#include "devices/DeviceRemoval.h"
#include "liveview/VideoToolbarDlg.h"
#include "mainwnd/CfgManagerDlg.h"
#include "mainwnd/LoginDlg.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/PageDlg.h"
#include "mainwnd/StartThread.h"
#include "mainwnd/SysSettingDlg.h"
#include "mainwnd/UpstreamLogin.h"
#include "components/xr/XR.h"
#include "platform/AppFolder.h"
#include "platform/SingleInstance.h"
#include "platform/StringTable.h"
#include "tvwall/DrawTVwallDlg.h"
#include "tvwall/TVWallManager.h"
#include "ui/ResMsgDlg.h"
#include "ui/SplashDlg.h"
#include "ui/UiTypes.h"
#include "watch/WatchLink.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <unistd.h>

static void InitMainWndImages() { Q_INIT_RESOURCE(mainwnd_images); }

int GetLocalMac(char* out)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return -1;
    int rc = 1; // no adapter with an address
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        if (ll->sll_halen != 6)
            continue;
        const unsigned char* m = ll->sll_addr;
        if (!(m[0] | m[1] | m[2] | m[3] | m[4] | m[5]))
            continue;
        snprintf(out, 50, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
        rc = 0;
        break;
    }
    freeifaddrs(list);
    return rc;
}

// Called for every attached screen; the primary one (flags not 0) is not an extension screen.
static int DirectXEnumCallback(QScreen* screen, COrvaneDlg* dlg)
{
    WriteLog(6, "DirectXEnumCallback: %s, %s", screen->name().toUtf8().constData(),
             screen->model().toUtf8().constData());
    const QRect work = screen->availableGeometry();
    const QRect mon = screen->geometry();
    const int flags = screen == QGuiApplication::primaryScreen() ? 1 : 0;
    WriteLog(6,
             "DirectXEnumCallback: work.left=%d, work.top=%d,work.right=%d, work.bottom=%d;  monitor.left=%d,"
             "monitor.top=%d, monitor.right=%d, monitor.bottom=%d, dwFlags=%d",
             work.left(), work.top(), work.left() + work.width(), work.top() + work.height(), mon.left(), mon.top(),
             mon.left() + mon.width(), mon.top() + mon.height(), flags);
    if (flags != 0)
        return 1;
    ExtScreenInfo info;
    info.rcMonitor = mon;
    info.rcWork = work;
    dlg->m_lstExtScreen.push_back(info);
    return 1;
}

COrvaneDlg::COrvaneDlg() : CDialog(nullptr)
{
    static const bool images = (InitMainWndImages(), true);
    (void)images;
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    memset(m_szLocalMac, 0, sizeof m_szLocalMac);
    const struct {
        CGdipButton* button;
        int id;
    } buttons[] = {{&m_btnClose, IDC_BTN_CLOSE}, {&m_btnMin, IDC_BTN_MIN},     {&m_btnSetting, IDC_BTN_SETTING},
                   {&m_btnPtz, IDC_BTN_PTZ},     {&m_btnAlarm, IDC_BTN_ALARM}, {&m_btnMax, IDC_BTN_MAX}};
    for (const auto& b : buttons) {
        b.button->setParent(this);
        SetDlgCtrlID(b.button, b.id);
    }
    connect(&m_btnClose, &QPushButton::clicked, this, [this]() { OnBnClickedBtnClose(); });
    connect(&m_btnMax, &QPushButton::clicked, this, [this]() { OnBnClickedBtnMax(); });
    connect(&m_btnMin, &QPushButton::clicked, this, [this]() { OnBnClickedBtnMin(); });
    connect(&m_btnAlarm, &QPushButton::clicked, this, [this]() { OnBnClickedBtnAlarm(); });
    // The settings menu and the PTZ panel come with the main window's commands.
    connect(&m_btnSetting, &QPushButton::clicked, this, [this]() { OnBnClickedBtnSetting(); });
    connect(&m_btnPtz, &QPushButton::clicked, this, [this]() { OnBnClickedBtnPtz(); });
    MapMessage(WM_START_THREAD_DONE, [this](WPARAM w, LPARAM l) { return OnStartThreadDone(w, l); });
    MapCloudMessages();
    MapRelayServerMessages();
    MapUpstreamMessages();
    MapRelayRecMessages();
    qApp->installEventFilter(this);
}

COrvaneDlg::~COrvaneDlg()
{
    // An add of found devices still running ends now, so none of them is lost.
    m_foundAdd.Finish();
    qApp->removeEventFilter(this);
    JoinStartThread();
    StopQv2Login();
    StopOnvifWorkers();
    StopCloudWork();
    DestroyActiveDlg();
    // The talk events may have been wired with the device tree alone.
    WireTalkEvents(false);
    delete m_pAudioCodec;
    m_pAudioCodec = nullptr;
    delete m_pSearchCtrlDisp;
    m_pSearchCtrlDisp = nullptr;
    if (g_pMainDlg == this)
        g_pMainDlg = nullptr;
}

BOOL COrvaneDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Window icon; the global pointer lets the pages reach the main window from here on.
    setWindowIcon(QIcon(QStringLiteral(":/qv/images/128.svg")));
    g_pMainDlg = this;
    // The main window covers the whole screen.
    setGeometry(0, 0, g_nScreenWidth, g_nScreenHeight);
    // The local MAC address, which the relay keys, the relay state reports and the record schemes
    // carry: the relay setting when the operator set one, else the first adapter's, else one made
    // up and kept, so two clients on one host name their channels apart.
    memset(m_szLocalMac, 0, sizeof m_szLocalMac);
    LoadRelayNodeMac(m_szLocalMac, sizeof m_szLocalMac);
    // Pictures and captions of the PTZ and alarm buttons under the device panel.
    m_btnPtz.LoadImageFromResource(161, "PNG");
    m_btnPtz.SetCaption(LoadStringW(250));
    m_btnAlarm.LoadImageFromResource(162, "PNG");
    m_btnAlarm.SetCaption(LoadStringW(251));
    // Extension screens are found before the pages are made: each gets a video manager of its own.
    EnumExtScreens();
    // The cloud connection-status sender. The cloud settings are read (and written empty
    // when absent, so an operator finds them).
    LoadCloudSettings();
    StartConnectStatusSender();
    // ONVIF workers: device probing and alarm subscriptions.
    StartOnvifWorkers();
    // The live view saved at the last close, to be reopened.
    LoadRecoverInfo();
    // All pages and panels of the main window.
    CreateActiveDlg();
    // The PTZ keyboard, when its settings page found it switched on.
    StartPtzKeyboard();
    // The live page is the one shown first.
    if (m_pVideoManagerDlg)
        m_pVideoManagerDlg->show();
    // Window title from the settings.
    setWindowTitle(QString::fromUtf8(g_strTitle.c_str()));
    // The device tree fills shortly after start-up; the marquee runs only when there is text to show.
    SetTimer(TIMER_INIT_TREE, 500);
    if (!g_strDispInfo.empty())
        SetTimer(TIMER_MARQUEE, 200);
    // The splash screen goes once the main window is ready.
    if (g_pSplashDlg)
        g_pSplashDlg->hide();
    // The first page the rights allow.
    if (g_UserRights.SurPTZ)
        m_pPageDlg->OnBnClickedBtnLive();
    else if (g_UserRights.Record)
        m_pPageDlg->OnBnClickedBtnRecSearch();
    else if (g_UserRights.Alarm)
        m_pPageDlg->OnBnClickedBtnAlarmSearch();
    else if (g_UserRights.UserManager)
        m_pPageDlg->OnBnClickedBtnConfig();
    // The relay library posts its requests and answers to this window and asks it which upstream
    // node serves a key; the record callbacks reach the record search page.
    XR_SetMsgWnd(GetSafeHwnd());
    XR_SetNodeMac(m_szLocalMac);
    UpdateRelayNodeTable(m_szLocalMac);
    XR_SetGetUserIdCallback(RelayGetUserIdCallback, this);
    RegisterRelayRecCallbacks();
    // The QV2 and UDP login objects are made later, by their timers.
    m_pQv2Login = nullptr;
    m_pUdpLogin = nullptr;
    // The device search control of the start-up search.
    if (!m_pSearchCtrlDisp)
        m_pSearchCtrlDisp = new CDevFinderCtrl;
    // The retry thread of upstream relay nodes that refused or were lost (once per process).
    StartUpstreamLoginThread(GetSafeHwnd());
    // Periodic work: the QV2 login (local login only), the remote device list, the UDP login
    // (cloud login only), the watch start and the ARP flush.
    if (LoginType == 0)
        SetTimer(TIMER_QV2_LOGIN, 3000);
    SetTimer(TIMER_REMOTE_DEVICES, 5000);
    if (LoginType != 0)
        SetTimer(TIMER_UDP_LOGIN, 5000);
    SetTimer(TIMER_START_WATCH, 5000);
    SetTimer(TIMER_ARP_FLUSH, 60000);
    // A second start of the program raises this window.
    if (g_hInstanceSemaphore) {
        g_hInstanceSemaphore->SetRaiseHandler([this]() {
            if (isMinimized())
                showNormal();
            raise();
            activateWindow();
            return true;
        });
    }
    // With no device yet, a local login searches the LAN for devices shortly after start-up.
    if (g_lstDevInfo.empty() && LoginType == 0)
        SetTimer(TIMER_DEVICE_SEARCH, 1500);
    // Cloud views opened a while ago are aged into connection reports.
    SetTimer(TIMER_RCV_STATUS, 1000);
    return 1;
}

void COrvaneDlg::EnumExtScreens()
{
    m_lstExtScreen.clear();
    for (QScreen* screen : QGuiApplication::screens())
        DirectXEnumCallback(screen, this);
}

void COrvaneDlg::CreateActiveDlg()
{
    WriteLog(6, "COrvaneDlg::CreateActiveDlg():Begin create active dialog...");
    const int H = g_nLayoutScreenHeight;
    // The PTZ code reaches this window through its hooks from now on.
    WirePtzHooks();
    // The settings pages, the tool bar and the live view reach the device tree, the settings
    // frame and the tool bar through their hooks from the first page on.
    WireToolbarLiveViewHooks();
    // System settings frame: first, as the live view and the record search page read its
    // storage page.
    m_pSysSettingDlg = new CSysSettingDlg(this);
    m_pSysSettingDlg->Create();
    // The alarm pages reach the main window through their hooks from now on.
    WireAlarmHooks();
    // Alarm pop-up: a top-level window of its own, hidden until the first alarm with linkage.
    // Owned by this window (it keeps its own window flags): this window runs modally, and Qt gives
    // no input to a window the modal one does not own. Deleted below before the owner's own clean-up.
    m_pAlmActDlg = new CAlmActDlg(this);
    m_pAlmActDlg->Create();
    // Caption buttons.
    m_btnClose.LoadImageFromResource(150, "PNG");
    m_btnMin.LoadImageFromResource(152, "PNG");
    m_btnMax.LoadImageFromResource(368, "PNG");
    m_btnSetting.LoadImageFromResource(151, "PNG");
    m_btnClose.SetTooltipW(LoadStringW(255), 1);
    m_btnMax.SetTooltipW(LoadStringW(1510), 1);
    m_btnMin.SetTooltipW(LoadStringW(256), 1);
    m_btnSetting.SetTooltipW(LoadStringW(257), 1);
    PlaceCaptionButtons();
    for (CGdipButton* b : {&m_btnClose, &m_btnMax, &m_btnMin, &m_btnSetting})
        b->show();
    // Tab bar.
    m_pPageDlg = new CPageDlg(this);
    m_pPageDlg->Create();
    m_pPageDlg->setGeometry(0, LayoutTop() - 35, 1030, 34);
    m_pPageDlg->show();
    // Live-view tool bar at (10, T - 1, W - 18, 40).
    CreateToolbar();
    // Log tool bar (CLogToolDlg, 141): never shown.
    // Device panel.
    m_pDeviceListDlg = new CDeviceListDlg(this);
    m_pDeviceListDlg->Create();
    m_pDeviceListDlg->setGeometry(10, LayoutTop() + 39, 219, H - LayoutTop() - 95);
    m_pDeviceListDlg->show();
    // PTZ button (1061) under the device panel.
    m_btnPtz.setGeometry(10, H - 56, 219, 23);
    // PTZ panel, hidden until "PTZ Control" shows it.
    CreatePtzPanel();
    // Alarm button (1062) at the bottom of the device panel.
    m_btnAlarm.setGeometry(10, H - 33, 219, 23);
    // Alarm list, hidden until button 1062 shows it.
    m_pAlarmListDlg = new CAlarmListDlg(this);
    m_pAlarmListDlg->setGeometry(10, H - 310, 219, 277);
    m_pAlarmListDlg->m_pAlmActDlg = m_pAlmActDlg;
    m_pAlmActDlg->m_pAlarmListDlg = m_pAlarmListDlg;
    m_pAlarmListDlg->Create();
    m_pAlarmListDlg->hide();
    // Configuration centre over (10, T - 1) - (W - 8, SH - 10), hidden.
    m_pCfgManagerDlg = new CCfgManagerDlg(CfgCentreRect(), this);
    m_pCfgManagerDlg->setGeometry(CfgCentreRect());
    m_pCfgManagerDlg->Create();
    m_pCfgManagerDlg->hide();
    // The live view reaches the main window through its hooks from now on.
    WireLiveViewHooks();
    // So do the device page, the device removal and the device panel's commands.
    WireDeviceHooks();
    // Main video manager over the page rectangle, a child of the main window (the live page).
    {
        const QRect P = PageRect();
        m_pVideoManagerDlg = new CVideoManagerDlg(P.left(), P.top(), P.right() + 1, P.bottom() + 1, this, 0);
        m_pVideoManagerDlg->m_nMonitorNum = 0;
        m_pVideoManagerDlg->Create();
    }
    // One video manager per extension screen, a window of its own on that monitor.
    for (size_t n = 0; n < m_lstExtScreen.size(); ++n) {
        ExtScreenInfo& screen = m_lstExtScreen[n];
        const QRect& mon = screen.rcMonitor;
        // A window of its own (its flags say so) owned by this modal window, or it takes no input.
        screen.pVideoManager = new CVideoManagerDlg(mon.left(), mon.top(), mon.right() + 1, mon.bottom() + 1, this, 1);
        screen.pVideoManager->m_nMonitorNum = static_cast<int>(n) + 1;
        screen.pVideoManager->Create();
        if (MonitorMode != 0)
            screen.pVideoManager->show();
        else
            screen.pVideoManager->hide();
    }
    // Message box.
    m_pResMsgDlg = new CResMsgDlg(this);
    m_pResMsgDlg->Create();
    // Alarm search page over the page rectangle, hidden.
    m_pSearchAlarmDlg = new CSearchAlarmDlg(PageRect(), this);
    m_pSearchAlarmDlg->Create();
    m_pSearchAlarmDlg->hide();
    // Record search page over the page rectangle, hidden.
    CreateRecSearchPage();
    // TV wall page over the page rectangle, hidden.
    m_pTVWallManager = new CTVWallManager(PageRect(), this);
    m_pTVWallManager->Create();
    m_pTVWallManager->hide();
    // E-map page over the page rectangle, hidden.
    m_pMapManagerDlg = new CMapManagerDlg(PageRect(), this);
    m_pMapManagerDlg->Create();
    m_pMapManagerDlg->hide();
    // TV-wall layout dialog: a window of its own, shown by the tool bar's layout button. It is
    // owned by the main window, which runs modally: a window without an owner would take no input.
    m_pDrawTVwallDlg = new CDrawTVwallDlg(m_pTVWallManager->m_pTVWallDlg, this);
    m_pDrawTVwallDlg->Create();
    WriteLog(6, "COrvaneDlg::CreateActiveDlg():End create active dialog...");
}

void COrvaneDlg::DestroyActiveDlg()
{
    if (!m_pPageDlg && !m_pResMsgDlg && !m_pDeviceListDlg && !m_pVideoManagerDlg && !m_pCfgManagerDlg &&
        !m_pSysSettingDlg && !m_pAlarmListDlg && !m_pAlmActDlg && !m_pSearchAlarmDlg && !m_pMapManagerDlg &&
        !m_pVideoToolbarDlg && !m_pTVWallManager && !m_pDrawTVwallDlg && !m_pSearchRecDlg)
        return;
    WriteLog(6, "COrvaneDlg::DestroyActiveDlg(): Begin destroy active dialog.");
    // The marquee's picture and saved background.
    m_bmpMarquee = QPixmap();
    m_bMarqueeBkSaved = 0;
    // The PTZ keyboard.
    DestroyPtzKeyboard();
    // The video managers; nothing of the live view calls up into this window afterwards.
    m_pCurVideoManager = nullptr;
    delete m_pVideoManagerDlg;
    m_pVideoManagerDlg = nullptr;
    for (ExtScreenInfo& screen : m_lstExtScreen) {
        delete screen.pVideoManager;
        screen.pVideoManager = nullptr;
    }
    UnwireLiveViewHooks();
    UnwireDeviceHooks();
    // Tab bar, tool bar, (log tool bar,) device panel, PTZ panel, alarm list and alarm search.
    delete m_pPageDlg;
    m_pPageDlg = nullptr;
    DestroyToolbar();
    delete m_pDeviceListDlg;
    m_pDeviceListDlg = nullptr;
    DestroyPtzPanel();
    if (m_pAlmActDlg)
        m_pAlmActDlg->m_pAlarmListDlg = nullptr;
    delete m_pAlarmListDlg;
    m_pAlarmListDlg = nullptr;
    delete m_pSearchAlarmDlg;
    m_pSearchAlarmDlg = nullptr;
    // Record search page (players first).
    DestroyRecSearchPage();
    // Configuration centre.
    delete m_pCfgManagerDlg;
    m_pCfgManagerDlg = nullptr;
    // Message box, then the alarm pop-up.
    delete m_pResMsgDlg;
    m_pResMsgDlg = nullptr;
    delete m_pAlmActDlg;
    m_pAlmActDlg = nullptr;
    // TV wall, e-map and TV-wall layout (which edits the TV wall's grid: it goes first).
    delete m_pDrawTVwallDlg;
    m_pDrawTVwallDlg = nullptr;
    delete m_pTVWallManager;
    m_pTVWallManager = nullptr;
    delete m_pMapManagerDlg;
    m_pMapManagerDlg = nullptr;
    // System settings frame.
    delete m_pSysSettingDlg;
    m_pSysSettingDlg = nullptr;
    // Talk-back audio: no talk event reaches this window any more, and the decoder goes.
    UnwireAlarmHooks();
    UnwirePtzHooks();
    WireTalkEvents(false);
    delete m_pAudioCodec;
    m_pAudioCodec = nullptr;
    WriteLog(6, "COrvaneDlg::DestroyActiveDlg(): End destroy active dialog.");
}

void COrvaneDlg::OnBnClickedBtnClose()
{
    // No more pop-ups; the pop-up closes with its talk, sound and video, and the tool bar's
    // alarm-link button shows its "off" picture.
    if (m_pAlarmListDlg)
        m_pAlarmListDlg->m_bAlarmLinkage = 0;
    if (m_pAlmActDlg)
        m_pAlmActDlg->OnClose();
    if (m_pVideoToolbarDlg)
        m_pVideoToolbarDlg->SetButtonImage(IDC_TB_ALARM_LINK, 230);
    // Message boxes of a device's web page close first.
    for (const char* title : {"来自网页的消息", "Windows Internet Explorer", "Microsoft Internet Explorer",
                              "Message from webpage"}) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->windowTitle() == QString::fromUtf8(title)) {
                w->raise();
                w->activateWindow();
                w->close();
                break;
            }
        }
    }
    m_bExiting = 1;
    if (ExitConfirm == 1) {
        CLoginDlg dlg(nullptr, LOGINDLG_CONFIRM, 0);
        if (dlg.DoModal() == IDCANCEL) {
            m_bExiting = 0;
            return;
        }
    }
    SetTimer(TIMER_EXIT, 500);
}

void COrvaneDlg::JoinStartThread()
{
    if (!m_pStartThread)
        return;
    m_pStartThread->Join();
    delete m_pStartThread;
    m_pStartThread = nullptr;
}

void COrvaneDlg::StopAndClose()
{
    if (m_bCanClose)
        return; // the close road runs once
    // The record engine and the disk-space guard stop before anything else.
    StopRecordThreads();
    m_bCanClose = 1;
    // A watchdog starter still at work finishes first, so no watch begins after the close notice.
    JoinStartThread();
    // The watch acknowledges the close notice; a notice that gets no answer is sent again, and
    // should it still be lost, the watch takes the exit code 0 of this clean end instead.
    if (WatchLink::HasReportLine()) {
        bool acknowledged = false;
        for (int attempt = 0; attempt < 3 && !acknowledged; ++attempt)
            acknowledged = WatchLink::TellClose(getpid());
        if (!acknowledged)
            WriteLog(3, "COrvaneDlg::StopAndClose: the watch did not acknowledge the clean close");
    } else {
        WatchLink::TellClose(getpid());
    }
    if (g_hInstanceSemaphore)
        g_hInstanceSemaphore->SetRaiseHandler(nullptr);
    OnClose();
}

void COrvaneDlg::OnClose()
{
    if (!m_bCanClose)
        return;
    // The ONVIF workers stop and every alarm subscription is cancelled.
    StopOnvifWorkers();
    // The upstream channels shown now are asked for again at the next start.
    SaveRemoteDevInfo();
    // Every relay serving thread ends, and the record search page's relayed playbacks stop.
    StopRelayRecordings();
    // The alarm log saver writes what is queued and ends; the close waits for it.
    if (m_pAlarmListDlg)
        m_pAlarmListDlg->StopSaver();
    // Timers that touch the pages stop before the pages go.
    for (UINT_PTR id : {static_cast<UINT_PTR>(100), TIMER_INIT_TREE, TIMER_ALARM_BLINK, TIMER_ALARM_BUTTON})
        KillTimer(id);
    // Forwarding to relay clients ends.
    StopAllForward();
    // The live view is saved for the next start, then every watch ends.
    WriteLog(6, "COrvaneDlg::OnClose():save the surveillance status");
    if (m_pVideoManagerDlg)
        m_pVideoManagerDlg->CollectRecoverInfo();
    SaveRecoverInfo();
    if (m_pVideoManagerDlg)
        m_pVideoManagerDlg->RemoveAllWatch();
    // The extension screens' windows are not saved, but they let go of their streams too before
    // the stream objects are released below.
    for (CVideoManagerDlg* m : ExtVideoManagers(true))
        m->RemoveAllWatch();
    // So do the alarm pop-up's and the e-map's video windows.
    if (m_pAlmActDlg)
        m_pAlmActDlg->OnClose();
    if (CMapVideodlg* v = MapVideo())
        v->OnClose();
    // The start-up login pass ends, then upstream relay nodes are logged out.
    StopQv2Login();
    LogOutUpstreamNodes();
    // The device tree's P2P online check ends before the objects it uses go.
    CDevTree::GetInstance()->StopP2pPoll();
    // The device link controls are released, so no device event arrives any more.
    WriteLog(6, "COrvaneDlg::OnClose():Release all com control.");
    if (g_pDevLinkCtrl) {
        if (g_pDevLinkEvents)
            g_pDevLinkCtrl->Unadvise(g_pDevLinkEvents);
        g_pDevLinkCtrl->DevLinkReleaseAll();
        delete g_pDevLinkCtrl;
        g_pDevLinkCtrl = nullptr;
    }
    delete g_pDevLinkEvents;
    g_pDevLinkEvents = nullptr;
    // Every RTSP pull stops.
    WriteLog(6, "COrvaneDlg::OnClose(): RTSP pull control stop all.");
    if (g_pStreamFetchCtrl)
        g_pStreamFetchCtrl->StreamFetchStopAll();
    // Stream objects of removed devices still waiting for their release go first.
    FlushRetiredStreamObjects();
    // Every stream object goes, also without a puller (none is left behind), and no record
    // keeps a pointer to a released object.
    WriteLog(6, "COrvaneDlg::OnClose(): Delete pRtspEvent1 && pRtspEvent2");
    for (DevInfoRecord& rec : g_lstDevInfo) {
        for (CRtspEvents** ev : {&rec.pRtspEvent1, &rec.pRtspEvent2}) {
            if (!*ev)
                continue;
            if (g_pStreamFetchCtrl)
                g_pStreamFetchCtrl->Unadvise(*ev);
            delete *ev;
            *ev = nullptr;
        }
        rec.DevLinkCtrl = nullptr;
        rec.pDevLinkEvents = nullptr;
    }
    // The stream fetch control goes once no stream object is left.
    delete g_pStreamFetchCtrl;
    g_pStreamFetchCtrl = nullptr;
    // The relay server stops.
    XR_StopXR();
    // The cloud alarm session logs out (under a cloud login) and ends, and so do the
    // connection-status sender and the cloud requests still on their way.
    StopCloudWork();
    // A watchdog starter still at work ends before the pages go.
    JoinStartThread();
    DestroyActiveDlg();
    // The dialog's modal loop ends.
    CDialog::EndDialog(IDCANCEL);
}

LRESULT COrvaneDlg::OnStartThreadDone(WPARAM, LPARAM)
{
    JoinStartThread();
    return 0;
}

void COrvaneDlg::closeEvent(QCloseEvent* e)
{
    // The window manager's close (WM_CLOSE) is dropped until the close road allows it.
    e->ignore();
    OnClose();
}

void COrvaneDlg::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::WindowStateChange)
        m_bMinimized = isMinimized() ? 1 : 0;
    CDialog::changeEvent(e);
}

// Keys that never close the window: Enter, Space, Esc and Alt+F4 are swallowed before any other
// handling. Text boxes keep their Space (and multi-line ones their Enter) so that names with
// blanks can be typed.
bool COrvaneDlg::eventFilter(QObject* obj, QEvent* e)
{
    if (e->type() != QEvent::KeyPress || !obj->isWidgetType())
        return false;
    auto* w = static_cast<QWidget*>(obj);
    if (w->window() != this)
        return false;
    auto* k = static_cast<QKeyEvent*>(e);
    const bool multiLine = qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w);
    const bool textBox = multiLine || qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w);
    switch (k->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return !multiLine;
    case Qt::Key_Space:
        return !textBox;
    case Qt::Key_Escape:
        // The main video manager and the record search page leave their full screens.
        if (m_pVideoManagerDlg)
            m_pVideoManagerDlg->OnKeyDown(kWmKeyDown, kVkEscape);
        if (m_pSearchRecDlg && m_pSearchRecDlg->m_bFullScreen)
            m_pSearchRecDlg->SwitchFullScreen();
        return true;
    case Qt::Key_F4:
        return (k->modifiers() & Qt::AltModifier) != 0;
    default:
        return false;
    }
}
