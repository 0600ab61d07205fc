// Talk-back audio end to end: the main window's talk events against a simulated NVR whose talk
// packets carry a 1 kHz tone, or echo the workstation's microphone, played into a private
// PulseAudio server's speakers; stopping the talk closes the decoder and ends its thread.
#include "../components/devlink_fixture.h"
#include "MainWndTestEnv.h"

#include "devices/DevLinkEvents.h"
#include "liveview/AudioCodec.h"
#include "mainwnd/OrvaneDlg.h"
#include "peers/PulsePeer.h"

#include <dirent.h>
#include <fstream>

namespace {

PulsePeer* g_pulse = nullptr;

class PulseEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!PulsePeer::Installed())
            return;
        g_pulse = new PulsePeer;
        if (!g_pulse->Start()) {
            delete g_pulse;
            g_pulse = nullptr;
        }
    }
    void TearDown() override
    {
        delete g_pulse;
        g_pulse = nullptr;
    }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

// Threads of this process with that name.
int ThreadsNamed(const std::string& name)
{
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d)
        return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string s;
        std::getline(comm, s);
        n += s == name;
    }
    closedir(d);
    return n;
}

class TalkDevsim : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_pulse)
            GTEST_SKIP() << "no private PulseAudio server (pulseaudio, pulseaudio-utils)";
        ctrl.SetTimings(FastTimings());
        ctrl.Advise(&events);
        dlg = std::make_unique<COrvaneDlg>();
        dlg->WireTalkEvents(true);
    }
    void TearDown() override
    {
        if (!g_pulse)
            return;
        ctrl.DevLinkReleaseAll();
        ctrl.Unadvise(&events);
        dlg.reset();
    }

    int LoginNvr(DevSimTalk talk, const char* address)
    {
        DevSimDeviceConfig c = SimDevice(DevSimKind::Nvr, address);
        c.talk = talk;
        const int dev = sim.AddDevice(c);
        const DevSimDeviceState st = sim.GetDevice(dev);
        const int id = ctrl.DevLinkLogin(address, st.config.cmdPort, st.config.user.c_str(), st.config.password.c_str());
        EXPECT_GT(id, 0);
        EXPECT_TRUE(WaitFor([&] { return sim.GetDevice(dev).sessions > 0; }, 20000));
        return id;
    }

    // Talks until the speakers carry 1 kHz; the recorded index of its onset, or -1.
    int64_t TalkUntilTone(int id, int64_t from, const std::function<void()>& whileWaiting = {})
    {
        // The session may still be logging in on the client side.
        EXPECT_TRUE(WaitFor([&] { return ctrl.DevLinkSpeak(id, 1) == 0; }, 20000));
        int64_t at = -1;
        WaitFor(
            [&] {
                if (whileWaiting)
                    whileWaiting();
                return (at = g_pulse->FindTone(from, 1000, 1000)) >= 0;
            },
            20000);
        return at;
    }

    void StopTalk(int id)
    {
        ASSERT_EQ(ctrl.DevLinkSpeak(id, 0), 0);
        // The live view's stop of a talk reaches the main window.
        dlg->OnNVRSpeakStop(0);
        EXPECT_EQ(dlg->m_pAudioCodec, nullptr);
        // The decoder waited for its thread; the system lists a thread a moment after it ended.
        EXPECT_TRUE(WaitFor([&] { return ThreadsNamed("TalkDecode") == 0; }, 2000)) << ThreadsNamed("TalkDecode");
    }

    MainWndTestEnv env;
    CDevSim sim;
    CDevLinkCtrl ctrl;
    CDevLinkEvents events;
    std::unique_ptr<COrvaneDlg> dlg;
};

} // namespace

TEST_F(TalkDevsim, ToneOfTheDeviceReachesTheSpeakers)
{
    ctrl.SetAudioSource(nullptr);
    const int id = LoginNvr(DevSimTalk::Tone, "127.0.0.31");
    const int64_t from = g_pulse->RecordedCount();
    ASSERT_GE(TalkUntilTone(id, from), 0);
    ASSERT_NE(dlg->m_pAudioCodec, nullptr);
    EXPECT_EQ(dlg->m_pAudioCodec->m_nSampleRate, 8000);
    EXPECT_EQ(dlg->m_pAudioCodec->m_nChannels, 1);
    EXPECT_GT(dlg->m_pAudioCodec->m_counters.nPlayed.load(), 0);
    EXPECT_EQ(ThreadsNamed("TalkDecode"), 1);
    StopTalk(id);
}

TEST_F(TalkDevsim, MicrophoneToneComesBackFromAnEchoingDevice)
{
    // The default source: the workstation's microphone, which is the peer's pipe source.
    const int id = LoginNvr(DevSimTalk::Echo, "127.0.0.32");
    const int64_t from = g_pulse->RecordedCount();
    // Silence comes back until a tone is spoken into the microphone.
    bool queued = false;
    const int64_t at = TalkUntilTone(id, from, [&] {
        if (!queued && dlg->m_pAudioCodec) {
            g_pulse->QueueTone(1000, 1500);
            queued = true;
        }
    });
    ASSERT_TRUE(queued);
    ASSERT_GE(at, 0);
    EXPECT_GT(sim.GetDevice(0).talkAudioBytes, 0u);
    StopTalk(id);
}
