#include "components/videorender/ScaleYuv420ToRgb32.h"

#include "components/videorender/Yuv420Colour.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QV_SCALE420_AVX2 1
#endif

// Fixed point: a row scaled across holds each sample times 128 (weights of 1/128 summing to
// 128; at most 255 * 128, so a signed 16-bit lane holds it); the blend of two such rows uses a
// weight of 1/32768 and rounds (a + ((b - a) * w + 2^14 >> 15)), which stays between a and b. A
// sample times 128, doubled, is the 8.8 value the colour arithmetic takes; a sample that is
// not interpolated gives exactly the 8.8 value Yuv420ToRgb32 uses.
namespace {
namespace scale420 {

using yuv420::Coeffs;

constexpr int kColumnOne = 128;   // horizontal weights: what they sum to
constexpr int kRowOne = 32768;    // vertical weights: a blend weight below it

// Where one output column or row samples the source: pixel i0 and the next one's weight.
struct Tap {
    int i0;
    int w;   // in 1/one; 0 means pixel i0 alone
};

// Output o of d samples the source of s at (o + 0.5) * s / d - 0.5, clamped to [0, s - 1]; the
// weight is rounded to 1/one, and one that rounds to a whole pixel takes that pixel alone.
Tap Map(int o, int s, int d, int one)
{
    const int64_t num = int64_t(2 * o + 1) * s - d;   // the source position times 2d
    if (num <= 0)
        return {0, 0};
    int64_t i0 = num / (2 * d);
    int64_t w = ((num % (2 * d)) * one + d) / (2 * d);
    if (w == one) {
        ++i0;
        w = 0;
    }
    if (i0 >= s - 1)
        return {s - 1, 0};
    return {int(i0), int(w)};
}

// Where a row scaled across keeps its columns: in each group of 16, in the order the vector
// conversion's in-lane unpacks and packs put them back in order (see PairAvx2), so that it needs
// no lane swaps. Luma: columns 0-3, 8-11, 4-7, 12-15 (bits 2 and 3 swapped). Chroma (one sample
// for two pixels): 0, 1, 4, 5, 8, 9, 12, 13, then 2, 3, 6, 7, 10, 11, 14, 15.
inline int LumaSlot(int x)
{
    return x ^ ((((x >> 2) ^ (x >> 3)) & 1) * 12);
}

inline int ChromaSlot(int c)
{
    return (c & ~15) | (((c >> 1) & 1) << 3) | (((c >> 3) & 1) << 2) | (((c >> 2) & 1) << 1) | (c & 1);
}

// The columns of one plane, by slot: per slot, two source pixels (as offsets from a base per
// eight slots, the bytes a 16-byte byte shuffle picks from a load at the base) and their weights,
// for an unsigned-by-signed byte multiply-add. A pixel taken alone is taken twice at half
// weight: 128 does not fit a signed byte. Enlarging, the 8 columns of a slot group lie within
// 14 columns, so their pixels within 16 bytes.
struct Columns {
    int width = 0;          // slots, padded to whole 16s (the rows scaled across are that wide)
    bool vector = false;    // every base has 16 source bytes from it and every offset fits them
    std::vector<int32_t> base;
    std::vector<uint8_t> pick;
    std::vector<int8_t> weight;

    void Build(int s, int d, int (*slotOf)(int))
    {
        width = (d + 15) & ~15;
        std::vector<Tap> taps(static_cast<size_t>(width));
        base.assign(size_t(width / 8), s);
        for (int o = 0; o < width; ++o) {
            // Columns past d (padding) clamp to the last pixel like the last real ones.
            const int slot = slotOf(o);
            taps[size_t(slot)] = Map(o, s, d, kColumnOne);
            base[size_t(slot / 8)] = std::min(base[size_t(slot / 8)], taps[size_t(slot)].i0);
        }
        pick.assign(size_t(width) * 2, 0);
        weight.assign(size_t(width) * 2, 0);
        vector = s >= 16;
        for (int slot = 0; slot < width; ++slot) {
            const int at = base[size_t(slot / 8)] = std::min(base[size_t(slot / 8)], std::max(s - 16, 0));
            const Tap t = taps[size_t(slot)];
            const int i1 = t.w ? t.i0 + 1 : t.i0;
            vector = vector && i1 - at < 16;
            pick[2 * size_t(slot)] = uint8_t(t.i0 - at);
            pick[2 * size_t(slot) + 1] = uint8_t(i1 - at);
            weight[2 * size_t(slot)] = int8_t(t.w ? kColumnOne - t.w : kColumnOne / 2);
            weight[2 * size_t(slot) + 1] = int8_t(t.w ? t.w : kColumnOne / 2);
        }
    }
};

void ScaleRowScalar(const uint8_t* src, const Columns& c, int16_t* out)
{
    for (int slot = 0; slot < c.width; ++slot) {
        const uint8_t* p = src + c.base[size_t(slot / 8)];
        out[slot] = int16_t(p[c.pick[2 * size_t(slot)]] * c.weight[2 * size_t(slot)] +
                            p[c.pick[2 * size_t(slot) + 1]] * c.weight[2 * size_t(slot) + 1]);
    }
}

#if defined(QV_SCALE420_AVX2)
// Sixteen slots a step: each 128-bit half loads the 16 source bytes at its base, picks the
// pixel pairs of its eight slots and weighs them in one multiply-add.
__attribute__((target("avx2"))) void ScaleRowAvx2(const uint8_t* src, const Columns& c, int16_t* out)
{
    for (int o = 0; o < c.width; o += 16) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c.base[size_t(o / 8)]));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c.base[size_t(o / 8) + 1]));
        const __m256i px = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
        const __m256i pick = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.pick.data() + 2 * size_t(o)));
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.weight.data() + 2 * size_t(o)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), _mm256_maddubs_epi16(_mm256_shuffle_epi8(px, pick), w));
    }
}
#endif

// The two source rows an output row blends and the second one's weight.
struct RowTap {
    int r0, r1, w;
};

std::vector<RowTap> BuildRows(int s, int d)
{
    std::vector<RowTap> rows(static_cast<size_t>(d));
    for (int o = 0; o < d; ++o) {
        const Tap t = Map(o, s, d, kRowOne);
        rows[size_t(o)] = {t.i0, t.w ? t.i0 + 1 : t.i0, t.w};
    }
    return rows;
}

// The rows scaled across that one plane keeps, by source row (slot: row modulo their count).
// Enlarging, the rows an output row pair needs lie within three source rows of each other, so
// four luma rows and two per chroma plane (one chroma row per output row pair) never evict a
// row still needed.
struct RowRing {
    std::vector<int16_t> data;
    int count = 0, width = 0;
    int held[4] = {};

    void Reset(int n, int w)
    {
        count = n;
        width = w;
        data.assign(size_t(n) * size_t(w), 0);
    }
    const int16_t* Get(int row, const uint8_t* plane, int stride, const Columns& c, bool avx2)
    {
        const int slot = row % count;
        int16_t* out = data.data() + size_t(slot) * size_t(width);
        if (held[slot] != row) {
            const uint8_t* src = plane + ptrdiff_t(row) * stride;
#if defined(QV_SCALE420_AVX2)
            if (avx2 && c.vector)
                ScaleRowAvx2(src, c, out);
            else
#endif
                ScaleRowScalar(src, c, out);
            held[slot] = row;
        }
        return out;
    }
};

// An output row pair: its two luma rows each blend two rows scaled across; both share one blend
// of two chroma rows per plane.
struct PairRows {
    const int16_t* y[2][2];
    int wy[2];
    const int16_t* u[2];
    const int16_t* v[2];
    int wc;
    uint8_t* d[2];
};

inline int Blend(int a, int b, int w)
{
    return a + (((b - a) * w + (1 << 14)) >> 15);
}

// Pixels [from, to) (both even) of a pair.
void PairScalar(const PairRows& p, int from, int to, const Coeffs& k)
{
    for (int x = from; x < to; x += 2) {
        const int c = ChromaSlot(x / 2);
        const int u88 = 2 * Blend(p.u[0][c], p.u[1][c], p.wc) - 32768;
        const int v88 = 2 * Blend(p.v[0][c], p.v[1][c], p.wc) - 32768;
        int r, g, b;
        yuv420::ChromaTerms(u88, v88, k, r, g, b);
        // x is even: x + 1 sits next to it.
        const int l = LumaSlot(x);
        for (int row = 0; row < 2; ++row) {
            const int16_t* y0 = p.y[row][0];
            const int16_t* y1 = p.y[row][1];
            const int w = p.wy[row];
            yuv420::Put(p.d[row] + 4 * x, yuv420::LumaTerm(2 * Blend(y0[l], y1[l], w), k), r, g, b);
            yuv420::Put(p.d[row] + 4 * x + 4, yuv420::LumaTerm(2 * Blend(y0[l + 1], y1[l + 1], w), k), r, g, b);
        }
    }
}

#if defined(QV_SCALE420_AVX2)
__attribute__((target("avx2"))) inline __m256i Blend16(const int16_t* a, const int16_t* b, __m256i w)
{
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    return _mm256_add_epi16(va, _mm256_mulhrs_epi16(_mm256_sub_epi16(vb, va), w));
}

// 32 pixels a step. The 256-bit unpacks and packs work within each 128-bit half; the rows
// scaled across hold their columns in the order that makes them come out in order (LumaSlot,
// ChromaSlot): the chroma terms of slots 0-15, doubled by in-lane unpacks, serve the luma slots
// 0-15 (pixels 0-3, 8-11 | 4-7, 12-15) and 16-31 alike; the pack gives bytes of pixels
// 0-3, 8-11, 16-19, 24-27 | 4-7, 12-15, 20-23, 28-31, and the interleaves give pixels 0-7,
// 8-15, 16-23 and 24-31 in order. Returns where the scalar tail starts.
// Plain stores, not streaming ones: the user-interface thread copies the picture right after,
// and reads it from the cache then (1280x720 at 1672x954 with that copy: 1.3-1.4 ms a picture
// plain, 1.7 ms streamed).
__attribute__((target("avx2"))) int PairAvx2(const PairRows& p, int width, const Coeffs& k)
{
    const __m256i bias = _mm256_set1_epi16(static_cast<short>(0x8000));
    const __m256i alpha = _mm256_set1_epi8(static_cast<char>(0xFF));
    // The luma arrives times 128, not as 8.8: its gain is doubled instead (the same product).
    const __m256i cy = _mm256_set1_epi16(static_cast<short>(2 * k.cy));
    const __m256i crv = _mm256_set1_epi16(static_cast<short>(k.crv));
    const __m256i cgu = _mm256_set1_epi16(static_cast<short>(k.cgu));
    const __m256i cgv = _mm256_set1_epi16(static_cast<short>(k.cgv));
    const __m256i cbu = _mm256_set1_epi16(static_cast<short>(k.cbu));
    const __m256i rAdd = _mm256_set1_epi16(static_cast<short>(k.rAdd + k.yAdd));
    const __m256i gAdd = _mm256_set1_epi16(static_cast<short>(k.gAdd + k.yAdd));
    const __m256i bAdd = _mm256_set1_epi16(static_cast<short>(k.bAdd + k.yAdd));
    const __m256i wc = _mm256_set1_epi16(static_cast<short>(p.wc));
    const __m256i wy[2] = {_mm256_set1_epi16(static_cast<short>(p.wy[0])),
                           _mm256_set1_epi16(static_cast<short>(p.wy[1]))};
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        // Doubled, with the top bit flipped: (C - 128) in 8.8.
        const __m256i uc = Blend16(p.u[0] + x / 2, p.u[1] + x / 2, wc);
        const __m256i vc = Blend16(p.v[0] + x / 2, p.v[1] + x / 2, wc);
        const __m256i uu = _mm256_xor_si256(_mm256_add_epi16(uc, uc), bias);
        const __m256i vv = _mm256_xor_si256(_mm256_add_epi16(vc, vc), bias);
        const __m256i r = _mm256_add_epi16(_mm256_mulhi_epi16(vv, crv), rAdd);
        const __m256i g = _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(uu, cgu), _mm256_mulhi_epi16(vv, cgv)), gAdd);
        const __m256i b = _mm256_add_epi16(_mm256_mulhi_epi16(uu, cbu), bAdd);
        const __m256i rl = _mm256_unpacklo_epi16(r, r), rh = _mm256_unpackhi_epi16(r, r);
        const __m256i gl = _mm256_unpacklo_epi16(g, g), gh = _mm256_unpackhi_epi16(g, g);
        const __m256i bl = _mm256_unpacklo_epi16(b, b), bh = _mm256_unpackhi_epi16(b, b);
        for (int row = 0; row < 2; ++row) {
            const __m256i ll = _mm256_mulhi_epu16(Blend16(p.y[row][0] + x, p.y[row][1] + x, wy[row]), cy);
            const __m256i lh = _mm256_mulhi_epu16(Blend16(p.y[row][0] + x + 16, p.y[row][1] + x + 16, wy[row]), cy);
            __m256i px[4];
            yuv420::PackBgraAvx2(ll, lh, rl, rh, gl, gh, bl, bh, alpha, px);
            __m256i* out = reinterpret_cast<__m256i*>(p.d[row] + 4 * x);
            for (int i = 0; i < 4; ++i)
                _mm256_storeu_si256(out + i, px[i]);
        }
    }
    return x;
}
#endif

} // namespace scale420
} // namespace

struct ScaleYuv420Cache::State {
    int sw = 0, sh = 0, dw = 0, dh = 0;
    scale420::Columns lumaColumns, chromaColumns;
    std::vector<scale420::RowTap> lumaRows, chromaRows;
    scale420::RowRing luma, u, v;
};

ScaleYuv420Cache::ScaleYuv420Cache() = default;
ScaleYuv420Cache::~ScaleYuv420Cache() = default;

bool ScaleYuv420PathAvailable(Yuv420Path path)
{
    return path == Yuv420Path::Best || path == Yuv420Path::Scalar ||
           (path == Yuv420Path::Avx2 && Yuv420PathAvailable(Yuv420Path::Avx2));
}

bool ScaleYuv420ToRgb32(ScaleYuv420Cache& cache, const uint8_t* y, int yStride, const uint8_t* u, int uStride,
                        const uint8_t* v, int vStride, bool fullRange, int sw, int sh, int dw, int dh, uint8_t* dst,
                        int dstStride, Yuv420Path path)
{
    using namespace scale420;
    if (sw <= 0 || sh <= 0 || sw % 2 || sh % 2 || dw < sw || dh < sh || dw % 2 || dh % 2 ||
        !ScaleYuv420PathAvailable(path))
        return false;
    if (path == Yuv420Path::Best)
        path = ScaleYuv420PathAvailable(Yuv420Path::Avx2) ? Yuv420Path::Avx2 : Yuv420Path::Scalar;
    if (!cache.m_state)
        cache.m_state = std::make_unique<ScaleYuv420Cache::State>();
    ScaleYuv420Cache::State& st = *cache.m_state;
    if (st.sw != sw || st.sh != sh || st.dw != dw || st.dh != dh) {
        st.lumaColumns.Build(sw, dw, LumaSlot);
        st.chromaColumns.Build(sw / 2, dw / 2, ChromaSlot);
        st.lumaRows = BuildRows(sh, dh);
        st.chromaRows = BuildRows(sh / 2, dh / 2);
        st.luma.Reset(4, st.lumaColumns.width);
        st.u.Reset(2, st.chromaColumns.width);
        st.v.Reset(2, st.chromaColumns.width);
        st.sw = sw;
        st.sh = sh;
        st.dw = dw;
        st.dh = dh;
    }
    // The rows held are the last picture's.
    for (RowRing* ring : {&st.luma, &st.u, &st.v})
        std::fill(std::begin(ring->held), std::end(ring->held), -1);
    const Coeffs& k = fullRange ? yuv420::kFull : yuv420::kLimited;
    const bool avx2 = path == Yuv420Path::Avx2;
    for (int pair = 0; pair < dh / 2; ++pair) {
        PairRows p;
        const RowTap& c = st.chromaRows[size_t(pair)];
        p.u[0] = st.u.Get(c.r0, u, uStride, st.chromaColumns, avx2);
        p.u[1] = st.u.Get(c.r1, u, uStride, st.chromaColumns, avx2);
        p.v[0] = st.v.Get(c.r0, v, vStride, st.chromaColumns, avx2);
        p.v[1] = st.v.Get(c.r1, v, vStride, st.chromaColumns, avx2);
        p.wc = c.w;
        for (int row = 0; row < 2; ++row) {
            const RowTap& l = st.lumaRows[size_t(2 * pair + row)];
            p.y[row][0] = st.luma.Get(l.r0, y, yStride, st.lumaColumns, avx2);
            p.y[row][1] = st.luma.Get(l.r1, y, yStride, st.lumaColumns, avx2);
            p.wy[row] = l.w;
            p.d[row] = dst + ptrdiff_t(2 * pair + row) * dstStride;
        }
        int x = 0;
#if defined(QV_SCALE420_AVX2)
        if (avx2)
            x = PairAvx2(p, dw, k);
#endif
        PairScalar(p, x, dw, k);
    }
    return true;
}
