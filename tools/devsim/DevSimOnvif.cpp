/*
 * Serves a simulated device's ONVIF interface over HTTP/1.1 on the device's own address, plus one
 * WS-Discovery responder shared by all devices. Each accepted connection is buffered in an OConn:
 * Process cuts complete requests out of its input, Handle checks the WS-Security or HTTP Digest
 * login and routes by path to the device, media, PTZ or event handlers, and Send and Flush write
 * the answer back, closing the connection when asked. Settings, counters, presets and the PTZ log
 * are kept in the shared DevSimDeviceState, so the rest of the simulator sees them. Events from
 * RaiseEvent are queued per pull-point subscription, and a PullMessages that finds nothing is
 * held, with its connection busy, until an event, its timeout, expiry or Unsubscribe answers it.
 */
#include "devsim/DevSimOnvif.h"
#include "devsim/DevSim.h"

#include "components/onvifagent/OnvifSoap.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <deque>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <random>
#include <set>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <tinyxml.h>
#include <unistd.h>

using namespace onvif;

namespace {

// Request limits: a header block over 16 KiB drops the connection, and a declared body over 1 MiB
// gets a 413.
constexpr size_t kMaxHeaderBytes = 16 * 1024;
constexpr size_t kMaxBodyBytes = 1 << 20;
// At most this many pull-point subscriptions exist at once; CreatePullPointSubscription refuses
// the next one with a fault.
constexpr int kMaxSubscriptions = 64;
// The realm of the HTTP Digest challenge; CheckAuth also requires the client to echo it and hashes
// it into HA1.
constexpr const char* kRealm = "devsim";
// Namespace of the SubscriptionId reference parameter; Env binds it to the dsim prefix, and Events
// ignores a SubscriptionId from any other namespace.
constexpr const char* kRefNs = "urn:qv:devsim";

int64_t RealUtcMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Adds milliseconds to UtcText's seconds text by dropping its last character and appending ".mmm"
// and "Z"; for 1500 ms UtcText is given second 1 and ".500" is inserted.
std::string UtcMsText(int64_t ms)
{
    std::string t = UtcText(ms / 1000);
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(ms % 1000));
    return t.substr(0, t.size() - 1) + frac + "Z";
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Lowercase hex of the MD5 digest of s, 32 characters, as HTTP Digest compares it.
std::string Md5Hex(const std::string& s)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(s.data(), s.size(), md, &len, EVP_md5(), nullptr);
    std::string hex;
    char b[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(b, sizeof b, "%02x", md[i]);
        hex += b;
    }
    return hex;
}

// Differing sizes return at once; otherwise every byte pair is XORed into x, so the loop runs the
// full length wherever the first difference lies.
bool ConstEqual(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char x = 0;
    for (size_t i = 0; i < a.size(); ++i)
        x |= static_cast<unsigned char>(a[i] ^ b[i]);
    return x == 0;
}

// key="value", key=value pairs of a Digest header.
std::map<std::string, std::string> DigestParams(const std::string& text)
{
    // Keys are lowercased and trailing blanks trimmed; a quoted value ends at the next unescaped
    // quote, with a backslash taking the next character literally, and an unquoted one ends at the
    // comma. For `username="a\"b", qop=auth` the map gets username = a"b and qop = auth. A
    // repeated key keeps its last value.
    std::map<std::string, std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ','))
            ++i;
        // Text after the last pair that has no '=' ends the parse.
        size_t eq = text.find('=', i);
        if (eq == std::string::npos)
            break;
        std::string key = Lower(text.substr(i, eq - i));
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        i = eq + 1;
        std::string value;
        if (i < text.size() && text[i] == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < text.size())
                    ++i;
                value += text[i++];
            }
            ++i;
        } else {
            size_t e = text.find(',', i);
            value = text.substr(i, e == std::string::npos ? std::string::npos : e - i);
            i = e == std::string::npos ? text.size() : e;
        }
        out[key] = value;
    }
    return out;
}

int PrefixOf(const std::string& mask)
{
    in_addr a{};
    if (inet_pton(AF_INET, mask.c_str(), &a) != 1)
        return 24;
    uint32_t m = ntohl(a.s_addr);
    int n = 0;
    while (n < 32 && (m & (0x80000000u >> n)))
        ++n;
    return n;
}

std::string MaskOf(int prefix)
{
    // The ends are handled apart because shifting a 32-bit value by 32 is undefined; prefix 24
    // gives ~((1 << 8) - 1) = 0xFFFFFF00, written as 255.255.255.0.
    uint32_t m = prefix <= 0 ? 0 : prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1);
    in_addr a{};
    a.s_addr = htonl(m);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Wraps a body, and an optional header, in a SOAP 1.2 envelope that declares every prefix the
// replies below use, so the handlers write only their own elements.
std::string Env(const std::string& body, const std::string& header = std::string())
{
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
                    "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
                    "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\" "
                    "xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
                    "xmlns:wsa5=\"http://www.w3.org/2005/08/addressing\" xmlns:tns1=\"http://www.onvif.org/ver10/topics\" "
                    "xmlns:ter=\"http://www.onvif.org/ver10/error\" xmlns:dsim=\"urn:qv:devsim\">";
    if (!header.empty())
        s += "<env:Header>" + header + "</env:Header>";
    return s + "<env:Body>" + body + "</env:Body></env:Envelope>\n";
}

// An HTTP answer before it is serialized: extraHeaders are complete header lines, each ending in
// CRLF, and close makes Send add Connection: close and close the connection once the answer is
// written.
struct Reply {
    int status = 200;
    std::string body;
    std::string extraHeaders;
    bool close = false;
};

// A SOAP fault; a Sender fault answers 400 and any other code 500. The reason is escaped, while
// code and subcode are inserted as given.
Reply FaultReply(const char* code, const char* subcode, const std::string& reason)
{
    Reply r;
    r.status = std::strcmp(code, "Sender") == 0 ? 400 : 500;
    r.body = Env("<env:Fault><env:Code><env:Value>env:" + std::string(code) + "</env:Value><env:Subcode><env:Value>" +
                 subcode + "</env:Value></env:Subcode></env:Code><env:Reason><env:Text xml:lang=\"en\">" + XmlEscape(reason) +
                 "</env:Text></env:Reason></env:Fault>");
    return r;
}

Reply Ok(const std::string& body, const std::string& header = std::string())
{
    Reply r;
    r.body = Env(body, header);
    return r;
}

std::string Topic(DevSimOnvifEvent kind)
{
    return kind == DevSimOnvifEvent::Motion ? "tns1:RuleEngine/CellMotionDetector/Motion" : "tns1:Device/Trigger/DigitalInput";
}

// One notification in ONVIF form: the topic follows the kind, a motion source carries fixed tokens
// and an input source its number, and the data item is IsMotion or LogicalState. The operation is
// "Changed" for a raised event and "Initialized" for the state snapshot sent to a new subscriber.
std::string EventMessage(DevSimOnvifEvent kind, int input, bool on, const char* operation, int64_t utcMs)
{
    std::string source = kind == DevSimOnvifEvent::Motion
                             ? "<tt:SimpleItem Name=\"VideoSourceConfigurationToken\" Value=\"vsc\"/>"
                               "<tt:SimpleItem Name=\"VideoAnalyticsConfigurationToken\" Value=\"vac\"/>"
                               "<tt:SimpleItem Name=\"Rule\" Value=\"MyMotionDetectorRule\"/>"
                             : "<tt:SimpleItem Name=\"InputToken\" Value=\"" + std::to_string(input) + "\"/>";
    std::string data = std::string("<tt:SimpleItem Name=\"") + (kind == DevSimOnvifEvent::Motion ? "IsMotion" : "LogicalState") +
                       "\" Value=\"" + (on ? "true" : "false") + "\"/>";
    return "<wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">" +
           Topic(kind) + "</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"" + UtcMsText(utcMs) + "\" PropertyOperation=\"" +
           operation + "\"><tt:Source>" + source + "</tt:Source><tt:Data>" + data +
           "</tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>";
}

struct OConn;

} // namespace

// The server's state behind the public class. Loop callbacks reach connections only through
// weak_ptrs, so conns holds the one owning reference of each open connection, and Drop removing it
// there ends that connection's life.
struct CDevSimOnvif::Impl {
    CNetLoop& loop;
    DevSimDeviceState& st;
    // Called with the new address and mask when SetNetworkInterfaces moves the device.
    std::function<void(const std::string&, const std::string&)> move;
    int lfd = -1;
    std::set<std::shared_ptr<OConn>> conns;
    struct Sub {
        // Each subscription: its end on the device clock, its undelivered messages, the connection
        // whose PullMessages is held with that pull's MessageLimit, and the held pull's timeout
        // timer (0 when none is armed).
        int64_t terminationMs = 0;   // device clock
        std::deque<std::string> queue;
        std::weak_ptr<OConn> waiting;
        int waitingLimit = 1;
        uint64_t pullTimer = 0;
    };
    // Subscriptions by id; ids come from nextSub, start at 1 and are not reused while this object
    // lives.
    std::map<int, Sub> subs;
    int nextSub = 1;
    // The one-second expiry timer, 0 while none is armed; ArmExpiry keeps it running only while
    // subscriptions exist.
    uint64_t expiryTimer = 0;
    // Issue times use the loop clock, while message times use the device clock; a nonce is
    // accepted for 300 s after issue.
    std::map<std::string, uint64_t> nonces;   // HTTP Digest nonces and when they were issued
    // Current motion and input states, kept so a new subscription starts with an Initialized
    // message for each.
    bool motion = false;
    std::map<int, bool> inputs;
    // While set, Process reads no request and AnswerPull answers no held pull; SetSilent(false)
    // resumes processing.
    bool silent = false;
    std::mt19937 rng{std::random_device{}()};

    Impl(CNetLoop& l, DevSimDeviceState& s, std::function<void(const std::string&, const std::string&)> m)
        : loop(l), st(s), move(std::move(m))
    {
    }

    // The simulated clock: real UTC shifted by the device's clockOffset seconds. Message times,
    // subscription terms and the WS-Security Created check all use it.
    int64_t DeviceMs() const { return RealUtcMs() + st.clockOffset * 1000; }
    // The base of every XAddr handed out; onvifServiceHost, when set, replaces address and port,
    // for example to advertise another host name.
    std::string BaseUrl() const
    {
        if (!st.config.onvifServiceHost.empty())
            return "http://" + st.config.onvifServiceHost;
        return "http://" + st.config.address + ":" + std::to_string(st.config.onvifPort);
    }

    void Accept();
    void OnEvents(const std::shared_ptr<OConn>& c, uint32_t events);
    void Process(const std::shared_ptr<OConn>& c);
    void Send(const std::shared_ptr<OConn>& c, const Reply& r);
    void Flush(const std::shared_ptr<OConn>& c);
    void Drop(const std::shared_ptr<OConn>& c);
    Reply Handle(const std::shared_ptr<OConn>& c, const std::string& method, const std::string& target,
                 const std::map<std::string, std::string>& headers, const std::string& body, bool& held);
    int CheckAuth(const std::string& target, const std::map<std::string, std::string>& headers, const TiXmlDocument& doc);
    Reply Challenge(bool stale);
    void ExpireSubs();
    void ArmExpiry();
    void AnswerPull(int id, bool timedOut);
    std::string PullAnswer(Sub& s, int limit);

    Reply Device(const std::string& op, const TiXmlElement* req);
    Reply Media(const std::string& op, const TiXmlElement* req);
    Reply Ptz(const std::string& op, const TiXmlElement* req);
    Reply Events(const std::shared_ptr<OConn>& c, const std::string& op, const TiXmlElement* req, const TiXmlDocument& doc,
                 bool& held);
};

namespace {

struct OConn {
    int fd = -1;
    std::string in, out;
    size_t outPos = 0;
    bool closeAfter = false;
    // Set while a PullMessages of this connection is held; Process reads no further request until
    // it is cleared.
    bool busy = false;     // a request waits for its answer (a pull)
    // True while EPOLLOUT is registered for the socket, so Flush changes the registration only
    // when the state changes.
    bool wantOut = false;
    bool lost = false;     // a request or answer of it was dropped
};

} // namespace

CDevSimOnvif::CDevSimOnvif(CNetLoop& loop, DevSimDeviceState& state,
                           std::function<void(const std::string&, const std::string&)> move)
    : d(std::make_unique<Impl>(loop, state, std::move(move)))
{
}

CDevSimOnvif::~CDevSimOnvif() { Stop(); }

// Binds the listening socket once; a second call returns true. A configured port of 0 or less
// binds port 0, so the kernel picks one, and getsockname writes the chosen port back into the
// config for the rest of the simulator.
bool CDevSimOnvif::Start()
{
    if (d->lfd >= 0)
        return true;
    auto& c = d->st.config;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(c.onvifPort > 0 ? c.onvifPort : 0));
    if (inet_pton(AF_INET, c.address.c_str(), &sa.sin_addr) != 1)
        return false;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 512) != 0) {
        close(fd);
        return false;
    }
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    c.onvifPort = ntohs(sa.sin_port);
    d->lfd = fd;
    Impl* impl = d.get();
    // The raw Impl pointer is captured; Stop, which the destructor calls, removes this fd from the
    // loop before Impl goes away.
    d->loop.Add(fd, EPOLLIN, [impl](uint32_t) { impl->Accept(); });
    return true;
}

void CDevSimOnvif::Stop()
{
    if (d->lfd >= 0) {
        d->loop.Remove(d->lfd);
        close(d->lfd);
        d->lfd = -1;
    }
    // Iterates a copy because Drop erases from conns.
    auto conns = d->conns;
    for (auto& c : conns)
        d->Drop(c);
    // Held pulls belong to connections already dropped above, so only their timers remain to
    // cancel.
    for (auto& [id, s] : d->subs)
        if (s.pullTimer)
            d->loop.CancelTimer(s.pullTimer);
    d->subs.clear();
    d->st.onvifSubscriptions = 0;
    if (d->expiryTimer)
        d->loop.CancelTimer(d->expiryTimer);
    d->expiryTimer = 0;
}

// Leaving silence runs Process on every connection so requests buffered meanwhile get their
// answers.
void CDevSimOnvif::SetSilent(bool silent)
{
    d->silent = silent;
    if (!silent) {
        auto conns = d->conns;
        for (auto& c : conns)
            d->Process(c);
    }
}

void CDevSimOnvif::SetDrop(bool drop)
{
    d->st.onvifDrop = drop;
    if (drop)
        return;
    // What the client sent on a connection that lost a request is gone: it starts afresh.
    auto conns = d->conns;
    // Only connections marked lost are closed; the others stay open and simply go on.
    for (auto& c : conns)
        if (c->lost)
            d->Drop(c);
}

// Counts subscriptions whose held pull still has a live connection.
int CDevSimOnvif::PullsWaiting() const
{
    int n = 0;
    for (const auto& [id, s] : d->subs)
        if (s.waiting.lock())
            ++n;
    return n;
}

// Records the new state, then appends one Changed message to every subscription's queue and tries
// to answer any held pull.
void CDevSimOnvif::RaiseEvent(DevSimOnvifEvent kind, int input, bool on)
{
    if (kind == DevSimOnvifEvent::Motion)
        d->motion = on;
    else
        d->inputs[input] = on;
    const std::string msg = EventMessage(kind, input, on, "Changed", d->DeviceMs());
    // The ids are collected before answering because AnswerPull runs Process, which can handle a
    // request that erases subscriptions and would invalidate this loop's iterator.
    std::vector<int> ids;
    for (auto& [id, s] : d->subs) {
        if (s.queue.size() >= 256)
            s.queue.pop_front();   // a subscriber that never pulls loses the oldest
        s.queue.push_back(msg);
        ids.push_back(id);
    }
    for (int id : ids)
        d->AnswerPull(id, false);
}

// ---- connections ----

void CDevSimOnvif::Impl::Accept()
{
    // Accepts until accept4 fails, which on the non-blocking socket includes running out of
    // pending connections, so one readiness event takes them all.
    for (;;) {
        int fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        auto c = std::make_shared<OConn>();
        c->fd = fd;
        conns.insert(c);
        std::weak_ptr<OConn> w = c;
        // The callback holds only a weak_ptr, so once Drop releases the connection from conns,
        // later events for it are ignored.
        loop.Add(fd, EPOLLIN, [this, w](uint32_t ev) {
            if (auto s = w.lock())
                OnEvents(s, ev);
        });
    }
}

void CDevSimOnvif::Impl::Drop(const std::shared_ptr<OConn>& c)
{
    // fd = -1 marks the connection closed; Flush, Send, Process and OnEvents all check it, since
    // Drop may run in the middle of their work.
    if (c->fd >= 0) {
        loop.Remove(c->fd);
        close(c->fd);
        c->fd = -1;
    }
    conns.erase(c);
}

void CDevSimOnvif::Impl::OnEvents(const std::shared_ptr<OConn>& c, uint32_t events)
{
    // Errors and hang-ups drop the connection even if unread input remains.
    if (events & (EPOLLERR | EPOLLHUP)) {
        Drop(c);
        return;
    }
    // Pending output is written first; Flush may drop the connection, hence the fd check next.
    if (events & EPOLLOUT)
        Flush(c);
    if (c->fd < 0 || !(events & EPOLLIN))
        return;
    char buf[65536];
    // Reads until the socket is empty; n == 0 is the peer closing. More than about 1 MiB buffered
    // (16 KiB of header, 1 MiB of body and 4 KiB slack, 1069056 bytes) drops the connection, a
    // bound for clients that pipeline.
    for (;;) {
        ssize_t n = recv(c->fd, buf, sizeof buf, 0);
        if (n > 0) {
            c->in.append(buf, static_cast<size_t>(n));
            if (c->in.size() > kMaxHeaderBytes + kMaxBodyBytes + 4096) {
                Drop(c);
                return;
            }
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            Drop(c);
            return;
        }
        break;
    }
    // The drop counter rises once per lost episode: while lost is set, further input is discarded
    // without counting.
    if (st.onvifDrop) {
        // A dead link: the request is lost and never answered.
        if (!c->in.empty() && !c->lost)
            ++st.onvifDropped;
        c->lost = true;
        c->in.clear();
        return;
    }
    Process(c);
}

void CDevSimOnvif::Impl::Flush(const std::shared_ptr<OConn>& c)
{
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. A partial
    // write advances outPos and loops; EAGAIN leaves the rest for the next EPOLLOUT.
    while (c->fd >= 0 && c->outPos < c->out.size()) {
        ssize_t n = send(c->fd, c->out.data() + c->outPos, c->out.size() - c->outPos, MSG_NOSIGNAL);
        if (n > 0) {
            c->outPos += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!c->wantOut) {
                c->wantOut = true;
                loop.Modify(c->fd, EPOLLIN | EPOLLOUT);
            }
            return;
        }
        Drop(c);
        return;
    }
    // Everything was written: the buffer is reset, EPOLLOUT is dropped from the registration so
    // the loop stops waking for it, and a connection marked closeAfter is closed.
    c->out.clear();
    c->outPos = 0;
    if (c->wantOut && c->fd >= 0) {
        c->wantOut = false;
        loop.Modify(c->fd, EPOLLIN);
    }
    if (c->closeAfter)
        Drop(c);
}

// Appends the serialized answer to the output buffer and flushes at once. Several answers can
// queue behind each other in out.
void CDevSimOnvif::Impl::Send(const std::shared_ptr<OConn>& c, const Reply& r)
{
    if (c->fd < 0)
        return;
    // In drop mode the answer is discarded and the connection marked lost, so SetDrop(false)
    // closes it later.
    if (st.onvifDrop) {
        c->lost = true;   // the answer of a held request is lost too
        return;
    }
    // Only the statuses this file produces get their reason phrase; any other code reads "Internal
    // Server Error". For example 413 becomes "HTTP/1.1 413 Payload Too Large".
    const char* text = r.status == 200   ? "OK"
                       : r.status == 400 ? "Bad Request"
                       : r.status == 401 ? "Unauthorized"
                       : r.status == 404 ? "Not Found"
                       : r.status == 405 ? "Method Not Allowed"
                       : r.status == 413 ? "Payload Too Large"
                                         : "Internal Server Error";
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + text + "\r\nServer: devsim\r\n";
    if (!r.body.empty())
        head += "Content-Type: application/soap+xml; charset=utf-8\r\n";
    head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n" + r.extraHeaders;
    // Once a connection is closing, every later answer also carries Connection: close.
    if (r.close || c->closeAfter) {
        head += "Connection: close\r\n";
        c->closeAfter = true;
    }
    c->out += head + "\r\n" + r.body;
    Flush(c);
}

// Handles pipelined requests one at a time from the input buffer; the loop stops when the
// connection is closed, busy with a held pull, silenced or closing, and resumes on more input or
// when a held pull is answered.
void CDevSimOnvif::Impl::Process(const std::shared_ptr<OConn>& c)
{
    while (c->fd >= 0 && !c->busy && !silent && !c->closeAfter) {
        size_t end = c->in.find("\r\n\r\n");
        // Without a complete header block, anything over 16 KiB drops the connection; less waits
        // for more input.
        if (end == std::string::npos) {
            if (c->in.size() > kMaxHeaderBytes)
                Drop(c);
            return;
        }
        if (end > kMaxHeaderBytes) {
            Drop(c);
            return;
        }
        std::string head = c->in.substr(0, end);
        size_t lineEnd = head.find("\r\n");
        std::string line = head.substr(0, lineEnd);
        std::map<std::string, std::string> headers;
        size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        // Header names are lowercased and leading blanks of values removed; lines without a colon
        // are skipped, and a repeated header keeps its last value.
        while (pos < head.size()) {
            size_t e = head.find("\r\n", pos);
            std::string h = head.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
            pos = e == std::string::npos ? head.size() : e + 2;
            size_t colon = h.find(':');
            if (colon == std::string::npos)
                continue;
            std::string v = h.substr(colon + 1);
            size_t b = v.find_first_not_of(" \t");
            headers[Lower(h.substr(0, colon))] = b == std::string::npos ? std::string() : v.substr(b);
        }
        char method[16] = {}, target[1024] = {}, version[16] = {};
        // The widths keep each field within its buffer, leaving room for the terminating NUL; a
        // request line without three fields drops the connection.
        if (std::sscanf(line.c_str(), "%15s %1023s %15s", method, target, version) != 3) {
            Drop(c);
            return;
        }
        size_t length = 0;
        // Only Content-Length bodies are read, so a chunked request is refused with 400 and the
        // connection is closed, not misread.
        if (headers.count("transfer-encoding")) {
            Reply r;
            r.status = 400;
            r.close = true;
            Send(c, r);
            return;
        }
        if (headers.count("content-length")) {
            const std::string& cl = headers["content-length"];
            // At most nine digits, so stoul cannot overflow: the largest, 999999999, is then
            // refused by the 1 MiB limit below.
            if (cl.empty() || cl.size() > 9 || cl.find_first_not_of("0123456789") != std::string::npos) {
                Drop(c);
                return;
            }
            length = static_cast<size_t>(std::stoul(cl));
        }
        if (length > kMaxBodyBytes) {
            Reply r;
            r.status = 413;
            r.close = true;
            Send(c, r);
            return;
        }
        // Not enough bytes for the body yet: the request stays in the buffer and the next read
        // retries from its start.
        if (c->in.size() < end + 4 + length)
            return;   // the body is still coming
        std::string body = c->in.substr(end + 4, length);
        c->in.erase(0, end + 4 + length);
        // HTTP/1.0 or Connection: close means this is the connection's last answer, and the loop
        // stops after it.
        if (std::strcmp(version, "HTTP/1.0") == 0 || Lower(headers["connection"]) == "close")
            c->closeAfter = true;
        ++st.onvifRequests;
        bool held = false;
        Reply r = Handle(c, method, target, headers, body, held);
        // A held pull has no answer now: the connection turns busy and AnswerPull, ExpireSubs or
        // Unsubscribe answers it later.
        if (held) {
            c->busy = true;
            return;
        }
        Send(c, r);
    }
}

// ---- authentication ----

Reply CDevSimOnvif::Impl::Challenge(bool stale)
{
    // A fresh random nonce for each challenge, recorded with its issue time on the loop clock.
    std::string nonce = Base64Encode(RandomBytes(24));
    // Past 4096 nonces the first entry in key order is removed, keeping the map bounded.
    if (nonces.size() > 4096)
        nonces.erase(nonces.begin());
    nonces[nonce] = CNetLoop::NowMs();
    Reply r;
    r.status = 401;
    // stale=true tells the client its nonce was unknown or expired, so it may retry with the new
    // nonce and the same credentials.
    r.extraHeaders = std::string("WWW-Authenticate: Digest realm=\"") + kRealm + "\", qop=\"auth\", nonce=\"" + nonce +
                     "\", algorithm=MD5" + (stale ? ", stale=true" : "") + "\r\n";
    return r;
}

// 0 allowed, 1 a Digest challenge is due, 2 a NotAuthorized fault.
int CDevSimOnvif::Impl::CheckAuth(const std::string& target, const std::map<std::string, std::string>& headers,
                                  const TiXmlDocument& doc)
{
    // Returns 3 too: a Digest answer whose nonce is unknown or expired, which Handle answers with
    // a stale challenge. Mode "http" skips WS-Security, "wsse" skips Digest, and any other value
    // tries both.
    const auto& cfg = st.config;
    const std::string mode = cfg.onvifAuth;
    // WS-Security UsernameToken.
    int wsse = -1;   // -1 none, 0 wrong, 1 right
    if (mode != "http") {
        const TiXmlElement* token = Descendant(Child(SoapHeader(doc), "Security"), "UsernameToken");
        if (token) {
            std::string user = Text(Child(token, "Username"));
            const TiXmlElement* pw = Child(token, "Password");
            std::string password = Text(pw);
            const char* type = Attr(pw, "Type");
            std::string nonce;
            Base64Decode(Text(Child(token, "Nonce")), nonce);
            std::string created = Text(Child(token, "Created"));
            // An empty configured password refuses every login. A Type naming PasswordText
            // compares the plain password; otherwise the password must equal PasswordDigest of the
            // token's nonce, Created and the configured password.
            bool ok = !cfg.password.empty() && user == cfg.user;
            if (ok && type && std::strstr(type, "#PasswordText"))
                ok = ConstEqual(password, cfg.password);
            else if (ok)
                ok = ConstEqual(password, PasswordDigest(nonce, created, cfg.password));
            // A digest made at another time than the device's (a clock far off) is refused.
            int64_t createdMs = 0;
            // Created must parse and lie within 300 s of the device clock, for plain passwords as
            // well; with a clock offset, a client must use the device's time from
            // GetSystemDateAndTime.
            if (ok && (!ParseDateTime(created, createdMs) || std::llabs(createdMs - DeviceMs()) > 300000))
                ok = false;
            wsse = ok ? 1 : 0;
        }
    }
    // A right WS-Security token is enough, and no Authorization header is looked at.
    if (wsse == 1)
        return 0;
    // HTTP Digest.
    int http = -1;
    bool stale = false;
    if (mode != "wsse") {
        auto it = headers.find("authorization");
        if (it != headers.end() && Lower(it->second.substr(0, 7)) == "digest ") {
            auto p = DigestParams(it->second.substr(7));
            auto nonceIt = nonces.find(p["nonce"]);
            // A nonce is known only if this server issued it less than 300 s ago.
            bool known = nonceIt != nonces.end() && CNetLoop::NowMs() - nonceIt->second < 300000;
            stale = !known;
            // HA1 = MD5(user:realm:password) and HA2 = MD5("POST:" + uri), the method being POST
            // because Handle takes no other. With qop=auth the response hashes
            // HA1:nonce:nc:cnonce:auth:HA2, otherwise HA1:nonce:HA2.
            std::string ha1 = Md5Hex(cfg.user + ":" + kRealm + ":" + cfg.password);
            std::string ha2 = Md5Hex("POST:" + p["uri"]);
            std::string expect = p["qop"] == "auth" ? Md5Hex(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2)
                                                    : Md5Hex(ha1 + ":" + p["nonce"] + ":" + ha2);
            // The digest uri must equal the request target. The client's response is lowercased
            // because Md5Hex yields lowercase hex.
            bool ok = known && !cfg.password.empty() && p["username"] == cfg.user && p["realm"] == kRealm &&
                      p["uri"] == target && ConstEqual(Lower(p["response"]), expect);
            http = ok ? 1 : 0;
        }
    }
    if (http == 1)
        return 0;
    // Every refusal is counted, even for a bodyless probe that Handle turns into a challenge.
    ++st.onvifAuthRefused;
    // A wrong WS-Security token, or mode "wsse", gives a SOAP fault instead of a challenge: with
    // mode "both", a wrong token and no Authorization header return 2; no token and no header
    // return 1.
    if (mode == "wsse" || wsse == 0)
        return 2;
    return stale && http == 0 ? 3 : 1;
}

// ---- requests ----

Reply CDevSimOnvif::Impl::Handle(const std::shared_ptr<OConn>& c, const std::string& method,
                                                     const std::string& target,
                                                     const std::map<std::string, std::string>& headers,
                                                     const std::string& body, bool& held)
{
    if (method != "POST") {
        Reply r;
        r.status = 405;
        return r;
    }
    // A client that means to log in by HTTP Digest first sends its POST without a body.
    if (body.empty() && st.config.onvifAuth != "wsse" && CheckAuth(target, headers, TiXmlDocument()) != 0)
        return Challenge(false);
    TiXmlDocument doc;
    const TiXmlElement* soapBody = nullptr;
    if (!ParseXml(body, doc) || !(soapBody = SoapBody(doc)) || !soapBody->FirstChildElement())
        return FaultReply("Sender", "ter:WellFormed", "not a SOAP request");
    // The operation is the local name of the first element inside the SOAP body, whatever its
    // prefix.
    const TiXmlElement* req = soapBody->FirstChildElement();
    const std::string op = LocalName(req->Value());
    std::string service;
    if (target == "/onvif/device_service")
        service = "device";
    else if (target == "/onvif/media_service")
        service = "media";
    else if (target == "/onvif/ptz_service")
        service = "ptz";
    else if (target == "/onvif/event_service" || target == "/onvif/subscription")
        service = "events";
    else {
        Reply r;
        r.status = 404;
        return r;
    }
    // GetSystemDateAndTime is always answered without login, since clients read the device clock
    // to build a WS-Security digest within the 300 s window; GetCapabilities and GetServices are
    // open only when onvifPreauth is set.
    const bool preAuth = service == "device" && (op == "GetSystemDateAndTime" ||
                                                 (st.config.onvifPreauth && (op == "GetCapabilities" || op == "GetServices")));
    if (!preAuth) {
        int auth = CheckAuth(target, headers, doc);
        if (auth == 1 || auth == 3)
            return Challenge(auth == 3);
        if (auth == 2)
            return FaultReply("Sender", "ter:NotAuthorized", "Sender not authorized");
    }
    // Events also serves /onvif/subscription and is the only handler that can hold its request.
    if (service == "device")
        return Device(op, req);
    if (service == "media")
        return Media(op, req);
    if (service == "ptz")
        return Ptz(op, req);
    return Events(c, op, req, doc, held);
}

Reply CDevSimOnvif::Impl::Device(const std::string& op, const TiXmlElement* req)
{
    auto& cfg = st.config;
    const std::string base = BaseUrl();
    if (op == "GetSystemDateAndTime") {
        // The time comes from DeviceMs, so a configured clock offset shows here; the 512-byte
        // buffer fits the template with the largest numbers.
        time_t t = static_cast<time_t>(DeviceMs() / 1000);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char text[512];
        std::snprintf(text, sizeof text,
                      "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>Manual</tt:DateTimeType>"
                      "<tt:DaylightSavings>false</tt:DaylightSavings><tt:UTCDateTime><tt:Time><tt:Hour>%d</tt:Hour>"
                      "<tt:Minute>%d</tt:Minute><tt:Second>%d</tt:Second></tt:Time><tt:Date><tt:Year>%d</tt:Year>"
                      "<tt:Month>%d</tt:Month><tt:Day>%d</tt:Day></tt:Date></tt:UTCDateTime></tds:SystemDateAndTime>"
                      "</tds:GetSystemDateAndTimeResponse>",
                      tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        return Ok(text);
    }
    // Every XAddr is built from BaseUrl, so the paths handed out match the ones Handle routes.
    if (op == "GetCapabilities")
        return Ok("<tds:GetCapabilitiesResponse><tds:Capabilities>"
                  "<tt:Device><tt:XAddr>" + base + "/onvif/device_service</tt:XAddr></tt:Device>"
                  "<tt:Events><tt:XAddr>" + base + "/onvif/event_service</tt:XAddr><tt:WSSubscriptionPolicySupport>false"
                  "</tt:WSSubscriptionPolicySupport><tt:WSPullPointSupport>true</tt:WSPullPointSupport>"
                  "<tt:WSPausableSubscriptionManagerInterfaceSupport>false</tt:WSPausableSubscriptionManagerInterfaceSupport></tt:Events>"
                  "<tt:Media><tt:XAddr>" + base + "/onvif/media_service</tt:XAddr><tt:StreamingCapabilities>"
                  "<tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP>"
                  "</tt:StreamingCapabilities></tt:Media>"
                  "<tt:PTZ><tt:XAddr>" + base + "/onvif/ptz_service</tt:XAddr></tt:PTZ>"
                  "</tds:Capabilities></tds:GetCapabilitiesResponse>");
    if (op == "GetServices") {
        std::string s = "<tds:GetServicesResponse>";
        for (auto [ns, path] : {std::pair{"http://www.onvif.org/ver10/device/wsdl", "device_service"},
                                std::pair{"http://www.onvif.org/ver10/media/wsdl", "media_service"},
                                std::pair{"http://www.onvif.org/ver20/ptz/wsdl", "ptz_service"},
                                std::pair{"http://www.onvif.org/ver10/events/wsdl", "event_service"}})
            s += std::string("<tds:Service><tds:Namespace>") + ns + "</tds:Namespace><tds:XAddr>" + base + "/onvif/" + path +
                 "</tds:XAddr><tds:Version><tt:Major>2</tt:Major><tt:Minor>60</tt:Minor></tds:Version></tds:Service>";
        return Ok(s + "</tds:GetServicesResponse>");
    }
    if (op == "GetDeviceInformation")
        return Ok("<tds:GetDeviceInformationResponse><tds:Manufacturer>QV Simulator</tds:Manufacturer><tds:Model>" +
                  XmlEscape(cfg.model) + "</tds:Model><tds:FirmwareVersion>1.0</tds:FirmwareVersion><tds:SerialNumber>" +
                  XmlEscape(cfg.serial) + "</tds:SerialNumber><tds:HardwareId>devsim</tds:HardwareId></tds:GetDeviceInformationResponse>");
    // The prefix length is derived from the configured netmask, 24 if that mask does not parse.
    if (op == "GetNetworkInterfaces")
        return Ok("<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth0\"><tt:Enabled>true</tt:Enabled>"
                  "<tt:Info><tt:Name>eth0</tt:Name><tt:HwAddress>" + XmlEscape(cfg.mac) + "</tt:HwAddress><tt:MTU>1500</tt:MTU></tt:Info>"
                  "<tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Config><tt:Manual><tt:Address>" + cfg.address +
                  "</tt:Address><tt:PrefixLength>" + std::to_string(PrefixOf(cfg.netmask)) +
                  "</tt:PrefixLength></tt:Manual><tt:DHCP>false</tt:DHCP></tt:Config></tt:IPv4>"
                  "</tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>");
    // Only eth0, a valid IPv4 address and a prefix of 1 to 32 are accepted; gateway and DNS
    // settings in the request are not read here.
    if (op == "SetNetworkInterfaces") {
        if (Text(Child(req, "InterfaceToken")) != "eth0")
            return FaultReply("Sender", "ter:InvalidArgVal", "unknown interface");
        const TiXmlElement* manual = Child(Child(Child(req, "NetworkInterface"), "IPv4"), "Manual");
        std::string addr = Text(Child(manual, "Address"));
        int prefix = std::atoi(Text(Child(manual, "PrefixLength")).c_str());
        in_addr a{};
        if (inet_pton(AF_INET, addr.c_str(), &a) != 1 || prefix < 1 || prefix > 32)
            return FaultReply("Sender", "ter:InvalidArgVal", "bad IPv4 setting");
        // The device answers first, then its network restarts on the new address.
        std::string mask = MaskOf(prefix);
        // The callback is copied so the timer does not reach back into this object; the 50 ms
        // delay lets the answer go out on the old address before the move.
        auto moveTo = move;
        loop.AddTimer(50, [moveTo, addr, mask] { moveTo(addr, mask); });
        return Ok("<tds:SetNetworkInterfacesResponse><tds:RebootNeeded>false</tds:RebootNeeded></tds:SetNetworkInterfacesResponse>");
    }
    if (op == "SetNetworkDefaultGateway") {
        std::string gw = Text(Child(req, "IPv4Address"));
        in_addr a{};
        if (inet_pton(AF_INET, gw.c_str(), &a) != 1)
            return FaultReply("Sender", "ter:InvalidArgVal", "bad gateway");
        // The gateway and DNS are only stored in the config; nothing else happens here.
        cfg.gateway = gw;
        return Ok("<tds:SetNetworkDefaultGatewayResponse/>");
    }
    if (op == "SetDNS") {
        std::string dns = Text(Child(Child(req, "DNSManual"), "IPv4Address"));
        in_addr a{};
        if (inet_pton(AF_INET, dns.c_str(), &a) != 1)
            return FaultReply("Sender", "ter:InvalidArgVal", "bad DNS server");
        cfg.dns1 = dns;
        return Ok("<tds:SetDNSResponse/>");
    }
    // Answers only; nothing here restarts or changes the device.
    if (op == "SystemReboot")
        return Ok("<tds:SystemRebootResponse><tds:Message>Rebooting</tds:Message></tds:SystemRebootResponse>");
    return FaultReply("Receiver", "ter:ActionNotSupported", "not supported: " + op);
}

Reply CDevSimOnvif::Impl::Media(const std::string& op, const TiXmlElement* req)
{
    auto& cfg = st.config;
    // Builds one fixed profile: the main one also carries the PTZ configuration, the only profile
    // the Ptz handler accepts.
    auto profile = [&](const char* token, const char* name, int w, int h, bool ptz) {
        std::string s = std::string("<trt:Profiles token=\"") + token + "\" fixed=\"true\"><tt:Name>" + name + "</tt:Name>"
                        "<tt:VideoSourceConfiguration token=\"vsc\"><tt:Name>vsc</tt:Name><tt:UseCount>2</tt:UseCount>"
                        "<tt:SourceToken>vs</tt:SourceToken><tt:Bounds x=\"0\" y=\"0\" width=\"640\" height=\"360\"/>"
                        "</tt:VideoSourceConfiguration><tt:VideoEncoderConfiguration token=\"vec_" + token + "\"><tt:Name>" + name +
                        "</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>" +
                        std::to_string(w) + "</tt:Width><tt:Height>" + std::to_string(h) + "</tt:Height></tt:Resolution>"
                        "<tt:Quality>5</tt:Quality><tt:RateControl><tt:FrameRateLimit>25</tt:FrameRateLimit>"
                        "<tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>1024</tt:BitrateLimit></tt:RateControl>"
                        "</tt:VideoEncoderConfiguration>";
        if (ptz)
            s += "<tt:PTZConfiguration token=\"ptz0\"><tt:Name>ptz</tt:Name><tt:UseCount>1</tt:UseCount>"
                 "<tt:NodeToken>node0</tt:NodeToken></tt:PTZConfiguration>";
        return s + "</trt:Profiles>";
    };
    if (op == "GetProfiles")
        return Ok("<trt:GetProfilesResponse>" + profile("main", "MainStream", 640, 360, true) +
                  profile("sub", "SubStream", 320, 180, false) + "</trt:GetProfilesResponse>");
    if (op == "GetStreamUri") {
        std::string token = Text(Child(req, "ProfileToken"));
        if (token != "main" && token != "sub")
            return FaultReply("Sender", "ter:InvalidArgVal", "no such profile");
        std::string path = token == "main" ? "/mpeg4" : "/mpeg4cif";
        if (cfg.kind == DevSimKind::Nvr || cfg.kind == DevSimKind::KmdNvr)
            path += "-1";
        return Ok("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://" + cfg.address + ":" + std::to_string(cfg.videoPort) +
                  path + "</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false"
                  "</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></trt:GetStreamUriResponse>");
    }
    return FaultReply("Receiver", "ter:ActionNotSupported", "not supported: " + op);
}

Reply CDevSimOnvif::Impl::Ptz(const std::string& op, const TiXmlElement* req)
{
    // Every PTZ operation must name the main profile, the only one GetProfiles gives a PTZ
    // configuration.
    if (Text(Child(req, "ProfileToken")) != "main")
        return FaultReply("Sender", "ter:InvalidArgVal", "no PTZ on this profile");
    auto& presets = st.onvifPresets;
    auto findPreset = [&](const std::string& token) {
        for (size_t i = 0; i < presets.size(); ++i)
            if (presets[i].first == token)
                return static_cast<int>(i);
        return -1;
    };
    // Each accepted command is appended to onvifPtz as a short text, such as "move 0.5 -0.2" or
    // "zoom 1", with "?" for a missing attribute.
    if (op == "ContinuousMove") {
        const TiXmlElement* v = Child(req, "Velocity");
        const TiXmlElement* pt = Child(v, "PanTilt");
        const TiXmlElement* z = Child(v, "Zoom");
        if (!pt && !z)
            return FaultReply("Sender", "ter:InvalidArgVal", "no velocity");
        if (pt)
            st.onvifPtz.push_back(std::string("move ") + (Attr(pt, "x") ? Attr(pt, "x") : "?") + " " +
                                  (Attr(pt, "y") ? Attr(pt, "y") : "?"));
        if (z)
            st.onvifPtz.push_back(std::string("zoom ") + (Attr(z, "x") ? Attr(z, "x") : "?"));
        return Ok("<tptz:ContinuousMoveResponse/>");
    }
    if (op == "Stop") {
        // An absent PanTilt or Zoom reads as empty and counts as stopped; only the text "false"
        // leaves that axis out of the log entry.
        std::string pt = Text(Child(req, "PanTilt")), z = Text(Child(req, "Zoom"));
        st.onvifPtz.push_back("stop" + std::string(pt != "false" ? " pantilt" : "") + (z != "false" ? " zoom" : ""));
        return Ok("<tptz:StopResponse/>");
    }
    if (op == "GetPresets") {
        std::string s = "<tptz:GetPresetsResponse>";
        for (const auto& [token, name] : presets)
            s += "<tptz:Preset token=\"" + XmlEscape(token) + "\"><tt:Name>" + XmlEscape(name) + "</tt:Name></tptz:Preset>";
        return Ok(s + "</tptz:GetPresetsResponse>");
    }
    if (op == "SetPreset") {
        std::string name = Text(Child(req, "PresetName"));
        std::string token = Text(Child(req, "PresetToken"));
        // Without a token the smallest unused positive number is given: with presets "1" and "3"
        // the new one is "2". An existing token only renames that preset; an unknown one is a
        // fault.
        if (token.empty()) {
            for (int n = 1;; ++n)
                if (findPreset(std::to_string(n)) < 0) {
                    token = std::to_string(n);
                    break;
                }
            presets.emplace_back(token, name);
        } else if (int i = findPreset(token); i >= 0) {
            presets[static_cast<size_t>(i)].second = name;
        } else {
            return FaultReply("Sender", "ter:InvalidArgVal", "no such preset");
        }
        st.onvifPtz.push_back("set " + token + " " + name);
        return Ok("<tptz:SetPresetResponse><tptz:PresetToken>" + XmlEscape(token) + "</tptz:PresetToken></tptz:SetPresetResponse>");
    }
    // Both need an existing token; Remove erases it from the list, Goto only logs the move.
    if (op == "GotoPreset" || op == "RemovePreset") {
        std::string token = Text(Child(req, "PresetToken"));
        int i = findPreset(token);
        if (i < 0)
            return FaultReply("Sender", "ter:InvalidArgVal", "no such preset");
        if (op == "RemovePreset") {
            presets.erase(presets.begin() + i);
            st.onvifPtz.push_back("remove " + token);
            return Ok("<tptz:RemovePresetResponse/>");
        }
        st.onvifPtz.push_back("goto " + token);
        return Ok("<tptz:GotoPresetResponse/>");
    }
    return FaultReply("Receiver", "ter:ActionNotSupported", "not supported: " + op);
}

// ---- events ----

void CDevSimOnvif::Impl::ArmExpiry()
{
    // At most one expiry timer runs, and none while there are no subscriptions; each firing checks
    // expiry and re-arms while any remain.
    if (expiryTimer || subs.empty())
        return;
    expiryTimer = loop.AddTimer(1000, [this] {
        // Cleared before ExpireSubs and ArmExpiry run, so ArmExpiry can arm the next timer.
        expiryTimer = 0;
        ExpireSubs();
        ArmExpiry();
    });
}

void CDevSimOnvif::Impl::ExpireSubs()
{
    const int64_t now = DeviceMs();
    for (auto it = subs.begin(); it != subs.end();) {
        // A subscription ends once its termination time on the device clock has been reached; a
        // held pull on it gets a fault and its connection is no longer busy.
        if (it->second.terminationMs > now) {
            ++it;
            continue;
        }
        if (it->second.pullTimer)
            loop.CancelTimer(it->second.pullTimer);
        if (auto c = it->second.waiting.lock()) {
            c->busy = false;
            Send(c, FaultReply("Receiver", "ter:InvalidArgVal", "subscription expired"));
        }
        it = subs.erase(it);
    }
    // The device state's count follows every change of subs.
    st.onvifSubscriptions = static_cast<int>(subs.size());
}

// Takes up to limit messages, oldest first, leaving the rest for the next pull, and states the
// current and termination times.
std::string CDevSimOnvif::Impl::PullAnswer(Sub& s, int limit)
{
    std::string msgs;
    for (int n = 0; n < limit && !s.queue.empty(); ++n) {
        msgs += s.queue.front();
        s.queue.pop_front();
    }
    const int64_t now = DeviceMs();
    return "<tev:PullMessagesResponse><tev:CurrentTime>" + UtcMsText(now) + "</tev:CurrentTime><tev:TerminationTime>" +
           UtcMsText(s.terminationMs) + "</tev:TerminationTime>" + msgs + "</tev:PullMessagesResponse>";
}

void CDevSimOnvif::Impl::AnswerPull(int id, bool timedOut)
{
    auto it = subs.find(id);
    if (it == subs.end())
        return;
    Sub& s = it->second;
    auto c = s.waiting.lock();
    // Returns without answering when no pull is held or its connection is gone, when an event call
    // finds the queue empty, or while silent.
    if (!c || (!timedOut && s.queue.empty()) || silent)
        return;
    // The timer that fired has already cleared itself and is not cancelled again.
    if (s.pullTimer && !timedOut)
        loop.CancelTimer(s.pullTimer);
    s.pullTimer = 0;
    s.waiting.reset();
    Reply r = Ok(PullAnswer(s, s.waitingLimit));
    c->busy = false;
    Send(c, r);
    // Process resumes any requests the client pipelined behind the held pull.
    Process(c);
}

Reply CDevSimOnvif::Impl::Events(const std::shared_ptr<OConn>& c, const std::string& op,
                                                     const TiXmlElement* req, const TiXmlDocument& doc, bool& held)
{
    // Expired subscriptions are removed before any lookup, so a request naming one gets the
    // no-such-subscription fault.
    ExpireSubs();
    const int64_t now = DeviceMs();
    // An empty text uses the fallback, a duration counts from now (PT30S gives now + 30000), a
    // date-time is taken as absolute; anything else gives -1, which the callers refuse as not in
    // the future.
    auto termination = [&](const std::string& text, int64_t fallbackMs) {
        int64_t v = 0;
        if (text.empty())
            return now + fallbackMs;
        if (ParseDuration(text, v))
            return now + v;
        if (ParseDateTime(text, v))
            return v;
        return int64_t(-1);
    };
    if (op == "CreatePullPointSubscription") {
        if (static_cast<int>(subs.size()) >= kMaxSubscriptions)
            return FaultReply("Receiver", "ter:Action", "too many subscriptions");
        int64_t term = termination(Text(Child(req, "InitialTerminationTime")), 60000);
        if (term <= now)
            return FaultReply("Sender", "ter:InvalidArgVal", "bad termination time");
        const int id = nextSub++;
        Sub& s = subs[id];
        // Terms are capped at one hour from now, here and in Renew.
        s.terminationMs = std::min<int64_t>(term, now + 3600000);
        // The states as they are now, as a device reports them to a new subscriber.
        s.queue.push_back(EventMessage(DevSimOnvifEvent::Motion, 0, motion, "Initialized", now));
        for (const auto& [input, on] : inputs)
            s.queue.push_back(EventMessage(DevSimOnvifEvent::Input, input, on, "Initialized", now));
        st.onvifSubscriptions = static_cast<int>(subs.size());
        ArmExpiry();
        return Ok("<tev:CreatePullPointSubscriptionResponse><tev:SubscriptionReference><wsa5:Address>" + BaseUrl() +
                  "/onvif/subscription</wsa5:Address><wsa5:ReferenceParameters><dsim:SubscriptionId>" + std::to_string(id) +
                  "</dsim:SubscriptionId></wsa5:ReferenceParameters></tev:SubscriptionReference><wsnt:CurrentTime>" +
                  UtcMsText(now) + "</wsnt:CurrentTime><wsnt:TerminationTime>" + UtcMsText(s.terminationMs) +
                  "</wsnt:TerminationTime></tev:CreatePullPointSubscriptionResponse>");
    }
    // The rest names its subscription in the reference parameter the client echoes.
    const TiXmlElement* idElem = Child(SoapHeader(doc), "SubscriptionId");
    if (idElem && !IsElement(idElem, kRefNs, "SubscriptionId"))
        idElem = nullptr;
    // A non-numeric id reads as 0, which no subscription has, since ids start at 1.
    auto it = idElem ? subs.find(std::atoi(Text(idElem).c_str())) : subs.end();
    // An unknown operation is refused before the id is looked at.
    if (op != "PullMessages" && op != "Renew" && op != "Unsubscribe")
        return FaultReply("Receiver", "ter:ActionNotSupported", "not supported: " + op);
    if (it == subs.end())
        return FaultReply("Sender", "ter:InvalidArgVal", "no such subscription");
    Sub& s = it->second;
    if (op == "PullMessages") {
        int64_t timeoutMs = 0;
        // Timeout defaults to 10 s and is clamped to 0 to 60 s; MessageLimit is clamped to 1 to
        // 1024, so a missing one allows 1 message.
        if (!ParseDuration(Text(Child(req, "Timeout")), timeoutMs))
            timeoutMs = 10000;
        timeoutMs = std::clamp<int64_t>(timeoutMs, 0, 60000);
        int limit = std::clamp(std::atoi(Text(Child(req, "MessageLimit")).c_str()), 1, 1024);
        // Messages waiting, or a zero timeout, get an immediate answer, possibly empty.
        if (!s.queue.empty() || timeoutMs == 0)
            return Ok(PullAnswer(s, limit));
        // One held pull per subscription; a second one while the first waits gets a fault.
        if (s.waiting.lock())
            return FaultReply("Receiver", "ter:Action", "a pull is already waiting");
        s.waiting = c;
        s.waitingLimit = limit;
        const int id = it->first;
        // On timeout the timer clears its own id first so AnswerPull does not cancel a timer that
        // has fired; AnswerPull then answers with whatever is queued, possibly nothing.
        s.pullTimer = loop.AddTimer(static_cast<uint64_t>(timeoutMs), [this, id] {
            auto f = subs.find(id);
            if (f != subs.end())
                f->second.pullTimer = 0;
            AnswerPull(id, true);
        });
        // The empty Reply is not sent; Process marks the connection busy instead.
        held = true;
        return Reply();
    }
    if (op == "Renew") {
        int64_t term = termination(Text(Child(req, "TerminationTime")), 60000);
        if (term <= now)
            return FaultReply("Sender", "ter:InvalidArgVal", "bad termination time");
        s.terminationMs = std::min<int64_t>(term, now + 3600000);
        return Ok("<wsnt:RenewResponse><wsnt:TerminationTime>" + UtcMsText(s.terminationMs) +
                  "</wsnt:TerminationTime><wsnt:CurrentTime>" + UtcMsText(now) + "</wsnt:CurrentTime></wsnt:RenewResponse>");
    }
    // Only Unsubscribe reaches here: its timer is cancelled, any held pull gets a fault, and the
    // subscription is removed.
    if (s.pullTimer)
        loop.CancelTimer(s.pullTimer);
    if (auto w = s.waiting.lock()) {
        w->busy = false;
        Send(w, FaultReply("Receiver", "ter:InvalidArgVal", "unsubscribed"));
    }
    subs.erase(it);
    st.onvifSubscriptions = static_cast<int>(subs.size());
    return Ok("<wsnt:UnsubscribeResponse/>");
}

// ---- discovery ----

std::string DevSimOnvifEndpoint(const DevSimDeviceState& st)
{
    // A stable UUID from the device's MAC, so the device keeps its endpoint through moves.
    std::string hex;
    // Keeps the MAC's hex digits in lowercase, pads to 12 with leading zeros and keeps the last
    // 12: "00:11:22:AA:BB:CC" becomes "001122aabbcc".
    for (char c : st.config.mac)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (hex.size() < 12)
        hex = "0" + hex;
    hex = hex.substr(hex.size() - 12);
    return "urn:uuid:2d7a4b1c-0a51-4e6f-9c3d-" + hex;
}

// devices is called on each probe, so every answer reflects the devices' current state.
CDevSimOnvifDiscovery::CDevSimOnvifDiscovery(CNetLoop& loop, DeviceList devices) : m_loop(loop), m_devices(std::move(devices)) {}

CDevSimOnvifDiscovery::~CDevSimOnvifDiscovery()
{
    // Pending probe answers capture this, so their timers are cancelled before the socket closes.
    for (uint64_t t : m_timers)
        m_loop.CancelTimer(t);
    if (m_fd >= 0) {
        m_loop.Remove(m_fd);
        close(m_fd);
    }
}

// Opens the shared UDP socket once and returns its port, -1 on failure; port 0 lets the kernel
// choose, and getsockname reads the result back.
int CDevSimOnvifDiscovery::Start(int port)
{
    if (m_fd >= 0)
        return m_port;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    // The simulated devices live on loopback: the group is joined there only.
    ip_mreq mreq{};
    inet_pton(AF_INET, "239.255.255.250", &mreq.imr_multiaddr);
    inet_pton(AF_INET, "127.0.0.1", &mreq.imr_interface);
    setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq);
    // A 1 MiB send buffer holds a burst of answers from many devices.
    int size = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    m_fd = fd;
    m_port = ntohs(sa.sin_port);
    // The returned port is what callers learn; later calls return it without rebinding.
    m_loop.Add(fd, EPOLLIN, [this](uint32_t) { OnProbe(); });
    return m_port;
}

void CDevSimOnvifDiscovery::OnProbe()
{
    static thread_local std::mt19937 rng{std::random_device{}()};
    char buf[65536];
    // Reads every queued datagram; a failed read, including an empty socket, ends the round.
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            return;
        TiXmlDocument doc;
        if (!ParseXml(std::string(buf, static_cast<size_t>(n)), doc))
            continue;
        const TiXmlElement* probe = Child(SoapBody(doc), "Probe");
        if (!probe)
            continue;
        // The counter includes probes filtered out by Types below.
        ++m_probes;
        std::string types = Text(Child(probe, "Types"));
        // An empty Types matches; otherwise the text must mention NetworkVideoTransmitter or
        // Device somewhere.
        if (!types.empty() && types.find("NetworkVideoTransmitter") == std::string::npos && types.find("Device") == std::string::npos)
            continue;
        // RelatesTo echoes the probe's MessageID so the prober can match each answer to its probe.
        const std::string relatesTo = Text(Child(SoapHeader(doc), "MessageID"));
        for (const DevSimDeviceState* st : m_devices()) {
            // Offline or silent devices, and devices without an ONVIF port, stay unseen.
            if (!st->online || st->silent || st->config.onvifPort <= 0)
                continue;
            const std::string msg =
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
                "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" xmlns:wsdd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
                "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">"
                "<SOAP-ENV:Header><wsa:MessageID>" + NewMessageId() + "</wsa:MessageID><wsa:RelatesTo>" + XmlEscape(relatesTo) +
                "</wsa:RelatesTo><wsa:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>"
                "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action></SOAP-ENV:Header>"
                "<SOAP-ENV:Body><wsdd:ProbeMatches><wsdd:ProbeMatch><wsa:EndpointReference><wsa:Address>" +
                DevSimOnvifEndpoint(*st) + "</wsa:Address></wsa:EndpointReference><wsdd:Types>dn:NetworkVideoTransmitter tds:Device"
                "</wsdd:Types><wsdd:Scopes>onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/Profile/Streaming "
                "onvif://www.onvif.org/name/" + XmlEscape(st->config.model) + " onvif://www.onvif.org/hardware/devsim</wsdd:Scopes>"
                "<wsdd:XAddrs>http://" + st->config.address + ":" + std::to_string(st->config.onvifPort) +
                "/onvif/device_service</wsdd:XAddrs><wsdd:MetadataVersion>1</wsdd:MetadataVersion></wsdd:ProbeMatch>"
                "</wsdd:ProbeMatches></SOAP-ENV:Body></SOAP-ENV:Envelope>";
            // Answers are spread over up to half a second, so many devices do not flood the prober.
            const uint64_t delay = std::uniform_int_distribution<int>(0, 500)(rng);
            // The timer id is known only after AddTimer returns, so it is shared through this
            // pointer for the callback to remove its own entry from m_timers once it has sent.
            std::shared_ptr<uint64_t> id = std::make_shared<uint64_t>(0);
            *id = m_loop.AddTimer(delay, [this, msg, from, id] {
                // Each answer goes by unicast to the address and port the probe came from.
                sendto(m_fd, msg.data(), msg.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
                m_timers.erase(std::remove(m_timers.begin(), m_timers.end(), *id), m_timers.end());
            });
            m_timers.push_back(*id);
        }
    }
}
