// The main window's start-up device search against simulated devices on loopback: what starts it,
// the count-down's cancel, the found devices added and brought up (an encoder as five channels
// sharing one PtzAddr), the re-addressing road for devices of another subnet, and the run-time
// removal of all records of a device in one call.
#include "mainwnd/MainWndTestEnv.h"

#include "app/DevInfoFile.h"
#include "components/devfinder/DevFinderCtrl.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkObjects.h"
#include "devices/DeviceHooks.h"
#include "devices/DeviceRemoval.h"
#include "devices/ModifyIPDlg.h"
#include "devsim/DevSim.h"
#include "liveview/RtspEvents.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace {

bool WaitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(2000);
    }
    return true;
}

class StartupSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(folder.File("Config"));
        StringTable::UseBuiltInTable(false);
        LoginType = 0;
        LoadDevInfo();
        g_lstDevInfo.clear();
        DevGroupInfoRecord g{};
        CopyText(g.GroupName, "Default");
        g.nType = 1;
        g_lstDevGroupInfo = {g};
        ASSERT_GT(sim.StartSearchResponder(0), 0);
        saved = GetDevFinderSettings();
        DevFinderSettings f = saved;
        f.strTarget = "127.255.255.255";
        f.nPort = sim.SearchPort();
        f.nResendMs = 300;
        f.nAnswerTimeoutMs = 800;
        f.strDefaultPassword = "pw";
        SetDevFinderSettings(f);
        g_pDevLinkCtrl = new CDevLinkCtrl;
        g_pDevLinkCtrl->SetAudioSource(nullptr);
        g_pStreamFetchCtrl = new CStreamFetchCtrl;
        dlg = std::make_unique<COrvaneDlg>();
        dlg->m_pSearchCtrlDisp = new CDevFinderCtrl;
        // The count-down ends once the search has found `expect` devices (or is cancelled).
        dlg->m_fnRunCountDown = [this](int seconds) {
            countDowns.push_back(seconds);
            if (cancel)
                return IDCANCEL;
            EXPECT_TRUE(WaitFor([&] { return dlg->m_pSearchCtrlDisp->DeviceSearchGetCount() >= expect; }, 20000));
            return IDOK;
        };
        dlg->m_fnAskReaddress = [this](const QString& text) {
            questions << text;
            return answer;
        };
    }
    void TearDown() override
    {
        dlg.reset();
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
    int Add(DevSimKind kind, const std::string& address)
    {
        DevSimDeviceConfig c;
        c.kind = kind;
        c.address = address;
        c.cmdPort = 0;
        c.videoPort = 0;
        c.password = "pw";
        const int i = sim.AddDevice(c);
        EXPECT_GE(i, 0) << address;
        return i;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> out;
        for (const DevInfoRecord& r : g_lstDevInfo)
            out.push_back(r.DevName);
        return out;
    }

    TempAppFolder folder;
    CDevSim sim;
    DevFinderSettings saved;
    std::unique_ptr<COrvaneDlg> dlg;
    std::vector<int> countDowns;
    QStringList questions;
    int expect = 1;
    bool cancel = false;
    int answer = IDNO;
};

} // namespace

TEST_F(StartupSearch, CancelAddsNothingAndSkipsTheAutoPlay)
{
    Add(DevSimKind::Ipc, "127.0.0.61");
    cancel = true;
    dlg->OnStartupSearchTimer();
    EXPECT_EQ(countDowns, std::vector<int>{10});
    EXPECT_TRUE(g_lstDevInfo.empty());
    EXPECT_FALSE(dlg->KillTimer(TIMER_ADD_FOUND)) << "timer 1007 does not run";
    // Nothing found at all: nothing added, the auto-play still comes.
    cancel = false;
    expect = 0;
    CDevSim none;   // no device answers a search on another port
    DevFinderSettings f = GetDevFinderSettings();
    f.nPort = none.StartSearchResponder(0);
    SetDevFinderSettings(f);
    dlg->OnStartupSearchTimer();
    EXPECT_TRUE(g_lstDevInfo.empty());
    EXPECT_TRUE(dlg->KillTimer(TIMER_ADD_FOUND));
}

TEST_F(StartupSearch, FoundDevicesAreAddedEncoderAsFiveChannelsAndRemovedInOneCall)
{
    const int enc = Add(DevSimKind::Dvs, "127.0.0.62");
    const int cam = Add(DevSimKind::Ipc, "127.0.0.63");
    const int dec = Add(DevSimKind::Decoder, "127.0.0.64");
    expect = 3;
    dlg->OnStartupSearchTimer();
    EXPECT_TRUE(questions.isEmpty()) << "every device is in the workstation's subnet";
    EXPECT_TRUE(dlg->KillTimer(TIMER_ADD_FOUND));
    ASSERT_EQ(g_lstDevInfo.size(), 7u);
    int ptzAddr = -1, channels = 0;
    for (const DevInfoRecord& r : g_lstDevInfo) {
        if (r.DevType != 0)
            continue;
        ++channels;
        if (ptzAddr < 0)
            ptzAddr = r.PtzAddr;
        EXPECT_EQ(r.PtzAddr, ptzAddr) << r.DevName;
        EXPECT_STREQ(r.GroupName, "Default");
    }
    EXPECT_EQ(channels, 5);
    bool decoderGroup = false;
    for (auto& g : g_lstDevGroupInfo)
        decoderGroup = decoderGroup || std::string(g.GroupName) == "Decoder";
    EXPECT_TRUE(decoderGroup);
    // The file is written off the user-interface thread.
    ASSERT_TRUE(WaitFor([] { return !DevInfoWritesPending(); }, 20000));
    EXPECT_NE(ReadAll(folder.File("Config/DevInfo.xml")).find("127.0.0.63"), std::string::npos) << "saved";
    ASSERT_TRUE(WaitFor([&] {
        return sim.GetDevice(enc).sessions == 1 && sim.GetDevice(cam).sessions == 1 && sim.GetDevice(dec).sessions == 1;
    }, 20000)) << "the devices log in";
    for (const DevInfoRecord& r : g_lstDevInfo)
        EXPECT_GT(r.lDevLinkId, 0) << r.DevName << ": each record makes its own login";

    // The encoder goes in one call: all five channels, each logged out.
    dlg->RemoveDevice("127.0.0.62");
    EXPECT_EQ(Names(), (std::vector<std::string>{"127.0.0.63", "127.0.0.64"}));
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(enc).sessions == 0; }, 20000)) << "logged out";
    EXPECT_EQ(sim.GetDevice(cam).sessions, 1);
    // An unknown DevId changes nothing.
    dlg->RemoveDevice("127.0.0.99");
    EXPECT_EQ(g_lstDevInfo.size(), 2u);
}

TEST_F(StartupSearch, OtherSubnetDevicesAreReaddressedThenFoundAgain)
{
    const int far = Add(DevSimKind::Ipc, "127.0.31.5");
    const int near = Add(DevSimKind::Ipc, "127.0.0.65");
    expect = 2;
    answer = IDYES;
    std::vector<std::string> readdressed;
    dlg->m_fnPrepareModifyIp = [&](CModifyIPDlg& m) {
        m.m_nPauseMs = 50;
        for (const DevInfoRecord& r : m.m_lstDev)
            readdressed.push_back(r.IPAddr);
        m.m_fnFindFreeIp = [](char (*list)[32], int maxCount) {
            CopyTextN(list[0], 32, "127.0.0.201");
            return std::min(maxCount, 1);
        };
    };
    dlg->OnStartupSearchTimer();
    EXPECT_EQ(questions, QStringList{LoadStringW(1499)});
    EXPECT_EQ(readdressed, std::vector<std::string>{"127.0.31.5"});
    EXPECT_EQ(dlg->m_bReaddressed, 1);
    EXPECT_TRUE(g_lstDevInfo.empty()) << "nothing added before the second search";
    EXPECT_TRUE(dlg->KillTimer(TIMER_DEVICE_SEARCH)) << "the search runs again";
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(far).config.address == "127.0.0.201"; }, 10000));
    // Second pass: 15 s count-down, no question, both added at their addresses now.
    dlg->OnStartupSearchTimer();
    EXPECT_EQ(countDowns, (std::vector<int>{10, 15}));
    EXPECT_EQ(questions.size(), 1);
    std::vector<std::string> names = Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"127.0.0.201", "127.0.0.65"}));
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(far).sessions == 1 && sim.GetDevice(near).sessions == 1; }, 20000));
}

TEST_F(StartupSearch, AnsweringNoAddsOtherSubnetDevicesAsTheyAre)
{
    Add(DevSimKind::Ipc, "127.0.32.5");
    expect = 1;
    answer = IDNO;
    dlg->OnStartupSearchTimer();
    EXPECT_EQ(questions.size(), 1);
    ASSERT_EQ(g_lstDevInfo.size(), 1u);
    EXPECT_STREQ(g_lstDevInfo.front().IPAddr, "127.0.32.5");
    EXPECT_TRUE(dlg->KillTimer(TIMER_ADD_FOUND));
}
