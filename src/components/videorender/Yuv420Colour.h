// The colour arithmetic of the 4:2:0 to RGB32 converters (Yuv420ToRgb32 and the one-pass
// enlargement ScaleYuv420ToRgb32), in one place so that both give the same colours.
//
// Shared by every path so that they give the same bytes (the vector paths add yAdd to the
// chroma terms instead, once for four pixels: the same sums):
//   luma term   L = (Y88 * cy >> 16) + yAdd                  (unsigned high product)
//   chroma terms  C88 * k >> 16 + channel offset              (signed high product, floor)
//   channel     = clamp((L + chroma terms) >> 5, 0, 255)
// where Y88 is the luma sample in 8.8 fixed point (Y << 8 for a sample as it is) and C88 the
// chroma sample less 128, in 8.8 as well ((C - 128) << 8).
// Coefficients are in units of 1/8192, so each term is in 1/32 of a level; every sum stays
// well inside 16 bits (at most about 17700 in magnitude), so no lane saturates before the pack.
// The channel offsets make the result agree with what the scaler library drew before (within a
// level, over random pictures): it truncates instead of rounding, its green sits about half a
// level lower still, and in limited range every channel sits half a level lower again.
#pragma once

#include <cstdint>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace yuv420 {

struct Coeffs {
    int cy;     // luma gain
    int yAdd;   // minus the black level's term
    int crv;    // V to red
    int cgu;    // U to green (negative)
    int cgv;    // V to green (negative)
    int cbu;    // U to blue
    int rAdd, gAdd, bAdd;
};

constexpr int Q13(double x)
{
    return x >= 0 ? static_cast<int>(x * 8192.0 + 0.5) : -static_cast<int>(-x * 8192.0 + 0.5);
}

// BT.601: Kr 0.299, Kb 0.114. Limited range stretches luma by 255/219 from 16 and chroma by
// 255/224.
constexpr Coeffs MakeCoeffs(bool full)
{
    constexpr double kr = 0.299, kb = 0.114, kg = 1.0 - kr - kb;
    const double ys = full ? 1.0 : 255.0 / 219.0;
    const double cs = full ? 1.0 : 255.0 / 224.0;
    Coeffs c{};
    c.cy = Q13(ys);
    const int black = full ? 0 : (16 * c.cy * 256) >> 16;   // the luma term of Y = 16
    c.yAdd = -black;
    c.rAdd = full ? 0 : -16;
    c.gAdd = full ? -16 : -31;
    c.bAdd = full ? 0 : -16;
    c.crv = Q13(2.0 * (1.0 - kr) * cs);
    c.cbu = Q13(2.0 * (1.0 - kb) * cs);
    c.cgu = -Q13(2.0 * (1.0 - kb) * kb / kg * cs);
    c.cgv = -Q13(2.0 * (1.0 - kr) * kr / kg * cs);
    return c;
}

constexpr Coeffs kLimited = MakeCoeffs(false);
constexpr Coeffs kFull = MakeCoeffs(true);

// Pictures from this many bytes up are written with streaming stores where rows allow (1 MiB:
// about 512x512): only pictures well beyond the cache gain from them.
constexpr int64_t kStreamBytes = 1 << 20;

inline uint8_t Clamp5(int x)
{
    x >>= 5;
    return static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x);
}

inline void Put(uint8_t* p, int l, int r, int g, int b)
{
    p[0] = Clamp5(l + b);
    p[1] = Clamp5(l + g);
    p[2] = Clamp5(l + r);
    p[3] = 255;
}

// The luma term of an 8.8 sample (0 ... 255 << 8).
inline int LumaTerm(int y88, const Coeffs& k)
{
    return ((y88 * k.cy) >> 16) + k.yAdd;
}

// The three chroma terms of one pair of 8.8 samples less 128 (-128 << 8 ... 127 << 8).
inline void ChromaTerms(int u88, int v88, const Coeffs& k, int& r, int& g, int& b)
{
    r = ((v88 * k.crv) >> 16) + k.rAdd;
    g = ((u88 * k.cgu) >> 16) + ((v88 * k.cgv) >> 16) + k.gAdd;
    b = ((u88 * k.cbu) >> 16) + k.bAdd;
}

#if defined(__x86_64__)
// Thirty-two pixels of one row to BGRA: the luma terms in 16-bit lanes as the bytes unpack (ll,
// lh), each colour's chroma terms widened to the pixels they serve (rl/rh, gl/gh, bl/bh). The four
// vectors hold pixels 0-3|16-19, 4-7|20-23, 8-11|24-27 and 12-15|28-31.
__attribute__((target("avx2"))) inline void PackBgraAvx2(__m256i ll, __m256i lh, __m256i rl, __m256i rh, __m256i gl,
                                                          __m256i gh, __m256i bl, __m256i bh, __m256i alpha,
                                                          __m256i out[4])
{
    const __m256i B = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_add_epi16(ll, bl), 5),
                                          _mm256_srai_epi16(_mm256_add_epi16(lh, bh), 5));
    const __m256i G = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_add_epi16(ll, gl), 5),
                                          _mm256_srai_epi16(_mm256_add_epi16(lh, gh), 5));
    const __m256i R = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_add_epi16(ll, rl), 5),
                                          _mm256_srai_epi16(_mm256_add_epi16(lh, rh), 5));
    const __m256i bgL = _mm256_unpacklo_epi8(B, G), bgH = _mm256_unpackhi_epi8(B, G);
    const __m256i raL = _mm256_unpacklo_epi8(R, alpha), raH = _mm256_unpackhi_epi8(R, alpha);
    out[0] = _mm256_unpacklo_epi16(bgL, raL);
    out[1] = _mm256_unpackhi_epi16(bgL, raL);
    out[2] = _mm256_unpacklo_epi16(bgH, raH);
    out[3] = _mm256_unpackhi_epi16(bgH, raH);
}
#endif

} // namespace yuv420
