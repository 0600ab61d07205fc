// Writes one record file: a RIFF AVI with a header block of fixed size (9,896 bytes with video
// and audio, 5,672 bytes with video only), "00dc" video and "01wb" audio chunks of even size, and
// an "idx1" index whose key-frame entries carry the flag 16. The counts and sizes in the header
// are filled in when the file is closed.
#pragma once

#include "components/streamfetch/MediaRecords.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CAviWriter {
public:
    static constexpr int kHeaderAV = 9896;
    static constexpr int kHeaderV = 5672;

    CAviWriter() = default;
    ~CAviWriter();
    CAviWriter(const CAviWriter&) = delete;
    CAviWriter& operator=(const CAviWriter&) = delete;

    // audio null: a video-only file. Never replaces a file: 0 written, 1 the name exists already,
    // -1 another failure.
    int Open(const std::string& path, const VideoParamRecord& video, const AudioParamRecord* audio);
    bool WriteVideo(const unsigned char* p, size_t n, bool key);
    bool WriteAudio(const unsigned char* p, size_t n);
    bool Close();

    bool IsOpen() const { return m_f != nullptr; }
    bool HasAudio() const { return m_bAudio; }
    int64_t Bytes() const { return m_pos; }
    int VideoFrames() const { return m_nVideo; }
    const std::string& Path() const { return m_path; }

private:
    bool WriteChunk(const char* id, const unsigned char* p, size_t n, bool key, unsigned char pad);
    void Put32(uint32_t pos, uint32_t v);

    FILE* m_f = nullptr;
    std::string m_path;
    bool m_bAudio = false;
    bool m_bG711 = true;
    bool m_bFailed = false;
    VideoParamRecord m_video{};
    int m_fps = 25;
    int64_t m_pos = 0;
    uint32_t m_dataStart = 0;     // position of the movie list's type field
    int m_nVideo = 0;
    int m_nAudio = 0;             // audio chunks
    int64_t m_audioBytes = 0;
    int64_t m_maxChunk = 0;
    std::vector<uint32_t> m_index;   // 4 words per entry: id, flags, offset, size
};
