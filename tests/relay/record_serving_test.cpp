// The threads that serve record files to relay clients, driven by the manual clock: the pace of
// a replay and its speed and control codes, moves within a file, a day replayed across the gap
// between its files, downloads byte for byte, which files may be served at all, and the registry
// that finds and ends the threads.
#include "RelayCallLog.h"
#include "TestMedia.h"
#include "app/Globals.h"
#include "app/RecSchemeInfo.h"
#include "app/Settings.h"
#include "components/capturewriter/CaptureWriterCtrl.h"
#include "platform/Text.h"
#include "relay/PlaybackThreads.h"
#include "relay/RecordFileAccess.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The day files the by-date thread gets from its day search.
std::vector<RecDayFile> g_dayFiles;
int FakeDaySearch(RecDayInfo& day)
{
    day.lstDayFiles = g_dayFiles;
    return 1;
}

// A day search on a share that hangs until the test lets it go.
std::atomic<int> g_searchState{0};   // 1 searching, 2 let go
int HangingDaySearch(RecDayInfo& day)
{
    g_searchState = 1;
    while (g_searchState != 2)
        usleep(200);
    day.lstDayFiles = g_dayFiles;
    return 1;
}

class RecordServingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::SetManual(true);
        RelayCallLog::Get().Clear();
        RelayCallLog::Install();
        root = tmp.Path() + "store";
        auto* s = new RecSchemeInfo;
        CopyText(s->SchemeName, "S");
        CopyTextN(s->StoragePath1, sizeof s->StoragePath1, root);
        g_lstRecSchemeInfo.push_back(s);
        fs::create_directories(root + "/Record/Cam/Local/Schedule/2026/12/15");
    }
    void TearDown() override
    {
        CPlaybackThreadRegistry::EndedThreads()->Wait();
        RelayCallLog::Uninstall();
        for (RecSchemeInfo* s : g_lstRecSchemeInfo)
            delete s;
        g_lstRecSchemeInfo.clear();
        g_dayFiles.clear();
        Clock::SetManual(false);
    }
    // A record file of `count` pictures at `fps` (each a key frame), with G.711 audio when asked,
    // moved to `path`.
    std::string Record(const std::string& path, int count, int fps, bool audio = false)
    {
        const std::vector<TestFrame> pics = EncodeH264(64, 48, fps, count, 1);
        if (static_cast<int>(pics.size()) != count)
            return std::string();
        CCaptureWriterCtrl cw;
        cw.CaptureWriterBeginStream(1);
        VideoParamRecord v = TestVideoBlock(64, 48, fps);
        cw.CaptureWriterSetVideoParam(1, reinterpret_cast<unsigned char*>(&v), kVideoParamLen);
        if (audio) {
            AudioParamRecord a = TestG711Block();
            cw.CaptureWriterSetAudioParam(1, reinterpret_cast<unsigned char*>(&a), kAudioParamLen);
        }
        const std::string folder = tmp.Path() + "rec" + std::to_string(++made);
        const int fid = cw.CaptureWriterStartFile(1, folder.c_str(), 0, 0, 0, 1);
        for (int i = 0; i < count; ++i) {
            FrameInfo fi = pics[i].Info();
            cw.CaptureWriterInputVideo(1, pics[i].data.data(), int(pics[i].data.size()), reinterpret_cast<unsigned char*>(&fi), 16);
            if (audio) {
                auto a = TestG711Frame(i);
                cw.CaptureWriterInputAudio(1, a.data(), int(a.size()), reinterpret_cast<unsigned char*>(&fi), 16);
            }
        }
        cw.CaptureWriterStopFile(fid);
        const QStringList l = QDir(QString::fromStdString(folder)).entryList({"*.avi"}, QDir::Files);
        if (l.isEmpty())
            return std::string();
        fs::create_directories(fs::path(path).parent_path());
        fs::rename(folder + "/" + l[0].toStdString(), path);
        return path;
    }
    std::string DayFolder() const { return root + "/Record/Cam/Local/Schedule/2026/12/15/"; }
    static XrRequest Request(const std::string& path)
    {
        XrRequest r{};
        CopyText(r.szDevKey, "00-11-22-33-44-55:10.0.0.5");
        r.nStream = 1;
        r.nClientId = 7;
        CopyText(r.szData, path);
        return r;
    }
    // A serving thread asked for the file at `path`, which it opens as it is.
    template <class T>
    static void ServeFile(T& t, const std::string& path)
    {
        XrRequest req = Request(path);
        t.SetRequest(&req);
        t.SetOpenPath(path);
    }
    // Waits until the thread made `n` more passes of its loop: each began after the last move of
    // the clock.
    template <class T>
    static void NextPasses(const T& t, int n = 2)
    {
        const uint64_t p = t.Passes();
        auto running = [&t] {
            uint32_t code = 0;
            return const_cast<T&>(t).GetExitCode(&code) && code == STILL_ACTIVE;
        };
        for (int i = 0; i < 5000 && t.Passes() < p + n && running(); ++i)
            usleep(200);
    }
    // Moves the clock by `ms` and waits for the thread to see it.
    template <class T>
    static void Tick(const T& t, int ms)
    {
        Clock::Advance(ms);
        NextPasses(t);
    }
    static size_t Frames() { return RelayCallLog::Get().Count("ReportReplayData"); }
    static RelayCall LastFrame() { return RelayCallLog::Get().Calls("ReportReplayData").back(); }

    TempAppFolder tmp;
    std::string root;
    int made = 0;
};

} // namespace

TEST_F(RecordServingTest, OnlyRecordFilesOfTheRecordTreeAreServed)
{
    const std::string good = Record(DayFolder() + "010000-vv1.avi", 2, 25);
    ASSERT_FALSE(good.empty());
    fs::create_directories(tmp.Path() + "Config");
    WriteAll(tmp.Path() + "Config/UserInfo.xml", "<UserInfo/>");
    fs::copy_file(good, root + "/outside.avi");
    fs::copy_file(good, DayFolder() + "020000-vv1.AVI");
    fs::create_directories(DayFolder() + "030000-vv1.avi");
    fs::create_symlink(root + "/outside.avi", DayFolder() + "040000-vv1.avi");
    fs::create_symlink(good, DayFolder() + "050000-vv1.avi");
    const struct {
        std::string path;
        bool served;
    } cases[] = {
        {good, true},
        {DayFolder() + "050000-vv1.avi", true},                        // a link that stays in the tree
        {tmp.Path() + "Config/UserInfo.xml", false},
        {DayFolder() + "../../../../../../../outside.avi", false},      // ".." out of "Record"
        {root + "/Record/../outside.avi", false},
        {DayFolder() + "040000-vv1.avi", false},                        // a link out of "Record"
        {DayFolder() + "020000-vv1.AVI", false},
        {DayFolder() + "030000-vv1.avi", false},                        // a folder
        {DayFolder() + "missing.avi", false},
        {"", false},
    };
    const std::vector<std::string> roots = RecordStorageRoots();
    for (const auto& c : cases)
        EXPECT_EQ(!ServableRecordPath(c.path.c_str(), roots).empty(), c.served) << c.path;
    // Without a strategy nothing is served.
    for (RecSchemeInfo* s : g_lstRecSchemeInfo)
        delete s;
    g_lstRecSchemeInfo.clear();
    EXPECT_TRUE(ServableRecordPath(good.c_str(), RecordStorageRoots()).empty());
}

TEST_F(RecordServingTest, SpeedCodesSetTheTablesPace)
{
    // File replay at 25 fps (T = 40), and the day replay's fixed table.
    const struct {
        int code, interval, mode;
        bool normal;
        int dayInterval, dayMode;
    } cases[] = {
        {1, 40, 1, true, 40, 1},   {2, 15, 2, false, 20, 2},  {3, 10, 4, false, 10, 4},   {4, 5, 8, false, 5, 8},
        {5, 2, 16, false, 2, 16},  {6, 1, 32, false, 1, 32},  {7, 80, 0, false, 80, 0},   {8, 160, 0, false, 160, 0},
        {9, 320, 0, false, 320, 0}, {10, 640, 0, false, 640, 0}, {11, 1280, 0, false, 1280, 0}, {42, 40, 1, true, 40, 1},
    };
    for (const auto& c : cases) {
        const ReplayPace p = CReplayThread::SpeedTable(c.code, 40, ReplayPace{38, true, 4.0, 1});
        EXPECT_EQ(p.nInterval, c.interval) << c.code;
        EXPECT_EQ(p.nMode, c.mode) << c.code;
        EXPECT_EQ(p.bNormal, c.normal) << c.code;
        const ReplayPace d = CReplayByDateThread::SpeedTable(c.code, ReplayPace{40, true, 8.0, 1});
        EXPECT_EQ(d.nInterval, c.dayInterval) << c.code;
        EXPECT_EQ(d.nMode, c.dayMode) << c.code;
    }
    EXPECT_EQ(CReplayPacer::FrameInterval(0), 40) << "a frame rate outside 1..120 reads as 25";
    EXPECT_EQ(CReplayPacer::FrameInterval(500), 40);
    EXPECT_EQ(CReplayPacer::FrameInterval(120), 8);
}

TEST_F(RecordServingTest, AReplayKeepsItsPaceAndFollowsSpeedAndControlCodes)
{
    const std::string path = Record(DayFolder() + "010000-av1.avi", 50, 25, true);
    ASSERT_FALSE(path.empty());
    CReplayThread t;
    XrRequest req = Request(path);
    t.SetRequest(&req);
    t.SetRequestId(3);
    t.SetServeRoots(RecordStorageRoots());
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(RelayCallLog::Get().WaitCount("RspReplayStart", 1));
    const RelayCall start = RelayCallLog::Get().Calls("RspReplayStart")[0];
    EXPECT_EQ(start.result, 0);
    EXPECT_TRUE(start.hasVideo && start.hasAudio);
    EXPECT_EQ(start.fileLength, 2);
    EXPECT_EQ(start.path, path);
    // Nothing during the first 600 ms: the thread looked at the clock at 599 ms and still waits.
    Clock::Advance(599);
    const uint64_t polls = t.WaitPolls();
    for (int i = 0; i < 5000 && t.WaitPolls() < polls + 2; ++i)
        usleep(200);
    ASSERT_GE(t.WaitPolls(), polls + 2);
    EXPECT_EQ(t.Passes(), 0u);
    Tick(t, 1);
    // 38 ms a picture at 25 fps: none a millisecond before, one on time (with the audio chunk
    // read at the same time).
    auto videos = [] {
        size_t n = 0;
        for (const RelayCall& c : RelayCallLog::Get().Calls("ReportReplayData"))
            n += c.media == 0;
        return n;
    };
    auto nextVideoAfter = [&](int ms) {
        const size_t before = videos();
        Tick(t, ms - 1);
        const size_t mid = videos();
        Tick(t, 1);
        NextPasses(t, 3);
        return std::pair<size_t, size_t>(mid - before, videos() - mid);
    };
    for (int i = 0; i < 3; ++i) {
        auto [early, due] = nextVideoAfter(38);
        EXPECT_EQ(early, 0u) << "picture " << i << " before its time";
        EXPECT_EQ(due, 1u) << "picture " << i << " on time";
    }
    std::vector<RelayCall> frames = RelayCallLog::Get().Calls("ReportReplayData");
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].seq, i + 1);
    EXPECT_EQ(frames[0].media, 0);
    EXPECT_EQ(frames[0].keyFlag, 1u);
    EXPECT_GT(frames.size(), 3u) << "audio flows at normal speed";
    // Normal speed: 40 ms.
    t.SetSpeed(1);
    EXPECT_EQ(t.Interval(), 40);
    auto expectPace = [&](int ms) {
        auto [early, due] = nextVideoAfter(ms);
        EXPECT_EQ(early, 0u) << ms;
        EXPECT_EQ(due, 1u) << ms;
    };
    expectPace(40);
    // Twice as fast (15 ms) and half speed (80 ms), without audio.
    t.SetSpeed(2);
    NextPasses(t);
    size_t all = RelayCallLog::Get().Count("ReportReplayData"), pictures = videos();
    expectPace(15);
    expectPace(15);
    t.SetSpeed(7);
    expectPace(80);
    EXPECT_EQ(RelayCallLog::Get().Count("ReportReplayData") - all, videos() - pictures) << "no audio off normal speed";
    // Pause: nothing flows; continue: normal pace again once the schedule restarted.
    t.Control(kXrCtrlPause);
    NextPasses(t);
    size_t n = Frames();
    for (int i = 0; i < 5; ++i)
        Tick(t, 40);
    EXPECT_EQ(Frames(), n);
    t.Control(kXrCtrlContinue);
    EXPECT_EQ(t.Interval(), 40);
    EXPECT_TRUE(t.NormalPace());
    NextPasses(t);
    Tick(t, 200);
    expectPace(40);
    // Step: exactly one more picture, then paused until a request lifts it.
    t.SetSpeed(0);
    n = videos();
    for (int i = 0; i < 6; ++i)
        Tick(t, 40);
    EXPECT_EQ(videos(), n + 1);
    EXPECT_TRUE(t.Paused());
    // A late pass only resets the schedule.
    t.SetSpeed(1);
    NextPasses(t);
    Tick(t, 200);
    n = Frames();
    Tick(t, 500);
    EXPECT_EQ(Frames(), n);
    // Stop: the thread ends without a stop notice (the peer asked for it).
    t.Control(kXrCtrlStop);
    t.Join();
    EXPECT_EQ(RelayCallLog::Get().Count("NotifyReplayStop"), 0u);
}

TEST_F(RecordServingTest, MovesStayInsideTheFileAndTheEndIsNotified)
{
    // 500 pictures at 5 fps: a file of 100 seconds, key frames throughout.
    const std::string path = Record(DayFolder() + "010000-vv1.avi", 500, 5);
    ASSERT_FALSE(path.empty());
    CReplayThread t;
    ServeFile(t, path);
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(RelayCallLog::Get().WaitCount("RspReplayStart", 1));
    Tick(t, 600);
    auto nextFrame = [&]() {
        const size_t n = Frames();
        for (int i = 0; i < 20 && Frames() == n; ++i)
            Tick(t, 200);
        return LastFrame().posMs / 1000;
    };
    // Positions follow the data read, so they are checked with a second or two of play.
    const double p0 = nextFrame();
    EXPECT_LT(p0, 4.0);
    // Forward 20 s, back 20 s (never before 0).
    t.Control(kXrCtrlForward);
    const double p1 = nextFrame();
    EXPECT_NEAR(p1 - p0, 20.0, 2.5);
    t.Control(kXrCtrlBack);
    const double p2 = nextFrame();
    EXPECT_NEAR(p1 - p2, 20.0, 2.5);
    t.Control(kXrCtrlBack);
    const double p3 = nextFrame();
    EXPECT_LT(p3, p2);
    EXPECT_LE(p3, p0 + 0.01) << "back to the first second";
    // A seek outside the file is ignored; one inside it moves there; forward near the end stops
    // at the last second.
    t.SeekSecond(150);
    t.SeekSecond(-1);
    EXPECT_LT(nextFrame(), p3 + 1.0);
    t.SeekSecond(95);
    EXPECT_NEAR(nextFrame(), 95.5, 1.5);
    t.Control(kXrCtrlForward);
    EXPECT_GE(nextFrame(), 98.5);
    for (int i = 0; i < 20 && RelayCallLog::Get().Count("NotifyReplayStop") == 0; ++i)
        Tick(t, 200);
    EXPECT_EQ(RelayCallLog::Get().Count("NotifyReplayStop"), 1u) << "the end of the file is told";
    t.Join();
}

TEST_F(RecordServingTest, ADayIsReplayedFromTheNextFileAfterAGapThroughItsFiles)
{
    const std::string a = Record(DayFolder() + "010000-vv1.avi", 10, 25);
    const std::string b = Record(DayFolder() + "020000-vv1.avi", 10, 25);
    ASSERT_FALSE(a.empty() || b.empty());
    g_dayFiles = {{a, 1, 3600}, {b, 1, 7200}};
    auto run = [&](int startSecond, int session) {
        auto t = std::make_unique<CReplayByDateThread>();
        XrByDateRequest r{};
        CopyText(r.szDevKey, "00-11-22-33-44-55:10.0.0.5");
        r.nYear = 2026, r.nMonth = 12, r.nDay = 15, r.nStartSecond = startSecond, r.nValue = 7;
        t->SetRequest(&r);
        t->SetRequestId(session);
        t->SetDaySearch(&FakeDaySearch);
        EXPECT_TRUE(t->Start());
        for (int i = 0; i < 200 && RelayCallLog::Get().Count("NotifyReplayStopByDate") == 0; ++i)
            Tick(*t, 40);
        t->Join();
        return RelayCallLog::Get().Calls("ReportReplayDataByDate");
    };
    // In the gap: the next file's first frame, then its pictures.
    std::vector<RelayCall> frames = run(5000, 1);
    ASSERT_EQ(RelayCallLog::Get().Count("NotifyReplayStopByDate"), 1u);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().fileStart, 7200);
    EXPECT_EQ(frames.front().first, 1);
    EXPECT_TRUE(frames.front().hasVideo);
    EXPECT_FALSE(frames.front().hasAudio);
    for (const RelayCall& f : frames)
        EXPECT_EQ(f.fileStart, 7200);
    // From the first file: both files in order, each beginning with its parameter records.
    RelayCallLog::Get().Clear();
    frames = run(3600, 2);
    std::vector<int> firsts;
    for (const RelayCall& f : frames)
        if (f.first)
            firsts.push_back(f.fileStart);
    EXPECT_EQ(firsts, (std::vector<int>{3600, 7200}));
    EXPECT_EQ(frames.size(), 20u);
    // After the last file: the stop at once, no frame.
    RelayCallLog::Get().Clear();
    frames = run(80000, 3);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(RelayCallLog::Get().Count("NotifyReplayStopByDate"), 1u);
    // A file of the day outside the record tree is never opened.
    RelayCallLog::Get().Clear();
    fs::copy_file(a, root + "/outside.avi");
    g_dayFiles = {{root + "/outside.avi", 1, 3600}};
    frames = run(3600, 4);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(RelayCallLog::Get().Count("NotifyReplayStopByDate"), 1u);
}

TEST_F(RecordServingTest, ADaysSearchReadsTheDiskWithoutHoldingTheListLock)
{
    g_searchState = 0;
    CReplayByDateThread t;
    XrByDateRequest r{};
    CopyText(r.szDevKey, "00-11-22-33-44-55:10.0.0.5");
    r.nYear = 2026, r.nMonth = 12, r.nDay = 15;
    t.SetRequest(&r);
    t.SetDaySearch(&HangingDaySearch);
    ASSERT_TRUE(t.Start());
    for (int i = 0; i < 25000 && g_searchState != 1; ++i)
        usleep(200);
    ASSERT_EQ(g_searchState.load(), 1);
    // While the day's folders are read, the lock is free for the user-interface thread.
    const bool free = g_csGlobalLists.try_lock();
    if (free)
        g_csGlobalLists.unlock();
    g_searchState = 2;
    EXPECT_TRUE(free);
    ASSERT_TRUE(RelayCallLog::Get().WaitCount("NotifyReplayStopByDate", 1));
    t.Join();
}

TEST_F(RecordServingTest, ADownloadSendsTheFileByteForByteAndAStopEndsIt)
{
    std::string bytes(100000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 131 % 251);
    const std::string path = DayFolder() + "010000-vv1.avi";
    WriteAll(path, bytes);
    {
        CDownloadThread t;
        ServeFile(t, path);
        ASSERT_TRUE(t.Start());
        ASSERT_TRUE(RelayCallLog::Get().WaitCount("NotifyDloadStop", 1));
        t.Join();
    }
    const RelayCall start = RelayCallLog::Get().Calls("RspDloadStart").at(0);
    EXPECT_EQ(start.result, 0);
    EXPECT_EQ(start.size, bytes.size());
    std::string got;
    for (const RelayCall& c : RelayCallLog::Get().Calls("ReportDloadData")) {
        EXPECT_EQ(c.offset, got.size());
        EXPECT_LE(c.len, CDownloadThread::kChunk);
        got.append(c.data.begin(), c.data.end());
    }
    EXPECT_EQ(got, bytes);
    // An empty file: size 0 and the end at once.
    RelayCallLog::Get().Clear();
    WriteAll(DayFolder() + "020000-vv1.avi", "");
    {
        CDownloadThread t;
        ServeFile(t, DayFolder() + "020000-vv1.avi");
        ASSERT_TRUE(t.Start());
        ASSERT_TRUE(RelayCallLog::Get().WaitCount("NotifyDloadStop", 1));
        t.Join();
    }
    EXPECT_EQ(RelayCallLog::Get().Calls("RspDloadStart").at(0).size, 0u);
    EXPECT_EQ(RelayCallLog::Get().Count("ReportDloadData"), 0u);
    // Stopped half way by its peer: no end notice (the peer asked for it). A file of 2000 chunks
    // takes ten seconds or more to send (5 ms between chunks): a stop always comes before its end.
    const std::string longPath = DayFolder() + "030000-vv1.avi";
    const size_t longChunks = 2000;
    WriteAll(longPath, std::string(longChunks * CDownloadThread::kChunk, 'q'));
    RelayCallLog::Get().Clear();
    {
        CDownloadThread t;
        ServeFile(t, longPath);
        ASSERT_TRUE(t.Start());
        ASSERT_TRUE(RelayCallLog::Get().WaitCount("ReportDloadData", 1));
        t.RequestStop();
        t.Join();
    }
    EXPECT_LT(RelayCallLog::Get().Count("ReportDloadData"), longChunks);
    EXPECT_EQ(RelayCallLog::Get().Count("NotifyDloadStop"), 0u);
    // Ended half way by this side (the close): the peer is told the end, short of the size.
    RelayCallLog::Get().Clear();
    {
        CDownloadThread t;
        ServeFile(t, longPath);
        ASSERT_TRUE(t.Start());
        ASSERT_TRUE(RelayCallLog::Get().WaitCount("ReportDloadData", 1));
        t.Stop();
    }
    EXPECT_LT(RelayCallLog::Get().Count("ReportDloadData"), longChunks);
    EXPECT_EQ(RelayCallLog::Get().Count("NotifyDloadStop"), 1u);
}

TEST_F(RecordServingTest, ADownloadCutShortByItsFileStillEnds)
{
    // The file loses its second half after the size went out (a read that comes up short): the
    // peer gets the first half and the end, never a wait for the rest.
    std::string bytes(100000, 'd');
    const std::string path = DayFolder() + "010000-vv1.avi";
    WriteAll(path, bytes);
    static std::string s_path;
    s_path = path;
    RelayRecord().RspDloadStart = [](int r, int, int s, const XrRequest*, int, int, int, uint32_t lo, uint32_t hi,
                                     const char* p) {
        RelayCall c;
        c.what = "RspDloadStart";
        c.result = r, c.session = s, c.size = (uint64_t(hi) << 32) | lo, c.path = p ? p : "";
        RelayCallLog::Get().Add(c);
        fs::resize_file(s_path, 40000);
    };
    CDownloadThread t;
    XrRequest req = Request(path);
    t.SetRequest(&req);
    t.SetServeRoots(RecordStorageRoots());
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(RelayCallLog::Get().WaitCount("NotifyDloadStop", 1));
    t.Join();
    EXPECT_EQ(RelayCallLog::Get().Calls("RspDloadStart").at(0).size, bytes.size());
    uint64_t sent = 0;
    for (const RelayCall& c : RelayCallLog::Get().Calls("ReportDloadData"))
        sent += static_cast<uint64_t>(c.len);
    EXPECT_EQ(sent, 40000u);
    EXPECT_EQ(RelayCallLog::Get().Count("NotifyDloadStop"), 1u);
}

TEST_F(RecordServingTest, TheRegistryFindsThreadsBySessionAndStopAllEndsEveryThread)
{
    const std::string path = Record(DayFolder() + "010000-vv1.avi", 50, 25);
    ASSERT_FALSE(path.empty());
    std::string big(2000000, 'x');
    WriteAll(DayFolder() + "020000-vv1.avi", big);
    CPlaybackThreadRegistry reg;
    EXPECT_EQ(reg.AddReplay(nullptr), 0);
    CReplayThread* one = nullptr;
    CReplayThread* two = nullptr;
    for (int session : {1, 2}) {
        auto* t = new CReplayThread;
        ServeFile(*t, path);
        t->SetRequestId(session);
        ASSERT_EQ(reg.AddReplay(t), 1);
        ASSERT_TRUE(t->Start());
        (session == 1 ? one : two) = t;
    }
    auto* d = new CDownloadThread;
    ServeFile(*d, DayFolder() + "020000-vv1.avi");
    ASSERT_EQ(reg.AddDownload(d), 1);
    ASSERT_TRUE(d->Start());
    // Keys count from 1 over the kinds.
    EXPECT_EQ(one->Key(), 1);
    EXPECT_EQ(two->Key(), 2);
    EXPECT_EQ(d->Key(), 3);
    ASSERT_TRUE(RelayCallLog::Get().WaitCount("RspReplayStart", 2));
    Tick(*one, 600);
    NextPasses(*two);
    // Speed for the second peer's replay of the same file changes only that one.
    reg.ReplaySpeed(path.c_str(), 7, 2);
    EXPECT_EQ(two->Interval(), 80);
    EXPECT_NE(one->Interval(), 80);
    reg.ReplaySpeed(path.c_str(), 7, 9);   // no such session: nothing
    reg.ReplaySpeed((path + "x").c_str(), 7, 1);
    EXPECT_NE(one->Interval(), 80);
    // The close: both replays tell their peers, the download's peer is told its end too, and
    // each only once (the threads' own ends tell nothing more).
    reg.StopAll();
    EXPECT_EQ(reg.Count(), 0u);
    CPlaybackThreadRegistry::EndedThreads()->Wait();
    const std::vector<RelayCall> stops = RelayCallLog::Get().Calls("NotifyReplayStop");
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_NE(stops[0].session, stops[1].session);
    EXPECT_EQ(RelayCallLog::Get().Count("NotifyDloadStop"), 1u);
}

TEST_F(RecordServingTest, TheRegistryHasRoomForSoManyThreadsOfAClientAndInAll)
{
    const std::string path = Record(DayFolder() + "010000-vv1.avi", 50, 25);
    ASSERT_FALSE(path.empty());
    CPlaybackThreadRegistry reg;
    reg.SetLimits(2, 3);
    EXPECT_TRUE(reg.HasRoomFor(7));
    auto add = [&](long client) {
        auto* t = new CReplayThread;
        ServeFile(*t, path);
        t->SetClient(client);
        reg.AddReplay(t);
    };
    add(7);
    add(7);
    EXPECT_FALSE(reg.HasRoomFor(7)) << "a client's own limit";
    EXPECT_TRUE(reg.HasRoomFor(8));
    EXPECT_TRUE(reg.HasRoomFor(0));
    add(8);
    EXPECT_FALSE(reg.HasRoomFor(8)) << "the limit in all";
    EXPECT_FALSE(reg.HasRoomFor(0));
    reg.RemoveReplay(1);
    EXPECT_TRUE(reg.HasRoomFor(7));
}
