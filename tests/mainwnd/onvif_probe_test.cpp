// ONVIF probing and alarm subscription against the simulator's ONVIF cameras: the prober's first
// result is always posted, a device that refuses the probe login is online, a refused
// information request marks the device unreachable until the subscriber (never the prober) lifts
// it, at most three information requests per record, two records of one device, devices
// forgotten while a pass runs, and a close while both workers wait on silent devices.
#include "../components/devlink_fixture.h"
#include "MainWndTestEnv.h"

#include "app/DeviceSettings.h"
#include "app/Globals.h"
#include "app/NetHelpers.h"
#include "app/Settings.h"
#include "components/onvifagent/OnvifAgent.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkEvents.h"
#include "devices/DevLinkObjects.h"
#include "devices/DevTree.h"
#include "devices/DeviceListDlg.h"
#include "devices/OnvifProbe.h"
#include "liveview/RtspEvents.h"
#include "mainwnd/OrvaneDlg.h"
#include "platform/Clock.h"
#include "platform/RegistryStore.h"
#include "components/devfinder/DevFinderCtrl.h"

#include <chrono>
#include <cstring>

namespace {

DevSimDeviceConfig OnvifCam(const std::string& addr)
{
    DevSimDeviceConfig c;
    c.kind = DevSimKind::Onvif;
    c.address = addr;
    c.password = "cam-pw";
    c.onvifPort = 0;
    return c;
}

class OnvifProbing : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoginType = 0;
        g_lstDevInfo.clear();
        OnvifAgentSettings s = GetOnvifAgentSettings();
        saved = s;
        s.nResubscribeMs = 300;
        s.nPullSeconds = 2;
        SetOnvifAgentSettings(s);
    }
    void TearDown() override
    {
        if (dlg)
            dlg->StopOnvifWorkers();
        Clock::SetManual(false);
        CDevTree::GetInstance()->StopP2pPoll();
        dlg.reset();
        DevLinkEventTargetTable().hMainWnd = 0;
        CRtspEvents::SetMainWindow(0);
        DeviceListRouteTable() = DeviceListRoutes{};
        if (g_pDevLinkCtrl) {
            g_pDevLinkCtrl->DevLinkReleaseAll();
            g_pDevLinkCtrl->Unadvise(g_pDevLinkEvents);
        }
        for (auto& r : g_lstDevInfo) {
            if (g_pStreamFetchCtrl) {
                g_pStreamFetchCtrl->Unadvise(r.pRtspEvent1);
                g_pStreamFetchCtrl->Unadvise(r.pRtspEvent2);
            }
            delete r.pRtspEvent1;
            delete r.pRtspEvent2;
        }
        g_lstDevInfo.clear();
        delete g_pDevLinkCtrl;
        delete g_pDevLinkEvents;
        delete g_pStreamFetchCtrl;
        g_pDevLinkCtrl = nullptr;
        g_pDevLinkEvents = nullptr;
        g_pStreamFetchCtrl = nullptr;
        SetOnvifAgentSettings(saved);
    }

    std::string Service(int i)
    {
        DevSimDeviceState st = sim.GetDevice(i);
        return "http://" + st.config.address + ":" + std::to_string(st.config.onvifPort) + "/onvif/device_service";
    }
    DevInfoRecord& Rec(const char* name, const std::string& service, const char* password = "cam-pw", int online = 0)
    {
        DevInfoRecord r;
        r.DevType = 1;
        r.OnvifDev = 1;
        CopyText(r.DevId, name);
        CopyText(r.DevName, name);
        CopyText(r.GroupName, "Default");
        CopyText(r.OnvifSerAddr, service);
        char addr[32] = {};
        GetIpFromHttpUrl(r.OnvifSerAddr, addr);
        CopyText(r.IPAddr, addr);
        CopyText(r.LoginName, "admin");
        CopyText(r.LoginPsw, password);
        r.Online = online;
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        g_lstDevInfo.push_back(r);
        return g_lstDevInfo.back();
    }
    // Read as the subscriber writes it, under the lists' lock.
    static int InfoTries(const DevInfoRecord& rec)
    {
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        return rec.nOnvifInfoTries;
    }
    DevInfoRecord* Find(const char* name)
    {
        for (auto& r : g_lstDevInfo)
            if (std::strcmp(r.DevName, name) == 0)
                return &r;
        return nullptr;
    }
    // The main window with both workers; every WM_ONVIF_STATE is counted by its sender on the way.
    void Start(const OnvifWorkerTimings& t)
    {
        dlg = std::make_unique<COrvaneDlg>();
        dlg->StartOnvifWorkers(t);
        COrvaneDlg* d = dlg.get();
        dlg->MapMessage(WM_ONVIF_STATE, [this, d](WPARAM w, LPARAM l) {
            ++posts[l == 1 ? 1 : 0];
            return static_cast<LRESULT>(d->OnOnvifState(reinterpret_cast<OnvifProbeEntry*>(w), static_cast<int>(l)));
        });
        dlg->InitDeviceTree();
    }
    size_t ProbeEntries()
    {
        std::lock_guard<std::mutex> lk(g_csOnvifProbe);
        return g_vecOnvifProbe.size();
    }

    MainWndTestEnv env;
    CDevSim sim;
    std::unique_ptr<COrvaneDlg> dlg;
    OnvifAgentSettings saved;
    int posts[2] = {0, 0};
};

TEST_F(OnvifProbing, FirstResultsAreApplied)
{
    const int open = sim.AddDevice(OnvifCam("127.0.12.1"));
    DevSimDeviceConfig strict = OnvifCam("127.0.12.2");
    strict.onvifPreauth = false;   // refuses the probe login: answering at all is online
    const int locked = sim.AddDevice(strict);
    Rec("Open", Service(open));
    Rec("Locked", Service(locked));
    Rec("Gone", "http://127.0.12.3:1/onvif/device_service", "cam-pw", 1);
    OnvifWorkerTimings t;
    t.nSubscribePassMs = 200;
    t.nProbePassMs = 50;
    Start(t);
    ASSERT_EQ(ProbeEntries(), 3u);
    ASSERT_TRUE(WaitFor([&] { return Find("Open")->Online == 1 && Find("Locked")->Online == 1 && Find("Gone")->Online == 0; },
                        20000));
    EXPECT_GT(sim.GetDevice(locked).onvifAuthRefused, 0);
    // The subscriber fills both reachable records' streams and subscribes them.
    ASSERT_TRUE(WaitFor([&] { return Find("Open")->OnvifInfo.nStreamCount == 2 && Find("Locked")->OnvifInfo.nStreamCount == 2; }, 20000));
    EXPECT_NE(Find("Open")->lOnvifSubscription, 0);
    EXPECT_TRUE(WaitFor([&] { return sim.GetDevice(open).onvifSubscriptions == 1 && sim.GetDevice(locked).onvifSubscriptions == 1; },
                        20000));
    // Closing cancels the subscriptions, and the devices hear of it.
    dlg->StopOnvifWorkers();
    EXPECT_EQ(Find("Open")->lOnvifSubscription, 0);
    EXPECT_EQ(ProbeEntries(), 0u);
    EXPECT_TRUE(WaitFor([&] { return sim.GetDevice(open).onvifSubscriptions == 0; }, 20000));
}

TEST_F(OnvifProbing, SettingsReachTheProberAndTheComponents)
{
    HKEY h = nullptr;
    ASSERT_EQ(RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, "Software\\QV\\Devices", &h), ERROR_SUCCESS);
    RegistryStore::SetStringValue(h, "DefaultDevPassword", "135790");
    RegistryStore::SetStringValue(h, "OnvifProbePassword", "cam-pw");
    RegistryStore::CloseKey(h);
    ASSERT_EQ(RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, "Software\\QV\\Onvif", &h), ERROR_SUCCESS);
    RegistryStore::SetStringValue(h, "DiscoveryPort", "4702");
    RegistryStore::CloseKey(h);
    const DevFinderSettings finder = GetDevFinderSettings();

    DevSimDeviceConfig strict = OnvifCam("127.0.19.1");
    strict.onvifPreauth = false;
    const int cam = sim.AddDevice(strict);
    Rec("Cam", Service(cam));
    OnvifWorkerTimings t;
    t.nProbePassMs = 50;
    Start(t);
    EXPECT_EQ(GetDevFinderSettings().strDefaultPassword, "135790");
    EXPECT_EQ(GetOnvifAgentSettings().nDiscoveryPort, 4702);
    // The probe asks without a login, is refused once, and then logs in with the probe password.
    ASSERT_TRUE(WaitFor([&] { return Find("Cam")->Online == 1; }, 20000));
    EXPECT_EQ(sim.GetDevice(cam).onvifAuthRefused, 1);
    SetDevFinderSettings(finder);
}

TEST_F(OnvifProbing, RefusedInformationIsLiftedOnlyByTheSubscriber)
{
    const int cam = sim.AddDevice(OnvifCam("127.0.13.1"));
    Rec("Cam", Service(cam), "rec-pw");   // the device's password is another one
    OnvifWorkerTimings t;
    t.nSubscribePassMs = 4000;
    t.nProbePassMs = 50;
    Clock::SetManual(true);
    Start(t);
    DevInfoRecord* r = Find("Cam");
    ASSERT_TRUE(WaitFor([&] { return r->Online == -1 && posts[0] >= 1; }, 20000));
    // The prober sees the device go and come back; neither lifts the unreachable mark.
    ASSERT_TRUE(sim.SetOnline(cam, false));
    Clock::Advance(60000);
    ASSERT_TRUE(WaitFor([&] { return posts[0] >= 2; }, 20000));
    ASSERT_TRUE(sim.SetOnline(cam, true));
    Clock::Advance(60000);
    ASSERT_TRUE(WaitFor([&] { return posts[0] >= 3; }, 20000));
    EXPECT_EQ(r->Online, -1);
    // The device takes the record's password: the subscriber's next request succeeds.
    ASSERT_TRUE(sim.SetPassword(cam, "rec-pw"));
    ASSERT_TRUE(WaitFor([&] { return r->Online == 1; }, 30000));
    EXPECT_EQ(r->OnvifInfo.nStreamCount, 2);
    EXPECT_LE(r->nOnvifInfoTries, 3);
}

TEST_F(OnvifProbing, ThreeInformationRequestsThenProbingOnly)
{
    const int cam = sim.AddDevice(OnvifCam("127.0.14.1"));
    ASSERT_TRUE(sim.SetOnline(cam, false));
    Rec("Cam", Service(cam), "cam-pw", 1);
    OnvifWorkerTimings t;
    t.nSubscribePassMs = 50;
    t.nProbePassMs = 50;
    Clock::SetManual(true);
    Start(t);
    DevInfoRecord* r = Find("Cam");
    ASSERT_TRUE(WaitFor([&] { return r->nOnvifInfoTries == 3 && r->Online == 0; }, 20000));
    // A record added now, where nothing answers, counts the subscriber's passes: once it has been
    // asked, a whole pass has gone over Cam too.
    DevInfoRecord& tick = Rec("Tick", "http://127.0.0.1:1/onvif/device_service");
    ASSERT_TRUE(WaitFor([&] { return InfoTries(tick) >= 1; }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(r->nOnvifInfoTries, 3);
    // The device returns: probing still runs and shows it online; its information is not asked again.
    ASSERT_TRUE(sim.SetOnline(cam, true));
    Clock::Advance(60000);
    ASSERT_TRUE(WaitFor([&] { return r->Online == 1; }, 20000));
    DevInfoRecord& tock = Rec("Tock", "http://127.0.0.1:1/onvif/device_service");
    ASSERT_TRUE(WaitFor([&] { return InfoTries(tock) >= 1; }, 20000));
    EXPECT_EQ(r->nOnvifInfoTries, 3);
    EXPECT_EQ(r->OnvifInfo.nStreamCount, 0);
}

TEST_F(OnvifProbing, TwoRecordsOfOneDevice)
{
    const int cam = sim.AddDevice(OnvifCam("127.0.15.1"));
    Rec("First", Service(cam));
    Rec("Second", Service(cam));
    OnvifWorkerTimings t;
    t.nSubscribePassMs = 100;
    t.nProbePassMs = 50;
    Start(t);
    // The state goes to the first record only; the information and a subscription to both.
    ASSERT_TRUE(WaitFor([&] { return Find("First")->Online == 1; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return Find("First")->OnvifInfo.nStreamCount == 2 && Find("Second")->OnvifInfo.nStreamCount == 2; },
                        20000));
    EXPECT_EQ(Find("Second")->Online, 0);
    EXPECT_NE(Find("Second")->lOnvifSubscription, 0);
    EXPECT_NE(Find("First")->lOnvifSubscription, Find("Second")->lOnvifSubscription);
    EXPECT_TRUE(WaitFor([&] { return sim.GetDevice(cam).onvifSubscriptions == 2; }, 20000));
}

TEST_F(OnvifProbing, DevicesForgottenDuringAPass)
{
    std::vector<std::string> services;
    for (int k = 1; k <= 30; ++k) {
        const int i = sim.AddDevice(OnvifCam("127.0.16." + std::to_string(k)));
        services.push_back(Service(i));
        Rec(("Cam" + std::to_string(k)).c_str(), services.back());
    }
    OnvifWorkerTimings t;
    t.nProbeEveryMs = 0;   // every pass probes every device
    t.nProbePassMs = 1;
    t.nSubscribePassMs = 50;
    Start(t);
    ASSERT_TRUE(WaitFor([&] { return posts[0] >= 10; }, 20000));
    for (const std::string& s : services)
        EXPECT_EQ(dlg->ForgetOnvifDevice(s.c_str()), 0);
    EXPECT_EQ(dlg->ForgetOnvifDevice(services[0].c_str()), -1) << "handed to the prober once";
    EXPECT_EQ(dlg->ForgetOnvifDevice("http://127.0.16.200/onvif/device_service"), -1);
    EXPECT_EQ(dlg->ForgetOnvifDevice(nullptr), -1);
    EXPECT_TRUE(WaitFor([&] { return ProbeEntries() == 0; }, 20000));
}

TEST_F(OnvifProbing, CloseWhileBothWorkersWaitOnSilentDevices)
{
    const int live = sim.AddDevice(OnvifCam("127.0.17.1"));
    Rec("Live", Service(live));
    OnvifWorkerTimings t;
    t.nSubscribePassMs = 50;
    t.nProbePassMs = 20;
    t.nProbeEveryMs = 0;
    Start(t);
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(live).onvifSubscriptions == 1; }, 20000));
    // New records of devices that hold every request: the next passes of both workers hang on them.
    for (int k = 2; k <= 4; ++k) {
        const int i = sim.AddDevice(OnvifCam("127.0.17." + std::to_string(k)));
        ASSERT_TRUE(sim.SetSilent(i, true));
        DevInfoRecord& r = Rec(("Silent" + std::to_string(k)).c_str(), Service(i));
        AddOnvifProbe(&r);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const auto begin = std::chrono::steady_clock::now();
    dlg->StopOnvifWorkers();
    const auto took = std::chrono::steady_clock::now() - begin;
    // Each worker ends after its call in progress (at most one call budget each).
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(ProbeEntries(), 0u);
    for (auto& r : g_lstDevInfo)
        EXPECT_EQ(r.lOnvifSubscription, 0) << r.DevName;
    EXPECT_TRUE(WaitFor([&] { return sim.GetDevice(live).onvifSubscriptions == 0; }, 20000));
}

} // namespace
