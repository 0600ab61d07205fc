// Talk round trip: the workstation talks to a simulated NVR that sends the talk audio back
// (talk=echo), through a private PulseAudio server (a clocked source fed at real time as the
// microphone, a null sink recorded from its monitor as the speakers) and the main window's talk
// decoder. Every three seconds a 200 ms tone burst goes into the microphone against silence, its
// pitch cycling over four; a burst is heard where the speakers' level rises over a threshold in
// 5 ms windows, and heard bursts are matched to written ones in order and by pitch. The figure is
// the time from a burst's onset in the microphone to its onset at the speakers, at the start and
// at the end of the run (default two minutes), with the packets lost and the decoder's underruns.
// The round trip is split where the packets reach the main window's talk handler: up to there
// (the peer's microphone, capture, network, device) and from there to the speakers (decoder queue,
// sound buffer, output). Before each burst the bench notes the sound held in the microphone pipe
// (the peer) and in the decoder's queue and sound buffer, and the underruns so far, so a growth
// can be put down to the peer or to a part of the product.
// Targets: under 500 ms; no growth beyond 40 ms over the run; no packet lost.
// Run it inside a network namespace: unshare -n sh -c 'ip link set lo up; talk_bench [seconds]'.
#include "app/Globals.h"
#include "app/Log.h"
#include "components/devlink/DevLinkCtrl.h"
#include "devices/DevLinkEvents.h"
#include "devsim/DevSim.h"
#include "liveview/AudioCodec.h"
#include "liveview/AudioRenderer.h"
#include "mainwnd/OrvaneDlg.h"
#include "PulsePeer.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr int kBurstMs = 200;
constexpr int kBurstEveryMs = 3000;
constexpr std::array<double, 4> kPitches{600, 1000, 1400, 1800};
constexpr int kWin = PulsePeer::kRate / 200;          // 5 ms windows
constexpr double kLoudRms = 1500;                    // bursts are written at amplitude 8000 (RMS 5657)
constexpr int kQuietWinsToEnd = 10;                  // 50 ms of quiet ends a burst
constexpr int kPitchSamples = PulsePeer::kRate / 50; // 20 ms tell the pitch
constexpr int kEdgeWindow = 5;                       // bursts in the start and end figures

double NowMs()
{
    using namespace std::chrono;
    return duration_cast<duration<double, std::milli>>(steady_clock::now().time_since_epoch()).count();
}

bool RunUntil(const std::function<bool()>& cond, double ms)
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

// Bursts in a stream of 8 kHz samples: onsets where the level rises over kLoudRms after quiet,
// with the pitch of their first 20 ms.
class BurstDetector {
public:
    struct Heard {
        int64_t at;
        double hz;
    };

    void Add(const int16_t* s, size_t n) { m_rec.insert(m_rec.end(), s, s + n); }
    int64_t Count() const { return static_cast<int64_t>(m_rec.size()); }
    void Scan()
    {
        while (m_pos + kWin <= m_rec.size()) {
            double sum = 0;
            for (size_t i = m_pos; i < m_pos + kWin; ++i)
                sum += static_cast<double>(m_rec[i]) * m_rec[i];
            const bool loud = std::sqrt(sum / kWin) > kLoudRms;
            if (loud && !m_loud) {
                size_t k = m_pos;
                while (k < m_pos + kWin && std::abs(static_cast<int>(m_rec[k])) < kLoudRms / 2)
                    ++k;
                m_pending.push_back(static_cast<int64_t>(k));
            }
            if (loud) {
                m_loud = true;
                m_quiet = 0;
            } else if (m_loud && ++m_quiet >= kQuietWinsToEnd) {
                m_loud = false;
            }
            m_pos += kWin;
        }
        while (!m_pending.empty() && m_pending.front() + kPitchSamples <= static_cast<int64_t>(m_rec.size())) {
            const int64_t at = m_pending.front();
            m_pending.erase(m_pending.begin());
            double best = 0, hz = 0;
            for (double p : kPitches) {
                const double level = PulsePeer::ToneLevel(&m_rec[static_cast<size_t>(at)], kPitchSamples, p);
                if (level > best) {
                    best = level;
                    hz = p;
                }
            }
            m_heard.push_back({at, hz});
        }
    }
    void Scan(PulsePeer& pulse)
    {
        std::vector<int16_t> more = pulse.Recorded(Count());
        Add(more.data(), more.size());
        Scan();
    }
    const std::vector<Heard>& HeardBursts() const { return m_heard; }

private:
    std::vector<int16_t> m_rec;
    size_t m_pos = 0;
    bool m_loud = false;
    int m_quiet = 0;
    std::vector<int64_t> m_pending;
    std::vector<Heard> m_heard;
};

// Where the sound is held just before a burst goes in.
struct Held {
    double pipeMs = 0;      // in the microphone pipe, not read by its player yet (the peer)
    int underruns = 0;      // the decoder's underruns so far
    double queueMs = 0;     // in the decoder's packet queue
    double bufferMs = 0;    // in the decoder's sound buffer, not yet taken by the output
};

struct Burst {
    int tone = -1;
    double hz = 0;
    double heardMs = -1;     // microphone to speakers
    double arrivedMs = -1;   // microphone to the main window's talk handler
    Held held;
};

// The talk packets as they reach the main window's handler (user-interface thread): their
// samples and when each packet came, for the half of the round trip up to the decoder.
struct ArrivalTap {
    BurstDetector detector;
    std::vector<std::pair<int64_t, double>> stamps;   // first sample of a packet, its arrival
    double TimeOf(int64_t sample) const
    {
        auto it = std::upper_bound(stamps.begin(), stamps.end(), sample,
                                   [](int64_t v, const std::pair<int64_t, double>& e) { return v < e.first; });
        return it == stamps.begin() ? -1 : std::prev(it)->second;
    }
};

// Matches heard bursts, in order, to the written ones by pitch; `from` is the first heard burst
// not yet matched and `next` the first written burst that may still match.
void MatchBursts(PulsePeer& pulse, std::vector<Burst>& bursts, const std::vector<BurstDetector::Heard>& heard,
                 const std::function<double(int64_t)>& timeOf, double Burst::*result, size_t& from, size_t& next)
{
    for (; from < heard.size(); ++from) {
        const double at = timeOf(heard[from].at);
        for (size_t k = next; k < bursts.size(); ++k) {
            const double onset = pulse.ToneOnset(bursts[k].tone);
            if (onset < 0 || onset > at)
                break;
            if (bursts[k].hz == heard[from].hz) {
                bursts[k].*result = at - onset;
                next = k + 1;
                break;
            }
        }
    }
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
    CAudioCodec& codec = *dlg->m_pAudioCodec;
    // The packets are tapped on their way to the main window's handler.
    ArrivalTap tap;
    {
        DevLinkEventTargets& t = DevLinkEventTargetTable();
        auto handler = t.OnNVRSpeakMediaData;
        t.OnNVRSpeakMediaData = [&tap, handler](int i, const unsigned char* data, int length, const DevLinkFrameInfo* info) {
            AudioPacketHead head{};
            if (data && length >= static_cast<int>(sizeof head)) {
                std::memcpy(&head, data, sizeof head);
                const int n = std::min<int>(head.payload_size, length - static_cast<int>(sizeof head));
                std::vector<int16_t> pcm(static_cast<size_t>(std::max(n, 0)));
                G711UlawDecode(data + sizeof head, n, pcm.data());
                tap.stamps.emplace_back(tap.detector.Count(), NowMs());
                tap.detector.Add(pcm.data(), pcm.size());
            }
            handler(i, data, length, info);
        };
    }
    // Warm-up: the echo flows (the microphone capture has started) and has played a moment.
    if (!RunUntil([&] { return codec.m_counters.nPlayed.load() > 50; }, 20000)) {
        std::printf("talk_bench: no talk audio came back\n");
        return 1;
    }

    auto heldNow = [&] {
        Held h;
        const PulsePeer::FeedStats f = pulse.Feed();
        h.pipeMs = 1000.0 * f.pipeBytes / 2 / PulsePeer::kRate;
        int bytes = 0;
        if (g_hAudioSem) {
            g_hAudioSem->acquire();
            for (const auto& [order, packet] : codec.audiopack) {
                AudioPacketHead head;
                std::memcpy(&head, packet, sizeof head);
                h.queueMs += 1000.0 * head.payload_size / codec.m_nSampleRate / std::max(codec.m_nChannels, 1);
            }
            bytes = codec.m_pRenderer ? std::max(codec.m_pRenderer->GetQueuedBytes(), 0) : 0;
            g_hAudioSem->release();
        }
        h.bufferMs = 1000.0 * bytes / 2 / codec.m_nSampleRate / std::max(codec.m_nChannels, 1);
        h.underruns = codec.m_counters.nUnderruns.load();
        return h;
    };

    const int64_t unreadBefore = pulse.Feed().unread;
    const int underrunsBefore = codec.m_counters.nUnderruns.load();
    BurstDetector detector;
    std::vector<Burst> bursts;
    const double start = NowMs();
    size_t heardFrom = 0, heardNext = 0, arrivedFrom = 0, arrivedNext = 0;
    auto match = [&] {
        detector.Scan(pulse);
        MatchBursts(
            pulse, bursts, detector.HeardBursts(), [&](int64_t i) { return pulse.TimeOfRecorded(i); }, &Burst::heardMs,
            heardFrom, heardNext);
        tap.detector.Scan();
        MatchBursts(
            pulse, bursts, tap.detector.HeardBursts(), [&](int64_t i) { return tap.TimeOf(i); }, &Burst::arrivedMs,
            arrivedFrom, arrivedNext);
    };
    for (int k = 0; NowMs() - start < seconds * 1000.0; ++k) {
        RunUntil(
            [&] {
                match();
                return NowMs() >= start + k * static_cast<double>(kBurstEveryMs);
            },
            kBurstEveryMs + 1000);
        Burst b;
        b.held = heldNow();
        b.hz = kPitches[static_cast<size_t>(k) % kPitches.size()];
        b.tone = pulse.QueueTone(b.hz, kBurstMs);
        bursts.push_back(b);
    }
    // The last burst has its time to come back.
    RunUntil(
        [&] {
            match();
            return bursts.back().heardMs >= 0;
        },
        kBurstEveryMs);
    const int64_t unreadDuring = pulse.Feed().unread - unreadBefore;

    std::printf("talk round trip (devsim talk=echo, PulseAudio peer, %d s, a %d ms burst every %d ms)\n", seconds, kBurstMs,
                kBurstEveryMs);
    std::printf("  burst  at(s)  latency(ms)  = to QV  + in QV  held before it (ms): pipe  queue  buffer  underruns\n");
    std::vector<double> lat;
    int missed = 0;
    for (size_t k = 0; k < bursts.size(); ++k) {
        const Burst& b = bursts[k];
        const double onset = pulse.ToneOnset(b.tone);
        std::printf("  %5zu %6.1f  %11.0f  %7.0f  %7.0f  %24.0f %6.0f %7.0f %10d\n", k,
                    onset >= 0 ? (onset - start) / 1000 : -1.0, b.heardMs, b.arrivedMs,
                    b.heardMs >= 0 && b.arrivedMs >= 0 ? b.heardMs - b.arrivedMs : -1.0, b.held.pipeMs,
                    b.held.queueMs, b.held.bufferMs,
                    b.held.underruns - (k ? bursts[k - 1].held.underruns : underrunsBefore));
        if (b.heardMs >= 0)
            lat.push_back(b.heardMs);
        else
            ++missed;
    }
    const CAudioCodec::Counters& n = codec.m_counters;
    const int window = std::min<int>(kEdgeWindow, static_cast<int>(lat.size()));
    const double first = Median(std::vector<double>(lat.begin(), lat.begin() + window));
    const double last = Median(std::vector<double>(lat.end() - window, lat.end()));
    const int64_t lost = n.nSeqGaps.load() + ctrl.DroppedMediaPackets();
    // The two halves: up to the main window (peer microphone, capture, network, device) and in QV
    // from the talk handler to the speakers (decoder queue, sound buffer, output).
    std::vector<double> toQv, inQv;
    for (const Burst& b : bursts) {
        if (b.heardMs >= 0 && b.arrivedMs >= 0) {
            toQv.push_back(b.arrivedMs);
            inQv.push_back(b.heardMs - b.arrivedMs);
        }
    }
    const int halves = std::min<int>(kEdgeWindow, static_cast<int>(toQv.size()));
    std::printf("  bursts: %zu written, %zu heard, %d not heard\n", bursts.size(), lat.size(), missed);
    std::printf("  latency at start (median of the first %d): %.0f ms\n", window, first);
    std::printf("  latency at end   (median of the last %d):  %.0f ms\n", window, last);
    std::printf("  growth over the run: %.0f ms\n", last - first);
    if (halves > 0) {
        std::printf("  up to the talk handler: start %.0f ms, end %.0f ms; talk handler to speakers: start %.0f ms, "
                    "end %.0f ms\n",
                    Median(std::vector<double>(toQv.begin(), toQv.begin() + halves)),
                    Median(std::vector<double>(toQv.end() - halves, toQv.end())),
                    Median(std::vector<double>(inQv.begin(), inQv.begin() + halves)),
                    Median(std::vector<double>(inQv.end() - halves, inQv.end())));
    }
    std::printf("  latency range: %.0f .. %.0f ms\n", lat.empty() ? -1.0 : *std::min_element(lat.begin(), lat.end()),
                lat.empty() ? -1.0 : *std::max_element(lat.begin(), lat.end()));
    std::printf("  packets: played %d, lost %lld (sequence gaps %d, dropped by the network thread %lld), refused %d, "
                "replaced %d, skipped as a standing backlog %d; underruns %d\n",
                n.nPlayed.load(), static_cast<long long>(lost), n.nSeqGaps.load(),
                static_cast<long long>(ctrl.DroppedMediaPackets()), n.nDropped.load(), n.nReplaced.load(),
                n.nSkipped.load(), n.nUnderruns.load());
    std::printf("  microphone silence not played while its player lagged: %.0f ms\n",
                1000.0 * static_cast<double>(unreadDuring) / PulsePeer::kRate);
    std::printf("  targets: latency < 500 ms %s; growth <= 40 ms %s; no packet lost %s\n",
                first < 500 && last < 500 && !lat.empty() ? "met" : "NOT met", last - first <= 40 ? "met" : "NOT met",
                lost == 0 && missed == 0 ? "met" : "NOT met");
    ctrl.DevLinkSpeak(id, 0);
    dlg->OnNVRSpeakStop(0);
    ctrl.DevLinkReleaseAll();
    ctrl.Unadvise(&events);
    dlg.reset();
    return 0;
}
