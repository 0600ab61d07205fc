// Re-addressing over a real link: this test process (the workstation) runs in a network namespace
// of its own with 10.88.1.1/24 on one end of a veth pair; devsim runs with --own-addresses in a
// second namespace on the other end, its devices in 10.88.2.0/24. The devices are found by
// broadcast, moved to free addresses of the workstation's /24, and then answer there; the start-up
// search's Yes road does the same end to end. Both namespaces are the test's own: nothing reaches
// another network.
#include "mainwnd/MainWndTestEnv.h"

#include "app/DevInfoFile.h"
#include "components/devfinder/DevFinderCtrl.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkObjects.h"
#include "devices/DeviceRemoval.h"
#include "devices/ModifyIPDlg.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The workstation's namespace: made before main, before any thread exists.
const bool g_ownNamespace = [] { return geteuid() == 0 && unshare(CLONE_NEWNET) == 0; }();

// Polls done() until it holds, letting Qt handle queued events for up to 20 ms and then sleeping 5
// ms each round, so timers and signals of the code under test keep running while the test waits;
// it returns false only when the time in ms has passed and done() still fails.
bool WaitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(5000);
    }
    return true;
}

bool Answers(const std::string& address, int port)
{
    // One blocking connect per call: true only when something on that address and port accepts;
    // any failure in socket, address or connect gives false.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

// True only when the shell ran and its command exited with status 0.
bool Shell(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

class ReaddressRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The workstation's namespace has to exist already, because SetUp runs ip commands that
        // change links and routes there; without it, or without the ip tool, the test is skipped
        // instead of touching the host's network.
        if (!g_ownNamespace || (access("/usr/sbin/ip", X_OK) != 0 && access("/sbin/ip", X_OK) != 0))
            GTEST_SKIP() << "needs root, a network namespace of its own and the ip tool";
        ASSERT_TRUE(Shell("ip link set lo up"));
        std::filesystem::create_directories(folder.File("Config"));
        StringTable::UseBuiltInTable(false);
        LoginType = 0;
        LoadDevInfo();
        // Each test starts with no devices and a single group named Default, so the dialogs under
        // test add only what they find.
        g_lstDevInfo.clear();
        DevGroupInfoRecord g{};
        CopyText(g.GroupName, "Default");
        g.nType = 1;
        g_lstDevGroupInfo = {g};
        // devsim in a namespace of its own, started once the veth end is there.
        int ready[2], go[2];
        // Two pipes keep the order: the child first makes its own namespace and writes to ready,
        // so the veth peer can be moved into it by its pid; it then blocks on go until that peer
        // end exists, since its ip commands name vethB.
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        const std::string devsim = TestBinary("devsim");
        child = fork();
        if (child == 0) {
            close(ready[0]);
            close(go[1]);
            // Each failing step exits with its own status, from 3 to 6.
            if (unshare(CLONE_NEWNET) != 0)
                _exit(3);
            char c = 1;
            [[maybe_unused]] ssize_t w = write(ready[1], &c, 1);
            if (read(go[0], &c, 1) != 1)
                _exit(4);
            // Both device addresses go on vethB, and a route back to the workstation's /24 is
            // added, before devsim starts, so it can bind to them with --own-addresses.
            if (std::system("ip link set lo up && ip addr add 10.88.2.10/24 dev vethB && ip addr add 10.88.2.11/24 dev vethB && "
                            "ip link set vethB up && ip route add 10.88.1.0/24 dev vethB") != 0)
                _exit(5);
            // devsim reads nothing from the test's stdin.
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            execl(devsim.c_str(), devsim.c_str(), "--own-addresses", "--password", "pw", "--device",
                  "addr=10.88.2.10,port=8091,video=8554,rtsp=off", "--device", "addr=10.88.2.11,port=8091,video=8554,rtsp=off",
                  static_cast<char*>(nullptr));
            _exit(6);
        }
        close(ready[1]);
        close(go[0]);
        char c;
        // Blocks until the child has its own namespace; without this, netns with the child's pid
        // could name the namespace the test is in.
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        // The pair is made here and vethB is moved into the child's namespace in the same command.
        ASSERT_TRUE(Shell("ip link add vethA type veth peer name vethB netns " + std::to_string(child)));
        ASSERT_TRUE(Shell("ip addr add 10.88.1.1/24 dev vethA && ip link set vethA up && ip route add default dev vethA"));
        ASSERT_EQ(write(go[1], &c, 1), 1);
        close(go[1]);
        // Both devices must accept on 8091 within 20 s before any search runs.
        ASSERT_TRUE(WaitFor([] { return Answers("10.88.2.10", 8091) && Answers("10.88.2.11", 8091); }, 20000)) << "devsim is up";
        // The finder settings are saved for TearDown and changed to a broadcast search on 8097
        // every 300 ms, with devsim's password pw as the default.
        saved = GetDevFinderSettings();
        DevFinderSettings f = saved;
        f.strTarget = "255.255.255.255";
        f.nPort = 8097;
        f.nResendMs = 300;
        f.strDefaultPassword = "pw";
        SetDevFinderSettings(f);
        g_pDevLinkCtrl = new CDevLinkCtrl;
        g_pDevLinkCtrl->SetAudioSource(nullptr);
        g_pStreamFetchCtrl = new CStreamFetchCtrl;
    }
    void TearDown() override
    {
        // devsim is stopped and reaped before the link goes; deleting vethA also removes its peer.
        if (child > 0) {
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
            Shell("ip link del vethA 2>/dev/null");
        }
        // A null controller means SetUp skipped or stopped before making it, so there is nothing
        // more to release.
        if (!g_pDevLinkCtrl)
            return;
        // Links are released and stream objects retired before the controllers they belong to are
        // deleted.
        g_pDevLinkCtrl->DevLinkReleaseAll();
        for (auto& r : g_lstDevInfo)
            RetireStreamObjects(r);
        FlushRetiredStreamObjects();
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
        delete g_pDevLinkCtrl;
        delete g_pStreamFetchCtrl;
        g_pDevLinkCtrl = nullptr;
        g_pStreamFetchCtrl = nullptr;
        SetDevFinderSettings(saved);
    }
    // The addresses a fresh search reports.
    std::vector<std::string> Found(size_t n)
    {
        CDevFinderCtrl ctrl;
        ctrl.DeviceSearchStart();
        std::vector<std::string> out;
        // Waits up to 20 s for n records, then reads every record there is; if fewer came, the
        // shorter list makes the caller's comparison fail and show what was found.
        WaitFor([&] { return ctrl.DeviceSearchGetCount() >= static_cast<int>(n); }, 20000);
        for (int i = 0; i < ctrl.DeviceSearchGetCount(); ++i) {
            SearchRecord r{};
            if (ctrl.DeviceSearchGetRecord(i, &r, sizeof r) == 0)
                out.push_back(std::string(r.szIPAddr) + "/" + r.szNetMask);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    TempAppFolder folder;
    pid_t child = -1;
    DevFinderSettings saved;
};

} // namespace

TEST_F(ReaddressRig, DevicesMoveIntoTheWorkstationsSubnet)
{
    CDevFinderCtrl ctrl;
    ctrl.DeviceSearchStart();
    ASSERT_TRUE(WaitFor([&] { return ctrl.DeviceSearchGetCount() >= 2; }, 20000));
    std::list<DevInfoRecord> lst;
    // The first two search records become device entries; nSearchIndex ties each one to its record
    // in ctrl, which the dialog is given too.
    for (int i = 0; i < 2; ++i) {
        DevInfoRecord r;
        ASSERT_EQ(ctrl.DeviceSearchGetRecord(i, &r.SearchInfo, sizeof r.SearchInfo), 0);
        r.nSearchIndex = i;
        lst.push_back(r);
    }
    CModifyIPDlg dlg;
    // A 300 ms pause keeps the move fast; m_nDone counts the devices that were moved.
    dlg.m_nPauseMs = 300;
    dlg.SetDevList(lst);
    dlg.SetSearchCtrl(&ctrl);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_nDone.load(), 2);
    // This search is stopped before Found starts its own controller.
    ctrl.DeviceSearchStop();
    // The free addresses from .254 down, with the workstation's mask.
    EXPECT_EQ(Found(2), (std::vector<std::string>{"10.88.1.253/255.255.255.0", "10.88.1.254/255.255.255.0"}));
    EXPECT_TRUE(WaitFor([] { return Answers("10.88.1.254", 8091) && Answers("10.88.1.253", 8091); }, 10000));
}

TEST_F(ReaddressRig, StartupSearchYesRoadAddsTheMovedDevices)
{
    auto dlg = std::make_unique<COrvaneDlg>();
    dlg->m_pSearchCtrlDisp = new CDevFinderCtrl;
    std::vector<int> countDowns;
    int questions = 0;
    // The count-down hook records its seconds and returns OK only after the search has seen both
    // devices, so the question that follows has them.
    dlg->m_fnRunCountDown = [&](int seconds) {
        countDowns.push_back(seconds);
        EXPECT_TRUE(WaitFor([&] { return dlg->m_pSearchCtrlDisp->DeviceSearchGetCount() >= 2; }, 20000));
        return IDOK;
    };
    dlg->m_fnAskReaddress = [&](const QString&) {
        ++questions;
        return IDYES;
    };
    dlg->m_fnPrepareModifyIp = [](CModifyIPDlg& m) { m.m_nPauseMs = 300; };
    // On the Yes road the devices are moved, not added: the list stays empty until the next
    // search.
    dlg->OnStartupSearchTimer();
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(g_lstDevInfo.empty());
    ASSERT_TRUE(WaitFor([] { return Answers("10.88.1.254", 8091) && Answers("10.88.1.253", 8091); }, 10000));
    // Timer 1006 runs the search again: 15 s count-down, no question, the devices added where they are now.
    ASSERT_TRUE(dlg->KillTimer(TIMER_DEVICE_SEARCH));
    dlg->OnStartupSearchTimer();
    // The first pass counts down 10 s and the second 15 s; no second question is asked, because
    // the devices already lie in the workstation's subnet.
    EXPECT_EQ(countDowns, (std::vector<int>{10, 15}));
    EXPECT_EQ(questions, 1);
    std::vector<std::string> addrs;
    for (const DevInfoRecord& r : g_lstDevInfo)
        addrs.push_back(r.IPAddr);
    std::sort(addrs.begin(), addrs.end());
    EXPECT_EQ(addrs, (std::vector<std::string>{"10.88.1.253", "10.88.1.254"}));
    for (const DevInfoRecord& r : g_lstDevInfo)
        EXPECT_GT(r.lDevLinkId, 0) << r.IPAddr;
    // The second pass armed the add timer, which is killed before the window is destroyed.
    EXPECT_TRUE(dlg->KillTimer(TIMER_ADD_FOUND));
    dlg.reset();
}
