/*
 * Builds the XML answer to a configuration read, checks a configuration write and writes stream
 * settings into a binary video description. DevSimConfigAnswer joins the setup parameters and the
 * device's three ports into one RESPONSE_PARAM element. DevSimCheckConfig parses a REQUEST_PARAM
 * element and checks every attribute into local copies. It copies them into the caller's
 * parameters and ports only when all checks pass and the three ports differ. DevSimDescribeStream
 * fills fixed offsets of a 536-byte buffer from the main or sub stream's settings.
 */
#include "devsim/DevSimSetup.h"

#include "devsim/DevSim.h"

#include <tinyxml.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The only resolutions a set request may name; ValidResolution compares whole strings, so
// "1280X720" or "1280x720 " is refused.
const char* const kResolutions[] = {"1920x1080", "1280x720", "704x576", "640x360", "352x288"};

// Escapes the four characters that would break a double-quoted XML attribute; an apostrophe passes
// unchanged, and "A<B" becomes "A&lt;B".
std::string Esc(const std::string& s)
{
    std::string out;
    for (char c : s)
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : std::string(1, c);
    return out;
}

bool ValidResolution(const std::string& r)
{
    for (const char* k : kResolutions)
        if (r == k)
            return true;
    return false;
}

// Succeeds only when both numbers parse; sscanf stops after the height, so trailing text is
// ignored.
bool ParseResolution(const std::string& r, int& w, int& h) { return std::sscanf(r.c_str(), "%dx%d", &w, &h) == 2; }

// Copies the int's four bytes in host byte order; memcpy needs no alignment at p.
void PutSetupI32(unsigned char* p, int v) { std::memcpy(p, &v, 4); }

} // namespace

std::string DevSimConfigAnswer(const DevSimSetupParams& p, const DevSimDeviceConfig& c)
{
    // Only the title goes through Esc; every other field is a number, or a resolution string
    // placed here unescaped.
    return "<RESPONSE_PARAM MainResolution=\"" + p.mainResolution + "\" MainFrameRate=\"" + std::to_string(p.mainFrameRate) +
           "\" MainBitRate=\"" + std::to_string(p.mainBitRate) + "\" SubResolution=\"" + p.subResolution +
           "\" SubFrameRate=\"" + std::to_string(p.subFrameRate) + "\" SubBitRate=\"" + std::to_string(p.subBitRate) +
           "\" Title=\"" + Esc(p.title) + "\" TimeZone=\"" + std::to_string(p.timeZone) + "\" CmdPort=\"" +
           std::to_string(c.cmdPort) + "\" VideoPort=\"" + std::to_string(c.videoPort) + "\" WebPort=\"" +
           std::to_string(c.webPort) + "\" />";
}

bool DevSimCheckConfig(const std::string& xml, DevSimSetupParams& params, int& cmdPort, int& videoPort, int& webPort,
                       std::string& refused)
{
    TiXmlDocument doc;
    // A parse error, an empty document or any other root element all refuse under the name
    // "REQUEST_PARAM".
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* e = doc.RootElement();
    if (doc.Error() || !e || e->ValueStr() != "REQUEST_PARAM") {
        refused = "REQUEST_PARAM";
        return false;
    }
    // Checks write into these copies, so a refusal leaves params and the three ports untouched.
    DevSimSetupParams p = params;
    int ports[3] = {cmdPort, videoPort, webPort};
    // A missing attribute passes and keeps out. A present one must be entirely a decimal in [lo,
    // hi]: "25" passes for a frame rate, while "25fps", "" and "31" fail. out is written only on
    // success.
    auto num = [&](const char* name, int lo, int hi, int& out) {
        const char* v = e->Attribute(name);
        if (!v)
            return true;
        char* end = nullptr;
        errno = 0;
        long n = std::strtol(v, &end, 10);
        if (!*v || errno || *end || n < lo || n > hi)
            return false;
        out = static_cast<int>(n);
        return true;
    };
    auto res = [&](const char* name, std::string& out) {
        const char* v = e->Attribute(name);
        if (!v)
            return true;
        if (!ValidResolution(v))
            return false;
        out = v;
        return true;
    };
    struct Check {
        const char* name;
        bool ok;
    };
    const char* title = e->Attribute("Title");
    // The title may be at most 63 bytes and must contain no CR, LF or tab. It goes into the copy
    // p, so it only takes effect if every other check also passes.
    bool titleOk = !title || (std::strlen(title) <= 63 && std::strpbrk(title, "\r\n\t") == nullptr);
    if (title && titleOk)
        p.title = title;
    // Every check runs while the array is built. The loop below then names the first failure in
    // this order, so MainFrameRate="0" together with WebPort="0" refuses MainFrameRate. TimeZone
    // must also be a multiple of 15; a request without it re-checks the kept value.
    const Check checks[] = {
        {"MainResolution", res("MainResolution", p.mainResolution)},
        {"MainFrameRate", num("MainFrameRate", 1, 30, p.mainFrameRate)},
        {"MainBitRate", num("MainBitRate", 32, 16384, p.mainBitRate)},
        {"SubResolution", res("SubResolution", p.subResolution)},
        {"SubFrameRate", num("SubFrameRate", 1, 30, p.subFrameRate)},
        {"SubBitRate", num("SubBitRate", 32, 16384, p.subBitRate)},
        {"Title", titleOk},
        {"TimeZone", num("TimeZone", -720, 840, p.timeZone) && p.timeZone % 15 == 0},
        {"CmdPort", num("CmdPort", 1, 65535, ports[0])},
        {"VideoPort", num("VideoPort", 1, 65535, ports[1])},
        {"WebPort", num("WebPort", 1, 65535, ports[2])},
    };
    for (const Check& c : checks)
        if (!c.ok) {
            refused = c.name;
            return false;
        }
    // Any two equal ports refuse as "CmdPort", whichever pair collides. Ports the request leaves
    // out still count, so a VideoPort equal to the current WebPort is refused.
    if (ports[0] == ports[1] || ports[0] == ports[2] || ports[1] == ports[2]) {
        refused = "CmdPort";
        return false;
    }
    params = p;
    cmdPort = ports[0];
    videoPort = ports[1];
    webPort = ports[2];
    return true;
}

// Stream 1 selects the main settings; any other number selects the sub settings.
void DevSimDescribeStream(const DevSimSetupParams& p, int stream, unsigned char video[536])
{
    int w = 0, h = 0;
    // An unparsable resolution leaves the whole buffer unchanged, frame and bit rate included.
    if (!ParseResolution(stream == 1 ? p.mainResolution : p.subResolution, w, h))
        return;
    PutSetupI32(video + 256, w);
    PutSetupI32(video + 260, h);
    PutSetupI32(video + 268, stream == 1 ? p.mainFrameRate : p.subFrameRate);
    // Converts kbit/s to bit/s, e.g. 2048 becomes 2048000.
    PutSetupI32(video + 272, (stream == 1 ? p.mainBitRate : p.subBitRate) * 1000);
}
