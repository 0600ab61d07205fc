/*
 * Reads recorded AVI files that have a fixed-size header for one or two streams, chunk by chunk.
 * Open checks the header and finds the movie data range. It then loads the idx1 index, or for an
 * unfinished file an index rebuilt by RecoverAvi, counts video and audio entries, and builds a
 * table of key-frame positions per second. It also keeps the first video chunk's codec header and
 * leaves the file open at the data. ReadFrame then returns chunks in order, SeekToSecond and
 * SeekNextKey jump through the per-second table, and Close releases everything. Open closes first,
 * so one reader can open file after file.
 */
#include "relay/AviFileReader.h"

#include "components/capturewriter/AviRecovery.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/stat.h>

namespace {

// Little-endian reads, the byte order of AVI fields.
uint32_t U32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

constexpr size_t kHeaderAV = 9896;
constexpr size_t kHeaderV = 5672;

} // namespace

CAviFileReader::CAviFileReader() = default;

CAviFileReader::~CAviFileReader()
{
    // Zeroing both chunk positions makes GetProgress return 0 after closing, since Close itself
    // leaves them.
    m_firstChunkPos = m_lastChunkPos = 0;
    Close();
}

int CAviFileReader::Close()
{
    m_bRecovered = false;
    m_path.clear();
    m_secondTable.clear();
    m_secondTable.shrink_to_fit();
    m_nSeconds = 0;
    if (m_f)
        std::fclose(m_f);
    m_f = nullptr;
    return 1;
}

// Returns 1 when an H.264 buffer that begins with a 4-byte start code holds an IDR slice (5) or
// SPS/PPS (7, 8); a non-IDR slice (1) is judged by matching the byte after its header against
// three bit patterns.
int CAviFileReader::IsNalKeyFrame(const unsigned char* p, int nLen)
{
    if (!p || nLen < 7 || p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 1)
        return 0;
    // An access unit delimiter or SEI in front (many cameras send them) is passed over: the
    // test is on the unit after them.
    int h = 4;
    // Example: 00 00 00 01 09 F0 00 00 00 01 65 gives type 9 at h=4; the search from byte 5 finds
    // 00 00 01 at byte 7, so h=10 and type 0x65&0x1F=5 is key. A 4-byte start code is found
    // through its last three bytes.
    for (int t = p[h] & 0x1F; t == 9 || t == 6; t = p[h] & 0x1F) {
        int next = -1;
        for (int i = h + 1; i + 2 < nLen; ++i)
            if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
                next = i + 3;
                break;
            }
        // Requiring next+1 < nLen keeps p[h+1] inside the buffer for the slice test below.
        if (next < 0 || next + 1 >= nLen)
            return 0;
        h = next;
    }
    int t = p[h] & 0x1F;
    if (t == 5 || t == 7 || t == 8)
        return 1;
    if (t == 1)
        return ((p[h + 1] & 0xB0) == 0xB0 || p[h + 1] == 0x88 || (p[h + 1] & 0x4C) == 0x4C) ? 1 : 0;
    return 0;
}

int CAviFileReader::IsHevcKeyFrame(const unsigned char* p, int nLen)
{
    if (!p || nLen < 7 || p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 1)
        return 0;
    // Units before the first picture slice (parameter sets, delimiter, SEI) are passed over.
    for (int i = 0; i + 4 < nLen; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1)
            continue;
        int t = (p[i + 3] >> 1) & 0x3F;
        if (t < 32)
            return t >= 16 && t <= 21 ? 1 : 0;
        i += 2;
    }
    return 0;
}

// Returns 1 on success; on any failure returns 0 with the reader closed through fail.
int CAviFileReader::Open(const char* szPath)
{
    m_firstChunkPos = m_lastChunkPos = 0;
    Close();
    if (!szPath)
        return 0;
    m_path = szPath;
    std::memset(m_szVideoCodec, 0, sizeof(m_szVideoCodec));
    std::memset(m_szAudioCodec, 0, sizeof(m_szAudioCodec));
    std::memset(m_abHeader, 0, sizeof(m_abHeader));
    m_nWidth = m_nHeight = m_nFrameRate = m_nBitRate = m_nHeaderLen = 0;
    m_nSampleRate = m_nAudioBits = m_nChannels = m_nAudioEight = m_nAudioByteRate = 0;
    m_nKind = 0;
    m_nVideoEntries = m_nAudioEntries = 0;
    m_f = std::fopen(szPath, "rb");
    if (!m_f)
        return 0;
    struct stat st {};
    uint64_t fileSize = fstat(fileno(m_f), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    auto fail = [this] {
        Close();
        return 0;
    };

    // Only 88 bytes are read first, to get the stream count at offset 56; the file is rewound so
    // the full header is read from byte 0.
    std::vector<unsigned char> h(88);
    if (std::fread(h.data(), 1, 88, m_f) != 88 || std::fseek(m_f, 0, SEEK_SET) != 0)
        return fail();
    uint32_t streams = U32(&h[56]);
    size_t hdrLen;
    if (streams == 2) {
        m_nKind = kKindAudioVideo;
        hdrLen = kHeaderAV;
    } else if (streams == 1) {
        m_nKind = kKindVideoOnly;
        hdrLen = kHeaderV;
    } else {
        return fail();
    }
    h.resize(hdrLen);
    if (std::fread(h.data(), 1, hdrLen, m_f) != hdrLen)
        return fail();

    uint32_t moviSize;
    if (m_nKind == kKindAudioVideo) {
        // The data start is the field at 16 plus 16 when that lies in 9892..19792, else 9892; e.g.
        // a field of 100 gives 116, out of range, so 9892.
        uint64_t alt = uint64_t(U32(&h[16])) + 16;
        m_dataStart = alt >= 9892 && alt <= 19792 ? static_cast<uint32_t>(alt) : 9892;
        moviSize = U32(&h[9888]);
    } else {
        m_dataStart = 5668;
        moviSize = U32(&h[5664]);
    }
    // A file the recorder could not finish is read up to its last whole chunk, with an index
    // made from its movie data.
    AviRecoveredView recovered;
    // The file counts as unfinished only when the size field at 4 and the movie size are both 0
    // and the data start is the default; the data end then comes from the recovered data.
    const bool unfinished = U32(&h[4]) == 0 && moviSize == 0 && m_dataStart == (m_nKind == kKindAudioVideo ? 9892u : 5668u);
    m_bRecovered = unfinished;
    if (unfinished) {
        if (!RecoverAvi(m_f, recovered))
            return fail();
        moviSize = recovered.nDataEnd - m_dataStart;
    }
    // The data range must lie within the file and within 32 bits, since positions are kept as
    // uint32_t.
    uint64_t end = uint64_t(m_dataStart) + moviSize;
    if (end > fileSize || end > 0xFFFFFFFFULL)
        return fail();
    m_dataEnd = static_cast<uint32_t>(end);
    uint32_t handler = U32(&h[112]);
    // The handler is compared as the little-endian value of four characters: "XVID" maps to MP4V,
    // "H265" to H265, and anything else to H264.
    const char* codec = handler == U32(reinterpret_cast<const unsigned char*>("XVID"))   ? "MP4V"
                        : handler == U32(reinterpret_cast<const unsigned char*>("H265")) ? "H265"
                                                                                          : "H264";
    std::strncpy(m_szVideoCodec, codec, sizeof(m_szVideoCodec) - 1);
    m_nWidth = static_cast<int>(U32(&h[64]));
    m_nHeight = static_cast<int>(U32(&h[68]));
    // The field at 36 is taken as bytes per second; times 8 gives bits.
    m_nBitRate = static_cast<int>(U32(&h[36]) * 8u);
    m_nFrameRate = static_cast<int>(U32(&h[132]));
    if (m_nKind == kKindAudioVideo) {
        // A format field of 1 means G711 with fixed 8000 Hz mono values; otherwise AAC with
        // channels and rate from the header, e.g. 2 channels at 44100 gives 16 bits and 88200.
        if (U32(&h[4360]) == 1) {
            std::strncpy(m_szAudioCodec, "G711", sizeof(m_szAudioCodec) - 1);
            m_nSampleRate = 8000;
            m_nChannels = 1;
            m_nAudioBits = 16;
            m_nAudioByteRate = 64000;
        } else {
            std::strncpy(m_szAudioCodec, "AAC", sizeof(m_szAudioCodec) - 1);
            m_nChannels = U16(&h[4422]);
            m_nSampleRate = static_cast<int>(U32(&h[4424]));
            m_nAudioBits = m_nChannels * 8;
            m_nAudioByteRate = m_nChannels * m_nSampleRate;
        }
        m_nAudioEight = 8;
    }

    // The index lies at the data end.
    size_t entries = 0;
    std::vector<unsigned char> idx;
    if (unfinished) {
        // The recovered index carries an 8-byte header before its 16-byte entries.
        entries = (recovered.index.size() - 8) / 16;
        idx.assign(recovered.index.begin() + 8, recovered.index.end());
    } else {
        unsigned char ih[8];
        if (std::fseek(m_f, static_cast<long>(m_dataEnd), SEEK_SET) != 0 || std::fread(ih, 1, 8, m_f) != 8 ||
            std::memcmp(ih, "idx1", 4) != 0)
            return fail();
        uint64_t idxSize = U32(ih + 4);
        if (uint64_t(m_dataEnd) + 8 + idxSize > fileSize)
            return fail();   // a lying index size never makes us allocate or read beyond the file
        // Each entry is 16 bytes: tag, flags at +4, offset from m_dataStart at +8.
        entries = static_cast<size_t>(idxSize / 16);
        try {
            idx.resize(entries * 16);
        } catch (const std::bad_alloc&) {
            return fail();
        }
        if (entries && std::fread(idx.data(), 1, idx.size(), m_f) != idx.size())
            return fail();
    }

    for (size_t i = 0; i < entries; ++i) {
        if (std::memcmp(&idx[i * 16], "00dc", 4) == 0)
            ++m_nVideoEntries;
        else if (std::memcmp(&idx[i * 16], "01wb", 4) == 0)
            ++m_nAudioEntries;
    }
    if (m_nFrameRate == 0)
        m_nFrameRate = 25;
    // Whole seconds are video entries over frame rate, at least 1; e.g. 1510 entries at 25 fps
    // gives 60. The table gets 100 spare slots.
    int seconds = std::max(1, m_nVideoEntries / m_nFrameRate);
    bool haveTable = true;
    try {
        m_secondTable.assign(static_cast<size_t>(seconds) + 100, 0);
    } catch (const std::bad_alloc&) {
        haveTable = false;
    }
    int64_t firstVideo = -1;
    // Until a key frame is seen, slots point at the data start.
    uint32_t lastKey = m_dataStart;
    size_t j = 0;
    uint64_t n = 0;
    // lastKey follows the latest video entry flagged 16. j advances after entries 0, fps, 2·fps…,
    // so slot k ends holding the last key at or before video entry k·fps; at 25 fps slot 2 covers
    // entries 0..50.
    for (size_t i = 0; i < entries; ++i) {
        const unsigned char* e = &idx[i * 16];
        if (std::memcmp(e, "00dc", 4) != 0)
            continue;
        uint64_t pos = uint64_t(m_dataStart) + U32(e + 8);
        if (firstVideo < 0)
            firstVideo = static_cast<int64_t>(pos);
        if (U32(e + 4) == 16 && pos <= 0xFFFFFFFFULL)
            lastKey = static_cast<uint32_t>(pos);
        if (haveTable && j < m_secondTable.size())
            m_secondTable[j] = lastKey;
        if (n % static_cast<uint64_t>(m_nFrameRate) == 0)
            ++j;
        ++n;
    }
    if (haveTable)
        m_nSeconds = seconds;
    if (firstVideo < 0)
        return fail();
    // The last entry of any type is the end point for GetProgress.
    if (entries)
        m_lastChunkPos = int64_t(m_dataStart) + U32(&idx[(entries - 1) * 16 + 8]);
    idx.clear();
    idx.shrink_to_fit();

    // The codec header from the first video chunk's data.
    if (static_cast<uint64_t>(firstVideo) + 8 > fileSize || std::fseek(m_f, static_cast<long>(firstVideo + 8), SEEK_SET) != 0)
        return fail();
    if (std::strcmp(m_szVideoCodec, "MP4V") == 0) {
        unsigned char b[29];
        if (std::fread(b, 1, 29, m_f) != 29)
            return fail();
        static const unsigned char vol[4] = {0, 0, 1, 1};
        // The pattern 00 00 01 01 at byte 0 gives an 18-byte header and at byte 10 a 29-byte one;
        // anywhere else fails.
        if (std::memcmp(b, vol, 4) == 0)
            m_nHeaderLen = 18;
        else if (std::memcmp(b + 10, vol, 4) == 0)
            m_nHeaderLen = 29;
        else
            return fail();
        std::memcpy(m_abHeader, b, static_cast<size_t>(m_nHeaderLen));
    } else if (std::strcmp(m_szVideoCodec, "H265") != 0) {
        unsigned char b[256];
        if (std::fread(b, 1, 256, m_f) != 256)
            return fail();
        static const unsigned char mark[6] = {0, 0, 0, 1, 0x28, 0xCE};
        // With no marker in bytes 0..255 the length is 114 for widths of 704 and up, else 86; a
        // marker at p=40 gives 48. H265 keeps no header (length 0).
        int len = m_nWidth >= 704 ? 114 : 86;
        for (int p = 0; p < 250; ++p)
            if (std::memcmp(b + p, mark, 6) == 0) {
                len = std::min(p + 8, 256);   // the header never runs past what was read
                break;
            }
        m_nHeaderLen = len;
        std::memcpy(m_abHeader, b, static_cast<size_t>(len));
    }

    m_firstChunkPos = int64_t(m_dataStart) + 4;
    if (!haveTable) {
        std::fseek(m_f, static_cast<long>(m_dataStart), SEEK_SET);
        m_counter = m_dataStart;
        return 1;
    }
    // Reading starts at m_firstChunkPos.
    if (std::fseek(m_f, static_cast<long>(m_dataStart) + 4, SEEK_SET) != 0)
        return fail();
    m_counter = m_dataStart;
    return 1;
}

// Fills only the non-null outputs; header bytes are copied only for lengths 1..256. Always returns
// 0.
int CAviFileReader::GetMediaInfo(unsigned char* pKind, VideoParamRecord* pVideo, AudioParamRecord* pAudio) const
{
    if (pKind)
        *pKind = m_nKind;
    if (pVideo) {
        std::memcpy(pVideo->szCodec, m_szVideoCodec, sizeof(m_szVideoCodec));
        pVideo->nWidth = m_nWidth;
        pVideo->nHeight = m_nHeight;
        pVideo->nReserved = 0;
        pVideo->nFrameRate = m_nFrameRate;
        pVideo->nBitRate = m_nBitRate;
        if (m_nHeaderLen >= 1 && m_nHeaderLen <= 256)
            std::memcpy(pVideo->abHeader, m_abHeader, static_cast<size_t>(m_nHeaderLen));
        pVideo->nHeaderLen = m_nHeaderLen;
    }
    if (pAudio) {
        std::memcpy(pAudio->szCodec, m_szAudioCodec, sizeof(m_szAudioCodec));
        pAudio->nSampleRate = m_nSampleRate;
        pAudio->nBitsField = m_nAudioBits;
        pAudio->nChannels = m_nChannels;
        pAudio->nEight = m_nAudioEight;
        pAudio->nByteRateField = m_nAudioByteRate;
    }
    return 0;
}

int CAviFileReader::GetDuration() const { return m_nSeconds; }

double CAviFileReader::GetProgress() const
{
    if (!m_f || m_lastChunkPos <= m_firstChunkPos)
        return 0;
    // Example: first 5672, last 105672, position 55671 gives 50000/100000 = 0.5. Negative values
    // become 0, and reading past the last chunk gives more than 1.
    double x = double(std::ftell(m_f) + 1 - m_firstChunkPos) / double(m_lastChunkPos - m_firstChunkPos);
    return x > 0 ? x : 0;
}

// Returns the payload size; -1 when not open, -2 at the end of data, -3 when a chunk exceeds
// kMaxFrameSize (pBuf must hold that much), and 0 on a short read or an unknown tag, whose payload
// is already consumed.
int CAviFileReader::ReadFrame(unsigned char* pBuf, int* pbVideo, int* pbKey)
{
    if (!m_f)
        return -1;
    if (m_counter >= m_dataEnd)
        return -2;
    // The last whole chunk of a file the recorder did not finish ends its data.
    if (m_bRecovered && std::ftell(m_f) >= static_cast<long>(m_dataEnd))
        return -2;
    unsigned char hdr[8];
    if (std::fread(hdr, 1, 8, m_f) != 8)
        return 0;
    m_counter += 8;
    uint32_t size = U32(hdr + 4);
    // The size is checked before the caller's buffer is filled.
    if (size > static_cast<uint32_t>(kMaxFrameSize))
        return -3;
    if (!pBuf || std::fread(pBuf, 1, size, m_f) != size)
        return 0;
    m_counter += size;
    int video, key;
    if (std::memcmp(hdr, "00dc", 4) == 0) {
        video = 1;
        if (std::strcmp(m_szVideoCodec, "MP4V") == 0) {
            // Key when a VOP start (B6) has coding type bits 00, either at byte 3 or, after a
            // leading header, at byte 21.
            key = (size >= 5 && pBuf[3] == 0xB6 && (pBuf[4] & 0xC0) == 0) ||
                          (size >= 23 && pBuf[3] == 0x01 && pBuf[21] == 0xB6 && (pBuf[22] & 0xC0) == 0)
                      ? 1
                      : 0;
        } else if (std::strcmp(m_szVideoCodec, "H265") == 0) {
            key = IsHevcKeyFrame(pBuf, static_cast<int>(size));
        } else {
            key = IsNalKeyFrame(pBuf, static_cast<int>(size));
        }
    } else if (std::memcmp(hdr, "01wb", 4) == 0) {
        video = 0;
        // Audio chunks are always reported as key.
        key = 1;
    } else {
        return 0;
    }
    if (pbVideo)
        *pbVideo = video;
    if (pbKey)
        *pbKey = key;
    return static_cast<int>(size);
}

int CAviFileReader::SeekToSecond(int nSecond)
{
    // m_nSeconds stays 0 when the table could not be made, so every call lands here and returns
    // -2. Otherwise -1 covers no file, a second outside 0..m_nSeconds−1, or a failed seek.
    if (!m_f || nSecond < 0 || nSecond >= m_nSeconds) {
        if (m_f && m_secondTable.empty())
            return -2;
        return -1;
    }
    if (m_secondTable.empty())
        return -2;
    uint32_t pos = m_secondTable[static_cast<size_t>(nSecond)];
    if (std::fseek(m_f, static_cast<long>(pos), SEEK_SET) != 0)
        return -1;
    m_counter = pos;
    return 0;
}

int CAviFileReader::SeekNextKey()
{
    if (!m_f)
        return -1;
    if (m_counter >= m_dataEnd)
        return -2;
    if (m_secondTable.empty())
        return -3;
    // Scans from second 0 for the first slot beyond m_counter; e.g. slots 5672, 5672, 80000 with
    // the counter at 6000 move to 80000. Returns -4 when none lies beyond.
    for (int k = 0; k < m_nSeconds; ++k) {
        uint32_t pos = m_secondTable[static_cast<size_t>(k)];
        if (pos > m_counter) {
            if (std::fseek(m_f, static_cast<long>(pos), SEEK_SET) != 0)
                return -4;
            m_counter = pos;
            return 0;
        }
    }
    return -4;
}
