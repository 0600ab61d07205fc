/*
 * Encodes and decodes the relay protocol's records field by field over the qvdp Writer and Reader,
 * and holds the protocol's helpers for frame-type checks, login proofs, address classes and search
 * times. Each Put writes its fields in a fixed order and the matching Get reads them back in that
 * same order, so a field added to one must go into the other at the same place. Every Get clears
 * its record first, calls every read even after one has failed, and reports success through the
 * Reader's ok() state at the end. The proofs are HMAC-SHA256 over a label, both nonces and the
 * user, keyed with the upper-cased digest text.
 */
#include "components/xr/XrWire.h"

#include "platform/Text.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace xrw {

// Types outside this switch count as unknown, and the header says such frames are skipped by their
// length, so a new frame type needs a case here.
bool IsKnownType(uint16_t type)
{
    switch (type) {
    case HELLO: case LOGIN: case LOGIN_ANSWER: case HEARTBEAT: case FLOW:
    case DEVLIST_REQ: case DEVLIST_ANSWER: case DEVLIST_CHANGED: case DEVICE_STATE: case ALARM:
    case VIDEO_OPEN: case VIDEO_ANSWER: case VIDEO_FRAME: case VIDEO_CLOSE: case VIDEO_END:
    case PTZ_DIRECTION: case PTZ_ADVANCE: case PTZ_PRESET: case PRESET_LIST_REQ: case PRESET_LIST:
    case SEARCH_REQ: case SEARCH_ANSWER: case DAYMAP_REQ: case DAYMAP_ANSWER:
    case REPLAY_START: case REPLAY_ANSWER: case REPLAY_CTRL: case REPLAY_SEEK: case REPLAY_SPEED:
    case REPLAY_DATA: case REPLAY_END:
    case BYDATE_START: case BYDATE_CTRL: case BYDATE_SEEK: case BYDATE_SPEED: case BYDATE_DATA: case BYDATE_END:
    case DLOAD_START: case DLOAD_ANSWER: case DLOAD_STOP: case DLOAD_DATA: case DLOAD_END:
        return true;
    default:
        return false;
    }
}

// Matches exactly the types the header marks c->s; HEARTBEAT, which is sent both ways, is left
// out.
bool IsClientType(uint16_t type)
{
    switch (type) {
    case LOGIN: case FLOW: case DEVLIST_REQ: case VIDEO_OPEN: case VIDEO_CLOSE:
    case PTZ_DIRECTION: case PTZ_ADVANCE: case PTZ_PRESET: case PRESET_LIST_REQ:
    case SEARCH_REQ: case DAYMAP_REQ: case REPLAY_START: case REPLAY_CTRL: case REPLAY_SEEK: case REPLAY_SPEED:
    case BYDATE_START: case BYDATE_CTRL: case BYDATE_SEEK: case BYDATE_SPEED: case DLOAD_START: case DLOAD_STOP:
        return true;
    default:
        return false;
    }
}

void PutText(qvdp::Writer& w, const char* field, size_t fieldSize)
{
    // strnlen stops at fieldSize, so a field with no NUL writes at most fieldSize bytes and is not
    // read past its end.
    w.Str(std::string_view(field, strnlen(field, fieldSize)));
}

bool GetText(Reader& r, char* field, size_t fieldSize)
{
    // The longest text accepted is fieldSize - 1 bytes, which leaves room for the NUL; for
    // example, a 64-byte field takes up to 63 bytes, and a longer text leaves the Reader failed.
    std::string_view v = r.StrView(fieldSize - 1);
    if (!r.ok())
        return false;
    // Zeroing the whole field before the copy leaves the text NUL-terminated, with no bytes of an
    // earlier value behind it.
    std::memset(field, 0, fieldSize);
    std::memcpy(field, v.data(), v.size());
    return true;
}

void PutRequest(qvdp::Writer& w, const XrRequest& q)
{
    PutText(w, q.szDevKey);
    // szData goes out as its full fixed size of raw bytes, not as a length-prefixed text.
    w.I32(q.nStream).I32(q.nChannel).Raw(q.szData, sizeof q.szData).I32(q.nPresetOp).I32(q.nClientId);
}

bool GetRequest(Reader& r, XrRequest& q)
{
    // Clearing first keeps any field a failed read leaves unset at zero; GetText's result is not
    // checked because its failure also shows in the r.ok() returned below.
    std::memset(&q, 0, sizeof q);
    GetText(r, q.szDevKey);
    q.nStream = r.I32();
    q.nChannel = r.I32();
    r.Raw(q.szData, sizeof q.szData);
    q.szData[sizeof q.szData - 1] = '\0';   // a text in it always ends inside the field
    q.nPresetOp = r.I32();
    q.nClientId = r.I32();
    return r.ok();
}

void PutControl(qvdp::Writer& w, const XrControlRequest& q)
{
    PutText(w, q.szDevKey);
    w.I32(q.nStream).I32(q.nChannel).I32(q.nValue);
    PutText(w, q.szPath);
}

bool GetControl(Reader& r, XrControlRequest& q)
{
    std::memset(&q, 0, sizeof q);
    GetText(r, q.szDevKey);
    q.nStream = r.I32();
    q.nChannel = r.I32();
    q.nValue = r.I32();
    GetText(r, q.szPath);
    return r.ok();
}

void PutByDate(qvdp::Writer& w, const XrByDateRequest& q)
{
    PutText(w, q.szDevKey);
    w.I32(q.nChannel).I32(q.nValue).I32(q.nYear).I32(q.nMonth).I32(q.nDay).I32(q.nStartSecond);
}

bool GetByDate(Reader& r, XrByDateRequest& q)
{
    std::memset(&q, 0, sizeof q);
    GetText(r, q.szDevKey);
    q.nChannel = r.I32();
    q.nValue = r.I32();
    q.nYear = r.I32();
    q.nMonth = r.I32();
    q.nDay = r.I32();
    q.nStartSecond = r.I32();
    return r.ok();
}

void PutSearch(qvdp::Writer& w, const XrSearchRequest& q)
{
    PutText(w, q.szDevKey);
    w.I32(q.nStream).I32(q.nChannel).I32(q.nMedia).I32(q.nKind).I32(q.nWhere).I32(q.nPage);
    w.I64(q.nMinSize).I64(q.nMaxSize);
    PutText(w, q.szStart);
    PutText(w, q.szEnd);
    w.I32(q.nClientId);
}

bool GetSearch(Reader& r, XrSearchRequest& q)
{
    std::memset(&q, 0, sizeof q);
    GetText(r, q.szDevKey);
    q.nStream = r.I32();
    q.nChannel = r.I32();
    q.nMedia = r.I32();
    q.nKind = r.I32();
    q.nWhere = r.I32();
    q.nPage = r.I32();
    q.nMinSize = r.I64();
    q.nMaxSize = r.I64();
    // The start and end texts come after the two 64-bit size bounds, the same order PutSearch
    // writes them.
    GetText(r, q.szStart);
    GetText(r, q.szEnd);
    q.nClientId = r.I32();
    return r.ok();
}

// nDevType comes first, ahead of the four texts, unlike the request records, which start with the
// device key.
void PutItem(qvdp::Writer& w, const XrDeviceItem& it)
{
    w.I32(it.nDevType);
    PutText(w, it.szIPAddr);
    PutText(w, it.szDevName);
    PutText(w, it.szDevSN);
    PutText(w, it.szOwnerMac);
    w.I32(it.nParentIndex).I32(it.nOwnIndex).I32(it.nState).I32(it.nMainStream);
}

bool GetItem(Reader& r, XrDeviceItem& it)
{
    std::memset(&it, 0, sizeof it);
    it.nDevType = r.I32();
    GetText(r, it.szIPAddr);
    GetText(r, it.szDevName);
    GetText(r, it.szDevSN);
    GetText(r, it.szOwnerMac);
    it.nParentIndex = r.I32();
    it.nOwnIndex = r.I32();
    it.nState = r.I32();
    it.nMainStream = r.I32();
    return r.ok();
}

void PutAlarm(qvdp::Writer& w, const AlarmInfoRecord& a)
{
    w.I32(a.nYear).I32(a.nMonth).I32(a.nDay).I32(a.nDayOfWeek).I32(a.nHour).I32(a.nMinute).I32(a.nSecond);
    w.I32(a.nAlarmType).I32(a.nAlarmState).I32(a.nReserved);
    PutText(w, a.szAlarmInfo);
}

bool GetAlarm(Reader& r, AlarmInfoRecord& a)
{
    std::memset(&a, 0, sizeof a);
    a.nYear = r.I32();
    a.nMonth = r.I32();
    a.nDay = r.I32();
    a.nDayOfWeek = r.I32();
    a.nHour = r.I32();
    a.nMinute = r.I32();
    a.nSecond = r.I32();
    a.nAlarmType = r.I32();
    a.nAlarmState = r.I32();
    a.nReserved = r.I32();
    GetText(r, a.szAlarmInfo);
    return r.ok();
}

void PutParams(qvdp::Writer& w, const VideoParamRecord* v, const AudioParamRecord* a)
{
    // A record with an empty codec name is sent as an empty blob, the same as a null pointer, so
    // the reader treats both as absent.
    if (v && v->szCodec[0])
        w.Blob(v, sizeof *v);
    else
        w.Blob(nullptr, 0);
    if (a && a->szCodec[0])
        w.Blob(a, sizeof *a);
    else
        w.Blob(nullptr, 0);
}

bool GetParams(Reader& r, VideoParamRecord& v, bool& hasVideo, AudioParamRecord& a, bool& hasAudio)
{
    std::memset(&v, 0, sizeof v);
    std::memset(&a, 0, sizeof a);
    // Each blob is read with its record's size as the limit; a non-empty blob of any other length
    // fails the whole call, for example a video blob one byte shorter than VideoParamRecord.
    std::string_view bv = r.StrView(sizeof v);
    std::string_view ba = r.StrView(sizeof a);
    if (!r.ok() || (!bv.empty() && bv.size() != sizeof v) || (!ba.empty() && ba.size() != sizeof a))
        return false;
    hasVideo = !bv.empty();
    hasAudio = !ba.empty();
    if (hasVideo) {
        std::memcpy(&v, bv.data(), sizeof v);
        // The codec name is forced to end inside its field because the bytes come straight from
        // the peer.
        v.szCodec[sizeof v.szCodec - 1] = '\0';
        // nHeaderLen is checked against the capacity of abHeader so that later uses of it stay
        // inside the array; a negative or larger value fails the call.
        if (v.nHeaderLen < 0 || v.nHeaderLen > static_cast<int32_t>(sizeof v.abHeader))
            return false;
        // A peer's frame rate outside what a camera gives reads as the usual one.
        if (v.nFrameRate < 1 || v.nFrameRate > 120)
            v.nFrameRate = 25;
        // A blob whose codec name is empty reports no video even though it was present, which
        // matches how PutParams sends an absent record; for example, a rate of 0 or 240 has
        // already become 25 by here, while 30 is kept.
        hasVideo = v.szCodec[0] != '\0';
    }
    if (hasAudio) {
        std::memcpy(&a, ba.data(), sizeof a);
        a.szCodec[sizeof a.szCodec - 1] = '\0';
        hasAudio = a.szCodec[0] != '\0';
    }
    return true;
}

namespace {

std::string Hmac(std::string_view key, std::string_view data)
{
    // EVP_MAX_MD_SIZE fits any digest; for SHA-256, HMAC sets len to 32, the kProofSize.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string Proof(const char* label, std::string_view digestHex, const unsigned char* first, const unsigned char* second,
                  std::string_view user)
{
    // The data is the label, then exactly kNonceSize raw bytes of each nonce, then the user; the
    // nonces are appended by length, not as C strings.
    std::string data = label;
    data.append(reinterpret_cast<const char*>(first), kNonceSize);
    data.append(reinterpret_cast<const char*>(second), kNonceSize);
    data.append(user);
    // The key is the upper-cased digest text, so a digest given in lower-case hex yields the same
    // proof.
    return Hmac(AsciiUpper(digestHex), data);
}
} // namespace

std::string ClientProof(std::string_view digestHex, const unsigned char serverNonce[kNonceSize],
                        const unsigned char clientNonce[kNonceSize], std::string_view user)
{
    return Proof("QVRL-LOGIN", digestHex, serverNonce, clientNonce, user);
}

std::string ServerProof(std::string_view digestHex, const unsigned char serverNonce[kNonceSize],
                        const unsigned char clientNonce[kNonceSize], std::string_view user)
{
    // The swapped nonce order and the different label make the server's proof differ from the
    // client's for the same inputs, so one cannot be sent back as the other.
    return Proof("QVRL-ANSWER", digestHex, clientNonce, serverNonce, user);
}

bool IsInnerAddress(uint32_t addrNetOrder)
{
    uint32_t a = ntohl(addrNetOrder);
    return (a >> 24) == 10 || (a >> 24) == 127 || (a >> 20) == ((172u << 4) | 1) || (a >> 16) == ((192u << 8) | 168) ||
           (a >> 16) == ((169u << 8) | 254);
}

void FormatSearchTime(const SYSTEMTIME& t, char out[30])
{
    // Each value is taken modulo its digit width, so the text never exceeds 19 characters plus the
    // NUL; for example, a year of 12345 prints as 2345.
    std::snprintf(out, 30, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear % 10000u, t.wMonth % 100u, t.wDay % 100u,
                  t.wHour % 100u, t.wMinute % 100u, t.wSecond % 100u);
}

} // namespace xrw
