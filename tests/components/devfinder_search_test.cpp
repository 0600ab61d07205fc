// The device search against simulated devices on loopback: finding them, the SearchRecord
// layout, network changes and factory reset with the device password, the model table, damaged
// replies, and the workstation's own network inside a namespace of the test's own.
#include "components/devfinder/DevFinderCtrl.h"
#include "components/devfinder/SearchReply.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/devlink/DevProtocol.h"
#include "devlink_fixture.h"
#include "platform/Text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class DevFinderSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GT(sim.StartSearchResponder(0), 0);
        DevFinderSettings s;
        s.strTarget = "127.255.255.255";
        s.nPort = sim.SearchPort();
        s.nResendMs = 200;
        s.nAnswerTimeoutMs = 500;
        s.strDefaultPassword = "s3cret-pw";
        SetDevFinderSettings(s);
    }
    void TearDown() override { SetDevFinderSettings(DevFinderSettings()); }

    SearchRecord Record(CDevFinderCtrl& f, int i)
    {
        SearchRecord r{};
        EXPECT_EQ(f.DeviceSearchGetRecord(i, &r, sizeof r), 0);
        return r;
    }
    int IndexOf(CDevFinderCtrl& f, const std::string& ip)
    {
        for (int i = 0; i < f.DeviceSearchGetCount(); ++i)
            if (ip == Record(f, i).szIPAddr)
                return i;
        return -1;
    }

    CDevSim sim;
};

TEST_F(DevFinderSearch, FindsEveryDeviceWithItsRecord)
{
    const DevSimKind kinds[] = {DevSimKind::Ipc, DevSimKind::Nvr, DevSimKind::KmdNvr, DevSimKind::Dvs, DevSimKind::Decoder,
                                DevSimKind::MultiDecoder};
    for (int i = 0; i < 6; ++i)
        ASSERT_GE(sim.AddDevice(SimDevice(kinds[i], "127.0.0." + std::to_string(40 + i))), 0);
    CDevFinderCtrl finder;
    ASSERT_EQ(finder.DeviceSearchStart(), 0);
    ASSERT_TRUE(WaitFor([&] { return finder.DeviceSearchGetCount() == 6; }));
    WaitFor([] { return false; }, 500);   // repeated requests add no duplicates
    EXPECT_EQ(finder.DeviceSearchGetCount(), 6);
    finder.DeviceSearchStop();

    int nvr = IndexOf(finder, "127.0.0.41");
    ASSERT_GE(nvr, 0);
    unsigned char raw[4124];
    ASSERT_EQ(finder.DeviceSearchGetRecord(nvr, raw, sizeof raw), 0);
    DevSimDeviceState st = sim.GetDevice(1);
    // The fields at the offsets the pages read.
    auto text = [&](size_t off) { return std::string(reinterpret_cast<char*>(raw + off)); };
    auto num = [&](size_t off) {
        int v;
        std::memcpy(&v, raw + off, 4);
        return v;
    };
    EXPECT_EQ(text(0), st.config.serial);
    EXPECT_EQ(text(32), "NVR");
    EXPECT_EQ(text(164), "admin");
    EXPECT_EQ(text(204), "s3cret-pw");   // the configured default, not sent by the device
    EXPECT_EQ(text(276), "ok");
    EXPECT_EQ(num(2568), st.config.videoPort);
    EXPECT_EQ(num(2576), st.config.cmdPort);
    EXPECT_EQ(num(2580), 80);
    EXPECT_EQ(text(2584), st.config.mac);
    EXPECT_EQ(text(2844), "127.0.0.41");
    EXPECT_EQ(text(3100), "255.0.0.0");
    EXPECT_EQ(text(3356), "127.0.0.1");
    EXPECT_EQ(text(3612), "127.0.0.1");
    EXPECT_EQ(text(3868), "127.0.0.1");
    // Each model text classifies as the batch add and Pravex expect.
    const int types[] = {1, 4, 4, 0, 2, 5};
    const int kmd[] = {0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        int k = -1;
        SearchRecord r = Record(finder, IndexOf(finder, "127.0.0." + std::to_string(40 + i)));
        EXPECT_EQ(ClassifySearchModel(r.szModel, &k), types[i]) << r.szModel;
        EXPECT_EQ(k, kmd[i]) << r.szModel;
    }
    // A new start begins with an empty list: with every device gone quiet, nothing of the last
    // search is left.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(sim.SetOnline(i, false));
    finder.DeviceSearchStart();
    EXPECT_EQ(finder.DeviceSearchGetCount(), 0);
    WaitFor([] { return false; }, 500);
    EXPECT_EQ(finder.DeviceSearchGetCount(), 0);
    finder.DeviceSearchStop();
    SearchRecord r{};
    EXPECT_EQ(finder.DeviceSearchGetRecord(99, &r, sizeof r), -1);
    EXPECT_EQ(finder.DeviceSearchGetRecord(0, &r, 100), -1);
}

TEST_F(DevFinderSearch, ModelTable)
{
    struct Case {
        const char* model;
        int type;
        int kmd;
    } cases[] = {{"NVR", 4, 0},    {"QV-NVR-16", 4, 1}, {"XNVR", 1, 0},     {"NVR2", 1, 0}, {"QV-DVS4", 0, 0},
                 {"qv-dvs4", 1, 0}, {"QV-DEC", 2, 0},    {"QV-DEC-MW", 5, 0}, {"", 1, 0},     {"ONVIF_DEV", 1, 0}};
    for (const auto& c : cases) {
        int k = -1;
        EXPECT_EQ(ClassifySearchModel(c.model, &k), c.type) << c.model;
        EXPECT_EQ(k, c.kmd) << c.model;
    }
}

TEST_F(DevFinderSearch, ChangesNetworkSettingsWithThePassword)
{
    int dev = sim.AddDevice(SimDevice(DevSimKind::Ipc, "127.0.0.50"));
    sim.AddDevice(SimDevice(DevSimKind::Ipc, "127.0.0.51"));
    CDevFinderCtrl finder;
    finder.DeviceSearchStart();
    ASSERT_TRUE(WaitFor([&] { return finder.DeviceSearchGetCount() == 2; }));
    int i = IndexOf(finder, "127.0.0.50");
    SearchRecord r = Record(finder, i);
    CopyText(r.szIPAddr, "127.0.0.60");
    CopyText(r.szNetMask, "255.255.255.0");
    CopyText(r.szGateWay, "127.0.0.1");
    CopyText(r.szDNS1, "127.0.0.53");
    // Wrong password: refused, nothing changes.
    SearchRecord bad = r;
    CopyText(bad.szPassword, "guess");
    EXPECT_EQ(finder.DeviceSearchSetNetwork(i, &bad, sizeof bad), 2);
    EXPECT_EQ(sim.GetDevice(dev).config.address, "127.0.0.50");
    // With the password (the record's default) it is applied, also from a worker thread.
    int result = -9;
    std::thread worker([&] { result = finder.DeviceSearchSetNetwork(i, &r, sizeof r); });
    worker.join();
    EXPECT_EQ(result, 0);
    DevSimDeviceState st = sim.GetDevice(dev);
    EXPECT_EQ(st.config.address, "127.0.0.60");
    EXPECT_EQ(st.config.netmask, "255.255.255.0");
    EXPECT_EQ(st.config.dns1, "127.0.0.53");
    EXPECT_STREQ(Record(finder, i).szIPAddr, "127.0.0.60");
    // The device now answers at its new address.
    CDevLinkCtrl ctrl;
    RecordingSink sink;
    ctrl.SetTimings(FastTimings());
    ctrl.Advise(&sink);
    int id = ctrl.DevLinkLogin("127.0.0.60", st.config.cmdPort, "admin", "s3cret-pw");
    EXPECT_TRUE(WaitFor([&] { return sink.HasStatus(id, DEVLINK_STATUS_LOGIN_OK); }));
    // A second change works with the device's renewed challenge.
    CopyText(r.szDNS2, "127.0.0.54");
    EXPECT_EQ(finder.DeviceSearchSetNetwork(i, &r, sizeof r), 0);
    EXPECT_EQ(sim.GetDevice(dev).config.dns2, "127.0.0.54");
    // Unknown devices and bad arguments.
    SearchRecord ghost{};
    CopyText(ghost.szMACAddr, "00-00-00-00-00-00");
    EXPECT_EQ(finder.DeviceSearchSetNetwork(17, &ghost, sizeof ghost), 1);
    EXPECT_EQ(finder.DeviceSearchSetNetwork(i, nullptr, sizeof r), -1);
    EXPECT_EQ(finder.DeviceSearchSetNetwork(i, &r, 4000), -1);
}

TEST_F(DevFinderSearch, FactoryResetFindsTheDeviceByItsRecord)
{
    sim.AddDevice(SimDevice(DevSimKind::Ipc, "127.0.0.52"));
    int dev = sim.AddDevice(SimDevice(DevSimKind::Ipc, "127.0.0.53"));
    CDevFinderCtrl finder;
    finder.DeviceSearchStart();
    ASSERT_TRUE(WaitFor([&] { return finder.DeviceSearchGetCount() == 2; }));
    SearchRecord r = Record(finder, IndexOf(finder, "127.0.0.53"));
    // The row number passed need not be the search index: the record names the device.
    EXPECT_EQ(finder.DeviceSearchFactoryReset(1 - IndexOf(finder, "127.0.0.53"), &r, sizeof r), 0);
    EXPECT_NE(sim.GetDevice(dev).configXml.find("factory"), std::string::npos);
    EXPECT_EQ(sim.GetDevice(0).configXml.find("factory"), std::string::npos);
}

TEST_F(DevFinderSearch, DamagedRepliesAreIgnored)
{
    sim.AddDevice(SimDevice(DevSimKind::Ipc, "127.0.0.55"));
    // A second responder on the same port that answers with garbage.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(sim.SearchPort()));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    std::atomic<bool> stop{false};
    std::thread liar([&] {
        while (!stop) {
            char buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            timeval tv{0, 50000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            if (recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) <= 0)
                continue;
            std::string replies[] = {
                std::string(3, 'x'),
                qvdp::Writer(qvdp::SEARCH_REPLY).Raw("0123456789abcdef", 16).Str("sn").Finish(),   // cut short
                qvdp::Writer(qvdp::SEARCH_REPLY).Raw("0123456789abcdef", 16).U32(0x7FFFFFFF).Finish(),
                qvdp::Writer(qvdp::SEARCH_REPLY).Finish() + "trailing",
            };
            for (auto& rep : replies)
                sendto(fd, rep.data(), rep.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    });
    CDevFinderCtrl finder;
    finder.DeviceSearchStart();
    ASSERT_TRUE(WaitFor([&] { return finder.DeviceSearchGetCount() >= 1; }));
    WaitFor([] { return false; }, 500);
    EXPECT_EQ(finder.DeviceSearchGetCount(), 1);
    stop = true;
    liar.join();
    close(fd);
}

TEST(DevFinderReply, TextsThatAreNotUtf8AreRepairedAtTheBorder)
{
    // The protocol's texts are UTF-8; a device that sends other bytes gets U+FFFD in their place,
    // so no such text reaches a record or a file.
    const std::string payload = qvdp::Writer(qvdp::SEARCH_REPLY)
                                    .Raw("0123456789abcdef", 16)
                                    .Str("sn\xFF")
                                    .Str("QV-IPC \xB4\xF3\xC3\xC5")  // GB18030 "大门", not UTF-8
                                    .Str("admin")
                                    .Str("00-11-22-33-44-55")
                                    .U32(1).U32(554).U32(8091).U32(80).U32(0)
                                    .Str("10.0.0.9")
                                    .Str("255.255.255.0")
                                    .Str("10.0.0.1")
                                    .Str("")
                                    .Str("")
                                    .Str("\xE5\x9C")  // a character cut short
                                    .Finish()
                                    .substr(16);
    SearchReply reply;
    ASSERT_TRUE(ParseSearchReply(payload, "pw", reply));
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(std::string(reply.record.szSerialNo), "sn" + fffd);
    EXPECT_EQ(std::string(reply.record.szModel), "QV-IPC " + fffd + fffd + fffd + fffd);
    EXPECT_EQ(std::string(reply.record.szStatus), fffd);
    EXPECT_EQ(reply.serial, "sn" + fffd);
    EXPECT_STREQ(reply.record.szIPAddr, "10.0.0.9");
}

// Runs fn in a child process inside a network namespace of its own; its exit code is the result
// (77: the namespace could not be made).
int InOwnNamespace(const std::function<int()>& fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0)
            _exit(77);
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(DevFinderLocal, FreeAddressesComeFromTheOwnNetworkOnly)
{
    // Only loopback: no network of its own, so nothing is probed and nothing handed out.
    int r = InOwnNamespace([] {
        if (system("ip link set lo up") != 0)
            return 77;
        CDevFinderCtrl f;
        return f.DeviceSearchGetLocalNetwork(0).empty() && f.DeviceSearchGetFreeIp().empty() ? 0 : 1;
    });
    if (r == 77)
        GTEST_SKIP() << "no network namespace here";
    EXPECT_EQ(r, 0);
    // An interface 10.77.0.5/24 with a default route: the free addresses are its neighbours
    // that nobody answers for, counted down from .254, each handed out once.
    r = InOwnNamespace([] {
        // A veth pair whose far end has no address: nothing answers on that network.
        if (system("ip link set lo up && ip link add qva0 type veth peer name qvb0 && ip addr add 10.77.0.5/24 dev qva0 && "
                   "ip link set qva0 up && ip link set qvb0 up && ip route add default via 10.77.0.1") != 0)
            return 77;
        CDevFinderCtrl f;
        if (f.DeviceSearchGetLocalNetwork(0) != "10.77.0.5")
            return 2;
        if (f.DeviceSearchGetLocalNetwork(1) != "255.255.255.0")
            return 3;
        if (f.DeviceSearchGetLocalNetwork(2) != "10.77.0.1")
            return 4;
        if (f.DeviceSearchGetLocalNetwork(7) != "")
            return 5;
        if (f.DeviceSearchGetFreeIp() != "10.77.0.254")
            return 6;
        if (f.DeviceSearchGetFreeIp() != "10.77.0.253")
            return 7;
        return 0;
    });
    if (r == 77)
        GTEST_SKIP() << "no virtual interfaces here";
    EXPECT_EQ(r, 0);
}

} // namespace
