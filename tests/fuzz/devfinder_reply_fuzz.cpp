// A device's answer to the search, as the search control reads one datagram: the frame header,
// then the reply fields into a SearchRecord whose texts must stay within their fields.
#include "components/devfinder/SearchReply.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < qvdp::kHeaderSize)
        return 0;
    qvdp::FrameHeader h;
    if (!qvdp::DecodeHeader(reinterpret_cast<const char*>(data), h) || h.length != size - qvdp::kHeaderSize)
        return 0;
    std::string payload(reinterpret_cast<const char*>(data) + qvdp::kHeaderSize, h.length);
    SearchReply reply;
    if (!ParseSearchReply(payload, "default-pw", reply))
        return 0;
    const SearchRecord& r = reply.record;
    if (strnlen(r.szSerialNo, sizeof r.szSerialNo) == sizeof r.szSerialNo || strnlen(r.szIPAddr, sizeof r.szIPAddr) == sizeof r.szIPAddr ||
        strnlen(r.szModel, sizeof r.szModel) == sizeof r.szModel || strnlen(r.szDNS2, sizeof r.szDNS2) == sizeof r.szDNS2)
        __builtin_trap();   // a text filled its field without its zero
    return 0;
}
