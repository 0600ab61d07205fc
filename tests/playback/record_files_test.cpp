// The record search page on a record tree of the local disks written by the project's recorder
// from real H.264 (two strategies over three storage paths, the three type folders): the file
// search's filters and order, the day map and the day's files, paging, download folders, a result
// row played in a player, playback by time through a day's files, and a file being recorded.
#include "PlaybackTestEnv.h"

#include "platform/WallClock.h"
#include "recording/RecordFolders.h"
#include "relay/RecordFolderFiles.h"

#include <QTest>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Record files of 1 picture a second: their lengths are their picture counts.
struct Sources {
    // Paths of the three generated record files: 120, 1200 and 1800 pictures at one a second, so
    // 2, 20 and 30 minutes long. SetUp refuses to run a test if any of them is empty.
    std::string s120, s1200, s1800;
};
// Built once per suite in SetUpTestSuite and deleted in TearDownTestSuite, so the H.264 encoding
// is done once and every test copies from it.
Sources* g_src = nullptr;
// Holds the three sources. It is deleted after g_src, and the QTemporaryDir removes its folder
// with the files when it is destroyed.
QTemporaryDir* g_srcDir = nullptr;

// The day the record tree is written for. The neighbouring days kD - 1 and kD + 1 (2 and 4) stay
// inside the same month, so no date arithmetic wraps.
constexpr int kY = 2024, kM = 5, kD = 3;

// Each test gets a fresh PlaybackTestEnv, with its own device list, strategies and home folder,
// and three storage paths P1, P2 and P3 under that home.
class RecordFilesTest : public ::testing::Test {
protected:
    // Writes the sources into the separate subfolders a, b and c of one temporary folder. The
    // copies in the tests keep these lengths under new names.
    static void SetUpTestSuite()
    {
        g_srcDir = new QTemporaryDir;
        g_src = new Sources;
        const std::string base = g_srcDir->path().toStdString();
        // The third argument is the picture rate. With 1 a second, 120 pictures give a 120-second
        // file, which the day map turns into two minutes.
        g_src->s120 = WriteRecordFile(base + "/a", 120, 1);
        g_src->s1200 = WriteRecordFile(base + "/b", 1200, 1);
        g_src->s1800 = WriteRecordFile(base + "/c", 1800, 1);
    }
    static void TearDownTestSuite()
    {
        delete g_src;
        delete g_srcDir;
    }

    // A failed source write would make every length check below meaningless, so each test stops
    // here first.
    void SetUp() override
    {
        ASSERT_FALSE(g_src->s120.empty());
        ASSERT_FALSE(g_src->s1200.empty());
        ASSERT_FALSE(g_src->s1800.empty());
        // The order matters: paths[0] is P1, paths[1] is P2 and paths[2] is P3, and MakeCamTree
        // and the strategies index them that way.
        for (const char* p : {"P1", "P2", "P3"})
            paths.push_back(env.Home().File(std::string("store/") + p));
    }

    // Copies a source file (or makes an empty one for "") under a name into a day folder.
    std::string Put(const std::string& storage, const char* dev, const char* type, int y, int m, int d, const char* name,
                    const std::string& source)
    {
        const std::string folder = RecordDayFolder(storage.c_str(), dev, type, y, m, d);
        fs::create_directories(folder);
        const std::string path = folder + name;
        // An empty source gives a zero-length file. The 12:00 file uses this (it must mark no
        // minute) and so do the 45 paging files.
        if (source.empty())
            WriteAll(path, "");
        else
            fs::copy_file(source, path, fs::copy_options::overwrite_existing);
        return path;
    }

    // The tree of camera Cam1: strategy S1 (schedule) over P1 and P2, strategy S2 (motion) over
    // P2 and P3.
    DevInfoRecord& MakeCamTree()
    {
        // The serial SN-1 is what the serial-only day lookup in DayMapMarksRealLengths… finds the
        // camera by.
        DevInfoRecord& cam = env.AddDevice("Cam1", "ID-CAM1", "10.0.0.1", 1, 0, "SN-1");
        // S1 (type 0) and S2 (type 1) share P2. The one-day range search expects the motion file
        // on P2 only once, so a shared path is not listed twice.
        env.AddScheme("S1", 0, {&cam}, {paths[0], paths[1]});
        env.AddScheme("S2", 1, {&cam}, {paths[1], paths[2]});
        const std::string& P1 = paths[0];
        // The names are start times. A file starting at 08:30:15 and 120 s long covers minutes
        // 08:30 and 08:31 of the day map.
        Put(P1, "Cam1", "Schedule", kY, kM, kD, "083015-vv1.avi", g_src->s120);
        Put(P1, "Cam1", "Schedule", kY, kM, kD, "090000-vv1.avi", g_src->s1200);
        // By the filter cases, "av" names count as audio and video and "vv" names as video only;
        // the trailing 1 is the main stream and 2 the sub stream.
        Put(P1, "Cam1", "Schedule", kY, kM, kD, "101010-av2.avi", g_src->s120);
        Put(P1, "Cam1", "Schedule", kY, kM, kD, "120000-vv1.avi", "");
        // 23:50:00 plus 1800 s reaches past midnight. The day map marks only up to 23:59, but the
        // day's file list keeps the full 1800 s.
        Put(P1, "Cam1", "Schedule", kY, kM, kD, "235000-vv1.avi", g_src->s1800);
        // An hour of 25 is no time of day. Together with the upper-case .AVI name and the folder
        // below, the searches expect it to be left out: the day's list has 7 entries, not 10.
        Put(P1, "Cam1", "Schedule", kY, kM, kD, "250000-vv1.avi", g_src->s120);
        Put(P1, "Cam1", "Schedule", kY, kM, kD, "070000-vv1.AVI", g_src->s120);
        fs::create_directories(RecordDayFolder(P1.c_str(), "Cam1", "Schedule", kY, kM, kD) + "060000-vv1.avi");
        // The motion file on P2 overlaps the schedule file of 09:00 on P1. The day map shows
        // motion in its minutes 09:05 and 09:06.
        Put(paths[1], "Cam1", "Motion", kY, kM, kD, "090500-av1.avi", g_src->s120);
        Put(paths[2], "Cam1", "IO", kY, kM, kD, "100000-vv2.avi", g_src->s120);
        // Files of the day before and the day after test ranges that cross midnight. 01:30:00 lies
        // outside the search range, which ends at 01:00.
        Put(P1, "Cam1", "Schedule", kY, kM, kD - 1, "220000-vv1.avi", g_src->s120);
        Put(P1, "Cam1", "Schedule", kY, kM, kD - 1, "230000-vv1.avi", g_src->s120);
        Put(P1, "Cam1", "Schedule", kY, kM, kD + 1, "005959-vv1.avi", g_src->s120);
        Put(P1, "Cam1", "Schedule", kY, kM, kD + 1, "013000-vv1.avi", g_src->s120);
        return cam;
    }

    // The page reads the disk on its worker: its rows and time-bar maps come when that is done.
    static void Settle(CSearchRecDlg& p) { ASSERT_TRUE(WaitUntil([&] { return !p.LocalScanPending(); }, 60000)); }

    // The search reads both edits when OnBnClickedBtnSearch runs, so a range must be set before
    // each search.
    void SetRange(CSearchRecDlg& p, QDateTime from, QDateTime to)
    {
        p.m_dtStart.setDateTime(from);
        p.m_dtEnd.setDateTime(to);
    }
    // Keeps what follows the last '/'. A path without one gives npos + 1, which is 0, so the whole
    // string is kept.
    static std::vector<std::string> Names(const std::vector<RecFileEntry>& files)
    {
        std::vector<std::string> out;
        for (const RecFileEntry& f : files)
            out.push_back(f.strPath.substr(f.strPath.rfind('/') + 1));
        return out;
    }
    static RecDayInfo DayOf(const DevInfoRecord& d, int y, int m, int day, int channel = 0)
    {
        RecDayInfo info;
        CopyText(info.szDevAddr, d.IPAddr);
        CopyText(info.szDevSN, d.DevSN);
        info.nYear = static_cast<uint16_t>(y);
        info.nMonth = static_cast<uint16_t>(m);
        info.nDay = static_cast<uint8_t>(day);
        info.nChannel = channel;
        info.Clear();
        return info;
    }
    // The player's file and the position it has handed on (ms), once it has played something.
    static bool WaitPlaying(CPlayBackAtl* p, const std::string& file, int ms = 60000)
    {
        return WaitUntil([&] { return p->FilePath() == file && p->GetStats().positionMs >= 0; }, ms);
    }

    PlaybackTestEnv env;
    std::vector<std::string> paths;
};

} // namespace

// The range runs from 21:00 of the day before to 01:00 of the day after. It takes in 22:00, 23:00
// and 00:59:59 of those days but not 01:30:00.
TEST_F(RecordFilesTest, FileSearchFiltersRangeAndOrder)
{
    MakeCamTree();
    CSearchRecDlg& p = env.Page();
    p.SetSearchDevInfo(&g_lstDevInfo.front());
    const qint64 size1200 = static_cast<qint64>(fs::file_size(g_src->s1200));
    const QDateTime from(QDate(kY, kM, kD - 1), QTime(21, 0, 0)), to(QDate(kY, kM, kD + 1), QTime(1, 0, 0));
    // In these cases "-1" leaves a size bound open. The expected names run in time order across
    // the three days, whichever storage path holds them.
    struct Case {
        const char* name;
        int type, media, stream;
        std::string minSize, maxSize;
        std::vector<std::string> expected;
    } cases[] = {
        {"video, every type and stream", 0, 0, 0, "-1", "-1",
         {"220000-vv1.avi", "230000-vv1.avi", "083015-vv1.avi", "090000-vv1.avi", "100000-vv2.avi", "120000-vv1.avi",
          "235000-vv1.avi", "005959-vv1.avi"}},
        {"audio and video", 0, 1, 0, "-1", "-1", {"090500-av1.avi", "101010-av2.avi"}},
        {"schedule, main stream", 1, 0, 1, "-1", "-1",
         {"220000-vv1.avi", "230000-vv1.avi", "083015-vv1.avi", "090000-vv1.avi", "120000-vv1.avi", "235000-vv1.avi",
          "005959-vv1.avi"}},
        {"input alarm, sub stream", 2, 0, 2, "-1", "-1", {"100000-vv2.avi"}},
        {"motion, audio and video", 3, 1, 0, "-1", "-1", {"090500-av1.avi"}},
        {"at least the 20-minute file's size", 0, 0, 0, std::to_string(size1200), "-1", {"090000-vv1.avi", "235000-vv1.avi"}},
        {"an empty maximum passes empty files only", 0, 0, 0, "-1", "", {"120000-vv1.avi"}},
    };
    // Every filter is set again in each case, so no case depends on the one before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRange(p, from, to);
        p.m_cmbType.setCurrentIndex(c.type);
        p.m_cmbMedia.setCurrentIndex(c.media);
        p.m_cmbStream.setCurrentIndex(c.stream);
        // With the minimum at size1200, the 1200 s file itself passes, so the bound is inclusive.
        // Only it and the 1800 s file are left.
        p.m_editMinSize.setText(QString::fromStdString(c.minSize));
        p.m_editMaxSize.setText(QString::fromStdString(c.maxSize));
        p.OnBnClickedBtnSearch();
        Settle(p);
        EXPECT_EQ(Names(p.m_lstRecFile), c.expected);
        ASSERT_EQ(p.m_ctrlList.rowCount(), static_cast<int>(c.expected.size()));
        // A row: path and size.
        const RecFileEntry& first = p.m_lstRecFile.front();
        // Column 0 holds the full path and column 1 the size in bytes on disk.
        EXPECT_EQ(p.m_ctrlList.GetItemText(0, 0).toStdString(), first.strPath);
        EXPECT_EQ(p.m_ctrlList.GetItemText(0, 1).toStdString(), std::to_string(fs::file_size(first.strPath)));
    }
    // A one-day range applies both of its bounds; the shared storage path P2 is searched once.
    p.m_cmbType.setCurrentIndex(0);
    // Type 0, audio and video, either stream. The maximum was left "" by the last case, so it is
    // opened again here.
    p.m_cmbMedia.setCurrentIndex(1);
    p.m_cmbStream.setCurrentIndex(0);
    p.m_editMaxSize.setText("-1");
    // The range 09:00 to 10:00 keeps 090500-av1 and drops 101010-av2, which starts after the end,
    // so the upper bound applies as well as the lower.
    SetRange(p, QDateTime(QDate(kY, kM, kD), QTime(9, 0, 0)), QDateTime(QDate(kY, kM, kD), QTime(10, 0, 0)));
    p.OnBnClickedBtnSearch();
    Settle(p);
    EXPECT_EQ(Names(p.m_lstRecFile), (std::vector<std::string>{"090500-av1.avi"}));

    // The end before the start: 491, and the rows stay.
    SetRange(p, QDateTime(QDate(kY, kM, kD), QTime(12, 0, 0)), QDateTime(QDate(kY, kM, kD), QTime(11, 0, 0)));
    // The rows of the last search (one row) stay, and the page shows the message it loads as
    // string 491.
    p.OnBnClickedBtnSearch();
    Settle(p);
    EXPECT_EQ(env.Msg(), LoadStringW(491));
    EXPECT_EQ(p.m_ctrlList.rowCount(), 1);
}

// The compare_exchange from 0 to 1 lets only the first folder listing hang. It spins for up to
// 50000 × 100 µs, about 5 s, until state becomes 2. Every later listing passes straight through.
TEST_F(RecordFilesTest, ASecondSearchTakesThePlaceOfOneThatStillReads)
{
    MakeCamTree();
    CSearchRecDlg& p = env.Page();
    p.SetSearchDevInfo(&g_lstDevInfo.front());
    SetRange(p, QDateTime(QDate(kY, kM, kD), QTime(0, 0, 0)), QDateTime(QDate(kY, kM, kD), QTime(23, 59, 59)));
    // The first search hangs in its first folder listing, as on a share that does not answer.
    std::atomic<int> state{0};   // 1 hanging, 2 let go
    SetFolderListingHook([&state](const std::string&) {
        int expected = 0;
        if (state.compare_exchange_strong(expected, 1))
            for (int i = 0; i < 50000 && state != 2; ++i)
                usleep(100);
    });
    // This first search would list the av files. The second search below asks for video, so the
    // video-only result shows the first search's rows were dropped.
    p.m_cmbMedia.setCurrentIndex(1);   // audio and video
    p.OnBnClickedBtnSearch();
    ASSERT_TRUE(WaitUntil([&] { return state == 1; }, 60000));
    // The page goes on meanwhile; the second search (video) replaces the first.
    EXPECT_TRUE(p.LocalScanPending());
    // While the first search's worker hangs, the GUI thread goes on running these calls and no
    // rows have arrived.
    EXPECT_EQ(p.m_ctrlList.rowCount(), 0);
    p.m_cmbMedia.setCurrentIndex(0);
    p.OnBnClickedBtnSearch();
    // Lets the hung listing go. Settle then waits until no scan is pending.
    state = 2;
    Settle(p);
    // The hook captures the local state by reference, so it is removed before the test returns.
    SetFolderListingHook(nullptr);
    const std::vector<std::string> video = {"083015-vv1.avi", "090000-vv1.avi", "100000-vv2.avi", "120000-vv1.avi",
                                            "235000-vv1.avi"};
    EXPECT_EQ(Names(p.m_lstRecFile), video);
    EXPECT_EQ(p.m_ctrlList.rowCount(), static_cast<int>(video.size()));
}

TEST_F(RecordFilesTest, DayMapMarksRealLengthsAlarmOverScheduleAndListsTheDayInTimeOrder)
{
    const DevInfoRecord& cam = MakeCamTree();
    RecDayInfo day = DayOf(cam, kY, kM, kD);
    // Returns 1 for this day, which has files.
    EXPECT_EQ(CSearchRecDlg::SearchLocalRecByDate(day), 1);
    // The minute map is indexed by minute of the day, h × 60 + m. In the cases below 'A' marks
    // schedule, 'B' motion or input alarm, and 'C' no record.
    auto at = [&](int h, int m) { return day.szMinuteMap[h * 60 + m]; };
    struct Minute {
        int h, m;
        char letter;
    } minutes[] = {
        {8, 29, 'C'}, {8, 30, 'A'}, {8, 31, 'A'}, {8, 32, 'C'},    // two minutes from 08:30:15
        {9, 0, 'A'},  {9, 4, 'A'},  {9, 5, 'B'},  {9, 6, 'B'},     // motion over schedule
        {9, 7, 'A'},  {9, 19, 'A'}, {9, 20, 'C'},                  // 1200 s count as 20 minutes, not 30
        {10, 0, 'B'}, {10, 1, 'B'}, {10, 2, 'C'},                  // input alarm of a third path
        {10, 10, 'A'}, {10, 11, 'A'}, {12, 0, 'C'},                // the empty file marks nothing
        {23, 49, 'C'}, {23, 50, 'A'}, {23, 59, 'A'},               // 30 minutes from 23:50 end at midnight
        {7, 0, 'C'},  {6, 0, 'C'},                                 // upper-case name, a folder
    };
    for (const Minute& m : minutes)
        EXPECT_EQ(at(m.h, m.m), m.letter) << m.h << ":" << m.m;
    struct File {
        const char* name;
        int seconds, start;
    } files[] = {{"083015-vv1.avi", 120, 30615},    {"090000-vv1.avi", 1200, 32400}, {"090500-av1.avi", 120, 32700},
                 {"100000-vv2.avi", 120, 36000},    {"101010-av2.avi", 120, 36610},  {"120000-vv1.avi", 0, 43200},
                 {"235000-vv1.avi", 1800, 85800}};
    ASSERT_EQ(day.lstDayFiles.size(), std::size(files));
    for (size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(files[i].name);
        EXPECT_EQ(day.lstDayFiles[i].strPath.substr(day.lstDayFiles[i].strPath.rfind('/') + 1), files[i].name);
        EXPECT_EQ(day.lstDayFiles[i].nSeconds, files[i].seconds);
        EXPECT_EQ(day.lstDayFiles[i].nStartSecond, files[i].start);
    }
    // Another channel of the address matches nothing; the serial alone finds the camera.
    RecDayInfo none = DayOf(cam, kY, kM, kD);
    // With no serial and an address the camera does not have, neither key matches.
    none.szDevSN[0] = 0;
    CopyText(none.szDevAddr, "10.0.0.99");
    CSearchRecDlg::SearchLocalRecByDate(none);
    EXPECT_TRUE(none.lstDayFiles.empty());
    EXPECT_FALSE(none.HasRecords());
    RecDayInfo bySerial = DayOf(cam, kY, kM, kD);
    // With the address empty, the serial alone matches, and all 7 files come back.
    bySerial.szDevAddr[0] = 0;
    CSearchRecDlg::SearchLocalRecByDate(bySerial);
    EXPECT_EQ(bySerial.lstDayFiles.size(), std::size(files));
}

TEST_F(RecordFilesTest, ChannelsAreFoundByAddressAndChannelAndUnheldDevicesAreRefused)
{
    // N7 and N8 share the name Door. Their folders are "<id>-<name>", so only the id tells them
    // apart.
    DevInfoRecord& n7 = env.AddDevice("Door", "N7", "10.0.0.9", 4, 2);
    DevInfoRecord& n8 = env.AddDevice("Door", "N8", "10.0.0.8", 4, 2);
    DevInfoRecord& alone = env.AddDevice("Nowhere", "ID-NONE", "10.0.0.5", 1);
    env.AddScheme("S1", 0, {&n8, &n7}, {paths[0]});
    Put(paths[0], "N7-Door", "Schedule", kY, kM, kD, "080000-vv1.avi", g_src->s120);
    Put(paths[0], "N8-Door", "Schedule", kY, kM, kD, "090000-vv1.avi", g_src->s120);
    CSearchRecDlg& p = env.Page();
    SetRange(p, QDateTime(QDate(kY, kM, kD), QTime(0, 0, 0)), QDateTime(QDate(kY, kM, kD), QTime(23, 59, 59)));
    p.SetSearchDevInfo(&n7);
    p.OnBnClickedBtnSearch();
    Settle(p);
    // Only N7's file comes back, from the N7-Door folder, although both devices are in the same
    // strategy.
    EXPECT_EQ(Names(p.m_lstRecFile), (std::vector<std::string>{"080000-vv1.avi"}));
    EXPECT_NE(p.m_lstRecFile.front().strPath.find("/N7-Door/"), std::string::npos);
    // This device is in no strategy. The search shows the message loaded as string 492 and leaves
    // the list and the page label empty.
    p.SetSearchDevInfo(&alone);
    p.OnBnClickedBtnSearch();
    Settle(p);
    EXPECT_EQ(env.Msg(), LoadStringW(492));
    EXPECT_EQ(p.m_ctrlList.rowCount(), 0);
    EXPECT_TRUE(p.m_lblStatus.text().isEmpty());
}

TEST_F(RecordFilesTest, FortyFiveResultsMakeThreePages)
{
    DevInfoRecord& cam = env.AddDevice("Cam1", "ID-CAM1", "10.0.0.1", 1);
    env.AddScheme("S1", 0, {&cam}, {paths[0]});
    for (int i = 0; i < 45; ++i) {
        char name[32];
        // 45 names from 000000 to 000044: zero-length files one second apart, all in one day.
        std::snprintf(name, sizeof name, "0000%02d-vv1.avi", i);
        Put(paths[0], "Cam1", "Schedule", kY, kM, kD, name, "");
    }
    CSearchRecDlg& p = env.Page();
    SetRange(p, QDateTime(QDate(kY, kM, kD), QTime(0, 0, 0)), QDateTime(QDate(kY, kM, kD), QTime(23, 59, 59)));
    p.SetSearchDevInfo(&cam);
    p.OnBnClickedBtnSearch();
    Settle(p);
    // At 20 rows a page, 45 files give pages of 20, 20 and 5.
    EXPECT_EQ(p.m_nPageCount, 3);
    EXPECT_EQ(p.m_ctrlList.rowCount(), 20);
    EXPECT_FALSE(p.m_btnPrev.isEnabled());
    EXPECT_TRUE(p.m_btnNext.isEnabled());
    EXPECT_EQ(p.m_lblStatus.text(), QStringLiteral("Total 3 Pages, Current Page 1 Pages"));
    p.OnBnClickedBtnNextPage();
    p.OnBnClickedBtnNextPage();
    // On page 3 the rows are files 40 to 44, and Next is disabled on the last page.
    ASSERT_EQ(p.m_ctrlList.rowCount(), 5);
    EXPECT_TRUE(p.m_ctrlList.GetItemText(0, 0).endsWith("000040-vv1.avi"));
    EXPECT_TRUE(p.m_ctrlList.GetItemText(4, 0).endsWith("000044-vv1.avi"));
    EXPECT_FALSE(p.m_btnNext.isEnabled());
    p.OnBnClickedBtnPrePage();
    p.OnBnClickedBtnPrePage();
    EXPECT_TRUE(p.m_ctrlList.GetItemText(0, 0).endsWith("000000-vv1.avi"));
    EXPECT_FALSE(p.m_btnPrev.isEnabled());
    // Two Prev clicks return to page 1, where Prev is disabled.
    EXPECT_EQ(p.m_nCurPage, 1);
}

TEST_F(RecordFilesTest, DownloadFoldersFollowTheStrategiesAndStayInsideTheirTree)
{
    DevInfoRecord& held = env.AddDevice("Cam1", "ID-CAM1", "10.0.0.1", 1);
    // This device is in no strategy. The slashes of its id become '_' in the folder under the
    // home's Record folder.
    DevInfoRecord& loose = env.AddDevice("Cam2", "../../escape", "10.0.0.2", 1);
    DevInfoRecord& channel = env.AddDevice("Door", "N7", "10.0.0.9", 4, 2);
    // The first storage path of S1 is empty, so held devices take P2, the next one.
    env.AddScheme("S1", 0, {&held, &channel}, {"", paths[1]});
    CSearchRecDlg& p = env.Page();
    p.SetSearchDevInfo(&loose);
    // Only chosen: the folder may be on a share, so the page leaves making it to the download.
    EXPECT_EQ(p.m_strDownloadFolder, env.Home().Path() + "Record/.._.._escape/Remotion/");
    EXPECT_FALSE(IsFolderExist(p.m_strDownloadFolder.c_str()));
    p.SetSearchDevInfo(&held);
    // The folder is only chosen here: IsFolderExist stays false for it.
    EXPECT_EQ(p.m_strDownloadFolder, paths[1] + "/Record/Cam1/Remotion/");
    EXPECT_FALSE(IsFolderExist(p.m_strDownloadFolder.c_str()));
    p.SetSearchDevInfo(&channel);
    EXPECT_EQ(p.m_strDownloadFolder, paths[1] + "/Record/N7-Door/Remotion/");
    // A device's path names only the file: its folders and ".." never leave the download folder.
    // (A local row's path is its own.)
    EXPECT_EQ(p.LocalPathOfRow("/mnt/sd/a.avi"), "/mnt/sd/a.avi");
    // With device rows, only the last path part is kept under the download folder. A last part of
    // ".." or an empty one becomes "_".
    p.m_bDeviceRows = 1;
    EXPECT_EQ(p.LocalPathOfRow("/mnt/sd/../../etc/passwd"), p.m_strDownloadFolder + "passwd");
    EXPECT_EQ(p.LocalPathOfRow("/mnt/sd/.."), p.m_strDownloadFolder + "_");
    EXPECT_EQ(p.LocalPathOfRow("/mnt/sd/"), p.m_strDownloadFolder + "_");
}

TEST_F(RecordFilesTest, AResultRowPlaysInTheChosenPlayer)
{
    MakeCamTree();
    CSearchRecDlg& p = env.Page();
    SetRange(p, QDateTime(QDate(kY, kM, kD), QTime(0, 0, 0)), QDateTime(QDate(kY, kM, kD), QTime(23, 59, 59)));
    p.SetSearchDevInfo(&g_lstDevInfo.front());
    p.OnBnClickedBtnSearch();
    Settle(p);
    ASSERT_GE(p.m_ctrlList.rowCount(), 3);
    // Row 0 goes to player 0, the selected one. m_nPlayerRow maps each player to the row it plays,
    // and -1 means none.
    p.m_ctrlList.selectRow(0);
    p.OnNMDblclkListRecord();
    CPlayBackAtl* p0 = p.Player(0);
    ASSERT_TRUE(WaitPlaying(p0, p.m_lstRecFile[0].strPath));
    // A decoded frame in the player's render shows a picture was made, not only that the file was
    // opened.
    ASSERT_TRUE(WaitUntil([&] { return p0->Render()->GetStats(p0->RenderId()).videoDecoded > 0; }, 60000)) << "a picture";
    EXPECT_EQ(p.m_nPlayerRow[0], 0);
    // The selected player busy: the next row takes the first free one; the status column names them.
    p.m_ctrlList.selectRow(1);
    p.OnNMDblclkListRecord();
    ASSERT_TRUE(WaitPlaying(p.Player(1), p.m_lstRecFile[1].strPath));
    // Calls the status timer's handler directly, so the status column is written without waiting
    // for the timer. The windows are numbered from 1.
    p.OnTimer(CSearchRecDlg::TIMER_PLAY_STATUS);
    EXPECT_EQ(p.m_ctrlList.GetItemText(0, 3), QStringLiteral("Window1:Playing..."));
    EXPECT_EQ(p.m_ctrlList.GetItemText(1, 3), QStringLiteral("Window2:Playing..."));
    EXPECT_EQ(p.m_ctrlList.GetItemText(2, 3), QString());
    // One player shown and busy: a double click does nothing, although hidden players are free.
    p.SetPlayerWndCount(1);
    p.m_ctrlList.selectRow(2);
    p.OnNMDblclkListRecord();
    PumpEvents(200);
    EXPECT_EQ(p.Player(2)->PlayBackGetState(), 0);
    EXPECT_EQ(p.Player(3)->PlayBackGetState(), 0);
    EXPECT_EQ(p.m_nPlayerRow[2], -1);
    // A stopped player's row is written empty.
    p0->PlayerCommand(PBC_STOP, 0);
    // After PBC_STOP the next status pass writes row 0's status empty.
    p.OnTimer(CSearchRecDlg::TIMER_PLAY_STATUS);
    EXPECT_EQ(p.m_ctrlList.GetItemText(0, 3), QString());
}

TEST_F(RecordFilesTest, TimeBarDoubleClicksOpenTheRightFileAtTheRightOffset)
{
    const DevInfoRecord& cam = MakeCamTree();
    CSearchRecDlg& p = env.Page();
    // In the time view, selecting a device puts it on a time-bar row: here slot 0, row 0. The slot
    // holds the address and the bar shows the device name.
    p.ShowTimeView();
    p.m_dtDate.setDate(QDate(kY, kM, kD));
    p.SetSearchDevInfo(&g_lstDevInfo.front());
    Settle(p);
    const PlaybackSlot& slot = p.m_oPBStatus[0];
    ASSERT_EQ(slot.nRow, 0);
    EXPECT_STREQ(slot.szName, cam.IPAddr);
    ASSERT_NE(p.m_pTimeBar->Row(0), nullptr);
    // The bar's row shows the slot's own minute map over all kRecMinutes entries.
    EXPECT_EQ(std::string(p.m_pTimeBar->Row(0)->szMap, kRecMinutes), std::string(slot.day.szMinuteMap, kRecMinutes));
    EXPECT_STREQ(p.m_pTimeBar->Row(0)->szName, "Cam1");
    const std::vector<RecDayFile>& files = slot.day.lstDayFiles;
    ASSERT_EQ(files.size(), 7u);
    struct Click {
        const char* name;
        int second;
        size_t file;   // index in the day's files
        int offset;
    } clicks[] = {
        {"before the first file", 60, 0, 0},
        {"inside a file", 9 * 3600 + 10 * 60, 1, 600},
        {"in a gap between files", 10 * 3600 + 5 * 60, 4, 0},
        {"inside the same file again", 9 * 3600 + 2 * 60, 1, 120},
        {"inside the file that runs past midnight", 23 * 3600 + 55 * 60, 6, 300},
    };
    CPlayBackAtl* player = nullptr;
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.name);
        // A click on the row opens the file holding that second, or the next one, and seeks to the
        // offset.
        p.OnTimeBarPlay(0, c.second);
        ASSERT_EQ(slot.bInUse, 1);
        player = p.Player(slot.nPlayer);
        ASSERT_NE(player, nullptr);
        ASSERT_TRUE(WaitUntil([&] {
            const double pos = player->GetStats().positionMs;
            // A position up to 3 s past the offset still counts, since playback runs on while the
            // test waits.
            return player->FilePath() == files[c.file].strPath && pos >= c.offset * 1000.0 && pos < (c.offset + 3) * 1000.0;
        }, 60000));
        // nPlayIndex counts from 1, so 0 means nothing plays.
        EXPECT_EQ(slot.day.nPlayIndex, static_cast<int>(c.file) + 1);
        EXPECT_EQ(slot.nBaseSecond, files[c.file].nStartSecond);
        // The cursor follows the player's seconds from the file's start.
        const int from = files[c.file].nStartSecond + c.offset;
        ASSERT_TRUE(WaitUntil([&] { return p.m_pTimeBar->GetPlayPos(0) >= from && p.m_pTimeBar->GetPlayPos(0) <= from + 3; }, 60000));
    }
    // A click on the playing row's name leaves it alone.
    p.OnTimeBarPlay(0, kTimeBarNameClick);
    EXPECT_EQ(slot.nRow, 0);
}

TEST_F(RecordFilesTest, AFilesEndOpensTheNextAndTheLastEndFreesTheSlot)
{
    MakeCamTree();
    CSearchRecDlg& p = env.Page();
    p.ShowTimeView();
    p.m_dtDate.setDate(QDate(kY, kM, kD));
    p.SetSearchDevInfo(&g_lstDevInfo.front());
    Settle(p);
    const PlaybackSlot& slot = p.m_oPBStatus[0];
    const std::vector<RecDayFile>& files = slot.day.lstDayFiles;
    // Two seconds before the end of the first file: the second file follows by itself.
    p.OnTimeBarPlay(0, files[0].nStartSecond + 118);
    CPlayBackAtl* player = p.Player(slot.nPlayer);
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return player->FilePath() == files[1].strPath; }, 60000));
    EXPECT_EQ(slot.day.nPlayIndex, 2);
    EXPECT_EQ(slot.nBaseSecond, files[1].nStartSecond);
    ASSERT_TRUE(WaitUntil([&] { return p.m_pTimeBar->GetPlayPos(0) >= files[1].nStartSecond; }, 60000));
    EXPECT_LT(p.m_pTimeBar->GetPlayPos(0), files[1].nStartSecond + 5);
    // The last file's end: the player closes and the slot is free again.
    p.OnTimeBarPlay(0, files[6].nStartSecond + 1798);
    ASSERT_TRUE(WaitUntil([&] { return slot.bInUse == 0; }, 60000));
    EXPECT_EQ(slot.nPlayer, -1);
    EXPECT_EQ(slot.day.nPlayIndex, 0);
    EXPECT_EQ(player->PlayBackGetState(), 0);
    EXPECT_EQ(p.m_pTimeBar->GetPlayPos(0), 0);
    // Now the row's name gives the row up.
    p.OnTimeBarPlay(0, kTimeBarNameClick);
    EXPECT_EQ(slot.nRow, -1);
    EXPECT_EQ(p.m_pTimeBar->Row(0)->nRow, -1);
}

TEST_F(RecordFilesTest, SelectionsFillSevenRowsRoundRobinAndSkipPlayingOnes)
{
    std::vector<DevInfoRecord*> cams;
    for (int i = 0; i < 9; ++i) {
        char name[16], addr[16];
        std::snprintf(name, sizeof name, "Cam%d", i);
        std::snprintf(addr, sizeof addr, "10.0.1.%d", i);
        cams.push_back(&env.AddDevice(name, name, addr, 1));
    }
    // Only Cam0 has files, so only row 0 can really play. At 08:00 the click lands on its file.
    env.AddScheme("S1", 0, {cams[0]}, {paths[0]});
    Put(paths[0], "Cam0", "Schedule", kY, kM, kD, "080000-vv1.avi", g_src->s120);
    CSearchRecDlg& p = env.Page();
    p.ShowTimeView();
    p.m_dtDate.setDate(QDate(kY, kM, kD));
    // Seven selections fill slots 0 to 6 in turn. Slot 7 is never handed out.
    for (int i = 0; i < 7; ++i)
        p.SetSearchDevInfo(cams[static_cast<size_t>(i)]);
    Settle(p);
    for (int i = 0; i < 7; ++i)
        EXPECT_STREQ(p.m_oPBStatus[i].szName, cams[static_cast<size_t>(i)]->IPAddr) << i;
    EXPECT_EQ(p.m_oPBStatus[7].nRow, -1) << "the eighth entry is never handed out";
    // Row 0 plays: the eighth selection takes row 1.
    p.OnTimeBarPlay(0, 8 * 3600);
    ASSERT_EQ(p.m_oPBStatus[0].bInUse, 1);
    // Row 0 is playing, so the next selection replaces row 1 (Cam1) and leaves Cam0 in row 0.
    p.SetSearchDevInfo(cams[7]);
    Settle(p);
    EXPECT_STREQ(p.m_oPBStatus[0].szName, cams[0]->IPAddr);
    EXPECT_STREQ(p.m_oPBStatus[1].szName, cams[7]->IPAddr);
    EXPECT_STREQ(p.m_pTimeBar->Row(1)->szName, "Cam7");
    // Every slot playing: a selection changes nothing.
    for (PlaybackSlot& s : p.m_oPBStatus)
        if (s.nRow >= 0)
            s.bInUse = 1;
    // With every used slot marked in use, no slot takes the new device.
    p.SetSearchDevInfo(cams[8]);
    for (const PlaybackSlot& s : p.m_oPBStatus)
        EXPECT_STRNE(s.szName, cams[8]->IPAddr);
    // Undoes the in-use flags forced above, except slot 0's, whose replay is real.
    for (PlaybackSlot& s : p.m_oPBStatus)
        if (s.nRow > 0)
            s.bInUse = 0;
}

TEST_F(RecordFilesTest, AFileBeingRecordedShowsAndPlaysUpToItsLastWholeSecond)
{
    DevInfoRecord& cam = env.AddDevice("Cam1", "ID-CAM1", "10.0.0.1", 1, 0, "SN-1");
    env.AddScheme("S1", 0, {&cam}, {paths[0]});
    // Today's folder: the recorder writes into it, and the time view's date is set to today below.
    const QDate today = QDate::currentDate();
    const std::string folder = RecordDayFolder(paths[0].c_str(), "Cam1", "Schedule", today.year(), today.month(), today.day());
    const std::vector<TestFrame> pictures = EncodeH264(128, 96, 1, 90, 1);
    // 90 encoded 128×96 pictures, fed to the recorder without stopping the file.
    ASSERT_EQ(pictures.size(), 90u);
    CCaptureWriterCtrl cw;
    cw.CaptureWriterBeginStream(1);
    VideoParamRecord v = TestVideoBlock(128, 96, 1);
    cw.CaptureWriterSetVideoParam(1, reinterpret_cast<unsigned char*>(&v), kVideoParamLen);
    // Opens a file in the day folder for stream 1 and returns its id, which is greater than 0 on
    // success. The id is needed to stop the file at the end.
    const int fid = cw.CaptureWriterStartFile(1, folder.c_str(), 0, 0, 0, 1);
    ASSERT_GT(fid, 0);
    for (const TestFrame& f : pictures) {
        FrameInfo fi = f.Info();
        // Each picture goes in with its 16-byte frame info.
        cw.CaptureWriterInputVideo(1, f.data.data(), static_cast<int>(f.data.size()), reinterpret_cast<unsigned char*>(&fi), 16);
    }
    // The recorder writes what it has at least once a second: wait for the 89 pictures it can.
    RecDayInfo day = DayOf(cam, today.year(), today.month(), today.day());
    ASSERT_TRUE(WaitUntil([&] {
        // Clears the results of the last attempt, so the size check sees one search only.
        day.Clear();
        CSearchRecDlg::SearchLocalRecByDate(day);
        return day.lstDayFiles.size() == 1 && day.lstDayFiles[0].nSeconds >= 85;
    }, 60000));
    // The length shown never passes the 90 pictures fed in, while the file is still open.
    EXPECT_LE(day.lstDayFiles[0].nSeconds, 90);
    EXPECT_TRUE(day.HasRecords());
    CSearchRecDlg& p = env.Page();
    p.SetSearchDevInfo(&cam);
    p.OnBnClickedBtnSearch();
    Settle(p);
    ASSERT_EQ(p.m_lstRecFile.size(), 1u);
    EXPECT_EQ(p.m_lstRecFile[0].strPath, day.lstDayFiles[0].strPath);
    // By time, near its end: it plays there.
    p.ShowTimeView();
    p.m_dtDate.setDate(today);
    p.SetSearchDevInfo(&cam);
    Settle(p);
    const int start = day.lstDayFiles[0].nStartSecond;
    // 80 s into the file, a few seconds before its last written second: the player must reach
    // there although the file is still open.
    p.OnTimeBarPlay(0, start + 80);
    CPlayBackAtl* player = p.Player(p.m_oPBStatus[0].nPlayer);
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(WaitPlaying(player, day.lstDayFiles[0].strPath));
    EXPECT_GE(player->GetStats().positionMs, 80000.0);
    // Stops the open file only after the asserts have passed.
    cw.CaptureWriterStopFile(fid);
}
