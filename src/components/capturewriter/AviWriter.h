// Writes one record file: a RIFF AVI with a header block of fixed size (9,896 bytes with video
// and audio, 5,672 bytes with video only), "00dc" video and "01wb" audio chunks of even size, and
// an "idx1" index whose key-frame entries carry the flag 16. The counts and sizes in the header
// are filled in when the file is closed. After a write error (a full disk) the file is closed
// with what reached it up to its last whole chunk, indexed, when the index still fits. Written
// data reaches the file at every key frame and at least once a second: a file that is never
// closed (the program killed, the power gone) keeps its sizes 0 and no index, and the readers
// make its index from the chunks up to the last whole one (AviRecovery.h).
#pragma once

#include "components/streamfetch/MediaRecords.h"

#include <cstdint>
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
    // True when every chunk and the index were written.
    bool Close();

    bool IsOpen() const { return m_fd >= 0; }
    bool HasAudio() const { return m_bAudio; }
    bool Failed() const { return m_bFailed; }
    int Errno() const { return m_nErrno; }
    // After a Close that failed: the file keeps an index of the video frames that reached it.
    bool Salvaged() const { return m_bSalvaged; }
    int SalvagedFrames() const { return m_nSalvagedFrames; }
    int64_t Bytes() const { return m_pos; }
    int VideoFrames() const { return m_nVideo; }
    const std::string& Path() const { return m_path; }

private:
    static constexpr size_t kBufferBytes = 256 * 1024;
    static constexpr int64_t kFlushEveryMs = 1000;
    bool WriteChunk(const char* id, const unsigned char* p, size_t n, bool key, unsigned char pad);
    void Append(const unsigned char* p, size_t n);
    bool WriteAll(const unsigned char* p, size_t n);
    bool Flush();
    bool PutAt(uint32_t pos, const unsigned char* p, size_t n);
    bool Put32(uint32_t pos, uint32_t v);
    bool Finish(int64_t end, size_t entries);

    int m_fd = -1;
    std::string m_path;
    bool m_bAudio = false;
    bool m_bG711 = true;
    bool m_bFailed = false;
    int m_nErrno = 0;
    bool m_bSalvaged = false;
    int m_nSalvagedFrames = 0;
    VideoParamRecord m_video{};
    int m_fps = 25;
    std::vector<unsigned char> m_buf;   // written when full
    int64_t m_pos = 0;            // bytes given, the buffer included
    int64_t m_flushed = 0;        // bytes that reached the file
    int64_t m_lastFlushMs = 0;    // monotonic time of the last write to the file
    uint32_t m_dataStart = 0;     // position of the movie list's type field
    int m_nVideo = 0;
    int m_nAudio = 0;             // audio chunks
    int64_t m_audioBytes = 0;
    int64_t m_maxChunk = 0;
    std::vector<uint32_t> m_index;   // 4 words per entry: id, flags, offset, size
};
