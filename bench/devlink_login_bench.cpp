// 1,000 simulated devices logging in at once over loopback: the time until the last one is
// reported online on the user-interface thread, and the longest stall of that thread meanwhile
// (the largest gap between ticks of a 1 ms timer). Targets: all online within 5 s, no stall over
// 50 ms. Run it inside a network namespace: unshare -n sh -c 'ip link set lo up; devlink_login_bench'.
#include "components/devlink/DevLinkCtrl.h"
#include "devsim/DevSim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <set>

namespace {

class CountingSink : public IDevLinkEvents {
public:
    std::set<int> online;
    int DevStatusNotify(int id, int status, const char*) override
    {
        if (status == DEVLINK_STATUS_LOGIN_OK)
            online.insert(id);
        return 0;
    }
    int PTZResponse(int, int, const char*) override { return 0; }
    int AUXResponse(int, int, const char*) override { return 0; }
    int AlarmInfoRecv(int, const AlarmInfoRecord*, int) override { return 0; }
    int MediaDataRecv(int, const unsigned char*, int, const DevLinkFrameInfo*, int) override { return 0; }
    int MediaParamRecv(int, const char*, int) override { return 0; }
    int ReplayStateRecv(int, int, int) override { return 0; }
    int Event8Recv(int, int) override { return 0; }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    CDevSim sim;
    std::vector<std::pair<std::string, int>> devices;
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
        devices.emplace_back(c.address, sim.GetDevice(d).config.cmdPort);
    }
    CDevLinkCtrl ctrl;
    CountingSink sink;
    ctrl.Advise(&sink);

    QElapsedTimer clock;
    qint64 last = 0, maxGap = 0, doneMs = -1;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        qint64 now = clock.elapsed();
        maxGap = std::max(maxGap, now - last);
        last = now;
        if (doneMs < 0 && static_cast<int>(sink.online.size()) == n)
            doneMs = now;
        if (doneMs >= 0 || now > 20000)
            app.quit();
    });
    QTimer::singleShot(0, [&] {
        clock.start();
        tick.start(1);
        for (auto& [addr, port] : devices)
            ctrl.DevLinkLogin(addr.c_str(), port, "admin", "bench-pw");
        qint64 loginCalls = clock.elapsed();
        maxGap = std::max(maxGap, loginCalls);
        last = loginCalls;
        std::printf("login calls for %d devices: %lld ms on the user-interface thread\n", n, static_cast<long long>(loginCalls));
    });
    app.exec();
    std::printf("devices online: %zu of %d\n", sink.online.size(), n);
    std::printf("time until all online: %lld ms (target 5000)\n", static_cast<long long>(doneMs));
    std::printf("longest user-interface stall: %lld ms (target 50)\n", static_cast<long long>(maxGap));
    ctrl.DevLinkReleaseAll();
    return doneMs >= 0 ? 0 : 1;
}
