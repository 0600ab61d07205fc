// Real media for the recorder, reader and renderer tests: H.264 access units encoded by libx264
// (Annex B, parameter sets before every key frame, a key frame every `gop` frames) from a moving
// test picture, and G.711 mu-law audio frames.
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

// Encodes `count` frames of width x height at fps; empty on failure.
inline std::vector<TestFrame> EncodeH264(int width, int height, int fps, int count, int gop)
{
    std::vector<TestFrame> out;
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return out;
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
    std::string params = "repeat-headers=1:scenecut=0:keyint=" + std::to_string(gop);
    av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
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
    for (int i = 0; i < count; ++i) {
        av_frame_make_writable(f);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(x + y + i * 3);
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width / 2; ++x) {
                f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(64 + y);
                f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(192 - x);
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

// The parameter blocks the puller would give for such a stream.
inline VideoParamRecord TestVideoBlock(int width, int height, int fps)
{
    VideoParamRecord v{};
    std::strcpy(v.szCodec, "H264");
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
