/*
 * Builds the decoder play-list XML by joining strings. MakePatrolPlayList finds the decoder's
 * patrol configuration and asks PlayEntriesOfMode how many windows each point's layout has. It
 * then calls MakePlayEntry once per window, which parses the point text and formats the matching
 * device record through FormatEntry. MakeCameraPlayList wraps a single main-stream entry the same
 * way. Every text value taken from configuration or device records passes through XmlEscapeAttr,
 * and BlankPlayListPasswords works on the finished text.
 */
#include "tvwall/DecoderPlayList.h"

#include "app/DevInfoRecord.h"
#include "liveview/PatrolConfig.h"

#include <cstdlib>
#include <cstring>

std::string XmlEscapeAttr(std::string_view text)
{
    // The output is at least as long as the input, so reserving that size avoids the first
    // reallocations; each entity grows it beyond that.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c; break;
        }
    }
    return out;
}

namespace {

// One entry from one record. A DVS channel without a window index plays its own stream suffix;
// with an index always "h264cif"; other cameras "mpeg4" or "mpeg4cif" by the stream kind.
std::string FormatEntry(const DevInfoRecord& rec, int nIndex, int nStream)
{
    std::string path;
    // With a window index a DVS channel always gets the fixed path and its Resolution is ignored;
    // without one, Resolution "X" gives the path "h264-X".
    if (rec.DevType == 0)
        path = nIndex > 0 ? std::string("h264cif") : std::string("h264-") + rec.Resolution;
    else
        path = nStream == 1 ? "mpeg4cif" : "mpeg4";
    std::string e = "<PlayEntry  ";
    if (nIndex > 0)
        e += "PlayIndex=\"" + std::to_string(nIndex) + "\" ";
    // The URL is escaped once, after address, port and path are joined, so an & in IPAddr or
    // Resolution becomes &amp; inside Url; the numeric fields come from std::to_string and need no
    // escaping.
    e += "Username=\"" + XmlEscapeAttr(rec.LoginName) + "\" Password=\"" + XmlEscapeAttr(rec.LoginPsw) + "\" Url=\"" +
         XmlEscapeAttr("rtsp://" + std::string(rec.IPAddr) + ":" + std::to_string(rec.VideoPort) + "/" + path) +
         "\"  RtspOverTcp=\"" + std::to_string(rec.RtpOverRtsp) + "\" PtzPort=\"" + std::to_string(rec.PtzPort) + "\" />";
    return e;
}

} // namespace

std::string MakePlayEntry(const char* szPointText, int nIndex, const std::list<DevInfoRecord>& devs)
{
    std::string name;
    int stream = 0;
    // A point text that ParseStreamType rejects gives no entry, even when a record has that name.
    if (ParseStreamType(szPointText, &name, &stream) == -1)
        return std::string();
    std::string entry;
    // The loop never stops at a match, so with duplicate DevNames the last record wins; the stream
    // kind parsed above picks the path in FormatEntry.
    for (const DevInfoRecord& rec : devs)
        if (name == rec.DevName)
            entry = FormatEntry(rec, nIndex, stream);
    return entry;
}

std::string MakeCameraPlayList(const char* szDevName, const std::list<DevInfoRecord>& devs)
{
    // A null name is read as empty. When no record matches, the result is still a list with one
    // empty SchemeEntry, not an empty string.
    const std::string point = std::string(szDevName ? szDevName : "") + ":MainStream";
    return "<PlayListConfig><SchemeEntry SchemeMode=\"0\" PlayTime=\"30\">" + MakePlayEntry(point.c_str(), 0, devs) +
           "</SchemeEntry></PlayListConfig>";
}

int PlayEntriesOfMode(const char* szDispMode, bool* pIndexed)
{
    // atoi reads leading digits and gives 0 for text without them, so "9" gives nine indexed
    // entries while "0", "4" or "abc" give one entry with no window index.
    const int mode = szDispMode ? std::atoi(szDispMode) : 0;
    const int n = mode == 1 ? 4 : mode == 9 ? 9 : mode == 16 ? 16 : 1;
    if (pIndexed)
        *pIndexed = n > 1;
    return n;
}

std::string MakePatrolPlayList(const char* szDecoderName, const std::list<PatrolConfig>& patrols,
                               const std::list<DevInfoRecord>& devs)
{
    std::string text;
    // A null decoder name gives "", like a name with no configuration.
    if (!szDecoderName)
        return text;
    // Each matching configuration starts text afresh instead of appending, so only the last one
    // reaches the result.
    for (const PatrolConfig& cfg : patrols) {
        if (std::strcmp(cfg.szDecodeName, szDecoderName) != 0)
            continue;
        text = "<PlayListConfig>";
        for (const PatrolConfigPoint& pt : cfg.lstPoints) {
            text += "<SchemeEntry SchemeMode=\"" + XmlEscapeAttr(pt.szDispMode) + "\" PlayTime=\"" +
                    XmlEscapeAttr(pt.szStayTime) + "\">";
            bool indexed = false;
            // Indexed layouts number their windows 1 to n; a single entry gets index 0, so no
            // PlayIndex is written and a DVS channel keeps its own stream path.
            const int n = PlayEntriesOfMode(pt.szDispMode, &indexed);
            for (int i = 0; i < n; ++i)
                text += MakePlayEntry(pt.szDevName[i], indexed ? i + 1 : 0, devs);
            text += "</SchemeEntry>";
        }
        text += "</PlayListConfig>";
    }
    return text;
}

std::string BlankPlayListPasswords(const std::string& playList)
{
    static const std::string key = "Password=\"";
    std::string out = playList;
    // After each erase p sits on the value's closing quote, so the next search resumes there.
    // Example: Password="ab" X="1" becomes Password="" X="1".
    for (size_t p = out.find(key); p != std::string::npos; p = out.find(key, p)) {
        p += key.size();
        const size_t end = out.find('"', p);
        // A value with no closing quote is cut off together with everything after it, and the scan
        // stops.
        if (end == std::string::npos) {
            out.erase(p);
            break;
        }
        out.erase(p, end - p);
    }
    return out;
}
