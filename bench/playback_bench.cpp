// Record search and playback on the local disks, no device, no network. Printed:
//   - the file search of one camera over a year (365 days x 48 files, the search button to the
//     first page of rows): first run and median of five (target under 1 s);
//   - the day map of one channel with 48 thirty-minute files written by the recorder, warm:
//     median and longest of twenty (target under 300 ms);
//   - the time bar with seven rows and 10,000 segments: the rows' set-up (the first, cold, apart),
//     then the redraw per zoom level and while the slider moves through the day: p50 and p99
//     (target p99 under 8 ms);
//   - four players on four 720p record files played to their ends: this program's CPU against
//     ffmpeg decoding the same files to null in the same run (target at most 1.3 times); the
//     result-row double click to the first picture, and the time-bar seek to the first picture
//     from the key frame at or before the new second (a key frame every 2 s; target under 300 ms
//     each).
// Run it from the release build: build/rel/bin/playback_bench [seconds of each 720p file, 20].
// With PLAYBACK_BENCH_SHOTS=<folder> it also saves pictures of the page as it goes (time bar with
// its maps, four, two and one players after their files, a time-bar row playing).
#include "TestMedia.h"

#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/RecSchemeInfo.h"
#include "app/Settings.h"
#include "components/capturewriter/CaptureWriterCtrl.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "platform/Text.h"
#include "playback/PlayBackTollBar.h"
#include "playback/SearchRecDlg.h"
#include "recording/RecordFolders.h"
#include "ui/SkinSlider.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

double Ms(const QElapsedTimer& t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// The page reads the disk on its worker: waits (the event loop running) until its rows and maps
// are there.
bool Settle(CSearchRecDlg& page)
{
    QElapsedTimer t;
    t.start();
    while (page.LocalScanPending() && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return !page.LocalScanPending();
}

double Pct(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

double Cpu(int who)
{
    rusage r{};
    getrusage(who, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop until `done` holds (checked every `stepMs`) or `ms` pass; whether it held.
// The loop sleeps between checks, so the wait itself costs no CPU worth counting.
bool PumpUntil(const std::function<bool()>& done, int ms, int stepMs = 1)
{
    if (done())
        return true;
    QEventLoop loop;
    QElapsedTimer t;
    t.start();
    bool held = false;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            held = true;
            loop.quit();
        } else if (t.elapsed() > ms) {
            loop.quit();
        }
    });
    check.start(stepMs);
    loop.exec();
    return held;
}

// A record file written by the recorder from real H.264 into `folder`; its path, "" on failure.
std::string WriteRecordFile(const std::string& folder, int width, int height, int fps, int frames, int gop)
{
    const std::vector<TestFrame> pictures = EncodeH264(width, height, fps, frames, gop);
    if (static_cast<int>(pictures.size()) != frames)
        return std::string();
    fs::create_directories(folder);
    CCaptureWriterCtrl cw;
    cw.CaptureWriterBeginStream(1);
    VideoParamRecord v = TestVideoBlock(width, height, fps);
    cw.CaptureWriterSetVideoParam(1, reinterpret_cast<unsigned char*>(&v), kVideoParamLen);
    const int fid = cw.CaptureWriterStartFile(1, folder.c_str(), 0, 0, 0, 1);
    if (fid <= 0)
        return std::string();
    for (const TestFrame& f : pictures) {
        FrameInfo fi = f.Info();
        cw.CaptureWriterInputVideo(1, f.data.data(), static_cast<int>(f.data.size()), reinterpret_cast<unsigned char*>(&fi), 16);
    }
    cw.CaptureWriterStopFile(fid);
    const QStringList l = QDir(QString::fromStdString(folder)).entryList({"*.avi"}, QDir::Files, QDir::Time);
    return l.isEmpty() ? std::string() : folder + "/" + l.front().toStdString();
}

// A picture of the page into the folder PLAYBACK_BENCH_SHOTS names, if any.
void Shot(QWidget& page, const char* name)
{
    const char* dir = getenv("PLAYBACK_BENCH_SHOTS");
    if (!dir || !*dir)
        return;
    PumpUntil([] { return false; }, 300);
    page.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

DevInfoRecord& AddCamera(const char* name, const char* address)
{
    DevInfoRecord& r = g_lstDevInfo.emplace_back();
    CopyText(r.DevName, name);
    CopyText(r.DevId, name);
    CopyText(r.IPAddr, address);
    CopyText(r.DevSN, std::string("SN-") + name);
    r.DevType = 1;
    r.Online = 1;
    return r;
}

void AddScheme(const DevInfoRecord& cam, const std::string& storage)
{
    auto* s = new RecSchemeInfo;
    CopyText(s->SchemeName, std::string("S-") + cam.DevName);
    CopyTextN(s->StoragePath1, sizeof s->StoragePath1, storage);
    s->lstDev.push_back(cam);
    g_lstRecSchemeInfo.push_back(s);
}

std::string HalfHourName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "%02d%02d00-vv1.avi", i / 2, (i % 2) * 30);
    return name;
}

void FileSearchOverAYear(CSearchRecDlg& page, const std::string& storage, const std::string& source)
{
    const DevInfoRecord& cam = AddCamera("YearCam", "10.1.0.1");
    AddScheme(cam, storage);
    const std::string devFolder = RecordFolderName(cam);
    const QDate first(2025, 1, 1);
    for (int d = 0; d < 365; ++d) {
        const QDate day = first.addDays(d);
        const std::string folder = RecordDayFolder(storage.c_str(), devFolder, "Schedule", day.year(), day.month(), day.day());
        fs::create_directories(folder);
        for (int i = 0; i < 48; ++i)
            fs::create_hard_link(source, folder + HalfHourName(i));
    }
    page.ShowFileView();
    page.SetSearchDevInfo(&g_lstDevInfo.back());
    page.m_cmbSource.setCurrentIndex(0);
    page.m_dtStart.setDateTime(QDateTime(first, QTime(0, 0, 0)));
    page.m_dtEnd.setDateTime(QDateTime(first.addDays(364), QTime(23, 59, 59)));
    std::vector<double> runs;
    for (int i = 0; i < 6; ++i) {
        QElapsedTimer t;
        t.start();
        page.OnBnClickedBtnSearch();
        Settle(page);
        runs.push_back(Ms(t));
    }
    const double firstRun = runs.front();
    runs.erase(runs.begin());
    std::printf("file search, one camera, 365 days x 48 files (%zu rows, %d on the first page): first %.1f ms, "
                "median %.1f ms (target under 1000 ms)\n",
                page.m_lstRecFile.size(), page.m_ctrlList.rowCount(), firstRun, Pct(runs, 0.5));
}

void DayMapOf48Files(const std::string& storage, const std::string& source)
{
    const DevInfoRecord& cam = AddCamera("DayCam", "10.1.0.2");
    AddScheme(cam, storage);
    const std::string folder = RecordDayFolder(storage.c_str(), RecordFolderName(cam), "Schedule", 2025, 6, 1);
    fs::create_directories(folder);
    for (int i = 0; i < 48; ++i)
        fs::copy_file(source, folder + HalfHourName(i));
    std::vector<double> runs;
    size_t files = 0;
    int recorded = 0;
    for (int i = 0; i < 21; ++i) {
        RecDayInfo day;
        CopyText(day.szDevAddr, cam.IPAddr);
        CopyText(day.szDevSN, cam.DevSN);
        day.nYear = 2025;
        day.nMonth = 6;
        day.nDay = 1;
        day.Clear();
        QElapsedTimer t;
        t.start();
        CSearchRecDlg::SearchLocalRecByDate(day);
        if (i > 0)   // the first run warms the caches
            runs.push_back(Ms(t));
        files = day.lstDayFiles.size();
        recorded = static_cast<int>(std::count(day.szMinuteMap, day.szMinuteMap + kRecMinutes, kMinuteSchedule));
    }
    std::printf("day map, 48 thirty-minute files (%zu day files, %d minutes recorded): median %.2f ms, longest %.2f ms "
                "(target under 300 ms)\n",
                files, recorded, Pct(runs, 0.5), Pct(runs, 1.0));
}

void TimeBarRedraws(CSearchRecDlg& page)
{
    page.ShowTimeView();
    CPlayBackTollBar& bar = *page.m_pTimeBar;
    // Drawing counts only on a window the platform shows.
    PumpUntil([&] { return page.windowHandle() && page.windowHandle()->isExposed() && bar.isVisible(); }, 3000);
    if (!bar.isVisible() || !page.windowHandle() || !page.windowHandle()->isExposed()) {
        std::fprintf(stderr, "the time bar is not shown\n");
        return;
    }
    PumpUntil([] { return false; }, 200);
    // Seven maps with 10,000 runs between them: runs of one minute, some of two, cycling the
    // three letters.
    std::vector<std::string> maps;
    int segments = 0;
    for (int r = 0; r < 7; ++r) {
        const int runs = 10000 / 7 + (r < 10000 % 7 ? 1 : 0);
        std::string map;
        for (int k = 0; k < runs; ++k)
            map.append(k < kRecMinutes - runs ? 2 : 1, "ABC"[k % 3]);
        maps.push_back(map);
        segments += runs;
    }
    std::vector<double> setup;
    double firstSetup = 0;
    for (int round = 0; round < 201; ++round) {
        QElapsedTimer t;
        t.start();
        for (int r = 0; r < 7; ++r) {
            char name[16];
            std::snprintf(name, sizeof name, "Cam-%d", r + 1);
            // Each round shifts the maps by a minute so every row really changes.
            std::string m = maps[r].substr(round % 3) + maps[r].substr(0, round % 3);
            bar.SetRowMap(m.c_str(), name, r);
        }
        bar.repaint();
        // The first round also loads fonts and makes the rows area: printed apart.
        if (round == 0)
            firstSetup = Ms(t);
        else
            setup.push_back(Ms(t));
    }
    Shot(page, "timebar-7-rows");
    std::printf("time bar, 7 rows, %d segments: rows set up and drawn first %.2f ms, then p50 %.2f ms, p99 %.2f ms "
                "(target p99 under 8 ms)\n",
                segments, firstSetup, Pct(setup, 0.5), Pct(setup, 0.99));
    static const struct {
        int level;
        const char* name;
    } kLevels[] = {{CPlayBackTollBar::kLevelHours, "hours"},
                   {CPlayBackTollBar::kLevelMinutes, "minutes"},
                   {CPlayBackTollBar::kLevelSeconds, "seconds"}};
    for (const auto& l : kLevels) {
        std::vector<double> redraw;
        bar.SetZoomLevel(l.level);
        for (int i = 0; i < 300; ++i) {
            bar.SetPlayPos(i % 7, (i * 277) % 86400);
            QElapsedTimer t;
            t.start();
            bar.RedrawAll();
            bar.repaint();
            redraw.push_back(Ms(t));
        }
        std::vector<double> slide;
        if (bar.Slider()->isVisible()) {
            const int max = bar.Slider()->maximum();
            for (int i = 0; i < 300; ++i) {
                QElapsedTimer t;
                t.start();
                bar.Slider()->setSliderPosition(static_cast<int>(static_cast<int64_t>(max) * i / 299));
                bar.Slider()->triggerAction(QAbstractSlider::SliderMove);
                bar.repaint();
                slide.push_back(Ms(t));
            }
        }
        std::printf("time bar, zoom %s: redraw p50 %.2f ms, p99 %.2f ms", l.name, Pct(redraw, 0.5), Pct(redraw, 0.99));
        if (!slide.empty())
            std::printf("; slider moving p50 %.2f ms, p99 %.2f ms", Pct(slide, 0.5), Pct(slide, 0.99));
        std::printf(" (target p99 under 8 ms)\n");
    }
    bar.SetZoomLevel(CPlayBackTollBar::kLevelHours);
}

int PlayerOfRow(const CSearchRecDlg& page, int row)
{
    for (int i = 0; i < CSearchRecDlg::kPlayers; ++i)
        if (page.m_nPlayerRow[i] == row)
            return i;
    return -1;
}

int64_t Shown(CPlayBackAtl* p)
{
    return p->Render()->GetStats(p->RenderId()).picturesShown;
}

// ffmpeg decoding the files side by side to null: its CPU seconds, -1 when it failed.
double FfmpegCpu(const std::vector<std::string>& files)
{
    const double before = Cpu(RUSAGE_CHILDREN);
    std::vector<pid_t> pids;
    for (const std::string& f : files) {
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-i", f, "-f", "null", "-"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        pids.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok ? Cpu(RUSAGE_CHILDREN) - before : -1;
}

int FourPlayers(CSearchRecDlg& page, const std::string& storage, const std::string& work, int seconds)
{
    constexpr int kFps = 25;
    constexpr int kGopSeconds = 2;
    const DevInfoRecord& cam = AddCamera("HdCam", "10.1.0.3");
    AddScheme(cam, storage);
    const std::string folder = RecordDayFolder(storage.c_str(), RecordFolderName(cam), "Schedule", 2025, 7, 1);
    fs::create_directories(folder);
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
        const std::string src = WriteRecordFile(work + "/hd" + std::to_string(i), 1280, 720, kFps, seconds * kFps, kGopSeconds * kFps);
        if (src.empty()) {
            std::fprintf(stderr, "the recorder wrote no 720p file\n");
            return 1;
        }
        char name[32];
        std::snprintf(name, sizeof name, "08%02d00-vv1.avi", i);
        fs::rename(src, folder + name);
        files.push_back(folder + name);
    }
    // By file: the four rows double-clicked one after the other, then played to their ends.
    page.ShowFileView();
    page.SetSearchDevInfo(&g_lstDevInfo.back());
    page.SetPlayerWndCount(4);
    page.m_dtStart.setDateTime(QDateTime(QDate(2025, 7, 1), QTime(0, 0, 0)));
    page.m_dtEnd.setDateTime(QDateTime(QDate(2025, 7, 1), QTime(23, 59, 59)));
    page.OnBnClickedBtnSearch();
    Settle(page);
    if (page.m_ctrlList.rowCount() != 4) {
        std::fprintf(stderr, "the search found %d rows, not 4\n", page.m_ctrlList.rowCount());
        return 1;
    }
    std::vector<double> firstPicture;
    std::vector<CPlayBackAtl*> players;
    const double cpu0 = Cpu(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    for (int row = 0; row < 4; ++row) {
        page.m_ctrlList.selectRow(row);
        QElapsedTimer t;
        t.start();
        page.OnNMDblclkListRecord();
        const double clickMs = Ms(t);
        const int n = PlayerOfRow(page, row);
        double fedMs = -1, decodedMs = -1;
        if (n < 0 || !PumpUntil([&] {
                CPlayBackAtl* p = page.Player(n);
                if (fedMs < 0 && p->GetStats().videoFed > 0)
                    fedMs = Ms(t);
                if (decodedMs < 0 && p->Render()->GetStats(p->RenderId()).videoDecoded > 0)
                    decodedMs = Ms(t);
                return Shown(p) > 0;
            }, 5000)) {
            std::fprintf(stderr, "row %d shows no picture\n", row);
            return 1;
        }
        firstPicture.push_back(Ms(t));
        if (getenv("PLAYBACK_BENCH_VERBOSE"))
            std::printf("    row %d: double click handled %.0f ms, first packet fed %.0f ms, decoded %.0f ms, shown %.0f ms\n",
                        row, clickMs, fedMs, decodedMs, firstPicture.back());
        players.push_back(page.Player(n));
    }
    const bool ended = PumpUntil([&] {
        for (CPlayBackAtl* p : players)
            if (p->PlayBackGetState() != 0)
                return false;
        return true;
    }, (seconds + 30) * 1000, 50);
    const double cpuPlay = Cpu(RUSAGE_SELF) - cpu0;
    // The pictures of the layouts after the CPU figure (each player keeps its last picture).
    Shot(page, "players-4");
    page.SetPlayerWndCount(2);
    Shot(page, "players-2");
    page.SetPlayerWndCount(1);
    Shot(page, "players-1");
    page.SetPlayerWndCount(4);
    int64_t shown = 0;
    for (CPlayBackAtl* p : players)
        shown += Shown(p);
    std::printf("four players, 720p %d fps, %d s each: %s after %.1f s, %lld pictures shown of %d\n", kFps, seconds,
                ended ? "ended" : "NOT ended", Ms(wall) / 1000, static_cast<long long>(shown), 4 * seconds * kFps);
    const double cpuFfmpeg = FfmpegCpu(files);
    if (cpuFfmpeg > 0)
        std::printf("  CPU: QV %.2f s, ffmpeg to null %.2f s: %.2f times (target at most 1.3)\n", cpuPlay, cpuFfmpeg,
                    cpuPlay / cpuFfmpeg);
    else
        std::printf("  CPU: QV %.2f s; ffmpeg did not run\n", cpuPlay);
    std::printf("  double click to first picture: p50 %.0f ms, longest %.0f ms (target under 300 ms)\n",
                Pct(firstPicture, 0.5), Pct(firstPicture, 1.0));

    // By time: the day of the four files on the time bar; seeks inside and between files.
    page.ShowTimeView();
    page.m_dtDate.setDate(QDate(2025, 7, 1));
    page.SetSearchDevInfo(&g_lstDevInfo.back());
    Settle(page);
    const PlaybackSlot& slot = page.m_oPBStatus[0];
    if (slot.nRow != 0 || slot.day.lstDayFiles.size() != 4) {
        std::fprintf(stderr, "the time bar has no row with the four files\n");
        return 1;
    }
    std::vector<double> seek;
    for (int i = 0; i < 20; ++i) {
        const int file = (i * 3) % 4;
        const int offset = 2 + (i * 7) % std::max(1, seconds - 5);
        const RecDayFile& f = slot.day.lstDayFiles[static_cast<size_t>(file)];
        // A file seeks to the key frame at or before the second: a key frame every 2 s here.
        const int keySecond = offset - offset % kGopSeconds;
        CPlayBackAtl* p = slot.nPlayer >= 0 ? page.Player(slot.nPlayer) : nullptr;
        const int64_t before = p ? Shown(p) : 0;
        QElapsedTimer t;
        t.start();
        page.OnTimeBarPlay(0, f.nStartSecond + offset);
        p = page.Player(slot.nPlayer);
        const bool ok = p && PumpUntil([&] {
            const double pos = p->GetStats().positionMs;
            return p->FilePath() == f.strPath && pos >= keySecond * 1000.0 - 1 && pos < (offset + 2) * 1000.0 &&
                   Shown(p) > before;
        }, 5000);
        if (!ok) {
            std::fprintf(stderr, "seek %d (file %d, %d s) shows no picture\n", i, file, offset);
            return 1;
        }
        seek.push_back(Ms(t));
        if (getenv("PLAYBACK_BENCH_VERBOSE"))
            std::printf("    seek %d: file %d at %d s: %.0f ms\n", i, file, offset, seek.back());
        PumpUntil([] { return false; }, 150);
    }
    Shot(page, "timebar-playing");
    std::printf("  time-bar seek to picture: p50 %.0f ms, longest %.0f ms (target under 300 ms)\n", Pct(seek, 0.5),
                Pct(seek, 1.0));
    page.DestroyPlayers();
    return 0;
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
    const int seconds = argc > 1 ? std::clamp(std::atoi(argv[1]), 6, 600) : 20;
    OpenLog((folder + "clientlog.txt").c_str());
    g_nLanguage = 1;
    g_nCurPage = 1;

    const std::string storage = folder + "store";
    const std::string small = WriteRecordFile(folder + "src/small", 128, 96, 1, 120, 1);
    const std::string halfHour = WriteRecordFile(folder + "src/half", 128, 96, 1, 1800, 1);
    if (small.empty() || halfHour.empty()) {
        std::fprintf(stderr, "the recorder wrote no file\n");
        return 1;
    }
    int rc = 0;
    {
        CSearchRecDlg page(QRect(0, 0, 1920, 1080));
        page.Create();
        page.show();
        FileSearchOverAYear(page, storage + "/year", small);
        DayMapOf48Files(storage + "/day", halfHour);
        TimeBarRedraws(page);
        rc = FourPlayers(page, storage + "/hd", folder + "src", seconds);
    }
    for (RecSchemeInfo* s : g_lstRecSchemeInfo)
        delete s;
    g_lstRecSchemeInfo.clear();
    CloseLog();
    return rc;
}
