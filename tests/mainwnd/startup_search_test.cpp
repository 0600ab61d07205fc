// The main window's start-up device search against simulated devices on loopback: what starts it,
// the count-down's cancel, the found devices added and brought up (an encoder as five channels
// sharing one PtzAddr), the re-addressing road for devices of another subnet, the run-time
// removal of all records of a device in one call, and the default record strategy that a camera
// joins from every add road (this search, the device page's batch add and its form).
#include "mainwnd/MainWndTestEnv.h"

#include "app/DevInfoFile.h"
#include "app/RecInfoFile.h"
#include "app/RecSchemeInfo.h"
#include "components/devfinder/DevFinderCtrl.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkObjects.h"
#include "devices/DeviceHooks.h"
#include "devices/DeviceRemoval.h"
#include "devices/ModifyIPDlg.h"
#include "devices/OnvifProbe.h"
#include "devsim/DevSim.h"
#include "devices/SettingDevInfoDlg.h"
#include "liveview/RtspEvents.h"
#include "mainwnd/CfgManagerDlg.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "recording/SettingRecordDlg.h"
#include "support/QtWait.h"
#include "ui/ReportCtrl.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace {

// Each test gets a fresh program folder, one simulated search responder and a main dialog whose
// count-down and re-address question are lambdas that record what they were asked and answer from
// `expect`, `cancel` and `answer`.
class StartupSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The device and strategy files are read and written under Config, so the folder must
        // exist before LoadDevInfo runs.
        std::filesystem::create_directories(folder.File("Config"));
        StringTable::UseBuiltInTable(false);
        LoginType = 0;
        LoadDevInfo();
        // Whatever LoadDevInfo read is dropped, so every test counts only the records its own
        // search adds; the single "Default" group is the one that added channels are checked
        // against.
        g_lstDevInfo.clear();
        DevGroupInfoRecord g{};
        CopyText(g.GroupName, "Default");
        g.nType = 1;
        g_lstDevGroupInfo = {g};
        // A port above zero means the responder is up; SearchPort() then gives the port that the
        // finder below is pointed at.
        ASSERT_GT(sim.StartSearchResponder(0), 0);
        // The finder settings are global; the copy is put back in TearDown so one test's port and
        // timings do not leak into the next.
        saved = GetDevFinderSettings();
        DevFinderSettings f = saved;
        // The loopback broadcast reaches simulated devices at any 127.x address; the 300 ms resend
        // and 800 ms answer limit keep each search short, and "pw" matches the password that Add
        // gives every simulated device, so found devices can log in.
        f.strTarget = "127.255.255.255";
        f.nPort = sim.SearchPort();
        f.nResendMs = 300;
        f.nAnswerTimeoutMs = 800;
        f.strDefaultPassword = "pw";
        SetDevFinderSettings(f);
        // The global link and stream controllers are created before the dialog and deleted only
        // after it, in TearDown.
        g_pDevLinkCtrl = new CDevLinkCtrl;
        g_pDevLinkCtrl->SetAudioSource(nullptr);
        g_pStreamFetchCtrl = new CStreamFetchCtrl;
        dlg = std::make_unique<COrvaneDlg>();
        // The search control is assigned directly, and the count-down lambda polls its found
        // count.
        dlg->m_pSearchCtrlDisp = new CDevFinderCtrl;
        // The count-down ends once the search has found `expect` devices (or is cancelled).
        dlg->m_fnRunCountDown = [this](int seconds) {
            // The recorded seconds let tests tell the first pass (10) from the pass after
            // re-addressing (15).
            countDowns.push_back(seconds);
            // A cancel returns at once, without waiting for any device.
            if (cancel)
                return IDCANCEL;
            // With expect 0 this is true at once; otherwise it waits up to 20 s for the finder to
            // report `expect` devices.
            EXPECT_TRUE(WaitFor([&] { return dlg->m_pSearchCtrlDisp->DeviceSearchGetCount() >= expect; }, 20000));
            return IDOK;
        };
        // Every re-address question is kept for the tests to compare; the reply is IDNO unless a
        // test sets `answer`.
        dlg->m_fnAskReaddress = [this](const QString& text) {
            questions << text;
            return answer;
        };
    }
    void TearDown() override
    {
        // The dialog goes first, while the controllers still exist; then all logins are released
        // and each record's stream objects are retired and flushed before the records and
        // controllers are freed.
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
        // The finder settings that SetUp saved are restored.
        SetDevFinderSettings(saved);
    }
    // The returned index is what GetDevice takes later; a negative one fails the expectation but
    // is still returned.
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
    // Record names in list order; a device found by search is named by its address, which is what
    // the tests compare against.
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
    // The first pass asks for a 10 s count-down; the cancel stops it there, with no record added
    // and no add timer started.
    dlg->OnStartupSearchTimer();
    EXPECT_EQ(countDowns, std::vector<int>{10});
    EXPECT_TRUE(g_lstDevInfo.empty());
    EXPECT_FALSE(dlg->KillTimer(TIMER_ADD_FOUND)) << "timer 1007 does not run";
    // Nothing found at all: nothing added, the auto-play still comes.
    cancel = false;
    // With expect 0 the count-down returns IDOK immediately.
    expect = 0;
    CDevSim none;   // no device answers a search on another port
    DevFinderSettings f = GetDevFinderSettings();
    // This responder has no devices, so the search finds nothing; the add timer is still started,
    // as KillTimer returning true shows.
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
    // The count-down waits for all three devices, which add up to 7 records: five encoder
    // channels, one camera and one decoder.
    expect = 3;
    dlg->OnStartupSearchTimer();
    EXPECT_TRUE(questions.isEmpty()) << "every device is in the workstation's subnet";
    EXPECT_TRUE(dlg->KillTimer(TIMER_ADD_FOUND));
    ASSERT_EQ(g_lstDevInfo.size(), 7u);
    int ptzAddr = -1, channels = 0;
    for (const DevInfoRecord& r : g_lstDevInfo) {
        // Only the encoder channels have DevType 0; each must carry the first channel's PtzAddr
        // and the "Default" group.
        if (r.DevType != 0)
            continue;
        ++channels;
        if (ptzAddr < 0)
            ptzAddr = r.PtzAddr;
        EXPECT_EQ(r.PtzAddr, ptzAddr) << r.DevName;
        EXPECT_STREQ(r.GroupName, "Default");
    }
    EXPECT_EQ(channels, 5);
    // The decoder is filed under a "Decoder" group, so that group must now exist.
    bool decoderGroup = false;
    for (auto& g : g_lstDevGroupInfo)
        decoderGroup = decoderGroup || std::string(g.GroupName) == "Decoder";
    EXPECT_TRUE(decoderGroup);
    // The file is written off the user-interface thread.
    ASSERT_TRUE(WaitFor([] { return !DevInfoWritesPending(); }, 20000));
    // Once no write is pending, the saved file must hold the camera's address.
    EXPECT_NE(ReadAll(folder.File("Config/DevInfo.xml")).find("127.0.0.63"), std::string::npos) << "saved";
    ASSERT_TRUE(WaitFor([&] {
        return sim.GetDevice(enc).sessions == 1 && sim.GetDevice(cam).sessions == 1 && sim.GetDevice(dec).sessions == 1;
    }, 20000)) << "the devices log in";
    for (const DevInfoRecord& r : g_lstDevInfo)
        EXPECT_GT(r.lDevLinkId, 0) << r.DevName << ": each record makes its own login";

    // The encoder goes in one call: all five channels, each logged out.
    dlg->RemoveDevice("127.0.0.62");
    // Removing the encoder address takes out all five channels and leaves the other two records in
    // their order.
    EXPECT_EQ(Names(), (std::vector<std::string>{"127.0.0.63", "127.0.0.64"}));
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(enc).sessions == 0; }, 20000)) << "logged out";
    // The camera's login is untouched by the encoder's removal.
    EXPECT_EQ(sim.GetDevice(cam).sessions, 1);
    // An unknown DevId changes nothing.
    dlg->RemoveDevice("127.0.0.99");
    // Removing an unknown address leaves the two records as they were.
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
    // Exactly one question is asked, with string 1499.
    EXPECT_EQ(questions, QStringList{LoadStringW(1499)});
    EXPECT_EQ(readdressed, std::vector<std::string>{"127.0.31.5"});
    // After re-addressing nothing is added yet; the device-search timer is running again instead
    // of the add timer.
    EXPECT_EQ(dlg->m_bReaddressed, 1);
    EXPECT_TRUE(g_lstDevInfo.empty()) << "nothing added before the second search";
    EXPECT_TRUE(dlg->KillTimer(TIMER_DEVICE_SEARCH)) << "the search runs again";
    // The simulator itself must take the new address before the second pass can find it there.
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(far).config.address == "127.0.0.201"; }, 10000));
    // Second pass: 15 s count-down, no question, both added at their addresses now.
    dlg->OnStartupSearchTimer();
    EXPECT_EQ(countDowns, (std::vector<int>{10, 15}));
    EXPECT_EQ(questions.size(), 1);
    std::vector<std::string> names = Names();
    // Names are sorted because the order in which the two are found is not fixed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"127.0.0.201", "127.0.0.65"}));
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(far).sessions == 1 && sim.GetDevice(near).sessions == 1; }, 20000));
}

TEST_F(StartupSearch, AnsweringNoAddsOtherSubnetDevicesAsTheyAre)
{
    Add(DevSimKind::Ipc, "127.0.32.5");
    expect = 1;
    answer = IDNO;
    // With IDNO the other-subnet camera is added at its old address, and the add timer starts as
    // usual.
    dlg->OnStartupSearchTimer();
    EXPECT_EQ(questions.size(), 1);
    ASSERT_EQ(g_lstDevInfo.size(), 1u);
    EXPECT_STREQ(g_lstDevInfo.front().IPAddr, "127.0.32.5");
    EXPECT_TRUE(dlg->KillTimer(TIMER_ADD_FOUND));
}

namespace {

// The default strategy's cameras, by name, as memory holds them.
std::vector<std::string> DefaultCameras()
{
    // The first scheme named "Default Strategy" wins, and null pointers are skipped; with none,
    // the one-entry marker makes any comparison fail with a readable value.
    for (const RecSchemeInfo* s : g_lstRecSchemeInfo) {
        if (!s || std::string(s->SchemeName) != "Default Strategy")
            continue;
        std::vector<std::string> out;
        for (const DevInfoRecord& d : s->lstDev)
            out.push_back(d.DevName);
        return out;
    }
    return {"(no default strategy)"};
}

} // namespace

TEST_F(StartupSearch, NewCamerasJoinTheDefaultStrategyOfTheRunThatMadeItFromEveryAddRoad)
{
    const std::string schemeFile = folder.File("Config/RecInfo.xml");
    std::unique_ptr<CCfgManagerDlg> centre;
    CSettingDevInfoDlg* page = nullptr;
    // An ASSERT inside a lambda returns only from that lambda, so each call is wrapped in
    // ASSERT_NO_FATAL_FAILURE.
    auto openCentre = [&] {
        centre = std::make_unique<CCfgManagerDlg>(QRect(0, 0, 1016, 700), nullptr);
        centre->Create();
        page = centre->m_pSettingDevInfoDlg;
        ASSERT_NE(page, nullptr);
    };
    // Each road adds one camera that a search of its own finds (no earlier device is found again).
    auto lone = [&](CDevSim& own, const char* address) {
        ASSERT_GT(own.StartSearchResponder(0), 0);
        DevSimDeviceConfig c;
        c.kind = DevSimKind::Ipc;
        c.address = address;
        c.cmdPort = 0;
        c.videoPort = 0;
        c.password = "pw";
        ASSERT_GE(own.AddDevice(c), 0);
        DevFinderSettings f = GetDevFinderSettings();
        f.nPort = own.SearchPort();
        SetDevFinderSettings(f);
    };
    auto startupSearch = [&](const char* address) {
        CDevSim own;
        ASSERT_NO_FATAL_FAILURE(lone(own, address));
        expect = 1;
        dlg->OnStartupSearchTimer();
        ASSERT_TRUE(dlg->KillTimer(TIMER_ADD_FOUND)) << "the add has ended";
    };
    // The search list is filled by calling the page's timer handler directly until a row whose
    // first column is the address appears; only that row is checked before the add.
    auto batchAdd = [&](const char* address) {
        CDevSim own;
        ASSERT_NO_FATAL_FAILURE(lone(own, address));
        page->OnBeginSearch();
        CReportCtrl* list = page->m_pListSearch;
        int row = -1;
        ASSERT_TRUE(WaitFor([&] {
            page->OnTimer(CSettingDevInfoDlg::TIMER_SEARCH);
            for (int r = 0; r < list->GetItemCount(); ++r)
                if (list->GetItemText(r, 0).toStdString() == address)
                    row = r;
            return row >= 0;
        }, 20000));
        page->OnStopSearch();
        for (int r = 0; r < list->GetItemCount(); ++r)
            list->SetRowCheck(r, r == row);
        page->OnBnClickedBtnIpcAdd();
    };
    auto formAdd = [&](const char* name, const char* address) {
        // The form starts from DisplayDevInfo(nullptr); the type change handler is called by hand
        // after the combo index is set.
        page->DisplayDevInfo(nullptr);
        page->m_pCmbType->setCurrentIndex(CSettingDevInfoDlg::TYPE_IPC);
        page->OnCbnSelchangeDevType();
        page->m_pEditName->setText(name);
        page->m_pEditAddress->setText(address);
        page->m_pEditVideoPort->setText("554");
        page->m_pEditPtzPort->setText("8091");
        page->m_pEditLogin->setText("admin");
        page->m_pEditPassword->setText("pw");
        page->OnBnClickedBtnDevAdd();
    };

    // A first start without devices (the program writes the empty strategy file as it starts): the
    // first add makes the default strategy with the camera.
    LoadRecInfo();
    ASSERT_NO_FATAL_FAILURE(openCentre());
    // On a start without devices the record page has not yet made the default strategy.
    EXPECT_EQ(centre->m_pSettingRecordDlg->m_bDefaultSchemeCreated, 0) << "no device, no default strategy";
    ASSERT_NO_FATAL_FAILURE(startupSearch("127.0.0.71"));
    // The first add in this run makes it, with that camera as its only member.
    EXPECT_EQ(centre->m_pSettingRecordDlg->m_bDefaultSchemeCreated, 1);
    EXPECT_EQ(DefaultCameras(), std::vector<std::string>{"127.0.0.71"});

    // Every later add in this run: the camera joins it and the file at once.
    struct Road {
        const char* what;
        std::function<void()> add;
        const char* name;
    };
    const Road made[] = {
        {"start-up search", [&] { startupSearch("127.0.0.72"); }, "127.0.0.72"},
        {"batch add", [&] { batchAdd("127.0.0.73"); }, "127.0.0.73"},
        {"device page add", [&] { formAdd("Porch", "127.0.0.74"); }, "Porch"},
    };
    // `want` grows by one name per road, in the order the roads run.
    std::vector<std::string> want = {"127.0.0.71"};
    for (const Road& r : made) {
        SCOPED_TRACE(r.what);
        r.add();
        ASSERT_FALSE(HasFatalFailure());
        want.push_back(r.name);
        EXPECT_EQ(DefaultCameras(), want);
        // The file is read with no event processing in between, so the write must already have
        // happened when the add returns.
        EXPECT_NE(ReadAll(schemeFile).find(std::string(">") + r.name + "</DevName>"), std::string::npos)
            << "in the file before the add returns";
    }
    EXPECT_EQ(Names().size(), 4u);
    // An ONVIF find of the batch add, on its own (as the cloud add calls it): the file follows
    // before the event loop turns again.
    FoundDeviceEntry onvif{};
    CopyText(onvif.stSearch.szIPAddr, "127.0.0.78");
    onvif.bOnvif = 1;
    CopyText(onvif.szOnvifSerAddr, "http://127.0.0.78:8899/onvif/device_service");
    // A zero return means the ONVIF entry was added; the camera joins the strategy in memory at
    // once.
    ASSERT_EQ(page->AddFoundDevice(&onvif), 0);
    want.push_back("127.0.0.78");
    EXPECT_EQ(DefaultCameras(), want);
    QApplication::processEvents();
    EXPECT_NE(ReadAll(schemeFile).find(">127.0.0.78</DevName>"), std::string::npos);

    // The next run reads the default strategy from the file: new cameras are left to the operator.
    centre.reset();
    // Releasing the schemes and loading the file again stands in for the next run.
    ReleaseRecSchemes();
    LoadRecInfo();
    ASSERT_EQ(DefaultCameras(), want);
    ASSERT_NO_FATAL_FAILURE(openCentre());
    // A strategy read from the file does not count as made in this run, so the flag stays 0.
    EXPECT_EQ(centre->m_pSettingRecordDlg->m_bDefaultSchemeCreated, 0);
    // The snapshot lets each later add prove that the file is left unchanged, byte for byte, after
    // the event loop runs.
    const std::string file = ReadAll(schemeFile);
    const Road read[] = {
        {"start-up search", [&] { startupSearch("127.0.0.75"); }, "127.0.0.75"},
        {"batch add", [&] { batchAdd("127.0.0.76"); }, "127.0.0.76"},
        {"device page add", [&] { formAdd("Yard", "127.0.0.77"); }, "Yard"},
    };
    for (const Road& r : read) {
        SCOPED_TRACE(r.what);
        r.add();
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<std::string> names = Names();
        EXPECT_NE(std::find(names.begin(), names.end(), r.name), names.end()) << "the camera was added";
        EXPECT_EQ(DefaultCameras(), want);
        QApplication::processEvents();
        EXPECT_EQ(ReadAll(schemeFile), file);
    }
    // The dialog, the strategies and the ONVIF probe state are cleared so nothing outlives this
    // test.
    centre.reset();
    ReleaseRecSchemes();
    ClearOnvifProbes();
}
