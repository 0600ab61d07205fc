// The relay protocol as both ends read it: a byte stream split into "QVRL" frames (in pieces of
// any size) and each frame's payload read with the record readers the library uses for its
// type, with the library's rule that the fields fill the payload exactly.
#include "components/xr/XrWire.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

void Check(bool zeroEnded)
{
    if (!zeroEnded)
        __builtin_trap();   // a text read into a record must end inside its field
}

void ReadPayload(const qvdp::FrameHeader& h, const std::string& payload)
{
    xrw::Reader r(payload.data(), payload.size());
    switch (h.type) {
    case xrw::PTZ_DIRECTION: case xrw::PTZ_ADVANCE: case xrw::PTZ_PRESET: case xrw::PRESET_LIST_REQ:
    case xrw::REPLAY_START: case xrw::DLOAD_START: case xrw::REPLAY_END: case xrw::DLOAD_END: {
        XrRequest q;
        if (xrw::GetRequest(r, q) && r.AtEnd())
            Check(memchr(q.szDevKey, 0, sizeof q.szDevKey) && memchr(q.szData, 0, sizeof q.szData));
        break;
    }
    case xrw::REPLAY_CTRL: case xrw::REPLAY_SEEK: case xrw::REPLAY_SPEED: case xrw::DLOAD_STOP: {
        XrControlRequest q;
        if (xrw::GetControl(r, q) && r.AtEnd())
            Check(memchr(q.szDevKey, 0, sizeof q.szDevKey) && memchr(q.szPath, 0, sizeof q.szPath));
        break;
    }
    case xrw::DAYMAP_REQ: case xrw::BYDATE_START: case xrw::BYDATE_CTRL: case xrw::BYDATE_SEEK:
    case xrw::BYDATE_SPEED: case xrw::BYDATE_END: {
        XrByDateRequest q;
        if (xrw::GetByDate(r, q) && r.AtEnd())
            Check(memchr(q.szDevKey, 0, sizeof q.szDevKey) != nullptr);
        break;
    }
    case xrw::SEARCH_REQ: {
        XrSearchRequest q;
        if (xrw::GetSearch(r, q) && r.AtEnd())
            Check(memchr(q.szStart, 0, sizeof q.szStart) && memchr(q.szEnd, 0, sizeof q.szEnd));
        break;
    }
    case xrw::DEVLIST_ANSWER: {
        r.I32();
        uint32_t count = r.U32();
        if (count > xrw::kMaxDeviceItems)
            break;
        for (uint32_t i = 0; i < count && r.ok(); ++i) {
            XrDeviceItem it;
            if (xrw::GetItem(r, it))
                Check(memchr(it.szIPAddr, 0, sizeof it.szIPAddr) && memchr(it.szDevName, 0, sizeof it.szDevName) &&
                      memchr(it.szDevSN, 0, sizeof it.szDevSN) && memchr(it.szOwnerMac, 0, sizeof it.szOwnerMac));
        }
        break;
    }
    case xrw::ALARM: {
        char key[kXrKeyLen];
        xrw::GetText(r, key);
        r.I32();
        AlarmInfoRecord a;
        if (xrw::GetAlarm(r, a) && r.AtEnd())
            Check(memchr(a.szAlarmInfo, 0, sizeof a.szAlarmInfo) != nullptr);
        break;
    }
    case xrw::VIDEO_ANSWER: case xrw::REPLAY_ANSWER: {
        r.I32();
        if (h.type == xrw::VIDEO_ANSWER)
            r.U32();
        char key[kXrKeyLen];
        xrw::GetText(r, key);
        r.I32();
        r.I32();
        VideoParamRecord v;
        AudioParamRecord a;
        bool hv = false, ha = false;
        if (r.ok() && xrw::GetParams(r, v, hv, a, ha)) {
            Check(memchr(v.szCodec, 0, sizeof v.szCodec) && memchr(a.szCodec, 0, sizeof a.szCodec));
            if (hv && (v.nFrameRate < 1 || v.nFrameRate > 120 || v.nHeaderLen < 0 ||
                       v.nHeaderLen > static_cast<int32_t>(sizeof v.abHeader)))
                __builtin_trap();   // what a reader of the record relies on
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t step = 1 + data[0] % 64;
    qvdp::FrameReader reader(xrw::kMagic);
    qvdp::FrameHeader h;
    std::string payload;
    for (size_t pos = 1; pos < size; pos += step) {
        size_t n = size - pos < step ? size - pos : step;
        reader.Feed(reinterpret_cast<const char*>(data + pos), n);
        for (;;) {
            auto r = reader.Next(h, payload);
            if (r == qvdp::FrameReader::BAD)
                return 0;   // the connection would be closed here
            if (r == qvdp::FrameReader::NEED_MORE)
                break;
            if (h.magic != xrw::kMagic)
                __builtin_trap();
            ReadPayload(h, payload);
        }
    }
    return 0;
}
