// Live view under load, through the main window and its video manager against the simulator:
// sixteen cameras (RTSP on loopback) opened at once in the 16-window layout, the time from the
// request to the last window's first picture and the longest stall of the user-interface thread
// meanwhile (the largest gap between ticks of a 1 ms timer); then the layouts 16 -> 64 -> 4 -> 16
// with the streams live (the stream rule raises and lowers streams on the way) and the longest
// stall again. Targets: every picture within 2 s; no stall over 100 ms.
// Run it inside a network namespace: unshare -n sh -c 'ip link set lo up; liveview_bench [count]'.
#include "app/AppHelpers.h"
#include "BenchDevFile.h"
#include "app/DevInfoFile.h"
#include "app/Globals.h"
#include "app/Settings.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "devsim/DevSim.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "platform/Text.h"
#include "platform/Process.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

namespace {

int64_t PicturesShown(const DevInfoRecord& r)
{
    int64_t n = 0;
    for (CRtspEvents* ev : {r.pRtspEvent1, r.pRtspEvent2})
        if (ev && ev->m_pMediaRender)
            n = std::max<int64_t>(n, ev->m_pMediaRender->GetStats(ev->m_nRenderId).picturesShown);
    return n;
}

// Runs the event loop with a 1 ms probe until `done` holds or `limitMs` passes; returns the time
// taken (-1 on the limit) and the longest gap between probe ticks in `maxGap`.
qint64 RunProbed(QApplication& app, const std::function<void()>& start, const std::function<bool()>& done, int limitMs,
                 qint64& maxGap)
{
    QElapsedTimer clock;
    qint64 last = 0, doneMs = -1;
    maxGap = 0;
    int ticks = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        maxGap = std::max(maxGap, now - last);
        last = now;
        // The check is the benchmark's own work: every 5 ticks, kept out of the gap.
        if (++ticks % 5 == 0 && done()) {
            doneMs = clock.elapsed();
            app.quit();
        } else if (now > limitMs) {
            app.quit();
        }
        last = clock.elapsed();
    });
    QTimer::singleShot(0, [&] {
        clock.start();
        tick.start(1);
        start();
        const qint64 now = clock.elapsed();
        maxGap = std::max(maxGap, now);
        last = now;
    });
    app.exec();
    return doneMs;
}

} // namespace

int main(int argc, char** argv)
{
    RestartWithAllocatorSettings(argv);   // as QV's main does
    TuneAllocatorForManyThreads();   // as QV's main does
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir home;
    setenv("QV_HOME", (home.path() + "/").toUtf8().constData(), 1);
    std::filesystem::create_directories((home.path() + "/Config").toStdString());
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 64) : 16;

    CDevSim sim;
    std::vector<DevInfoRecord> recs;
    for (int i = 0; i < n; ++i) {
        DevSimDeviceConfig c;
        c.address = "127.0.1." + std::to_string(1 + i);
        c.cmdPort = 0;
        c.videoPort = 0;
        c.rtsp = true;
        c.password = "bench-pw";
        const int d = sim.AddDevice(c);
        if (d < 0) {
            std::fprintf(stderr, "cannot start camera %d (%s)\n", i, c.address.c_str());
            return 1;
        }
        const DevSimDeviceState s = sim.GetDevice(d);
        DevInfoRecord r;
        r.DevType = 1;
        CopyText(r.DevId, c.address);
        CopyText(r.DevName, "Cam-" + std::to_string(i + 1));
        CopyText(r.GroupName, "Default");
        CopyText(r.IPAddr, c.address);
        CopyText(r.LoginName, "admin");
        CopyText(r.LoginPsw, "bench-pw");
        // The 16-window layout runs the cameras' sub streams.
        CopyText(r.Resolution, "cif");
        CopyText(r.DefRes, "cif");
        r.PtzPort = s.config.cmdPort;
        r.VideoPort = s.config.videoPort;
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
    CVideoManagerDlg* mgr = dlg->m_pVideoManagerDlg;

    // The cameras log in through the main window's start-up.
    qint64 gap = 0;
    const qint64 onlineMs = RunProbed(
        app, [] {},
        [] {
            return std::all_of(g_lstDevInfo.begin(), g_lstDevInfo.end(), [](const DevInfoRecord& r) { return r.Online == 1; });
        },
        20000, gap);
    std::printf("cameras: %d, online after %lld ms\n", n, static_cast<long long>(onlineMs));
    if (onlineMs < 0)
        return 1;

    std::vector<DevInfoRecord*> devs;
    for (DevInfoRecord& r : g_lstDevInfo)
        devs.push_back(&r);
    mgr->SetDisplayMode(16, 0, 1);
    qint64 openStall = 0;
    qint64 requestMs = 0;
    const qint64 allMs = RunProbed(
        app,
        [&] {
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < n && i < 16; ++i)
                mgr->AddWatch(i, devs[static_cast<size_t>(i)], 0, 0, 0, 1, 0, 1);
            requestMs = t.elapsed();
        },
        [&] {
            for (int i = 0; i < n && i < 16; ++i)
                if (PicturesShown(*devs[static_cast<size_t>(i)]) < 1)
                    return false;
            return true;
        },
        20000, openStall);
    int drawn = 0;
    for (int i = 0; i < n && i < 16; ++i)
        drawn += PicturesShown(*devs[static_cast<size_t>(i)]) > 0;
    std::printf("open %d channels in layout 16: requests took %lld ms on the user-interface thread\n", std::min(n, 16),
                static_cast<long long>(requestMs));
    std::printf("time from the request to the last first picture: %lld ms (target 2000); windows drawn: %d\n",
                static_cast<long long>(allMs), drawn);
    std::printf("longest user-interface stall while opening: %lld ms (target 100)\n", static_cast<long long>(openStall));

    // Layout changes with the streams live: each layout is held 1.5 s (pictures keep coming).
    qint64 switchStall = 0;
    const int modes[] = {64, 4, 16};
    QElapsedTimer since;
    RunProbed(
        app,
        [&] {
            since.start();
            // The switches run from timers of their own, so their cost shows in the probe's gaps.
            for (int k = 0; k < 3; ++k)
                QTimer::singleShot(k * 1500, mgr, [mgr, mode = modes[k]] { mgr->SetDisplayMode(mode, 0, 0); });
        },
        [&] { return since.elapsed() > 4500; }, 20000, switchStall);
    int live = 0;
    for (int i = 0; i < n && i < 16; ++i)
        live += mgr->m_pVideoWnd[i]->m_bWatching;
    std::printf("layouts 16 -> 64 -> 4 -> 16: longest user-interface stall %lld ms (target 100); windows still showing: %d\n",
                static_cast<long long>(switchStall), live);

    dlg->StopAndClose();
    delete dlg;
    return allMs >= 0 ? 0 : 1;
}
