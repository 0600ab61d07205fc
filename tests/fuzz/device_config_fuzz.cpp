// A device's answer with its own parameters (1040) and its refusal of new ones (1041), as the
// configuration screen reads them. What parses goes back to the device in a request that, read
// the same way, gives the same parameters; a refusal names a parameter or nothing.
#include "components/devicesetup/DeviceConfigParams.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool Same(const DeviceConfigParams& a, const DeviceConfigParams& b)
{
    return a.mainResolution == b.mainResolution && a.mainFrameRate == b.mainFrameRate && a.mainBitRate == b.mainBitRate &&
           a.subResolution == b.subResolution && a.subFrameRate == b.subFrameRate && a.subBitRate == b.subBitRate &&
           a.title == b.title && a.timeZone == b.timeZone && a.cmdPort == b.cmdPort && a.videoPort == b.videoPort &&
           a.webPort == b.webPort;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = bytes.substr(0, bytes.find('\0'));

    DeviceConfigParams p;
    const char* why = nullptr;
    if (ParseDeviceConfig(text.c_str(), p, &why)) {
        std::string request = DeviceConfigRequest(p);
        // The request's attributes, read as an answer.
        request.replace(0, 14, "<RESPONSE_PARAM");
        DeviceConfigParams back;
        if (!ParseDeviceConfig(request.c_str(), back) || !Same(p, back))
            __builtin_trap();
    } else if (!why) {
        __builtin_trap();
    }

    const std::string refused = ParseDeviceConfigRefusal(text.c_str());
    if (refused.size() > 32)
        __builtin_trap();
    for (char c : refused)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            __builtin_trap();
    return 0;
}
