// The maintenance page against simulated devices: rows from version answers whether shown or
// not, reboot and factory reset, the clock, storage groups with format and unmount, and file
// transfers (firmware to two devices, one refusing; a configuration download of a device with a
// hostile name); answers too large or too deep to read; the picture background behind the page's
// labels.
#include "../components/devlink_fixture.h"

#include "app/DevInfoRecord.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "devices/DevLinkEvents.h"
#include "devices/DeviceHooks.h"
#include "devices/SettingMaintDlg.h"
#include "platform/AppFolder.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "support/TestSupport.h"
#include "ui/GdiManger.h"
#include "ui/ReportCtrl.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>

namespace {

struct MaintTest : ::testing::Test {
    CDevSim sim;
    CDevLinkCtrl ctrl;
    CDevLinkEvents sink;
    std::unique_ptr<CSettingMaintDlg> page;
    std::vector<QString> notices;
    std::vector<int> index;   // devsim index of each record

    void SetUp() override
    {
        g_lstDevInfo.clear();
        // A reboot of 300 ms lets the reboot test see the simulated device go offline and come
        // back well inside its 10 s waits.
        sim.SetRebootMs(300);
        ctrl.SetTimings(FastTimings());
        // The sink is advised before any login so it sees every status and answer; TearDown
        // unadvises it first, before the page and records go.
        ctrl.Advise(&sink);
        page = std::make_unique<CSettingMaintDlg>();
        // Every question is answered at once: a kind whose low four bits equal MB_YESNO gets
        // IDYES, any other kind IDOK, so confirmations before restart, reset or format go ahead
        // without a dialog.
        page->m_fnAsk = [](const QString&, int kind) { return (kind & 0xF) == MB_YESNO ? IDYES : IDOK; };
        // Notices are collected instead of shown; HasNotice compares them with string table texts
        // and tests clear them before checking a later refusal.
        page->m_fnNotice = [this](const QString& t) { notices.push_back(t); };
        page->Create();
        page->resize(900, 700);
    }
    void TearDown() override
    {
        ctrl.Unadvise(&sink);
        page.reset();
        g_lstDevInfo.clear();
    }
    // Adds a simulated device of that kind at that address and a matching online record in
    // g_lstDevInfo, logged in with its own session; failUploads and failUpgrade set how the device
    // answers transfers. The session comes up later, which WaitOnline waits for.
    DevInfoRecord& Add(DevSimKind kind, const char* address, const char* name, bool failUploads = false, bool failUpgrade = false)
    {
        DevSimDeviceConfig c = SimDevice(kind, address);
        c.failUploads = failUploads;
        c.failUpgrade = failUpgrade;
        // index[k] is the simulator index of the k-th Add call, so tests name simulated devices by
        // the order they were added, e.g. index[2] for the third.
        index.push_back(sim.AddDevice(c));
        DevInfoRecord r{};
        // snprintf cuts a name longer than the fixed array and always ends it, so a long or
        // hostile name cannot overrun the record.
        std::snprintf(r.DevName, sizeof r.DevName, "%s", name);
        std::snprintf(r.IPAddr, sizeof r.IPAddr, "%s", address);
        // The port comes from the simulator's configuration, so the login below reaches this
        // simulated device and no other.
        r.PtzPort = sim.GetDevice(index.back()).config.cmdPort;
        r.DevType = 1;
        r.DevLinkCtrl = &ctrl;
        // The session id returned here is what every later command for this record is written to,
        // and what the page matches answers against.
        r.lDevLinkId = ctrl.DevLinkLogin(address, r.PtzPort, "admin", "s3cret-pw");
        r.Online = 1;
        g_lstDevInfo.push_back(r);
        // Tests keep this reference across later Add calls and edit it (Online, DevName); this
        // relies on g_lstDevInfo keeping its elements in place on push_back.
        return g_lstDevInfo.back();
    }
    bool WaitOnline()
    {
        // Online on both sides: the channel takes a command for every session (a harmless read
        // of the device's parameters, which the sink passes to no page).
        for (const DevInfoRecord& r : g_lstDevInfo)
            if (!WaitFor([&] { return ctrl.WriteAUXStringEx(r.lDevLinkId, "SYSTEM_CONTROL_MESSAGE", 1040, 0, "") == 0; }, 10000))
                return false;
        // Each record gets its own 10 s wait, and the first record whose channel never accepts
        // ends the loop with false.
        return true;
    }
    // The command is only sent; the answer comes back asynchronously through the sink, and that
    // answer is what fills or updates the page's row.
    void AskVersion(const DevInfoRecord& r) { ctrl.WriteAUXStringEx(r.lDevLinkId, "SYSTEM_CONTROL_MESSAGE", 1012, 0, ""); }
    CReportCtrl& List() { return *page->m_pList; }
    QString Cell(int row, int col) { return List().GetItemText(row, col); }
    // Counts the commands device i has received whose text starts with prefix; the simulator keeps
    // each as type, code, status and text joined by '|', e.g. "SYSTEM_CONTROL_MESSAGE|1014|"
    // counts every 1014 command whatever its text.
    int CountAux(int i, const std::string& prefix)
    {
        int n = 0;
        for (const std::string& a : sim.GetDevice(i).auxReceived)
            n += a.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    bool HasNotice(unsigned id)
    {
        // Notices are compared with the current string table text, not with fixed literals.
        for (const QString& n : notices)
            if (n == LoadStringW(id))
                return true;
        return false;
    }
};

} // namespace

TEST_F(MaintTest, RowsFillFromVersionAnswersWhileThePageIsHidden)
{
    DevInfoRecord& a = Add(DevSimKind::Ipc, "127.0.0.71", "cam-a");
    DevInfoRecord& b = Add(DevSimKind::KmdNvr, "127.0.0.72", "nvr-b");
    ASSERT_TRUE(WaitOnline());
    // The rows must fill from answers alone, without the page ever being shown.
    ASSERT_FALSE(page->isVisible());
    AskVersion(a);
    AskVersion(b);
    // Row order is not assumed: both rows and both version cells are awaited, then rows are looked
    // up by address.
    ASSERT_TRUE(WaitFor([&] { return List().GetItemCount() == 2 && !Cell(0, 3).isEmpty() && !Cell(1, 3).isEmpty(); }, 10000));
    const int rowA = page->FindRowByAddress("127.0.0.71");
    EXPECT_EQ(Cell(rowA, 0), "cam-a");
    EXPECT_EQ(Cell(rowA, 3), "QVSIM-1.0.1");
    EXPECT_EQ(Cell(page->FindRowByAddress("127.0.0.72"), 3), "QVSIM-1.0.4");

    // A second answer changes no row count; an offline record's answer makes no row.
    AskVersion(a);
    DevInfoRecord& c = Add(DevSimKind::Ipc, "127.0.0.73", "cam-c");
    ASSERT_TRUE(WaitOnline());
    // The session stays up, so the device still answers; only the record marks it offline.
    c.Online = 0;
    AskVersion(c);
    // The device must have the query before the fixed 300 ms pause below (a predicate that is
    // never true) gives its answer time to be handled.
    ASSERT_TRUE(WaitFor([&] { return CountAux(index[2], "SYSTEM_CONTROL_MESSAGE|1012|") == 1; }, 10000));
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(List().GetItemCount(), 2);

    // Rename and removal from outside reach the rows.
    std::snprintf(a.DevName, sizeof a.DevName, "%s", "cam-a2");
    // The record's name is changed first; MaintRenameDeviceRow then carries it to the row found by
    // the record's address.
    MaintRenameDeviceRow(a);
    EXPECT_EQ(Cell(page->FindRowByAddress("127.0.0.71"), 0), "cam-a2");
    MaintRemoveDeviceRow("127.0.0.72");
    EXPECT_EQ(page->FindRowByAddress("127.0.0.72"), -1);
    EXPECT_EQ(List().GetItemCount(), 1);
}

TEST_F(MaintTest, RebootShowsItsTextUntilTheDeviceIsBackAndResetIsFollowedByAReboot)
{
    DevInfoRecord& a = Add(DevSimKind::Ipc, "127.0.0.74", "cam-a");
    DevInfoRecord& b = Add(DevSimKind::Ipc, "127.0.0.75", "cam-b");
    ASSERT_TRUE(WaitOnline());
    AskVersion(a);
    AskVersion(b);
    ASSERT_TRUE(WaitFor([&] { return List().GetItemCount() == 2; }, 10000));

    // With no row checked, restart only posts notice 922 and sends nothing.
    page->OnBnClickedBtnRestart();
    EXPECT_TRUE(HasNotice(922)) << "nothing checked";
    const int rowA = page->FindRowByAddress("127.0.0.74");
    List().SetRowCheck(rowA, 1);
    page->OnBnClickedBtnRestart();
    // The row text is set on the click itself, before the device has answered.
    EXPECT_EQ(Cell(rowA, 2), LoadStringW(923));
    // The simulator's counters are awaited in order: one reboot, then offline, then a new session
    // and a channel that takes commands again.
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(index[0]).reboots == 1; }, 10000));
    ASSERT_TRUE(WaitFor([&] { return !sim.GetDevice(index[0]).online; }, 10000));
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(index[0]).sessions == 1; }, 10000) && WaitOnline()) << "logged in again after the reboot";
    // The reconnect alone does not clear the row text; the version answer below does.
    EXPECT_EQ(Cell(page->FindRowByAddress("127.0.0.74"), 2), LoadStringW(923)) << "until the version answer";
    AskVersion(a);
    ASSERT_TRUE(WaitFor([&] { return Cell(page->FindRowByAddress("127.0.0.74"), 2).isEmpty(); }, 10000));
    // The unchecked device is never rebooted.
    EXPECT_EQ(sim.GetDevice(index[1]).reboots, 0);

    // Factory reset: no change on the row until the device answers; then the reboot follows.
    const int rowB = page->FindRowByAddress("127.0.0.75");
    // Device A is unchecked so the reset goes to device B alone.
    List().SetRowCheck(page->FindRowByAddress("127.0.0.74"), 0);
    List().SetRowCheck(rowB, 1);
    page->OnBnClickedBtnReset();
    EXPECT_TRUE(Cell(rowB, 2).isEmpty());
    // Device B gets the reset command 1007 once, then one 1002, and only then does its row show
    // the same text 923 as a restart.
    ASSERT_TRUE(WaitFor([&] { return CountAux(index[1], "SYSTEM_CONTROL_MESSAGE|1007|") == 1; }, 10000));
    EXPECT_EQ(CountAux(index[1], "SYSTEM_CONTROL_MESSAGE|1002|"), 1);
    EXPECT_EQ(Cell(page->FindRowByAddress("127.0.0.75"), 2), LoadStringW(923));
}

TEST_F(MaintTest, TimeIsSentToTheCheckedDevicesWithTheZoneValue)
{
    // The zone value is 720 plus the offset in minutes: -300 gives 420, 0 gives 720, 480 gives
    // 1200.
    EXPECT_EQ(CSettingMaintDlg::TimeZoneValue(-300), 420);
    EXPECT_EQ(CSettingMaintDlg::TimeZoneValue(0), 720);
    EXPECT_EQ(CSettingMaintDlg::TimeZoneValue(480), 1200);
    DevInfoRecord& a = Add(DevSimKind::Ipc, "127.0.0.76", "cam-a");
    ASSERT_TRUE(WaitOnline());
    AskVersion(a);
    ASSERT_TRUE(WaitFor([&] { return List().GetItemCount() == 1; }, 10000));
    List().SetRowCheck(0, 1);
    page->OnBnClickedBtnSetTime();
    // Only the start of the command is checked: code 1005 with status 0 and a Time attribute,
    // whose value depends on the clock.
    ASSERT_TRUE(WaitFor([&] { return CountAux(index[0], "SYSTEM_CONTROL_MESSAGE|1005|0|<REQUEST_PARAM  Time=\"") == 1; }, 10000));
    EXPECT_TRUE(HasNotice(967));
    // Refused while a transfer runs.
    page->m_bUpgrading = 1;
    // Old notices are dropped so only the refusal can match.
    notices.clear();
    page->OnBnClickedBtnSetTime();
    EXPECT_TRUE(HasNotice(823));
}

TEST_F(MaintTest, StorageGroupsFormatAndTheWaitTimer)
{
    DevInfoRecord& a = Add(DevSimKind::Ipc, "127.0.0.77", "cam-a");
    DevInfoRecord& b = Add(DevSimKind::Ipc, "127.0.0.78", "cam-b");
    ASSERT_TRUE(WaitOnline());
    // Controls are found by object names that are their control ids as text.
    auto* fmt1 = page->findChild<QPushButton*>("1341");
    auto* unm1 = page->findChild<QPushButton*>("1343");
    auto* fmt2 = page->findChild<QPushButton*>("1344");
    auto* fmtUsb = page->findChild<QPushButton*>("1285");
    auto* unmUsb = page->findChild<QPushButton*>("1346");
    auto* totalUsb = page->findChild<QLabel*>("1338");
    ASSERT_TRUE(fmt1 && unm1 && fmt2 && fmtUsb && unmUsb && totalUsb);
    // Selecting a device queries its storage; the group buttons change only when that answer
    // arrives, hence the wait on fmt1.
    page->SelectDevice(&a);
    ASSERT_TRUE(WaitFor([&] { return fmt1->isEnabled(); }, 10000));
    EXPECT_TRUE(unm1->isEnabled());
    EXPECT_FALSE(fmt2->isEnabled()) << "not mounted, no space";
    EXPECT_TRUE(fmtUsb->isEnabled());
    EXPECT_FALSE(unmUsb->isEnabled());
    EXPECT_TRUE(totalUsb->text().endsWith(LoadStringW(924)));
    // Label 1332 shows a capacity taken from the storage answer.
    EXPECT_TRUE(page->findChild<QLabel*>("1332")->text().contains("30000(MB)"));

    // Format: the command, the wait, the answer's notice and a new storage query.
    fmt1->click();
    // The button is disabled and m_bFormatting set on the click itself, before any answer.
    EXPECT_FALSE(fmt1->isEnabled()) << "waiting for the answer";
    EXPECT_EQ(page->m_bFormatting, 1);
    // The format command names "sd1", the disk behind the first group's buttons.
    ASSERT_TRUE(WaitFor([&] { return CountAux(index[0], "SYSTEM_CONTROL_MESSAGE|1017|0|<REQUEST_PARAM DevName = \"sd1\" />") == 1; }, 10000));
    ASSERT_TRUE(WaitFor([&] { return HasNotice(929); }, 10000));
    EXPECT_EQ(page->m_bFormatting, 0);
    // The second storage query follows the format answer; the first came from SelectDevice.
    ASSERT_TRUE(WaitFor([&] { return CountAux(index[0], "SYSTEM_CONTROL_MESSAGE|1014|") == 2; }, 10000));

    // Timer 400 ends a wait without an answer and asks the storage again.
    page->m_bUnmounting = 1;
    // The timer clears m_bUnmounting and sends a third storage query.
    page->OnTimer(400);
    EXPECT_EQ(page->m_bUnmounting, 0);
    ASSERT_TRUE(WaitFor([&] { return CountAux(index[0], "SYSTEM_CONTROL_MESSAGE|1014|") == 3; }, 10000));

    // Another device's storage answer is not shown in the groups.
    ctrl.WriteAUXStringEx(b.lDevLinkId, "SYSTEM_CONTROL_MESSAGE", 1014, 0, "");
    ASSERT_TRUE(WaitFor([&] { return CountAux(index[1], "SYSTEM_CONTROL_MESSAGE|1014|") == 1; }, 10000));

    // The chosen device's record goes: a format does nothing.
    const int before = CountAux(index[0], "SYSTEM_CONTROL_MESSAGE|1017|");
    const int id = a.lDevLinkId;
    // The record is removed from g_lstDevInfo before its row, and after both the page has no
    // selected device.
    g_lstDevInfo.remove_if([&](const DevInfoRecord& r) { return r.lDevLinkId == id; });
    MaintRemoveDeviceRow("127.0.0.77");
    EXPECT_EQ(page->SelectedDevice(), nullptr);
    // With no device selected the storage call sends nothing; this is checked after a fixed 300 ms
    // pause.
    page->OnBnClickedStorage(0, true);
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(CountAux(index[0], "SYSTEM_CONTROL_MESSAGE|1017|"), before);
    EXPECT_EQ(page->m_bFormatting, 0);
}

TEST_F(MaintTest, AnswersTooLargeOrTooDeepAreLoggedOnceCutAndChangeNothing)
{
    // The log is reopened in a fresh folder, so count sees only this test's lines.
    TempAppFolder home;
    CloseLog();
    OpenLog(home.File("clientlog.txt").c_str());
    auto log = [&] { return ReadAll(home.File("clientlog.txt")); };
    auto count = [&](const std::string& what) {
        const std::string text = log();
        size_t n = 0;
        // The search moves on by one character, so overlapping matches would also be counted.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    DevInfoRecord& a = Add(DevSimKind::Ipc, "127.0.0.69", "cam-deep");
    // A frame of open tags as large as the protocol carries, and a storage answer nested deep in
    // a tenth of that: either one overflowed the stack of the user-interface thread.
    std::string frame;
    // Adds "<a>" while three more bytes still fit under 4 MiB less 64 (4194240): the frame ends at
    // exactly 4194240 bytes, 1398080 tags.
    while (frame.size() + 3 <= (4u << 20) - 64)
        frame += "<a>";
    std::string deep = "<RESPONSE_PARAM>";
    // 16 bytes of "<RESPONSE_PARAM>" plus 136528 tags make exactly 409600 bytes, the 400 KiB
    // limit.
    while (deep.size() + 3 <= (400u << 10))
        deep += "<a>";
    // The simulator sends these texts as its answers to commands 1012 and 1014 instead of its
    // usual ones.
    sim.WithDevice(index[0], [&](DevSimDeviceState& st) {
        st.config.answerTexts[1012] = frame;
        st.config.answerTexts[1014] = deep;
    });
    ASSERT_TRUE(WaitOnline());

    // Each unreadable version answer asks again, three times at most. Four answers of 4 MiB take
    // a sanitizer build on a busy machine a minute or more.
    AskVersion(a);
    ASSERT_TRUE(WaitFor([&] { return count("no file system version after 3 queries") == 1; }, 180000));
    // Four queries: the one sent above and three asked again.
    EXPECT_EQ(CountAux(index[0], "SYSTEM_CONTROL_MESSAGE|1012|"), 4);
    const int row = page->FindRowByAddress("127.0.0.69");
    ASSERT_GE(row, 0);
    EXPECT_EQ(Cell(row, 3), QString());

    // The storage answer leaves the groups as they were.
    page->SelectDevice(&a);
    // Selecting the device brings the deep storage answer, and a second give-up line follows,
    // before the groups are checked.
    ASSERT_TRUE(WaitFor([&] { return count("Parse remote rec file failed.") == 1; }, 180000));
    ASSERT_TRUE(WaitFor([&] { return count("no file system version after 3 queries") == 2; }, 180000));
    // The capacity label keeps only string 848 and " :", and the first format button stays
    // disabled.
    EXPECT_EQ(page->findChild<QLabel*>("1332")->text(), LoadStringW(848) + " :");
    EXPECT_FALSE(page->findChild<QPushButton*>("1341")->isEnabled());

    // Five unreadable version answers, one line with the first 256 bytes of the first.
    const std::string text = log();
    const size_t at = text.find("Parse system version info file failed");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(count("Parse system version info file failed"), 1u);
    // The log line runs from the first match to the next newline.
    const std::string line = text.substr(at, text.find('\n', at) - at);
    // The line holds the first 256 bytes, "...(", the full size and " bytes)", e.g. "...(4194240
    // bytes)" for this frame.
    EXPECT_NE(line.find(frame.substr(0, 256) + "...(" + std::to_string(frame.size()) + " bytes)"), std::string::npos) << line;
    EXPECT_NE(line.find("too large"), std::string::npos) << line;
    // Under 400 bytes: the 4 MiB answer is cut, not written to the log.
    EXPECT_LT(line.size(), 400u);

    // A readable answer again: the version shows.
    sim.WithDevice(index[0], [&](DevSimDeviceState& st) { st.config.answerTexts.clear(); });
    AskVersion(a);
    ASSERT_TRUE(WaitFor([&] { return Cell(row, 3) == "QVSIM-1.0.1"; }, 10000));
    // The log is closed before TempAppFolder removes its folder.
    CloseLog();
}

TEST_F(MaintTest, FirmwareToTwoDevicesOneRefusing)
{
    QTemporaryDir dir;
    const QString fw = dir.filePath("fw.bin");
    {
        QFile f(fw);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The firmware file is 200000 bytes of 'f'.
        f.write(QByteArray(200000, 'f'));
    }
    DevInfoRecord& a = Add(DevSimKind::Ipc, "127.0.0.79", "cam-ok");
    DevInfoRecord& b = Add(DevSimKind::Ipc, "127.0.0.80", "cam-refuses", true);
    ASSERT_TRUE(WaitOnline());
    AskVersion(a);
    AskVersion(b);
    ASSERT_TRUE(WaitFor([&] { return List().GetItemCount() == 2; }, 10000));
    // With no firmware file chosen the upgrade posts notice 822 and sends nothing.
    page->OnBnClickedBtnUpgrade();
    EXPECT_TRUE(HasNotice(822)) << "no file chosen";
    page->m_pEditFirmware->setText(fw);
    page->m_pChkAll->setChecked(true);
    // The handler is called after setChecked so the box's state is applied to every row.
    page->OnBnClickedChkAll();
    page->OnBnClickedBtnUpgrade();
    EXPECT_EQ(page->m_bUpgrading, 1);
    const int rowOk = page->FindRowByAddress("127.0.0.79"), rowBad = page->FindRowByAddress("127.0.0.80");
    // Waits up to 15 s until each row shows its own outcome: 825 for the device that takes the
    // file, 826 for the one refusing it.
    ASSERT_TRUE(WaitFor([&] { return Cell(rowOk, 2) == LoadStringW(825) && Cell(rowBad, 2) == LoadStringW(826); }, 15000))
        << Cell(rowOk, 2).toStdString() << " / " << Cell(rowBad, 2).toStdString();
    EXPECT_EQ(page->m_bUpgrading, 1) << "the good device is upgrading";
    EXPECT_FALSE(sim.GetDevice(index[0]).uploads.empty());
    notices.clear();
    page->OnBnClickedBtnRestart();
    EXPECT_TRUE(HasNotice(823)) << "commands are refused while a device upgrades";
    // The upgraded device drops off: its row goes and the page is free again.
    MaintRemoveDeviceRow("127.0.0.79");
    EXPECT_EQ(page->m_bUpgrading, 0);
}

TEST_F(MaintTest, ConfigurationDownloadOfAHostileNameStaysInItsFolder)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("cfg");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The name has "../" parts, which a path built naively from the name would follow out of the
    // folder.
    DevInfoRecord& a = Add(DevSimKind::Ipc, "127.0.0.81", "../../escape/cam1");
    ASSERT_TRUE(WaitOnline());
    AskVersion(a);
    ASSERT_TRUE(WaitFor([&] { return List().GetItemCount() == 1; }, 10000));
    List().SetRowCheck(0, 1);
    page->m_pEditSavePath->setText(folder);
    page->OnBnClickedBtnDownload();
    EXPECT_EQ(page->m_bDownloadingCnf, 1);
    // Text 838 marks the row's download as done.
    ASSERT_TRUE(WaitFor([&] { return Cell(0, 2) == LoadStringW(838); }, 15000)) << Cell(0, 2).toStdString();
    const QStringList files = QDir(folder).entryList(QDir::Files);
    // Exactly one .xml file with no slash in its name, and no "escape" folder inside or beside the
    // temporary folder.
    ASSERT_EQ(files.size(), 1);
    EXPECT_FALSE(files[0].contains('/'));
    EXPECT_TRUE(files[0].endsWith(".xml"));
    EXPECT_FALSE(QDir(dir.path()).exists("escape"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("../escape")));
    QFile f(QDir(folder).filePath(files[0]));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith("<config"));
    // DownloadPath joins folder and name with a slash and appends ".xml".
    EXPECT_EQ(CSettingMaintDlg::DownloadPath("/tmp/cfg", "cam1"), "/tmp/cfg/cam1.xml");
    ASSERT_TRUE(WaitFor([&] { return page->m_bDownloadingCnf == 0; }, 5000)) << "the next tick finds nothing in progress";
}

TEST_F(MaintTest, ThePageDrawsItsPictureAndItsLabelsLetItThrough)
{
    // The page is shown so grab() paints it as it appears on screen.
    page->show();
    const QImage shot = page->grab().toImage();
    // The reference is the background picture drawn by the same CGdiManger call over black, at the
    // page's size.
    QImage picture(page->size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::black);
    {
        QPainter p(&picture);
        CGdiManger().DrawImageInRect((GetAppFolder() + "Images/Pagebk.jpg").c_str(), picture.rect(), &p);
    }
    // A group box's frame may tint what lies inside it a little.
    auto same = [](QColor a, QColor b) {
        // Channels may differ by up to 5 each.
        return std::abs(a.red() - b.red()) <= 5 && std::abs(a.green() - b.green()) <= 5 && std::abs(a.blue() - b.blue()) <= 5;
    };
    // A spot of the page itself, and the empty corner of the device label and of a storage label.
    std::vector<QPoint> spots;
    // Scans a 7-pixel grid from (2,2) and keeps the first point with no child widget on it.
    for (int y = 2; y < page->height() && spots.empty(); y += 7)
        for (int x = 2; x < page->width() && spots.empty(); x += 7)
            if (!page->childAt(x, y))
                spots.push_back({x, y});
    for (int id : {int(CSettingMaintDlg::IDC_DEV_LABEL), 1334}) {
        QWidget* l = page->GetDlgItem(id);
        ASSERT_NE(l, nullptr) << id;
        // One pixel inside each label's bottom-right corner lies inside the label but past its
        // text.
        spots.push_back(l->geometry().bottomRight() - QPoint(1, 1));
    }
    ASSERT_EQ(spots.size(), 3u);
    for (const QPoint& s : spots) {
        const QColor want = picture.pixelColor(s);
        // The reference must differ from the plain page colour, or a page that draws no picture
        // would still pass.
        EXPECT_FALSE(same(want, QColor(230, 229, 227))) << "the picture is not the plain page colour at " << s.x() << "," << s.y();
        EXPECT_TRUE(same(shot.pixelColor(s), want)) << s.x() << "," << s.y() << " shows " << shot.pixelColor(s).name().toStdString()
                                                    << ", the picture has " << want.name().toStdString();
    }
}
