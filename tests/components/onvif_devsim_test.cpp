// The ONVIF client against the simulator's ONVIF devices on loopback: discovery over the real
// WS-Discovery group (multicast on loopback in the test namespace), logins by WS-Security and HTTP
// Digest accepted and refused, stream entries, a device whose clock is far off, a network change,
// PTZ and presets, pull-point alarms to the callback and subscriptions made again when a device
// returns; and against a raw HTTP peer: oversized answers and a Basic challenge.
#include "components/onvifagent/OnvifAgent.h"
#include "devsim/DevSim.h"
#include "devsim/DevSimCli.h"

#include "app/Log.h"
#include "app/NetHelpers.h"
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <ifaddrs.h>
#include <net/if.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Calls cond every 20 ms until it holds or `ms` have passed, and returns whether it held. With the
// default 15000 ms that is about 750 polls; a condition that never holds costs the whole wait.
template <class F>
bool WaitFor(F cond, int ms = 15000)
{
    // The deadline is on the steady clock, so a change of the wall clock neither shortens nor
    // stretches the wait.
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A last check after the deadline, so a condition that came true during the final sleep still
    // counts.
    return cond();
}

// An ONVIF-kind device at `addr`. Its ONVIF port is left as 0 here, so its service address has to
// be read back from the device state (see Service) rather than from this config. The fixed video
// port is the one the stream entries are expected to name.
DevSimDeviceConfig OnvifCam(const std::string& addr, const std::string& password = "cam-pw")
{
    DevSimDeviceConfig c;
    c.kind = DevSimKind::Onvif;
    c.address = addr;
    c.password = password;
    c.onvifPort = 0;
    c.videoPort = 8554;
    return c;
}

// Shared between the agent's callback thread and the test thread. `got` is guarded by `m`, and
// `cv` wakes WaitCount. The atomics are read without the lock: `delayMs` slows a callback,
// `started` shows a callback has begun, and `unsetReturned` with `lateCalls` catches calls made
// after the unsubscription.
struct Alarms {
    std::mutex m;
    std::condition_variable cv;
    std::vector<OnvifAlarmRecord> got;
    // Milliseconds each callback sleeps before recording; 0 means no sleep.
    std::atomic<int> delayMs{0};
    // Set by the test once OVF_UnSetCallBackAlarmInfo has returned; any callback entering
    // afterwards is counted in `lateCalls`.
    std::atomic<bool> unsetReturned{false};
    std::atomic<int> lateCalls{0};
    // Counted on entry, before the sleep and before the record is stored, so it can run ahead of
    // Count() while a callback is sleeping.
    std::atomic<int> started{0};

    // A static function with a void* context, in the form the agent's C interface takes; `ctx` is
    // the Alarms object given at subscription. It always returns 0.
    static int Callback(const OnvifAlarmRecord* rec, void* ctx)
    {
        auto* self = static_cast<Alarms*>(ctx);
        ++self->started;
        if (self->unsetReturned)
            ++self->lateCalls;
        // The sleep happens outside the lock, so Count and WaitCount are not held up while a slow
        // callback runs.
        if (int d = self->delayMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(d));
        // The record is stored and waiters are woken under the lock, so WaitCount never misses a
        // push.
        std::lock_guard<std::mutex> lk(self->m);
        self->got.push_back(*rec);
        self->cv.notify_all();
        return 0;
    }
    // The predicate form also returns at once for records that arrived before the wait began, and
    // it ignores spurious wake-ups. It returns false if fewer than n arrived within `ms`.
    bool WaitCount(size_t n, int ms = 15000)
    {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return got.size() >= n; });
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lk(m);
        return got.size();
    }
};

// True when some IPv4 loopback interface is up and carries multicast; false as well when the
// interface list cannot be read. This chooses between probing the multicast group and probing by
// unicast.
bool LoopbackMulticast()
{
    ifaddrs* list = nullptr;
    bool on = false;
    if (getifaddrs(&list) != 0)
        return false;
    // Some entries have no address, so ifa_addr is checked before its family is read.
    for (ifaddrs* a = list; a; a = a->ifa_next)
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && (a->ifa_flags & IFF_LOOPBACK) && (a->ifa_flags & IFF_UP) &&
            (a->ifa_flags & IFF_MULTICAST))
            on = true;
    // The list is freed on every path once getifaddrs has succeeded.
    freeifaddrs(list);
    return on;
}

// Each test runs against the agent's process-wide settings. SetUp saves them and shortens the
// resubscribe and pull intervals so that resubscriptions and pulls show within a test's waits.
// TearDown restores them for the tests that follow.
class OnvifDevsim : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = GetOnvifAgentSettings();
        OnvifAgentSettings s = saved;
        // 300 ms between resubscription attempts and 2 s pulls keep the alarm and reconnection
        // tests within the 15 s waits of WaitFor.
        s.nResubscribeMs = 300;
        s.nPullSeconds = 2;
        SetOnvifAgentSettings(s);
    }
    void TearDown() override { SetOnvifAgentSettings(saved); }

    // A negative index is recorded as a failure but still returned, so the test continues and
    // fails at its next check.
    int Add(const DevSimDeviceConfig& c)
    {
        int i = sim.AddDevice(c);
        EXPECT_GE(i, 0) << c.address;
        return i;
    }
    // Built from the device's current state, so after a network change it names the new address
    // and the port actually in use.
    std::string Service(int i)
    {
        DevSimDeviceState st = sim.GetDevice(i);
        return "http://" + st.config.address + ":" + std::to_string(st.config.onvifPort) + "/onvif/device_service";
    }

    OnvifAgentSettings saved;
    CDevSim sim;
};

TEST_F(OnvifDevsim, DiscoveryFindsEachOnvifDeviceOnce)
{
    // Port 0 lets the simulator choose; the port it returns is the one the agent must probe.
    const int port = sim.StartOnvifDiscovery(0);
    ASSERT_GT(port, 0);
    OnvifAgentSettings s = GetOnvifAgentSettings();
    // scripts/test lets loopback carry multicast, so the probe goes to the real group; a namespace
    // set up without it still runs the protocol, by unicast.
    s.strDiscoveryTarget = LoopbackMulticast() ? "239.255.255.250" : "127.0.0.1";
    // Written to stderr only, so a run without multicast on loopback still passes while showing
    // which path it took.
    if (!LoopbackMulticast())
        std::fprintf(stderr, "loopback carries no multicast here (scripts/test turns it on): probing by unicast\n");
    // Probes go to the simulator's discovery port rather than the standard one.
    s.nDiscoveryPort = port;
    // Each search waits 2 s for answers and probes again every second within that wait.
    s.nSearchWaitMs = 2000;
    s.nSearchRepeatMs = 1000;
    SetOnvifAgentSettings(s);

    std::set<std::string> expected;
    for (int k = 1; k <= 12; ++k)
        expected.insert(Service(Add(OnvifCam("127.0.3." + std::to_string(k)))));
    // A camera of the QV protocol with ONVIF services besides, and one without.
    DevSimDeviceConfig both;
    // A default-kind device with a QV command port; its ONVIF port 0 gives it ONVIF services as
    // well.
    both.address = "127.0.3.20";
    both.cmdPort = 0;
    both.password = "x";
    both.onvifPort = 0;
    expected.insert(Service(Add(both)));
    DevSimDeviceConfig plain = both;
    plain.address = "127.0.3.21";
    // A port of -1 gives this device no ONVIF services, so it must not be found.
    plain.onvifPort = -1;
    Add(plain);

    // kOnvifSearchMax fixed-width text slots, zeroed so that each slot is a terminated string.
    std::vector<char> buf(kOnvifSearchMax * kOnvifSearchTextSize, 0);
    // In: the number of slots there is room for. Out: the number written.
    int count = kOnvifSearchMax;
    const int n = OVF_Search(buf.data(), &count);
    EXPECT_EQ(n, count);
    std::set<std::string> found;
    // Slot i starts at i * kOnvifSearchTextSize; a failed insert means a service was listed twice.
    for (int i = 0; i < n; ++i)
        EXPECT_TRUE(found.insert(&buf[static_cast<size_t>(i) * kOnvifSearchTextSize]).second) << "listed twice";
    EXPECT_EQ(found, expected);

    // Room for five: five are written.
    count = 5;
    // Thirteen devices answer, yet only five are written.
    EXPECT_EQ(OVF_Search(buf.data(), &count), 5);
    EXPECT_EQ(count, 5);

    // The background search finds the same devices, each once although it probes again. Its
    // rounds need only outlast the simulator's answers, spread over half a second.
    s.nSearchRepeatMs = 700;
    SetOnvifAgentSettings(s);
    ASSERT_EQ(OVF_StartSearch(), 0);
    // Waits until every expected device has been found at least once.
    EXPECT_TRUE(WaitFor([&] { return OVF_GetSearchCount() >= static_cast<int>(expected.size()); }));
    // A whole round more: its answers come while the search waits to probe again.
    const int probes = sim.OnvifDiscoveryProbes();
    EXPECT_TRUE(WaitFor([&] { return sim.OnvifDiscoveryProbes() >= probes + 2; }));
    // After stopping, the count must still equal the expected size: answers to repeated probes
    // must add no duplicates.
    EXPECT_EQ(OVF_StopSearch(), 0);
    ASSERT_EQ(OVF_GetSearchCount(), static_cast<int>(expected.size()));
    std::set<std::string> background;
    char one[kOnvifSearchTextSize];
    for (int i = 0; i < OVF_GetSearchCount(); ++i) {
        // Each found device is read back by index into a single text slot.
        ASSERT_EQ(OVF_GetSearchInfo(i, one), 0);
        background.insert(one);
    }
    EXPECT_EQ(background, expected);
    // An index equal to the count is out of range and gives -1.
    EXPECT_EQ(OVF_GetSearchInfo(OVF_GetSearchCount(), one), -1);
    char addr[32] = {};
    // The set is ordered, so this is its smallest address; its host must be one of the simulated
    // 127.0.3.x cameras (rfind at position 0 tests for a prefix).
    GetIpFromHttpUrl(expected.begin()->c_str(), addr);
    EXPECT_EQ(std::string(addr).rfind("127.0.3.", 0), 0u);
}

TEST_F(OnvifDevsim, LoginsAreAcceptedAndRefused)
{
    // One device per case: its accepted login mode, whether it pre-authenticates, the password
    // sent, and the results expected from the device information call and the capabilities call.
    // With preauth the capabilities call succeeds even with the wrong password.
    struct Case {
        const char* auth;
        bool preauth;
        const char* password;
        int devInfo;
        int caps;
    } cases[] = {
        {"any", true, "cam-pw", OVF_OK, OVF_OK},      {"any", true, "wrong", OVF_REFUSED, OVF_OK},
        {"http", true, "cam-pw", OVF_OK, OVF_OK},     {"http", true, "wrong", OVF_REFUSED, OVF_OK},
        {"wsse", true, "cam-pw", OVF_OK, OVF_OK},     {"wsse", true, "wrong", OVF_REFUSED, OVF_OK},
        {"any", false, "cam-pw", OVF_OK, OVF_OK},     {"http", false, "wrong", OVF_REFUSED, OVF_REFUSED},
        {"wsse", false, "wrong", OVF_REFUSED, OVF_REFUSED},
    };
    // Each case gets its own address, 127.0.5.k, because devices stay in the simulator for the
    // whole test.
    int k = 1;
    for (const auto& c : cases) {
        DevSimDeviceConfig cfg = OnvifCam("127.0.5." + std::to_string(k++));
        cfg.onvifAuth = c.auth;
        cfg.onvifPreauth = c.preauth;
        const int i = Add(cfg);
        // Tags any failure with the case's mode, preauth and password.
        SCOPED_TRACE(std::string(c.auth) + (c.preauth ? " preauth " : " ") + c.password);
        auto info = std::make_unique<OnvifInfo>();
        EXPECT_EQ(OVF_GetDevInfo(Service(i).c_str(), "admin", c.password, info.get()), c.devInfo);
        // Read after the information call, so only refusals caused by the capabilities call are
        // compared.
        const int refusedBefore = sim.GetDevice(i).onvifAuthRefused;
        unsigned char area[kOnvifCapabilitiesSize];
        EXPECT_EQ(OVF_GetCapabilities(Service(i).c_str(), "admin", c.password, area), c.caps);
        // Without preauth the device demands a login; with it, no login is offered at all.
        if (c.preauth) {
            EXPECT_EQ(sim.GetDevice(i).onvifAuthRefused, refusedBefore);
        }
    }
    // No answer at all: -1.
    const int gone = Add(OnvifCam("127.0.5.99"));
    const std::string addr = Service(gone);
    ASSERT_TRUE(sim.SetOnline(gone, false));
    auto info = std::make_unique<OnvifInfo>();
    // No answer gives OVF_FAILED, which differs from the OVF_REFUSED of a refused login.
    EXPECT_EQ(OVF_GetDevInfo(addr.c_str(), "admin", "cam-pw", info.get()), OVF_FAILED);
    unsigned char area[kOnvifCapabilitiesSize];
    EXPECT_EQ(OVF_GetCapabilities(addr.c_str(), "admin", "cam-pw", area), OVF_FAILED);
    // An empty address and a non-HTTP scheme fail in the same way as a silent device.
    EXPECT_EQ(OVF_GetDevInfo("", "admin", "x", info.get()), OVF_FAILED);
    EXPECT_EQ(OVF_GetDevInfo("file:///etc/passwd", "admin", "x", info.get()), OVF_FAILED);
}

TEST_F(OnvifDevsim, InformationHoldsTheStreamsAndTheEventService)
{
    DevSimDeviceConfig c = OnvifCam("127.0.6.1");
    const int i = Add(c);
    // Read before the clock change; only its ports are used below.
    const DevSimDeviceState st = sim.GetDevice(i);
    // A device whose clock is an hour off still takes our digests.
    sim.WithDevice(i, [](DevSimDeviceState& s) { s.clockOffset = 3600; });
    auto info = std::make_unique<OnvifInfo>();
    info->nStreamCount = 77;   // untouched on failure, replaced on success
    // A refused call must leave the caller's info untouched, so the marker 77 survives.
    EXPECT_EQ(OVF_GetDevInfo(Service(i).c_str(), "admin", "nope", info.get()), OVF_REFUSED);
    EXPECT_EQ(info->nStreamCount, 77);
    ASSERT_EQ(OVF_GetDevInfo(Service(i).c_str(), "admin", "cam-pw", info.get()), OVF_OK);
    // Two entries, the main stream and the sub stream.
    ASSERT_EQ(info->nStreamCount, 2);
    const std::string base = "rtsp://127.0.6.1:" + std::to_string(st.config.videoPort);
    OnvifStreamInfo main{}, sub{};
    // Copies entry 0 (main) and entry 1 (sub) into the stream structs.
    GetOnvifStreamUri(info.get(), 0, &main);
    GetOnvifStreamUri(info.get(), 1, &sub);
    // The URIs come from the device address and its video port of 8554: main /mpeg4 at 640x360,
    // sub /mpeg4cif at 320x180.
    EXPECT_EQ(std::string(main.szStreamUri), base + "/mpeg4");
    EXPECT_EQ(main.nWidth, 640);
    EXPECT_EQ(main.nHeight, 360);
    EXPECT_EQ(std::string(sub.szStreamUri), base + "/mpeg4cif");
    EXPECT_EQ(sub.nWidth, 320);
    EXPECT_EQ(sub.nHeight, 180);
    EXPECT_EQ(info->bEvents, 1);
    // The event service is named on the same host and port as the device service.
    EXPECT_EQ(std::string(info->szEventAddr), "http://127.0.6.1:" + std::to_string(st.config.onvifPort) + "/onvif/event_service");
}

TEST_F(OnvifDevsim, NetworkChangeMovesTheDevice)
{
    const int i = Add(OnvifCam("127.0.7.1"));
    const std::string before = Service(i);
    // Filled on refusal and on failure as well, as the checks for non-empty text show.
    char answer[512];
    // Zeroed first; each field is written by snprintf within its own size.
    OnvifNetworkBlock net{};
    std::snprintf(net.szAddress, sizeof net.szAddress, "127.0.7.2");
    std::snprintf(net.szNetMask, sizeof net.szNetMask, "255.255.255.0");
    std::snprintf(net.szGateway, sizeof net.szGateway, "127.0.7.254");
    std::snprintf(net.szDns, sizeof net.szDns, "127.0.7.253");

    // The wrong password is refused and the answer still carries text.
    EXPECT_EQ(OVF_SetNetworkInterface(before.c_str(), "admin", "wrong", &net, answer, sizeof answer), OVF_REFUSED);
    EXPECT_STRNE(answer, "");
    OnvifNetworkBlock bad = net;
    std::snprintf(bad.szNetMask, sizeof bad.szNetMask, "255.0.255.0");
    EXPECT_EQ(OVF_SetNetworkInterface(before.c_str(), "admin", "cam-pw", &bad, answer, sizeof answer), OVF_FAILED);
    EXPECT_STRNE(answer, "");
    EXPECT_EQ(sim.GetDevice(i).config.address, "127.0.7.1");

    // The device takes on the new address only afterwards, so the test polls for it.
    ASSERT_EQ(OVF_SetNetworkInterface(before.c_str(), "admin", "cam-pw", &net, answer, sizeof answer), OVF_OK) << answer;
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(i).config.address == "127.0.7.2"; }));
    const DevSimDeviceState st = sim.GetDevice(i);
    EXPECT_EQ(st.config.netmask, "255.255.255.0");
    EXPECT_EQ(st.config.gateway, "127.0.7.254");
    EXPECT_EQ(st.config.dns1, "127.0.7.253");

    auto info = std::make_unique<OnvifInfo>();
    // The old address no longer answers; Service(i) now builds the URL on 127.0.7.2.
    EXPECT_EQ(OVF_GetDevInfo(before.c_str(), "admin", "cam-pw", info.get()), OVF_FAILED);
    ASSERT_EQ(OVF_GetDevInfo(Service(i).c_str(), "admin", "cam-pw", info.get()), OVF_OK);
    // The stream entries follow the device to its new address.
    EXPECT_EQ(std::string(info->astStream[0].szUri).rfind("rtsp://127.0.7.2:", 0), 0u);
}

TEST_F(OnvifDevsim, PtzMovesAndPresetsReachTheDevice)
{
    const int i = Add(OnvifCam("127.0.8.1"));
    auto info = std::make_unique<OnvifInfo>();
    const char* pw = "cam-pw";
    // Without the device's information there is nothing to move.
    EXPECT_EQ(OVF_PTZ_StopMove(info.get(), "admin", pw), OVF_FAILED);
    ASSERT_EQ(OVF_GetDevInfo(Service(i).c_str(), "admin", pw, info.get()), OVF_OK);

    // The recorded log below gives the expected result of each call: direction 2 at 0.5/0.3
    // becomes "move -0.500 0.000", direction 6 becomes "move 0.500 0.300", and direction 1 with
    // speeds of 2.0 and 7.0 comes out at magnitude 1.
    EXPECT_EQ(OVF_PTZ_ContinuousMove(info.get(), 2, 0.5f, 0.3f, "admin", pw), OVF_OK);
    EXPECT_EQ(OVF_PTZ_ContinuousMove(info.get(), 6, 0.5f, 0.3f, "admin", pw), OVF_OK);
    EXPECT_EQ(OVF_PTZ_ContinuousMove(info.get(), 1, 2.0f, 7.0f, "admin", pw), OVF_OK);
    EXPECT_EQ(OVF_PTZ_StopMove(info.get(), "admin", pw), OVF_OK);
    EXPECT_EQ(OVF_PTZ_Zoom(info.get(), 8, 0.4f, "admin", pw), OVF_OK);
    EXPECT_EQ(OVF_PTZ_Zoom(info.get(), 9, 0.4f, "admin", pw), OVF_OK);
    EXPECT_EQ(OVF_PTZ_StopZoom(info.get(), "admin", pw), OVF_OK);
    // Direction 8 is not accepted for a continuous move, and the refused call after it logs
    // nothing; the log therefore holds seven entries.
    EXPECT_EQ(OVF_PTZ_ContinuousMove(info.get(), 8, 0.5f, 0.5f, "admin", pw), OVF_FAILED);
    EXPECT_EQ(OVF_PTZ_ContinuousMove(info.get(), 3, 0.5f, 0.5f, "admin", "wrong"), OVF_REFUSED);
    // The simulator logs, in order, each PTZ command it received.
    EXPECT_EQ(sim.GetDevice(i).onvifPtz,
              (std::vector<std::string>{"move -0.500 0.000", "move 0.500 0.300", "move 0.000 -1.000", "stop pantilt", "zoom 0.400",
                                        "zoom -0.400", "stop zoom"}));

    // Presets are added under the names "3" and "7"; the device lists them by the tokens "1" and
    // "2".
    ASSERT_EQ(OVF_PTZ_AddPreset(info.get(), "admin", pw, "3"), OVF_OK);
    ASSERT_EQ(OVF_PTZ_AddPreset(info.get(), "admin", pw, "7"), OVF_OK);
    // kOnvifMaxPresets fixed-width text slots, one token per slot.
    char presets[kOnvifMaxPresets * kOnvifPresetTextSize] = {};
    int count = kOnvifMaxPresets;
    ASSERT_EQ(OVF_PTZ_GetPresets(info.get(), "admin", pw, presets, &count), OVF_OK);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(presets, "1");
    EXPECT_STREQ(presets + kOnvifPresetTextSize, "2");
    count = 1;   // room for one
    ASSERT_EQ(OVF_PTZ_GetPresets(info.get(), "admin", pw, presets, &count), OVF_OK);
    // With room for one, exactly one token is written.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(OVF_PTZ_GotoPreset(info.get(), "admin", pw, "2"), OVF_OK);
    // A token the device does not hold fails.
    EXPECT_EQ(OVF_PTZ_GotoPreset(info.get(), "admin", pw, "9"), OVF_FAILED);
    EXPECT_EQ(OVF_PTZ_RemovePreset(info.get(), "admin", pw, "1"), OVF_OK);
    count = kOnvifMaxPresets;
    ASSERT_EQ(OVF_PTZ_GetPresets(info.get(), "admin", pw, presets, &count), OVF_OK);
    EXPECT_EQ(count, 1);
    const DevSimDeviceState st = sim.GetDevice(i);
    ASSERT_EQ(st.onvifPresets.size(), 1u);
    // Removing token "1" leaves the second preset: token "2" together with the name "7" it was
    // added under.
    EXPECT_EQ(st.onvifPresets[0], (std::pair<std::string, std::string>{"2", "7"}));
    EXPECT_EQ(st.onvifPtz.back(), "remove 1");
}

TEST_F(OnvifDevsim, AlarmsReachTheCallbackUntilUnsubscribed)
{
    const int i = Add(OnvifCam("127.0.9.1"));
    auto info = std::make_unique<OnvifInfo>();
    ASSERT_EQ(OVF_GetDevInfo(Service(i).c_str(), "admin", "cam-pw", info.get()), OVF_OK);
    // An input that is high before the subscription is reported as a state, not as an alarm.
    ASSERT_TRUE(sim.RaiseOnvifEvent(i, DevSimOnvifEvent::Input, 1, true));
    Alarms alarms;
    // A missing event address or a missing callback returns 0, which is never a subscription
    // handle.
    EXPECT_EQ(OVF_SetCallBackAlarmInfo(nullptr, "admin", "cam-pw", Alarms::Callback, &alarms), 0);
    EXPECT_EQ(OVF_SetCallBackAlarmInfo(info->szEventAddr, "admin", "cam-pw", nullptr, &alarms), 0);
    const int h = OVF_SetCallBackAlarmInfo(info->szEventAddr, "admin", "cam-pw", Alarms::Callback, &alarms);
    ASSERT_NE(h, 0);
    // Events are raised only once the device holds the subscription; one raised earlier would have
    // nobody to reach.
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(i).onvifSubscriptions == 1; }));

    // Taken before raising, so the record's time can be no earlier than this second.
    std::time_t before = std::time(nullptr);
    ASSERT_TRUE(sim.RaiseOnvifEvent(i, DevSimOnvifEvent::Motion, 0, true));
    // The first record is awaited before the next events are raised, so its place in `got` is
    // fixed.
    ASSERT_TRUE(alarms.WaitCount(1));
    ASSERT_TRUE(sim.RaiseOnvifEvent(i, DevSimOnvifEvent::Motion, 0, false));   // the end of motion is no alarm
    ASSERT_TRUE(sim.RaiseOnvifEvent(i, DevSimOnvifEvent::Input, 2, true));
    ASSERT_TRUE(sim.RaiseOnvifEvent(i, DevSimOnvifEvent::Input, 2, false));
    // Three records: motion on, input 2 high and input 2 low.
    ASSERT_TRUE(alarms.WaitCount(3));
    // The agent pulls again only once it has handed on everything it got: a pull waiting now
    // comes after the last of these events.
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(i).onvifPullsWaiting == 1; }));
    // Still three while the next pull waits: neither the input's earlier state nor the end of
    // motion became a record.
    ASSERT_EQ(alarms.Count(), 3u);
    std::vector<int> kinds;
    for (const auto& a : alarms.got) {
        // Each record also carries the bare address of the device it came from.
        kinds.push_back(a.nAlarmKind);
        EXPECT_STREQ(a.szAddress, "127.0.9.1");
    }
    // The kind numbers expected, in the order the three events were raised.
    EXPECT_EQ(kinds, (std::vector<int>{14, 16, 15}));
    EXPECT_NE(std::string(alarms.got[0].szText).find("Motion"), std::string::npos);
    // The event's time as local time, in the record's field order.
    std::tm tm{};
    // localtime_r does not share a static result buffer across threads.
    localtime_r(&before, &tm);
    const OnvifAlarmRecord& a = alarms.got[0];
    EXPECT_EQ(a.wYear, tm.tm_year + 1900);
    EXPECT_EQ(a.wMonth, tm.tm_mon + 1);
    EXPECT_EQ(a.wDay, tm.tm_mday);
    EXPECT_EQ(a.wDayOfWeek, tm.tm_wday);
    // Compares seconds of the day with 60 s of slack. For example, 09:17:59 taken before and
    // 09:18:00 in the record differ by 1 s.
    EXPECT_NEAR(a.wHour * 3600 + a.wMinute * 60 + a.wSecond, tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, 60);

    // A callback that is running holds the unsubscription until it returns; none starts after.
    alarms.delayMs = 400;
    ASSERT_TRUE(sim.RaiseOnvifEvent(i, DevSimOnvifEvent::Motion, 0, true));
    // Four starts mean the fourth callback is inside its sleep and has not stored its record yet.
    ASSERT_TRUE(WaitFor([&] { return alarms.started == 4; }));
    // Called while that callback sleeps; it must not return until the callback has.
    EXPECT_EQ(OVF_UnSetCallBackAlarmInfo(h), 0);
    alarms.unsetReturned = true;
    const size_t after = alarms.Count();
    EXPECT_EQ(after, 4u) << "the running callback finished before the unsubscription returned";
    // A handle that has been unsubscribed gives -1 the second time.
    EXPECT_EQ(OVF_UnSetCallBackAlarmInfo(h), -1);
    // The device is told too.
    EXPECT_TRUE(WaitFor([&] { return sim.GetDevice(i).onvifSubscriptions == 0; }));
    // A new subscription gets the next event; the old callback gets nothing more.
    Alarms other;
    const int h2 = OVF_SetCallBackAlarmInfo(info->szEventAddr, "admin", "cam-pw", Alarms::Callback, &other);
    ASSERT_NE(h2, 0);
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(i).onvifSubscriptions == 1; }));
    ASSERT_TRUE(sim.RaiseOnvifEvent(i, DevSimOnvifEvent::Motion, 0, true));
    ASSERT_TRUE(other.WaitCount(1));
    // The first Alarms got no record after the unsubscription, and no callback of it started late.
    EXPECT_EQ(alarms.Count(), after);
    EXPECT_EQ(alarms.lateCalls.load(), 0);
    EXPECT_EQ(OVF_UnSetCallBackAlarmInfo(h2), 0);
}

TEST_F(OnvifDevsim, SubscriptionIsMadeAgainWhenTheDeviceReturns)
{
    const int i = Add(OnvifCam("127.0.10.1"));
    auto info = std::make_unique<OnvifInfo>();
    ASSERT_EQ(OVF_GetDevInfo(Service(i).c_str(), "admin", "cam-pw", info.get()), OVF_OK);
    Alarms alarms;
    const int h = OVF_SetCallBackAlarmInfo(info->szEventAddr, "admin", "cam-pw", Alarms::Callback, &alarms);
    ASSERT_NE(h, 0);
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(i).onvifSubscriptions == 1; }));
    // The device goes away and comes back without the subscription (its network restarted).
    ASSERT_TRUE(sim.SetOnline(i, false));
    // Half a second offline, longer than the 300 ms resubscribe interval set in SetUp.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(sim.SetOnline(i, true));
    // A count of one again means the agent has subscribed anew on the returned device.
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(i).onvifSubscriptions == 1; }));
    ASSERT_TRUE(sim.RaiseOnvifEvent(i, DevSimOnvifEvent::Input, 4, true));
    ASSERT_TRUE(alarms.WaitCount(1));
    // The same kind number that input high produced in the alarm test.
    EXPECT_EQ(alarms.got[0].nAlarmKind, 16);
    EXPECT_EQ(OVF_UnSetCallBackAlarmInfo(h), 0);
}

// A third host that takes connections and never answers: any request the client sends there
// would hang until its time-out.
struct SilentHost {
    // Non-blocking, so Accepted can drain the queue without waiting; fd stays -1 and port stays 0
    // if setup fails.
    int fd = -1;
    int port = 0;
    // Binds port 0 on the given address and reads back the chosen port; any failed step leaves
    // port at 0.
    explicit SilentHost(const char* address)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 16) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~SilentHost() { close(fd); }
    // Accepts and closes every queued connection until accept fails on the empty queue, and
    // returns how many there were.
    int Accepted()
    {
        int n = 0;
        for (int c; (c = accept(fd, nullptr, nullptr)) >= 0; ++n)
            close(c);
        return n;
    }
};

TEST_F(OnvifDevsim, ServicesNamedOnAnotherHostAreAskedOnTheHostThatAnswered)
{
    // The agent's log goes to a temporary folder, so the replacement lines can be counted
    // afterwards.
    TempAppFolder home;
    CloseLog();
    OpenLog(home.File("clientlog.txt").c_str());
    SilentHost third("127.0.11.9");
    ASSERT_GT(third.port, 0);
    DevSimDeviceConfig c = OnvifCam("127.0.11.1");
    // The device's answers name the silent host as the place of its services.
    c.onvifServiceHost = "127.0.11.9:" + std::to_string(third.port);
    const int i = Add(c);
    const DevSimDeviceState st = sim.GetDevice(i);
    const std::string own = "http://127.0.11.1:" + std::to_string(st.config.onvifPort);

    // Media, PTZ and events answer on the device's own host; the information names that host.
    auto info = std::make_unique<OnvifInfo>();
    ASSERT_EQ(OVF_GetDevInfo(Service(i).c_str(), "admin", "cam-pw", info.get()), OVF_OK);
    // Asked a second time; the check at the end still expects a single log line.
    ASSERT_EQ(OVF_GetDevInfo(Service(i).c_str(), "admin", "cam-pw", info.get()), OVF_OK);
    EXPECT_EQ(info->nStreamCount, 2);
    EXPECT_EQ(std::string(info->szEventAddr), own + "/onvif/event_service");
    ASSERT_EQ(OVF_PTZ_AddPreset(info.get(), "admin", "cam-pw", "5"), OVF_OK);
    EXPECT_EQ(sim.GetDevice(i).onvifPresets.size(), 1u);

    // The pull point the device names on the third host is pulled on its own host too.
    Alarms alarms;
    const int h = OVF_SetCallBackAlarmInfo(info->szEventAddr, "admin", "cam-pw", Alarms::Callback, &alarms);
    ASSERT_NE(h, 0);
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(i).onvifSubscriptions == 1; }));
    ASSERT_TRUE(sim.RaiseOnvifEvent(i, DevSimOnvifEvent::Motion, 0, true));
    ASSERT_TRUE(alarms.WaitCount(1));
    EXPECT_STREQ(alarms.got[0].szAddress, "127.0.11.1");
    EXPECT_EQ(OVF_UnSetCallBackAlarmInfo(h), 0);
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(i).onvifSubscriptions == 0; }));

    // Any connection that reached the silent host, even one already dropped, would be counted
    // here.
    EXPECT_EQ(third.Accepted(), 0) << "no request went to the host the answers named";
    // The replacement is logged once, for every service and the pull point together.
    const std::string log = ReadAll(home.File("clientlog.txt"));
    size_t lines = 0;
    // Each search restarts one byte past the last match, so every occurrence is counted once.
    for (size_t at = log.find("names http://127.0.11.9:"); at != std::string::npos; at = log.find("names http://127.0.11.9:", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
    // Closes the log before the temporary folder goes away.
    CloseLog();
}

TEST_F(OnvifDevsim, CommandLineAndControlCommands)
{
    DevSimOptions o;
    std::string err;
    ASSERT_TRUE(ParseDevSimArgs({"--onvif-discovery-port", "0", "--password", "pw", "--device",
                                 "kind=onvif,addr=127.0.11.1,onvifauth=http,preauth=off,rtsp=off", "--device",
                                 "addr=127.0.11.2,onvif=0,port=0,rtsp=off"},
                                o, err))
        << err;
    ASSERT_EQ(o.devices.size(), 2u);
    // "0" is kept as 0, for a free port chosen when discovery starts.
    EXPECT_EQ(o.onvifDiscoveryPort, 0);
    EXPECT_EQ(o.devices[0].kind, DevSimKind::Onvif);
    EXPECT_EQ(o.devices[0].onvifAuth, "http");
    EXPECT_FALSE(o.devices[0].onvifPreauth);
    EXPECT_EQ(o.devices[1].onvifPort, 0);
    // A mode, a port above 65535, a switch value and a kind, each of them invalid; each is parsed
    // into fresh options.
    for (const char* bad : {"onvifauth=basic", "onvif=70000", "preauth=maybe", "kind=onvifx"}) {
        DevSimOptions b;
        EXPECT_FALSE(ParseDevSimArgs({"--device", bad}, b, err)) << bad;
    }
    const int cam = Add(o.devices[0]);
    const int both = Add(o.devices[1]);
    DevSimDeviceConfig plain = o.devices[1];
    plain.address = "127.0.11.3";
    plain.onvifPort = -1;
    const int none = Add(plain);
    // A third-party camera has no QV command port, and the QV device search does not list it.
    EXPECT_EQ(sim.GetDevice(cam).config.cmdPort, 0);
    EXPECT_GT(sim.GetDevice(both).config.cmdPort, 0);
    bool quit = false;
    const std::string list = RunDevSimCommand(sim, "list", quit);
    // The list names device 0 as ONVIF-CAM at its address, and shows its ONVIF port.
    EXPECT_NE(list.find("0 ONVIF-CAM 127.0.11.1"), std::string::npos) << list;
    EXPECT_NE(list.find(" onvif " + std::to_string(sim.GetDevice(cam).config.onvifPort)), std::string::npos) << list;
    // Motion with on, an input with high or low, on device 0 or 1; every one answers "ok".
    for (const std::string ok : {"onvif-event 0 motion on", "onvif-event 0 input 1 high", "onvif-event 1 input 0 low"})
        EXPECT_EQ(RunDevSimCommand(sim, ok, quit), "ok\n") << ok;
    // A device without ONVIF, a non-numeric input, an unknown level and an unknown event; each
    // reply starts with "error".
    for (const std::string& bad : std::vector<std::string>{"onvif-event " + std::to_string(none) + " motion on", "onvif-event 0 input x high",
                                  "onvif-event 0 input 1 up", "onvif-event 0 sound on"})
        EXPECT_EQ(RunDevSimCommand(sim, bad, quit).rfind("error", 0), 0u) << bad;
}

// ---- a raw HTTP peer ----

// Answers every request on 127.0.0.1 (with the same bytes, or what a function of the request
// gives) and keeps what it was sent.
class CannedHttp {
public:
    // Wraps a fixed answer in a function that ignores the request.
    explicit CannedHttp(std::string answer) : CannedHttp([answer](const std::string&) { return answer; }) {}
    explicit CannedHttp(std::function<std::string(const std::string&)> answer) : m_answer(std::move(answer))
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        listen(m_fd, 8);
        socklen_t len = sizeof sa;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        m_port = ntohs(sa.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    // Run checks the stop flag at least every 100 ms, so the join ends soon; the socket is closed
    // only after the thread has stopped using it.
    ~CannedHttp()
    {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/onvif/device_service"; }
    // Returns a copy made under the lock, since the serving thread appends to it.
    std::string Received()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_received;
    }

private:
    // Serves one connection at a time. On a connection it collects bytes until the headers and the
    // Content-Length body are complete, stores the request, sends the answer and clears the buffer
    // for a further request on the same connection. The connection ends when the peer closes, on
    // stop, or after 20 idle polls of 100 ms (2 s).
    void Run()
    {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int c = accept(m_fd, nullptr, nullptr);
            if (c < 0)
                continue;
            std::string in;
            char buf[4096];
            for (int idle = 0; !m_stop && idle < 20;) {
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 100) <= 0) {
                    ++idle;
                    continue;
                }
                idle = 0;
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                in.append(buf, static_cast<size_t>(n));
                size_t end = in.find("\r\n\r\n");
                // A request without a Content-Length header is never answered; its connection
                // closes after the idle limit.
                size_t cl = in.find("Content-Length: ");
                // Complete once the buffer holds the headers, four bytes of CRLFCRLF and the body:
                // headers ending at 200 with a length of 300 need 504 bytes.
                if (end != std::string::npos && cl != std::string::npos &&
                    in.size() >= end + 4 + std::stoul(in.substr(cl + 16))) {
                    {
                        std::lock_guard<std::mutex> lk(m_mutex);
                        m_received += in;
                    }
                    const std::string answer = m_answer(in);
                    in.clear();
                    size_t off = 0;
                    while (off < answer.size()) {
                        // MSG_NOSIGNAL makes a closed peer produce an error return instead of
                        // SIGPIPE, and the loop then gives up on that answer.
                        ssize_t w = send(c, answer.data() + off, answer.size() - off, MSG_NOSIGNAL);
                        if (w <= 0)
                            break;
                        off += static_cast<size_t>(w);
                    }
                }
            }
            close(c);
        }
    }
    std::function<std::string(const std::string&)> m_answer;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::string m_received;
};

// Escapes only '&', which is enough for the long URI's query string to sit inside XML.
std::string XmlEscapeForTest(const std::string& s)
{
    std::string out;
    for (char c : s)
        out += c == '&' ? std::string("&amp;") : std::string(1, c);
    return out;
}

// A minimal SOAP 1.2 capabilities answer that names only a media address.
const std::string kCapabilities =
    "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body>"
    "<GetCapabilitiesResponse><Capabilities><Media><XAddr>http://127.0.0.1:1/m</XAddr></Media></Capabilities>"
    "</GetCapabilitiesResponse></e:Body></e:Envelope>";

TEST(OnvifHttpPeer, AnotherMakersCameraAndALongStreamAddress)
{
    // Answers shaped as other makers write them: SOAP 1.2 under other prefixes, an audio-only
    // profile first, no PTZ, and a main stream whose address does not fit its entry.
    std::atomic<int> port{0}; // set once the peer listens, read by its thread
    // Wraps a body in a SOAP 1.2 envelope under the SOAP-ENV prefix and an HTTP 200 with a
    // matching Content-Length.
    auto soap = [](const std::string& body) {
        const std::string env = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
                                "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
                                "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">"
                                "<SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
        return "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " + std::to_string(env.size()) +
               "\r\n\r\n" + env;
    };
    // A main-stream URI longer than the stream entry can hold, with 40 extra characters at its
    // end.
    const std::string longUri = "rtsp://127.0.0.1:554/Streaming/Channels/101?transportmode=unicast&profile=Profile_1&x=" + std::string(40, 'y');
    // Chooses the answer by the operation named in the request; `base` uses the port stored once
    // the peer listens.
    CannedHttp peer([&](const std::string& req) {
        const std::string base = "http://127.0.0.1:" + std::to_string(port.load());
        if (req.find("GetCapabilities") != std::string::npos)
            return soap("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Events><tt:XAddr>" + base +
                        "/onvif/Events</tt:XAddr></tt:Events><tt:Media><tt:XAddr>" + base +
                        "/onvif/Media</tt:XAddr></tt:Media></tds:Capabilities></tds:GetCapabilitiesResponse>");
        if (req.find("GetProfiles") != std::string::npos)
            return soap("<trt:GetProfilesResponse><trt:Profiles token=\"Audio\"><tt:Name>a</tt:Name></trt:Profiles>"
                        "<trt:Profiles token=\"Profile_1\"><tt:VideoEncoderConfiguration><tt:Resolution><tt:Width>1920</tt:Width>"
                        "<tt:Height>1080</tt:Height></tt:Resolution></tt:VideoEncoderConfiguration></trt:Profiles>"
                        "<trt:Profiles token=\"Profile_2\"><tt:VideoEncoderConfiguration><tt:Resolution><tt:Width>640</tt:Width>"
                        "<tt:Height>480</tt:Height></tt:Resolution></tt:VideoEncoderConfiguration></trt:Profiles></trt:GetProfilesResponse>");
        if (req.find("GetStreamUri") != std::string::npos)
            return soap("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>" +
                        (req.find("Profile_1") != std::string::npos ? XmlEscapeForTest(longUri)
                                                                     : std::string("rtsp://127.0.0.1:554/Streaming/Channels/102")) +
                        "</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse>");
        // Any other request gets a SOAP fault.
        return soap("<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Receiver</SOAP-ENV:Value></SOAP-ENV:Code></SOAP-ENV:Fault>");
    });
    // The port is taken from the peer's own URL, after the last colon.
    port = std::stoi(peer.Url().substr(peer.Url().rfind(':') + 1));
    auto info = std::make_unique<OnvifInfo>();
    ASSERT_EQ(OVF_GetDevInfo(peer.Url().c_str(), "admin", "pw", info.get()), OVF_OK);
    ASSERT_EQ(info->nStreamCount, 2);
    EXPECT_STREQ(info->astStream[0].szUri, "") << "a cut address would name another stream";
    // The audio-only profile gives no stream, and the long URI still leaves the main entry its
    // resolution.
    EXPECT_EQ(info->astStream[0].nWidth, 1920);
    EXPECT_STREQ(info->astStream[1].szUri, "rtsp://127.0.0.1:554/Streaming/Channels/102");
    EXPECT_EQ(info->astStream[1].nHeight, 480);
    EXPECT_EQ(info->bEvents, 1);
    EXPECT_EQ(std::string(info->szEventAddr), "http://127.0.0.1:" + std::to_string(port.load()) + "/onvif/Events");
    // The camera has no PTZ service: nothing is sent.
    const size_t before = peer.Received().size();
    EXPECT_EQ(OVF_PTZ_StopMove(info.get(), "admin", "pw"), OVF_FAILED);
    EXPECT_EQ(peer.Received().size(), before);
}

TEST(OnvifHttpPeer, AnswersOverOneMebibyteAreRefused)
{
    // 1,100,000 spaces, more than the 1,048,576 bytes of one mebibyte.
    const std::string pad(1100000, ' ');
    // Announced too large, and too large without an announced length.
    CannedHttp sized("HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nContent-Length: " +
                     std::to_string(kCapabilities.size() + pad.size()) + "\r\n\r\n" + kCapabilities + pad);
    // No length: the answer runs until the connection closes.
    CannedHttp chunked("HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nConnection: close\r\n\r\n" + kCapabilities + pad);
    CannedHttp fine("HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nContent-Length: " + std::to_string(kCapabilities.size()) +
                    "\r\n\r\n" + kCapabilities);
    unsigned char area[kOnvifCapabilitiesSize];
    EXPECT_EQ(OVF_GetCapabilities(sized.Url().c_str(), "", "", area), OVF_FAILED);
    EXPECT_EQ(OVF_GetCapabilities(chunked.Url().c_str(), "", "", area), OVF_FAILED);
    // The same answer without the padding is accepted, so the two failures come from size alone.
    EXPECT_EQ(OVF_GetCapabilities(fine.Url().c_str(), "", "", area), OVF_OK);
}

TEST(OnvifHttpPeer, AnswerOpeningWithAFoldedHeaderLine)
{
    // A well-formed answer, then one whose first header line is a continuation: the second is
    // no answer (-1), and nothing of the first answer is read after it was freed.
    CannedHttp fine("HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nX-Last: 1\r\nContent-Length: " +
                    std::to_string(kCapabilities.size()) + "\r\n\r\n" + kCapabilities);
    // The first header line is folded, and the body is chunked.
    CannedHttp folded("HTTP/1.1 200\n \rOKTransfer/Encoding: chunked\r\n\r\n5\r\n<a/>\n\r\n0\r\n\r\n");
    unsigned char area[kOnvifCapabilitiesSize];
    // Three rounds alternate the two peers, so a bad read of the earlier answer would show in
    // later rounds.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(OVF_GetCapabilities(fine.Url().c_str(), "", "", area), OVF_OK);
        EXPECT_EQ(OVF_GetCapabilities(folded.Url().c_str(), "", "", area), OVF_FAILED);
    }
}

TEST(OnvifHttpPeer, BasicChallengeGetsNoPassword)
{
    // Every request gets a 401 that offers only Basic.
    CannedHttp basic("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\nContent-Length: 0\r\n\r\n");
    auto info = std::make_unique<OnvifInfo>();
    // The Basic challenge counts as a refusal.
    EXPECT_EQ(OVF_GetDevInfo(basic.Url().c_str(), "admin", "s3cret-pw", info.get()), OVF_REFUSED);
    const std::string sent = basic.Received();
    // The request itself was sent, but with no Basic header and without the password anywhere in
    // its bytes.
    EXPECT_NE(sent.find("POST /onvif/device_service"), std::string::npos);
    EXPECT_EQ(sent.find("Authorization: Basic"), std::string::npos);
    EXPECT_EQ(sent.find("s3cret-pw"), std::string::npos) << "the password never travels in clear";
}

} // namespace
