// Talk round trip: the workstation talks to a simulated NVR that sends the talk audio back
// (talk=echo), through a private PulseAudio server (a pipe source as the microphone, a null sink
// recorded from its monitor as the speakers) and the main window's talk decoder. A 300 ms 1 kHz
// tone is written into the microphone every two seconds; the figure is the time from its onset
// there to its onset at the speakers, at the start and after the run (default two minutes), with
// the packets lost (by sequence number), dropped and the underruns of the decoder.
// Targets: under 500 ms; no growth beyond 40 ms over the run; no packet lost.
// Run it inside a network namespace: unshare -n sh -c 'ip link set lo up; talk_bench [seconds]'.
#include "app/Globals.h"
#include "app/Log.h"
#include "components/devlink/DevLinkCtrl.h"
#include "devices/DevLinkEvents.h"
#include "devsim/DevSim.h"
#include "liveview/AudioCodec.h"
#include "mainwnd/OrvaneDlg.h"
#include "PulsePeer.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace {

double NowMs()
{
    using namespace std::chrono;
    return duration_cast<duration<double, std::milli>>(steady_clock::now().time_since_epoch()).count();
}

bool RunUntil(const std::function<bool()>& cond, int ms)
{
    const double end = NowMs() + ms;
    while (!cond()) {
        if (NowMs() > end)
            return false;
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 120;
    if (!PulsePeer::Installed()) {
        std::printf("talk_bench: pulseaudio and pulseaudio-utils are needed\n");
        return 1;
    }
    // The sound server first: Qt's sound backend connects to the server PULSE_SERVER names.
    PulsePeer pulse;
    if (!pulse.Start()) {
        std::printf("talk_bench: the private PulseAudio server did not start\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("QV_HOME", home.path().toUtf8() + "/");
    QDir(home.path()).mkpath("Config");

    CDevSim sim;
    DevSimDeviceConfig c;
    c.kind = DevSimKind::Nvr;
    c.address = "127.0.0.41";
    c.cmdPort = 0;
    c.videoPort = 0;
    c.password = "bench-pw";
    c.talk = DevSimTalk::Echo;
    const int dev = sim.AddDevice(c);
    const DevSimDeviceState st = sim.GetDevice(dev);

    CDevLinkCtrl ctrl;   // the default audio source: the microphone
    CDevLinkEvents events;
    ctrl.Advise(&events);
    auto dlg = std::make_unique<COrvaneDlg>();
    dlg->WireTalkEvents(true);
    const int id = ctrl.DevLinkLogin(c.address.c_str(), st.config.cmdPort, c.user.c_str(), c.password.c_str());
    if (id <= 0 || !RunUntil([&] { return ctrl.DevLinkSpeak(id, 1) == 0; }, 20000) ||
        !RunUntil([&] { return dlg->m_pAudioCodec && dlg->m_pAudioCodec->m_bOpen; }, 20000)) {
        std::printf("talk_bench: the talk did not start\n");
        return 1;
    }

    // Warm-up: the echo flows (the microphone capture has started) before the first tone.
    RunUntil([&] { return dlg->m_pAudioCodec->m_counters.nPlayed.load() > 25; }, 20000);

    std::vector<double> lat;
    int missed = 0;
    const double start = NowMs();
    while (NowMs() - start < seconds * 1000.0) {
        const int64_t from = pulse.RecordedCount();
        const double onset = pulse.QueueTone(1000, 300);
        int64_t at = -1;
        RunUntil([&] { return (at = pulse.FindTone(from, 1000, 1000)) >= 0; }, 1700);
        const double heard = at >= 0 ? pulse.TimeOfRecorded(at) - onset : -1;
        if (heard >= 0) {
            lat.push_back(heard);
            RunUntil([] { return false; }, static_cast<int>(std::max(0.0, onset + 2000 - NowMs())));
        } else {
            // Not heard in time: a late tone must not be taken for the next one.
            ++missed;
            RunUntil([] { return false; }, 3000);
        }
    }
    const CAudioCodec::Counters& k = dlg->m_pAudioCodec->m_counters;
    const int n = static_cast<int>(lat.size());
    const int window = std::min(5, n);
    const double first = Median(std::vector<double>(lat.begin(), lat.begin() + window));
    const double last = Median(std::vector<double>(lat.end() - window, lat.end()));
    std::printf("talk round trip (devsim talk=echo, PulseAudio peer, %d s, %d tones, %d not heard)\n", seconds, n + missed,
                missed);
    std::printf("  latency at start (median of first %d): %.0f ms\n", window, first);
    std::printf("  latency at end   (median of last %d):  %.0f ms\n", window, last);
    std::printf("  growth over the run: %.0f ms\n", last - first);
    std::printf("  largest latency: %.0f ms\n", lat.empty() ? -1.0 : *std::max_element(lat.begin(), lat.end()));
    std::printf("  packets: played %d, lost %d, dropped %d, replaced %d; underruns %d\n", k.nPlayed.load(), k.nSeqGaps.load(),
                k.nDropped.load(), k.nReplaced.load(), k.nUnderruns.load());
    std::printf("  targets: latency < 500 ms %s; growth <= 40 ms %s; no packet lost %s\n",
                first < 500 && last < 500 && n > 0 ? "met" : "NOT met", last - first <= 40 ? "met" : "NOT met",
                k.nSeqGaps.load() == 0 && missed == 0 ? "met" : "NOT met");
    ctrl.DevLinkSpeak(id, 0);
    dlg->OnNVRSpeakStop(0);
    ctrl.DevLinkReleaseAll();
    ctrl.Unadvise(&events);
    dlg.reset();
    return 0;
}
