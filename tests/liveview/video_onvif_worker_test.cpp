// The ONVIF cameras' workers against simulated ONVIF cameras on loopback, some of which lose
// every request for a while (a dead link): moves and stops of an axis coalesce to the latest, a
// stop follows a move that was never answered, is sent again until the camera answers and stays
// the last thing the camera gets, other calls run in order and answer only a receiver that still
// exists, idle workers end, and the shutdown still sends the stops that wait while dropping
// everything else.
#include "components/onvifagent/OnvifAgent.h"
#include "devsim/DevSim.h"
#include "liveview/OnvifCameraWorker.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

bool WaitFor(const std::function<bool()>& done, int ms = 15000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

OnvifMotion Motion(OnvifMotionKind kind, int dir = 0, float pan = 0.5f, float tilt = 0.5f)
{
    OnvifMotion m;
    m.kind = kind;
    m.nDirection = dir;
    m.fPan = pan;
    m.fTilt = tilt;
    return m;
}

class OnvifWorkers : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = GetOnvifAgentSettings();
        OnvifAgentSettings s = saved;
        s.nWorkerCallMs = 400;   // a lost request costs the worker this long
        SetOnvifAgentSettings(s);
        savedTimings = COnvifCameraWorkers::Instance().GetTimings();
        COnvifCameraWorkers::Timings t;
        t.nStopRetryMs = 100;
        t.nIdleMs = 300;
        COnvifCameraWorkers::Instance().SetTimings(t);
    }
    void TearDown() override
    {
        COnvifCameraWorkers::Instance().Shutdown();
        COnvifCameraWorkers::Instance().SetTimings(savedTimings);
        SetOnvifAgentSettings(saved);
    }

    // A camera and what a call needs of it (its information read from it once).
    OnvifTarget Camera(const char* address)
    {
        DevSimDeviceConfig c;
        c.kind = DevSimKind::Onvif;
        c.address = address;
        c.password = "cam-pw";
        c.onvifPort = 0;
        c.videoPort = 8554;
        cam = sim.AddDevice(c);
        EXPECT_GE(cam, 0);
        OnvifTarget t;
        t.strSerAddr = "http://" + std::string(address) + ":" + std::to_string(sim.GetDevice(cam).config.onvifPort) +
                       "/onvif/device_service";
        t.strUser = "admin";
        t.strPassword = "cam-pw";
        auto info = std::make_shared<OnvifInfo>();
        EXPECT_EQ(OVF_GetDevInfo(t.strSerAddr.c_str(), "admin", "cam-pw", info.get()), OVF_OK);
        t.pInfo = info;
        return t;
    }
    std::vector<std::string> Ptz() { return sim.GetDevice(cam).onvifPtz; }
    // Waits until the camera's worker has finished everything asked of it before: calls run in
    // the order they were asked, so the answer of an empty one marks that point.
    bool Drain(const OnvifTarget& t)
    {
        QObject receiver;
        bool done = false;
        COnvifCameraWorkers::Instance().Call(t, [](const OnvifTarget&) { return OVF_OK; }, &receiver, [&](int) { done = true; });
        return WaitFor([&] { return done; });
    }
    int Dropped() { return sim.GetDevice(cam).onvifDropped; }

    OnvifAgentSettings saved;
    COnvifCameraWorkers::Timings savedTimings;
    CDevSim sim;
    int cam = -1;
};

} // namespace

TEST_F(OnvifWorkers, TheLatestMotionOfAnAxisWinsAndTheStopFollowsALostMove)
{
    COnvifCameraWorkers& w = COnvifCameraWorkers::Instance();
    const OnvifTarget t = Camera("127.0.41.1");
    // The first move is on its way to a camera that loses it; what comes meanwhile waits.
    ASSERT_TRUE(sim.SetOnvifDrop(cam, true));
    w.Motion(t, Motion(OnvifMotionKind::Move, 0));
    ASSERT_TRUE(WaitFor([&] { return Dropped() >= 1; }));
    w.Motion(t, Motion(OnvifMotionKind::Move, 2));
    w.Motion(t, Motion(OnvifMotionKind::Zoom, 8, 0.4f));
    w.Motion(t, Motion(OnvifMotionKind::Move, 3));
    w.Motion(t, Motion(OnvifMotionKind::StopMove));
    sim.SetOnvifDrop(cam, false);
    // The moves left and right gave way to the stop; the zoom, another axis, still goes.
    ASSERT_TRUE(WaitFor([&] { return Ptz().size() >= 2; }));
    EXPECT_EQ(Ptz(), (std::vector<std::string>{"zoom 0.400", "stop pantilt"}));
    // A zoom stop after the zoom; a later move stays the latest.
    w.Motion(t, Motion(OnvifMotionKind::StopZoom));
    w.Motion(t, Motion(OnvifMotionKind::Move, 1, 0.2f, 1.0f));
    ASSERT_TRUE(WaitFor([&] { return Ptz().size() >= 4; }));
    EXPECT_EQ(Ptz(), (std::vector<std::string>{"zoom 0.400", "stop pantilt", "stop zoom", "move 0.000 -1.000"}));
}

TEST_F(OnvifWorkers, AnUnansweredStopIsSentAgainUntilTheCameraAnswers)
{
    COnvifCameraWorkers& w = COnvifCameraWorkers::Instance();
    const OnvifTarget t = Camera("127.0.41.2");
    w.Motion(t, Motion(OnvifMotionKind::Move, 2));
    ASSERT_TRUE(WaitFor([&] { return Ptz().size() == 1; }));
    ASSERT_TRUE(sim.SetOnvifDrop(cam, true));
    w.Motion(t, Motion(OnvifMotionKind::StopMove));
    // Lost twice: the worker tried it again after the first was lost.
    ASSERT_TRUE(WaitFor([&] { return Dropped() >= 2; }));
    sim.SetOnvifDrop(cam, false);
    ASSERT_TRUE(WaitFor([&] { return Ptz().size() >= 2; }));
    // The camera has the stop before the worker has its answer: count the sends once it is done.
    ASSERT_TRUE(Drain(t));
    EXPECT_EQ(Ptz(), (std::vector<std::string>{"move -0.500 0.000", "stop pantilt"}));
    // A move, which the worker never tries again, stays lost once its call has ended.
    sim.SetOnvifDrop(cam, true);
    const int sent = w.MotionsSent();
    w.Motion(t, Motion(OnvifMotionKind::Move, 3));
    ASSERT_TRUE(Drain(t));
    EXPECT_EQ(w.MotionsSent(), sent + 1);
    sim.SetOnvifDrop(cam, false);
    w.Motion(t, Motion(OnvifMotionKind::Zoom, 9, 0.3f));
    ASSERT_TRUE(WaitFor([&] { return Ptz().size() >= 3; }));
    EXPECT_EQ(Ptz().back(), "zoom -0.300");
    EXPECT_EQ(Ptz().size(), 3u) << "the lost move came back";

    // A move whose call still waits when the camera closes its kept-alive connection may go out
    // once more within that call (HTTP's retry of a reused connection); the stop asked meanwhile
    // is still the last thing the camera gets.
    sim.SetOnvifDrop(cam, true);
    const int dropped = Dropped();
    w.Motion(t, Motion(OnvifMotionKind::Move, 1));
    ASSERT_TRUE(WaitFor([&] { return Dropped() == dropped + 1; }));
    w.Motion(t, Motion(OnvifMotionKind::StopMove));
    sim.SetOnvifDrop(cam, false);
    ASSERT_TRUE(WaitFor([&] { return Ptz().back() == "stop pantilt"; }));
    ASSERT_TRUE(Drain(t));
    const std::vector<std::string> all = Ptz();
    const std::vector<std::string> after(all.begin() + 3, all.end());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), "stop pantilt");
    EXPECT_LE(after.size(), 2u);
    if (after.size() == 2) {
        EXPECT_EQ(after[0], "move 0.000 -0.500");
    }
}

TEST_F(OnvifWorkers, CallsRunInOrderAndAnswerOnlyAReceiverThatStillExists)
{
    COnvifCameraWorkers& w = COnvifCameraWorkers::Instance();
    const OnvifTarget t = Camera("127.0.41.3");
    auto gone = std::make_unique<QObject>();
    QObject stays;
    std::vector<std::string> answered;
    // A camera that loses the first call: everything after it waits its turn.
    ASSERT_TRUE(sim.SetOnvifDrop(cam, true));
    w.Call(
        t, [](const OnvifTarget& c) { return OVF_PTZ_AddPreset(c.pInfo.get(), c.strUser.c_str(), c.strPassword.c_str(), "4"); },
        gone.get(), [&](int r) { answered.push_back("lost add " + std::to_string(r)); });
    ASSERT_TRUE(WaitFor([&] { return Dropped() >= 1; }));
    w.Call(
        t, [](const OnvifTarget& c) { return OVF_PTZ_AddPreset(c.pInfo.get(), c.strUser.c_str(), c.strPassword.c_str(), "5"); },
        gone.get(), [&](int r) { answered.push_back("add " + std::to_string(r)); });
    int count = 0;
    w.Call(
        t,
        [&count](const OnvifTarget& c) {
            char buf[kOnvifMaxPresets * kOnvifPresetTextSize] = {};
            int n = kOnvifMaxPresets;
            const int r = OVF_PTZ_GetPresets(c.pInfo.get(), c.strUser.c_str(), c.strPassword.c_str(), buf, &n);
            count = n;
            return r;
        },
        &stays, [&](int r) { answered.push_back("presets " + std::to_string(r)); });
    // The receiver of the first two goes before they are answered.
    gone.reset();
    sim.SetOnvifDrop(cam, false);
    ASSERT_TRUE(WaitFor([&] { return !answered.empty(); }));
    EXPECT_EQ(answered, std::vector<std::string>{"presets 0"});
    EXPECT_EQ(count, 1) << "the second add ran before the list was read";
    EXPECT_EQ(sim.GetDevice(cam).onvifPtz, std::vector<std::string>{"set 1 5"});
}

TEST_F(OnvifWorkers, IdleWorkersEndAndTheShutdownStillSendsWaitingStops)
{
    COnvifCameraWorkers& w = COnvifCameraWorkers::Instance();
    const OnvifTarget t = Camera("127.0.41.4");
    w.Motion(t, Motion(OnvifMotionKind::Move, 0));
    ASSERT_TRUE(WaitFor([&] { return Ptz().size() == 1; }));
    EXPECT_EQ(w.WorkerCount(), 1);
    ASSERT_TRUE(WaitFor([&] { return w.WorkerCount() == 0; })) << "an idle worker ends";

    // At the shutdown a move is in flight to a camera that loses it; a zoom stop, a preset call
    // and a pan-tilt stop wait behind it. Only the stops go out.
    ASSERT_TRUE(sim.SetOnvifDrop(cam, true));
    w.Motion(t, Motion(OnvifMotionKind::Move, 1));
    ASSERT_TRUE(WaitFor([&] { return Dropped() >= 1; }));
    w.Motion(t, Motion(OnvifMotionKind::Zoom, 8));
    w.Motion(t, Motion(OnvifMotionKind::StopZoom));
    bool called = false;
    w.Call(
        t, [&called](const OnvifTarget& c) {
            called = true;
            return OVF_PTZ_GotoPreset(c.pInfo.get(), c.strUser.c_str(), c.strPassword.c_str(), "1");
        },
        nullptr, nullptr);
    w.Motion(t, Motion(OnvifMotionKind::StopMove));
    w.Shutdown();
    EXPECT_EQ(w.WorkerCount(), 0) << "nothing waits for the camera here";
    sim.SetOnvifDrop(cam, false);
    ASSERT_TRUE(WaitFor([&] { return Ptz().size() >= 3; }));
    EXPECT_EQ(Ptz(), (std::vector<std::string>{"move 0.000 0.500", "stop zoom", "stop pantilt"}));
    EXPECT_FALSE(called);
}
