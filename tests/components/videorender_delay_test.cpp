// The delay bound of a live picture: a decoder that cannot keep up (slowed on purpose) drops
// frames before decoding up to the next key frame, so a picture shown is never seconds old and
// the picture still moves.
#include "MediaTestSupport.h"
#include "TestMedia.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "support/TestSupport.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace {

// The longest arrival-to-picture time among the pictures shown, from the 10 ms steps.
int LongestShownMs(const RenderStats& st)
{
    for (size_t i = st.latencyHist.size(); i-- > 0;)
        if (st.latencyHist[i])
            return static_cast<int>(i + 1) * 10;
    return 0;
}

// The arrival-to-picture time that nine in ten pictures shown keep within: a busy machine that
// holds the decoder up for a moment makes a few pictures late, not most.
int MostShownWithinMs(const RenderStats& st)
{
    uint64_t all = 0;
    for (uint32_t n : st.latencyHist)
        all += n;
    uint64_t seen = 0;
    for (size_t i = 0; i < st.latencyHist.size(); ++i) {
        seen += st.latencyHist[i];
        if (seen * 10 >= all * 9)
            return static_cast<int>(i + 1) * 10;
    }
    return 0;
}

struct Fed {
    RenderStats stats;
    int longestMs = 0;
    int mostMs = 0;
};

// Feeds 6 s of a 25 fps stream (a key frame every second) in real time to a render whose decoder
// needs 80 ms a picture, twice the frame interval.
Fed FeedSlowDecoder(int maxDelayMs)
{
    static const std::vector<TestFrame> frames = EncodeH264(320, 240, 25, 150, 25);
    QWidget surface;
    surface.resize(320, 240);
    surface.show();
    CVideoRenderCtrl ctrl(&surface);
    ctrl.SetMaxDelay(maxDelayMs);
    ctrl.SetTestDecodeDelay(80);
    int id = ctrl.VideoRenderCreateRender("TEST");
    VideoParamRecord v = TestVideoBlock(320, 240, 25);
    EXPECT_EQ(ctrl.VideoRenderSetupDecoder(1, id, reinterpret_cast<unsigned char*>(&v), kVideoParamLen), 0);
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < frames.size(); ++i) {
        auto due = start + std::chrono::milliseconds(40 * i);
        while (std::chrono::steady_clock::now() < due)
            PumpEvents(5);
        FrameInfo fi = frames[i].Info();
        ctrl.VideoRenderInputData(1, id, frames[i].data.data(), int(frames[i].data.size()),
                                  reinterpret_cast<unsigned char*>(&fi), kFrameInfoLen);
    }
    Fed f;
    f.stats = ctrl.GetStats(id);
    f.longestMs = LongestShownMs(f.stats);
    f.mostMs = MostShownWithinMs(f.stats);
    ctrl.SetTestDecodeDelay(0);
    return f;
}

} // namespace

TEST(RenderDelay, ASlowDecoderSkipsToTheNextKeyFrame)
{
    TempAppFolder tmp;
    Fed f = FeedSlowDecoder(400);
    ASSERT_FALSE(f.stats.latencyHist.empty());
    // Without a bound the queue grows by a frame every 80 ms: after 6 s the pictures shown are
    // about 3 s old, half of them over 1.5 s. With the bound a picture waits at most 400 ms plus
    // its own decoding.
    EXPECT_LT(f.mostMs, 1000) << "nine in ten pictures shown within, ms (the oldest " << f.longestMs << ")";
    EXPECT_GT(f.stats.videoDroppedLate, 20) << "frames dropped for lateness";
    EXPECT_GE(f.stats.picturesShown, 15) << "the picture keeps moving";
}

TEST(RenderDelay, NoBoundKeepsEveryFrame)
{
    // The record player's renders have no bound: a slow decoder only falls behind.
    TempAppFolder tmp;
    Fed f = FeedSlowDecoder(0);
    EXPECT_EQ(f.stats.videoDroppedLate, 0);
    EXPECT_GT(f.longestMs, 1500) << "the fixture makes the decoder fall behind";
}

// A frame that reaches the decoder late with nothing behind it (a still camera, a stream that
// pauses) is drawn all the same: only a frame that newer ones wait behind is left undrawn.
TEST(RenderDelay, TheNewestFrameIsDrawnHoweverLate)
{
    TempAppFolder tmp;
    const std::vector<TestFrame> still = EncodeH264(320, 240, 25, 1, 1);
    ASSERT_EQ(still.size(), 1u);
    QWidget surface;
    surface.resize(320, 240);
    surface.show();
    CVideoRenderCtrl ctrl(&surface);
    ctrl.SetTestDecodeDelay(500);   // past the 300 ms tick after which a frame is late
    int id = ctrl.VideoRenderCreateRender("TEST");
    VideoParamRecord v = TestVideoBlock(320, 240, 25);
    ASSERT_EQ(ctrl.VideoRenderSetupDecoder(1, id, reinterpret_cast<unsigned char*>(&v), kVideoParamLen), 0);
    FrameInfo fi = still[0].Info();
    ctrl.VideoRenderInputData(1, id, still[0].data.data(), int(still[0].data.size()), reinterpret_cast<unsigned char*>(&fi),
                              kFrameInfoLen);
    ASSERT_TRUE(WaitUntil([&] { return ctrl.GetStats(id).videoDecoded >= 1; }, 30000));
    EXPECT_TRUE(WaitUntil([&] { return ctrl.GetStats(id).picturesShown >= 1; }, 5000)) << "the only picture was never drawn";
    ctrl.SetTestDecodeDelay(0);
}
