// Wire format of the relay protocol (docs/protocols/relay-protocol.md): the device protocol's
// 16-byte frame header under the magic "QVRL", frame types of its own, and one small codec for the
// library's records (fixed little-endian fields, length-prefixed texts and blobs, every read
// bounds-checked). Shared by both roles of the library, its tests and its fuzz target.
#pragma once

#include "components/devlink/DevProtocol.h"
#include "components/xr/XR.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace xrw {

constexpr uint32_t kMagic = 0x4C525651;        // bytes "QVRL"
constexpr uint32_t kMajor = 1;
constexpr uint32_t kMinor = 1;   // 1.1: FLOW
constexpr size_t kNonceSize = 16;
constexpr size_t kProofSize = 32;             // HMAC-SHA256
constexpr size_t kMaxUser = 63;
constexpr size_t kMaxMac = 17;
constexpr size_t kMaxDeviceItems = 10000;

// Link timing (milliseconds of Clock): a heartbeat after this long without sending, the link lost
// after this long without receiving anything.
constexpr uint64_t kHeartbeatMs = 5000;
constexpr uint64_t kLinkLostMs = 15000;
// A login check not answered in this time refuses; a refusal goes out after this delay.
constexpr uint64_t kLoginCheckMs = 5000;
constexpr uint64_t kRefusalDelayMs = 1000;

// LOGIN_ANSWER results.
enum : int32_t { kLoginOk = 0, kLoginRefused = 1, kLoginVersion = 2, kLoginFull = 3 };

enum FrameType : uint16_t {
    HELLO = 0x0001,            // s->c
    LOGIN = 0x0002,            // c->s
    LOGIN_ANSWER = 0x0003,     // s->c
    HEARTBEAT = 0x0004,        // both
    FLOW = 0x0005,             // c->s: hold or release one request's replayed frames or data
    DEVLIST_REQ = 0x0010,      // c->s
    DEVLIST_ANSWER = 0x0011,   // s->c
    DEVLIST_CHANGED = 0x0012,  // s->c
    DEVICE_STATE = 0x0013,     // s->c
    ALARM = 0x0014,            // s->c
    VIDEO_OPEN = 0x0020,       // c->s
    VIDEO_ANSWER = 0x0021,     // s->c
    VIDEO_FRAME = 0x0022,      // s->c
    VIDEO_CLOSE = 0x0023,      // c->s
    VIDEO_END = 0x0024,        // s->c
    PTZ_DIRECTION = 0x0030,    // c->s
    PTZ_ADVANCE = 0x0031,      // c->s
    PTZ_PRESET = 0x0032,       // c->s
    PRESET_LIST_REQ = 0x0033,  // c->s
    PRESET_LIST = 0x0034,      // s->c
    SEARCH_REQ = 0x0040,       // c->s
    SEARCH_ANSWER = 0x0041,    // s->c
    DAYMAP_REQ = 0x0042,       // c->s
    DAYMAP_ANSWER = 0x0043,    // s->c
    REPLAY_START = 0x0050,     // c->s
    REPLAY_ANSWER = 0x0051,    // s->c
    REPLAY_CTRL = 0x0052,      // c->s
    REPLAY_SEEK = 0x0053,      // c->s
    REPLAY_SPEED = 0x0054,     // c->s
    REPLAY_DATA = 0x0055,      // s->c
    REPLAY_END = 0x0056,       // s->c
    BYDATE_START = 0x0060,     // c->s
    BYDATE_CTRL = 0x0061,      // c->s
    BYDATE_SEEK = 0x0062,      // c->s
    BYDATE_SPEED = 0x0063,     // c->s
    BYDATE_DATA = 0x0064,      // s->c
    BYDATE_END = 0x0065,       // s->c
    DLOAD_START = 0x0070,      // c->s
    DLOAD_ANSWER = 0x0071,     // s->c
    DLOAD_STOP = 0x0072,       // c->s
    DLOAD_DATA = 0x0073,       // s->c
    DLOAD_END = 0x0074,        // s->c
};

// True for the types this version knows (others are skipped by their length).
bool IsKnownType(uint16_t type);
// True for the types only a client sends (requests, controls, the login, FLOW).
bool IsClientType(uint16_t type);

// FLOW payload: hold or release the request named by the frame's sequence.
enum : uint32_t { kFlowRelease = 0, kFlowHold = 1 };

class Writer : public qvdp::Writer {
public:
    explicit Writer(uint16_t type, uint32_t seq = 0) : qvdp::Writer(type, 0, seq, kMagic) {}
};
using qvdp::Reader;

// Texts of fixed record fields: written up to their NUL, read back only when they fit with their
// NUL (a longer text fails the read).
void PutText(qvdp::Writer& w, const char* field, size_t fieldSize);
bool GetText(Reader& r, char* field, size_t fieldSize);
template <size_t N>
void PutText(qvdp::Writer& w, const char (&field)[N]) { PutText(w, field, N); }
template <size_t N>
bool GetText(Reader& r, char (&field)[N]) { return GetText(r, field, N); }

void PutRequest(qvdp::Writer& w, const XrRequest& q);
bool GetRequest(Reader& r, XrRequest& q);
void PutControl(qvdp::Writer& w, const XrControlRequest& q);
bool GetControl(Reader& r, XrControlRequest& q);
void PutByDate(qvdp::Writer& w, const XrByDateRequest& q);
bool GetByDate(Reader& r, XrByDateRequest& q);
void PutSearch(qvdp::Writer& w, const XrSearchRequest& q);
bool GetSearch(Reader& r, XrSearchRequest& q);
void PutItem(qvdp::Writer& w, const XrDeviceItem& it);
bool GetItem(Reader& r, XrDeviceItem& it);
void PutAlarm(qvdp::Writer& w, const AlarmInfoRecord& a);
bool GetAlarm(Reader& r, AlarmInfoRecord& a);
// Parameter records as blobs: empty when absent (null or an empty codec name), else whole.
void PutParams(qvdp::Writer& w, const VideoParamRecord* v, const AudioParamRecord* a);
// present is set per record; false when a blob has a length other than 0 or the record's size.
bool GetParams(Reader& r, VideoParamRecord& v, bool& hasVideo, AudioParamRecord& a, bool& hasAudio);

// The login proofs: HMAC-SHA256 keyed with the upper-case password digest text. The client's over
// the server's nonce, its own and the user; the server's back over the nonces the other way.
std::string ClientProof(std::string_view digestHex, const unsigned char serverNonce[kNonceSize],
                        const unsigned char clientNonce[kNonceSize], std::string_view user);
std::string ServerProof(std::string_view digestHex, const unsigned char serverNonce[kNonceSize],
                        const unsigned char clientNonce[kNonceSize], std::string_view user);

// A private, loopback or link-local IPv4 address (network byte order).
bool IsInnerAddress(uint32_t addrNetOrder);

// Times of a record search: "YYYY-MM-DD HH:MM:SS".
void FormatSearchTime(const SYSTEMTIME& t, char out[30]);

} // namespace xrw
