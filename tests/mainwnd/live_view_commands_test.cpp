// The main window's own commands around the live view: the Setting menu (its texts, checks and
// the right that enables the system settings; "Boot Automatically" and "Automatic Login" pulling
// each other along and reaching the user file and the desktop's autostart entry), About, the
// all-scheme recording switch, the name lookup of the patrol page, the talk guard over the
// screens, Esc leaving a manager's full screen, and the page switches hiding and showing the
// main video manager.
#include "MainWndTestEnv.h"

#include "app/RecSchemeInfo.h"
#include "liveview/VideoManagerDlg.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "ui/ResMsgDlg.h"
#include "watch/WatchLink.h"

#include <QLabel>
#include <QMenu>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

// Command ids the menu items carry in their action data; Item finds items by these numbers.
constexpr UINT kAutoLogin = 32776, kBootAuto = 32774, kSysConfig = 32882, kHelp = 32778, kAbout = 32772;

// Walks the menu's actions in order and returns the first whose data, read as an unsigned number,
// equals the id; returns null when no action carries it.
QAction* Item(QMenu* menu, UINT id)
{
    for (QAction* a : menu->actions())
        if (a->data().toUInt() == id)
            return a;
    return nullptr;
}

class LiveViewCommands : public ::testing::Test {
protected:
    // The globals are set before Create so the window is built for a 1280x1024 screen, with every
    // right granted, "admin" logged in and no exit confirmation.
    void SetUp() override
    {
        g_nScreenWidth = 1280;
        g_nScreenHeight = 1024;
        g_nLayoutScreenHeight = 1024;
        g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
        CopyText(g_szLoginUser, "admin");
        ExitConfirm = 0;
        // The desktop's autostart entry goes into the test's own folder.
        m_oldXdg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
        setenv("XDG_CONFIG_HOME", (env.Home().Path() + "xdg").c_str(), 1);
        dlg = std::make_unique<COrvaneDlg>();
        dlg->Create();
        // Both timers are stopped right after Create, so nothing the window would start on its own
        // runs during a test.
        dlg->KillTimer(TIMER_START_WATCH);
        dlg->KillTimer(TIMER_DEVICE_SEARCH); // no start-up device search in this test
    }
    // Closes the window before anything else, then ends the watch link for this process, frees the
    // scheme records the tests made with new, and clears the version so the next test sees the
    // default again.
    void TearDown() override
    {
        if (!dlg->m_bCanClose)
            dlg->StopAndClose();
        dlg.reset();
        WatchLink::TellEnd(getpid());
        for (RecSchemeInfo* s : g_lstRecSchemeInfo)
            delete s;
        g_lstRecSchemeInfo.clear();
        g_strVersion.clear();
        if (m_oldXdg.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", m_oldXdg.c_str(), 1);
    }
    // Looks under the same xdg folder that SetUp puts in XDG_CONFIG_HOME, so it sees only entries
    // this test wrote.
    bool AutostartEntry() const { return std::filesystem::exists(env.Home().Path() + "xdg/autostart/QV.desktop"); }
    QString Message() const
    {
        // A hidden box reads as an empty string, so a test never compares against label text left
        // over from an earlier message.
        if (!dlg->m_pResMsgDlg->isVisible())
            return {};
        return dlg->m_pResMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text();
    }

    MainWndTestEnv env;
    std::unique_ptr<COrvaneDlg> dlg;
    std::string m_oldXdg;
};

} // namespace

TEST_F(LiveViewCommands, SettingMenuShowsTheSwitchesAndTheRight)
{
    struct Case {
        int autoLogin, autoStart, userManager;
    } cases[] = {{0, 0, 1}, {1, 0, 0}, {1, 1, 1}};
    for (const Case& c : cases) {
        // The trace joins the three digits, e.g. "100", so a failure names its case.
        SCOPED_TRACE(std::to_string(c.autoLogin) + std::to_string(c.autoStart) + std::to_string(c.userManager));
        AutoLogin = c.autoLogin;
        g_bAutoStart = c.autoStart;
        g_UserRights.UserManager = c.userManager;
        QMenu* menu = dlg->SettingMenu();
        dlg->OnInitMenuPopup(menu);
        ASSERT_NE(Item(menu, kAutoLogin), nullptr);
        EXPECT_EQ(Item(menu, kAutoLogin)->text(), LoadStringW(860));
        EXPECT_EQ(Item(menu, kBootAuto)->text(), LoadStringW(861));
        EXPECT_EQ(Item(menu, kAbout)->text(), LoadStringW(862));
        EXPECT_EQ(Item(menu, kHelp)->text(), LoadStringW(863));
        EXPECT_EQ(Item(menu, kSysConfig)->text(), LoadStringW(1050));
        EXPECT_EQ(Item(menu, kAutoLogin)->isChecked(), c.autoLogin == 1);
        EXPECT_EQ(Item(menu, kBootAuto)->isChecked(), c.autoStart == 1);
        EXPECT_EQ(Item(menu, kSysConfig)->isEnabled(), c.userManager == 1);
    }
}

TEST_F(LiveViewCommands, BootAutomaticallyAndAutomaticLoginPullEachOtherAlong)
{
    // Two login histories with admin last; after Boot Automatically only that last one should
    // carry SaveFlg 1.
    g_lstLoginInfo = {MakeHistory("guest", "", 0, 0), MakeHistory("admin", Digest("pw"), 0, 1)};
    AutoLogin = 0;
    g_bAutoStart = 0;

    // "Boot Automatically" on: automatic login on, the last login remembered, the entry written.
    dlg->OnMenuCommand(kBootAuto);
    EXPECT_EQ(g_bAutoStart, 1);
    EXPECT_EQ(AutoLogin, 1);
    EXPECT_EQ(g_lstLoginInfo.back().SaveFlg, 1);
    EXPECT_EQ(g_lstLoginInfo.front().SaveFlg, 0);
    EXPECT_TRUE(AutostartEntry());
    // The user file holds it.
    AutoLogin = 0;
    g_lstLoginInfo.clear();
    ASSERT_EQ(LoadUserInfo(), 0);
    EXPECT_EQ(AutoLogin, 1);
    ASSERT_EQ(g_lstLoginInfo.size(), 2u);
    EXPECT_EQ(g_lstLoginInfo.back().SaveFlg, 1);

    // "Automatic Login" off: no start with the desktop either.
    dlg->OnMenuCommand(kAutoLogin);
    EXPECT_EQ(AutoLogin, 0);
    EXPECT_EQ(g_bAutoStart, 0);
    EXPECT_FALSE(AutostartEntry());
    ASSERT_EQ(LoadUserInfo(), 0);
    EXPECT_EQ(AutoLogin, 0);

    // "Automatic Login" on alone leaves the desktop start off; "Boot Automatically" off only
    // removes the entry.
    dlg->OnMenuCommand(kAutoLogin);
    EXPECT_EQ(AutoLogin, 1);
    EXPECT_EQ(g_bAutoStart, 0);
    // Turning Boot Automatically on again with Automatic Login already on writes the entry again.
    dlg->OnMenuCommand(kBootAuto);
    ASSERT_TRUE(AutostartEntry());
    // The second toggle turns boot off but leaves AutoLogin at 1, so the coupling runs only from
    // Automatic Login off to boot off.
    dlg->OnMenuCommand(kBootAuto);
    EXPECT_EQ(g_bAutoStart, 0);
    EXPECT_EQ(AutoLogin, 1);
    EXPECT_FALSE(AutostartEntry());
}

TEST_F(LiveViewCommands, AboutShowsTheVersion)
{
    dlg->OnAbout();
    // With g_strVersion empty, the default version is expected after the resource text and a
    // colon.
    EXPECT_EQ(Message(), LoadStringW(259) + ":4.7_20150305_001");
    // The box is hidden so the next Message reads the text of the second About, not the first.
    dlg->m_pResMsgDlg->hide();
    g_strVersion = "5.0_test";
    dlg->OnAbout();
    EXPECT_EQ(Message(), LoadStringW(259) + ":5.0_test");
}

TEST_F(LiveViewCommands, AllSchemeRecordingSwitchesEverySchemeTogether)
{
    // With no schemes the switch stays 0 and the empty list is logged.
    dlg->OnDefaultRec();
    EXPECT_EQ(dlg->m_bDefaultRec, 0);
    EXPECT_NE(env.Log().find("COrvaneDlg::OnDefaultRec():g_lstRecSchemeInfo.size()==0"), std::string::npos);

    for (int on : {0, 1, 0})
        g_lstRecSchemeInfo.push_back([on] {
            auto* s = new RecSchemeInfo;
            s->OnOff = on;
            return s;
        }());
    auto states = [] {
        std::vector<int> v;
        for (RecSchemeInfo* s : g_lstRecSchemeInfo)
            v.push_back(s->OnOff);
        return v;
    };
    // The states 0, 1, 0 all become 1: the switch flips m_bDefaultRec from 0 to 1 and sets every
    // scheme to it, whatever each scheme held.
    dlg->OnDefaultRec();
    EXPECT_EQ(states(), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(dlg->m_bDefaultRec, 1);
    // Setting the front scheme back to 0 does not stop the next call from turning everything off,
    // because the flip follows m_bDefaultRec (1 to 0), not the schemes.
    g_lstRecSchemeInfo.front()->OnOff = 0;
    dlg->OnDefaultRec();
    EXPECT_EQ(states(), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(dlg->m_bDefaultRec, 0);
}

TEST_F(LiveViewCommands, FindDevInfoByNameTakesTheFirstRecordOfThatName)
{
    DevInfoRecord a{}, b{}, c{};
    CopyText(a.DevName, "Cam");
    CopyText(a.DevId, "1");
    CopyText(b.DevName, "Gate");
    CopyText(c.DevName, "Cam");
    CopyText(c.DevId, "2");
    g_lstDevInfo = {a, b, c};
    DevInfoRecord* found = nullptr;
    // A null name and an unknown name both give -1, and found is left null.
    EXPECT_EQ(dlg->FindDevInfoByName(nullptr, &found), -1);
    EXPECT_EQ(dlg->FindDevInfoByName("Door", &found), -1);
    EXPECT_EQ(found, nullptr);
    // Two records are named "Cam"; the lookup returns 0 and points at the first, the one with
    // DevId "1".
    ASSERT_EQ(dlg->FindDevInfoByName("Cam", &found), 0);
    EXPECT_EQ(found, &g_lstDevInfo.front());
    g_lstDevInfo.clear();
}

TEST_F(LiveViewCommands, TalkGuardLooksAtEveryScreenButTheCurrentExtensionOne)
{
    ExtScreenInfo s1, s2;
    // The extension managers are constructed but never created; CheckTalkBusy only reads their
    // m_bSpeakOn.
    s1.pVideoManager = new CVideoManagerDlg(1280, 0, 2560, 1024, nullptr, 1);
    s2.pVideoManager = new CVideoManagerDlg(2560, 0, 3840, 1024, nullptr, 1);
    dlg->m_lstExtScreen = {s1, s2};
    CVideoManagerDlg* main = dlg->m_pVideoManagerDlg;
    struct Case {
        int mainSpeak, ext1Speak, ext2Speak, current; // current: 0 none, 1 or 2 that screen
        int busy;
    } cases[] = {
        {0, 0, 0, 0, 0}, {1, 0, 0, 0, -1}, {0, 1, 0, 0, -1}, {0, 1, 0, 1, 0}, {0, 1, 0, 2, -1}, {1, 0, 0, 1, -1},
    };
    for (const Case& c : cases) {
        main->m_bSpeakOn = c.mainSpeak;
        s1.pVideoManager->m_bSpeakOn = c.ext1Speak;
        s2.pVideoManager->m_bSpeakOn = c.ext2Speak;
        dlg->m_pCurVideoManager = c.current == 1 ? s1.pVideoManager : c.current == 2 ? s2.pVideoManager : nullptr;
        EXPECT_EQ(dlg->CheckTalkBusy(), c.busy) << c.mainSpeak << c.ext1Speak << c.ext2Speak << c.current;
    }
    // With every flag at 0, CloseAllSound finds nothing to stop.
    main->m_bSpeakOn = s1.pVideoManager->m_bSpeakOn = s2.pVideoManager->m_bSpeakOn = 0;
    // Nothing plays sound anywhere: nothing to close.
    EXPECT_EQ(dlg->CloseAllSound(), -1);
}

TEST_F(LiveViewCommands, EscLeavesTheFullScreenAndPagesHideTheMainManager)
{
    CVideoManagerDlg* m = dlg->m_pVideoManagerDlg;
    ASSERT_NE(m, nullptr);
    dlg->show();
    EXPECT_TRUE(m->isVisible());
    m->SwitchFullScreen();
    ASSERT_TRUE(m->m_bFullScreen);
    // The key goes to the main window, not the manager, so it is the main window that takes Esc
    // out of the manager's full screen.
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    EXPECT_FALSE(m->m_bFullScreen);
    EXPECT_TRUE(dlg->isVisible()) << "Esc never closes the main window";

    // The record-search and configuration pages hide the main manager, and the live page shows it
    // again.
    dlg->ShowRecSearchPage(0);
    EXPECT_FALSE(m->isVisible());
    dlg->ShowLivePage(0);
    EXPECT_TRUE(m->isVisible());
    dlg->ShowConfigPage(0);
    EXPECT_FALSE(m->isVisible());
}
