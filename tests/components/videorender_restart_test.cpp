// The renderer after a gap in its video: a stream cut inside a picture that came as several
// slices, then a new connection from its key frame, must play again at once.
#include "MediaTestSupport.h"
#include "TestMedia.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "support/TestSupport.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace {

// H.264 with every picture in `slices` slices, as many cameras send it.
std::vector<TestFrame> EncodeSliced(int count, int gop, int slices, int shade)
{
    std::vector<TestFrame> out;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return out;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = 320;
    c->height = 240;
    c->time_base = {1, 25};
    c->framerate = {25, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->gop_size = gop;
    c->max_b_frames = 0;
    c->bit_rate = 320 * 240 * 25 / 8;
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    std::string params = "repeat-headers=1:scenecut=0:sliced-threads=0:keyint=" + std::to_string(gop) +
                         ":slices=" + std::to_string(slices);
    av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return out;
    }
    AVFrame* f = av_frame_alloc();
    f->format = c->pix_fmt;
    f->width = c->width;
    f->height = c->height;
    av_frame_get_buffer(f, 0);
    AVPacket* pkt = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(c, pkt) == 0) {
            TestFrame t;
            t.data.assign(pkt->data, pkt->data + pkt->size);
            t.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            t.timeMs = pkt->pts * 40.0;
            out.push_back(std::move(t));
        }
    };
    for (int i = 0; i < count; ++i) {
        av_frame_make_writable(f);
        for (int y = 0; y < c->height; ++y)
            for (int x = 0; x < c->width; ++x)
                f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(x + y + i * 3 + shade);
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < c->height / 2; ++y)
                std::memset(f->data[p] + y * f->linesize[p], 128, c->width / 2);
        f->pts = i;
        avcodec_send_frame(c, f);
        drain();
    }
    avcodec_send_frame(c, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return out;
}

// The parts the puller hands over for one picture: the parameter sets with the first slice, then
// every further slice on its own with the picture's time.
std::vector<TestFrame> Parts(const TestFrame& au)
{
    std::vector<size_t> starts;  // offsets of the start codes of slice units
    const auto& d = au.data;
    for (size_t i = 0; i + 3 < d.size(); ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            size_t sc = i > 0 && d[i - 1] == 0 ? i - 1 : i;
            int type = d[i + 3] & 0x1F;
            if (type == 1 || type == 5)
                starts.push_back(sc);
            i += 2;
        }
    }
    std::vector<TestFrame> parts;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t from = k == 0 ? 0 : starts[k];
        size_t to = k + 1 < starts.size() ? starts[k + 1] : d.size();
        TestFrame t;
        t.data.assign(d.begin() + from, d.begin() + to);
        t.key = k == 0 && au.key;
        t.timeMs = au.timeMs;
        parts.push_back(std::move(t));
    }
    return parts;
}

class RenderRestart : public ::testing::Test {
protected:
    void SetUp() override
    {
        surface.resize(320, 240);
        surface.show();
        ctrl = std::make_unique<CVideoRenderCtrl>(&surface);
        id = ctrl->VideoRenderCreateRender("TEST");
        SetupVideo();
    }
    // What the stream object does for every (new) connection's media description.
    void SetupVideo()
    {
        VideoParamRecord v = TestVideoBlock(320, 240, 25);
        ASSERT_EQ(ctrl->VideoRenderSetupDecoder(1, id, reinterpret_cast<unsigned char*>(&v), kVideoParamLen), 0);
    }
    void Input(const TestFrame& part)
    {
        FrameInfo fi = part.Info();
        ctrl->VideoRenderInputData(1, id, part.data.data(), int(part.data.size()), reinterpret_cast<unsigned char*>(&fi), 16);
    }
    int64_t Decoded() { return ctrl->GetStats(id).videoDecoded; }
    // Feeds pictures [from, to) part by part, at most a few ahead of the decoder.
    void Play(const std::vector<TestFrame>& s, size_t from, size_t to)
    {
        for (size_t i = from; i < to; ++i) {
            for (const TestFrame& p : Parts(s[i]))
                Input(p);
            int64_t fed = int64_t(i - from + 1);
            WaitUntil([&] { return Decoded() - base >= fed - 3; }, 2000);
        }
    }

    QWidget surface;
    std::unique_ptr<CVideoRenderCtrl> ctrl;
    int id = 0;
    int64_t base = 0;
    TempAppFolder tmp;
};

} // namespace

TEST_F(RenderRestart, NewConnectionAfterAPictureCutBetweenItsSlices)
{
    std::vector<TestFrame> first = EncodeSliced(40, 40, 4, 0);
    std::vector<TestFrame> second = EncodeSliced(15, 15, 4, 90);
    ASSERT_EQ(first.size(), 40u);
    ASSERT_EQ(second.size(), 15u);
    ASSERT_EQ(Parts(first[30]).size(), 4u) << "the test stream needs pictures of several slices";

    Play(first, 0, 30);
    ASSERT_TRUE(WaitUntil([&] { return Decoded() >= 28; }, 10000)) << Decoded();

    // The camera drops after the first slice of a picture; it comes back and sends a new stream
    // from its key frame. Its frame numbers never meet the cut picture's.
    Input(Parts(first[30])[0]);
    PumpEvents(200);
    SetupVideo();
    base = Decoded();
    Play(second, 0, 15);
    EXPECT_TRUE(WaitUntil([&] { return Decoded() - base >= 13; }, 10000)) << Decoded() - base << " of 15 decoded";
}

TEST_F(RenderRestart, SlicedPicturesPlayWhole)
{
    // Parts of one picture are joined by the decoder: one decoded picture per picture sent.
    std::vector<TestFrame> s = EncodeSliced(20, 10, 3, 0);
    ASSERT_EQ(s.size(), 20u);
    Play(s, 0, 20);
    EXPECT_TRUE(WaitUntil([&] { return Decoded() == 20; }, 10000)) << Decoded();
    PumpEvents(300);
    EXPECT_EQ(Decoded(), 20);
}
