#include "components/videorender/Yuv420ToRgb32.h"

#include "components/videorender/Yuv420Colour.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QV_YUV_AVX2 1
#endif

namespace {

using yuv420::Coeffs;
using yuv420::Put;

// Converts pixels [from, to) (both even) of two rows that share one row of chroma.
void PairScalar(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* d0, uint8_t* d1,
                int from, int to, const Coeffs& k)
{
    for (int x = from; x < to; x += 2) {
        const int uu = (u[x / 2] - 128) * 256;
        const int vv = (v[x / 2] - 128) * 256;
        int r, g, b;
        yuv420::ChromaTerms(uu, vv, k, r, g, b);
        Put(d0 + 4 * x, yuv420::LumaTerm(y0[x] * 256, k), r, g, b);
        Put(d0 + 4 * x + 4, yuv420::LumaTerm(y0[x + 1] * 256, k), r, g, b);
        Put(d1 + 4 * x, yuv420::LumaTerm(y1[x] * 256, k), r, g, b);
        Put(d1 + 4 * x + 4, yuv420::LumaTerm(y1[x + 1] * 256, k), r, g, b);
    }
}

#if defined(__SSE2__)
// Streaming stores write a picture without first reading its old bytes into the cache: the
// render thread draws into a picture last touched two pictures ago, long gone from its cache, and
// at 1664x936 that read made the conversion about 40 % dearer. They want rows aligned to 16
// bytes.
template <bool Stream>
inline void Store16(__m128i* p, __m128i v)
{
    if constexpr (Stream)
        _mm_stream_si128(p, v);
    else
        _mm_storeu_si128(p, v);
}

// 16 pixels a step; returns where the scalar tail starts.
template <bool Stream>
int PairSse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* d0, uint8_t* d1,
             int from, int width, const Coeffs& k)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i alpha = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i cy = _mm_set1_epi16(static_cast<short>(k.cy));
    const __m128i crv = _mm_set1_epi16(static_cast<short>(k.crv));
    const __m128i cgu = _mm_set1_epi16(static_cast<short>(k.cgu));
    const __m128i cgv = _mm_set1_epi16(static_cast<short>(k.cgv));
    const __m128i cbu = _mm_set1_epi16(static_cast<short>(k.cbu));
    const __m128i rAdd = _mm_set1_epi16(static_cast<short>(k.rAdd + k.yAdd));
    const __m128i gAdd = _mm_set1_epi16(static_cast<short>(k.gAdd + k.yAdd));
    const __m128i bAdd = _mm_set1_epi16(static_cast<short>(k.bAdd + k.yAdd));
    int x = from;
    for (; x + 16 <= width; x += 16) {
        // (C - 128) << 8: the sample in the high byte, its top bit flipped.
        const __m128i uu = _mm_xor_si128(_mm_unpacklo_epi8(zero, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2))), bias);
        const __m128i vv = _mm_xor_si128(_mm_unpacklo_epi8(zero, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2))), bias);
        const __m128i r = _mm_add_epi16(_mm_mulhi_epi16(vv, crv), rAdd);
        const __m128i g = _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(uu, cgu), _mm_mulhi_epi16(vv, cgv)), gAdd);
        const __m128i b = _mm_add_epi16(_mm_mulhi_epi16(uu, cbu), bAdd);
        // Each chroma term twice, for the two pixels that share it.
        const __m128i rl = _mm_unpacklo_epi16(r, r), rh = _mm_unpackhi_epi16(r, r);
        const __m128i gl = _mm_unpacklo_epi16(g, g), gh = _mm_unpackhi_epi16(g, g);
        const __m128i bl = _mm_unpacklo_epi16(b, b), bh = _mm_unpackhi_epi16(b, b);
        const uint8_t* ys[2] = {y0, y1};
        uint8_t* ds[2] = {d0, d1};
        for (int row = 0; row < 2; ++row) {
            const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ys[row] + x));
            const __m128i ll = _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, y8), cy);
            const __m128i lh = _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, y8), cy);
            const __m128i B = _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(ll, bl), 5), _mm_srai_epi16(_mm_add_epi16(lh, bh), 5));
            const __m128i G = _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(ll, gl), 5), _mm_srai_epi16(_mm_add_epi16(lh, gh), 5));
            const __m128i R = _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(ll, rl), 5), _mm_srai_epi16(_mm_add_epi16(lh, rh), 5));
            const __m128i bgL = _mm_unpacklo_epi8(B, G), bgH = _mm_unpackhi_epi8(B, G);
            const __m128i raL = _mm_unpacklo_epi8(R, alpha), raH = _mm_unpackhi_epi8(R, alpha);
            __m128i* out = reinterpret_cast<__m128i*>(ds[row] + 4 * x);
            Store16<Stream>(out + 0, _mm_unpacklo_epi16(bgL, raL));
            Store16<Stream>(out + 1, _mm_unpackhi_epi16(bgL, raL));
            Store16<Stream>(out + 2, _mm_unpacklo_epi16(bgH, raH));
            Store16<Stream>(out + 3, _mm_unpackhi_epi16(bgH, raH));
        }
    }
    return x;
}
#endif

#if defined(QV_YUV_AVX2)
// 32 pixels a step. The 256-bit unpacks work within each 128-bit half: unpacking the luma gives
// pixels 0-7 and 16-23 (low) and 8-15 and 24-31 (high), and so does doubling the chroma terms
// of samples 0-15 in order, so the two line up; the pack restores the order, and the final
// interleave is put in order by swapping halves.
template <bool Stream>
__attribute__((target("avx2"))) inline void Store32(uint8_t* p, __m256i v)
{
    if constexpr (Stream) {
        // Two aligned halves: a QImage's rows are aligned to 16 bytes, not to 32.
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
        _mm_stream_si128(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(v, 1));
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
}

template <bool Stream>
__attribute__((target("avx2"))) int PairAvx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                             const uint8_t* v, uint8_t* d0, uint8_t* d1, int from, int width,
                                             const Coeffs& k)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i bias = _mm256_set1_epi16(static_cast<short>(0x8000));
    const __m256i alpha = _mm256_set1_epi8(static_cast<char>(0xFF));
    const __m256i cy = _mm256_set1_epi16(static_cast<short>(k.cy));
    const __m256i crv = _mm256_set1_epi16(static_cast<short>(k.crv));
    const __m256i cgu = _mm256_set1_epi16(static_cast<short>(k.cgu));
    const __m256i cgv = _mm256_set1_epi16(static_cast<short>(k.cgv));
    const __m256i cbu = _mm256_set1_epi16(static_cast<short>(k.cbu));
    const __m256i rAdd = _mm256_set1_epi16(static_cast<short>(k.rAdd + k.yAdd));
    const __m256i gAdd = _mm256_set1_epi16(static_cast<short>(k.gAdd + k.yAdd));
    const __m256i bAdd = _mm256_set1_epi16(static_cast<short>(k.bAdd + k.yAdd));
    int x = from;
    for (; x + 32 <= width; x += 32) {
        const __m256i uu = _mm256_xor_si256(
            _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2))), 8), bias);
        const __m256i vv = _mm256_xor_si256(
            _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2))), 8), bias);
        const __m256i r = _mm256_add_epi16(_mm256_mulhi_epi16(vv, crv), rAdd);
        const __m256i g = _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(uu, cgu), _mm256_mulhi_epi16(vv, cgv)), gAdd);
        const __m256i b = _mm256_add_epi16(_mm256_mulhi_epi16(uu, cbu), bAdd);
        const __m256i rl = _mm256_unpacklo_epi16(r, r), rh = _mm256_unpackhi_epi16(r, r);
        const __m256i gl = _mm256_unpacklo_epi16(g, g), gh = _mm256_unpackhi_epi16(g, g);
        const __m256i bl = _mm256_unpacklo_epi16(b, b), bh = _mm256_unpackhi_epi16(b, b);
        const uint8_t* ys[2] = {y0, y1};
        uint8_t* ds[2] = {d0, d1};
        for (int row = 0; row < 2; ++row) {
            const __m256i y8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys[row] + x));
            const __m256i ll = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, y8), cy);
            const __m256i lh = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, y8), cy);
            __m256i px[4];
            yuv420::PackBgraAvx2(ll, lh, rl, rh, gl, gh, bl, bh, alpha, px);
            const __m256i p0 = px[0], p1 = px[1], p2 = px[2], p3 = px[3];
            uint8_t* out = ds[row] + 4 * x;
            Store32<Stream>(out + 0, _mm256_permute2x128_si256(p0, p1, 0x20));
            Store32<Stream>(out + 32, _mm256_permute2x128_si256(p2, p3, 0x20));
            Store32<Stream>(out + 64, _mm256_permute2x128_si256(p0, p1, 0x31));
            Store32<Stream>(out + 96, _mm256_permute2x128_si256(p2, p3, 0x31));
        }
    }
    return x;
}

bool HasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

} // namespace

bool Yuv420PathAvailable(Yuv420Path path)
{
    switch (path) {
    case Yuv420Path::Best:
    case Yuv420Path::Scalar:
        return true;
    case Yuv420Path::Sse2:
#if defined(__SSE2__)
        return true;
#else
        return false;
#endif
    case Yuv420Path::Avx2:
#if defined(QV_YUV_AVX2)
        return HasAvx2();
#else
        return false;
#endif
    }
    return false;
}

Yuv420Path Yuv420BestPath()
{
    if (Yuv420PathAvailable(Yuv420Path::Avx2))
        return Yuv420Path::Avx2;
    if (Yuv420PathAvailable(Yuv420Path::Sse2))
        return Yuv420Path::Sse2;
    return Yuv420Path::Scalar;
}

bool Yuv420ToRgb32(const uint8_t* y, int yStride, const uint8_t* u, int uStride, const uint8_t* v, int vStride,
                   bool fullRange, int width, int height, uint8_t* dst, int dstStride, Yuv420Path path)
{
    if (width <= 0 || height <= 0 || width % 2 || height % 2 || !Yuv420PathAvailable(path))
        return false;
    if (path == Yuv420Path::Best)
        path = Yuv420BestPath();
    const Coeffs& k = fullRange ? yuv420::kFull : yuv420::kLimited;
    // Streaming pays only for pictures well beyond the cache; a small one is better left in it
    // for the paint that reads it next.
    const bool stream = int64_t(width) * height * 4 >= yuv420::kStreamBytes && reinterpret_cast<uintptr_t>(dst) % 16 == 0 &&
                        dstStride % 16 == 0;
    for (int row = 0; row < height; row += 2) {
        const uint8_t* y0 = y + ptrdiff_t(row) * yStride;
        const uint8_t* y1 = y0 + yStride;
        const uint8_t* uc = u + ptrdiff_t(row / 2) * uStride;
        const uint8_t* vc = v + ptrdiff_t(row / 2) * vStride;
        uint8_t* d0 = dst + ptrdiff_t(row) * dstStride;
        uint8_t* d1 = d0 + dstStride;
        int x = 0;
#if defined(QV_YUV_AVX2)
        if (path == Yuv420Path::Avx2)
            x = stream ? PairAvx2<true>(y0, y1, uc, vc, d0, d1, x, width, k)
                       : PairAvx2<false>(y0, y1, uc, vc, d0, d1, x, width, k);
#endif
#if defined(__SSE2__)
        if (path != Yuv420Path::Scalar)
            x = stream ? PairSse2<true>(y0, y1, uc, vc, d0, d1, x, width, k)
                       : PairSse2<false>(y0, y1, uc, vc, d0, d1, x, width, k);
#endif
        PairScalar(y0, y1, uc, vc, d0, d1, x, width, k);
    }
#if defined(__SSE2__)
    // Streamed bytes are ordered with the other stores only after a fence: the picture goes to
    // another thread next.
    if (stream && path != Yuv420Path::Scalar)
        _mm_sfence();
#endif
    return true;
}
