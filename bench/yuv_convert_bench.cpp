// The render thread's conversion of a 1280x720 camera shown at 1664x936 (the one-window layout
// on a 1920x1080 screen): the 4:2:0 picture scaled in its own format into the aligned middle
// buffer, then converted to RGB32, by the scaler library and by our converter on each path this
// processor runs, limited (yuv420p) and full (yuvj420p) range. The conversion writes into one of
// eight pictures in turn, as the render thread writes into a picture last touched two pictures
// ago: not in the cache any more. Then the same camera in a 1672x954 window, as drawn today (the
// scaler's fast bilinear enlargement, then our converter) against the one pass that enlarges and
// converts, each followed by the copy the user-interface thread makes of the picture into Qt's
// backing store. Prints ms per picture, the best of several rounds. Run it on one idle core:
//   taskset -c 6 yuv_convert_bench
#include "components/videorender/ScaleYuv420ToRgb32.h"
#include "components/videorender/Yuv420ToRgb32.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kSrcW = 1280, kSrcH = 720;
constexpr int kW = 1664, kH = 936;
constexpr int kWindowW = 1672, kWindowH = 954;
constexpr int kPictures = 200;
constexpr int kRounds = 7;
constexpr int kTargets = 8;

// An aligned 4:2:0 picture of noise.
struct Planes {
    uint8_t* data[4] = {};
    int stride[4] = {};
    Planes(int w, int h, AVPixelFormat fmt, int align)
    {
        if (av_image_alloc(data, stride, w, h, fmt, align) < 0) {
            fprintf(stderr, "out of memory\n");
            exit(1);
        }
        std::mt19937 rng(1);
        const int n = av_image_get_buffer_size(fmt, w, h, align);
        for (int i = 0; i < n; ++i)
            data[0][i] = uint8_t(rng());
    }
    ~Planes() { av_freep(&data[0]); }
    Planes(const Planes&) = delete;
    Planes& operator=(const Planes&) = delete;
};

double BestMsPerPicture(const std::function<void()>& once)
{
    once();   // warm the caches and the lazily set-up code
    double best = 1e9;
    for (int r = 0; r < kRounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kPictures; ++i)
            once();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ms / kPictures);
    }
    return best;
}

const char* PathName(Yuv420Path p)
{
    switch (p) {
    case Yuv420Path::Best: return "best";
    case Yuv420Path::Scalar: return "scalar";
    case Yuv420Path::Sse2: return "sse2";
    case Yuv420Path::Avx2: return "avx2";
    }
    return "?";
}

} // namespace

int main()
{
    printf("%dx%d scaled to %dx%d, then converted to RGB32; ms per picture (best of %d rounds of %d)\n", kSrcW, kSrcH,
           kW, kH, kRounds, kPictures);
    printf("best path here: %s\n", PathName(Yuv420BestPath()));
    for (const AVPixelFormat fmt : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P}) {
        const bool full = fmt == AV_PIX_FMT_YUVJ420P;
        Planes src(kSrcW, kSrcH, fmt, 64);
        // The middle buffer as the render thread lays it out: rows of 64-byte multiples.
        Planes mid(FFALIGN(kW, 64), kH, fmt, 64);
        // Eight pictures of 6 MiB (rows aligned as a QImage's), taken in turn.
        std::vector<std::unique_ptr<Planes>> rgb;
        for (int i = 0; i < kTargets; ++i)
            rgb.push_back(std::make_unique<Planes>(kW, kH, AV_PIX_FMT_BGRA, 16));
        int next = 0;
        auto target = [&] { return rgb[size_t(next++ % kTargets)]->data[0]; };
        int dstStride[4] = {kW * 4, 0, 0, 0};

        SwsContext* scale = sws_getContext(kSrcW, kSrcH, fmt, kW, kH, fmt, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        SwsContext* convert = sws_getContext(kW, kH, fmt, kW, kH, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scale || !convert) {
            fprintf(stderr, "no scaler context\n");
            return 1;
        }
        const uint8_t* const* srcIn = src.data;
        const uint8_t* const* midIn = mid.data;
        const double scaleMs = BestMsPerPicture([&] { sws_scale(scale, srcIn, src.stride, 0, kSrcH, mid.data, mid.stride); });
        const double swsMs = BestMsPerPicture([&] {
            uint8_t* dst[4] = {target(), nullptr, nullptr, nullptr};
            sws_scale(convert, midIn, mid.stride, 0, kH, dst, dstStride);
        });
        printf("%s range: scale (scaler, fast bilinear) %.3f ms\n", full ? "full" : "limited", scaleMs);
        printf("  convert, scaler library      %.3f ms\n", swsMs);
        double bestMs = 0;
        for (const Yuv420Path path : {Yuv420Path::Scalar, Yuv420Path::Sse2, Yuv420Path::Avx2, Yuv420Path::Best}) {
            if (!Yuv420PathAvailable(path)) {
                printf("  convert, ours %-6s         not available\n", PathName(path));
                continue;
            }
            const double ms = BestMsPerPicture([&] {
                Yuv420ToRgb32(mid.data[0], mid.stride[0], mid.data[1], mid.stride[1], mid.data[2], mid.stride[2], full,
                              kW, kH, target(), kW * 4, path);
            });
            printf("  convert, ours %-6s         %.3f ms (%.1f times faster)\n", PathName(path), ms, swsMs / ms);
            if (path == Yuv420Path::Best)
                bestMs = ms;
        }
        printf("  scale + convert: scaler %.3f ms, with ours %.3f ms\n", scaleMs + swsMs, scaleMs + bestMs);
        sws_freeContext(scale);
        sws_freeContext(convert);
    }

    printf("\n%dx%d drawn at %dx%d, then copied as the backing store takes it; ms per picture\n", kSrcW, kSrcH,
           kWindowW, kWindowH);
    for (const AVPixelFormat fmt : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P}) {
        const bool full = fmt == AV_PIX_FMT_YUVJ420P;
        Planes src(kSrcW, kSrcH, fmt, 64);
        Planes mid(FFALIGN(kWindowW, 64), kWindowH, fmt, 64);
        std::vector<std::unique_ptr<Planes>> rgb;
        for (int i = 0; i < kTargets; ++i)
            rgb.push_back(std::make_unique<Planes>(kWindowW, kWindowH, AV_PIX_FMT_BGRA, 16));
        Planes backing(kWindowW, kWindowH, AV_PIX_FMT_BGRA, 16);
        const size_t bytes = size_t(kWindowW) * 4 * kWindowH;
        int next = 0;
        SwsContext* scale =
            sws_getContext(kSrcW, kSrcH, fmt, kWindowW, kWindowH, fmt, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        if (!scale) {
            fprintf(stderr, "no scaler context\n");
            return 1;
        }
        const uint8_t* const* srcIn = src.data;
        const double twoStepMs = BestMsPerPicture([&] {
            uint8_t* dst = rgb[size_t(next++ % kTargets)]->data[0];
            sws_scale(scale, srcIn, src.stride, 0, kSrcH, mid.data, mid.stride);
            Yuv420ToRgb32(mid.data[0], mid.stride[0], mid.data[1], mid.stride[1], mid.data[2], mid.stride[2], full,
                          kWindowW, kWindowH, dst, kWindowW * 4);
            std::memcpy(backing.data[0], dst, bytes);
        });
        printf("%s range: scaler fast bilinear + our converter + copy  %.3f ms\n", full ? "full" : "limited", twoStepMs);
        for (const Yuv420Path path : {Yuv420Path::Scalar, Yuv420Path::Avx2}) {
            if (!ScaleYuv420PathAvailable(path)) {
                printf("  one pass %-6s + copy  not available\n", PathName(path));
                continue;
            }
            ScaleYuv420Cache cache;
            const double ms = BestMsPerPicture([&] {
                uint8_t* dst = rgb[size_t(next++ % kTargets)]->data[0];
                ScaleYuv420ToRgb32(cache, src.data[0], src.stride[0], src.data[1], src.stride[1], src.data[2],
                                   src.stride[2], full, kSrcW, kSrcH, kWindowW, kWindowH, dst, kWindowW * 4, path);
                std::memcpy(backing.data[0], dst, bytes);
            });
            printf("  one pass %-6s + copy  %.3f ms (%.1f times faster)\n", PathName(path), ms, twoStepMs / ms);
        }
        const double copyMs = BestMsPerPicture(
            [&] { std::memcpy(backing.data[0], rgb[size_t(next++ % kTargets)]->data[0], bytes); });
        printf("  the copy alone                 %.3f ms\n", copyMs);
        sws_freeContext(scale);
    }
    return 0;
}
