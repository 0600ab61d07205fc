// The main window as the live view's switchboard, against simulated cameras that serve RTSP on
// loopback: a double click in the device panel opens the channel in the selected window of the
// current screen (or the first screen with an idle window), a drop opens it in the window under
// the cursor, the views come back in the same windows after a restart, an NVR channel record that
// is removed while on view stops its windows on every screen first, and "PTZ Control" asks the
// device of the selected window for its presets; talk with an NVR channel, whose answers come
// on the NVR's session, is marked on in the channel's window and stops from the tool bar.
#include "MainWndTestEnv.h"

#include "app/DevInfoFile.h"
#include "app/RecoverFile.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/devlink/DevLinkMessages.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "devices/DevLinkObjects.h"
#include "devices/DevTree.h"
#include "devices/DeviceListDlg.h"
#include "devsim/DevSim.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoToolbarDlg.h"
#include "liveview/VideoWnd.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "support/QtWait.h"
#include "ui/ResMsgDlg.h"
#include "watch/WatchLink.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTreeWidgetItemIterator>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <unistd.h>

// The simulator's RTSP server runs GStreamer in this process; GLib keeps a buffer of its own
// for the process's lifetime.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace {

const char kPassword[] = "live-view-pw";

DevInfoRecord* Find(const char* name)
{
    for (auto& r : g_lstDevInfo)
        if (std::strcmp(r.DevName, name) == 0)
            return &r;
    return nullptr;
}

int64_t PicturesShown(const DevInfoRecord* r)
{
    int64_t n = 0;
    if (!r)
        return 0;
    for (CRtspEvents* ev : {r->pRtspEvent1, r->pRtspEvent2})
        if (ev && ev->m_pMediaRender)
            n = std::max<int64_t>(n, ev->m_pMediaRender->GetStats(ev->m_nRenderId).picturesShown);
    return n;
}

// The leaf item of the device panel's tree that stands for a record.
QTreeWidgetItem* ItemOf(CDeviceListDlg* panel, const char* name)
{
    for (QTreeWidgetItemIterator it(&panel->m_tree); *it; ++it) {
        DevInfoRecord* r = CDevTree::GetItemRecord(*it);
        if (r && (*it)->childCount() == 0 && std::strcmp(r->DevName, name) == 0)
            return *it;
    }
    return nullptr;
}

// The windows of a manager that show a channel, as "index:name".
std::vector<std::string> Shown(CVideoManagerDlg* m)
{
    std::vector<std::string> out;
    for (int i = 0; i < 64; ++i)
        if (m->m_pVideoWnd[i] && m->m_pVideoWnd[i]->m_bWatching)
            out.push_back(std::to_string(i) + ":" + m->m_pVideoWnd[i]->m_DevInfo.DevName);
    return out;
}

QString MessageOf(CResMsgDlg* box)
{
    if (!box || !box->isVisible())
        return {};
    return box->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text();
}

class LiveViewRouting : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_nScreenWidth = 1280;
        g_nScreenHeight = 1024;
        g_nLayoutScreenHeight = 1024;
        g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
        CopyText(g_szLoginUser, "admin");
        ExitConfirm = 0;
        MonitorMode = 1;
        AutoSwitchStream = 1;
        DefDisplayMode = 4;
    }
    void TearDown() override
    {
        Close();
        WatchLink::TellEnd(getpid());
        g_lstRecoverInfo.clear();
    }

    // An IP camera of the simulator with RTSP on a free port, and its record.
    DevInfoRecord Camera(const char* addr, const char* name)
    {
        DevSimDeviceConfig c;
        c.address = addr;
        c.cmdPort = 0;
        c.videoPort = 0;
        c.rtsp = true;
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

    // The device file as a start-up finds it.
    void WriteDevices(const std::vector<DevInfoRecord>& recs)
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
    }

    // One start-up of the main window as the program does it after login: the device file and
    // the restore file are read, the window starts its timers, the devices come online and the
    // saved views are reopened.
    void Open(size_t devices)
    {
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
        g_lstRecoverInfo.clear();
        ASSERT_EQ(LoadDevInfo(), 0);
        ASSERT_EQ(g_lstDevInfo.size(), devices);
        dlg = std::make_unique<COrvaneDlg>();
        dlg->Create();
        dlg->KillTimer(TIMER_START_WATCH);
        dlg->KillTimer(TIMER_DEVICE_SEARCH); // no start-up device search in this test
        ASSERT_NE(dlg->m_pVideoManagerDlg, nullptr);
        ASSERT_TRUE(WaitFor(
            [&] {
                int online = 0;
                for (auto& r : g_lstDevInfo)
                    online += r.Online == 1;
                return online >= static_cast<int>(devices);
            },
            15000))
            << "the cameras log in";
    }

    void Close()
    {
        if (!dlg)
            return;
        if (!dlg->m_bCanClose)
            dlg->StopAndClose();
        dlg.reset();
        DeviceListRouteTable() = DeviceListRoutes{};
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
    }

    MainWndTestEnv env;
    CDevSim sim;
    std::unique_ptr<COrvaneDlg> dlg;
};

} // namespace

TEST_F(LiveViewRouting, DoubleClickOpensInTheSelectedWindowThenInTheNextIdleOne)
{
    WriteDevices({Camera("127.0.0.31", "Cam-1"), Camera("127.0.0.32", "Cam-2"), Camera("127.0.0.33", "Cam-3")});
    ASSERT_NO_FATAL_FAILURE(Open(3));
    CVideoManagerDlg* m = dlg->m_pVideoManagerDlg;
    CDeviceListDlg* panel = dlg->m_pDeviceListDlg;
    m->SetSelWnd(2);

    QTreeWidgetItem* cam1 = ItemOf(panel, "Cam-1");
    ASSERT_NE(cam1, nullptr);
    panel->OnDblClkItem(cam1);
    EXPECT_EQ(Shown(m), std::vector<std::string>{"2:Cam-1"});
    EXPECT_EQ(Find("Cam-1")->bWatching, 1);
    EXPECT_TRUE(WaitFor([] { return PicturesShown(Find("Cam-1")) > 3; }, 20000)) << "Cam-1 is drawn";

    // The selected window is busy now: the next idle one from it takes the channel.
    panel->OnDblClkItem(ItemOf(panel, "Cam-2"));
    EXPECT_EQ(Shown(m), (std::vector<std::string>{"2:Cam-1", "3:Cam-2"}));
    EXPECT_EQ(m->m_nSelWnd, 3);
    // A channel on view opened again stays in one window.
    panel->OnDblClkItem(ItemOf(panel, "Cam-1"));
    int cam1Windows = 0;
    for (const std::string& s : Shown(m))
        cam1Windows += s.find(":Cam-1") != std::string::npos;
    EXPECT_EQ(cam1Windows, 1);
    EXPECT_TRUE(WaitFor([] { return PicturesShown(Find("Cam-2")) > 3; }, 20000)) << "Cam-2 is drawn";

    // A click on a channel on view selects its window; on one that is not, only clears the frame.
    dlg->OnDevTreeSelDevice(Find("Cam-2"));
    const int cam2Wnd = m->m_nSelWnd;
    ASSERT_TRUE(m->m_pVideoWnd[cam2Wnd]->m_bWatching);
    EXPECT_STREQ(m->m_pVideoWnd[cam2Wnd]->m_DevInfo.DevName, "Cam-2");

    // A click in a window selects its channel in the device panel.
    int cam1Wnd = -1;
    for (int i = 0; i < 64; ++i)
        if (m->m_pVideoWnd[i]->m_bWatching && std::strcmp(m->m_pVideoWnd[i]->m_DevInfo.DevName, "Cam-1") == 0)
            cam1Wnd = i;
    ASSERT_GE(cam1Wnd, 0);
    m->OnWndMouse(kWmLButtonDown, cam1Wnd);
    QTreeWidgetItem* current = panel->m_tree.currentItem();
    ASSERT_NE(current, nullptr);
    ASSERT_NE(CDevTree::GetItemRecord(current), nullptr);
    EXPECT_STREQ(CDevTree::GetItemRecord(current)->DevName, "Cam-1");
    EXPECT_EQ(dlg->m_bVideoWndChosen, 1);

    // The restore file follows every opening from the tree.
    LoadRecoverInfo();
    int saved = 0;
    for (const RecoverEntry& e : g_lstRecoverInfo)
        saved += e.MonitorNum == 0;
    EXPECT_GE(saved, 2);
}

TEST_F(LiveViewRouting, DoubleClickGoesToAnExtensionScreenOnlyWhenTheMainOneIsFullAndItIsInUse)
{
    std::vector<DevInfoRecord> recs;
    for (int i = 0; i < 6; ++i)
        recs.push_back(Camera(("127.0.0." + std::to_string(41 + i)).c_str(), ("Cam-" + std::to_string(i + 1)).c_str()));
    WriteDevices(recs);
    ASSERT_NO_FATAL_FAILURE(Open(6));
    // An extension screen beside the main one (the test platform has a single screen).
    ExtScreenInfo screen;
    screen.rcMonitor = QRect(1280, 0, 1280, 1024);
    screen.rcWork = screen.rcMonitor;
    screen.pVideoManager = new CVideoManagerDlg(1280, 0, 2560, 1024, nullptr, 1);
    screen.pVideoManager->m_nMonitorNum = 1;
    screen.pVideoManager->Create();
    dlg->m_lstExtScreen.push_back(screen);
    CVideoManagerDlg* main = dlg->m_pVideoManagerDlg;
    CVideoManagerDlg* ext = screen.pVideoManager;
    CDeviceListDlg* panel = dlg->m_pDeviceListDlg;

    for (int i = 1; i <= 4; ++i)
        panel->OnDblClkItem(ItemOf(panel, ("Cam-" + std::to_string(i)).c_str()));
    ASSERT_EQ(Shown(main).size(), 4u) << "the four windows of the main screen";
    EXPECT_TRUE(Shown(ext).empty());

    panel->OnDblClkItem(ItemOf(panel, "Cam-5"));
    EXPECT_EQ(Shown(main).size(), 4u);
    EXPECT_EQ(Shown(ext), std::vector<std::string>{"0:Cam-5"}) << "the extension screen had the idle window";

    // Without the extension screens in use the main screen's selected window is reused.
    MonitorMode = 0;
    panel->OnDblClkItem(ItemOf(panel, "Cam-6"));
    EXPECT_EQ(Shown(ext), std::vector<std::string>{"0:Cam-5"});
    const std::vector<std::string> mainNow = Shown(main);
    EXPECT_EQ(mainNow.size(), 4u);
    EXPECT_NE(std::find(mainNow.begin(), mainNow.end(), std::to_string(main->m_nSelWnd) + ":Cam-6"), mainNow.end());
}

TEST_F(LiveViewRouting, DropOpensInTheWindowUnderTheCursorOnEveryScreenInUse)
{
    WriteDevices({Camera("127.0.0.51", "Cam-1"), Camera("127.0.0.52", "Cam-2")});
    ASSERT_NO_FATAL_FAILURE(Open(2));
    ExtScreenInfo screen;
    screen.rcMonitor = QRect(1280, 0, 1280, 1024);
    screen.pVideoManager = new CVideoManagerDlg(1280, 0, 2560, 1024, nullptr, 1);
    screen.pVideoManager->m_nMonitorNum = 1;
    screen.pVideoManager->Create();
    dlg->m_lstExtScreen.push_back(screen);
    CVideoManagerDlg* main = dlg->m_pVideoManagerDlg;
    CVideoManagerDlg* ext = screen.pVideoManager;
    CDeviceListDlg* panel = dlg->m_pDeviceListDlg;

    auto drop = [&](const char* name, QWidget* target) {
        QTreeWidgetItem* item = ItemOf(panel, name);
        ASSERT_NE(item, nullptr);
        panel->OnBeginDrag(item);
        panel->OnDrop(QPoint(500, 500), target);
    };
    // The cursor is over the window's picture surface, a child of the window.
    CVideoWnd* w3 = main->m_pVideoWnd[3];
    drop("Cam-1", w3->Surface());
    EXPECT_EQ(Shown(main), std::vector<std::string>{"3:Cam-1"});
    EXPECT_EQ(main->m_nSelWnd, 3);
    EXPECT_TRUE(WaitFor([] { return PicturesShown(Find("Cam-1")) > 3; }, 20000)) << "Cam-1 is drawn in window 3";

    // Dropped on a window of a screen that is not in use: nothing opens.
    MonitorMode = 0;
    drop("Cam-2", ext->m_pVideoWnd[1]);
    EXPECT_TRUE(Shown(ext).empty());
    EXPECT_EQ(Find("Cam-2")->bWatching, 0);
    // In use, the same drop opens there.
    MonitorMode = 1;
    drop("Cam-2", ext->m_pVideoWnd[1]);
    EXPECT_EQ(Shown(ext), std::vector<std::string>{"1:Cam-2"});
    // Dropped outside any video window (the device panel itself): nothing changes.
    drop("Cam-2", panel);
    EXPECT_EQ(Shown(main), std::vector<std::string>{"3:Cam-1"});
    EXPECT_EQ(Shown(ext), std::vector<std::string>{"1:Cam-2"});
}

TEST_F(LiveViewRouting, ViewsComeBackInTheSameWindowsAfterARestart)
{
    WriteDevices({Camera("127.0.0.61", "Cam-1"), Camera("127.0.0.62", "Cam-2"), Camera("127.0.0.63", "Cam-3")});
    ASSERT_NO_FATAL_FAILURE(Open(3));
    CVideoManagerDlg* m = dlg->m_pVideoManagerDlg;
    CDeviceListDlg* panel = dlg->m_pDeviceListDlg;
    panel->OnBeginDrag(ItemOf(panel, "Cam-3"));
    panel->OnDrop(QPoint(1, 1), m->m_pVideoWnd[1]);
    panel->OnBeginDrag(ItemOf(panel, "Cam-1"));
    panel->OnDrop(QPoint(1, 1), m->m_pVideoWnd[3]);
    ASSERT_EQ(Shown(m), (std::vector<std::string>{"1:Cam-3", "3:Cam-1"}));
    const int layout = m->m_nDispMode;
    Close();
    ASSERT_TRUE(std::filesystem::exists(env.Home().File("Config/Recover.xml")));

    // The second start-up on the same program folder.
    ASSERT_NO_FATAL_FAILURE(Open(3));
    m = dlg->m_pVideoManagerDlg;
    ASSERT_TRUE(WaitFor([&] { return Shown(m).size() == 2; }, 15000)) << "the saved views are reopened";
    EXPECT_EQ(Shown(m), (std::vector<std::string>{"1:Cam-3", "3:Cam-1"}));
    EXPECT_EQ(m->m_nDispMode, layout);
    EXPECT_EQ(Find("Cam-2")->bWatching, 0);
    EXPECT_TRUE(WaitFor([] { return PicturesShown(Find("Cam-3")) > 3 && PicturesShown(Find("Cam-1")) > 3; }, 20000))
        << "both reopened views are drawn";
}

TEST_F(LiveViewRouting, RemovedNvrChannelOnViewStopsItsWindowsOnEveryScreen)
{
    // An NVR whose channel records are made when it reports its channels.
    DevSimDeviceConfig c;
    c.kind = DevSimKind::Nvr;
    c.address = "127.0.0.71";
    c.cmdPort = 0;
    c.videoPort = 0;
    c.channels = 4;
    c.password = kPassword;
    const int d = sim.AddDevice(c);
    ASSERT_GE(d, 0);
    const DevSimDeviceState s = sim.GetDevice(d);
    DevInfoRecord nvr;
    nvr.DevType = 4;
    CopyText(nvr.DevId, "NVR-71");
    CopyText(nvr.DevName, "NVR-71");
    CopyText(nvr.GroupName, "Default");
    CopyText(nvr.IPAddr, c.address);
    CopyText(nvr.LoginName, "admin");
    CopyText(nvr.LoginPsw, kPassword);
    // An NVR is logged in on its PTZ port, the one after its video port.
    nvr.PtzPort = s.config.videoPort + 1;
    nvr.VideoPort = s.config.videoPort;
    WriteDevices({nvr});
    ASSERT_NO_FATAL_FAILURE(Open(1));
    ASSERT_TRUE(WaitFor([] { return g_lstDevInfo.size() == 5; }, 15000)) << "the four channel records";

    ExtScreenInfo screen;
    screen.rcMonitor = QRect(1280, 0, 1280, 1024);
    screen.pVideoManager = new CVideoManagerDlg(1280, 0, 2560, 1024, nullptr, 1);
    screen.pVideoManager->m_nMonitorNum = 1;
    screen.pVideoManager->Create();
    dlg->m_lstExtScreen.push_back(screen);
    CVideoManagerDlg* main = dlg->m_pVideoManagerDlg;
    CVideoManagerDlg* ext = screen.pVideoManager;

    auto channel = [](int n) {
        for (auto& r : g_lstDevInfo)
            if (r.DevType == 4 && r.CurNVRChannel == n)
                return &r;
        return static_cast<DevInfoRecord*>(nullptr);
    };
    ASSERT_EQ(main->AddWatch(0, channel(4), 1, 0, 0, 1, 0, 1), 0);
    ASSERT_EQ(ext->AddWatch(2, channel(3), 1, 0, 0, 1, 0, 1), 0);
    ASSERT_EQ(main->AddWatch(1, channel(1), 1, 0, 0, 1, 0, 1), 0);
    ASSERT_EQ(Shown(main), (std::vector<std::string>{"0:Channel-4", "1:Channel-1"}));
    ASSERT_EQ(Shown(ext), std::vector<std::string>{"2:Channel-3"});

    // The NVR now reports two channels: channels 3 and 4 go, their windows stop first.
    DevInfoRecord* n = Find("NVR-71");
    ASSERT_NE(n, nullptr);
    char* text = new char[2]{'2', 0};
    dlg->PostMessage(WM_NVR_CHANNEL_LIST, static_cast<WPARAM>(n->lDevLinkId), reinterpret_cast<LPARAM>(text), {},
                     OwnArray(text));
    ASSERT_TRUE(WaitFor([] { return g_lstDevInfo.size() == 3; }, 5000));
    EXPECT_EQ(Shown(main), std::vector<std::string>{"1:Channel-1"});
    EXPECT_TRUE(Shown(ext).empty());
    for (CVideoManagerDlg* m : {main, ext})
        for (int i = 0; i < 64; ++i) {
            const DevInfoRecord& copy = m->m_pVideoWnd[i]->m_DevInfo;
            EXPECT_FALSE(std::strcmp(copy.DevId, "NVR-71") == 0 && copy.CurNVRChannel > 2)
                << "window " << i << " of screen " << m->m_nMonitorNum << " still holds channel " << copy.CurNVRChannel;
        }
    // The restore file no longer names the removed channels.
    for (const RecoverEntry& e : g_lstRecoverInfo)
        EXPECT_STRNE(e.DevName, "Channel-4");
}

TEST_F(LiveViewRouting, TalkWithAnNvrChannelStartsOnceAndStopsFromTheToolBar)
{
    // An NVR whose channels share its command session.
    DevSimDeviceConfig c;
    c.kind = DevSimKind::Nvr;
    c.address = "127.0.0.72";
    c.cmdPort = 0;
    c.videoPort = 0;
    c.channels = 4;
    c.password = kPassword;
    const int d = sim.AddDevice(c);
    ASSERT_GE(d, 0);
    const DevSimDeviceState s = sim.GetDevice(d);
    DevInfoRecord nvr;
    nvr.DevType = 4;
    CopyText(nvr.DevId, "NVR-72");
    CopyText(nvr.DevName, "NVR-72");
    CopyText(nvr.GroupName, "Default");
    CopyText(nvr.IPAddr, c.address);
    CopyText(nvr.LoginName, "admin");
    CopyText(nvr.LoginPsw, kPassword);
    nvr.PtzPort = s.config.videoPort + 1;
    nvr.VideoPort = s.config.videoPort;
    WriteDevices({nvr});
    ASSERT_NO_FATAL_FAILURE(Open(1));
    ASSERT_TRUE(WaitFor([] { return g_lstDevInfo.size() == 5; }, 15000)) << "the four channel records";
    DevInfoRecord* ch2 = nullptr;
    for (auto& r : g_lstDevInfo)
        if (r.DevType == 4 && r.CurNVRChannel == 2)
            ch2 = &r;
    ASSERT_NE(ch2, nullptr);
    CVideoManagerDlg* m = dlg->m_pVideoManagerDlg;
    ASSERT_EQ(m->AddWatch(0, ch2, 1, 0, 0, 1, 0, 1), 0);
    m->SetSelWnd(0);

    // The tool bar's talk: the NVR's answer, which comes on the session the channels share,
    // reaches the channel's window.
    dlg->m_pVideoToolbarDlg->OnButton(IDC_TB_SPEAK);
    ASSERT_TRUE(WaitFor([&] { return m->m_pVideoWnd[0]->m_bSpeakOn == 1; }, 10000)) << "the talk is marked on";
    EXPECT_EQ(m->m_bSpeakOn, 1);
    EXPECT_EQ(sim.GetDevice(d).talkStarts, 1);
    // The second click stops it: the NVR is told to stop, and no second start goes out.
    dlg->m_pVideoToolbarDlg->OnButton(IDC_TB_SPEAK);
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(d).talkStops == 1; }, 10000)) << "the stop reaches the NVR";
    ASSERT_TRUE(WaitFor([&] { return m->m_pVideoWnd[0]->m_bSpeakOn == 0 && m->m_bSpeakOn == 0; }, 10000));
    EXPECT_EQ(sim.GetDevice(d).talkStarts, 1);
    EXPECT_EQ(dlg->m_pAudioCodec, nullptr) << "the talk's decoder goes with the talk";
}

TEST_F(LiveViewRouting, PtzControlAsksTheSelectedWindowsDeviceForItsPresets)
{
    WriteDevices({Camera("127.0.0.81", "Cam-1")});
    ASSERT_NO_FATAL_FAILURE(Open(1));
    CVideoManagerDlg* m = dlg->m_pVideoManagerDlg;

    // Without the PTZ right: the refusal, nothing sent.
    g_UserRights.PTZ = 0;
    dlg->OnBnClickedBtnPtz();
    EXPECT_EQ(MessageOf(dlg->m_pResMsgDlg), LoadStringW(284));
    dlg->m_pResMsgDlg->hide();
    g_UserRights.PTZ = 1;

    // An idle selected window: silently nothing.
    m->SetSelWnd(0);
    dlg->OnBnClickedBtnPtz();
    EXPECT_TRUE(MessageOf(dlg->m_pResMsgDlg).isEmpty());

    ASSERT_EQ(m->AddWatch(0, Find("Cam-1"), 1, 0, 0, 1, 0, 1), 0);
    dlg->OnBnClickedBtnPtz();
    EXPECT_TRUE(MessageOf(dlg->m_pResMsgDlg).isEmpty());
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const std::string& p : sim.GetDevice(0).ptzReceived)
                if (p.find("GetPresetList") != std::string::npos)
                    return true;
            return false;
        },
        5000))
        << "the preset-list request reaches the camera";
}

TEST_F(LiveViewRouting, TalkAnswersReachTheWindowThatAskedAndAnAudioChangeStopsTheTalk)
{
    DevInfoRecord cam1 = Camera("127.0.0.91", "Cam-1");
    // The second camera refuses to talk.
    DevSimDeviceConfig c;
    c.address = "127.0.0.92";
    c.cmdPort = 0;
    c.videoPort = 0;
    c.rtsp = true;
    c.password = kPassword;
    c.failTalk = true;
    const DevSimDeviceState s2 = sim.GetDevice(sim.AddDevice(c));
    DevInfoRecord cam2 = cam1;
    CopyText(cam2.DevId, c.address);
    CopyText(cam2.DevName, "Cam-2");
    CopyText(cam2.IPAddr, c.address);
    cam2.PtzPort = s2.config.cmdPort;
    cam2.VideoPort = s2.config.videoPort;
    WriteDevices({cam1, cam2});
    ASSERT_NO_FATAL_FAILURE(Open(2));
    CVideoManagerDlg* m = dlg->m_pVideoManagerDlg;
    ASSERT_EQ(m->AddWatch(0, Find("Cam-1"), 1, 0, 0, 1, 0, 1), 0);
    ASSERT_EQ(m->AddWatch(1, Find("Cam-2"), 1, 0, 0, 1, 0, 1), 0);
    ASSERT_TRUE(WaitFor([] { return PicturesShown(Find("Cam-1")) > 0 && PicturesShown(Find("Cam-2")) > 0; }, 20000));

    // The camera's talk answer reaches the window through the main window.
    m->SetSelWnd(0);
    m->OnSpeak();
    ASSERT_TRUE(WaitFor([&] { return m->m_pVideoWnd[0]->m_bSpeakOn == 1; }, 5000)) << "talk started";
    EXPECT_EQ(m->m_bSpeakOn, 1);
    EXPECT_EQ(dlg->CheckTalkBusy(), -1);

    // The stream's audio changes: the talk stops and the operator is told to start it again.
    const DevInfoRecord* r = Find("Cam-1");
    const int streamId = r->lStreamId1 ? r->lStreamId1 : r->lStreamId2;
    ASSERT_NE(streamId, 0);
    dlg->PostMessage(WM_TALK_PARAM_CHANGED, static_cast<WPARAM>(streamId), 0);
    ASSERT_TRUE(WaitFor([&] { return m->m_bSpeakOn == 0 && m->m_pVideoWnd[0]->m_bSpeakOn == 0; }, 5000));
    EXPECT_EQ(MessageOf(m->m_pResMsgDlg), LoadStringW(276));
    EXPECT_EQ(dlg->CheckTalkBusy(), 0);
    m->m_pResMsgDlg->hide();

    // A refused talk: the window that asked stays silent and its screen shows the failure.
    m->SetSelWnd(1);
    m->OnSpeak();
    ASSERT_TRUE(WaitFor([&] { return MessageOf(m->m_pResMsgDlg) == LoadStringW(272); }, 5000)) << "talk refused";
    EXPECT_EQ(m->m_pVideoWnd[1]->m_bSpeakOn, 0);
    EXPECT_EQ(m->m_bSpeakOn, 0);
}
