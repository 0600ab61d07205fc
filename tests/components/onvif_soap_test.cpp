// The ONVIF client's SOAP side without a network: the WS-Security digest against the published
// example, answers written with other vendors' prefixes, faults that are refusals and faults that
// are not, time texts, the mapping of events to alarm kinds, ProbeMatches that answer somebody
// else, and answers the reader must refuse (not UTF-8, nested too deep).
#include "components/onvifagent/OnvifSoap.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

using namespace onvif;

namespace {

// Parses the text into doc and returns its SOAP body element, which lives inside doc, so each
// later parse into the same doc replaces what an earlier pointer saw. A failed parse is only an
// EXPECT, so the test goes on and the parser under test gets whatever SoapBody gives for that doc.
const TiXmlElement* Body(TiXmlDocument& doc, const std::string& text)
{
    EXPECT_TRUE(ParseXml(text, doc)) << text;
    return SoapBody(doc);
}

// Binds x, dev and m to the ONVIF schema, device and media namespaces, so bodies written with
// those prefixes resolve to the same namespaces under unusual names. The header is empty unless
// one is given.
std::string Wrap(const std::string& body, const std::string& header = "")
{
    // Prefixes as another vendor writes them: SOAP-ENV, tt, tds under other names.
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:x=\"http://www.onvif.org/ver10/schema\" xmlns:dev=\"http://www.onvif.org/ver10/device/wsdl\" "
           "xmlns:m=\"http://www.onvif.org/ver10/media/wsdl\"><SOAP-ENV:Header>" +
           header + "</SOAP-ENV:Header><SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

} // namespace

TEST(OnvifSoap, PasswordDigestMatchesThePublishedExample)
{
    // The example of the ONVIF Application Programmer's Guide.
    std::string nonce;
    // ASSERT rather than EXPECT, since every later check needs the decoded nonce.
    ASSERT_TRUE(Base64Decode("LKqI6G/AikKCQrN0zqZFlg==", nonce));
    // The digest is taken over the nonce bytes, the time text and the password, and must equal the
    // guide's value exactly.
    EXPECT_EQ(PasswordDigest(nonce, "2010-09-16T07:50:45Z", "userpassword"), "tuPHnTkVsKCkmge1NLPppEcEAAD=");
    // The header carries user, digest, nonce and time; a user name is escaped.
    std::string h = SecurityHeader("a<b", "pw", 1284623445, nonce);
    EXPECT_NE(h.find("<wsse:Username>a&lt;b</wsse:Username>"), std::string::npos);
    EXPECT_NE(h.find("LKqI6G/AikKCQrN0zqZFlg=="), std::string::npos);
    EXPECT_NE(h.find("2010-09-16T07:50:45Z"), std::string::npos);
    EXPECT_NE(h.find(PasswordDigest(nonce, "2010-09-16T07:50:45Z", "pw")), std::string::npos);
}

TEST(OnvifSoap, AnswersAreReadByLocalNameWhateverThePrefix)
{
    TiXmlDocument doc;
    ServiceAddresses svc;
    // The Media XAddr has spaces on both sides, and the expectation below shows they are trimmed.
    // A WSPullPointSupport of false must clear pullPoint.
    ASSERT_TRUE(ParseCapabilities(Body(doc, Wrap("<dev:GetCapabilitiesResponse><dev:Capabilities>"
                                                 "<x:Media><x:XAddr> http://10.0.0.5/onvif/Media </x:XAddr></x:Media>"
                                                 "<x:Events><x:XAddr>http://10.0.0.5/onvif/Events</x:XAddr>"
                                                 "<x:WSPullPointSupport>false</x:WSPullPointSupport></x:Events>"
                                                 "<x:PTZ><x:XAddr>http://10.0.0.5/onvif/PTZ</x:XAddr></x:PTZ>"
                                                 "</dev:Capabilities></dev:GetCapabilitiesResponse>")),
                                  svc));
    EXPECT_EQ(svc.media, "http://10.0.0.5/onvif/Media");
    EXPECT_EQ(svc.events, "http://10.0.0.5/onvif/Events");
    EXPECT_EQ(svc.ptz, "http://10.0.0.5/onvif/PTZ");
    EXPECT_FALSE(svc.pullPoint);

    // Unprefixed default namespaces work the same.
    std::vector<MediaProfile> profiles;
    // The "audio" profile has no video encoder but is still kept, so the vector holds three
    // entries in document order. Only p0 has a PTZConfiguration, which is what sets ptz.
    ASSERT_TRUE(ParseProfiles(Body(doc, Wrap("<GetProfilesResponse xmlns=\"http://www.onvif.org/ver10/media/wsdl\">"
                                             "<Profiles token=\"p0\"><VideoEncoderConfiguration><Resolution><Width>1920</Width>"
                                             "<Height>1080</Height></Resolution></VideoEncoderConfiguration>"
                                             "<PTZConfiguration token=\"z\"/></Profiles>"
                                             "<Profiles token=\"audio\"/>"
                                             "<Profiles token=\"p1\"><VideoEncoderConfiguration><Resolution><Width>-5</Width>"
                                             "<Height>9</Height></Resolution></VideoEncoderConfiguration></Profiles>"
                                             "</GetProfilesResponse>")),
                              profiles));
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_TRUE(profiles[0].video && profiles[0].ptz);
    EXPECT_EQ(profiles[0].width, 1920);
    EXPECT_EQ(profiles[0].height, 1080);
    EXPECT_FALSE(profiles[1].video);
    EXPECT_EQ(profiles[2].width, 0) << "a size that cannot be is not kept";

    std::string uri;
    EXPECT_TRUE(ParseStreamUri(Body(doc, Wrap("<m:GetStreamUriResponse><m:MediaUri><x:Uri>rtsp://10.0.0.5:554/s0</x:Uri>"
                                              "</m:MediaUri></m:GetStreamUriResponse>")),
                               uri));
    EXPECT_EQ(uri, "rtsp://10.0.0.5:554/s0");

    int64_t utc = 0;
    // Unlike ParseDateTime, this gives whole seconds, built from separate hour, minute, second,
    // year, month and day fields: 2010-09-16 07:50:45 UTC is 1284623445.
    EXPECT_TRUE(ParseSystemDateAndTime(
        Body(doc, Wrap("<dev:GetSystemDateAndTimeResponse><dev:SystemDateAndTime><x:UTCDateTime><x:Time><x:Hour>7</x:Hour>"
                       "<x:Minute>50</x:Minute><x:Second>45</x:Second></x:Time><x:Date><x:Year>2010</x:Year><x:Month>9</x:Month>"
                       "<x:Day>16</x:Day></x:Date></x:UTCDateTime></dev:SystemDateAndTime></dev:GetSystemDateAndTimeResponse>")),
        utc));
    EXPECT_EQ(utc, 1284623445);
}

TEST(OnvifSoap, FaultsTellRefusalsFromOtherFailures)
{
    // refusal is the classification ParseFault must make, and reason is the text it must take from
    // Reason/Text or faultstring, left empty when neither is present.
    struct Case {
        std::string body;
        bool refusal;
        std::string reason;
    } cases[] = {
        {"<e:Fault xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Code><e:Value>e:Sender</e:Value><e:Subcode>"
         "<e:Value>ter:NotAuthorized</e:Value></e:Subcode></e:Code><e:Reason><e:Text>Sender not Authorized</e:Text></e:Reason></e:Fault>",
         true, "Sender not Authorized"},
        // WS-Security's own failure code, as SOAP 1.1 devices write it.
        {"<Fault><faultcode>wsse:FailedAuthentication</faultcode><faultstring>bad</faultstring></Fault>", true, "bad"},
        // Nested subcodes: the innermost decides.
        {"<Fault><Code><Value>Receiver</Value><Subcode><Value>ter:Action</Value><Subcode><Value>ter:ActionNotSupported</Value>"
         "</Subcode></Subcode></Code></Fault>",
         false, ""},
    };
    // Each case covers one fault layout: SOAP 1.2 with prefixed Code/Subcode, SOAP 1.1
    // faultcode/faultstring, and unprefixed nested subcodes where the outer ter:Action does not
    // decide.
    for (const auto& c : cases) {
        TiXmlDocument doc;
        SoapFault f;
        ASSERT_TRUE(ParseFault(Body(doc, Wrap(c.body)), f)) << c.body;
        EXPECT_EQ(f.refusal, c.refusal) << c.body;
        EXPECT_EQ(f.reason, c.reason);
    }
    TiXmlDocument doc;
    SoapFault f;
    // An ordinary response body is no fault, and ParseFault reports that by returning false.
    EXPECT_FALSE(ParseFault(Body(doc, Wrap("<dev:SystemRebootResponse/>")), f));
}

TEST(OnvifSoap, TimeTexts)
{
    struct Case {
        const char* text;
        bool ok;
        int64_t ms;
    } dates[] = {
        {"2010-09-16T07:50:45Z", true, 1284623445000},
        {"2010-09-16T07:50:45.5Z", true, 1284623445500},
        {"2010-09-16T09:50:45+02:00", true, 1284623445000},
        {"2010-09-16T07:50:45", true, 1284623445000},   // no zone: UTC
        {"2010-13-16T07:50:45Z", false, 0},
        {"2010-09-16 07:50:45Z", false, 0},
        {"2010-09-16T07:50:45Zjunk", false, 0},
        {"", false, 0},
    };
    // Results are in milliseconds: ".5" adds 500, and "+02:00" is taken off, so 09:50:45+02:00
    // equals 07:50:45Z. Month 13, a space in place of T, and text after the zone are all refused,
    // as is the empty string.
    for (const auto& c : dates) {
        int64_t ms = 0;
        EXPECT_EQ(ParseDateTime(c.text, ms), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
    struct Dur {
        const char* text;
        bool ok;
        int64_t ms;
    } durations[] = {{"PT60S", true, 60000}, {"PT1M30S", true, 90000}, {"P1DT1H", true, 90000000}, {"PT0.25S", true, 250},
                     {"PT", false, 0},       {"60", false, 0},         {"P1Y", false, 0}};
    // Day, hour, minute and fractional second parts add up, so P1DT1H is 86400000 + 3600000 =
    // 90000000 ms. "PT" has no part, "60" has no P, and a year part is refused rather than given a
    // length.
    for (const auto& c : durations) {
        int64_t ms = 0;
        EXPECT_EQ(ParseDuration(c.text, ms), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
}

TEST(OnvifSoap, EventsBecomeAlarmKinds)
{
    // Builds a Notification from a topic, a PropertyOperation and name/value data items, the
    // fields AlarmKindOf reads.
    auto note = [](const char* topic, const char* op, std::vector<std::pair<std::string, std::string>> data) {
        Notification n;
        n.topic = topic;
        n.operation = op;
        n.data = std::move(data);
        return n;
    };
    struct Case {
        Notification n;
        int kind;
    } cases[] = {
        {note("tns1:RuleEngine/CellMotionDetector/Motion", "Changed", {{"IsMotion", "true"}}), 14},
        {note("tns1:RuleEngine/CellMotionDetector/Motion", "Changed", {{"IsMotion", "false"}}), 0},
        {note("tns1:VideoSource/MotionAlarm", "Changed", {{"State", "1"}}), 14},
        {note("tns1:VideoSource/MotionAlarm", "Initialized", {{"State", "true"}}), 0},   // a state, not a change
        {note("tns1:Device/Trigger/DigitalInput", "Changed", {{"LogicalState", "true"}}), 16},
        {note("tns1:Device/Trigger/DigitalInput", "", {{"LogicalState", "false"}}), 15},
        {note("tns1:Device/Trigger/DigitalInput", "Changed", {{"LogicalState", "maybe"}}), 0},
        {note("tns1:Device/Trigger/Relay", "Changed", {{"LogicalState", "active"}}), 0},
        {note("tns1:VideoSource/ImageTooDark", "Changed", {{"State", "true"}}), 0},
    };
    // A true motion value gives 14 only on a Changed operation; Initialized gives 0. DigitalInput
    // gives 16 for true and 15 for false, even with an empty operation. A value that is not
    // boolean, a Relay topic or an unrelated topic gives 0.
    for (const auto& c : cases)
        EXPECT_EQ(AlarmKindOf(c.n), c.kind) << c.n.topic << " " << c.n.operation;

    TiXmlDocument doc;
    std::vector<Notification> notes;
    int64_t cur = 0, term = 0;
    // The ev and n prefixes are bound to made-up namespace URIs, yet the response must still be
    // read. cur and term are optional outputs, filled from CurrentTime and TerminationTime.
    ASSERT_TRUE(ParsePullMessages(
        Body(doc, Wrap("<ev:PullMessagesResponse xmlns:ev=\"e\" xmlns:n=\"b\"><ev:CurrentTime>2024-01-01T00:00:00Z</ev:CurrentTime>"
                       "<ev:TerminationTime>2024-01-01T00:01:00Z</ev:TerminationTime><n:NotificationMessage>"
                       "<n:Topic>tns1:Device/Trigger/DigitalInput</n:Topic><n:Message><x:Message UtcTime=\"2024-01-01T00:00:00.250Z\" "
                       "PropertyOperation=\"Changed\"><x:Source><x:SimpleItem Name=\"InputToken\" Value=\"2\"/></x:Source>"
                       "<x:Data><x:SimpleItem Name=\"LogicalState\" Value=\"true\"/></x:Data></x:Message></n:Message>"
                       "</n:NotificationMessage></ev:PullMessagesResponse>")),
        notes, &cur, &term));
    ASSERT_EQ(notes.size(), 1u);
    // 00:01:00 minus 00:00:00 is 60000 ms, which shows both times are kept in milliseconds.
    EXPECT_EQ(term - cur, 60000);
    // The UtcTime attribute ".250" must survive as the last 250 ms of utcMs.
    EXPECT_EQ(notes[0].utcMs % 1000, 250);
    // Source SimpleItems are kept as name/value pairs in order, apart from the Data items, so the
    // InputToken value "2" is the first source entry.
    EXPECT_EQ(notes[0].source.at(0).second, "2");
    EXPECT_EQ(AlarmKindOf(notes[0]), 16);
}

TEST(OnvifSoap, ReferenceParametersGoBackWithTheirNamespaces)
{
    TiXmlDocument doc;
    PullPoint pp;
    // The reference parameter sits under the vnd prefix, which is declared only on the response
    // element, so a copy of its text alone would lose the binding.
    ASSERT_TRUE(ParseCreatePullPoint(
        Body(doc, Wrap("<ev:CreatePullPointSubscriptionResponse xmlns:ev=\"e\" xmlns:w=\"http://www.w3.org/2005/08/addressing\" "
                       "xmlns:vnd=\"urn:vendor\"><ev:SubscriptionReference><w:Address>http://10.0.0.5/sub?id=7</w:Address>"
                       "<w:ReferenceParameters><vnd:SubscriptionId>7</vnd:SubscriptionId></w:ReferenceParameters>"
                       "</ev:SubscriptionReference><w:CurrentTime>2024-01-01T00:00:00Z</w:CurrentTime>"
                       "<w:TerminationTime>2024-01-01T00:00:30Z</w:TerminationTime></ev:CreatePullPointSubscriptionResponse>")),
        pp));
    EXPECT_EQ(pp.address, "http://10.0.0.5/sub?id=7");
    EXPECT_EQ(pp.terminationMs - pp.currentMs, 30000);
    // Echoed as a header block, the parameter declares the namespace its prefix stood for.
    TiXmlDocument echo;
    // The echo is parsed as a document of its own, so the vendor namespace can only resolve if
    // referenceXml carries its own declaration.
    ASSERT_TRUE(ParseXml(Envelope(pp.referenceXml, "<x/>"), echo));
    const TiXmlElement* id = Child(SoapHeader(echo), "SubscriptionId");
    ASSERT_NE(id, nullptr);
    // IsElement checks the namespace URI as well as the local name, so a bare prefix match would
    // fail here.
    EXPECT_TRUE(IsElement(id, "urn:vendor", "SubscriptionId"));
    EXPECT_EQ(Text(id), "7");
    // A reference that is no http address is not taken.
    EXPECT_FALSE(ParseCreatePullPoint(
        Body(doc, Wrap("<CreatePullPointSubscriptionResponse><SubscriptionReference><Address>file:///etc/passwd</Address>"
                       "</SubscriptionReference></CreatePullPointSubscriptionResponse>")),
        pp));
}

TEST(OnvifSoap, ProbeMatchesOfOurProbeOnly)
{
    // Builds a ProbeMatches envelope with the given header text, which can be a RelatesTo element
    // or nothing, and the given XAddrs list.
    auto matches = [](const std::string& relates, const std::string& xaddrs) {
        return "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:a=\"a\" xmlns:d=\"d\"><e:Header>" + relates +
               "</e:Header><e:Body><d:ProbeMatches><d:ProbeMatch><a:EndpointReference><a:Address>urn:uuid:1</a:Address>"
               "</a:EndpointReference><d:XAddrs>" +
               xaddrs + "</d:XAddrs></d:ProbeMatch></d:ProbeMatches></e:Body></e:Envelope>";
    };
    std::vector<ProbeMatch> out;
    EXPECT_TRUE(ParseProbeMatches(matches("<a:RelatesTo>urn:uuid:me</a:RelatesTo>", "http://10.0.0.9/onvif/device_service"),
                                  "urn:uuid:me", out));
    // A RelatesTo naming another probe's message id makes the whole answer fail.
    EXPECT_FALSE(ParseProbeMatches(matches("<a:RelatesTo>urn:uuid:other</a:RelatesTo>", "http://10.0.0.9/x"), "urn:uuid:me", out));
    // IPv6 and host names come after an IPv4 address, whatever their order.
    ASSERT_TRUE(ParseProbeMatches(matches("", "http://[fe80::1]/onvif/device_service  http://cam.local/x\n http://10.0.0.9:8080/onvif/d"),
                                  "urn:uuid:me", out));
    EXPECT_EQ(out[0].endpoint, "urn:uuid:1");
    EXPECT_EQ(PickServiceAddress(out[0]), "http://10.0.0.9:8080/onvif/d");
    // An empty expected id is passed here, and the match is still read.
    ASSERT_TRUE(ParseProbeMatches(matches("", "http://cam.local/x"), "", out));
    EXPECT_EQ(PickServiceAddress(out[0]), "http://cam.local/x");
    ASSERT_TRUE(ParseProbeMatches(matches("", "http://10.0.0.9/" + std::string(300, 'a')), "", out));
    EXPECT_EQ(PickServiceAddress(out[0]), "") << "an address that does not fit is not cut";
}

TEST(OnvifSoap, UnreadableAnswersAreRefused)
{
    TiXmlDocument doc;
    // \xC3 starts a two-byte UTF-8 sequence, and here no continuation byte follows it.
    EXPECT_FALSE(ParseXml(Wrap("<a>\xC3</a>"), doc)) << "a cut UTF-8 sequence";
    // The explicit length 10 is needed so that the embedded NUL and the "y</a>" after it stay in
    // the string; construction from the literal alone would stop at the NUL.
    EXPECT_FALSE(ParseXml(Wrap(std::string("<a>x\0y</a>", 10)), doc));
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "<a>";
    EXPECT_FALSE(ParseXml(Wrap(deep), doc)) << "nesting that no answer has";
    std::string flat;
    // Each sibling has a '>' inside a quoted attribute value, which must not end the tag, and 5000
    // of them must not trip any size or depth limit.
    for (int i = 0; i < 5000; ++i)
        flat += "<a x='>'/>";
    EXPECT_TRUE(ParseXml(Wrap(flat), doc)) << "many siblings are fine";
    EXPECT_TRUE(ParseXml("\xEF\xBB\xBF" + Wrap("<b/>"), doc)) << "a byte-order mark is dropped";
    // Mismatched end tags are refused even without any envelope.
    EXPECT_FALSE(ParseXml("<a><b></a>", doc));
}

TEST(OnvifSoap, ReportedAddressesMoveOntoTheHostAsked)
{
    struct Case {
        const char* reported;
        const char* asked;
        const char* moved;
        bool same;
    } cases[] = {
        {"http://10.0.0.9/onvif/media", "http://192.168.1.5/onvif/device_service", "http://192.168.1.5/onvif/media", false},
        {"http://10.0.0.9:8080/onvif/events?sub=3", "http://cam.local:8000/onvif/device_service",
         "http://cam.local:8000/onvif/events?sub=3", false},
        {"https://evil.example/x", "http://u:p@192.168.1.5:80/d", "http://192.168.1.5:80/x", false},
        {"http://10.0.0.9", "http://[fe80::1]:81/d", "http://[fe80::1]:81/", false},
        {"http://192.168.1.5:80/m", "http://192.168.1.5/d", "http://192.168.1.5/m", true},
        {"http://CAM.local/m", "http://cam.local/d", "http://cam.local/m", true},
        {"rtsp://10.0.0.9/m", "http://192.168.1.5/d", "", false},
        {"http://10.0.0.9/m", "not an address", "", false},
    };
    for (const Case& c : cases) {
        // The path and query come from the reported address, while the scheme, host and port come
        // from the asked one. User info is dropped, and an https report still ends up http. A
        // report with no path gets "/", and a non-http report or an unreadable asked address gives
        // "".
        EXPECT_EQ(OnAskedHost(c.reported, c.asked), c.moved) << c.reported << " asked " << c.asked;
        // Port 80 counts as equal to no port, and host names compare without regard to case. A
        // different scheme or host means not the same origin.
        EXPECT_EQ(SameHttpOrigin(c.reported, c.asked), c.same) << c.reported << " asked " << c.asked;
    }
}
