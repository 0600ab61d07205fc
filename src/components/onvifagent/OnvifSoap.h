// SOAP 1.2 envelopes of the ONVIF client and the readers of what devices answer. Devices name
// their namespaces with prefixes of their own choice, so every element and attribute is matched by
// its local name. Answers are parsed only when they are well-formed UTF-8, of a sane size and not
// nested deeper than any ONVIF answer is. Shared with the device simulator, which reads requests
// the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

namespace onvif {

// Namespaces the client writes.
constexpr const char* kNsSoap = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kNsAddressing = "http://www.w3.org/2005/08/addressing";
constexpr const char* kNsDevice = "http://www.onvif.org/ver10/device/wsdl";
constexpr const char* kNsMedia = "http://www.onvif.org/ver10/media/wsdl";
constexpr const char* kNsPtz = "http://www.onvif.org/ver20/ptz/wsdl";
constexpr const char* kNsEvents = "http://www.onvif.org/ver10/events/wsdl";
constexpr const char* kNsSchema = "http://www.onvif.org/ver10/schema";
constexpr const char* kNsNotification = "http://docs.oasis-open.org/wsn/b-2";
constexpr const char* kNsWsse = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char* kNsWsu = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr const char* kPasswordDigestType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
constexpr const char* kPasswordTextType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordText";

// ---- reading XML ----
// Parses an answer through the program's XML guard (platform/XmlGuard.h) with the limits of
// answers from outside: a UTF-8 byte-order mark is dropped; text over 1 MiB, not well-formed
// UTF-8, with a NUL, nested too deep or without a root element is refused (false, nothing parsed).
bool ParseXml(const std::string& bytes, TiXmlDocument& doc);
// Envelope/Body of a SOAP document (any SOAP version), or null.
const TiXmlElement* SoapBody(const TiXmlDocument& doc);
const TiXmlElement* SoapHeader(const TiXmlDocument& doc);
const char* LocalName(const char* name);
bool IsNamed(const TiXmlElement* e, const char* local);
const TiXmlElement* Child(const TiXmlElement* e, const char* local);
const TiXmlElement* NextSibling(const TiXmlElement* e, const char* local);
// The first element of that local name below e, depth first.
const TiXmlElement* Descendant(const TiXmlElement* e, const char* local);
// Text content with surrounding white space removed ("" for null).
std::string Text(const TiXmlElement* e);
// Attribute by local name, or null.
const char* Attr(const TiXmlElement* e, const char* local);
// The declaration of a namespace prefix in scope at e ("" for the default namespace), or "".
std::string NamespaceOf(const TiXmlElement* e, const std::string& prefix);
// Ties an element's local name to its namespace URI in scope.
bool IsElement(const TiXmlElement* e, const char* ns, const char* local);

// ---- writing ----
std::string XmlEscape(std::string_view s);
// A SOAP 1.2 envelope; prefixes s (envelope) and a (addressing) are declared on it.
std::string Envelope(const std::string& header, const std::string& body);
// WS-Security UsernameToken with PasswordDigest = Base64(SHA-1(nonce + created + password)).
std::string PasswordDigest(const std::string& nonce, const std::string& created, const std::string& password);
std::string SecurityHeader(const std::string& user, const std::string& password, int64_t utcSeconds,
                           const std::string& nonce);
std::string NewMessageId();   // "urn:uuid:..."
std::string Base64Encode(const std::string& bytes);
bool Base64Decode(const std::string& text, std::string& bytes);
std::string RandomBytes(size_t n);

// ---- time ----
std::string UtcText(int64_t utcSeconds);                  // "2024-05-01T12:00:00Z"
bool ParseDateTime(const std::string& text, int64_t& utcMs);  // xsd:dateTime; no zone = UTC
bool ParseDuration(const std::string& text, int64_t& ms);     // xsd:duration of days and times

// ---- faults ----
struct SoapFault {
    std::string code;       // e.g. "env:Sender"
    std::string subcode;    // innermost subcode, e.g. "ter:NotAuthorized"
    std::string reason;
    bool refusal = false;   // an authentication failure
};
// True when the body holds a fault (SOAP 1.2, or 1.1 faultcode/faultstring).
bool ParseFault(const TiXmlElement* body, SoapFault& fault);

// ---- answers ----
struct ServiceAddresses {
    std::string media, ptz, events;
    bool pullPoint = true;  // the device did not say it has no pull point
};
bool ParseCapabilities(const TiXmlElement* body, ServiceAddresses& out);
bool ParseServices(const TiXmlElement* body, ServiceAddresses& out);

struct MediaProfile {
    std::string token;
    bool video = false;     // has a video encoder configuration
    int width = 0, height = 0;
    bool ptz = false;       // has a PTZ configuration
};
bool ParseProfiles(const TiXmlElement* body, std::vector<MediaProfile>& out);
bool ParseStreamUri(const TiXmlElement* body, std::string& uri);
bool ParseSystemDateAndTime(const TiXmlElement* body, int64_t& utcSeconds);

struct Preset {
    std::string token, name;
};
bool ParsePresets(const TiXmlElement* body, std::vector<Preset>& out);
bool ParseSetPreset(const TiXmlElement* body, std::string& token);

struct NetworkInterface {
    std::string token;
    bool enabled = true;
    bool ipv4 = false;
};
bool ParseNetworkInterfaces(const TiXmlElement* body, std::vector<NetworkInterface>& out);
bool ParseSetNetworkInterfaces(const TiXmlElement* body, bool& rebootNeeded);

struct PullPoint {
    std::string address;       // where pulls, renewals and the unsubscribe go
    std::string referenceXml;  // reference parameters, echoed as header blocks
    int64_t currentMs = 0, terminationMs = 0;   // 0 when the device did not say
};
bool ParseCreatePullPoint(const TiXmlElement* body, PullPoint& out);

struct Notification {
    std::string topic;
    std::string operation;     // PropertyOperation: Initialized, Changed, Deleted or ""
    int64_t utcMs = 0;         // 0 when absent or unreadable
    std::vector<std::pair<std::string, std::string>> source, data;
};
bool ParsePullMessages(const TiXmlElement* body, std::vector<Notification>& out, int64_t* currentMs,
                       int64_t* terminationMs);
// The alarm kind of an event: 14 motion started, 16 input low to high, 15 input high to low; 0
// for anything else (states reported at subscription time included).
int AlarmKindOf(const Notification& n);

// ---- discovery ----
std::string ProbeMessage(const std::string& messageId);
struct ProbeMatch {
    std::string endpoint;
    std::vector<std::string> xaddrs;
    std::string types;
};
// A ProbeMatches datagram answering `messageId`; false for anything else.
bool ParseProbeMatches(const std::string& datagram, const std::string& messageId, std::vector<ProbeMatch>& out);
// The service address to hand out for a match: the first http address with an IPv4 host (else the
// first http address); "" when none fits 255 characters.
std::string PickServiceAddress(const ProbeMatch& m);

// Host and port of an http(s) address; false when it is not one.
bool SplitHttpUrl(const std::string& url, std::string& host, int& port, std::string& path);
// True when two http(s) addresses name the same scheme, host (in any case) and port.
bool SameHttpOrigin(const std::string& a, const std::string& b);
// `reported`, an address a device's answer names (a service, a pull point), moved onto the scheme,
// host and port of `asked`, the address that answer came from; its path and query stay. "" when
// either is no http(s) address.
std::string OnAskedHost(const std::string& reported, const std::string& asked);

} // namespace onvif
