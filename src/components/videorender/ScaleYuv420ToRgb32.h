// Enlarges a planar 4:2:0 picture (8 bits, yuv420p or yuvj420p) and converts it to 32-bit BGRA
// (QImage::Format_RGB32) in one pass, for the render thread: scaling in the picture's own format
// and converting after it wrote and read a whole middle picture; this reads the source planes
// and writes each output pixel once.
//
// Sampling is bilinear and centre-aligned: output column o samples source column
// (o + 0.5) * sw / dw - 0.5, clamped to the picture, and rows alike; the chroma planes are scaled
// at their own (half) size the same way and each of their samples then serves its 2x2 block, as
// in Yuv420ToRgb32. The colours are Yuv420ToRgb32's (same matrix, ranges and rounding), applied
// to the interpolated samples. Each source row is scaled across once into a 16-bit row (a few
// rows are kept, since enlarging blends one pair of rows into several output rows); each output
// row then blends two of them and converts. AVX2 where the processor has it, and a portable path
// that gives the same bytes (it also does the ends of the rows the vector code leaves).
#pragma once

#include "components/videorender/Yuv420ToRgb32.h"

#include <cstdint>
#include <memory>

// The tables of one source and output size (per-column source pixels and weights) and the
// rows in between, kept from one picture to the next. One per thread that draws: not shared.
class ScaleYuv420Cache {
public:
    ScaleYuv420Cache();
    ~ScaleYuv420Cache();
    ScaleYuv420Cache(const ScaleYuv420Cache&) = delete;
    ScaleYuv420Cache& operator=(const ScaleYuv420Cache&) = delete;

    struct State;

private:
    friend bool ScaleYuv420ToRgb32(ScaleYuv420Cache&, const uint8_t*, int, const uint8_t*, int, const uint8_t*, int,
                                   bool, int, int, int, int, uint8_t*, int, Yuv420Path);
    std::unique_ptr<State> m_state;
};

// True when this build and this processor run `path` for the one pass: Best and Scalar always,
// Avx2 where the processor has it; there is no SSE2 path (scaling across wants byte shuffles).
bool ScaleYuv420PathAvailable(Yuv420Path path);

// Draws the `sw` x `sh` picture in the planes `y`, `u`, `v` (rows `*Stride` bytes apart; the
// chroma planes have sw/2 x sh/2 samples) at `dw` x `dh` into `dst` (rows `dstStride` bytes
// apart, 4 bytes a pixel). Reads and writes nothing outside those rows. Every size must be even
// and positive, and the output at least as large as the source in both directions; returns false
// (writing nothing) when it is not or when `path` is not available.
bool ScaleYuv420ToRgb32(ScaleYuv420Cache& cache, const uint8_t* y, int yStride, const uint8_t* u, int uStride,
                        const uint8_t* v, int vStride, bool fullRange, int sw, int sh, int dw, int dh, uint8_t* dst,
                        int dstStride, Yuv420Path path = Yuv420Path::Best);
