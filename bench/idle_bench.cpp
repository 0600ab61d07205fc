// What QV costs while nothing happens, on a real X display: QV's main window (wired as QV wires
// it) on the live page of an Xvfb screen of 1920x1080, (a) logged in with no camera, and (b) with
// one 1280x720 camera of the simulator (25 frames/s, RTSP over TCP) in the one-window layout,
// against ffmpeg decoding the same stream and (c) mpv showing it in a window of the same size on
// the same display, in turns for a few rounds. Each case
// runs in a process of its own (this program started again with --phase), so its CPU time is its
// own, and each is measured only once it runs steadily (ffmpeg's start-up, connection and stream
// probe cost about as much as 3 s of its decoding, and left in they made the decode look twice
// as dear at 10 s); the X server's CPU is printed beside it. Every case also counts the paints of every widget (an event filter on the
// application) and prints the five that paint most: a widget that paints more often than what it
// shows changes is a fault.
// Targets: idle under 1 % of a core; the one-window camera at most 1.5 times the decode.
// The bench starts its own Xvfb (package xvfb) on the first free display from :50, or uses the
// one given with --display (its server's CPU found through the display's lock file). mpv (package
// mpv) is the peer in (c); without it the case is left out. Run it inside a network namespace, as
// the tests run (the start-up device search of a client without cameras broadcasts):
//   unshare -n sh -c 'ip link set lo up; idle_bench [--seconds 10] [--rounds 3] [--display :N]'
#include "BenchCameras.h"
#include "BenchDevFile.h"
#include "BenchXvfb.h"
#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Settings.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ifaddrs.h>
#include <map>
#include <net/if.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <mutex>
#include <atomic>
#include <typeinfo>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kCamAddress = "127.0.5.1";
constexpr const char* kCamPassword = "bench-pw";

double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

double CpuSelf()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

// Page faults of this process so far (a fault costs a fresh page: a picture buffer mapped anew
// for every picture shows here).
long FaultsSelf()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt + u.ru_majflt;
}

// CPU seconds a thread has run so far, to the nanosecond (the first field of its schedstat); a
// thread of this process, or the main thread of another process (the X server runs on one).
// -1 when unknown.
double CpuOf(pid_t tid)
{
    if (tid <= 0)
        return -1;
    const std::string own = "/proc/self/task/" + std::to_string(tid) + "/schedstat";
    std::ifstream f(std::filesystem::exists(own) ? own : "/proc/" + std::to_string(tid) + "/schedstat");
    unsigned long long ns = 0;
    if (!(f >> ns))
        return -1;
    return double(ns) / 1e9;
}

// CPU seconds of each thread of this process so far, by thread id, with the thread's name.
std::map<int, std::pair<std::string, double>> ThreadCpu()
{
    std::map<int, std::pair<std::string, double>> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        const int tid = std::atoi(e.path().filename().c_str());
        std::ifstream comm(e.path() / "comm");
        std::string name;
        std::getline(comm, name);
        out[tid] = {name, CpuOf(tid)};
    }
    return out;
}

void PrintThreads(const std::map<int, std::pair<std::string, double>>& before,
                  const std::map<int, std::pair<std::string, double>>& after, double secs, bool uiIsMain)
{
    std::vector<std::pair<double, std::string>> v;
    for (const auto& [tid, e] : after) {
        auto it = before.find(tid);
        const double used = e.second - (it == before.end() ? 0.0 : it->second.second);
        std::string name = e.first;
        if (uiIsMain && tid == getpid())
            name += " (user interface)";
        if (used > 0)
            v.emplace_back(used, name);
    }
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::printf("  threads:");
    for (size_t i = 0; i < v.size() && i < 6; ++i)
        std::printf("%s %s %.2f %%", i ? "," : "", v[i].second.c_str(), 100.0 * v[i].first / secs);
    std::printf("\n");
}

bool OnlyLoopback()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool only = true;
    for (ifaddrs* a = list; a; a = a->ifa_next)
        if ((a->ifa_flags & IFF_UP) && !(a->ifa_flags & IFF_LOOPBACK))
            only = false;
    freeifaddrs(list);
    return only;
}

std::string Demangled(const char* name)
{
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && d ? d : name;
    std::free(d);
    return out;
}

// Counts the paint events of every widget and the timer events of every object of the
// user-interface thread. The counts are read by the measuring thread, hence the lock.
class EventCounter : public QObject {
public:
    bool eventFilter(QObject* obj, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && obj->isWidgetType())
            Count(m_paints, obj, 0);
        else if (e->type() == QEvent::Timer)
            Count(m_timers, obj, static_cast<QTimerEvent*>(e)->timerId());
        return false;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        for (auto* m : {&m_paints, &m_timers})
            for (auto& [key, entry] : *m)
                entry.count = 0;
    }
    // The widgets that painted most, as "class #id in parent class WxH".
    void PrintPaints(int n, double secs) { Print("paints", m_paints, n, secs); }
    // The objects whose timers fired most.
    void PrintTimers(int n, double secs) { Print("timer events", m_timers, n, secs); }

private:
    struct Entry {
        long count = 0;
        std::string what;
    };
    using Counts = std::map<std::pair<QObject*, int>, Entry>;
    void Count(Counts& counts, QObject* obj, int timerId)
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        Entry& entry = counts[{obj, timerId}];
        ++entry.count;
        if (entry.what.empty())
            entry.what = Describe(obj);
    }
    void Print(const char* what, const Counts& counts, int n, double secs)
    {
        std::vector<std::pair<long, std::string>> v;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            for (const auto& [key, entry] : counts)
                if (entry.count > 0)
                    v.emplace_back(entry.count, entry.what);
        }
        std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        long total = 0;
        for (const auto& e : v)
            total += e.first;
        std::printf("  %s: %.1f/s by %zu; the most frequent:\n", what, double(total) / secs, v.size());
        for (int i = 0; i < n && i < int(v.size()); ++i)
            std::printf("    %7.1f/s  %s\n", double(v[size_t(i)].first) / secs, v[size_t(i)].second.c_str());
    }
    static std::string Describe(QObject* o)
    {
        std::string what = Demangled(typeid(*o).name());
        if (!o->objectName().isEmpty())
            what += " #" + o->objectName().toStdString();
        if (!o->isWidgetType())
            return what;
        auto* w = static_cast<QWidget*>(o);
        if (QWidget* p = w->parentWidget())
            what += " in " + Demangled(typeid(*p).name());
        return what + " " + std::to_string(w->width()) + "x" + std::to_string(w->height());
    }
    std::mutex m_mtx;
    Counts m_paints;
    Counts m_timers;
};

int64_t PicturesShown(const DevInfoRecord& r)
{
    int64_t n = 0;
    for (CRtspEvents* ev : {r.pRtspEvent1, r.pRtspEvent2})
        if (ev && ev->m_pMediaRender)
            n = std::max<int64_t>(n, ev->m_pMediaRender->GetStats(ev->m_nRenderId).picturesShown);
    return n;
}

// Runs an event loop for `ms` (after `settleMs` more), with `atStart` and `atEnd` called on a
// thread of its own at the start and the end of the `ms`. The end is posted from that thread to
// this loop alone (a modal box of the program keeps running): a window that paints from its paint
// keeps the loop in one endless round of posted events, where no timer comes due. When the loop
// does not come back within 20 s of the request (longer than any box of the program stays up),
// the case is reported as stuck and the process ends.
void RunFor(int ms, const std::function<void()>& atStart = {}, const std::function<void()>& atEnd = {}, int settleMs = 0)
{
    QEventLoop loop;
    std::atomic<bool> back{false};
    std::thread stop([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
        if (atStart)
            atStart();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if (atEnd)
            atEnd();
        QMetaObject::invokeMethod(&loop, [&loop] { loop.exit(0); }, Qt::QueuedConnection);
        for (int i = 0; i < 2000 && !back; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!back) {
            std::printf("  the user-interface thread never came back to its event loop (it paints without end)\n");
            std::fflush(stdout);
            _exit(3);
        }
    });
    loop.exec();
    back = true;
    stop.join();
}

// Runs an event loop until `cond` holds (looked at every 100 ms, also while a modal box of the
// program runs its own loop) or `ms` pass.
bool RunUntil(const std::function<bool()>& cond, int ms)
{
    QEventLoop loop;
    QElapsedTimer t;
    t.start();
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (cond() || t.elapsed() > ms)
            loop.exit(0);
    });
    look.start(100);
    loop.exec();
    return cond();
}

// One case in this process: prints "RESULT <cpu seconds per second> <pictures per second>".
int RunPhase(const std::string& phase, int seconds, int cmdPort, int videoPort, pid_t xServer)
{
    TuneAllocatorForManyThreads();   // as QV's main does
    QTemporaryDir home;
    setenv("QV_HOME", (home.path() + "/").toUtf8().constData(), 1);
    setenv("QV_AUTOANSWER", "1", 1);
    std::filesystem::create_directories((home.path() + "/Config").toStdString());
    int argc = 1;
    char arg0[] = "idle_bench";
    char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);
    EventCounter paints;
    app.installEventFilter(&paints);

    const bool camera = phase == "camera";
    std::vector<DevInfoRecord> recs;
    if (camera) {
        DevInfoRecord r;
        r.DevType = 1;
        CopyText(r.DevId, kCamAddress);
        CopyText(r.DevName, "Cam-720p");
        CopyText(r.GroupName, "Default");
        CopyText(r.IPAddr, kCamAddress);
        CopyText(r.LoginName, "admin");
        CopyText(r.LoginPsw, kCamPassword);
        r.PtzPort = cmdPort;
        r.VideoPort = videoPort;
        r.RtpOverRtsp = 1;
        recs.push_back(r);
    }
    if (!WriteAndReloadDevFile(recs))
        return 1;
    g_nScreenWidth = 1920;
    g_nScreenHeight = 1080;
    g_nLayoutScreenHeight = 1080;
    g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
    CopyText(g_szLoginUser, "admin");
    ExitConfirm = 0;
    AutoSwitchStream = 1;
    if (camera)
        DefDisplayMode = 1;
    auto* dlg = new COrvaneDlg;
    dlg->Create();
    dlg->KillTimer(TIMER_START_WATCH);
    dlg->show();

    DevInfoRecord* dev = nullptr;
    if (!camera) {
        // Without a camera the main window first searches the network for 10 s under a count-down
        // box; the client is idle once that box has come and gone.
        bool seen = false;
        RunUntil(
            [&] {
                seen = seen || QGuiApplication::modalWindow() != nullptr;
                return seen && !QGuiApplication::modalWindow();
            },
            30000);
        std::printf("  the start-up search %s\n", seen ? "is over" : "did not show");
    }
    if (camera) {
        if (!RunUntil([] { return !g_lstDevInfo.empty() && g_lstDevInfo.front().Online == 1; }, 30000)) {
            std::printf("the camera did not come online\n");
            return 1;
        }
        dev = &g_lstDevInfo.front();
        CVideoManagerDlg* mgr = dlg->m_pVideoManagerDlg;
        mgr->SetDisplayMode(1, 0, 1);
        mgr->AddWatch(0, dev, 0, 0, 0, 1, 0, 1);
        if (!RunUntil([&] { return PicturesShown(*dev) >= 25; }, 30000)) {
            std::printf("the window shows no picture\n");
            return 1;
        }
    }
    // Settle (the first layouts, the device tree and the first pictures), then measure. The
    // figures are taken on the measuring thread, so that they come even when the loop is stuck.
    std::atomic<int64_t> shown0{0};
    double c0 = 0, x0 = 0, c1 = 0, x1 = 0, secs = 0;
    long f0 = 0, f1 = 0;
    std::map<int, std::pair<std::string, double>> threads0;
    std::chrono::steady_clock::time_point t0;
    RunFor(
        seconds * 1000,
        [&] {
            if (dev)
                shown0 = PicturesShown(*dev);
            paints.Reset();
            threads0 = ThreadCpu();
            x0 = CpuOf(xServer);
            c0 = CpuSelf();
            f0 = FaultsSelf();
            t0 = std::chrono::steady_clock::now();
        },
        [&] {
            c1 = CpuSelf();
            f1 = FaultsSelf();
            x1 = CpuOf(xServer);
            secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::printf("  QV: %.2f %% of a core over %.1f s, %.0f page faults/s", 100.0 * (c1 - c0) / secs, secs,
                        double(f1 - f0) / secs);
            if (x0 >= 0 && x1 >= 0)
                std::printf("; X server: %.2f %%", 100.0 * (x1 - x0) / secs);
            std::printf("\n");
            PrintThreads(threads0, ThreadCpu(), secs, true);
            paints.PrintPaints(5, secs);
            paints.PrintTimers(5, secs);
            std::fflush(stdout);
        },
        3000);
    const double pictures = dev ? double(PicturesShown(*dev) - shown0) / secs : 0;
    if (dev)
        std::printf("  pictures shown: %.1f/s\n", pictures);
    std::printf("RESULT %.6f %.3f\n", (c1 - c0) / secs, pictures);
    std::fflush(stdout);
    app.removeEventFilter(&paints);
    dlg->StopAndClose();
    delete dlg;
    return 0;
}

// Runs this program again for one case; its output is passed on and its RESULT line read.
bool RunChild(const std::string& self, const std::vector<std::string>& args, double& cpu, double& pictures)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        std::vector<char*> argv{const_cast<char*>(self.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(self.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    FILE* in = fdopen(fds[0], "r");
    char line[512];
    bool got = false;
    while (in && std::fgets(line, sizeof line, in)) {
        if (std::sscanf(line, "RESULT %lf %lf", &cpu, &pictures) == 2)
            got = true;
        else
            std::fputs(line, stdout);
        std::fflush(stdout);
    }
    if (in)
        std::fclose(in);
    int st = 0;
    waitpid(pid, &st, 0);
    return got && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// CPU seconds of every thread of another process so far (their schedstat); -1 when it is gone.
double CpuOfProcess(pid_t pid)
{
    std::error_code ec;
    double sum = 0;
    bool any = false;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream f(e.path() / "schedstat");
        unsigned long long ns = 0;
        if (f >> ns) {
            sum += double(ns) / 1e9;
            any = true;
        }
    }
    return any ? sum : -1;
}

// Another program's CPU seconds per second (all of its threads), and the X server's beside it,
// over `seconds`, measured as QV is: once it runs steadily (its start, the connection and the
// stream probe left out). The program is ended afterwards; -1 when it ended before.
struct PeerCost {
    double cpu = -1;
    double xServer = -1;
};

PeerCost RunPeer(const std::vector<std::string>& args, int seconds, pid_t xServer, const std::string& display = {})
{
    constexpr int kSettle = 3;
    PeerCost cost;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);   // never outlives the bench
        if (getppid() != parent)
            _exit(1);
        if (!display.empty())
            setenv("DISPLAY", display.c_str(), 1);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(kSettle));
    const double c0 = CpuOfProcess(pid), x0 = CpuOf(xServer);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double c1 = CpuOfProcess(pid), x1 = CpuOf(xServer);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    int st = 0;
    const bool ran = waitpid(pid, &st, WNOHANG) == 0;
    if (ran) {
        kill(pid, SIGTERM);
        for (int i = 0; i < 50 && waitpid(pid, &st, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (kill(pid, 0) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
        }
    }
    if (!ran || c0 < 0 || c1 < 0)
        return cost;
    cost.cpu = (c1 - c0) / wall;
    if (x0 >= 0 && x1 >= 0)
        cost.xServer = (x1 - x0) / wall;
    return cost;
}

// ffmpeg decodes the stream with one thread, as QV decodes a 720p stream, to nowhere.
double FfmpegDecode(const std::string& url, int seconds)
{
    return RunPeer({"ffmpeg", "-nostdin", "-v", "quiet", "-threads", "1", "-rtsp_transport", "tcp", "-i", url, "-an", "-f",
                    "null", "-"},
                   seconds, -1)
        .cpu;
}

// mpv (package mpv) shows the stream as QV's one window does: one decoding thread, no hardware,
// software output to X (its scaler and XShm) in a window of the size QV draws the picture at, every
// picture shown.
constexpr int kWindowWidth = 1672, kWindowHeight = 940;

PeerCost MpvShow(const std::string& url, int seconds, pid_t xServer, const std::string& display)
{
    return RunPeer({"mpv", "--no-config", "--really-quiet", "--no-terminal", "--no-audio", "--hwdec=no",
                    "--vd-lavc-threads=1", "--vo=x11", "--framedrop=no", "--rtsp-transport=tcp", "--osd-level=0",
                    "--geometry=" + std::to_string(kWindowWidth) + "x" + std::to_string(kWindowHeight) + "+0+0", url},
                   seconds, xServer, display);
}

bool HaveProgram(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        if (access((dirs.substr(at, end - at) + "/" + name).c_str(), X_OK) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

// The X server of a display that was given: the pid in its lock file; -1 when unknown.
pid_t XServerOf(const std::string& display)
{
    if (display.size() < 2 || display[0] != ':')
        return -1;
    std::ifstream lock("/tmp/.X" + std::to_string(std::atoi(display.c_str() + 1)) + "-lock");
    long pid = -1;
    return lock >> pid && pid > 0 ? pid_t(pid) : -1;
}

} // namespace

int main(int argc, char** argv)
{
    RestartWithAllocatorSettings(argv);   // as QV's main does
    int seconds = 10;
    int rounds = 3;
    std::string display, phase;
    int cmdPort = 0, videoPort = 0;
    pid_t xServer = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--seconds")
            seconds = std::clamp(std::atoi(v.c_str()), 2, 600);
        else if (k == "--rounds")
            rounds = std::clamp(std::atoi(v.c_str()), 1, 20);
        else if (k == "--display")
            display = v;
        else if (k == "--phase")
            phase = v;
        else if (k == "--ports")
            std::sscanf(v.c_str(), "%d,%d", &cmdPort, &videoPort);
        else if (k == "--xpid")
            xServer = std::atoi(v.c_str());
        else {
            std::fprintf(stderr, "usage: idle_bench [--seconds 10] [--rounds 3] [--display :N]\n");
            return 2;
        }
    }
    if (!phase.empty()) {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        return RunPhase(phase, seconds, cmdPort, videoPort, xServer);
    }
    if (!OnlyLoopback()) {
        std::fprintf(stderr, "run idle_bench inside a network namespace with loopback only:\n"
                             "  unshare -n sh -c 'ip link set lo up; idle_bench'\n");
        return 2;
    }

    // The camera runs in a process of its own, started before anything else.
    DevSimDeviceConfig c;
    c.address = kCamAddress;
    c.cmdPort = 0;
    c.videoPort = 0;
    c.rtsp = true;
    c.rtspMainWidth = 1280;
    c.rtspMainHeight = 720;
    c.password = kCamPassword;
    BenchCameras cams;
    if (!cams.Start({c})) {
        std::fprintf(stderr, "the simulated camera did not start\n");
        return 1;
    }
    const BenchCameras::Ports ports = cams.Devices().front();

    BenchXvfb xserver;
    pid_t xvfb = -1;
    if (display.empty()) {
        if (!xserver.Start()) {
            std::fprintf(stderr, "no X display: Xvfb did not start\n");
            return 1;
        }
        display = xserver.Display();
        xvfb = xserver.Pid();
    } else {
        xvfb = XServerOf(display);
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    self[n] = 0;
    const std::string secs = std::to_string(seconds);
    const std::string portArg = std::to_string(ports.cmdPort) + "," + std::to_string(ports.videoPort);
    std::printf("QV's main window on X display %s (1920x1080), %d s per case\n", display.c_str(), seconds);
    std::fflush(stdout);

    int rc = 0;
    double idleCpu = -1, pictures = 0, dummy = 0;
    std::printf("(a) logged in, live page, no camera\n");
    std::fflush(stdout);
    if (!RunChild(self, {"--phase", "idle", "--seconds", secs, "--display", display, "--xpid", std::to_string(xvfb)}, idleCpu,
                  dummy))
        rc = 1;

    const std::string url = std::string("rtsp://admin:") + kCamPassword + "@" + kCamAddress + ":" +
                            std::to_string(ports.videoPort) + "/mpeg4";
    // The decode, the camera and mpv take turns, a few rounds: on a shared machine either one alone
    // can read 30 % off, and the median of the rounds' ratios is what is printed as the figure.
    const bool mpv = HaveProgram("mpv");
    if (!mpv)
        std::printf("mpv is not installed (package mpv): no peer beside the camera\n");
    std::vector<double> ratios, camCpus, mpvRatios, mpvCpus;
    for (int round = 1; round <= rounds; ++round) {
        const double decode = FfmpegDecode(url, seconds);
        std::printf("round %d of %d: ffmpeg decoding the camera's 1280x720 stream (one thread, RTSP over TCP): %.2f %% "
                    "of a core\n",
                    round, rounds, 100.0 * decode);
        std::printf("(b) one 1280x720 camera in the one-window layout\n");
        std::fflush(stdout);
        double camCpu = -1;
        if (!RunChild(self,
                      {"--phase", "camera", "--seconds", secs, "--display", display, "--ports", portArg, "--xpid",
                       std::to_string(xvfb)},
                      camCpu, pictures))
            rc = 1;
        if (camCpu >= 0 && decode > 0) {
            std::printf("round %d: %.2f times the decode\n", round, camCpu / decode);
            ratios.push_back(camCpu / decode);
            camCpus.push_back(camCpu);
        }
        if (mpv) {
            const PeerCost m = MpvShow(url, seconds, xvfb, display);
            std::printf("(c) mpv showing the stream in a %dx%d window (one decoding thread, software output to X): ",
                        kWindowWidth, kWindowHeight);
            if (m.cpu < 0) {
                std::printf("did not run\n");
                rc = 1;
            } else {
                std::printf("%.2f %% of a core", 100.0 * m.cpu);
                if (m.xServer >= 0)
                    std::printf("; X server: %.2f %%", 100.0 * m.xServer);
                if (decode > 0) {
                    std::printf("; %.2f times the decode", m.cpu / decode);
                    mpvRatios.push_back(m.cpu / decode);
                    mpvCpus.push_back(m.cpu);
                }
                std::printf("\n");
            }
        }
        std::fflush(stdout);
    }

    if (idleCpu >= 0)
        std::printf("idle: %.2f %% of a core (target under 1 %%)\n", 100.0 * idleCpu);
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    if (!ratios.empty())
        std::printf("one-window camera: %.2f %% of a core, %.2f times the decode (median of %zu rounds, from %.2f to "
                    "%.2f; target at most 1.5); %.1f pictures/s\n",
                    100.0 * median(camCpus), median(ratios), ratios.size(),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                    pictures);
    if (!mpvRatios.empty())
        std::printf("mpv in the same window: %.2f %% of a core, %.2f times the decode (median of %zu rounds, from %.2f "
                    "to %.2f)\n",
                    100.0 * median(mpvCpus), median(mpvRatios), mpvRatios.size(),
                    *std::min_element(mpvRatios.begin(), mpvRatios.end()),
                    *std::max_element(mpvRatios.begin(), mpvRatios.end()));
    std::fflush(stdout);
    return rc;
}
