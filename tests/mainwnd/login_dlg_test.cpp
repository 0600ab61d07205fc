// The login dialog on real controls (offscreen): local logins against users and roles, the
// history of five, automatic logins, the saved-password placeholder, the confirmation modes,
// keys, and the cloud login against the fake cloud service (the account's device records, a
// refusal, broken answers, an automatic cloud login).
#include "MainWndTestEnv.h"
#include "cloud/CloudTestEnv.h"

#include "app/RecInfoFile.h"
#include "cloud/CloudAnswer.h"
#include "cloud/CloudWorker.h"

#include "mainwnd/LoginDlg.h"
#include "mainwnd/MainWndIds.h"
#include "ui/ResMsgDlg.h"
#include "watch/WatchLink.h"

#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <unistd.h>

namespace {

const UserRights kNone{0, 0, 0, 0, 0, 0, 0};

class LoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_lstRoleInfo = {MakeRole("default", {1, 1, 1, 1, 1, 0, 0}), MakeRole("viewer", {1, 0, 0, 0, 0, 0, 0}),
                         MakeRole("recorder", {0, 0, 1, 0, 0, 0, 0}), MakeRole("ptzonly", {0, 0, 0, 1, 0, 0, 0}),
                         MakeRole("nothing", kNone)};
        g_lstUserInfo = {MakeUser("admin", "admin", "nothing"), MakeUser("oper", "op pass", "viewer"),
                         MakeUser("rec", "r", "recorder"),      MakeUser("ptz", "p", "ptzonly"),
                         MakeUser("idle", "i", "nothing"),      MakeUser("orphan", "o", "gone")};
    }

    MainWndTestEnv env;
};

QComboBox* UserBox(CLoginDlg& d) { return d.GetDlgItemAs<QComboBox>(IDC_COMBO_USER); }
QLineEdit* PswBox(CLoginDlg& d) { return d.GetDlgItemAs<QLineEdit>(IDC_EDIT_PSW); }
QCheckBox* Check(CLoginDlg& d, int id) { return d.GetDlgItemAs<QCheckBox>(id); }

// Types as the operator does (the password box sees real key presses).
void Type(CLoginDlg& d, const QString& user, const QString& password)
{
    UserBox(d)->setEditText(user);
    PswBox(d)->clear();
    QTest::keyClicks(PswBox(d), password);
}

// Types as an input method commits Chinese text into the password box.
void TypeChinese(CLoginDlg& d, const QString& user, const QString& password)
{
    UserBox(d)->setEditText(user);
    PswBox(d)->clear();
    QInputMethodEvent commit;
    commit.setCommitString(password);
    QApplication::sendEvent(PswBox(d), &commit);
    ASSERT_EQ(PswBox(d)->text(), password);
}

void ClickLogin(CLoginDlg& d) { QTest::mouseClick(d.GetDlgItemAs<QPushButton>(IDC_BTN_LOGIN), Qt::LeftButton); }

// The text of the dialog's message box while it is shown, else "".
QString Message(CLoginDlg& d)
{
    if (!d.m_pResMsgDlg || !d.m_pResMsgDlg->isVisible())
        return {};
    return d.m_pResMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text();
}

bool LoggedIn(CLoginDlg& d) { return d.result() == IDOK; }

} // namespace

TEST_F(LoginTest, LocalUsersRolesAndRights)
{
    const QString long33 = QString(33, 'u');
    const QString long32 = QString(32, 'u');
    struct Case {
        QString user, password;
        UINT message; // 0: logged in
        UserRights rights;
    } cases[] = {
        {"admin", "admin", 0, {1, 1, 1, 1, 1, 1, 1}}, // always every right, whatever his role
        {"  admin ", " admin  ", 0, {1, 1, 1, 1, 1, 1, 1}},
        {"oper", "op pass", 0, {1, 0, 0, 0, 0, 0, 0}},
        {"rec", "r", 0, {0, 0, 1, 0, 0, 0, 0}},
        {"ptz", "p", 0, {0, 0, 0, 1, 0, 0, 0}}, // may log in with no page right
        {"admin", "Admin", 226, kNone},
        {"Admin", "admin", 227, kNone},         // names are compared exactly
        {"ghost", "x", 227, kNone},
        {"idle", "i", 225, kNone},              // a role without rights
        {"orphan", "o", 225, kNone},            // a role that does not exist
        {"", "admin", 223, kNone},
        {long33, "x", 233, kNone},
        {long32, "x", 227, kNone},              // 32 characters are accepted
        {"admin", "", 224, kNone},
        {"admin", QString(33, 'p'), 234, kNone},
        // A typed digest is only text: it is hashed like any password.
        {"admin", QString::fromStdString(Digest("admin")), 226, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user.toStdString() + " / " + c.password.toStdString());
        g_UserRights = UserRights{};
        g_szLoginUser[0] = 0;
        CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
        dlg.Create();
        dlg.show();
        Type(dlg, c.user, c.password);
        ClickLogin(dlg);
        if (c.message == 0) {
            EXPECT_TRUE(LoggedIn(dlg));
            EXPECT_STREQ(g_szLoginUser, c.user.trimmed().toUtf8().constData());
            EXPECT_EQ(g_szLoginPsw, Digest(c.password.trimmed().toUtf8().constData()));
            EXPECT_EQ(Message(dlg), QString());
        } else {
            EXPECT_FALSE(LoggedIn(dlg));
            EXPECT_TRUE(dlg.isVisible()) << "the dialog stays open for another try";
            EXPECT_EQ(Message(dlg), LoadStringW(c.message));
            EXPECT_STREQ(g_szLoginUser, "");
        }
        const UserRights& r = g_UserRights;
        EXPECT_EQ((std::vector<int>{r.SurPTZ, r.Alarm, r.Record, r.PTZ, r.UserManager, r.HighLeve, r.TVWallMap}),
                  (std::vector<int>{c.rights.SurPTZ, c.rights.Alarm, c.rights.Record, c.rights.PTZ,
                                    c.rights.UserManager, c.rights.HighLeve, c.rights.TVWallMap}));
    }
}

TEST_F(LoginTest, ChinesePasswordsOfACodePageUserFileLogIn)
{
    // A user file written in code page 936: the password digest is made from its code page bytes.
    const char* source = getenv("QV_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string fixture = ReadAll(std::string(source) + "/tests/app/fixtures/UserInfo_cp936.xml");
    ASSERT_FALSE(fixture.empty());
    WriteAll(env.Home().File("Config/UserInfo.xml"), fixture);
    ASSERT_EQ(LoadUserInfo(), 0);
    CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
    dlg.Create();
    dlg.show();
    TypeChinese(dlg, QString::fromUtf8("值班员"), QString::fromUtf8("监控中心密码"));
    ClickLogin(dlg);
    EXPECT_EQ(Message(dlg), QString());
    ASSERT_TRUE(LoggedIn(dlg));
    EXPECT_STREQ(g_szLoginPsw, "32E67ECAFF937A811EC2291E8D04C178");
    EXPECT_EQ(g_UserRights.SurPTZ, 1);
    EXPECT_EQ(g_UserRights.Record, 0);
}

TEST_F(LoginTest, UserDigestsOfUtf8BytesStillLogInAndAreStoredAnew)
{
    // A user digest made from the password's UTF-8 bytes.
    const std::string utf8Digest = Digest("口令");
    const std::string cpDigest = "93C598094747AADE63FF53C2544216A9";
    g_lstUserInfo.push_back(MakeUser("old", "x", "viewer"));
    CopyText(g_lstUserInfo.back().Password, utf8Digest);
    {
        CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
        dlg.Create();
        TypeChinese(dlg, "old", QString::fromUtf8("口令"));
        ClickLogin(dlg);
        ASSERT_TRUE(LoggedIn(dlg));
    }
    EXPECT_STREQ(g_lstUserInfo.back().Password, cpDigest.c_str());
    EXPECT_EQ(g_szLoginPsw, cpDigest);
    const std::string file = ReadAll(env.Home().File("Config/UserInfo.xml"));
    EXPECT_NE(file.find(cpDigest), std::string::npos) << "stored anew with the login";
    EXPECT_EQ(file.find(utf8Digest), std::string::npos);
    // A wrong password still fails against either form.
    {
        CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
        dlg.Create();
        dlg.show();
        TypeChinese(dlg, "old", QString::fromUtf8("口今"));
        ClickLogin(dlg);
        EXPECT_FALSE(LoggedIn(dlg));
        EXPECT_EQ(Message(dlg), LoadStringW(226));
    }
    // Logged in with a saved digest of the older form: the exit confirmation takes the password.
    CopyText(g_szLoginPsw, utf8Digest);
    CLoginDlg confirm(nullptr, LOGINDLG_CONFIRM, 0);
    confirm.Create();
    TypeChinese(confirm, "old", QString::fromUtf8("口令"));
    ClickLogin(confirm);
    EXPECT_TRUE(LoggedIn(confirm));
}

TEST_F(LoginTest, ServerAddressLongerThanItsHistoryFieldIsRefused)
{
    struct Case { QString address; UINT message; } cases[] = {
        {QString(64, 'a'), 235},
        {QString(63, 'a'), 0},
        {QString::fromUtf8("监控服务器地址一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅卯辰"), 235},  // 64 bytes
        {QString::fromUtf8("监控服务器地址一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅卯"), 0},   // 62 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        g_lstLoginInfo.clear();
        CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
        dlg.Create();
        dlg.show();
        dlg.GetDlgItemAs<QLineEdit>(IDC_EDIT_CLOUDSVR)->setText(c.address);
        Type(dlg, "admin", "admin");
        ClickLogin(dlg);
        if (c.message) {
            EXPECT_FALSE(LoggedIn(dlg));
            EXPECT_EQ(Message(dlg), LoadStringW(c.message));
        } else {
            ASSERT_TRUE(LoggedIn(dlg));
            ASSERT_EQ(g_lstLoginInfo.size(), 1u);
            EXPECT_EQ(QString::fromUtf8(g_lstLoginInfo.back().SvrIp), c.address) << "kept whole";
        }
    }
}

TEST_F(LoginTest, HistoryKeepsFiveAndStoresPasswordsOnlyWhenSaved)
{
    g_lstUserInfo.push_back(MakeUser("new", "n", "viewer"));
    for (const char* name : {"u1", "u2", "oper", "u4", "u5", "u6", "u7"})
        g_lstLoginInfo.push_back(MakeHistory(name, Digest("old"), 1, 0));
    g_lstLoginInfo.back().LastUsingFlg = 1;

    // A user already listed: changed in place; earlier entries lose the last-login mark. Save
    // Password off: no password is kept, not even the earlier one.
    {
        CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
        dlg.Create();
        Type(dlg, "oper", "op pass");
        Check(dlg, IDC_CHECK_SAVEPSW)->setChecked(false);
        ClickLogin(dlg);
        ASSERT_TRUE(LoggedIn(dlg));
    }
    ASSERT_EQ(g_lstLoginInfo.size(), 7u);
    auto it = std::next(g_lstLoginInfo.begin(), 2);
    EXPECT_STREQ(it->UserName, "oper");
    EXPECT_EQ(it->LastUsingFlg, 1);
    EXPECT_EQ(it->SaveFlg, 0);
    EXPECT_STREQ(it->Password, "");
    EXPECT_EQ(g_lstLoginInfo.front().LastUsingFlg, 0);

    // A new user with Save Password: the oldest entries give way to a history of five.
    {
        CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
        dlg.Create();
        Type(dlg, "new", "n");
        Check(dlg, IDC_CHECK_SAVEPSW)->setChecked(true);
        ClickLogin(dlg);
        ASSERT_TRUE(LoggedIn(dlg));
    }
    ASSERT_EQ(g_lstLoginInfo.size(), 5u);
    std::vector<std::string> names;
    for (const LoginRecord& r : g_lstLoginInfo)
        names.emplace_back(r.UserName);
    EXPECT_EQ(names, (std::vector<std::string>{"u4", "u5", "u6", "u7", "new"}));
    EXPECT_STREQ(g_lstLoginInfo.back().Password, Digest("n").c_str());
    EXPECT_EQ(g_lstLoginInfo.back().LastUsingFlg, 1);
    // The user file on disk holds the same five.
    std::string file = ReadAll(env.Home().File("Config/UserInfo.xml"));
    size_t begin = file.find("<LoginList>"), end = file.find("</LoginList>");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::string history = file.substr(begin, end - begin);
    size_t count = 0;
    for (size_t p = history.find("<Login>"); p != std::string::npos; p = history.find("<Login>", p + 1))
        ++count;
    EXPECT_EQ(count, 5u);
    EXPECT_NE(history.find(Digest("n")), std::string::npos);
    EXPECT_EQ(history.find(Digest("op pass")), std::string::npos) << "an unsaved password reached the file";

    // A sixth login by a new user drops the oldest again.
    g_lstUserInfo.push_back(MakeUser("six", "s", "viewer"));
    CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
    dlg.Create();
    Type(dlg, "six", "s");
    ClickLogin(dlg);
    ASSERT_TRUE(LoggedIn(dlg));
    EXPECT_EQ(g_lstLoginInfo.size(), 5u);
    EXPECT_STREQ(g_lstLoginInfo.front().UserName, "u5");
}

TEST_F(LoginTest, AutomaticLoginOnlyWithASavedPassword)
{
    struct Case {
        const char* what;
        int autoLoginArg, autoLoginSetting, saveFlg;
        bool loggedIn;
    } cases[] = {
        {"autologin, saved password", 1, 0, 1, true},
        {"AutoLogin setting, saved password", 0, 1, 1, true},
        // An entry updated by a later login without Save Password holds no password: "autologin"
        // never logs in with it.
        {"autologin, password not saved", 1, 0, 0, false},
        {"AutoLogin setting, password not saved", 0, 1, 0, false},
        {"neither", 0, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_lstLoginInfo = {MakeHistory("oper", "", 1, 0), MakeHistory("admin", Digest("admin"), c.saveFlg, 1)};
        g_bAutoLoginArg = c.autoLoginArg;
        AutoLogin = c.autoLoginSetting;
        g_szLoginUser[0] = 0;
        CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
        if (c.loggedIn) {
            // Ends before it is ever shown.
            EXPECT_EQ(dlg.DoModal(), IDOK);
            EXPECT_FALSE(dlg.isVisible());
            EXPECT_STREQ(g_szLoginUser, "admin");
        } else {
            dlg.Create();
            EXPECT_FALSE(LoggedIn(dlg));
            EXPECT_EQ(Message(dlg), QString()) << "no attempt, so no refusal";
            EXPECT_EQ(UserBox(dlg)->currentText(), "admin");
            EXPECT_EQ(PswBox(dlg)->text(), QString()) << "the stored digest never fills the box";
            EXPECT_EQ(dlg.IsSavedPasswordInUse(), c.saveFlg == 1);
            // With no operator the dialog cannot wait: it ends as cancelled.
            EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        }
        EXPECT_EQ(Check(dlg, IDC_CHECK_AUTOLOGIN)->isChecked(), c.autoLoginSetting == 1);
    }
}

TEST_F(LoginTest, SavedPasswordStandsOnlyForItsUserUntilTyped)
{
    g_lstLoginInfo = {MakeHistory("oper", Digest("op pass"), 1, 0), MakeHistory("admin", Digest("admin"), 1, 1),
                      MakeHistory("rec", "", 0, 0)};
    {
        CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
        dlg.Create();
        EXPECT_TRUE(dlg.IsSavedPasswordInUse());
        EXPECT_EQ(PswBox(dlg)->text(), QString());
        EXPECT_FALSE(PswBox(dlg)->placeholderText().isEmpty());
        EXPECT_TRUE(Check(dlg, IDC_CHECK_SAVEPSW)->isChecked());
        // Another name typed over the saved user's: the saved password does not follow.
        UserBox(dlg)->setEditText("oper");
        ClickLogin(dlg);
        EXPECT_EQ(Message(dlg), LoadStringW(224));
        // Choosing a listed user with a saved password takes that one.
        UserBox(dlg)->setCurrentIndex(0);
        emit UserBox(dlg)->activated(0);
        EXPECT_TRUE(dlg.IsSavedPasswordInUse());
        ClickLogin(dlg);
        EXPECT_TRUE(LoggedIn(dlg));
        EXPECT_STREQ(g_szLoginUser, "oper");
    }
    {
        CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
        dlg.Create();
        // A user without a saved password empties the box and unticks Save Password.
        UserBox(dlg)->setCurrentIndex(2);
        emit UserBox(dlg)->activated(2);
        EXPECT_FALSE(dlg.IsSavedPasswordInUse());
        EXPECT_FALSE(Check(dlg, IDC_CHECK_SAVEPSW)->isChecked());
        // Back to admin, then typing replaces the saved password.
        UserBox(dlg)->setCurrentIndex(1);
        emit UserBox(dlg)->activated(1);
        ASSERT_TRUE(dlg.IsSavedPasswordInUse());
        QTest::keyClicks(PswBox(dlg), "wrong");
        EXPECT_FALSE(dlg.IsSavedPasswordInUse());
        ClickLogin(dlg);
        EXPECT_EQ(Message(dlg), LoadStringW(226));
        EXPECT_FALSE(LoggedIn(dlg));
    }
}

TEST_F(LoginTest, CheckBoxesFollowEachOther)
{
    CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
    dlg.Create();
    dlg.show();
    QTest::mouseClick(Check(dlg, IDC_CHECK_AUTOLOGIN), Qt::LeftButton);
    EXPECT_TRUE(Check(dlg, IDC_CHECK_SAVEPSW)->isChecked());
    QTest::mouseClick(Check(dlg, IDC_CHECK_SAVEPSW), Qt::LeftButton);
    EXPECT_FALSE(Check(dlg, IDC_CHECK_AUTOLOGIN)->isChecked());
    EXPECT_EQ(AutoLogin, 0) << "no setting changes before a login";

    // The cloud box sets LoginType at each click, even without a login.
    auto* server = dlg.GetDlgItemAs<QLineEdit>(IDC_EDIT_CLOUDSVR);
    EXPECT_FALSE(server->isEnabled());
    QTest::mouseClick(Check(dlg, IDC_CHECK_CLOUD), Qt::LeftButton);
    EXPECT_EQ(LoginType, 1);
    EXPECT_TRUE(server->isEnabled());
    // Cloud login without a server: no request and no message (the cloud tests below log in).
    Type(dlg, "admin", "admin");
    ClickLogin(dlg);
    EXPECT_EQ(Message(dlg), QString());
    EXPECT_FALSE(LoggedIn(dlg));
    QTest::mouseClick(Check(dlg, IDC_CHECK_CLOUD), Qt::LeftButton);
    EXPECT_EQ(LoginType, 0);
}

TEST_F(LoginTest, KeysEnterLogsInEscNeverCloses)
{
    CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
    dlg.Create();
    dlg.show();
    Type(dlg, "admin", "admin");
    QTest::keyClick(PswBox(dlg), Qt::Key_Escape);
    QTest::keyClick(UserBox(dlg), Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());
    dlg.close();
    EXPECT_TRUE(dlg.isVisible()) << "only Login and Cancel end the dialog";
    QTest::keyClick(PswBox(dlg), Qt::Key_Return);
    EXPECT_TRUE(LoggedIn(dlg));
}

TEST_F(LoginTest, ConfirmationComparesTheLoggedInUsersDigest)
{
    CopyText(g_szLoginUser, "oper");
    // The digest of the logged-in user, in lower case: the compare ignores the case of its digits.
    std::string lower = Digest("op pass");
    for (char& ch : lower)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    CopyText(g_szLoginPsw, lower);
    for (int unlock : {0, 1}) {
        SCOPED_TRACE(unlock);
        CLoginDlg dlg(nullptr, LOGINDLG_CONFIRM, unlock);
        dlg.Create();
        dlg.show();
        EXPECT_FALSE(UserBox(dlg)->isEnabled());
        EXPECT_EQ(UserBox(dlg)->currentText(), "oper");
        EXPECT_EQ(Check(dlg, IDC_CHECK_NOPROMPT)->isVisible(), unlock == 0);
        EXPECT_FALSE(Check(dlg, IDC_CHECK_CLOUD)->isVisible());
        EXPECT_EQ(dlg.GetDlgItemAs<QPushButton>(IDC_BTN_LOGIN)->text(), QString()); // caption is drawn
        QTest::keyClicks(PswBox(dlg), "wrong");
        ClickLogin(dlg);
        EXPECT_EQ(Message(dlg), LoadStringW(226));
        PswBox(dlg)->clear();
        QTest::keyClicks(PswBox(dlg), "op pass");
        ClickLogin(dlg);
        EXPECT_TRUE(LoggedIn(dlg));
    }
    // Nothing of a login is touched: rights and history stay.
    EXPECT_TRUE(g_lstLoginInfo.empty());
    EXPECT_EQ(g_UserRights.SurPTZ, 0);

    // The no-prompt box switches the exit confirmation at once.
    CLoginDlg dlg(nullptr, LOGINDLG_CONFIRM, 0);
    dlg.Create();
    dlg.show();
    QTest::mouseClick(Check(dlg, IDC_CHECK_NOPROMPT), Qt::LeftButton);
    EXPECT_EQ(ExitConfirm, 0);
    QTest::mouseClick(Check(dlg, IDC_CHECK_NOPROMPT), Qt::LeftButton);
    EXPECT_EQ(ExitConfirm, 1);
}

// Cancel of the start-up login ends the watch; Cancel of a confirmation or an unlock does not.
TEST_F(LoginTest, OnlyACancelledStartUpLoginEndsTheWatch)
{
    const std::string watch = TestBinary("Watch");
    ASSERT_EQ(WatchLink::StartWatch(watch, getpid()), 0);
    struct Ender {
        ~Ender() { WatchLink::TellEnd(getpid()); } // never leave a watch on the test program
    } ender;
    ASSERT_TRUE(WatchLink::Register(getpid()));
    for (int unlock : {0, 1}) {
        CLoginDlg dlg(nullptr, LOGINDLG_CONFIRM, unlock);
        dlg.Create();
        QTest::mouseClick(dlg.GetDlgItemAs<QPushButton>(IDC_BTN_CANCEL), Qt::LeftButton);
        EXPECT_EQ(dlg.result(), IDCANCEL);
        EXPECT_TRUE(WatchLink::Register(getpid())) << "watch ended by a cancel of mode 1, unlock " << unlock;
    }
    CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
    dlg.Create();
    QTest::mouseClick(dlg.GetDlgItemAs<QPushButton>(IDC_BTN_CANCEL), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), IDCANCEL);
    bool ended = false;
    for (int i = 0; i < 50 && !ended; ++i) {
        ended = !WatchLink::Register(getpid());
        if (!ended)
            QTest::qWait(100);
    }
    EXPECT_TRUE(ended);
}

TEST_F(LoginTest, LoginServerBoxesOfASavedEntryAreCheckedAndResolved)
{
    LoginRecord last = MakeHistory("admin", Digest("admin"), 1, 1);
    last.LoginSvrFlg = 1;
    CopyText(last.SvrPort, "8000");
    g_lstLoginInfo = {last};
    CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
    dlg.Create();
    dlg.show();
    auto* address = dlg.GetDlgItemAs<QLineEdit>(IDC_EDIT_SVRIP);
    auto* port = dlg.GetDlgItemAs<QLineEdit>(IDC_EDIT_SVRPORT);
    EXPECT_TRUE(address->isVisible());
    EXPECT_EQ(g_bSelectLoginServer, 1);
    EXPECT_EQ(port->text(), "8000");
    struct Case {
        QString address, port;
        UINT message;
    } cases[] = {
        {"", "8000", 60001},
        {"localhost", "", 60002},
        {QString(64, 'a'), "8000", 235},
    };
    // (A name that does not resolve is not tried: its look-up would leave the test machine.)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        dlg.m_pResMsgDlg->hide();
        address->setText(c.address);
        port->setText(c.port);
        ClickLogin(dlg);
        EXPECT_EQ(Message(dlg), LoadStringW(c.message));
        EXPECT_FALSE(LoggedIn(dlg));
    }
    // A name this machine knows by itself: resolved, and the local login goes on.
    address->setText("localhost");
    port->setText("8000");
    ClickLogin(dlg);
    EXPECT_TRUE(LoggedIn(dlg));
    EXPECT_NE(env.Log().find("begin get login host by name, input address=localhost"), std::string::npos);
    EXPECT_NE(env.Log().find("get host by name success, svrIP=127.0.0.1"), std::string::npos);
    EXPECT_EQ(g_lstLoginInfo.front().LoginSvrFlg, 1);
    g_bSelectLoginServer = 0;
}

TEST_F(LoginTest, AutostartKeepsThePasswordAndTheAutoLoginSetting)
{
    g_bAutoStart = 1;
    AutoLogin = 1;
    CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
    dlg.Create();
    Type(dlg, "oper", "op pass");
    Check(dlg, IDC_CHECK_SAVEPSW)->setChecked(false);
    Check(dlg, IDC_CHECK_AUTOLOGIN)->setChecked(false);
    ClickLogin(dlg);
    ASSERT_TRUE(LoggedIn(dlg));
    ASSERT_EQ(g_lstLoginInfo.size(), 1u);
    EXPECT_EQ(g_lstLoginInfo.front().SaveFlg, 1) << "a program that starts with the desktop keeps the password";
    EXPECT_STREQ(g_lstLoginInfo.front().Password, Digest("op pass").c_str());
    EXPECT_EQ(AutoLogin, 1);
}

// ---- the cloud login against the fake cloud service ----

namespace {

constexpr const char* kCloudAddr = "127.0.0.152";

// The account's answer: a camera known at its registered address, a recorder of four channels
// with its own P2P server, a repeated serial, a device without address, an unknown type.
const char* const kAccountAnswer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xml><err>0</err><msg>ok</msg><ip>10.1.1.1</ip>"
    "<p2pserver>p2p.root</p2pserver><relaysvrlist>relay1;relay2</relaysvrlist>"
    "<ls><DevID>C1</DevID><devsn>SN1</devsn><devname>Hall 中</devname><devtype>100</devtype><devip>10.1.1.1</devip>"
    "<devwebport>80</devwebport><devptzport>5000</devptzport><devvideoport>554</devvideoport><devisonline>1</devisonline>"
    "<devloginuser>admin</devloginuser><devloginpass>secret</devloginpass><devreginfo>&lt;reg&gt;&lt;network&gt;"
    "&lt;ip&gt;192.168.5.5&lt;/ip&gt;&lt;web&gt;81&lt;/web&gt;&lt;ptz&gt;9001&lt;/ptz&gt;&lt;video&gt;555&lt;/video&gt;"
    "&lt;/network&gt;&lt;/reg&gt;</devreginfo></ls>"
    "<ls><DevID>N1</DevID><devsn>SN2</devsn><devname></devname><devtype>200</devtype><devip>10.2.2.2</devip>"
    "<devwebport>80</devwebport><devptzport>9000</devptzport><devvideoport>8000</devvideoport><devisonline>1</devisonline>"
    "<devchannelcount>4</devchannelcount><devchannelstate>10</devchannelstate><p2pserver>p2p.own</p2pserver></ls>"
    "<ls><DevID>C2</DevID><devsn>SN1</devsn><devtype>100</devtype><devip>10.3.3.3</devip></ls>"
    "<ls><DevID>C3</DevID><devsn>SN3</devsn><devtype>300</devtype></ls>"
    "<ls><DevID>C4</DevID><devsn>SN4</devsn><devname>Gate</devname><devtype>500</devtype><devip>10.4.4.4</devip>"
    "<devptzport>7000</devptzport><devvideoport>600</devvideoport></ls></xml>";

class CloudLoginTest : public LoginTest {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_CLOUD_NAMESPACE();
        LoginTest::SetUp();
        ASSERT_TRUE(fake.Start()) << fake.Error();
        UseFakeCloud(fake);
        g_nCloudWaitMs = 2000;
    }
    void TearDown() override
    {
        fake.Stop();
        CloudWorker::Stop();
        g_nCloudWaitMs = 8000;
        g_szQuenzNumber[0] = 0;
        StringTable::UseBuiltInTable(false);
    }
    // Ticks the cloud box, names the server and logs in as the operator does.
    void CloudLogin(CLoginDlg& dlg, const QString& user, const QString& password, const QString& server = kCloudAddr)
    {
        dlg.Create();
        dlg.show();
        if (!Check(dlg, IDC_CHECK_CLOUD)->isChecked())
            QTest::mouseClick(Check(dlg, IDC_CHECK_CLOUD), Qt::LeftButton);
        dlg.GetDlgItemAs<QLineEdit>(IDC_EDIT_CLOUDSVR)->setText(server);
        Type(dlg, user, password);
        ClickLogin(dlg);
    }
    // The dialog's end or its message.
    static bool Answered(CLoginDlg& dlg)
    {
        return PumpUntil([&] { return LoggedIn(dlg) || !Message(dlg).isEmpty(); });
    }

    CFakeCloud fake{kCloudAddr};
};

} // namespace

TEST_F(CloudLoginTest, AnswerBecomesTheDeviceRecords)
{
    // A password of 32 characters is hashed like any other.
    const QString password = "0123456789ABCDEF0123456789ABCDEF";
    fake.AddAccount("acct", Digest(password.toUtf8().constData()), kAccountAnswer);
    auto* stale = new RecSchemeInfo;
    g_lstRecSchemeInfo.push_back(stale);
    CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
    CloudLogin(dlg, "acct", password);
    EXPECT_FALSE(dlg.GetDlgItem(IDC_BTN_LOGIN)->isEnabled()) << "one login at a time";
    ASSERT_TRUE(Answered(dlg));
    ASSERT_TRUE(LoggedIn(dlg)) << Message(dlg).toStdString();
    EXPECT_STREQ(g_szLoginUser, "acct");
    EXPECT_EQ(g_szLoginPsw, Digest(password.toUtf8().constData()));
    EXPECT_STREQ(g_szCloudServer, kCloudAddr);
    const UserRights& r = g_UserRights;
    EXPECT_TRUE(r.SurPTZ && r.Alarm && r.Record && r.PTZ && r.UserManager && r.HighLeve && r.TVWallMap);
    ASSERT_FALSE(g_lstLoginInfo.empty());
    EXPECT_STREQ(g_lstLoginInfo.back().SvrIp, kCloudAddr);
    // The schemes were read again for the new records.
    for (RecSchemeInfo* s : g_lstRecSchemeInfo)
        EXPECT_NE(s, stale);

    struct Want {
        const char *id, *name;
        int type, channel;
        const char* ip;
        int ptz, web, video, cfg, online;
        const char* p2p;
        int rtp;
    } want[] = {
        {"C1", "Hall 中", 1, 0, "192.168.5.5", 9001, 81, 555, 0, 1, "p2p.root", 1},
        {"N1", "N1", 4, 0, "10.2.2.2", 8000, 80, 7999, 9000, 1, "p2p.own", 2},
        {"N1", "Channel-1", 4, 1, "10.2.2.2", 8000, 80, 7999, 9000, 1, "p2p.own", 2},
        {"N1", "Channel-2", 4, 2, "10.2.2.2", 8000, 80, 7999, 9000, 0, "p2p.own", 2},
        {"N1", "Channel-3", 4, 3, "10.2.2.2", 8000, 80, 7999, 9000, 0, "p2p.own", 2},
        {"N1", "Channel-4", 4, 4, "10.2.2.2", 8000, 80, 7999, 9000, 0, "p2p.own", 2},
        {"C4", "Gate", 0, 0, "10.4.4.4", 7000, 0, 600, 0, 0, "p2p.own", 1},
    };
    ASSERT_EQ(g_lstDevInfo.size(), std::size(want));
    auto rec = g_lstDevInfo.begin();
    for (const Want& w : want) {
        SCOPED_TRACE(std::string(w.id) + " " + w.name);
        const DevInfoRecord& d = *rec++;
        EXPECT_STREQ(d.DevId, w.id);
        EXPECT_STREQ(d.DevName, w.name);
        EXPECT_EQ(d.DevType, w.type);
        EXPECT_EQ(d.CurNVRChannel, w.channel);
        EXPECT_STREQ(d.IPAddr, w.ip);
        EXPECT_EQ(d.PtzPort, w.ptz);
        EXPECT_EQ(d.WebPort, w.web);
        EXPECT_EQ(d.VideoPort, w.video);
        EXPECT_EQ(d.CfgPort, w.cfg);
        EXPECT_EQ(d.Online, w.online);
        EXPECT_STREQ(d.p2pSvr, w.p2p);
        EXPECT_EQ(d.RtpOverRtsp, w.rtp);
        EXPECT_STREQ(d.p2pSvrList, "relay1;relay2");
        EXPECT_EQ(d.VisitMod, 3);
        EXPECT_EQ(d.UseP2P, 1);
        EXPECT_EQ(d.nPltDev, 1);
        EXPECT_STREQ(d.GroupName, "Default");
        EXPECT_STREQ(d.Resolution, "cif");
        EXPECT_STREQ(d.DefRes, "cif");
    }
    EXPECT_STREQ(g_lstDevInfo.front().LoginPsw, "secret") << "stored as sent without the sibling product";
    // The usage report follows the login.
    EXPECT_TRUE(fake.WaitForRequests("/report/postphonepv.php", 1, 5000));

    // With the sibling product installed the device password is kept as its digest.
    std::strcpy(g_szQuenzNumber, "Q1");
    CloudAnswer answer;
    ASSERT_TRUE(ReadCloudAnswer(kAccountAnswer, std::strlen(kAccountAnswer), answer));
    std::list<DevInfoRecord> records;
    BuildLoginRecords(answer, records);
    EXPECT_EQ(records.front().LoginPsw, Digest("secret"));
}

TEST(CloudAnswerRecords, DevicesWithoutIdAreLeftOut)
{
    // A device the service lists without an id (here a bare "&" that reads as nothing) has no
    // name to show and cannot be reached or notified: no record, neither at login nor when a
    // notification adds it; the device after it still enters the list.
    const char* text = "<xml><err>0</err><ls><DevID>&</DevID><devsn></devsn><devtype>500</devtype><devip>10.0.0.0</devip>"
                       "<devchannelcount>99999999</devchannelcount></ls>"
                       "<ls><DevID>C9</DevID><devsn>S9</devsn><devtype>200</devtype><devip>10.0.0.9</devip>"
                       "<devchannelcount>99999999</devchannelcount></ls></xml>";
    CloudAnswer answer;
    ASSERT_TRUE(ReadCloudAnswer(text, std::strlen(text), answer));
    ASSERT_EQ(answer.entries.size(), 2u);
    std::list<DevInfoRecord> records;
    BuildLoginRecords(answer, records);
    ASSERT_EQ(records.size(), 1u) << "a recorder with a refused channel count has no channel records";
    EXPECT_STREQ(records.front().DevId, "C9");
    EXPECT_STREQ(records.front().DevName, "C9");
    EXPECT_EQ(records.front().NVRChannels, 0);
    DevInfoRecord rec;
    EXPECT_FALSE(BuildCloudRecord(answer.entries[0], CloudRecordUse::Notify, rec));
    EXPECT_TRUE(BuildCloudRecord(answer.entries[1], CloudRecordUse::Notify, rec));
}

// An account that lists more devices than one answer may bring makes at most
// kCloudMaxAnswerRecords records; a recorder comes with all its channels or not at all.
TEST_F(CloudLoginTest, AnAnswerOfManyDevicesMakesAtMostTheBound)
{
    std::vector<FakeCloudDevice> devices;
    auto camera = [&](int i) {
        FakeCloudDevice d;
        d.id = "D" + std::to_string(i);
        d.sn = "SN" + std::to_string(i);
        devices.push_back(d);
    };
    for (int i = 0; i < 990; ++i)
        camera(i);
    FakeCloudDevice nvr;
    nvr.id = "NVR";
    nvr.sn = "SN-NVR";
    nvr.type = 200;
    nvr.channels = 16;   // 17 records: not within the 10 left
    devices.push_back(nvr);
    for (int i = 990; i < 3000; ++i)
        camera(i);
    fake.AddAccount("acct", Digest("pw"), FakeCloudAnswer(devices));
    CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
    CloudLogin(dlg, "acct", "pw");
    ASSERT_TRUE(PumpUntil([&] { return LoggedIn(dlg) || !Message(dlg).isEmpty(); }, 60000));
    ASSERT_TRUE(LoggedIn(dlg)) << Message(dlg).toStdString();
    // The first 1,000 devices are read: 990 cameras, the recorder (left out) and 9 cameras more.
    ASSERT_EQ(g_lstDevInfo.size(), kCloudMaxAnswerRecords - 1);
    EXPECT_STREQ(g_lstDevInfo.back().DevId, "D998");
    for (const DevInfoRecord& r : g_lstDevInfo)
        EXPECT_STRNE(r.DevId, "NVR");
    EXPECT_NE(env.Log().find("left out, an answer makes at most 1000 device records"), std::string::npos);
}

TEST_F(CloudLoginTest, RefusalsAndBrokenAnswersKeepTheDialogOpen)
{
    fake.AddAccount("acct", Digest("right"), kAccountAnswer);
    {
        // The service refuses the password: 226; devices listed before its err stay.
        CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
        CloudLogin(dlg, "acct", "wrong");
        ASSERT_TRUE(Answered(dlg));
        EXPECT_EQ(Message(dlg), LoadStringW(226));
        EXPECT_FALSE(LoggedIn(dlg));
        EXPECT_TRUE(g_lstDevInfo.empty());
        EXPECT_TRUE(dlg.GetDlgItem(IDC_BTN_LOGIN)->isEnabled());
    }
    struct Case {
        const char* name;
        int language;
        std::function<void()> arrange;
        int code;
    } cases[] = {
        {"HTTP 500", 1,
         [&] {
             fake.SetHandler("/client/login.php", [](const CFakeCloud::Request&) {
                 CFakeCloud::Answer a;
                 a.status = 500;
                 a.body = "<xml><err>0</err></xml>";
                 return a;
             });
         },
         9},
        {"not XML, in Chinese with its code", 0,
         [&] {
             fake.SetHandler("/client/login.php", [](const CFakeCloud::Request&) {
                 CFakeCloud::Answer a;
                 a.body = "<xml><ls></xml>";
                 return a;
             });
         },
         9},
        {"no cookie", 1, [&] { fake.cookie.clear(); }, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StringTable::UseBuiltInTable(c.language == 0);
        c.arrange();
        g_lstDevInfo.clear();
        CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
        CloudLogin(dlg, "acct", "right");
        ASSERT_TRUE(Answered(dlg));
        QString expected = LoadStringW(1443);
        if (c.language == 0)
            expected += QString::fromUtf8(",错误代码%1").arg(c.code);
        EXPECT_EQ(Message(dlg), expected);
        EXPECT_FALSE(LoggedIn(dlg)) << "no main window";
        EXPECT_TRUE(g_lstDevInfo.empty());
        fake.ClearHandler("/client/login.php");
    }
    // A server that takes no connection.
    StringTable::UseBuiltInTable(true);
    CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
    CloudLogin(dlg, "acct", "right", "127.0.0.153");
    ASSERT_TRUE(Answered(dlg));
    EXPECT_EQ(Message(dlg), LoadStringW(1443) + QString::fromUtf8(",错误代码5"));
}

TEST_F(CloudLoginTest, AutomaticCloudLoginEndsBeforeTheDialogIsSeen)
{
    fake.AddAccount("acct", Digest("right"), kAccountAnswer);
    LoginRecord last = MakeHistory("acct", Digest("right"), 1, 1);
    CopyText(last.SvrIp, kCloudAddr);
    g_lstLoginInfo = {last};
    LoginType = 1;
    AutoLogin = 1;
    CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
    // No operator (QV_AUTOANSWER): only the service's answer can end it with OK.
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_STREQ(g_szLoginUser, "acct");
    EXPECT_EQ(g_lstDevInfo.size(), 7u);
    EXPECT_EQ(fake.RequestsTo("/client/login.php").at(0).pass, Digest("right"));
}
