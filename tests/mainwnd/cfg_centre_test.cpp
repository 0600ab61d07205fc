// The configuration centre in the main window (offscreen, manual clock), on real controls: what
// each sub-page shows and hides, from the first request onwards and across page switches; the tool
// bar's refusals and the cloud login's single button; the default strategy's Start/Stop Record
// switch with and without schemes; the centre following the window size; and the users page end
// to end: entries made with its boxes and buttons, shown by clicks in the user tree, kept in the
// user file, and a new user logging in after a restart with the rights of his role.
#include "MainWndTestEnv.h"

#include "app/RecInfoFile.h"
#include "app/RecSchemeInfo.h"
#include "app/XmlFieldTable.h"
#include "devices/DevTree.h"
#include "devices/DeviceListDlg.h"
#include "liveview/VideoManagerDlg.h"
#include "mainwnd/CfgManagerDlg.h"
#include "mainwnd/ConfigToolDlg.h"
#include "mainwnd/LoginDlg.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "mainwnd/PageDlg.h"
#include "mainwnd/SettingUserInfoDlg.h"
#include "mainwnd/UserListDlg.h"
#include "platform/Clock.h"
#include "recording/SettingRecordDlg.h"
#include "ui/GdipButton.h"
#include "ui/ResMsgDlg.h"
#include "watch/WatchLink.h"

#include <QApplication>
#include <QCheckBox>
#include <QInputMethodEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidgetItemIterator>
#include <memory>
#include <unistd.h>

namespace {

// Types into a box as the operator does: key presses, or an input method's commit for text that
// no key press gives.
void TypeInto(QLineEdit* e, const QString& text)
{
    bool ascii = true;
    for (QChar ch : text)
        ascii = ascii && ch.unicode() < 0x80;
    if (ascii) {
        QTest::keyClicks(e, text);
        return;
    }
    e->setFocus();
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(e, &commit);
}

QString BoxText(CResMsgDlg* box)
{
    if (!box || !box->isVisible())
        return {};
    return box->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text();
}

// The switch ("OnOff") of a strategy as the strategy file holds it; "" when the file has none.
std::string OnOffInFile(const char* name)
{
    const std::string file = ReadAll(ConfigFilePath("RecInfo.xml"));
    const size_t at = file.find(std::string("<SchemeName>") + name + "</SchemeName>");
    const size_t on = at == std::string::npos ? at : file.find("<OnOff>", at);
    const size_t end = on == std::string::npos ? on : file.find("</OnOff>", on);
    return end == std::string::npos ? "" : file.substr(on + 7, end - on - 7);
}

RecSchemeInfo* Scheme(const char* name, int onOff)
{
    auto* s = new RecSchemeInfo;
    CopyText(s->SchemeName, name);
    s->OnOff = onOff;
    return s;
}

class CfgCentre : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::SetManual(true);
        g_nScreenWidth = 1280;
        g_nScreenHeight = 1024;
        g_nLayoutScreenHeight = 1024;
        g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
        CopyText(g_szLoginUser, "admin");
        ExitConfirm = 0;
        DevGroupInfoRecord g{};
        CopyText(g.GroupName, "Default");
        g.nType = 1;
        g_lstDevGroupInfo = {g};
        DevInfoRecord cam;
        CopyText(cam.DevId, "CAM-1");
        CopyText(cam.DevName, "Gate");
        CopyText(cam.GroupName, "Default");
        cam.DevType = 1;
        g_lstDevInfo.push_back(cam);
    }
    void TearDown() override
    {
        if (dlg && !dlg->m_bCanClose)
            dlg->StopAndClose();
        dlg.reset();
        WatchLink::TellEnd(getpid());
        Clock::SetManual(false);
        for (RecSchemeInfo* s : g_lstRecSchemeInfo)
            delete s;
        g_lstRecSchemeInfo.clear();
        g_lstDevGroupInfo.clear();
        DeviceListRouteTable() = DeviceListRoutes{};
    }
    void Open()
    {
        dlg = std::make_unique<COrvaneDlg>();
        dlg->Create();
        dlg->KillTimer(TIMER_START_WATCH);
        dlg->KillTimer(TIMER_DEVICE_SEARCH); // no start-up device search in this test
        dlg->show();
        c = dlg->m_pCfgManagerDlg;
        ASSERT_NE(c, nullptr);
        tool = c->m_pConfigToolDlg;
    }
    bool Shown(QWidget* w) const { return w && w->isVisibleTo(dlg.get()); }
    // What the centre shows, as letters: C centre, D device list (T in the record-strategy view),
    // U user tree, P users page, B the two record buttons; M the main window's device panel.
    std::string View() const
    {
        std::string s;
        if (Shown(c))
            s += 'C';
        if (Shown(c->m_pDeviceListDlg))
            s += c->m_pDeviceListDlg->m_bRecStrategyTree ? 'T' : 'D';
        if (Shown(c->m_pUserListDlg))
            s += 'U';
        if (Shown(c->m_pSettingUserInfoDlg))
            s += 'P';
        if (Shown(c->m_pBtnDefaultRec) && Shown(c->m_pBtnRecDetail))
            s += 'B';
        if (Shown(dlg->m_pDeviceListDlg))
            s += 'M';
        return s;
    }
    COLORREF Colour(int id) const { return tool->Button(id)->GetTextColor(); }

    MainWndTestEnv env;
    std::unique_ptr<COrvaneDlg> dlg;
    CCfgManagerDlg* c = nullptr;
    CConfigToolDlg* tool = nullptr;
};

} // namespace

TEST_F(CfgCentre, EachSubPageShowsWhatItUses)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(g_nCfgPage, -1);
    EXPECT_EQ(View(), "M") << "the centre starts hidden";
    EXPECT_FALSE(c->m_pDeviceListDlg->m_btnSceneList.isEnabled()) << "no map list in the centre";

    // The first request under a local login is device management, and it builds the grouping view.
    dlg->m_pPageDlg->OnBnClickedBtnConfig();
    EXPECT_EQ(g_nCurPage, PAGE_CONFIG);
    EXPECT_EQ(g_nCfgPage, 0);
    EXPECT_EQ(View(), "CD");
    QTreeWidget& tree = c->m_pDeviceListDlg->m_tree;
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    ASSERT_EQ(tree.topLevelItem(0)->childCount(), 1);
    EXPECT_EQ(tree.topLevelItem(0)->child(0)->text(0), "Default");
    EXPECT_EQ(Colour(CConfigToolDlg::IDC_BTN_DEVICE), ACTIVE_CAPTION_COLOUR);
    EXPECT_FALSE(Shown(dlg->m_pVideoManagerDlg));
    EXPECT_EQ(c->geometry(), QRect(QPoint(10, 1024 * 52 / 768 - 1), QPoint(1280 - 8 - 1, 1024 - 10 - 1)));

    struct Step {
        int button;
        int cfgPage;
        const char* view;
    } steps[] = {
        {CConfigToolDlg::IDC_BTN_USER, 1, "CUP"},
        {CConfigToolDlg::IDC_BTN_RECORD, 2, "CTB"},
        {CConfigToolDlg::IDC_BTN_REMOTECFG, 3, "CD"}, // the record-strategy view gives way
        {CConfigToolDlg::IDC_BTN_USER, 1, "CUP"},
        {CConfigToolDlg::IDC_BTN_MAINT, 4, "CD"},
        {CConfigToolDlg::IDC_BTN_RECORD, 2, "CTB"},
        {CConfigToolDlg::IDC_BTN_DEVICE, 0, "CD"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.button);
        QTest::mouseClick(tool->Button(s.button), Qt::LeftButton);
        EXPECT_EQ(g_nCfgPage, s.cfgPage);
        EXPECT_EQ(View(), s.view);
        for (int id : {CConfigToolDlg::IDC_BTN_DEVICE, CConfigToolDlg::IDC_BTN_USER, CConfigToolDlg::IDC_BTN_RECORD,
                       CConfigToolDlg::IDC_BTN_REMOTECFG, CConfigToolDlg::IDC_BTN_MAINT})
            EXPECT_EQ(Colour(id), id == s.button ? ACTIVE_CAPTION_COLOUR : 0u) << id;
    }

    // Another tab hides the centre; the configuration tab brings back the sub-page it had.
    QTest::mouseClick(tool->Button(CConfigToolDlg::IDC_BTN_USER), Qt::LeftButton);
    dlg->m_pPageDlg->OnBnClickedBtnLive();
    EXPECT_EQ(View(), "M");
    EXPECT_TRUE(Shown(dlg->m_pVideoManagerDlg));
    EXPECT_EQ(g_nCfgPage, 1);
    dlg->m_pPageDlg->OnBnClickedBtnConfig();
    EXPECT_EQ(View(), "CUP");
    dlg->m_pPageDlg->OnBnClickedBtnRecSearch();
    EXPECT_EQ(View(), "M");
    g_nCfgPage = 2;
    dlg->m_pPageDlg->OnBnClickedBtnConfig();
    EXPECT_EQ(View(), "CTB") << "record management comes back first";
}

TEST_F(CfgCentre, ItsDeviceListFollowsTheDeviceEventsLikeTheMainOne)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    dlg->m_pPageDlg->OnBnClickedBtnConfig();
    QTreeWidget& tree = c->m_pDeviceListDlg->m_tree;
    auto find = [&](const char* name) -> QTreeWidgetItem* {
        for (QTreeWidgetItemIterator it(&tree); *it; ++it)
            if ((*it)->text(0) == name)
                return *it;
        return nullptr;
    };
    ASSERT_NE(find("Gate"), nullptr);
    EXPECT_EQ(CDevTree::GetItemImage(find("Gate")), ICON_OFFLINE);
    // A state change redraws its icons (after the burst of messages waiting now).
    g_lstDevInfo.front().Online = 1;
    dlg->UpdateDevTreeState();
    QApplication::processEvents();
    EXPECT_EQ(CDevTree::GetItemImage(find("Gate")), ICON_ONLINE);
    // A rebuild of the device trees rebuilds it too.
    DevInfoRecord cam;
    CopyText(cam.DevId, "CAM-2");
    CopyText(cam.DevName, "Dock");
    CopyText(cam.GroupName, "Default");
    cam.DevType = 1;
    g_lstDevInfo.push_back(cam);
    dlg->OnRebuildDevTree(0, 0);
    EXPECT_NE(find("Dock"), nullptr);
    // Under a cloud login only the main device panel is rebuilt.
    LoginType = 1;
    g_lstDevInfo.pop_back();
    dlg->OnRebuildDevTree(0, 0);
    EXPECT_NE(find("Dock"), nullptr);
    LoginType = 0;
}

TEST_F(CfgCentre, ACloudLoginKeepsOnlyRecordManagement)
{
    LoginType = 1;
    ASSERT_NO_FATAL_FAILURE(Open());
    for (int id : {CConfigToolDlg::IDC_BTN_DEVICE, CConfigToolDlg::IDC_BTN_USER, CConfigToolDlg::IDC_BTN_REMOTECFG,
                   CConfigToolDlg::IDC_BTN_MAINT})
        EXPECT_FALSE(tool->Button(id)->isEnabled()) << id;
    EXPECT_TRUE(tool->Button(CConfigToolDlg::IDC_BTN_RECORD)->isEnabled());
    EXPECT_FALSE(tool->Button(CConfigToolDlg::IDC_BTN_ALARMLINK)->isVisibleTo(tool));
    dlg->m_pPageDlg->OnBnClickedBtnConfig();
    EXPECT_EQ(g_nCfgPage, 2) << "the first request under a cloud login";
    EXPECT_EQ(View(), "CTB");
    // A disabled button does not react.
    QTest::mouseClick(tool->Button(CConfigToolDlg::IDC_BTN_DEVICE), Qt::LeftButton);
    EXPECT_EQ(g_nCfgPage, 2);
}

TEST_F(CfgCentre, UserManagementIsTheAdministratorsAndRecordManagementNeedsItsRight)
{
    CopyText(g_szLoginUser, "oper");
    g_UserRights = UserRights{1, 1, 0, 1, 1, 0, 0}; // UserManager, but not Record
    ASSERT_NO_FATAL_FAILURE(Open());
    dlg->m_pPageDlg->OnBnClickedBtnConfig();
    ASSERT_EQ(g_nCfgPage, 0);
    QTest::mouseClick(tool->Button(CConfigToolDlg::IDC_BTN_USER), Qt::LeftButton);
    EXPECT_EQ(BoxText(tool->m_pResMsgDlg), LoadStringW(556));
    EXPECT_EQ(g_nCfgPage, 0);
    EXPECT_EQ(View(), "CD");
    EXPECT_EQ(Colour(CConfigToolDlg::IDC_BTN_USER), 0u);
    QTest::mouseClick(tool->Button(CConfigToolDlg::IDC_BTN_RECORD), Qt::LeftButton);
    EXPECT_EQ(BoxText(tool->m_pResMsgDlg), LoadStringW(285));
    EXPECT_EQ(g_nCfgPage, 0);
}

TEST_F(CfgCentre, StartRecordSwitchesTheDefaultStrategyAndTheAllRecordState)
{
    LoadRecInfo();   // the strategy file as the program writes it at its start
    g_lstRecSchemeInfo = {Scheme("Night", 1), Scheme("Default Strategy", 0)};
    ASSERT_NO_FATAL_FAILURE(Open());
    dlg->m_pPageDlg->OnBnClickedBtnConfig();
    QTest::mouseClick(tool->Button(CConfigToolDlg::IDC_BTN_RECORD), Qt::LeftButton);
    CGdipButton* rec = c->m_pBtnDefaultRec;
    EXPECT_EQ(rec->GetCaption(), LoadStringW(252));
    EXPECT_EQ(c->m_pBtnRecDetail->GetCaption(), LoadStringW(254));
    QTest::mouseClick(rec, Qt::LeftButton);
    EXPECT_EQ(g_lstRecSchemeInfo.back()->OnOff, 1);
    EXPECT_EQ(g_lstRecSchemeInfo.front()->OnOff, 1) << "the other strategy is not touched";
    EXPECT_EQ(dlg->m_bDefaultRec, 1) << "every strategy records";
    EXPECT_EQ(rec->GetCaption(), LoadStringW(253));
    EXPECT_EQ(OnOffInFile("Default Strategy"), "1") << "the file holds what the button says";
    EXPECT_EQ(OnOffInFile("Night"), "1");
    QTest::mouseClick(rec, Qt::LeftButton);
    EXPECT_EQ(g_lstRecSchemeInfo.back()->OnOff, 0);
    EXPECT_EQ(g_lstRecSchemeInfo.front()->OnOff, 1);
    EXPECT_EQ(dlg->m_bDefaultRec, 0);
    EXPECT_EQ(rec->GetCaption(), LoadStringW(252));
    EXPECT_EQ(OnOffInFile("Default Strategy"), "0");
    // The main window's all-record command names the state on the centre's button as well.
    dlg->OnDefaultRec();
    EXPECT_EQ(dlg->m_bDefaultRec, 1);
    EXPECT_EQ(rec->GetCaption(), LoadStringW(253));
    EXPECT_EQ(OnOffInFile("Default Strategy"), "1");

    // Without any strategy nothing records: the switch leaves the all-record state off.
    for (RecSchemeInfo* s : g_lstRecSchemeInfo)
        delete s;
    g_lstRecSchemeInfo.clear();
    dlg->m_bDefaultRec = 1;
    QTest::mouseClick(rec, Qt::LeftButton);
    EXPECT_EQ(dlg->m_bDefaultRec, 0);
    EXPECT_EQ(rec->GetCaption(), LoadStringW(253)) << "no default strategy: the caption is left alone";
}

TEST_F(CfgCentre, AClickOnAStrategyInTheStrategyTreeShowsIt)
{
    RecSchemeInfo* night = Scheme("Night", 1);
    CopyText(night->StoragePath1, "/srv/night");
    g_lstRecSchemeInfo = {night, Scheme("Default Strategy", 0)};
    ASSERT_NO_FATAL_FAILURE(Open());
    // The device panels' clicks are routed once the device tree is set up (its start-up timer).
    Clock::Advance(500);
    ASSERT_TRUE(QTest::qWaitFor([] { return bool(DeviceListRouteTable().OnDevTreeSelRecScheme); }, 10000));
    dlg->KillTimer(TIMER_START_RECORD);
    dlg->m_pPageDlg->OnBnClickedBtnConfig();
    QTest::mouseClick(tool->Button(CConfigToolDlg::IDC_BTN_RECORD), Qt::LeftButton);
    CSettingRecordDlg* page = c->m_pSettingRecordDlg;
    ASSERT_NE(page->m_pCurScheme, night) << "the record section shows the default strategy first";
    QTreeWidget* tree = &c->m_pDeviceListDlg->m_tree;
    QTreeWidgetItem* item = nullptr;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0) == "Night")
            item = *it;
    ASSERT_NE(item, nullptr) << "the strategy tree lists it";
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
    EXPECT_EQ(page->m_pCurScheme, night);
    EXPECT_EQ(page->GetDlgItemAs<QLineEdit>(CSettingRecordDlg::IDC_EDIT_NAME)->text(), "Night");
    EXPECT_EQ(page->GetDlgItemAs<QLineEdit>(CSettingRecordDlg::IDC_EDIT_PATH1)->text(), "/srv/night");
}

TEST_F(CfgCentre, ARecordingDefaultStrategyShowsStopRecordFromTheStart)
{
    g_lstRecSchemeInfo = {Scheme("Default Strategy", 1)};
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(c->m_pBtnDefaultRec->GetCaption(), LoadStringW(253));
}

TEST_F(CfgCentre, TheCentreFollowsTheWindowSize)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    dlg->m_pPageDlg->OnBnClickedBtnConfig();
    dlg->ApplyWindowSize(0);
    // Restored: (10, 51) to (1016, 758), laid out inside.
    EXPECT_EQ(c->geometry(), QRect(QPoint(10, 51), QPoint(1015, 757)));
    EXPECT_EQ(c->m_pConfigToolDlg->geometry(), QRect(0, 0, 1006, 40));
    EXPECT_EQ(c->m_pDeviceListDlg->geometry(), QRect(0, 40, 220, 707 - 40));
    EXPECT_EQ(c->m_rcPage, QRect(QPoint(225, 40), QPoint(1005, 706)));
    dlg->ApplyWindowSize(1);
    EXPECT_EQ(c->geometry(), QRect(QPoint(10, 1024 * 52 / 768 - 1), QPoint(1271, 1013)));
    EXPECT_EQ(c->m_pSettingUserInfoDlg->geometry(), c->m_rcPage);
}

// ---- the users page ----

class UsersPage : public CfgCentre {
protected:
    void OpenUsers()
    {
        ASSERT_NO_FATAL_FAILURE(Open());
        dlg->m_pPageDlg->OnBnClickedBtnConfig();
        QTest::mouseClick(tool->Button(CConfigToolDlg::IDC_BTN_USER), Qt::LeftButton);
        ASSERT_EQ(g_nCfgPage, 1);
        page = c->m_pSettingUserInfoDlg;
        list = c->m_pUserListDlg;
    }
    template <class T>
    T* Ctl(int id) const
    {
        return page->GetDlgItemAs<T>(id);
    }
    void Type(int id, const QString& text)
    {
        QLineEdit* e = Ctl<QLineEdit>(id);
        e->clear();
        TypeInto(e, text);
    }
    void Click(int id) { QTest::mouseClick(page->GetDlgItemAs<QPushButton>(id), Qt::LeftButton); }
    void Pick(int id, const QString& text)
    {
        QComboBox* box = Ctl<QComboBox>(id);
        const int i = box->findText(text);
        ASSERT_GE(i, 0) << text.toStdString();
        box->setCurrentIndex(i);
    }
    QString Message() const { return BoxText(page->m_pResMsgDlg); }
    QStringList Items(QComboBox* box) const
    {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    }
    // The item of a tree with that text.
    static QTreeWidgetItem* Item(QTreeWidget& tree, const QString& text)
    {
        for (QTreeWidgetItemIterator it(&tree); *it; ++it)
            if ((*it)->text(0) == text)
                return *it;
        return nullptr;
    }
    // A real click on an item of a tree.
    static void ClickItem(QTreeWidget& tree, QTreeWidgetItem* item)
    {
        ASSERT_NE(item, nullptr);
        tree.scrollToItem(item);
        const QRect r = tree.visualItemRect(item);
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, r.center());
    }

    CSettingUserInfoDlg* page = nullptr;
    CUserListDlg* list = nullptr;
};

TEST_F(UsersPage, ANewUserLogsInAfterARestartWithTheRightsOfHisRole)
{
    ASSERT_NO_FATAL_FAILURE(OpenUsers());
    EXPECT_EQ(Items(Ctl<QComboBox>(CSettingUserInfoDlg::IDC_COMBO_GROUPROLE)), QStringList{"default"});
    EXPECT_EQ(page->GetDlgItemAs<CGdipButton>(CSettingUserInfoDlg::IDC_BTN_USER_ADD)->GetCaption(), LoadStringW(663));

    // A role with Play, Record and PTZ.
    Type(CSettingUserInfoDlg::IDC_EDIT_ROLENAME, "Guards");
    for (int id : {CSettingUserInfoDlg::IDC_CHECK_PLAY, CSettingUserInfoDlg::IDC_CHECK_RECORD, CSettingUserInfoDlg::IDC_CHECK_PTZ})
        Ctl<QCheckBox>(id)->setChecked(true);
    Click(CSettingUserInfoDlg::IDC_BTN_ROLE_ADD);
    EXPECT_EQ(Message(), LoadStringW(706));
    EXPECT_NE(Item(list->m_treeRole, "Guards"), nullptr) << "the role tree was rebuilt";
    // The sorted role list starts with "default" ("Guards" comes after it without regard to case).
    EXPECT_EQ(Items(Ctl<QComboBox>(CSettingUserInfoDlg::IDC_COMBO_GROUPROLE)), (QStringList{"default", "Guards"}));

    // A group of that role.
    Type(CSettingUserInfoDlg::IDC_EDIT_GROUPNAME, "night shift");
    Pick(CSettingUserInfoDlg::IDC_COMBO_GROUPROLE, "Guards");
    Click(CSettingUserInfoDlg::IDC_BTN_GROUP_ADD);
    EXPECT_EQ(Message(), LoadStringW(679));
    EXPECT_NE(Item(list->m_treeUser, "night shift"), nullptr);

    // A user in it, with a password typed twice.
    Type(CSettingUserInfoDlg::IDC_EDIT_USERNAME, "li");
    Pick(CSettingUserInfoDlg::IDC_COMBO_USERGROUP, "night shift");
    Type(CSettingUserInfoDlg::IDC_EDIT_NEWPSW, "夜班 7");
    Type(CSettingUserInfoDlg::IDC_EDIT_CONFIRMPSW, "夜班 7");
    Click(CSettingUserInfoDlg::IDC_BTN_USER_ADD);
    EXPECT_EQ(Message(), LoadStringW(693));
    QTreeWidgetItem* li = Item(list->m_treeUser, "li");
    ASSERT_NE(li, nullptr);
    EXPECT_EQ(li->parent()->text(0), "night shift");

    // A restart: the user file is all that is left, and the new user logs in with his role's rights.
    g_lstUserInfo.clear();
    g_lstUserGroupInfo.clear();
    g_lstRoleInfo.clear();
    ASSERT_EQ(LoadUserInfo(), 0);
    g_UserRights = UserRights{};
    CLoginDlg login(nullptr, LOGINDLG_LOGIN, 0);
    login.Create();
    login.show();
    login.GetDlgItemAs<QComboBox>(IDC_COMBO_USER)->setEditText("li");
    TypeInto(login.GetDlgItemAs<QLineEdit>(IDC_EDIT_PSW), "夜班 7");
    QTest::mouseClick(login.GetDlgItemAs<QPushButton>(IDC_BTN_LOGIN), Qt::LeftButton);
    EXPECT_EQ(login.result(), IDOK);
    EXPECT_STREQ(g_szLoginUser, "li");
    const UserRights& r = g_UserRights;
    EXPECT_EQ((std::vector<int>{r.SurPTZ, r.Alarm, r.Record, r.PTZ, r.UserManager, r.HighLeve, r.TVWallMap}),
              (std::vector<int>{1, 0, 1, 1, 0, 0, 0}));
}

TEST_F(UsersPage, TreeClicksShowEntriesAndTheStoredPasswordStaysOutOfSight)
{
    ASSERT_NO_FATAL_FAILURE(OpenUsers());
    QTreeWidget& users = list->m_treeUser;
    QLineEdit* name = Ctl<QLineEdit>(CSettingUserInfoDlg::IDC_EDIT_USERNAME);
    QLineEdit* psw = Ctl<QLineEdit>(CSettingUserInfoDlg::IDC_EDIT_NEWPSW);
    QLineEdit* confirm = Ctl<QLineEdit>(CSettingUserInfoDlg::IDC_EDIT_CONFIRMPSW);
    QComboBox* group = Ctl<QComboBox>(CSettingUserInfoDlg::IDC_COMBO_USERGROUP);

    // The administrator: his name and group cannot be changed here; the boxes stay empty.
    ClickItem(users, Item(users, "admin"));
    EXPECT_STREQ(page->m_store.m_curUser.UserName, "admin");
    EXPECT_EQ(name->text(), "admin");
    EXPECT_FALSE(name->isEnabled());
    EXPECT_FALSE(group->isEnabled());
    EXPECT_TRUE(psw->text().isEmpty());
    EXPECT_TRUE(confirm->text().isEmpty());
    EXPECT_FALSE(psw->placeholderText().isEmpty()) << "the boxes stand for the stored password";
    // Modify with the boxes left alone keeps the digest.
    const std::string digest = g_lstUserInfo.front().Password;
    Click(CSettingUserInfoDlg::IDC_BTN_USER_MODIFY);
    EXPECT_EQ(Message(), LoadStringW(702));
    EXPECT_EQ(std::string(g_lstUserInfo.front().Password), digest);

    // A group click empties the user boxes and opens them again; the user selection stays.
    ClickItem(users, Item(users, "default"));
    EXPECT_STREQ(page->m_store.m_curGroup.GroupName, "default");
    EXPECT_TRUE(name->isEnabled());
    EXPECT_TRUE(group->isEnabled());
    EXPECT_TRUE(name->text().isEmpty());
    EXPECT_TRUE(psw->placeholderText().isEmpty());
    EXPECT_FALSE(page->GetDlgItem(CSettingUserInfoDlg::IDC_BTN_GROUP_MODIFY)->isEnabled()) << "the built-in group";
    EXPECT_FALSE(page->GetDlgItem(CSettingUserInfoDlg::IDC_BTN_GROUP_DEL)->isEnabled());
    EXPECT_STREQ(page->m_store.m_curUser.UserName, "admin");
    Click(CSettingUserInfoDlg::IDC_BTN_USER_MODIFY);
    EXPECT_EQ(Message(), LoadStringW(699)) << "the emptied name box";

    // A typed password replaces the digest with that of the typed text.
    ClickItem(users, Item(users, "admin"));
    QTest::keyClicks(psw, "n3w");
    QTest::keyClicks(confirm, "n3w");
    EXPECT_TRUE(psw->placeholderText().isEmpty());
    Click(CSettingUserInfoDlg::IDC_BTN_USER_MODIFY);
    EXPECT_EQ(Message(), LoadStringW(702));
    EXPECT_EQ(std::string(g_lstUserInfo.front().Password), Digest("n3w"));

    // The root forgets both selections.
    ClickItem(users, users.topLevelItem(0));
    EXPECT_STREQ(page->m_store.m_curUser.UserName, "");
    EXPECT_STREQ(page->m_store.m_curGroup.GroupName, "");
    Click(CSettingUserInfoDlg::IDC_BTN_GROUP_MODIFY);
    EXPECT_EQ(Message(), LoadStringW(684));

    // The role tree: the built-in role cannot be modified or removed from here.
    ClickItem(list->m_treeRole, Item(list->m_treeRole, "default"));
    EXPECT_STREQ(page->m_store.m_curRole.RoleName, "default");
    EXPECT_EQ(Ctl<QLineEdit>(CSettingUserInfoDlg::IDC_EDIT_ROLENAME)->text(), "default");
    EXPECT_TRUE(Ctl<QCheckBox>(CSettingUserInfoDlg::IDC_CHECK_CONFIG)->isChecked());
    EXPECT_FALSE(page->GetDlgItem(CSettingUserInfoDlg::IDC_BTN_ROLE_MODIFY)->isEnabled());
    ClickItem(list->m_treeRole, list->m_treeRole.topLevelItem(0));
    EXPECT_STREQ(page->m_store.m_curRole.RoleName, "");
}

TEST_F(UsersPage, RemovalsClearTheirBoxesAndLongNamesAreRefusedWithTheLimit)
{
    ASSERT_NO_FATAL_FAILURE(OpenUsers());
    Type(CSettingUserInfoDlg::IDC_EDIT_ROLENAME, QString(128, QChar(0x7EC4))); // 128 x "组": 256 bytes
    Click(CSettingUserInfoDlg::IDC_BTN_ROLE_ADD);
    EXPECT_EQ(Message(), LoadStringW(IDS_TEXT_TOO_LONG).arg(LoadStringW(665)).arg(255));
    EXPECT_TRUE(Message().contains("255"));

    Type(CSettingUserInfoDlg::IDC_EDIT_ROLENAME, "temp");
    Ctl<QCheckBox>(CSettingUserInfoDlg::IDC_CHECK_ALARM)->setChecked(true);
    Click(CSettingUserInfoDlg::IDC_BTN_ROLE_ADD);
    ASSERT_EQ(Message(), LoadStringW(706));
    // The question answers OK without an operator.
    Click(CSettingUserInfoDlg::IDC_BTN_ROLE_DEL);
    EXPECT_EQ(Message(), LoadStringW(709));
    EXPECT_TRUE(Ctl<QLineEdit>(CSettingUserInfoDlg::IDC_EDIT_ROLENAME)->text().isEmpty());
    EXPECT_FALSE(Ctl<QCheckBox>(CSettingUserInfoDlg::IDC_CHECK_ALARM)->isChecked());
    EXPECT_EQ(Item(list->m_treeRole, "temp"), nullptr);

    Type(CSettingUserInfoDlg::IDC_EDIT_USERNAME, "admin");
    Click(CSettingUserInfoDlg::IDC_BTN_USER_DEL);
    EXPECT_EQ(Message(), LoadStringW(695));
    EXPECT_EQ(Ctl<QLineEdit>(CSettingUserInfoDlg::IDC_EDIT_USERNAME)->text(), "admin") << "a refusal leaves the boxes";
}

TEST_F(UsersPage, TheCaptionTextIsSavedAndScrolls)
{
    ASSERT_NO_FATAL_FAILURE(OpenUsers());
    Type(CSettingUserInfoDlg::IDC_EDIT_TITLE, "Welcome 欢迎");
    Click(CSettingUserInfoDlg::IDC_BTN_SAVE_TITLE);
    EXPECT_EQ(Message(), LoadStringW(723));
    EXPECT_EQ(g_strDispInfo, "Welcome 欢迎");
    g_strDispInfo.clear();
    ASSERT_EQ(LoadUserInfo(), 0);
    EXPECT_EQ(g_strDispInfo, "Welcome 欢迎") << "the user file holds the caption";
}
