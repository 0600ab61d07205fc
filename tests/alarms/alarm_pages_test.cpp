// The alarm pages inside the main window (offscreen, manual clock): the alarm pane under button
// 1062, the page switches showing and hiding the alarm search and e-map pages, both pages moved
// to an extension screen with their own device list and back, the map list of the device panel
// routing to the map view, the e-map page's own tool bar on an extension screen zooming and
// moving its map, the map video's full-window toggle, and the close road (linkage off,
// the pop-up closed, the alarm log flushed).
#include "AlarmTestEnv.h"

#include "alarms/AlarmHooks.h"
#include "alarms/AlarmListDlg.h"
#include "alarms/AlmActDlg.h"
#include "alarms/SearchAlarmDlg.h"
#include "alarms/emap/MapDlg.h"
#include "alarms/emap/MapManagerDlg.h"
#include "alarms/emap/MapVideodlg.h"
#include "devices/DevTree.h"
#include "devices/DeviceListDlg.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/VideoToolbarDlg.h"
#include "liveview/VideoWnd.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "mainwnd/PageDlg.h"
#include "ui/XImageButton.h"
#include "platform/Clock.h"
#include "watch/WatchLink.h"

#include <QImage>
#include <QTest>
#include <QTreeWidgetItemIterator>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kW = 1280;
constexpr int kSH = 1024;

class AlarmPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseFixedTimeZone();
        Clock::SetManual(true);
        SetAlarmSoundSink(&sound);
        g_nScreenWidth = kW;
        g_nScreenHeight = kSH;
        g_nLayoutScreenHeight = kSH;
        g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
        ExitConfirm = 0;
        dlg = std::make_unique<COrvaneDlg>();
        dlg->Create();
        dlg->KillTimer(TIMER_START_WATCH);
        dlg->KillTimer(TIMER_DEVICE_SEARCH); // no start-up device search in this test
        dlg->show();
    }
    void TearDown() override
    {
        if (dlg && !dlg->m_bCanClose)
            dlg->StopAndClose();
        dlg.reset();
        WatchLink::TellEnd(getpid());
        SetAlarmSoundSink(nullptr);
        Clock::SetManual(false);
        Clock::ResetWall();
        g_lstDevInfo.clear();
    }
    QTreeWidgetItem* Item(QTreeWidget& tree, const char* text)
    {
        for (QTreeWidgetItemIterator it(&tree); *it; ++it)
            if ((*it)->text(0) == QString::fromUtf8(text))
                return *it;
        return nullptr;
    }
    // One extension screen beside the main one (the offscreen platform has a single screen).
    void AddExtScreen()
    {
        ExtScreenInfo screen;
        screen.rcMonitor = QRect(kW, 0, 1024, 768);
        screen.rcWork = screen.rcMonitor;
        dlg->m_lstExtScreen.push_back(screen);
    }

    MainWndTestEnv env;
    RecordingSound sound;
    std::unique_ptr<COrvaneDlg> dlg;
};

} // namespace

TEST_F(AlarmPagesTest, TheAlarmPaneAndThePageSwitches)
{
    CAlarmListDlg* list = dlg->m_pAlarmListDlg;
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->isVisible());
    QTest::mouseClick(&dlg->m_btnAlarm, Qt::LeftButton);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->geometry(), QRect(10, kSH - 310, 219, 277));
    QTest::mouseClick(&dlg->m_btnAlarm, Qt::LeftButton);
    EXPECT_FALSE(list->isVisible());
    QTest::mouseClick(&dlg->m_btnAlarm, Qt::LeftButton);
    // Every page switch puts the pane away; each page shows only its own page.
    dlg->ShowAlarmSearchPage(0);
    EXPECT_FALSE(list->isVisible());
    EXPECT_TRUE(dlg->m_pSearchAlarmDlg->isVisible());
    EXPECT_EQ(dlg->m_pSearchAlarmDlg->geometry(), QRect(QPoint(235, kSH * 52 / 768 + 39), QPoint(kW - 9, kSH - 11)));
    EXPECT_FALSE(dlg->m_pMapManagerDlg->isVisible());
    dlg->ShowEMapPage(0);
    EXPECT_FALSE(dlg->m_pSearchAlarmDlg->isVisible());
    EXPECT_TRUE(dlg->m_pMapManagerDlg->isVisible());
    dlg->ShowLivePage(0);
    EXPECT_FALSE(dlg->m_pMapManagerDlg->isVisible());
    // The restored window places both pages for 768 lines.
    dlg->ApplyWindowSize(0);
    EXPECT_EQ(dlg->m_pSearchAlarmDlg->m_rcPage, QRect(QPoint(235, 91), QPoint(1015, 757)));
    EXPECT_EQ(dlg->m_pMapManagerDlg->m_rcPage, QRect(QPoint(235, 91), QPoint(1015, 757)));
    EXPECT_EQ(list->geometry(), QRect(10, 768 - 310, 219, 277));
    // A channel chosen in the device tree goes to the alarm search page while it shows.
    DevInfoRecord gate = Record("Gate");
    dlg->OnDevTreeSelDevice(&gate);
    EXPECT_EQ(dlg->m_pSearchAlarmDlg->m_lblKey.text(), LoadStringW(522)) << "not while live view shows";
    dlg->ShowAlarmSearchPage(0);
    dlg->OnDevTreeSelDevice(&gate);
    EXPECT_EQ(dlg->m_pSearchAlarmDlg->m_lblKey.text(), QStringLiteral("Gate"));
}

TEST_F(AlarmPagesTest, BothPagesMoveToAnExtensionScreenWithTheirOwnDeviceList)
{
    AddExtScreen();
    MonitorMode = 1;
    // The alarm search page, from its tab's menu.
    dlg->m_pPageDlg->m_hMenuTab = dlg->m_pPageDlg->GetTab(3);
    dlg->MovePageToExtScreen(1);
    CSearchAlarmDlg* page = dlg->m_pSearchAlarmDlg;
    EXPECT_EQ(dlg->GetPageExtScreen(PAGE_ALARM_SEARCH), 1);
    EXPECT_EQ(page->m_nExtScreen, 1);
    EXPECT_TRUE(page->isWindow());
    EXPECT_EQ(page->geometry(), QRect(kW, 0, 1024, 768));
    EXPECT_TRUE(page->m_pDeviceList->isVisible());
    // A channel chosen there reaches the page whatever the main window shows.
    DevInfoRecord gate = Record("Gate");
    dlg->OnDevTreeSelDevice(&gate);
    EXPECT_EQ(page->m_lblKey.text(), QStringLiteral("Gate"));
    // The e-map page takes the screen: the search page comes back into the main window, hidden.
    dlg->m_pPageDlg->m_hMenuTab = dlg->m_pPageDlg->GetTab(6);
    dlg->MovePageToExtScreen(1);
    EXPECT_EQ(dlg->GetPageExtScreen(PAGE_ALARM_SEARCH), 0);
    EXPECT_FALSE(page->isWindow());
    EXPECT_FALSE(page->isVisible());
    EXPECT_FALSE(page->m_pDeviceList->isVisibleTo(page));
    CMapManagerDlg* map = dlg->m_pMapManagerDlg;
    EXPECT_EQ(dlg->GetPageExtScreen(PAGE_EMAP), 1);
    EXPECT_TRUE(map->isVisible());
    EXPECT_EQ(map->m_pMapDlg->geometry(), QRect(225, 40, 1024 - 225, 768 - 40)) << "the view beside the list";
    EXPECT_EQ(map->m_pDeviceList->geometry(), QRect(0, 40, 220, 768 - 40));
    EXPECT_EQ(map->m_pDeviceList->m_nViewMode, 3);
    // The same menu item again brings it back.
    dlg->MovePageToExtScreen(1);
    EXPECT_EQ(dlg->GetPageExtScreen(PAGE_EMAP), 0);
    EXPECT_FALSE(map->isWindow());
    EXPECT_EQ(map->m_pMapDlg->geometry(), QRect(QPoint(0, 0), map->m_rcPage.size()));
}

TEST_F(AlarmPagesTest, TheEMapPageOnAnExtensionScreenZoomsAndMovesWithItsOwnToolBar)
{
    CMapManagerDlg* page = dlg->m_pMapManagerDlg;
    CMapDlg* view = dlg->MapView();
    const std::string pic = env.Home().File("floor.jpg");
    QImage(3000, 2000, QImage::Format_RGB32).save(QString::fromStdString(pic), "JPG");
    view->AddMap("Floor", pic.c_str());
    CVideoToolbarDlg* bar = page->m_pVideoToolbarDlg;
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->m_nMode, TOOLBAR_EMAP);
    EXPECT_FALSE(bar->isVisibleTo(page)) << "in the main window the main tool bar serves the page";

    AddExtScreen();
    MonitorMode = 1;
    dlg->m_pPageDlg->m_hMenuTab = dlg->m_pPageDlg->GetTab(6);
    dlg->MovePageToExtScreen(1);
    ASSERT_EQ(dlg->GetPageExtScreen(PAGE_EMAP), 1);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->geometry(), QRect(10, 0, kW - 18, 40));
    EXPECT_EQ(bar->m_bOnExtScreen, 1);
    // The mouse tools only: no live-view row, no layouts, no patrol.
    for (int id : {IDC_TB_POINTER, IDC_TB_MOVE, IDC_TB_ZOOM_IN, IDC_TB_ZOOM_OUT})
        EXPECT_TRUE(bar->Button(id)->isVisible()) << id;
    for (int id : std::initializer_list<int>{IDC_TB_FULLSCREEN, IDC_TB_SPEAK, IDC_TB_PATROL, IDC_TB_LOCK, IDC_TB_DRAW_TVWALL, IDC_TB_ONE_PLAYER,
                   kToolbarLayoutIds[0]})
        EXPECT_FALSE(bar->Button(id)->isVisible()) << id;
    EXPECT_EQ(view->geometry().top(), 40) << "the map view starts below the tool bar";

    // Zoom in, then move the picture by dragging, then back to the pointer: the whole view again.
    const MapRect client{0, 0, view->width(), view->height()};
    QTest::mouseClick(bar->Button(IDC_TB_ZOOM_IN), Qt::LeftButton);
    EXPECT_EQ(view->m_nMouseTool, 1);
    view->OnLButtonDown(QPoint(view->width() / 2, view->height() / 2));
    EXPECT_GT(view->m_rcDisplay.Width(), client.Width());
    QTest::mouseClick(bar->Button(IDC_TB_MOVE), Qt::LeftButton);
    EXPECT_EQ(view->m_nMouseTool, 3);
    const MapRect zoomed = view->m_rcDisplay;
    view->OnLButtonDown(QPoint(300, 300));
    view->OnMouseMove(QPoint(340, 310));
    view->OnLButtonUp();
    EXPECT_NE(view->m_rcDisplay, zoomed) << "the picture moved";
    QTest::mouseClick(bar->Button(IDC_TB_POINTER), Qt::LeftButton);
    EXPECT_EQ(view->m_nMouseTool, 0);
    EXPECT_EQ(view->m_rcDisplay, client);
    QTest::mouseClick(bar->Button(IDC_TB_ZOOM_OUT), Qt::LeftButton);
    EXPECT_EQ(view->m_nMouseTool, 2);

    // Brought back, the page hides its tool bar again.
    dlg->MovePageToExtScreen(1);
    EXPECT_EQ(dlg->GetPageExtScreen(PAGE_EMAP), 0);
    EXPECT_FALSE(bar->isVisibleTo(page));
    EXPECT_EQ(bar->m_bOnExtScreen, 0);
}

TEST_F(AlarmPagesTest, TheMapListRoutesToTheMapViewAndTheMapVideoFillsTheWindow)
{
    CMapDlg* view = dlg->MapView();
    const std::string pic = env.Home().File("floor.jpg");
    QImage(400, 300, QImage::Format_RGB32).save(QString::fromStdString(pic), "JPG");
    view->AddMap("Floor", pic.c_str());
    view->AddMap("Yard", pic.c_str());
    view->m_strCurMap.clear();
    // The scene-list button shows the first map when none is on view.
    dlg->ShowEMapPage(0);
    CDeviceListDlg* panel = dlg->m_pDeviceListDlg;
    EXPECT_EQ(panel->m_nViewMode, 3);
    EXPECT_EQ(view->m_strCurMap, "Floor");
    ASSERT_NE(Item(panel->m_tree, "Yard"), nullptr);
    EXPECT_EQ(panel->m_tree.currentItem(), Item(panel->m_tree, "Floor"));
    panel->OnClickItem(Item(panel->m_tree, "Yard"));
    EXPECT_EQ(view->m_strCurMap, "Yard");
    // A device dropped on the page lands on the map on view.
    DevInfoRecord gate = Record("Gate");
    const QPoint at = view->mapToGlobal(QPoint(80, 90));
    dlg->DropDeviceOnMap(at.x(), at.y(), &gate);
    ASSERT_EQ(view->m_lstDevPoint.size(), 1u);
    EXPECT_EQ(view->m_lstDevPoint.front().szMap, "Yard");
    // The map video: a double click in it fills the main window less 30 lines, and back.
    CMapVideodlg* video = dlg->MapVideo();
    video->show();
    const QRect before = video->geometry();
    CallLiveViewHook(GetLiveViewHooks().MapToggleFullWindow, "test", "MapToggleFullWindow", static_cast<QWidget*>(video));
    EXPECT_EQ(video->geometry(), dlg->geometry());
    QRect inner;
    video->m_pVideoWnd->GetWndRect(&inner);
    EXPECT_EQ(inner, QRect(0, 0, kW, kSH - 30));
    CallLiveViewHook(GetLiveViewHooks().MapToggleFullWindow, "test", "MapToggleFullWindow", static_cast<QWidget*>(video));
    EXPECT_EQ(video->geometry(), before);
    // Another page closes it.
    dlg->ShowLivePage(0);
    EXPECT_FALSE(video->isVisible());
}

TEST_F(AlarmPagesTest, TheCloseTurnsTheLinkageOffClosesThePopUpAndFlushesTheLog)
{
    Clock::SetWallSeconds(LocalSeconds(2015, 3, 7, 12, 0, 0));
    g_lstDevInfo.push_back(Record("Gate"));
    dlg->m_pAlarmListDlg->ToggleAlarmLinkage();
    AlarmInfoRecord a = Alarm(14, 2015, 3, 7, 11, 0, 0);
    dlg->DispatchAlarm(&g_lstDevInfo.front(), &a);
    QCoreApplication::processEvents();
    EXPECT_TRUE(dlg->m_pAlmActDlg->isVisible());
    EXPECT_EQ(g_lstDevInfo.front().bAlarmFlash, 1);
    dlg->OnBnClickedBtnClose();
    EXPECT_EQ(dlg->m_pAlarmListDlg->m_bAlarmLinkage, 0);
    EXPECT_FALSE(dlg->m_pAlmActDlg->isVisible());
    EXPECT_EQ(g_lstDevInfo.front().nFlashCount, 1000);
    Clock::Advance(500); // the exit timer: the close road
    EXPECT_EQ(dlg->m_bCanClose, 1);
    EXPECT_NE(ReadAll(env.Home().File("Alarm/2015-3-7/Gate.xml")).find("Type=\"14\""), std::string::npos)
        << "the queued alarm was written before the program ended";
}
