// Alarms and the e-map under load; prints its figures.
//  - Search: one channel over 15 days of logs of 64 channels at 100 alarms a day each, through
//     the alarm search page (read, filter, sort, show). Target under 300 ms.
//  - E-map: a map of 500 device points with their names, 100 of them blinking: the time of one
//     full paint (target under 16 ms) and the longest stall of a blink tick.
//  - Storm: 64 simulated cameras raising 1,000 alarms a second for 10 s with the alarm linkage
//     on, through the main window: the longest stall of the user-interface thread (target under
//     50 ms), and the alarms accepted against the lines written to the alarm log (equal).
// Run it inside a network namespace: unshare -n sh -c 'ip link set lo up; alarm_bench'.
#include "BenchDevFile.h"
#include "alarms/AlarmListDlg.h"
#include "alarms/AlarmLogFiles.h"
#include "alarms/AlarmSound.h"
#include "alarms/SearchAlarmDlg.h"
#include "alarms/emap/MapDlg.h"
#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "devsim/DevSim.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "platform/FileIo.h"
#include "platform/Text.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The real sound is not the subject here (and a machine may have no sound device).
class SilentSound : public IAlarmSoundSink {
public:
    void Play(const std::string&) override {}
    void Stop() override {}
};

// Runs an event loop with a 1 ms probe for `ms`; the longest gap between probe ticks. (A loop of
// its own: the application's quit would first ask the shown windows to close, which the pop-up
// and the main window refuse.)
qint64 RunProbed(QApplication&, const std::function<void()>& start, int ms)
{
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 last = 0, maxGap = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        maxGap = std::max(maxGap, now - last);
        last = now;
        if (now > ms)
            loop.quit();
    });
    QTimer::singleShot(0, [&] {
        clock.start();
        tick.start(1);
        start();
        last = clock.elapsed();
    });
    loop.exec();
    return maxGap;
}

int64_t DaySeconds(int daysBack, int secondOfDay)
{
    time_t now = time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_mday -= daysBack;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&tm)) + secondOfDay;
}

int CountLines(const std::string& root, const char* needle)
{
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
        if (!e.is_regular_file())
            continue;
        std::string text;
        ReadFileBytes(e.path().string(), text);
        for (size_t at = 0; (at = text.find(needle, at)) != std::string::npos; ++at)
            ++n;
    }
    return n;
}

void SearchBench(const std::string& home)
{
    std::vector<AlarmLogEntry> entries;
    for (int day = 0; day < 15; ++day)
        for (int ch = 0; ch < 64; ++ch)
            for (int i = 0; i < 100; ++i)
                entries.push_back({"Cam-" + std::to_string(ch + 1), DaySeconds(day, i * 800 + ch), 14 + i % 3, "Motion Detect"});
    g_bSyncFileWrites = false;
    WriteAlarmLogEntries(home, entries);
    CSearchAlarmDlg page(QRect(0, 0, 1200, 800));
    page.Create();
    DevInfoRecord rec;
    CopyText(rec.DevName, "Cam-7");
    page.SetSearchDevInfo(&rec);
    page.m_dtStart.setDateTime(QDateTime::fromSecsSinceEpoch(DaySeconds(14, 0)));
    page.m_dtEnd.setDateTime(QDateTime::fromSecsSinceEpoch(DaySeconds(0, 86399)));
    page.m_chkAll.setChecked(true);
    page.OnBnClickedAll();
    std::vector<qint64> times;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        page.m_lstResult.clear();
        page.SearchAlarmLogs();
        page.ShowResults();
        times.push_back(t.elapsed());
    }
    std::sort(times.begin(), times.end());
    std::printf("search: one channel over 15 days of 64 channels x 100 alarms a day: %zu alarms found, median %lld ms, "
                "slowest %lld ms (target 300)\n",
                page.m_lstResult.size(), static_cast<long long>(times[2]), static_cast<long long>(times.back()));
}

void MapBench(QApplication& app, const std::string& home)
{
    const std::string pic = home + "bench-map.jpg";
    QImage img(1920, 1080, QImage::Format_RGB32);
    img.fill(QColor(90, 130, 90));
    img.save(QString::fromStdString(pic), "JPG");
    CMapDlg view(nullptr);
    view.resize(1600, 900);
    view.Create();
    view.show();
    view.AddMap("Plant", pic.c_str());
    for (int i = 0; i < 500; ++i) {
        MapDevicePoint p;
        p.szMap = "Plant";
        p.szDevice = "Camera-" + std::to_string(i + 1);
        p.x = 30 + (i % 25) * 62;
        p.y = 40 + (i / 25) * 42;
        view.m_lstDevPoint.push_back(p);
    }
    QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
    view.render(&target); // the first paint scales the picture once
    std::vector<qint64> paints;
    for (int i = 0; i < 30; ++i) {
        QElapsedTimer t;
        t.start();
        view.render(&target);
        paints.push_back(t.nsecsElapsed() / 1000);
    }
    std::sort(paints.begin(), paints.end());
    std::printf("e-map: 500 points with names, full paint median %.2f ms, slowest %.2f ms (target 16)\n", paints[15] / 1000.0,
                paints.back() / 1000.0);
    // The blink: every second 100 points change, as the main window's blink timer does it.
    int phase = 0;
    QTimer blink;
    QObject::connect(&blink, &QTimer::timeout, [&] {
        phase = !phase;
        for (int i = 0; i < 100; ++i)
            view.SetDeviceAlarmState(("Camera-" + std::to_string(i * 5 + 1)).c_str(), phase);
    });
    const qint64 stall = RunProbed(app, [&] { blink.start(100); }, 3000);
    blink.stop();
    std::printf("e-map: 100 of 500 points blinking (a step every 100 ms for 3 s): longest stall %lld ms\n",
                static_cast<long long>(stall));
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir home;
    const std::string folder = (home.path() + "/").toStdString();
    setenv("QV_HOME", folder.c_str(), 1);
    fs::create_directories(folder + "Config");
    QApplication app(argc, argv);
    SilentSound silent;
    SetAlarmSoundSink(&silent);

    SearchBench(folder);
    fs::remove_all(folder + "Alarm");
    MapBench(app, folder);

    // The storm.
    constexpr int kCameras = 64;
    CDevSim sim;
    std::vector<DevInfoRecord> recs;
    for (int i = 0; i < kCameras; ++i) {
        DevSimDeviceConfig c;
        c.address = "127.0.2." + std::to_string(1 + i);
        c.cmdPort = 0;
        c.videoPort = 0;
        c.rtsp = i == 0; // the pop-up shows the first camera's live video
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
        r.PtzPort = s.config.cmdPort;
        r.VideoPort = s.config.videoPort;
        r.RtpOverRtsp = 1;
        recs.push_back(r);
    }
    if (!WriteAndReloadDevFile(recs))
        return 1;
    // The log in a folder of its own: its rotated files count as well.
    fs::create_directories(folder + "benchlog");
    OpenLog((folder + "benchlog/clientlog.txt").c_str());
    g_nScreenWidth = 1920;
    g_nScreenHeight = 1080;
    g_nLayoutScreenHeight = 1080;
    g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
    CopyText(g_szLoginUser, "admin");
    ExitConfirm = 0;
    auto* dlg = new COrvaneDlg;
    dlg->Create();
    dlg->KillTimer(TIMER_START_WATCH);
    dlg->show();
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 30000 &&
           !std::all_of(g_lstDevInfo.begin(), g_lstDevInfo.end(), [](const DevInfoRecord& r) { return r.Online == 1; }))
        app.processEvents(QEventLoop::AllEvents, 20);
    std::printf("storm: %d cameras online after %lld ms\n", kCameras, static_cast<long long>(wait.elapsed()));
    dlg->m_pAlarmListDlg->ToggleAlarmLinkage();

    std::atomic<int> raised{0};
    std::atomic<bool> stop{false};
    std::thread raiser;
    const qint64 stall = RunProbed(
        app,
        [&] {
            raiser = std::thread([&] {
                using namespace std::chrono;
                const auto start = steady_clock::now();
                for (int i = 0; i < 10000 && !stop; ++i) {
                    std::this_thread::sleep_until(start + microseconds(1000LL * i));
                    if (sim.RaiseAlarm(i % kCameras, 14, "storm"))
                        ++raised;
                }
            });
        },
        12000);
    stop = true;
    raiser.join();
    // What is still on its way, then the close's flush of the log.
    QElapsedTimer drain;
    drain.start();
    while (drain.elapsed() < 3000)
        app.processEvents(QEventLoop::AllEvents, 20);
    dlg->m_pAlarmListDlg->StopSaver();
    // Every alarm the list accepts is reported to relay clients last: the seam's log lines count them.
    const int accepted = CountLines(folder + "benchlog/", "AlarmType=14");
    const int written = CountLines(folder + "Alarm/", "Type=\"14\"");
    std::printf("storm: %d alarms raised in 10 s, %d accepted, %d lines written to the alarm log (equal: %s)\n", raised.load(),
                accepted, written, accepted == written ? "yes" : "no");
    std::printf("storm: longest user-interface stall %lld ms (target 50)\n", static_cast<long long>(stall));
    dlg->StopAndClose();
    delete dlg;
    SetAlarmSoundSink(nullptr);
    return 0;
}
