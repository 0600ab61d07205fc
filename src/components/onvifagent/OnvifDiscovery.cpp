/*
 * Finds ONVIF devices by sending a WS-Discovery probe over UDP and gathering the service addresses
 * from the answers. A CDiscoveryRound owns one socket and one message id. Open must succeed first,
 * because SendProbe and Collect do nothing while the socket is closed. The round's set of seen
 * keys keeps each device to one entry across all of its Collect calls. CBackgroundSearch runs one
 * round on its own thread, probing and collecting again until Stop, and appends results to a list
 * that Count and Get read under the same mutex the thread writes with.
 */
#include "components/onvifagent/OnvifDiscovery.h"

#include "app/Log.h"
#include "components/onvifagent/OnvifAgent.h"
#include "components/onvifagent/OnvifClient.h"
#include "components/onvifagent/OnvifSoap.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace onvif {

namespace {

constexpr const char* kDiscoveryGroup = "239.255.255.250";

std::vector<std::string> Targets()
{
    OnvifAgentSettings s = GetOnvifAgentSettings();
    std::string list = s.strDiscoveryTarget;
    if (list.empty())
        if (const char* env = std::getenv("QV_ONVIF_DISCOVERY_TARGET"))
            list = env;
    if (list.empty())
        list = kDiscoveryGroup;
    std::vector<std::string> out;
    std::stringstream ss(list);
    std::string item;
    while (std::getline(ss, item, ',')) {
        size_t b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
        if (b != std::string::npos)
            out.push_back(item.substr(b, e - b + 1));
    }
    return out;
}

// The IPv4 addresses of the interfaces that are up and can send multicast.
std::vector<in_addr> MulticastInterfaces()
{
    std::vector<in_addr> out;
    ifaddrs* list = nullptr;
    // When getifaddrs fails the list is empty, which makes SendProbe fall back to a single send
    // routed by the kernel.
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(a->ifa_flags & IFF_UP) || !(a->ifa_flags & IFF_MULTICAST))
            continue;
        out.push_back(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr);
    }
    freeifaddrs(list);
    return out;
}

} // namespace

CDiscoveryRound::CDiscoveryRound() : m_messageId(NewMessageId()) {}

CDiscoveryRound::~CDiscoveryRound()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool CDiscoveryRound::Open()
{
    // SOCK_CLOEXEC keeps the socket out of programs started with exec.
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    // Many devices answer at once: room for all of their answers.
    int size = 4 << 20;
    // 4 << 20 is 4 MiB. SO_RCVBUFFORCE may exceed the system limit but needs privilege, so on
    // failure the plain SO_RCVBUF is tried instead, which the kernel caps.
    if (setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // A TTL of 1 keeps the probe on the local network, and multicast loopback lets a device on
    // this host hear it too.
    unsigned char ttl = 1, loop = 1;
    setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 takes an ephemeral port, and the answers are sent back to that port.
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

void CDiscoveryRound::SendProbe()
{
    if (m_fd < 0)
        return;
    const std::string probe = ProbeMessage(m_messageId);
    const int port = GetOnvifAgentSettings().nDiscoveryPort;
    for (const std::string& t : Targets()) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, t.c_str(), &to.sin_addr) != 1) {
            WriteLog(6, "OnvifAgent: discovery target %s is not an IPv4 address", t.c_str());
            continue;
        }
        const bool multicast = (ntohl(to.sin_addr.s_addr) >> 28) == 0xE;
        std::vector<in_addr> ifs = multicast ? MulticastInterfaces() : std::vector<in_addr>{};
        // A unicast target, or a multicast one with no usable interface, gets a single send routed
        // by the kernel.
        if (ifs.empty()) {
            sendto(m_fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            continue;
        }
        for (const in_addr& ifa : ifs) {
            // Picks the outgoing interface for the next send, so the group receives one probe per
            // interface.
            setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &ifa, sizeof ifa);
            sendto(m_fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    }
}

void CDiscoveryRound::Collect(int waitMs, std::vector<std::string>& found, std::mutex* lock, const bool* stop)
{
    if (m_fd < 0)
        return;
    // A negative wait counts as zero, so the loop returns at its first deadline check.
    const uint64_t end = SteadyMs() + static_cast<uint64_t>(waitMs > 0 ? waitMs : 0);
    std::string buf(65536, '\0');
    std::vector<ProbeMatch> matches;
    for (;;) {
        // The flag is read under the lock because Stop writes it under the same mutex.
        if (stop) {
            std::unique_lock<std::mutex> lk(*lock);
            if (*stop)
                return;
        }
        const uint64_t now = SteadyMs();
        if (now >= end)
            return;
        pollfd p{m_fd, POLLIN, 0};
        // Waits at most 100 ms at a time, so a stop request is noticed within about that long. A
        // poll timeout or error just goes back to the checks.
        int slice = static_cast<int>(std::min<uint64_t>(end - now, 100));
        if (poll(&p, 1, slice) <= 0)
            continue;
        for (;;) {
            // Once poll reports data, this drains every queued datagram without blocking. The 64
            // KiB buffer holds the largest possible UDP datagram.
            ssize_t n = recv(m_fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n <= 0)
                break;
            if (!ParseProbeMatches(buf.substr(0, static_cast<size_t>(n)), m_messageId, matches))
                continue;
            for (const ProbeMatch& m : matches) {
                std::string address = PickServiceAddress(m);
                if (address.empty())
                    continue;
                // A device is keyed by its endpoint reference when it gives one, else by its
                // address. The seen set outlives this call, so a device that answers a later probe
                // is not listed twice.
                const std::string key = m.endpoint.empty() ? address : m.endpoint;
                if (!m_seen.insert(key).second)
                    continue;
                if (lock) {
                    std::lock_guard<std::mutex> lk(*lock);
                    found.push_back(address);
                } else {
                    found.push_back(address);
                }
            }
        }
    }
}

// ---- background search ----

CBackgroundSearch& CBackgroundSearch::Instance()
{
    // Created on first use. Its destructor calls Stop, which joins the search thread at program
    // exit.
    static CBackgroundSearch s;
    return s;
}

CBackgroundSearch::~CBackgroundSearch() { Stop(); }

int CBackgroundSearch::Start()
{
    // Joins any earlier search before the list is cleared, so an old thread never writes into the
    // new results.
    Stop();
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_found.clear();
        m_stop = false;
    }
    m_thread = std::thread([this] { Run(); });
    return 0;
}

int CBackgroundSearch::Stop()
{
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    return 0;
}

int CBackgroundSearch::Count()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return static_cast<int>(m_found.size());
}

bool CBackgroundSearch::Get(int index, std::string& address)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    // Valid indexes run from 0 to Count()-1 in the order found. Any other index returns false and
    // leaves address untouched.
    if (index < 0 || index >= static_cast<int>(m_found.size()))
        return false;
    address = m_found[static_cast<size_t>(index)];
    return true;
}

void CBackgroundSearch::Run()
{
    CDiscoveryRound round;
    // If the socket cannot be opened, the search ends with an empty list.
    if (!round.Open()) {
        WriteLog(6, "OnvifAgent: discovery socket not available, errno=%d", errno);
        return;
    }
    // A probe, its retransmission a moment later, then a new probe every few seconds until stopped.
    round.SendProbe();
    // The first collect lasts only 250 ms before the probe is sent again.
    round.Collect(250, m_found, &m_mutex, &m_stop);
    for (;;) {
        round.SendProbe();
        // The repeat interval is read from the settings on each pass, so a change takes effect on
        // the next pass.
        round.Collect(GetOnvifAgentSettings().nSearchRepeatMs, m_found, &m_mutex, &m_stop);
        // Collect returns early on stop, and this check ends the thread after the pass that saw
        // it.
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_stop)
            return;
    }
}

} // namespace onvif
