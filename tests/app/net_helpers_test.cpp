#include "app/NetHelpers.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// ---- Pure text and block helpers: no network involved ----

TEST(NetHelpers, IsInLocalSubnetComparesSlash24Texts)
{
    const char list[3][kIpTextSize] = {"10.0.0.1", "192.168.1.20", "nodot"};
    struct Case { const char* ip; int count; int result; } cases[] = {
        {"10.0.0.5", 1, 1},
        {"10.0.1.5", 1, 0},
        {"192.168.1.254", 2, 1},
        {"192.168.1.254", 1, 0},   // only the first entry is looked at
        {"192.168.10.1", 2, 0},    // "192.168.1" is not "192.168.10"
        {"10.0.0", 2, 0},          // the text before the last dot is "10.0"
        {"nodot", 3, 0},
        {nullptr, 3, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsInLocalSubnet(c.ip, list, c.count), c.result) << (c.ip ? c.ip : "null") << " n=" << c.count;
    const char other[1][kIpTextSize] = {"10.0.1.1"};
    EXPECT_EQ(IsInLocalSubnet("10.0.0.5", other, 1), 0);
}

TEST(NetHelpers, GetIpFromHttpUrlCases)
{
    struct Case { const char* url; int result; const char* out; } cases[] = {
        {"http://192.168.1.10/onvif/device_service", 0, "192.168.1.10"},
        {"http://192.168.1.10:8080/onvif/device_service", 0, "192.168.1.10"},
        {"http://camera.example/onvif/device_service", 0, ""},
        {"xaddr http://10.0.0.7", 0, "10.0.0.7"},
        {"https://10.0.0.7/onvif", 0, "unchanged"},
        {"rtsp://10.0.0.7/main", 0, "unchanged"},
        {"", -1, "unchanged"},
        {nullptr, -1, "unchanged"},
    };
    for (const auto& c : cases) {
        char out[32] = "unchanged";
        EXPECT_EQ(GetIpFromHttpUrl(c.url, out), c.result) << (c.url ? c.url : "null");
        EXPECT_STREQ(out, c.out) << (c.url ? c.url : "null");
    }
    char small[8] = "";
    EXPECT_EQ(GetIpFromHttpUrl("http://192.168.100.200/", small), 0);
    EXPECT_STREQ(small, "192.168"); // cut to the buffer, never past it
    EXPECT_EQ(GetIpFromHttpUrl("http://1.2.3.4/", nullptr, 16), -1);
    EXPECT_EQ(GetIpFromHttpUrl("http://1.2.3.4/", small, 0), -1);
}

// A heap block of exactly the information's size, so ASan catches any read past it.
std::vector<unsigned char> OnvifBlock(int32_t count)
{
    std::vector<unsigned char> block(kOnvifInfoSize, 0);
    memcpy(block.data() + kOnvifStreamCountOffset, &count, 4);
    for (int i = 0; i < kOnvifMaxStreams; ++i) {
        unsigned char* e = block.data() + kOnvifStreamEntriesOffset + i * kOnvifStreamEntrySize;
        std::string addr = "rtsp://10.0.0.9/stream" + std::to_string(i);
        memcpy(e, addr.c_str(), addr.size() + 1);
        int32_t w = 100 + i, h = 200 + i;
        memcpy(e + 84, &w, 4);
        memcpy(e + 88, &h, 4);
    }
    return block;
}

TEST(NetHelpers, GetOnvifStreamUriPicksAnEntryInsideTheBlock)
{
    struct Case { int32_t count; int index; int entry; } cases[] = {
        {2, 0, 0}, {2, 1, 1},
        {2, 5, 1},     // past the last entry: the last one
        {0, 1, 0},     // no entries: entry 0
        {1, 1, 0},     // one profile serves main and sub
        {2, -3, 0},
        {1000, 50, kOnvifMaxStreams - 1}, // a wild count stays inside the block
        {-5, 1, 0},
    };
    for (const auto& c : cases) {
        auto block = OnvifBlock(c.count);
        OnvifStreamInfo s;
        memset(&s, 0x55, sizeof s);
        ASSERT_EQ(GetOnvifStreamUri(block.data(), c.index, &s), 0);
        EXPECT_EQ(std::string(s.szStreamUri), "rtsp://10.0.0.9/stream" + std::to_string(c.entry))
            << "count " << c.count << " index " << c.index;
        EXPECT_EQ(s.nWidth, 100 + c.entry);
        EXPECT_EQ(s.nHeight, 200 + c.entry);
    }
    // An address that fills all 83 characters without a terminator is copied whole and ended.
    auto block = OnvifBlock(1);
    memset(block.data() + kOnvifStreamEntriesOffset, 'a', kOnvifStreamAddrSize);
    OnvifStreamInfo s;
    ASSERT_EQ(GetOnvifStreamUri(block.data(), 0, &s), 0);
    EXPECT_EQ(std::string(s.szStreamUri), std::string(kOnvifStreamAddrSize, 'a'));
    EXPECT_EQ(GetOnvifStreamUri(nullptr, 0, &s), -1);
    EXPECT_EQ(GetOnvifStreamUri(block.data(), 0, nullptr), -1);
}

// ---- Network tests: only inside a private network namespace ----
//
// The suite refuses to run unless the process sees no interface but "lo" (ctest runs under
// `unshare -n`). Each test then moves its thread into a fresh namespace of its own, so the
// addresses and routes it adds are seen by no other test, and leaves it at the end.
// Silent addresses: the test network 198.51.100.0/24 is routed to "lo" while only some of its
// addresses are assigned. An echo request to an unassigned one loops back, is not for this host
// and, forwarding being off, is dropped without an answer: a real silent host.

std::string IpTool()
{
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (access(p, X_OK) == 0)
            return p;
    return {};
}

bool OnlyLoopback(std::string* names)
{
    struct if_nameindex* list = if_nameindex();
    if (!list)
        return false;
    bool only = true;
    for (struct if_nameindex* i = list; i->if_index != 0; ++i) {
        *names += std::string(i->if_name) + " ";
        if (strcmp(i->if_name, "lo") != 0)
            only = false;
    }
    if_freenameindex(list);
    return only;
}

uint32_t Addr(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

long ElapsedMs(std::chrono::steady_clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start).count());
}

class PrivateNetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string names;
        if (!OnlyLoopback(&names))
            GTEST_SKIP() << "network tests run only in a private network namespace with nothing but lo "
                            "(e.g. unshare -n sh -c 'ip link set lo up; ctest'); interfaces here: " << names;
        m_ip = IpTool();
        if (m_ip.empty())
            GTEST_SKIP() << "the ip tool (iproute2) is missing";
        m_oldNs = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(m_oldNs, 0);
        ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "cannot make a network namespace: " << strerror(errno);
        Ip("link set lo up");
        Ip("route add 198.51.100.0/24 dev lo");
    }
    void TearDown() override
    {
        if (m_oldNs >= 0) {
            EXPECT_EQ(setns(m_oldNs, CLONE_NEWNET), 0);
            close(m_oldNs);
        }
    }
    void Ip(const std::string& args)
    {
        std::vector<std::string> argv;
        size_t pos = 0;
        while (pos < args.size()) {
            size_t sp = args.find(' ', pos);
            if (sp == std::string::npos)
                sp = args.size();
            argv.push_back(args.substr(pos, sp - pos));
            pos = sp + 1;
        }
        ChildResult r = RunChild(m_ip, argv);
        ASSERT_EQ(r.exitCode, 0) << "ip " << args << ": " << r.output;
    }
    // An address of the test network on lo, without the prefix route that would make the whole
    // /24 local.
    void AddAddress(const char* cidr) { Ip(std::string("addr add ") + cidr + " dev lo noprefixroute"); }

    std::string m_ip;
    int m_oldNs = -1;
};

TEST_F(PrivateNetwork, PintTestAnswerSilenceAndFailure)
{
    AddAddress("198.51.100.20/24");
    Ip("route add blackhole 203.0.113.0/24");
    // How fast an answer or a refusal comes is the machine's business; a silent address takes
    // all three attempts of 100 ms, and every test ends.
    struct Case { const char* addr; int result; long minMs; } cases[] = {
        {"127.0.0.1", 0, 0},        // answers
        {"198.51.100.20", 0, 0},    // an own address answers too
        {"198.51.100.7", 1, 290},   // silent: three attempts of 100 ms
        {"203.0.113.7", -1, 0},     // the send is refused (blackhole route): no attempts waited out
        {"192.0.2.7", -1, 0},       // no route at all
    };
    for (const auto& c : cases) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(PintTest(Addr(c.addr)), c.result) << c.addr;
        long ms = ElapsedMs(start);
        EXPECT_GE(ms, c.minMs) << c.addr;
        EXPECT_LE(ms, 30000) << c.addr;
    }
}

TEST_F(PrivateNetwork, PintTestIgnoresPacketsFromAThirdAddress)
{
    // While a silent address is tested, another address keeps sending echo replies to this host;
    // a raw ICMP socket sees them all, and none may count as the tested address's answer.
    std::atomic<bool> run{true};
    std::atomic<int> sent{0};
    std::thread stray([&] {
        int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        if (fd < 0)
            return;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = Addr("127.0.0.3");
        bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = Addr("127.0.0.1");
        unsigned char reply[12] = {0, 0, 0xFF, 0xFF}; // echo reply, checksum of the zero rest
        while (run) {
            if (sendto(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == sizeof reply)
                ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        close(fd);
    });
    // The stray replies flow before the test begins.
    const auto flowing = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sent == 0 && std::chrono::steady_clock::now() < flowing)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool strays = sent > 0;
    EXPECT_EQ(PintTest(Addr("198.51.100.7")), 1);
    run = false;
    stray.join();
    EXPECT_TRUE(strays) << "no stray reply was sent";
}

// capset of the own process: drops the raw-socket capability.
bool DropNetRaw()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
    data[CAP_NET_RAW / 32].permitted &= ~(1u << (CAP_NET_RAW % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

TEST_F(PrivateNetwork, PintTestWithoutRawSocketsUsesThePingSocket)
{
    WriteAll("/proc/sys/net/ipv4/ping_group_range", "0 2147483647\n");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!DropNetRaw())
            _exit(90);
        int raw = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        if (raw >= 0)
            _exit(91); // still privileged: the fallback would not be tested
        int answered = PintTest(Addr("127.0.0.1"));
        int silent = PintTest(Addr("198.51.100.7"));
        _exit((answered + 1) * 10 + (silent + 1));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 12) << "10 = answered (0), 2 = silent (1); 90/91: capability not dropped";
}

TEST_F(PrivateNetwork, LocalIpListPutsLoopbackLast)
{
    AddAddress("198.51.100.20/24");
    AddAddress("198.51.100.30/24");
    char list[4][kIpTextSize];
    ASSERT_EQ(GetLocalIpList(list, 4), 3);
    EXPECT_STREQ(list[0], "198.51.100.20");
    EXPECT_STREQ(list[1], "198.51.100.30");
    EXPECT_STREQ(list[2], "127.0.0.1");
    ASSERT_EQ(GetLocalIpList(list, 1), 1);
    EXPECT_STREQ(list[0], "198.51.100.20");
    EXPECT_EQ(GetLocalIpList(list, 0), 0);
    Ip("link set lo down"); // no interface up: nothing
    EXPECT_EQ(GetLocalIpList(list, 4), 0);
    char free[2][kIpTextSize];
    EXPECT_EQ(FindFreeIp(free, 2), 0);
}

TEST_F(PrivateNetwork, FindFreeIpCountsDownSkippingOwnAndAnsweringHosts)
{
    AddAddress("198.51.100.253/24"); // the workstation: host number 253
    AddAddress("198.51.100.252/32"); // another host that answers
    char list[4][kIpTextSize] = {};
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(FindFreeIp(list, 3), 3);
    EXPECT_STREQ(list[0], "198.51.100.254");
    EXPECT_STREQ(list[1], "198.51.100.251");
    EXPECT_STREQ(list[2], "198.51.100.250");
    EXPECT_STREQ(list[3], ""); // nothing past the maximum
    // It stopped there: a test of every host of the network takes over a minute (300 ms each).
    EXPECT_LT(ElapsedMs(start), 30000);

    // With a maximum of 1 it stops at the first silent address (one 300 ms test).
    start = std::chrono::steady_clock::now();
    ASSERT_EQ(FindFreeIp(list, 1), 1);
    EXPECT_STREQ(list[0], "198.51.100.254");
    EXPECT_LT(ElapsedMs(start), 30000);
    EXPECT_EQ(FindFreeIp(list, 0), 0);
}

} // namespace
