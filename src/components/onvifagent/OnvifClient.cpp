/*
 * Sends blocking SOAP calls to ONVIF devices and keeps process-wide state about each device behind
 * mutexes: its clock offset, whether it wants HTTP Digest, and which reported addresses have been
 * logged. CSoapClient::Call uses Send, which builds the envelope with the WS-Security header,
 * posts it and, on a Digest challenge, posts once more with HTTP credentials. ReadAnswer turns the
 * result into a CallStatus. When an answer is Refused, Call learns the device's clock and sends
 * once more only if that clock differs from the stored one.
 */
#include "components/onvifagent/OnvifClient.h"

#include "app/Log.h"
#include "components/onvifagent/OnvifHttp.h"
#include "platform/LogText.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

namespace onvif {

namespace {

// The offset is the device's UTC minus ours, in seconds. learnedMs is a steady-clock time used
// only to limit how often the clock is asked for again.
struct ClockEntry {
    int64_t offset = 0;
    uint64_t learnedMs = 0;   // 0: never learned
};
std::mutex g_mtxClock;
std::map<std::string, ClockEntry> g_clocks;   // by host
// Also guarded by g_mtxClock. It is keyed by host and port, while clock entries are keyed by host
// only.
std::set<std::string> g_digestHosts;          // host:port that asked for HTTP Digest
std::mutex g_mtxMoved;
// Keys pair the asked host:port with the reported host:port, or with the whole reported string
// when it could not be used.
std::set<std::string> g_movedLogged;          // asked and reported origin, logged once each

// A device is asked for its clock again at most this often.
constexpr uint64_t kClockRelearnMs = 10 * 60 * 1000;

// Gives "" for an address that does not parse, so all such addresses share one clock entry.
std::string HostOf(const std::string& url)
{
    std::string host, path;
    int port = 0;
    return SplitHttpUrl(url, host, port, path) ? host : std::string();
}

} // namespace

uint64_t SteadyMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int64_t UtcNowSeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

bool WantsHttpDigest(const std::string& url)
{
    std::string host, path;
    int port = 0;
    if (!SplitHttpUrl(url, host, port, path))
        return false;
    std::lock_guard<std::mutex> lk(g_mtxClock);
    return g_digestHosts.count(host + ":" + std::to_string(port)) != 0;
}

// The set is capped at 65536 entries. A host beyond that is never stored, so its requests always
// start without Digest credentials and are challenged first.
void SetWantsHttpDigest(const std::string& url)
{
    std::string host, path;
    int port = 0;
    if (!SplitHttpUrl(url, host, port, path))
        return;
    std::lock_guard<std::mutex> lk(g_mtxClock);
    if (g_digestHosts.size() < 65536)
        g_digestHosts.insert(host + ":" + std::to_string(port));
}

// The same origin comes back unchanged and is not logged. Otherwise OnAskedHost chooses the
// result, and each pair of hosts is logged only the first time it is seen, until 4096 keys are
// stored.
std::string KeepAskedHost(const std::string& reported, const std::string& asked, const char* what)
{
    if (SameHttpOrigin(reported, asked))
        return reported;
    const std::string kept = OnAskedHost(reported, asked);
    std::string askedHost, reportedHost, path;
    int askedPort = 0, reportedPort = 0;
    SplitHttpUrl(asked, askedHost, askedPort, path);
    SplitHttpUrl(reported, reportedHost, reportedPort, path);
    const std::string key = askedHost + ":" + std::to_string(askedPort) + " " +
                            (kept.empty() ? reported : reportedHost + ":" + std::to_string(reportedPort));
    bool first = false;
    {
        std::lock_guard<std::mutex> lk(g_mtxMoved);
        if (g_movedLogged.size() < 4096)
            first = g_movedLogged.insert(key).second;
    }
    if (first) {
        if (kept.empty())
            WriteLog(6, "OnvifAgent: the device at %s names %s as its %s, which is no http address; not used.",
                     MaskUrlCredentials(asked).c_str(), LogExcerpt(MaskUrlCredentials(reported)).c_str(), what);
        else
            WriteLog(6, "OnvifAgent: the device at %s names %s as its %s; %s is used, on the host and port asked.",
                     MaskUrlCredentials(asked).c_str(), LogExcerpt(MaskUrlCredentials(reported)).c_str(), what,
                     LogExcerpt(MaskUrlCredentials(kept)).c_str());
    }
    return kept;
}

// Looks up by host only, so every port and service of one host shares an offset.
int64_t DeviceClockOffset(const std::string& url)
{
    std::lock_guard<std::mutex> lk(g_mtxClock);
    auto it = g_clocks.find(HostOf(url));
    return it == g_clocks.end() ? 0 : it->second.offset;
}

void SetDeviceClockOffset(const std::string& url, int64_t offset)
{
    std::lock_guard<std::mutex> lk(g_mtxClock);
    ClockEntry& e = g_clocks[HostOf(url)];
    e.offset = offset;
    e.learnedMs = SteadyMs();
}

std::string SecurityHeaderFor(const std::string& url, const std::string& user, const std::string& password)
{
    if (user.empty() && password.empty())
        return std::string();
    // The timestamp is our UTC plus the learned offset. For example, a device 300 s ahead gets our
    // time + 300.
    return SecurityHeader(user, password, UtcNowSeconds() + DeviceClockOffset(url), RandomBytes(16));
}

// The order of checks matters. 401/403 is refused before any parsing. A SOAP fault is read before
// the status check, so a 500 that carries a fault counts as Fault or Refused instead of Failed.
// For the error text, the fault's reason comes first, then its subcode, then its code.
CallResult ReadAnswer(bool transferred, long status, const std::string& body, const std::string& error, TiXmlDocument& doc)
{
    CallResult r;
    if (!transferred) {
        r.status = CallStatus::Failed;
        r.error = error.empty() ? "no answer" : error;
        return r;
    }
    if (status == 401 || status == 403) {
        r.status = CallStatus::Refused;
        r.error = "HTTP " + std::to_string(status);
        return r;
    }
    if (!ParseXml(body, doc)) {
        r.status = CallStatus::Failed;
        r.error = "HTTP " + std::to_string(status) + " without a readable SOAP answer";
        return r;
    }
    const TiXmlElement* b = SoapBody(doc);
    if (!b) {
        r.status = CallStatus::Failed;
        r.error = "answer is not a SOAP envelope";
        return r;
    }
    if (ParseFault(b, r.fault)) {
        r.status = r.fault.refusal ? CallStatus::Refused : CallStatus::Fault;
        r.error = r.fault.reason.empty() ? r.fault.subcode.empty() ? r.fault.code : r.fault.subcode : r.fault.reason;
        return r;
    }
    if (status < 200 || status > 299) {
        r.status = CallStatus::Failed;
        r.error = "HTTP " + std::to_string(status);
        return r;
    }
    r.status = CallStatus::Ok;
    r.body = b;
    return r;
}

// A budget of 0 or less becomes 1 ms. Every Send and clock request on this client draws on this
// one deadline.
CSoapClient::CSoapClient(std::string user, std::string password, int budgetMs)
    : m_user(std::move(user)), m_password(std::move(password)), m_deadlineMs(SteadyMs() + static_cast<uint64_t>(budgetMs > 0 ? budgetMs : 1)),
      m_doc(std::make_unique<TiXmlDocument>())
{
}

long CSoapClient::RemainingMs() const
{
    uint64_t now = SteadyMs();
    return now >= m_deadlineMs ? 0 : static_cast<long>(m_deadlineMs - now);
}

CallResult CSoapClient::Send(const std::string& url, const char* action, const std::string& body, bool withCredentials,
                             const std::string& extraHeader)
{
    CallResult r;
    const long remaining = RemainingMs();
    // The result keeps its default status, Failed.
    if (remaining <= 0) {
        r.error = "time-out";
        return r;
    }
    HttpRequest req;
    req.url = url;
    req.action = action;
    req.timeoutMs = remaining;
    req.unixSocket = m_unixSocket;
    std::string header = extraHeader;
    const bool login = withCredentials && HasCredentials();
    if (login)
        header = SecurityHeaderFor(url, m_user, m_password) + header;
    req.body = Envelope(header, body);
    // HTTP Digest only for devices that asked for it: until curl holds a challenge it sends the
    // POST without its body, which a device that checks WS-Security alone would refuse.
    if (login && WantsHttpDigest(url)) {
        req.user = m_user;
        req.password = m_password;
    }
    HttpAnswer answer;
    HttpPost(req, answer);
    // This retry happens only when Digest credentials were not already sent and the device
    // answered with a challenge. The host is remembered so that later requests carry Digest from
    // the start. The retry gets only the time that is left.
    if (login && req.user.empty() && req.password.empty() && answer.DigestChallenge()) {
        SetWantsHttpDigest(url);
        req.user = m_user;
        req.password = m_password;
        req.timeoutMs = RemainingMs();
        if (req.timeoutMs > 0)
            HttpPost(req, answer);
    }
    // The answer is parsed into the client's single document, which r.body points into.
    return ReadAnswer(answer.transferred, answer.status, answer.body, answer.error, *m_doc);
}

bool CSoapClient::LearnDeviceClock(const std::string& url)
{
    {
        std::lock_guard<std::mutex> lk(g_mtxClock);
        auto it = g_clocks.find(HostOf(url));
        // A clock learned less than 10 minutes ago returns false, so Call does not retry.
        if (it != g_clocks.end() && it->second.learnedMs != 0 && SteadyMs() - it->second.learnedMs < kClockRelearnMs)
            return false;
    }
    const std::string device = m_deviceService.empty() ? url : m_deviceService;
    const int64_t before = DeviceClockOffset(url);
    CallResult t = Send(device, action::GetSystemDateAndTime,
                        "<tds:GetSystemDateAndTime xmlns:tds=\"" + std::string(kNsDevice) + "\"/>", false, std::string());
    int64_t deviceUtc = 0;
    if (t.status != CallStatus::Ok || !ParseSystemDateAndTime(t.body, deviceUtc)) {
        // A device that does not tell its time is not asked again for a while.
        SetDeviceClockOffset(url, before);
        return false;
    }
    const int64_t offset = deviceUtc - UtcNowSeconds();
    SetDeviceClockOffset(url, offset);
    // The offset is also stored under the device service's host, in case it differs from the
    // refused address.
    SetDeviceClockOffset(device, offset);
    // The request is retried only when the clock moved by 2 s or more. For example, before 0 and a
    // device 1 s ahead gives false, and Call keeps the refusal.
    return std::llabs(offset - before) >= 2;
}

CallResult CSoapClient::Call(const std::string& url, const char* action, const std::string& body, bool withCredentials,
                             const std::string& extraHeader)
{
    CallResult r = Send(url, action, body, withCredentials, extraHeader);
    // There is at most one retry, and only for refusals of requests that carried credentials.
    if (r.status == CallStatus::Refused && withCredentials && HasCredentials() && LearnDeviceClock(url))
        r = Send(url, action, body, withCredentials, extraHeader);
    return r;
}

} // namespace onvif
