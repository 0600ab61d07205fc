// Relay fan-out: one 1280x720 25 fps stream of the RTSP test peer (pre-encoded, served in a loop)
// pulled by QV's stream object and forwarded by the main window's relay server to N library nodes
// (64 by default) that run in a child process, for S seconds (30 by default). Prints the server
// process's CPU with the pull alone and with the readers, the difference per reader in % of one
// core, frames handed on and received per reader, frames lost, the latency from the hand-over to
// the relay library to a reader's callback (p50/p99/max), sessions at the peer; then one reader
// stalls 5 s: the others' losses and the server's memory growth; then 300 connections that never
// log in are opened and held while the readers play and the camera records: the readers' losses,
// the server's open files and relay connections before, at most during and after the login
// deadline, and the recording's bytes per second before and during; last, for reference, what
// the peer itself spends per RTSP reader. Each target is printed beside its figure.
// Usage: relay_bench [seconds=30] [readers=64] [stall seconds=5] [never-logged-in connections=300]
// Run it inside a network namespace with loopback up, pinned to the measurement cores:
//   unshare -n sh -c 'ip link set lo up; taskset -c 0,1 relay_bench'
#include "LoopbackPort.h"
#include "RtspPeerProcess.h"

#include "app/DevInfoRecord.h"
#include "app/Globals.h"
#include "app/Md5.h"
#include "app/Settings.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "components/xr/XR.h"
#include "components/xr/XrLibrary.h"
#include "devices/DevLinkObjects.h"
#include "liveview/RelayVideoFeed.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoWnd.h"
#include "mainwnd/OrvaneDlg.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <new>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMaxReaders = 256;
constexpr int kRing = 4096;         // hand-over times of the last frames
constexpr int kBinUs = 20;          // latency histogram: 20 us bins up to 200 ms
constexpr int kBins = 10000;
constexpr const char* kMac = "02-00-00-00-0B-01";
constexpr const char* kPassword = "bench-pw";

int64_t NowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// What the server process and the readers' process share (an anonymous shared mapping made
// before the fork; both read CLOCK_MONOTONIC, so times compare across them).
struct ReaderState {
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> lost{0};        // video sequence numbers skipped
    std::atomic<uint64_t> unmatched{0};   // frames without a hand-over time (before the tap)
    std::atomic<int64_t> lastSeq{-1};
    std::atomic<int> stalled{0};          // 1 while its callback sleeps, 2 after
};
struct Shared {
    std::atomic<int> go{0}, stop{0};
    std::atomic<int> port{0};
    std::atomic<int> readers{0};
    std::atomic<int> loggedIn{0}, loginFailed{0};
    std::atomic<int> stallReader{-1};
    std::atomic<int> stallMs{5000};
    std::atomic<int> flooded{0};   // connections the flooding process holds open
    char key[64] = {};
    char digest[40] = {};
    // Video frames the stream object handed to the relay session, and when.
    std::atomic<uint64_t> handed{0};
    std::atomic<uint64_t> head{0};
    struct Slot {
        std::atomic<double> pts{-1};
        std::atomic<int64_t> ns{0};
    } ring[kRing];
    std::atomic<int> histOn{0};
    std::atomic<uint32_t> hist[kBins + 1];
    ReaderState r[kMaxReaders];
};
Shared* g_sh = nullptr;

void AddLatency(int64_t ns)
{
    if (!g_sh->histOn.load(std::memory_order_relaxed))
        return;
    int64_t bin = ns / 1000 / kBinUs;
    g_sh->hist[std::clamp<int64_t>(bin, 0, kBins)].fetch_add(1, std::memory_order_relaxed);
}

// ---- the readers' process ----

struct ReaderCtx {
    int index;
    ReaderState* st;
};

int OnFrame(const char*, int, int, int nMedia, const unsigned char*, int nLen, const void* pInfo, void* ctx)
{
    const int64_t now = NowNs();
    auto* c = static_cast<ReaderCtx*>(ctx);
    if (nMedia != 0 || nLen <= 0 || !pInfo)
        return 1;
    const auto* info = static_cast<const RelayFrameInfo*>(pInfo);
    ReaderState& st = *c->st;
    // The hand-over time of this frame: its picture time among the last ones handed on.
    const uint64_t head = g_sh->head.load(std::memory_order_acquire);
    int64_t handed = 0;
    for (uint64_t i = 0; i < std::min<uint64_t>(head, kRing); ++i) {
        const Shared::Slot& s = g_sh->ring[(head - 1 - i) % kRing];
        if (s.pts.load(std::memory_order_relaxed) == info->dTimeMs) {
            handed = s.ns.load(std::memory_order_relaxed);
            break;
        }
    }
    if (handed > 0)
        AddLatency(now - handed);
    else
        st.unmatched.fetch_add(1, std::memory_order_relaxed);
    const int64_t last = st.lastSeq.exchange(info->nSequence, std::memory_order_relaxed);
    if (last >= 0 && int64_t(info->nSequence) > last + 1)
        st.lost.fetch_add(uint64_t(int64_t(info->nSequence) - last - 1), std::memory_order_relaxed);
    st.frames.fetch_add(1, std::memory_order_relaxed);
    // A reader told to stall stops reading: its library's network thread sleeps in here.
    if (g_sh->stallReader.load() == c->index) {
        g_sh->stallReader = -1;
        st.stalled = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(g_sh->stallMs.load()));
        st.stalled = 2;
    }
    return 1;
}

int ReadersMain()
{
    while (!g_sh->go.load()) {
        if (getppid() == 1)
            return 1;
        usleep(10000);
    }
    const int n = g_sh->readers;
    std::vector<std::shared_ptr<CXrLibrary>> libs;
    std::vector<long> nodes;
    std::vector<ReaderCtx> ctx(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        ctx[size_t(i)] = {i, &g_sh->r[i]};
        auto lib = CXrLibrary::Create();
        const long node = lib->Login("127.0.0.1", g_sh->port, "admin", g_sh->digest);
        if (node <= 0) {
            ++g_sh->loginFailed;
            lib->Shutdown();
            continue;
        }
        ++g_sh->loggedIn;
        lib->SetRealDataCallback(&OnFrame, g_sh->key, 1, 0, &ctx[size_t(i)]);
        lib->InviteDeviceVideo(node, g_sh->key, 1, 0);
        libs.push_back(lib);
        nodes.push_back(node);
    }
    while (!g_sh->stop.load() && getppid() != 1)
        usleep(20000);
    for (auto& l : libs)
        l->Shutdown();
    return 0;
}

// ---- the server process ----

// Sits between the stream object and the relay server's session: notes when each video frame is
// handed on, then hands it on.
class HandOverTap : public IRelayVideoFeed {
public:
    explicit HandOverTap(IRelayVideoFeed* inner) : m_inner(inner) {}
    ~HandOverTap() override { delete m_inner; }
    bool HasAnswered() const override { return m_inner->HasAnswered(); }
    void Answer(const VideoParamRecord* v, const AudioParamRecord* a) override { m_inner->Answer(v, a); }
    void ReportFrame(bool bVideo, const unsigned char* p, int n, const unsigned char* info, int infoLen) override
    {
        if (bVideo && info && infoLen >= kFrameInfoLen) {
            double pts;
            std::memcpy(&pts, info + 8, sizeof pts);
            const uint64_t h = g_sh->head.load(std::memory_order_relaxed);
            Shared::Slot& s = g_sh->ring[h % kRing];
            s.pts.store(-1, std::memory_order_relaxed);
            s.ns.store(NowNs(), std::memory_order_relaxed);
            s.pts.store(pts, std::memory_order_release);
            g_sh->head.store(h + 1, std::memory_order_release);
            g_sh->handed.fetch_add(1, std::memory_order_relaxed);
        }
        m_inner->ReportFrame(bVideo, p, n, info, infoLen);
    }
    void Close() override { m_inner->Close(); }

private:
    IRelayVideoFeed* m_inner;
};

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

// Name and CPU seconds (user + system) of a /proc stat file.
bool ReadStat(const std::string& path, std::string& name, double& cpu, int* ppid = nullptr)
{
    std::ifstream f(path);
    std::string s;
    if (!std::getline(f, s))
        return false;
    const auto open = s.find('('), close = s.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return false;
    name = s.substr(open + 1, close - open - 1);
    std::istringstream rest(s.substr(close + 2));
    std::vector<std::string> fields;
    std::string v;
    while (rest >> v)
        fields.push_back(v);
    if (fields.size() < 13)
        return false;
    if (ppid)
        *ppid = std::atoi(fields[1].c_str());
    const double tick = double(sysconf(_SC_CLK_TCK));
    cpu = (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / tick;
    return true;
}

// CPU seconds of this process's threads, summed by thread name.
std::map<std::string, double> ThreadCpu()
{
    std::map<std::string, double> out;
    DIR* d = opendir("/proc/self/task");
    if (!d)
        return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string name;
        double cpu;
        if (ReadStat(std::string("/proc/self/task/") + e->d_name + "/stat", name, cpu))
            out[name] += cpu;
    }
    closedir(d);
    return out;
}

pid_t ChildNamed(const std::string& want)
{
    DIR* d = opendir("/proc");
    pid_t found = 0;
    while (dirent* e = d ? readdir(d) : nullptr) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::string name;
        double cpu;
        int ppid = 0;
        if (ReadStat(std::string("/proc/") + e->d_name + "/stat", name, cpu, &ppid) && ppid == getpid() && name == want)
            found = pid;
    }
    if (d)
        closedir(d);
    return found;
}

double ProcessCpu(pid_t pid)
{
    std::string name;
    double cpu = 0;
    ReadStat("/proc/" + std::to_string(pid) + "/stat", name, cpu);
    return cpu;
}

// Established TCP connections whose local port is `port` (the RTSP sessions the peer serves, the
// relay server's readers), and the most unsent bytes one of them holds.
int ServedSessions(int port, long* maxUnsent = nullptr)
{
    int n = 0;
    if (maxUnsent)
        *maxUnsent = 0;
    for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream f(file);
        std::string line;
        std::getline(f, line);
        while (std::getline(f, line)) {
            std::istringstream s(line);
            std::string sl, local, remote, state, queues;
            s >> sl >> local >> remote >> state >> queues;
            const auto colon = local.rfind(':');
            if (colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port || state != "01")
                continue;
            ++n;
            if (maxUnsent)
                *maxUnsent = std::max(*maxUnsent, std::stol(queues.substr(0, queues.find(':')), nullptr, 16));
        }
    }
    return n;
}

void Pump(int ms, const std::function<void()>& each = {})
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (each)
            each();
        QThread::msleep(2);
    }
}

// `look` at most every 100 ms, however often the result is called: reading the process's and the
// socket tables costs the server's threads too.
std::function<void()> Every100Ms(std::function<void()> look)
{
    auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    return [look = std::move(look), last]() mutable {
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(100))
            return;
        last = now;
        look();
    };
}

bool PumpUntil(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

double Percentile(const std::vector<uint32_t>& h, double q)
{
    uint64_t total = 0;
    for (uint32_t v : h)
        total += v;
    if (!total)
        return NAN;
    const uint64_t want = uint64_t(std::ceil(q * double(total)));
    uint64_t acc = 0;
    for (size_t i = 0; i < h.size(); ++i) {
        acc += h[i];
        if (acc >= want)
            return double(i + 1) * kBinUs / 1000.0;   // the bin's upper edge, in ms
    }
    return double(h.size()) * kBinUs / 1000.0;
}

int OpenFiles()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n - 1;   // the directory being read
}

uint64_t FolderBytes(const std::string& dir)
{
    uint64_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::end(it);
         it.increment(ec))
        if (it->is_regular_file(ec))
            n += it->file_size(ec);
    return n;
}

// The flooding process (forked from a threaded one: system calls only): `n` connections to the
// relay server that never log in and never read, held open until it is ended.
int FloodMain(int port, int n)
{
    static int fds[4096];
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < n && i < 4096; ++i) {
        fds[i] = socket(AF_INET, SOCK_STREAM, 0);
        if (fds[i] < 0 || connect(fds[i], reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
            return 1;
        ++g_sh->flooded;
    }
    for (;;)
        pause();
}

struct Snap {
    double cpu;
    double peerCpu;
    uint64_t handed;
    std::vector<uint64_t> frames, lost, unmatched;
    std::map<std::string, double> threads;
    std::chrono::steady_clock::time_point t;
};

Snap Take(int n, pid_t peer)
{
    Snap s;
    s.t = std::chrono::steady_clock::now();
    s.cpu = CpuSelf();
    s.peerCpu = peer > 0 ? ProcessCpu(peer) : 0;
    s.handed = g_sh->handed;
    for (int i = 0; i < n; ++i) {
        s.frames.push_back(g_sh->r[i].frames);
        s.lost.push_back(g_sh->r[i].lost);
        s.unmatched.push_back(g_sh->r[i].unmatched);
    }
    s.threads = ThreadCpu();
    return s;
}

void PrintThreads(const Snap& a0, const Snap& a1, const Snap& b0, const Snap& b1, double secsA, double secsB)
{
    std::map<std::string, std::pair<double, double>> rows;
    for (auto& [k, v] : a1.threads)
        rows[k].first = (v - (a0.threads.count(k) ? a0.threads.at(k) : 0)) / secsA;
    for (auto& [k, v] : b1.threads)
        rows[k].second = (v - (b0.threads.count(k) ? b0.threads.at(k) : 0)) / secsB;
    std::printf("  server threads, %% of a core (pull alone -> with readers):\n");
    for (auto& [k, v] : rows)
        if (v.first > 0.0005 || v.second > 0.0005)
            std::printf("    %-16s %6.2f -> %6.2f\n", k.c_str(), v.first * 100, v.second * 100);
}

// Connections that never log in, opened all at once and held while the readers play and the
// camera records.
void FloodCase(int port, int n, int flood, CRtspEvents* ev, pid_t peer, const std::string& recDir)
{
    std::filesystem::create_directories(recDir);
    const bool recording = ev->StartManualRecord(recDir.c_str()) > 0;
    Pump(3000);   // the record file is under way
    const int fds0 = OpenFiles(), conns0 = ServedSessions(port);
    int fdsMax = fds0, connsMax = conns0;
    auto watch = Every100Ms([&] {
        fdsMax = std::max(fdsMax, OpenFiles());
        connsMax = std::max(connsMax, ServedSessions(port));
    });
    const uint64_t rec0 = FolderBytes(recDir);
    const auto t0 = std::chrono::steady_clock::now();
    Pump(5000, watch);
    const uint64_t rec1 = FolderBytes(recDir);
    const auto t1 = std::chrono::steady_clock::now();
    const Snap s0 = Take(n, peer);

    g_sh->flooded = 0;
    const pid_t pid = fork();
    if (pid == 0)
        _exit(FloodMain(port, flood));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_sh->flooded < flood && std::chrono::steady_clock::now() < end)
        Pump(20, watch);
    const int opened = g_sh->flooded;
    // The login deadline (5 s after the greeting) passes, and a little more.
    Pump(6500, watch);
    const int fds1 = OpenFiles(), conns1 = ServedSessions(port);
    const uint64_t rec2 = FolderBytes(recDir);
    const auto t2 = std::chrono::steady_clock::now();
    const Snap s1 = Take(n, peer);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ev->StopManualRecord();

    uint64_t lost = 0, fewest = UINT64_MAX;
    for (int i = 0; i < n; ++i) {
        lost += s1.lost[size_t(i)] - s0.lost[size_t(i)];
        fewest = std::min(fewest, s1.frames[size_t(i)] - s0.frames[size_t(i)]);
    }
    const double before = double(rec1 - rec0) / 1024 / std::chrono::duration<double>(t1 - t0).count();
    const double during = double(rec2 - rec1) / 1024 / std::chrono::duration<double>(t2 - t1).count();
    const double wall = std::chrono::duration<double>(t2 - t1).count();
    std::printf("%d connections that never log in, opened at once (%d opened) and held, %d readers playing, %.1f s:\n", flood,
                opened, n, wall);
    std::printf("  frames lost by the readers: %llu (target 0) %s; fewest frames one reader received: %llu\n",
                (unsigned long long)lost, lost == 0 ? "met" : "MISSED", (unsigned long long)fewest);
    std::printf("  server's open files: %d before, %d at most, %d after the login deadline (target: back to %d) %s\n", fds0,
                fdsMax, fds1, fds0, fds1 <= fds0 ? "met" : "MISSED");
    std::printf("  relay connections at the server: %d before, %d at most (target at most %d), %d after %s\n", conns0,
                connsMax, conns0 + 32, conns1, connsMax <= conns0 + 32 && conns1 == conns0 ? "met" : "MISSED");
    std::printf("  recording: %s, %.0f KiB/s before, %.0f KiB/s during (target: goes on) %s\n",
                recording ? "manual record file of the camera" : "DID NOT START", before, during,
                recording && during >= 0.8 * before && during > 0 ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const int secs = argc > 1 ? std::clamp(std::atoi(argv[1]), 2, 3600) : 30;
    const int n = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, kMaxReaders) : 64;
    const int stallSecs = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 600) : 5;
    const int flood = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, 4096) : 300;

    QTemporaryDir home;
    const std::string homePath = home.path().toStdString() + "/";
    setenv("QV_HOME", homePath.c_str(), 1);
    std::filesystem::create_directories(homePath + "Config");
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    g_sh = new (mem) Shared;
    g_sh->readers = n;
    g_sh->stallMs = stallSecs * 1000;
    Md5HexUpper(kPassword, g_sh->digest);
    std::snprintf(g_sh->key, sizeof g_sh->key, "%s:127.0.0.1", kMac);

    // The readers' process is forked before this one starts any thread.
    const pid_t readersPid = fork();
    if (readersPid == 0)
        _exit(ReadersMain());

    TuneAllocatorForManyThreads();   // as QV's main does
    QApplication app(argc, argv);

    RtspPeerProcess peer;
    if (!peer.Start(0, {"--stream", "/mpeg4=1280x720@25:noaudio:loop"})) {
        std::printf("the RTSP test peer did not start\n");
        kill(readersPid, SIGTERM);
        return 1;
    }
    const pid_t peerPid = ChildNamed("qv_rtsp_peer");

    // The server: the main window's relay handlers, the operator logged in, one camera whose
    // stream object pulls the main stream (as a window or a recording would).
    CopyText(g_szLoginUser, "admin");
    CopyText(g_szLoginPsw, g_sh->digest);
    auto dlg = std::make_unique<COrvaneDlg>();
    CopyText(dlg->m_szLocalMac, kMac);
    CStreamFetchCtrl sf;
    g_pStreamFetchCtrl = &sf;
    {
        DevInfoRecord r;
        r.DevType = 1;
        CopyText(r.DevId, "127.0.0.1");
        CopyText(r.DevName, "Gate");
        CopyText(r.GroupName, "Default");
        CopyText(r.IPAddr, "127.0.0.1");
        r.VideoPort = peer.Port();
        r.Online = 1;
        GiveStreamObjects(r);
        g_lstDevInfo.push_back(r);
    }
    DevInfoRecord& cam = g_lstDevInfo.front();
    CRtspEvents* ev = cam.pRtspEvent1;
    const std::string url = BuildStreamAddress(cam, cam);
    const int id = sf.StreamFetchAddStream(url.c_str(), "", "", cam.RtpOverRtsp);
    if (id <= 0) {
        std::printf("the stream puller refused %s\n", url.c_str());
        kill(readersPid, SIGTERM);
        return 1;
    }
    cam.lStreamId1 = id;
    ev->SetStreamInfo(id, 1, 0, 0);
    ev->m_nDevType = cam.DevType;
    CopyText(ev->m_szDevId, cam.DevId);

    XR_Init();
    XR_SetMsgWnd(dlg->GetSafeHwnd());
    XR_SetNodeMac(kMac);
    const int port = FreeLoopbackPort();
    if (XR_StartXR("127.0.0.1", port, 16, n + 8) != 1) {
        std::printf("the relay server did not start on port %d\n", port);
        kill(readersPid, SIGTERM);
        return 1;
    }
    if (!PumpUntil([&] { return ev->m_bPollRun && ev->m_VideoParam.szCodec[0] != 0; }, 15000)) {
        std::printf("the stream object got no stream from %s\n", url.c_str());
        kill(readersPid, SIGTERM);
        return 1;
    }
    Pump(3000);   // settle

    std::printf("relay fan-out: 1280x720@25 (pre-encoded, looped) from the RTSP test peer, %d readers in a child process, %d s\n",
                n, secs);
    // The pull alone, the relay server listening.
    const Snap a0 = Take(0, peerPid);
    Pump(secs * 1000);
    const Snap a1 = Take(0, peerPid);
    const double wallA = std::chrono::duration<double>(a1.t - a0.t).count();
    const double cpuA = (a1.cpu - a0.cpu) / wallA;
    const double peerRateOne = (a1.peerCpu - a0.peerCpu) / wallA;

    // The readers log in and ask for the channel; the tap goes in once the relay session is there.
    g_sh->port = port;
    g_sh->go = 1;
    auto hasSession = [&] {
        std::lock_guard<std::recursive_mutex> lock(ev->m_csLock);
        return ev->m_pRelaySession != nullptr;
    };
    if (!PumpUntil(hasSession, 30000)) {
        std::printf("no relay session after 30 s (logged in %d, refused %d)\n", g_sh->loggedIn.load(), g_sh->loginFailed.load());
        g_sh->stop = 1;
        waitpid(readersPid, nullptr, 0);
        return 1;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(ev->m_csLock);
        ev->m_pRelaySession = new HandOverTap(ev->m_pRelaySession);
    }
    auto allReceive = [&] {
        if (g_sh->loggedIn + g_sh->loginFailed < n)
            return false;
        for (int i = 0; i < n; ++i)
            if (g_sh->r[i].frames < 25)
                return false;
        return true;
    };
    if (!PumpUntil(allReceive, 60000)) {
        int receiving = 0;
        for (int i = 0; i < n; ++i)
            receiving += g_sh->r[i].frames > 0;
        std::printf("not every reader receives after 60 s: logged in %d, refused %d, receiving %d\n",
                    g_sh->loggedIn.load(), g_sh->loginFailed.load(), receiving);
    }
    Pump(3000);   // settle

    // With the readers.
    for (auto& b : g_sh->hist)
        b = 0;
    g_sh->histOn = 1;
    int sessions = -1;
    const Snap b0 = Take(n, peerPid);
    Pump(secs * 1000, [&] {
        if (sessions < 0 && std::chrono::steady_clock::now() - b0.t > std::chrono::seconds(secs / 2))
            sessions = ServedSessions(peer.Port());
    });
    const Snap b1 = Take(n, peerPid);
    g_sh->histOn = 0;
    const double wallB = std::chrono::duration<double>(b1.t - b0.t).count();
    const double cpuB = (b1.cpu - b0.cpu) / wallB;
    std::vector<uint32_t> hist(kBins + 1);
    for (int i = 0; i <= kBins; ++i)
        hist[size_t(i)] = g_sh->hist[i];
    uint64_t recvMin = UINT64_MAX, recvMax = 0, recvSum = 0, lost = 0, unmatched = 0;
    for (int i = 0; i < n; ++i) {
        const uint64_t f = b1.frames[size_t(i)] - b0.frames[size_t(i)];
        recvMin = std::min(recvMin, f);
        recvMax = std::max(recvMax, f);
        recvSum += f;
        lost += b1.lost[size_t(i)] - b0.lost[size_t(i)];
        unmatched += b1.unmatched[size_t(i)] - b0.unmatched[size_t(i)];
    }
    const double perReader = (cpuB - cpuA) / n * 100;
    std::printf("server CPU, pull alone:     %.2f %% of a core (%.1f s)\n", cpuA * 100, wallA);
    std::printf("server CPU, %d readers:     %.2f %% of a core (%.1f s)\n", n, cpuB * 100, wallB);
    std::printf("per reader:                 %.3f %% of a core (target <= 0.2 %%) %s\n", perReader,
                perReader <= 0.2 ? "met" : "MISSED");
    PrintThreads(a0, a1, b0, b1, wallA, wallB);
    std::printf("frames handed on:           %llu (%.1f/s)\n", (unsigned long long)(b1.handed - b0.handed),
                double(b1.handed - b0.handed) / wallB);
    std::printf("frames received per reader: %.1f average, %llu fewest, %llu most\n", double(recvSum) / n,
                (unsigned long long)recvMin, (unsigned long long)recvMax);
    std::printf("frames lost by readers:     %llu (target 0) %s\n", (unsigned long long)lost, lost == 0 ? "met" : "MISSED");
    const double p99 = Percentile(hist, 0.99);
    std::printf("latency hand-over -> reader: p50 %.2f ms, p99 %.2f ms (target < 20 ms) %s, max %.2f ms; frames without a time %llu\n",
                Percentile(hist, 0.50), p99, p99 < 20 ? "met" : "MISSED", Percentile(hist, 1.0),
                (unsigned long long)unmatched);
    std::printf("sessions at the peer:       %d (target 1) %s\n", sessions, sessions == 1 ? "met" : "MISSED");

    // One reader stalls; the others must not notice.
    const long rss0 = RssKb();
    long rssMax = rss0, unsentMax = 0;
    auto watch = Every100Ms([&] {
        rssMax = std::max(rssMax, RssKb());
        long unsent = 0;
        ServedSessions(port, &unsent);
        unsentMax = std::max(unsentMax, unsent);
    });
    const Snap c0 = Take(n, peerPid);
    g_sh->stallReader = 0;
    const bool stalled = PumpUntil([&] { watch(); return g_sh->r[0].stalled.load() == 2; }, (stallSecs + 10) * 1000);
    Pump(3000, watch);
    const Snap c1 = Take(n, peerPid);
    uint64_t othersLost = 0;
    for (int i = 1; i < n; ++i)
        othersLost += c1.lost[size_t(i)] - c0.lost[size_t(i)];
    std::printf("one reader stalls %d s%s:\n", stallSecs, stalled ? "" : " (its stall did not end in time)");
    std::printf("  frames lost by the %d others: %llu (target 0) %s\n", n - 1, (unsigned long long)othersLost,
                othersLost == 0 ? "met" : "MISSED");
    std::printf("  the stalled reader, over the stall and the 3 s after: %llu frames received of %llu handed on, %llu skipped to the next key frame\n",
                (unsigned long long)(c1.frames[0] - c0.frames[0]), (unsigned long long)(c1.handed - c0.handed),
                (unsigned long long)(c1.lost[0] - c0.lost[0]));
    std::printf("  most unsent bytes in one reader's server socket: %.0f KiB; reader connections at the server after: %d of %d\n",
                unsentMax / 1024.0, ServedSessions(port), g_sh->loggedIn.load());
    std::printf("  server memory: %.1f MiB before, %.1f MiB at most during and after (growth %.1f MiB)\n", rss0 / 1024.0,
                rssMax / 1024.0, (rssMax - rss0) / 1024.0);

    FloodCase(port, n, flood, ev, peerPid, homePath + "Record");

    g_sh->stop = 1;
    waitpid(readersPid, nullptr, 0);

    // For reference: what the peer spends per RTSP reader (copying readers that decode nothing).
    const int k = 8;
    const int refSecs = std::min(secs, 10);
    if (peerPid > 0) {
        const double p0 = ProcessCpu(peerPid);
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<pid_t> pids;
        for (int i = 0; i < k; ++i) {
            const pid_t p = fork();
            if (p == 0) {
                const std::string t = std::to_string(refSecs);
                execl("/usr/bin/ffmpeg", "ffmpeg", "-v", "quiet", "-rtsp_transport", "tcp", "-i", url.c_str(), "-t",
                      t.c_str(), "-c", "copy", "-f", "null", "-", static_cast<char*>(nullptr));
                _exit(127);
            }
            pids.push_back(p);
        }
        // The server keeps its own pull meanwhile.
        PumpUntil([&] {
            for (pid_t& p : pids)
                if (p > 0 && waitpid(p, nullptr, WNOHANG) == p)
                    p = 0;
            return std::all_of(pids.begin(), pids.end(), [](pid_t p) { return p == 0; });
        }, (refSecs + 20) * 1000);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double rate = (ProcessCpu(peerPid) - p0) / wall;
        std::printf("for reference, the RTSP test peer: %.2f %% of a core with one reader, %.3f %% per further RTSP reader (%d readers, %.1f s)\n",
                    peerRateOne * 100, (rate - peerRateOne) / k * 100, k, wall);
    }

    XR_StopXR();
    XR_Release();
    sf.Unadvise(cam.pRtspEvent1);
    sf.Unadvise(cam.pRtspEvent2);
    for (CRtspEvents* e : {cam.pRtspEvent1, cam.pRtspEvent2}) {
        e->StopAllThread();
        e->CloseAllDecoder();
    }
    dlg.reset();
    return 0;
}
