// Start-up bring-up of 1,000 devices from the device file against the simulator: the time until
// the device panel's tree shows every device online, the time of the start itself (stream objects
// and logins on the user-interface thread), and the longest stall of that thread meanwhile (the
// largest gap between ticks of a 1 ms timer). Targets: under 5 s; no stall over 100 ms.
// Run it inside a network namespace: unshare -n sh -c 'ip link set lo up; devtree_bench [count]'.
#include "BenchDevFile.h"
#include "app/DevInfoFile.h"
#include "app/Globals.h"
#include "app/Settings.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkObjects.h"
#include "devices/DevTree.h"
#include "liveview/RtspEvents.h"
#include "devices/DeviceListDlg.h"
#include "devsim/DevSim.h"
#include "mainwnd/OrvaneDlg.h"
#include "platform/Text.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidgetItemIterator>
#include <algorithm>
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
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;

    CDevSim sim;
    std::vector<DevInfoRecord> recs;
    for (int i = 0; i < n; ++i) {
        DevSimDeviceConfig c;
        c.address = "127.0." + std::to_string(10 + i / 250) + "." + std::to_string(1 + i % 250);
        c.cmdPort = 0;
        c.videoPort = 0;
        c.password = "bench-pw";
        const int d = sim.AddDevice(c);
        if (d < 0) {
            std::fprintf(stderr, "cannot start device %d (%s)\n", i, c.address.c_str());
            return 1;
        }
        DevInfoRecord r;
        r.DevType = 1;
        CopyText(r.DevId, c.address);
        CopyText(r.DevName, "Cam-" + std::to_string(i + 1));
        CopyText(r.GroupName, "Default");
        CopyText(r.IPAddr, c.address);
        CopyText(r.LoginName, "admin");
        CopyText(r.LoginPsw, "bench-pw");
        r.PtzPort = sim.GetDevice(d).config.cmdPort;
        recs.push_back(r);
    }
    if (!WriteAndReloadDevFile(recs))
        return 1;

    COrvaneDlg dlg;
    auto* panel = new CDeviceListDlg(&dlg);
    panel->Create();
    dlg.m_pDeviceListDlg = panel;

    auto treeOnline = [&] {
        int online = 0;
        for (QTreeWidgetItemIterator it(&panel->m_tree); *it; ++it)
            online += CDevTree::GetItemImage(*it) == ICON_ONLINE;
        return online;
    };
    QElapsedTimer clock;
    qint64 last = 0, maxGap = 0, doneMs = -1, initMs = 0;
    int checks = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        maxGap = std::max(maxGap, now - last);
        last = now;
        // Counting the tree's items is the benchmark's own work: every 50 ticks, off the gap.
        if (doneMs < 0 && ++checks % 50 == 0) {
            if (treeOnline() == n)
                doneMs = clock.elapsed();
            last = clock.elapsed();
        }
        if (doneMs >= 0 || now > 20000)
            app.quit();
    });
    QTimer::singleShot(0, [&] {
        clock.start();
        tick.start(1);
        dlg.InitDeviceTree();
        initMs = clock.elapsed();
        maxGap = std::max(maxGap, initMs);
        last = initMs;
    });
    app.exec();
    int recOnline = 0;
    for (auto& r : g_lstDevInfo)
        recOnline += r.Online == 1;
    std::printf("devices from the device file: %d\n", n);
    std::printf("device tree start (stream objects, logins, first tree): %lld ms on the user-interface thread\n",
                static_cast<long long>(initMs));
    std::printf("records online: %d; tree items online: %d\n", recOnline, treeOnline());
    std::printf("time until the tree shows all online: %lld ms (target 5000)\n", static_cast<long long>(doneMs));
    std::printf("longest user-interface stall: %lld ms (target 100)\n", static_cast<long long>(maxGap));

    CDevTree::GetInstance()->StopP2pPoll();
    g_pDevLinkCtrl->DevLinkReleaseAll();
    for (auto& r : g_lstDevInfo) {
        g_pStreamFetchCtrl->Unadvise(r.pRtspEvent1);
        g_pStreamFetchCtrl->Unadvise(r.pRtspEvent2);
        delete r.pRtspEvent1;
        delete r.pRtspEvent2;
    }
    g_lstDevInfo.clear();
    return doneMs >= 0 ? 0 : 1;
}
