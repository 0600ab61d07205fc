// 500 ONVIF cameras of one simulator in the device file, brought up by the main window with the
// ONVIF prober and alarm subscriber at their real pauses: the time until every camera is online,
// holds its stream entries and is subscribed (counted at the cameras); then the latency of alarms
// (a camera's input event until the main window's alarm handler) with all of them subscribed;
// and the longest stall of the user-interface thread meanwhile (the largest gap between ticks of
// a 1 ms timer after the start). Targets: 30 s; 1 s; 50 ms.
// Run it inside a network namespace: unshare -n sh -c 'ip link set lo up; onvif_bench [count]'.
#include "BenchDevFile.h"
#include "app/Globals.h"
#include "app/Settings.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/devlink/DevLinkMessages.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkObjects.h"
#include "devices/DevTree.h"
#include "devices/DeviceListDlg.h"
#include "devices/OnvifProbe.h"
#include "devsim/DevSim.h"
#include "liveview/RtspEvents.h"
#include "mainwnd/OrvaneDlg.h"
#include "platform/Text.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv)
{
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir home;
    setenv("QV_HOME", (home.path() + "/").toUtf8().constData(), 1);
    std::filesystem::create_directories((home.path() + "/Config").toStdString());
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;

    CDevSim sim;
    std::vector<DevInfoRecord> recs;
    for (int i = 0; i < n; ++i) {
        DevSimDeviceConfig c;
        c.kind = DevSimKind::Onvif;
        c.address = "127.0." + std::to_string(20 + i / 250) + "." + std::to_string(1 + i % 250);
        c.onvifPort = 0;
        c.password = "bench-pw";
        const int d = sim.AddDevice(c);
        if (d < 0) {
            std::fprintf(stderr, "cannot start camera %d (%s)\n", i, c.address.c_str());
            return 1;
        }
        DevInfoRecord r;
        r.DevType = 1;
        r.OnvifDev = 1;
        CopyText(r.DevId, c.address);
        CopyText(r.DevName, "Onvif-" + std::to_string(i + 1));
        CopyText(r.GroupName, "Default");
        CopyText(r.IPAddr, c.address);
        CopyText(r.LoginName, "admin");
        CopyText(r.LoginPsw, "bench-pw");
        CopyText(r.OnvifSerAddr,
                 "http://" + c.address + ":" + std::to_string(sim.GetDevice(d).config.onvifPort) + "/onvif/device_service");
        CopyText(r.Resolution, "cif");
        recs.push_back(r);
    }
    if (!WriteAndReloadDevFile(recs))
        return 1;

    COrvaneDlg dlg;
    // The device panel redraws its state icons as the cameras come online.
    auto* panel = new CDeviceListDlg(&dlg);
    panel->Create();
    dlg.m_pDeviceListDlg = panel;
    std::vector<qint64> alarmAt;
    QElapsedTimer clock;
    qint64 last = 0, maxGap = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        maxGap = std::max(maxGap, now - last);
        last = now;
    });

    // The cameras' subscription counts are read on a thread of their own, so the check does not
    // stall the user-interface thread it measures.
    std::atomic<bool> allSubscribed{false}, stopWatch{false};
    std::thread watcher([&] {
        while (!stopWatch && !allSubscribed) {
            int count = 0;
            for (int i = 0; i < n; ++i)
                count += sim.GetDevice(i).onvifSubscriptions == 1;
            allSubscribed = count == n;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    auto ready = [&] {
        for (const DevInfoRecord& r : g_lstDevInfo)
            if (r.Online != 1 || r.OnvifInfo.nStreamCount <= 0 || r.lOnvifSubscription == 0)
                return false;
        return allSubscribed.load();
    };

    clock.start();
    tick.start(1);
    dlg.StartOnvifWorkers();
    dlg.InitDeviceTree();
    // Alarms are timed on their way into the main window's handler.
    dlg.MapMessage(WM_DEVICE_ALARM, [&](WPARAM w, LPARAM l) {
        alarmAt.push_back(clock.nsecsElapsed() / 1000);
        return dlg.OnDeviceAlarm(w, l);
    });
    const qint64 startMs = clock.elapsed();
    // The start itself (stream objects, probe entries) is reported apart; the stalls counted are
    // those while the workers bring the cameras up and alarms come in.
    last = clock.elapsed();
    maxGap = 0;
    qint64 readyMs = -1;
    qint64 nextCheck = 0;
    while (clock.elapsed() < 120000) {
        app.processEvents(QEventLoop::AllEvents, 5);
        if (clock.elapsed() < nextCheck)
            continue;
        nextCheck = clock.elapsed() + 100;
        if (ready()) {
            readyMs = clock.elapsed();
            break;
        }
    }
    int online = 0, entries = 0, subscribed = 0;
    for (const DevInfoRecord& r : g_lstDevInfo) {
        online += r.Online == 1;
        entries += r.OnvifInfo.nStreamCount > 0;
        subscribed += r.lOnvifSubscription != 0;
    }
    const qint64 bringUpGap = maxGap;
    stopWatch = true;
    watcher.join();

    // Alarms one after another, each raised once the one before has arrived.
    std::vector<qint64> latency;
    if (readyMs >= 0) {
        const int alarms = std::min(n, 100);
        for (int k = 0; k < alarms; ++k) {
            const size_t before = alarmAt.size();
            const qint64 t0 = clock.nsecsElapsed() / 1000;
            sim.RaiseOnvifEvent(k * (n / alarms), DevSimOnvifEvent::Input, 1, k % 2 == 0);
            const qint64 deadline = clock.elapsed() + 10000;
            while (alarmAt.size() == before && clock.elapsed() < deadline)
                app.processEvents(QEventLoop::AllEvents, 1);
            if (alarmAt.size() > before)
                latency.push_back(alarmAt[before] - t0);
        }
    }
    tick.stop();
    dlg.StopOnvifWorkers();

    std::printf("onvif_bench: %d ONVIF cameras in the device file\n", n);
    std::printf("  start of the device tree and the workers (user-interface thread): %lld ms\n",
                static_cast<long long>(startMs));
    if (readyMs >= 0)
        std::printf("  all online, with stream entries, subscribed: %.2f s (target: 30 s)\n", readyMs / 1000.0);
    else
        std::printf("  not all ready after 120 s: online %d, stream entries %d, subscribed %d\n", online, entries, subscribed);
    if (!latency.empty()) {
        std::vector<qint64> sorted = latency;
        std::sort(sorted.begin(), sorted.end());
        std::printf("  alarm latency over %zu alarms: median %.1f ms, 95th %.1f ms, worst %.1f ms (target: 1 s)\n", sorted.size(),
                    sorted[sorted.size() / 2] / 1000.0, sorted[sorted.size() * 95 / 100] / 1000.0, sorted.back() / 1000.0);
    }
    std::printf("  longest user-interface stall: %lld ms during bring-up, %lld ms in all (target: 50 ms)\n",
                static_cast<long long>(bringUpGap), static_cast<long long>(maxGap));

    CDevTree::GetInstance()->StopP2pPoll();
    if (g_pStreamFetchCtrl)
        for (auto& r : g_lstDevInfo) {
            g_pStreamFetchCtrl->Unadvise(r.pRtspEvent1);
            g_pStreamFetchCtrl->Unadvise(r.pRtspEvent2);
            delete r.pRtspEvent1;
            delete r.pRtspEvent2;
        }
    g_lstDevInfo.clear();
    if (g_pDevLinkCtrl)
        g_pDevLinkCtrl->DevLinkReleaseAll();
    return readyMs >= 0 ? 0 : 1;
}
