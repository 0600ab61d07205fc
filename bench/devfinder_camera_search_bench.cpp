// The device page's camera search of 256 simulated devices (half of them ONVIF cameras too), then
// the batch add of every row: the time until all are listed (the page polls every 3 s), the time
// from the add until every device has logged in, and the longest stall of the user-interface
// thread meanwhile (the largest gap between ticks of a 1 ms timer). Targets: listed within two
// polls (6 s), online within 5 s, no stall over 200 ms.
// Run it inside a network namespace: unshare -n sh -c 'ip link set lo up; devfinder_camera_search_bench'.
#include "app/DeviceSettings.h"
#include "app/Settings.h"
#include "app/DevInfoFile.h"
#include "components/devfinder/DevFinderCtrl.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/onvifagent/OnvifAgent.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkObjects.h"
#include "devices/DeviceRemoval.h"
#include "devices/OnvifProbe.h"
#include "devices/SettingDevInfoDlg.h"
#include "devsim/DevSim.h"
#include "platform/StringTable.h"
#include "ui/ReportCtrl.h"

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
    const int n = argc > 1 ? std::max(2, std::atoi(argv[1])) : 256;
    const std::string folder = std::filesystem::temp_directory_path().string() + "/qv_camsearch_bench_" + std::to_string(getpid()) + "/";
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
    if (sim.StartSearchResponder(0) < 0 || sim.StartOnvifDiscovery(0) < 0) {
        std::fprintf(stderr, "cannot open the search ports\n");
        return 1;
    }
    std::vector<int> devices;
    for (int i = 0; i < n; ++i) {
        DevSimDeviceConfig c;
        c.address = "127.0." + std::to_string(40 + i / 250) + "." + std::to_string(1 + i % 250);
        c.cmdPort = 0;
        c.videoPort = 0;
        c.password = "bench-pw";
        c.onvifPort = i % 2 == 0 ? 0 : -1;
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
    OnvifAgentSettings o = GetOnvifAgentSettings();
    o.strDiscoveryTarget = "127.0.0.1";
    o.nDiscoveryPort = sim.OnvifDiscoveryPort();
    SetOnvifAgentSettings(o);
    g_DeviceSettings.strDefaultDevPassword = "bench-pw";
    g_pDevLinkCtrl = new CDevLinkCtrl;
    g_pDevLinkCtrl->SetAudioSource(nullptr);
    g_pStreamFetchCtrl = new CStreamFetchCtrl;

    auto* page = new CSettingDevInfoDlg;
    page->Create();
    page->resize(1000, 700);
    page->show();

    QElapsedTimer clock;
    qint64 last = 0, maxGap = 0, lastCheck = 0, listedMs = -1, addMs = -1, addCallMs = 0, onlineMs = -1, addedMs = -1;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        maxGap = std::max(maxGap, now - last);
        last = now;
        if (listedMs < 0 && page->m_pListSearch->GetItemCount() >= n) {
            listedMs = now;
            page->OnStopSearch();
            for (int r = 0; r < page->m_pListSearch->GetItemCount(); ++r)
                page->m_pListSearch->SetRowCheck(r, 1);
            // Online time counts from the click: the logins start during the add itself.
            addMs = clock.elapsed();
            page->OnBnClickedBtnIpcAdd();
            addCallMs = clock.elapsed() - addMs;
            last = clock.elapsed();
            maxGap = std::max(maxGap, addCallMs);
        } else if (addMs >= 0 && addedMs < 0 && !page->m_batchAdd.Running() && !DevInfoWritesPending()) {
            addedMs = now - addMs;
        }
        if (addMs >= 0 && onlineMs < 0 && now - lastCheck >= 50) {
            lastCheck = now;
            int on = 0;
            for (int d : devices)
                on += sim.GetDevice(d).sessions >= 1;
            if (on == n)
                onlineMs = now - addMs;
        }
        // exit, not quit: quit first asks every window to close, and the pages refuse.
        if ((onlineMs >= 0 && addedMs >= 0) || now > 60000)
            app.exit(0);
    });
    QTimer::singleShot(0, [&] {
        clock.start();
        tick.start(1);
        page->OnBeginSearch();
        last = clock.elapsed();
    });
    app.exec();
    std::printf("camera search of %d devices (%d also ONVIF): all listed after %lld ms (target 6000, two polls)\n", n, (n + 1) / 2,
                static_cast<long long>(listedMs));
    std::printf("batch add of %d rows: first slice %lld ms; %zu records listed and the file written %lld ms after the click; "
                "all logged in %lld ms after the click (target 5000)\n",
                n, static_cast<long long>(addCallMs), g_lstDevInfo.size(), static_cast<long long>(addedMs),
                static_cast<long long>(onlineMs));
    std::printf("longest user-interface stall: %lld ms (target 200)\n", static_cast<long long>(maxGap));
    delete page;
    OVF_StopSearch();
    g_pDevLinkCtrl->DevLinkReleaseAll();
    for (auto& r : g_lstDevInfo)
        RetireStreamObjects(r);
    FlushRetiredStreamObjects();
    g_lstDevInfo.clear();
    ClearOnvifProbes();
    delete g_pDevLinkCtrl;
    delete g_pStreamFetchCtrl;
    std::filesystem::remove_all(folder);
    return listedMs >= 0 && onlineMs >= 0 && addedMs >= 0 ? 0 : 1;
}
