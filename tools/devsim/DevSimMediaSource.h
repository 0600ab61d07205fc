// Where the simulator's media comes from. The built-in CDevSimPatternSource makes numbered test
// frames; the media tests plug a source of real encoded frames here (see README.md).
#pragma once

#include <cstdint>
#include <string>

struct DevSimStreamKey {
    std::string address;   // the device's address
    int channel = 1;       // 1-based (NVR channel, DVS stream 1..5, 1 for a camera)
    int stream = 1;        // 1 main, 0 sub
};

struct DevSimFrame {
    int kind = 0;          // 0 video, 1 audio
    bool key = false;
    double timeMs = 0;
    std::string data;
};

class IDevSimMediaSource {
public:
    virtual ~IDevSimMediaSource() = default;
    // Fills the 536-byte video and 276-byte audio parameter blocks of a stream; false: no such
    // stream (the pull is refused).
    virtual bool Describe(const DevSimStreamKey& key, unsigned char video[536], unsigned char audio[276]) = 0;
    // The next frame of the stream, `index` counting from 0 for each pull or replay; wantKey asks
    // for a key frame. False: nothing now.
    virtual bool NextFrame(const DevSimStreamKey& key, uint64_t index, bool wantKey, DevSimFrame& out) = 0;
    // Milliseconds between frames.
    virtual int FrameIntervalMs() = 0;
};

// Test pattern: H.264-named parameters (352 x 288 sub, 1280 x 720 main, 25 frames/s, G.711
// audio) and frames whose bytes name the stream and the frame number (not decodable pictures).
class CDevSimPatternSource : public IDevSimMediaSource {
public:
    bool Describe(const DevSimStreamKey& key, unsigned char video[536], unsigned char audio[276]) override;
    bool NextFrame(const DevSimStreamKey& key, uint64_t index, bool wantKey, DevSimFrame& out) override;
    int FrameIntervalMs() override { return 40; }
};
