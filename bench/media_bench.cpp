// Live-view load: 16 streams of 1280x720 at 25 fps (pre-encoded, served in a loop by the RTSP test
// peer) pulled, decoded and drawn into 16 windows of a 1920x1080 layout for N seconds; process CPU
// time against ffmpeg decoding the same 16 streams to null in the same run; then the same streams
// recorded while viewed. Usage: media_bench [seconds=30] [streams=16]
#include "RtspPeerProcess.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "app/Settings.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "liveview/RtspEvents.h"
#include <QApplication>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

static double CpuSelf() { rusage u; getrusage(RUSAGE_SELF, &u); return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6; }
static double CpuChildren() { rusage u; getrusage(RUSAGE_CHILDREN, &u); return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6; }
static long RssKb() { std::ifstream f("/proc/self/status"); std::string l; while (std::getline(f, l)) if (l.rfind("VmRSS:", 0) == 0) return std::atol(l.c_str() + 6); return 0; }

static void Pump(int ms) { auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); while (std::chrono::steady_clock::now() < end) { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); QThread::msleep(2); } }

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int secs = argc > 1 ? atoi(argv[1]) : 30;
    int n = argc > 2 ? atoi(argv[2]) : 16;
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i) { args.push_back("--stream"); args.push_back("/s" + std::to_string(i) + "=1280x720@25:loop"); }
    RtspPeerProcess peer;
    if (!peer.Start(0, args)) { printf("peer failed\n"); return 1; }
    Pump(500);
    // Baseline: ffmpeg decoding the 16 streams to null, in one process each.
    double c0 = CpuChildren();
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) {
        pid_t p = fork();
        if (p == 0) {
            std::string url = peer.Url("/s" + std::to_string(i)); std::string t = std::to_string(secs);
            execl("/usr/bin/ffmpeg", "ffmpeg", "-v", "quiet", "-threads", "1", "-rtsp_transport", "udp", "-i", url.c_str(), "-t", t.c_str(), "-an", "-f", "null", "-", (char*)nullptr);
            _exit(1);
        }
        pids.push_back(p);
    }
    for (pid_t p : pids) waitpid(p, nullptr, 0);
    double ffCpu = CpuChildren() - c0;

    // QV: puller, stream objects, renderers.
    CStreamFetchCtrl sf;
    QWidget top; top.resize(1920, 1080); top.show();
    std::vector<std::unique_ptr<CRtspEvents>> evs;
    std::vector<QWidget*> surfaces;
    long rss0 = RssKb();
    for (int i = 0; i < n; ++i) {
        QWidget* s = new QWidget(&top); s->setGeometry((i % 4) * 480, (i / 4) * 270, 480, 270); s->show(); surfaces.push_back(s);
        auto ev = std::make_unique<CRtspEvents>(nullptr, &sf);
        sf.Advise(ev.get());
        int id = sf.StreamFetchAddStream(peer.Url("/s" + std::to_string(i)).c_str(), "", "", 0);
        ev->SetMediaRenderMod(s, 1);
        ev->SetStreamInfo(id, 1, 0, 0);
        evs.push_back(std::move(ev));
    }
    Pump(3000);   // connect and settle
    auto stats = [&](int64_t& in, int64_t& shown, int64_t& dropped, double& p95max) {
        in = shown = dropped = 0; p95max = 0;
        for (auto& e : evs) if (e->m_pMediaRender) { RenderStats st = e->m_pMediaRender->GetStats(e->m_nRenderId); in += st.videoIn; shown += st.picturesShown; dropped += st.videoDropped; p95max = std::max(p95max, st.latencyP95Ms); }
    };
    int64_t in0, sh0, dr0; double p; stats(in0, sh0, dr0, p);
    double q0 = CpuSelf();
    auto t0 = std::chrono::steady_clock::now();
    Pump(secs * 1000);
    double qvCpu = CpuSelf() - q0;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    int64_t in1, sh1, dr1; stats(in1, sh1, dr1, p);
    long rss1 = RssKb();
    printf("streams %d x 1280x720@25, %d s\n", n, secs);
    printf("ffmpeg decode-to-null CPU: %.1f s\n", ffCpu);
    printf("QV pull+decode+draw CPU:   %.1f s (wall %.1f s)\n", qvCpu, wall);
    printf("CPU ratio %.2fx (target <= 1.25x)\n", qvCpu / ffCpu);
    printf("frames in %lld, pictures shown %lld, dropped %lld (target 0), p95 arrival->picture ready (worst stream) %.1f ms (target < 40 ms)\n", (long long)(in1 - in0), (long long)(sh1 - sh0), (long long)(dr1 - dr0), p);
    printf("resident memory per stream: %.1f MiB\n", (rss1 - rss0) / 1024.0 / n);
    // Recording while viewing.
    double r0 = CpuSelf();
    char tmpl[] = "/tmp/qv-media-bench-XXXXXX";
    std::string folder = std::string(mkdtemp(tmpl)) + "/";
    for (auto& e : evs) e->StartManualRecord(folder.c_str());
    Pump(secs * 1000);
    double recCpu = CpuSelf() - r0;
    for (auto& e : evs) e->StopManualRecord();
    printf("viewing+recording CPU: %.1f s, extra over viewing %.0f%% (target < 10%%)\n", recCpu, (recCpu / qvCpu - 1) * 100);
    for (auto& e : evs) { sf.Unadvise(e.get()); e->StopAllThread(); e->CloseAllDecoder(); }
    evs.clear();
    return 0;
}
