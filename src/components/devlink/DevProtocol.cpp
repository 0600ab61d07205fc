/*
 * Encodes and decodes the device protocol's little-endian frames. Writer reserves the 16-byte
 * header (magic @0, type @4, channel @6, seq @8, length @12) and fills the length only in Finish.
 * Reader walks a payload with bounds checks whose failure sticks. FrameReader buffers a byte
 * stream and cuts whole frames from it using DecodeHeader. The HMAC-SHA256 digests, the
 * constant-time compare and MakePacket's 20-byte packets round out the helpers.
 */
#include "components/devlink/DevProtocol.h"

#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <random>

namespace qvdp {

namespace {
// Writes the least significant byte first, so 0x01020304 is stored as 04 03 02 01; GetU32 reverses
// this.
void PutU32(char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint32_t GetU32(const char* p)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return v;
}
uint16_t GetU16(const char* p)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
}

std::string Hmac(std::string_view key, std::string_view data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
}
} // namespace

// The length field at offset 12 stays zero until Finish knows the payload size.
Writer::Writer(uint16_t type, uint16_t channel, uint32_t seq, uint32_t magic)
{
    m_buf.resize(kHeaderSize);
    PutU32(&m_buf[0], magic);
    m_buf[4] = static_cast<char>(type & 0xFF);
    m_buf[5] = static_cast<char>(type >> 8);
    m_buf[6] = static_cast<char>(channel & 0xFF);
    m_buf[7] = static_cast<char>(channel >> 8);
    PutU32(&m_buf[8], seq);
}

Writer& Writer::U32(uint32_t v)
{
    char b[4];
    PutU32(b, v);
    m_buf.append(b, 4);
    return *this;
}

// Writes the low word first, so the eight bytes are little-endian as a whole.
Writer& Writer::U64(uint64_t v)
{
    U32(static_cast<uint32_t>(v & 0xFFFFFFFFu));
    return U32(static_cast<uint32_t>(v >> 32));
}

// Sends the double's raw bit pattern; Reader::F64 copies it back the same way.
Writer& Writer::F64(double v)
{
    uint64_t u;
    std::memcpy(&u, &v, 8);
    return U64(u);
}

Writer& Writer::Raw(const void* p, size_t n)
{
    m_buf.append(static_cast<const char*>(p), n);
    return *this;
}

// Writes a u32 byte count and then the bytes; Blob uses the same layout.
Writer& Writer::Str(std::string_view s)
{
    U32(static_cast<uint32_t>(s.size()));
    m_buf.append(s.data(), s.size());
    return *this;
}

// Moves the buffer out, so a Writer builds one frame only. An empty return means the payload
// exceeded kMaxPayload and must not be sent.
std::string Writer::Finish()
{
    size_t payload = m_buf.size() - kHeaderSize;
    if (payload > kMaxPayload)
        return std::string();
    PutU32(&m_buf[12], static_cast<uint32_t>(payload));
    return std::move(m_buf);
}

bool Reader::Take(size_t n)
{
    // Written as n > m_n - m_pos so the check cannot overflow. Once m_ok is false, every later
    // read fails too.
    if (!m_ok || n > m_n - m_pos) {
        m_ok = false;
        return false;
    }
    return true;
}

uint32_t Reader::U32()
{
    // Returns 0 on failure, so callers tell a real zero apart by checking ok().
    if (!Take(4))
        return 0;
    uint32_t v = GetU32(m_p + m_pos);
    m_pos += 4;
    return v;
}

uint64_t Reader::U64()
{
    uint64_t lo = U32();
    uint64_t hi = U32();
    return lo | (hi << 32);
}

double Reader::F64()
{
    uint64_t u = U64();
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}

bool Reader::Raw(void* out, size_t n)
{
    if (!Take(n))
        return false;
    std::memcpy(out, m_p + m_pos, n);
    m_pos += n;
    return true;
}

// The view points into the caller's payload and is valid only while that payload lives. For
// example, a length of 10 with 6 bytes left fails and leaves ok() false.
std::string_view Reader::StrView(size_t maxLen)
{
    uint32_t len = U32();
    if (!m_ok || len > maxLen || !Take(len)) {
        m_ok = false;
        return std::string_view();
    }
    std::string_view v(m_p + m_pos, len);
    m_pos += len;
    return v;
}

std::string Reader::Str(size_t maxLen) { return std::string(StrView(maxLen)); }

// Reads 16 bytes without a bounds check, so the caller must have kHeaderSize bytes. h is filled
// even when the result is false.
bool DecodeHeader(const char* p, FrameHeader& h, uint32_t magic)
{
    h.magic = GetU32(p);
    h.type = GetU16(p + 4);
    h.channel = GetU16(p + 6);
    h.seq = GetU32(p + 8);
    h.length = GetU32(p + 12);
    return h.magic == magic && h.length <= kMaxPayload;
}

FrameReader::Result FrameReader::Next(FrameHeader& header, std::string& payload)
{
    if (m_buf.size() - m_pos < kHeaderSize)
        return NEED_MORE;
    if (!DecodeHeader(m_buf.data() + m_pos, header, m_magic))
        return BAD;
    // For example, with 20 bytes buffered and a length of 8, 16 + 8 = 24 bytes are needed, so the
    // reader waits.
    if (m_buf.size() - m_pos - kHeaderSize < header.length)
        return NEED_MORE;
    // The payload is copied out so the consumed bytes can be erased later without invalidating it.
    payload.assign(m_buf.data() + m_pos + kHeaderSize, header.length);
    m_pos += kHeaderSize + header.length;
    // Drop consumed bytes once they dominate the buffer, so it never grows without bound.
    if (m_pos > 65536 && m_pos * 2 > m_buf.size()) {
        m_buf.erase(0, m_pos);
        m_pos = 0;
    }
    return FRAME;
}

// There is no separator between the fields: the nonce's fixed kNonceSize length marks where the
// user name begins.
std::string LoginDigest(std::string_view password, const unsigned char nonce[kNonceSize], std::string_view user)
{
    std::string data = "QVDP-LOGIN";
    data.append(reinterpret_cast<const char*>(nonce), kNonceSize);
    data.append(user);
    return Hmac(password, data);
}

std::string SearchDigest(std::string_view password, const unsigned char nonce[kNonceSize], std::string_view mac,
                         std::string_view body)
{
    std::string data = "QVDP-SEARCH";
    data.append(reinterpret_cast<const char*>(nonce), kNonceSize);
    data.append(mac);
    data.append(body);
    return Hmac(password, data);
}

bool DigestEqual(std::string_view a, std::string_view b)
{
    // Unequal lengths fail at once; for equal lengths CRYPTO_memcmp takes the same time wherever
    // the bytes differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void RandomBytes(unsigned char* out, size_t n)
{
    // When OpenSSL's generator fails, std::random_device fills the bytes instead, keeping the low
    // byte of each call.
    if (RAND_bytes(out, static_cast<int>(n)) == 1)
        return;
    std::random_device rd;
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(rd());
}

std::string MakePacket(uint16_t seq, uint8_t kind, uint32_t order, const void* payload, size_t n)
{
    std::string p(kPacketHeaderSize, '\0');
    p[8] = static_cast<char>(seq & 0xFF);
    p[9] = static_cast<char>(seq >> 8);
    // The size field is capped at 0xFFFF while the whole payload is still appended; bytes 0-7,
    // 12-13 and 15 stay zero.
    uint16_t size = static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
    p[10] = static_cast<char>(size & 0xFF);
    p[11] = static_cast<char>(size >> 8);
    p[14] = static_cast<char>(kind);
    PutU32(&p[16], order);
    p.append(static_cast<const char*>(payload), n);
    return p;
}

} // namespace qvdp
