// Relay fan-out: one 1280x720 25 fps camera stream (pre-encoded, served in a loop by the RTSP test
// peer) pulled by QV's stream object and read by 64 relay library nodes in a child process through
// QV's relay server (the main window's handlers and the relay library) for N seconds. Prints the
// server's CPU with the pull alone and with the readers, the difference per reader in % of a core,
// frames handed on and received per reader, the delay of the frames at the readers (p99 above the
// fastest frame), the sessions at the peer, and the peer's own cost per RTSP reader for reference.
// Then one reader stalls 5 s: the others' losses, the server's memory growth.
// Usage: relay_bench [seconds=30] [readers=64]
#include "RtspPeerProcess.h"
#include "app/Globals.h"
#include "app/Md5.h"
#include "app/Settings.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "components/xr/XR.h"
#include "components/xr/XrLibrary.h"
#include "devices/DevLinkObjects.h"
#include "liveview/RtspEvents.h"
#include "mainwnd/OrvaneDlg.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/Wnd.h"

#include <QApplication>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char kMac[] = "02-00-00-00-00-0B";
const char kAddr[] = "127.0.0.1";

double CpuSelf()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}
long RssKb()
{
    std::ifstream f("/proc/self/status");
    std::string l;
    while (std::getline(f, l))
        if (l.rfind("VmRSS:", 0) == 0)
            return std::atol(l.c_str() + 6);
    return 0;
}
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// CPU seconds of a process by its /proc stat line.
double CpuOf(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(f, s);
    size_t p = s.rfind(')');
    if (p == std::string::npos)
        return 0;
    std::istringstream in(s.substr(p + 2));
    std::string field;
    unsigned long long ut = 0, st = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14)
            ut = std::stoull(field);
        if (i == 15)
            st = std::stoull(field);
    }
    return double(ut + st) / double(sysconf(_SC_CLK_TCK));
}

// The RTSP peer: the child of this process running qv_rtsp_peer.
pid_t FindPeer()
{
    DIR* d = opendir("/proc");
    pid_t found = -1;
    while (dirent* e = d ? readdir(d) : nullptr) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
        std::string s;
        std::getline(f, s);
        size_t p = s.rfind(')');
        if (p == std::string::npos || s.find("(qv_rtsp_peer)") == std::string::npos)
            continue;
        std::istringstream in(s.substr(p + 2));
        std::string state;
        pid_t ppid = 0;
        in >> state >> ppid;
        if (ppid == getpid())
            found = pid;
    }
    if (d)
        closedir(d);
    return found;
}

// TCP connections established to a local port (each RTSP session holds one).
int SessionsAt(int port)
{
    std::ifstream f("/proc/net/tcp");
    std::string l;
    std::getline(f, l);
    int n = 0;
    while (std::getline(f, l)) {
        std::istringstream in(l);
        std::string slot, local, remote, state;
        in >> slot >> local >> remote >> state;
        const size_t c = local.find(':');
        if (c != std::string::npos && std::stoi(local.substr(c + 1), nullptr, 16) == port && state == "01")
            ++n;
    }
    return n;
}

int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

void Pump(double seconds)
{
    const double end = Now() + seconds;
    while (Now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

// ---- the readers' process ----

class NullWindow : public CWnd {};

struct ReaderStats {
    std::mutex m;
    std::atomic<bool> stall{false};
    long frames = 0;        // pictures (parts of one picture share its time)
    long lost = 0;          // frames missing between received ones
    uint32_t lastSeq = 0;
    double lastTime = -1;
    bool counting = false;   // losses count once the reader is past its first frame
    double frameDelayMin = 1e9;
    std::vector<double> delays;   // arrival minus the frame's own time, seconds
    std::vector<std::pair<double, double>> arrivals;   // (frame time ms, arrival s)
    double timeBase = -1;
};

int OnFrame(const char*, int, int, int nMedia, const unsigned char*, int nLen, const void* pInfo, void* ctx)
{
    auto* st = static_cast<ReaderStats*>(ctx);
    if (st->stall.load()) {
        // A reader that stops reading: its node's thread sleeps, its socket fills.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        st->stall = false;
    }
    if (nMedia != 0 || nLen <= 0 || !pInfo)
        return 1;
    const auto* fi = static_cast<const RelayFrameInfo*>(pInfo);
    std::lock_guard<std::mutex> lock(st->m);
    if (st->counting && fi->nSequence > st->lastSeq + 1)
        st->lost += fi->nSequence - st->lastSeq - 1;
    st->counting = true;
    st->lastSeq = fi->nSequence;
    // A picture's delay is that of its first part.
    if (fi->dTimeMs == st->lastTime)
        return 1;
    st->lastTime = fi->dTimeMs;
    ++st->frames;
    const double now = Now();
    const double d = now - fi->dTimeMs / 1000.0;
    st->delays.push_back(d);
    st->arrivals.push_back({fi->dTimeMs, now});
    st->frameDelayMin = std::min(st->frameDelayMin, d);
    return 1;
}

int RunReaders(int port, int count, const char* digest)
{
    NullWindow win;
    std::vector<std::shared_ptr<CXrLibrary>> libs;
    std::vector<std::unique_ptr<ReaderStats>> stats;
    const std::string key = std::string(kMac) + ":" + kAddr;
    for (int i = 0; i < count; ++i) {
        auto lib = CXrLibrary::Create();
        lib->SetMsgWnd(win.GetSafeHwnd());
        const long node = lib->Login(kAddr, port, "admin", digest);
        if (node <= 0) {
            std::printf("login %d refused\n", i);
            std::fflush(stdout);
            return 1;
        }
        stats.push_back(std::make_unique<ReaderStats>());
        lib->SetRealDataCallback(&OnFrame, key.c_str(), 1, 0, stats.back().get());
        lib->InviteDeviceVideo(node, key.c_str(), 1, 0);
        libs.push_back(lib);
    }
    auto allGetFrames = [&] {
        for (auto& s : stats) {
            std::lock_guard<std::mutex> lock(s->m);
            if (s->frames < 5)
                return false;
        }
        return true;
    };
    const double t0 = Now();
    while (!allGetFrames() && Now() - t0 < 30)
        Pump(0.05);
    std::printf("ready\n");
    std::fflush(stdout);
    // Orders from the parent on stdin: "mark" (counts restart), "stall", "report".
    std::string line;
    char buf[64];
    std::string pending;
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    for (;;) {
        Pump(0.02);
        ssize_t n = read(0, buf, sizeof buf);
        if (n == 0)
            break;
        if (n > 0)
            pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (line == "mark") {
                for (auto& s : stats) {
                    std::lock_guard<std::mutex> lock(s->m);
                    s->frames = s->lost = 0;
                    s->delays.clear();
                    s->arrivals.clear();
                }
            } else if (line == "stall") {
                stats[0]->stall = true;
            } else if (line == "report") {
                long fmin = 1L << 30, fsum = 0, lost = 0;
                // Two views of the delay: the spread the fan-out adds (a picture's arrival at a
                // reader against its first arrival at any reader), and each reader's delay from the
                // camera's own clock with the clocks' drift fitted out, above its smallest.
                std::map<double, double> first;
                std::vector<double> jitter;
                for (size_t i = 0; i < stats.size(); ++i) {
                    std::lock_guard<std::mutex> lock(stats[i]->m);
                    if (i > 0) {
                        fmin = std::min(fmin, stats[i]->frames);
                        fsum += stats[i]->frames;
                        lost += stats[i]->lost;
                    }
                    const auto& a = stats[i]->arrivals;
                    for (const auto& [t, at] : a) {
                        auto it = first.find(t);
                        if (it == first.end() || at < it->second)
                            first[t] = at;
                    }
                    // The reader that stalls in the second window is not one that keeps up.
                    if (a.size() < 2 || i == 0)
                        continue;
                    double sx = 0, sy = 0, sxx = 0, sxy = 0;
                    for (const auto& [t, at] : a) {
                        const double x = (t - a.front().first) / 1000.0, y = at - t / 1000.0;
                        sx += x;
                        sy += y;
                        sxx += x * x;
                        sxy += x * y;
                    }
                    const double n = double(a.size());
                    const double slope = (n * sxx - sx * sx) != 0 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0;
                    const double icpt = (sy - slope * sx) / n;
                    std::vector<double> res;
                    for (const auto& [t, at] : a)
                        res.push_back(at - t / 1000.0 - (icpt + slope * (t - a.front().first) / 1000.0));
                    const double lo = *std::min_element(res.begin(), res.end());
                    for (double r : res)
                        jitter.push_back(r - lo);
                }
                std::vector<double> spread;
                for (size_t i = 1; i < stats.size(); ++i) {
                    std::lock_guard<std::mutex> lock(stats[i]->m);
                    for (const auto& [t, at] : stats[i]->arrivals)
                        spread.push_back(at - first[t]);
                }
                auto p99 = [](std::vector<double>& v) {
                    std::sort(v.begin(), v.end());
                    return v.empty() ? 0.0 : v[std::min(v.size() - 1, v.size() * 99 / 100)] * 1000;
                };
                if (stats.size() == 1)
                    fmin = fsum = 0;
                std::printf("report %ld %ld %ld %.3f %.3f %ld %ld\n", fmin, stats.size() > 1 ? fsum / long(stats.size() - 1) : 0,
                            lost, p99(spread), p99(jitter), stats[0]->frames, stats[0]->lost);
                std::fflush(stdout);
            } else if (line == "quit") {
                for (auto& l : libs)
                    l->Shutdown();
                return 0;
            }
        }
    }
    for (auto& l : libs)
        l->Shutdown();
    return 0;
}

// ---- the server's process ----

struct Child {
    pid_t pid = -1;
    int in = -1;    // its stdin
    int out = -1;   // its stdout
    std::string buf;
    bool ReadLine(std::string& line, double seconds)
    {
        const double end = Now() + seconds;
        while (Now() < end) {
            size_t nl = buf.find('\n');
            if (nl != std::string::npos) {
                line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                return true;
            }
            char b[256];
            ssize_t n = read(out, b, sizeof b);
            if (n > 0)
                buf.append(b, static_cast<size_t>(n));
            else if (n == 0)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
        return false;
    }
    void Say(const char* s) { (void)!write(in, s, std::strlen(s)); }
};

Child StartReaders(int port, int count, const char* digest)
{
    int toChild[2], fromChild[2];
    Child c;
    if (pipe(toChild) != 0 || pipe(fromChild) != 0)
        return c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
            close(fd);
        const std::string p = std::to_string(port), n = std::to_string(count);
        execl("/proc/self/exe", "relay_bench", "--readers", p.c_str(), n.c_str(), digest, (char*)nullptr);
        _exit(1);
    }
    close(toChild[0]);
    close(fromChild[1]);
    c.in = toChild[1];
    c.out = fromChild[0];
    fcntl(c.out, F_SETFL, fcntl(c.out, F_GETFL) | O_NONBLOCK);
    return c;
}

// The peer's CPU per RTSP reader: ffmpeg copies the stream to nothing, `n` times at once.
double PeerCostPerReader(RtspPeerProcess& peer, pid_t peerPid, int n, int secs)
{
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) {
        pid_t p = fork();
        if (p == 0) {
            const std::string url = peer.Url("/mpeg4"), t = std::to_string(secs + 2);
            execl("/usr/bin/ffmpeg", "ffmpeg", "-v", "quiet", "-rtsp_transport", "tcp", "-i", url.c_str(), "-t", t.c_str(),
                  "-c", "copy", "-f", "null", "-", (char*)nullptr);
            _exit(1);
        }
        pids.push_back(p);
    }
    Pump(2);
    const double c0 = CpuOf(peerPid), t0 = Now();
    Pump(secs);
    const double perSecond = (CpuOf(peerPid) - c0) / (Now() - t0);
    for (pid_t p : pids) {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
    }
    return perSecond;
}

} // namespace

int main(int argc, char** argv)
{
    TuneAllocatorForManyThreads();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 4 && std::strcmp(argv[1], "--readers") == 0)
        return RunReaders(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    const int secs = argc > 1 ? std::atoi(argv[1]) : 30;
    const int readers = argc > 2 ? std::atoi(argv[2]) : 64;

    RtspPeerProcess peer;
    if (!peer.Start(0, {"--stream", "/mpeg4=1280x720@25:loop"})) {
        std::printf("peer failed\n");
        return 1;
    }
    const pid_t peerPid = FindPeer();

    // QV's side: the camera's record with its two stream objects, the relay server in the main
    // window's handlers, the relay library listening on loopback.
    char digest[33];
    Md5HexUpper("bench", digest);
    CopyText(g_szLoginUser, "admin");
    CopyText(g_szLoginPsw, digest);
    g_pStreamFetchCtrl = new CStreamFetchCtrl;
    DevInfoRecord rec;
    rec.DevType = 1;
    rec.Online = 1;
    CopyText(rec.DevName, "Bench");
    CopyText(rec.DevId, kAddr);
    CopyText(rec.IPAddr, kAddr);
    rec.VideoPort = peer.Port();
    g_lstDevInfo.assign(1, rec);
    DevInfoRecord& R = g_lstDevInfo.front();
    R.pRtspEvent1 = new CRtspEvents(nullptr, g_pStreamFetchCtrl);
    R.pRtspEvent2 = new CRtspEvents(nullptr, g_pStreamFetchCtrl);
    g_pStreamFetchCtrl->Advise(R.pRtspEvent1);
    g_pStreamFetchCtrl->Advise(R.pRtspEvent2);
    auto dlg = std::make_unique<COrvaneDlg>();
    CopyText(dlg->m_szLocalMac, kMac);
    XR_Init();
    XR_SetMsgWnd(dlg->GetSafeHwnd());
    XR_SetNodeMac(kMac);
    const int port = FreePort();
    if (XR_StartXR(kAddr, port, readers + 8, readers + 8) != 1) {
        std::printf("relay server failed\n");
        return 1;
    }
    // The pull of a shown channel, before any reader.
    const std::string url = peer.Url("/mpeg4");
    const int id = g_pStreamFetchCtrl->StreamFetchAddStream(url.c_str(), "", "", 0);
    R.lStreamId1 = id;
    R.pRtspEvent1->SetStreamInfo(id, 1, 0, 0);
    Pump(3);

    const long rss0 = RssKb();
    double c0 = CpuSelf(), t0 = Now(), p0 = CpuOf(peerPid);
    Pump(secs);
    const double alone = (CpuSelf() - c0) / (Now() - t0);
    const double peerOne = (CpuOf(peerPid) - p0) / (Now() - t0);

    Child child = StartReaders(port, readers, digest);
    std::string line;
    if (child.pid <= 0 || !child.ReadLine(line, 120) || line != "ready") {
        std::printf("readers failed: %s\n", line.c_str());
        return 1;
    }
    Pump(2);
    child.Say("mark\n");
    const long rss1 = RssKb();
    c0 = CpuSelf();
    t0 = Now();
    Pump(secs);
    const double wall = Now() - t0;
    const double withReaders = (CpuSelf() - c0) / wall;
    child.Say("report\n");
    if (!child.ReadLine(line, 30))
        return 1;
    long fmin = 0, favg = 0, lost = 0, stalledFrames = 0, stalledLost = 0;
    double spread99 = 0, p99 = 0;
    std::sscanf(line.c_str(), "report %ld %ld %ld %lf %lf %ld %ld", &fmin, &favg, &lost, &spread99, &p99, &stalledFrames,
                &stalledLost);
    const int rtspSessions = SessionsAt(peer.Port());
    const int relayConns = SessionsAt(port);

    std::printf("relay fan-out: 1280x720@25 pulled once, %d relay readers in a child process, %d s\n", readers, secs);
    std::printf("  server CPU, pull alone: %.2f %% of a core; with %d readers: %.2f %%\n", alone * 100, readers,
                withReaders * 100);
    std::printf("  per reader: %.3f %% of a core (target <= 0.2 %%)\n", (withReaders - alone) * 100 / readers);
    std::printf("  frames of the camera in the window: about %.0f; received per reader: min %ld, mean %ld; lost by "
                "readers that keep up %ld (target 0)\n",
                wall * 25, fmin, favg, lost);
    std::printf("  delay added by the fan-out (a picture at a reader against its first arrival at any reader): p99 %.1f ms\n", spread99);
    std::printf("  delay from the camera's clock to the readers, drift fitted out, above its smallest (the RTSP pull's own pacing included): p99 %.1f ms (target < 20 ms)\n", p99);
    std::printf("  relay connections at the server %d; RTSP sessions at the peer %d (target 1)\n", relayConns,
                rtspSessions);
    std::printf("  server memory with readers: +%.1f MiB\n", (rss1 - rss0) / 1024.0);

    // One reader stalls for 5 s.
    child.Say("mark\n");
    Pump(0.5);
    const long rssBefore = RssKb();
    long rssPeak = rssBefore;
    child.Say("stall\n");
    for (int i = 0; i < 40; ++i) {
        Pump(0.25);
        rssPeak = std::max(rssPeak, RssKb());
    }
    child.Say("report\n");
    if (!child.ReadLine(line, 30))
        return 1;
    std::sscanf(line.c_str(), "report %ld %ld %ld %lf %lf %ld %ld", &fmin, &favg, &lost, &spread99, &p99, &stalledFrames,
                &stalledLost);
    std::printf("one reader stalls 5 s (10 s window):\n");
    std::printf("  the others: min %ld frames each, lost %ld (target 0), p99 delay %.1f ms (fan-out %.1f ms)\n", fmin, lost, p99, spread99);
    std::printf("  the stalled reader: %ld frames, %ld missing (dropped for it to the next key frame)\n", stalledFrames,
                stalledLost);
    std::printf("  server memory growth during the stall: %.1f MiB (peak)\n", (rssPeak - rssBefore) / 1024.0);
    child.Say("quit\n");
    close(child.in);
    waitpid(child.pid, nullptr, 0);

    // The peer's own cost per RTSP reader, for reference.
    const double peerNine = PeerCostPerReader(peer, peerPid, 8, std::min(secs, 10));
    std::printf("reference: the RTSP peer's CPU with 1 reader %.2f %%, with 9 readers %.2f %%: %.3f %% of a core per "
                "RTSP reader\n",
                peerOne * 100, peerNine * 100, (peerNine - peerOne) * 100 / 8);

    XR_StopXR();
    R.pRtspEvent1->CloseRelaySession();
    for (CRtspEvents* e : {R.pRtspEvent1, R.pRtspEvent2}) {
        g_pStreamFetchCtrl->Unadvise(e);
        e->StopAllThread();
        delete e;
    }
    g_lstDevInfo.clear();
    dlg.reset();
    XR_Release();
    return 0;
}
