/*
 * Reads and writes the XML of the device configuration commands. Answer runs the guarded parser
 * and accepts only a RESPONSE_PARAM root. ParseDeviceConfig needs all eleven attributes.
 * ParseDeviceConfigRefusal gets back only a name-shaped Refused value. DeviceConfigRequest writes
 * every field as an attribute of one REQUEST_PARAM element, with its text fields escaped.
 */
#include "components/devicesetup/DeviceConfigParams.h"

#include "platform/XmlGuard.h"

#include <tinyxml.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Needs the whole value to be a decimal number within ±100000: "25" gives 25, while "25fps" fails
// on the leftover text and "" fails before parsing. errno is cleared first because strtol sets it
// only on overflow.
bool IntAttr(const TiXmlElement* e, const char* name, int& out)
{
    const char* v = e->Attribute(name);
    if (!v || !*v)
        return false;
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(v, &end, 10);
    if (errno || *end || n < -100000 || n > 100000)
        return false;
    out = static_cast<int>(n);
    return true;
}

// Unlike IntAttr, an empty value counts as present.
bool TextAttr(const TiXmlElement* e, const char* name, std::string& out)
{
    const char* v = e->Attribute(name);
    if (!v)
        return false;
    out = v;
    return true;
}

// Replaces the four characters &, <, > and " with entities, so "a<b" becomes "a&lt;b"; every other
// byte passes unchanged.
std::string Escaped(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The RESPONSE_PARAM root of an answer, read through the guarded parser; null with the reason.
const TiXmlElement* Answer(const char* szXml, TiXmlDocument& doc, const char** why)
{
    // A null text is parsed as "".
    const XmlRefusal r = ParseGuardedXml(szXml ? szXml : "", doc);
    const TiXmlElement* e = r == XmlRefusal::None ? doc.RootElement() : nullptr;
    if (e && e->ValueStr() == "RESPONSE_PARAM")
        return e;
    // The reason is the parser's refusal when there is one, otherwise a root with the wrong name
    // or no root at all.
    if (why)
        *why = r != XmlRefusal::None ? XmlRefusalText(r) : e ? "not a RESPONSE_PARAM answer" : "no root element";
    return nullptr;
}

} // namespace

bool ParseDeviceConfig(const char* szXml, DeviceConfigParams& out, const char** why)
{
    TiXmlDocument doc;
    const TiXmlElement* e = Answer(szXml, doc, why);
    if (!e)
        return false;
    // The parse fills a local copy, so `out` keeps its old values unless every attribute is read.
    DeviceConfigParams p;
    // The && chain stops at the first missing or non-numeric attribute.
    bool ok = TextAttr(e, "MainResolution", p.mainResolution) && IntAttr(e, "MainFrameRate", p.mainFrameRate) &&
              IntAttr(e, "MainBitRate", p.mainBitRate) && TextAttr(e, "SubResolution", p.subResolution) &&
              IntAttr(e, "SubFrameRate", p.subFrameRate) && IntAttr(e, "SubBitRate", p.subBitRate) &&
              TextAttr(e, "Title", p.title) && IntAttr(e, "TimeZone", p.timeZone) && IntAttr(e, "CmdPort", p.cmdPort) &&
              IntAttr(e, "VideoPort", p.videoPort) && IntAttr(e, "WebPort", p.webPort);
    if (ok)
        out = p;
    else if (why)
        *why = "a parameter missing or not a number";
    return ok;
}

std::string ParseDeviceConfigRefusal(const char* szXml)
{
    TiXmlDocument doc;
    const TiXmlElement* e = Answer(szXml, doc, nullptr);
    std::string name;
    if (e)
        TextAttr(e, "Refused", name);
    // A parameter's name: what does not look like one is not shown.
    if (name.size() > 32 || name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") !=
                                std::string::npos)
        name.clear();
    return name;
}

std::string DeviceConfigRequest(const DeviceConfigParams& p)
{
    return "<REQUEST_PARAM MainResolution=\"" + Escaped(p.mainResolution) + "\" MainFrameRate=\"" +
           std::to_string(p.mainFrameRate) + "\" MainBitRate=\"" + std::to_string(p.mainBitRate) +
           "\" SubResolution=\"" + Escaped(p.subResolution) + "\" SubFrameRate=\"" + std::to_string(p.subFrameRate) +
           "\" SubBitRate=\"" + std::to_string(p.subBitRate) + "\" Title=\"" + Escaped(p.title) + "\" TimeZone=\"" +
           std::to_string(p.timeZone) + "\" CmdPort=\"" + std::to_string(p.cmdPort) + "\" VideoPort=\"" +
           std::to_string(p.videoPort) + "\" WebPort=\"" + std::to_string(p.webPort) + "\" />";
}

const char* const* DeviceResolutions(int& count)
{
    static const char* const kList[] = {"1920x1080", "1280x720", "704x576", "640x360", "352x288"};
    // The count comes from the array's size, 5 here.
    count = static_cast<int>(sizeof kList / sizeof kList[0]);
    return kList;
}
