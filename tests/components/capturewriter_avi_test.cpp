// The recorder writing real H.264 (and G.711) into record files: the header layout that the
// record reader needs, frames that ffprobe counts exactly, file names, pre-recording, renewal of
// files, the total length, two recordings sharing one stream, a picture above the chunk limit,
// a writer held up by its disk, and a full disk.
#include "MediaTestSupport.h"
#include "SmallDisk.h"
#include "ThreadHold.h"
#include "TestMedia.h"
#include "components/capturewriter/CaptureWriterCtrl.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <atomic>
#include <dirent.h>
#include <fstream>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <thread>
#include <gtest/gtest.h>

namespace {

uint32_t U32At(const std::string& b, size_t pos)
{
    return uint8_t(b[pos]) | uint8_t(b[pos + 1]) << 8 | uint8_t(b[pos + 2]) << 16 | uint32_t(uint8_t(b[pos + 3])) << 24;
}

std::vector<std::string> AviFiles(const std::string& folder)
{
    QStringList l = QDir(QString::fromStdString(folder)).entryList({"*.avi"}, QDir::Files, QDir::Name);
    std::vector<std::string> out;
    for (auto& s : l)
        out.push_back(folder + "/" + s.toStdString());
    return out;
}

// ffprobe's count of decoded frames of the first stream of a kind ("v" or "a").
int ProbeCount(const std::string& path, const char* kind)
{
    std::string entry = std::string(kind) == "v" ? "stream=nb_read_frames" : "stream=nb_read_packets";
    std::vector<std::string> args = {"-v", "error", "-select_streams", std::string(kind) + ":0",
                                     std::string(kind) == "v" ? "-count_frames" : "-count_packets", "-show_entries", entry,
                                     "-of", "csv=p=0", path};
    ChildResult r = RunChild("/usr/bin/ffprobe", args);
    return r.exitCode == 0 ? std::atoi(r.output.c_str()) : -1;
}

// The recorder's events, as its sink receives them on the user-interface thread.
class EventSink : public ICaptureWriterEvents {
public:
    int OnFileStarted(int id, const char*) override
    {
        started.push_back(id);
        return 0;
    }
    int OnFileEnded(int id, const char*) override
    {
        ended.push_back(id);
        return 0;
    }
    int OnWriteError(int id, const char* path) override
    {
        errors.push_back(id);
        errorPath = path;
        return 0;
    }
    std::vector<int> started, ended, errors;
    std::string errorPath;
};

class CaptureWriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        frames = EncodeH264(320, 240, 25, 250, 25);   // 10 s, a key frame every second
    }
    void SetUp() override
    {
        ASSERT_EQ(frames.size(), 250u);
        folder = tmp.Path() + "rec/Cam1/2024/5/3";
        cw.CaptureWriterBeginStream(kId);
        VideoParamRecord v = TestVideoBlock(320, 240, 25);
        cw.CaptureWriterSetVideoParam(kId, reinterpret_cast<unsigned char*>(&v), kVideoParamLen);
    }
    void WithAudio()
    {
        AudioParamRecord a = TestG711Block();
        cw.CaptureWriterSetAudioParam(kId, reinterpret_cast<unsigned char*>(&a), kAudioParamLen);
        audio = true;
    }
    // Frames [from, to) as the poll thread hands them over (audio: two 20 ms frames per picture).
    void Feed(int from, int to)
    {
        for (int i = from; i < to; ++i) {
            FrameInfo fi = frames[i].Info();
            cw.CaptureWriterInputVideo(kId, frames[i].data.data(), int(frames[i].data.size()),
                                       reinterpret_cast<unsigned char*>(&fi), 16);
            if (audio)
                for (int k = 0; k < 2; ++k) {
                    auto a = TestG711Frame(i * 2 + k);
                    FrameInfo ai{1, 0, frames[i].timeMs + k * 20};
                    cw.CaptureWriterInputAudio(kId, a.data(), int(a.size()), reinterpret_cast<unsigned char*>(&ai), 16);
                }
        }
    }
    static constexpr int kId = 42;
    static std::vector<TestFrame> frames;
    TempAppFolder tmp;
    std::string folder;
    CCaptureWriterCtrl cw;
    bool audio = false;
};
std::vector<TestFrame> CaptureWriterTest::frames;

} // namespace

TEST_F(CaptureWriterTest, VideoOnlyFileHasTheLayoutAndEveryFrame)
{
    int fid = cw.CaptureWriterStartFile(kId, folder.c_str(), 0, 3600, 1800, 1);
    ASSERT_GT(fid, 0);
    Feed(0, 90);
    cw.CaptureWriterStopFile(fid);
    auto files = AviFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(QRegularExpression("/\\d{6}-vv1\\.avi$").match(QString::fromStdString(files[0])).hasMatch()) << files[0];
    std::string b = ReadAll(files[0]);
    ASSERT_GT(b.size(), 5672u);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(U32At(b, 4), b.size() - 8);
    EXPECT_EQ(U32At(b, 56), 1u);
    EXPECT_EQ(U32At(b, 64), 320u);
    EXPECT_EQ(U32At(b, 68), 240u);
    EXPECT_EQ(b.substr(112, 4), "H264");
    EXPECT_EQ(U32At(b, 132), 25u);
    EXPECT_EQ(b.substr(5668, 4), "movi");
    EXPECT_EQ(b.substr(5672, 4), "00dc");
    uint32_t idx = 5668 + U32At(b, 5664);
    EXPECT_EQ(b.substr(idx, 4), "idx1");
    EXPECT_EQ(U32At(b, idx + 4), 90u * 16);
    EXPECT_EQ(idx + 8 + 90 * 16, b.size());
    // Index: key frames flagged 16 exactly, offsets from the movie list's type field, even sizes.
    for (int i = 0; i < 90; ++i) {
        size_t e = idx + 8 + size_t(i) * 16;
        EXPECT_EQ(b.substr(e, 4), "00dc");
        EXPECT_EQ(U32At(b, e + 4), frames[i].key ? 16u : 0u) << i;
        uint32_t size = U32At(b, e + 12);
        EXPECT_EQ(size % 2, 0u);
        EXPECT_EQ(size, frames[i].data.size() + (frames[i].data.size() & 1));
        EXPECT_EQ(b.substr(5668 + U32At(b, e + 8), 4), "00dc");
    }
    EXPECT_EQ(ProbeCount(files[0], "v"), 90);
}

TEST_F(CaptureWriterTest, AudioVideoFileAndOddChunks)
{
    WithAudio();
    int fid = cw.CaptureWriterStartFile(kId, folder.c_str(), 0, 0, 0, 2);
    ASSERT_GT(fid, 0);
    // An access unit of odd length is written with one pad byte.
    frames[30].data.push_back(0);
    if (frames[30].data.size() % 2 == 0)
        frames[30].data.push_back(0);
    Feed(25, 75);
    cw.CaptureWriterStopFile(fid);
    auto files = AviFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(QRegularExpression("/\\d{6}-av2\\.avi$").match(QString::fromStdString(files[0])).hasMatch()) << files[0];
    std::string b = ReadAll(files[0]);
    EXPECT_EQ(U32At(b, 56), 2u);
    EXPECT_EQ(U32At(b, 4360), 1u);                              // G.711
    EXPECT_EQ(uint8_t(b[4422]) | uint8_t(b[4423]) << 8, 1);    // channels
    EXPECT_EQ(U32At(b, 4424), 8000u);
    EXPECT_EQ(b.substr(9892, 4), "movi");
    EXPECT_EQ(b.substr(9896, 4), "00dc");                      // a file starts with its key frame
    EXPECT_LT(U32At(b, 16) + 16, 9892u);
    EXPECT_EQ(ProbeCount(files[0], "v"), 50);
    EXPECT_EQ(ProbeCount(files[0], "a"), 100);

}

TEST_F(CaptureWriterTest, PreRecordingStartsAtAKeyFrameFarEnoughBack)
{
    // Pre-recording kept while no file is open.
    cw.CaptureWriterSetPreRecord(kId, "", 2, 0, 0);
    Feed(0, 125);   // 5 s; the last frame is at 4.96 s
    int fid = cw.CaptureWriterStartFile(kId, folder.c_str(), 2, 0, 0, 1);
    ASSERT_GT(fid, 0);
    Feed(125, 150);
    cw.CaptureWriterStopFile(fid);
    auto files = AviFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    // From the key frame at 2 s (the newest one at least 2 s back): 75 buffered + 25 live frames.
    EXPECT_EQ(ProbeCount(files[0], "v"), 100);

    // Without pre-recording a file waits for the next key frame.
    std::string other = tmp.Path() + "manual";
    fid = cw.CaptureWriterStartFile(kId, other.c_str(), 0, 0, 0, 1);
    Feed(150, 185);   // key frames at 150 and 175
    cw.CaptureWriterStopFile(fid);
    ASSERT_EQ(AviFiles(other).size(), 1u);
    EXPECT_EQ(ProbeCount(AviFiles(other)[0], "v"), 35);
}

TEST_F(CaptureWriterTest, FileLengthAndTotalLength)
{
    struct Case {
        int fileSecs, totalSecs, feed;
        std::vector<int> perFile;
    } cases[] = {
        {2, 0, 125, {50, 50, 25}},   // a new file every 2 s, at a key frame
        {2, 3, 125, {50, 25}},       // nothing after 3 s
        {0, 0, 60, {60}},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string f = tmp.Path() + "len" + std::to_string(n++);
        int fid = cw.CaptureWriterStartFile(kId, f.c_str(), 0, c.totalSecs, c.fileSecs, 1);
        ASSERT_GT(fid, 0);
        Feed(0, c.feed);
        cw.CaptureWriterStopFile(fid);
        auto files = AviFiles(f);
        ASSERT_EQ(files.size(), c.perFile.size()) << f;
        // Files of one second share a name start; the order of names is the order of files.
        int total = 0;
        for (size_t i = 0; i < files.size(); ++i)
            total += ProbeCount(files[i], "v");
        int want = 0;
        for (int k : c.perFile)
            want += k;
        EXPECT_EQ(total, want);
        for (const auto& p : files)
            EXPECT_TRUE(QRegularExpression("/\\d{6}(_\\d+-|-vv)1\\.avi$|/\\d{6}-vv_\\d+-1\\.avi$")
                            .match(QString::fromStdString(p))
                            .hasMatch())
                << p;
    }
}

TEST_F(CaptureWriterTest, TwoRecordingsShareTheStreamUntilBothStop)
{
    std::string manual = tmp.Path() + "manual", sched = tmp.Path() + "sched";
    int m = cw.CaptureWriterStartFile(kId, manual.c_str(), 0, 2592000, 1800, 1);
    int s = cw.CaptureWriterStartFile(kId, sched.c_str(), 0, 3600, 600, 1);
    ASSERT_GT(m, 0);
    ASSERT_GT(s, 0);
    EXPECT_NE(m, s);
    Feed(0, 50);
    // Stopping the manual recording and ending the stream leaves the schedule file running.
    cw.CaptureWriterStopFile(m);
    cw.CaptureWriterEndStream(kId);
    Feed(50, 100);
    cw.CaptureWriterStopFile(s);
    EXPECT_EQ(ProbeCount(AviFiles(manual)[0], "v"), 50);
    EXPECT_EQ(ProbeCount(AviFiles(sched)[0], "v"), 100);
    // With no file left the stream has ended.
    EXPECT_EQ(cw.CaptureWriterStartFile(kId, sched.c_str(), 0, 0, 0, 1), CW_ERR_NO_STREAM);
}

TEST_F(CaptureWriterTest, RefusedStarts)
{
    EXPECT_EQ(cw.CaptureWriterStartFile(7, folder.c_str(), 0, 0, 0, 1), CW_ERR_NO_STREAM);
    EXPECT_EQ(cw.CaptureWriterStartFile(kId, "", 0, 0, 0, 1), CW_ERR_FOLDER);
    WriteAll(tmp.Path() + "afile", "x");
    EXPECT_EQ(cw.CaptureWriterStartFile(kId, (tmp.Path() + "afile/sub").c_str(), 0, 0, 0, 1), CW_ERR_FOLDER);
    EXPECT_EQ(cw.CaptureWriterStopFile(12345), -1);
}

TEST_F(CaptureWriterTest, RecordersSharingAFolderNeverShareAFile)
{
    // Many windows may record into one folder in the same second, each from its own poll thread.
    std::string shared = tmp.Path() + "Video";
    std::vector<std::unique_ptr<CCaptureWriterCtrl>> recorders;
    std::vector<int> fids;
    for (int k = 0; k < 6; ++k) {
        auto r = std::make_unique<CCaptureWriterCtrl>();
        r->CaptureWriterBeginStream(k + 1);
        VideoParamRecord v = TestVideoBlock(320, 240, 25);
        r->CaptureWriterSetVideoParam(k + 1, reinterpret_cast<unsigned char*>(&v), kVideoParamLen);
        fids.push_back(r->CaptureWriterStartFile(k + 1, shared.c_str(), 0, 0, 0, 1));
        recorders.push_back(std::move(r));
    }
    std::vector<std::thread> threads;
    for (int k = 0; k < 6; ++k)
        threads.emplace_back([&, k] {
            for (int i = 0; i < 30; ++i) {
                FrameInfo fi = frames[size_t(i)].Info();
                recorders[size_t(k)]->CaptureWriterInputVideo(k + 1, frames[size_t(i)].data.data(), int(frames[size_t(i)].data.size()),
                                                              reinterpret_cast<unsigned char*>(&fi), 16);
            }
            recorders[size_t(k)]->CaptureWriterStopFile(fids[size_t(k)]);
        });
    for (auto& t : threads)
        t.join();
    auto files = AviFiles(shared);
    ASSERT_EQ(files.size(), 6u);
    for (const auto& f : files)
        EXPECT_EQ(ProbeCount(f, "v"), 30) << f;
}

// A recording that begins between two slices of a key picture: the orphan second slice (flagged
// key like its picture) must not open the file, which starts at the next whole key picture.
TEST_F(CaptureWriterTest, FileNeverStartsAtTheLaterSliceOfAKeyPicture)
{
    int fid = cw.CaptureWriterStartFile(kId, folder.c_str(), 0, 3600, 1800, 1);
    ASSERT_GT(fid, 0);
    // An IDR slice with first_mb_in_slice > 0 (its first bit is 0), at the time of a picture
    // that ended before the recording began.
    std::vector<unsigned char> orphan = {0, 0, 0, 1, 0x65, 0x40, 0x12, 0x34, 0x56, 0x78};
    FrameInfo fi{1, 0, frames[0].timeMs - 40};
    cw.CaptureWriterInputVideo(kId, orphan.data(), int(orphan.size()), reinterpret_cast<unsigned char*>(&fi), 16);
    Feed(0, 50);
    cw.CaptureWriterStopFile(fid);
    auto files = AviFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    std::string b = ReadAll(files[0]);
    ASSERT_GT(b.size(), 5680u);
    // The first chunk is the first whole picture, and every picture is there once.
    EXPECT_EQ(U32At(b, 5676), frames[0].data.size());
    uint32_t idx = 5668 + U32At(b, 5664);
    ASSERT_LT(idx + 8, b.size());
    EXPECT_EQ(U32At(b, idx + 4), 50u * 16);
    EXPECT_EQ(ProbeCount(files[0], "v"), 50);
}

// A camera's picture above the limit of one chunk is left out whole, and the recording goes on at
// the next key frame: the file never holds a chunk the record reader refuses.
TEST_F(CaptureWriterTest, APictureAboveTheChunkLimitIsLeftOut)
{
    int fid = cw.CaptureWriterStartFile(kId, folder.c_str(), 0, 0, 0, 1);
    ASSERT_GT(fid, 0);
    Feed(0, 25);
    // The key picture at 1 s, padded with zero bytes (allowed after an access unit) past the limit.
    TestFrame huge = frames[25];
    huge.data.resize(size_t(kMaxFrameBytes) + 2, 0);
    FrameInfo fi = huge.Info();
    cw.CaptureWriterInputVideo(kId, huge.data.data(), int(huge.data.size()), reinterpret_cast<unsigned char*>(&fi), 16);
    Feed(26, 75);
    cw.CaptureWriterStopFile(fid);
    auto files = AviFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    // Frames 0-24, then from the key frame at 2 s: the pictures that referred to it are gone too.
    EXPECT_EQ(ProbeCount(files[0], "v"), 50);
    std::string b = ReadAll(files[0]);
    uint32_t idx = 5668 + U32At(b, 5664);
    ASSERT_EQ(b.substr(idx, 4), "idx1");
    ASSERT_EQ(U32At(b, idx + 4), 50u * 16);
    for (int i = 0; i < 50; ++i) {
        EXPECT_LE(U32At(b, idx + 8 + size_t(i) * 16 + 12), uint32_t(kMaxFrameBytes));
        EXPECT_EQ(U32At(b, idx + 8 + size_t(i) * 16 + 4), i % 25 == 0 ? 16u : 0u) << i;
    }
}

// A full disk ends the recording with the write-error event; the file keeps, with an index, the
// pictures that reached it; the recorder takes frames on as before and records again where there
// is room.
TEST_F(CaptureWriterTest, AFullDiskEndsTheRecordingAndKeepsWhatReachedIt)
{
    if (!OnSmallDisk()) {
        ChildResult r = RunOnSmallDisk(1024);
        if (!SmallDiskRan(r))
            GTEST_SKIP() << "no private mount namespace here: " << r.output;
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return;
    }
    std::string disk = SmallDiskFolder();
    ASSERT_FALSE(disk.empty());
    // Key pictures of about 350 KB: the 1 MiB disk is full after the third.
    std::vector<TestFrame> noisy = EncodeVideo("libx264", 640, 360, 25, 60, 5, "", true);
    ASSERT_EQ(noisy.size(), 60u);
    ASSERT_GT(noisy[0].data.size(), 250000u);
    VideoParamRecord v = TestVideoBlock(640, 360, 25);
    cw.CaptureWriterSetVideoParam(kId, reinterpret_cast<unsigned char*>(&v), kVideoParamLen);
    EventSink sink;
    cw.Advise(&sink);
    auto feed = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            FrameInfo fi{noisy[i].key ? 1u : 0u, 0, double(i) * 40};
            cw.CaptureWriterInputVideo(kId, noisy[i].data.data(), int(noisy[i].data.size()), reinterpret_cast<unsigned char*>(&fi), 16);
        }
    };
    int fid = cw.CaptureWriterStartFile(kId, (disk + "rec").c_str(), 0, 0, 0, 1);
    ASSERT_GT(fid, 0);
    feed(0, 30);
    ASSERT_TRUE(WaitUntil([&] { return !sink.errors.empty(); }, 20000)) << "no write-error event";
    EXPECT_EQ(sink.errors[0], fid);
    feed(30, 60);   // taken on, and no longer written
    cw.CaptureWriterStopFile(fid);
    PumpEvents(200);
    EXPECT_EQ(sink.errors.size(), 1u);
    EXPECT_TRUE(sink.ended.empty());

    auto files = AviFiles(disk + "rec");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], sink.errorPath);
    // The pictures before the full disk are kept, with an index and the sizes that match the file.
    std::string b = ReadAll(files[0]);
    ASSERT_GT(b.size(), 5680u);
    EXPECT_EQ(U32At(b, 4), b.size() - 8);
    uint32_t idx = 5668 + U32At(b, 5664);
    ASSERT_LT(idx + 8, b.size());
    ASSERT_EQ(b.substr(idx, 4), "idx1");
    int kept = int(U32At(b, idx + 4) / 16);
    EXPECT_EQ(idx + 8 + size_t(kept) * 16, b.size());
    EXPECT_EQ(int(U32At(b, 48)), kept);
    EXPECT_GE(kept, 5);
    EXPECT_LT(kept, 30);
    EXPECT_EQ(ProbeCount(files[0], "v"), kept);

    // Where there is room the same recorder records again.
    std::string room = tmp.Path() + "room";
    fid = cw.CaptureWriterStartFile(kId, room.c_str(), 0, 0, 0, 1);
    ASSERT_GT(fid, 0);
    feed(0, 20);
    cw.CaptureWriterStopFile(fid);
    ASSERT_EQ(AviFiles(room).size(), 1u);
    EXPECT_EQ(ProbeCount(AviFiles(room)[0], "v"), 20);
    cw.Unadvise(&sink);
}

// A disk that holds the writer up never holds up the caller: frames only queue, and beyond the
// queue's bound they are dropped up to the next key frame, so the file goes on with a picture
// that decodes once the disk takes data again.
TEST_F(CaptureWriterTest, AHeldUpWriterNeverHoldsUpTheCaller)
{
    std::vector<TestFrame> noisy = EncodeVideo("libx264", 640, 360, 25, 60, 5, "", true);
    ASSERT_EQ(noisy.size(), 60u);
    VideoParamRecord v = TestVideoBlock(640, 360, 25);
    cw.CaptureWriterSetVideoParam(kId, reinterpret_cast<unsigned char*>(&v), kVideoParamLen);
    int fid = cw.CaptureWriterStartFile(kId, folder.c_str(), 0, 0, 0, 1);
    ASSERT_GT(fid, 0);
    int fed = 0;
    auto feed = [&](int count) {
        for (int k = 0; k < count; ++k, ++fed) {
            const TestFrame& f = noisy[size_t(fed % 60)];
            FrameInfo fi{f.key ? 1u : 0u, 0, fed * 40.0};
            cw.CaptureWriterInputVideo(kId, f.data.data(), int(f.data.size()), reinterpret_cast<unsigned char*>(&fi), 16);
        }
    };
    feed(20);
    PumpEvents(500);   // written: the writer waits for more, holding nothing the caller needs
    ThreadHold hold;
    if (!hold.Hold("qv-recorder")) {
        cw.CaptureWriterStopFile(fid);
        GTEST_SKIP() << "this system lets no thread be held (ptrace)";
    }
    // About 45 MB while the writer is held: more than its queue takes.
    std::atomic<bool> done{false};
    std::thread caller([&] {
        feed(600);
        done = true;
    });
    bool returned = WaitUntil([&] { return done.load(); }, 30000);
    hold.Release();
    caller.join();
    EXPECT_TRUE(returned) << "the caller waited for the held-up writer";
    feed(40);
    cw.CaptureWriterStopFile(fid);

    auto files = AviFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    // The queue of the held-up time may take the writer longer than the stop waits on a busy
    // machine: the file is complete once its index is there.
    std::string b;
    uint32_t idx = 0;
    ASSERT_TRUE(WaitUntil([&] {
        b = ReadAll(files[0]);
        idx = b.size() >= 5668 ? 5668 + U32At(b, 5664) : 0;
        return idx && b.size() >= idx + 8 && b.compare(idx, 4, "idx1") == 0;
    }, 30000)) << "the file never got its index";
    int chunks = int(U32At(b, idx + 4) / 16);
    EXPECT_GT(chunks, 40);
    EXPECT_LT(chunks, fed) << "nothing was dropped";
    // The chunks follow the frames given up to the gap, and the first one after it is a key frame.
    int gapAt = -1;
    for (int k = 0; k < chunks && gapAt < 0; ++k) {
        size_t e = idx + 8 + size_t(k) * 16;
        const TestFrame& f = noisy[size_t(k % 60)];
        uint32_t off = 5668 + U32At(b, e + 8) + 8;
        if (U32At(b, e + 12) != f.data.size() + (f.data.size() & 1) || b.compare(off, f.data.size(),
                std::string(f.data.begin(), f.data.end())) != 0)
            gapAt = k;
    }
    ASSERT_GT(gapAt, 0) << "no gap in the file";
    EXPECT_EQ(U32At(b, idx + 8 + size_t(gapAt) * 16 + 4), 16u) << "the file goes on at a key frame";
    ChildResult r = RunChild("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                                  "stream=nb_read_frames", "-of", "csv=p=0", files[0]});
    EXPECT_EQ(r.output, std::to_string(chunks) + "\n") << "every picture decodes, without errors";
}
