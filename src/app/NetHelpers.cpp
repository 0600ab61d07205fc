/*
 * Probes and lists IPv4 addresses of the workstation's network and reads stream entries from a raw
 * ONVIF block. PintTest sends hand-built ICMP echo requests and waits for replies. FindFreeIp
 * walks its own /24 network through PintTest, taking that network from the first entry of
 * GetLocalIpList, which also feeds the subnet check. The URL and ONVIF helpers only parse their
 * input and open no socket.
 */
#include "app/NetHelpers.h"

#include "platform/Text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPingAttempts = 3;
constexpr int kPingWaitMs = 100;

// One's-complement sum over big-endian 16-bit words. An odd trailing byte counts as the high byte
// of a final word, and carries fold back until the sum fits 16 bits.
uint16_t InternetChecksum(const unsigned char* data, size_t len)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2)
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (len & 1)
        sum += static_cast<uint32_t>(data[len - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Stores low byte first; the reply check does not read these fields back, so their byte order only
// has to be consistent.
void PutLe16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// Closes the descriptor on every return path of PintTest.
class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Waits until readable: 1 readable, 0 time-out, -1 error.
int WaitReadable(int fd, int timeoutMs)
{
    // The deadline is fixed once, so a poll interrupted by a signal resumes with only the time
    // that is left.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        end - std::chrono::steady_clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, std::max(left, 0));
        if (r >= 0)
            return r > 0 ? 1 : 0;
        if (errno != EINTR)
            return -1;
    }
}

bool IsLoopback(const in_addr& a)
{
    // The first octet is the top byte of the host-order value, so any 127.x.y.z address matches.
    return (ntohl(a.s_addr) >> 24) == 127;
}

} // namespace

int PintTest(uint32_t addrNetOrder)
{
    // A raw socket needs privilege; the datagram fallback delivers replies without the IP header,
    // so the reply parsing below branches on which socket opened.
    bool raw = true;
    int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        raw = false;
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    }
    if (fd < 0)
        return -1;
    Socket sock(fd);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = addrNetOrder;

    for (int attempt = 0; attempt < kPingAttempts; ++attempt) {
        // An 8-byte ICMP header (type, code, checksum, identifier, sequence) followed by a 4-byte
        // millisecond tick; the checksum field is still zero when the sum is computed.
        unsigned char req[12] = {};
        req[0] = 8; // echo request
        PutLe16(req + 4, static_cast<uint16_t>(attempt));
        PutLe16(req + 6, static_cast<uint16_t>(attempt));
        uint32_t tick = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now().time_since_epoch()).count());
        for (int i = 0; i < 4; ++i)
            req[8 + i] = static_cast<unsigned char>(tick >> (8 * i));
        uint16_t sum = InternetChecksum(req, sizeof req);
        // The checksum is stored high byte first, matching the big-endian words InternetChecksum
        // summed.
        req[2] = static_cast<unsigned char>(sum >> 8);
        req[3] = static_cast<unsigned char>(sum);
        ssize_t sent = sendto(fd, req, sizeof req, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (sent != static_cast<ssize_t>(sizeof req))
            return -1;

        int ready = WaitReadable(fd, kPingWaitMs);
        if (ready < 0)
            return -1;
        // No reply within 100 ms moves straight to the next attempt.
        if (ready == 0)
            continue;
        unsigned char buf[256];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0)
            return -1;
        if (raw) {
            // The IP packet: source at bytes 12-15, the ICMP message behind the header.
            if (n >= 20 && memcmp(buf + 12, &addrNetOrder, 4) == 0) {
                // The header length field counts 32-bit words, so 0x45 gives 20 bytes; ICMP type 0
                // is an echo reply.
                size_t headerLen = (buf[0] & 0x0F) * 4u;
                if (static_cast<size_t>(n) >= headerLen + 8 && buf[headerLen] == 0)
                    return 0;
            }
        } else if (from.sin_addr.s_addr == addrNetOrder && n >= 8 && buf[0] == 0) {
            // A datagram socket hands over the ICMP message alone.
            return 0;
        }
        // Something else arrived (our own request on loopback, a stray packet): it costs this
        // attempt.
        std::this_thread::sleep_for(std::chrono::milliseconds(kPingWaitMs));
    }
    // Three attempts without a matching reply count as a free address.
    return 1;
}

int GetLocalIpList(char ipList[][kIpTextSize], int maxCount)
{
    if (!ipList || maxCount <= 0)
        return 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    std::vector<in_addr> others, loopback;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        // Keeps only IPv4 addresses on interfaces that are up; entries without an address are
        // skipped.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !(it->ifa_flags & IFF_UP))
            continue;
        in_addr a = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr;
        (IsLoopback(a) ? loopback : others).push_back(a);
    }
    freeifaddrs(list);
    // Loopback goes last, so entry 0, which FindFreeIp scans around, is a real interface whenever
    // one exists.
    others.insert(others.end(), loopback.begin(), loopback.end());
    int count = 0;
    for (const in_addr& a : others) {
        if (count >= maxCount)
            break;
        char text[INET_ADDRSTRLEN];
        // An address that cannot be formatted is skipped and takes no slot.
        if (inet_ntop(AF_INET, &a, text, sizeof text))
            CopyTextN(ipList[count++], kIpTextSize, text);
    }
    return count;
}

int FindFreeIp(char ipList[][kIpTextSize], int maxCount)
{
    if (!ipList || maxCount <= 0)
        return 0;
    char local[32][kIpTextSize];
    if (GetLocalIpList(local, 32) == 0)
        return 0;
    std::string base = local[0];
    size_t dot = base.rfind('.');
    if (dot == std::string::npos)
        return 0;
    const std::string prefix = base.substr(0, dot + 1);
    const int own = atoi(base.c_str() + dot + 1);
    int count = 0;
    // When nothing answers, each host costs three 100 ms waits, so 253 probes take about 76
    // seconds. Only a result of 1 is kept, so a test that cannot run never reports an address as
    // free.
    for (int host = 254; host >= 1 && count < maxCount; --host) {
        if (host == own)
            continue;
        std::string candidate = prefix + std::to_string(host);
        in_addr a{};
        if (inet_pton(AF_INET, candidate.c_str(), &a) != 1)
            continue;
        if (PintTest(a.s_addr) == 1)
            CopyTextN(ipList[count++], kIpTextSize, candidate);
    }
    return count;
}

int IsInLocalSubnet(const char* ip, const char (*ipList)[kIpTextSize], int count)
{
    if (!ip || !ipList)
        return 0;
    const char* dot = strrchr(ip, '.');
    if (!dot)
        return 0;
    std::string_view net(ip, static_cast<size_t>(dot - ip));
    for (int i = 0; i < count; ++i) {
        // strnlen keeps the read inside the 32-byte slot even when an entry has no terminator.
        std::string_view entry(ipList[i], strnlen(ipList[i], kIpTextSize));
        size_t entryDot = entry.rfind('.');
        if (entryDot != std::string_view::npos && entry.substr(0, entryDot) == net)
            return 1;
    }
    return 0;
}

int GetIpFromHttpUrl(const char* url, char* out, size_t outSize)
{
    if (!url || !*url || !out || outSize == 0)
        return -1;
    const char* p = strstr(url, "http://");
    if (!p)
        return 0;
    p += 7;
    size_t n = 0;
    while ((isdigit(static_cast<unsigned char>(p[n])) || p[n] == '.') && n + 1 < outSize)
        ++n;
    memcpy(out, p, n);
    out[n] = '\0';
    return 0;
}

int GetOnvifStreamUri(const void* onvifInfo, int index, OnvifStreamInfo* stream)
{
    if (!onvifInfo || !stream)
        return -1;
    const unsigned char* info = static_cast<const unsigned char*>(onvifInfo);
    int32_t count = 0;
    // memcpy reads the int32 without assuming alignment; the count is then clamped to the 18
    // entries the block can hold.
    memcpy(&count, info + kOnvifStreamCountOffset, sizeof count);
    count = std::clamp(count, 0, kOnvifMaxStreams);
    // Past the last entry the last one serves (a device with one profile streams it for both);
    // never beyond the block.
    index = std::clamp(index, 0, std::max(count - 1, 0));
    // With count 2, index 5 becomes 1 and reads at offset 1560 + 92 = 1652; with count 0, entry 0
    // is read.
    const unsigned char* entry = info + kOnvifStreamEntriesOffset + static_cast<size_t>(index) * kOnvifStreamEntrySize;
    const char* addr = reinterpret_cast<const char*>(entry);
    CopyTextN(stream->szStreamUri, sizeof stream->szStreamUri,
              std::string_view(addr, strnlen(addr, kOnvifStreamAddrSize)));
    // Width and height are the int32 values at bytes 84 and 88 of the entry, after the address and
    // its padding.
    memcpy(&stream->nWidth, entry + 84, sizeof stream->nWidth);
    memcpy(&stream->nHeight, entry + 88, sizeof stream->nHeight);
    return 0;
}
