// The record search page inside the main window: the tab shows it, a channel chosen in the device
// tree reaches it on both roads, it moves to an extension screen and back, the main tool bar's
// calls and Esc reach it, the screen lock disables it, the save path reaches its players, the
// command channel's events go to it while it exists; and none of its seams is logged as missing.
#include "../mainwnd/MainWndTestEnv.h"

#include "devices/DevLinkEvents.h"
#include "devices/DeviceListDlg.h"
#include "liveview/VideoToolbarDlg.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "mainwnd/PageDlg.h"
#include "mainwnd/SettingSavePath.h"
#include "mainwnd/SysSettingDlg.h"
#include "ui/XImageButton.h"
#include "platform/Clock.h"
#include "playback/SearchRecDlg.h"

#include <QLineEdit>
#include <QTest>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>
#include <memory>

namespace {

class PageRoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::SetManual(true);
        g_nScreenWidth = 1280;
        g_nScreenHeight = 1024;
        g_nLayoutScreenHeight = 1024;
        g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
        ExitConfirm = 0;
        // A camera and an NVR channel where nothing answers: the device tree lists them.
        DevGroupInfoRecord group{};
        CopyText(group.GroupName, "Default");
        group.nType = 1;
        g_lstDevGroupInfo = {group};
        for (auto [type, id, name, channel] : {std::tuple{1, "C1", "Cam", 0}, std::tuple{4, "N1", "NVR", 0},
                                               std::tuple{4, "N1", "Channel-2", 2}}) {
            DevInfoRecord r{};
            r.DevType = type;
            CopyText(r.DevId, id);
            CopyText(r.DevName, name);
            CopyText(r.GroupName, "Default");
            CopyText(r.IPAddr, "127.0.0.1");
            r.PtzPort = 9;
            r.CurNVRChannel = channel;
            r.NVRChannels = type == 4 ? 2 : 0;
            r.Online = 1;
            g_lstDevInfo.push_back(r);
        }
        dlg = std::make_unique<COrvaneDlg>();
        dlg->Create();
        dlg->KillTimer(TIMER_START_WATCH);
        dlg->KillTimer(TIMER_DEVICE_SEARCH);
        dlg->show();
        Clock::Advance(500);
    }
    void TearDown() override
    {
        if (dlg && !dlg->m_bCanClose)
            dlg->StopAndClose();
        dlg.reset();
        g_lstDevGroupInfo.clear();
        Clock::SetManual(false);
    }
    CSearchRecDlg& Page() { return *dlg->m_pSearchRecDlg; }
    QTreeWidgetItem* TreeItem(CDeviceListDlg* panel, const char* text)
    {
        for (QTreeWidgetItemIterator it(&panel->m_tree); *it; ++it)
            if ((*it)->text(0) == QString::fromUtf8(text))
                return *it;
        return nullptr;
    }

    MainWndTestEnv env;
    std::unique_ptr<COrvaneDlg> dlg;
};

} // namespace

TEST_F(PageRoadTest, TheTabShowsThePageAndTreeClicksChooseItsDevice)
{
    ASSERT_NE(dlg->m_pSearchRecDlg, nullptr);
    CSearchRecDlg& page = Page();
    EXPECT_FALSE(page.isVisible());
    EXPECT_EQ(page.geometry(), QRect(QPoint(235, 1024 * 52 / 768 + 39), QPoint(1280 - 9, 1024 - 11)));
    // The command channel's answers, transfers and replay media reach the page.
    const DevLinkEventTargets& t = DevLinkEventTargetTable();
    EXPECT_EQ(t.hSearchRecPage, page.GetSafeHwnd());
    EXPECT_TRUE(t.OnMediaDataRecv && t.OnMediaParamRecv && t.OnDevReplayEnd && t.OnDownloadByTimeProgress);
    dlg->m_pPageDlg->OnBnClickedBtnRecSearch();
    EXPECT_EQ(g_nCurPage, PAGE_REC_SEARCH);
    EXPECT_TRUE(page.isVisible());
    EXPECT_TRUE(dlg->m_pDeviceListDlg->isVisible());
    // A channel from the main window's tree: the window's road.
    DevInfoRecord* cam = &g_lstDevInfo.front();
    dlg->OnDevTreeSelDevice(cam);
    EXPECT_STREQ(page.m_DevInfo.DevName, "Cam");
    EXPECT_EQ(page.m_lblDevNameValue.text(), QStringLiteral("Cam"));
    // An NVR's channel clicked in the panel: the panel's own road.
    dlg->m_pDeviceListDlg->RefreshTree();
    QTreeWidgetItem* channel = TreeItem(dlg->m_pDeviceListDlg, "Channel-2");
    ASSERT_NE(channel, nullptr);
    dlg->m_pDeviceListDlg->OnClickItem(channel);
    EXPECT_STREQ(page.m_DevInfo.DevName, "Channel-2");
    // Another page hides it again.
    dlg->m_pPageDlg->OnBnClickedBtnLive();
    EXPECT_FALSE(page.isVisible());
    dlg->OnDevTreeSelDevice(cam);
    EXPECT_STREQ(page.m_DevInfo.DevName, "Channel-2") << "not for a page that is not shown";
}

TEST_F(PageRoadTest, ThePageMovesToAnExtensionScreenWithItsOwnPanelsAndBack)
{
    dlg->m_lstExtScreen.push_back(ExtScreenInfo{0, QRect(1280, 0, 1920, 1080), QRect(1280, 0, 1920, 1040), 0, nullptr});
    dlg->m_pPageDlg->OnBnClickedBtnRecSearch();
    dlg->m_pPageDlg->OnBnClickedBtnLive();
    dlg->m_pPageDlg->m_hMenuTab = dlg->m_pPageDlg->GetTab(2);
    CSearchRecDlg& page = Page();
    dlg->MovePageToExtScreen(1);
    EXPECT_EQ(page.m_nExtScreen, 1);
    EXPECT_EQ(page.m_bOnExtScreen, 1);
    EXPECT_EQ(page.geometry(), QRect(1280, 0, 1920, 1080));
    EXPECT_TRUE(page.m_pToolbar->isVisible());
    EXPECT_TRUE(page.m_pDeviceList->isVisible());
    EXPECT_EQ(page.m_pToolbar->m_bOnExtScreen, 1);
    // Its players start right of its own device list, below its own tool bar.
    EXPECT_EQ(page.Player(0)->geometry().topLeft(), QPoint(225 + 3, 40 + 3));
    // On the extension screen it follows tree clicks whatever page the main window shows.
    dlg->OnDevTreeSelDevice(&g_lstDevInfo.front());
    EXPECT_STREQ(page.m_DevInfo.DevName, "Cam");
    // A page switch of the main window leaves it where it is.
    dlg->m_pPageDlg->OnBnClickedBtnRecSearch();
    dlg->m_pPageDlg->OnBnClickedBtnEMap();
    EXPECT_TRUE(page.isVisible());
    // Back: in the main window again, without its own panels, hidden until its tab.
    dlg->m_pPageDlg->m_hMenuTab = dlg->m_pPageDlg->GetTab(2);
    dlg->MovePageToExtScreen(1);
    EXPECT_EQ(page.m_nExtScreen, 0);
    EXPECT_EQ(page.m_bOnExtScreen, 0);
    EXPECT_EQ(page.parentWidget(), dlg.get());
    EXPECT_FALSE(page.isVisible());
    dlg->m_pPageDlg->OnBnClickedBtnRecSearch();
    EXPECT_TRUE(page.isVisible());
    EXPECT_FALSE(page.m_pToolbar->isVisible());
    EXPECT_FALSE(page.m_pDeviceList->isVisible());
    EXPECT_EQ(page.Player(0)->geometry().topLeft(), QPoint(3, 3));
}

TEST_F(PageRoadTest, TheToolBarEscAndTheScreenLockReachThePage)
{
    dlg->m_pPageDlg->OnBnClickedBtnRecSearch();
    CSearchRecDlg& page = Page();
    CVideoToolbarDlg& bar = *dlg->m_pVideoToolbarDlg;
    // Player counts and the search panel.
    bar.OnButton(IDC_TB_ONE_PLAYER);
    EXPECT_EQ(page.m_nShownPlayers, 1);
    EXPECT_FALSE(page.Player(1)->isVisible());
    bar.OnButton(IDC_TB_TWO_PLAYERS);
    EXPECT_EQ(page.m_nShownPlayers, 2);
    bar.OnButton(IDC_TB_FOUR_PLAYERS);
    EXPECT_EQ(page.m_nShownPlayers, 4);
    bar.OnButton(IDC_TB_SEARCH_PANEL);
    EXPECT_EQ(page.m_bSearchPanel, 0);
    EXPECT_FALSE(page.m_ctrlList.isVisible());
    bar.OnButton(IDC_TB_SEARCH_PANEL);
    EXPECT_TRUE(page.m_ctrlList.isVisible());
    // Mouse tools and the fill-window switch (both tool bars show it).
    bar.OnButton(IDC_TB_ZOOM_IN);
    EXPECT_EQ(page.m_nMouseTool, 1);
    bar.OnButton(IDC_TB_POINTER);
    EXPECT_EQ(page.m_nMouseTool, 0);
    const int before = FullDisp;
    bar.OnButton(IDC_TB_FULL_DISP);
    EXPECT_NE(FullDisp, before);
    EXPECT_EQ(page.m_pToolbar->ButtonImage(IDC_TB_FULL_DISP), FullDisp ? 233 : 232);
    bar.OnButton(IDC_TB_FULL_DISP);
    // Full screen, left with Esc.
    bar.OnButton(IDC_TB_FULLSCREEN);
    EXPECT_EQ(page.m_bFullScreen, 1);
    // A window of its own, owned by the main window (a modal main window gives no input to others).
    EXPECT_TRUE(page.isWindow());
    EXPECT_EQ(page.parentWidget(), dlg.get());
    QTest::keyClick(&page, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.m_bFullScreen == 0; }, 2000));
    EXPECT_EQ(page.parentWidget(), dlg.get());
    // Esc in the main window leaves it as well.
    bar.OnButton(IDC_TB_FULLSCREEN);
    ASSERT_EQ(page.m_bFullScreen, 1);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg->m_pPageDlg, &esc);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.m_bFullScreen == 0; }, 2000));
    // The screen lock.
    dlg->EnableLockedPanels(false);
    EXPECT_FALSE(page.isEnabled());
    dlg->EnableLockedPanels(true);
    EXPECT_TRUE(page.isEnabled());
    // A new save path reaches the first two players.
    CSettingSavePath* save = dlg->m_pSysSettingDlg->m_pSavePathDlg;
    ASSERT_NE(save, nullptr);
    const std::string folder = env.Home().File("snapshots");
    save->PathBox()->setText(QString::fromStdString(folder));
    const std::string old = page.Player(2)->PicturePath();
    save->OnBnClickedBtnSave();
    EXPECT_EQ(page.Player(0)->PicturePath(), folder);
    EXPECT_EQ(page.Player(1)->PicturePath(), folder);
    EXPECT_EQ(page.Player(2)->PicturePath(), old);
    // None of the page's calls was missing.
    const std::string log = env.Log();
    for (const char* missing : {"RecSearch", "CSearchRecDlg", "record search page"}) {
        for (size_t at = log.find(missing); at != std::string::npos; at = log.find(missing, at + 1)) {
            const size_t eol = log.find('\n', at);
            const std::string line = log.substr(at, eol - at);
            EXPECT_EQ(line.find("not wired"), std::string::npos) << line;
            EXPECT_EQ(line.find("not available"), std::string::npos) << line;
        }
    }
    // The close takes the page down with its players, and its events go nowhere.
    dlg->StopAndClose();
    EXPECT_EQ(dlg->m_pSearchRecDlg, nullptr);
    EXPECT_EQ(DevLinkEventTargetTable().hSearchRecPage, 0u);
    EXPECT_FALSE(static_cast<bool>(DevLinkEventTargetTable().OnMediaDataRecv));
}
