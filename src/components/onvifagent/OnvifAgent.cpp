/*
 * Implements the OVF_ C functions on top of CSoapClient. Each call builds a SOAP body carrying the
 * namespace declarations it needs and sends it within a time budget that depends on whether the
 * caller is on the Qt UI thread. The call status is then mapped to OVF_OK, OVF_REFUSED or
 * OVF_FAILED. OVF_GetDevInfo finds the device's services and video profiles and also fills two
 * private blocks of OnvifInfo, which the PTZ calls read back to find their service, profile and
 * device address. Event subscription and background discovery go to CEventAgent and
 * CBackgroundSearch, and the settings are one process-wide copy guarded by a mutex.
 */
#include "components/onvifagent/OnvifAgent.h"

#include "app/Log.h"
#include "components/onvifagent/OnvifClient.h"
#include "components/onvifagent/OnvifDiscovery.h"
#include "components/onvifagent/OnvifEvents.h"
#include "components/onvifagent/OnvifSoap.h"
#include "platform/LogText.h"
#include "platform/Text.h"

#include <QCoreApplication>
#include <QThread>
#include <arpa/inet.h>
#include <cmath>
#include <cstring>
#include <mutex>

using namespace onvif;

namespace {

// Guards g_settings; readers receive a copy, so a change applies from the next read on.
std::mutex g_mtxSettings;
OnvifAgentSettings g_settings;

// The library's own part of OnvifInfo, in bytes the program does not read: which PTZ service and
// media profile the PTZ calls use, and the services the information came from.
constexpr uint32_t kInfoMagic = 0x3146564F;   // "OVF1"
// The magic marks a block written by OVF_GetDevInfo, so PtzTarget can tell it from a zeroed or
// foreign OnvifInfo.
struct LibPart1 {                              // in abLibData1
    uint32_t magic;
    char szPtzAddr[256];
    char szPtzProfile[64];
};
struct LibPart2 {                              // in abLibData2
    char szDeviceAddr[256];
    char szMediaAddr[256];
};
// The private blocks must fit inside the public byte arrays they are copied into.
static_assert(sizeof(LibPart1) <= sizeof(OnvifInfo::abLibData1));
static_assert(sizeof(LibPart2) <= sizeof(OnvifInfo::abLibData2));

bool OnUiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object no thread counts as the UI thread, so the worker budget
    // applies.
    return app && QThread::currentThread() == app->thread();
}

int BudgetMs()
{
    OnvifAgentSettings s = GetOnvifAgentSettings();
    // The settings are read on every call, so a new budget takes effect on the next request.
    return OnUiThread() ? s.nUiCallMs : s.nWorkerCallMs;
}

std::string Str(const char* s) { return s ? std::string(s) : std::string(); }

// An address as a log line shows it.
std::string Shown(const char* addr) { return MaskUrlCredentials(Str(addr)); }

int Result(const CallResult& r)
{
    switch (r.status) {
    // Every other status, including a SOAP fault, becomes OVF_FAILED.
    case CallStatus::Ok: return OVF_OK;
    case CallStatus::Refused: return OVF_REFUSED;
    default: return OVF_FAILED;
    }
}

// Ns("tt", uri) gives ` xmlns:tt="uri"`; the leading space lets it follow an element name
// directly.
std::string Ns(const char* prefix, const char* uri) { return std::string(" xmlns:") + prefix + "=\"" + uri + "\""; }

// Reads the PTZ part of an OnvifInfo; false when the information has no PTZ service.
bool PtzTarget(const OnvifInfo* info, std::string& addr, std::string& profile)
{
    if (!info)
        return false;
    LibPart1 p{};
    // Copying into a local struct reads the bytes without relying on the byte array's alignment.
    std::memcpy(&p, info->abLibData1, sizeof p);
    if (p.magic != kInfoMagic)
        return false;
    // strnlen bounds each text to its array even when the stored bytes lack a terminator.
    addr.assign(p.szPtzAddr, strnlen(p.szPtzAddr, sizeof p.szPtzAddr));
    profile.assign(p.szPtzProfile, strnlen(p.szPtzProfile, sizeof p.szPtzProfile));
    // A block that carries the magic but an empty address or profile means the device had no
    // usable PTZ service.
    return !addr.empty() && !profile.empty();
}

// A PTZ request with the profile token; the rest of the body after it.
int PtzCall(const OnvifInfo* info, const char* user, const char* password, const char* act, const char* op,
            const std::string& rest, CallResult* out = nullptr, std::unique_ptr<CSoapClient>* keep = nullptr)
{
    std::string addr, profile;
    if (!PtzTarget(info, addr, profile))
        return OVF_FAILED;
    auto client = std::make_unique<CSoapClient>(Str(user), Str(password), BudgetMs());
    LibPart2 p2{};
    std::memcpy(&p2, info->abLibData2, sizeof p2);
    client->SetDeviceService(std::string(p2.szDeviceAddr, strnlen(p2.szDeviceAddr, sizeof p2.szDeviceAddr)));
    // For op "Stop" the body is <tptz:Stop xmlns:tptz=…
    // xmlns:tt=…><tptz:ProfileToken>token</tptz:ProfileToken>rest</tptz:Stop>. Only the profile is
    // escaped here; rest is inserted as given, so callers escape their own values.
    std::string body = std::string("<tptz:") + op + Ns("tptz", kNsPtz) + Ns("tt", kNsSchema) + "><tptz:ProfileToken>" +
                       XmlEscape(profile) + "</tptz:ProfileToken>" + rest + "</tptz:" + op + ">";
    CallResult r = client->Call(addr, act, body, true);
    if (r.status != CallStatus::Ok)
        WriteLog(6, "OnvifAgent: PTZ %s to %s failed: %s", op, Shown(addr.c_str()).c_str(), r.error.c_str());
    if (out)
        *out = r;
    // With keep given, the client passes to the caller instead of being destroyed on return.
    if (keep)
        *keep = std::move(client);
    return Result(r);
}

std::string Num(float v)
{
    char text[32];
    // Three decimals are written: 0.5 gives "0.500", and -1 gives "-1.000".
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(v));
    return text;
}

float Speed(float v)
{
    if (!std::isfinite(v))
        return 0.f;
    // NaN and infinities become 0, the sign is dropped and the magnitude is capped at 1: -1.7
    // gives 1.0 and -0.4 gives 0.4. The direction tables supply the sign.
    return std::fabs(v) > 1.f ? 1.f : std::fabs(v);
}

// Prefix length of a dotted mask; -1 when it is not a mask.
int PrefixLength(const char* mask)
{
    in_addr a{};
    if (!mask || inet_pton(AF_INET, mask, &a) != 1)
        return -1;
    uint32_t m = ntohl(a.s_addr);
    int n = 0;
    // Counts the leading one bits; the test against 32 comes first because shifting by 32 is
    // undefined.
    while (n < 32 && (m & (0x80000000u >> n)))
        ++n;
    return (n == 32 || (m << n) == 0) ? n : -1;
}

bool IsIpv4(const char* s)
{
    in_addr a{};
    return s && inet_pton(AF_INET, s, &a) == 1;
}

void Answer(char* out, int size, const std::string& text)
{
    // A null buffer or a size of zero or less is ignored, so callers may pass no answer buffer.
    if (out && size > 0)
        CopyTextN(out, static_cast<size_t>(size), text);
}

} // namespace

void SetOnvifAgentSettings(const OnvifAgentSettings& settings)
{
    std::lock_guard<std::mutex> lk(g_mtxSettings);
    g_settings = settings;
}

OnvifAgentSettings GetOnvifAgentSettings()
{
    std::lock_guard<std::mutex> lk(g_mtxSettings);
    return g_settings;
}

// ---- device service ----

int OVF_GetCapabilities(const char* szSerAddr, const char* szUser, const char* szPassword, void* pResult)
{
    // The result is zeroed first, so a failing call still leaves kOnvifCapabilitiesSize zero bytes
    // behind.
    if (pResult)
        std::memset(pResult, 0, kOnvifCapabilitiesSize);
    if (!szSerAddr || !*szSerAddr)
        return OVF_FAILED;
    CSoapClient client(Str(szUser), Str(szPassword), BudgetMs());
    client.SetDeviceService(szSerAddr);
    const std::string body = "<tds:GetCapabilities" + Ns("tds", kNsDevice) + "><tds:Category>All</tds:Category></tds:GetCapabilities>";
    // Any client may ask for the capabilities; credentials go along only when the device wants them.
    CallResult r = client.Call(szSerAddr, action::GetCapabilities, body, false);
    if (r.status == CallStatus::Refused && client.HasCredentials())
        r = client.Call(szSerAddr, action::GetCapabilities, body, true);
    ServiceAddresses svc;
    // An Ok answer counts only when ParseCapabilities accepts its body.
    if (r.status == CallStatus::Ok && !ParseCapabilities(r.body, svc))
        return OVF_FAILED;
    return Result(r);
}

int OVF_GetDevInfo(const char* szSerAddr, const char* szUser, const char* szPassword, OnvifInfo* pInfo)
{
    if (!szSerAddr || !*szSerAddr || !pInfo)
        return OVF_FAILED;
    const std::string devAddr = szSerAddr;
    CSoapClient client(Str(szUser), Str(szPassword), BudgetMs());
    client.SetDeviceService(devAddr);
    // Logs the masked address and maps a refusal to OVF_REFUSED and anything else to OVF_FAILED.
    auto fail = [&](const CallResult& r, const char* step) {
        WriteLog(6, "OVF_GetDevInfo(): %s failed, Addr=%s: %s", step, Shown(szSerAddr).c_str(), r.error.c_str());
        return r.status == CallStatus::Refused ? OVF_REFUSED : OVF_FAILED;
    };

    // The services: GetCapabilities, which every Profile S device answers; GetServices when a
    // device refuses the older call.
    ServiceAddresses svc;
    CallResult r = client.Call(devAddr, action::GetCapabilities,
                               "<tds:GetCapabilities" + Ns("tds", kNsDevice) + "><tds:Category>All</tds:Category></tds:GetCapabilities>",
                               true);
    // Only a SOAP fault leads to GetServices; a refusal or a transport failure goes straight to
    // fail.
    if (r.status == CallStatus::Fault) {
        r = client.Call(devAddr, action::GetServices,
                        "<tds:GetServices" + Ns("tds", kNsDevice) + "><tds:IncludeCapability>false</tds:IncludeCapability></tds:GetServices>",
                        true);
        if (r.status == CallStatus::Ok && !ParseServices(r.body, svc))
            r.status = CallStatus::Failed;
    } else if (r.status == CallStatus::Ok && !ParseCapabilities(r.body, svc)) {
        r.status = CallStatus::Failed;
        r.error = "no capabilities in the answer";
    }
    if (r.status != CallStatus::Ok)
        return fail(r, "GetCapabilities");
    // The services are used on the host and port that answered, whatever hosts they name.
    for (auto [addr, what] : {std::pair{&svc.media, "media service"}, std::pair{&svc.ptz, "PTZ service"},
                              std::pair{&svc.events, "event service"}})
        if (!addr->empty())
            *addr = KeepAskedHost(*addr, devAddr, what);
    // Without a media service there are no profiles or streams to read, so the whole call fails.
    if (svc.media.empty()) {
        WriteLog(6, "OVF_GetDevInfo(): the device has no media service, Addr=%s", Shown(szSerAddr).c_str());
        return OVF_FAILED;
    }

    std::vector<MediaProfile> profiles;
    r = client.Call(svc.media, action::GetProfiles, "<trt:GetProfiles" + Ns("trt", kNsMedia) + "/>", true);
    if (r.status == CallStatus::Ok && !ParseProfiles(r.body, profiles))
        r.status = CallStatus::Failed;
    if (r.status != CallStatus::Ok)
        return fail(r, "GetProfiles");

    OnvifInfo info{};
    // Entry 0 is the device's first video profile (its main stream), entry 1 the second (sub).
    int entries = 0;
    for (const MediaProfile& p : profiles) {
        // Non-video profiles are skipped, and once two entries are filled the remaining profiles
        // are ignored.
        if (!p.video || entries >= 2)
            continue;
        r = client.Call(svc.media, action::GetStreamUri,
                        "<trt:GetStreamUri" + Ns("trt", kNsMedia) + Ns("tt", kNsSchema) +
                            "><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP</tt:Protocol>"
                            "</tt:Transport></trt:StreamSetup><trt:ProfileToken>" +
                            XmlEscape(p.token) + "</trt:ProfileToken></trt:GetStreamUri>",
                        true);
        std::string uri;
        // A fault skips only this profile, while any other failure ends the whole call.
        if (r.status == CallStatus::Fault)
            continue;   // this profile cannot be streamed; the next one may
        if (r.status != CallStatus::Ok || !ParseStreamUri(r.body, uri))
            return fail(r, "GetStreamUri");
        // A too-long address still takes the slot, leaving it with an empty URI but its width and
        // height.
        OnvifStreamEntry& e = info.astStream[entries];
        // A cut address would name another stream: a long one is not kept.
        if (uri.size() < sizeof e.szUri)
            CopyText(e.szUri, uri);
        else
            WriteLog(6, "OVF_GetDevInfo(): stream address longer than %zu characters not kept, Addr=%s, profile=%s",
                     sizeof e.szUri - 1, Shown(szSerAddr).c_str(), p.token.c_str());
        e.nWidth = p.width;
        e.nHeight = p.height;
        ++entries;
    }
    if (entries == 0) {
        WriteLog(6, "OVF_GetDevInfo(): the device has no video stream, Addr=%s", Shown(szSerAddr).c_str());
        return OVF_FAILED;
    }
    info.nStreamCount = entries;

    // The event address is kept only when the device also supports pull points, and it sets
    // bEvents.
    if (!svc.events.empty() && svc.pullPoint) {
        if (svc.events.size() < sizeof info.szEventAddr) {
            CopyText(info.szEventAddr, svc.events);
            info.bEvents = 1;
        } else {
            WriteLog(6, "OVF_GetDevInfo(): event service address too long, Addr=%s", Shown(szSerAddr).c_str());
        }
    }

    LibPart1 p1{};
    p1.magic = kInfoMagic;
    // The PTZ profile is the first one marked ptz, or else the first video profile. If the address
    // or the token does not fit, the block keeps its magic with empty texts, which PtzTarget reads
    // as no PTZ.
    if (!svc.ptz.empty() && svc.ptz.size() < sizeof p1.szPtzAddr) {
        const MediaProfile* ptzProfile = nullptr;
        for (const MediaProfile& p : profiles)
            if (!ptzProfile && p.ptz)
                ptzProfile = &p;
        if (!ptzProfile)
            for (const MediaProfile& p : profiles)
                if (!ptzProfile && p.video)
                    ptzProfile = &p;
        if (ptzProfile && ptzProfile->token.size() < sizeof p1.szPtzProfile) {
            CopyText(p1.szPtzAddr, svc.ptz);
            CopyText(p1.szPtzProfile, ptzProfile->token);
        }
    }
    // The magic is written even when no PTZ target was found.
    std::memcpy(info.abLibData1, &p1, sizeof p1);
    LibPart2 p2{};
    CopyText(p2.szDeviceAddr, devAddr);
    // A media address that does not fit is stored as empty rather than cut.
    CopyText(p2.szMediaAddr, svc.media.size() < sizeof p2.szMediaAddr ? svc.media : std::string());
    std::memcpy(info.abLibData2, &p2, sizeof p2);

    *pInfo = info;
    // pInfo is written only here, so every failure leaves the caller's structure as it was.
    return OVF_OK;
}

// ---- events ----

int OVF_SetCallBackAlarmInfo(const char* szEventAddr, const char* szUser, const char* szPassword,
                             OVF_AlarmCallback pCallback, void* pContext)
{
    // Bad arguments give 0, the handle value that OVF_UnSetCallBackAlarmInfo rejects.
    if (!szEventAddr || !*szEventAddr || !pCallback)
        return 0;
    return CEventAgent::Instance().Subscribe(szEventAddr, Str(szUser), Str(szPassword), pCallback, pContext);
}

int OVF_UnSetCallBackAlarmInfo(int nHandle)
{
    if (nHandle == 0)
        return -1;
    return CEventAgent::Instance().Unsubscribe(nHandle);
}

// ---- discovery ----

int OVF_StartSearch() { return CBackgroundSearch::Instance().Start(); }

int OVF_StopSearch() { return CBackgroundSearch::Instance().Stop(); }

int OVF_GetSearchCount() { return CBackgroundSearch::Instance().Count(); }

int OVF_GetSearchInfo(int nIndex, char* szServiceAddr)
{
    if (!szServiceAddr)
        return -1;
    std::string addr;
    if (!CBackgroundSearch::Instance().Get(nIndex, addr))
        return -1;
    // Each address is written into kOnvifSearchTextSize bytes.
    CopyTextN(szServiceAddr, kOnvifSearchTextSize, addr);
    return 0;
}

int OVF_Search(char* pBuffer, int* pCount)
{
    if (!pBuffer || !pCount)
        return 0;
    // room bounds the number of entries written; a negative count gives 0, which means nothing is
    // copied.
    const int room = std::clamp(*pCount, 0, kOnvifSearchMax);
    std::vector<std::string> found;
    CDiscoveryRound round;
    if (round.Open()) {
        const int wait = GetOnvifAgentSettings().nSearchWaitMs;
        // The probe and two retransmissions: a datagram lost on the way costs no device.
        round.SendProbe();
        // The three collects share the configured wait. For 2000 ms they last 250, 500 and 1250
        // ms, while for 100 ms they last 100, 0 and 0.
        round.Collect(std::min(wait, 250), found, nullptr, nullptr);
        round.SendProbe();
        round.Collect(std::min(std::max(wait - 250, 0), 500), found, nullptr, nullptr);
        round.SendProbe();
        round.Collect(std::max(wait - 750, 0), found, nullptr, nullptr);
    } else {
        WriteLog(6, "OVF_Search(): discovery socket not available");
    }
    // Devices beyond room are dropped, and *pCount reports how many were copied.
    const int n = std::min(room, static_cast<int>(found.size()));
    for (int i = 0; i < n; ++i)
        CopyTextN(pBuffer + static_cast<size_t>(i) * kOnvifSearchTextSize, kOnvifSearchTextSize, found[static_cast<size_t>(i)]);
    *pCount = n;
    return n;
}

// ---- network settings ----

int OVF_SetNetworkInterface(const char* szSerAddr, const char* szUser, const char* szPassword,
                            const OnvifNetworkBlock* pNet, char* szAnswer, int nAnswerSize)
{
    // The answer is cleared first, so success leaves empty text.
    Answer(szAnswer, nAnswerSize, "");
    if (!szSerAddr || !*szSerAddr || !pNet)
        return OVF_FAILED;
    OnvifNetworkBlock net = *pNet;
    // Working on a copy lets each text be terminated at its last byte without touching the
    // caller's block.
    net.szAddress[sizeof net.szAddress - 1] = 0;
    net.szNetMask[sizeof net.szNetMask - 1] = 0;
    net.szGateway[sizeof net.szGateway - 1] = 0;
    net.szDns[sizeof net.szDns - 1] = 0;
    const int prefix = PrefixLength(net.szNetMask);
    // A prefix of 0 is rejected along with a non-mask, and the DNS server is checked only when one
    // is given.
    if (!IsIpv4(net.szAddress) || prefix <= 0 || !IsIpv4(net.szGateway) || (net.szDns[0] && !IsIpv4(net.szDns))) {
        Answer(szAnswer, nAnswerSize, "The address, subnet mask, gateway or DNS server is not a valid IPv4 setting.");
        return OVF_FAILED;
    }
    CSoapClient client(Str(szUser), Str(szPassword), BudgetMs());
    client.SetDeviceService(szSerAddr);
    auto fail = [&](const CallResult& r, const char* step) {
        // Refused, Failed and Fault each produce a different message for the user.
        std::string why = r.status == CallStatus::Refused ? std::string("The device refused the user name or password.")
                          : r.status == CallStatus::Failed ? "No answer from the device (" + r.error + ")."
                                                           : "The device refused the change: " + r.error;
        WriteLog(6, "OVF_SetNetworkInterface(): %s failed, Addr=%s: %s", step, Shown(szSerAddr).c_str(), r.error.c_str());
        Answer(szAnswer, nAnswerSize, why);
        return r.status == CallStatus::Refused ? OVF_REFUSED : OVF_FAILED;
    };
    const std::string ns = Ns("tds", kNsDevice) + Ns("tt", kNsSchema);
    CallResult r = client.Call(szSerAddr, action::GetNetworkInterfaces, "<tds:GetNetworkInterfaces" + ns + "/>", true);
    std::vector<NetworkInterface> ifs;
    if (r.status == CallStatus::Ok && !ParseNetworkInterfaces(r.body, ifs))
        r.status = CallStatus::Failed;
    if (r.status != CallStatus::Ok)
        return fail(r, "GetNetworkInterfaces");
    const NetworkInterface* target = nullptr;
    // The first enabled interface with IPv4 is preferred, then any enabled one.
    for (const auto& i : ifs)
        if (!target && i.enabled && i.ipv4)
            target = &i;
    for (const auto& i : ifs)
        if (!target && i.enabled)
            target = &i;
    if (!target) {
        Answer(szAnswer, nAnswerSize, "The device has no network interface to set.");
        return OVF_FAILED;
    }
    // The DNS and the gateway first: the new address may take effect as soon as it is set.
    if (net.szDns[0]) {
        r = client.Call(szSerAddr, action::SetDNS,
                        "<tds:SetDNS" + ns + "><tds:FromDHCP>false</tds:FromDHCP><tds:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>" +
                            XmlEscape(net.szDns) + "</tt:IPv4Address></tds:DNSManual></tds:SetDNS>",
                        true);
        if (r.status != CallStatus::Ok)
            return fail(r, "SetDNS");
    }
    r = client.Call(szSerAddr, action::SetNetworkDefaultGateway,
                    "<tds:SetNetworkDefaultGateway" + ns + "><tds:IPv4Address>" + XmlEscape(net.szGateway) +
                        "</tds:IPv4Address></tds:SetNetworkDefaultGateway>",
                    true);
    if (r.status != CallStatus::Ok)
        return fail(r, "SetNetworkDefaultGateway");
    r = client.Call(szSerAddr, action::SetNetworkInterfaces,
                    "<tds:SetNetworkInterfaces" + ns + "><tds:InterfaceToken>" + XmlEscape(target->token) +
                        "</tds:InterfaceToken><tds:NetworkInterface><tt:Enabled>true</tt:Enabled><tt:IPv4><tt:Enabled>true</tt:Enabled>"
                        "<tt:Manual><tt:Address>" +
                        XmlEscape(net.szAddress) + "</tt:Address><tt:PrefixLength>" + std::to_string(prefix) +
                        "</tt:PrefixLength></tt:Manual><tt:DHCP>false</tt:DHCP></tt:IPv4></tds:NetworkInterface></tds:SetNetworkInterfaces>",
                    true);
    bool reboot = false;
    // The answer's reboot flag says the device needs a restart to apply the change; the restart is
    // then requested below.
    if (r.status == CallStatus::Ok && !ParseSetNetworkInterfaces(r.body, reboot))
        r.status = CallStatus::Failed;
    if (r.status != CallStatus::Ok)
        return fail(r, "SetNetworkInterfaces");
    if (reboot) {
        r = client.Call(szSerAddr, action::SystemReboot, "<tds:SystemReboot" + ns + "/>", true);
        if (r.status != CallStatus::Ok)
            return fail(r, "SystemReboot");
    }
    return OVF_OK;
}

// ---- PTZ ----

int OVF_PTZ_ContinuousMove(const OnvifInfo* pInfo, int nDirection, float fPanSpeed, float fTiltSpeed, const char* szUser,
                           const char* szPassword)
{
    // Index by direction: each pair gives the signs of pan and tilt, so direction 4 sends x =
    // -speed and y = +speed. Directions 8 and 9 belong to OVF_PTZ_Zoom.
    static const int kPan[8] = {0, 0, -1, 1, -1, -1, 1, 1};
    static const int kTilt[8] = {1, -1, 0, 0, 1, -1, 1, -1};
    if (nDirection < 0 || nDirection > 7)
        return OVF_FAILED;
    const float x = static_cast<float>(kPan[nDirection]) * Speed(fPanSpeed);
    const float y = static_cast<float>(kTilt[nDirection]) * Speed(fTiltSpeed);
    return PtzCall(pInfo, szUser, szPassword, action::ContinuousMove, "ContinuousMove",
                   "<tptz:Velocity><tt:PanTilt x=\"" + Num(x) + "\" y=\"" + Num(y) + "\"/></tptz:Velocity>");
}

int OVF_PTZ_StopMove(const OnvifInfo* pInfo, const char* szUser, const char* szPassword)
{
    // PanTilt true with Zoom false stops only the pan and tilt movement.
    return PtzCall(pInfo, szUser, szPassword, action::Stop, "Stop",
                   "<tptz:PanTilt>true</tptz:PanTilt><tptz:Zoom>false</tptz:Zoom>");
}

int OVF_PTZ_Zoom(const OnvifInfo* pInfo, int nDirection, float fSpeed, const char* szUser, const char* szPassword)
{
    if (nDirection != 8 && nDirection != 9)
        return OVF_FAILED;
    // Direction 8 sends a positive zoom velocity and 9 a negative one.
    const float z = (nDirection == 8 ? 1.f : -1.f) * Speed(fSpeed);
    return PtzCall(pInfo, szUser, szPassword, action::ContinuousMove, "ContinuousMove",
                   "<tptz:Velocity><tt:Zoom x=\"" + Num(z) + "\"/></tptz:Velocity>");
}

int OVF_PTZ_StopZoom(const OnvifInfo* pInfo, const char* szUser, const char* szPassword)
{
    return PtzCall(pInfo, szUser, szPassword, action::Stop, "Stop",
                   "<tptz:PanTilt>false</tptz:PanTilt><tptz:Zoom>true</tptz:Zoom>");
}

int OVF_PTZ_GetPresets(const OnvifInfo* pInfo, const char* szUser, const char* szPassword, char* pBuffer, int* pCount)
{
    if (!pBuffer || !pCount)
        return OVF_FAILED;
    // *pCount becomes 0 before the call, so any failure reports no presets.
    const int room = std::clamp(*pCount, 0, kOnvifMaxPresets);
    *pCount = 0;
    CallResult r;
    // keep holds the client until this function returns, while the answer's body is parsed.
    std::unique_ptr<CSoapClient> keep;
    int rc = PtzCall(pInfo, szUser, szPassword, action::GetPresets, "GetPresets", "", &r, &keep);
    std::vector<Preset> presets;
    if (rc != OVF_OK)
        return rc;
    if (!ParsePresets(r.body, presets))
        return OVF_FAILED;
    int n = 0;
    for (const Preset& p : presets) {
        // A cut token would name another preset: a long one is left out.
        if (n >= room || p.token.size() >= static_cast<size_t>(kOnvifPresetTextSize))
            continue;
        CopyTextN(pBuffer + static_cast<size_t>(n) * kOnvifPresetTextSize, kOnvifPresetTextSize, p.token);
        ++n;
    }
    *pCount = n;
    return OVF_OK;
}

int OVF_PTZ_GotoPreset(const OnvifInfo* pInfo, const char* szUser, const char* szPassword, const char* szPreset)
{
    if (!szPreset || !*szPreset)
        return OVF_FAILED;
    return PtzCall(pInfo, szUser, szPassword, action::GotoPreset, "GotoPreset",
                   "<tptz:PresetToken>" + XmlEscape(szPreset) + "</tptz:PresetToken>");
}

int OVF_PTZ_AddPreset(const OnvifInfo* pInfo, const char* szUser, const char* szPassword, const char* szPreset)
{
    if (!szPreset || !*szPreset)
        return OVF_FAILED;
    CallResult r;
    std::unique_ptr<CSoapClient> keep;
    int rc = PtzCall(pInfo, szUser, szPassword, action::SetPreset, "SetPreset",
                     "<tptz:PresetName>" + XmlEscape(szPreset) + "</tptz:PresetName>", &r, &keep);
    std::string token;
    // The token is parsed only to confirm that the device accepted the preset; it is not returned.
    if (rc == OVF_OK && !ParseSetPreset(r.body, token))
        return OVF_FAILED;
    return rc;
}

int OVF_PTZ_RemovePreset(const OnvifInfo* pInfo, const char* szUser, const char* szPassword, const char* szPreset)
{
    if (!szPreset || !*szPreset)
        return OVF_FAILED;
    return PtzCall(pInfo, szUser, szPassword, action::RemovePreset, "RemovePreset",
                   "<tptz:PresetToken>" + XmlEscape(szPreset) + "</tptz:PresetToken>");
}
