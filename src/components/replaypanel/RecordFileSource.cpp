/*
 * Opens an AVI record file for playing. CheckLayout first walks the file's RIFF chunks and its
 * idx1 index through File and refuses anything cut or inconsistent; a recording the recorder never
 * finished is first rebuilt as an AviRecoveredView, and FFmpeg then reads that view through a
 * custom I/O context (ViewRead and ViewSeek over a ViewCursor) instead of reading the file. Open
 * picks the first supported video and audio streams and fills the parameter records. Read and
 * SeekToSecond need a successful Open; the cursor keeps its position in the source's m_nViewPos.
 */
#include "components/replaypanel/RecordFileSource.h"

#include "app/Log.h"
#include "components/capturewriter/AviRecovery.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// Little-endian 32-bit value; for example, the bytes 10 00 00 00 give 16.
uint32_t U32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The recorder writes no larger chunk; a bigger one is damage.
constexpr int kMaxPacket = kMaxFrameBytes;
constexpr size_t kIndexBlock = 4096;   // index entries read at a time

// The file as the checks read it: the file itself, or the view of an unfinished record file.
class File {
public:
    // f stays null when the file cannot be opened; CheckLayout tests it before any read.
    explicit File(const std::string& path) : f(std::fopen(path.c_str(), "rb")) {}
    ~File()
    {
        if (f)
            std::fclose(f);
    }
    // True only when all n bytes arrive. Once view is set, every read goes through the recovered
    // view, so the checks see the repaired sizes and index rather than the bytes on disk.
    bool ReadAt(uint64_t pos, void* buf, size_t n)
    {
        if (view)
            return view->Read(f, pos, buf, n);
        return f && fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0 && std::fread(buf, 1, n, f) == n;
    }
    FILE* f;
    const AviRecoveredView* view = nullptr;
};

int ViewRead(void* opaque, uint8_t* buf, int size);
int64_t ViewSeek(void* opaque, int64_t offset, int whence);

} // namespace

namespace {

// The opaque state of FFmpeg's custom reads: pos points at the source's m_nViewPos, so the read
// position belongs to the CRecordFileSource. The destructor deletes the cursor through
// m_pIo->opaque.
struct ViewCursor {
    const AviRecoveredView* view;
    FILE* f;
    uint64_t* pos;
};

// Clips each read to the view's size. For example, with a total of 1000, a position of 900 and a
// size of 4096, it reads 100 bytes. A position at or past the end gives AVERROR_EOF.
int ViewRead(void* opaque, uint8_t* buf, int size)
{
    auto* c = static_cast<ViewCursor*>(opaque);
    const uint64_t total = c->view->Size();
    if (*c->pos >= total)
        return AVERROR_EOF;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(uint64_t(size), total - *c->pos));
    if (!c->view->Read(c->f, *c->pos, buf, n))
        return AVERROR(EIO);
    *c->pos += n;
    return static_cast<int>(n);
}

// AVSEEK_SIZE answers the view's size, not the file's, and the AVSEEK_FORCE bit is masked off.
// Negative targets are refused; a target past the end is accepted, and the next ViewRead then
// reports EOF.
int64_t ViewSeek(void* opaque, int64_t offset, int whence)
{
    auto* c = static_cast<ViewCursor*>(opaque);
    const int64_t total = static_cast<int64_t>(c->view->Size());
    int64_t to;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return total;
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = static_cast<int64_t>(*c->pos) + offset; break;
    case SEEK_END: to = total + offset; break;
    default: return -1;
    }
    if (to < 0)
        return -1;
    *c->pos = static_cast<uint64_t>(to);
    return to;
}

} // namespace

CRecordFileSource::~CRecordFileSource()
{
    av_packet_free(&m_pkt);
    avformat_close_input(&m_fmt);
    if (m_pIo) {
        delete static_cast<ViewCursor*>(m_pIo->opaque);
        // The buffer is freed through the context, because FFmpeg may replace the buffer it was
        // given.
        av_freep(&m_pIo->buffer);
        avio_context_free(&m_pIo);
    }
    if (m_pViewFile)
        std::fclose(m_pViewFile);
}

int CRecordFileSource::CheckLayout(const std::string& path)
{
    File file(path);
    if (!file.f)
        return RFS_ERR_OPEN;
    // Only a regular file passes, so its st_size is a real length to check the RIFF size against.
    struct stat st {};
    if (fstat(fileno(file.f), &st) != 0 || !S_ISREG(st.st_mode))
        return RFS_ERR_OPEN;
    uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    // A record file the recorder could not finish plays up to its last whole chunk.
    if (IsUnfinishedAvi(file.f)) {
        auto view = std::make_unique<AviRecoveredView>();
        if (!RecoverAvi(file.f, *view))
            return RFS_ERR_DAMAGED;
        fileSize = view->Size();
        m_pView = std::move(view);
        file.view = m_pView.get();
    }
    unsigned char h[12];
    if (!file.ReadAt(0, h, 12) || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "AVI ", 4) != 0)
        return RFS_ERR_FORMAT;
    // The RIFF size excludes the 8 bytes of the id and the size itself: a size of 1000 gives
    // riffEnd 1008.
    const uint64_t riffEnd = 8 + uint64_t(U32(h + 4));
    if (riffEnd > fileSize)
        return RFS_ERR_DAMAGED;   // the file ends before its own size says

    bool hdrl = false;
    uint64_t moviData = 0, moviEnd = 0, idxPos = 0, idxSize = 0;
    // Walks the top-level chunks; every chunk needs its 8-byte header before riffEnd.
    for (uint64_t pos = 12; pos + 8 <= riffEnd;) {
        unsigned char c[12];
        if (!file.ReadAt(pos, c, 8))
            return RFS_ERR_DAMAGED;
        const uint64_t size = U32(c + 4), body = pos + 8;
        if (body + size > riffEnd)
            return RFS_ERR_DAMAGED;
        if (std::memcmp(c, "LIST", 4) == 0) {
            // The list type goes into c+8, which is why c has 12 bytes.
            if (size < 4 || !file.ReadAt(body, c + 8, 4))
                return RFS_ERR_DAMAGED;
            if (std::memcmp(c + 8, "hdrl", 4) == 0)
                hdrl = true;
            else if (std::memcmp(c + 8, "movi", 4) == 0 && !moviEnd) {
                moviData = body;
                moviEnd = body + size;
            }
        } else if (std::memcmp(c, "idx1", 4) == 0 && !idxPos) {
            idxPos = body;
            idxSize = size;
        }
        // Chunks are padded to an even size: a chunk of 5 bytes puts the next one at body+6.
        pos = body + size + (size & 1);
    }
    if (!hdrl)
        return RFS_ERR_FORMAT;
    // Each idx1 entry is 16 bytes: the chunk id, flags, offset and size.
    if (!moviEnd || !idxPos || idxSize < 16 || idxSize % 16 != 0)
        return RFS_ERR_DAMAGED;

    // Every index entry must point at a whole chunk inside the movie data; the first and the last
    // must find the chunk they name there.
    const uint64_t entries = idxSize / 16;
    std::vector<unsigned char> block;
    uint64_t videoEntries = 0;
    unsigned char first[16] = {}, last[16] = {};
    // Reads the index 4096 entries (64 KiB) at a time, so memory stays bounded for any index size.
    for (uint64_t i = 0; i < entries; i += kIndexBlock) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(kIndexBlock, entries - i));
        block.resize(n * 16);
        if (!file.ReadAt(idxPos + i * 16, block.data(), block.size()))
            return RFS_ERR_DAMAGED;
        for (size_t k = 0; k < n; ++k) {
            const unsigned char* e = &block[k * 16];
            // Offsets count from the movi fourcc, so an offset below 4 would point into it. For
            // example, with an offset of 4 and a size of 100, the chunk spans moviData+4 to
            // moviData+112, which must not pass moviEnd.
            const uint64_t off = U32(e + 8), size = U32(e + 12);
            if (off < 4 || moviData + off + 8 + size > moviEnd)
                return RFS_ERR_DAMAGED;
            // Chunk ids ending in "dc" or "db" are video; an index without a single one is
            // refused.
            if (e[2] == 'd' && (e[3] == 'c' || e[3] == 'b'))
                ++videoEntries;
            if (i + k == 0)
                std::memcpy(first, e, 16);
            std::memcpy(last, e, 16);
        }
    }
    if (!videoEntries)
        return RFS_ERR_DAMAGED;
    // The chunk header must repeat the entry's id and its size, compared as raw little-endian
    // bytes.
    for (const unsigned char* e : {first, last}) {
        unsigned char c[8];
        if (!file.ReadAt(moviData + U32(e + 8), c, 8) || std::memcmp(c, e, 4) != 0 || std::memcmp(c + 4, e + 12, 4) != 0)
            return RFS_ERR_DAMAGED;
    }
    return RFS_OK;
}

int CRecordFileSource::OpenRecovered()
{
    WriteLog(6, "CRecordFileSource: the record file was not finished by the recorder; it plays up to its last whole "
                "picture (%d pictures)", m_pView->nVideoFrames);
    return RFS_OK;
}

int CRecordFileSource::Open(const std::string& path)
{
    int rc = CheckLayout(path);
    if (rc != RFS_OK)
        return rc;
    const AVInputFormat* avi = av_find_input_format("avi");
    if (m_pView) {
        rc = OpenRecovered();
        if (rc != RFS_OK)
            return rc;
        // A handle of its own for the view's reads, because CheckLayout's File closes its handle
        // on return.
        m_pViewFile = std::fopen(path.c_str(), "rb");
        if (!m_pViewFile)
            return RFS_ERR_OPEN;
        const int kIoBuffer = 64 * 1024;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
        if (!buffer)
            return RFS_ERR_OPEN;
        // A write flag of 0 and no write callback make the context read-only.
        m_pIo = avio_alloc_context(buffer, kIoBuffer, 0, new ViewCursor{m_pView.get(), m_pViewFile, &m_nViewPos}, ViewRead,
                                   nullptr, ViewSeek);
        m_fmt = avformat_alloc_context();
        // When the context could not be made, the buffer is still this function's to free;
        // otherwise the destructor frees it through m_pIo.
        if (!m_pIo || !m_fmt) {
            if (!m_pIo)
                av_free(buffer);
            return RFS_ERR_OPEN;
        }
        m_fmt->pb = m_pIo;
        if (avformat_open_input(&m_fmt, nullptr, avi, nullptr) < 0)
            return RFS_ERR_DAMAGED;
    } else if (avformat_open_input(&m_fmt, path.c_str(), avi, nullptr) < 0) {
        return RFS_ERR_DAMAGED;
    }
    // No stream probing: the header names the codecs and the parameter sets travel in-band, so
    // nothing is decoded on the caller's thread.
    for (unsigned i = 0; i < m_fmt->nb_streams; ++i) {
        const AVCodecParameters* cp = m_fmt->streams[i]->codecpar;
        // Takes the first H.264, HEVC or MPEG-4 video stream and the first μ-law or AAC audio
        // stream; Read drops packets of every other stream.
        if (m_vIdx < 0 && cp->codec_type == AVMEDIA_TYPE_VIDEO &&
            (cp->codec_id == AV_CODEC_ID_H264 || cp->codec_id == AV_CODEC_ID_HEVC || cp->codec_id == AV_CODEC_ID_MPEG4))
            m_vIdx = static_cast<int>(i);
        else if (m_aIdx < 0 && cp->codec_type == AVMEDIA_TYPE_AUDIO &&
                 (cp->codec_id == AV_CODEC_ID_PCM_MULAW || cp->codec_id == AV_CODEC_ID_AAC))
            m_aIdx = static_cast<int>(i);
    }
    if (m_vIdx < 0)
        return RFS_ERR_CODEC;
    AVStream* vs = m_fmt->streams[m_vIdx];
    // The frame count comes from the demuxer's index of the video stream.
    m_nVideoFrames = avformat_index_get_entries_count(vs);
    if (m_nVideoFrames <= 0)
        return RFS_ERR_DAMAGED;
    // The rate is the inverse of the time base: 1/25 gives 25. Values outside 1 to 240, such as
    // 1000 from 1/1000, fall back to 25.
    double fps = vs->time_base.num > 0 ? av_q2d(av_inv_q(vs->time_base)) : 0;
    m_fps = fps >= 1 && fps <= 240 ? fps : 25;

    const AVCodecParameters* vp = vs->codecpar;
    std::strcpy(m_video.szCodec, vp->codec_id == AV_CODEC_ID_HEVC ? "H265" : vp->codec_id == AV_CODEC_ID_MPEG4 ? "MP4V" : "H264");
    m_video.nWidth = vp->width;
    m_video.nHeight = vp->height;
    m_video.nFrameRate = static_cast<int>(std::lround(m_fps));
    // Clipped to INT32_MAX so it fits the int field.
    m_video.nBitRate = static_cast<int>(std::min<int64_t>(m_fmt->bit_rate, INT32_MAX));
    if (m_aIdx >= 0) {
        const AVCodecParameters* ap = m_fmt->streams[m_aIdx]->codecpar;
        m_bAudio = true;
        if (ap->codec_id == AV_CODEC_ID_PCM_MULAW) {
            std::strcpy(m_audio.szCodec, "G711");
            m_audio.nSampleRate = 8000;
            m_audio.nBitsField = 16;
            m_audio.nChannels = 1;
            m_audio.nByteRateField = 64000;
        } else {
            std::strcpy(m_audio.szCodec, "AAC");
            m_audio.nSampleRate = ap->sample_rate > 0 ? ap->sample_rate : 8000;
            m_audio.nChannels = ap->ch_layout.nb_channels > 0 ? ap->ch_layout.nb_channels : 1;
            // Derived from the channel count: 2 channels at 16000 Hz give nBitsField 16 and
            // nByteRateField 32000.
            m_audio.nBitsField = m_audio.nChannels * 8;
            m_audio.nByteRateField = m_audio.nChannels * m_audio.nSampleRate;
        }
        m_audio.nEight = 8;
    }
    m_pkt = av_packet_alloc();
    return m_pkt ? RFS_OK : RFS_ERR_OPEN;
}

int CRecordFileSource::Read(Packet& p)
{
    if (!m_fmt || !m_pkt)
        return -1;
    for (;;) {
        // Releases the previous packet's data before the packet is reused.
        av_packet_unref(m_pkt);
        int rc = av_read_frame(m_fmt, m_pkt);
        if (rc == AVERROR_EOF)
            return 0;
        if (rc < 0)
            return -1;
        if (m_pkt->stream_index != m_vIdx && m_pkt->stream_index != m_aIdx)
            continue;
        if (m_pkt->size <= 0)
            continue;
        // A chunk above the recorder's largest ends reading with an error rather than being
        // skipped.
        if (m_pkt->size > kMaxPacket)
            return -1;
        AVStream* s = m_fmt->streams[m_pkt->stream_index];
        int64_t ts = m_pkt->pts != AV_NOPTS_VALUE ? m_pkt->pts : m_pkt->dts;
        p.video = m_pkt->stream_index == m_vIdx;
        p.key = (m_pkt->flags & AV_PKT_FLAG_KEY) != 0;
        // Uses pts, else dts, in milliseconds: pts 50 with a time base of 1/25 gives 2000 ms. It
        // is -1 when neither is set.
        p.posMs = ts != AV_NOPTS_VALUE ? double(ts) * av_q2d(s->time_base) * 1000.0 : -1;
        p.data.assign(m_pkt->data, m_pkt->data + m_pkt->size);
        return 1;
    }
}

int CRecordFileSource::SeekToSecond(double seconds)
{
    if (!m_fmt)
        return -1;
    AVStream* vs = m_fmt->streams[m_vIdx];
    // Converts seconds to time-base units, with negatives clamped to 0. The 1e-6 keeps float error
    // from dropping a whole unit: 2.0 / 0.04 may come out just under 50. BACKWARD picks the key
    // frame at or before the target.
    int64_t ts = static_cast<int64_t>(std::floor(std::max(0.0, seconds) / av_q2d(vs->time_base) + 1e-6));
    return av_seek_frame(m_fmt, m_vIdx, ts, AVSEEK_FLAG_BACKWARD) < 0 ? -1 : 0;
}
