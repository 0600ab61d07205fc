/*
 * Probes the display servers a process uses. Capture reads the process's NUL-separated environment
 * from /proc, and FromEnvironment turns DISPLAY and WAYLAND_DISPLAY into socket paths or a TCP
 * host and port. Only endpoints that accept a connection at that moment are kept. Gone later
 * probes the same endpoints again; a probe only opens a connection and closes it at once, sending
 * nothing.
 */
#include "watch/SessionDisplay.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A display server that is up accepts at once; one on another host gets this long.
constexpr int kConnectTimeoutMs = 2000;

bool ConnectUnix(const std::string& name)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A leading '@' becomes the zero byte of an abstract name.
    const bool abstractName = !name.empty() && name[0] == '@';
    if (name.size() >= sizeof addr.sun_path)
        return false;
    memcpy(addr.sun_path, name.data(), name.size());
    if (abstractName)
        addr.sun_path[0] = '\0';
    // Abstract names are matched on their exact length, so no terminator is counted, while a path
    // counts its zero byte. Example: "@x" gives the offset plus 2.
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstractName ? 0 : 1));
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
    close(fd);
    return ok;
}

bool ConnectTcp(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0)
        return false;
    bool ok = false;
    for (addrinfo* a = list; a && !ok; a = a->ai_next) {
        // Non-blocking, so the wait is bounded by kConnectTimeoutMs per address; the first address
        // that connects ends the loop.
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int err = 0;
            socklen_t errLen = sizeof err;
            // Writability only says the attempt finished; SO_ERROR says whether it succeeded.
            ok = poll(&p, 1, kConnectTimeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) == 0 &&
                 err == 0;
        }
        close(fd);
    }
    freeaddrinfo(list);
    return ok;
}

std::string Lookup(const std::vector<std::string>& env, const char* name)
{
    const size_t n = strlen(name);
    for (const std::string& e : env)
        if (e.size() > n && e.compare(0, n, name) == 0 && e[n] == '=')
            return e.substr(n + 1);
    return {};
}

} // namespace

std::vector<CSessionDisplay::Endpoint> CSessionDisplay::FromEnvironment(const std::vector<std::string>& env)
{
    std::vector<Endpoint> list;
    // X11: [protocol/][host]:number[.screen]; no host (or "unix") is the local socket, which
    // the X server offers both in the abstract namespace and in /tmp/.X11-unix.
    if (std::string display = Lookup(env, "DISPLAY"); !display.empty()) {
        // The last colon, so bracketed IPv6 hosts such as [::1]:0 keep their own colons.
        size_t colon = display.rfind(':');
        if (colon != std::string::npos) {
            std::string host = display.substr(0, colon);
            // A protocol prefix such as tcp/ is dropped, unless the host itself is a path.
            if (size_t slash = host.find('/'); slash != std::string::npos && host[0] != '/')
                host = host.substr(slash + 1);
            std::string number = display.substr(colon + 1);
            number = number.substr(0, number.find('.'));
            char* end = nullptr;
            long n = strtol(number.c_str(), &end, 10);
            // The number must be all digits before any '.' screen part. Example: localhost:10.0
            // gives host localhost, number 10 and TCP port 6010; :0 gives the two X0 socket names.
            if (!number.empty() && end && *end == '\0' && n >= 0 && n < 60000) {
                Endpoint e;
                e.label = "DISPLAY=" + display;
                if (!host.empty() && host[0] == '/') {
                    e.unixPaths = {host};
                } else if (host.empty() || host == "unix") {
                    std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
                    e.unixPaths = {"@" + path, path};
                } else {
                    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
                        host = host.substr(1, host.size() - 2);
                    e.host = host;
                    e.port = 6000 + static_cast<int>(n);
                }
                list.push_back(e);
            }
        }
    }
    // Wayland: a name in $XDG_RUNTIME_DIR, or an absolute path.
    if (std::string wayland = Lookup(env, "WAYLAND_DISPLAY"); !wayland.empty()) {
        std::string path = wayland;
        if (path[0] != '/') {
            std::string runtime = Lookup(env, "XDG_RUNTIME_DIR");
            // A relative name without XDG_RUNTIME_DIR yields no endpoint.
            path = runtime.empty() ? std::string() : runtime + "/" + wayland;
        }
        if (!path.empty()) {
            Endpoint e;
            e.label = "WAYLAND_DISPLAY=" + wayland;
            e.unixPaths = {path};
            list.push_back(e);
        }
    }
    return list;
}

bool CSessionDisplay::Answers(const Endpoint& endpoint)
{
    // Any answering socket will do: Unix paths are tried first, then TCP when a host is set.
    for (const std::string& path : endpoint.unixPaths)
        if (ConnectUnix(path))
            return true;
    return !endpoint.host.empty() && ConnectTcp(endpoint.host, endpoint.port);
}

void CSessionDisplay::Capture(pid_t pid)
{
    m_endpoints.clear();
    std::ifstream f("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    // An environ that cannot be read gives empty text, so no endpoints are kept and Gone stays
    // false.
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<std::string> env;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        env.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (const Endpoint& e : FromEnvironment(env))
        if (Answers(e))
            m_endpoints.push_back(e);
}

bool CSessionDisplay::Gone() const
{
    // A process that had no answering display never counts as having lost it.
    if (m_endpoints.empty())
        return false;
    for (const Endpoint& e : m_endpoints)
        if (Answers(e))
            return false;
    return true;
}

std::string CSessionDisplay::Describe() const
{
    std::string text;
    for (const Endpoint& e : m_endpoints)
        text += (text.empty() ? "" : ", ") + e.label;
    return text;
}
