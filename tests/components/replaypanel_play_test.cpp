// The record player on real record files written by the recorder from x264 frames: plays to the
// end at the pace of the file and faster, pause, single steps, seeks to the key frame at or before
// a second (checked on the picture itself), snapshots, damaged files refused cleanly, and a stream
// pushed from another thread.
#include "components/capturewriter/CaptureWriterCtrl.h"
#include "components/replaypanel/RecordFileSource.h"
#include "components/replaypanel/ReplayPanelCtrl.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "peers/TestMedia.h"
#include "platform/Clock.h"
#include "support/TestSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <gtest/gtest.h>

namespace {

constexpr int kFps = 25;
constexpr int kFrames = 100;   // 4 s
constexpr int kGop = 20;       // key frames at 0, 0.8, 1.6, 2.4 and 3.2 s: not on whole seconds
constexpr int kW = 320, kH = 240;

using Clk = std::chrono::steady_clock;

struct Event {
    int kind;   // 1 mouse, 2 status, 3 picture, 4 command
    int a, b, c;
    std::string text;
    Clk::time_point at;
};

class Sink : public IReplayPanelEvents {
public:
    int OnPlayerMouse(int id, int msg, int x, int y) override { return Add({1, msg, x, y, "", Clk::now()}, id); }
    int OnPlayerStatus(int id, int type, const char* text) override { return Add({2, type, 0, 0, text, Clk::now()}, id); }
    int OnPlayerPicture(int id, int w, int h, int r) override { return Add({3, w, h, r, "", Clk::now()}, id); }
    int OnPlayerCommand(int id, int code, int value) override { return Add({4, code, value, 0, "", Clk::now()}, id); }
    std::vector<Event> Of(int kind, int a = -1) const
    {
        std::vector<Event> out;
        for (auto& e : events)
            if (e.kind == kind && (a < 0 || e.a == a))
                out.push_back(e);
        return out;
    }
    std::vector<Event> events;
    int wrongId = 0;

private:
    int Add(Event e, int id)
    {
        if (id != 10002)
            ++wrongId;
        events.push_back(std::move(e));
        return 0;
    }
};

bool WaitFor(const std::function<bool()>& pred, int ms) { return QTest::qWaitFor(pred, ms); }

// Luma planes of every frame, decoded independently of the player.
std::vector<std::vector<uint8_t>> DecodeLuma(const std::vector<TestFrame>& frames)
{
    std::vector<std::vector<uint8_t>> out;
    const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    if (avcodec_open2(ctx, c, nullptr) < 0)
        return out;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    for (auto& t : frames) {
        av_new_packet(pkt, int(t.data.size()));
        std::memcpy(pkt->data, t.data.data(), t.data.size());
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        while (avcodec_receive_frame(ctx, f) == 0) {
            std::vector<uint8_t> y(size_t(kW) * kH);
            for (int r = 0; r < kH; ++r)
                std::memcpy(&y[size_t(r) * kW], f->data[0] + r * f->linesize[0], kW);
            out.push_back(std::move(y));
            av_frame_unref(f);
        }
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

// The frame whose luma is closest to the picture (RGB back to full-range luma on a grid), among
// the frames up to 30 away from `near` (the test picture repeats itself almost every 85 frames).
int MatchFrame(const QImage& img, const std::vector<std::vector<uint8_t>>& luma, int near)
{
    int best = -1;
    double bestErr = 1e18;
    for (size_t i = size_t(std::max(0, near - 30)); i < luma.size() && int(i) <= near + 30; ++i) {
        double err = 0;
        for (int y = 4; y < kH; y += 8)
            for (int x = 4; x < kW; x += 8) {
                QRgb p = img.pixel(x, y);
                double l = 0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p);
                double ref = std::clamp((luma[i][size_t(y) * kW + x] - 16) * 255.0 / 219.0, 0.0, 255.0);
                err += std::fabs(l - ref);
            }
        if (err < bestErr) {
            bestErr = err;
            best = int(i);
        }
    }
    return best;
}

class ReplayPanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        frames = EncodeH264(kW, kH, kFps, kFrames, kGop);
        ASSERT_EQ(frames.size(), size_t(kFrames));
        luma = DecodeLuma(frames);
        dir = new QTemporaryDir;
        CCaptureWriterCtrl cw;
        cw.CaptureWriterBeginStream(7);
        VideoParamRecord v = TestVideoBlock(kW, kH, kFps);
        AudioParamRecord a = TestG711Block();
        cw.CaptureWriterSetVideoParam(7, reinterpret_cast<unsigned char*>(&v), kVideoParamLen);
        cw.CaptureWriterSetAudioParam(7, reinterpret_cast<unsigned char*>(&a), kAudioParamLen);
        std::string folder = dir->path().toStdString() + "/rec";
        int fid = cw.CaptureWriterStartFile(7, folder.c_str(), 0, 0, 0, 1);
        ASSERT_GT(fid, 0);
        for (int i = 0; i < kFrames; ++i) {
            FrameInfo fi = frames[i].Info();
            cw.CaptureWriterInputVideo(7, frames[i].data.data(), int(frames[i].data.size()), reinterpret_cast<unsigned char*>(&fi), 16);
            for (int k = 0; k < 2; ++k) {
                auto s = TestG711Frame(i * 2 + k);
                FrameInfo ai{1, 0, frames[i].timeMs + k * 20};
                cw.CaptureWriterInputAudio(7, s.data(), int(s.size()), reinterpret_cast<unsigned char*>(&ai), 16);
            }
        }
        cw.CaptureWriterStopFile(fid);
        QStringList l = QDir(QString::fromStdString(folder)).entryList({"*.avi"}, QDir::Files);
        ASSERT_EQ(l.size(), 1);
        path = folder + "/" + l[0].toStdString();
    }
    static void TearDownTestSuite() { delete dir; }

    void SetUp() override
    {
        ASSERT_EQ(luma.size(), size_t(kFrames));
        top.resize(400, 330);
        top.show();
        player = new CReplayPanelCtrl(&top, 10002);
        player->setGeometry(0, 0, 400, 330);
        player->Advise(&sink);
        player->PlayBackSetPicturePath(1, tmp.File("Picture").c_str());
    }
    void TearDown() override
    {
        delete player;
        EXPECT_EQ(sink.wrongId, 0);
    }
    int64_t Fed() const { return player->GetStats().videoFed; }
    void OpenLocal()
    {
        ASSERT_EQ(player->PlayBackSetMode(kPlayModeFile, 0), 0);
        ASSERT_EQ(player->PlayBackSetMode(kPlayModeFileKind, 0), 0);
        ASSERT_EQ(player->PlayBackOpenFile(path.c_str()), 0);
    }
    // The picture the player shows now, through a BMP snapshot.
    QImage Picture()
    {
        int before = int(QDir(QString::fromStdString(tmp.File("Picture"))).entryList(QDir::Files).size());
        EXPECT_EQ(player->SnapShot(kPicFmtBmp), 0);
        std::string file = player->Render()->LastSnapshotPath();
        EXPECT_EQ(QDir(QString::fromStdString(tmp.File("Picture"))).entryList(QDir::Files).size(), before + 1);
        EXPECT_TRUE(QString::fromStdString(file).endsWith(".bmp")) << file;
        return QImage(QString::fromStdString(file), "BMP");
    }
    // Waits until the decoder has shown every frame handed to it.
    void WaitDecoded()
    {
        ASSERT_TRUE(WaitFor([&] {
            RenderStats st = player->Render()->GetStats(player->RenderId());
            return st.videoDecoded >= Fed() && st.videoDecoded > 0;
        }, 3000));
    }

    static std::vector<TestFrame> frames;
    static std::vector<std::vector<uint8_t>> luma;
    static QTemporaryDir* dir;
    static std::string path;
    TempAppFolder tmp;
    QWidget top;
    CReplayPanelCtrl* player = nullptr;
    Sink sink;
};
std::vector<TestFrame> ReplayPanelTest::frames;
std::vector<std::vector<uint8_t>> ReplayPanelTest::luma;
QTemporaryDir* ReplayPanelTest::dir;
std::string ReplayPanelTest::path;

} // namespace

TEST_F(ReplayPanelTest, PlaysToTheEndAtThePaceOfTheFile)
{
    EXPECT_EQ(player->PlayBackGetState(), 0);
    auto t0 = Clk::now();
    OpenLocal();
    EXPECT_EQ(player->PlayBackGetState(), 1);
    ASSERT_TRUE(WaitFor([&] { return !sink.Of(2, kPlayerStatusEnded).empty(); }, 60000));
    const Clk::time_point end = sink.Of(2, kPlayerStatusEnded)[0].at;
    EXPECT_GT(std::chrono::duration<double>(end - t0).count(), 3.7);   // 100 frames at 25 per second
    // The pace is held to the clock, so a busy machine only delays the start and the news; a
    // player three times slower than the file is not held to it.
    ASSERT_FALSE(sink.Of(2, kPlayerStatusProgress).empty());
    EXPECT_LT(std::chrono::duration<double>(end - sink.Of(2, kPlayerStatusProgress)[0].at).count(), 12.0);
    EXPECT_EQ(Fed(), kFrames);
    EXPECT_EQ(player->GetStats().audioFed, 2 * kFrames);
    EXPECT_DOUBLE_EQ(player->GetStats().positionMs, (kFrames - 1) * 40.0);
    EXPECT_EQ(sink.Of(2, kPlayerStatusEnded)[0].text, path);
    // Progress: every whole second once, in order, before the end.
    std::vector<std::string> seconds;
    for (auto& e : sink.Of(2, kPlayerStatusProgress))
        seconds.push_back(e.text);
    EXPECT_EQ(seconds, (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_LT(sink.Of(2, kPlayerStatusProgress).back().at, sink.Of(2, kPlayerStatusEnded)[0].at);
    // Event 3 tells the picture; a played file leaves the player free.
    ASSERT_EQ(sink.Of(3).size(), 1u);
    EXPECT_EQ(sink.Of(3)[0].a, kW);
    EXPECT_EQ(sink.Of(3)[0].b, kH);
    EXPECT_EQ(sink.Of(3)[0].c, kFps);
    EXPECT_EQ(player->PlayBackGetState(), 0);
    WaitDecoded();
    EXPECT_EQ(player->Render()->GetStats(player->RenderId()).videoDecoded, kFrames);
}

TEST_F(ReplayPanelTest, FasterSpeedsEndSoonerAndVeryFastShowsKeyFramesOnly)
{
    auto t0 = Clk::now();
    OpenLocal();
    player->PlayerCommand(PBC_FAST, 4);
    EXPECT_DOUBLE_EQ(player->Speed(), 4);
    ASSERT_TRUE(WaitFor([&] { return !sink.Of(2, kPlayerStatusEnded).empty(); }, 60000));
    const Clk::time_point end = sink.Of(2, kPlayerStatusEnded)[0].at;
    EXPECT_GT(std::chrono::duration<double>(end - t0).count(), 0.85);
    // A quarter of the file's 4 s from its first picture, well before the normal pace's end.
    ASSERT_FALSE(sink.Of(2, kPlayerStatusProgress).empty());
    EXPECT_LT(std::chrono::duration<double>(end - sink.Of(2, kPlayerStatusProgress)[0].at).count(), 3.3);
    EXPECT_EQ(Fed(), kFrames);
    EXPECT_EQ(player->GetStats().audioFed, 0);   // no sound away from the normal pace
    // The command went to the sink first (event 4) with its value.
    ASSERT_EQ(sink.Of(4).size(), 1u);
    EXPECT_EQ(sink.Of(4)[0].a, PBC_FAST);
    EXPECT_EQ(sink.Of(4)[0].b, 4);

    sink.events.clear();
    OpenLocal();
    player->PlayerCommand(PBC_FAST, 16);
    ASSERT_TRUE(WaitFor([&] { return !sink.Of(2, kPlayerStatusEnded).empty(); }, 60000));
    EXPECT_EQ(Fed(), kFrames / kGop);
    EXPECT_TRUE(player->GetStats().lastKey);
    // Back to the normal pace: slow then normal.
    player->PlayerCommand(PBC_SLOW, 4);
    EXPECT_DOUBLE_EQ(player->Speed(), 0.25);
    player->PlayerCommand(PBC_NORMAL, 0);
    EXPECT_DOUBLE_EQ(player->Speed(), 1);
}

TEST_F(ReplayPanelTest, PauseHoldsThePictureAndContinueGoesOn)
{
    OpenLocal();
    ASSERT_TRUE(WaitFor([&] { return Fed() >= 10; }, 60000));
    player->PlayerCommand(PBC_PAUSE, 0);
    EXPECT_TRUE(player->IsPaused());
    const int64_t held = Fed();
    const size_t progress = sink.Of(2, kPlayerStatusProgress).size();
    // The program's clock moves on by fifteen frames at once; pausing again wakes the worker,
    // which must look at the play with all of them due and hand on none, however often it is
    // woken (two sound packets come between pictures in this file).
    Clock::SetManual(true);
    Clock::Advance(600);
    bool looked = true;
    for (int k = 0; k < 3 && looked; ++k) {
        const int64_t sleeps = player->WorkerSleeps();
        player->PlayerCommand(PBC_PAUSE, 0);
        looked = WaitFor([&] { return player->WorkerSleeps() > sleeps; }, 30000);
    }
    Clock::SetManual(false);
    ASSERT_TRUE(looked);
    QCoreApplication::processEvents();
    EXPECT_EQ(Fed(), held);
    EXPECT_EQ(sink.Of(2, kPlayerStatusProgress).size(), progress);
    EXPECT_TRUE(player->IsPaused());
    EXPECT_EQ(player->PlayBackGetState(), 1);   // a paused player is busy
    player->PlayerCommand(PBC_CONTINUE, 0);
    ASSERT_TRUE(WaitFor([&] { return Fed() >= held + 10; }, 30000));
    // Stop closes: free, no more frames, no end event once the worker has seen the close.
    const int64_t playing = player->WorkerSleeps();
    player->PlayerCommand(PBC_STOP, 0);
    EXPECT_EQ(player->PlayBackGetState(), 0);
    ASSERT_TRUE(WaitFor([&] { return player->WorkerSleeps() > playing; }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(Fed(), 0);
    EXPECT_TRUE(sink.Of(2, kPlayerStatusEnded).empty());
}

TEST_F(ReplayPanelTest, StepHandsOnExactlyOnePicture)
{
    OpenLocal();
    const int64_t opened = player->WorkerSleeps();
    player->PlayerCommand(PBC_PAUSE, 0);
    ASSERT_TRUE(WaitFor([&] { return player->WorkerSleeps() > opened; }, 30000));
    const int64_t f0 = Fed();   // frames 0 .. f0-1 went before the pause
    for (int k = 1; k <= 3; ++k) {
        // Asleep again after the step: the worker hands on nothing more without a command.
        const int64_t sleeps = player->WorkerSleeps();
        player->PlayerCommand(PBC_STEP, 0);
        ASSERT_TRUE(WaitFor([&] { return player->WorkerSleeps() > sleeps && Fed() >= f0 + k; }, 30000));
        EXPECT_EQ(Fed(), f0 + k);
        EXPECT_DOUBLE_EQ(player->GetStats().positionMs, double(f0 + k - 1) * 40.0);
        EXPECT_TRUE(player->IsPaused());
    }
    WaitDecoded();
    QImage img = Picture();
    ASSERT_EQ(img.size(), QSize(kW, kH));
    EXPECT_EQ(MatchFrame(img, luma, int(f0 + 2)), int(f0 + 2));
}

TEST_F(ReplayPanelTest, SeekLandsOnTheKeyFrameAtOrBeforeTheSecond)
{
    OpenLocal();
    player->PlayerCommand(PBC_PAUSE, 0);
    // second -> the key frame at or before it (keys every 20 frames)
    const struct {
        int second;
        int frame;
    } cases[] = {{3, 60}, {1, 20}, {2, 40}, {0, 0}};
    for (auto c : cases) {
        ASSERT_EQ(player->PlayBackGetState(), 1);
        player->PlayerCommand(PBC_SEEK, c.second);
        int64_t f = Fed();
        const size_t told = sink.Of(2, kPlayerStatusProgress).size();
        player->PlayerCommand(PBC_STEP, 0);
        ASSERT_TRUE(WaitFor([&] { return Fed() == f + 1; }, 30000)) << c.second;
        // Its progress (a second other than the last case's) comes after the frame: it is taken
        // here, not left on its way into the list cleared below.
        ASSERT_TRUE(WaitFor([&] {
            const std::vector<Event> progress = sink.Of(2, kPlayerStatusProgress);
            return progress.size() > told && progress.back().text == std::to_string(c.frame * 40 / 1000);
        }, 30000)) << c.second;
        EXPECT_DOUBLE_EQ(player->GetStats().positionMs, c.frame * 40.0) << c.second;
        EXPECT_TRUE(player->GetStats().lastKey) << c.second;
        WaitDecoded();
        QImage img = Picture();
        ASSERT_EQ(img.size(), QSize(kW, kH));
        EXPECT_EQ(MatchFrame(img, luma, c.frame), c.frame) << c.second;
    }
    // Beyond the file: refused, the play stays where it is.
    double at = player->GetStats().positionMs;
    player->PlayerCommand(PBC_SEEK, 4);
    player->PlayerCommand(PBC_STEP, 0);
    ASSERT_TRUE(WaitFor([&] { return player->GetStats().positionMs == at + 40; }, 30000));
    // The position given by the caller also seeks a file (playback by time). The steps above
    // posted their progress by the time their frame counted, but it is delivered only in an event
    // round, which the checks above need not have run (a check true at once runs none).
    QCoreApplication::sendPostedEvents();
    sink.events.clear();
    ASSERT_EQ(player->PlayBackSetTime(1, 3), 0);
    EXPECT_EQ(player->PlayBackGetParamState(2), 3);
    player->PlayerCommand(PBC_CONTINUE, 0);
    ASSERT_TRUE(WaitFor([&] { return !sink.Of(2, kPlayerStatusEnded).empty(); }, 30000));
    // The first progress is the key frame of 2.4 s.
    const std::vector<Event> progress = sink.Of(2, kPlayerStatusProgress);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().text, "2");
    EXPECT_EQ(Fed(), 4 + 1 + (kFrames - 60));   // the steps above, then frames 60 to 99
}

TEST_F(ReplayPanelTest, SnapshotsAreWholePicturesInThePictureFolder)
{
    OpenLocal();
    ASSERT_TRUE(WaitFor([&] { return Fed() >= 5; }, 30000));
    player->PlayerCommand(PBC_PAUSE, 0);
    WaitDecoded();
    ASSERT_EQ(player->SnapShot(kPicFmtJpg), 0);
    std::string jpg = player->Render()->LastSnapshotPath();
    EXPECT_EQ(jpg.rfind(tmp.File("Picture/"), 0), 0u) << jpg;
    QImage img(QString::fromStdString(jpg), "JPG");
    EXPECT_EQ(img.size(), QSize(kW, kH));
    // The snapshot button writes one more.
    auto* b = player->findChild<QToolButton*>("snapshot");
    ASSERT_NE(b, nullptr);
    b->click();
    EXPECT_NE(player->Render()->LastSnapshotPath(), jpg);
    EXPECT_EQ(QDir(QString::fromStdString(tmp.File("Picture"))).entryList(QDir::Files).size(), 2);
    // Nothing shown: no snapshot.
    player->PlayBackClose();
    CReplayPanelCtrl empty(&top, 10002);
    empty.PlayBackSetPicturePath(0, tmp.File("Picture").c_str());
    EXPECT_EQ(empty.SnapShot(kPicFmtJpg), -1);
}

TEST_F(ReplayPanelTest, DamagedFilesAreRefusedCleanly)
{
    const std::string good = ReadAll(path);
    auto u32 = [&](const std::string& b, size_t at) {
        return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
               uint32_t(uint8_t(b[at + 3])) << 24;
    };
    auto put32 = [](std::string& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    ASSERT_EQ(good.substr(9892, 4), "movi");
    const size_t idx = 9892 + u32(good, 9888);
    ASSERT_EQ(good.substr(idx, 4), "idx1");
    struct Case {
        const char* what;
        std::function<std::string()> make;
        int result;
    };
    const Case cases[] = {
        {"empty file", [] { return std::string(); }, RFS_ERR_FORMAT},
        {"text file", [] { return std::string("not a record file at all\n"); }, RFS_ERR_FORMAT},
        {"header only", [&] { return good.substr(0, 9896); }, RFS_ERR_DAMAGED},
        {"cut in the middle", [&] { return good.substr(0, good.size() / 2); }, RFS_ERR_DAMAGED},
        {"cut inside the index", [&] { return good.substr(0, good.size() - 20); }, RFS_ERR_DAMAGED},
        {"no index (a crash while recording)", [&] { return good.substr(0, idx); }, RFS_ERR_DAMAGED},
        {"index id broken", [&] { std::string b = good; b[idx] = 'X'; return b; }, RFS_ERR_DAMAGED},
        {"index size lies", [&] { std::string b = good; put32(b, idx + 4, 0x7FFFFFF0); return b; }, RFS_ERR_DAMAGED},
        {"movie list size lies", [&] { std::string b = good; put32(b, 9888, 0x7FFFFFF0); return b; }, RFS_ERR_DAMAGED},
        {"RIFF size lies", [&] { std::string b = good; put32(b, 4, 0xFFFFFFF0); return b; }, RFS_ERR_DAMAGED},
        {"entry points past the movie data", [&] { std::string b = good; put32(b, idx + 8 + 16 * 5 + 8, 0x00F00000); return b; }, RFS_ERR_DAMAGED},
        {"entry size lies", [&] { std::string b = good; put32(b, idx + 8 + 12, 0x00F00000); return b; }, RFS_ERR_DAMAGED},
        {"first entry names another chunk", [&] { std::string b = good; put32(b, idx + 8 + 8, 0x30); return b; }, RFS_ERR_DAMAGED},
        {"not AVI", [&] { std::string b = good; b[8] = 'W'; return b; }, RFS_ERR_FORMAT},
        {"no header list", [&] { std::string b = good; b[20] = 'x'; return b; }, RFS_ERR_FORMAT},
        {"video codec unknown", [&] { std::string b = good; b.replace(112, 4, "ABCD"); for (size_t p = 0; p + 4 < 4336; ++p) if (b.compare(p, 4, "H264") == 0) b.replace(p, 4, "ABCD"); return b; }, RFS_ERR_CODEC},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string file = tmp.File("damaged" + std::to_string(n++) + ".avi");
        WriteAll(file, c.make());
        EXPECT_EQ(player->PlayBackOpenFile(file.c_str()), c.result) << c.what;
        EXPECT_EQ(player->PlayBackGetState(), 0) << c.what;
    }
    EXPECT_EQ(player->PlayBackOpenFile(tmp.File("missing.avi").c_str()), RFS_ERR_OPEN);
    const int64_t sleeps = player->WorkerSleeps();
    EXPECT_EQ(player->PlayBackOpenFile(tmp.Path().c_str()), RFS_ERR_OPEN);   // a folder
    // The worker has seen the last refusal once it sleeps again; nothing was told meanwhile.
    ASSERT_TRUE(WaitFor([&] { return player->WorkerSleeps() > sleeps; }, 30000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(sink.Of(2).empty());

    // Random damage of the header, index and a few chunks: every file is refused or reads to its
    // end without a read outside a buffer (the sanitizers watch).
    std::mt19937 rng(20261214);
    int opened = 0;
    for (int i = 0; i < 150; ++i) {
        std::string b = good;
        for (int k = 0; k < 4; ++k) {
            size_t at;
            switch (rng() % 3) {
            case 0: at = rng() % 9896; break;
            case 1: at = idx + rng() % (good.size() - idx); break;
            default: at = 9896 + rng() % (idx - 9896); break;
            }
            b[at] = char(rng() & 0xFF);
        }
        std::string file = tmp.File("mutated.avi");
        WriteAll(file, b);
        CRecordFileSource src;
        if (src.Open(file) != RFS_OK)
            continue;
        ++opened;
        CRecordFileSource::Packet p;
        int reads = 0, rc;
        while ((rc = src.Read(p)) > 0 && reads < 10000)
            ++reads;
        EXPECT_LT(reads, 10000);
        src.SeekToSecond(2);
        src.Read(p);
    }
    EXPECT_GT(opened, 0);   // mutations inside frames still play
    // The good file still opens in the same player.
    EXPECT_EQ(player->PlayBackOpenFile(path.c_str()), 0);
}

TEST_F(ReplayPanelTest, PushedStreamPlaysAtThePaceOfItsPositions)
{
    EXPECT_LE(player->PlayBackGetParamState(0), 0);
    EXPECT_LE(player->PlayBackGetParamState(1), 0);
    EXPECT_EQ(player->PlayBackGetParamState(2), -1);
    // Packets before parameters are refused.
    FrameInfo fi{1, 0, 0};
    EXPECT_LT(player->PlayBackInputVideo(frames[0].data.data(), int(frames[0].data.size()), reinterpret_cast<unsigned char*>(&fi), 16), 0);
    EXPECT_EQ(player->PlayBackSetMediaParam("!!not base64!!", 536, 0), -1);
    EXPECT_EQ(player->PlayBackSetMediaParam("QUJD", 536, 0), -1);   // too short for a block

    player->PlayBackClose();
    ASSERT_EQ(player->PlayBackSetMode(kPlayModeStream, 0), 0);
    EXPECT_EQ(player->PlayBackGetState(), 1);   // awaiting its media
    VideoParamRecord v = TestVideoBlock(kW, kH, kFps);
    AudioParamRecord a = TestG711Block();
    QByteArray vt = QByteArray(reinterpret_cast<const char*>(&v), sizeof v).toBase64();
    QByteArray at = QByteArray(reinterpret_cast<const char*>(&a), sizeof a).toBase64();
    ASSERT_EQ(player->PlayBackSetMediaParam(vt.constData(), 536, 0), 0);
    ASSERT_EQ(player->PlayBackSetMediaParam(at.constData(), vt.size() * 3 / 4, 1), 0);   // length: an upper bound only
    EXPECT_GT(player->PlayBackGetParamState(0), 0);
    EXPECT_GT(player->PlayBackGetParamState(1), 0);
    ASSERT_EQ(player->PlayBackSetTime(0, 2), 0);
    ASSERT_EQ(player->PlayBackSetTime(1, 0), 0);
    EXPECT_EQ(player->PlayBackGetParamState(2), 0);
    ASSERT_EQ(player->PlayBackStartDecode(), 0);
    ASSERT_EQ(player->PlayBackSetStreamFlag(1), 0);

    // A relay thread pushes 2 s of media at once, positions from 10 s on (as a relayed file does
    // after a seek); the key flag is left out on purpose: the player finds key frames itself.
    std::atomic<int> refused{0};
    auto t0 = Clk::now();
    std::thread relay([&] {
        for (int i = 0; i < 50; ++i) {
            FrameInfo info{0, 0, 10000 + frames[i].timeMs};
            if (player->PlayBackInputVideo(frames[i].data.data(), int(frames[i].data.size()), reinterpret_cast<unsigned char*>(&info), 16) != 0)
                ++refused;
            auto s = TestG711Frame(i);
            FrameInfo ai{1, 0, 10000 + frames[i].timeMs};
            if (player->PlayBackInputAudio(s.data(), int(s.size()), reinterpret_cast<unsigned char*>(&ai), 16) != 0)
                ++refused;
        }
    });
    relay.join();
    EXPECT_EQ(refused, 0);
    ASSERT_TRUE(WaitFor([&] { return Fed() == 50; }, 30000));
    double secs = std::chrono::duration<double>(Clk::now() - t0).count();
    EXPECT_GT(secs, 1.8);   // paced by the positions, not by the arrival
    EXPECT_EQ(player->GetStats().audioFed, 50);
    std::vector<std::string> seconds;
    for (auto& e : sink.Of(2, kPlayerStatusProgress))
        seconds.push_back(e.text);
    EXPECT_EQ(seconds, (std::vector<std::string>{"10", "11"}));
    EXPECT_TRUE(sink.Of(2, kPlayerStatusEnded).empty());   // a stream ends when its source says so
    WaitDecoded();
    QImage img = Picture();
    EXPECT_EQ(MatchFrame(img, luma, 49), 49);

    // Closed from another thread: free, and late packets are refused.
    std::thread([&] { player->PlayBackClose(); }).join();
    EXPECT_EQ(player->PlayBackGetState(), 0);
    FrameInfo late{1, 0, 12000};
    EXPECT_LT(player->PlayBackInputVideo(frames[0].data.data(), int(frames[0].data.size()), reinterpret_cast<unsigned char*>(&late), 16), 0);
    EXPECT_EQ(player->PlayBackGetParamState(2), -1);
}

TEST_F(ReplayPanelTest, MouseAndOwnControlsRaiseTheirEvents)
{
    QWidget* video = player->findChild<QWidget*>("video");
    ASSERT_NE(video, nullptr);
    QTest::mouseClick(video, Qt::LeftButton, {}, QPoint(30, 40));
    auto mouse = sink.Of(1);
    ASSERT_EQ(mouse.size(), 2u);
    EXPECT_EQ(mouse[0].a, kPlayerMouseLButtonDown);
    EXPECT_EQ(mouse[1].a, kPlayerMouseLButtonUp);
    EXPECT_EQ(mouse[1].b, 30);
    EXPECT_EQ(mouse[1].c, 40);
    EXPECT_EQ(player->PlayBackMouseBusy(), 0);
    EXPECT_EQ(player->PlayBackSetMouseTool(1), 0);
    EXPECT_NE(player->PlayBackMouseBusy(), 0);   // the zoom tool uses the mouse itself
    EXPECT_EQ(player->PlayBackSetMouseTool(7), -1);
    player->PlayBackSetMouseTool(0);

    OpenLocal();
    sink.events.clear();
    player->findChild<QToolButton*>("fast")->click();
    player->findChild<QToolButton*>("fast")->click();
    player->findChild<QToolButton*>("slow")->click();
    player->findChild<QToolButton*>("play")->click();
    auto cmds = sink.Of(4);
    ASSERT_EQ(cmds.size(), 4u);
    EXPECT_EQ(std::make_pair(cmds[0].a, cmds[0].b), std::make_pair(int(PBC_FAST), 2));
    EXPECT_EQ(std::make_pair(cmds[1].a, cmds[1].b), std::make_pair(int(PBC_FAST), 4));
    EXPECT_EQ(cmds[2].a, int(PBC_NORMAL));
    EXPECT_EQ(cmds[3].a, int(PBC_PAUSE));
    EXPECT_TRUE(player->IsPaused());
    // A sink that closes the player in its command handler: the player does not act again.
    struct Closer : Sink {
        CReplayPanelCtrl* p = nullptr;
        int OnPlayerCommand(int id, int code, int value) override
        {
            p->PlayBackClose();
            return Sink::OnPlayerCommand(id, code, value);
        }
    } closer;
    closer.p = player;
    player->Advise(&closer);
    player->PlayerCommand(PBC_CONTINUE, 0);
    EXPECT_EQ(player->PlayBackGetState(), 0);
    EXPECT_FALSE(player->IsPaused());
    player->Advise(&sink);
    // Language: both text sets.
    player->PlayBackSetLanguage(0);
    EXPECT_EQ(player->findChild<QToolButton*>("stop")->text(), QString("停止"));
    player->PlayBackSetLanguage(1);
    EXPECT_EQ(player->findChild<QToolButton*>("stop")->text(), QString("Stop"));
    // Full screen and back to its place.
    QRect place = player->geometry();
    EXPECT_EQ(player->PlayBackFullScreen(1), 0);
    EXPECT_TRUE(player->isWindow());
    EXPECT_EQ(player->PlayBackFullScreen(0), 0);
    EXPECT_EQ(player->parentWidget(), &top);
    EXPECT_EQ(player->geometry(), place);
}

TEST_F(ReplayPanelTest, AudioParametersArrivingLateKeepThePictureGoing)
{
    // An NVR sends its audio parameters after the first video packets.
    ASSERT_EQ(player->PlayBackSetMode(kPlayModeStream, 0), 0);
    VideoParamRecord v = TestVideoBlock(kW, kH, kFps);
    ASSERT_EQ(player->PlayBackSetMediaParam(QByteArray(reinterpret_cast<const char*>(&v), sizeof v).toBase64().constData(), 536, 0), 0);
    ASSERT_EQ(player->PlayBackStartDecode(), 0);
    auto push = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            FrameInfo info = frames[i].Info();
            ASSERT_EQ(player->PlayBackInputVideo(frames[i].data.data(), int(frames[i].data.size()), reinterpret_cast<unsigned char*>(&info), 16), 0);
        }
    };
    push(0, 10);
    ASSERT_TRUE(WaitFor([&] { return Fed() == 10; }, 30000));
    AudioParamRecord a = TestG711Block();
    ASSERT_EQ(player->PlayBackSetMediaParam(QByteArray(reinterpret_cast<const char*>(&a), sizeof a).toBase64().constData(), 276, 1), 0);
    push(10, 20);   // no key frame among these
    ASSERT_TRUE(WaitFor([&] { return Fed() == 20; }, 30000));
    WaitDecoded();
    RenderStats st = player->Render()->GetStats(player->RenderId());
    EXPECT_EQ(st.videoDropped, 0);
    EXPECT_EQ(st.videoDecoded, 20);
    EXPECT_EQ(sink.Of(3).size(), 1u);   // the picture was set up once
}

TEST_F(ReplayPanelTest, ANewPictureSizeInsideAFileKeepsPlaying)
{
    // One second at 320x240, then one at 176x144 (a camera whose resolution was changed).
    std::vector<TestFrame> big = EncodeH264(kW, kH, kFps, 25, 25), small = EncodeH264(176, 144, kFps, 25, 25);
    ASSERT_EQ(big.size() + small.size(), 50u);
    CCaptureWriterCtrl cw;
    cw.CaptureWriterBeginStream(9);
    VideoParamRecord v = TestVideoBlock(kW, kH, kFps);
    cw.CaptureWriterSetVideoParam(9, reinterpret_cast<unsigned char*>(&v), kVideoParamLen);
    int fid = cw.CaptureWriterStartFile(9, tmp.File("resize").c_str(), 0, 0, 0, 1);
    ASSERT_GT(fid, 0);
    for (int i = 0; i < 50; ++i) {
        TestFrame& f = i < 25 ? big[size_t(i)] : small[size_t(i - 25)];
        FrameInfo fi{f.key ? 1u : 0u, 0, i * 40.0};
        cw.CaptureWriterInputVideo(9, f.data.data(), int(f.data.size()), reinterpret_cast<unsigned char*>(&fi), 16);
    }
    cw.CaptureWriterStopFile(fid);
    QStringList l = QDir(QString::fromStdString(tmp.File("resize"))).entryList({"*.avi"}, QDir::Files);
    ASSERT_EQ(l.size(), 1);
    ASSERT_EQ(player->PlayBackOpenFile((tmp.File("resize/") + l[0].toStdString()).c_str()), 0);
    player->PlayerCommand(PBC_FAST, 4);
    ASSERT_TRUE(WaitFor([&] { return !sink.Of(2, kPlayerStatusEnded).empty(); }, 30000));
    EXPECT_EQ(Fed(), 50);
    WaitDecoded();
    RenderStats st = player->Render()->GetStats(player->RenderId());
    EXPECT_EQ(st.videoDecoded, 50);
    EXPECT_EQ(st.width, 176);
    EXPECT_EQ(st.height, 144);
    EXPECT_EQ(Picture().size(), QSize(176, 144));
}
