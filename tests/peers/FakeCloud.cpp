/*
 * Runs a fake cloud service for tests: a TCP listener that parses each HTTP request, records it
 * and answers it, and a UDP socket that records datagrams and answers login and keep-alive
 * messages. Start binds both ports and starts HttpLoop and UdpLoop; HttpLoop starts one Serve
 * thread per connection, and Serve hands the parsed Request to Dispatch, which records it and then
 * uses a handler registered for its path or falls back to ServiceAnswer. Accounts, devices,
 * handlers, recorded traffic, the UDP socket and the last client address are guarded by m_mutex,
 * and m_cv wakes the Wait methods as traffic is recorded. Stop wakes the loops through the
 * self-pipe, joins every thread and closes every descriptor.
 */
#include "FakeCloud.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <poll.h>
#include <sched.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <tinyxml.h>
#include <unistd.h>

namespace {

// Message types kept in bytes 10–11 of the 16-byte header; UdpLoop replies only to Login and
// KeepAlive, and Notify sends kTypeNotify.
constexpr uint16_t kTypeNotify = 2;
constexpr uint16_t kTypeLogin = 5;
constexpr uint16_t kTypeLoginAck = 6;
constexpr uint16_t kTypeKeepAlive = 9;
constexpr uint16_t kTypeKeepAliveAck = 10;

// Writes v little-endian at `at`, low byte first; the caller must size b so at + 1 is in range.
// E.g. 0x0102 gives b[at] = 0x02, b[at + 1] = 0x01.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Writes v as four little-endian bytes at `at`, which must leave room for all four.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
// Writes v as eight little-endian bytes at `at`, which must leave room for all eight.
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// A message of `size` bytes with its header filled.
std::vector<uint8_t> Message(uint16_t type, size_t size, const char* magic = "zwkq")
{
    // Header layout: bytes 0–3 the magic, 4–7 the payload length (size minus 16), 8–9 the header
    // length 16, 10–11 the type. size must be at least 16 for these writes to fit; e.g.
    // Message(kTypeKeepAliveAck, 16) carries a payload length of 0.
    std::vector<uint8_t> b(size, 0);
    std::memcpy(b.data(), magic, 4);
    Put32(b, 4, static_cast<uint32_t>(size - 16));
    Put16(b, 8, 16);
    Put16(b, 10, type);
    return b;
}

// Returns the MD5 of text as 32 lowercase hex digits; each snprintf writes two digits plus a NUL
// that the next one overwrites, so the last NUL lands in out[32].
std::string Md5Lower(const std::string& text)
{
    unsigned char d[MD5_DIGEST_LENGTH];
    EVP_Digest(text.data(), text.size(), d, nullptr, EVP_md5(), nullptr);
    char out[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

// Escapes only &, < and > for XML element text; every other character, quotes included, is copied
// unchanged.
std::string Escape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// Builds <name>text</name> with the text escaped; the int overload below formats the number in
// decimal first, e.g. Element("err", 0) gives <err>0</err>.
std::string Element(const char* name, const std::string& text) { return std::string("<") + name + ">" + Escape(text) + "</" + name + ">"; }

std::string Element(const char* name, int value) { return Element(name, std::to_string(value)); }

// Loops over partial sends until all n bytes are out; MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE. Returns false on the first error or zero-byte send, leaving the
// rest unsent.
bool WriteAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Strips leading spaces and tabs and trailing spaces, tabs, CR and LF; an all-blank string gives
// an empty one. E.g. "  text/xml\r" gives "text/xml".
std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Reason phrase for the status line; any code not listed gets the generic "Status".
const char* StatusText(int status)
{
    switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

// Moves the process into a fresh network namespace and sets loopback up and running there, so the
// fake can bind its ports apart from the host's. Needs effective uid 0; returns false if not root,
// if unshare fails, or if reading or setting the lo flags fails, in which last case the process
// has already left its old namespace.
bool EnterOwnNetworkNamespace()
{
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0)
        return false;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    return up;
}

// Builds one <ls> record: p2pserver only when set, then the fixed fields in order, the channel
// count and state only for device types 200 and 400, and devreginfo only when set.
std::string FakeCloudDeviceXml(const FakeCloudDevice& d)
{
    std::string x = "<ls>";
    if (!d.p2pServer.empty())
        x += Element("p2pserver", d.p2pServer);
    x += Element("DevID", d.id) + Element("devsn", d.sn) + Element("devname", d.name) + Element("devtype", d.type) +
         Element("devip", d.ip) + Element("devwebport", d.web) + Element("devptzport", d.ptz) +
         Element("devvideoport", d.video) + Element("devisonline", d.online) + Element("devloginuser", d.loginUser) +
         Element("devloginpass", d.loginPass);
    if (d.type == 200 || d.type == 400)
        x += Element("devchannelcount", d.channels) + Element("devchannelstate", d.channelState);
    if (!d.regInfo.empty())
        x += Element("devreginfo", d.regInfo);
    return x + "</ls>";
}

// Wraps the device records in an <xml> answer after err, msg "ok", ip, p2pserver and relaysvrlist;
// an empty device list gives just those fields.
std::string FakeCloudAnswer(const std::vector<FakeCloudDevice>& devices, int err, const std::string& ip,
                            const std::string& p2pServer, const std::string& relayList)
{
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xml>" + Element("err", err) + Element("msg", "ok") +
                    Element("ip", ip) + Element("p2pserver", p2pServer) + Element("relaysvrlist", relayList);
    for (const FakeCloudDevice& d : devices)
        x += FakeCloudDeviceXml(d);
    return x + "</xml>";
}

// Decodes form-urlencoded text: '+' becomes a space and %XX with two hex digits becomes that byte;
// a '%' not followed by two hex digits is kept as is. E.g. "a%2Bb+c" gives "a+b c".
std::string FakeCloudFormDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Matches header names case-insensitively and returns the first match's trimmed value; a missing
// header gives an empty string.
std::string CFakeCloud::Request::Header(const std::string& name) const
{
    for (const auto& [n, v] : headers)
        if (strcasecmp(n.c_str(), name.c_str()) == 0)
            return v;
    return {};
}

// Only stores the settings; nothing is bound until Start. m_client holds the last UDP sender's
// address and is freed by the destructor.
CFakeCloud::CFakeCloud(std::string address, uint16_t httpPort, uint16_t udpPort)
    : m_address(std::move(address)), m_httpPort(httpPort), m_udpPort(udpPort), m_client(new sockaddr_storage{})
{
}

// Stop runs first so no loop or Serve thread still touches m_client when it is deleted.
CFakeCloud::~CFakeCloud()
{
    Stop();
    delete m_client;
}

// Binds TCP (listening, backlog 64) then UDP, both with SO_REUSEADDR, creates the non-blocking
// wake pipe, and only then starts the two loop threads. A failing bind stops at that step and
// leaves the reason, with address and port, in m_error.
bool CFakeCloud::Start()
{
    auto bound = [&](int type, uint16_t port, int& fd) {
        fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, m_address.c_str(), &sa.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || (type == SOCK_STREAM && listen(fd, 64) != 0)) {
            m_error = std::string("cannot bind ") + m_address + ":" + std::to_string(port) + ": " + std::strerror(errno);
            close(fd);
            fd = -1;
            return false;
        }
        return true;
    };
    if (!bound(SOCK_STREAM, m_httpPort, m_httpFd) || !bound(SOCK_DGRAM, m_udpPort, m_udpFd))
        return false;
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    // Cleared before the threads start so their loops run and Stop's exchange(true) sees a running
    // fake.
    m_stop = false;
    m_httpThread = std::thread([this] { HttpLoop(); });
    m_udpThread = std::thread([this] { UdpLoop(); });
    return true;
}

// Works once per Start: exchange makes a later call return at once. The wake byte ends both loops'
// polls, the loop threads are joined so no new connection thread is added, then each open
// connection is shut down so Serve's blocking recv returns, and only after every Serve thread is
// joined are the descriptors closed.
void CFakeCloud::Stop()
{
    if (m_stop.exchange(true))
        return;
    if (m_wake[1] >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t w = write(m_wake[1], &c, 1);
    }
    if (m_httpThread.joinable())
        m_httpThread.join();
    if (m_udpThread.joinable())
        m_udpThread.join();
    // The threads are joined outside the lock because each Serve takes m_mutex before it returns;
    // joining under it would deadlock.
    std::vector<std::thread> conns;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        for (int fd : m_openConns)
            shutdown(fd, SHUT_RDWR);
        conns.swap(m_connThreads);
    }
    for (auto& t : conns)
        t.join();
    // Each descriptor is set to -1 after closing so checks such as OpenUdp's m_udpFd >= 0 see it
    // as closed.
    for (int* fd : {&m_httpFd, &m_udpFd, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

// Replaces any entry for user; answer is the body a successful login without devid returns.
void CFakeCloud::AddAccount(const std::string& user, const std::string& password, const std::string& answer)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_accounts[user] = {password, answer};
}

// Keyed by device id, so a device with the same id replaces the earlier one.
void CFakeCloud::AddDevice(const FakeCloudDevice& d)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_devices[d.id] = d;
}

// A handler for an exact path takes precedence over ServiceAnswer until cleared; Dispatch copies
// it under the lock and calls it outside.
void CFakeCloud::SetHandler(const std::string& path, Handler handler)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_handlers[path] = std::move(handler);
}

void CFakeCloud::ClearHandler(const std::string& path)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_handlers.erase(path);
}

// Returns a copy taken under the lock, so the caller can iterate while Serve threads keep
// appending.
std::vector<CFakeCloud::Request> CFakeCloud::Requests() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_requests;
}

// Filters a copy by exact path; the path keeps any query string, so it must match that too.
std::vector<CFakeCloud::Request> CFakeCloud::RequestsTo(const std::string& path) const
{
    std::vector<Request> out;
    for (const Request& r : Requests())
        if (r.path == path)
            out.push_back(r);
    return out;
}

// Blocks until at least count recorded requests have this exact path, rechecking on each notify;
// false on timeout. Requests recorded before the call count unless ClearRequests ran.
bool CFakeCloud::WaitForRequests(const std::string& path, size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lk(m_mutex);
    return m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
        size_t n = 0;
        for (const Request& r : m_requests)
            n += r.path == path;
        return n >= count;
    });
}

// Forgets recorded requests, so later counts in WaitForRequests start from zero.
void CFakeCloud::ClearRequests()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_requests.clear();
}

// Polls the listener and the wake pipe with no timeout; any readiness on the pipe ends the loop
// even with a connection pending. Each accepted connection goes into m_openConns, so Stop can shut
// it down, and gets its own Serve thread, kept for Stop to join.
void CFakeCloud::HttpLoop()
{
    while (!m_stop) {
        pollfd p[2] = {{m_httpFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(p, 2, -1) <= 0)
            continue;
        if (p[1].revents)
            break;
        int fd = accept4(m_httpFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> lk(m_mutex);
        m_openConns.push_back(fd);
        m_connThreads.emplace_back([this, fd] { Serve(fd); });
    }
}

// Receives until the blank line after the headers, then until Content-Length more bytes are in.
// E.g. headers ending at offset 100 with Content-Length: 12 give need = 100 + 4 + 12 = 116. A
// connection that closes or fails earlier is dropped unanswered; one request is served per
// connection.
void CFakeCloud::Serve(int fd)
{
    std::string in;
    char buf[4096];
    size_t headEnd = std::string::npos;
    size_t need = 0;
    bool ok = true;
    while (ok) {
        if (headEnd == std::string::npos) {
            headEnd = in.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                need = headEnd + 4;
                // Matched with this exact capitalisation; a request without it is taken to have no
                // body.
                const size_t cl = in.substr(0, headEnd).find("Content-Length:");
                if (cl != std::string::npos)
                    need += static_cast<size_t>(std::atol(in.c_str() + cl + 15));
            }
        }
        if (headEnd != std::string::npos && in.size() >= need)
            break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        ok = n > 0;
        if (ok)
            in.append(buf, static_cast<size_t>(n));
    }
    if (ok) {
        Request r;
        std::string head = in.substr(0, headEnd);
        r.body = in.substr(headEnd + 4, need - headEnd - 4);
        size_t eol = head.find("\r\n");
        r.line = head.substr(0, eol);
        // The path is the text between the first and last space, e.g. "POST /client/login.php
        // HTTP/1.1" gives "/client/login.php"; with fewer than two spaces it stays empty.
        size_t sp1 = r.line.find(' '), sp2 = r.line.rfind(' ');
        if (sp1 != std::string::npos && sp2 > sp1)
            r.path = r.line.substr(sp1 + 1, sp2 - sp1 - 1);
        // Each header line starts after a CRLF; lines without a colon are skipped, and values are
        // trimmed.
        for (size_t at = eol; at != std::string::npos && at < head.size();) {
            size_t next = head.find("\r\n", at + 2);
            std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
            size_t colon = line.find(':');
            if (colon != std::string::npos)
                r.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
            at = next;
        }
        // Splits the body on '&' into name=value pairs, form-decoding both; fields without '=' are
        // skipped and a later duplicate name overwrites an earlier one. E.g. "a=1&b=x+y" gives a →
        // "1", b → "x y".
        for (size_t at = 0; at <= r.body.size() && !r.body.empty();) {
            size_t amp = r.body.find('&', at);
            std::string field = r.body.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
            size_t eq = field.find('=');
            if (eq != std::string::npos)
                r.form[FakeCloudFormDecode(field.substr(0, eq))] = FakeCloudFormDecode(field.substr(eq + 1));
            if (amp == std::string::npos)
                break;
            at = amp + 1;
        }
        Answer a = Dispatch(r);
        std::string body = a.body;
        std::string head2 = "HTTP/1.1 " + std::to_string(a.status) + " " + StatusText(a.status) + "\r\n";
        head2 += "Content-Type: text/xml; charset=UTF-8\r\n";
        for (const std::string& h : a.headers)
            head2 += h + "\r\n";
        switch (a.send) {
        // The whole answer in one write, with Content-Length and Connection: close.
        case Send::Whole: {
            const std::string all = head2 + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            WriteAll(fd, all.data(), all.size());
            break;
        }
        // Sends the full response in 7-byte pieces with pieceDelayMs between them, stopping early
        // on a send error or when the fake stops.
        case Send::Pieces: {
            const std::string all = head2 + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            for (size_t at = 0; at < all.size() && !m_stop; at += 7) {
                if (!WriteAll(fd, all.data() + at, std::min<size_t>(7, all.size() - at)))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(pieceDelayMs));
            }
            break;
        }
        // Splits the body into 5-byte chunks, each after its hex size, then the zero-size chunk
        // that ends it. E.g. a 12-byte body gives chunks of 5, 5 and 2 bytes.
        case Send::Chunked: {
            std::string all = head2 + "Transfer-Encoding: chunked\r\n\r\n";
            for (size_t at = 0; at < body.size(); at += 5) {
                const std::string piece = body.substr(at, 5);
                char size[16];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                all += size + piece + "\r\n";
            }
            all += "0\r\n\r\n";
            WriteAll(fd, all.data(), all.size());
            break;
        }
        // OpenNoLength sends the head and body with no length and keeps the connection open;
        // Silent sends nothing and only waits.
        case Send::OpenNoLength:
        case Send::Silent: {
            if (a.send == Send::OpenNoLength) {
                const std::string all = head2 + "\r\n" + body;
                WriteAll(fd, all.data(), all.size());
            }
            // Held open until the client goes or the fake stops.
            while (!m_stop && recv(fd, buf, sizeof buf, 0) > 0) {
            }
            break;
        }
        // Announces 100 bytes more than the body and sends only its first half, e.g. a 40-byte
        // body is announced as 140 and 20 bytes are sent; the socket is then closed.
        case Send::Truncated: {
            const std::string all =
                head2 + "Content-Length: " + std::to_string(body.size() + 100) + "\r\n\r\n" + body.substr(0, body.size() / 2);
            WriteAll(fd, all.data(), all.size());
            break;
        }
        }
    }
    // The lock is held through close, so Stop never shuts down a descriptor number a later accept
    // has reused.
    std::lock_guard<std::mutex> lk(m_mutex);
    for (auto it = m_openConns.begin(); it != m_openConns.end(); ++it)
        if (*it == fd) {
            m_openConns.erase(it);
            break;
        }
    close(fd);
}

// Takes the base64 authcode field, drops the bytes standing for '=' padding, and XORs each byte
// with a 128-character key: MD5 hex of nonce, of salt + nonce and of nonce + salt, plus the MD5
// hex of those 96 digits, repeating every 128 bytes. The text goes to r.plain and user and pass
// are read from its root's children; a missing field or unparsable XML leaves them empty, and a
// missing or undecodable authcode leaves r as it was.
void CFakeCloud::Decipher(Request& r) const
{
    auto it = r.form.find("authcode");
    if (it == r.form.end())
        return;
    const std::string& code = it->second;
    // EVP_DecodeBlock writes 3 bytes per 4 input characters, so this size is enough.
    std::vector<unsigned char> raw(code.size() + 4);
    int n = EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(code.data()), static_cast<int>(code.size()));
    if (n < 0)
        return;
    // The decoded count includes a zero byte for each '=' of padding, e.g. 8 characters ending in
    // "==" give n = 6, of which 4 are data.
    size_t pad = 0;
    for (size_t i = code.size(); i > 0 && code[i - 1] == '='; --i)
        ++pad;
    raw.resize(static_cast<size_t>(n) - pad);
    const std::string k123 = Md5Lower(nonce) + Md5Lower(salt + nonce) + Md5Lower(nonce + salt);
    const std::string key = k123 + Md5Lower(k123);
    for (size_t i = 0; i < raw.size(); ++i)
        r.plain += static_cast<char>(raw[i] ^ static_cast<unsigned char>(key[i % 128]));
    TiXmlDocument doc;
    doc.Parse(r.plain.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (const TiXmlElement* root = doc.RootElement()) {
        auto text = [&](const char* name) {
            const TiXmlElement* e = root->FirstChildElement(name);
            return e && e->GetText() ? std::string(e->GetText()) : std::string();
        };
        r.user = text("user");
        r.pass = text("pass");
    }
}

// Login requests are deciphered before they are recorded, so the recorded copy already has plain,
// user and pass. Recording and handler lookup share one lock; waiters are woken after it is
// released, and the handler or ServiceAnswer runs outside it, so a handler can call other
// CFakeCloud methods.
CFakeCloud::Answer CFakeCloud::Dispatch(Request& r)
{
    if (r.path == "/client/login.php")
        Decipher(r);
    Handler handler;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_requests.push_back(r);
        auto it = m_handlers.find(r.path);
        if (it != m_handlers.end())
            handler = it->second;
    }
    m_cv.notify_all();
    return handler ? handler(r) : ServiceAnswer(r);
}

// Answers by path under the lock: getrand returns nonce and sets the cookie; login checks session,
// then credentials, then answers one device for devid or the account's stored answer; getdevinfo
// checks the device's own login; report paths always succeed; setdevname renames on matching u and
// p. Any other path gets 404.
CFakeCloud::Answer CFakeCloud::ServiceAnswer(Request& r)
{
    const std::string refused = "<xml><err>-8378952</err><msg>wrong user or password</msg></xml>";
    std::lock_guard<std::mutex> lk(m_mutex);
    Answer a;
    if (r.path == "/comm/getrand.php") {
        a.body = "<xml><err>0</err><rnd>" + nonce + "</rnd></xml>";
        if (!cookie.empty())
            a.headers.push_back("Set-Cookie: " + cookie);
    } else if (r.path == "/client/login.php") {
        auto acc = m_accounts.find(r.user);
        // The session check comes first: a wrong cookie gets the no-session answer even with good
        // credentials.
        if (r.Header("Cookie") != cookie) {
            a.body = "<xml><err>-1</err><msg>no session</msg></xml>";
        } else if (acc == m_accounts.end() || acc->second.password != r.pass) {
            a.body = refused;
        } else if (r.form.count("devid")) {
            auto dev = m_devices.find(r.form["devid"]);
            a.body = dev == m_devices.end() ? "<xml><err>-2</err><msg>no such device</msg></xml>"
                                            : FakeCloudAnswer({dev->second});
        } else {
            a.body = acc->second.answer;
        }
    } else if (r.path == "/client/getdevinfo.php") {
        // operator[] inserts an empty value into r.form when a field is missing, so a missing
        // devid is looked up as an empty id.
        auto dev = m_devices.find(r.form["devid"]);
        if (dev == m_devices.end())
            a.body = "<xml><err>-2</err><msg>no such device</msg></xml>";
        else if (dev->second.loginUser != r.form["devuser"] || dev->second.loginPass != r.form["devpass"])
            a.body = refused;
        else
            a.body = FakeCloudAnswer({dev->second});
    } else if (r.path == "/report/postreport.php" || r.path == "/report/postphonepv.php") {
        a.body = "<xml><err>0</err></xml>";
    } else if (r.path == "/client/setdevname.php" || r.path == "/ajax/setdevname.php") {
        auto dev = m_devices.find(r.form["devid"]);
        if (dev != m_devices.end() && dev->second.loginUser == r.form["u"] && dev->second.loginPass == r.form["p"]) {
            // The new name stays in m_devices, so later getdevinfo and login answers show it.
            dev->second.name = r.form["devname"];
            a.body = "<xml><ret>0</ret></xml>";
        } else {
            a.body = "<xml><ret>1</ret></xml>";
        }
    } else {
        a.status = 404;
        a.body = "<xml><err>404</err></xml>";
    }
    return a;
}

// ---- UDP ----

std::vector<CFakeCloud::Datagram> CFakeCloud::Datagrams() const
{
    // Copies under the lock, as UdpLoop appends from its own thread.
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_datagrams;
}

// Filters a copy by the header type UdpLoop read from bytes 10–11.
std::vector<CFakeCloud::Datagram> CFakeCloud::DatagramsOfType(uint16_t type) const
{
    std::vector<Datagram> out;
    for (const Datagram& d : Datagrams())
        if (d.type == type)
            out.push_back(d);
    return out;
}

// Blocks until at least count recorded datagrams have this type, rechecking on each notify; false
// on timeout.
bool CFakeCloud::WaitForDatagrams(uint16_t type, size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lk(m_mutex);
    return m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
        size_t n = 0;
        for (const Datagram& d : m_datagrams)
            n += d.type == type;
        return n >= count;
    });
}

// Forgets recorded datagrams; the last client address is kept.
void CFakeCloud::ClearDatagrams()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_datagrams.clear();
}

void CFakeCloud::CloseUdp()
{
    // The loop closes the socket between its waits: a socket closed while the loop waits on it
    // would stay bound until that wait ends, and take datagrams meanwhile.
    std::unique_lock<std::mutex> lk(m_mutex);
    // Returns at once if the socket is already closed; otherwise waits up to 2 seconds for UdpLoop
    // to close it. With no loop running the wait just times out and the socket stays open.
    if (m_udpFd < 0)
        return;
    m_bCloseUdp = true;
    m_cv.wait_for(lk, std::chrono::seconds(2), [this] { return m_udpFd < 0; });
}

// Binds a new UDP socket on the same address and port, or returns true if one is open; UdpLoop
// picks it up on its next turn. The last client address survives the close, so SendRaw can reach
// that client again.
bool CFakeCloud::OpenUdp()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_udpFd >= 0)
        return true;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(m_udpPort);
    inet_pton(AF_INET, m_address.c_str(), &sa.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return false;
    }
    m_udpFd = fd;
    return true;
}

// Each turn does, under the lock, any close CloseUdp asked for and copies m_udpFd, then polls that
// fd and the wake pipe for 20 ms. A closed socket is -1, which poll ignores, so that turn is just
// a wait. After readiness it relocks and reads only if fd is still m_udpFd, so a socket replaced
// meanwhile is not read.
void CFakeCloud::UdpLoop()
{
    uint8_t buf[2048];
    while (!m_stop) {
        int fd;
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            if (m_bCloseUdp && m_udpFd >= 0) {
                close(m_udpFd);
                m_udpFd = -1;
                m_bCloseUdp = false;
                m_cv.notify_all();
            }
            fd = m_udpFd;
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // The port may be closed and opened again meanwhile: look again every 20 ms.
        if (poll(p, 2, 20) <= 0 || p[1].revents)
            continue;
        std::lock_guard<std::mutex> lk(m_mutex);
        if (fd != m_udpFd || !(p[0].revents & POLLIN))
            continue;
        sockaddr_storage from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0)
            continue;
        Datagram d;
        d.bytes.assign(buf, buf + n);
        // Little-endian, as Message writes it: bytes 05 00 give kTypeLogin. Shorter datagrams are
        // recorded without reading a type.
        if (n >= 16)
            d.type = static_cast<uint16_t>(buf[10] | (buf[11] << 8));
        // Every datagram is recorded and its sender becomes the client that Notify and SendRaw
        // address.
        m_datagrams.push_back(d);
        *m_client = from;
        m_haveClient = true;
        std::vector<uint8_t> reply;
        if (n >= 16 && std::memcmp(buf, "zwkq", 4) == 0) {
            // Only datagrams of 16 or more bytes starting with the magic get replies. A login gets
            // a 160-byte ack with loginResult at 16 and sessionId at 24, both read when the reply
            // is built; keep-alives are answered only while answerKeepAlives is set.
            if (d.type == kTypeLogin) {
                reply = Message(kTypeLoginAck, 160);
                Put32(reply, 16, static_cast<uint32_t>(loginResult.load()));
                Put64(reply, 24, sessionId.load());
            } else if (d.type == kTypeKeepAlive && answerKeepAlives) {
                reply = Message(kTypeKeepAliveAck, 16);
            }
        }
        if (!reply.empty())
            sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
        m_cv.notify_all();
    }
}

// Builds a 1232-byte notify: devId at 16, type at 24, text from 28, cut at 1204 bytes and then
// without a NUL. Without fromOtherPort it goes through SendRaw; with it, from a new socket on the
// same address and a kernel-chosen port, so the client sees another source port. Both need a
// client heard from; false if none or the send is short.
bool CFakeCloud::Notify(uint64_t devId, int type, const std::string& text, bool fromOtherPort, const char* magic)
{
    std::vector<uint8_t> b = Message(kTypeNotify, 1232, magic);
    Put64(b, 16, devId);
    Put32(b, 24, static_cast<uint32_t>(type));
    std::memcpy(b.data() + 28, text.data(), std::min<size_t>(text.size(), 1232 - 28));
    if (!fromOtherPort)
        return SendRaw(b);
    std::lock_guard<std::mutex> lk(m_mutex);
    if (!m_haveClient)
        return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, m_address.c_str(), &sa.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    const bool sent = sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(m_client), sizeof(sockaddr_in)) ==
                      static_cast<ssize_t>(b.size());
    close(fd);
    return sent;
}

// Sends bytes unchanged from the service's own socket to the last UDP sender; false with no client
// yet, a closed socket, or a short send. The address length is sockaddr_in's, matching the IPv4
// sockets used here.
bool CFakeCloud::SendRaw(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    if (!m_haveClient || m_udpFd < 0)
        return false;
    return sendto(m_udpFd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(m_client), sizeof(sockaddr_in)) ==
           static_cast<ssize_t>(bytes.size());
}
