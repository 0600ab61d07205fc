// Small tests on H.264 / H.265 access units in Annex B form, shared by the puller and the
// recorder: where a picture starts. A camera may send one picture as several slices, each in a
// packet of its own; the slices after the first continue the same picture.
#pragma once

#include <cstddef>

// 1 when the first picture slice of the data starts a picture, 0 when it continues one, -1 when
// the data holds no picture slice.
inline int SliceStartsPicture(const unsigned char* p, size_t n, bool hevc)
{
    for (size_t i = 0; i + 3 < n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1)
            continue;
        size_t h = i + 3;
        int t = hevc ? (p[h] >> 1) & 0x3F : p[h] & 0x1F;
        bool vcl = hevc ? t < 32 : (t >= 1 && t <= 5);
        if (!vcl) {
            i += 2;
            continue;
        }
        // H.264: first_mb_in_slice is ue(v), 0 is the single bit 1. H.265:
        // first_slice_segment_in_pic_flag after the two-byte header.
        size_t b = h + (hevc ? 2 : 1);
        if (b >= n)
            return -1;
        return (p[b] & 0x80) ? 1 : 0;
    }
    return -1;
}
