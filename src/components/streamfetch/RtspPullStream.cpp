#include "components/streamfetch/RtspPullStream.h"

#include "app/Log.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "components/streamfetch/StreamMedia.h"

#include <algorithm>
#include <malloc.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The least time the RTSP exchange that opens a connection (DESCRIBE, SETUP, PLAY) and the probe
// of its first packets each get. A camera or server under load can take seconds to answer, and
// giving up on a slow answer to ask again only starts the same work over on both sides: a camera
// that came back stayed dark for as long as the load lasted.
constexpr int kMinConnectMs = 8000;

} // namespace

CRtspPullStream::CRtspPullStream(int lStreamId, std::string url, std::string logUrl, bool bTcp, int nNoDataMs,
                                 int nReconnectMs, IPullEventPoster* pPoster)
    : CPullStream(lStreamId, std::move(logUrl), pPoster), m_url(std::move(url)), m_bTcp(bTcp), m_nNoDataMs(nNoDataMs),
      m_nReconnectMs(nReconnectMs)
{
}

CRtspPullStream::~CRtspPullStream()
{
    RequestStop();
    Join();
}

void CRtspPullStream::Start()
{
    RunThread([this] { Run(); });
}

int CRtspPullStream::Interrupt(void* opaque)
{
    auto* self = static_cast<CRtspPullStream*>(opaque);
    return self->Stopping() || NowMs() > self->m_deadlineMs.load() ? 1 : 0;
}

void CRtspPullStream::Run()
{
    while (!Stopping()) {
        bool ran = RunConnection();
        // A connection's FFmpeg state (RTP buffers, the probe's packets and decoders) is freed
        // now; malloc keeps freed memory for reuse, and over many drops that grows the resident
        // memory without end: hand it back.
        malloc_trim(0);
        if (Stopping())
            break;
        if (m_nLastState != kStreamEventOffline) {
            m_nLastState = kStreamEventOffline;
            WriteLog(3, "StreamFetch: stream offline, StreamId=%d, Url=%s", m_lStreamId, m_logUrl.c_str());
            m_pPoster->PostDevEvent(m_lStreamId, kStreamEventOffline, "", {});
        }
        (void)ran;
        if (WaitStop(m_nReconnectMs))
            break;
    }
}

bool CRtspPullStream::RunConnection()
{
    AVFormatContext* fmt = avformat_alloc_context();
    if (!fmt)
        return false;
    fmt->interrupt_callback.callback = &CRtspPullStream::Interrupt;
    fmt->interrupt_callback.opaque = this;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "rtsp_transport", m_bTcp ? "tcp" : "udp", 0);
    // The socket timeout covers each answer of the exchange, so it gets the whole budget; once
    // the stream runs, the interrupt deadline set per packet finds a silent camera.
    const int connectMs = std::max(m_nNoDataMs + 5000, kMinConnectMs);
    av_dict_set(&opts, "timeout", std::to_string(int64_t(connectMs) * 1000).c_str(), 0);
    av_dict_set(&opts, "buffer_size", "2097152", 0);
    av_dict_set(&opts, "max_delay", "300000", 0);
    av_dict_set(&opts, "reorder_queue_size", "64", 0);
    m_deadlineMs = NowMs() + connectMs;
    int rc = avformat_open_input(&fmt, m_url.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
        char err[128];
        av_strerror(rc, err, sizeof(err));
        WriteLog(3, "StreamFetch: open failed, StreamId=%d, Url=%s, error=%s", m_lStreamId, m_logUrl.c_str(), err);
        return false;  // avformat_open_input frees the context on failure
    }
    fmt->max_analyze_duration = 2 * AV_TIME_BASE;
    fmt->probesize = 2 * 1024 * 1024;
    // A few frames give a camera's frame rate from its RTP times; FFmpeg's default of 20 held
    // every first picture back by most of a second.
    fmt->fps_probe_size = 5;
    m_deadlineMs = NowMs() + connectMs;
    if (avformat_find_stream_info(fmt, nullptr) < 0 || Stopping()) {
        avformat_close_input(&fmt);
        return false;
    }
    CStreamMedia media;
    if (!media.Open(fmt)) {
        WriteLog(3, "StreamFetch: no usable video in the stream, StreamId=%d, Url=%s", m_lStreamId, m_logUrl.c_str());
        avformat_close_input(&fmt);
        return false;
    }
    ResetCache();
    m_pPoster->PostMedia(m_lStreamId, media.Description());
    m_nLastState = kStreamEventOnline;
    WriteLog(6, "StreamFetch: stream online, StreamId=%d, Url=%s, Video=%s %dx%d@%d, Audio=%s", m_lStreamId,
             m_logUrl.c_str(), media.Video().szCodec, media.Video().nWidth, media.Video().nHeight,
             media.Video().nFrameRate, media.HasAudio() ? media.Audio().szCodec : "none");
    m_pPoster->PostDevEvent(m_lStreamId, kStreamEventOnline, "", {});

    AVPacket* pkt = av_packet_alloc();
    std::vector<unsigned char> out;
    while (!Stopping()) {
        m_deadlineMs = NowMs() + m_nNoDataMs;
        rc = av_read_frame(fmt, pkt);
        if (rc < 0)
            break;
        double ms = 0;
        bool key = false, continues = false;
        int kind = media.Convert(pkt, out, ms, key, continues);
        if (kind == CStreamMedia::kVideo && continues) {
            AppendToVideo(out.data(), out.size());
        } else if (kind == CStreamMedia::kVideo) {
            PushVideo(out.data(), out.size(), key, ms);
            if (media.TakeChanged()) {
                WriteLog(6, "StreamFetch: video parameters changed, StreamId=%d, %dx%d", m_lStreamId, media.Video().nWidth,
                         media.Video().nHeight);
                m_pPoster->PostMedia(m_lStreamId, media.Description());
            }
        } else if (kind == CStreamMedia::kAudio) {
            PushAudio(out.data(), out.size(), ms);
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return true;
}
