// The record strategy page with its controls (offscreen): its refusals as one table (message,
// strategy list and file unchanged), the conflict test, the default strategy and its storage
// roots, the device lists, add, modify and delete, and a modified strategy's camera that a
// window shows keeping its picture.
#include "RecordTestEnv.h"

#include "app/AppHelpers.h"
#include "app/RecInfoFile.h"
#include "devices/DevTree.h"
#include "devsim/DevSim.h"
#include "devsim/DevSimRtsp.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/VideoWnd.h"
#include "peers/MediaTestSupport.h"
#include "platform/StringTable.h"
#include "recording/RecStrategyModel.h"
#include "recording/RecordMessages.h"
#include "recording/SettingRecordDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTimeEdit>
#include <QTreeWidget>
#include <filesystem>
#include <gtest/gtest.h>

// Tells LeakSanitizer to ignore leaks whose stack passes through libglib.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

// Texts in failure messages as text.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh environment with four folders under the home folder, two cameras and a
// cameraless default strategy that is switched off.
class RecordPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        StringTable::UseBuiltInTable(false);
        CreateFolderPath(env.Home().File("Config").c_str());
        // The later byte comparisons of the strategy file start from this written file.
        LoadRecInfo();   // writes the empty file
        for (const char* d : {"d1", "d2", "d3", "full"}) {
            fs::create_directories(env.Home().File(d));
            // "full" gets 5 GiB minus one byte, just under the 5 GiB the default-roots test shows
            // is needed, so browsing to it is refused; the other folders get 100 GiB.
            env.SetSpace(env.Home().File(d), true, std::string(d) == "full" ? 5 * kGiB - 1 : 100 * kGiB);
        }
        // Kept as pointers into the environment so tests can change a camera's address, login and
        // recording flag afterwards.
        cam1 = &env.AddCamera("Cam1", "10.0.7.1");
        cam2 = &env.AddCamera("Cam2", "10.0.7.2");
        // A default strategy without cameras, so that the strategies of a test meet no other.
        env.AddScheme("Default Strategy", 0, {RecordTestEnv::Seg(1, 8, "00:00:00", "23:59:59")}, {}, {})->OnOff = 0;
    }
    void Open()
    {
        page = std::make_unique<CSettingRecordDlg>();
        page->Create();
        page->resize(1000, 660);
        // The page's folder chooser is replaced, so a browse returns whatever Browse last put into
        // chosen.
        page->m_fnChooseFolder = [this](const QString&) { return chosen; };
    }
    template <class T>
    T* Item(int id) { return page->GetDlgItemAs<T>(id); }
    void Browse(int n, const std::string& folder)
    {
        chosen = QString::fromStdString(folder);
        // An empty folder acts like a cancelled browser, which is the way to clear a path.
        page->OnBnClickedBtnBrowsePath(n);
    }
    // A complete form for a new strategy: name, path 1, row 1 every day 08:00 to 10:00, Cam1.
    void FillForm(const char* name)
    {
        Item<QLineEdit>(CSettingRecordDlg::IDC_EDIT_NAME)->setText(name);
        // Sets the alarm time to 60, a value that is accepted; 601 and 9 are the refused cases in
        // the refusal table.
        Item<QLineEdit>(CSettingRecordDlg::IDC_EDIT_DET_TIME)->setText("60");
        Browse(1, env.Home().File("d1"));
        Browse(2, "");
        Browse(3, "");
        // Combo index 7 is the every-day entry, stored as DayOfWeek 8.
        Row(1, true, 7, QTime(8, 0, 0), QTime(10, 0, 0));
        for (int r = 2; r <= 7; ++r)
            Row(r, false, 0, QTime(0, 0, 0), QTime(23, 59, 59));
        // Remove runs before Add, so Cam1 is never already in the strategy's list when it is
        // added.
        TickOnly({"Cam1"});
        page->OnBnClickedBtnRemoveDev();
        page->OnBnClickedBtnAddDev();
    }
    void Row(int r, bool ticked, int day, QTime from, QTime to)
    {
        // r is 1-based, and the control-id tables are indexed from 0.
        Item<QCheckBox>(CSettingRecordDlg::kRowCheck[r - 1])->setChecked(ticked);
        Item<QComboBox>(CSettingRecordDlg::kRowDays[r - 1])->setCurrentIndex(day);
        Item<QTimeEdit>(CSettingRecordDlg::kRowFrom[r - 1])->setTime(from);
        Item<QTimeEdit>(CSettingRecordDlg::kRowTo[r - 1])->setTime(to);
    }
    // Ticks exactly these cameras in both lists (all others unticked).
    void TickOnly(std::vector<std::string> names)
    {
        // Only the children of each tree's first top-level item are touched.
        for (QTreeWidget* tree : {page->m_treeAllDev, page->m_treeSchemeDev}) {
            QTreeWidgetItem* root = tree->topLevelItem(0);
            for (int i = 0; i < root->childCount(); ++i) {
                const bool want = std::find(names.begin(), names.end(), root->child(i)->text(0).toStdString()) != names.end();
                root->child(i)->setCheckState(0, want ? Qt::Checked : Qt::Unchecked);
            }
        }
    }
    std::vector<std::string> SchemeDevs()
    {
        std::vector<std::string> out;
        QTreeWidgetItem* root = page->m_hStrategyRoot;
        // Gives an empty list when the page has no strategy root.
        for (int i = 0; root && i < root->childCount(); ++i)
            out.push_back(root->child(i)->text(0).toStdString());
        return out;
    }
    // The raw text, so a refusal can be checked to leave the file byte for byte as it was.
    std::string File() { return ReadAll(env.Home().File("Config/RecInfo.xml")); }
    RecSchemeInfo* Scheme(const char* name)
    {
        for (RecSchemeInfo* s : g_lstRecSchemeInfo)
            if (std::string(s->SchemeName) == name)
                return s;
        // nullptr shows that a strategy is gone from the global list.
        return nullptr;
    }

    RecordTestEnv env;
    DevInfoRecord* cam1 = nullptr;
    DevInfoRecord* cam2 = nullptr;
    std::unique_ptr<CSettingRecordDlg> page;
    QString chosen;
};

} // namespace

TEST_F(RecordPage, RefusalsChangeNothing)
{
    Open();
    ASSERT_EQ(g_lstRecSchemeInfo.size(), 1u) << "the default strategy";
    EXPECT_EQ(page->m_pCurScheme, Scheme("Default Strategy"));
    // The default strategy comes from SetUp, so the page finds it and makes none.
    EXPECT_EQ(page->m_bDefaultSchemeCreated, 0) << "found, not made";
    FillForm("Existing");
    page->OnBnClickedBtnAddScheme();
    // The same message the other tests require after each accepted add; "Existing" becomes the
    // strategy the conflict case meets.
    ASSERT_EQ(page->m_strLastMessage, LoadStringW(791));
    // A strategy with Cam1 on Mondays 09:00 to 09:30 conflicts with "Existing" (every day 8 to 10).
    struct Case {
        const char* what;
        bool modify;
        std::function<void()> change;
        QString message;
    } cases[] = {
        {"Add without a name", false, [&] { Item<QLineEdit>(1048)->clear(); }, LoadStringW(787)},
        {"Add with a name in use", false, [&] { Item<QLineEdit>(1048)->setText("Existing"); }, LoadStringW(788)},
        {"Add without a path", false, [&] { Browse(1, ""); }, LoadStringW(789)},
        {"Add with an alarm time out of range, also for a schedule", false, [&] { Item<QLineEdit>(1055)->setText("601"); },
         LoadStringW(790)},
        {"Add with row 3 starting after its end", false, [&] { Row(3, true, 1, QTime(18, 0, 0), QTime(6, 0, 0)); },
         LoadStringW(750) + "3:" + LoadStringW(783)},
        {"Add without a time row", false, [&] { Row(1, false, 7, QTime(8, 0, 0), QTime(10, 0, 0)); }, LoadStringW(795)},
        {"Add with a conflicting camera", false, [&] { Row(1, true, 1, QTime(9, 0, 0), QTime(9, 30, 0)); },
         "Cam1 " + LoadStringW(784)},
        {"Add with a name too long for its field", false,
         [&] { Item<QLineEdit>(1048)->setText(QString(130, QChar(0x4E2D))); },   // 260 bytes in the file
         LoadStringW(60020).arg(LoadStringW(732)).arg(259)},
        {"Modify the default strategy's name", true, [&] { Item<QLineEdit>(1048)->setText("Renamed"); }, LoadStringW(797)},
        {"Modify without a name", true, [&] { Item<QLineEdit>(1048)->clear(); }, LoadStringW(779)},
        {"Modify without a path", true, [&] { Browse(1, ""); }, LoadStringW(781)},
        {"Modify with an alarm time out of range", true, [&] { Item<QLineEdit>(1055)->setText("9"); }, LoadStringW(782)},
    };
    const std::string file = File();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.modify) {
            page->ShowRecScheme(Scheme("Default Strategy"));
            Browse(1, env.Home().File("d1"));
        } else {
            FillForm("New");
        }
        c.change();
        // Cleared, so a refusal that set no message would fail the comparison.
        page->m_strLastMessage.clear();
        if (c.modify)
            page->OnBnClickedBtnModify();
        else
            page->OnBnClickedBtnAddScheme();
        EXPECT_EQ(page->m_strLastMessage, c.message);
        // Two strategies remain after each case: the default one and "Existing".
        EXPECT_EQ(g_lstRecSchemeInfo.size(), 2u);
        EXPECT_EQ(File(), file);
    }
    // Modify: a name another strategy has; no current strategy; the current one deleted.
    page->ShowRecScheme(Scheme("Existing"));
    // The alarm time goes back to 60 after the last case set 9, so the name is the only field left
    // to refuse.
    Item<QLineEdit>(1055)->setText("60");
    Item<QLineEdit>(1048)->setText("Default Strategy");
    page->OnBnClickedBtnModify();
    EXPECT_EQ(page->m_strLastMessage, LoadStringW(780));
    // Without device records no default strategy is shown: no current strategy.
    std::list<DevInfoRecord> devices = std::move(g_lstDevInfo);
    g_lstDevInfo.clear();
    {
        CSettingRecordDlg fresh;
        fresh.Create();
        fresh.OnBnClickedBtnModify();
        EXPECT_EQ(fresh.m_strLastMessage, LoadStringW(778));
        fresh.OnBnClickedBtnDelScheme();
        EXPECT_EQ(fresh.m_strLastMessage, LoadStringW(792));
    }
    g_lstDevInfo = std::move(devices);
    EXPECT_EQ(File(), file);
}

TEST_F(RecordPage, AddModifyDeleteAndTheDeletedStrategyStaysShown)
{
    Open();
    FillForm("Night");
    // A night across midnight needs two rows, since a row that starts after its end is refused
    // (row 3 in the refusal table).
    Row(1, true, 7, QTime(18, 0, 0), QTime(23, 59, 59));
    Row(2, true, 7, QTime(0, 0, 0), QTime(6, 0, 0));
    Item<QComboBox>(CSettingRecordDlg::IDC_COMBO_TRIGGER)->setCurrentIndex(1);
    // The trigger handler is called directly. After it, pre-record reads 10 and the alarm field is
    // enabled.
    page->OnCbnSelchangeComboTrigger();
    EXPECT_EQ(Item<QComboBox>(CSettingRecordDlg::IDC_COMBO_PREREC)->currentText(), "10");
    EXPECT_TRUE(Item<QLineEdit>(1055)->isEnabled());
    Item<QLineEdit>(1055)->setText("120");
    Item<QComboBox>(CSettingRecordDlg::IDC_COMBO_ONOFF)->setCurrentIndex(1);
    page->OnBnClickedBtnAddScheme();
    ASSERT_EQ(page->m_strLastMessage, LoadStringW(791));
    RecSchemeInfo* s = Scheme("Night");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(page->m_pCurScheme, s);
    EXPECT_EQ(s->StartType, 1);
    EXPECT_EQ(s->PreRecTime, 10);
    EXPECT_EQ(s->DetRecTime, 120);
    EXPECT_EQ(s->OnOff, 1);
    ASSERT_EQ(s->lstRecTime.size(), 2u);
    // The second ticked row is stored with TimeDuration 2, and its combo index 7 with DayOfWeek 8.
    EXPECT_EQ(s->lstRecTime.back().TimeDuration, 2);
    EXPECT_EQ(s->lstRecTime.back().DayOfWeek, 8);
    ASSERT_EQ(s->lstDev.size(), 1u);
    EXPECT_STREQ(s->lstDev.front().DevName, "Cam1");
    EXPECT_NE(File().find("<SchemeName>Night</SchemeName>"), std::string::npos);

    // Modify: the same record, the new content, saved.
    TickOnly({"Cam2"});
    page->OnBnClickedBtnAddDev();
    page->OnBnClickedBtnAddDev();
    // Cam1 stays from the add, and Cam2 appears once although Add was pressed twice.
    EXPECT_EQ(SchemeDevs(), (std::vector<std::string>{"Cam1", "Cam2"})) << "pressing Add twice adds a camera once";
    Item<QLineEdit>(1048)->setText("Night shift");
    page->OnBnClickedBtnModify();
    EXPECT_EQ(page->m_strLastMessage, LoadStringW(785));
    // The rename changes the same record in place; the pointer is unchanged.
    EXPECT_EQ(Scheme("Night shift"), s);
    EXPECT_EQ(s->lstDev.size(), 2u);
    EXPECT_NE(File().find("<SchemeName>Night shift</SchemeName>"), std::string::npos);

    // Delete: the strategy goes from the list and the file but stays valid while it is shown.
    page->OnBnClickedBtnDelScheme();
    EXPECT_EQ(page->m_strLastMessage, LoadStringW(793));
    EXPECT_EQ(Scheme("Night shift"), nullptr);
    EXPECT_EQ(File().find("Night shift"), std::string::npos);
    // After a delete the page still points at the removed record and can read it. A modify on it
    // is refused, and a second delete gives the same message again.
    ASSERT_EQ(page->m_pCurScheme, s);
    EXPECT_STREQ(page->m_pCurScheme->SchemeName, "Night shift");
    page->OnBnClickedBtnModify();
    EXPECT_EQ(page->m_strLastMessage, LoadStringW(786));
    page->OnBnClickedBtnDelScheme();
    EXPECT_EQ(page->m_strLastMessage, LoadStringW(793));
    EXPECT_EQ(g_lstRecSchemeInfo.size(), 1u);
    page->ShowRecScheme(Scheme("Default Strategy"));
    // Only the default strategy is left, and its delete button is disabled.
    EXPECT_FALSE(page->GetDlgItem(CSettingRecordDlg::IDC_BTN_DEL_SCHEME)->isEnabled());
}

TEST_F(RecordPage, StoragePathsAndDeviceLists)
{
    Open();
    Browse(1, env.Home().File("d1"));
    EXPECT_EQ(Item<QLineEdit>(1050)->text().toStdString(), env.Home().File("d1"));
    // The same folder again, also written another way, is refused; a short disk too.
    Browse(2, env.Home().File("d1/"));
    EXPECT_EQ(page->m_strLastMessage, LoadStringW(796));
    fs::create_directory_symlink(env.Home().File("d1"), env.Home().File("link"));
    // The link gets ample space, so space cannot be the reason for the refusal; it is refused as
    // the same folder as d1.
    env.SetSpace(env.Home().File("link"), true, 100 * kGiB);
    Browse(2, env.Home().File("link"));
    EXPECT_EQ(page->m_strLastMessage, LoadStringW(796));
    // A refused folder leaves the path field empty.
    EXPECT_TRUE(Item<QLineEdit>(1051)->text().isEmpty());
    Browse(2, env.Home().File("full"));
    EXPECT_EQ(page->m_strLastMessage, LoadStringW(777));
    EXPECT_TRUE(Item<QLineEdit>(1051)->text().isEmpty());
    Browse(2, env.Home().File("d2"));
    EXPECT_EQ(Item<QLineEdit>(1051)->text().toStdString(), env.Home().File("d2"));
    Browse(1, "");   // the folder browser cancelled: the one way to clear a path
    EXPECT_TRUE(Item<QLineEdit>(1050)->text().isEmpty());

    // A click on a list's root ticks all its cameras, a second one unticks them.
    QTreeWidgetItem* root = page->m_treeAllDev->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 2);
    page->OnNMClickTreeAllDev(root);
    EXPECT_EQ(root->child(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(root->child(1)->checkState(0), Qt::Checked);
    // The root is set to ticked before the second click, which then unticks its children.
    root->setCheckState(0, Qt::Checked);
    page->OnNMClickTreeAllDev(root);
    EXPECT_EQ(root->child(1)->checkState(0), Qt::Unchecked);
    // Remove takes the ticked cameras out of the strategy's list.
    TickOnly({"Cam1", "Cam2"});
    page->OnBnClickedBtnRemoveDev();
    page->OnBnClickedBtnAddDev();
    TickOnly({"Cam1"});
    page->OnBnClickedBtnRemoveDev();
    EXPECT_EQ(SchemeDevs(), std::vector<std::string>{"Cam2"});

    // The record state icons follow the message, posted only while the page is visible.
    EXPECT_EQ(RecordPageWindow(), 0u);
    page->show();
    EXPECT_EQ(RecordPageWindow(), page->GetSafeHwnd());
    cam2->bRecording = 1;
    PostMessage(page->GetSafeHwnd(), WM_REC_STATE_CHANGED, 0, 0);
    PumpEvents(50);
    // Cam2 is the first child of the strategy root, and its icon follows its bRecording flag after
    // the message.
    EXPECT_EQ(CDevTree::GetItemImage(page->m_hStrategyRoot->child(0)), ICON_RECORDING);
    cam2->bRecording = 0;
    page->hide();
    EXPECT_EQ(RecordPageWindow(), 0u);
}

TEST_F(RecordPage, DefaultStrategy)
{
    // With no strategies at all, opening the page must create the default one.
    for (RecSchemeInfo* s : g_lstRecSchemeInfo)
        delete s;
    g_lstRecSchemeInfo.clear();
    // Roots: local disks other than "/" that take 5 GiB and may be written, in mount order, three.
    const std::string h = env.Home().Path();
    for (const char* d : {"a", "b c", "ro", "small", "e", "f"})
        fs::create_directories(h + d);
    for (const char* d : {"a", "b c", "ro", "e", "f"})
        env.SetSpace(h + d, true, 6 * kGiB);
    env.SetSpace(h + "small", true, 4 * kGiB);
    const std::string mounts = "/dev/sda1 / ext4 rw 0 0\n"
                               "proc /proc proc rw 0 0\n"
                               "/dev/sdb1 " + h + "a ext4 rw,relatime 0 0\n"
                               "tmpfs " + h + "e tmpfs rw 0 0\n"
                               "/dev/sdc1 " + h + "ro xfs ro 0 0\n"
                               "/dev/sdd1 " + h + "small btrfs rw 0 0\n"
                               "/dev/sde1 " + h + "b\\040c ext4 rw 0 0\n"
                               "/dev/sdf1 " + h + "e ext4 rw 0 0\n"
                               "/dev/sdg1 " + h + "f ext4 rw 0 0\n";
    // Trace: "/" and /proc are skipped; a is taken; e's tmpfs line is skipped, but its later ext4
    // line counts; ro is mounted read-only; small has 4 GiB; "b\040c" is the mounts-file escape
    // for "b c". That leaves a, "b c" and e, while f would be a fourth root, over the limit of
    // three.
    EXPECT_EQ(CRecStrategyModel::DefaultStorageRoots(mounts, h + "app/"),
              (std::vector<std::string>{h + "a", h + "b c", h + "e"}));
    // A machine with one disk: the program folder's own disk when it has room, else nothing.
    env.SetSpace(h + "app/", true, 5 * kGiB);
    // With "/" as the only disk, the program folder qualifies at exactly 5 GiB free and is refused
    // at one byte less.
    EXPECT_EQ(CRecStrategyModel::DefaultStorageRoots("/dev/sda1 / ext4 rw 0 0\n", h + "app/"),
              std::vector<std::string>{h + "app/"});
    env.SetSpace(h + "app/", true, 5 * kGiB - 1);
    EXPECT_TRUE(CRecStrategyModel::DefaultStorageRoots("/dev/sda1 / ext4 rw 0 0\n", h + "app/").empty());

    // The strategy: every recordable camera, every day, off, saved, shown with delete disabled.
    env.AddCamera("Decoder", "10.0.7.3", 2);
    env.AddCamera("NVR", "N1", 4);   // the recorder's own record (channel 0)
    DevInfoRecord& ch = env.AddCamera("Channel-1", "N1", 4);
    ch.CurNVRChannel = 1;
    Open();
    RecSchemeInfo* s = Scheme("Default Strategy");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(page->m_bDefaultSchemeCreated, 1);
    EXPECT_EQ(page->m_pCurScheme, s);
    EXPECT_EQ(s->OnOff, 0);
    EXPECT_EQ(s->StorageScheme, 1);
    EXPECT_EQ(s->RecFileTime, 1800);
    EXPECT_EQ(s->RecStreamType, 1);
    ASSERT_EQ(s->lstRecTime.size(), 1u);
    EXPECT_EQ(s->lstRecTime.front().DayOfWeek, 8);
    EXPECT_EQ(s->lstRecTime.front().EndTime.nSeconds, 86399);
    std::vector<std::string> names;
    for (const DevInfoRecord& d : s->lstDev)
        names.push_back(d.DevName);
    EXPECT_EQ(names, (std::vector<std::string>{"Cam1", "Cam2", "Channel-1"}));
    // The channel is stored as "Channel-1" but shown as "N1-Channel-1", with the device id in
    // front as for type-4 folder names.
    EXPECT_EQ(SchemeDevs(), (std::vector<std::string>{"Cam1", "Cam2", "N1-Channel-1"}));
    EXPECT_FALSE(page->GetDlgItem(CSettingRecordDlg::IDC_BTN_DEL_SCHEME)->isEnabled());
    EXPECT_NE(File().find("<SchemeName>Default Strategy</SchemeName>"), std::string::npos);
    // A camera added later joins it once (by name); a second page finds it and makes none.
    DevInfoRecord later = *cam1;
    CopyText(later.DevId, "10.0.7.9");
    page->AddDevToDefaultScheme(later);
    CopyText(later.DevName, "Cam9");
    page->AddDevToDefaultScheme(later);
    // The first add is ignored because a "Cam1" is already present, despite the new id. "Cam9"
    // joins, giving Cam1, Cam2, Channel-1 and Cam9.
    EXPECT_EQ(s->lstDev.size(), 4u);
    CSettingRecordDlg second;
    second.Create();
    EXPECT_EQ(second.m_bDefaultSchemeCreated, 0);
    EXPECT_EQ(second.m_pCurScheme, s);
    EXPECT_EQ(g_lstRecSchemeInfo.size(), 1u);
}

TEST(RecordConflicts, SegmentsThatMeet)
{
    auto scheme = [](std::vector<RecTime> t) {
        RecSchemeInfo s;
        for (const RecTime& r : t)
            s.lstRecTime.push_back(r);
        return s;
    };
    using E = RecordTestEnv;
    struct Case {
        RecTime a, b;
        int want;
    } cases[] = {
        {E::Seg(1, 2, "08:00:00", "12:00:00"), E::Seg(1, 2, "12:00:00", "18:00:00"), -1},   // the ends touch
        {E::Seg(1, 2, "08:00:00", "12:00:00"), E::Seg(1, 2, "12:00:01", "18:00:00"), 0},
        {E::Seg(1, 8, "10:00:00", "11:00:00"), E::Seg(1, 5, "10:30:00", "12:00:00"), -1},   // every day meets any day
        {E::Seg(1, 2, "10:00:00", "11:00:00"), E::Seg(1, 3, "10:00:00", "11:00:00"), 0},    // Monday, Tuesday
        {E::Seg(1, 2, "08:00:00", "18:00:00"), E::Seg(1, 2, "09:00:00", "10:00:00"), -1},   // inside
        {E::Seg(1, 2, "09:00:00", "10:00:00"), E::Seg(1, 2, "08:00:00", "18:00:00"), -1},   // covering
    };
    for (const Case& c : cases)
        EXPECT_EQ(CRecStrategyModel::IsRecTimeConflict(scheme({c.a}), scheme({c.b})), c.want);
}

TEST_F(RecordPage, ModifyKeepsAShownCamerasPicture)
{
    if (!CDevSimRtsp::Available())
        GTEST_SKIP() << "built without GStreamer's RTSP server";
    CDevSim sim;
    DevSimDeviceConfig cfg;
    cfg.address = "127.0.0.4";
    // The ports are given as 0; the video port the simulator ends up with is read back from its
    // config below.
    cfg.cmdPort = 0;
    cfg.videoPort = 0;
    cfg.password = "pw";
    cfg.rtsp = true;
    ASSERT_EQ(sim.AddDevice(cfg), 0);
    CopyText(cam1->IPAddr, "127.0.0.4");
    CopyText(cam1->LoginName, "admin");
    CopyText(cam1->LoginPsw, "pw");
    cam1->VideoPort = sim.GetDevice(0).config.videoPort;
    cam1->RtpOverRtsp = 1;
    CVideoWnd wnd(nullptr, 0, 0);
    wnd.MoveWnd(0, 0, 324, 184);
    wnd.show();
    DevInfoRecord ask = *cam1;
    ASSERT_EQ(wnd.AddWatch(&ask, 0), 0);
    // Waits up to 30 s for the window's RTSP pull to run. Its stream id is kept to check that the
    // modify leaves it alone.
    ASSERT_TRUE(WaitUntil([&] { return cam1->pRtspEvent1->m_bPollRun.load() != 0; }, 30000));
    const int pull = cam1->pRtspEvent1->m_lStreamId;

    // Monday 09:00 on a running clock lies inside the every-day 08:00 to 10:00 row of FillForm.
    WallClock::Set(2024, 5, 6, 9, 0, 0, true);
    Open();
    FillForm("Day");
    Item<QComboBox>(CSettingRecordDlg::IDC_COMBO_ONOFF)->setCurrentIndex(1);
    page->OnBnClickedBtnAddScheme();
    ASSERT_EQ(page->m_strLastMessage, LoadStringW(791));
    // Keeps the default strategy off, so only "Day" can start Cam1 recording.
    Scheme("Default Strategy")->OnOff = 0;
    CRecSchemeManager engine;
    // Passes are run until Cam1 records, for at most 30 s.
    ASSERT_TRUE(WaitUntil([&] { engine.RunPass(); return cam1->bRecording == 1; }, 30000)) << env.Log();
    ASSERT_TRUE(cam1->pRtspEvent1->m_bRecording);

    Item<QComboBox>(CSettingRecordDlg::IDC_COMBO_FILE_TIME)->setCurrentIndex(0);
    // The modify stops the recording but not the stream the window shows. Combo index 0 gives a
    // file time of 600.
    page->OnBnClickedBtnModify();
    EXPECT_EQ(page->m_strLastMessage, LoadStringW(785));
    EXPECT_EQ(cam1->bRecording, 0);
    EXPECT_FALSE(cam1->pRtspEvent1->m_bRecording);
    EXPECT_EQ(cam1->pRtspEvent1->m_lStreamId, pull) << "the window keeps its stream";
    EXPECT_EQ(cam1->lStreamId1, pull);
    EXPECT_EQ(Scheme("Day")->RecFileTime, 600);
    // The next pass records the shown stream again, with the new file length.
    engine.RunPass();
    EXPECT_EQ(cam1->bRecording, 1);
    EXPECT_EQ(cam1->pRtspEvent1->m_nRecFileSecs, 600);
    // Stops the window's watch before the simulator and the window are destroyed.
    wnd.StopWatch(0);
}
