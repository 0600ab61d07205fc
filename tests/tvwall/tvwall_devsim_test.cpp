// The TV wall in QV's main window against simulated devices on loopback (two offscreen screens):
// a monitor drawn with the mouse, a decoder and then a camera dropped on it from the device panel,
// and the simulated decoder pulling that camera over RTSP; the decoder's patrol from
// "PatrolInfo.xml" stepping through its scheme entries, stopped again; a decoder that is not
// connected getting nothing; the page on an extension screen with its own tool bar; and every
// road that removes a camera or decoder on view leaving the wall clean to paint and save.
#include "mainwnd/MainWndTestEnv.h"

#include "app/DevInfoFile.h"
#include "app/RecInfoFile.h"
#include "app/RecSchemeInfo.h"
#include "app/XmlFieldTable.h"
#include "devices/DevTree.h"
#include "devices/DeviceListDlg.h"
#include "devices/DeviceRemoval.h"
#include "devices/SettingDevInfoDlg.h"
#include "devsim/DevSim.h"
#include "devsim/DevSimRtsp.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/VideoToolbarDlg.h"
#include "mainwnd/CfgManagerDlg.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "mainwnd/PageDlg.h"
#include "support/QtWait.h"
#include "tvwall/DrawTVwallDlg.h"
#include "tvwall/TVWallDlg.h"
#include "tvwall/TVWallManager.h"
#include "ui/ResMsgDlg.h"
#include "watch/WatchLink.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTreeWidgetItemIterator>
#include <filesystem>
#include <functional>
#include <memory>
#include <unistd.h>

// The simulator's RTSP server runs GStreamer in this process; GLib keeps a buffer of its own.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace {

const char kPassword[] = "wall-pw";
const char kCamPassword[] = "cam-secret-7";

class TVWallDevsim : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CDevSimRtsp::Available())
            GTEST_SKIP() << "built without GStreamer's RTSP server";
        ASSERT_EQ(QGuiApplication::screens().size(), 2) << "run with the two-screen offscreen configuration";
        const QRect main = QGuiApplication::primaryScreen()->geometry();
        g_nScreenWidth = main.width();
        g_nScreenHeight = main.height();
        g_nLayoutScreenHeight = main.height();
        g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
        CopyText(g_szLoginUser, "admin");
        ExitConfirm = 0;
        MonitorMode = 1;
        ForgetRefusedConfigFiles();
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
        for (RecSchemeInfo* s : g_lstRecSchemeInfo)
            delete s;
        g_lstRecSchemeInfo.clear();
    }

    int Device(DevSimKind kind, const char* addr, const char* password = kPassword)
    {
        DevSimDeviceConfig c;
        c.kind = kind;
        c.address = addr;
        c.cmdPort = 0;
        c.videoPort = 0;
        c.password = password;
        c.rtsp = kind != DevSimKind::Decoder && kind != DevSimKind::MultiDecoder;
        const int d = sim.AddDevice(c);
        EXPECT_GE(d, 0) << addr;
        return d;
    }
    // A record logged in on the device's command port, its streams over RTSP on its video port.
    DevInfoRecord Record(int d, int type, const char* name, const char* group = "Default", const char* password = kPassword)
    {
        const DevSimDeviceState s = sim.GetDevice(d);
        DevInfoRecord r;
        r.DevType = type;
        CopyText(r.DevId, s.config.address);
        CopyText(r.DevName, name);
        CopyText(r.GroupName, group);
        CopyText(r.IPAddr, s.config.address);
        CopyText(r.LoginName, "admin");
        CopyText(r.LoginPsw, password);
        r.PtzPort = s.config.cmdPort;
        r.CfgPort = s.config.cmdPort;
        r.VideoPort = s.config.videoPort;
        r.RtpOverRtsp = 1;
        r.VisitMod = 0;
        return r;
    }
    void Open(const std::vector<DevInfoRecord>& recs, const std::vector<std::string>& groups, int online)
    {
        std::filesystem::create_directories(env.Home().File("Config"));
        LoadDevInfo();
        LoadRecInfo();
        g_lstDevInfo.assign(recs.begin(), recs.end());
        g_lstDevGroupInfo.clear();
        for (const std::string& name : groups) {
            DevGroupInfoRecord g{};
            CopyText(g.GroupName, name);
            g.nType = name == "Default" ? 1 : 0;
            g_lstDevGroupInfo.push_back(g);
        }
        SaveDevInfo();
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
        ASSERT_EQ(LoadDevInfo(), 0);
        dlg = std::make_unique<COrvaneDlg>();
        dlg->Create();
        dlg->KillTimer(TIMER_START_WATCH);
        dlg->KillTimer(TIMER_DEVICE_SEARCH);
        // Modal, as the program runs it: windows it does not own take no input.
        dlg->setWindowModality(Qt::ApplicationModal);
        dlg->show();
        ASSERT_TRUE(WaitFor(
            [&] {
                int n = 0;
                for (auto& r : g_lstDevInfo)
                    n += r.Online == 1;
                return n >= online;
            },
            20000))
            << "the devices log in";
        page = dlg->m_pTVWallManager;
        ASSERT_NE(page, nullptr);
        ASSERT_NE(dlg->m_pDrawTVwallDlg, nullptr);
        wall = page->m_pTVWallDlg;
        dlg->m_pPageDlg->OnBnClickedBtnTVWall();
        ASSERT_EQ(g_nCurPage, PAGE_TVWALL);
        ASSERT_TRUE(page->isVisible());
    }
    DevInfoRecord* Find(const char* name)
    {
        for (auto& r : g_lstDevInfo)
            if (std::strcmp(r.DevName, name) == 0)
                return &r;
        return nullptr;
    }
    // A drag of a device from the main window's device panel to a point of the wall.
    void DropFromPanel(const char* name, QPoint onWall)
    {
        CDeviceListDlg* panel = dlg->m_pDeviceListDlg;
        QTreeWidgetItem* item = nullptr;
        for (QTreeWidgetItemIterator it(&panel->m_tree); *it; ++it) {
            const DevInfoRecord* rec = (*it)->childCount() == 0 ? CDevTree::GetItemRecord(*it) : nullptr;
            if (rec && std::strcmp(rec->DevName, name) == 0)
                item = *it;
        }
        ASSERT_NE(item, nullptr) << name << " is not in the device panel";
        panel->OnBeginDrag(item);
        panel->OnDrop(wall->mapToGlobal(onWall), nullptr);
    }
    void Drag(QPoint from, QPoint to)
    {
        QTest::mousePress(wall, Qt::LeftButton, {}, from);
        QTest::mouseMove(wall, (from + to) / 2);
        QTest::mouseMove(wall, to);
        QTest::mouseRelease(wall, Qt::LeftButton, {}, to);
    }
    // A click that goes the way a real one does, through the window system (so a window that a
    // modal window blocks never sees it).
    static void ClickThroughWindow(QWidget* w, QPoint pos)
    {
        QWidget* top = w->window();
        ASSERT_NE(top->windowHandle(), nullptr);
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, w->mapTo(top, pos));
    }
    const TVWallMonitor& Mon(int i) const { return *std::next(wall->m_lstMonitor.begin(), i); }
    DevSimDecoderState Decoder(int d) { return sim.GetDevice(d).decoder; }
    // The play lists and stops a device received.
    int PlayCommands(int d)
    {
        int n = 0;
        for (const std::string& a : sim.GetDevice(d).auxReceived)
            n += a.find("|5001|") != std::string::npos || a.find("|5002|") != std::string::npos;
        return n;
    }
    // A 10x10 wall file whose first monitors play these cameras through one decoder.
    void WriteWallPlaying(const std::vector<const char*>& cameras, const char* decoder)
    {
        std::string monitors;
        for (size_t i = 0; i < cameras.size(); ++i)
            monitors += "<Monitor><nIndex>" + std::to_string(i) + "</nIndex><nBegin>" + std::to_string(i * 10) +
                        "</nBegin><nEnd>" + std::to_string(i * 10) + "</nEnd><Status>3</Status><DevName>" + cameras[i] +
                        "</DevName><DecName>" + decoder + "</DecName></Monitor>";
        WriteAll(env.Home().File("Config/TVWall.xml"),
                 "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<TVWallInfo><TVWallX>10</TVWallX><TVWallY>10</TVWallY>"
                 "<MonitorList>" + monitors + "</MonitorList></TVWallInfo>");
    }
    std::string WallFile() const { return ReadAll(TVWallFilePath()); }
    bool Logged(const std::string& text) const { return env.Log().find(text) != std::string::npos; }
    QString MainMsg() const { return dlg->m_pResMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text(); }

    MainWndTestEnv env;
    CDevSim sim;
    std::unique_ptr<COrvaneDlg> dlg;
    CTVWallManager* page = nullptr;
    CTVWallDlg* wall = nullptr;
};

TEST_F(TVWallDevsim, ADecoderPlaysTheCameraDroppedOnItsMonitorAndItsPatrol)
{
    const int cam = Device(DevSimKind::Ipc, "127.0.6.1", kCamPassword);
    const int enc = Device(DevSimKind::Dvs, "127.0.6.2");
    const int dec = Device(DevSimKind::Decoder, "127.0.6.3");
    const int dead = Device(DevSimKind::MultiDecoder, "127.0.6.4", "another-pw");
    sim.SetDecoderSecondMs(200);
    std::vector<DevInfoRecord> recs = {Record(cam, 1, "Cam", "Default", kCamPassword)};
    const char* res[5] = {"10", "20", "30", "40", "cif"};
    for (int n = 1; n <= 5; ++n) {
        recs.push_back(Record(enc, 0, ("Enc-Stream" + std::to_string(n)).c_str()));
        CopyText(recs.back().Resolution, res[n - 1]);
    }
    recs.push_back(Record(dec, 2, "Dec"));
    recs.push_back(Record(dead, 5, "Dead"));   // its password is wrong: never logged in
    // The decoder's patrol: four windows (the camera's main stream, a DVS channel), then the
    // camera's sub stream full screen.
    WriteAll(env.Home().File("Config/PatrolInfo.xml"),
             "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<PatrolList><Patrol><DecodeName>Dec</DecodeName>"
             "<Point><StayTime>10</StayTime><DispMode>1</DispMode><DevName1 StreamType=\"0\">Cam</DevName1>"
             "<DevName2 StreamType=\"1\">Enc-Stream2</DevName2></Point>"
             "<Point><StayTime>10</StayTime><DispMode>0</DispMode><DevName1 StreamType=\"1\">Cam</DevName1></Point>"
             "</Patrol></PatrolList>");
    ASSERT_NO_FATAL_FAILURE(Open(recs, {"Default"}, 7));
    const std::string camUrl = "rtsp://127.0.6.1:" + std::to_string(sim.GetDevice(cam).config.videoPort);

    // A monitor over two by two cells.
    const QSize cell(wall->CellWidth(), wall->CellHeight());
    const QPoint inMonitor(cell.width(), cell.height());
    Drag(QPoint(cell.width() / 2, cell.height() / 2), QPoint(cell.width() * 3 / 2, cell.height() * 3 / 2));
    ASSERT_EQ(wall->m_lstMonitor.size(), 1u);

    // The decoder, then the camera, from the device panel.
    ASSERT_NO_FATAL_FAILURE(DropFromPanel("Dec", inMonitor));
    EXPECT_EQ(Mon(0).Status, TVWALL_MONITOR_BOUND);
    EXPECT_EQ(Mon(0).pDecoder, Find("Dec"));
    ASSERT_NO_FATAL_FAILURE(DropFromPanel("Cam", inMonitor));
    EXPECT_EQ(Mon(0).Status, TVWALL_MONITOR_DECODING);
    ASSERT_TRUE(WaitFor(
        [&] {
            const DevSimDecoderState s = Decoder(dec);
            return s.windows.size() == 1 && s.windows[0].frames > 0;
        },
        20000))
        << DevSimDecoderReport(Decoder(dec), "");
    EXPECT_EQ(Decoder(dec).windows[0].url, camUrl + "/mpeg4");
    EXPECT_EQ(Decoder(dec).windows[0].user, "admin");
    EXPECT_EQ(sim.GetDevice(dec).auxReceived.back().substr(0, 32), "SYSTEM_CONTROL_MESSAGE|5001|0|<P");
    EXPECT_NE(WallFile().find("<Status>3</Status>"), std::string::npos);
    EXPECT_NE(WallFile().find("<DevName>Cam</DevName>"), std::string::npos);
    EXPECT_NE(WallFile().find("<DecName>Dec</DecName>"), std::string::npos);

    // The patrol button of the main tool bar starts the decoder's patrol.
    CVideoToolbarDlg* bar = dlg->m_pVideoToolbarDlg;
    bar->OnButton(IDC_TB_PATROL);
    EXPECT_EQ(Mon(0).Status, TVWALL_MONITOR_PATROL);
    EXPECT_EQ(bar->ButtonImage(IDC_TB_PATROL), kPicPatrolOn);
    const std::string encUrl = "rtsp://127.0.6.2:" + std::to_string(sim.GetDevice(enc).config.videoPort);
    ASSERT_TRUE(WaitFor(
        [&] {
            const DevSimDecoderState s = Decoder(dec);
            return s.schemes == 2 && s.scheme == 0 && s.windows.size() == 2 && s.windows[0].frames > 0 &&
                   s.windows[1].frames > 0;
        },
        20000))
        << DevSimDecoderReport(Decoder(dec), "");
    DevSimDecoderState s = Decoder(dec);
    EXPECT_EQ(s.windows[0].index, 1);
    EXPECT_EQ(s.windows[0].url, camUrl + "/mpeg4");
    EXPECT_EQ(s.windows[1].index, 2);
    EXPECT_EQ(s.windows[1].url, encUrl + "/h264cif");
    ASSERT_TRUE(WaitFor(
        [&] {
            const DevSimDecoderState n = Decoder(dec);
            return n.scheme == 1 && n.windows.size() == 1 && n.windows[0].url == camUrl + "/mpeg4cif";
        },
        15000))
        << "the next scheme entry after its stay time";
    // The log has the list without the camera's password.
    EXPECT_TRUE(Logged("CTVWallDlg::OnPatrol(): begin patrol xml: <PlayListConfig><SchemeEntry SchemeMode=\"1\" PlayTime=\"10\">"));
    EXPECT_TRUE(Logged("Password=\"\""));
    EXPECT_FALSE(Logged(kCamPassword));

    // Pressed again, it stops the patrol: status 2, the camera is kept.
    bar->OnButton(IDC_TB_PATROL);
    EXPECT_EQ(Mon(0).Status, TVWALL_MONITOR_BOUND);
    EXPECT_EQ(Mon(0).pCamera, Find("Cam"));
    EXPECT_EQ(bar->ButtonImage(IDC_TB_PATROL), kPicPatrolOff);
    ASSERT_TRUE(WaitFor([&] { return Decoder(dec).stops == 1 && Decoder(dec).windows.empty(); }, 10000));
    EXPECT_NE(WallFile().find("<Status>2</Status>"), std::string::npos);
    // The next camera dropped is a new one-camera list.
    const int lists = Decoder(dec).lists;
    ASSERT_NO_FATAL_FAILURE(DropFromPanel("Enc-Stream3", inMonitor));
    ASSERT_TRUE(WaitFor([&] { return Decoder(dec).lists == lists + 1 && Decoder(dec).windows.size() == 1; }, 10000));
    EXPECT_EQ(Decoder(dec).windows[0].url, encUrl + "/h264-30");
    EXPECT_EQ(Decoder(dec).malformed, 0);

    // On the extension screen the page has its own tool bar, whose patrol button reaches the wall.
    dlg->m_pPageDlg->m_hMenuTab = dlg->m_pPageDlg->GetDlgItem(IDC_BTN_TVWALL);
    dlg->MovePageToExtScreen(1);
    ASSERT_EQ(page->m_nExtScreen, 1);
    EXPECT_EQ(page->geometry(), dlg->m_lstExtScreen[0].rcMonitor);
    EXPECT_EQ(wall->geometry().topLeft(), QPoint(225, 40));
    EXPECT_TRUE(page->m_pVideoToolbarDlg->isVisible());
    EXPECT_TRUE(page->m_pDeviceListDlg->isVisible());
    bool decoderListed = false;
    for (QTreeWidgetItemIterator it(&page->m_pDeviceListDlg->m_tree); *it; ++it)
        decoderListed = decoderListed || CDevTree::GetItemRecord(*it) == Find("Dec");
    EXPECT_TRUE(decoderListed) << "the page's own device list offers the decoders";
    wall->m_rcSelected = QRect();
    ClickThroughWindow(wall, QPoint(Mon(0).ptBx + 5, Mon(0).ptBy + 5));
    ASSERT_FALSE(wall->m_rcSelected.isNull()) << "the monitor is hit at its cells on this screen";
    page->m_pVideoToolbarDlg->OnButton(IDC_TB_PATROL);
    EXPECT_EQ(Mon(0).Status, TVWALL_MONITOR_PATROL);
    EXPECT_EQ(page->m_pVideoToolbarDlg->ButtonImage(IDC_TB_PATROL), kPicPatrolOn);
    ASSERT_TRUE(WaitFor([&] { return Decoder(dec).schemes == 2 && Decoder(dec).scheme >= 0; }, 10000));
    // The layout dialog opens on that screen.
    dlg->ShowDrawTVwallDlg();
    EXPECT_TRUE(dlg->m_lstExtScreen[0].rcMonitor.contains(dlg->m_pDrawTVwallDlg->geometry().center()));
    ClickThroughWindow(dlg->m_pDrawTVwallDlg->GetDlgItem(CDrawTVwallDlg::IDC_BTN_CANCEL), QPoint(5, 5));
    EXPECT_FALSE(dlg->m_pDrawTVwallDlg->isVisible()) << "its Cancel button takes the click";
    dlg->m_pDrawTVwallDlg->hide();
    // Back in the main window.
    dlg->MovePageToExtScreen(1);
    EXPECT_EQ(page->m_nExtScreen, 0);
    EXPECT_EQ(page->parentWidget(), dlg.get());
    EXPECT_EQ(wall->geometry().topLeft(), QPoint(0, 0));
    EXPECT_FALSE(page->m_pDeviceListDlg->isVisible());

    // A decoder that was never logged in is refused; one that lost its connection gets nothing.
    dlg->DropDecoderOnTVWall(wall->mapToGlobal(inMonitor).x(), wall->mapToGlobal(inMonitor).y(), Find("Dead"));
    EXPECT_EQ(MainMsg(), LoadStringW(821));
    EXPECT_EQ(Mon(0).pDecoder, Find("Dec"));
    EXPECT_EQ(PlayCommands(dead), 0);
    ASSERT_TRUE(sim.SetOnline(dec, false));
    ASSERT_TRUE(WaitFor([&] { return Find("Dec")->Online == 0; }, 20000));
    const int received = PlayCommands(dec);
    page->DecodeStreaming(wall->mapToGlobal(inMonitor).x(), wall->mapToGlobal(inMonitor).y(), Find("Cam"));
    EXPECT_EQ(Mon(0).pCamera, Find("Enc-Stream3")) << "the monitor stays as it was";
    EXPECT_EQ(Mon(0).Status, TVWALL_MONITOR_PATROL);
    EXPECT_TRUE(Logged("CTVWallDlg::OnDecodeStreaming(): command 5001 not sent, the decoder is not connected, DevName=Dec"));
    EXPECT_EQ(PlayCommands(dec), received);

}

TEST_F(TVWallDevsim, EveryRoadThatRemovesARecordOnTheWallLeavesItClean)
{
    const int cams[3] = {Device(DevSimKind::Ipc, "127.0.7.1"), Device(DevSimKind::Ipc, "127.0.7.2"),
                         Device(DevSimKind::Ipc, "127.0.7.3")};
    const int moved = Device(DevSimKind::Ipc, "127.0.7.9");
    const int dec = Device(DevSimKind::Decoder, "127.0.7.4");
    std::vector<DevInfoRecord> recs = {Record(cams[0], 1, "Gate"), Record(cams[1], 1, "Yard", "Yard"),
                                       Record(cams[2], 1, "Hall"), Record(dec, 2, "Dec", "Wall")};
    // Three monitors playing through one decoder (as a file may hold).
    const char* names[3] = {"Gate", "Yard", "Hall"};
    WriteWallPlaying({names[0], names[1], names[2]}, "Dec");
    ASSERT_NO_FATAL_FAILURE(Open(recs, {"Default", "Yard", "Wall"}, 4));
    ASSERT_EQ(wall->m_lstMonitor.size(), 3u);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Mon(i).pCamera, Find(names[i]));
    auto paintAndSave = [&] {
        wall->grab();
        EXPECT_TRUE(wall->SaveTVWallInfo());
    };

    CSettingDevInfoDlg* devPage = dlg->m_pCfgManagerDlg->m_pSettingDevInfoDlg;
    dlg->m_pPageDlg->OnBnClickedBtnConfig();
    dlg->ShowCfgDevicePage();
    auto select = [&](const char* name) {
        g_stCurDevInfo = *Find(name);
        dlg->OnDevTreeSelDevice(Find(name));
        ASSERT_STREQ(devPage->m_stCurDevInfo.DevName, name);
    };
    auto click = [&](int id) { QTest::mouseClick(devPage->GetDlgItemAs<QPushButton>(id), Qt::LeftButton); };
    auto pageMsg = [&] { return devPage->m_pMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text(); };

    // A bound decoder is refused on the device page.
    ASSERT_NO_FATAL_FAILURE(select("Dec"));
    click(CSettingDevInfoDlg::IDC_BTN_DEV_DEL);
    EXPECT_EQ(pageMsg(), LoadStringW(634));
    EXPECT_NE(Find("Dec"), nullptr);

    // The device page's delete.
    ASSERT_NO_FATAL_FAILURE(select("Gate"));
    click(CSettingDevInfoDlg::IDC_BTN_DEV_DEL);
    ASSERT_EQ(Find("Gate"), nullptr);
    EXPECT_EQ(Mon(0).pCamera, nullptr);
    EXPECT_EQ(Mon(0).Status, TVWALL_MONITOR_DECODING);
    EXPECT_EQ(Mon(1).pCamera, Find("Yard"));
    paintAndSave();

    // A modify that gives the camera another address (and so another id).
    ASSERT_NO_FATAL_FAILURE(select("Hall"));
    devPage->m_pEditAddress->setText("127.0.7.9");
    devPage->m_pEditPtzPort->setText(QString::number(sim.GetDevice(moved).config.cmdPort));
    click(CSettingDevInfoDlg::IDC_BTN_DEV_MODIFY);
    ASSERT_NE(Find("Hall"), nullptr);
    ASSERT_STREQ(Find("Hall")->DevId, "127.0.7.9");
    EXPECT_EQ(Mon(2).pCamera, nullptr);
    paintAndSave();

    // A group's delete-all, once for the camera's group and once for the decoder's.
    dlg->m_pPageDlg->OnBnClickedBtnTVWall();
    CDeviceListDlg* panel = dlg->m_pDeviceListDlg;
    panel->m_fnAskYesNo = [](const QString&) { return IDYES; };
    auto deleteGroup = [&](const char* group) {
        panel->RefreshTree();
        QTreeWidgetItem* item = nullptr;
        for (QTreeWidgetItemIterator it(&panel->m_tree); *it; ++it)
            if ((*it)->text(0) == group && (*it)->childCount() > 0)
                item = *it;
        ASSERT_NE(item, nullptr) << group;
        panel->m_tree.setCurrentItem(item);
        panel->OnDeleteAllInGroup();
    };
    ASSERT_NO_FATAL_FAILURE(deleteGroup("Yard"));
    ASSERT_EQ(Find("Yard"), nullptr);
    EXPECT_EQ(Mon(1).pCamera, nullptr);
    paintAndSave();
    ASSERT_NO_FATAL_FAILURE(deleteGroup("Wall"));
    ASSERT_EQ(Find("Dec"), nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Mon(i).Status, TVWALL_MONITOR_EMPTY) << i;
        EXPECT_EQ(Mon(i).pDecoder, nullptr) << i;
    }
    paintAndSave();
    EXPECT_EQ(WallFile().find("<DecName>Dec</DecName>"), std::string::npos);
    EXPECT_TRUE(WaitFor([] { return RetiredStreamObjectCount() == 0; }, 15000));
}

TEST_F(TVWallDevsim, AnNvrThatReportsFewerChannelsFreesOnlyTheirMonitors)
{
    const int dec = Device(DevSimKind::Decoder, "127.0.7.4");
    // Three channels of an NVR that is not there: they share the NVR's DevId.
    std::vector<DevInfoRecord> recs = {Record(dec, 2, "Dec", "Wall")};
    const char* channels[3] = {"NVR-1", "NVR-2", "NVR-3"};
    for (int c = 1; c <= 3; ++c) {
        DevInfoRecord r = Record(dec, 4, channels[c - 1], "Default");
        CopyText(r.DevId, "127.0.7.20");
        CopyText(r.IPAddr, "127.0.7.20");
        r.CurNVRChannel = c;
        r.NVRChannels = 3;
        recs.push_back(r);
    }
    WriteWallPlaying({channels[0], channels[1], channels[2]}, "Dec");
    ASSERT_NO_FATAL_FAILURE(Open(recs, {"Default", "Wall"}, 1));
    ASSERT_EQ(wall->m_lstMonitor.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(Find(channels[i]), nullptr) << i;
        ASSERT_EQ(Mon(i).pCamera, Find(channels[i])) << i;
    }

    // The NVR now has one channel: channels 2 and 3 leave the list and their monitors, channel
    // 1 stays on its own.
    dlg->RemoveNvrChannels(*Find("NVR-1"), 1);
    ASSERT_NE(Find("NVR-1"), nullptr);
    EXPECT_EQ(Find("NVR-2"), nullptr);
    EXPECT_EQ(Find("NVR-3"), nullptr);
    EXPECT_EQ(Mon(0).pCamera, Find("NVR-1"));
    EXPECT_EQ(Mon(1).pCamera, nullptr);
    EXPECT_EQ(Mon(2).pCamera, nullptr);
    EXPECT_EQ(Mon(1).Status, TVWALL_MONITOR_DECODING);
    wall->grab();
    EXPECT_TRUE(wall->SaveTVWallInfo());
    EXPECT_NE(WallFile().find("<DevName>NVR-1</DevName>"), std::string::npos);
    EXPECT_EQ(WallFile().find("<DevName>NVR-2</DevName>"), std::string::npos);
}

} // namespace
