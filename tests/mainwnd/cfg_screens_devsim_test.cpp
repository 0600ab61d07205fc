// The configuration centre and the system settings with a second (offscreen) screen and simulated
// devices on loopback: the centre moved to the extension screen and back; extension screens
// switched off while the centre sits there (its views stop, its manager hides, the page comes
// back); time synchronisation sent to every device at OK and the devices setting their clocks; a
// snapshot of a live window landing in the folder saved on the storage page; and the remote
// configuration of a playing window's camera, from the window's command to the camera.
#include "MainWndTestEnv.h"

#include "app/DevInfoFile.h"
#include "app/RecoverFile.h"
#include "components/devicesetup/DeviceSetup.h"
#include "components/devicesetup/DeviceSetupScreen.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "devices/DeviceListDlg.h"
#include "devices/RemoteConfigDlg.h"
#include "devsim/DevSim.h"
#include "devsim/DevSimRtsp.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "mainwnd/CfgManagerDlg.h"
#include "mainwnd/ConfigToolDlg.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "mainwnd/PageDlg.h"
#include "mainwnd/SetSwitchStreamDlg.h"
#include "mainwnd/SettingAlarmAudio.h"
#include "mainwnd/SettingSavePath.h"
#include "mainwnd/SettingUserInfoDlg.h"
#include "mainwnd/SysSettingDlg.h"
#include "support/QtWait.h"
#include "watch/WatchLink.h"

#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <unistd.h>

// The simulator's RTSP server runs GStreamer in this process; GLib keeps a buffer of its own
// for the process's lifetime.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace {

const char kPassword[] = "cfg-pw";
constexpr UINT kMoveToScreen1 = 32866;

void Pump(int ms)
{
    WaitFor([] { return false; }, ms);
}

void Tick(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); }

int64_t PicturesShown(const DevInfoRecord* r)
{
    int64_t n = 0;
    for (CRtspEvents* ev : {r->pRtspEvent1, r->pRtspEvent2})
        if (ev && ev->m_pMediaRender)
            n = std::max<int64_t>(n, ev->m_pMediaRender->GetStats(ev->m_nRenderId).picturesShown);
    return n;
}

int Watching(CVideoManagerDlg* m)
{
    int n = 0;
    for (int i = 0; i < 64; ++i)
        n += m->m_pVideoWnd[i] && m->m_pVideoWnd[i]->m_bWatching;
    return n;
}

class CfgScreens : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's screens come from its configuration file: the main one and one beside it.
        ASSERT_EQ(QGuiApplication::screens().size(), 2) << "run with the two-screen offscreen configuration";
        const QRect main = QGuiApplication::primaryScreen()->geometry();
        g_nScreenWidth = main.width();
        g_nScreenHeight = main.height();
        g_nLayoutScreenHeight = main.height();
        g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
        CopyText(g_szLoginUser, "admin");
        ExitConfirm = 0;
        MonitorMode = 1;
        DefDisplayMode = 4;
        savedSync = SyncTime;
        savedBrowse = CSettingSavePath::s_fnBrowseFolder;
    }
    void TearDown() override
    {
        if (dlg && !dlg->m_bCanClose)
            dlg->StopAndClose();
        dlg.reset();
        WatchLink::TellEnd(getpid());
        DeviceListRouteTable() = DeviceListRoutes{};
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
        g_lstRecoverInfo.clear();
        SyncTime = savedSync;
        MonitorMode = 1;
        CSettingSavePath::s_fnBrowseFolder = savedBrowse;
    }

    DevInfoRecord Camera(const char* addr, const char* name, bool rtsp)
    {
        DevSimDeviceConfig c;
        c.address = addr;
        c.cmdPort = 0;
        c.videoPort = 0;
        c.rtsp = rtsp;
        c.password = kPassword;
        const int d = sim.AddDevice(c);
        EXPECT_GE(d, 0) << addr;
        const DevSimDeviceState s = sim.GetDevice(d);
        DevInfoRecord r;
        r.DevType = 1;
        CopyText(r.DevId, addr);
        CopyText(r.DevName, name);
        CopyText(r.GroupName, "Default");
        CopyText(r.IPAddr, addr);
        CopyText(r.LoginName, "admin");
        CopyText(r.LoginPsw, kPassword);
        r.PtzPort = s.config.cmdPort;
        r.VideoPort = s.config.videoPort;
        return r;
    }

    // The device file as a start-up finds it, then the main window's start with the devices
    // logging in.
    void Open(const std::vector<DevInfoRecord>& recs)
    {
        std::filesystem::create_directories(env.Home().File("Config"));
        LoadDevInfo();
        g_lstDevInfo.assign(recs.begin(), recs.end());
        g_lstDevGroupInfo.clear();
        DevGroupInfoRecord g{};
        CopyText(g.GroupName, "Default");
        g.nType = 1;
        g_lstDevGroupInfo.push_back(g);
        SaveDevInfo();
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
        ASSERT_EQ(LoadDevInfo(), 0);
        dlg = std::make_unique<COrvaneDlg>();
        dlg->Create();
        dlg->KillTimer(TIMER_START_WATCH);
        dlg->KillTimer(TIMER_DEVICE_SEARCH); // no start-up device search in this test
        dlg->show();
        ASSERT_TRUE(WaitFor(
            [&] {
                int online = 0;
                for (auto& r : g_lstDevInfo)
                    online += r.Online == 1;
                return online >= static_cast<int>(recs.size());
            },
            20000))
            << "the devices log in";
        ASSERT_EQ(dlg->m_lstExtScreen.size(), 1u);
        c = dlg->m_pCfgManagerDlg;
        ASSERT_NE(c, nullptr);
    }

    // The tab bar's move command for the configuration tab, to extension screen 1.
    void MoveCentreToScreen1()
    {
        dlg->m_pPageDlg->m_hMenuTab = dlg->m_pPageDlg->GetDlgItem(IDC_BTN_CONFIG);
        dlg->OnMenuCommand(kMoveToScreen1);
    }

    DevInfoRecord* Find(const char* name)
    {
        for (auto& r : g_lstDevInfo)
            if (std::strcmp(r.DevName, name) == 0)
                return &r;
        return nullptr;
    }

    MainWndTestEnv env;
    CDevSim sim;
    std::unique_ptr<COrvaneDlg> dlg;
    CCfgManagerDlg* c = nullptr;
    SyncTimeSetting savedSync{};
    std::function<QString(QWidget*, const QString&, const QString&)> savedBrowse;
};

} // namespace

TEST_F(CfgScreens, TheCentreMovesToTheExtensionScreenAndBack)
{
    ASSERT_NO_FATAL_FAILURE(Open({}));
    ExtScreenInfo& screen = dlg->m_lstExtScreen.front();
    CVideoManagerDlg* ext = screen.pVideoManager;
    ASSERT_TRUE(ext->isVisible());
    const QRect monitor = screen.rcMonitor;
    ASSERT_EQ(monitor, QGuiApplication::screens().at(1)->geometry());

    MoveCentreToScreen1();
    EXPECT_TRUE(c->isWindow());
    EXPECT_TRUE(c->isVisible());
    EXPECT_EQ(c->geometry(), monitor);
    EXPECT_EQ(c->m_nMonitor, 1);
    EXPECT_EQ(c->m_bOnExtScreen, 1);
    EXPECT_EQ(screen.nPage, PAGE_CONFIG);
    EXPECT_EQ(dlg->GetPageExtScreen(PAGE_CONFIG), 1);
    EXPECT_FALSE(ext->isVisible()) << "the screen gave up its video manager";
    EXPECT_EQ(g_nCfgPage, 0) << "device management on the extension screen";
    // Laid out in its own client area.
    EXPECT_EQ(c->m_pConfigToolDlg->geometry(), QRect(0, 0, monitor.width(), 40));
    EXPECT_EQ(c->m_rcPage, QRect(QPoint(225, 40), QPoint(monitor.width() - 1, monitor.height() - 1)));
    EXPECT_TRUE(c->m_pDeviceListDlg->isVisible());

    // The main window's page switches leave it there; its tab does nothing while it is away.
    dlg->m_pPageDlg->OnBnClickedBtnRecSearch();
    dlg->m_pPageDlg->OnBnClickedBtnLive();
    EXPECT_TRUE(c->isVisible());
    dlg->m_pPageDlg->OnBnClickedBtnConfig();
    EXPECT_EQ(g_nCurPage, PAGE_LIVE);
    // Its sub-pages are used there, and a new window size does not pull it back.
    QTest::mouseClick(c->m_pConfigToolDlg->Button(CConfigToolDlg::IDC_BTN_USER), Qt::LeftButton);
    EXPECT_EQ(g_nCfgPage, 1);
    EXPECT_TRUE(c->m_pSettingUserInfoDlg->isVisible());
    EXPECT_EQ(c->m_pSettingUserInfoDlg->geometry(), c->m_rcPage);
    dlg->ApplyWindowSize(0);
    EXPECT_EQ(c->geometry(), monitor);
    dlg->ApplyWindowSize(1);
    // The move menu marks the screen it is on.
    QMenu menu;
    for (UINT id : {32866u, 32867u, 32868u})
        menu.addAction(QString())->setData(id);
    dlg->m_pPageDlg->OnInitMenuPopup(&menu);
    EXPECT_TRUE(menu.actions().at(0)->isChecked());
    EXPECT_NE(env.Log().find("CPageDlg: init config button menu, nMonitor=1"), std::string::npos);

    // The same command again brings it home: hidden until the tab asks for it.
    MoveCentreToScreen1();
    EXPECT_FALSE(c->isWindow());
    EXPECT_EQ(c->parentWidget(), dlg.get());
    EXPECT_FALSE(c->isVisible());
    EXPECT_EQ(c->m_nMonitor, 0);
    EXPECT_EQ(c->m_bOnExtScreen, 0);
    EXPECT_EQ(screen.nPage, 0);
    EXPECT_TRUE(ext->isVisible());
    dlg->m_pPageDlg->OnBnClickedBtnConfig();
    EXPECT_EQ(g_nCurPage, PAGE_CONFIG);
    EXPECT_TRUE(c->isVisible());
    EXPECT_EQ(c->geometry(), c->m_rcNormal);
    EXPECT_EQ(c->m_pConfigToolDlg->width(), c->m_rcNormal.width());
}

TEST_F(CfgScreens, ExtensionScreensSwitchedOffStopTheirViewsAndBringThePageBack)
{
    if (!CDevSimRtsp::Available())
        GTEST_SKIP() << "built without GStreamer's RTSP server";
    ASSERT_NO_FATAL_FAILURE(Open({Camera("127.0.0.61", "Side-1", true)}));
    ExtScreenInfo& screen = dlg->m_lstExtScreen.front();
    CVideoManagerDlg* ext = screen.pVideoManager;
    ASSERT_EQ(ext->AddWatch(0, Find("Side-1"), 1, 0, 0, 1, 0, 1), 0);
    ASSERT_TRUE(WaitFor([&] { return PicturesShown(Find("Side-1")) > 2; }, 20000)) << "the extension screen shows the camera";
    MoveCentreToScreen1();
    ASSERT_EQ(screen.nPage, PAGE_CONFIG);
    ASSERT_EQ(Watching(ext), 1) << "a hidden manager keeps its views";

    dlg->OnSysConfig();
    CSysSettingDlg* frame = dlg->m_pSysSettingDlg;
    frame->m_tabCtrl.setCurrentIndex(CSysSettingDlg::TAB_DISPLAY);
    auto* box = frame->m_pSwitchStreamDlg->GetDlgItemAs<QCheckBox>(CSetSwitchStreamDlg::IDC_CHECK_EXTSCREEN);
    ASSERT_TRUE(box->isChecked());
    Tick(box);
    EXPECT_EQ(MonitorMode, 0);
    EXPECT_EQ(Watching(ext), 0) << "its views stop";
    EXPECT_EQ(Find("Side-1")->bWatching, 0);
    EXPECT_FALSE(ext->isVisible());
    EXPECT_EQ(screen.nPage, 0);
    EXPECT_FALSE(c->isWindow()) << "the centre is back in the main window";
    EXPECT_EQ(c->m_nMonitor, 0);
    // On again: the manager comes back, empty.
    Tick(box);
    EXPECT_EQ(MonitorMode, 1);
    EXPECT_TRUE(ext->isVisible());
}

TEST_F(CfgScreens, TimeSynchronisationReachesEveryDeviceAtOk)
{
    ASSERT_NO_FATAL_FAILURE(Open({Camera("127.0.0.62", "Clock-1", false), Camera("127.0.0.63", "Clock-2", false)}));
    for (int d = 0; d < 2; ++d)
        sim.WithDevice(d, [](DevSimDeviceState& st) { st.clockOffset = -3600; });
    auto syncs = [&](int d) { return sim.GetDevice(d).timeSyncs; };
    auto offset = [&](int d) { return sim.GetDevice(d).clockOffset; };
    ASSERT_EQ(syncs(0) + syncs(1), 0) << "synchronisation is off at first";

    dlg->OnSysConfig();
    CSysSettingDlg* frame = dlg->m_pSysSettingDlg;
    frame->m_tabCtrl.setCurrentIndex(CSysSettingDlg::TAB_ALARM);
    CSettingAlarmAudio* page = frame->m_pAlarmAudioDlg;
    auto* sync = page->GetDlgItemAs<QCheckBox>(CSettingAlarmAudio::IDC_CHECK_SYNCTIME);
    auto* interval = page->GetDlgItemAs<QLineEdit>(CSettingAlarmAudio::IDC_EDIT_INTERVAL);
    auto* diff = page->GetDlgItemAs<QLineEdit>(CSettingAlarmAudio::IDC_EDIT_DIFF);
    auto* ok = page->GetDlgItemAs<QPushButton>(CSettingAlarmAudio::IDC_BTN_OK);

    // Ticked with a long interval: both devices set their clocks at once.
    Tick(sync);
    interval->setText("999");
    diff->setText("5");
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(SyncTime.enable, 1);
    ASSERT_TRUE(WaitFor([&] { return syncs(0) >= 1 && syncs(1) >= 1; }, 15000)) << "both devices were told";
    EXPECT_LE(std::llabs(offset(0)), 5);
    EXPECT_LE(std::llabs(offset(1)), 5);
    const int after1[2] = {syncs(0), syncs(1)};

    // OK again with nothing changed sends nothing; a changed number alone is sent again.
    QTest::mouseClick(ok, Qt::LeftButton);
    diff->setText("6");
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(SyncTime.diff, 6);
    ASSERT_TRUE(WaitFor([&] { return syncs(0) > after1[0] && syncs(1) > after1[1]; }, 15000));
    Pump(300);
    EXPECT_EQ(syncs(0), after1[0] + 1) << "one synchronisation per changed OK";
    EXPECT_EQ(syncs(1), after1[1] + 1);

    // A one-second interval keeps them coming ...
    interval->setText("1");
    QTest::mouseClick(ok, Qt::LeftButton);
    const int before[2] = {syncs(0), syncs(1)};
    ASSERT_TRUE(WaitFor([&] { return syncs(0) >= before[0] + 2 && syncs(1) >= before[1] + 2; }, 20000));
    // ... until unticked: every device is told enable 0 and no more synchronisation comes.
    Tick(sync);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(SyncTime.enable, 0);
    Pump(1500);
    const int stopped[2] = {syncs(0), syncs(1)};
    Pump(3500);
    EXPECT_EQ(syncs(0), stopped[0]);
    EXPECT_EQ(syncs(1), stopped[1]);
}

TEST_F(CfgScreens, ASnapshotLandsInTheFolderSavedOnTheStoragePage)
{
    if (!CDevSimRtsp::Available())
        GTEST_SKIP() << "built without GStreamer's RTSP server";
    ASSERT_NO_FATAL_FAILURE(Open({Camera("127.0.0.64", "Yard", true)}));
    const std::string shots = env.Home().File("Shots 1");
    CSettingSavePath::s_fnBrowseFolder = [&](QWidget*, const QString&, const QString&) { return QString::fromStdString(shots); };
    CSettingSavePath* page = dlg->m_pSysSettingDlg->m_pSavePathDlg;
    QTest::mouseClick(page->GetDlgItemAs<QPushButton>(CSettingSavePath::IDC_BTN_BROWSE), Qt::LeftButton);
    QTest::mouseClick(page->GetDlgItemAs<QPushButton>(CSettingSavePath::IDC_BTN_SAVE), Qt::LeftButton);
    ASSERT_EQ(page->m_strSavePath, shots);

    CVideoManagerDlg* m = dlg->m_pVideoManagerDlg;
    ASSERT_EQ(m->AddWatch(0, Find("Yard"), 1, 0, 0, 1, 0, 1), 0);
    ASSERT_TRUE(WaitFor([&] { return PicturesShown(Find("Yard")) > 2; }, 20000)) << "the camera is drawn";
    m->SetSelWnd(0);
    ASSERT_EQ(m->OnSnapShot(), 0);
    const QString folder = QString::fromStdString(shots + "/Yard");
    EXPECT_TRUE(WaitFor([&] { return QDir(folder).exists() && !QDir(folder).isEmpty(); }, 10000)) << folder.toStdString();
}

TEST_F(CfgScreens, ThePlayingWindowsRemoteConfigurationReachesTheCamera)
{
    if (!CDevSimRtsp::Available())
        GTEST_SKIP() << "built without GStreamer's RTSP server";
    ASSERT_NO_FATAL_FAILURE(Open({Camera("127.0.0.66", "Gate", true)}));
    sim.WithDevice(0, [](DevSimDeviceState& st) {
        st.setup.title = "Gate west";
        st.setup.mainFrameRate = 20;
    });
    CVideoManagerDlg* m = dlg->m_pVideoManagerDlg;
    ASSERT_EQ(m->AddWatch(0, Find("Gate"), 1, 0, 0, 1, 0, 1), 0);
    ASSERT_TRUE(WaitFor([&] { return PicturesShown(Find("Gate")) > 2; }, 20000)) << "the camera is drawn";

    // The window's context-menu command opens the camera's screen in its manager's pop-up.
    auto* host = dynamic_cast<CRemoteConfigModel*>(m->m_pRemoteConfig);
    ASSERT_NE(host, nullptr);
    ASSERT_FALSE(host->isVisible());
    m->m_pVideoWnd[0]->OnMenuCommand(ID_REMOTE_CONFIG);
    ASSERT_TRUE(host->isVisible());
    auto* screen = static_cast<CDeviceSetupScreen*>(CFG_QV_ScreenOf(host->m_hCfgDlg));
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->isVisibleTo(host));
    ASSERT_TRUE(WaitFor([&] { return screen->HasDeviceParams(); }, 10000)) << screen->StatusText().toStdString();
    DeviceConfigParams p = screen->FormParams();
    EXPECT_EQ(p.title, "Gate west") << "the screen shows the camera's own parameters";
    EXPECT_EQ(p.mainFrameRate, 20);
    EXPECT_EQ(p.cmdPort, Find("Gate")->PtzPort);

    p.title = "Gate east";
    p.subBitRate = 384;
    screen->SetFormParams(p);
    screen->findChild<QPushButton*>("Save")->click();
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(0).setup.title == "Gate east"; }, 10000)) << screen->StatusText().toStdString();
    EXPECT_EQ(sim.GetDevice(0).setup.subBitRate, 384);
    EXPECT_EQ(sim.GetDevice(0).setup.mainFrameRate, 20);
    EXPECT_TRUE(m->m_pVideoWnd[0]->m_bWatching) << "the window keeps playing";

    // Closing the pop-up releases the screen; the window is kept for the next time.
    const int handle = host->m_hCfgDlg;
    host->OnCancel();
    EXPECT_FALSE(host->isVisible());
    EXPECT_EQ(CFG_QV_ScreenOf(handle), nullptr);
}
