/*
 * Finds devices on the local network by sending UDP search requests and collecting their replies,
 * and sends signed network-change or factory-reset commands to a device it found.
 * DeviceSearchStart clears earlier results and starts a thread that runs Impl::Run on a copy of
 * the shared settings. That thread resends a search request at each resend interval and merges
 * every reply, keyed by MAC, into records and found under mtx. DeviceSearchStop sets stop and
 * signals wakeFd so the thread's wait ends at once, then joins it. Change finds the device, asks
 * it for a fresh nonce on a socket of its own, signs the command and waits for an answer with the
 * same sequence number.
 */
#include "components/devfinder/DevFinderCtrl.h"
#include "components/devfinder/SearchReply.h"

#include "app/Log.h"
#include "app/NetHelpers.h"
#include "components/devlink/DevProtocol.h"
#include "platform/Text.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qvdp;

namespace {

// Guards g_settings, which every control in the process shares; each search or change works on a
// copy taken when it starts.
std::mutex g_mtxSettings;
DevFinderSettings g_settings;

// What the control keeps of a found device beyond its record.
struct FoundDevice {
    std::string mac;
    std::string serial;
    // Nonce from the device's latest reply; Change puts it into the command's digest.
    unsigned char nonce[kNonceSize];
};

std::vector<sockaddr_in> Targets(const DevFinderSettings& s)
{
    std::vector<sockaddr_in> out;
    std::string list = s.strTarget;
    if (list.empty()) {
        if (const char* env = std::getenv("QV_DEVSEARCH_TARGET"))
            list = env;
    }
    auto add = [&](in_addr a) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(s.nPort));
        sa.sin_addr = a;
        out.push_back(sa);
    };
    if (!list.empty()) {
        std::stringstream ss(list);
        std::string item;
        while (std::getline(ss, item, ',')) {
            // Trims spaces at both ends; an item of only spaces becomes empty and then fails
            // inet_pton.
            item.erase(0, item.find_first_not_of(' '));
            item.erase(item.find_last_not_of(' ') + 1);
            in_addr a{};
            if (inet_pton(AF_INET, item.c_str(), &a) == 1)
                add(a);
        }
        // A list was given, so interface broadcast is not used even when no entry in it parsed.
        return out;
    }
    ifaddrs* ifs = nullptr;
    if (getifaddrs(&ifs) != 0)
        return out;
    for (ifaddrs* i = ifs; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_BROADCAST) ||
            !i->ifa_broadaddr)
            continue;
        add(reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr);
    }
    freeifaddrs(ifs);
    return out;
}

// Binds to port 0 on every address, so the system picks the port that replies come back to; -1 on
// failure.
int OpenUdp()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    // Without SO_BROADCAST, sending to a broadcast target is refused.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Send errors are ignored, so one unreachable target does not keep the frame from the others.
void SendAll(int fd, const std::vector<sockaddr_in>& targets, const std::string& frame)
{
    for (const auto& t : targets)
        sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&t), sizeof t);
}

// Waits up to ms for one datagram that is a whole frame; false on time-out, or at once when
// `wakeFd` (an eventfd, -1 for none) is signalled.
bool ReceiveFrame(int fd, int ms, FrameHeader& h, std::string& payload, int wakeFd = -1)
{
    // The deadline is fixed once, so rejected datagrams never stretch the total wait past ms.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0)
            return false;
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // A time-out or a poll error loops back, and the deadline check above then ends the wait.
        if (poll(p, wakeFd >= 0 ? 2 : 1, left) <= 0)
            continue;
        if (wakeFd >= 0 && (p[1].revents & POLLIN))
            return false;
        if (!(p[0].revents & POLLIN))
            continue;
        // Large enough for any UDP datagram.
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < static_cast<ssize_t>(kHeaderSize))
            continue;
        // The header's length must equal the bytes after it exactly: a datagram of kHeaderSize +
        // 20 bytes is taken only when h.length is 20.
        if (!DecodeHeader(buf, h) || h.length != static_cast<size_t>(n) - kHeaderSize)
            continue;   // not ours or damaged: ignored
        payload.assign(buf + kHeaderSize, h.length);
        return true;
    }
}

// Parses a SEARCH_REPLY into a record; false when malformed.
bool ParseReply(const std::string& p, const DevFinderSettings& s, SearchRecord& rec, FoundDevice& found)
{
    SearchReply reply;
    if (!ParseSearchReply(p, s.strDefaultPassword, reply))
        return false;
    rec = reply.record;
    found.mac = reply.mac;
    found.serial = reply.serial;
    std::memcpy(found.nonce, reply.nonce, kNonceSize);
    return true;
}

// Reads a fixed-size char field that may lack a terminator: a 16-byte field holding "abc" then
// zeros gives "abc", and one of 16 non-zero bytes gives all 16.
std::string Field(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

} // namespace

// Exact models give 0, 2, 5 or 4; a model that only contains the mark gives 4 with *kmdNvr set to
// 1; null or anything else gives 1. The exact NVR model is tested first, so it gives 4 with
// *kmdNvr left at 0. kmdNvr may be null.
int ClassifySearchModel(const char* model, int* kmdNvr)
{
    if (kmdNvr)
        *kmdNvr = 0;
    if (!model)
        return 1;
    if (std::strcmp(model, kModelEncoder) == 0)
        return 0;
    if (std::strcmp(model, kModelDecoder) == 0)
        return 2;
    if (std::strcmp(model, kModelMultiDecoder) == 0)
        return 5;
    if (std::strcmp(model, kModelNvr) == 0)
        return 4;
    if (std::strstr(model, kModelKmdNvrMark)) {
        if (kmdNvr)
            *kmdNvr = 1;
        return 4;
    }
    return 1;
}

void SetDevFinderSettings(const DevFinderSettings& settings)
{
    std::lock_guard<std::mutex> lock(g_mtxSettings);
    g_settings = settings;
}

DevFinderSettings GetDevFinderSettings()
{
    std::lock_guard<std::mutex> lock(g_mtxSettings);
    return g_settings;
}

// records and found run in parallel: index i of each names the same device, and both are appended
// or updated together under mtx.
struct CDevFinderCtrl::Impl {
    std::mutex mtx;
    std::vector<SearchRecord> records;
    std::vector<FoundDevice> found;
    std::thread thread;
    std::atomic<bool> stop{false};
    // Signalled by a stop, so the search thread leaves its wait at once rather than after it.
    int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Guards handedOut apart from mtx, so a free-address probe never holds the lock that record
    // reads take.
    std::mutex mtxFree;

    ~Impl()
    {
        if (wakeFd >= 0)
            close(wakeFd);
    }
    // Addresses DeviceSearchGetFreeIp has returned since the last start.
    std::set<std::string> handedOut;

    // s is a copy: changed settings take effect only at the next start.
    void Run(DevFinderSettings s)
    {
        int fd = OpenUdp();
        if (fd < 0) {
            WriteLog(3, "DevFinder: cannot open the search socket.");
            return;
        }
        auto targets = Targets(s);
        if (targets.empty())
            WriteLog(6, "DevFinder: no interface to search on.");
        // Search numbers count up from 1; Change uses its own range, with bit 0x10000 set.
        uint32_t seq = 1;
        auto nextSend = std::chrono::steady_clock::now();
        while (!stop) {
            auto now = std::chrono::steady_clock::now();
            if (now >= nextSend) {
                SendAll(fd, targets, Writer(SEARCH_REQUEST, 0, seq++).Finish());
                // The interval is at least 50 ms: nResendMs 20 gives 50, and 1000 gives 1000.
                nextSend = now + std::chrono::milliseconds(s.nResendMs > 50 ? s.nResendMs : 50);
            }
            FrameHeader h;
            std::string payload;
            // The short wait brings the loop back to the resend and stop checks at least every 50
            // ms.
            if (!ReceiveFrame(fd, 50, h, payload, wakeFd) || h.type != SEARCH_REPLY)
                continue;
            SearchRecord rec;
            FoundDevice f;
            if (!ParseReply(payload, s, rec, f))
                continue;
            std::lock_guard<std::mutex> lock(mtx);
            size_t i = 0;
            // A repeated MAC updates its entry instead of adding one, so the count equals the
            // number of distinct MACs seen.
            while (i < found.size() && found[i].mac != f.mac)
                ++i;
            if (i == found.size()) {
                found.push_back(f);
                records.push_back(rec);
            } else {
                // Known device: its nonce and fields may have changed (a new address).
                std::memcpy(found[i].nonce, f.nonce, kNonceSize);
                records[i] = rec;
            }
        }
        close(fd);
    }

    // The found device a record names: by MAC, else serial, else the index.
    bool Lookup(int index, const SearchRecord& rec, FoundDevice& out)
    {
        // Copies the entry out, so the caller uses it after the lock is released.
        std::lock_guard<std::mutex> lock(mtx);
        std::string mac = Field(rec.szMACAddr, sizeof rec.szMACAddr);
        std::string serial = Field(rec.szSerialNo, sizeof rec.szSerialNo);
        // Empty MAC or serial fields never match; a device is found by MAC first, then by serial.
        for (auto& f : found) {
            if (!mac.empty() && f.mac == mac) {
                out = f;
                return true;
            }
        }
        for (auto& f : found) {
            if (!serial.empty() && f.serial == serial) {
                out = f;
                return true;
            }
        }
        // The index counts in found, whose order matches records.
        if (index >= 0 && index < static_cast<int>(found.size())) {
            out = found[static_cast<size_t>(index)];
            return true;
        }
        return false;
    }

    // Asks the device for its current nonce (a change renews it).
    void Refresh(int fd, const std::vector<sockaddr_in>& targets, const DevFinderSettings& s, FoundDevice& dev)
    {
        // If no reply from the same MAC comes within about 300 ms, dev keeps the nonce from the
        // list.
        SendAll(fd, targets, Writer(SEARCH_REQUEST, 0, 1).Finish());
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < end) {
            FrameHeader h;
            std::string payload;
            if (!ReceiveFrame(fd, 100, h, payload) || h.type != SEARCH_REPLY)
                continue;
            SearchRecord rec;
            FoundDevice f;
            if (ParseReply(payload, s, rec, f) && f.mac == dev.mac) {
                std::memcpy(dev.nonce, f.nonce, kNonceSize);
                return;
            }
        }
    }

    // Returns -1 for a bad argument, 1 when no device matches, 3 when there is no socket or no
    // answer, 2 when the device answers with a non-zero code, and 0 on success.
    int Change(int index, const void* record, int size, bool reset)
    {
        // The caller must pass exactly one SearchRecord.
        if (!record || size != static_cast<int>(sizeof(SearchRecord)))
            return -1;
        SearchRecord rec;
        std::memcpy(&rec, record, sizeof rec);
        FoundDevice dev;
        if (!Lookup(index, rec, dev))
            return 1;
        DevFinderSettings s = GetDevFinderSettings();
        std::string user = Field(rec.szUserName, sizeof rec.szUserName);
        std::string password = Field(rec.szPassword, sizeof rec.szPassword);
        // An empty password falls back to the default one from the settings.
        if (password.empty())
            password = s.strDefaultPassword;
        std::string body = "RESET";
        if (!reset) {
            body = Field(rec.szIPAddr, sizeof rec.szIPAddr) + "\n" + Field(rec.szNetMask, sizeof rec.szNetMask) + "\n" +
                   Field(rec.szGateWay, sizeof rec.szGateWay) + "\n" + Field(rec.szDNS1, sizeof rec.szDNS1) + "\n" +
                   Field(rec.szDNS2, sizeof rec.szDNS2) + "\n" + std::to_string(rec.nDHCP);
        }
        int fd = OpenUdp();
        if (fd < 0)
            return 3;
        auto targets = Targets(s);
        Refresh(fd, targets, s, dev);
        int result = 3;
        // At most two sends. The second happens only when the first got no answer; an error code
        // (2) is not retried.
        for (int attempt = 0; attempt < 2 && result == 3; ++attempt) {
            uint32_t seq = 0;
            // A fresh random number for each attempt, so a late answer to the first attempt is not
            // taken as the answer to the second.
            RandomBytes(reinterpret_cast<unsigned char*>(&seq), sizeof seq);
            seq |= 0x10000u;   // never the search's own small numbers
            std::string digest = SearchDigest(password, dev.nonce, dev.mac, body);
            Writer w(reset ? FACTORY_RESET : SET_NETWORK, 0, seq);
            // The payload is MAC, serial, user, the body for a network change, then the raw digest
            // last.
            w.Str(dev.mac).Str(dev.serial).Str(user);
            if (!reset)
                w.Str(body);
            w.Raw(digest.data(), digest.size());
            SendAll(fd, targets, w.Finish());
            FrameHeader h;
            std::string payload;
            // Each attempt waits up to nAnswerTimeoutMs, so a change can take about 300 ms plus
            // twice that.
            auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.nAnswerTimeoutMs);
            while (std::chrono::steady_clock::now() < end) {
                if (!ReceiveFrame(fd, 100, h, payload))
                    continue;
                if (h.seq != seq || h.type != (reset ? FACTORY_RESET_ANSWER : SET_NETWORK_ANSWER))
                    continue;
                // An answer must be the MAC string followed by a 32-bit code and nothing more, and
                // it must name this device; anything else is skipped.
                Reader r(payload.data(), payload.size());
                std::string mac = r.Str(256);
                int32_t code = r.I32();
                if (!r.AtEnd() || mac != dev.mac)
                    continue;
                result = code == 0 ? 0 : 2;
                break;
            }
        }
        close(fd);
        if (result == 0 && !reset) {
            // Show the new settings at once; the next reply confirms them.
            std::lock_guard<std::mutex> lock(mtx);
            // Only the network fields are copied; the user name and password in the stored record
            // stay as they were.
            for (size_t i = 0; i < found.size(); ++i) {
                if (found[i].mac == dev.mac) {
                    std::memcpy(records[i].szIPAddr, rec.szIPAddr, sizeof rec.szIPAddr);
                    std::memcpy(records[i].szNetMask, rec.szNetMask, sizeof rec.szNetMask);
                    std::memcpy(records[i].szGateWay, rec.szGateWay, sizeof rec.szGateWay);
                    std::memcpy(records[i].szDNS1, rec.szDNS1, sizeof rec.szDNS1);
                    std::memcpy(records[i].szDNS2, rec.szDNS2, sizeof rec.szDNS2);
                    records[i].nDHCP = rec.nDHCP;
                }
            }
        }
        WriteLog(6, "DevFinder: %s of device %s: result %d.", reset ? "factory reset" : "network change", dev.mac.c_str(), result);
        return result;
    }
};

CDevFinderCtrl::CDevFinderCtrl() : d(std::make_unique<Impl>()) {}

// Joins the search thread before Impl is destroyed, since the thread reaches d through this.
CDevFinderCtrl::~CDevFinderCtrl() { DeviceSearchStop(); }

// Stops a running search first, then clears the results and the handed-out addresses, so indexes
// from an earlier search no longer hold.
int CDevFinderCtrl::DeviceSearchStart()
{
    DeviceSearchStop();
    {
        std::lock_guard<std::mutex> lock(d->mtx);
        d->records.clear();
        d->found.clear();
    }
    {
        std::lock_guard<std::mutex> lock(d->mtxFree);
        d->handedOut.clear();
    }
    d->stop = false;
    DevFinderSettings s = GetDevFinderSettings();
    d->thread = std::thread([this, s] { d->Run(s); });
    return 0;
}

int CDevFinderCtrl::DeviceSearchStop()
{
    // With no thread running, this only sets stop, which the next start clears.
    d->stop = true;
    if (d->thread.joinable()) {
        if (d->wakeFd >= 0) {
            const uint64_t one = 1;
            // Makes wakeFd readable, so ReceiveFrame in the thread returns false at once.
            [[maybe_unused]] ssize_t w = write(d->wakeFd, &one, sizeof one);
        }
        d->thread.join();
        if (d->wakeFd >= 0) {
            uint64_t n = 0;
            // Resets the counter after the join; without this, every wait in the next search would
            // end at once.
            [[maybe_unused]] ssize_t r = read(d->wakeFd, &n, sizeof n);
        }
    }
    return 0;
}

int CDevFinderCtrl::DeviceSearchGetCount()
{
    std::lock_guard<std::mutex> lock(d->mtx);
    return static_cast<int>(d->records.size());
}

int CDevFinderCtrl::DeviceSearchGetRecord(int index, void* buffer, int size)
{
    // Returns -1 for a null buffer, a size other than one SearchRecord, or an index out of range.
    if (!buffer || size != static_cast<int>(sizeof(SearchRecord)))
        return -1;
    std::lock_guard<std::mutex> lock(d->mtx);
    if (index < 0 || index >= static_cast<int>(d->records.size()))
        return -1;
    std::memcpy(buffer, &d->records[static_cast<size_t>(index)], sizeof(SearchRecord));
    return 0;
}

int CDevFinderCtrl::DeviceSearchSetNetwork(int index, const void* record, int size) { return d->Change(index, record, size, false); }

int CDevFinderCtrl::DeviceSearchFactoryReset(int index, const void* record, int size) { return d->Change(index, record, size, true); }

// Uses the first IPv4 interface that is up and not loopback, in getifaddrs order. which 0 gives
// its address, 1 its mask (empty if it has none), 2 its default gateway, 3 and 4 the first and
// second IPv4 nameserver; any other value gives an empty string.
std::string CDevFinderCtrl::DeviceSearchGetLocalNetwork(unsigned int which)
{
    ifaddrs* ifs = nullptr;
    if (getifaddrs(&ifs) != 0)
        return std::string();
    std::string name, addr, mask;
    for (ifaddrs* i = ifs; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        addr = text;
        if (i->ifa_netmask) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr, text, sizeof text);
            mask = text;
        }
        name = i->ifa_name;
        break;
    }
    freeifaddrs(ifs);
    if (addr.empty())
        return std::string();
    if (which == 0)
        return addr;
    if (which == 1)
        return mask;
    if (which == 2) {
        // The default route of that interface: /proc/net/route holds addresses in hexadecimal,
        // in network byte order.
        std::ifstream route("/proc/net/route");
        std::string line;
        // Skips the header line.
        std::getline(route, line);
        while (std::getline(route, line)) {
            std::istringstream ls(line);
            std::string iface, dest, gw;
            ls >> iface >> dest >> gw;
            if (iface == name && dest == "00000000") {
                in_addr a{};
                // The hex text is stored into s_addr unchanged because the file already holds
                // network order: on a little-endian host "0101A8C0" gives 192.168.1.1.
                a.s_addr = static_cast<uint32_t>(std::strtoul(gw.c_str(), nullptr, 16));
                char text[INET_ADDRSTRLEN];
                inet_ntop(AF_INET, &a, text, sizeof text);
                return text;
            }
        }
        return std::string();
    }
    if (which == 3 || which == 4) {
        std::ifstream conf("/etc/resolv.conf");
        std::string line;
        // n starts at 3, so which 3 returns the first IPv4 nameserver and 4 the second; lines that
        // are not IPv4 are neither returned nor counted.
        unsigned int n = 3;
        while (std::getline(conf, line)) {
            std::istringstream ls(line);
            std::string key, value;
            ls >> key >> value;
            in_addr a{};
            if (key == "nameserver" && inet_pton(AF_INET, value.c_str(), &a) == 1) {
                if (n == which)
                    return value;
                ++n;
            }
        }
    }
    return std::string();
}

std::string CDevFinderCtrl::DeviceSearchGetFreeIp()
{
    // Only the workstation's own network is probed: nothing when it has none but loopback.
    if (DeviceSearchGetLocalNetwork(0).empty())
        return std::string();
    std::lock_guard<std::mutex> lock(d->mtxFree);
    // Asks for one more address than was handed out so far: with 2 given, it asks for 3 and
    // returns the first one not yet given. After 253 addresses it returns empty.
    int want = static_cast<int>(d->handedOut.size()) + 1;
    if (want > 253)
        return std::string();
    // Zeroed rows of kIpTextSize; strnlen below bounds the read even if a row is full.
    std::unique_ptr<char[][kIpTextSize]> list(new char[static_cast<size_t>(want)][kIpTextSize]());
    int n = FindFreeIp(list.get(), want);
    for (int i = 0; i < n; ++i) {
        std::string ip(list[i], strnlen(list[i], kIpTextSize));
        if (d->handedOut.insert(ip).second)
            return ip;
    }
    return std::string();
}
