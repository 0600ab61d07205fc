// A media source of real pictures for the simulator: the video of a record file written by the
// client's recorder, served in a loop with a steady time, for replays (camera files, NVR channels
// by time) and live pulls whose pictures a test decodes.
#pragma once

#include "devsim/DevSimMediaSource.h"

#include <mutex>
#include <string>
#include <vector>

class CDevSimRecordSource : public IDevSimMediaSource {
public:
    // Reads the file's video pictures and parameters; false when it is not a readable record file.
    bool Load(const std::string& path);
    int FrameCount() const;

    bool Describe(const DevSimStreamKey& key, unsigned char video[536], unsigned char audio[276]) override;
    bool NextFrame(const DevSimStreamKey& key, uint64_t index, bool wantKey, DevSimFrame& out) override;
    int FrameIntervalMs() override;

private:
    struct Picture {
        std::string data;
        bool key = false;
    };
    mutable std::mutex m_mtx;
    std::vector<Picture> m_pictures;
    unsigned char m_video[536] = {};
    unsigned char m_audio[276] = {};
    int m_nFrameRate = 25;
};
