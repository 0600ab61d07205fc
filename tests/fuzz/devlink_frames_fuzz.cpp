// The device protocol as a client reads it: a byte stream split into frames (in pieces of any
// size) and every frame decoded and checked as the command session and the media pull do.
#include "components/devlink/DeviceFrame.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses how the stream is cut into reads.
    size_t step = 1 + data[0] % 64;
    qvdp::FrameReader reader;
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
            DeviceFrame f;
            if (DecodeDeviceFrame(h, payload, f) && f.type == qvdp::ALARM && f.alarm.szAlarmInfo[127] != '\0')
                __builtin_trap();   // an alarm text must come out zero-ended
        }
    }
    return 0;
}
