// A datagram on the discovery socket as the ONVIF search reads it: ProbeMatches that answer our
// probe give service addresses that fit their 256-byte slot and are http addresses.
#include "components/onvifagent/OnvifSoap.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace onvif;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<ProbeMatch> matches;
    if (!ParseProbeMatches(std::string(reinterpret_cast<const char*>(data), size), "urn:uuid:00000000-0000-4000-8000-000000000001",
                           matches))
        return 0;
    for (const ProbeMatch& m : matches) {
        const std::string a = PickServiceAddress(m);
        if (!a.empty() && (a.size() > 255 || a.compare(0, 7, "http://") != 0))
            __builtin_trap();
    }
    return 0;
}
