// devsim's replay pictures as a decoder sees them: FFmpeg decodes every picture to exactly the
// luma drawn (key pictures and the predicted ones that carry only changed macroblocks), also a
// decoder that joins at a later key picture; the parameter block carries the parameter sets.
#include "devsim/DevSimReplayPicture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Decodes access units one by one; the luma planes of the pictures, in order.
class H264Decoder {
public:
    H264Decoder()
    {
        ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
        pkt = av_packet_alloc();
        frame = av_frame_alloc();
        ok = ctx && pkt && frame && avcodec_open2(ctx, ctx->codec, nullptr) == 0;
    }
    ~H264Decoder()
    {
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
    }
    bool Decode(const std::string& unit)
    {
        std::vector<uint8_t> buf(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(buf.data(), unit.data(), unit.size());
        pkt->data = buf.data();
        pkt->size = static_cast<int>(unit.size());
        if (avcodec_send_packet(ctx, pkt) < 0)
            return false;
        while (avcodec_receive_frame(ctx, frame) == 0) {
            std::vector<uint8_t> y(static_cast<size_t>(frame->width * frame->height));
            for (int r = 0; r < frame->height; ++r)
                std::memcpy(&y[static_cast<size_t>(r * frame->width)], frame->data[0] + r * frame->linesize[0],
                            static_cast<size_t>(frame->width));
            pictures.push_back(std::move(y));
        }
        return true;
    }
    bool ok = false;
    std::vector<std::vector<uint8_t>> pictures;

private:
    AVCodecContext* ctx = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
};

} // namespace

TEST(DevSimReplayPicture, EveryPictureDecodesToWhatWasDrawn)
{
    CDevSimReplayPicture maker;
    H264Decoder all, joined;
    ASSERT_TRUE(all.ok && joined.ok);
    std::vector<std::vector<uint8_t>> drawn;
    std::vector<size_t> sizes;
    constexpr int kForcedKey = 70;
    for (int i = 0; i < 120; ++i) {
        char time[32];
        std::snprintf(time, sizeof time, "2024-05-03 09:17:%02d", 30 + i / 25);
        bool key = false;
        const std::string unit = maker.Next("CHANNEL 2  127.0.0.9", time, static_cast<uint64_t>(i), i == kForcedKey, key);
        EXPECT_EQ(key, i % CDevSimReplayPicture::kKeyInterval == 0 || i == kForcedKey) << i;
        drawn.push_back(maker.Luma());
        sizes.push_back(unit.size());
        ASSERT_TRUE(all.Decode(unit)) << i;
        if (i >= kForcedKey) {
            ASSERT_TRUE(joined.Decode(unit)) << i;
        }
    }
    ASSERT_EQ(all.pictures.size(), drawn.size()) << "a picture shows as it comes";
    for (size_t i = 0; i < drawn.size(); ++i)
        ASSERT_EQ(all.pictures[i], drawn[i]) << "picture " << i;
    ASSERT_EQ(joined.pictures.size(), drawn.size() - kForcedKey);
    for (size_t i = 0; i < joined.pictures.size(); ++i)
        ASSERT_EQ(joined.pictures[i], drawn[kForcedKey + i]) << "picture " << kForcedKey + i << " after joining";
    // The pictures move, and a predicted picture carries only what moved.
    EXPECT_NE(drawn[1], drawn[2]);
    EXPECT_LT(sizes[1] * 10, sizes[0]);
}

TEST(DevSimReplayPicture, TheParameterBlockNamesTheStreamAndCarriesItsParameterSets)
{
    unsigned char video[536];
    CDevSimReplayPicture::Describe(video);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(video)), "H264");
    int32_t width, height, rate, headerLen;
    std::memcpy(&width, video + 256, 4);
    std::memcpy(&height, video + 260, 4);
    std::memcpy(&rate, video + 268, 4);
    std::memcpy(&headerLen, video + 532, 4);
    EXPECT_EQ(width, CDevSimReplayPicture::kWidth);
    EXPECT_EQ(height, CDevSimReplayPicture::kHeight);
    EXPECT_EQ(rate, CDevSimReplayPicture::kFrameRate);
    ASSERT_GT(headerLen, 8);
    ASSERT_LE(headerLen, 256);
    EXPECT_EQ(std::memcmp(video + 276, "\0\0\0\1\x67", 5), 0);
    // A key picture begins with the same parameter sets.
    CDevSimReplayPicture maker;
    bool key = false;
    const std::string unit = maker.Next("ch1_0001.mp4", "00:00:00", 0, false, key);
    EXPECT_TRUE(key);
    EXPECT_EQ(unit.compare(0, static_cast<size_t>(headerLen), reinterpret_cast<const char*>(video + 276), static_cast<size_t>(headerLen)), 0);
}
