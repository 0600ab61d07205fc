// The media records that travel unchanged from the stream puller to the stream object, the
// renderer, the recorder, the relay library and the record players: the 536-byte video block,
// the 276-byte audio block, the 16-byte frame information and the 848-byte media description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Video parameters. Numbers are 32-bit little-endian; unset bytes are zero. The block counts as
// filled when the width is not 0.
struct VideoParamRecord {
    char szCodec[256];            // "H264", "H265" or "MP4V"
    int32_t nWidth;               // @256
    int32_t nHeight;              // @260
    int32_t nReserved;            // @264, 0
    int32_t nFrameRate;           // @268
    int32_t nBitRate;             // @272, bits per second
    unsigned char abHeader[256];  // @276, codec header (H.264: SPS and PPS with start codes)
    int32_t nHeaderLen;           // @532
};
static_assert(sizeof(VideoParamRecord) == 536);
static_assert(offsetof(VideoParamRecord, nWidth) == 256);
static_assert(offsetof(VideoParamRecord, nFrameRate) == 268);
static_assert(offsetof(VideoParamRecord, abHeader) == 276);
static_assert(offsetof(VideoParamRecord, nHeaderLen) == 532);

// Audio parameters; "G711" is mu-law at 8,000 Hz, one channel.
struct AudioParamRecord {
    char szCodec[256];            // "G711" or "AAC"
    int32_t nSampleRate;          // @256
    int32_t nBitsField;           // @260: 16 for G.711, channels x 8 for AAC
    int32_t nChannels;            // @264
    int32_t nEight;               // @268: 8
    int32_t nByteRateField;       // @272: 64,000 for G.711, channels x sample rate for AAC
};
static_assert(sizeof(AudioParamRecord) == 276);
static_assert(offsetof(AudioParamRecord, nSampleRate) == 256);
static_assert(offsetof(AudioParamRecord, nChannels) == 264);

constexpr int kVideoParamLen = 536;
constexpr int kAudioParamLen = 276;

// The largest frame (one picture or one audio frame) that travels between the media components:
// the puller queues none larger, a stream object's frame buffer grows up to it, the recorder
// writes no larger chunk and the record reader reads none larger. A 4K or 8 MP camera's key
// frame is a few MiB.
constexpr int kMaxFrameBytes = 16 * 1024 * 1024;

// Given with every frame: a key-frame flag (1 key frame or audio frame) and the frame's time in
// milliseconds.
struct FrameInfo {
    uint32_t nFlags;   // @0
    uint32_t nPad;     // @4
    double dTimeMs;    // @8
};
static_assert(sizeof(FrameInfo) == 16);
constexpr int kFrameInfoLen = 16;

// Media description of the media-parameter event: every stream is described with media type 17
// and the codec name "VelmarH264"; the real codecs are named in the two blocks.
struct MediaDescription {
    char szCodec[32];             // "VelmarH264"
    uint16_t bHasVideo;           // @32
    uint16_t bHasAudio;           // @34
    unsigned char abVideo[536];   // @36, a VideoParamRecord
    unsigned char abAudio[276];   // @572, an AudioParamRecord
};
static_assert(sizeof(MediaDescription) == 848);
static_assert(offsetof(MediaDescription, abVideo) == 36);
static_assert(offsetof(MediaDescription, abAudio) == 572);

constexpr int kMediaTypeStream = 17;
constexpr const char* kMediaCodecName = "VelmarH264";

// Filled tests shared by every reader of a block.
inline bool IsVideoBlockFilled(const void* block)
{
    int32_t w;
    std::memcpy(&w, static_cast<const unsigned char*>(block) + 256, 4);
    return w != 0;
}
inline bool IsAudioBlockFilled(const void* block) { return IsVideoBlockFilled(block); }
