// The renderer's decoder threads: pictures above 1920x1080 decode with threads of their own (at
// most 4, never more than the cores), 1080p and smaller with one; a stream whose pictures turn out
// larger than its set-up said gets them at its next key frame; a large stream that hands pictures
// over in slices of their own still decodes whole pictures.
#include "MediaTestSupport.h"
#include "TestMedia.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "support/TestSupport.h"

#include <QWidget>
#include <algorithm>
#include <gtest/gtest.h>
#include <sched.h>
#include <thread>

// libx265 keeps some buffers of every encoder it opened (the test encodes its H.265 frames with it).
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace {

// At most 4, never more than the cores the test may run on.
int ExpectedThreads()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? std::clamp(CPU_COUNT(&set), 1, 4) : 1;
}

// The parts the puller hands over for one H.264 picture when the poll thread took its first slice
// before the rest arrived: the parameter sets with the first slice, then each further slice.
std::vector<TestFrame> Parts(const TestFrame& au)
{
    std::vector<size_t> starts;
    const auto& d = au.data;
    for (size_t i = 0; i + 3 < d.size(); ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            int type = d[i + 3] & 0x1F;
            if (type == 1 || type == 5)
                starts.push_back(i > 0 && d[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<TestFrame> parts;
    for (size_t k = 0; k < starts.size(); ++k) {
        TestFrame t;
        t.data.assign(d.begin() + long(k == 0 ? 0 : starts[k]), d.begin() + long(k + 1 < starts.size() ? starts[k + 1] : d.size()));
        t.key = k == 0 && au.key;
        t.timeMs = au.timeMs;
        parts.push_back(std::move(t));
    }
    return parts;
}

class RenderThreads : public ::testing::Test {
protected:
    void Open(int w, int h, const char* codec = "H264")
    {
        surface.resize(320, 180);
        surface.show();
        ctrl = std::make_unique<CVideoRenderCtrl>(&surface);
        id = ctrl->VideoRenderCreateRender("TEST");
        VideoParamRecord v = TestVideoBlock(w, h, 25, codec);
        ASSERT_EQ(ctrl->VideoRenderSetupDecoder(1, id, reinterpret_cast<unsigned char*>(&v), kVideoParamLen), 0);
    }
    void Input(const TestFrame& f)
    {
        FrameInfo fi = f.Info();
        ctrl->VideoRenderInputData(1, id, f.data.data(), int(f.data.size()), reinterpret_cast<unsigned char*>(&fi), 16);
    }
    // Feeds frames [from, to), at most a few ahead of the decoder (threads hold some back).
    void Play(const std::vector<TestFrame>& s, size_t from, size_t to, bool inParts = false)
    {
        int64_t base = Stats().videoDecoded;
        for (size_t i = from; i < to; ++i) {
            if (inParts)
                for (const TestFrame& p : Parts(s[i]))
                    Input(p);
            else
                Input(s[i]);
            int64_t fed = int64_t(i - from + 1);
            WaitUntil([&] { return Stats().videoDecoded - base >= fed - 8; }, 5000);
        }
    }
    RenderStats Stats() { return ctrl->GetStats(id); }

    QWidget surface;
    std::unique_ptr<CVideoRenderCtrl> ctrl;
    int id = 0;
    TempAppFolder tmp;
};

} // namespace

TEST_F(RenderThreads, ThreadsByPictureSize)
{
    struct Case {
        const char* encoder;
        const char* codec;
        int w, h;
        bool large;
    } cases[] = {
        {"libx264", "H264", 2048, 1152, true},   // just above 1920x1080
        {"libx265", "H265", 2048, 1152, true},
        {"libx264", "H264", 1920, 1080, false},
        {"libx264", "H264", 1280, 720, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        std::vector<TestFrame> s = EncodeVideo(c.encoder, c.w, c.h, 25, 12, 6);
        ASSERT_EQ(s.size(), 12u);
        Open(c.w, c.h, c.codec);
        Play(s, 0, s.size());
        // Every picture decoded, but for those frame threads still hold back.
        int threads = c.large ? ExpectedThreads() : 1;
        ASSERT_TRUE(WaitUntil([&] { return Stats().videoDecoded >= 12 - (threads - 1); }, 20000)) << Stats().videoDecoded;
        RenderStats st = Stats();
        EXPECT_EQ(st.decoderThreads, threads);
        EXPECT_EQ(st.frameThreads, threads > 1);
        EXPECT_EQ(st.width, c.w);
        ctrl.reset();
    }
}

TEST_F(RenderThreads, LargerPicturesThanTheSetUpSaidGetThreadsAtTheNextKeyFrame)
{
    if (ExpectedThreads() < 2)
        GTEST_SKIP() << "one core: every decoder has one thread";
    std::vector<TestFrame> s = EncodeH264(2048, 1152, 25, 20, 10);
    ASSERT_EQ(s.size(), 20u);
    Open(1920, 1080);   // a block that knows no better
    Play(s, 0, 5);
    ASSERT_TRUE(WaitUntil([&] { return Stats().videoDecoded >= 5; }, 10000));
    EXPECT_EQ(Stats().decoderThreads, 1);
    Play(s, 5, 20);
    ASSERT_TRUE(WaitUntil([&] { return Stats().videoDecoded >= 20 - ExpectedThreads(); }, 20000)) << Stats().videoDecoded;
    EXPECT_EQ(Stats().decoderThreads, ExpectedThreads());
    EXPECT_TRUE(Stats().frameThreads);
}

TEST_F(RenderThreads, ALargeStreamInSlicePartsDecodesWholePictures)
{
    if (ExpectedThreads() < 2)
        GTEST_SKIP() << "one core: every decoder has one thread";
    std::vector<TestFrame> s = EncodeVideo("libx264", 2048, 1152, 25, 20, 10, ":slices=4:sliced-threads=0");
    ASSERT_EQ(s.size(), 20u);
    ASSERT_EQ(Parts(s[12]).size(), 4u) << "the test stream needs pictures of several slices";
    Open(2048, 1152);
    // Whole pictures first, then the same stream in parts, as the puller hands them over when a
    // picture's later slices arrive after its first was read: the frame threads get each picture
    // joined, one decoded picture per picture (not one per part).
    Play(s, 0, 10);
    ASSERT_TRUE(WaitUntil([&] { return Stats().videoDecoded >= 10 - ExpectedThreads(); }, 10000));
    Play(s, 10, 20, true);
    // Until the decoder has done what it can with them (no new picture for half a second).
    for (int64_t seen = -1, tries = 0; seen != Stats().videoDecoded && tries < 60; ++tries) {
        seen = Stats().videoDecoded;
        PumpEvents(500);
    }
    int64_t before = Stats().videoDecoded;
    std::vector<TestFrame> again = EncodeVideo("libx264", 2048, 1152, 25, 24, 8, ":slices=4:sliced-threads=0");
    ASSERT_EQ(again.size(), 24u);
    for (auto& f : again)
        f.timeMs += 2000;
    Play(again, 0, 24, true);
    // The last picture waits for the next one to start, and frame threads hold a few back.
    EXPECT_TRUE(WaitUntil([&] { return Stats().videoDecoded - before >= 24 - ExpectedThreads() - 1; }, 20000))
        << Stats().videoDecoded - before;
    PumpEvents(300);
    EXPECT_LE(Stats().videoDecoded - before, 24) << "parts decoded as pictures of their own";
    EXPECT_TRUE(Stats().frameThreads);
    EXPECT_EQ(Stats().decoderThreads, ExpectedThreads());
}
