/*
 * Converts FFmpeg-demuxed packets into Annex B video access units and mu-law or raw AAC audio, and
 * fills the video and audio parameter blocks. Open picks the streams and, for length-prefixed
 * H.264/H.265, sets up a bitstream filter; it also sets up a parser that tracks the picture size.
 * Open must run before Convert, which relies on the contexts and packet Open allocates. Convert
 * keeps state across calls: units without a picture wait in m_pending for the next picture, and
 * m_header goes in front of key frames that lack their parameter sets. A size change seen by the
 * parser replaces m_header and sets a flag that TakeChanged reports once.
 */
#include "components/streamfetch/StreamMedia.h"

#include "components/streamfetch/NalUnits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

namespace {

// Calls fn(nalStart, nalLength) for each NAL unit of an Annex B buffer.
template <class F>
void ForEachNal(const unsigned char* p, size_t n, F fn)
{
    size_t i = 0;
    auto findStart = [&](size_t from) -> size_t {
        // Only three-byte 00 00 01 patterns are matched, so the leading zero of a four-byte start
        // code is left at the end of the previous unit.
        for (size_t k = from; k + 3 <= n; ++k)
            if (p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1)
                return k;
        return n;
    };
    i = findStart(0);
    while (i < n) {
        size_t s = i + 3;
        size_t next = findStart(s);
        size_t end = next;
        // Zeros before the next start code (such as that leading zero, or trailing padding) are
        // trimmed, so the length covers the unit only; a unit of only zeros gets length 0.
        while (end > s && p[end - 1] == 0)
            --end;
        // A start code in the last three bytes gives s == n and no callback; fn returning false
        // ends the walk early.
        if (s < n && !fn(p + s, end - s))
            return;
        i = next;
    }
}

// Zero-fills first and copies at most 255 bytes, so the field stays terminated even for longer
// text.
void SetText(char (&dst)[256], const char* s)
{
    std::memset(dst, 0, sizeof(dst));
    std::strncpy(dst, s, sizeof(dst) - 1);
}

// The parameter sets (SPS, PPS; for H.265 also VPS) before the first picture slice, each behind a
// four-byte start code.
std::vector<unsigned char> ParameterSets(const unsigned char* p, size_t n, bool hevc)
{
    std::vector<unsigned char> out;
    ForEachNal(p, n, [&](const unsigned char* nal, size_t len) {
        // The NAL type is bits 1-6 of the first header byte for H.265 and the low five bits for
        // H.264.
        int t = hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
        bool vcl = hevc ? t < 32 : (t >= 1 && t <= 5);
        // Stops at the first picture slice, so sets repeated after it are not collected.
        if (vcl)
            return false;
        // Only VPS/SPS/PPS (H.265 types 32-34) or SPS/PPS (H.264 types 7, 8) are copied; SEI and
        // other units before the slice are skipped.
        if (hevc ? (t >= 32 && t <= 34) : (t == 7 || t == 8)) {
            static const unsigned char sc[4] = {0, 0, 0, 1};
            out.insert(out.end(), sc, sc + 4);
            out.insert(out.end(), nal, nal + len);
        }
        return true;
    });
    return out;
}

} // namespace

CStreamMedia::~CStreamMedia()
{
    // These FFmpeg free functions accept a null context, so an object whose Open never ran can be
    // destroyed; only the parser needs the check.
    av_bsf_free(&m_bsf);
    if (m_parser)
        av_parser_close(m_parser);
    avcodec_free_context(&m_parseCtx);
    av_packet_free(&m_tmp);
}

bool CStreamMedia::HasParameterSets(const unsigned char* p, size_t n, bool hevc)
{
    // Every set a decoder needs: SPS and PPS, and for H.265 also the VPS.
    const unsigned need = hevc ? 7u : 3u;
    // One bit per set: H.265 VPS, SPS and PPS are bits 0-2 (need 7); H.264 SPS is bit 0 and PPS
    // bit 1 (need 3). A repeated set only sets its bit again.
    unsigned found = 0;
    ForEachNal(p, n, [&](const unsigned char* nal, size_t len) {
        int t = hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
        if (len > 0) {
            if (hevc && t >= 32 && t <= 34)
                found |= 1u << (t - 32);   // VPS, SPS, PPS
            else if (!hevc && (t == 7 || t == 8))
                found |= t == 7 ? 1u : 2u;
        }
        // The walk stops as soon as every needed bit is set.
        return found != need;
    });
    return found == need;
}

bool CStreamMedia::HasKeyNal(const unsigned char* p, size_t n, bool hevc)
{
    bool found = false;
    ForEachNal(p, n, [&](const unsigned char* nal, size_t len) {
        int t = hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
        // Key units are H.264 type 5 (IDR) and H.265 types 16-21 (the IRAP range).
        if (len > 0 && ((!hevc && t == 5) || (hevc && t >= 16 && t <= 21)))
            found = true;
        return !found;
    });
    return found;
}

bool CStreamMedia::HasPictureNal(const unsigned char* p, size_t n, bool hevc)
{
    bool found = false;
    ForEachNal(p, n, [&](const unsigned char* nal, size_t len) {
        int t = hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
        if (len > 0 && (hevc ? t < 32 : (t >= 1 && t <= 5)))
            found = true;
        return !found;
    });
    return found;
}

// Example: 0xD5 gives v = 0x80, segment 0 and pcm = +8. Then mag = 8 + 0x84 = 140, which gives
// exponent 0 and mantissa (140 >> 3) & 0xF = 1, so the result is 0x01 ^ 0xFF = 0xFE.
unsigned char CStreamMedia::AlawToMulaw(unsigned char a)
{
    // A-law to linear (G.711), then linear to mu-law.
    int v = a ^ 0x55;
    int seg = (v & 0x70) >> 4;
    int t = (v & 0x0F) << 4;
    t = seg == 0 ? t + 8 : seg == 1 ? t + 0x108 : (t + 0x108) << (seg - 1);
    int pcm = (v & 0x80) ? t : -t;
    const int bias = 0x84;
    int mask = pcm < 0 ? 0x7F : 0xFF;
    // Clipping to 32635 keeps mag + bias at most 0x7FFF, so the exponent search over bits 14 down
    // to 7 covers every value.
    int mag = std::min(std::abs(pcm), 32635) + bias;
    int exp = 7;
    for (int m = 0x4000; (mag & m) == 0 && exp > 0; m >>= 1)
        --exp;
    int mant = (mag >> (exp + 3)) & 0x0F;
    return static_cast<unsigned char>(((exp << 4) | mant) ^ mask);
}

bool CStreamMedia::Open(AVFormatContext* fmt)
{
    // Only the first matching video and the first matching audio stream are taken; the index
    // checks skip later ones.
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVStream* st = fmt->streams[i];
        AVCodecParameters* cp = st->codecpar;
        if (cp->codec_type == AVMEDIA_TYPE_VIDEO && m_videoIndex < 0 &&
            (cp->codec_id == AV_CODEC_ID_H264 || cp->codec_id == AV_CODEC_ID_HEVC || cp->codec_id == AV_CODEC_ID_MPEG4)) {
            m_videoIndex = static_cast<int>(i);
            m_videoCodec = cp->codec_id;
            m_videoTb = av_q2d(st->time_base);
            SetText(m_video.szCodec, cp->codec_id == AV_CODEC_ID_H264 ? "H264" : cp->codec_id == AV_CODEC_ID_HEVC ? "H265" : "MP4V");
            m_video.nWidth = cp->width;
            m_video.nHeight = cp->height;
            // avg_frame_rate is preferred, with r_frame_rate when it is unset. For example,
            // 30000/1001 rounds to 30, while an unset rate or one outside 1-120 becomes 25.
            AVRational r = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
            int fps = r.num > 0 && r.den > 0 ? static_cast<int>(std::lround(av_q2d(r))) : 0;
            m_video.nFrameRate = fps >= 1 && fps <= 120 ? fps : 25;
            m_video.nBitRate = static_cast<int32_t>(std::min<int64_t>(cp->bit_rate, INT32_MAX));
            // A first extradata byte of 1 marks an avcC/hvcC record, meaning length-prefixed
            // packets that need the mp4toannexb filter; MPEG-4 extradata is never taken this way.
            bool lengthPrefixed = cp->extradata_size > 0 && cp->extradata[0] == 1 && cp->codec_id != AV_CODEC_ID_MPEG4;
            if (lengthPrefixed) {
                const AVBitStreamFilter* f =
                    av_bsf_get_by_name(cp->codec_id == AV_CODEC_ID_HEVC ? "hevc_mp4toannexb" : "h264_mp4toannexb");
                if (f && av_bsf_alloc(f, &m_bsf) == 0) {
                    avcodec_parameters_copy(m_bsf->par_in, cp);
                    m_bsf->time_base_in = st->time_base;
                    // On init failure m_bsf is null again, and Convert then uses packets as they
                    // come.
                    if (av_bsf_init(m_bsf) < 0)
                        av_bsf_free(&m_bsf);
                }
                // The parameter sets in Annex B form come with the first filtered key frame.
            } else if (cp->extradata_size > 0) {
                m_header.assign(cp->extradata, cp->extradata + cp->extradata_size);
            }
            // The block holds at most 256 bytes, while m_header keeps everything. On the filter
            // path m_header is still empty here, so nHeaderLen is 0.
            size_t hl = std::min<size_t>(m_header.size(), 256);
            std::memcpy(m_video.abHeader, m_header.data(), hl);
            m_video.nHeaderLen = static_cast<int32_t>(hl);
            // The parser only reads picture sizes of key frames in Convert; COMPLETE_FRAMES makes
            // it treat each input as a whole frame.
            if (const AVCodec* c = avcodec_find_decoder(cp->codec_id)) {
                m_parser = av_parser_init(cp->codec_id);
                m_parseCtx = avcodec_alloc_context3(c);
                if (m_parser)
                    m_parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
            }
        } else if (cp->codec_type == AVMEDIA_TYPE_AUDIO && m_audioIndex < 0 &&
                   (cp->codec_id == AV_CODEC_ID_PCM_MULAW || cp->codec_id == AV_CODEC_ID_PCM_ALAW ||
                    cp->codec_id == AV_CODEC_ID_AAC)) {
            m_audioIndex = static_cast<int>(i);
            m_audioCodec = cp->codec_id;
            m_audioTb = av_q2d(st->time_base);
            if (cp->codec_id == AV_CODEC_ID_AAC) {
                int ch = std::max(1, cp->ch_layout.nb_channels);
                int rate = cp->sample_rate > 0 ? cp->sample_rate : 8000;
                SetText(m_audio.szCodec, "AAC");
                m_audio.nSampleRate = rate;
                m_audio.nBitsField = ch * 8;
                m_audio.nChannels = ch;
                m_audio.nEight = 8;
                m_audio.nByteRateField = ch * rate;
            } else {
                // Both G.711 laws are reported as one codec because Convert turns A-law into
                // mu-law.
                SetText(m_audio.szCodec, "G711");
                m_audio.nSampleRate = 8000;
                m_audio.nBitsField = 16;
                m_audio.nChannels = 1;
                m_audio.nEight = 8;
                m_audio.nByteRateField = 64000;
            }
        }
    }
    // Allocated even when no video is found; Convert reuses it for each filtered packet.
    m_tmp = av_packet_alloc();
    // Audio is optional; success needs a video stream with a known width and height.
    return m_videoIndex >= 0 && m_video.nWidth > 0 && m_video.nHeight > 0;
}

MediaDescription CStreamMedia::Description() const
{
    MediaDescription d{};
    std::strncpy(d.szCodec, kMediaCodecName, sizeof(d.szCodec) - 1);
    d.bHasVideo = m_videoIndex >= 0 ? 1 : 0;
    d.bHasAudio = m_audioIndex >= 0 ? 1 : 0;
    // The blocks are copied as raw bytes; without an audio stream the audio area stays zero.
    std::memcpy(d.abVideo, &m_video, sizeof(m_video));
    if (m_audioIndex >= 0)
        std::memcpy(d.abAudio, &m_audio, sizeof(m_audio));
    return d;
}

bool CStreamMedia::TakeChanged()
{
    bool c = m_changed;
    m_changed = false;
    return c;
}

int CStreamMedia::Convert(AVPacket* pkt, std::vector<unsigned char>& out, double& timeMs, bool& key, bool& continues)
{
    continues = false;
    // The timestamp is pts, else dts, else 0, scaled by the time base; for example, pts 90000 at
    // 1/90000 gives 1000 ms.
    int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts != AV_NOPTS_VALUE ? pkt->dts : 0;
    if (pkt->stream_index == m_audioIndex) {
        timeMs = ts * m_audioTb * 1000.0;
        key = true;
        out.assign(pkt->data, pkt->data + pkt->size);
        if (m_audioCodec == AV_CODEC_ID_PCM_ALAW)
            for (auto& b : out)
                b = AlawToMulaw(b);
        return out.empty() ? kNone : kAudio;
    }
    if (pkt->stream_index != m_videoIndex || pkt->size <= 0)
        return kNone;
    timeMs = ts * m_videoTb * 1000.0;
    const unsigned char* data = pkt->data;
    size_t size = static_cast<size_t>(pkt->size);
    bool pktKey = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    if (m_bsf) {
        // Unreferencing frees the previous output first; only one filtered packet per input is
        // taken, and if receive fails the packet yields kNone.
        av_packet_unref(m_tmp);
        if (av_packet_ref(m_tmp, pkt) < 0 || av_bsf_send_packet(m_bsf, m_tmp) < 0)
            return kNone;
        if (av_bsf_receive_packet(m_bsf, m_tmp) < 0)
            return kNone;
        data = m_tmp->data;
        size = static_cast<size_t>(m_tmp->size);
    }
    bool hevc = m_videoCodec == AV_CODEC_ID_HEVC;
    if (m_videoCodec != AV_CODEC_ID_MPEG4 && !HasPictureNal(data, size, hevc)) {
        // Parameter sets and other units that some cameras (and RTP depacketising) hand over as
        // packets of their own belong to the next picture: one frame is one access unit.
        if (m_pending.size() + size <= 65536)
            m_pending.insert(m_pending.end(), data, data + size);
        return kNone;
    }
    if (!m_pending.empty()) {
        m_pending.insert(m_pending.end(), data, data + size);
        // The swap keeps both buffers' capacity for reuse; m_joined holds the joined unit until
        // the next join.
        m_joined.swap(m_pending);
        m_pending.clear();
        data = m_joined.data();
        size = m_joined.size();
    }
    // A continuation also needs the same timestamp as the last picture; because m_lastVideoMs
    // starts at -1, the first video packet never qualifies.
    if (m_videoCodec != AV_CODEC_ID_MPEG4 && SliceStartsPicture(data, size, hevc) == 0 && timeMs == m_lastVideoMs) {
        // A further slice of the picture just handed out.
        continues = true;
        key = false;
        out.assign(data, data + size);
        return kVideo;
    }
    m_lastVideoMs = timeMs;
    if (m_videoCodec == AV_CODEC_ID_MPEG4) {
        // A VOP of type I (coding type 0 after the 00 00 01 B6 start code) is a key frame.
        key = pktKey;
        for (size_t i = 0; i + 4 < size; ++i)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6) {
                // The top two bits of the byte after B6 are the coding type; without such a start
                // code, the demuxer's key flag stands.
                key = (data[i + 4] >> 6) == 0;
                break;
            }
    } else {
        key = pktKey || HasKeyNal(data, size, hevc);
    }
    // For MPEG-4, the header is skipped when the packet already opens with a non-VOP start code;
    // for H.264/H.265, it is skipped when all parameter sets are present.
    bool needHeader = key && !m_header.empty() &&
                      (m_videoCodec == AV_CODEC_ID_MPEG4 ? !(size > 3 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] != 0xB6)
                                                         : !HasParameterSets(data, size, hevc));
    out.clear();
    if (needHeader)
        out.insert(out.end(), m_header.begin(), m_header.end());
    out.insert(out.end(), data, data + size);

    // The parser gets out with any header prepended, so it has a sequence header to read the size
    // from.
    if (key && m_parser && m_parseCtx) {
        uint8_t* po = nullptr;
        int ps = 0;
        av_parser_parse2(m_parser, m_parseCtx, &po, &ps, out.data(), static_cast<int>(out.size()), AV_NOPTS_VALUE,
                         AV_NOPTS_VALUE, 0);
        if (m_parser->width > 0 && m_parser->height > 0 &&
            (m_parser->width != m_video.nWidth || m_parser->height != m_video.nHeight)) {
            m_video.nWidth = m_parser->width;
            m_video.nHeight = m_parser->height;
            // The in-band parameter sets of this key frame are the new codec header.
            auto sets = ParameterSets(out.data(), out.size(), hevc);
            if (!sets.empty()) {
                m_header = std::move(sets);
                size_t hl = std::min<size_t>(m_header.size(), 256);
                // Clearing first keeps bytes of a longer previous header from lingering past
                // nHeaderLen.
                std::memset(m_video.abHeader, 0, sizeof(m_video.abHeader));
                std::memcpy(m_video.abHeader, m_header.data(), hl);
                m_video.nHeaderLen = static_cast<int32_t>(hl);
            }
            // Set even when no sets were found, so the size change is still reported.
            m_changed = true;
        }
    }
    // With length-prefixed input the parameter sets arrive with the first key frame.
    if (key && m_header.empty() && m_bsf)
        m_header = ParameterSets(out.data(), out.size(), hevc);
    return kVideo;
}
