// The render thread's one-pass enlargement and conversion of 4:2:0 pictures to RGB32: against a
// double-precision bilinear reference, every path byte for byte against the portable one, rows
// kept to, flat pictures kept flat, the plain converter's bytes at the same size, and refusals.
#include "components/videorender/ScaleYuv420ToRgb32.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace {

enum class Pattern { Gradient, Noise, Flat };

// Planes of a picture, each row `stride` bytes long; the bytes past the width hold noise, which
// would show if a row were read beyond its end.
struct Picture {
    int w = 0, h = 0;
    int ys = 0, cs = 0;
    std::vector<uint8_t> y, u, v;

    Picture(int width, int height, Pattern p, unsigned seed, int pad = 3, uint8_t fy = 0, uint8_t fu = 0,
            uint8_t fv = 0)
        : w(width), h(height), ys(width + pad), cs(width / 2 + pad)
    {
        std::mt19937 rng(seed);
        y.resize(size_t(ys) * h);
        u.resize(size_t(cs) * (h / 2));
        v.resize(size_t(cs) * (h / 2));
        for (auto* plane : {&y, &u, &v})
            for (auto& b : *plane)
                b = uint8_t(rng());
        if (p == Pattern::Noise)
            return;
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x)
                y[size_t(r) * ys + x] = p == Pattern::Flat ? fy : uint8_t((x * 255 / std::max(1, w - 1) + 3 * r) % 256);
        for (int r = 0; r < h / 2; ++r)
            for (int x = 0; x < w / 2; ++x) {
                u[size_t(r) * cs + x] = p == Pattern::Flat ? fu : uint8_t(x * 255 / std::max(1, w / 2 - 1));
                v[size_t(r) * cs + x] = p == Pattern::Flat ? fv : uint8_t(255 - r * 255 / std::max(1, h / 2 - 1));
            }
    }
};

constexpr uint8_t kSentinel = 0xA5;
constexpr int kDstPad = 20;   // bytes past each output row, which must stay untouched

// Draws `p` at dw x dh into rows of dw*4 + kDstPad bytes, `offset` bytes past a 16-byte
// boundary (large aligned outputs are streamed, shifted ones are not); returns the pixels and
// fails the test when any byte outside them changed.
std::vector<uint8_t> Draw(ScaleYuv420Cache& cache, const Picture& p, bool full, int dw, int dh, Yuv420Path path,
                          int offset = 0)
{
    const int stride = dw * 4 + kDstPad + (offset ? 0 : 12);   // whole 16s for widths of whole 4s
    std::vector<uint8_t> buf(size_t(stride) * dh + 64, kSentinel);
    uint8_t* dst = buf.data() + (16 - reinterpret_cast<uintptr_t>(buf.data()) % 16) % 16 + 16 + offset;
    EXPECT_TRUE(ScaleYuv420ToRgb32(cache, p.y.data(), p.ys, p.u.data(), p.cs, p.v.data(), p.cs, full, p.w, p.h, dw, dh,
                                   dst, stride, path));
    std::vector<uint8_t> out(size_t(dw) * 4 * dh);
    int touched = 0;
    for (int r = 0; r < dh; ++r) {
        std::copy_n(dst + ptrdiff_t(r) * stride, dw * 4, out.begin() + ptrdiff_t(r) * dw * 4);
        for (int i = dw * 4; i < stride; ++i)
            touched += dst[ptrdiff_t(r) * stride + i] != kSentinel;
    }
    touched += int(std::count_if(buf.data(), dst, [](uint8_t b) { return b != kSentinel; }));
    touched += int(std::count_if(dst + ptrdiff_t(stride) * dh, buf.data() + buf.size(),
                                 [](uint8_t b) { return b != kSentinel; }));
    EXPECT_EQ(touched, 0) << "bytes written outside the rows";
    return out;
}

std::vector<uint8_t> Draw(const Picture& p, bool full, int dw, int dh, Yuv420Path path, int offset = 0)
{
    ScaleYuv420Cache cache;
    return Draw(cache, p, full, dw, dh, path, offset);
}

// Bilinear, centre-aligned, in double: output o of d samples (o + 0.5) * s / d - 0.5, clamped.
double Sample(const std::vector<uint8_t>& plane, int stride, int sw, int sh, int dw, int dh, int ox, int oy)
{
    auto at = [](int o, int s, int d) { return std::clamp((o + 0.5) * s / d - 0.5, 0.0, double(s - 1)); };
    const double fx = at(ox, sw, dw), fy = at(oy, sh, dh);
    const int x0 = int(fx), y0 = int(fy);
    const int x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
    const double ax = fx - x0, ay = fy - y0;
    auto px = [&](int x, int y) { return double(plane[size_t(y) * stride + x]); };
    return (1 - ay) * ((1 - ax) * px(x0, y0) + ax * px(x1, y0)) + ay * ((1 - ax) * px(x0, y1) + ax * px(x1, y1));
}

// BT.601 from interpolated samples, rounded: BGRA.
std::vector<uint8_t> Reference(const Picture& p, bool full, int dw, int dh)
{
    std::vector<uint8_t> out(size_t(dw) * 4 * dh);
    const double ys = full ? 1.0 : 255.0 / 219.0, cs = full ? 1.0 : 255.0 / 224.0, y0 = full ? 0.0 : 16.0;
    for (int r = 0; r < dh; ++r)
        for (int x = 0; x < dw; ++x) {
            const double Y = (Sample(p.y, p.ys, p.w, p.h, dw, dh, x, r) - y0) * ys;
            const double U = (Sample(p.u, p.cs, p.w / 2, p.h / 2, dw / 2, dh / 2, x / 2, r / 2) - 128) * cs;
            const double V = (Sample(p.v, p.cs, p.w / 2, p.h / 2, dw / 2, dh / 2, x / 2, r / 2) - 128) * cs;
            const double rgb[3] = {Y + 1.772 * U, Y - 0.344136 * U - 0.714136 * V, Y + 1.402 * V};
            uint8_t* o = &out[(size_t(r) * dw + x) * 4];
            for (int c = 0; c < 3; ++c)
                o[c] = uint8_t(std::clamp(std::lround(rgb[c]), 0L, 255L));
            o[3] = 255;
        }
    return out;
}

std::vector<Yuv420Path> Paths()
{
    std::vector<Yuv420Path> paths{Yuv420Path::Scalar, Yuv420Path::Best};
    if (ScaleYuv420PathAvailable(Yuv420Path::Avx2))
        paths.push_back(Yuv420Path::Avx2);
    return paths;
}

struct Size {
    int sw, sh, dw, dh;
};

std::string Name(const Size& s, bool full)
{
    return std::to_string(s.sw) + "x" + std::to_string(s.sh) + " to " + std::to_string(s.dw) + "x" +
           std::to_string(s.dh) + (full ? " full range" : " limited range");
}

} // namespace

// Against the double-precision reference, on smooth gradients and on noise. The tolerance of 3
// levels: the conversion itself truncates and sits up to a level and a half below the exact
// formula (it matches the scaler library's colours, not the ideal ones); the interpolation across
// uses weights of 1/128, so a sample between pixels far apart can be up to a level off, which
// the chroma-to-blue gain of about 2 turns into two. Noise sees every phase next to pixels far
// apart; a coarser weight, a wrong phase or a shifted tap shows as tens of levels there.
TEST(ScaleYuv420ToRgb32Test, MatchesTheBilinearReferenceOnEveryPath)
{
    const Size sizes[] = {
        {2, 2, 4, 4},       {16, 8, 32, 16},   {30, 10, 90, 30},  {34, 6, 50, 14},  {64, 4, 98, 10},
        {48, 16, 66, 34},   {20, 4, 20, 8},    {40, 12, 62, 12},  {1280, 720, 1672, 954},
    };
    unsigned seed = 1;
    for (const Size& s : sizes)
        for (Pattern pattern : {Pattern::Gradient, Pattern::Noise})
            for (bool full : {false, true}) {
                const Picture pic(s.sw, s.sh, pattern, seed++);
                const std::vector<uint8_t> want = Reference(pic, full, s.dw, s.dh);
                for (Yuv420Path path : Paths()) {
                    if (s.sw > 100 && path == Yuv420Path::Scalar)
                        continue;   // the bytes test compares it with the vector path there
                    const std::vector<uint8_t> got = Draw(pic, full, s.dw, s.dh, path);
                    int worst = 0, worstAt = 0, alphaWrong = 0;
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
                    EXPECT_LE(worst, 3) << Name(s, full) << (pattern == Pattern::Noise ? " noise" : " gradient")
                                        << " path " << int(path) << " at pixel " << worstAt / 4 % s.dw << ","
                                        << worstAt / 4 / s.dw << " channel " << worstAt % 4;
                    EXPECT_EQ(alphaWrong, 0) << Name(s, full);
                }
            }
}

// The vector code scales across in blocks of 16 outputs and converts in blocks of 32 pixels,
// leaving the rest to the portable code: output widths around those blocks, sources narrower
// than a 16-byte load (chroma of 30 is 15 samples), and a large picture streamed (aligned rows)
// and not (rows shifted by a pixel). One cache draws two pictures in turn, so rows kept from
// the last picture would show.
TEST(ScaleYuv420ToRgb32Test, EveryPathGivesThePortableBytesWithinItsRows)
{
    const Size sizes[] = {
        {2, 2, 34, 4},    {14, 4, 30, 6},    {16, 4, 32, 6},    {18, 4, 46, 6},   {30, 6, 62, 10},
        {32, 6, 64, 10},  {34, 6, 66, 10},   {40, 4, 94, 8},    {64, 8, 96, 10},  {64, 8, 98, 12},
        {66, 10, 130, 22}, {1280, 720, 1672, 954},
    };
    unsigned seed = 100;
    for (const Size& s : sizes)
        for (bool full : {false, true}) {
            // Some planes end where their last row does, so that a read past it is caught.
            const Picture first(s.sw, s.sh, Pattern::Noise, seed++, s.sw % 3);
            const Picture second(s.sw, s.sh, Pattern::Noise, seed++, s.sw % 3);
            const std::vector<uint8_t> want = Draw(second, full, s.dw, s.dh, Yuv420Path::Scalar);
            for (Yuv420Path path : Paths())
                for (int offset : {0, 4}) {
                    ScaleYuv420Cache cache;
                    Draw(cache, first, full, s.dw, s.dh, path, offset);
                    EXPECT_EQ(Draw(cache, second, full, s.dw, s.dh, path, offset), want)
                        << Name(s, full) << " path " << int(path) << " offset " << offset;
                }
        }
}

// A flat picture has nothing to interpolate: every output pixel must be the converter's colour
// for that sample at every size, edges and row ends included (weights that do not sum to one,
// or a rounding that drifts, show there). The colours span both ranges and their ends.
TEST(ScaleYuv420ToRgb32Test, FlatPictureStaysExactlyFlat)
{
    const struct {
        uint8_t y, u, v;
    } colours[] = {{0, 0, 0}, {255, 255, 255}, {16, 128, 128}, {235, 16, 240}, {81, 90, 240}, {145, 54, 34}, {1, 254, 3}};
    const Size sizes[] = {{2, 2, 4, 4}, {6, 4, 38, 14}, {34, 10, 100, 34}, {48, 18, 98, 50}, {32, 32, 32, 32}};
    for (const auto& c : colours)
        for (bool full : {false, true}) {
            // The plain converter's colour for this sample.
            uint8_t want[4 * 2 * 2];
            const uint8_t y[4] = {c.y, c.y, c.y, c.y};
            ASSERT_TRUE(Yuv420ToRgb32(y, 2, &c.u, 1, &c.v, 1, full, 2, 2, want, 8, Yuv420Path::Scalar));
            for (const Size& s : sizes) {
                const Picture pic(s.sw, s.sh, Pattern::Flat, 7, 3, c.y, c.u, c.v);
                for (Yuv420Path path : Paths()) {
                    const std::vector<uint8_t> got = Draw(pic, full, s.dw, s.dh, path);
                    int off = 0;
                    for (size_t i = 0; i < got.size(); ++i)
                        off += got[i] != want[i % 4];
                    EXPECT_EQ(off, 0) << Name(s, full) << " colour " << int(c.y) << "," << int(c.u) << "," << int(c.v)
                                      << " path " << int(path);
                }
            }
        }
}

// At the source's own size nothing is interpolated (luma nor chroma): the one pass must give
// the plain converter's bytes on noise, its colour arithmetic being the same.
TEST(ScaleYuv420ToRgb32Test, SameSizeGivesThePlainConverterBytes)
{
    for (const Size& s : {Size{2, 2, 2, 2}, Size{66, 10, 66, 10}, Size{96, 6, 96, 6}})
        for (bool full : {false, true}) {
            const Picture pic(s.sw, s.sh, Pattern::Noise, 42);
            std::vector<uint8_t> want(size_t(s.sw) * 4 * s.sh);
            ASSERT_TRUE(Yuv420ToRgb32(pic.y.data(), pic.ys, pic.u.data(), pic.cs, pic.v.data(), pic.cs, full, s.sw,
                                      s.sh, want.data(), s.sw * 4, Yuv420Path::Scalar));
            for (Yuv420Path path : Paths())
                EXPECT_EQ(Draw(pic, full, s.dw, s.dh, path), want) << Name(s, full) << " path " << int(path);
        }
}

TEST(ScaleYuv420ToRgb32Test, RefusesWhatItCannotDrawWithoutWriting)
{
    const Picture pic(34, 6, Pattern::Noise, 7);
    ScaleYuv420Cache cache;
    std::vector<uint8_t> dst(size_t(80) * 4 * 20, kSentinel);
    const struct {
        int sw, sh, dw, dh;
        Yuv420Path path;
    } cases[] = {
        {34, 6, 32, 12, Yuv420Path::Best},   // narrower: only enlarging
        {34, 6, 68, 4, Yuv420Path::Best},    // lower
        {34, 6, 67, 12, Yuv420Path::Best},   // odd output
        {34, 6, 68, 13, Yuv420Path::Best},
        {33, 6, 68, 12, Yuv420Path::Best},   // odd source
        {34, 5, 68, 12, Yuv420Path::Best},
        {0, 6, 68, 12, Yuv420Path::Best},
        {34, 0, 68, 12, Yuv420Path::Best},
        {-2, 6, 68, 12, Yuv420Path::Best},
        {34, 6, 68, 12, Yuv420Path::Sse2},   // no such path for the one pass
    };
    for (const auto& c : cases)
        EXPECT_FALSE(ScaleYuv420ToRgb32(cache, pic.y.data(), pic.ys, pic.u.data(), pic.cs, pic.v.data(), pic.cs, false,
                                        c.sw, c.sh, c.dw, c.dh, dst.data(), 80 * 4, c.path))
            << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == kSentinel; }));
    EXPECT_FALSE(ScaleYuv420PathAvailable(Yuv420Path::Sse2));
    EXPECT_TRUE(ScaleYuv420PathAvailable(Yuv420Path::Scalar));
}
