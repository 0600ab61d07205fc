// The PTZ panel in the main window against a simulated camera, offscreen with real controls:
// "PTZ Control" asks for the presets and the reply fills the call row and the pages; a press and
// release of "up" reaches the camera as the up and stop texts; with the protocol library chosen on
// the protocol page, a press goes out as a trans frame holding a valid Pelco-D frame; a keyboard
// on a pseudo-terminal reaches the selected camera; an ONVIF camera is steered from the camera's
// worker (a camera that loses every request never holds the panel, and gets its stop once it
// answers again), its presets come back to the preset page, the tool bar's release stops a held
// zoom, and a locked screen moves nothing.
#include "MainWndTestEnv.h"

#include "app/DevInfoFile.h"
#include "devices/DeviceListDlg.h"
#include "devsim/DevSim.h"
#include "devsim/DevSimCli.h"
#include "components/onvifagent/OnvifAgent.h"
#include "liveview/OnvifCameraWorker.h"
#include "liveview/VideoToolbarDlg.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "mainwnd/SysSettingDlg.h"
#include "platform/RegistryStore.h"
#include "ptz/KbConfig.h"
#include "ptz/PTZDlg.h"
#include "ptz/PTZKeyboardCtrl.h"
#include "ptz/PTZHomingDlg.h"
#include "ptz/PTZPatrolDlg.h"
#include "ptz/PTZPresetDlg.h"
#include "ptz/PtzCommands.h"
#include "ptz/PtzProtocolLibrary.h"
#include "ptz/SettingPtzProtocol.h"
#include "support/QtWait.h"
#include "watch/WatchLink.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace {

const char kPassword[] = "ptz-panel-pw";

DevInfoRecord* Find(const char* name)
{
    for (auto& r : g_lstDevInfo)
        if (std::strcmp(r.DevName, name) == 0)
            return &r;
    return nullptr;
}

std::string Escaped(const std::string& s) { return EscapePtzPayload(s) + "\n"; }

class PtzPanelDevsim : public ::testing::Test {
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
        DefDisplayMode = 4;
        SetPtzProtocolLibraryFolder(std::getenv("QV_TEST_BIN_DIR") ? std::getenv("QV_TEST_BIN_DIR") : "");
    }
    void TearDown() override
    {
        if (dlg) {
            if (!dlg->m_bCanClose)
                dlg->StopAndClose();
            dlg.reset();
        }
        DeviceListRouteTable() = DeviceListRoutes{};
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
        WatchLink::TellEnd(getpid());
        g_lstRecoverInfo.clear();
        SetPtzProtocolLibraryFolder("");
        g_nKeyboardSwitch = 0;
    }

    void OpenWithCamera(int count = 1)
    {
        std::vector<DevInfoRecord> recs;
        for (int i = 0; i < count; ++i) {
            DevSimDeviceConfig c;
            c.address = "127.0.0." + std::to_string(91 + i);
            c.cmdPort = 0;
            c.videoPort = 0;
            c.rtsp = true;
            c.password = kPassword;
            ASSERT_EQ(sim.AddDevice(c), i);
            const DevSimDeviceState s = sim.GetDevice(i);
            DevInfoRecord r;
            r.DevType = 1;
            CopyText(r.DevId, c.address);
            CopyText(r.DevName, "Cam-" + std::to_string(i + 1));
            CopyText(r.GroupName, "Default");
            CopyText(r.IPAddr, c.address);
            CopyText(r.LoginName, "admin");
            CopyText(r.LoginPsw, kPassword);
            r.PtzPort = s.config.cmdPort;
            r.VideoPort = s.config.videoPort;
            r.PtzAddr = 1;
            recs.push_back(r);
        }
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
        ASSERT_TRUE(WaitFor(
            [&] {
                int online = 0;
                for (auto& r : g_lstDevInfo)
                    online += r.Online == 1;
                return online == count;
            },
            15000))
            << "the cameras log in";
        CVideoManagerDlg* m = dlg->m_pVideoManagerDlg;
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(m->AddWatch(i, Find(("Cam-" + std::to_string(i + 1)).c_str()), 1, 0, 0, 1, 0, 1), 0);
        m->SetSelWnd(0);
        ASSERT_NE(dlg->m_pPTZDlg, nullptr);
    }

    // An ONVIF camera (no device protocol) in the device file, shown in window 0 once the main
    // window's subscriber has its information.
    void OpenWithOnvifCamera()
    {
        DevSimDeviceConfig c;
        c.kind = DevSimKind::Onvif;
        c.address = "127.0.0.95";
        c.password = kPassword;
        c.onvifPort = 0;
        ASSERT_EQ(sim.AddDevice(c), 0);
        DevInfoRecord r;
        r.DevType = 1;
        r.OnvifDev = 1;
        CopyText(r.DevId, c.address);
        CopyText(r.DevName, "Yard");
        CopyText(r.GroupName, "Default");
        CopyText(r.IPAddr, c.address);
        CopyText(r.LoginName, "admin");
        CopyText(r.LoginPsw, kPassword);
        CopyText(r.OnvifSerAddr, "http://127.0.0.95:" + std::to_string(sim.GetDevice(0).config.onvifPort) +
                                     "/onvif/device_service");
        std::filesystem::create_directories(env.Home().File("Config"));
        LoadDevInfo();
        g_lstDevInfo.assign(1, r);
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
        DevInfoRecord* rec = Find("Yard");
        ASSERT_TRUE(WaitFor(
            [&] {
                std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
                return rec->OnvifInfo.nStreamCount > 0 && rec->pRtspEvent1;
            },
            20000))
            << "the device objects are made and the subscriber reads the camera's information";
        CVideoManagerDlg* m = dlg->m_pVideoManagerDlg;
        ASSERT_EQ(m->AddWatch(0, rec, 1, 0, 0, 1, 0, 1), 0);
        m->SetSelWnd(0);
    }
    std::vector<std::string> OnvifPtz() { return sim.GetDevice(0).onvifPtz; }

    // Press and release of a pad button with the real mouse on the shown panel.
    void Click(int button)
    {
        CGdipButton& b = dlg->m_pPTZDlg->m_btnPad[button];
        QTest::mousePress(&b, Qt::LeftButton, {}, b.rect().center());
        QTest::mouseRelease(&b, Qt::LeftButton, {}, b.rect().center());
    }

    // Everything the camera received since the last look, escaped as devsim prints it.
    std::string Received(int dev = 0)
    {
        bool quit = false;
        return RunDevSimCommand(sim, "ptz " + std::to_string(dev), quit);
    }

    MainWndTestEnv env;
    CDevSim sim;
    std::unique_ptr<COrvaneDlg> dlg;
};

} // namespace

TEST_F(PtzPanelDevsim, PtzControlListsThePresetsAndThePadSteersTheCamera)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithCamera());
    CPTZDlg* panel = dlg->m_pPTZDlg;
    EXPECT_FALSE(panel->isVisible());
    dlg->OnBnClickedBtnPtz();
    EXPECT_TRUE(panel->isVisible());
    // devsim answers "3^1^2^s1#08:00-09:00^": two presets and a patrol rule.
    ASSERT_TRUE(WaitFor([&] { return panel->m_cbDelPreset.count() == 3; }, 10000)) << "the reply reached the panel";
    EXPECT_EQ(panel->m_cbCallPreset.count(), 2);
    EXPECT_EQ(panel->m_cbCallPreset.itemText(0), "1");
    EXPECT_EQ(panel->m_cbCallPreset.itemText(1), "2");
    EXPECT_EQ(panel->m_pPresetPage->m_list.rowCount(), 2);
    EXPECT_EQ(panel->m_pPatrolPage->m_list.rowCount(), 1);
    EXPECT_EQ(panel->m_pHomingPage->m_list.rowCount(), 0);
    EXPECT_EQ(Received(), Escaped(kPtzPresetListRequest));

    Click(PAD_UP);
    const std::string want = Escaped(PtzPadPressText(PAD_UP, 5, 5)) + Escaped(PtzPadReleaseText(PAD_UP));
    std::string got;
    ASSERT_TRUE(WaitFor([&] { got += Received(); return got.size() >= want.size(); }, 10000)) << got;
    EXPECT_EQ(got, want);
    EXPECT_EQ(panel->m_bPtzMoving, 0);

    // A press whose release is lost (the panel hides) still stops the camera.
    CGdipButton& left = panel->m_btnPad[PAD_LEFT];
    QTest::mousePress(&left, Qt::LeftButton, {}, left.rect().center());
    EXPECT_EQ(panel->m_bPtzMoving, 1);
    panel->hide();
    const std::string want2 = Escaped(PtzPadPressText(PAD_LEFT, 5, 5)) + Escaped(PtzPadReleaseText(PAD_LEFT));
    got.clear();
    ASSERT_TRUE(WaitFor([&] { got += Received(); return got.size() >= want2.size(); }, 10000)) << got;
    EXPECT_EQ(got, want2);
    EXPECT_EQ(panel->m_bPtzMoving, 0);
}

TEST_F(PtzPanelDevsim, TheProtocolPageSwitchesThePadToPelcoDFrames)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithCamera());
    dlg->OnBnClickedBtnPtz();
    ASSERT_TRUE(WaitFor([&] { return !Received().empty(); }, 10000));
    // The protocol page: the library chosen (position 0) and saved.
    CSettingPtzProtocol* page = dlg->m_pSysSettingDlg->m_pPtzProtocolDlg;
    ASSERT_NE(page, nullptr);
    page->m_chkProtocol.setChecked(true);
    page->OnBnClickedCheck();
    page->m_cbProtocol.setCurrentIndex(0);
    page->OnBnClickedBtnSave();
    ASSERT_NE(dlg->m_hPtzDllInst, nullptr);
    ASSERT_NE(dlg->PTZ_GetPtzProtocolData, nullptr);
    EXPECT_EQ(dlg->m_pPTZDlg->m_cbAdvance.count(), kPtzAdvanceCount);
    // A second load keeps 58 entries.
    page->LoadProtocolLibrary();
    EXPECT_EQ(dlg->m_pPTZDlg->m_cbAdvance.count(), kPtzAdvanceCount);
    EXPECT_NE(ReadAll(env.Home().File("Config/PtzProtocol.xml")).find("SelIndex=\"0\""), std::string::npos);

    CGdipButton& up = dlg->m_pPTZDlg->m_btnPad[PAD_UP];
    QTest::mousePress(&up, Qt::LeftButton, {}, up.rect().center());
    std::string got;
    // FF 01 00 08 00 20 29: up at speed 5 for camera 1, with its checksum.
    const std::string want = Escaped("<xml>\n<cmd>trans</cmd>\n<data>ff010008002029</data>\n</xml>");
    ASSERT_TRUE(WaitFor([&] { got += Received(); return got.size() >= want.size(); }, 10000)) << got;
    EXPECT_EQ(got.substr(0, want.size()), want);
    QTest::mouseRelease(&up, Qt::LeftButton, {}, up.rect().center());
    // The stop follows: at the release, and also earlier when a loaded machine moved the focus away
    // from the panel while the button was held (which stops the camera too). Nothing else is sent.
    const std::string stop = Escaped("<xml>\n<cmd>trans</cmd>\n<data>ff010000000001</data>\n</xml>");
    ASSERT_TRUE(WaitFor([&] { got += Received(); return got.size() >= want.size() + stop.size(); }, 10000)) << got;
    QTest::qWait(300);
    got += Received();
    std::string rest = got.substr(want.size());
    ASSERT_FALSE(rest.empty()) << got;
    while (rest.compare(0, stop.size(), stop) == 0)
        rest.erase(0, stop.size());
    EXPECT_TRUE(rest.empty()) << got;
}

TEST_F(PtzPanelDevsim, KeyboardFramesGoToTheSelectedWindowOrToEveryWatchingWindow)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithCamera(2));
    const unsigned char bytes[] = {0xff, 0x01, 0x00, 0x13, 0x00, 0x11, 0x25};
    const std::string frame = KeyboardTransFrame(bytes, sizeof bytes);
    KbConfigMode = 0;
    dlg->SendKbPtzCmd(frame.c_str());
    std::string got;
    ASSERT_TRUE(WaitFor([&] { got += Received(0); return !got.empty(); }, 10000));
    EXPECT_EQ(got, Escaped(frame));
    KbConfigMode = 1;
    dlg->SendKbPtzCmd(frame.c_str());
    std::string got0, got1;
    ASSERT_TRUE(WaitFor([&] { got0 += Received(0); got1 += Received(1); return !got0.empty() && !got1.empty(); }, 10000));
    EXPECT_EQ(got0, Escaped(frame));
    EXPECT_EQ(got1, Escaped(frame));
    // In the first mode the second camera never got the frame.
    KbConfigMode = 0;
}

// The whole keyboard road: a settings file that switches the keyboard on makes the main window
// start it; bytes written into a socat pseudo-terminal pair reach the selected camera as trans
// frames of at most 16 bytes, in order, XON and XOFF unchanged.
TEST_F(PtzPanelDevsim, AKeyboardOnAPseudoTerminalReachesTheSelectedCamera)
{
    const std::string a = env.Home().File("ttyA"), b = env.Home().File("ttyB");
    // Made before the fork: the child of a process with threads may not allocate.
    const std::string pa = "pty,rawer,link=" + a, pb = "pty,rawer,link=" + b;
    const pid_t socat = fork();
    if (socat == 0) {
        execlp("socat", "socat", pa.c_str(), pb.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(socat, 0);
    struct SocatEnd {
        pid_t pid;
        ~SocatEnd()
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } end{socat};
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(a) && std::filesystem::exists(b); }, 10000));
    HKEY key = nullptr;
    ASSERT_EQ(RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, "Software\\QV\\SerialPorts", &key), ERROR_SUCCESS);
    RegistryStore::SetStringValue(key, "COM7", a.c_str());
    RegistryStore::CloseKey(key);
    WriteAll(env.Home().File("KeyboardParams.txt"),
             "Switch=1,COMPort=7,BandRate=9600,DataBits=8,StopBits=10,Verify=NONE,FlowControl=NONE");
    ASSERT_NO_FATAL_FAILURE(OpenWithCamera(2));
    CPTZKeyboardCtrl* kb = dlg->m_pPTZKeyboardCtrl;
    ASSERT_NE(kb, nullptr) << "the main window starts the keyboard the file switches on";
    ASSERT_TRUE(WaitFor([&] { return kb->IsComOpen(); }, 15000));
    const int fd = open(b.c_str(), O_WRONLY | O_NOCTTY);
    ASSERT_GE(fd, 0);
    KbConfigMode = 0;
    std::vector<unsigned char> b7 = {0xff, 0x11, 0x00, 0x13, 0x0a, 0x0d, 0x7f}, b16(16), b20(20);
    for (size_t i = 0; i < b16.size(); ++i)
        b16[i] = static_cast<unsigned char>(0x10 + i);
    for (size_t i = 0; i < b20.size(); ++i)
        b20[i] = static_cast<unsigned char>(0xe0 + i);
    std::string want, got;
    // Each burst waits for the frames of the one before, so a read gap ends each.
    for (const auto& [burst, pieces] : std::vector<std::pair<std::vector<unsigned char>*, std::vector<std::pair<int, int>>>>{
             {&b7, {{0, 7}}}, {&b16, {{0, 16}}}, {&b20, {{0, 4}, {4, 16}}}}) {
        ASSERT_EQ(write(fd, burst->data(), burst->size()), static_cast<ssize_t>(burst->size()));
        for (const auto& [from, n] : pieces)
            want += Escaped(KeyboardTransFrame(burst->data() + from, n));
        ASSERT_TRUE(WaitFor([&] { got += Received(0); return got.size() >= want.size(); }, 10000)) << got;
    }
    close(fd);
    EXPECT_EQ(got, want);
    EXPECT_NE(got.find("<data>ff1100130a0d7f</data>"), std::string::npos);
    EXPECT_EQ(Received(1), "") << "only the selected window's camera";
}

TEST_F(PtzPanelDevsim, AnOnvifCameraIsSteeredFromItsOwnWorkerAndALockedScreenMovesNothing)
{
    // A lost request costs the camera's worker half a second here, and a call on the user-
    // interface thread would wait a minute for it.
    const OnvifAgentSettings saved = GetOnvifAgentSettings();
    OnvifAgentSettings quick = saved;
    quick.nWorkerCallMs = 500;
    quick.nUiCallMs = 60000;
    SetOnvifAgentSettings(quick);
    struct Restore {
        OnvifAgentSettings s;
        ~Restore() { SetOnvifAgentSettings(s); }
    } restore{saved};
    ASSERT_NO_FATAL_FAILURE(OpenWithOnvifCamera());
    CPTZDlg* panel = dlg->m_pPTZDlg;
    dlg->OnBnClickedBtnPtz();
    ASSERT_TRUE(panel->isVisible());

    // Up, held and released: the move and its stop. (A release before the camera's worker took the
    // move would leave only the stop: the latest wins.)
    auto hold = [&](int button) {
        const size_t n = OnvifPtz().size();
        CGdipButton& b = panel->m_btnPad[button];
        QTest::mousePress(&b, Qt::LeftButton, {}, b.rect().center());
        EXPECT_EQ(panel->m_bPtzMoving, 1);
        EXPECT_TRUE(WaitFor([&] { return OnvifPtz().size() > n; }, 10000)) << "the move reaches the camera";
    };
    hold(PAD_UP);
    QTest::mouseRelease(&panel->m_btnPad[PAD_UP], Qt::LeftButton, {}, panel->m_btnPad[PAD_UP].rect().center());
    ASSERT_TRUE(WaitFor([&] { return OnvifPtz().size() >= 2; }, 10000));
    EXPECT_EQ(OnvifPtz(), (std::vector<std::string>{"move 0.000 0.500", "stop pantilt"}));

    // The camera loses everything while the pad is pressed and released: the panel does not wait
    // for it (a call on this thread would take its minute), and the stop reaches the camera once
    // it answers again.
    ASSERT_TRUE(sim.SetOnvifDrop(0, true));
    QElapsedTimer took;
    took.start();
    Click(PAD_LEFT);
    EXPECT_LT(took.elapsed(), 30000) << "the pad waited for the camera";
    EXPECT_EQ(panel->m_bPtzMoving, 0);
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(0).onvifDropped >= 1; }, 10000));
    sim.SetOnvifDrop(0, false);
    // (The lost move may still come, when the client tries it again on a fresh connection.)
    ASSERT_TRUE(WaitFor([&] { return OnvifPtz().size() >= 3 && OnvifPtz().back() == "stop pantilt"; }, 15000));

    // Presets: the page's add reaches the camera, then the list read again fills the page.
    panel->m_pPresetPage->OnBnClickedButtonAdd();
    ASSERT_TRUE(WaitFor([&] { return panel->m_pPresetPage->m_list.rowCount() == 1; }, 10000));
    ASSERT_EQ(panel->m_vecPreset.size(), 1u);
    EXPECT_STREQ(panel->m_vecPreset[0].text, "1");
    EXPECT_EQ(OnvifPtz().back(), "set 1 1");

    // A zoom held on the panel and released over the tool bar: the tool bar stops the lens.
    const size_t before = OnvifPtz().size();
    hold(PAD_ZOOM_PLUS);
    QTest::mouseRelease(dlg->m_pVideoToolbarDlg, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(panel->m_bPtzMoving, 0);
    ASSERT_TRUE(WaitFor([&] { return OnvifPtz().size() >= before + 2; }, 10000));
    EXPECT_EQ(OnvifPtz()[before + 1], "stop zoom");

    // The screen lock takes the panel with it: a press moves nothing. Unlocked, the same press
    // moves the camera, and it is the only move since the lock.
    GetToolbarHooks().UnlockScreen = [] { return true; };
    dlg->m_pVideoToolbarDlg->OnButton(IDC_TB_LOCK);
    ASSERT_EQ(dlg->m_pVideoToolbarDlg->m_bLocked, 1);
    EXPECT_FALSE(panel->isEnabled());
    const size_t locked = OnvifPtz().size();
    CGdipButton& right = panel->m_btnPad[PAD_RIGHT];
    QTest::mousePress(&right, Qt::LeftButton, {}, right.rect().center());
    EXPECT_EQ(panel->m_bPtzMoving, 0);
    panel->m_pPresetPage->m_list.setCurrentCell(0, 0);
    QTest::mouseClick(panel->m_pPresetPage->m_pBtnCall, Qt::LeftButton);
    dlg->m_pVideoToolbarDlg->OnButton(IDC_TB_LOCK);
    ASSERT_EQ(dlg->m_pVideoToolbarDlg->m_bLocked, 0);
    EXPECT_TRUE(panel->isEnabled());
    hold(PAD_DOWN);
    QTest::mouseRelease(&panel->m_btnPad[PAD_DOWN], Qt::LeftButton, {}, panel->m_btnPad[PAD_DOWN].rect().center());
    ASSERT_TRUE(WaitFor([&] { return OnvifPtz().size() >= locked + 2; }, 10000));
    const std::vector<std::string> got = OnvifPtz();
    EXPECT_EQ(std::vector<std::string>(got.begin() + static_cast<long>(locked), got.end()),
              (std::vector<std::string>{"move 0.000 -0.500", "stop pantilt"}));
}
