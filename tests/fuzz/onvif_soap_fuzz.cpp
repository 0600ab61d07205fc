// A device's SOAP answer as the ONVIF client reads it: every reader of an answer runs on it, and
// what the client would send back (reference parameters) must stay well-formed XML.
#include "components/onvifagent/OnvifClient.h"
#include "components/onvifagent/OnvifSoap.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <tinyxml.h>

using namespace onvif;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    TiXmlDocument doc;
    CallResult r = ReadAnswer(true, 200, bytes, std::string(), doc);
    if (r.status != CallStatus::Ok && r.status != CallStatus::Fault && r.status != CallStatus::Refused)
        return 0;
    const TiXmlElement* body = SoapBody(doc);
    SoapFault fault;
    ParseFault(body, fault);
    ServiceAddresses svc;
    ParseCapabilities(body, svc);
    ParseServices(body, svc);
    std::vector<MediaProfile> profiles;
    if (ParseProfiles(body, profiles))
        for (const MediaProfile& p : profiles)
            if (p.width < 0 || p.height < 0 || p.width > 65535 || p.height > 65535 || p.token.empty())
                __builtin_trap();
    std::string text;
    ParseStreamUri(body, text);
    int64_t t = 0;
    ParseSystemDateAndTime(body, t);
    std::vector<Preset> presets;
    ParsePresets(body, presets);
    ParseSetPreset(body, text);
    std::vector<NetworkInterface> ifs;
    ParseNetworkInterfaces(body, ifs);
    bool reboot = false;
    ParseSetNetworkInterfaces(body, reboot);
    PullPoint pp;
    if (ParseCreatePullPoint(body, pp)) {
        // What goes back to the device is well-formed.
        TiXmlDocument echo;
        if (!ParseXml(Envelope(pp.referenceXml, "<x/>"), echo))
            __builtin_trap();
    }
    std::vector<Notification> notes;
    int64_t cur = 0, term = 0;
    if (ParsePullMessages(body, notes, &cur, &term))
        for (const Notification& n : notes) {
            int kind = AlarmKindOf(n);
            if (kind != 0 && kind != 14 && kind != 15 && kind != 16)
                __builtin_trap();
        }
    ParseDateTime(bytes, t);
    ParseDuration(bytes, t);
    return 0;
}
