// Memory while cameras come and go, in QV itself: the main window with its device tree and video
// manager, wired as QV wires them, shows 16 simulator cameras (sub streams over RTSP; the cameras
// run in a process of their own) in the 16-window layout; every 20 s one camera drops (its ports
// and connections close) and returns 5 s later, camera after camera. Every minute: resident
// memory, open files and threads of this process, the heap in use and the heap kept free (malloc's
// counts: a leak grows the first, fragmentation the second), and how many drops the windows came
// back from. Resident memory is also given as the lowest reading of the minute (read every 250 ms:
// pictures in flight move one reading by megabytes), split into anonymous, file and shared pages,
// and its anonymous part into the main thread's heap, the other threads' heaps (malloc's arenas,
// counted beside) and the rest (blocks mapped on their own, stacks).
// At the end: the growth of resident memory after the first 5 minutes. Target: under 1 MB.
// The main window is shown on a real X display, as an operator sees it: an Xvfb the bench starts
// (package xvfb), or the platform named by QT_QPA_PLATFORM (offscreen draws nothing).
// Usage: media_soak_bench [--minutes 30] [--period 20] [--away 5] [--cameras 16]
// Run it inside a network namespace: unshare -n sh -c 'ip link set lo up; media_soak_bench'.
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
#include "platform/Text.h"
#include "platform/Process.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstring>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long StatusKb(const char* key)
{
    std::ifstream f("/proc/self/status");
    std::string l;
    while (std::getline(f, l))
        if (l.rfind(key, 0) == 0)
            return std::atol(l.c_str() + std::strlen(key));
    return -1;
}

int Count(const char* dir)
{
    int n = 0;
    for (auto it = std::filesystem::directory_iterator(dir); it != std::filesystem::directory_iterator(); ++it)
        ++n;
    return n;
}

// The lowest resident memory seen since the last reset: pictures in flight (blocks of their own
// mapping) move a single reading by a megabyte or two either way, the lowest one much less.
long g_rssLowest = -1;
Clock::time_point g_nextRssLook;

void LookAtRss()
{
    if (Clock::now() < g_nextRssLook)
        return;
    g_nextRssLook = Clock::now() + std::chrono::milliseconds(250);
    const long rss = StatusKb("VmRSS:");
    if (g_rssLowest < 0 || rss < g_rssLowest)
        g_rssLowest = rss;
}

void Pump(int ms)
{
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
        LookAtRss();
    }
}

// Resident anonymous memory by kind, from /proc/self/smaps: the main thread's heap, the other
// threads' heaps (glibc aligns each to 64 MiB) and the rest (blocks mapped on their own, stacks).
struct AnonSplit {
    double mainHeap = 0, threadHeaps = 0, rest = 0;
};

AnonSplit SplitAnon()
{
    AnonSplit r;
    std::ifstream f("/proc/self/smaps");
    std::string l;
    double* cur = nullptr;
    while (std::getline(f, l)) {
        unsigned long lo = 0, hi = 0;
        char perms[8] = {};
        unsigned long long off = 0;
        char dev[16] = {};
        unsigned long inode = 0;
        int pathAt = 0;
        if (std::sscanf(l.c_str(), "%lx-%lx %7s %llx %15s %lu %n", &lo, &hi, perms, &off, dev, &inode, &pathAt) >= 6) {
            const std::string path = pathAt > 0 ? l.substr(size_t(pathAt)) : std::string();
            if (path == "[heap]")
                cur = &r.mainHeap;
            else if (!path.empty() || inode != 0)
                cur = nullptr;
            else
                cur = lo % (64ul << 20) == 0 ? &r.threadHeaps : &r.rest;
            continue;
        }
        if (cur && l.rfind("Rss:", 0) == 0)
            *cur += std::atof(l.c_str() + 4) / 1024.0;
    }
    return r;
}

bool PumpUntil(const std::function<bool()>& cond, int ms)
{
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (cond())
            return true;
        Pump(50);
    }
    return cond();
}

// The allocator's arenas in use (each thread that allocates has one, up to the arena limit).
int Arenas()
{
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    if (!f)
        return -1;
    malloc_info(0, f);
    std::fclose(f);
    int n = 0;
    for (const char* p = buf; (p = std::strstr(p, "<heap nr=")) != nullptr; ++p)
        ++n;
    std::free(buf);
    return n;
}

int64_t PicturesShown(const DevInfoRecord& r)
{
    int64_t n = 0;
    for (CRtspEvents* ev : {r.pRtspEvent1, r.pRtspEvent2})
        if (ev && ev->m_pMediaRender)
            n = std::max<int64_t>(n, ev->m_pMediaRender->GetStats(ev->m_nRenderId).picturesShown);
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    RestartWithAllocatorSettings(argv);   // as QV's main does
    TuneAllocatorForManyThreads();   // as QV's main does
    int minutes = 30, period = 20, away = 5, n = 16;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        int v = std::atoi(argv[i + 1]);
        if (k == "--minutes")
            minutes = std::max(1, v);
        else if (k == "--period")
            period = std::max(2, v);
        else if (k == "--away")
            away = std::max(1, v);
        else if (k == "--cameras")
            n = std::clamp(v, 1, 16);
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }
    away = std::min(away, period - 1);

    // The cameras run in a process of their own, started before this one makes any thread.
    std::vector<DevSimDeviceConfig> configs;
    for (int i = 0; i < n; ++i) {
        DevSimDeviceConfig c;
        c.address = "127.0.3." + std::to_string(1 + i);
        c.cmdPort = 0;
        c.videoPort = 0;
        c.rtsp = true;
        c.password = "bench-pw";
        configs.push_back(c);
    }
    BenchCameras cams;
    if (!cams.Start(configs)) {
        std::fprintf(stderr, "the simulated cameras did not start\n");
        return 1;
    }
    BenchXvfb xserver;
    if (!getenv("QT_QPA_PLATFORM")) {
        if (!xserver.Start()) {
            std::fprintf(stderr, "no X display: Xvfb did not start\n");
            return 1;
        }
        setenv("DISPLAY", xserver.Display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    QTemporaryDir home;
    setenv("QV_HOME", (home.path() + "/").toUtf8().constData(), 1);
    std::filesystem::create_directories((home.path() + "/Config").toStdString());
    QApplication app(argc, argv);

    std::vector<DevInfoRecord> recs;
    for (int i = 0; i < n; ++i) {
        DevInfoRecord r;
        r.DevType = 1;
        CopyText(r.DevId, configs[size_t(i)].address);
        CopyText(r.DevName, "Cam-" + std::to_string(i + 1));
        CopyText(r.GroupName, "Default");
        CopyText(r.IPAddr, configs[size_t(i)].address);
        CopyText(r.LoginName, "admin");
        CopyText(r.LoginPsw, "bench-pw");
        CopyText(r.Resolution, "cif");
        CopyText(r.DefRes, "cif");
        r.PtzPort = cams.Devices()[size_t(i)].cmdPort;
        r.VideoPort = cams.Devices()[size_t(i)].videoPort;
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
    DefDisplayMode = 16;
    auto* dlg = new COrvaneDlg;
    dlg->Create();
    dlg->KillTimer(TIMER_START_WATCH);
    dlg->show();
    CVideoManagerDlg* mgr = dlg->m_pVideoManagerDlg;
    auto allOnline = [] {
        return std::all_of(g_lstDevInfo.begin(), g_lstDevInfo.end(), [](const DevInfoRecord& r) { return r.Online == 1; });
    };
    if (!PumpUntil(allOnline, 30000)) {
        std::printf("the cameras did not all come online\n");
        return 1;
    }
    std::vector<DevInfoRecord*> devs;
    for (DevInfoRecord& r : g_lstDevInfo)
        devs.push_back(&r);
    mgr->SetDisplayMode(16, 0, 1);
    for (int i = 0; i < n; ++i)
        mgr->AddWatch(i, devs[size_t(i)], 0, 0, 0, 1, 0, 1);
    auto allShown = [&] {
        for (int i = 0; i < n; ++i)
            if (PicturesShown(*devs[size_t(i)]) < 1)
                return false;
        return true;
    };
    if (!PumpUntil(allShown, 30000)) {
        std::printf("not every window shows its camera\n");
        return 1;
    }
    std::printf("%d cameras in the 16-window layout on %s; one drops every %d s and returns %d s later; %d minutes\n", n,
                getenv("QT_QPA_PLATFORM"), period, away, minutes);
    std::printf("minute  resident MB  lowest  (anon  file  shmem)  anon: main heap  thread heaps  rest  heap in use MB  "
                "heap free MB  arenas  open files  threads  drops  windows back  pictures/s\n");

    const auto start = Clock::now();
    auto last = start;
    int drops = 0, back = 0, next = 0;
    long rss5 = -1, rssEnd = -1, rssMax5 = -1, low5 = -1, lowEnd = -1;
    g_rssLowest = -1;
    int64_t shownPrev = 0;
    for (int i = 0; i < n; ++i)
        shownPrev += PicturesShown(*devs[size_t(i)]);
    auto nextDrop = start + std::chrono::seconds(period);
    for (int minute = 1; minute <= minutes; ++minute) {
        const auto minuteEnd = start + std::chrono::minutes(minute);
        while (Clock::now() < minuteEnd) {
            if (Clock::now() >= nextDrop) {
                const int cam = next++ % n;
                const int64_t before = PicturesShown(*devs[size_t(cam)]);
                cams.SetOnline(cam, false);
                ++drops;
                Pump(away * 1000);
                cams.SetOnline(cam, true);
                // The window shows the camera again once new pictures come.
                if (PumpUntil([&] { return PicturesShown(*devs[size_t(cam)]) > before + 5; }, (period - away) * 1000 - 500))
                    ++back;
                nextDrop += std::chrono::seconds(period);
                continue;
            }
            Pump(200);
        }
        int64_t shown = 0;
        for (int i = 0; i < n; ++i)
            shown += PicturesShown(*devs[size_t(i)]);
        const long rss = StatusKb("VmRSS:");
        const double secs = std::chrono::duration<double>(Clock::now() - last).count();
        last = Clock::now();
        const struct mallinfo2 mi = mallinfo2();
        const AnonSplit anon = SplitAnon();
        std::printf("%6d  %11.1f  %6.1f  %5.1f %5.1f %6.1f  %15.1f  %12.1f  %4.1f  %14.1f  %12.1f  %6d  %10d  %7d  %5d  %12d  "
                    "%10.0f\n",
                    minute, rss / 1024.0, g_rssLowest / 1024.0, StatusKb("RssAnon:") / 1024.0,
                    StatusKb("RssFile:") / 1024.0, StatusKb("RssShmem:") / 1024.0, anon.mainHeap, anon.threadHeaps,
                    anon.rest, double(mi.uordblks + mi.hblkhd) / 1048576.0,
                    double(mi.fordblks) / 1048576.0, Arenas(), Count("/proc/self/fd"), Count("/proc/self/task"), drops,
                    back, double(shown - shownPrev) / secs);
        std::fflush(stdout);
        shownPrev = shown;
        if (minute == std::min(5, minutes)) {
            rss5 = rss;
            low5 = g_rssLowest;
        }
        lowEnd = g_rssLowest;
        g_rssLowest = -1;
        if (minute >= std::min(5, minutes))
            rssMax5 = std::max(rssMax5, rss);
        rssEnd = rss;
    }
    std::printf("resident memory after minute %d: %.1f MB; at the end: %.1f MB; growth %+.2f MB (target < 1 MB); "
                "highest since minute %d: %.1f MB\n",
                std::min(5, minutes), rss5 / 1024.0, rssEnd / 1024.0, (rssEnd - rss5) / 1024.0, std::min(5, minutes),
                rssMax5 / 1024.0);
    std::printf("lowest resident memory in minute %d: %.1f MB; in the last minute: %.1f MB; growth %+.2f MB\n",
                std::min(5, minutes), low5 / 1024.0, lowEnd / 1024.0, (lowEnd - low5) / 1024.0);
    dlg->StopAndClose();
    delete dlg;
    return 0;
}
