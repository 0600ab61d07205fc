// Pravex against simulated devices over a real network of the test's own: this process runs in a
// network namespace of its own where the workstation's interface is one end of a veth pair
// (10.77.0.5/24, gateway 10.77.0.1). The upper half of that network (10.77.0.128/25) is routed
// to loopback and echo replies are off, so its addresses answer no ping (they are free) yet a
// moved device can listen there. The devices live on loopback addresses and are found by
// broadcast on loopback. Nothing reaches another network.
#include "PravexTestEnv.h"

#include "app/DevInfoFile.h"
#include "app/Globals.h"
#include "app/RecoverFile.h"
#include "app/Settings.h"
#include "components/devfinder/DevFinderCtrl.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/devlink_fixture.h"
#include "platform/Clock.h"
#include "platform/RegistryStore.h"
#include "platform/SingleInstance.h"
#include "pravex/PravexDlg.h"
#include "pravex/PravexStrings.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QTest>
#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <sched.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The workstation's namespace: made before main, before any thread exists.
const bool g_ownNamespace = [] { return geteuid() == 0 && unshare(CLONE_NEWNET) == 0; }();

bool Shell(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

bool NetworkReady()
{
    static const bool ready = g_ownNamespace &&
                              Shell("ip link set lo up && ip link add qva0 type veth peer name qvb0 && "
                                    "ip addr add 10.77.0.5/24 dev qva0 && ip link set qva0 up && ip link set qvb0 up && "
                                    "ip route add default via 10.77.0.1 && ip route add local 10.77.0.128/25 dev lo && "
                                    "echo 1 > /proc/sys/net/ipv4/icmp_echo_ignore_all");
    return ready;
}

bool Answers(const std::string& address, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

DevSimDeviceConfig Device(DevSimKind kind, const std::string& address, const std::string& gateway)
{
    DevSimDeviceConfig c = SimDevice(kind, address);
    c.gateway = gateway;
    c.netmask = "255.0.0.0";
    return c;
}

const DevInfoRecord* Find(const char* name)
{
    for (const DevInfoRecord& r : g_lstDevInfo)
        if (strcmp(r.DevName, name) == 0)
            return &r;
    return nullptr;
}

class PravexRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!NetworkReady())
            GTEST_SKIP() << "needs root, a network namespace of its own and the ip tool";
        ASSERT_GT(sim.StartSearchResponder(0), 0);
        DevFinderSettings s;
        s.strTarget = "127.255.255.255";
        s.nPort = sim.SearchPort();
        s.nResendMs = 200;
        s.nAnswerTimeoutMs = 1000;
        s.strDefaultPassword = "s3cret-pw";
        StartFinderTest(s);
    }
    void TearDown() override
    {
        EndFinderTest();
        if (g_ownNamespace)
            Shell("ip route replace default via 10.77.0.1");
    }
    // Three ticks of a pass without a new result.
    static void IdleOut(uint64_t period)
    {
        for (int i = 0; i < 3; ++i)
            Step(period);
    }

    TempAppFolder folder;
    CDevSim sim;
};

TEST_F(PravexRun, MovesDevicesOfAnotherGatewayAndCollectsThemAtTheirNewAddress)
{
    ASSERT_EQ(sim.AddDevice(Device(DevSimKind::Ipc, "127.0.0.21", "10.9.0.1")), 0);
    ASSERT_EQ(sim.AddDevice(Device(DevSimKind::Ipc, "127.0.0.22", "10.77.0.1")), 1);
    ASSERT_EQ(sim.AddDevice(Device(DevSimKind::Decoder, "127.0.0.23", "10.77.0.1")), 2);
    ASSERT_EQ(sim.AddDevice(Device(DevSimKind::Ipc, "127.0.0.24", "10.9.0.1")), 3);
    const int cmdPort = sim.GetDevice(0).config.cmdPort;

    CPravexDlg dlg(100);
    dlg.Create();
    EXPECT_EQ(dlg.StatusText(), PravexString(231));
    EXPECT_EQ(dlg.ProgressValue(), 10);
    ASSERT_TRUE(WaitFor([&] { return dlg.SearchCount() == 4; }));

    // The first tick moves a device of the other gateway to the highest free address; the pass
    // goes on 5 s later and moves the second one to the next free address.
    Step(CPravexDlg::kReaddressMs);
    EXPECT_EQ(dlg.StatusText(), PravexString(232));
    for (int moved = 0; moved < 2; ++moved) {
        // The probe and the change run off the window's thread; the wait starts when they are done.
        ASSERT_TRUE(WaitFor([&] { return !dlg.IsReaddressing(); }));
        Step(CPravexDlg::kReaddressWaitMs - 1);
        EXPECT_FALSE(dlg.IsReaddressing());
        Step(1);
    }
    ASSERT_TRUE(WaitFor([&] { return !dlg.IsReaddressing(); }));
    const std::set<std::string> movedTo = {sim.GetDevice(0).config.address, sim.GetDevice(3).config.address};
    EXPECT_EQ(movedTo, (std::set<std::string>{"10.77.0.254", "10.77.0.253"}));
    for (int i : {0, 3}) {
        EXPECT_EQ(sim.GetDevice(i).config.gateway, "10.77.0.1");
        EXPECT_EQ(sim.GetDevice(i).config.netmask, "255.255.255.0");
    }
    // Nothing else moves, nothing moves twice; three idle ticks end the pass and the collect
    // pass waits 30 s.
    IdleOut(CPravexDlg::kReaddressMs);
    EXPECT_EQ(dlg.ProgressValue(), 20);
    EXPECT_EQ(sim.GetDevice(1).config.address, "127.0.0.22");
    EXPECT_EQ(sim.GetDevice(2).config.address, "127.0.0.23");
    ASSERT_TRUE(WaitFor([&] { return dlg.SearchCount() == 4; }));
    Step(CPravexDlg::kCollectAfterReaddressMs - 1);
    EXPECT_EQ(dlg.ProgressValue(), 20);
    Step(1);
    EXPECT_EQ(dlg.ProgressValue(), 35);
    EXPECT_EQ(dlg.StatusText(), PravexString(233));
    EXPECT_EQ(g_lstDevInfo.size(), 4u);

    IdleOut(CPravexDlg::kCollectAfterReaddressMs);
    EXPECT_EQ(dlg.StatusText(), PravexString(234));
    EXPECT_FALSE(std::filesystem::exists(folder.File("Config/DevInfo.xml")));
    Step(CPravexDlg::kEndWaitMs);
    EXPECT_TRUE(dlg.FilesWritten());
    EXPECT_EQ(dlg.StatusText(), PravexString(235));
    EXPECT_EQ(dlg.ProgressBarValue(), 100);
    EXPECT_FALSE(dlg.HasSearchControl());
    Step(CPravexDlg::kEndWaitMs);
    EXPECT_EQ(dlg.result(), IDOK);

    // The files as QV reads them: the moved camera at its new address, the others where they
    // were, the decoder in its group; two cameras to restore.
    ClearDeviceLists();
    ASSERT_EQ(LoadDevInfo(), 0);
    CopyText(g_szLoginUser, "admin");
    LoadRecoverInfo();
    ASSERT_EQ(g_lstDevInfo.size(), 4u);
    for (const char* address : {"10.77.0.254", "10.77.0.253"}) {
        const DevInfoRecord* moved = Find(address);
        ASSERT_NE(moved, nullptr) << address;
        EXPECT_STREQ(moved->GateWay, "10.77.0.1");
        EXPECT_STREQ(moved->NetMask, "255.255.255.0");
    }
    ASSERT_NE(Find("127.0.0.22"), nullptr);
    ASSERT_NE(Find("127.0.0.23"), nullptr);
    EXPECT_STREQ(Find("127.0.0.23")->GroupName, "Decoder");
    ASSERT_EQ(g_lstRecoverInfo.size(), 3u);
    std::set<std::string> restored;
    for (const RecoverEntry& e : g_lstRecoverInfo)
        restored.insert(e.DevId);
    EXPECT_EQ(restored, (std::set<std::string>{"10.77.0.254", "10.77.0.253", "127.0.0.22"}));
    const std::string log = ReadAll(folder.File("PravxLog.txt"));
    EXPECT_NE(log.find("Modify IPC IP: old Ip=127.0.0.21, new Ip=" + sim.GetDevice(0).config.address), std::string::npos);
    EXPECT_NE(log.find("Modify IPC IP: old Ip=127.0.0.24, new Ip=" + sim.GetDevice(3).config.address), std::string::npos);
    // The moved device answers at its new address.
    EXPECT_TRUE(Answers(sim.GetDevice(0).config.address, cmdPort));
}

TEST_F(PravexRun, EmptyGatewayMovesNothingAndAnEarlyCloseKeepsTheFiles)
{
    ASSERT_TRUE(Shell("ip route del default"));
    ASSERT_EQ(sim.AddDevice(Device(DevSimKind::Ipc, "127.0.0.41", "10.9.0.1")), 0);
    WriteAll(folder.File("Config/DevInfo.xml"), "<DevInfo>kept</DevInfo>");

    CPravexDlg dlg(0);
    dlg.Create();
    EXPECT_EQ(dlg.StatusText(), PravexString(131));
    ASSERT_TRUE(WaitFor([&] { return dlg.SearchCount() == 1; }));
    Step(CPravexDlg::kReaddressMs);   // handles the device: no gateway to compare with
    IdleOut(CPravexDlg::kReaddressMs);
    EXPECT_EQ(dlg.ProgressValue(), 20);
    EXPECT_EQ(sim.GetDevice(0).config.address, "127.0.0.41");
    ASSERT_TRUE(WaitFor([&] { return dlg.SearchCount() == 1; }));
    Step(CPravexDlg::kCollectMs);   // nothing was moved: the collect pass runs every 5 s
    EXPECT_EQ(dlg.ProgressValue(), 35);
    EXPECT_EQ(g_lstDevInfo.size(), 1u);

    // Enter and Esc do not end it.
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(&dlg, key);
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_TRUE(dlg.HasSearchControl());

    // Closed before the end: the search is released and the file stays as it was.
    dlg.close();
    EXPECT_FALSE(dlg.HasSearchControl());
    for (int i = 0; i < 5; ++i)
        Step(CPravexDlg::kCollectMs);
    EXPECT_EQ(ReadAll(folder.File("Config/DevInfo.xml")), "<DevInfo>kept</DevInfo>");
    EXPECT_FALSE(std::filesystem::exists(folder.File("Config/Recover.xml")));
}

TEST_F(PravexRun, QvStartedMeanwhileGetsNoFileWritten)
{
    ASSERT_EQ(sim.AddDevice(Device(DevSimKind::Ipc, "127.0.0.51", "10.77.0.1")), 0);
    CPravexDlg dlg(100);
    dlg.Create();
    ASSERT_TRUE(WaitFor([&] { return dlg.SearchCount() == 1; }));
    Step(CPravexDlg::kReaddressMs);
    IdleOut(CPravexDlg::kReaddressMs);
    ASSERT_TRUE(WaitFor([&] { return dlg.SearchCount() == 1; }));
    Step(CPravexDlg::kCollectMs);
    IdleOut(CPravexDlg::kCollectMs);
    ASSERT_EQ(dlg.StatusText(), PravexString(234));

    SingleInstance qv("QV");
    ASSERT_EQ(qv.Acquire(), SingleInstance::Acquired);
    Step(CPravexDlg::kEndWaitMs);
    EXPECT_FALSE(dlg.FilesWritten());
    EXPECT_EQ(dlg.StatusText(), PravexString(236));
    EXPECT_FALSE(std::filesystem::exists(folder.File("Config/DevInfo.xml")));
    EXPECT_FALSE(std::filesystem::exists(folder.File("Config/Recover.xml")));
    // The reason stays on screen until the operator closes the dialog.
    Step(10 * CPravexDlg::kEndWaitMs);
    EXPECT_EQ(dlg.result(), 0);
}

// One run of the program itself, in real time, without re-addressing: QV then logs in to the
// devices with the files it wrote.
TEST(PravexProgram, WritesFilesWithWhichQvLogsIn)
{
    if (!NetworkReady())
        GTEST_SKIP() << "needs root, a network namespace of its own and the ip tool";
    TempAppFolder folder;
    CDevSim sim;
    ASSERT_EQ(sim.StartSearchResponder(8097), 8097);
    ASSERT_EQ(sim.AddDevice(Device(DevSimKind::Ipc, "127.0.0.61", "10.77.0.1")), 0);
    ASSERT_EQ(sim.AddDevice(Device(DevSimKind::KmdNvr, "127.0.0.62", "10.77.0.1")), 1);
    // The deployment's device password, as an installer sets it.
    HKEY key = nullptr;
    ASSERT_EQ(RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, "Software\\QV\\Devices", &key), ERROR_SUCCESS);
    RegistryStore::SetStringValue(key, "DefaultDevPassword", "s3cret-pw");
    RegistryStore::CloseKey(key);

    ChildResult r = RunChild(TestBinary("Pravex"), {},
                             {"QV_HOME=" + folder.Path(), "QV_AUTOANSWER=1", "QV_DEVSEARCH_TARGET=127.255.255.255",
                              "QT_QPA_PLATFORM=offscreen"},
                             90000);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    g_lstDevInfo.clear();
    g_lstDevGroupInfo.clear();
    ASSERT_EQ(LoadDevInfo(), 0);
    ASSERT_EQ(g_lstDevInfo.size(), 2u);
    CDevLinkCtrl link;
    RecordingSink sink;
    link.Advise(&sink);
    for (const DevInfoRecord& rec : g_lstDevInfo) {
        SCOPED_TRACE(rec.DevName);
        EXPECT_STREQ(rec.LoginPsw, "s3cret-pw");
        EXPECT_GT(link.DevLinkLogin(rec.IPAddr, rec.PtzPort, rec.LoginName, rec.LoginPsw), 0);
    }
    EXPECT_TRUE(WaitFor([&] { return sim.GetDevice(0).loginsAccepted > 0 && sim.GetDevice(1).loginsAccepted > 0; }, 10000));
    EXPECT_EQ(sim.GetDevice(0).loginsRefused + sim.GetDevice(1).loginsRefused, 0);
}

} // namespace
