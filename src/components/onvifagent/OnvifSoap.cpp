/*
 * Parses and builds the SOAP XML of an ONVIF client on top of TinyXML and OpenSSL. Lookups go by
 * local name, so namespace prefixes are ignored except where IsElement resolves them. Each answer
 * parser expects the SOAP Body element, usually from SoapBody after ParseXml, and returns false
 * when its response element is missing. The writing side escapes text, wraps header and body in an
 * Envelope, and makes a WS-Security UsernameToken from a nonce and a timestamp. The rest covers
 * ISO 8601 times and durations, WS-Discovery probes and their matches, and the comparison and
 * rewriting of HTTP service addresses.
 */
#include "components/onvifagent/OnvifSoap.h"

#include "platform/Text.h"
#include "platform/XmlGuard.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <tinyxml.h>

namespace onvif {

namespace {

std::string Trim(std::string s)
{
    // Cuts leading and trailing whitespace by moving two indexes inward; an all-space string
    // returns empty.
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool ParseBool(const std::string& v, bool& out)
{
    // Case-insensitive, so "TRUE" and " 0 " both parse; on any other text `out` is left untouched,
    // and callers rely on that to keep their defaults.
    std::string t = Lower(Trim(v));
    if (t == "true" || t == "1") {
        out = true;
        return true;
    }
    if (t == "false" || t == "0") {
        out = false;
        return true;
    }
    return false;
}

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Counts days from the Unix epoch in a calendar whose year starts in March, so February's leap
    // day falls at the end. For March 1st, m=3 gives doy = (153*0+2)/5 + 0 = 0, and January of
    // year y is counted as months 10–11 of year y-1.
    y -= m <= 2;
    // Eras are 400-year cycles of 146097 days; a negative year rounds toward minus infinity. The
    // final 719468 shifts day 0 to the epoch itself.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Reads an unsigned decimal of exactly `digits` digits (or at least 1 when digits is 0).
bool Digits(const char*& p, int digits, int& v)
{
    // The cap of 9 digits keeps `v` within int; `p` is left just past the last digit read, even on
    // failure.
    v = 0;
    int k = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)) && (digits == 0 || k < digits) && k < 9) {
        v = v * 10 + (*p - '0');
        ++p;
        ++k;
    }
    return digits == 0 ? k > 0 : k == digits;
}

// Collects the prefixes used in a subtree (element and attribute names).
void UsedPrefixes(const TiXmlElement* e, std::set<std::string>& out)
{
    // Records the text before the first colon as a prefix, skipping xmlns declarations; an
    // unprefixed element name records the empty prefix, which stands for the default namespace.
    auto add = [&](const char* name) {
        const char* colon = std::strchr(name, ':');
        if (colon && std::strncmp(name, "xmlns", 5) != 0)
            out.insert(std::string(name, static_cast<size_t>(colon - name)));
        else if (!colon && std::strcmp(name, "xmlns") != 0 && e->Value() == name)
            out.insert(std::string());
    };
    add(e->Value());
    // Unprefixed attributes belong to no namespace, so only prefixed ones are looked at.
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
        if (std::strchr(a->Name(), ':'))
            add(a->Name());
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
        UsedPrefixes(c, out);
}

std::vector<std::pair<std::string, std::string>> SimpleItems(const TiXmlElement* e)
{
    // Returns Name/Value pairs in document order, duplicates kept; an item that lacks either
    // attribute is skipped, and a null element gives an empty list.
    std::vector<std::pair<std::string, std::string>> items;
    if (!e)
        return items;
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (!IsNamed(c, "SimpleItem"))
            continue;
        const char* n = Attr(c, "Name");
        const char* v = Attr(c, "Value");
        if (n && v)
            items.emplace_back(n, v);
    }
    return items;
}

std::string AddressOfReference(const TiXmlElement* ref) { return Text(Child(ref, "Address")); }

} // namespace

// ---- reading XML ----

bool ParseXml(const std::string& bytes, TiXmlDocument& doc)
{
    // A document that passes the guard but has no root element also counts as a failure.
    return ParseGuardedXml(bytes, doc, kOutsideXmlLimits) == XmlRefusal::None && doc.RootElement() != nullptr;
}

const char* LocalName(const char* name)
{
    if (!name)
        return "";
    // Uses the last colon, so only the text after it is compared; a name without a colon is
    // returned whole.
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

bool IsNamed(const TiXmlElement* e, const char* local) { return e && std::strcmp(LocalName(e->Value()), local) == 0; }

const TiXmlElement* Child(const TiXmlElement* e, const char* local)
{
    if (!e)
        return nullptr;
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
        if (IsNamed(c, local))
            return c;
    return nullptr;
}

const TiXmlElement* NextSibling(const TiXmlElement* e, const char* local)
{
    if (!e)
        return nullptr;
    for (const TiXmlElement* c = e->NextSiblingElement(); c; c = c->NextSiblingElement())
        if (IsNamed(c, local))
            return c;
    return nullptr;
}

// Depth-first in document order: a child's own subtree is searched before its later siblings, so
// the first match in reading order wins.
const TiXmlElement* Descendant(const TiXmlElement* e, const char* local)
{
    if (!e)
        return nullptr;
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (IsNamed(c, local))
            return c;
        if (const TiXmlElement* d = Descendant(c, local))
            return d;
    }
    return nullptr;
}

std::string Text(const TiXmlElement* e)
{
    if (!e)
        return std::string();
    // Joins only the direct text children, so text inside nested elements is not included; the
    // joined text is then trimmed.
    std::string out;
    for (const TiXmlNode* n = e->FirstChild(); n; n = n->NextSibling())
        if (const TiXmlText* t = n->ToText())
            out += t->Value();
    return Trim(out);
}

const char* Attr(const TiXmlElement* e, const char* local)
{
    if (!e)
        return nullptr;
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
        if (std::strcmp(LocalName(a->Name()), local) == 0 && std::strncmp(a->Name(), "xmlns", 5) != 0)
            return a->Value();
    return nullptr;
}

std::string NamespaceOf(const TiXmlElement* e, const std::string& prefix)
{
    // Walks from the element up through its ancestors and returns the nearest declaration of the
    // prefix. An empty prefix looks for the default namespace, and an undeclared prefix gives an
    // empty string.
    const std::string attr = prefix.empty() ? std::string("xmlns") : "xmlns:" + prefix;
    for (const TiXmlNode* n = e; n; n = n->Parent()) {
        const TiXmlElement* el = n->ToElement();
        if (!el)
            continue;
        if (const char* v = el->Attribute(attr.c_str()))
            return v;
    }
    return std::string();
}

bool IsElement(const TiXmlElement* e, const char* ns, const char* local)
{
    if (!IsNamed(e, local))
        return false;
    const char* name = e->Value();
    const char* colon = std::strrchr(name, ':');
    std::string prefix = colon ? std::string(name, static_cast<size_t>(colon - name)) : std::string();
    // Unlike IsNamed, this also resolves the prefix, so an element with the right local name in
    // another namespace is refused.
    return NamespaceOf(e, prefix) == ns;
}

const TiXmlElement* SoapBody(const TiXmlDocument& doc)
{
    const TiXmlElement* root = doc.RootElement();
    // The root is matched by local name only, in any namespace; for any other root the answer is
    // null, and the parsers then find nothing.
    return IsNamed(root, "Envelope") ? Child(root, "Body") : nullptr;
}

const TiXmlElement* SoapHeader(const TiXmlDocument& doc)
{
    const TiXmlElement* root = doc.RootElement();
    return IsNamed(root, "Envelope") ? Child(root, "Header") : nullptr;
}

// ---- writing ----

std::string XmlEscape(std::string_view s)
{
    // All five XML entities are replaced, so the result fits both element text and double- or
    // single-quoted attribute values.
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string Envelope(const std::string& header, const std::string& body)
{
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                    "<s:Envelope xmlns:s=\"";
    s += kNsSoap;
    s += "\" xmlns:a=\"";
    s += kNsAddressing;
    s += "\">";
    if (!header.empty())
        s += "<s:Header>" + header + "</s:Header>";
    s += "<s:Body>" + body + "</s:Body></s:Envelope>";
    return s;
}

std::string Base64Encode(const std::string& bytes)
{
    // Four characters for each started group of three bytes, plus one for the terminating NUL that
    // EVP_EncodeBlock writes. For 5 bytes: 4*((5+2)/3)+1 = 9.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool Base64Decode(const std::string& textIn, std::string& bytes)
{
    std::string text;
    for (char c : textIn)
        if (!std::isspace(static_cast<unsigned char>(c)))
            text += c;
    // EVP_DecodeBlock takes only whole 4-character groups, so whitespace is removed first and any
    // other length is refused.
    if (text.size() % 4 != 0)
        return false;
    bytes.assign(text.size() / 4 * 3 + 1, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        return false;
    // For "TWE=" the decoder returns 3 and the one trailing '=' brings the length down to 2.
    size_t len = static_cast<size_t>(n);
    // The decoder counts the padding as zero bytes.
    for (size_t k = text.size(); k > 0 && text[k - 1] == '=' && len > 0; --k)
        --len;
    bytes.resize(len);
    return true;
}

std::string RandomBytes(size_t n)
{
    std::string b(n, '\0');
    // RAND_bytes returns 1 on success; any other result takes the branch below.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), static_cast<int>(n)) != 1) {
        // No entropy source: fall back to the clock, only for message ids and nonces.
        uint64_t x = static_cast<uint64_t>(std::time(nullptr)) ^ reinterpret_cast<uintptr_t>(&b);
        for (char& c : b) {
            // Steps a 64-bit linear congruential generator and keeps its top byte for each output
            // byte.
            x = x * 6364136223846793005ULL + 1442695040888963407ULL;
            c = static_cast<char>(x >> 56);
        }
    }
    return b;
}

std::string NewMessageId()
{
    std::string r = RandomBytes(16);
    // Sets the version nibble to 4 and the two variant bits to 10, as a random UUID has them. The
    // text is 9 + 36 = 45 characters, within the 64-byte buffer.
    r[6] = static_cast<char>((r[6] & 0x0F) | 0x40);
    r[8] = static_cast<char>((r[8] & 0x3F) | 0x80);
    char text[64];
    const auto* u = reinterpret_cast<const unsigned char*>(r.data());
    std::snprintf(text, sizeof text, "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0],
                  u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    return text;
}

std::string PasswordDigest(const std::string& nonce, const std::string& created, const std::string& password)
{
    // Base64(SHA-1(nonce + created + password)), as the WS-Security UsernameToken profile defines
    // it, with the raw nonce bytes, not their Base64 text. If hashing fails, the Password element
    // ends up empty.
    std::string input = nonce + created + password;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(input.data(), input.size(), md, &len, EVP_sha1(), nullptr) != 1)
        return std::string();
    return Base64Encode(std::string(reinterpret_cast<char*>(md), len));
}

std::string SecurityHeader(const std::string& user, const std::string& password, int64_t utcSeconds, const std::string& nonce)
{
    // Made once, so the Created element carries exactly the text that went into the digest.
    const std::string created = UtcText(utcSeconds);
    std::string s = "<wsse:Security s:mustUnderstand=\"1\" xmlns:wsse=\"";
    s += kNsWsse;
    s += "\" xmlns:wsu=\"";
    s += kNsWsu;
    s += "\"><wsse:UsernameToken><wsse:Username>" + XmlEscape(user) + "</wsse:Username><wsse:Password Type=\"";
    s += kPasswordDigestType;
    s += "\">" + PasswordDigest(nonce, created, password) + "</wsse:Password>";
    s += "<wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary\">";
    // The nonce goes out in Base64 here, while the digest used its raw bytes.
    s += Base64Encode(nonce) + "</wsse:Nonce><wsu:Created>" + created + "</wsu:Created></wsse:UsernameToken></wsse:Security>";
    return s;
}

// ---- time ----

std::string UtcText(int64_t utcSeconds)
{
    time_t t = static_cast<time_t>(utcSeconds);
    std::tm tm{};
    // gmtime_r keeps the conversion off shared static state; the result always ends in "Z".
    gmtime_r(&t, &tm);
    // Room for any value of the six fields, so a far-off year is never cut.
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

bool ParseDateTime(const std::string& textIn, int64_t& utcMs)
{
    // Accepts YYYY-MM-DDThh:mm:ss with an optional fraction and an optional "Z" or ±hh:mm offset.
    // Without a zone the time is taken as UTC.
    std::string text = Trim(textIn);
    const char* p = text.c_str();
    int y, mo, d, h, mi, s;
    // `*p++` also moves past a NUL when the text ends early, but only after Digits has already
    // failed there, so the short-circuit stops first.
    if (!Digits(p, 4, y) || *p++ != '-' || !Digits(p, 2, mo) || *p++ != '-' || !Digits(p, 2, d) ||
        (*p != 'T' && *p != 't'))
        return false;
    ++p;
    if (!Digits(p, 2, h) || *p++ != ':' || !Digits(p, 2, mi) || *p++ != ':' || !Digits(p, 2, s))
        return false;
    int ms = 0;
    if (*p == '.') {
        ++p;
        int k = 0;
        // Only the first three fraction digits count, and they are scaled to milliseconds: ".5"
        // gives 500, ".1234" gives 123; a dot with no digits is refused.
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            if (k < 3)
                ms = ms * 10 + (*p - '0');
            ++k;
            ++p;
        }
        if (k == 0)
            return false;
        for (; k < 3; ++k)
            ms *= 10;
    }
    int64_t offsetMin = 0;
    if (*p == 'Z' || *p == 'z') {
        ++p;
    } else if (*p == '+' || *p == '-') {
        int sign = *p == '-' ? -1 : 1;
        ++p;
        int oh, om;
        // An offset of "+01:30" gives offsetMin = 90, and 5400 seconds are subtracted to reach
        // UTC.
        if (!Digits(p, 2, oh) || *p++ != ':' || !Digits(p, 2, om) || oh > 14 || om > 59)
            return false;
        offsetMin = sign * (oh * 60 + om);
    }
    // The ranges are loose: hour 24 and second 60 pass and roll into the next day or minute, and
    // day 31 is accepted in every month.
    if (*p != 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 24 || mi > 59 || s > 60)
        return false;
    int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    int64_t secs = days * 86400 + h * 3600 + mi * 60 + s - offsetMin * 60;
    utcMs = secs * 1000 + ms;
    return true;
}

bool ParseDuration(const std::string& textIn, int64_t& ms)
{
    // Handles only days, hours, minutes and seconds. Years, months and weeks fail because only 'D'
    // is allowed before the 'T'. "PT1M30.5S" gives 60000 + 30000 + 500 = 90500 ms.
    std::string text = Trim(textIn);
    const char* p = text.c_str();
    if (*p != 'P')
        return false;
    ++p;
    int64_t total = 0;
    bool inTime = false, any = false;
    while (*p) {
        if (*p == 'T') {
            if (inTime)
                return false;
            inTime = true;
            ++p;
            continue;
        }
        int v = 0;
        if (!Digits(p, 0, v))
            return false;
        int frac = 0;
        if (*p == '.') {
            ++p;
            int k = 0;
            while (std::isdigit(static_cast<unsigned char>(*p))) {
                if (k < 3)
                    frac = frac * 10 + (*p - '0');
                ++k;
                ++p;
            }
            for (; k < 3; ++k)
                frac *= 10;
        }
        // This also consumes the NUL if a number ends the text. The NUL is no valid unit, so the
        // function returns before the loop reads past it.
        char unit = *p++;
        if (!inTime && unit == 'D')
            total += static_cast<int64_t>(v) * 86400000;
        else if (inTime && unit == 'H')
            total += static_cast<int64_t>(v) * 3600000;
        else if (inTime && unit == 'M')
            total += static_cast<int64_t>(v) * 60000;
        else if (inTime && unit == 'S')
            total += static_cast<int64_t>(v) * 1000 + frac;
        else
            return false;
        any = true;
    }
    // A bare "P" or "PT" carries no value and is refused.
    if (!any)
        return false;
    ms = total;
    return true;
}

// ---- faults ----

bool ParseFault(const TiXmlElement* body, SoapFault& fault)
{
    const TiXmlElement* f = Child(body, "Fault");
    if (!f)
        return false;
    // SOAP 1.2 faults have Code/Value with nested Subcodes; SOAP 1.1 faults have faultcode and
    // faultstring.
    fault = SoapFault();
    if (const TiXmlElement* code = Child(f, "Code")) {
        fault.code = Text(Child(code, "Value"));
        // Follows the Subcode chain downward, so the innermost Value is the one kept.
        for (const TiXmlElement* sub = Child(code, "Subcode"); sub; sub = Child(sub, "Subcode"))
            fault.subcode = Text(Child(sub, "Value"));
        const TiXmlElement* reason = Child(f, "Reason");
        fault.reason = Text(Child(reason, "Text"));
    } else {
        fault.code = Text(Child(f, "faultcode"));
        fault.reason = Text(Child(f, "faultstring"));
    }
    // The check runs on the local part of both codes, so a refusal is found whatever prefix the
    // device used.
    for (const std::string* c : {&fault.subcode, &fault.code}) {
        std::string local = LocalName(c->c_str());
        if (local == "NotAuthorized" || local == "FailedAuthentication" || local == "FailedCheck" ||
            local == "InvalidSecurityToken" || local == "InvalidSecurity")
            fault.refusal = true;
    }
    return true;
}

// ---- answers ----

bool ParseCapabilities(const TiXmlElement* body, ServiceAddresses& out)
{
    const TiXmlElement* caps = Child(Child(body, "GetCapabilitiesResponse"), "Capabilities");
    if (!caps)
        return false;
    out.media = Text(Child(Child(caps, "Media"), "XAddr"));
    out.ptz = Text(Child(Child(caps, "PTZ"), "XAddr"));
    const TiXmlElement* events = Child(caps, "Events");
    out.events = Text(Child(events, "XAddr"));
    // pullPoint changes only when the element is present and parses as a boolean; otherwise it
    // keeps its earlier value.
    bool pull = true;
    if (const TiXmlElement* p = Child(events, "WSPullPointSupport"))
        if (ParseBool(Text(p), pull))
            out.pullPoint = pull;
    return true;
}

bool ParseServices(const TiXmlElement* body, ServiceAddresses& out)
{
    const TiXmlElement* resp = Child(body, "GetServicesResponse");
    if (!resp)
        return false;
    // Only the three known namespaces are used, compared exactly; any field not matched keeps its
    // earlier value.
    for (const TiXmlElement* s = Child(resp, "Service"); s; s = NextSibling(s, "Service")) {
        std::string ns = Text(Child(s, "Namespace"));
        std::string addr = Text(Child(s, "XAddr"));
        if (ns == kNsMedia)
            out.media = addr;
        else if (ns == kNsPtz)
            out.ptz = addr;
        else if (ns == kNsEvents)
            out.events = addr;
    }
    return true;
}

bool ParseProfiles(const TiXmlElement* body, std::vector<MediaProfile>& out)
{
    const TiXmlElement* resp = Child(body, "GetProfilesResponse");
    if (!resp)
        return false;
    out.clear();
    for (const TiXmlElement* p = Child(resp, "Profiles"); p; p = NextSibling(p, "Profiles")) {
        MediaProfile m;
        const char* token = Attr(p, "token");
        // A profile without a token cannot be addressed later, so it is left out.
        if (!token || !*token)
            continue;
        m.token = token;
        if (const TiXmlElement* vec = Child(p, "VideoEncoderConfiguration")) {
            m.video = true;
            const TiXmlElement* res = Child(vec, "Resolution");
            // atoi gives 0 for missing or non-numeric text; a size out of range sets both sides to
            // 0 rather than keeping half of it.
            m.width = std::atoi(Text(Child(res, "Width")).c_str());
            m.height = std::atoi(Text(Child(res, "Height")).c_str());
            if (m.width < 0 || m.width > 65535 || m.height < 0 || m.height > 65535)
                m.width = m.height = 0;
        }
        m.ptz = Child(p, "PTZConfiguration") != nullptr;
        out.push_back(m);
    }
    return true;
}

bool ParseStreamUri(const TiXmlElement* body, std::string& uri)
{
    const TiXmlElement* media = Child(Child(body, "GetStreamUriResponse"), "MediaUri");
    if (!media)
        return false;
    uri = Text(Child(media, "Uri"));
    return !uri.empty();
}

bool ParseSystemDateAndTime(const TiXmlElement* body, int64_t& utcSeconds)
{
    const TiXmlElement* sdt = Child(Child(body, "GetSystemDateAndTimeResponse"), "SystemDateAndTime");
    const TiXmlElement* utc = Child(sdt, "UTCDateTime");
    if (!utc)
        return false;
    const TiXmlElement* date = Child(utc, "Date");
    const TiXmlElement* time = Child(utc, "Time");
    int y = std::atoi(Text(Child(date, "Year")).c_str()), mo = std::atoi(Text(Child(date, "Month")).c_str()),
        d = std::atoi(Text(Child(date, "Day")).c_str()), h = std::atoi(Text(Child(time, "Hour")).c_str()),
        mi = std::atoi(Text(Child(time, "Minute")).c_str()), s = std::atoi(Text(Child(time, "Second")).c_str());
    // Second 60 passes, and the value then rolls into the next minute.
    if (y < 1970 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
        s > 60)
        return false;
    // Gives seconds since the Unix epoch from the device's UTC fields; the time-zone part of the
    // answer is not read.
    utcSeconds = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s;
    return true;
}

bool ParsePresets(const TiXmlElement* body, std::vector<Preset>& out)
{
    const TiXmlElement* resp = Child(body, "GetPresetsResponse");
    if (!resp)
        return false;
    out.clear();
    for (const TiXmlElement* p = Child(resp, "Preset"); p; p = NextSibling(p, "Preset")) {
        const char* token = Attr(p, "token");
        if (token && *token)
            out.push_back({token, Text(Child(p, "Name"))});
    }
    return true;
}

bool ParseSetPreset(const TiXmlElement* body, std::string& token)
{
    const TiXmlElement* resp = Child(body, "SetPresetResponse");
    if (!resp)
        return false;
    // Succeeds even when PresetToken is absent, leaving `token` empty.
    token = Text(Child(resp, "PresetToken"));
    return true;
}

bool ParseNetworkInterfaces(const TiXmlElement* body, std::vector<NetworkInterface>& out)
{
    const TiXmlElement* resp = Child(body, "GetNetworkInterfacesResponse");
    if (!resp)
        return false;
    out.clear();
    for (const TiXmlElement* n = Child(resp, "NetworkInterfaces"); n; n = NextSibling(n, "NetworkInterfaces")) {
        NetworkInterface ni;
        const char* token = Attr(n, "token");
        if (!token || !*token)
            continue;
        ni.token = token;
        // Enabled defaults to true when it is missing or not a boolean.
        bool enabled = true;
        if (ParseBool(Text(Child(n, "Enabled")), enabled))
            ni.enabled = enabled;
        ni.ipv4 = Child(n, "IPv4") != nullptr;
        out.push_back(ni);
    }
    return true;
}

bool ParseSetNetworkInterfaces(const TiXmlElement* body, bool& rebootNeeded)
{
    const TiXmlElement* resp = Child(body, "SetNetworkInterfacesResponse");
    if (!resp)
        return false;
    rebootNeeded = false;
    // Missing or unreadable RebootNeeded leaves false.
    ParseBool(Text(Child(resp, "RebootNeeded")), rebootNeeded);
    return true;
}

bool ParseCreatePullPoint(const TiXmlElement* body, PullPoint& out)
{
    const TiXmlElement* resp = Child(body, "CreatePullPointSubscriptionResponse");
    const TiXmlElement* ref = Child(resp, "SubscriptionReference");
    if (!ref)
        return false;
    out = PullPoint();
    out.address = AddressOfReference(ref);
    std::string host, path;
    int port = 0;
    // Only an http or https address with a valid host and port is taken. On failure `out` already
    // holds the reset fields and the address.
    if (!SplitHttpUrl(out.address, host, port, path))
        return false;
    if (const TiXmlElement* params = Child(ref, "ReferenceParameters")) {
        // Each parameter goes back as a header block; the namespaces it uses come along, wherever
        // the device declared them.
        for (const TiXmlElement* c = params->FirstChildElement(); c; c = c->NextSiblingElement()) {
            // The copy gets whatever namespace declarations it needs from the device's ancestors,
            // so each printed block still resolves its prefixes once it is placed alone in another
            // header.
            TiXmlElement copy(*c);
            std::set<std::string> prefixes;
            UsedPrefixes(c, prefixes);
            for (const std::string& p : prefixes) {
                std::string attr = p.empty() ? std::string("xmlns") : "xmlns:" + p;
                if (copy.Attribute(attr.c_str()))
                    continue;
                std::string uri = NamespaceOf(c, p);
                if (!uri.empty())
                    copy.SetAttribute(attr.c_str(), uri.c_str());
            }
            // The "a" prefix is the one that Envelope declares.
            copy.SetAttribute("a:IsReferenceParameter", "true");
            TiXmlPrinter printer;
            // Stream printing writes the element without line breaks or indentation.
            printer.SetStreamPrinting();
            copy.Accept(&printer);
            out.referenceXml += printer.CStr();
        }
    }
    // Times that fail to parse keep the values set by the reset above.
    ParseDateTime(Text(Child(resp, "CurrentTime")), out.currentMs);
    ParseDateTime(Text(Child(resp, "TerminationTime")), out.terminationMs);
    return true;
}

bool ParsePullMessages(const TiXmlElement* body, std::vector<Notification>& out, int64_t* currentMs, int64_t* terminationMs)
{
    const TiXmlElement* resp = Child(body, "PullMessagesResponse");
    if (!resp)
        return false;
    out.clear();
    int64_t t = 0;
    // Both pointers are optional. Each is written only when its time parses, so a caller's earlier
    // value survives a missing element.
    if (currentMs && ParseDateTime(Text(Child(resp, "CurrentTime")), t))
        *currentMs = t;
    if (terminationMs && ParseDateTime(Text(Child(resp, "TerminationTime")), t))
        *terminationMs = t;
    for (const TiXmlElement* nm = Child(resp, "NotificationMessage"); nm; nm = NextSibling(nm, "NotificationMessage")) {
        Notification n;
        n.topic = Text(Child(nm, "Topic"));
        // The content sits in a Message element nested inside the NotificationMessage's own
        // Message element; a notification without it is skipped.
        const TiXmlElement* msg = Child(Child(nm, "Message"), "Message");
        if (!msg)
            continue;
        if (const char* op = Attr(msg, "PropertyOperation"))
            n.operation = op;
        if (const char* utc = Attr(msg, "UtcTime"))
            ParseDateTime(utc, n.utcMs);
        n.source = SimpleItems(Child(msg, "Source"));
        n.data = SimpleItems(Child(msg, "Data"));
        out.push_back(std::move(n));
    }
    return true;
}

int AlarmKindOf(const Notification& n)
{
    if (n.operation == "Initialized" || n.operation == "Deleted")
        return 0;
    const std::string topic = Lower(n.topic);
    // Goes through the given names in order and takes the first data item with that key. Its value
    // must parse as a boolean, or the lookup fails without trying the later names. When no name
    // matches and the data holds exactly one item, that item's value is used.
    auto value = [&](std::initializer_list<const char*> names, bool& v) {
        for (const char* name : names)
            for (const auto& [k, val] : n.data)
                if (k == name)
                    return ParseBool(val, v);
        return n.data.size() == 1 && ParseBool(n.data[0].second, v);
    };
    bool v = false;
    // Topics are matched as lower-case substrings, so a topic containing "DigitalInput" lands here
    // with a LogicalState "true" giving 16 and "false" giving 15.
    if (topic.find("digitalinput") != std::string::npos) {
        if (value({"LogicalState", "State", "Level"}, v))
            return v ? 16 : 15;
        return 0;
    }
    if (topic.find("motion") != std::string::npos) {
        // For motion, only a true state returns 14; false or an unreadable value gives 0.
        if (value({"IsMotion", "State", "Motion"}, v) && v)
            return 14;
        return 0;
    }
    return 0;
}

// ---- discovery ----

std::string ProbeMessage(const std::string& messageId)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
           "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">"
           "<s:Header><a:MessageID>" +
           XmlEscape(messageId) +
           "</a:MessageID><a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
           "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action></s:Header>"
           "<s:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe></s:Body></s:Envelope>";
}

bool ParseProbeMatches(const std::string& datagram, const std::string& messageId, std::vector<ProbeMatch>& out)
{
    out.clear();
    TiXmlDocument doc;
    if (!ParseXml(datagram, doc))
        return false;
    const TiXmlElement* header = SoapHeader(doc);
    const TiXmlElement* body = SoapBody(doc);
    const TiXmlElement* matches = Child(body, "ProbeMatches");
    if (!matches)
        return false;
    // An answer to somebody else's probe is not ours; devices that leave RelatesTo out are taken.
    if (const TiXmlElement* rel = Child(header, "RelatesTo"))
        if (!messageId.empty() && Text(rel) != messageId)
            return false;
    for (const TiXmlElement* m = Child(matches, "ProbeMatch"); m; m = NextSibling(m, "ProbeMatch")) {
        ProbeMatch pm;
        pm.endpoint = Text(Child(Child(m, "EndpointReference"), "Address"));
        pm.types = Text(Child(m, "Types"));
        std::string xaddrs = Text(Child(m, "XAddrs"));
        size_t i = 0;
        // XAddrs is a whitespace-separated list. A match with no address left is dropped, and the
        // call fails when no match remains.
        while (i < xaddrs.size()) {
            while (i < xaddrs.size() && std::isspace(static_cast<unsigned char>(xaddrs[i])))
                ++i;
            size_t e = i;
            while (e < xaddrs.size() && !std::isspace(static_cast<unsigned char>(xaddrs[e])))
                ++e;
            if (e > i)
                pm.xaddrs.push_back(xaddrs.substr(i, e - i));
            i = e;
        }
        if (!pm.xaddrs.empty())
            out.push_back(std::move(pm));
    }
    return !out.empty();
}

bool SplitHttpUrl(const std::string& url, std::string& host, int& port, std::string& path)
{
    size_t start;
    if (url.compare(0, 7, "http://") == 0) {
        start = 7;
        port = 80;
    } else if (url.compare(0, 8, "https://") == 0) {
        start = 8;
        port = 443;
    } else {
        return false;
    }
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    path = end == std::string::npos ? std::string("/") : url.substr(end);
    size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority = authority.substr(at + 1);
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        host = authority.substr(1, close - 1);
        authority = authority.substr(close + 1);
        if (!authority.empty() && authority[0] != ':')
            return false;
    } else {
        // Without a colon, the whole authority is the host and the default port stays.
        size_t colon = authority.rfind(':');
        host = authority.substr(0, colon);
        authority = colon == std::string::npos ? std::string() : authority.substr(colon);
    }
    if (!authority.empty()) {
        std::string p = authority.substr(1);
        // Up to five digits are checked before atoi, so a long digit run is refused and cannot
        // overflow.
        if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos)
            return false;
        port = std::atoi(p.c_str());
        if (port < 1 || port > 65535)
            return false;
    }
    if (host.empty())
        return false;
    // Control characters, spaces and slashes in the host are refused.
    for (char c : host)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '\\')
            return false;
    return true;
}

std::string PickServiceAddress(const ProbeMatch& m)
{
    auto usable = [](const std::string& x) {
        std::string host, path;
        int port = 0;
        // Only plain http addresses under 256 characters with a valid host and port qualify; https
        // entries are never picked.
        return x.size() < 256 && x.compare(0, 7, "http://") == 0 && SplitHttpUrl(x, host, port, path);
    };
    auto ipv4 = [](const std::string& x) {
        std::string host, path;
        int port = 0;
        SplitHttpUrl(x, host, port, path);
        int a, b, c, d;
        char tail;
        return std::sscanf(host.c_str(), "%d.%d.%d.%d%c", &a, &b, &c, &d, &tail) == 4;
    };
    // The first usable dotted-quad address wins; otherwise the first usable address of any kind;
    // otherwise an empty string.
    for (const auto& x : m.xaddrs)
        if (usable(x) && ipv4(x))
            return x;
    for (const auto& x : m.xaddrs)
        if (usable(x))
            return x;
    return std::string();
}

bool SameHttpOrigin(const std::string& a, const std::string& b)
{
    std::string ha, hb, pa, pb;
    int porta = 0, portb = 0;
    if (!SplitHttpUrl(a, ha, porta, pa) || !SplitHttpUrl(b, hb, portb, pb))
        return false;
    const bool tlsA = a.compare(0, 8, "https://") == 0, tlsB = b.compare(0, 8, "https://") == 0;
    return tlsA == tlsB && porta == portb && Lower(ha) == Lower(hb);
}

std::string OnAskedHost(const std::string& reported, const std::string& asked)
{
    std::string host, path, askedPath;
    int port = 0;
    // Both must parse. `host` and `port` are overwritten by the second call; only the reported
    // path is kept.
    if (!SplitHttpUrl(reported, host, port, path) || !SplitHttpUrl(asked, host, port, askedPath))
        return std::string();
    // The asked address's scheme and authority as written, without a login in it.
    const size_t start = asked.find("://") + 3;
    const size_t end = asked.find_first_of("/?#", start);
    std::string authority = asked.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    return asked.substr(0, start) + authority + path;
}

} // namespace onvif
