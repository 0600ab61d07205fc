// Video manager without streams: the twelve layouts place and show the windows, selection and
// the tool bar follow the mouse, the single-window view and its way back, full screen kept per
// manager (a main-screen child and an extended screen's popup), screen keys, refused windows.
#include "app/AppHelpers.h"
#include "app/Settings.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>
#include <map>

namespace {

// Each test starts from a fresh page widget that stands in for the main window's client area. The
// hooks are redirected into fields, so a test can see which manager became current, which tool-bar
// pictures were set and how often the main window got the focus.
class VideoManagerLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        // DefDisplayMode is global, so it is saved here and restored in TearDown. Value 9 means a
        // new manager starts in layout 9, as the first test checks.
        savedDefMode = DefDisplayMode;
        DefDisplayMode = 9;
        // With both lists empty, no AddWatch record is found in the device list and the restore
        // list stays observably empty.
        g_lstDevInfo.clear();
        g_lstRecoverInfo.clear();
        // At 1200x900 the page is larger than the main manager's 1000x700 rectangle at (10,20).
        page.setGeometry(0, 0, 1200, 900);
        page.show();
        LiveViewHooks& h = GetLiveViewHooks();
        // These lambdas capture this, so TearDown replaces the whole hook set before the fixture
        // goes away.
        h.SetCurVideoManager = [this](CVideoManagerDlg* p) { current = p; };
        h.SetToolbarImage = [this](int button, int pic) { images[button] = pic; };
        h.FocusMainWnd = [this] { ++mainFocus; };
    }
    void TearDown() override
    {
        // A default LiveViewHooks drops every lambda that points into this fixture.
        GetLiveViewHooks() = LiveViewHooks();
        DefDisplayMode = savedDefMode;
    }
    std::unique_ptr<CVideoManagerDlg> MakeMain()
    {
        // The rectangle is given as left, top, right, bottom: 1010-10 = 1000 wide and 720-20 = 700
        // high, the QRect(10, 20, 1000, 700) checked later. The parent page and the last argument
        // 0 make it the main-screen child.
        auto m = std::make_unique<CVideoManagerDlg>(10, 20, 1010, 720, &page, 0);
        m->Create();
        m->show();
        return m;
    }
    std::unique_ptr<CVideoManagerDlg> MakeExt(int monitor)
    {
        // This manager has no parent and its last argument is 1. Its rectangle is the one
        // FullScreenIsKeptPerManager expects back after full screen.
        auto m = std::make_unique<CVideoManagerDlg>(100, 50, 900, 650, nullptr, 1);
        m->m_nMonitorNum = monitor;
        m->Create();
        m->show();
        return m;
    }
    // isVisibleTo the manager depends only on the layout's show and hide, not on whether the
    // manager itself is on screen. The const_cast is needed because isVisibleTo takes a non-const
    // widget.
    static std::vector<int> Visible(const CVideoManagerDlg& m)
    {
        std::vector<int> v;
        for (int i = 0; i < kVideoWndCount; ++i)
            if (m.m_pVideoWnd[i]->isVisibleTo(const_cast<CVideoManagerDlg*>(&m)))
                v.push_back(i);
        return v;
    }

    int savedDefMode = 0;
    TempAppFolder tmp;
    QWidget page;
    CVideoManagerDlg* current = nullptr;
    // Maps a button to the last picture set for it. A button never set reads as 0.
    std::map<int, int> images;
    int mainFocus = 0;
};

} // namespace

TEST_F(VideoManagerLayout, EveryLayoutShowsItsWindowsInPlaceAndHidesTheRest)
{
    auto m = MakeMain();
    EXPECT_EQ(m->m_nDispMode, 9) << "the default layout at creation";
    EXPECT_EQ(m->m_nShownCount, 9);
    // No CreateRemoteConfigHost hook is set in this test, so no host exists.
    EXPECT_EQ(m->m_pRemoteConfig, nullptr) << "no configuration host while none can be made";
    const QRect client = m->rect();
    for (int mode : {1, 4, 6, 8, 9, 10, 13, 16, 25, 36, 49, 64}) {
        SCOPED_TRACE(mode);
        m->SetDisplayMode(mode, 0, 0);
        EXPECT_EQ(m->m_nDispMode, mode);
        EXPECT_EQ(m->m_nShownCount, mode);
        const std::vector<int> visible = Visible(*m);
        ASSERT_EQ(visible.size(), size_t(mode));
        // Every layout other than 1 puts windows 0 to mode-1 in place. Layout 1 puts only the
        // selected window there.
        for (int i = 0; i < kVideoWndCount; ++i) {
            const CVideoWnd* w = m->m_pVideoWnd[i];
            if (mode == 1) {
                EXPECT_EQ(w->m_bInLayout != 0, i == m->m_nSelWnd) << i;
                continue;
            }
            EXPECT_EQ(w->m_bInLayout != 0, i < mode) << i;
            if (i < mode) {
                EXPECT_TRUE(client.contains(w->geometry())) << i;
                // Each pair is compared once (j < i). For layout 64 that is 64*63/2 = 2016 checks.
                for (int j = 0; j < i; ++j)
                    EXPECT_FALSE(w->geometry().intersects(m->m_pVideoWnd[j]->geometry())) << j << " and " << i;
            }
        }
    }
    m->SetDisplayMode(1, 0, 0);
    EXPECT_EQ(m->m_pVideoWnd[m->m_nSelWnd]->geometry(), client) << "layout 1 gives the selected window the client area";
}

TEST_F(VideoManagerLayout, SelectionFollowsTheMouseAndFallsBackInsideASmallerLayout)
{
    auto m = MakeMain();
    m->SetDisplayMode(16, 0, 0);
    // A real click goes through the window to the manager. Window 12 runs nothing, so speak, local
    // recording and patrol all show their off pictures.
    QTest::mouseClick(m->m_pVideoWnd[12], Qt::LeftButton);
    EXPECT_EQ(m->m_nSelWnd, 12);
    EXPECT_TRUE(m->m_pVideoWnd[12]->m_bSelected);
    EXPECT_EQ(images[kToolbarBtnSpeak], kPicSpeakOff);
    EXPECT_EQ(images[kToolbarBtnLocalRec], kPicLocalRecOff);
    EXPECT_EQ(images[kToolbarBtnPatrol], kPicPatrolOff);
    // A right-button press selects too, through the same entry the window uses.
    m->OnWndMouse(kWmRButtonDown, 3);
    EXPECT_EQ(m->m_nSelWnd, 3);
    EXPECT_FALSE(m->m_pVideoWnd[12]->m_bSelected);
    m->SetSelWnd(12);
    EXPECT_EQ(current, m.get()) << "selection by call makes the manager current";
    // Going from 16 to 4, selection 12 falls outside windows 0-3, so it moves to window 0.
    m->SetDisplayMode(4, 0, 0);
    EXPECT_EQ(m->m_nSelWnd, 0) << "a selection outside the new layout goes back to window 0";
    EXPECT_TRUE(m->m_pVideoWnd[0]->m_bSelected);
    int selected = 0;
    for (CVideoWnd* w : m->m_pVideoWnd)
        selected += w->m_bSelected;
    EXPECT_EQ(selected, 1);
    // Out-of-range indices are refused with -1, both by SetSelWnd and by OnWndMouse.
    EXPECT_EQ(m->SetSelWnd(64), -1);
    EXPECT_EQ(m->SetSelWnd(-1), -1);
    EXPECT_EQ(m->OnWndMouse(kWmLButtonDown, 70), -1);
}

TEST_F(VideoManagerLayout, DoubleClickShowsOneWindowAndBringsItBackToItsPlace)
{
    auto m = MakeMain();
    m->SetDisplayMode(16, 0, 0);
    const QRect place = m->m_pVideoWnd[5]->geometry();
    // In a multi-window layout a double click opens the single view. m_nDispMode keeps 16; only
    // the shown count drops to 1.
    QTest::mouseDClick(m->m_pVideoWnd[5], Qt::LeftButton);
    EXPECT_TRUE(m->m_bSingleView);
    EXPECT_EQ(m->m_nSelWnd, 5);
    EXPECT_EQ(m->m_nShownCount, 1);
    EXPECT_EQ(m->m_nDispMode, 16) << "the layout itself stays";
    EXPECT_EQ(Visible(*m), std::vector<int>{5});
    EXPECT_EQ(m->m_pVideoWnd[5]->geometry(), m->rect());
    // The second double click restores the geometry the window had in the layout.
    m->OnWndMouse(kWmLButtonDblClk, 5);
    EXPECT_FALSE(m->m_bSingleView);
    EXPECT_EQ(m->m_nShownCount, 16);
    EXPECT_EQ(Visible(*m).size(), 16u);
    EXPECT_EQ(m->m_pVideoWnd[5]->geometry(), place);
    EXPECT_FALSE(m->m_bFullScreen);

    // A layout change ends the single view.
    m->OnWndMouse(kWmLButtonDblClk, 2);
    ASSERT_TRUE(m->m_bSingleView);
    // Even setting the same layout again ends the single view.
    m->SetDisplayMode(16, 0, 0);
    EXPECT_FALSE(m->m_bSingleView);
    EXPECT_EQ(Visible(*m).size(), 16u);
}

TEST_F(VideoManagerLayout, FullScreenIsKeptPerManager)
{
    auto main = MakeMain();
    auto ext = MakeExt(1);
    const QRect mainPage = main->geometry();
    const QRect extPage = ext->geometry();
    ASSERT_EQ(main->parentWidget(), &page);
    ASSERT_TRUE(ext->isWindow());
    ASSERT_FALSE(main->isWindow());

    // The child becomes a top-level window covering g_nScreenWidth by g_nScreenHeight. The
    // selected video window stays parented to the manager.
    main->SwitchFullScreen();
    EXPECT_TRUE(main->m_bFullScreen);
    EXPECT_TRUE(main->isWindow());
    EXPECT_EQ(main->geometry(), QRect(0, 0, g_nScreenWidth, g_nScreenHeight));
    EXPECT_EQ(main->m_pVideoWnd[main->m_nSelWnd]->parentWidget(), main.get());
    EXPECT_FALSE(ext->m_bFullScreen) << "the other manager is untouched";
    EXPECT_EQ(ext->geometry(), extPage);

    ext->SwitchFullScreen();
    EXPECT_TRUE(ext->m_bFullScreen);
    // Leaving on the main screen gives the main manager back its own parent, whatever the
    // extended screen's manager did meanwhile.
    main->SwitchFullScreen();
    EXPECT_FALSE(main->m_bFullScreen);
    EXPECT_EQ(main->parentWidget(), &page);
    EXPECT_FALSE(main->isWindow());
    EXPECT_EQ(main->geometry(), mainPage);
    EXPECT_TRUE(ext->m_bFullScreen);
    // This is asserted first so the dereference on the next line cannot be null. The extended
    // manager fills the screen under its own page centre.
    ASSERT_NE(QGuiApplication::screenAt(extPage.center()), nullptr);
    EXPECT_EQ(ext->geometry(), QGuiApplication::screenAt(extPage.center())->geometry()) << "its own monitor";

    ext->SwitchFullScreen();
    EXPECT_FALSE(ext->m_bFullScreen);
    EXPECT_TRUE(ext->isWindow());
    EXPECT_EQ(ext->parentWidget(), nullptr);
    EXPECT_EQ(ext->geometry(), extPage);
    EXPECT_EQ(main->parentWidget(), &page);
    // There are four switches, each giving the focus back at least once, hence at least 4.
    EXPECT_GE(mainFocus, 4) << "every switch gives the focus back to the main window";
}

TEST_F(VideoManagerLayout, DoubleClickInLayoutOneEntersFullScreenAndEscapeLeavesIt)
{
    auto m = MakeMain();
    // Layout 1 already fills the manager, so a double click goes to full screen instead of the
    // single view.
    m->SetDisplayMode(1, 0, 0);
    QTest::mouseDClick(m->m_pVideoWnd[0], Qt::LeftButton);
    EXPECT_TRUE(m->m_bFullScreen);
    EXPECT_EQ(m->m_nDispMode, 1);
    // Enter and Alt+F4 are eaten and change nothing; Esc leaves full screen.
    QTest::keyClick(m.get(), Qt::Key_Return);
    QTest::keyClick(m.get(), Qt::Key_F4, Qt::AltModifier);
    EXPECT_TRUE(m->m_bFullScreen);
    EXPECT_TRUE(m->isVisible());
    QTest::keyClick(m.get(), Qt::Key_Escape);
    EXPECT_FALSE(m->m_bFullScreen);
    EXPECT_EQ(m->parentWidget(), &page);
    EXPECT_TRUE(m->isVisible()) << "Esc does not close the manager";
    // Esc outside full screen does nothing.
    m->OnKeyDown(kWmKeyDown, kVkEscape);
    EXPECT_FALSE(m->m_bFullScreen);
}

TEST_F(VideoManagerLayout, TheManagerStaysWhereItWasPut)
{
    QWidget* host = nullptr;
    QWidget* placed = nullptr;
    // The hooks are set before MakeMain because Create asks for the host. The lambda both records
    // the host and returns it.
    GetLiveViewHooks().CreateRemoteConfigHost = [&](QWidget* parent) { return host = new QWidget(parent); };
    GetLiveViewHooks().PlaceRemoteConfigHost = [&](QWidget* h) { placed = h; };
    auto m = MakeMain();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(m->m_pRemoteConfig, host);
    EXPECT_EQ(host->parentWidget(), m.get());
    EXPECT_FALSE(host->isVisible()) << "the configuration host is kept hidden";
    // The move is undone: the manager returns to its own rectangle.
    m->setGeometry(300, 300, 200, 200);
    EXPECT_EQ(m->geometry(), QRect(10, 20, 1000, 700));
    m->SetPagePos(0);
    // The page is derived from the screen height. For a height of 768: 768*52/768+39 = 91, so the
    // rectangle is (235,91)-(1016,758), 781 wide and 667 high.
    const int top = g_nScreenHeight * 52 / 768 + 39;
    EXPECT_EQ(m->geometry(), QRect(QPoint(235, top), QSize(1016 - 235, 758 - top)));
    // m_rcPage keeps the rectangle SetPagePos chose, and the host is placed again.
    EXPECT_EQ(m->m_rcPage, m->geometry());
    EXPECT_EQ(placed, host);
    EXPECT_EQ(m->m_pVideoWnd[0]->geometry().topLeft(), QPoint(0, 0));
    EXPECT_TRUE(m->rect().contains(m->m_pVideoWnd[8]->geometry())) << "laid out again over the new size";
}

TEST_F(VideoManagerLayout, ChannelsThatCannotBeOpenedChangeNothing)
{
    auto m = MakeMain();
    m->SetDisplayMode(4, 0, 0);
    m->SetSelWnd(2);
    // This zeroed record is not in g_lstDevInfo, which SetUp cleared.
    DevInfoRecord dev{};
    std::strcpy(dev.DevName, "gone");
    std::strcpy(dev.DevId, "GONE-1");
    // Refused outside the layout before anything else; a record not in the device list fails.
    EXPECT_EQ(m->AddWatch(9, &dev, 1, 0, 0, 1, 1, 1), kAddWatchOutsideLayout);
    // Window 1 is inside layout 4, but the record is unknown, so this fails. Window 64 and a null
    // record fail as well.
    EXPECT_EQ(m->AddWatch(1, &dev, 1, 1, 0, 1, 0, 1), -1);
    EXPECT_EQ(m->AddWatch(64, &dev, 1, 1, 0, 1, 0, 1), -1);
    EXPECT_EQ(m->AddWatch(0, nullptr, 1, 1, 0, 1, 0, 1), -1);
    EXPECT_EQ(m->m_nSelWnd, 2);
    for (CVideoWnd* w : m->m_pVideoWnd)
        EXPECT_FALSE(w->m_bWatching);
    EXPECT_TRUE(g_lstRecoverInfo.empty());
    // With no window watching, every query reports nothing: no PTZ address, no device, an idle
    // window present.
    EXPECT_EQ(m->StopWatch(0, 1), -1) << "nothing shown, nothing stopped";
    EXPECT_EQ(m->GetSelPtzAddr(), 0);
    DevInfoRecord* p = nullptr;
    EXPECT_EQ(m->GetSelDevInfo(&p), -1);
    EXPECT_EQ(m->HasIdleWnd(), 1);
}

TEST_F(VideoManagerLayout, PatrolSlotsStartOnlyWithPointsAndStopClearsThem)
{
    auto m = MakeMain();
    // Patrol slots are indexed by window number. An empty point list is refused.
    EXPECT_EQ(m->StartPatrol(3), -1) << "no points";
    PatrolPoint pt{};
    std::strcpy(pt.szName, "Cam A");
    pt.nStayTime = 5;
    m->m_Patrol[3].lstPoints.push_back(pt);
    EXPECT_EQ(m->StartPatrol(3), 0);
    // A second start is refused while the slot is patrolling.
    EXPECT_EQ(m->StartPatrol(3), -1) << "already patrolling";
    m->m_Patrol[3].nCurPoint = 0;
    int n = -1;
    // The search reports through n the slot whose points hold the name.
    EXPECT_TRUE(m->FindPatrolPointWnd("Cam A", &n));
    EXPECT_EQ(n, 3);
    EXPECT_FALSE(m->FindPatrolPointWnd("Cam B", &n));
    // Selecting window 3 sets the patrol button from that window's patrol state.
    m->OnWndMouse(kWmLButtonDown, 3);
    EXPECT_EQ(images[kToolbarBtnPatrol], kPicPatrolOn) << "the patrol button follows the selected window";
    // Stopping the selected window ends its patrol and empties its points, and the button goes
    // back to off.
    m->StopSelWnd();
    EXPECT_FALSE(m->m_Patrol[3].bPatrolling);
    EXPECT_TRUE(m->m_Patrol[3].lstPoints.empty());
    EXPECT_EQ(images[kToolbarBtnPatrol], kPicPatrolOff);
    // Slot 64 is out of range and refused like an empty one.
    EXPECT_EQ(m->StartPatrol(64), -1);
}
