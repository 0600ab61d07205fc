// The live-view tool bar offscreen: which buttons show where for each page and login type, the
// stop-all that asks only when a window shows something, and a voice broadcast to two simulated
// devices of which one is offline.
#include "../components/devlink_fixture.h"

#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Settings.h"
#include "liveview/DlgBroadcast.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoToolbarDlg.h"
#include "liveview/VideoWnd.h"
#include "platform/Clock.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QPaintEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class VideoToolbar : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedLogin = LoginType;
        savedPage = g_nCurPage;
        g_lstDevInfo.clear();
        page.setGeometry(0, 0, 1300, 60);
        ToolbarHooks& h = GetToolbarHooks();
        h.ConfirmStopAll = [this] {
            ++asked;
            return true;
        };
        h.ShowMainMsg = [this](const QString& text) { notices << text; };
        h.GetBroadcastDlg = [this] { return &broadcast; };
        GetLiveViewHooks().GetMainVideoManager = [this] { return manager; };
    }
    void TearDown() override
    {
        GetToolbarHooks() = ToolbarHooks();
        GetLiveViewHooks() = LiveViewHooks();
        LoginType = savedLogin;
        g_nCurPage = savedPage;
        g_lstDevInfo.clear();
    }
    std::unique_ptr<CVideoToolbarDlg> Make(int mode)
    {
        auto t = std::make_unique<CVideoToolbarDlg>(&page, mode);
        t->Create();
        t->setGeometry(10, 0, 1280, 40);
        t->show();
        return t;
    }

    int savedLogin = 0;
    int savedPage = 0;
    TempAppFolder tmp;
    QWidget page;
    CDlgBroadcast broadcast;
    CVideoManagerDlg* manager = nullptr;
    int asked = 0;
    QStringList notices;
};

// Every paint of the tool bar and of its buttons, with the painted rectangle in the tool bar.
class PaintLog : public QObject {
public:
    explicit PaintLog(QWidget* bar) : m_bar(bar)
    {
        bar->installEventFilter(this);
        for (QWidget* w : bar->findChildren<QWidget*>())
            w->installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            auto* w = static_cast<QWidget*>(o);
            const QRect r = static_cast<QPaintEvent*>(e)->rect();
            (w == m_bar ? bar : buttons).push_back(w == m_bar ? r : r.translated(w->mapTo(m_bar, QPoint(0, 0))));
        }
        return false;
    }
    std::vector<QRect> bar, buttons;

private:
    QWidget* m_bar;
};

// Rounds of the event loop: each delivers what the one before posted (a repaint asked for from a
// paint comes in the next round).
void Rounds(int n)
{
    for (int i = 0; i < n; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// A clock tick paints the clock's corner once: no paint asks for another (the tool bar used to
// capture its background again from its paint, which painted it again, without end), and no button
// away from the clock is drawn again. The same second again paints nothing.
TEST_F(VideoToolbar, AClockTickPaintsOnlyTheClockOnce)
{
    // The clock stands still (no tick of its own) and reads a set time, also when a check fails.
    struct Restore {
        int width = g_nScreenWidth;
        ~Restore()
        {
            Clock::ResetWall();
            Clock::SetManual(false);
            g_nScreenWidth = width;
        }
    } restore;
    g_nScreenWidth = 1920;
    Clock::SetManual(true);
    Clock::SetWallSeconds(1700000000);
    page.show();
    auto t = Make(TOOLBAR_MAIN);
    t->OnTimer(TIMER_TOOLBAR_CLOCK);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    Rounds(30);
    PaintLog log(t.get());

    Clock::SetWallSeconds(1700000001);
    t->OnTimer(TIMER_TOOLBAR_CLOCK);
    Rounds(30);
    ASSERT_EQ(log.bar.size(), 1u);
    const QRect clock = log.bar.front();
    EXPECT_LT(clock.width(), t->width() / 4) << "the whole bar was painted for the clock";
    EXPECT_GT(clock.left(), t->width() / 2);
    for (const QRect& r : log.buttons)
        EXPECT_TRUE(r.intersects(clock)) << "a button away from the clock was painted";

    t->OnTimer(TIMER_TOOLBAR_CLOCK);
    Rounds(30);
    EXPECT_EQ(log.bar.size(), 1u) << "the same time was painted again";
    page.hide();
}

TEST_F(VideoToolbar, ButtonsAndPlacesByPageAndLogin)
{
    struct Case {
        const char* what;
        int mode;
        int page;
        int login;
        int tvWall;
        int full;
        std::vector<std::pair<int, int>> shownAt;   // button, x
        std::vector<int> hidden;
    } cases[] = {
        {"live view, local login", TOOLBAR_MAIN, 0, 0, 0, 0,
         {{IDC_TB_FULLSCREEN, 200}, {IDC_TB_STREAM, 233}, {IDC_TB_SPEAK, 299}, {IDC_TB_BROADCAST, 365},
          {IDC_TB_PATROL, 431}, {IDC_TB_STOP_ALL, 596}, {IDC_TB_POINTER, 50}, {kToolbarLayoutIds[0], 683}},
         {IDC_TB_DRAW_TVWALL, IDC_TB_ONE_PLAYER, IDC_TB_SEARCH_PANEL}},
        {"live view, cloud login: the row closes up from x 233", TOOLBAR_MAIN, 0, 1, 0, 0,
         {{IDC_TB_FULLSCREEN, 200}, {IDC_TB_SNAPSHOT, 233}, {IDC_TB_SOUND, 266}, {IDC_TB_LOCAL_REC, 299},
          {IDC_TB_PATROL, 332}},
         {IDC_TB_STREAM, IDC_TB_SPEAK, IDC_TB_BROADCAST}},
        {"TV wall", TOOLBAR_TVWALL, 4, 0, 1, 0, {{IDC_TB_PATROL, 200}, {IDC_TB_DRAW_TVWALL, 233}},
         {IDC_TB_FULLSCREEN, IDC_TB_SPEAK, IDC_TB_POINTER, IDC_TB_BROADCAST, kToolbarLayoutIds[0]}},
        {"record search", TOOLBAR_RECSEARCH, 1, 0, 0, 1,
         {{IDC_TB_ONE_PLAYER, 332}, {IDC_TB_TWO_PLAYERS, 365}, {IDC_TB_FOUR_PLAYERS, 398}, {IDC_TB_FULL_DISP, 233},
          {IDC_TB_SEP2, 299}, {IDC_TB_POINTER, 50}},
         {IDC_TB_SPEAK, IDC_TB_PATROL, IDC_TB_BROADCAST, kToolbarLayoutIds[0]}},
    };
    for (const Case& c : cases) {
        LoginType = c.login;
        g_nCurPage = c.page;
        auto t = Make(c.mode);
        // In the order the main window's page switches use.
        if (c.page == 0) {
            t->ShowFullButtons(c.full);
            t->ShowPageButtons(c.tvWall, 0);
        } else {
            t->ShowPageButtons(c.tvWall, 0);
            t->ShowFullButtons(c.full);
        }
        for (auto [id, x] : c.shownAt) {
            ASSERT_NE(t->Button(id), nullptr) << c.what << " " << id;
            EXPECT_TRUE(t->Button(id)->isVisibleTo(t.get())) << c.what << " " << id;
            EXPECT_EQ(t->Button(id)->x(), x) << c.what << " " << id;
        }
        for (int id : c.hidden)
            EXPECT_FALSE(t->Button(id)->isVisibleTo(t.get())) << c.what << " " << id;
    }
}

// Once drawn, the tool bar stays still until something changes: painting it must not ask its
// buttons to paint again (a button that is not opaque repaints the tool bar below it, a loop that
// kept the user-interface thread busy, most of all on the TV wall page).
TEST_F(VideoToolbar, APaintedToolbarRestsUntilSomethingChanges)
{
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    };
    for (int tvWall : {0, 1}) {
        auto t = Make(TOOLBAR_MAIN);
        t->ShowPageButtons(tvWall, 0);
        PaintCounter counter;
        t->installEventFilter(&counter);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        t->update();
        for (int round = 0; round < 5 && counter.paints == 0; ++round)
            QApplication::processEvents();
        ASSERT_GT(counter.paints, 0) << "the tool bar is drawn, page buttons " << tvWall;
        // Every round of the event loop delivers the repaints the previous one asked for.
        const int drawn = counter.paints;
        for (int round = 0; round < 20; ++round)
            QApplication::processEvents();
        EXPECT_LE(counter.paints - drawn, 1) << "page buttons " << tvWall;
        t->removeEventFilter(&counter);
        page.hide();
    }
}

TEST_F(VideoToolbar, StopAllAsksOnlyWhenAWindowShowsSomething)
{
    auto t = Make(TOOLBAR_MAIN);
    t->OnBnClickedBtnStopAll();
    EXPECT_EQ(asked, 0) << "no manager";
    DefDisplayMode = 4;
    CVideoManagerDlg m(0, 0, 800, 600, &page, 0);
    m.Create();
    manager = &m;
    t->OnBnClickedBtnStopAll();
    EXPECT_EQ(asked, 0) << "every window idle";
    m.m_pVideoWnd[2]->m_bWatching = 1;
    t->OnBnClickedBtnStopAll();
    EXPECT_EQ(asked, 1);
    m.m_pVideoWnd[2]->m_bWatching = 0;
    manager = nullptr;
}

TEST_F(VideoToolbar, BroadcastReachesOnlyTheOnlineDevice)
{
    CDevSim sim;
    CDevLinkCtrl ctrl;
    ctrl.SetTimings(FastTimings());
    RecordingSink sink;
    ctrl.Advise(&sink);
    // A constant mu-law source in place of the microphone.
    struct Source : IDevLinkAudioSource {
        int ReadAudio(unsigned char* out, int capacity) override
        {
            const int n = capacity < 160 ? capacity : 160;
            std::memset(out, 0x7F, static_cast<size_t>(n));
            return n;
        }
    } source;
    ctrl.SetAudioSource(&source);
    GetLiveViewHooks().GetDevLinkCtrl = [&ctrl] { return &ctrl; };
    for (int i = 0; i < 2; ++i) {
        const std::string address = "127.0.0." + std::to_string(51 + i);
        const int dev = sim.AddDevice(SimDevice(DevSimKind::Ipc, address));
        const DevSimDeviceState st = sim.GetDevice(dev);
        DevInfoRecord& r = g_lstDevInfo.emplace_back();
        CopyText(r.DevId, "BC-" + std::to_string(i));
        CopyText(r.DevName, "Speaker " + std::to_string(i));
        CopyText(r.IPAddr, address);
        r.DevType = 1;
        r.DevLinkCtrl = &ctrl;
        r.lDevLinkId = ctrl.DevLinkLogin(address.c_str(), st.config.cmdPort, st.config.user.c_str(), st.config.password.c_str());
        ASSERT_TRUE(WaitFor([&] { return sink.HasStatus(r.lDevLinkId, 4); }, 20000));
        r.Online = i == 0 ? 1 : 0;
        BroadcastEntry& e = broadcast.m_lstBroadcast.emplace_back();
        CopyText(e.DevId, r.DevId);
        CopyText(e.DevName, r.DevName);
    }
    auto t = Make(TOOLBAR_MAIN);
    t->OnButton(IDC_TB_BROADCAST);
    EXPECT_EQ(t->m_bBroadcasting, 1);
    EXPECT_EQ(t->ButtonImage(IDC_TB_BROADCAST), kPicBroadcastOn);
    EXPECT_EQ(g_lstDevInfo.front().nBroadcastStatus, 1);
    EXPECT_EQ(g_lstDevInfo.back().nBroadcastStatus, 0);
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(0).broadcastAudioBytes >= 480; }, 20000));
    // The second click stops it.
    t->OnButton(IDC_TB_BROADCAST);
    EXPECT_EQ(t->m_bBroadcasting, 0);
    EXPECT_EQ(t->ButtonImage(IDC_TB_BROADCAST), kPicBroadcastOff);
    EXPECT_EQ(g_lstDevInfo.front().nBroadcastStatus, 0);
    EXPECT_EQ(sim.GetDevice(1).broadcastAudioBytes, 0u) << "the offline device got nothing";
    // A list whose devices are all offline (or gone) does not start.
    g_lstDevInfo.front().Online = 0;
    t->OnButton(IDC_TB_BROADCAST);
    EXPECT_EQ(t->m_bBroadcasting, 0);
    EXPECT_EQ(t->ButtonImage(IDC_TB_BROADCAST), kPicBroadcastOff);
    // An empty list tells the operator.
    broadcast.m_lstBroadcast.clear();
    t->OnButton(IDC_TB_BROADCAST);
    EXPECT_TRUE(notices.contains(LoadStringW(1081)));
    ctrl.DevLinkReleaseAll();
    ctrl.Unadvise(&sink);
}
