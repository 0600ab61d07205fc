// Alarms from a simulated camera through the whole client (offscreen, program clock set by the
// test): the alarm list's row, the log line after the saver's pass, the sound's ten plays and its
// stop, the report to a relay client (key and channel), the pop-up with the camera's live picture while the
// linkage is on, talk and sound that exclude each other there, the pop-up's close, a minimised
// main window, the e-map's blink and the search finding the alarm.
#include "AlarmTestEnv.h"

#include "../components/devlink_fixture.h"
#include "../peers/LoopbackPort.h"
#include "../peers/MediaTestSupport.h"
#include "alarms/AlarmListDlg.h"
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <future>
#include "components/xr/XrLibrary.h"
#include "app/Md5.h"
#include "alarms/AlmActDlg.h"
#include "alarms/SearchAlarmDlg.h"
#include "alarms/emap/MapDlg.h"
#include "app/DevInfoFile.h"
#include "devices/DevLinkEvents.h"
#include "devices/DevLinkObjects.h"
#include "devsim/DevSimRtsp.h"
#include "liveview/VideoWnd.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "platform/Clock.h"
#include "platform/StringTable.h"
#include "watch/WatchLink.h"

#include <QThread>
#include <filesystem>
#include <unistd.h>

// GStreamer keeps one block of GLib's start-up allocations out of reach once it has run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace fs = std::filesystem;

namespace {

bool Lit(QWidget* w)
{
    QImage img = w->grab().toImage();
    int lit = 0, n = 0;
    for (int y = 0; y < img.height(); y += 6)
        for (int x = 0; x < img.width(); x += 6, ++n)
            lit += qGray(img.pixel(x, y)) > 24;
    return n > 0 && lit > n / 2;
}

// A relay node's message window: keeps the alarms the relay server reports.
class RelayAlarmWindow : public CWnd {
public:
    RelayAlarmWindow()
    {
        MapMessage(WM_XR_ALARM_INFO, [this](WPARAM w, LPARAM l) {
            keys.push_back(*reinterpret_cast<XrRequest*>(w));
            alarms.push_back(*reinterpret_cast<AlarmInfoRecord*>(l));
            return LRESULT(0);
        });
    }
    std::vector<XrRequest> keys;
    std::vector<AlarmInfoRecord> alarms;
};

class AlarmDevsimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CDevSimRtsp::Available())
            GTEST_SKIP() << "built without GStreamer's RTSP server";
        UseFixedTimeZone();
        Clock::SetManual(true);
        sound.now = [] { return Clock::NowMs(); };
        SetAlarmSoundSink(&sound);
        g_nScreenWidth = 1280;
        g_nScreenHeight = 1024;
        g_nLayoutScreenHeight = 1024;
        g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
        ExitConfirm = 0;
        g_nAlarmAudio = 0;
        FilterAlarm = 0;
        DevSimDeviceConfig cam = SimDevice(DevSimKind::Ipc, "127.0.0.31", "cam-pw");
        cam.rtsp = true;
        ASSERT_EQ(sim.AddDevice(cam), 0);
        const DevSimDeviceState st = sim.GetDevice(0);
        // The device file of the program folder holds the camera.
        fs::create_directories(env.Home().File("Config"));
        LoadDevInfo();
        DevInfoRecord r = Record("Gate", 1, "gate-1", "127.0.0.31");
        CopyText(r.GroupName, "Default");
        CopyText(r.LoginName, "admin");
        CopyText(r.LoginPsw, "cam-pw");
        r.PtzPort = st.config.cmdPort;
        r.VideoPort = st.config.videoPort;
        r.RtpOverRtsp = 1;
        g_lstDevInfo = {r};
        g_lstDevGroupInfo.clear();
        DevGroupInfoRecord g{};
        CopyText(g.GroupName, "Default");
        g.nType = 1;
        g_lstDevGroupInfo.push_back(g);
        SaveDevInfo();
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
        ASSERT_EQ(LoadDevInfo(), 0);
        // The command channel exists before the device tree starts: no microphone in tests.
        g_pDevLinkCtrl = new CDevLinkCtrl;
        g_pDevLinkCtrl->SetAudioSource(nullptr);
        dlg = std::make_unique<COrvaneDlg>();
        dlg->Create();
        dlg->KillTimer(TIMER_START_WATCH);
        dlg->KillTimer(TIMER_DEVICE_SEARCH); // no start-up device search in this test
        dlg->show();
        Run(600); // the device tree starts and the camera logs in
        ASSERT_TRUE(WaitUntil([&] { return Gate().Online == 1; }, 20000)) << "the camera logged in";
        Run(2000); // the views and the blink timer
        list = dlg->m_pAlarmListDlg;
        popup = dlg->m_pAlmActDlg;
    }
    void TearDown() override
    {
        if (node)
            node->Shutdown();
        if (dlg && !dlg->m_bCanClose)
            dlg->StopAndClose();
        dlg.reset();
        XR_Release();
        WatchLink::TellEnd(getpid());
        SetAlarmSoundSink(nullptr);
        Clock::SetManual(false);
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
    }
    // Moves the program clock on in small steps while the network and the windows keep up.
    void Run(int ms)
    {
        for (int t = 0; t < ms; t += 20) {
            Clock::Advance(20);
            QCoreApplication::processEvents();
            QThread::usleep(300);
        }
    }
    DevInfoRecord& Gate() { return g_lstDevInfo.front(); }
    bool RowIs(CReportCtrl& l, int col, const QString& text) { return l.GetItemCount() > 0 && l.GetItemText(0, col) == text; }
    bool Logged(const std::string& text) const { return env.Log().find(text) != std::string::npos; }

    // The main window serves relay clients; a library node logs in as one.
    void StartRelayClient()
    {
        char digest[33];
        Md5HexUpper("relay-pw", digest);
        CopyText(g_szLoginUser, "admin");
        CopyText(g_szLoginPsw, digest);
        CopyText(dlg->m_szLocalMac, "02-00-00-00-00-31");
        XR_Init();
        XR_SetMsgWnd(dlg->GetSafeHwnd());
        XR_SetNodeMac(dlg->m_szLocalMac);
        const int port = FreeLoopbackPort();
        ASSERT_EQ(XR_StartXR("127.0.0.1", port, 4, 4), 1);
        node = CXrLibrary::Create();
        node->SetMsgWnd(nodeWin.GetSafeHwnd());
        auto login = std::async(std::launch::async, [&] { return node->Login("127.0.0.1", port, "admin", digest); });
        while (login.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            Run(20);
        ASSERT_GT(login.get(), 0);
    }

    MainWndTestEnv env;
    RecordingSound sound;
    CDevSim sim;
    RelayAlarmWindow nodeWin;
    std::shared_ptr<CXrLibrary> node;
    std::unique_ptr<COrvaneDlg> dlg;
    CAlarmListDlg* list = nullptr;
    CAlmActDlg* popup = nullptr;
};

} // namespace

TEST_F(AlarmDevsimTest, AnAlarmIsListedLoggedSoundedReportedPoppedUpAndFound)
{
    EXPECT_TRUE(RowIs(list->m_ctrlAlarmList, 1, LoadStringW(404))) << "the login's own alarm";
    EXPECT_TRUE(sound.events.empty()) << "linkage off and the sound setting off";
    const std::string pic = env.Home().File("floor.jpg");
    QImage(640, 480, QImage::Format_RGB32).save(QString::fromStdString(pic), "JPG");
    CMapDlg* map = dlg->MapView();
    map->AddMap("Floor", pic.c_str());
    const QPoint at = map->mapToGlobal(QPoint(60, 60));
    map->DropDevice(at.x(), at.y(), &Gate());
    dlg->ShowEMapPage(0);

    ASSERT_NO_FATAL_FAILURE(StartRelayClient());
    EXPECT_EQ(list->ToggleAlarmLinkage(), 1);
    const uint64_t t0 = Clock::NowMs();
    ASSERT_TRUE(sim.RaiseAlarm(0, 14, "motion"));
    ASSERT_TRUE(WaitUntil([&] { return RowIs(list->m_ctrlAlarmList, 1, LoadStringW(416)); }, 10000));
    EXPECT_EQ(list->m_ctrlAlarmList.GetItemText(0, 0), QStringLiteral("Gate"));
    // The pop-up comes forward (its message follows the alarm) and shows the camera's live
    // picture; the channel blinks.
    EXPECT_TRUE(WaitUntil([&] { return popup->isVisible(); }, 10000));
    ASSERT_TRUE(popup->m_pVideoWnd->m_bWatching);
    EXPECT_TRUE(RowIs(popup->m_ctrlAlarmList, 1, LoadStringW(416)));
    EXPECT_EQ(Gate().bAlarmFlash, 1);
    EXPECT_TRUE(WaitUntil([&] { return Lit(popup->m_pVideoWnd->Surface()); }, 20000)) << "a live picture in the pop-up";
    // The relay client is told: the key of the channel, channel 0.
    ASSERT_TRUE(WaitUntil([&] { return !nodeWin.keys.empty(); }, 10000));
    EXPECT_STREQ(nodeWin.keys.front().szDevKey, "02-00-00-00-00-31:127.0.0.31");
    EXPECT_EQ(nodeWin.keys.front().nChannel, 0);
    EXPECT_EQ(nodeWin.alarms.front().nAlarmType, 14);
    // The sound plays ten ticks and stops at the eleventh; the point on the map blinks meanwhile.
    std::vector<int> blink;
    while (Clock::NowMs() - t0 < 12500) {
        Run(500);
        blink.push_back(map->m_lstDevPoint.front().nAlarm);
    }
    EXPECT_EQ(sound.Count("play Alarm1.wav"), 10);
    ASSERT_FALSE(sound.events.empty());
    EXPECT_EQ(sound.Last(), "stop");
    EXPECT_GE(sound.events.back().atMs - t0, 11000u);
    EXPECT_LE(sound.events.back().atMs - t0, 12000u);
    EXPECT_NE(std::count(blink.begin(), blink.end(), 1), 0);
    EXPECT_EQ(blink.back(), 0) << "the blink ended normal";
    EXPECT_EQ(Gate().bAlarmFlash, 0);
    // The saver's pass wrote the line into the day file of the alarm's own date.
    std::string text;
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::error_code ec;
            for (const auto& e : fs::recursive_directory_iterator(env.Home().File("Alarm"), ec))
                if (e.path().filename() == "Gate.xml")
                    text = ReadAll(e.path().string());
            return text.find("Type=\"14\"") != std::string::npos;
        },
        15000));
    EXPECT_NE(text.find("<AlarmLog DevName=\"Gate\" DateTime=\""), std::string::npos);
    EXPECT_NE(text.find("Type=\"14\" AlarmInfo=\"Motion Detect\" />\r\n"), std::string::npos);
    // The search page finds it by the channel chosen in the device tree.
    dlg->ShowAlarmSearchPage(0);
    dlg->OnDevTreeSelDevice(&Gate());
    CSearchAlarmDlg* page = dlg->m_pSearchAlarmDlg;
    EXPECT_EQ(page->m_lblKey.text(), QStringLiteral("Gate"));
    page->m_dtStart.setDateTime(QDateTime::currentDateTime().addDays(-1));
    page->m_dtEnd.setDateTime(QDateTime::currentDateTime().addDays(1));
    page->TypeBox(10)->setChecked(true); // "Motion Detect"
    page->OnBnClickedQuery();
    ASSERT_EQ(page->m_ctrlResult.GetItemCount(), 1);
    EXPECT_EQ(page->m_ctrlResult.GetItemText(0, 1), LoadStringW(416));
}

TEST_F(AlarmDevsimTest, PopUpTalkAndSoundExcludeEachOtherAndTheCloseEndsEverything)
{
    list->ToggleAlarmLinkage();
    ASSERT_TRUE(sim.RaiseAlarm(0, 15, "input"));
    ASSERT_TRUE(WaitUntil([&] { return popup->m_pVideoWnd->m_bWatching && Lit(popup->m_pVideoWnd->Surface()); }, 20000));
    CVideoWnd* v = popup->m_pVideoWnd;
    // Sound on: talk is out of reach.
    popup->m_btnSound.click();
    ASSERT_EQ(v->m_bSoundOn, 1);
    EXPECT_FALSE(popup->m_btnTalk.isEnabled());
    EXPECT_EQ(popup->m_btnSound.text(), LoadStringW(242));
    popup->m_btnSound.click();
    EXPECT_EQ(v->m_bSoundOn, 0);
    EXPECT_TRUE(popup->m_btnTalk.isEnabled());
    // Talk on when the camera answers: sound is out of reach, and no other window may talk.
    popup->m_btnTalk.click();
    ASSERT_TRUE(WaitUntil([&] { return v->m_bSpeakOn == 1; }, 10000)) << "the camera's talk answer";
    EXPECT_FALSE(popup->m_btnSound.isEnabled());
    EXPECT_EQ(popup->m_btnTalk.text(), LoadStringW(240));
    EXPECT_EQ(dlg->CheckTalkBusy(), -1);
    // The close ends talk, sound and video, the channel's blink and the alarm sound.
    Run(1500);
    ASSERT_GE(sound.Count("play Alarm2.wav"), 1) << "linkage sounds the input alarm";
    popup->OnClose();
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(v->m_bSpeakOn, 0);
    EXPECT_EQ(v->m_bWatching, 0);
    EXPECT_EQ(popup->m_btnTalk.text(), LoadStringW(239));
    EXPECT_EQ(dlg->CheckTalkBusy(), 0);
    EXPECT_EQ(Gate().nFlashCount, 1000);
    Run(1000);
    EXPECT_EQ(Gate().bAlarmFlash, 0) << "the blink ends at the next tick";
    EXPECT_EQ(list->m_nSoundTicks[1], 0) << "the sound timer ended at its next tick";
    EXPECT_EQ(sound.Last(), "stop");
}

TEST_F(AlarmDevsimTest, NothingComesForwardWhileTheMainWindowIsMinimised)
{
    list->ToggleAlarmLinkage();
    dlg->m_bMinimized = 1;
    ASSERT_TRUE(sim.RaiseAlarm(0, 14, "motion"));
    ASSERT_TRUE(WaitUntil([&] { return RowIs(popup->m_ctrlAlarmList, 1, LoadStringW(416)); }, 10000));
    PumpEvents(200);
    EXPECT_FALSE(popup->isVisible()) << "the row is added, the window stays behind";
    dlg->m_bMinimized = 0;
    ASSERT_TRUE(sim.RaiseAlarm(0, 14, "motion"));
    EXPECT_TRUE(WaitUntil([&] { return popup->isVisible(); }, 10000));
    EXPECT_EQ(popup->m_ctrlAlarmList.GetItemCount(), 2);
}
