// Real media for the recorder, reader and renderer tests: H.264 and H.265 access units encoded by
// libx264 / libx265 (Annex B, parameter sets before every key frame, a key frame every `gop`
// frames) from a moving test picture, and G.711 mu-law audio frames.
#pragma once

#include "components/streamfetch/MediaRecords.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <string>
#include <vector>

struct TestFrame {
    std::vector<unsigned char> data;
    bool key = false;
    double timeMs = 0;
    FrameInfo Info() const { return FrameInfo{key ? 1u : 0u, 0, timeMs}; }
};

// Encodes `count` frames of width x height at fps with libx264 or libx265 (extra encoder
// parameters appended); empty on failure. `noise`: a still picture of random noise at a fine
// quantizer, whose key frames cost about a byte per pixel (a 4K camera's key frame is that large).
inline std::vector<TestFrame> EncodeVideo(const char* encoder, int width, int height, int fps, int count, int gop,
                                          const std::string& extra = "", bool noise = false)
{
    std::vector<TestFrame> out;
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    if (!codec)
        return out;
    bool hevc = std::string(encoder) == "libx265";
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = width;
    c->height = height;
    c->time_base = {1, fps};
    c->framerate = {fps, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->gop_size = gop;
    c->max_b_frames = 0;
    c->bit_rate = int64_t(width) * height * fps / 8;
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    std::string params = "repeat-headers=1:scenecut=0:keyint=" + std::to_string(gop) +
                         (hevc ? ":min-keyint=" + std::to_string(gop) + ":bframes=0:log-level=error" : "") +
                         (noise ? ":qp=4" : "") + extra;
    av_opt_set(c->priv_data, hevc ? "x265-params" : "x264-params", params.c_str(), 0);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return out;
    }
    AVFrame* f = av_frame_alloc();
    f->format = c->pix_fmt;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f, 0);
    AVPacket* pkt = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(c, pkt) == 0) {
            TestFrame t;
            t.data.assign(pkt->data, pkt->data + pkt->size);
            t.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            t.timeMs = pkt->pts * 1000.0 / fps;
            out.push_back(std::move(t));
            av_packet_unref(pkt);
        }
    };
    uint32_t seed = 12345;
    auto next = [&seed] { return static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24); };
    for (int i = 0; i < count; ++i) {
        av_frame_make_writable(f);
        if (noise) {
            for (int p = 0; p < 3 && i == 0; ++p)
                for (int y = 0; y < (p ? height / 2 : height); ++y)
                    for (int x = 0; x < (p ? width / 2 : width); ++x)
                        f->data[p][y * f->linesize[p] + x] = next();
        } else {
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(x + y + i * 3);
            for (int y = 0; y < height / 2; ++y)
                for (int x = 0; x < width / 2; ++x) {
                    f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(64 + y);
                    f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(192 - x);
                }
        }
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

inline std::vector<TestFrame> EncodeH264(int width, int height, int fps, int count, int gop)
{
    return EncodeVideo("libx264", width, height, fps, count, gop);
}

inline std::vector<TestFrame> EncodeH265(int width, int height, int fps, int count, int gop)
{
    return EncodeVideo("libx265", width, height, fps, count, gop);
}

// The parameter blocks the puller would give for such a stream.
inline VideoParamRecord TestVideoBlock(int width, int height, int fps, const char* codec = "H264")
{
    VideoParamRecord v{};
    std::strcpy(v.szCodec, codec);
    v.nWidth = width;
    v.nHeight = height;
    v.nFrameRate = fps;
    v.nBitRate = width * height * fps / 8;
    return v;
}

inline AudioParamRecord TestG711Block()
{
    AudioParamRecord a{};
    std::strcpy(a.szCodec, "G711");
    a.nSampleRate = 8000;
    a.nBitsField = 16;
    a.nChannels = 1;
    a.nEight = 8;
    a.nByteRateField = 64000;
    return a;
}

// 20 ms of a 440 Hz tone in mu-law.
inline std::vector<unsigned char> TestG711Frame(int index)
{
    std::vector<unsigned char> b(160);
    for (int i = 0; i < 160; ++i) {
        double s = 8000.0 * __builtin_sin(2 * 3.14159265 * 440 * (index * 160 + i) / 8000.0);
        int pcm = static_cast<int>(s);
        int mask = pcm < 0 ? 0x7F : 0xFF;
        int mag = (pcm < 0 ? -pcm : pcm) + 0x84;
        if (mag > 32635 + 0x84)
            mag = 32635 + 0x84;
        int exp = 7;
        for (int m = 0x4000; (mag & m) == 0 && exp > 0; m >>= 1)
            --exp;
        b[i] = static_cast<unsigned char>(((exp << 4) | ((mag >> (exp + 3)) & 0x0F)) ^ mask);
    }
    return b;
}
