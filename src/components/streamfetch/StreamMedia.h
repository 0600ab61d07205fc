// Turns what FFmpeg demuxes from a camera into what the puller hands out: the video and audio
// parameter blocks and, per packet, an Annex B access unit that carries its parameter sets
// before every key frame, or G.711 mu-law / raw AAC audio. Notices a new picture size mid-stream.
#pragma once

#include "components/streamfetch/MediaRecords.h"

#include <vector>

struct AVFormatContext;
struct AVPacket;
struct AVCodecContext;
struct AVCodecParserContext;
struct AVBSFContext;

class CStreamMedia {
public:
    enum { kNone = 0, kVideo = 1, kAudio = 2 };
    CStreamMedia() = default;
    ~CStreamMedia();
    CStreamMedia(const CStreamMedia&) = delete;
    CStreamMedia& operator=(const CStreamMedia&) = delete;

    // Picks the first H.264, H.265 or MPEG-4 video stream and the first G.711 or AAC audio stream.
    bool Open(AVFormatContext* fmt);
    // Converts one packet; returns kVideo, kAudio or kNone (packet not used). A video packet
    // that continues the previous picture (a further slice) sets `continues`.
    int Convert(AVPacket* pkt, std::vector<unsigned char>& out, double& timeMs, bool& key, bool& continues);
    // True once after the picture size changed (the blocks are already updated).
    bool TakeChanged();

    const VideoParamRecord& Video() const { return m_video; }
    const AudioParamRecord& Audio() const { return m_audio; }
    bool HasAudio() const { return m_audioIndex >= 0; }
    MediaDescription Description() const;

    // Helpers shared with the other transports.
    // SPS and PPS (H.265: VPS, SPS and PPS) are all in the access unit.
    static bool HasParameterSets(const unsigned char* p, size_t n, bool hevc);
    static bool HasKeyNal(const unsigned char* p, size_t n, bool hevc);
    static bool HasPictureNal(const unsigned char* p, size_t n, bool hevc);
    static unsigned char AlawToMulaw(unsigned char a);

private:
    int m_videoIndex = -1;
    int m_audioIndex = -1;
    int m_videoCodec = 0;     // AVCodecID
    int m_audioCodec = 0;
    double m_videoTb = 0;
    double m_audioTb = 0;
    VideoParamRecord m_video{};
    AudioParamRecord m_audio{};
    std::vector<unsigned char> m_header;   // Annex B parameter sets
    std::vector<unsigned char> m_pending;  // units without a picture, put in front of the next one
    std::vector<unsigned char> m_joined;
    AVBSFContext* m_bsf = nullptr;         // length-prefixed input only
    AVCodecContext* m_parseCtx = nullptr;
    AVCodecParserContext* m_parser = nullptr;
    AVPacket* m_tmp = nullptr;
    bool m_changed = false;
    double m_lastVideoMs = -1;
};
