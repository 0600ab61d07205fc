// Record file names: only a name that starts with a time of day (six digits, hour < 24, minute and
// second < 60) is a record file. Copies of one real record file under other names in a day folder
// (a copied folder, a damaged disk) mark no minute, join no day's files and no file search, and a
// day's replay never starts with one of them.
#include "app/Globals.h"
#include "app/RecSchemeInfo.h"
#include "app/Settings.h"
#include "components/capturewriter/CaptureWriterCtrl.h"
#include "peers/TestMedia.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "recording/LocalRecordSearch.h"
#include "recording/RecordFolders.h"
#include "relay/PlaybackThreads.h"
#include "relay/RecordFolderFiles.h"
#include "relay/RelayCallLog.h"
#include "support/TestSupport.h"

#include <QDir>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kY = 2025, kM = 6, kD = 14;
constexpr char kAddr[] = "10.0.0.5";

// The names of the folder: the good ones, and the ones that are no record file.
const char* const kGood[] = {"080000-vv1.avi", "235930-vv1.avi"};
const char* const kBad[] = {
    "-9-9xx.avi",   // atoi read -9: 549 minutes before the map
    "-0-000.avi",   // signs before zeros
    "+1+100.avi",   // read as 01:01:00
    " 9 959.avi",   // read as 09:09:59
    "12 000.avi",   // read as 12:00:00
    "1260xx.avi",   // minute 60
    "126100.avi",   // read as 13:01
    "123460.avi",   // second 60
    "246000.avi",   // hour 24
    "990000.avi",   // hour 99
    "12000.avi",    // five digits: "0." read as 0
    "1.avi",        // a name of 5 characters
    "08h000.avi",   // a letter among the digits
};

class RecordNamesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_lstRecSchemeInfo.clear();
        root = tmp.Path() + "store";
        auto* s = new RecSchemeInfo;
        CopyText(s->SchemeName, "S");
        CopyTextN(s->StoragePath1, sizeof s->StoragePath1, root);
        DevInfoRecord cam{};
        cam.DevType = 1;
        CopyText(cam.DevName, "Cam");
        CopyText(cam.DevId, "ID-CAM");
        CopyText(cam.IPAddr, kAddr);
        CopyText(cam.DevSN, "SN-CAM");
        s->lstDev.push_back(cam);
        g_lstRecSchemeInfo.push_back(s);
        folder = RecordDayFolder(root.c_str(), RecordFolderName(cam), "Schedule", kY, kM, kD);
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        RelayCallLog::Uninstall();
        Clock::SetManual(false);
        for (RecSchemeInfo* s : g_lstRecSchemeInfo)
            delete s;
        g_lstRecSchemeInfo.clear();
    }

    // A record file of `seconds` pictures at 1 fps written by the recorder; its path.
    std::string Record(int seconds)
    {
        const std::vector<TestFrame> pics = EncodeH264(128, 96, 1, seconds, 1);
        if (static_cast<int>(pics.size()) != seconds)
            return std::string();
        CCaptureWriterCtrl cw;
        cw.CaptureWriterBeginStream(1);
        VideoParamRecord v = TestVideoBlock(128, 96, 1);
        cw.CaptureWriterSetVideoParam(1, reinterpret_cast<unsigned char*>(&v), kVideoParamLen);
        const std::string out = tmp.Path() + "rec";
        const int fid = cw.CaptureWriterStartFile(1, out.c_str(), 0, 0, 0, 1);
        if (fid <= 0)
            return std::string();
        for (const TestFrame& p : pics) {
            FrameInfo fi = p.Info();
            cw.CaptureWriterInputVideo(1, p.data.data(), static_cast<int>(p.data.size()), reinterpret_cast<unsigned char*>(&fi), 16);
        }
        cw.CaptureWriterStopFile(fid);
        const QStringList l = QDir(QString::fromStdString(out)).entryList({"*.avi"}, QDir::Files);
        return l.isEmpty() ? std::string() : out + "/" + l.front().toStdString();
    }
    // The folder: a 90-second record file under every name of the table.
    void FillFolder()
    {
        const std::string source = Record(90);
        ASSERT_FALSE(source.empty());
        for (const char* name : kGood)
            fs::copy_file(source, folder + name);
        for (const char* name : kBad)
            fs::copy_file(source, folder + name);
    }
    RecDayInfo Day() const
    {
        RecDayInfo day;
        CopyText(day.szDevAddr, kAddr);
        CopyText(day.szDevSN, "SN-CAM");
        day.nYear = kY, day.nMonth = kM, day.nDay = kD;
        day.Clear();
        return day;
    }
    static std::vector<std::string> Names(const std::vector<RecFileEntry>& rows)
    {
        std::vector<std::string> out;
        for (const RecFileEntry& r : rows)
            out.push_back(r.strPath.substr(r.strPath.rfind('/') + 1));
        return out;
    }

    TempAppFolder tmp;
    std::string root, folder;
};

} // namespace

TEST(RecordNameSecond, OnlySixDigitsOfATimeOfDayAreAStart)
{
    const struct {
        const char* name;
        int second;
    } cases[] = {
        {"000000-vv1.avi", 0},   {"235959-av2.avi", 86399}, {"080000", 28800},     {"123456-vv1_2-1.avi", 45296},
        {"-9-9xx.avi", -1},      {"+1+100.avi", -1},        {" 9 959.avi", -1},    {"12 000.avi", -1},
        {"1260xx.avi", -1},      {"126100.avi", -1},        {"123460.avi", -1},    {"240000.avi", -1},
        {"12000.avi", -1},       {"1.avi", -1},             {"", -1},              {"0800\xd9\xa0" "0.avi", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordNameSecond(c.name), c.second) << '"' << c.name << '"';
}

TEST_F(RecordNamesTest, NamesThatAreNoTimeOfDayMarkNothingAndAreNeitherListedNorReplayed)
{
    ASSERT_NO_FATAL_FAILURE(FillFolder());
    // The day map (the page's time bar, a relay client's day map) and the day's files (playback
    // by time, a relay client's replay of the day): the good files alone, nothing written
    // outside the map.
    RecDayInfo day = Day();
    const RecDayInfo before = day;
    FillRecordDay(PlanRecordDay(day), day);
    // The fields on either side of the map, whole (a write there is inside the record, where
    // AddressSanitizer cannot see it).
    EXPECT_EQ(std::memcmp(day.szDevAddr, before.szDevAddr, sizeof day.szDevAddr), 0) << "the map was written before its start";
    EXPECT_EQ(std::memcmp(day.szDevSN, before.szDevSN, sizeof day.szDevSN), 0) << "the map was written past its end";
    std::string expected(kRecMinutes, kMinuteNone);
    expected[8 * 60] = expected[8 * 60 + 1] = kMinuteSchedule;   // 90 s from 08:00:00
    expected[23 * 60 + 59] = kMinuteSchedule;                    // 90 s from 23:59:30 end at midnight
    const std::string map(day.szMinuteMap, kRecMinutes);
    for (int m = 0; m < kRecMinutes; ++m)
        EXPECT_EQ(map[m], expected[m]) << "minute " << m / 60 << ":" << m % 60;
    std::vector<std::string> dayFiles;
    for (const RecDayFile& f : day.lstDayFiles)
        dayFiles.push_back(f.strPath.substr(folder.size()));
    const std::vector<std::string> good(std::begin(kGood), std::end(kGood));
    EXPECT_EQ(dayFiles, good);
    if (dayFiles == good) {
        EXPECT_EQ(day.lstDayFiles[0].nStartSecond, 8 * 3600);
        EXPECT_EQ(day.lstDayFiles[0].nSeconds, 90);
        EXPECT_EQ(day.lstDayFiles[1].nStartSecond, 23 * 3600 + 59 * 60 + 30);
        EXPECT_EQ(day.lstDayFiles[1].nSeconds, 90);
    }

    // The file search (the page's, and the relay server's walk of the record folders for a relay
    // client): the good files alone, whether the day is the range's only day or lies inside it.
    RecordFileSearch q;
    q.roots = RecordRootsOfAddress(kAddr);
    q.kinds = RecordKinds(0);
    q.bSortEachDay = true;
    for (int span : {0, 1}) {
        SCOPED_TRACE(span ? "a day inside the range" : "the range's only day");
        q.first = QDate(kY, kM, kD).addDays(-span);
        q.last = QDate(kY, kM, kD).addDays(span);
        EXPECT_EQ(Names(SearchRecordFiles(q)), good);
    }

    // A relay client's replay of the day from 00:00 starts with the first good file.
    Clock::SetManual(true);
    RelayCallLog::Get().Clear();
    RelayCallLog::Install();
    {
        CReplayByDateThread t;
        XrByDateRequest r{};
        CopyText(r.szDevKey, std::string("00-11-22-33-44-55:") + kAddr);
        r.nYear = kY, r.nMonth = kM, r.nDay = kD, r.nStartSecond = 0, r.nValue = 7;
        t.SetRequest(&r);
        t.SetRequestId(1);
        t.SetDaySearch(&SearchRecordDayLocked);
        ASSERT_TRUE(t.Start());
        // The clock moves 20 ms at a time once the serving loop saw the last move, until the
        // first frame or the end.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto waiting = [&] {
            return RelayCallLog::Get().Count("ReportReplayDataByDate") == 0 &&
                   RelayCallLog::Get().Count("NotifyReplayStopByDate") == 0 && std::chrono::steady_clock::now() < deadline;
        };
        while (waiting()) {
            const uint64_t passes = t.Passes();
            Clock::Advance(20);
            while (t.Passes() < passes + 2 && waiting())
                usleep(200);
        }
        t.Stop();
        EXPECT_EQ(t.Day().lstDayFiles.size(), std::size(kGood));
    }
    const std::vector<RelayCall> frames = RelayCallLog::Get().Calls("ReportReplayDataByDate");
    ASSERT_FALSE(frames.empty()) << "the replay ended without a frame";
    EXPECT_EQ(frames.front().first, 1);
    EXPECT_EQ(frames.front().fileStart, 8 * 3600);
    EXPECT_EQ(frames.front().fileLength, 90);
}
