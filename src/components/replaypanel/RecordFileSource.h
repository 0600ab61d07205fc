// A record file opened for playing: its RIFF structure is checked first (every list, the movie
// data and the index must lie inside the file, the index must point into the movie data), so a
// cut, a broken index or a lying size is refused before anything is demuxed; FFmpeg then hands
// out its chunks with positions in milliseconds and seeks by the index to a key frame.
#pragma once

#include "components/capturewriter/AviRecovery.h"
#include "components/streamfetch/MediaRecords.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

// Results of CRecordFileSource::Open.
constexpr int RFS_OK = 0;
constexpr int RFS_ERR_OPEN = -1;       // no such file, or it cannot be read
constexpr int RFS_ERR_FORMAT = -2;     // not a RIFF AVI file
constexpr int RFS_ERR_DAMAGED = -3;    // cut short, index missing or broken, sizes beyond the file
constexpr int RFS_ERR_CODEC = -4;      // no video stream the player decodes

class CRecordFileSource {
public:
    struct Packet {
        bool video = false;
        bool key = false;
        double posMs = 0;
        std::vector<unsigned char> data;
    };

    CRecordFileSource() = default;
    ~CRecordFileSource();
    CRecordFileSource(const CRecordFileSource&) = delete;
    CRecordFileSource& operator=(const CRecordFileSource&) = delete;

    int Open(const std::string& path);
    const VideoParamRecord& Video() const { return m_video; }
    const AudioParamRecord& Audio() const { return m_audio; }
    bool HasAudio() const { return m_bAudio; }
    int VideoFrames() const { return m_nVideoFrames; }
    double FrameRate() const { return m_fps; }
    double LengthMs() const { return m_fps > 0 ? m_nVideoFrames * 1000.0 / m_fps : 0; }

    // 1 a packet, 0 at the end, negative on a read error.
    int Read(Packet& p);
    // Goes to the key frame at or before the second; 0 or negative.
    int SeekToSecond(double seconds);

    // True when the file was left unfinished by the recorder and is played from its view.
    bool Recovered() const { return m_pView != nullptr; }

private:
    int CheckLayout(const std::string& path);
    int OpenRecovered();

    AVFormatContext* m_fmt = nullptr;
    AVPacket* m_pkt = nullptr;
    int m_vIdx = -1;
    int m_aIdx = -1;
    VideoParamRecord m_video{};
    AudioParamRecord m_audio{};
    bool m_bAudio = false;
    int m_nVideoFrames = 0;
    double m_fps = 25;
    // An unfinished record file: its view (sizes filled in, index made from the movie data) is
    // what FFmpeg reads, through m_pIo.
    std::unique_ptr<AviRecoveredView> m_pView;
    FILE* m_pViewFile = nullptr;
    uint64_t m_nViewPos = 0;
    AVIOContext* m_pIo = nullptr;
};
