// PTZ latency under load, through the main window against the simulator, with sixteen cameras
// live in the 16-window layout (RTSP on loopback): (1) a press of the panel's "up" button to its
// text at the camera; (2) a keyboard byte written into a pseudo-terminal (socat pair) to its trans
// frame at the camera, the 10 ms read gap included; p50, p95 and max of N samples each (500 by
// default). (3) 48-byte keyboard bursts every 20 ms for S seconds (60 by default): frames lost and
// out of order at the camera. Targets: (1) p95 under 20 ms; (2) p95 under 30 ms; (3) none.
// Each latency ends at the simulator's own arrival time of the command, not when this loop (which
// shares the user-interface thread with the pictures) notices it.
// Run it inside a network namespace: unshare -n sh -c 'ip link set lo up; ptz_bench [samples] [seconds]'.
#include "BenchDevFile.h"
#include "app/AppHelpers.h"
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
#include "platform/RegistryStore.h"
#include "platform/Text.h"
#include "ptz/PTZDlg.h"
#include "ptz/PTZKeyboardCtrl.h"
#include "ptz/PtzCommands.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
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

// Runs the user-interface thread until `done` or `ms` pass. The condition is looked at once a
// millisecond at most: asking the simulator copies a camera's whole state on the simulator's own
// thread, and asked without pause it crowds out the cameras and the windows being measured.
bool Spin(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    qint64 looked = -1;
    while (true) {
        const qint64 now = t.elapsed();
        if (now != looked) {
            looked = now;
            if (done())
                return true;
            if (now > ms)
                return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
}

size_t PtzCount(CDevSim& sim, int dev) { return sim.GetDevice(dev).ptzReceived.size(); }

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Milliseconds from `sentNs` to the arrival of the camera's command number `index`.
double ArrivalMs(CDevSim& sim, int dev, size_t index, int64_t sentNs)
{
    const std::vector<int64_t> at = sim.GetDevice(dev).ptzReceivedNs;
    return index < at.size() ? static_cast<double>(at[index] - sentNs) / 1e6 : -1;
}

void Report(const char* what, std::vector<double>& ms, double target)
{
    if (ms.empty()) {
        std::printf("%s: no samples\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))]; };
    std::printf("%s: %zu samples, p50 %.2f ms, p95 %.2f ms, max %.2f ms (target p95 under %.0f ms)\n", what, ms.size(), at(0.50),
                at(0.95), ms.back(), target);
}

} // namespace

int main(int argc, char** argv)
{
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Each figure shows as soon as it is measured.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir home;
    const std::string homePath = home.path().toStdString() + "/";
    setenv("QV_HOME", homePath.c_str(), 1);
    std::filesystem::create_directories(homePath + "Config");
    QApplication app(argc, argv);
    const int samples = argc > 1 ? std::clamp(std::atoi(argv[1]), 10, 100000) : 500;
    const int seconds = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 3600) : 60;
    const int n = 16;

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
            std::fprintf(stderr, "cannot start camera %d\n", i);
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
        CopyText(r.Resolution, "cif");
        CopyText(r.DefRes, "cif");
        r.PtzPort = s.config.cmdPort;
        r.VideoPort = s.config.videoPort;
        r.PtzAddr = 1;
        recs.push_back(r);
    }
    if (!WriteAndReloadDevFile(recs))
        return 1;

    // The keyboard: COM9 is socat's end A; the benchmark writes into end B.
    const std::string ttyA = homePath + "ttyA", ttyB = homePath + "ttyB";
    HKEY key = nullptr;
    RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, "Software\\QV\\SerialPorts", &key);
    RegistryStore::SetStringValue(key, "COM9", ttyA.c_str());
    RegistryStore::CloseKey(key);
    const pid_t socat = fork();
    if (socat == 0) {
        const std::string pa = "pty,rawer,link=" + ttyA, pb = "pty,rawer,link=" + ttyB;
        execlp("socat", "socat", pa.c_str(), pb.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    struct stat st;
    if (!Spin([&] { return stat(ttyA.c_str(), &st) == 0 && stat(ttyB.c_str(), &st) == 0; }, 10000)) {
        std::fprintf(stderr, "socat did not make the pseudo-terminals\n");
        return 1;
    }
    {
        FILE* f = std::fopen((homePath + "KeyboardParams.txt").c_str(), "w");
        std::fputs("Switch=1,COMPort=9,BandRate=115200,DataBits=8,StopBits=10,Verify=NONE,FlowControl=NONE", f);
        std::fclose(f);
    }

    g_nScreenWidth = 1920;
    g_nScreenHeight = 1080;
    g_nLayoutScreenHeight = 1080;
    g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
    CopyText(g_szLoginUser, "admin");
    ExitConfirm = 0;
    AutoSwitchStream = 1;
    DefDisplayMode = 16;
    KbConfigMode = 0;
    auto* dlg = new COrvaneDlg;
    dlg->Create();
    dlg->KillTimer(TIMER_START_WATCH);
    CVideoManagerDlg* mgr = dlg->m_pVideoManagerDlg;
    if (!Spin([] { return std::all_of(g_lstDevInfo.begin(), g_lstDevInfo.end(), [](const DevInfoRecord& r) { return r.Online == 1; }); },
              20000)) {
        std::fprintf(stderr, "the cameras did not log in\n");
        return 1;
    }
    std::vector<DevInfoRecord*> devs;
    for (DevInfoRecord& r : g_lstDevInfo)
        devs.push_back(&r);
    mgr->SetDisplayMode(16, 0, 1);
    for (int i = 0; i < n; ++i)
        mgr->AddWatch(i, devs[static_cast<size_t>(i)], 0, 0, 0, 1, 0, 1);
    const bool drawn = Spin([&] {
        for (int i = 0; i < n; ++i)
            if (PicturesShown(*devs[static_cast<size_t>(i)]) < 1)
                return false;
        return true;
    }, 20000);
    std::printf("cameras live in the 16-window layout: %s\n", drawn ? "16" : "not all");
    // The camera of window 0 (devsim device 0 is Cam-1) is the one steered.
    mgr->SetSelWnd(0);
    const int target = 0;
    dlg->OnBnClickedBtnPtz();
    Spin([&] { return PtzCount(sim, target) >= 1; }, 5000);
    Spin([] { return false; }, 300);

    // (1) The panel's up button: the press's text at the camera.
    CPTZDlg* panel = dlg->m_pPTZDlg;
    CGdipButton& up = panel->m_btnPad[PAD_UP];
    std::vector<double> pad;
    for (int i = 0; i < samples; ++i) {
        const size_t before = PtzCount(sim, target);
        const int64_t sent = NowNs();
        QTest::mousePress(&up, Qt::LeftButton, {}, up.rect().center());
        if (!Spin([&] { return PtzCount(sim, target) > before; }, 5000))
            break;
        pad.push_back(ArrivalMs(sim, target, before, sent));
        QTest::mouseRelease(&up, Qt::LeftButton, {}, up.rect().center());
        Spin([&] { return PtzCount(sim, target) > before + 1; }, 5000);
    }
    Report("(1) pad press -> its text at the camera", pad, 20);

    // (2) One keyboard byte -> its trans frame at the camera. The main window starts the keyboard
    // itself, the settings file switching it on.
    std::printf("keyboard started by the main window: %s\n", dlg->m_pPTZKeyboardCtrl ? "yes" : "no (started here)");
    if (!dlg->m_pPTZKeyboardCtrl) {
        dlg->m_pPTZKeyboardCtrl = new CPTZKeyboardCtrl([dlg](const char* szText) { return dlg->SendKbPtzCmd(szText); });
        dlg->m_pPTZKeyboardCtrl->StartHandleKCMsg();
    }
    const int fd = open(ttyB.c_str(), O_WRONLY | O_NOCTTY);
    if (fd < 0 || !Spin([&] { return dlg->m_pPTZKeyboardCtrl->IsComOpen(); }, 15000)) {
        std::fprintf(stderr, "the keyboard port did not open\n");
        return 1;
    }
    std::vector<double> kb;
    for (int i = 0; i < samples; ++i) {
        const size_t before = PtzCount(sim, target);
        const unsigned char byte = static_cast<unsigned char>(i);
        const int64_t sent = NowNs();
        if (write(fd, &byte, 1) != 1)
            break;
        if (!Spin([&] { return PtzCount(sim, target) > before; }, 5000))
            break;
        kb.push_back(ArrivalMs(sim, target, before, sent));
    }
    Report("(2) keyboard byte -> its trans frame at the camera", kb, 30);

    // (3) 48-byte bursts every 20 ms: each burst carries its own sequence number in every byte pair.
    // A frame of (2) still on its way lands first, outside the count.
    Spin([] { return false; }, 500);
    const size_t start = PtzCount(sim, target);
    int bursts = 0;
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < seconds * 1000LL) {
        unsigned char buf[48];
        for (int k = 0; k < 48; k += 2) {
            buf[k] = static_cast<unsigned char>(bursts >> 8);
            buf[k + 1] = static_cast<unsigned char>(bursts);
        }
        if (write(fd, buf, sizeof buf) != static_cast<ssize_t>(sizeof buf))
            break;
        ++bursts;
        const qint64 next = static_cast<qint64>(bursts) * 20;
        Spin([&] { return run.elapsed() >= next; }, 1000);
    }
    Spin([&] { return PtzCount(sim, target) >= start + static_cast<size_t>(bursts) * 3; }, 10000);
    Spin([] { return false; }, 200);
    const std::vector<std::string> got = sim.GetDevice(target).ptzReceived;
    // The bytes in arrival order, rebuilt from the frames' hexadecimal data.
    std::vector<unsigned char> bytes;
    for (size_t i = start; i < got.size(); ++i) {
        const size_t a = got[i].find("<data>"), b = got[i].find("</data>");
        if (a == std::string::npos || b == std::string::npos)
            continue;
        for (size_t k = a + 6; k + 1 < b; k += 2)
            bytes.push_back(static_cast<unsigned char>(std::stoi(got[i].substr(k, 2), nullptr, 16)));
    }
    const long long sent = static_cast<long long>(bursts) * 48;
    long long outOfOrder = 0;
    int last = -1;
    for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
        const int seq = bytes[k] << 8 | bytes[k + 1];
        if (seq < last)
            ++outOfOrder;
        last = seq;
    }
    std::printf("(3) %d bursts of 48 bytes every 20 ms for %d s: %zu frames, bytes lost %lld, pairs out of order %lld (target 0 and 0)\n",
                bursts, seconds, got.size() - start, sent - static_cast<long long>(bytes.size()), outOfOrder);

    close(fd);
    dlg->StopAndClose();
    delete dlg;
    kill(socat, SIGTERM);
    waitpid(socat, nullptr, 0);
    return 0;
}
