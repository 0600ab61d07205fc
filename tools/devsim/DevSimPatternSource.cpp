/*
 * Fills the stream parameter blocks with fixed values and makes synthetic frames that carry a
 * readable text line behind an H.264 start code and NAL header. Each frame names its device
 * address, channel, stream and index, so what a client receives can be traced frame by frame.
 */
#include "devsim/DevSimMediaSource.h"

#include <cstdio>
#include <cstring>

namespace {
void PutI32(unsigned char* p, int v) { std::memcpy(p, &v, 4); }
} // namespace

bool CDevSimPatternSource::Describe(const DevSimStreamKey& key, unsigned char video[536], unsigned char audio[276])
{
    std::memset(video, 0, 536);
    std::memset(audio, 0, 276);
    std::memcpy(video, "H264", 4);
    // Stream 1 gets 1280 x 720 at 2048000 and any other stream 352 x 288 at 512000. Offsets 256,
    // 260, 268 and 272 hold native-endian 32-bit width, height, rate and bit rate.
    PutI32(video + 256, key.stream == 1 ? 1280 : 352);
    PutI32(video + 260, key.stream == 1 ? 720 : 288);
    PutI32(video + 268, 25);
    PutI32(video + 272, key.stream == 1 ? 2048000 : 512000);
    std::memcpy(audio, "G711", 4);
    PutI32(audio + 256, 8000);
    PutI32(audio + 260, 16);
    PutI32(audio + 264, 1);
    PutI32(audio + 268, 8);
    PutI32(audio + 272, 64000);
    // Both blocks are filled even for a channel below 1; that case only reports false.
    return key.channel >= 1;
}

bool CDevSimPatternSource::NextFrame(const DevSimStreamKey& key, uint64_t index, bool wantKey, DevSimFrame& out)
{
    out.kind = 0;
    // Every 25th index is a key frame, which at the 40 ms spacing below is one a second; for
    // example, index 50 is a key frame at 2000 ms.
    out.key = wantKey || index % 25 == 0;
    out.timeMs = static_cast<double>(index) * 40.0;
    char text[160];
    int n = std::snprintf(text, sizeof text, "QVSIM %s ch%d %s frame %llu%s", key.address.c_str(), key.channel,
                          key.stream == 1 ? "main" : "sub", static_cast<unsigned long long>(index), out.key ? " key" : "");
    // An Annex B start code and a NAL type (5 IDR, 1 other) ahead of the text.
    out.data.assign("\x00\x00\x00\x01", 4);
    out.data.push_back(static_cast<char>(out.key ? 0x65 : 0x41));
    out.data.append(text, static_cast<size_t>(n));
    return true;
}
