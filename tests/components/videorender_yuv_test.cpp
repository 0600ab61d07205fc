// The render thread's 4:2:0 to RGB32 converter against the scaler library it replaced (same
// defaults: BT.601, limited range for yuv420p, full range for yuvj420p) over gradients, noise and
// the range extremes at widths on and off the vector widths; every vector path against the
// portable one byte for byte; and that it keeps to the rows it was given.
#include "components/videorender/Yuv420ToRgb32.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace {

enum class Pattern { Gradient, Noise, Extremes };

// Planes of a picture, each row `stride` bytes long; the bytes past the width (when the stride
// is longer) hold noise, so that a converter reading the wrong row would show it.
struct Picture {
    int w = 0, h = 0;
    int ys = 0, cs = 0;   // luma and chroma strides
    std::vector<uint8_t> y, u, v;

    Picture(int width, int height, int pad, Pattern p, unsigned seed) : w(width), h(height), ys(width + pad), cs(width / 2 + pad)
    {
        std::mt19937 rng(seed);
        y.resize(size_t(ys) * h);
        u.resize(size_t(cs) * (h / 2));
        v.resize(size_t(cs) * (h / 2));
        for (auto* plane : {&y, &u, &v})
            for (auto& b : *plane)
                b = uint8_t(rng());
        // Luma and chroma at the ends of both ranges, in every combination along a row.
        static const uint8_t kLuma[] = {0, 255, 16, 235, 15, 236};
        static const uint8_t kChroma[] = {0, 255, 16, 240, 128, 15, 241};
        const int nl = int(std::size(kLuma)), nc = int(std::size(kChroma));
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x) {
                uint8_t& b = y[size_t(r) * ys + x];
                if (p == Pattern::Gradient)
                    b = uint8_t(x * 255 / std::max(1, w - 1) + r);
                else if (p == Pattern::Extremes)
                    b = kLuma[(x + r) % nl];
            }
        for (int r = 0; r < h / 2; ++r)
            for (int x = 0; x < w / 2; ++x) {
                uint8_t& cu = u[size_t(r) * cs + x];
                uint8_t& cv = v[size_t(r) * cs + x];
                if (p == Pattern::Gradient) {
                    cu = uint8_t(x * 255 / std::max(1, w / 2 - 1));
                    cv = uint8_t(255 - r * 255 / std::max(1, h / 2 - 1));
                } else if (p == Pattern::Extremes) {
                    cu = kChroma[x % nc];
                    cv = kChroma[(x / nc + r) % nc];
                }
            }
    }
};

// What the scaler draws. Its converter leaves the last pixels of some widths (18, 34, 66, ...
// with FFmpeg 5.1) unwritten, so it converts a copy widened to whole 16-pixel blocks; each pixel's
// colour depends on its own luma and chroma sample only.
std::vector<uint8_t> Reference(const Picture& p, bool full)
{
    const int wide = (p.w + 15) & ~15;
    std::vector<uint8_t> y(size_t(wide) * p.h), u(size_t(wide / 2) * (p.h / 2)), v(u.size());
    for (int r = 0; r < p.h; ++r)
        for (int x = 0; x < wide; ++x)
            y[size_t(r) * wide + x] = p.y[size_t(r) * p.ys + std::min(x, p.w - 1)];
    for (int r = 0; r < p.h / 2; ++r)
        for (int x = 0; x < wide / 2; ++x) {
            u[size_t(r) * (wide / 2) + x] = p.u[size_t(r) * p.cs + std::min(x, p.w / 2 - 1)];
            v[size_t(r) * (wide / 2) + x] = p.v[size_t(r) * p.cs + std::min(x, p.w / 2 - 1)];
        }
    std::vector<uint8_t> out(size_t(wide) * 4 * p.h + 256);
    SwsContext* c = sws_getContext(wide, p.h, full ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P, wide, p.h,
                                   AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    EXPECT_NE(c, nullptr);
    if (!c)
        return {};
    const uint8_t* src[4] = {y.data(), u.data(), v.data(), nullptr};
    const int srcStride[4] = {wide, wide / 2, wide / 2, 0};
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {wide * 4, 0, 0, 0};
    sws_scale(c, src, srcStride, 0, p.h, dst, dstStride);
    sws_freeContext(c);
    // Keep the first p.w pixels of each row.
    std::vector<uint8_t> cut(size_t(p.w) * 4 * p.h);
    for (int r = 0; r < p.h; ++r)
        std::copy_n(out.begin() + ptrdiff_t(r) * wide * 4, p.w * 4, cut.begin() + ptrdiff_t(r) * p.w * 4);
    return cut;
}

constexpr uint8_t kSentinel = 0xA5;
constexpr int kDstPad = 16;   // bytes past each destination row, which must stay untouched

// Converts into rows of width*4 + kDstPad bytes starting `offset` bytes past a 16-byte boundary
// (large pictures with aligned rows are written with streaming stores, others are not); returns
// the pixels without the padding, and fails the test when a padding byte changed.
std::vector<uint8_t> Convert(const Picture& p, bool full, Yuv420Path path, int offset = 0)
{
    const int stride = p.w * 4 + kDstPad;
    std::vector<uint8_t> buf(size_t(stride) * p.h + 32, kSentinel);
    uint8_t* dst = buf.data() + (16 - reinterpret_cast<uintptr_t>(buf.data()) % 16) % 16 + offset;
    EXPECT_TRUE(Yuv420ToRgb32(p.y.data(), p.ys, p.u.data(), p.cs, p.v.data(), p.cs, full, p.w, p.h, dst, stride, path));
    std::vector<uint8_t> out(size_t(p.w) * 4 * p.h);
    int touched = 0;
    for (int r = 0; r < p.h; ++r) {
        std::copy_n(dst + ptrdiff_t(r) * stride, p.w * 4, out.begin() + ptrdiff_t(r) * p.w * 4);
        for (int i = p.w * 4; i < stride; ++i)
            touched += dst[ptrdiff_t(r) * stride + i] != kSentinel;
    }
    touched += int(std::count_if(buf.data(), dst, [](uint8_t b) { return b != kSentinel; }));
    touched += int(std::count_if(dst + ptrdiff_t(stride) * p.h, buf.data() + buf.size(),
                                 [](uint8_t b) { return b != kSentinel; }));
    EXPECT_EQ(touched, 0) << "bytes written outside the rows";
    return out;
}

std::vector<Yuv420Path> VectorPaths()
{
    std::vector<Yuv420Path> paths;
    for (Yuv420Path p : {Yuv420Path::Sse2, Yuv420Path::Avx2})
        if (Yuv420PathAvailable(p))
            paths.push_back(p);
    return paths;
}

struct Case {
    Pattern pattern;
    int w, h;
    int pad;   // source bytes past each row (0: the planes end where the picture does)
};

const Case kCases[] = {
    {Pattern::Gradient, 1664, 8, 0},  {Pattern::Gradient, 66, 6, 14}, {Pattern::Gradient, 30, 4, 0},
    {Pattern::Noise, 1664, 6, 32},    {Pattern::Noise, 66, 6, 0},     {Pattern::Noise, 30, 8, 3},
    {Pattern::Noise, 2, 2, 0},        {Pattern::Noise, 48, 2, 0},     {Pattern::Extremes, 1664, 8, 0},
    {Pattern::Extremes, 66, 14, 0},   {Pattern::Extremes, 30, 6, 6},  {Pattern::Extremes, 2, 4, 5},
    // Above 1 MiB of output: streaming stores.
    {Pattern::Noise, 1664, 160, 0},   {Pattern::Gradient, 1280, 208, 8},
};

std::string Name(const Case& c, bool full)
{
    static const char* kPattern[] = {"gradient", "noise", "extremes"};
    return std::string(kPattern[int(c.pattern)]) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) +
           (full ? " full range" : " limited range") + " pad " + std::to_string(c.pad);
}

} // namespace

TEST(Yuv420ToRgb32Test, MatchesTheScalerWithinTwoLevelsOnEveryPath)
{
    std::vector<Yuv420Path> paths = VectorPaths();
    paths.push_back(Yuv420Path::Scalar);
    paths.push_back(Yuv420Path::Best);
    unsigned seed = 1;
    for (const Case& c : kCases)
        for (bool full : {false, true}) {
            const Picture pic(c.w, c.h, c.pad, c.pattern, seed++);
            const std::vector<uint8_t> want = Reference(pic, full);
            ASSERT_EQ(want.size(), size_t(c.w) * 4 * c.h);
            for (Yuv420Path path : paths) {
                const std::vector<uint8_t> got = Convert(pic, full, path);
                int worst = 0, worstAt = -1, alphaWrong = 0;
                for (size_t i = 0; i < got.size(); ++i) {
                    if (i % 4 == 3) {
                        alphaWrong += got[i] != 255;
                        continue;
                    }
                    const int d = std::abs(int(got[i]) - int(want[i]));
                    if (d > worst) {
                        worst = d;
                        worstAt = int(i);
                    }
                }
                EXPECT_LE(worst, 2) << Name(c, full) << " path " << int(path) << " at pixel " << worstAt / 4
                                    << " channel " << worstAt % 4;
                EXPECT_EQ(alphaWrong, 0) << Name(c, full);
            }
        }
}

// The vector paths handle whole blocks and leave the rest of the row to the portable code, so
// widths around the block sizes (16 and 32 pixels) meet every seam; large pictures with rows on
// 16-byte boundaries are streamed, and the same ones shifted by a pixel are not.
TEST(Yuv420ToRgb32Test, VectorPathsGiveThePortableBytes)
{
    const std::vector<Yuv420Path> paths = VectorPaths();
#if defined(__x86_64__)
    ASSERT_FALSE(paths.empty()) << "x86-64 always has SSE2";
#endif
    unsigned seed = 100;
    const struct {
        int w, h;
    } sizes[] = {{2, 4},   {14, 4},  {16, 4},  {18, 4},  {30, 4},  {32, 4},  {34, 4},
                 {46, 4},  {48, 4},  {62, 4},  {64, 4},  {66, 4},  {94, 4},  {96, 4},
                 {98, 4},  {1664, 4}, {1664, 158}, {1666, 160}, {1668, 158}, {1680, 158}};
    for (const auto& size : sizes)
        for (Pattern pattern : {Pattern::Noise, Pattern::Extremes})
            for (bool full : {false, true}) {
                const Case c{pattern, size.w, size.h, size.w % 3};
                const Picture pic(c.w, c.h, c.pad, pattern, seed++);
                const std::vector<uint8_t> scalar = Convert(pic, full, Yuv420Path::Scalar);
                for (Yuv420Path path : paths)
                    for (int offset : {0, 4})
                        EXPECT_EQ(Convert(pic, full, path, offset), scalar)
                            << Name(c, full) << " path " << int(path) << " offset " << offset;
            }
}

TEST(Yuv420ToRgb32Test, RefusesOddSizesWithoutWriting)
{
    const Picture pic(34, 6, 0, Pattern::Noise, 7);
    std::vector<uint8_t> dst(size_t(34) * 4 * 6, kSentinel);
    const struct {
        int w, h;
    } sizes[] = {{33, 6}, {34, 5}, {0, 6}, {34, 0}, {-2, 6}};
    for (const auto& s : sizes) {
        EXPECT_FALSE(Yuv420ToRgb32(pic.y.data(), pic.ys, pic.u.data(), pic.cs, pic.v.data(), pic.cs, false, s.w, s.h,
                                   dst.data(), 34 * 4))
            << s.w << "x" << s.h;
    }
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == kSentinel; }));
}
