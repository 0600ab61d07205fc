// One blocking ONVIF call of the client: SOAP requests to a device within one time budget, with the
// WS-Security header when credentials go along. A device whose clock is far off refuses digests
// made with ours, so a refusal first learns the device's clock (GetSystemDateAndTime, which any
// client may ask) and tries once more with the device's time.
#pragma once

#include "components/onvifagent/OnvifSoap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <tinyxml.h>

namespace onvif {

enum class CallStatus {
    Ok,       // a SOAP answer (not a fault)
    Refused,  // 401, 403 or an authentication fault
    Fault,    // another SOAP fault
    Failed,   // no answer, time-out, or an answer that is not SOAP
};

struct CallResult {
    CallStatus status = CallStatus::Failed;
    SoapFault fault;
    std::string error;
    const TiXmlElement* body = nullptr;   // the answer's Body when Ok (valid while the client lives)
};

// Action URIs of the operations the client sends.
namespace action {
constexpr const char* GetSystemDateAndTime = "http://www.onvif.org/ver10/device/wsdl/GetSystemDateAndTime";
constexpr const char* GetCapabilities = "http://www.onvif.org/ver10/device/wsdl/GetCapabilities";
constexpr const char* GetServices = "http://www.onvif.org/ver10/device/wsdl/GetServices";
constexpr const char* GetNetworkInterfaces = "http://www.onvif.org/ver10/device/wsdl/GetNetworkInterfaces";
constexpr const char* SetNetworkInterfaces = "http://www.onvif.org/ver10/device/wsdl/SetNetworkInterfaces";
constexpr const char* SetNetworkDefaultGateway = "http://www.onvif.org/ver10/device/wsdl/SetNetworkDefaultGateway";
constexpr const char* SetDNS = "http://www.onvif.org/ver10/device/wsdl/SetDNS";
constexpr const char* SystemReboot = "http://www.onvif.org/ver10/device/wsdl/SystemReboot";
constexpr const char* GetProfiles = "http://www.onvif.org/ver10/media/wsdl/GetProfiles";
constexpr const char* GetStreamUri = "http://www.onvif.org/ver10/media/wsdl/GetStreamUri";
constexpr const char* ContinuousMove = "http://www.onvif.org/ver20/ptz/wsdl/ContinuousMove";
constexpr const char* Stop = "http://www.onvif.org/ver20/ptz/wsdl/Stop";
constexpr const char* GetPresets = "http://www.onvif.org/ver20/ptz/wsdl/GetPresets";
constexpr const char* GotoPreset = "http://www.onvif.org/ver20/ptz/wsdl/GotoPreset";
constexpr const char* SetPreset = "http://www.onvif.org/ver20/ptz/wsdl/SetPreset";
constexpr const char* RemovePreset = "http://www.onvif.org/ver20/ptz/wsdl/RemovePreset";
constexpr const char* CreatePullPointSubscription =
    "http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionRequest";
constexpr const char* PullMessages = "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesRequest";
constexpr const char* Renew = "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest";
constexpr const char* Unsubscribe = "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest";
} // namespace action

// The device's clock minus ours, in seconds, as last learned for the host of `url` (0 unknown).
int64_t DeviceClockOffset(const std::string& url);
void SetDeviceClockOffset(const std::string& url, int64_t offset);
// Whether the device at `url` asked for HTTP Digest (it is then used from the first request on).
bool WantsHttpDigest(const std::string& url);
void SetWantsHttpDigest(const std::string& url);
// An address a device's answer names (a service, a pull point) as the client uses it: on the
// scheme, host and port of `asked`, the address the answer came from, with the reported path. A
// device may name any host there, and the client would take its login to it; cameras behind
// address translation name addresses the client cannot reach. A replaced host is logged once per
// pair of hosts. "" when `reported` is no http(s) address.
std::string KeepAskedHost(const std::string& reported, const std::string& asked, const char* what);
// The WS-Security header for a request to `url` (empty without user and password).
std::string SecurityHeaderFor(const std::string& url, const std::string& user, const std::string& password);
// Reads an HTTP answer: status, SOAP body or fault. `doc` keeps the parsed answer.
CallResult ReadAnswer(bool transferred, long status, const std::string& body, const std::string& error,
                      TiXmlDocument& doc);

class CSoapClient {
public:
    CSoapClient(std::string user, std::string password, int budgetMs);

    // Sends `body` (the Body's content) to `url`. With `withCredentials` the WS-Security header
    // and HTTP Digest go along. `extraHeader` is added to the SOAP header.
    CallResult Call(const std::string& url, const char* action, const std::string& body, bool withCredentials,
                    const std::string& extraHeader = std::string());
    long RemainingMs() const;
    bool HasCredentials() const { return !m_user.empty() || !m_password.empty(); }
    // The device service of the device, where its clock is asked for (GetSystemDateAndTime is a
    // device service operation); without one the address of the refused request is asked.
    void SetDeviceService(const std::string& url) { m_deviceService = url; }
    // Tests and fuzzing: every request goes through this Unix socket.
    void SetUnixSocket(const std::string& path) { m_unixSocket = path; }

private:
    CallResult Send(const std::string& url, const char* action, const std::string& body, bool withCredentials,
                    const std::string& extraHeader);
    bool LearnDeviceClock(const std::string& url);

    std::string m_user, m_password, m_unixSocket, m_deviceService;
    uint64_t m_deadlineMs;
    std::unique_ptr<TiXmlDocument> m_doc;
};

uint64_t SteadyMs();
int64_t UtcNowSeconds();

} // namespace onvif
