// Delay of live pictures under a CPU that cannot decode everything: 16 streams (1280x720 at 25 fps,
// a key frame every second, pre-encoded and served in a loop by the RTSP test peer in a process of
// its own) pulled, decoded and drawn into 16 windows of a 1920x1080 layout by the puller, the
// stream objects and their renderers, wired as QV wires them, with this process pinned to two
// cores (as `taskset -c 0,1` would). The delay is measured from a frame's hand-over to its
// renderer (the poll thread takes frames from the puller as they come) to its picture being ready
// to paint. Every minute: p50, p99 and the longest delay of the pictures shown in that minute,
// pictures shown and frames dropped for lateness; at the end the growth of p99 from the first
// minute to the last. Targets: p99 under 1 s, no growth.
// With --compare S (default 60; 0 skips it) the same streams then run S seconds with no delay
// bound, the renderers' earlier behaviour, for comparison.
// Usage: media_delay_bench [--seconds 300] [--streams 16] [--size 1280x720] [--cpus 0,1]
//                          [--bound MS (default: the MaxVideoDelay setting)] [--compare 60]
#include "RtspPeerProcess.h"
#include "app/MediaSettings.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "liveview/RtspEvents.h"
#include "platform/Process.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void Pump(int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

// The delays of a stretch of pictures: counts per 10 ms step.
struct Hist {
    std::vector<uint64_t> n = std::vector<uint64_t>(RenderStats::kLatencySteps);
    uint64_t Total() const
    {
        uint64_t t = 0;
        for (uint64_t v : n)
            t += v;
        return t;
    }
    // The delay in ms below which the fraction q of the pictures lies (upper edge of its step).
    int Quantile(double q) const
    {
        uint64_t total = Total(), seen = 0;
        if (!total)
            return -1;
        for (size_t i = 0; i < n.size(); ++i) {
            seen += n[i];
            if (double(seen) >= q * double(total))
                return int(i + 1) * 10;
        }
        return int(n.size()) * 10;
    }
    int Max() const
    {
        for (size_t i = n.size(); i-- > 0;)
            if (n[i])
                return int(i + 1) * 10;
        return -1;
    }
};

struct Sample {
    Hist hist;            // cumulative over all streams
    int64_t shown = 0;
    int64_t late = 0;
    int64_t in = 0;
};

class Streams {
public:
    Streams(CStreamFetchCtrl& sf, RtspPeerProcess& peer, int n, int boundMs) : m_sf(sf)
    {
        m_top.resize(1920, 1080);
        m_top.show();
        for (int i = 0; i < n; ++i) {
            QWidget* s = new QWidget(&m_top);
            s->setGeometry((i % 4) * 480, (i / 4) * 270, 480, 270);
            s->show();
            auto ev = std::make_unique<CRtspEvents>(nullptr, &sf);
            sf.Advise(ev.get());
            int id = sf.StreamFetchAddStream(peer.Url("/s" + std::to_string(i)).c_str(), "", "", 0);
            ev->SetMediaRenderMod(s, 1);
            ev->SetStreamInfo(id, 1, 0, 0);
            m_evs.push_back(std::move(ev));
        }
        m_boundMs = boundMs;
    }
    ~Streams()
    {
        for (auto& e : m_evs) {
            m_sf.Unadvise(e.get());
            e->StopAllThread();
            e->CloseAllDecoder();
        }
    }
    // Applies the bound to every renderer (they are made when the streams' parameters arrive).
    void ApplyBound()
    {
        for (auto& e : m_evs)
            if (e->m_pMediaRender)
                e->m_pMediaRender->SetMaxDelay(m_boundMs);
    }
    int Rendering() const
    {
        int r = 0;
        for (auto& e : m_evs)
            r += e->m_pMediaRender != nullptr;
        return r;
    }
    Sample Take() const
    {
        Sample s;
        for (auto& e : m_evs) {
            if (!e->m_pMediaRender)
                continue;
            RenderStats st = e->m_pMediaRender->GetStats(e->m_nRenderId);
            for (size_t i = 0; i < st.latencyHist.size() && i < s.hist.n.size(); ++i)
                s.hist.n[i] += st.latencyHist[i];
            s.shown += st.picturesShown;
            s.late += st.videoDroppedLate;
            s.in += st.videoIn;
        }
        return s;
    }

private:
    CStreamFetchCtrl& m_sf;
    QWidget m_top;
    std::vector<std::unique_ptr<CRtspEvents>> m_evs;
    int m_boundMs = 0;
};

Hist Diff(const Sample& a, const Sample& b)
{
    Hist h;
    for (size_t i = 0; i < h.n.size(); ++i)
        h.n[i] = b.hist.n[i] - a.hist.n[i];
    return h;
}

// Runs the streams for `seconds`, printing a line per `stepS`; returns p99 of the first and the
// last step.
std::pair<int, int> Measure(Streams& st, int seconds, int stepS, const char* label)
{
    Sample prev = st.Take();
    int first = -1, last = -1;
    Hist all;
    for (int t = stepS; t <= seconds; t += stepS) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(stepS);
        while (std::chrono::steady_clock::now() < until) {
            st.ApplyBound();
            Pump(200);
        }
        Sample cur = st.Take();
        Hist h = Diff(prev, cur);
        for (size_t i = 0; i < all.n.size(); ++i)
            all.n[i] += h.n[i];
        const int p99 = h.Quantile(0.99);
        if (first < 0)
            first = p99;
        last = p99;
        std::printf("%s %4d s: delay p50 %4d ms, p99 %4d ms, longest %5d ms; pictures shown %5.1f/s, frames dropped for "
                    "lateness %5.1f/s, frames in %5.1f/s\n",
                    label, t, h.Quantile(0.5), p99, h.Max(), double(cur.shown - prev.shown) / stepS,
                    double(cur.late - prev.late) / stepS, double(cur.in - prev.in) / stepS);
        std::fflush(stdout);
        prev = cur;
    }
    std::printf("%s whole run: delay p50 %d ms, p99 %d ms, longest %d ms\n", label, all.Quantile(0.5), all.Quantile(0.99),
                all.Max());
    return {first, last};
}

} // namespace

int main(int argc, char** argv)
{
    TuneAllocatorForManyThreads();   // as QV's main does
    int seconds = 300, n = 16, compare = 60, bound = -1;
    std::string size = "1280x720", cpus = "0,1";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--seconds")
            seconds = std::max(10, std::atoi(v.c_str()));
        else if (k == "--streams")
            n = std::clamp(std::atoi(v.c_str()), 1, 64);
        else if (k == "--size")
            size = v;
        else if (k == "--cpus")
            cpus = v;
        else if (k == "--compare")
            compare = std::max(0, std::atoi(v.c_str()));
        else if (k == "--bound")
            bound = std::max(0, std::atoi(v.c_str()));
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The RTSP test peer lies beside this program.
    if (!getenv("QV_TEST_BIN_DIR"))
        setenv("QV_TEST_BIN_DIR", std::filesystem::canonical("/proc/self/exe").parent_path().c_str(), 1);
    QTemporaryDir home;
    setenv("QV_HOME", (home.path() + "/").toUtf8().constData(), 1);
    std::filesystem::create_directories((home.path() + "/Config").toStdString());

    // The peer (the cameras) starts first, on every core; then this process is pinned.
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i) {
        args.push_back("--stream");
        args.push_back("/s" + std::to_string(i) + "=" + size + "@25:loop");
    }
    RtspPeerProcess peer;
    if (!peer.Start(0, args)) {
        std::printf("the RTSP test peer did not start\n");
        return 1;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    int pinned = 0;
    for (size_t p = 0; p < cpus.size();) {
        size_t e = cpus.find(',', p);
        CPU_SET(std::atoi(cpus.substr(p, e - p).c_str()), &set);
        ++pinned;
        p = e == std::string::npos ? cpus.size() : e + 1;
    }
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        std::printf("cannot pin to cores %s\n", cpus.c_str());
        return 1;
    }
    QApplication app(argc, argv);
    if (bound < 0)
        bound = MaxVideoDelayMs();
    std::printf("%d streams of %s at 25 fps on cores %s (%d), delay bound %d ms, %d s\n", n, size.c_str(), cpus.c_str(),
                pinned, bound, seconds);

    CStreamFetchCtrl sf;
    std::pair<int, int> growth;
    {
        Streams st(sf, peer, n, bound);
        Pump(5000);   // connect and settle
        st.ApplyBound();
        std::printf("renderers running: %d of %d\n", st.Rendering(), n);
        growth = Measure(st, seconds, 60 <= seconds ? 60 : seconds, "bound");
    }
    std::printf("growth of p99 from the first minute to the last: %+d ms (target: none); p99 of the last minute %d ms "
                "(target < 1000)\n",
                growth.second - growth.first, growth.second);
    if (compare > 0) {
        Streams st(sf, peer, n, 0);
        Pump(5000);
        st.ApplyBound();
        Measure(st, compare, std::min(compare, 20), "no bound");
    }
    return 0;
}
