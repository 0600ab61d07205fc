// Stalls of the user-interface thread (the largest gap between ticks of a 1 ms timer) in QV
// itself: the main window, its device tree and video manager, wired as QV wires them, against
// the device simulator.
//   close:  64 windows of the 64-window layout show 64 cameras (sub streams over RTSP); then all
//           of them close at once (the video manager's "remove all", as when the layout is
//           cleared or QV closes). Target: no stall over 50 ms.
//   events: 1,000 devices from the device file, each with a stream held by one of its stream
//           objects; streams drop and return (offline and online events raised by the puller, as
//           its transports raise them) at 2,000 events a second. Target: no stall over 50 ms.
//   onvif:  an ONVIF camera in window 0 loses every request (a dead link) while the PTZ panel's
//           "up" is pressed and released; then it answers again. Targets: no stall over 50 ms,
//           and the stop reaches the camera once it answers (the time it took is printed).
//   storage: 8 cameras record by the default strategy; the user-interface thread takes the
//           device-list lock every 20 ms (as the device events' handlers do) and switches the
//           record switch off and on, for 7 s with the storage path answering, then for 7 s while
//           every measure of it hangs 5 s (a network share that went away). Target: no stall over
//           50 ms.
//   replay: a camera records by the default strategy; a relay client (a relay library instance of
//           this process, logged in to the main window's relay server) asks for the camera's day
//           map and replays its day from half a minute ago, while the user-interface thread takes
//           the device-list lock every 20 ms; first with the storage path answering, then while
//           every folder listing of it hangs 5 s (a network share that went away). Target: no
//           stall over 50 ms.
//   download: the record search page downloads a 24 MiB record file from a relay node (a relay
//           library instance of this process that logged in to the main window's relay server and
//           hands its answers back to it) into the share, first with the share answering, then
//           with the download's writer held in the disk for 5 s (a share that hangs; the thread is
//           stopped by ptrace). Targets: no stall over 50 ms, and the copy saved whole.
//   answer: the record search page searches a relay channel, and its node (a relay server of this
//           process spoken frame by frame) answers with a 4 MiB text of nothing but "|" and a
//           file count of INT_MAX. Target: no stall over 50 ms; the rows listed are printed.
// Usage: ui_stall_bench [close [windows=64] | events [devices=1000] [seconds=10] | onvif | storage
// [cameras=8] | replay | download | answer]; without arguments all run, each in a process of its own.
// Run it inside a network namespace: unshare -n sh -c 'ip link set lo up; ui_stall_bench'.
#include "BenchCameras.h"
#include "BenchDevFile.h"
#include "LoopbackPort.h"
#include "platform/Process.h"
#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/RecInfoFile.h"
#include "app/RecSchemeInfo.h"
#include "app/Settings.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "components/xr/XR.h"
#include "components/xr/XrLibrary.h"
#include "components/xr/XrWire.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "devices/DevLinkObjects.h"
#include "devices/DeviceListDlg.h"
#include "devsim/DevSim.h"
#include "liveview/OnvifCameraWorker.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "mainwnd/CfgManagerDlg.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "platform/AppFolder.h"
#include "platform/Text.h"
#include "ptz/PTZDlg.h"
#include "recording/RecSchemeManager.h"
#include "recording/StorageSpace.h"
#include "playback/RelayDownloadWriter.h"
#include "playback/SearchRecDlg.h"
#include "relay/RecordFolderFiles.h"
#include "relay/RelayRecordCalls.h"
#include "ThreadHold.h"

#include <QApplication>
#include <QTableWidgetItem>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Time this thread has waited for a processor (run queue), in ms; 0 where the kernel keeps none.
double RunQueueWaitMs()
{
    FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
    if (!f)
        return 0;
    unsigned long long run = 0, wait = 0;
    const int n = std::fscanf(f, "%llu %llu", &run, &wait);
    std::fclose(f);
    return n == 2 ? static_cast<double>(wait) / 1e6 : 0;
}

// Runs the event loop with a 1 ms probe until `done` holds or `limitMs` passes; the longest gap
// between probe ticks goes to maxGap (the start call counts as a gap of its own). With
// `maxGapQueuedMs`, the time the thread waited for a processor during that gap goes there (a
// loaded machine, not the program's work).
qint64 RunProbed(QApplication& app, const std::function<void()>& start, const std::function<bool()>& done, int limitMs,
                 qint64& maxGap, double* maxGapQueuedMs = nullptr)
{
    QElapsedTimer clock;
    qint64 last = 0, doneMs = -1;
    maxGap = 0;
    double queuedAtLast = 0;
    int ticks = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (maxGapQueuedMs && now - last > maxGap)
            *maxGapQueuedMs = RunQueueWaitMs() - queuedAtLast;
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
        if (maxGapQueuedMs)
            queuedAtLast = RunQueueWaitMs();
    });
    QTimer::singleShot(0, [&] {
        clock.start();
        if (maxGapQueuedMs)
            queuedAtLast = RunQueueWaitMs();
        tick.start(1);
        start();
        const qint64 now = clock.elapsed();
        if (maxGapQueuedMs && now > maxGap)
            *maxGapQueuedMs = RunQueueWaitMs() - queuedAtLast;
        maxGap = std::max(maxGap, now);
        last = now;
        if (maxGapQueuedMs)
            queuedAtLast = RunQueueWaitMs();
    });
    app.exec();
    return doneMs;
}

DevInfoRecord Record(const std::string& address, int i, int cmdPort, int videoPort)
{
    DevInfoRecord r;
    r.DevType = 1;
    CopyText(r.DevId, address);
    CopyText(r.DevName, "Cam-" + std::to_string(i + 1));
    CopyText(r.GroupName, "Default");
    CopyText(r.IPAddr, address);
    CopyText(r.LoginName, "admin");
    CopyText(r.LoginPsw, "bench-pw");
    CopyText(r.Resolution, "cif");
    CopyText(r.DefRes, "cif");
    r.PtzPort = cmdPort;
    r.VideoPort = videoPort;
    return r;
}

COrvaneDlg* OpenMainWindow(int layout)
{
    g_nScreenWidth = 1920;
    g_nScreenHeight = 1080;
    g_nLayoutScreenHeight = 1080;
    g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
    CopyText(g_szLoginUser, "admin");
    ExitConfirm = 0;
    AutoSwitchStream = 0;   // every window keeps the sub stream it was given
    DefDisplayMode = layout;
    auto* dlg = new COrvaneDlg;
    dlg->Create();
    dlg->KillTimer(TIMER_START_WATCH);
    return dlg;
}

// The relay clients' password (its stored form) for the main window's "admin".
constexpr const char* kRelayPsw = "5F4DCC3B5AA765D61D8327DEB882CF99";

// The main window of a 16-window layout with its relay server on a free loopback port; the port,
// or 0 when the server did not start.
int StartRelayServer(COrvaneDlg*& dlg)
{
    XR_Init();
    dlg = OpenMainWindow(16);
    CopyText(g_szLoginPsw, kRelayPsw);
    const int port = FreeLoopbackPort();
    return XR_StartXR("127.0.0.1", port, 16, 16) == 1 ? port : 0;
}

bool AllOnline()
{
    return std::all_of(g_lstDevInfo.begin(), g_lstDevInfo.end(), [](const DevInfoRecord& r) { return r.Online == 1; });
}

int64_t PicturesShown(const DevInfoRecord& r)
{
    int64_t n = 0;
    for (CRtspEvents* ev : {r.pRtspEvent1, r.pRtspEvent2})
        if (ev && ev->m_pMediaRender)
            n = std::max<int64_t>(n, ev->m_pMediaRender->GetStats(ev->m_nRenderId).picturesShown);
    return n;
}

std::vector<DevSimDeviceConfig> CloseCameras(int n)
{
    std::vector<DevSimDeviceConfig> out;
    for (int i = 0; i < n; ++i) {
        DevSimDeviceConfig c;
        c.address = "127.0.2." + std::to_string(1 + i);
        c.cmdPort = 0;
        c.videoPort = 0;
        c.rtsp = true;
        c.password = "bench-pw";
        out.push_back(c);
    }
    return out;
}

std::vector<DevSimDeviceConfig> EventDevices(int n)
{
    std::vector<DevSimDeviceConfig> out;
    for (int i = 0; i < n; ++i) {
        DevSimDeviceConfig c;
        c.address = "127.0." + std::to_string(10 + i / 250) + "." + std::to_string(1 + i % 250);
        c.cmdPort = 0;
        c.videoPort = 0;
        c.password = "bench-pw";
        out.push_back(c);
    }
    return out;
}

std::vector<DevInfoRecord> Records(const std::vector<DevSimDeviceConfig>& configs, const BenchCameras& cams)
{
    std::vector<DevInfoRecord> recs;
    for (size_t i = 0; i < configs.size(); ++i)
        recs.push_back(Record(configs[i].address, int(i), cams.Devices()[i].cmdPort, cams.Devices()[i].videoPort));
    return recs;
}

// The calling thread's time on a processor and time ready but queued for one.
struct SchedStat {
    double runNs = 0, waitNs = 0;
};
SchedStat ReadSchedStat()
{
    SchedStat st;
    if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
        if (std::fscanf(f, "%lf %lf", &st.runNs, &st.waitNs) != 2)
            st = SchedStat();
        std::fclose(f);
    }
    return st;
}

int RunClose(QApplication& app, int n, const std::vector<DevInfoRecord>& recs)
{
    if (!WriteAndReloadDevFile(recs))
        return 1;
    COrvaneDlg* dlg = OpenMainWindow(64);
    CVideoManagerDlg* mgr = dlg->m_pVideoManagerDlg;
    qint64 gap = 0;
    if (RunProbed(app, [] {}, AllOnline, 30000, gap) < 0) {
        std::printf("the cameras did not all come online\n");
        return 1;
    }
    std::vector<DevInfoRecord*> devs;
    for (DevInfoRecord& r : g_lstDevInfo)
        devs.push_back(&r);
    mgr->SetDisplayMode(64, 0, 1);
    const qint64 shownMs = RunProbed(
        app,
        [&] {
            for (int i = 0; i < n; ++i)
                mgr->AddWatch(i, devs[size_t(i)], 0, 0, 0, 1, 0, 1);
        },
        [&] {
            for (int i = 0; i < n; ++i)
                if (PicturesShown(*devs[size_t(i)]) < 5)
                    return false;
            return true;
        },
        60000, gap);
    int drawn = 0;
    for (int i = 0; i < n; ++i)
        drawn += PicturesShown(*devs[size_t(i)]) > 0;
    std::printf("windows showing a camera: %d of %d (after %lld ms)\n", drawn, n, static_cast<long long>(shownMs));

    // The pictures run a while first, so the close meets decoders in their steady state.
    {
        std::fflush(stdout);
        qint64 settleGap = 0;
        QElapsedTimer settle;
        settle.start();
        RunProbed(app, [] {}, [&] { return settle.elapsed() > 3000; }, 10000, settleGap);
    }

    // All windows close at once, then the loop runs on for a second (deferred work counts too).
    qint64 closeStall = 0, callMs = 0;
    double cpuMs = 0, queuedMs = 0;
    QElapsedTimer since;
    RunProbed(
        app,
        [&] {
            QElapsedTimer t;
            t.start();
            {
                timespec c0, c1;
                const SchedStat s0 = ReadSchedStat();
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
                mgr->RemoveAllWatch();
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
                const SchedStat s1 = ReadSchedStat();
                cpuMs = (c1.tv_sec - c0.tv_sec) * 1e3 + (c1.tv_nsec - c0.tv_nsec) / 1e6;
                queuedMs = (s1.waitNs - s0.waitNs) / 1e6;
            }
            callMs = t.elapsed();
            since.start();
        },
        [&] { return since.elapsed() > 1000; }, 10000, closeStall);
    int still = 0;
    for (int i = 0; i < n; ++i)
        still += mgr->m_pVideoWnd[i]->m_bWatching;
    std::printf("close %d windows at once: the call took %lld ms (%.1f ms of it on the CPU, %.1f ms ready but waiting for "
                "a processor, the rest blocked); longest user-interface stall %lld ms (target 50); windows still showing: %d\n",
                n, static_cast<long long>(callMs), cpuMs, queuedMs, static_cast<long long>(closeStall), still);
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmHWM:", 6) == 0)
                std::printf("peak resident memory with %d pictures: %s", n, line + 6);
        std::fclose(f);
    }
    dlg->StopAndClose();
    delete dlg;
    return 0;
}

int RunEvents(QApplication& app, int n, int seconds, const std::vector<DevInfoRecord>& recs)
{
    if (!WriteAndReloadDevFile(recs))
        return 1;
    COrvaneDlg* dlg = OpenMainWindow(16);
    qint64 gap = 0;
    const qint64 onlineMs = RunProbed(app, [] {}, AllOnline, 60000, gap);
    std::printf("devices: %d, online after %lld ms\n", n, static_cast<long long>(onlineMs));

    // Each device's first stream object holds a pulled stream, as for a recording without a
    // window (a "p2p://" pull gets its id at once and needs no camera).
    std::vector<int> ids;
    for (DevInfoRecord& r : g_lstDevInfo) {
        std::string url = std::string("p2p://") + r.DevId + "@bench/mpeg4cif#bench";
        const int id = g_pStreamFetchCtrl->StreamFetchAddStream(url.c_str(), "", "", 0);
        r.lStreamId1 = id;
        r.pRtspEvent1->SetStreamInfo(id, 0, 0, 0);
        ids.push_back(id);
    }
    RunProbed(app, [] {}, [] { return false; }, 2000, gap);   // the pulls' own first reports

    // Streams drop and return: every 10 ms, 10 streams go offline and 10 others come back.
    std::mt19937 rng(7);
    std::uniform_int_distribution<size_t> pick(0, ids.size() - 1);
    int64_t posted = 0;
    QTimer churn;
    QObject::connect(&churn, &QTimer::timeout, [&] {
        for (int k = 0; k < 10; ++k) {
            g_pStreamFetchCtrl->PostDevEvent(ids[pick(rng)], kStreamEventOffline, "", nullptr, 0);
            g_pStreamFetchCtrl->PostDevEvent(ids[pick(rng)], kStreamEventOnline, "", nullptr, 0);
            posted += 2;
        }
    });
    QElapsedTimer since;
    qint64 stall = 0;
    RunProbed(
        app,
        [&] {
            churn.start(10);
            since.start();
        },
        [&] { return since.elapsed() > seconds * 1000; }, seconds * 1000 + 10000, stall);
    churn.stop();
    int online = 0;
    for (auto& r : g_lstDevInfo)
        online += r.Online == 1;
    std::printf("stream events raised: %lld in %d s (%d devices, 2 stream objects each); devices online at the end: %d\n",
                static_cast<long long>(posted), seconds, n, online);
    std::printf("longest user-interface stall while streams drop and return: %lld ms (target 50)\n",
                static_cast<long long>(stall));
    for (DevInfoRecord& r : g_lstDevInfo) {
        r.pRtspEvent1->StopAllThread();
        r.lStreamId1 = 0;
    }
    dlg->StopAndClose();
    delete dlg;
    return 0;
}

// The ONVIF scenario: the camera runs in this process (its network thread only answers), so the
// benchmark can switch its link off and read what reached it.
int RunOnvif(int argc, char** argv)
{
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir home;
    setenv("QV_HOME", (home.path() + "/").toUtf8().constData(), 1);
    std::filesystem::create_directories((home.path() + "/Config").toStdString());
    QApplication app(argc, argv);
    CDevSim sim;
    DevSimDeviceConfig c;
    c.kind = DevSimKind::Onvif;
    c.address = "127.0.3.1";
    c.password = "bench-pw";
    c.onvifPort = 0;
    c.videoPort = 0;
    c.rtsp = true;   // the window plays the camera's picture while its PTZ is steered
    if (sim.AddDevice(c) != 0) {
        std::fprintf(stderr, "the ONVIF camera did not start\n");
        return 1;
    }
    DevInfoRecord r = Record(c.address, 0, 0, 0);
    r.OnvifDev = 1;
    CopyText(r.Resolution, "");
    CopyText(r.OnvifSerAddr, "http://" + c.address + ":" + std::to_string(sim.GetDevice(0).config.onvifPort) +
                                 "/onvif/device_service");
    if (!WriteAndReloadDevFile({r}))
        return 1;
    COrvaneDlg* dlg = OpenMainWindow(4);
    DevInfoRecord* rec = &g_lstDevInfo.front();
    qint64 gap = 0;
    if (RunProbed(
            app, [] {},
            [&] {
                std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
                return rec->OnvifInfo.nStreamCount > 0 && rec->pRtspEvent1;
            },
            30000, gap) < 0) {
        std::printf("the ONVIF camera's information never came\n");
        return 1;
    }
    CVideoManagerDlg* mgr = dlg->m_pVideoManagerDlg;
    if (mgr->AddWatch(0, rec, 0, 0, 0, 1, 0, 1) != 0) {
        std::printf("the ONVIF camera did not open in window 0\n");
        return 1;
    }
    mgr->SetSelWnd(0);
    CPTZDlg* panel = dlg->m_pPTZDlg;
    panel->show();
    // The window's picture runs a while first: its start (pull, decoder, first paints) is not
    // what is measured here.
    {
        QElapsedTimer settle;
        settle.start();
        qint64 shownAt = -1;
        RunProbed(
            app, [] {},
            [&] {
                if (shownAt < 0 && PicturesShown(*rec) > 0)
                    shownAt = settle.elapsed();
                return shownAt >= 0 && settle.elapsed() - shownAt > 2000;
            },
            20000, gap);
        if (shownAt < 0) {
            std::printf("the ONVIF camera's picture never came\n");
            return 1;
        }
    }
    const QPoint up = panel->PadButtonScreenRect(PAD_UP).center();
    COnvifCameraWorkers& workers = COnvifCameraWorkers::Instance();
    const int sentBefore = workers.MotionsSent();
    sim.SetOnvifDrop(0, true);
    // Pressed, released 300 ms later; once the camera's worker has tried the move and the stop
    // (both lost) the camera answers again.
    int phase = 0;
    QElapsedTimer clock;
    qint64 answeredAt = -1, stopAt = -1, stall = 0;
    double stallQueued = 0;
    RunProbed(
        app,
        [&] {
            clock.start();
            panel->OnMousePTZ(1, up.x(), up.y());
            QTimer::singleShot(300, [&] {
                panel->OnMousePTZ(0, up.x(), up.y());
                phase = 1;
            });
        },
        [&] {
            if (phase == 1 && workers.MotionsSent() >= sentBefore + 2) {
                sim.SetOnvifDrop(0, false);
                answeredAt = clock.elapsed();
                phase = 2;
            }
            if (phase == 2) {
                const std::vector<std::string> got = sim.GetDevice(0).onvifPtz;
                if (!got.empty() && got.back() == "stop pantilt") {
                    stopAt = clock.elapsed();
                    return true;
                }
            }
            return false;
        },
        60000, stall, &stallQueued);
    const DevSimDeviceState st = sim.GetDevice(0);
    std::printf("ONVIF camera losing every request while the PTZ pad is pressed and released: longest user-interface "
                "stall %lld ms (target 50), of which %.0f ms waiting for a processor; requests lost %d\n",
                static_cast<long long>(stall), stallQueued, st.onvifDropped);
    if (stopAt >= 0)
        std::printf("the stop reached the camera %lld ms after it answered again (%lld ms after the press)\n",
                    static_cast<long long>(stopAt - answeredAt), static_cast<long long>(stopAt));
    else
        std::printf("the stop never reached the camera\n");
    dlg->StopAndClose();
    delete dlg;
    return stopAt >= 0 ? 0 : 1;
}

std::vector<DevSimDeviceConfig> StorageCameras(int n)
{
    std::vector<DevSimDeviceConfig> out = CloseCameras(n);
    for (size_t i = 0; i < out.size(); ++i)
        out[i].address = "127.0.3." + std::to_string(1 + i);
    return out;
}

int Recording()
{
    std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
    int n = 0;
    for (const DevInfoRecord& r : g_lstDevInfo)
        n += r.bRecording == 1;
    return n;
}

// A share that answers at once, or 5 s late while it hangs; counts the calls that hung. The
// storage probe or the folder listing hook calls Call() (from any thread, after the bench ends too).
struct HangingShare {
    std::shared_ptr<std::atomic<bool>> hang = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> hung = std::make_shared<std::atomic<int>>(0);

    std::function<void()> Call() const
    {
        return [hang = hang, hung = hung] {
            if (hang->load()) {
                ++*hung;
                std::this_thread::sleep_for(std::chrono::seconds(5));
            }
        };
    }
};

// The windows' use of the global lists while started: every 20 ms the lock taken and the device
// tree's states refreshed under it; how often, and the longest take.
struct LockTaker {
    QTimer timer;
    int takes = 0;
    qint64 longest = 0;

    explicit LockTaker(COrvaneDlg* dlg)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, dlg] {
            QElapsedTimer took;
            took.start();
            std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
            ++takes;
            if (dlg->m_pDeviceListDlg)
                dlg->m_pDeviceListDlg->RefreshDeviceStates();
            longest = std::max(longest, took.elapsed());
        });
    }
    void start() { timer.start(20); }
    void stop() { timer.stop(); }
};

// The default strategy: every camera, every day, on, the sub stream, into the program folder's
// "share".
void RecordEverything()
{
    LoadRecInfo();
    auto* s = new RecSchemeInfo;
    CopyText(s->SchemeName, "Default Strategy");
    CopyText(s->StoragePath1, GetAppFolder() + "share");
    s->OnOff = 1;
    s->StorageScheme = 1;
    s->RecStreamType = 0;
    s->RecFileTime = 600;
    s->PreRecTime = 5;
    s->DetRecTime = 60;
    RecTime t{};
    t.TimeDuration = 1;
    t.DayOfWeek = 8;
    t.StartTime = {0, 1};
    t.EndTime = {86399, 1};
    s->lstRecTime.push_back(t);
    for (const DevInfoRecord& r : g_lstDevInfo)
        s->lstDev.push_back(r);
    g_lstRecSchemeInfo.push_back(s);
    SaveRecInfo();
}

int RunStorage(QApplication& app, int n, const std::vector<DevInfoRecord>& recs)
{
    if (!WriteAndReloadDevFile(recs, false))
        return 1;
    // The storage measure: at once, or 5 s while the share hangs.
    HangingShare share;
    const auto& hang = share.hang;
    const auto& hung = share.hung;
    SetStorageProbe([call = share.Call()](const std::string&) {
        call();
        return StorageProbe{true, 1, 100 * kGiB};
    });
    RecordEverything();
    COrvaneDlg* dlg = OpenMainWindow(16);
    qint64 gap = 0;
    const qint64 recordingMs = RunProbed(app, [] {}, [&] { return Recording() == n; }, 60000, gap);
    std::printf("cameras recording: %d of %d (after %lld ms)\n", Recording(), n, static_cast<long long>(recordingMs));
    if (!dlg->m_pRecSchemeManager || recordingMs < 0)
        return 1;
    dlg->m_pRecSchemeManager->TakePassTimes();

    // The windows take the lock and the operator uses the record switch, for 7 s: first with the
    // share answering (the same work's own stalls), then while it hangs.
    auto phase = [&](bool hanging) {
        LockTaker lockTaker(dlg);
        qint64 longestSwitch = 0;
        QElapsedTimer since;
        qint64 stall = 0;
        int switches = 0;
        const int hungBefore = hung->load();
        RunProbed(
            app,
            [&] {
                hang->store(hanging);
                since.start();
                lockTaker.start();
                for (int ms : {1000, 2000})
                    QTimer::singleShot(ms, [&] {
                        QElapsedTimer took;
                        took.start();
                        if (dlg->m_pCfgManagerDlg)
                            dlg->m_pCfgManagerDlg->OnBnClickedBtnDefaultRec();
                        ++switches;
                        longestSwitch = std::max(longestSwitch, took.elapsed());
                    });
            },
            [&] { return since.elapsed() > 7000 && (!hanging || hung->load() > hungBefore); }, 20000, stall);
        lockTaker.stop();
        hang->store(false);
        int64_t longestPass = 0;
        for (int64_t us : dlg->m_pRecSchemeManager->TakePassTimes())
            longestPass = std::max(longestPass, us);
        std::printf("%s: storage measures that hung 5 s: %d; the lock taken %d times and the record switch %d times; "
                    "longest hold of the lock by a record pass: %.1f ms; longest lock take with the device tree's "
                    "refresh: %lld ms; longest record switch click: %lld ms\n",
                    hanging ? "share hangs" : "share answers", hung->load() - hungBefore, lockTaker.takes, switches,
                    longestPass / 1000.0, static_cast<long long>(lockTaker.longest), static_cast<long long>(longestSwitch));
        return stall;
    };
    const qint64 base = phase(false);
    const qint64 stall = phase(true);
    std::printf("longest user-interface stall: %lld ms while the share answers, %lld ms while a storage path hangs "
                "(target 50)\n",
                static_cast<long long>(base), static_cast<long long>(stall));
    dlg->StopAndClose();
    delete dlg;
    SetStorageProbe(nullptr);
    return 0;
}

// The relay client of the replay scenario: a library instance with a message window of its own,
// counting the answers and the replayed frames it gets.
class ReplayClient : public CWnd {
public:
    std::shared_ptr<CXrLibrary> lib = CXrLibrary::Create();
    std::atomic<int> dayMaps{0}, dayStops{0}, frames{0};

    ReplayClient()
    {
        lib->SetMsgWnd(GetSafeHwnd());
        lib->SetReplayByDateCallback(&ReplayClient::OnFrame, this);
        MapMessage(WM_XR_REPLAY_SEARCH_BYDATE_RSP, [this](WPARAM, LPARAM) {
            ++dayMaps;
            return LRESULT(0);
        });
        MapMessage(WM_XR_REPLAY_BYDATE_STOP, [this](WPARAM, LPARAM) {
            ++dayStops;
            return LRESULT(0);
        });
    }
    ~ReplayClient() { lib->Shutdown(); }
    static int OnFrame(const char*, int, int, int, const unsigned char*, int, const void*, const VideoParamRecord*,
                       const AudioParamRecord*, int, int, int, void* ctx)
    {
        ++static_cast<ReplayClient*>(ctx)->frames;
        return 1;
    }
};

int RunReplay(QApplication& app, const std::vector<DevInfoRecord>& recs)
{
    if (!WriteAndReloadDevFile(recs, false))
        return 1;
    // Every listing of a folder of the share: at once, or 5 s while the share hangs.
    const std::string share = GetAppFolder() + "share";
    HangingShare listings;
    const auto& hang = listings.hang;
    const auto& hung = listings.hung;
    SetFolderListingHook([call = listings.Call(), share](const std::string& folder) {
        if (folder.compare(0, share.size(), share) == 0)
            call();
    });
    RecordEverything();
    COrvaneDlg* dlg = nullptr;
    const int port = StartRelayServer(dlg);
    if (port == 0) {
        std::printf("the relay server did not start\n");
        return 1;
    }
    qint64 gap = 0;
    const qint64 recordingMs = RunProbed(app, [] {}, [&] { return Recording() == 1; }, 60000, gap);
    std::printf("camera recording after %lld ms\n", static_cast<long long>(recordingMs));
    if (recordingMs < 0)
        return 1;
    // The recording's first file shows up in the day's folder.
    const QDate today = QDate::currentDate();
    RunProbed(
        app, [] {},
        [&] {
            for (const auto& e : std::filesystem::recursive_directory_iterator(share))
                if (e.path().extension() == ".avi")
                    return true;
            return false;
        },
        60000, gap);
    ReplayClient client;
    auto login = std::async(std::launch::async, [&] {
        return client.lib->Login("127.0.0.1", port, "admin", kRelayPsw);
    });
    RunProbed(app, [] {}, [&] { return login.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000, gap);
    const long node = login.get();
    if (node <= 0) {
        std::printf("the relay client did not log in\n");
        return 1;
    }
    const std::string key = std::string(dlg->m_szLocalMac) + ":" + recs.front().IPAddr;
    auto phase = [&](bool hanging) {
        LockTaker lockTaker(dlg);
        const int maps = client.dayMaps, stops = client.dayStops, frames = client.frames, hungBefore = *hung;
        qint64 mapAt = -1, frameAt = -1, stall = 0;
        QElapsedTimer since;
        RunProbed(
            app,
            [&] {
                hang->store(hanging);
                since.start();
                lockTaker.start();
                SYSTEMTIME day{};
                day.wYear = static_cast<uint16_t>(today.year());
                day.wMonth = static_cast<uint16_t>(today.month());
                day.wDay = static_cast<uint16_t>(today.day());
                client.lib->InviteReplaySearchByDate(node, key.c_str(), 0, &day);
                const XrAutomationDate date{static_cast<double>(QDate(1899, 12, 30).daysTo(today)), 0};
                const int second = std::max(0, QTime::currentTime().msecsSinceStartOfDay() / 1000 - 30);
                client.lib->InviteReplayStartByDate(node, key.c_str(), 0, &date, second);
                // The share answers again after 7 s.
                QTimer::singleShot(7000, [&] { hang->store(false); });
            },
            [&] {
                if (mapAt < 0 && client.dayMaps > maps)
                    mapAt = since.elapsed();
                if (frameAt < 0 && client.frames > frames)
                    frameAt = since.elapsed();
                return since.elapsed() > 7000 && mapAt >= 0 && frameAt >= 0 && (!hanging || *hung > hungBefore);
            },
            40000, stall);
        lockTaker.stop();
        hang->store(false);
        client.lib->InviteReplayByDateControl(xrw::BYDATE_CTRL, node, key.c_str(), 0, kXrCtrlStop);
        RunProbed(app, [] {}, [&] { return client.dayStops > stops; }, 10000, gap);
        std::printf("%s: folder listings that hung 5 s: %d; the day map came after %lld ms, the first replayed frame "
                    "after %lld ms; longest user-interface stall %lld ms (target 50)\n",
                    hanging ? "share hangs" : "share answers", *hung - hungBefore, static_cast<long long>(mapAt),
                    static_cast<long long>(frameAt), static_cast<long long>(stall));
        return stall;
    };
    const qint64 base = phase(false);
    const qint64 stall = phase(true);
    std::printf("replay by date of a recording camera: longest user-interface stall %lld ms while the share answers, "
                "%lld ms while its folder listings hang (target 50)\n",
                static_cast<long long>(base), static_cast<long long>(stall));
    dlg->StopAndClose();
    delete dlg;
    XR_Release();
    SetFolderListingHook(nullptr);
    return 0;
}

// The node of the download scenario: the page's relay calls for downloads go to it.
CXrLibrary* g_downloadNode = nullptr;

// A camera of node "NodeA" (logged in as hNode) in the upstream node list, chosen on the record
// search page as the operator chooses a relayed channel.
void ShowNodeCamera(CSearchRecDlg& page, long hNode, const char* ip, const char* name, const char* ownerMac)
{
    UpstreamItem item{};
    item.nDevType = 1;
    item.nMainStream = 1;
    CopyText(item.szIPAddr, ip);
    CopyText(item.szDevName, name);
    CopyText(item.szOwnerMac, ownerMac);
    {
        UpstreamNode up{};
        up.hNode = hNode;
        CopyText(up.DevName, "NodeA");
        up.pItems = new std::list<UpstreamItem>{item};
        std::lock_guard<std::recursive_mutex> lock(g_csUpstreamNode);
        g_lstUpstreamNode.push_back(up);
    }
    page.SetSearchRelayDevInfo(&item);
}

int RunDownload(QApplication& app, const std::vector<DevInfoRecord>& recs)
{
    if (!WriteAndReloadDevFile(recs, false))
        return 1;
    // A strategy with the share as its storage path: the node serves its record tree, and the
    // page downloads into it.
    LoadRecInfo();
    const std::string share = GetAppFolder() + "share";
    auto* scheme = new RecSchemeInfo;
    CopyText(scheme->SchemeName, "Default Strategy");
    CopyText(scheme->StoragePath1, share);
    for (const DevInfoRecord& r : g_lstDevInfo)
        scheme->lstDev.push_back(r);
    g_lstRecSchemeInfo.push_back(scheme);
    SaveRecInfo();
    const std::string dayFolder = share + "/Record/Cam-1/Local/Schedule/2026/12/15/";
    std::filesystem::create_directories(dayFolder);
    const std::string source = dayFolder + "010000-vv1.avi";
    std::string bytes(24 << 20, '\0');
    std::mt19937 rng(7);
    for (char& c : bytes)
        c = static_cast<char>(rng());
    if (FILE* f = std::fopen(source.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    COrvaneDlg* dlg = nullptr;
    const int port = StartRelayServer(dlg);
    if (port == 0) {
        std::printf("the relay server did not start\n");
        return 1;
    }
    // The node: its answers and chunks come back to this main window and its page.
    std::shared_ptr<CXrLibrary> node = CXrLibrary::Create();
    node->SetMsgWnd(dlg->GetSafeHwnd());
    node->SetDownloadRealDataCallback(&COrvaneDlg::RelayDownloadDataCallback, dlg);
    qint64 gap = 0;
    auto login = std::async(std::launch::async, [&] {
        return node->Login("127.0.0.1", port, "admin", kRelayPsw);
    });
    RunProbed(app, [] {}, [&] { return login.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000, gap);
    const long hNode = login.get();
    if (hNode <= 0) {
        std::printf("the relay node did not log in\n");
        return 1;
    }
    g_downloadNode = node.get();
    RelayRecord().InviteDloadStart = [](long h, const char* k, int st, int ch, int, const char* p) {
        return g_downloadNode->InviteDloadStart(h, k, st, ch, p);
    };
    RelayRecord().InviteDloadStop = [](long h, const char* k, int st, int ch, const char* p) {
        g_downloadNode->InviteDloadStop(h, k, st, ch, p);
    };
    CSearchRecDlg& page = *dlg->m_pSearchRecDlg;
    ShowNodeCamera(page, hNode, recs.front().IPAddr, "Cam-1", dlg->m_szLocalMac);
    XrSearchAnswer answer{};
    answer.nCount = 1;
    std::string text = source + "?" + std::to_string(bytes.size()) + "|";
    answer.pText = text.data();
    page.OnRelaySearchResponse(&answer);
    if (page.m_ctrlList.rowCount() != 1) {
        std::printf("the page shows no row to download\n");
        return 1;
    }
    page.m_ctrlList.item(0, 0)->setCheckState(Qt::Checked);
    const std::string copy = page.m_strDownloadFolder + "010000-vv1.avi";
    // One download: the longest stall, how long it took and whether the copy equals the file.
    auto phase = [&](bool holding) {
        std::filesystem::remove(copy);
        ThreadHold hold;
        if (holding && !hold.Hold(CRelayDownloadWriter::kThreadName)) {
            std::printf("the download's writer could not be held (ptrace not allowed?)\n");
            return qint64(-1);
        }
        QElapsedTimer since;
        qint64 stall = 0, releasedAt = -1;
        const qint64 doneMs = RunProbed(
            app,
            [&] {
                since.start();
                page.OnBnClickedBtnDownload();
                if (holding)
                    QTimer::singleShot(5000, [&] {
                        hold.Release();
                        releasedAt = since.elapsed();
                    });
            },
            [&] { return !page.m_bDownload && (!holding || releasedAt >= 0); }, 60000, stall);
        hold.Release();
        std::string got;
        if (FILE* f = std::fopen(copy.c_str(), "rb")) {
            got.resize(bytes.size() + 1);
            got.resize(std::fread(got.data(), 1, got.size(), f));
            std::fclose(f);
        }
        const bool whole = got == bytes;
        std::printf("%s: the download ended after %lld ms with \"%s\", the copy %s; longest user-interface stall "
                    "%lld ms (target 50)\n",
                    holding ? "writer held 5 s" : "share answers", static_cast<long long>(doneMs),
                    page.m_ctrlList.GetItemText(0, 2).toUtf8().constData(), whole ? "equals the file" : "is NOT the file",
                    static_cast<long long>(stall));
        return whole ? stall : qint64(-1);
    };
    const qint64 base = phase(false);
    const qint64 held = phase(true);
    std::printf("relayed download of a 24 MiB file: longest user-interface stall %lld ms while the share answers, "
                "%lld ms while the writer is held in the disk (target 50)\n",
                static_cast<long long>(base), static_cast<long long>(held));
    node->Shutdown();
    dlg->StopAndClose();
    delete dlg;
    XR_Release();
    return base >= 0 && held >= 0 ? 0 : 1;
}

// The node of the answer scenario: a relay server on loopback that logs one client in, answers its
// first record search with `text` and `count`, then only reads until it is stopped.
class RawAnswerNode {
public:
    bool Start(std::string text, int32_t count)
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(m_listen, 1) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            return false;
        port = ntohs(sa.sin_port);
        m_thread = std::thread([this, text = std::move(text), count] { Serve(text, count); });
        return true;
    }
    ~RawAnswerNode()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
        if (m_listen >= 0)
            close(m_listen);
    }
    int port = 0;
    std::atomic<bool> answered{false};

private:
    bool Next(qvdp::FrameHeader& h, std::string& payload)
    {
        while (!m_stop) {
            if (m_reader.Next(h, payload) == qvdp::FrameReader::FRAME)
                return true;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buf[65536];
            const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            m_reader.Feed(buf, static_cast<size_t>(n));
        }
        return false;
    }
    bool Send(const std::string& frame)
    {
        return send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    }
    void Serve(const std::string& text, int32_t count)
    {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0 || (m_fd = accept(m_listen, nullptr, nullptr)) < 0)
            return;
        unsigned char serverNonce[xrw::kNonceSize], clientNonce[xrw::kNonceSize];
        qvdp::RandomBytes(serverNonce, sizeof serverNonce);
        xrw::Writer hello(xrw::HELLO);
        hello.U32(xrw::kMajor).U32(xrw::kMinor).Raw(serverNonce, sizeof serverNonce).Str("02-00-00-00-00-09");
        Send(hello.Finish());
        qvdp::FrameHeader h{};
        std::string payload;
        while (Next(h, payload) && h.type != xrw::LOGIN) {
        }
        xrw::Reader r(payload.data(), payload.size());
        r.U32();
        r.U32();
        const std::string user = r.Str();
        r.Raw(clientNonce, sizeof clientNonce);
        const std::string proof = xrw::ServerProof(kRelayPsw, serverNonce, clientNonce, user);
        xrw::Writer ok(xrw::LOGIN_ANSWER);
        ok.I32(xrw::kLoginOk).Raw(proof.data(), proof.size());
        Send(ok.Finish());
        while (Next(h, payload)) {
            if (h.type != xrw::SEARCH_REQ || answered)
                continue;
            XrSearchRequest q{};
            xrw::Reader sr(payload.data(), payload.size());
            xrw::GetSearch(sr, q);
            xrw::Writer w(xrw::SEARCH_ANSWER, h.seq);
            w.I32(0).Str(q.szDevKey).I32(q.nStream).I32(q.nChannel).I32(count).I32(q.nPage).I32(q.nClientId).Str(text);
            Send(w.Finish());
            answered = true;
        }
    }

    int m_listen = -1;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    qvdp::FrameReader m_reader{xrw::kMagic};
};

CXrLibrary* g_answerNode = nullptr;

int RunAnswer(int argc, char** argv)
{
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir home;
    setenv("QV_HOME", (home.path() + "/").toUtf8().constData(), 1);
    std::filesystem::create_directories((home.path() + "/Config").toStdString());
    QApplication app(argc, argv);
    COrvaneDlg* dlg = OpenMainWindow(4);
    const std::string key = "AA-BB-CC-DD-EE-FF:10.9.9.9";
    // The largest text one answer frame carries.
    const size_t bytes = (4u << 20) - 4 - (4 + key.size()) - 5 * 4 - 4;
    RawAnswerNode up;
    if (!up.Start(std::string(bytes, '|'), INT_MAX)) {
        std::printf("the node did not listen\n");
        return 1;
    }
    std::shared_ptr<CXrLibrary> lib = CXrLibrary::Create();
    lib->SetMsgWnd(dlg->GetSafeHwnd());
    auto login = std::async(std::launch::async, [&] { return lib->Login("127.0.0.1", up.port, "admin", kRelayPsw); });
    qint64 gap = 0;
    RunProbed(app, [] {}, [&] { return login.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000, gap);
    const long hNode = login.get();
    if (hNode <= 0) {
        std::printf("the page's relay library did not log in to the node\n");
        return 1;
    }
    g_answerNode = lib.get();
    RelayRecord().InviteReplaySearch = [](long h, const char* k, int s, int ch, int m, int kind, int w, int p,
                                          const SYSTEMTIME* a, const SYSTEMTIME* b, int64_t mn, int64_t mx) {
        return g_answerNode->InviteReplaySearch(h, k, s, ch, m, kind, w, p, a, b, mn, mx);
    };
    CSearchRecDlg& page = *dlg->m_pSearchRecDlg;
    ShowNodeCamera(page, hNode, "10.9.9.9", "Cam", "AA-BB-CC-DD-EE-FF");
    page.m_dtStart.setDateTime(QDateTime(QDate(2026, 12, 15), QTime(0, 0)));
    page.m_dtEnd.setDateTime(QDateTime(QDate(2026, 12, 15), QTime(23, 0)));
    QElapsedTimer since;
    qint64 stall = 0;
    double queuedMs = 0;
    const qint64 doneMs = RunProbed(
        app,
        [&] {
            since.start();
            page.OnBnClickedBtnSearch();
        },
        [&] { return up.answered && page.m_ctrlList.rowCount() > 0; }, 30000, stall, &queuedMs);
    std::printf("a relayed search answered with %zu bytes of \"|\" and a count of %d: %zu rows listed (%d shown, %d "
                "pages) after %lld ms; longest user-interface stall %lld ms (%.1f ms of it waiting for a processor; "
                "target 50)\n",
                bytes, INT_MAX, page.m_lstRecFile.size(), page.m_ctrlList.rowCount(), page.m_nPageCount,
                static_cast<long long>(doneMs), static_cast<long long>(stall), queuedMs);
    lib->Shutdown();
    dlg->StopAndClose();
    delete dlg;
    RelayRecord() = RelayRecordCalls{};
    return doneMs >= 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    RestartWithAllocatorSettings(argv);   // as QV's main does
    TuneAllocatorForManyThreads();   // as QV's main does
    if (argc < 2) {
        // Each scenario in a process of its own: the main window is made once per process.
        int rc = 0;
        for (const char* mode : {"close", "events", "onvif", "storage", "replay", "download", "answer"}) {
            pid_t p = fork();
            if (p == 0) {
                execl("/proc/self/exe", argv[0], mode, static_cast<char*>(nullptr));
                _exit(127);
            }
            int st = 0;
            waitpid(p, &st, 0);
            rc |= WIFEXITED(st) ? WEXITSTATUS(st) : 1;
        }
        return rc;
    }
    const std::string mode = argv[1];
    if (mode == "onvif")
        return RunOnvif(argc, argv);
    if (mode == "answer")
        return RunAnswer(argc, argv);
    const bool closeMode = mode == "close";
    const bool storageMode = mode == "storage";
    const bool replayMode = mode == "replay";
    const bool downloadMode = mode == "download";
    if (!closeMode && !storageMode && !replayMode && !downloadMode && mode != "events") {
        std::fprintf(stderr, "usage: ui_stall_bench [close [windows] | events [devices] [seconds] | onvif | storage [cameras] "
                             "| replay | download | answer]\n");
        return 2;
    }
    const int n = closeMode     ? (argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 64) : 64)
                  : storageMode ? (argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 64) : 8)
                  : replayMode || downloadMode ? 1
                                : (argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000);
    const int seconds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
    // The cameras run in a process of their own, started before this one makes any thread.
    const std::vector<DevSimDeviceConfig> configs =
        closeMode ? CloseCameras(n) : storageMode || replayMode || downloadMode ? StorageCameras(n) : EventDevices(n);
    BenchCameras cams;
    if (!cams.Start(configs)) {
        std::fprintf(stderr, "the simulated devices did not start\n");
        return 1;
    }
    const std::vector<DevInfoRecord> recs = Records(configs, cams);
    // Stalls depend on what else the machine runs: say how busy it was.
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        char load[64] = {};
        if (std::fgets(load, sizeof load, f))
            std::printf("load average at start (%s): %s", mode.c_str(), load);
        std::fclose(f);
    }
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir home;
    setenv("QV_HOME", (home.path() + "/").toUtf8().constData(), 1);
    std::filesystem::create_directories((home.path() + "/Config").toStdString());
    QApplication app(argc, argv);
    if (storageMode)
        return RunStorage(app, n, recs);
    if (replayMode)
        return RunReplay(app, recs);
    if (downloadMode)
        return RunDownload(app, recs);
    return closeMode ? RunClose(app, n, recs) : RunEvents(app, n, seconds, recs);
}
