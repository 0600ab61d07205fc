// Live-view load: 16 streams of 1280x720 at 25 fps (pre-encoded, served in a loop by the RTSP test
// peer) pulled, decoded and drawn into 16 windows of a 1920x1080 layout for N seconds; process CPU
// time against ffmpeg decoding the same 16 streams to null in the same run; then the same streams
// recorded while viewed, with the frames each recorder received against the frames found in its
// files. Then one 3840x2160 stream at 25 fps and 16 Mbit/s (every picture full of detail) shown in
// a 1920x1080 window: pictures drawn per second and CPU, against the CPU one decoding thread
// (ffmpeg) needs for it. Usage: media_bench [seconds=30] [streams=16] [all|16|4k]
#include "RtspPeerProcess.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "app/Settings.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "liveview/RelayVideoFeed.h"
#include "liveview/RtspEvents.h"
#include "relay/AviFileReader.h"
#include "platform/Process.h"
#include <QDir>
#include <atomic>
#include <cstring>
#include <mutex>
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

// Sees every frame the stream object hands on, in the same call that hands it to the recorder:
// while armed it notes each video picture's size and key flag, which is what the recorder received.
// A further part of a picture (the puller hands a late slice on with the picture's time) joins the
// picture, as the recorder writes one chunk per picture.
class FrameTap : public IRelayVideoFeed {
public:
    struct Seen { int size; bool key; double timeMs = 0; };
    bool HasAnswered() const override { return true; }
    void Answer(const VideoParamRecord*, const AudioParamRecord*) override {}
    // H.264: the first slice of the part has first_mb_in_slice 0 (its first header bit set).
    static bool StartsPicture(const unsigned char* p, int n)
    {
        for (int i = 0; i + 4 < n; ++i) {
            if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
            int t = p[i + 3] & 0x1F;
            if (t >= 1 && t <= 5) return (p[i + 4] & 0x80) != 0;
            i += 3;
        }
        return true;
    }
    void ReportFrame(bool bVideo, const unsigned char* pFrame, int nLen, const unsigned char* pInfo, int) override
    {
        if (!bVideo || !armed) return;
        FrameInfo fi; std::memcpy(&fi, pInfo, sizeof fi);
        std::lock_guard<std::mutex> l(m);
        if (!seen.empty() && seen.back().timeMs == fi.dTimeMs && !StartsPicture(pFrame, nLen)) seen.back().size += nLen;
        else seen.push_back({nLen, (fi.nFlags & 1) != 0, fi.dTimeMs});
    }
    void Close() override {}
    std::atomic<bool> armed{false};
    std::mutex m;
    std::vector<Seen> seen;
};

// Video chunk sizes and key flags of the record files of one folder, in name order.
static std::vector<FrameTap::Seen> ReadBack(const std::string& folder, int& files)
{
    std::vector<FrameTap::Seen> out;
    std::vector<unsigned char> buf(CAviFileReader::kMaxFrameSize);
    QStringList l = QDir(QString::fromStdString(folder)).entryList({"*.avi"}, QDir::Files, QDir::Name);
    files = int(l.size());
    for (auto& name : l) {
        CAviFileReader r;
        if (!r.Open((folder + name.toStdString()).c_str())) { printf("  %s%s cannot be read\n", folder.c_str(), name.toUtf8().constData()); continue; }
        int v, k, n;
        while ((n = r.ReadFrame(buf.data(), &v, &k)) > 0) if (v) out.push_back({n, k != 0});
        if (n == -3) printf("  %s%s: a chunk above the reader's limit\n", folder.c_str(), name.toUtf8().constData());
    }
    return out;
}

static void Pump(int ms) { auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); while (std::chrono::steady_clock::now() < end) { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); QThread::msleep(2); } }

// One 4K camera in one large window: the pictures drawn each second must keep up with the 25 the
// camera sends, which one decoding thread cannot (the figure printed first).
static int Bench4K(int secs)
{
    const std::string path = "/4k";
    RtspPeerProcess peer;
    if (!peer.Start(0, {"--stream", path + "=3840x2160@25:noaudio:loop:kbps=16000:pattern=snow:preset=veryfast"})) {
        printf("4K: peer failed\n");
        return 1;
    }
    double c0 = CpuChildren();
    pid_t pid = fork();
    if (pid == 0) {
        std::string url = peer.Url(path), t = std::to_string(secs);
        execl("/usr/bin/ffmpeg", "ffmpeg", "-v", "quiet", "-threads", "1", "-rtsp_transport", "tcp", "-i", url.c_str(), "-t",
              t.c_str(), "-an", "-f", "null", "-", (char*)nullptr);
        _exit(1);
    }
    waitpid(pid, nullptr, 0);
    double oneThread = (CpuChildren() - c0) / secs;

    CStreamFetchCtrl sf;
    QWidget top;
    top.resize(1920, 1080);
    top.show();
    QWidget* surface = new QWidget(&top);
    surface->setGeometry(0, 0, 1920, 1080);
    surface->show();
    CRtspEvents ev(nullptr, &sf);
    sf.Advise(&ev);
    int id = sf.StreamFetchAddStream(peer.Url(path).c_str(), "", "", 1);
    ev.SetMediaRenderMod(surface, 1);
    ev.SetStreamInfo(id, 1, 0, 0);
    Pump(5000);   // connect, settle, threads chosen
    auto stats = [&] { return ev.m_pMediaRender ? ev.m_pMediaRender->GetStats(ev.m_nRenderId) : RenderStats{}; };
    RenderStats s0 = stats();
    double q0 = CpuSelf();
    auto t0 = std::chrono::steady_clock::now();
    Pump(secs * 1000);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = CpuSelf() - q0;
    RenderStats s1 = stats();
    printf("4K stream 3840x2160@25, 16 Mbit/s, %d s, in a 1920x1080 window\n", secs);
    printf("  one decoding thread (ffmpeg) needs %.2f s of CPU per second of stream\n", oneThread);
    printf("  pictures drawn per second %.1f (target 25), decoded %.1f/s, frames in %.1f/s, dropped %lld\n",
           (s1.picturesShown - s0.picturesShown) / wall, (s1.videoDecoded - s0.videoDecoded) / wall,
           (s1.videoIn - s0.videoIn) / wall, (long long)(s1.videoDropped - s0.videoDropped));
    printf("  decoder threads %d (%s), picture %dx%d, p95 arrival->picture ready %.0f ms\n", s1.decoderThreads,
           s1.frameThreads ? "frame" : "slice", s1.width, s1.height, s1.latencyP95Ms);
    printf("  QV CPU %.2f s per second (pull, decode, scale, draw)\n", cpu / wall);
    sf.Unadvise(&ev);
    ev.StopAllThread();
    ev.CloseAllDecoder();
    return 0;
}

int main(int argc, char** argv)
{
    TuneAllocatorForManyThreads();   // as QV's main does
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int secs = argc > 1 ? atoi(argv[1]) : 30;
    int n = argc > 2 ? atoi(argv[2]) : 16;
    std::string parts = argc > 3 ? argv[3] : "all";
    if (parts == "4k")
        return Bench4K(secs);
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
    // Taps go on before either measurement, so that both carry their (small) cost.
    std::vector<FrameTap*> taps;
    for (auto& e : evs) { auto* t = new FrameTap; e->AttachRelaySession(t); taps.push_back(t); }   // the stream object owns it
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
    for (auto* t : taps) t->armed = true;
    for (size_t i = 0; i < evs.size(); ++i) evs[i]->StartManualRecord((folder + "s" + std::to_string(i) + "/").c_str());
    Pump(secs * 1000);
    double recCpu = CpuSelf() - r0;
    for (auto& e : evs) e->StopManualRecord();
    for (auto* t : taps) t->armed = false;
    printf("viewing+recording CPU: %.1f s, extra over viewing %.0f%% (target < 10%%)\n", recCpu, (recCpu / qvCpu - 1) * 100);
    // Frames written against frames received: each file's frames are found, in order, in what the
    // recorder received; frames before the first key frame are not recorded by design.
    long long recv = 0, written = 0, lost = 0, extra = 0, beforeKey = 0, afterLast = 0; int filesTotal = 0, equalStreams = 0, unflaggedStart = 0;
    for (size_t i = 0; i < evs.size(); ++i) {
        std::vector<FrameTap::Seen> got; { std::lock_guard<std::mutex> l(taps[i]->m); got = taps[i]->seen; }
        int files = 0;
        std::vector<FrameTap::Seen> file = ReadBack(folder + "s" + std::to_string(i) + "/", files);
        filesTotal += files;
        auto even = [](int n) { return n + (n & 1); };
        size_t s = 0;
        while (s < got.size() && !(file.size() && even(got[s].size) == file[0].size)) ++s;
        if (s < got.size() && !got[s].key) ++unflaggedStart;   // a file that starts with a later part of a key picture
        size_t a = s, b = 0; long long l = 0;
        while (a < got.size() && b < file.size()) { if (even(got[a].size) == file[b].size) ++b; else ++l; ++a; }
        long long r = (long long)(a - s), w = (long long)file.size();
        recv += r; written += w; lost += l; extra += (long long)(file.size() - b); beforeKey += (long long)s; afterLast += (long long)(got.size() - a);
        if (r == w && l == 0 && b == file.size()) ++equalStreams;
    }
    printf("recording: %d files; frames received by the recorder from each file's first frame to its last %lld, frames written %lld, equal %s (%d of %zu streams); lost %lld, not found in what was received %lld\n",
           filesTotal, recv, written, recv == written && lost == 0 && extra == 0 ? "yes" : "no", equalStreams, evs.size(), lost, extra);
    printf("  received before each file's first key frame (not recorded by design) %lld, after its last frame (at the stop) %lld\n", beforeKey, afterLast);
    printf("  files whose first chunk is a later part of a key picture, not a whole picture with its parameter sets: %d\n", unflaggedStart);
    for (auto& e : evs) { sf.Unadvise(e.get()); e->StopAllThread(); e->CloseAllDecoder(); }
    evs.clear();
    return parts == "all" ? Bench4K(secs) : 0;
}
