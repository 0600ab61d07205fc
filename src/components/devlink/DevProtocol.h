// Wire format of the QV device protocol (docs/protocols/device-protocol.md): 16-byte frame
// headers, typed payload fields, the login digest and an incremental frame reader that refuses
// malformed input. Shared by the command channel, the media pull and the device simulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvdp {

constexpr uint32_t kMagic = 0x50445651;        // bytes "QVDP"
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 16;
constexpr uint32_t kMaxPayload = 4u << 20;    // larger frames are malformed
constexpr size_t kNonceSize = 16;
constexpr size_t kDigestSize = 32;            // HMAC-SHA256
constexpr int kDefaultCommandPort = 8091;
constexpr uint32_t kFileChunk = 32768;
constexpr size_t kVideoParamSize = 536;
constexpr size_t kAudioParamSize = 276;

enum FrameType : uint16_t {
    // session
    HELLO = 0x0001,          // dev->cli: u32 version, nonce[16], str model, str serial
    LOGIN = 0x0002,          // cli->dev: str user, digest[32]
    LOGIN_ANSWER = 0x0003,   // dev->cli: i32 result, u32 device type, u32 channel count
    HEARTBEAT = 0x0004,      // both ways, empty; the device echoes the client's
    LOGOUT = 0x0005,         // cli->dev, empty
    TIME_SYNC = 0x0006,      // cli->dev: i64 local wall clock seconds, i32 diff seconds
    // commands and reports
    AUX = 0x0010,            // cli->dev: str message type, u32 code, i32 value, str text
    AUX_ANSWER = 0x0011,     // dev->cli: u32 code, i32 result, str text
    STATUS = 0x0012,         // dev->cli: i32 status code, str text
    ALARM = 0x0013,          // dev->cli: 168-byte alarm block
    PTZ = 0x0014,            // cli->dev: blob bytes (zero bytes allowed)
    PTZ_ANSWER = 0x0015,     // dev->cli: u32 code, i32 result, str text
    IFRAME = 0x0016,         // cli->dev: u32 stream (0 main, 1 sub)
    // talk and broadcast
    TALK_START = 0x0020,     // cli->dev, empty
    TALK_STOP = 0x0021,      // cli->dev, empty
    TALK_AUDIO = 0x0022,     // dev->cli: blob packet (20-byte header + G.711); cli->dev: blob G.711
    TALK_PARAM = 0x0023,     // dev->cli: str XML talk answer
    BCAST_START = 0x0024,    // cli->dev: u32 codec, u32 rate, u32 bits, u32 channels
    BCAST_STOP = 0x0025,     // cli->dev, empty
    BCAST_AUDIO = 0x0026,    // cli->dev: blob audio
    // files
    FILE_PUT = 0x0030,       // cli->dev: u32 kind, u64 size, str name
    FILE_DATA = 0x0031,      // both: u64 offset, blob data
    FILE_END = 0x0032,       // both: i32 result (0 complete)
    FILE_ACK = 0x0033,       // dev->cli: i32 result, u64 bytes stored so far
    FILE_GET = 0x0034,       // cli->dev: u32 kind, str remote path
    FILE_INFO = 0x0035,      // dev->cli: i32 result, u64 size
    FILE_ABORT = 0x0036,     // cli->dev, empty: stop the running download
    // replay and download by time
    REPLAY_FILE = 0x0040,    // cli->dev: str remote path
    REPLAY_TIME = 0x0041,    // cli->dev: u32 channel, str start time
    REPLAY_CONTROL = 0x0042, // cli->dev: u32 channel, i32 command, i32 value, str time
    REPLAY_PARAM = 0x0043,   // dev->cli: u32 kind, str XML parameters
    REPLAY_DATA = 0x0044,    // dev->cli: u32 flag, f64 position ms, blob packet (20-byte header + payload)
    REPLAY_STATE = 0x0045,   // dev->cli: i32 type, i32 value
    DOWNLOAD_TIME = 0x0046,  // cli->dev: u32 channel, str start, str end -> FILE_INFO, FILE_DATA.., FILE_END
    DOWNLOAD_TIME_STOP = 0x0047, // cli->dev: u32 channel
    // live media (a connection of its own)
    MEDIA_OPEN = 0x0050,     // cli->dev: str stream path
    MEDIA_DESC = 0x0051,     // dev->cli: i32 result, video[536], audio[276]
    MEDIA_FRAME = 0x0052,    // dev->cli: u32 kind, u32 flags, f64 time ms, blob data
    MEDIA_CLOSE = 0x0053,    // cli->dev, empty
    // device search, one frame per UDP datagram (docs/protocols/device-search.md)
    SEARCH_REQUEST = 0x0100, // cli->broadcast, empty
    SEARCH_REPLY = 0x0101,   // dev->cli: nonce[16], then the device's fields (see the document)
    SET_NETWORK = 0x0102,    // cli->broadcast: str mac, str serial, str user, body, digest[32]
    SET_NETWORK_ANSWER = 0x0103, // dev->cli: str mac, i32 result
    FACTORY_RESET = 0x0104,  // cli->broadcast: str mac, str serial, str user, digest[32]
    FACTORY_RESET_ANSWER = 0x0105, // dev->cli: str mac, i32 result
};

// LOGIN_ANSWER results.
constexpr int32_t kLoginOk = 0;
constexpr int32_t kLoginRefused = 1;

struct FrameHeader {
    uint32_t magic;
    uint16_t type;
    uint16_t channel;   // 0 the device; NVR channel or media stream where a frame says so
    uint32_t seq;       // request number; answers carry the request's
    uint32_t length;    // payload bytes
};

// Builds one frame.
class Writer {
public:
    // The magic names the protocol: the relay protocol shares this framing under its own.
    explicit Writer(uint16_t type, uint16_t channel = 0, uint32_t seq = 0, uint32_t magic = kMagic);
    Writer& U32(uint32_t v);
    Writer& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    Writer& U64(uint64_t v);
    Writer& I64(int64_t v) { return U64(static_cast<uint64_t>(v)); }
    Writer& F64(double v);
    Writer& Raw(const void* p, size_t n);        // fixed-size field, no length
    Writer& Str(std::string_view s);              // u32 length + bytes
    Writer& Blob(const void* p, size_t n) { return Str(std::string_view(static_cast<const char*>(p), n)); }
    // The whole frame with its header; empty when the payload exceeds kMaxPayload.
    std::string Finish();

private:
    std::string m_buf;
};

// Reads the fields of one payload; every read checks the bounds and a failed read leaves ok()
// false for good.
class Reader {
public:
    Reader(const char* p, size_t n) : m_p(p), m_n(n) {}
    uint32_t U32();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint64_t U64();
    int64_t I64() { return static_cast<int64_t>(U64()); }
    double F64();
    bool Raw(void* out, size_t n);
    std::string Str(size_t maxLen = kMaxPayload);
    std::string_view StrView(size_t maxLen = kMaxPayload);
    bool ok() const { return m_ok; }
    bool AtEnd() const { return m_ok && m_pos == m_n; }

private:
    bool Take(size_t n);
    const char* m_p;
    size_t m_n;
    size_t m_pos = 0;
    bool m_ok = true;
};

// Splits a byte stream into frames. Feed() appends; Next() gives one whole frame at a time.
class FrameReader {
public:
    enum Result { NEED_MORE, FRAME, BAD };
    explicit FrameReader(uint32_t magic = kMagic) : m_magic(magic) {}
    void Feed(const char* p, size_t n) { m_buf.append(p, n); }
    // FRAME: header and payload filled; BAD: wrong magic or oversized length (the connection
    // must be closed); NEED_MORE: wait for bytes.
    Result Next(FrameHeader& header, std::string& payload);
    size_t Buffered() const { return m_buf.size() - m_pos; }

private:
    uint32_t m_magic;
    std::string m_buf;
    size_t m_pos = 0;
};

bool DecodeHeader(const char* p, FrameHeader& h, uint32_t magic = kMagic);

// HMAC-SHA256(key = password, data = "QVDP-LOGIN" + nonce + user).
std::string LoginDigest(std::string_view password, const unsigned char nonce[kNonceSize], std::string_view user);
// HMAC-SHA256(key = password, data = "QVDP-SEARCH" + nonce + mac + body): the device search's
// network change and reset requests.
std::string SearchDigest(std::string_view password, const unsigned char nonce[kNonceSize], std::string_view mac,
                         std::string_view body);
bool DigestEqual(std::string_view a, std::string_view b);   // constant time
void RandomBytes(unsigned char* out, size_t n);

// The 20-byte header of talk and replay packets: u16 sequence @8, u16 payload size @10,
// u8 stream kind @14, u32 order @16.
constexpr size_t kPacketHeaderSize = 20;
std::string MakePacket(uint16_t seq, uint8_t kind, uint32_t order, const void* payload, size_t n);

} // namespace qvdp
