/*
 * Writes one record file as a RIFF AVI. Open lays the fixed-size header out in a Block, creates
 * the file exclusively and writes the header at once. WriteVideo and WriteAudio go through
 * WriteChunk, which appends the chunk header, data and pad byte to m_buf, keeps a four-word index
 * entry, and flushes at each video key frame or once kFlushEveryMs has passed. A failed write sets
 * m_bFailed and drops all later data. Close flushes, then Finish writes "idx1" after the movie
 * data and patches the header sizes; after a failure only the chunks that fully reached the file
 * are kept and indexed.
 */
#include "components/capturewriter/AviWriter.h"

#include "platform/FileIo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A zero-filled buffer for the header: fields are written little-endian at absolute offsets, so
// every field Open does not set stays 0.
class Block {
public:
    explicit Block(size_t n) : m_b(n, 0) {}
    void Id(size_t pos, const char* id) { std::memcpy(&m_b[pos], id, 4); }
    void U32(size_t pos, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_b[pos + i] = static_cast<unsigned char>(v >> (8 * i));
    }
    void U16(size_t pos, uint16_t v)
    {
        m_b[pos] = static_cast<unsigned char>(v);
        m_b[pos + 1] = static_cast<unsigned char>(v >> 8);
    }
    void Raw(size_t pos, const unsigned char* p, size_t n) { std::memcpy(&m_b[pos], p, n); }
    // A chunk header (id, size) at pos; returns the position of its data.
    size_t Chunk(size_t pos, const char* id, uint32_t size)
    {
        Id(pos, id);
        U32(pos + 4, size);
        return pos + 8;
    }
    const std::vector<unsigned char>& Bytes() const { return m_b; }

private:
    std::vector<unsigned char> m_b;
};

// Packs the four characters little-endian, so the word, written byte by byte into the index, shows
// the same id as the chunk.
uint32_t FourCc(const char* s) { return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 | uint32_t(uint8_t(s[3])) << 24; }

// Header positions patched at close.
constexpr uint32_t kPosRiffSize = 4;
// Absolute offsets of the fields Finish fills in. The avih data starts at 32, so 32, 36 and 48 are
// its frame time, bytes per second and frame count. The video strh data starts at 108, so 140 is
// its length.
constexpr uint32_t kPosMicroSec = 32;
constexpr uint32_t kPosMaxBytes = 36;
constexpr uint32_t kPosTotalFrames = 48;
constexpr uint32_t kPosVideoLength = 140;

// AAC-LC AudioSpecificConfig for a sample rate and channel count.
uint16_t AacConfig(int rate, int channels)
{
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    // Index 11 (8000 in the table) is used for a rate the table lacks.
    int idx = 11;
    for (int i = 0; i < 13; ++i)
        if (rates[i] == rate)
            idx = i;
    // Object type 2 takes the top five bits, the rate index the next four and the channels the
    // next four. For example, 48000 Hz stereo gives 0x1000 | (3 << 7) | (2 << 3) = 0x1190, stored
    // big-endian as 0x11 0x90.
    return static_cast<uint16_t>((2 << 11) | (idx << 7) | ((channels & 0xF) << 3));
}

} // namespace

// Any file still open is finished here; the result is dropped.
CAviWriter::~CAviWriter() { Close(); }

int CAviWriter::Open(const std::string& path, const VideoParamRecord& video, const AudioParamRecord* audio)
{
    // Opening again first finishes the file that is still open.
    Close();
    m_video = video;
    // Never 0, since the frame time divides by it.
    m_fps = video.nFrameRate > 0 ? video.nFrameRate : 25;
    m_bAudio = audio != nullptr;
    // Any audio codec other than AAC is described as mu-law.
    m_bG711 = !audio || std::strncmp(audio->szCodec, "AAC", 3) != 0;
    const char* codec = video.szCodec;
    const char* handler = std::strncmp(codec, "MP4V", 4) == 0 ? "XVID" : std::strncmp(codec, "H265", 4) == 0 ? "H265" : "H264";
    uint32_t w = static_cast<uint32_t>(std::max(0, video.nWidth));
    uint32_t h = static_cast<uint32_t>(std::max(0, video.nHeight));

    const size_t total = m_bAudio ? kHeaderAV : kHeaderV;
    Block b(total);
    b.Id(0, "RIFF");
    b.Id(8, "AVI ");
    b.Id(12, "LIST");
    b.Id(20, "hdrl");
    size_t p = b.Chunk(24, "avih", 56);
    // Microseconds per frame, e.g. 1000000 / 25 = 40000.
    b.U32(p + 0, 1000000u / m_fps);
    b.U32(p + 12, 0x10 | 0x100);               // has index, interleaved
    b.U32(p + 24, m_bAudio ? 2 : 1);           // @56 streams
    b.U32(p + 28, 1024 * 1024);
    b.U32(p + 32, w);                           // @64
    b.U32(p + 36, h);                           // @68
    // Video stream list at 88.
    b.Id(88, "LIST");
    b.Id(96, "strl");
    p = b.Chunk(100, "strh", 56);
    b.Id(p, "vids");
    b.Id(p + 4, handler);                       // @112
    b.U32(p + 20, 1);                           // scale
    b.U32(p + 24, static_cast<uint32_t>(m_fps)); // @132 rate
    b.U32(p + 36, 1024 * 1024);
    b.U32(p + 40, 0xFFFFFFFFu);
    b.U16(p + 52, static_cast<uint16_t>(w));
    b.U16(p + 54, static_cast<uint16_t>(h));
    // The 40-byte bitmap header is at 172–212, which is where the video list ends when there is no
    // audio.
    p = b.Chunk(164, "strf", 40);
    b.U32(p, 40);
    b.U32(p + 4, w);
    b.U32(p + 8, h);
    b.U16(p + 12, 1);
    b.U16(p + 14, 24);
    // The format's compression code: "HEVC" is the one RIFF readers know for H.265.
    b.Id(p + 16, std::strcmp(handler, "H265") == 0 ? "HEVC" : handler);
    b.U32(p + 20, w * h * 3);
    size_t hdrlEnd;
    // JUNK fills 212–4336 and the video list's size at 92 is made to cover it. The audio strh data
    // begins at 4356, so its length field, patched by Finish, is at 4388.
    if (m_bAudio) {
        // The video list is padded so that the audio list's handler lands at 4360.
        b.Chunk(212, "JUNK", 4336 - 212 - 8);
        b.U32(92, 4336 - 96);
        b.Id(4336, "LIST");
        b.Id(4344, "strl");
        p = b.Chunk(4348, "strh", 56);
        b.Id(p, "auds");
        b.U32(p + 4, m_bG711 ? 1 : 0);          // @4360
        int rate = m_bG711 ? 8000 : std::max(1, audio->nSampleRate);
        int ch = m_bG711 ? 1 : std::max(1, audio->nChannels);
        b.U32(p + 20, m_bG711 ? 1 : 1024);      // scale
        b.U32(p + 24, static_cast<uint32_t>(rate));
        b.U32(p + 36, 64 * 1024);
        b.U32(p + 40, 0xFFFFFFFFu);
        b.U32(p + 44, m_bG711 ? 1 : 0);         // sample size
        uint32_t fmtLen = m_bG711 ? 18 : 20;
        p = b.Chunk(4412, "strf", fmtLen);
        b.U16(p, m_bG711 ? 7 : 0xFF);           // mu-law / AAC
        b.U16(p + 2, static_cast<uint16_t>(ch)); // @4422
        b.U32(p + 4, static_cast<uint32_t>(rate)); // @4424
        // Bytes per second: mu-law is fixed at 8000; AAC uses ch * rate / 8, e.g. 2 * 48000 / 8 =
        // 12000.
        b.U32(p + 8, m_bG711 ? 8000u : static_cast<uint32_t>(ch * rate / 8));
        b.U16(p + 12, 1);
        b.U16(p + 14, m_bG711 ? 8 : 16);
        b.U16(p + 16, m_bG711 ? 0 : 2);
        if (!m_bG711) {
            uint16_t asc = AacConfig(rate, ch);
            unsigned char a[2] = {uint8_t(asc >> 8), uint8_t(asc)};
            b.Raw(p + 18, a, 2);
        }
        size_t listEnd = p + fmtLen;
        b.U32(4340, static_cast<uint32_t>(listEnd - 4344));
        hdrlEnd = listEnd;
        // "LIST" is at 9884 and "movi" at 9892, so the header ends at 9896 = kHeaderAV; in the
        // video-only case 5668 + 4 = 5672 = kHeaderV.
        m_dataStart = 9892;
    } else {
        b.U32(92, 212 - 96);
        hdrlEnd = 212;
        m_dataStart = 5668;
    }
    // The hdrl list size counts from its type at 20 up to hdrlEnd.
    b.U32(16, static_cast<uint32_t>(hdrlEnd - 20));
    // JUNK reaches exactly to the movie list. Video only: size 5668 - 16 - 212 = 5440, which fills
    // 212–5660, and "LIST" sits at 5660.
    b.Chunk(hdrlEnd, "JUNK", static_cast<uint32_t>(m_dataStart - 8 - hdrlEnd - 8));
    b.Id(m_dataStart - 8, "LIST");
    b.Id(m_dataStart, "movi");

    // Exclusive: two recorders that pick the same name in the same second never share a file.
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return errno == EEXIST ? 1 : -1;
    m_path = path;
    m_bFailed = false;
    m_nErrno = 0;
    m_bSalvaged = false;
    m_nSalvagedFrames = 0;
    m_buf.clear();
    m_buf.reserve(kBufferBytes);
    m_flushed = 0;
    m_pos = 0;
    m_nVideo = m_nAudio = 0;
    m_audioBytes = m_maxChunk = 0;
    m_index.clear();
    // The header goes through the buffer and is flushed at once, so a disk that cannot take even
    // the header fails Open. m_pos is then the file offset of the next chunk.
    Append(b.Bytes().data(), total);
    m_pos = static_cast<int64_t>(total);
    if (!Flush()) {
        ::close(m_fd);
        m_fd = -1;
        ::unlink(path.c_str());   // not even the header fits: leave nothing behind
        return -1;
    }
    return 0;
}

void CAviWriter::Append(const unsigned char* p, size_t n)
{
    // After a failure everything is dropped; callers check m_bFailed.
    if (m_bFailed)
        return;
    if (m_buf.size() + n > kBufferBytes && !Flush())
        return;
    // The buffer is empty here, so a block of kBufferBytes or more can be written directly without
    // breaking the byte order.
    if (n >= kBufferBytes) {
        WriteAll(p, n);
        return;
    }
    m_buf.insert(m_buf.end(), p, p + n);
}

bool CAviWriter::WriteAll(const unsigned char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(m_fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes is taken as a full disk. m_flushed still counts the bytes written
        // before the failure, and Close relies on that count.
        if (w <= 0) {
            m_bFailed = true;
            m_nErrno = w < 0 ? errno : ENOSPC;
            return false;
        }
        m_flushed += w;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool CAviWriter::Flush()
{
    // The time is set even when the flush fails, which restarts the one-second interval.
    m_lastFlushMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (m_bFailed)
        return false;
    bool ok = WriteAll(m_buf.data(), m_buf.size());
    m_buf.clear();
    return ok;
}

bool CAviWriter::PutAt(uint32_t pos, const unsigned char* p, size_t n)
{
    return WriteAllAt(m_fd, p, n, pos);
}

bool CAviWriter::Put32(uint32_t pos, uint32_t v)
{
    unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return PutAt(pos, b, 4);
}

bool CAviWriter::WriteChunk(const char* id, const unsigned char* p, size_t n, bool key, unsigned char pad)
{
    if (m_fd < 0 || m_bFailed)
        return false;
    size_t even = n + (n & 1);
    // Keeps every offset and the RIFF size within 32 bits. This refusal does not set m_bFailed, so
    // the caller can start a new file.
    if (m_pos + 8 + static_cast<int64_t>(even) > 0xFFFF0000LL)
        return false;
    unsigned char hdr[8];
    std::memcpy(hdr, id, 4);
    for (int i = 0; i < 4; ++i)
        hdr[4 + i] = static_cast<unsigned char>(even >> (8 * i));
    Append(hdr, 8);
    Append(p, n);
    if (n & 1)
        Append(&pad, 1);
    // Checked after the appends: a chunk that did not fit gets no index entry.
    if (m_bFailed)
        return false;
    // The offset is relative to "movi", so the first chunk gets 4; flag 16 marks a key frame.
    m_index.insert(m_index.end(), {FourCc(id), key ? 16u : 0u, static_cast<uint32_t>(m_pos - m_dataStart), static_cast<uint32_t>(even)});
    m_pos += 8 + static_cast<int64_t>(even);
    m_maxChunk = std::max<int64_t>(m_maxChunk, static_cast<int64_t>(even));
    // What is written reaches the file often, so a killed program loses at most a second.
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // Flushes at every video key frame and at least once every kFlushEveryMs.
    if (!m_buf.empty() && ((key && std::memcmp(id, "00dc", 4) == 0) || now - m_lastFlushMs >= kFlushEveryMs))
        return Flush();
    return true;
}

bool CAviWriter::WriteVideo(const unsigned char* p, size_t n, bool key)
{
    // A zero byte after an access unit is harmless to every decoder.
    if (!WriteChunk("00dc", p, n, key, 0))
        return false;
    ++m_nVideo;
    return true;
}

bool CAviWriter::WriteAudio(const unsigned char* p, size_t n)
{
    if (!m_bAudio)
        return false;
    // The pad byte of mu-law audio is its silence level.
    if (!WriteChunk("01wb", p, n, true, m_bG711 ? 0xFF : 0))
        return false;
    ++m_nAudio;
    // Counts padded bytes, the same figure the index holds.
    m_audioBytes += static_cast<int64_t>(n + (n & 1));
    return true;
}

// The index after the movie data at `end`, and the sizes and counts in the header, for the
// first `entries` index entries.
bool CAviWriter::Finish(int64_t end, size_t entries)
{
    uint32_t idxPos = static_cast<uint32_t>(end);
    std::vector<unsigned char> idx(8 + entries * 16);
    std::memcpy(idx.data(), "idx1", 4);
    uint32_t sz = static_cast<uint32_t>(entries * 16);
    for (int i = 0; i < 4; ++i)
        idx[4 + i] = static_cast<unsigned char>(sz >> (8 * i));
    int nVideo = 0;
    int64_t audioBytes = 0, audioChunks = 0;
    const uint32_t videoId = FourCc("00dc");
    for (size_t e = 0; e < entries; ++e) {
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 4; ++i)
                idx[8 + e * 16 + size_t(k) * 4 + size_t(i)] = static_cast<unsigned char>(m_index[e * 4 + size_t(k)] >> (8 * i));
        // Every entry that is not video is counted as audio.
        if (m_index[e * 4] == videoId) {
            ++nVideo;
        } else {
            ++audioChunks;
            audioBytes += m_index[e * 4 + 3];
        }
    }
    if (!PutAt(idxPos, idx.data(), idx.size()))
        return false;
    int64_t fileEnd = end + static_cast<int64_t>(idx.size());
    double secs = nVideo > 0 ? double(nVideo) / m_fps : 1.0;
    // Average bytes per second of movie data. For example, 250 frames at 25 fps is 10 s, and
    // 5,000,000 bytes gives 500000. With no video the time is 1 s.
    uint32_t maxBytes = static_cast<uint32_t>(double(end - m_dataStart) / std::max(secs, 1.0 / m_fps));
    bool ok = Put32(kPosRiffSize, static_cast<uint32_t>(fileEnd - 8)) && Put32(kPosMicroSec, 1000000u / m_fps) &&
              Put32(kPosMaxBytes, maxBytes) && Put32(kPosTotalFrames, static_cast<uint32_t>(nVideo)) &&
              Put32(kPosVideoLength, static_cast<uint32_t>(nVideo)) && Put32(m_dataStart - 4, idxPos - m_dataStart);
    if (ok && m_bAudio)
        ok = Put32(4356 + 32, static_cast<uint32_t>(m_bG711 ? audioBytes : audioChunks));
    return ok;
}

bool CAviWriter::Close()
{
    // Returns false when no file is open, including on a second Close.
    if (m_fd < 0)
        return false;
    bool ok = Flush();
    if (ok) {
        ok = Finish(m_pos, m_index.size() / 4);
    } else {
        // A full disk or a write error: what reached the file up to its last whole chunk is kept
        // and indexed, when the index still fits; the recording ends with an error either way.
        size_t keep = m_index.size() / 4;
        // Chunks are written in order, so the last entry whose chunk ends within m_flushed marks
        // the cut; every earlier chunk reached the file too.
        while (keep > 0) {
            const uint32_t* e = &m_index[(keep - 1) * 4];
            if (int64_t(m_dataStart) + e[2] + 8 + e[3] <= m_flushed)
                break;
            --keep;
        }
        int64_t end = keep > 0 ? int64_t(m_dataStart) + m_index[(keep - 1) * 4 + 2] + 8 + m_index[(keep - 1) * 4 + 3]
                               : int64_t(m_dataStart) + 4;
        m_nSalvagedFrames = 0;
        for (size_t i = 0; i < keep; ++i)
            m_nSalvagedFrames += m_index[i * 4] == FourCc("00dc");
        // The truncation removes the partial chunk before the index is written after it. Salvaging
        // needs at least one video chunk.
        m_bSalvaged = m_nSalvagedFrames > 0 && end <= m_flushed && ::ftruncate(m_fd, static_cast<off_t>(end)) == 0 &&
                      Finish(end, keep);
        if (m_nSalvagedFrames == 0)
            ::unlink(m_path.c_str());   // not one picture reached it
    }
    // A failing close also makes Close return false; the descriptor is forgotten either way.
    if (::close(m_fd) != 0)
        ok = false;
    m_fd = -1;
    m_buf.clear();
    m_buf.shrink_to_fit();
    return ok;
}
