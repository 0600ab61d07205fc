// The main window's start-up search finding 256 simulated devices: from the end of the count-down
// to every device added, saved and logged in, and the longest stall of the user-interface thread
// in that time (the largest gap between ticks of a 1 ms timer, the adding call itself included).
// Targets: 5 s, no stall over 100 ms.
// Run it inside a network namespace: unshare -n sh -c 'ip link set lo up; devfinder_startup_search_bench'.
#include "app/DevInfoFile.h"
#include "app/Settings.h"
#include "components/devfinder/DevFinderCtrl.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkObjects.h"
#include "devices/DeviceRemoval.h"
#include "devsim/DevSim.h"
#include "mainwnd/OrvaneDlg.h"
#include "platform/StringTable.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 256;
    const std::string folder = std::filesystem::temp_directory_path().string() + "/qv_startsearch_bench_" + std::to_string(getpid()) + "/";
    std::filesystem::create_directories(folder + "Config");
    setenv("QV_HOME", folder.c_str(), 1);
    StringTable::UseBuiltInTable(false);
    LoadDevInfo();
    g_lstDevInfo.clear();
    DevGroupInfoRecord g{};
    std::snprintf(g.GroupName, sizeof g.GroupName, "Default");
    g.nType = 1;
    g_lstDevGroupInfo = {g};

    CDevSim sim;
    if (sim.StartSearchResponder(0) < 0) {
        std::fprintf(stderr, "cannot open the search port\n");
        return 1;
    }
    std::vector<int> devices;
    for (int i = 0; i < n; ++i) {
        DevSimDeviceConfig c;
        c.address = "127.0." + std::to_string(50 + i / 250) + "." + std::to_string(1 + i % 250);
        c.cmdPort = 0;
        c.videoPort = 0;
        c.password = "bench-pw";
        const int d = sim.AddDevice(c);
        if (d < 0) {
            std::fprintf(stderr, "cannot start device %d (%s)\n", i, c.address.c_str());
            return 1;
        }
        devices.push_back(d);
    }
    DevFinderSettings f = GetDevFinderSettings();
    f.strTarget = "127.255.255.255";
    f.nPort = sim.SearchPort();
    f.strDefaultPassword = "bench-pw";
    SetDevFinderSettings(f);
    g_pDevLinkCtrl = new CDevLinkCtrl;
    g_pDevLinkCtrl->SetAudioSource(nullptr);
    g_pStreamFetchCtrl = new CStreamFetchCtrl;

    auto* dlg = new COrvaneDlg;
    dlg->m_pSearchCtrlDisp = new CDevFinderCtrl;
    QElapsedTimer clock;
    qint64 last = 0, maxGap = 0, lastCheck = 0, startMs = -1, onlineMs = -1, addCallMs = 0, addedMs = -1;
    bool called = false;
    // The count-down "runs out" once the search has seen every device; the devices are in other
    // subnets than loopback's 127.0.0: the re-addressing is declined, so they are added as found.
    dlg->m_fnRunCountDown = [&](int) {
        QElapsedTimer wait;
        wait.start();
        while (dlg->m_pSearchCtrlDisp->DeviceSearchGetCount() < n && wait.elapsed() < 30000)
            usleep(10000);
        startMs = clock.elapsed();
        return IDOK;
    };
    dlg->m_fnAskReaddress = [](const QString&) { return IDNO; };
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (startMs >= 0)
            maxGap = std::max(maxGap, now - last);
        last = now;
        if (called && addedMs < 0 && !dlg->m_foundAdd.Running() && !DevInfoWritesPending())
            addedMs = now - startMs;
        if (startMs >= 0 && onlineMs < 0 && now - lastCheck >= 50) {
            lastCheck = now;
            int on = 0;
            for (int d : devices)
                on += sim.GetDevice(d).sessions >= 1;
            if (on == n)
                onlineMs = now - startMs;
        }
        // exit, not quit: quit first asks every window to close, and the pages refuse.
        if ((onlineMs >= 0 && addedMs >= 0) || now > 60000)
            app.exit(0);
    });
    QTimer::singleShot(0, [&] {
        clock.start();
        tick.start(1);
        dlg->OnStartupSearchTimer();
        addCallMs = clock.elapsed() - startMs;
        called = true;
        maxGap = std::max(maxGap, addCallMs);
        last = clock.elapsed();
    });
    app.exec();
    std::printf("start-up search of %d devices: first slice %lld ms; %zu records added and the file written %lld ms after "
                "the count-down; all logged in %lld ms after the count-down (target 5000)\n",
                n, static_cast<long long>(addCallMs), g_lstDevInfo.size(), static_cast<long long>(addedMs),
                static_cast<long long>(onlineMs));
    std::printf("longest user-interface stall: %lld ms (target 100)\n", static_cast<long long>(maxGap));
    delete dlg;
    g_pDevLinkCtrl->DevLinkReleaseAll();
    for (auto& r : g_lstDevInfo)
        RetireStreamObjects(r);
    FlushRetiredStreamObjects();
    g_lstDevInfo.clear();
    delete g_pDevLinkCtrl;
    delete g_pStreamFetchCtrl;
    std::filesystem::remove_all(folder);
    return onlineMs >= 0 && addedMs >= 0 ? 0 : 1;
}
