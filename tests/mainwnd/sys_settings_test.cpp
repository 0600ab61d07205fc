// The system settings frame of the main window (offscreen, manual clock) on real controls: its
// tabs under a local and a cloud login, the Setting menu opening it, the storage tab giving back
// the saved path, the tab kept across closing and showing, keys that never close it; the display
// page and the time and alarm page reading and setting their settings; and the storage page's
// browse, save, cancel and refusals, with the live view finding the saved folder.
#include "MainWndTestEnv.h"

#include "app/XmlFieldTable.h"

#include "liveview/LiveViewHooks.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "mainwnd/SetSwitchStreamDlg.h"
#include "mainwnd/SettingAlarmAudio.h"
#include "mainwnd/SettingSavePath.h"
#include "mainwnd/SysSettingDlg.h"
#include "mainwnd/UserInfoStore.h"
#include "platform/Clock.h"
#include "ui/ResMsgDlg.h"
#include "watch/WatchLink.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <memory>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The command id sent to OnMenuCommand as the Setting menu would send it; the menu test shows the
// frame becoming visible after it.
constexpr UINT kSysConfig = 32882;

// A click on a check box or radio button where its mark is (its centre may lie beyond its text).
void Tick(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); }

// Each test builds its own main window through Open. SetUp pins the globals the window reads when
// it is created (screen size, rights, the login user "admin"), and TearDown puts back every
// setting the pages write, so a test never leaves its changes for the next one.
class SysSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock stays in manual mode for the whole test; TearDown sets it back to automatic.
        Clock::SetManual(true);
        g_nScreenWidth = 1280;
        g_nScreenHeight = 1024;
        g_nLayoutScreenHeight = 1024;
        g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
        CopyText(g_szLoginUser, "admin");
        // ExitConfirm starts at 0, so the exit password box starts unticked; the menu test needs
        // this to see the box read again as ticked at the next show.
        ExitConfirm = 0;
        // The order here fixes the indexes TearDown restores from: 0 AutoSwitchStream through 6
        // g_nAlarmAudio.
        saved = {AutoSwitchStream, ShowLastFrame, CapturePicFmt, DefDisplayMode, MonitorMode, FilterAlarm, g_nAlarmAudio};
        savedSync = SyncTime;
        savedBrowse = CSettingSavePath::s_fnBrowseFolder;
        // The folder browser becomes a lambda that records the title it was shown with and returns
        // browseAnswer. An empty answer plays the part of a browser the user cancelled.
        CSettingSavePath::s_fnBrowseFolder = [this](QWidget*, const QString& title, const QString&) {
            browseTitle = title;
            return browseAnswer;
        };
    }
    void TearDown() override
    {
        // A test that already called StopAndClose and reset dlg skips this. A window left open is
        // stopped before it is destroyed.
        if (dlg && !dlg->m_bCanClose)
            dlg->StopAndClose();
        dlg.reset();
        WatchLink::TellEnd(getpid());
        Clock::SetManual(false);
        // Restored by the indexes fixed in SetUp, after the window is gone, so no page can write a
        // setting back afterwards.
        AutoSwitchStream = saved[0];
        ShowLastFrame = saved[1];
        CapturePicFmt = saved[2];
        DefDisplayMode = saved[3];
        MonitorMode = saved[4];
        FilterAlarm = saved[5];
        g_nAlarmAudio = saved[6];
        SyncTime = savedSync;
        CSettingSavePath::s_fnBrowseFolder = savedBrowse;
    }
    // Creates the main window and takes its settings frame. The ASSERT only returns from Open, so
    // callers wrap Open in ASSERT_NO_FATAL_FAILURE to end the test when the frame is missing.
    void Open()
    {
        dlg = std::make_unique<COrvaneDlg>();
        dlg->Create();
        // Both timers are killed right after Create, so no start-up work runs while the test
        // inspects the pages.
        dlg->KillTimer(TIMER_START_WATCH);
        dlg->KillTimer(TIMER_DEVICE_SEARCH); // no start-up device search in this test
        frame = dlg->m_pSysSettingDlg;
        ASSERT_NE(frame, nullptr);
    }
    // Fetches a control of a settings page by its dialog item id, typed as T; the page must be a
    // CDialog for the cast to reach GetDlgItemAs.
    template <class T>
    static T* Ctl(QWidget* page, int id)
    {
        return static_cast<CWndCore*>(dynamic_cast<CDialog*>(page))->GetDlgItemAs<T>(id);
    }
    // Gives an empty string when the main window has no message box or the box is hidden, so an
    // old label left in a closed box never passes as a new message.
    QString MainMessage() const
    {
        CResMsgDlg* box = dlg->m_pResMsgDlg;
        return box && box->isVisible() ? box->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text() : QString();
    }
    // Uses isVisibleTo(frame) rather than isVisible, so it also works while the frame itself is
    // still hidden. Gives -1 when no page is shown, and fails the test when two pages are shown at
    // once.
    int VisiblePage() const
    {
        int shown = -1;
        for (int i = 0; i < CSysSettingDlg::TAB_COUNT; ++i)
            if (frame->Page(i) && frame->Page(i)->isVisibleTo(frame)) {
                EXPECT_EQ(shown, -1) << "one page at a time";
                shown = i;
            }
        return shown;
    }

    // Declared before dlg, so it is destroyed after the window.
    MainWndTestEnv env;
    std::unique_ptr<COrvaneDlg> dlg;
    CSysSettingDlg* frame = nullptr;
    std::vector<int> saved;
    SyncTimeSetting savedSync{};
    // Holds the browser function found at SetUp, put back in TearDown.
    std::function<QString(QWidget*, const QString&, const QString&)> savedBrowse;
    // Read by the browser lambda at each call, so a test can change the answer between clicks.
    QString browseAnswer;
    QString browseTitle;
};

} // namespace

// A local login (0) gets all eight tabs; a cloud login (1) gets only the first six. For example,
// local.mid(0, 6) keeps entries 0 through 5, ending at LoadStringW(294).
TEST_F(SysSettings, TabsFollowTheLoginKind)
{
    const QStringList local = {LoadStringW(1052), LoadStringW(1053), LoadStringW(1054), LoadStringW(1055),
                               LoadStringW(1056), LoadStringW(294),  LoadStringW(1069), LoadStringW(1059)};
    for (int login : {0, 1}) {
        SCOPED_TRACE(login);
        LoginType = login;
        ASSERT_NO_FATAL_FAILURE(Open());
        QStringList texts;
        for (int i = 0; i < frame->m_tabCtrl.count(); ++i)
            texts << frame->m_tabCtrl.tabText(i);
        EXPECT_EQ(texts, login == 0 ? local : local.mid(0, 6));
        EXPECT_EQ(frame->windowTitle(), LoadStringW(1050));
        EXPECT_FALSE(frame->isVisible()) << "hidden until the menu asks for it";
        EXPECT_EQ(frame->m_tabCtrl.currentIndex(), 0);
        // Tab index 0 is current and the storage page is the page shown, even before the frame is
        // made visible.
        EXPECT_EQ(VisiblePage(), CSysSettingDlg::TAB_STORAGE);
        // The window is destroyed at the end of each round, so the next Open builds the tabs again
        // for the new LoginType.
        dlg->StopAndClose();
        dlg.reset();
    }
    // TearDown does not restore LoginType, so the test puts it back to the local login itself.
    LoginType = 0;
}

TEST_F(SysSettings, TheMenuShowsItKeepingTheTabAndKeysNeverCloseIt)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    dlg->OnMenuCommand(kSysConfig);
    ASSERT_TRUE(frame->isVisible());
    // Each switch of tab must leave exactly the matching page shown; VisiblePage fails if the
    // previous page is still visible.
    frame->m_tabCtrl.setCurrentIndex(CSysSettingDlg::TAB_ALARM);
    EXPECT_EQ(VisiblePage(), CSysSettingDlg::TAB_ALARM);
    frame->m_tabCtrl.setCurrentIndex(CSysSettingDlg::TAB_PATROL);
    EXPECT_EQ(VisiblePage(), CSysSettingDlg::TAB_PATROL);
    frame->m_tabCtrl.setCurrentIndex(CSysSettingDlg::TAB_PTZ);
    EXPECT_EQ(VisiblePage(), CSysSettingDlg::TAB_PTZ);
    frame->m_tabCtrl.setCurrentIndex(CSysSettingDlg::TAB_FORWARD);
    EXPECT_EQ(VisiblePage(), CSysSettingDlg::TAB_FORWARD);
    frame->m_tabCtrl.setCurrentIndex(CSysSettingDlg::TAB_DISPLAY);
    EXPECT_EQ(VisiblePage(), CSysSettingDlg::TAB_DISPLAY);
    // Escape, Return and Enter are all sent to the frame; it must still be visible after them.
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(frame, key);
    EXPECT_TRUE(frame->isVisible());

    // Closing only hides it; meanwhile the exit confirmation setting changed elsewhere.
    frame->close();
    EXPECT_FALSE(frame->isVisible());
    // Taken while the frame is hidden, so the box still shows the value read at the last show.
    QCheckBox* exitPsw = Ctl<QCheckBox>(frame->m_pSwitchStreamDlg, CSetSwitchStreamDlg::IDC_CHECK_EXITPSW);
    // Changed directly, as another part of the program would. The box stays unticked until the
    // menu shows the frame again.
    ExitConfirm = 1;
    EXPECT_FALSE(exitPsw->isChecked());
    dlg->OnMenuCommand(kSysConfig);
    EXPECT_TRUE(frame->isVisible());
    // The tab left current before closing (display) is the one shown again, not tab 0.
    EXPECT_EQ(frame->m_tabCtrl.currentIndex(), CSysSettingDlg::TAB_DISPLAY);
    EXPECT_EQ(VisiblePage(), CSysSettingDlg::TAB_DISPLAY);
    EXPECT_TRUE(exitPsw->isChecked()) << "read again at each show";
}

TEST_F(SysSettings, StoragePageBrowsesSavesCancelsAndTheStorageTabGivesTheSavedPathBack)
{
    // A single login record for "admin", the user SetUp logs in, holding the old path; the page
    // reads it when the window is created.
    g_lstLoginInfo = {MakeHistory("admin", "", 0, 1)};
    CopyText(g_lstLoginInfo.front().SavePath, "/data/old");
    ASSERT_NO_FATAL_FAILURE(Open());
    CSettingSavePath* page = frame->m_pSavePathDlg;
    QLineEdit* box = page->PathBox();
    EXPECT_EQ(box->text(), "/data/old");
    EXPECT_EQ(page->m_strSavePath, "/data/old");
    EXPECT_TRUE(box->isReadOnly());
    // The live view hook reads the same stored path the page shows.
    EXPECT_EQ(GetLiveViewHooks().GetSavePath(), "/data/old") << "the live view reads the saved folder";

    // Browsing fills the box; a cancelled browser changes nothing.
    browseAnswer = "/data/shots";
    QTest::mouseClick(Ctl<QPushButton>(page, CSettingSavePath::IDC_BTN_BROWSE), Qt::LeftButton);
    // The browser is opened with the title of string 955.
    EXPECT_EQ(browseTitle, LoadStringW(955));
    EXPECT_EQ(box->text(), "/data/shots");
    // An empty answer stands for a cancelled browser, so the box keeps the earlier browsed path.
    browseAnswer.clear();
    QTest::mouseClick(Ctl<QPushButton>(page, CSettingSavePath::IDC_BTN_BROWSE), Qt::LeftButton);
    EXPECT_EQ(box->text(), "/data/shots");
    // A browsed path that was not saved is dropped when the storage tab is selected again.
    frame->m_tabCtrl.setCurrentIndex(CSysSettingDlg::TAB_DISPLAY);
    frame->m_tabCtrl.setCurrentIndex(CSysSettingDlg::TAB_STORAGE);
    EXPECT_EQ(box->text(), "/data/old");

    // Cancel empties the box only; Save with the empty box is refused.
    QTest::mouseClick(Ctl<QPushButton>(page, CSettingSavePath::IDC_BTN_CANCEL), Qt::LeftButton);
    EXPECT_TRUE(box->text().isEmpty());
    EXPECT_EQ(page->m_strSavePath, "/data/old");
    // Save with an empty box shows message 956 and leaves the saved path as it was.
    QTest::mouseClick(Ctl<QPushButton>(page, CSettingSavePath::IDC_BTN_SAVE), Qt::LeftButton);
    EXPECT_EQ(MainMessage(), LoadStringW(956));
    EXPECT_EQ(page->m_strSavePath, "/data/old");

    // A path longer than the login record's field is refused with its limit, never cut.
    std::string longPath = "/data/";
    while (longPath.size() < 1026)
        longPath += "d";
    browseAnswer = QString::fromStdString(longPath);
    QTest::mouseClick(Ctl<QPushButton>(page, CSettingSavePath::IDC_BTN_BROWSE), Qt::LeftButton);
    QTest::mouseClick(Ctl<QPushButton>(page, CSettingSavePath::IDC_BTN_SAVE), Qt::LeftButton);
    EXPECT_EQ(MainMessage(), LoadStringW(IDS_TEXT_TOO_LONG).arg(LoadStringW(951)).arg(1025));
    EXPECT_STREQ(g_lstLoginInfo.front().SavePath, "/data/old");

    // A non-ASCII path has to reach the page, the login record, the live view and the file.
    browseAnswer = "/data/新";
    QTest::mouseClick(Ctl<QPushButton>(page, CSettingSavePath::IDC_BTN_BROWSE), Qt::LeftButton);
    QTest::mouseClick(Ctl<QPushButton>(page, CSettingSavePath::IDC_BTN_SAVE), Qt::LeftButton);
    EXPECT_EQ(MainMessage(), LoadStringW(723));
    EXPECT_EQ(page->m_strSavePath, "/data/新");
    EXPECT_STREQ(g_lstLoginInfo.front().SavePath, "/data/新");
    EXPECT_EQ(GetLiveViewHooks().GetSavePath(), "/data/新");
    const std::string userFile = ConfigFilePath("UserInfo.xml");
    // Only the ASCII prefix is searched for, so the check does not depend on how the Chinese
    // character is encoded in the file.
    EXPECT_NE(ReadAll(userFile).find("<SavePath>/data/"), std::string::npos) << "saved means on the disk";

    // A save the disk refuses (no file may grow past 1 KiB) is told, never called saved.
    browseAnswer = "/data/later";
    QTest::mouseClick(Ctl<QPushButton>(page, CSettingSavePath::IDC_BTN_BROWSE), Qt::LeftButton);
    // The soft file-size limit drops to 1024 bytes. SIGXFSZ is ignored so that an over-limit write
    // fails with an error instead of ending the process. Both are put back right after the click,
    // before any expectation can fail.
    struct rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 1024;
    auto oldSignal = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QTest::mouseClick(Ctl<QPushButton>(page, CSettingSavePath::IDC_BTN_SAVE), Qt::LeftButton);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldSignal);
    // The failure message names the user file's path instead of reporting the save as done.
    EXPECT_EQ(MainMessage(), LoadStringW(IDS_CONFIG_SAVE_FAILED).arg(QString::fromStdString(userFile)));
    // The failed save leaves the file exactly as the earlier save wrote it.
    EXPECT_EQ(ReadAll(userFile).find("/data/later"), std::string::npos);
    EXPECT_NE(ReadAll(userFile).find("<SavePath>/data/"), std::string::npos) << "the file as it was";
}

// The only login record belongs to "other", and "admin" is logged in. The box starts empty, the
// live view gets "", and a save changes the page's path but never the other user's record.
TEST_F(SysSettings, AUserWithoutALoginRecordKeepsThePathForThisRunOnly)
{
    g_lstLoginInfo = {MakeHistory("other", "", 0, 1)};
    CopyText(g_lstLoginInfo.front().SavePath, "/data/other");
    ASSERT_NO_FATAL_FAILURE(Open());
    CSettingSavePath* page = frame->m_pSavePathDlg;
    EXPECT_TRUE(page->PathBox()->text().isEmpty());
    EXPECT_EQ(GetLiveViewHooks().GetSavePath(), "") << "the program folder";
    browseAnswer = "/data/mine";
    QTest::mouseClick(Ctl<QPushButton>(page, CSettingSavePath::IDC_BTN_BROWSE), Qt::LeftButton);
    QTest::mouseClick(Ctl<QPushButton>(page, CSettingSavePath::IDC_BTN_SAVE), Qt::LeftButton);
    EXPECT_EQ(page->m_strSavePath, "/data/mine");
    EXPECT_STREQ(g_lstLoginInfo.front().SavePath, "/data/other");
}

TEST_F(SysSettings, DisplayPageReadsAndSetsItsSettings)
{
    // Start values chosen so that every control below begins in a known state, opposite to the
    // state a tick turns it into.
    AutoSwitchStream = 0;
    ShowLastFrame = 1;
    CapturePicFmt = 0;
    // The combo box then falls back to showing "4".
    DefDisplayMode = 7; // not a layout of the list
    MonitorMode = 0;
    ASSERT_NO_FATAL_FAILURE(Open());
    QWidget* page = frame->m_pSwitchStreamDlg;
    QCheckBox* mainStream = Ctl<QCheckBox>(page, CSetSwitchStreamDlg::IDC_CHECK_MAINSTREAM);
    QCheckBox* lastFrame = Ctl<QCheckBox>(page, CSetSwitchStreamDlg::IDC_CHECK_LASTFRAME);
    QComboBox* layouts = Ctl<QComboBox>(page, CSetSwitchStreamDlg::IDC_COMBO_DISPMODE);
    QCheckBox* ext = Ctl<QCheckBox>(page, CSetSwitchStreamDlg::IDC_CHECK_EXTSCREEN);
    QCheckBox* exitPsw = Ctl<QCheckBox>(page, CSetSwitchStreamDlg::IDC_CHECK_EXITPSW);
    EXPECT_FALSE(mainStream->isChecked());
    EXPECT_TRUE(lastFrame->isChecked());
    EXPECT_TRUE(Ctl<QRadioButton>(page, CSetSwitchStreamDlg::IDC_RADIO_RAW)->isChecked());
    EXPECT_EQ(Ctl<QRadioButton>(page, CSetSwitchStreamDlg::IDC_RADIO_RAW)->text(), LoadStringW(1414));
    EXPECT_EQ(layouts->count(), 12);
    EXPECT_EQ(layouts->currentText(), "4");
    EXPECT_FALSE(ext->isChecked());
    EXPECT_EQ(exitPsw->text(), LoadStringW(1465));

    // The frame is shown on the display tab so the mouse clicks of Tick reach visible controls.
    frame->m_tabCtrl.setCurrentIndex(CSysSettingDlg::TAB_DISPLAY);
    frame->show();
    Tick(mainStream);
    EXPECT_EQ(AutoSwitchStream, 1);
    Tick(lastFrame);
    EXPECT_EQ(ShowLastFrame, 0);
    // Each radio button with the CapturePicFmt value it sets. RAW comes last, so the format ends
    // back at its start value 0.
    const struct {
        int id, format;
    } formats[] = {{CSetSwitchStreamDlg::IDC_RADIO_BMP, 2}, {CSetSwitchStreamDlg::IDC_RADIO_JPG, 1}, {CSetSwitchStreamDlg::IDC_RADIO_RAW, 0}};
    for (const auto& f : formats) {
        Tick(Ctl<QRadioButton>(page, f.id));
        EXPECT_EQ(CapturePicFmt, f.format) << f.id;
    }
    // setCurrentIndex alone does not emit activated, so the test emits it as a user's choice
    // would. Each entry's text is the number of its mode in kDispModes.
    for (int i = 0; i < 12; ++i) {
        layouts->setCurrentIndex(i);
        emit layouts->activated(i);
        EXPECT_EQ(DefDisplayMode, CSetSwitchStreamDlg::kDispModes[i]);
        EXPECT_EQ(layouts->currentText().toInt(), DefDisplayMode);
    }
    Tick(ext);
    EXPECT_EQ(MonitorMode, 1);
    // The exit password box toggles ExitConfirm both ways: ticking it once gives 1, a second tick
    // gives 0.
    Tick(exitPsw);
    EXPECT_EQ(ExitConfirm, 1);
    Tick(exitPsw);
    EXPECT_EQ(ExitConfirm, 0);
}

TEST_F(SysSettings, TimeAndAlarmPageReadsAndSetsItsSettings)
{
    g_nAlarmAudio = 1;
    FilterAlarm = 0;
    // The three fields are enable, interval and diff; the checks on SyncTime after OK read them
    // under these names.
    SyncTime = SyncTimeSetting{0, 60, 10};
    ASSERT_NO_FATAL_FAILURE(Open());
    QWidget* page = frame->m_pAlarmAudioDlg;
    frame->m_tabCtrl.setCurrentIndex(CSysSettingDlg::TAB_ALARM);
    frame->show();
    QRadioButton* recv = Ctl<QRadioButton>(page, CSettingAlarmAudio::IDC_RADIO_ALARM_RECV);
    QRadioButton* link = Ctl<QRadioButton>(page, CSettingAlarmAudio::IDC_RADIO_ALARM_LINK);
    QCheckBox* sync = Ctl<QCheckBox>(page, CSettingAlarmAudio::IDC_CHECK_SYNCTIME);
    QLineEdit* interval = Ctl<QLineEdit>(page, CSettingAlarmAudio::IDC_EDIT_INTERVAL);
    QLineEdit* diff = Ctl<QLineEdit>(page, CSettingAlarmAudio::IDC_EDIT_DIFF);
    QPushButton* ok = Ctl<QPushButton>(page, CSettingAlarmAudio::IDC_BTN_OK);
    EXPECT_TRUE(recv->isChecked());
    EXPECT_FALSE(link->isChecked());
    EXPECT_EQ(link->text(), LoadStringW(279));
    EXPECT_EQ(interval->text(), "60");
    EXPECT_EQ(diff->text(), "10");
    EXPECT_FALSE(sync->isChecked());
    // While synchronisation is off, both number boxes are disabled.
    EXPECT_FALSE(interval->isEnabled());
    EXPECT_FALSE(diff->isEnabled());

    // The two alarm radios exclude each other, and each one sets g_nAlarmAudio as soon as it is
    // clicked.
    Tick(link);
    EXPECT_EQ(g_nAlarmAudio, 0);
    EXPECT_FALSE(recv->isChecked());
    Tick(recv);
    EXPECT_EQ(g_nAlarmAudio, 1);
    EXPECT_FALSE(link->isChecked());
    Tick(Ctl<QCheckBox>(page, CSettingAlarmAudio::IDC_CHECK_FILTER));
    EXPECT_EQ(FilterAlarm, 1);

    // The number boxes take at most three digits.
    Tick(sync);
    EXPECT_TRUE(interval->isEnabled());
    EXPECT_TRUE(diff->isEnabled());
    interval->clear();
    // The box refuses 'x' and every digit after the third, which leaves "123".
    QTest::keyClicks(interval, "12x3456");
    EXPECT_EQ(interval->text(), "123");
    // The difference box is left empty; OK stores it as 0.
    diff->clear();
    // Nothing stored before OK; an empty box gives 0.
    EXPECT_EQ(SyncTime.enable, 0);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(SyncTime.enable, 1);
    EXPECT_EQ(SyncTime.interval, 123);
    EXPECT_EQ(SyncTime.diff, 0);
    // Unticked: the numbers changed alone are neither stored nor sent.
    Tick(sync);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(SyncTime.enable, 0);
    // The box is enabled by hand so text can be typed while synchronisation is off. OK still
    // leaves interval at 123.
    interval->setEnabled(true);
    interval->setText("7");
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(SyncTime.interval, 123);
}
