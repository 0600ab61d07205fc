// The main window in the test program (offscreen, manual clock): the start-up timers by login
// kind and device list, the watchdog starter, the alarm blink and button flash, the scrolling
// caption, rights deciding the start page and the tabs, the maximised and restored layouts, the
// alarm pane, keys that never close the window and the close road.
#include "MainWndTestEnv.h"

#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "mainwnd/PageDlg.h"
#include "mainwnd/StartThread.h"
#include "platform/Clock.h"
#include "platform/FileIo.h"
#include "devices/DevLinkObjects.h"
#include "liveview/RtspEvents.h"
#include "ui/ResMsgDlg.h"
#include "ui/XImageButton.h"
#include "watch/WatchLink.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <dirent.h>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kW = 1280;
constexpr int kSH = 1024;

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::SetManual(true);
        g_nScreenWidth = kW;
        g_nScreenHeight = kSH;
        g_nLayoutScreenHeight = kSH;
        g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
        ExitConfirm = 0;
    }
    void TearDown() override
    {
        // The close road releases what the device tree made (command channel, puller, streams).
        if (dlg && !dlg->m_bCanClose)
            dlg->StopAndClose();
        dlg.reset();
        WatchLink::TellEnd(getpid()); // never leave a watch on the test program
        Clock::SetManual(false);
        g_bAlarmButtonLit = 1;
    }
    // Makes and starts the main window without its own loop; `watch` keeps the watchdog timer.
    COrvaneDlg& Open(bool watch = false)
    {
        dlg = std::make_unique<COrvaneDlg>();
        dlg->Create();
        if (!watch)
            dlg->KillTimer(TIMER_START_WATCH);
        dlg->KillTimer(TIMER_DEVICE_SEARCH); // no start-up device search in this test
        return *dlg;
    }
    bool Logged(const char* text) const { return env.Log().find(text) != std::string::npos; }

    MainWndTestEnv env;
    std::unique_ptr<COrvaneDlg> dlg;
};

DevInfoRecord Device(const char* name, int flash, int count)
{
    DevInfoRecord d{};
    CopyText(d.DevName, name);
    d.bAlarmFlash = flash;
    d.nFlashCount = count;
    return d;
}

int ThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// The thread count without Qt's pool: a background save leaves an idle thread there for half a
// minute, which this ends.
int PoolFreeThreadCount()
{
    QThreadPool::globalInstance()->waitForDone(10000);
    return ThreadCount();
}

// The thread count once stopped workers are joined (no more than before: threads of earlier tests
// may still have been ending then): the process's reaper joins them on its own
// thread, so a busy machine may show them for a moment after the close has returned.
int SettledThreadCount(int expected)
{
    for (int i = 0; i < 600 && PoolFreeThreadCount() > expected; ++i)
        QTest::qWait(100);
    return PoolFreeThreadCount();
}

QString MainMessage(COrvaneDlg& d)
{
    if (!d.m_pResMsgDlg->isVisible())
        return {};
    return d.m_pResMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text();
}

} // namespace

TEST_F(MainWindowTest, StartUpTimersFollowTheLoginKindAndTheDeviceList)
{
    struct Case {
        int loginType;
        bool devices;
        bool qv2Login, udpLogin, deviceSearch;
    } cases[] = {
        {0, false, true, false, true},
        {0, true, true, false, false},
        {1, false, false, true, false},
        {1, true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.loginType) + (c.devices ? " devices" : " no devices"));
        MainWndTestEnv caseEnv; // a fresh log per case
        g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
        LoginType = c.loginType;
        if (c.devices)
            g_lstDevInfo.push_back(Device("cam", 0, 0));
        COrvaneDlg d;
        // The start-up search's count-down is cancelled at once (no modal box under the manual clock).
        d.m_fnRunCountDown = [](int) { return IDCANCEL; };
        d.Create();
        d.KillTimer(TIMER_START_WATCH);
        auto logged = [&](const char* t) { return caseEnv.Log().find(t) != std::string::npos; };
        const char* deviceTree = "CDevTree::Init(): Begin initialize";
        Clock::Advance(499);
        EXPECT_FALSE(logged(deviceTree));
        Clock::Advance(1);
        EXPECT_TRUE(logged(deviceTree)) << "timer 200 at 500 ms";
        Clock::Advance(1000);
        EXPECT_EQ(logged("start-up device search"), c.deviceSearch) << "timer 1006 at 1.5 s";
        Clock::Advance(999);
        EXPECT_FALSE(logged("CVideoManagerDlg: Recover recently surveillance status."));
        Clock::Advance(1);
        EXPECT_TRUE(logged("CVideoManagerDlg: Recover recently surveillance status.")) << "timer 900, 2 s after timer 200";
        Clock::Advance(500);
        EXPECT_EQ(d.m_pQv2Login != nullptr, c.qv2Login) << "timer 1002 at 3 s";
        EXPECT_FALSE(FileExists(caseEnv.Home().File("Config/RemoteDevInfo.xml")));
        Clock::Advance(2000);
        EXPECT_EQ(logged("CUdpLogin"), c.udpLogin) << "timer 1004 at 5 s";
        // Timer 1003 wrote the default remote device file, padded with NUL bytes to its fixed size.
        std::string remote = ReadAll(caseEnv.Home().File("Config/RemoteDevInfo.xml"));
        EXPECT_EQ(remote.size(), 2048u);
        EXPECT_EQ(remote.rfind("<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<DevList>\n</DevList>", 0), 0u);
        // One-shot timers fire once.
        std::string before = caseEnv.Log();
        Clock::Advance(20000);
        EXPECT_EQ(caseEnv.Log().find(deviceTree, before.find(deviceTree) + 1), std::string::npos);
        d.StopAndClose();
        // The start-up login pass found no node file and wrote the empty one, padded like the other.
        if (c.qv2Login) {
            const std::string zel = ReadAll(caseEnv.Home().File("Config/ZelInfo.xml"));
            EXPECT_EQ(zel.size(), 2048u);
            EXPECT_EQ(zel.rfind("<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<ZelList>\n</ZelList>", 0), 0u);
        } else {
            EXPECT_FALSE(FileExists(caseEnv.Home().File("Config/ZelInfo.xml")));
        }
        g_lstDevInfo.clear();
        LoginType = 0;
    }
}

TEST_F(MainWindowTest, WatchdogStarterIsJoinedAndNeverStartsASecondWatch)
{
    const int threadsBefore = PoolFreeThreadCount();
    COrvaneDlg& d = Open(true);
    Clock::Advance(4999);
    EXPECT_EQ(d.m_pStartThread, nullptr);
    Clock::Advance(1);
    ASSERT_NE(d.m_pStartThread, nullptr) << "timer 1005 at 5 s";
    // The thread tells the window it has finished; the window joins and deletes it.
    for (int i = 0; i < 100 && d.m_pStartThread; ++i)
        QTest::qWait(50);
    EXPECT_EQ(d.m_pStartThread, nullptr);
    EXPECT_TRUE(Logged("begin new thread to start watch."));
    EXPECT_TRUE(Logged(("start watch: " + TestBinary("Watch") + ".").c_str()) ||
                Logged("start watch: ")) << env.Log();
    EXPECT_TRUE(Logged("start watch success.")) << env.Log();

    // A watch already running is left alone: no second one.
    CStartThread again(d.GetSafeHwnd());
    again.Start();
    again.Join();
    EXPECT_TRUE(Logged("watch is running."));
    QTest::qWait(50); // its message arrives and finds nothing to delete
    EXPECT_EQ(d.m_pStartThread, nullptr);

    // A clean close tells the watch, which ends; no thread of the window is left.
    QTest::mouseClick(&d.m_btnClose, Qt::LeftButton);
    Clock::Advance(500);
    EXPECT_EQ(d.result(), IDCANCEL);
    bool watchEnded = false;
    for (int i = 0; i < 50 && !watchEnded; ++i) {
        watchEnded = !WatchLink::Send("watch", getpid(), 200);
        if (!watchEnded)
            QTest::qWait(100);
    }
    EXPECT_TRUE(watchEnded);
    dlg.reset();
    EXPECT_LE(SettledThreadCount(threadsBefore), threadsBefore);
}

TEST_F(MainWindowTest, AlarmBlinkTogglesTenTicksThenClears)
{
    g_lstDevInfo = {Device("a", 1, 0), Device("closed", 1, 1000), Device("quiet", 0, 0)};
    Open();
    Clock::Advance(2500); // 200 then 900: the blink timer runs from here
    auto& a = g_lstDevInfo.front();
    auto& closed = *std::next(g_lstDevInfo.begin());
    auto& quiet = g_lstDevInfo.back();
    Clock::Advance(1000);
    EXPECT_EQ(closed.bAlarmFlash, 0) << "a closed pop-up ends the blink at the next tick";
    EXPECT_EQ(closed.nFlashCount, 0);
    EXPECT_EQ(a.nFlashCount, 1);
    EXPECT_EQ(a.nFlashPhase, 1);
    Clock::Advance(4000);
    EXPECT_EQ(a.nFlashCount, 5);
    // A new alarm re-arms the blink (the alarm list zeroes the count).
    a.nFlashCount = 0;
    Clock::Advance(9000);
    EXPECT_EQ(a.nFlashCount, 9);
    EXPECT_EQ(a.bAlarmFlash, 1);
    Clock::Advance(1000);
    EXPECT_EQ(a.nFlashCount, 10);
    EXPECT_EQ(a.bAlarmFlash, 1) << "ten ticks show the blink";
    Clock::Advance(1000);
    EXPECT_EQ(a.bAlarmFlash, 0) << "the eleventh clears it";
    EXPECT_EQ(a.nFlashCount, 0);
    EXPECT_EQ(quiet.nFlashCount, 0);
    EXPECT_EQ(quiet.nFlashPhase, 0);
}

TEST_F(MainWindowTest, AlarmButtonFlashesRedAndBlack)
{
    COrvaneDlg& d = Open();
    d.SetTimer(TIMER_ALARM_BUTTON, 1000);
    Clock::Advance(1000);
    EXPECT_EQ(d.m_btnAlarm.GetTextColor(), 0x0000FFu);
    EXPECT_EQ(g_bAlarmButtonLit, 0);
    Clock::Advance(1000);
    EXPECT_EQ(d.m_btnAlarm.GetTextColor(), 0u);
    EXPECT_EQ(g_bAlarmButtonLit, 1);
    Clock::Advance(1000);
    EXPECT_EQ(d.m_btnAlarm.GetTextColor(), 0x0000FFu);
}

TEST_F(MainWindowTest, ScrollingCaptionStartsWithTextRepaintsAfterATabSwitchAndWraps)
{
    COrvaneDlg& d = Open();
    d.show();
    Clock::Advance(1000);
    EXPECT_EQ(d.m_nMarqueeX, 0) << "no text, no caption";
    d.SetMarqueeText("Welcome");
    // The start-up page switch left the background stale: the first tick repaints.
    Clock::Advance(200);
    EXPECT_EQ(d.m_nMarqueeX, 5);
    EXPECT_EQ(d.m_bMarqueeBkStale, 0);
    EXPECT_EQ(d.m_bMarqueeBkSaved, 0);
    Clock::Advance(200);
    EXPECT_EQ(d.m_bMarqueeBkSaved, 1);
    // A tab switch: the next tick repaints instead of drawing, the one after draws again.
    d.m_pPageDlg->OnBnClickedBtnRecSearch();
    EXPECT_EQ(d.m_bMarqueeBkStale, 1);
    Clock::Advance(200);
    EXPECT_EQ(d.m_bMarqueeBkStale, 0);
    EXPECT_EQ(d.m_bMarqueeBkSaved, 0);
    Clock::Advance(200);
    EXPECT_EQ(d.m_bMarqueeBkSaved, 1);
    EXPECT_EQ(d.m_nMarqueeX, 20);
    d.m_nMarqueeX = kW - 110;
    Clock::Advance(200);
    EXPECT_EQ(d.m_nMarqueeX, kW - 105);
    Clock::Advance(200);
    EXPECT_EQ(d.m_nMarqueeX, 0) << "past W - 105 it starts again";
    // A text in the user file starts the caption with the window.
    d.KillTimer(TIMER_MARQUEE);
    d.StopAndClose();
    dlg.reset();
    g_strDispInfo = "Hello";
    COrvaneDlg& again = Open();
    Clock::Advance(400);
    EXPECT_EQ(again.m_nMarqueeX, 10);
}

TEST_F(MainWindowTest, RightsDecideTheStartPageAndTheTabs)
{
    struct Case {
        const char* who;
        UserRights rights;
        int startPage;
        int startTab;
    } cases[] = {
        {"admin", {1, 1, 1, 1, 1, 1, 1}, PAGE_LIVE, 1},
        {"live only", {1, 0, 0, 0, 0, 0, 0}, PAGE_LIVE, 1},
        {"record only", {0, 0, 1, 0, 0, 0, 0}, PAGE_REC_SEARCH, 2},
        {"alarm only", {0, 1, 0, 0, 0, 0, 0}, PAGE_ALARM_SEARCH, 3},
        {"configuration only", {0, 0, 0, 0, 1, 0, 0}, PAGE_CONFIG, 4},
        {"PTZ only", {0, 0, 0, 1, 0, 0, 0}, PAGE_LIVE, 1},        // no page opened
        {"HighLeve only", {0, 0, 0, 0, 0, 1, 0}, PAGE_LIVE, 1},   // no page opened
        {"record and map", {0, 0, 1, 0, 0, 0, 1}, PAGE_REC_SEARCH, 2},
    };
    const struct {
        int UserRights::*right;
        UINT refusal;
        int page;
        int showChannels;
    } tabs[6] = {{&UserRights::SurPTZ, 284, PAGE_LIVE, 1},        {&UserRights::Record, 285, PAGE_REC_SEARCH, 1},
                 {&UserRights::Alarm, 286, PAGE_ALARM_SEARCH, 1}, {&UserRights::UserManager, 287, PAGE_CONFIG, 0},
                 {&UserRights::TVWallMap, 290, PAGE_TVWALL, 0},   {&UserRights::TVWallMap, 293, PAGE_EMAP, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        g_UserRights = c.rights;
        g_nCurPage = 0;
        g_nCfgPage = -1;
        COrvaneDlg& d = Open();
        d.show();
        EXPECT_EQ(g_nCurPage, c.startPage);
        EXPECT_EQ(d.m_pPageDlg->m_nCurTab, c.startTab);
        EXPECT_EQ(d.m_btnPtz.isVisible(), c.startPage == PAGE_LIVE);
        // Every tab, from the last to the first.
        for (int k = 6; k >= 1; --k) {
            const auto& t = tabs[k - 1];
            d.m_pResMsgDlg->hide();
            const int pageBefore = g_nCurPage, tabBefore = d.m_pPageDlg->m_nCurTab;
            QTest::mouseClick(d.m_pPageDlg->GetTab(k), Qt::LeftButton);
            if (c.rights.*t.right) {
                EXPECT_EQ(g_nCurPage, t.page) << "tab " << k;
                EXPECT_EQ(d.m_pPageDlg->m_nCurTab, k);
                EXPECT_EQ(g_bShowChannels, t.showChannels);
                EXPECT_EQ(MainMessage(d), QString());
                EXPECT_EQ(d.m_pPageDlg->GetTab(k)->GetTextColor(), ACTIVE_CAPTION_COLOUR);
            } else {
                EXPECT_EQ(MainMessage(d), LoadStringW(t.refusal)) << "tab " << k;
                EXPECT_EQ(g_nCurPage, pageBefore);
                EXPECT_EQ(d.m_pPageDlg->m_nCurTab, tabBefore);
            }
        }
        dlg.reset();
    }
}

TEST_F(MainWindowTest, TabStripLayoutFollowsTheHighlightedTab)
{
    COrvaneDlg& d = Open();
    CPageDlg& bar = *d.m_pPageDlg;
    bar.OnBnClickedBtnAlarmSearch();
    for (int n = 1; n <= 6; ++n) {
        QRect g = bar.GetTab(n)->geometry();
        EXPECT_EQ(g.x(), -8 + 44 + 165 * (n - 1)) << n;
        EXPECT_EQ(g.width(), 136);
        EXPECT_EQ(g.height(), n == 3 ? 34 : 31) << n;
        EXPECT_EQ(bar.GetTab(n)->GetTextColor(), n == 3 ? ACTIVE_CAPTION_COLOUR : 0u);
    }
    EXPECT_EQ(bar.GetPiece(0)->geometry(), QRect(7, 0, 29, 31));
    EXPECT_EQ(bar.GetPiece(2)->height(), 34) << "the piece left of the highlighted tab";
    EXPECT_EQ(bar.GetPiece(3)->height(), 34) << "the piece right of the highlighted tab";
    EXPECT_EQ(bar.GetPiece(4)->height(), 31);
    EXPECT_EQ(bar.GetPiece(6)->geometry(), QRect(-8 + 1005, 0, 29, 31));
    // Clicking the highlighted tab again keeps the page.
    bar.OnBnClickedBtnAlarmSearch();
    EXPECT_EQ(g_nCurPage, PAGE_ALARM_SEARCH);
    EXPECT_EQ(bar.m_nCurTab, 3);
}

TEST_F(MainWindowTest, MaximisedAndRestoredLayoutAndTheAlarmPane)
{
    COrvaneDlg& d = Open();
    d.show();
    EXPECT_EQ(d.geometry(), QRect(0, 0, kW, kSH));
    EXPECT_EQ(d.m_btnClose.geometry(), QRect(kW - 32, 2, 26, 17));
    EXPECT_EQ(d.m_btnSetting.geometry(), QRect(kW - 110, 2, 26, 17));
    EXPECT_EQ(d.m_pPageDlg->geometry(), QRect(0, kSH * 52 / 768 - 35, 1030, 34));
    EXPECT_EQ(d.m_btnPtz.geometry(), QRect(10, kSH - 56, 219, 23));
    EXPECT_EQ(d.m_btnAlarm.geometry(), QRect(10, kSH - 33, 219, 23));

    d.move(30, 40);
    QTest::mouseClick(&d.m_btnMax, Qt::LeftButton);
    EXPECT_EQ(d.m_bMaximized, 0);
    EXPECT_EQ(g_nLayoutScreenHeight, 768);
    EXPECT_EQ(d.geometry(), QRect(30, 40, 1024, 768)) << "restoring keeps the position";
    for (auto [b, x] : {std::pair{&d.m_btnClose, 992}, {&d.m_btnMax, 966}, {&d.m_btnMin, 940}, {&d.m_btnSetting, 914}})
        EXPECT_EQ(b->geometry(), QRect(x, 2, 26, 17));
    EXPECT_EQ(d.m_pPageDlg->geometry().y(), 52 - 35);
    EXPECT_EQ(d.m_btnAlarm.geometry(), QRect(10, 768 - 33, 219, 23));

    // The alarm pane lifts the two buttons and comes back down.
    QTest::mouseClick(&d.m_btnAlarm, Qt::LeftButton);
    EXPECT_EQ(d.m_bAlarmListShown, 1);
    EXPECT_EQ(d.m_btnPtz.geometry(), QRect(10, 768 - 356, 219, 23));
    EXPECT_EQ(d.m_btnAlarm.geometry(), QRect(10, 768 - 333, 219, 23));
    QTest::mouseClick(&d.m_btnMax, Qt::LeftButton);
    EXPECT_EQ(d.geometry(), QRect(0, 0, kW, kSH)) << "maximising always goes to (0, 0)";
    EXPECT_EQ(d.m_btnAlarm.geometry(), QRect(10, kSH - 333, 219, 23)) << "the pane stays open";
    // A switch to live view closes the pane.
    d.ShowRecSearchPage(0);
    EXPECT_FALSE(d.m_btnPtz.isVisible());
    d.ShowLivePage(0);
    EXPECT_EQ(d.m_bAlarmListShown, 0);
    EXPECT_TRUE(d.m_btnPtz.isVisible());
    EXPECT_EQ(d.m_btnAlarm.geometry(), QRect(10, kSH - 33, 219, 23));
}

TEST_F(MainWindowTest, KeysAndTheWindowManagerNeverCloseIt)
{
    COrvaneDlg& d = Open();
    d.show();
    auto* edit = new QLineEdit(&d);
    edit->show();
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
        QTest::keyClick(&d, static_cast<Qt::Key>(key));
    QTest::keyClick(&d.m_btnClose, Qt::Key_Space); // a focused button is not pressed by Space
    QTest::keyClick(&d, Qt::Key_F4, Qt::AltModifier);
    d.close();
    d.OnClose(); // WM_CLOSE before the close road is dropped
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.m_bExiting, 0);
    EXPECT_NE(d.m_pPageDlg, nullptr);
    // Text boxes of the window still take blanks.
    QTest::keyClicks(edit, "a b");
    EXPECT_EQ(edit->text(), "a b");
}

TEST_F(MainWindowTest, CloseRoadConfirmsThenStopsInOrder)
{
    const int threadsBefore = PoolFreeThreadCount();
    // A device on a loopback port where nothing answers: the device tree brings it up.
    DevInfoRecord cam = Device("cam", 0, 0);
    CopyText(cam.IPAddr, "127.0.0.1");
    cam.PtzPort = 9;
    cam.DevType = 1;
    g_lstDevInfo = {cam};
    COrvaneDlg& d = Open();
    d.show();
    Clock::Advance(500);
    ASSERT_NE(g_pDevLinkCtrl, nullptr);
    ASSERT_NE(g_pStreamFetchCtrl, nullptr);
    ASSERT_NE(g_lstDevInfo.front().pRtspEvent1, nullptr);
    // Exit confirmation cancelled (no operator answers it here): the window stays.
    ExitConfirm = 1;
    QTest::mouseClick(&d.m_btnClose, Qt::LeftButton);
    EXPECT_EQ(d.m_bExiting, 0);
    Clock::Advance(1000);
    EXPECT_TRUE(d.isVisible());
    EXPECT_FALSE(Logged("save the surveillance status"));

    ExitConfirm = 0;
    QTest::mouseClick(&d.m_btnClose, Qt::LeftButton);
    EXPECT_EQ(d.m_bExiting, 1);
    Clock::Advance(499);
    EXPECT_TRUE(d.isVisible());
    Clock::Advance(1);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), IDCANCEL);
    EXPECT_EQ(d.m_bCanClose, 1);
    EXPECT_EQ(d.m_pPageDlg, nullptr);
    EXPECT_EQ(d.m_pResMsgDlg, nullptr);
    const std::string log = env.Log();
    size_t save = log.find("COrvaneDlg::OnClose():save the surveillance status");
    size_t release = log.find("COrvaneDlg::OnClose():Release all com control.");
    size_t destroyBegin = log.find("COrvaneDlg::DestroyActiveDlg(): Begin destroy active dialog.");
    size_t destroyEnd = log.find("COrvaneDlg::DestroyActiveDlg(): End destroy active dialog.");
    ASSERT_NE(save, std::string::npos);
    EXPECT_LT(save, release);
    EXPECT_LT(release, destroyBegin);
    EXPECT_LT(destroyBegin, destroyEnd);
    EXPECT_TRUE(FileExists(env.Home().File("Config/Recover.xml")));
    // The shared device objects and the records' stream objects are gone with their threads.
    EXPECT_EQ(g_pDevLinkCtrl, nullptr);
    EXPECT_EQ(g_pDevLinkEvents, nullptr);
    EXPECT_EQ(g_pStreamFetchCtrl, nullptr);
    EXPECT_EQ(g_lstDevInfo.front().pRtspEvent1, nullptr);
    EXPECT_EQ(g_lstDevInfo.front().pRtspEvent2, nullptr);
    EXPECT_EQ(g_lstDevInfo.front().DevLinkCtrl, nullptr);
    EXPECT_LE(SettledThreadCount(threadsBefore), threadsBefore);
    // Timers of the start-up are gone with the close.
    std::string before = env.Log();
    Clock::Advance(10000);
    EXPECT_EQ(env.Log().find("CDevTree::Init(): Begin"), before.find("CDevTree::Init(): Begin"));
}

TEST_F(MainWindowTest, MoveMenuOnlyWithExtensionScreensAndTheRight)
{
    COrvaneDlg& d = Open();
    d.show();
    CPageDlg& bar = *d.m_pPageDlg;
    for (int id = IDC_BTN_LIVE; id <= IDC_BTN_EMAP; ++id)
        EXPECT_FALSE(bar.CanOpenMoveMenu(id)) << "no extension screen";
    d.m_lstExtScreen.push_back(ExtScreenInfo{0, QRect(kW, 0, 1920, 1080), QRect(kW, 0, 1920, 1040), 0, nullptr});
    EXPECT_FALSE(bar.CanOpenMoveMenu(IDC_BTN_LIVE)) << "never for live view";
    for (int id = IDC_BTN_RECSEARCH; id <= IDC_BTN_EMAP; ++id)
        EXPECT_TRUE(bar.CanOpenMoveMenu(id)) << id;
    MonitorMode = 0;
    EXPECT_FALSE(bar.CanOpenMoveMenu(IDC_BTN_RECSEARCH));
    MonitorMode = 1;
    g_UserRights.Record = 0;
    EXPECT_FALSE(bar.CanOpenMoveMenu(IDC_BTN_RECSEARCH));
    g_UserRights.Record = 1;
    bar.OnBnClickedBtnRecSearch();
    EXPECT_FALSE(bar.CanOpenMoveMenu(IDC_BTN_RECSEARCH)) << "not for the page shown";
    bar.OnBnClickedBtnLive();

    // A right press opens the menu with its three items, none checked.
    QStringList texts;
    int checked = 0;
    QTimer::singleShot(100, [&]() {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions()) {
                texts << a->text();
                checked += a->isChecked();
            }
            menu->close();
        }
    });
    QTest::mousePress(bar.GetTab(2), Qt::RightButton);
    EXPECT_EQ(texts, (QStringList{LoadStringW(948), LoadStringW(949), LoadStringW(957)}));
    EXPECT_EQ(checked, 0);
    EXPECT_EQ(bar.m_hMenuTab, bar.GetTab(2));
    EXPECT_TRUE(Logged("CPageDlg: init record button menu, nMonitor=0"));
    // A screen the window does not have is ignored; the record search page moves to screen 1,
    // and comes back when that screen is chosen again.
    d.MovePageToExtScreen(2);
    EXPECT_EQ(d.GetPageExtScreen(PAGE_REC_SEARCH), 0);
    d.MovePageToExtScreen(1);
    EXPECT_EQ(d.m_lstExtScreen[0].nPage, PAGE_REC_SEARCH);
    EXPECT_EQ(d.GetPageExtScreen(PAGE_REC_SEARCH), 1);
    QWidget* page = d.PageWindow(PAGE_REC_SEARCH);
    ASSERT_NE(page, nullptr);
    // A window of its own, owned by the main window (which runs modally and would else leave it
    // without input).
    EXPECT_TRUE(page->isWindow());
    EXPECT_EQ(page->parentWidget(), &d);
    EXPECT_EQ(page->geometry(), d.m_lstExtScreen[0].rcMonitor);
    EXPECT_TRUE(page->isVisible());
    d.MovePageToExtScreen(1);
    EXPECT_EQ(d.m_lstExtScreen[0].nPage, 0);
    EXPECT_EQ(d.GetPageExtScreen(PAGE_REC_SEARCH), 0);
    EXPECT_EQ(page->parentWidget(), &d);
    EXPECT_FALSE(page->isWindow());
    EXPECT_FALSE(page->isVisible());
}
