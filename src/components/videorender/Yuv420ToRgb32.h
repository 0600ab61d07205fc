// Planar 4:2:0 pictures (8 bits, the decoder's yuv420p and yuvj420p) to 32-bit BGRA in memory
// order, as QImage::Format_RGB32 holds it (alpha 255), for the render thread. The colours are
// those the scaler library gives without colour details: the BT.601 matrix, limited range
// (16-235 luma, 16-240 chroma) or full range, each chroma sample shared by its 2x2 block.
// Fixed point in 16-bit lanes; SSE2 on every x86-64, AVX2 where the processor has it, and a
// portable path that gives the same bytes (it converts the ends of the rows the vector paths
// leave).
#pragma once

#include <cstdint>

enum class Yuv420Path {
    Best,     // the fastest path this processor runs
    Scalar,
    Sse2,
    Avx2,
};

// True when this build and this processor can run `path` (Best and Scalar always).
bool Yuv420PathAvailable(Yuv420Path path);

// The path Best stands for on this processor.
Yuv420Path Yuv420BestPath();

// Converts a `width` x `height` picture from the planes `y`, `u`, `v` (each row `*Stride` bytes
// apart; the chroma planes have width/2 x height/2 samples) into `dst` (rows `dstStride` bytes
// apart, 4 bytes a pixel). Reads and writes nothing outside those rows. Width and height must
// be even and positive; returns false (writing nothing) when they are not or when `path` is not
// available.
bool Yuv420ToRgb32(const uint8_t* y, int yStride, const uint8_t* u, int uStride, const uint8_t* v, int vStride,
                   bool fullRange, int width, int height, uint8_t* dst, int dstStride,
                   Yuv420Path path = Yuv420Path::Best);
