/*
 * Rebuilds a readable view of an AVI file that the recorder left unfinished, without writing to
 * the file. IsUnfinishedAvi recognises such a file by a RIFF size of zero and an empty LIST just
 * before the data start. RecoverAvi walks the chunks from there and stops at the first one that is
 * not a whole 00dc or 01wb chunk. It then builds an idx1 index in memory and patches a copy of the
 * header. AviRecoveredView::Read serves reads over the patched header, the file's chunk bytes and
 * the index as one contiguous file of Size() bytes.
 */
#include "components/capturewriter/AviRecovery.h"

#include "components/streamfetch/MediaRecords.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace {

// Little-endian 32-bit read.
uint32_t U32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void Put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool ReadAt(FILE* f, uint64_t pos, void* buf, size_t n)
{
    return fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0 && std::fread(buf, 1, n, f) == n;
}

// A key picture by its first units: H.264 IDR or parameter sets (the recorder puts them before
// every key frame), H.265 random-access pictures or parameter sets, MPEG-4 an I-VOP.
bool IsKeyPicture(const unsigned char* p, size_t n, const char* handler)
{
    if (std::memcmp(handler, "XVID", 4) == 0) {
        // Only the first VOP start code is examined; the top two bits of the next byte are zero
        // for an I-VOP.
        for (size_t i = 0; i + 4 < n; ++i)
            if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB6)
                return (p[i + 4] & 0xC0) == 0;
        return false;
    }
    const bool hevc = std::memcmp(handler, "H265", 4) == 0;
    // The first unit whose type settles the question decides; other types, such as H.264 SEI (6),
    // are skipped.
    for (size_t i = 0; i + 3 < n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1)
            continue;
        if (hevc) {
            const int t = (p[i + 3] >> 1) & 0x3F;
            if (t >= 32 && t <= 34)
                return true;   // parameter sets come only before key pictures
            // The first HEVC picture unit decides: types 16 to 21 are random-access pictures, and
            // the other types below 32 are not.
            if (t < 32)
                return t >= 16 && t <= 21;
        } else {
            const int t = p[i + 3] & 0x1F;
            if (t == 5 || t == 7 || t == 8)
                return true;
            if (t >= 1 && t <= 4)
                return false;
        }
        // Together with the loop's ++i, this skips the three start-code bytes.
        i += 2;
    }
    return false;
}

} // namespace

bool AviRecoveredView::Read(FILE* f, uint64_t pos, void* buf, size_t n) const
{
    auto* out = static_cast<unsigned char*>(buf);
    // A read reaching past Size() fails as a whole, and nothing is copied.
    if (pos + n > Size())
        return false;
    while (n > 0) {
        size_t k;
        if (pos < header.size()) {
            k = std::min<uint64_t>(n, header.size() - pos);
            std::memcpy(out, header.data() + pos, k);
        } else if (pos < nDataEnd) {
            k = std::min<uint64_t>(n, nDataEnd - pos);
            if (!ReadAt(f, pos, out, k))
                return false;
        } else {
            k = std::min<uint64_t>(n, Size() - pos);
            std::memcpy(out, index.data() + (pos - nDataEnd), k);
        }
        out += k;
        pos += k;
        n -= k;
    }
    return true;
}

bool IsUnfinishedAvi(FILE* f)
{
    unsigned char h[60];
    if (!f || !ReadAt(f, 0, h, sizeof h) || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "AVI ", 4) != 0 ||
        U32(h + 4) != 0)
        return false;
    const uint32_t streams = U32(h + 56);
    // Only one- and two-stream files are recognised; any other count gives 0 and the answer is
    // false.
    const uint32_t dataStart = streams == 2 ? 9892 : streams == 1 ? 5668 : 0;
    unsigned char m[8];
    return dataStart && ReadAt(f, dataStart - 8, m, 8) && std::memcmp(m, "LIST", 4) == 0 && U32(m + 4) == 0;
}

bool RecoverAvi(FILE* f, AviRecoveredView& v)
{
    if (!IsUnfinishedAvi(f))
        return false;
    struct stat st{};
    if (fstat(fileno(f), &st) != 0)
        return false;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    unsigned char h[60];
    ReadAt(f, 0, h, sizeof h);
    v = AviRecoveredView{};
    v.nDataStart = U32(h + 56) == 2 ? 9892 : 5668;
    // The copy runs 4 bytes past the data start so that it includes the movi tag, which is checked
    // next.
    v.header.resize(v.nDataStart + 4);
    char handler[4];
    if (!ReadAt(f, 0, v.header.data(), v.header.size()) || std::memcmp(&v.header[v.nDataStart], "movi", 4) != 0 ||
        !ReadAt(f, 112, handler, 4))
        return false;
    // The chunks one after the other, up to the last one that is whole.
    std::vector<uint32_t> entries;
    uint64_t pos = uint64_t(v.nDataStart) + 4;
    std::vector<unsigned char> head(4096);
    int videoFrames = 0, audioChunks = 0;
    uint64_t audioBytes = 0;
    // Positions must stay within 32 bits, because the index stores offsets and sizes as 32-bit
    // words.
    while (pos + 8 <= fileSize && pos + 8 <= 0xFFFFFFFFull) {
        unsigned char c[8];
        if (!ReadAt(f, pos, c, 8))
            break;
        const uint32_t size = U32(c + 4);
        const bool video = std::memcmp(c, "00dc", 4) == 0;
        const bool audio = std::memcmp(c, "01wb", 4) == 0;
        // A chunk with another id, an oversized chunk, or one that runs past the end of the file
        // ends the walk, so a chunk cut short is dropped.
        if ((!video && !audio) || size > uint32_t(kMaxFrameBytes) + 1 || pos + 8 + size > fileSize)
            break;
        bool key = audio;
        if (video) {
            const size_t n = std::min<size_t>(size, head.size());
            if (!ReadAt(f, pos + 8, head.data(), n))
                break;
            key = IsKeyPicture(head.data(), n, handler);
            // A file begins at a key frame; pictures before the first one are no use to anyone.
            if (videoFrames == 0 && !key)
                break;
            ++videoFrames;
        } else {
            ++audioChunks;
            audioBytes += size;
        }
        // Four words per chunk: id, flags (16 for key frames and for every audio chunk), offset
        // from the data start, and size. The first chunk, at data start + 4, gets offset 4.
        entries.insert(entries.end(), {U32(c), key ? 16u : 0u, static_cast<uint32_t>(pos - v.nDataStart), size});
        // Chunks are padded to an even length: a 1001-byte chunk moves pos by 8 + 1001 + 1 = 1010.
        pos += 8 + size + (size & 1);
    }
    if (videoFrames == 0)
        return false;
    // The data ends right after the last chunk's payload. With offset 4, size 100 and a data start
    // of 5668, the end is 5668 + 4 + 8 + 100 = 5780.
    v.nDataEnd = static_cast<uint32_t>(uint64_t(entries[entries.size() - 2]) + v.nDataStart + 8 + entries.back());
    v.nVideoFrames = videoFrames;
    v.index.resize(8 + entries.size() * 4);
    std::memcpy(v.index.data(), "idx1", 4);
    // The size field is in bytes: four 4-byte words per chunk, so 16 bytes each.
    Put32(&v.index[4], static_cast<uint32_t>(entries.size() * 4));
    for (size_t i = 0; i < entries.size(); ++i)
        Put32(&v.index[8 + i * 4], entries[i]);
    // The sizes and counts the recorder writes at close.
    const uint32_t fps = std::max<uint32_t>(1, U32(&v.header[132]));
    // The RIFF size is the whole view's size less its 8-byte RIFF header.
    Put32(&v.header[4], static_cast<uint32_t>(v.Size() - 8));
    Put32(&v.header[48], static_cast<uint32_t>(videoFrames));
    Put32(&v.header[140], static_cast<uint32_t>(videoFrames));
    // The LIST size covers the movi tag and every whole chunk, from the data start to nDataEnd.
    Put32(&v.header[v.nDataStart - 4], v.nDataEnd - v.nDataStart);
    // For two-stream files, the value at 4360 decides whether the field is given the audio byte
    // total or the audio chunk count.
    if (v.nDataStart == 9892)
        Put32(&v.header[4356 + 32], static_cast<uint32_t>(U32(&v.header[4360]) == 1 ? audioBytes : audioChunks));
    (void)fps;
    return true;
}
