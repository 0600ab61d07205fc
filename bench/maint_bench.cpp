// 1,000 simulated devices logging in: each is asked its version at login (as the main window
// does) and the maintenance page, hidden, lists it from the answer. Prints the time until the
// page lists every device with its version, and the longest stall of the user-interface thread
// meanwhile (the largest gap between ticks of a 1 ms timer). Targets: 2 s; 100 ms.
// Run it inside a network namespace: unshare -n sh -c 'ip link set lo up; maint_bench'.
#include "app/DevInfoRecord.h"
#include "app/Settings.h"
#include "components/devlink/DevLinkCtrl.h"
#include "devices/DevLinkEvents.h"
#include "devices/SettingMaintDlg.h"
#include "devsim/DevSim.h"
#include "ui/ReportCtrl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

// The channel's sink, asking the version of each device that logs in.
class LoginSink : public CDevLinkEvents {
public:
    CDevLinkCtrl* ctrl = nullptr;
    int DevStatusNotify(int id, int status, const char* text) override
    {
        if (status == DEVLINK_STATUS_LOGIN_OK)
            ctrl->WriteAUXStringEx(id, "SYSTEM_CONTROL_MESSAGE", 1012, 0, "");
        return CDevLinkEvents::DevStatusNotify(id, status, text);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    CDevSim sim;
    CDevLinkCtrl ctrl;
    LoginSink sink;
    sink.ctrl = &ctrl;
    ctrl.Advise(&sink);
    CSettingMaintDlg page;
    page.Create();
    page.resize(900, 700);
    for (int i = 0; i < n; ++i) {
        DevSimDeviceConfig c;
        c.address = "127.0." + std::to_string(10 + i / 250) + "." + std::to_string(1 + i % 250);
        c.cmdPort = 0;
        c.password = "bench-pw";
        int d = sim.AddDevice(c);
        if (d < 0) {
            std::fprintf(stderr, "cannot start device %d (%s)\n", i, c.address.c_str());
            return 1;
        }
        DevInfoRecord r{};
        std::snprintf(r.DevName, sizeof r.DevName, "dev-%d", i);
        std::snprintf(r.IPAddr, sizeof r.IPAddr, "%s", c.address.c_str());
        r.PtzPort = sim.GetDevice(d).config.cmdPort;
        r.DevType = 1;
        r.Online = 1;
        r.DevLinkCtrl = &ctrl;
        g_lstDevInfo.push_back(r);
    }
    auto listed = [&] {
        if (page.m_pList->GetItemCount() != n)
            return false;
        for (int r = 0; r < n; ++r)
            if (page.m_pList->GetItemText(r, 3).isEmpty())
                return false;
        return true;
    };
    QElapsedTimer clock;
    qint64 last = 0, maxGap = 0, doneMs = -1;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        qint64 now = clock.elapsed();
        maxGap = std::max(maxGap, now - last);
        last = now;
        if (doneMs < 0 && page.m_pList->GetItemCount() == n && listed())
            doneMs = clock.elapsed();
        // exit, not quit: quit first asks every window to close, and the pages refuse.
        if (doneMs >= 0 || now > 30000)
            app.exit(0);
    });
    QTimer::singleShot(0, [&] {
        clock.start();
        tick.start(1);
        for (DevInfoRecord& r : g_lstDevInfo)
            r.lDevLinkId = ctrl.DevLinkLogin(r.IPAddr, r.PtzPort, "admin", "bench-pw");
        last = clock.elapsed();
        maxGap = std::max(maxGap, last);
    });
    app.exec();
    std::printf("devices listed: %d of %d\n", page.m_pList->GetItemCount(), n);
    std::printf("time until all listed with versions: %lld ms (target 2000)\n", static_cast<long long>(doneMs));
    std::printf("longest user-interface stall: %lld ms (target 100)\n", static_cast<long long>(maxGap));
    ctrl.Unadvise(&sink);
    ctrl.DevLinkReleaseAll();
    g_lstDevInfo.clear();
    return doneMs >= 0 ? 0 : 1;
}
