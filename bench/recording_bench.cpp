// Recording under load: 64 simulated cameras (devsim as a separate process, RTSP on loopback)
// recorded by schedule by the record engine, no window, for 60 s (or the seconds given). Beside
// them, in the same run, one `ffmpeg -c copy` per camera records the same streams. Printed:
//   - CPU per stream: this program's (puller, stream objects, recorder, engine) against ffmpeg's
//     (target: at most 1.5 times);
//   - frames lost between the puller and the files (target 0): the runs of frames the recorder
//     logs as dropped, and a reader of its own on every stream whose pictures are laid over the
//     files by content. That second figure is an upper bound: the tap polls, and a tap that
//     falls behind (a loaded machine) misses pictures it then cannot tell from lost ones;
//   - the record pass with 64 cameras under three strategies: p50, p99 and longest (target p99
//     under 5 ms), and the longest stall of the user-interface thread (target under 50 ms);
//   - then the disk-space guard deleting a year of the cameras' day folders while the engine
//     records: the longest record pass meanwhile (target under 50 ms).
// The pass and the stall are measured twice: while ffmpeg runs beside (the machine doing the work
// twice), and with the recording alone for 20 s after.
// Run it inside a network namespace: unshare -n sh -c 'ip link set lo up; recording_bench [seconds]'.
#include "HelperProgram.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/RecSchemeInfo.h"
#include "app/Settings.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkObjects.h"
#include "liveview/RtspEvents.h"
#include "platform/Text.h"
#include "platform/WallClock.h"
#include "recording/RecFileManager.h"
#include "recording/RecSchemeManager.h"
#include "recording/RecordFolders.h"
#include "recording/StorageSpace.h"
#include "relay/AviFileReader.h"
#include "platform/Process.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
constexpr int kCameras = 64;
constexpr const char* kPassword = "bench-pw";

double CpuSeconds(const rusage& r)
{
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double SelfCpu()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return CpuSeconds(r);
}

// The record file keeps every chunk at an even size: a picture of odd length comes back with one
// zero byte more. Trailing zero bytes are left out of the hash (a coded picture never ends in one).
uint64_t Hash(const unsigned char* p, size_t n)
{
    while (n > 0 && p[n - 1] == 0)
        --n;
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h ^ n;
}

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The puller's pictures of every camera as a reader of its own sees them: arrival and content.
class PullerTap {
public:
    struct Seen {
        int64_t ms;
        uint64_t hash;
    };
    explicit PullerTap(CStreamFetchCtrl* sf) : m_sf(sf), m_thread([this] { Run(); }) {}
    ~PullerTap()
    {
        m_stop = true;
        m_thread.join();
    }
    std::vector<Seen> Of(int cam)
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_seen[cam];
    }

private:
    void Run()
    {
        std::vector<unsigned char> buf(kMaxFrameBytes);
        std::map<int, int> registered;   // camera -> stream id
        while (!m_stop) {
            std::vector<std::pair<int, int>> ids;
            {
                std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
                int cam = 0;
                for (const DevInfoRecord& r : g_lstDevInfo)
                    ids.emplace_back(cam++, r.lStreamId1);
            }
            for (auto [cam, id] : ids) {
                if (id <= 0)
                    continue;
                if (registered[cam] != id) {
                    m_sf->StreamFetchRegisterReader(id, 900000 + cam);
                    registered[cam] = id;
                }
                for (;;) {
                    int len = int(buf.size()), infoLen = 16;
                    unsigned char info[16];
                    if (m_sf->StreamFetchReadVideoFrame(id, 900000 + cam, buf.data(), &len, info, &infoLen) != SF_OK || len <= 0)
                        break;
                    std::lock_guard<std::mutex> lock(m_mtx);
                    m_seen[cam].push_back({NowMs(), Hash(buf.data(), size_t(len))});
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    CStreamFetchCtrl* m_sf;
    std::atomic<bool> m_stop{false};
    std::mutex m_mtx;
    std::map<int, std::vector<Seen>> m_seen;
    std::thread m_thread;
};

struct Percentiles {
    double p50, p99, max;
};
Percentiles Of(std::vector<int64_t> v)
{
    if (v.empty())
        return {0, 0, 0};
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return double(v[std::min(v.size() - 1, size_t(q * double(v.size())))]) / 1000.0; };
    return {at(0.5), at(0.99), double(v.back()) / 1000.0};
}

// Runs the event loop with a 10 ms probe until `done` holds or `limitMs` passes; the longest gap
// between probe ticks beyond their 10 ms goes to `stall`.
void RunProbed(QApplication& app, const std::function<bool()>& done, int limitMs, qint64& stall)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        stall = std::max(stall, now - last - 10);
        if (done() || now > limitMs)
            app.quit();
        last = clock.elapsed();
    });
    tick.start(10);
    app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    TuneAllocatorForManyThreads();   // as QV's main does
    std::string startLoad = "?\n";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, f))
            startLoad = line;
        std::fclose(f);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    QTemporaryDir tmp;
    const std::string disk = tmp.path().toStdString() + "/disk";
    fs::create_directories(disk);
    // The log tells why frames are lost: the recorder notes every run of frames it had to drop.
    const std::string logPath = tmp.path().toStdString() + "/bench.log";
    OpenLog(logPath.c_str());

    // The cameras, in a process of their own.
    QProcess devsim;
    devsim.start(QString::fromStdString(HelperProgram("devsim")),
                 {"--password", kPassword, "--no-search", "--device",
                  QString("kind=ipc,addr=127.0.1.1,count=%1,port=0,video=0").arg(kCameras)});
    std::map<std::string, int> ports;
    QElapsedTimer wait;
    wait.start();
    std::string out;
    while (int(ports.size()) < kCameras && wait.elapsed() < 60000) {
        devsim.waitForReadyRead(500);
        out += devsim.readAllStandardOutput().toStdString();
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream l(line);
            std::string idx, model, addr, w1, w3;
            int port = 0, video = 0;
            if (l >> idx >> model >> addr >> w1 >> port >> w3 >> video && w1 == "port" && w3 == "video")
                ports[addr] = video;
        }
    }
    if (int(ports.size()) < kCameras) {
        std::fprintf(stderr, "recording_bench: devsim did not start (%zu cameras): %s\n%s\n", ports.size(), out.c_str(),
                     devsim.readAllStandardError().constData());
        return 1;
    }

    g_pStreamFetchCtrl = new CStreamFetchCtrl;
    std::vector<std::unique_ptr<CRtspEvents>> events;
    std::vector<std::string> urls;
    for (int i = 0; i < kCameras; ++i) {
        const std::string addr = "127.0.1." + std::to_string(i + 1);
        DevInfoRecord& r = g_lstDevInfo.emplace_back();
        CopyText(r.DevName, "Cam" + std::to_string(i + 1));
        CopyText(r.DevId, addr);
        CopyText(r.IPAddr, addr);
        CopyText(r.LoginName, "admin");
        CopyText(r.LoginPsw, kPassword);
        r.DevType = 1;
        r.Online = 1;
        r.RtpOverRtsp = 1;
        r.VideoPort = ports[addr];
        for (CRtspEvents** e : {&r.pRtspEvent1, &r.pRtspEvent2}) {
            events.push_back(std::make_unique<CRtspEvents>(nullptr, g_pStreamFetchCtrl));
            *e = events.back().get();
            g_pStreamFetchCtrl->Advise(*e);
        }
        urls.push_back("rtsp://admin:" + std::string(kPassword) + "@" + addr + ":" + std::to_string(r.VideoPort) + "/mpeg4");
    }
    // Three strategies: two schedules of 32 cameras each, and a motion strategy over all 64 that
    // finds every camera recording already.
    auto scheme = [&](const char* name, int type, int from, int to) {
        auto* s = new RecSchemeInfo;
        CopyText(s->SchemeName, name);
        CopyText(s->StoragePath1, disk);
        s->OnOff = 1;
        s->StorageScheme = 1;
        s->StartType = type;
        s->RecStreamType = 1;
        s->RecFileTime = 3600;
        s->PreRecTime = 5;
        s->DetRecTime = 60;
        RecTime t{};
        t.TimeDuration = 1;
        t.DayOfWeek = 8;
        t.StartTime = ParseTimeOfDay("00:00:00");
        t.EndTime = ParseTimeOfDay("23:59:59");
        s->lstRecTime.push_back(t);
        int k = 0;
        for (const DevInfoRecord& r : g_lstDevInfo) {
            if (k >= from && k < to)
                s->lstDev.push_back(r);
            ++k;
        }
        g_lstRecSchemeInfo.push_back(s);
        return s;
    };
    RecSchemeInfo* first = scheme("First half", 0, 0, 32);
    RecSchemeInfo* second = scheme("Second half", 0, 32, 64);
    scheme("Motion", 1, 0, 64);
    auto switchSchedules = [&](int on) {
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        first->OnOff = second->OnOff = on;
    };

    CRecSchemeManager engine;
    PullerTap tap(g_pStreamFetchCtrl);
    std::vector<int64_t> startMs(kCameras, 0), stopMs(kCameras, 0);
    auto allRecording = [&] {
        int n = 0, k = 0;
        for (const DevInfoRecord& r : g_lstDevInfo) {
            if (r.bRecording && !startMs[size_t(k)])
                startMs[size_t(k)] = NowMs();
            n += r.bRecording;
            ++k;
        }
        return n == kCameras;
    };
    qint64 stall = 0;
    engine.StartRecordThread();
    RunProbed(app, allRecording, 60000, stall);
    if (!allRecording()) {
        std::fprintf(stderr, "recording_bench: not every camera records after 60 s\n");
        return 1;
    }
    engine.TakePassTimes();
    stall = 0;

    // ffmpeg records the same streams for the same time.
    std::vector<pid_t> ffmpegs;
    for (int i = 0; i < kCameras; ++i) {
        const std::string outFile = tmp.path().toStdString() + "/ffmpeg" + std::to_string(i) + ".avi";
        const std::string secs = std::to_string(seconds);
        // posix_spawn: a fork of this large, many-threaded process would copy its page tables
        // for every camera and spread the starts over minutes.
        const char* args[] = {"ffmpeg", "-v", "error", "-nostdin", "-rtsp_transport", "tcp", "-i", urls[size_t(i)].c_str(),
                              "-map", "0:v", "-c", "copy", "-t", secs.c_str(), "-y", outFile.c_str(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char* const*>(args), environ) == 0)
            ffmpegs.push_back(pid);
    }
    const double cpu0 = SelfCpu();
    QElapsedTimer run;
    run.start();
    RunProbed(app, [&] { return run.elapsed() >= seconds * 1000; }, seconds * 1000 + 1000, stall);
    const double cpuOurs = SelfCpu() - cpu0;
    const Percentiles pass = Of(engine.TakePassTimes());
    const qint64 recordStall = stall;
    double cpuFfmpeg = 0;
    int ffmpegOk = 0;
    for (pid_t pid : ffmpegs) {
        int status = 0;
        rusage r{};
        if (wait4(pid, &status, 0, &r) == pid) {
            cpuFfmpeg += CpuSeconds(r);
            ffmpegOk += WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }

    // The pass and the user-interface thread once more, recording alone: while the 64 ffmpeg
    // processes ran, the machine did the recording twice over.
    engine.TakePassTimes();
    qint64 aloneStall = 0;
    QElapsedTimer alone;
    alone.start();
    RunProbed(app, [&] { return alone.elapsed() >= 20000; }, 21000, aloneStall);
    const Percentiles alonePass = Of(engine.TakePassTimes());

    // The end of the schedule: every file closes.
    switchSchedules(0);
    RunProbed(app, [&] {
        int n = 0, k = 0;
        for (const DevInfoRecord& r : g_lstDevInfo) {
            if (!r.bRecording && !stopMs[size_t(k)])
                stopMs[size_t(k)] = NowMs();
            n += r.bRecording;
            ++k;
        }
        return n == 0;
    }, 30000, stall);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Frames lost: the puller's pictures from each file's first to its last picture, against the file.
    int64_t lost = 0, written = 0, unmatched = 0, tapMissed = 0, notCompared = 0;
    std::vector<unsigned char> buf(CAviFileReader::kMaxFrameSize);
    int k = 0;
    const WallTime today = WallClock::Now();
    for (const DevInfoRecord& r : g_lstDevInfo) {
        const std::string folder = RecordDayFolder(disk.c_str(), RecordFolderName(r), "Schedule", today.nYear, today.nMonth, today.nDay);
        std::vector<uint64_t> chunks;
        for (const QString& f : QDir(QString::fromStdString(folder)).entryList({"*.avi"}, QDir::Files, QDir::Name)) {
            CAviFileReader reader;
            if (!reader.Open((folder + f.toStdString()).c_str()))
                continue;
            for (;;) {
                int video = 0, key = 0;
                const int n = reader.ReadFrame(buf.data(), &video, &key);
                if (n < 0)
                    break;
                if (n > 0 && video)
                    chunks.push_back(Hash(buf.data(), size_t(n)));
            }
        }
        written += int64_t(chunks.size());
        const std::vector<PullerTap::Seen> seen = tap.Of(k);
        // The camera's pictures repeat every 4 s (100 pictures), so the file is laid over the
        // puller's pictures by content: the first file picture the tap saw too, at its earliest
        // place where the next 300 pictures agree best, then side by side. Where they part, a
        // look-ahead shorter than the repeat finds where they meet again: puller pictures skipped
        // are lost, file pictures the tap did not see (its own reader fell behind) are not.
        const size_t kAhead = 90;
        size_t j0 = 0, best = SIZE_MAX;
        for (; j0 < std::min<size_t>(chunks.size(), 500) && best == SIZE_MAX; ++j0) {
            // The earliest place where the next 50 pictures agree one by one; else where most of
            // the next 300 agree.
            int bestScore = -1;
            size_t firstFull = SIZE_MAX;
            for (size_t i = 0; i < seen.size() && firstFull == SIZE_MAX; ++i) {
                if (seen[i].hash != chunks[j0])
                    continue;
                int score = 0;
                size_t run = 0;
                bool parted = false;
                for (size_t d = 0; d < 300 && j0 + d < chunks.size() && i + d < seen.size(); ++d) {
                    const bool same = seen[i + d].hash == chunks[j0 + d];
                    score += same;
                    parted = parted || !same;
                    run += !parted;
                }
                if (run >= std::min<size_t>(50, chunks.size() - j0))
                    firstFull = i;
                if (score > bestScore) {
                    bestScore = score;
                    best = i;
                }
            }
            if (firstFull != SIZE_MAX)
                best = firstFull;
        }
        if (best == SIZE_MAX) {
            ++unmatched;
            ++k;
            continue;
        }
        notCompared += int64_t(j0 - 1);
        size_t i = best, j = j0 - 1;
        while (i < seen.size() && j < chunks.size()) {
            if (seen[i].hash == chunks[j]) {
                ++i;
                ++j;
                continue;
            }
            size_t skipSeen = SIZE_MAX, skipFile = SIZE_MAX;
            for (size_t d = 1; d <= kAhead && i + d < seen.size(); ++d)
                if (seen[i + d].hash == chunks[j]) {
                    skipSeen = d;
                    break;
                }
            for (size_t d = 1; d <= kAhead && j + d < chunks.size(); ++d)
                if (chunks[j + d] == seen[i].hash) {
                    skipFile = d;
                    break;
                }
            if (skipSeen <= skipFile && skipSeen != SIZE_MAX) {
                lost += int64_t(skipSeen);
                i += skipSeen;
            } else if (skipFile != SIZE_MAX) {
                tapMissed += int64_t(skipFile);
                j += skipFile;
            } else {
                ++lost;
                ++i;
                ++j;
            }
        }
        notCompared += int64_t(chunks.size() - std::min(j, chunks.size()));
        ++k;
    }

    // The disk-space guard deletes a year of the cameras' day folders while they record again.
    for (const DevInfoRecord& r : g_lstDevInfo)
        for (int d = 1; d <= 365; ++d) {
            const WallTime w = WallClock::FromDayNumber(today.DayNumber() - d);
            const std::string folder = RecordDayFolder(disk.c_str(), RecordFolderName(r), "Schedule", w.nYear, w.nMonth, w.nDay);
            fs::create_directories(folder);
            std::FILE* f = std::fopen((folder + "120000-vv1.avi").c_str(), "wb");
            if (f) {
                std::fputs("old", f);
                std::fclose(f);
            }
        }
    // 10 GiB free: room enough to record (5 GiB), short of the guard's 20 GiB.
    SetStorageProbe([](const std::string&) { return StorageProbe{true, 1, 10 * kGiB}; });
    switchSchedules(1);
    RunProbed(app, allRecording, 60000, stall);
    engine.TakePassTimes();
    CRecFileManager guard;
    QElapsedTimer deleting;
    deleting.start();
    guard.StartRecFileThread();
    const std::string oldest = RecordDayFolder(disk.c_str(), RecordFolderName(g_lstDevInfo.back()), "Schedule",
                                               WallClock::FromDayNumber(today.DayNumber() - 1).nYear,
                                               WallClock::FromDayNumber(today.DayNumber() - 1).nMonth,
                                               WallClock::FromDayNumber(today.DayNumber() - 1).nDay);
    qint64 guardStall = 0;
    RunProbed(app, [&] { return !fs::exists(oldest); }, 600000, guardStall);
    const qint64 deleteMs = deleting.elapsed();
    const Percentiles guardPass = Of(engine.TakePassTimes());
    guard.StopRecFileThread();
    engine.StopRecordThread();
    SetStorageProbe(nullptr);

    CloseLog();
    long long dropRuns = 0, dropFrames = 0, pollRuns = 0, pollFrames = 0;
    if (std::FILE* f = std::fopen(logPath.c_str(), "r")) {
        char line[2048];
        const char* const kBehind = "fell behind and goes on at a key frame after ";
        while (std::fgets(line, sizeof line, f)) {
            if (const char* at = std::strstr(line, "recording goes on at a key frame after ")) {
                ++dropRuns;
                dropFrames += std::atoll(at + std::strlen("recording goes on at a key frame after "));
            }
            // The stream objects' poll threads read as reader id = stream id; the tap's own
            // readers (900000 + camera) are not the recording's.
            int reader = 0;
            if (const char* at = std::strstr(line, kBehind);
                at && std::sscanf(std::strstr(line, "reader ") + 7, "%d", &reader) == 1 && reader < 900000) {
                ++pollRuns;
                pollFrames += std::atoll(at + std::strlen(kBehind));
            }
        }
        std::fclose(f);
    }
    const double oursPerStream = cpuOurs / kCameras / seconds;
    const double ffmpegPerStream = cpuFfmpeg / kCameras / seconds;
    std::printf("recording_bench: %d cameras (640x360 H.264, 25 fps, devsim over RTSP/TCP) recorded by schedule for %d s\n",
                kCameras, seconds);
    std::printf("  load average at start: %s", startLoad.c_str());
    std::printf("  CPU per stream: QV %.4f s/s, ffmpeg -c copy %.4f s/s (%d of %d ffmpeg ran to the end); ratio %.2f (target <= 1.5)\n",
                oursPerStream, ffmpegPerStream, ffmpegOk, kCameras, ffmpegPerStream > 0 ? oursPerStream / ffmpegPerStream : 0.0);
    std::printf("  frames lost between the puller and the files, by content (upper bound): %lld, %lld written (target 0); cameras not matched: %lld; file "
                "pictures the tap missed: %lld, outside the tap: %lld\n",
                static_cast<long long>(lost), static_cast<long long>(written), static_cast<long long>(unmatched),
                static_cast<long long>(tapMissed), static_cast<long long>(notCompared));
    std::printf("  recorder drops (its writer or the disk behind): %lld runs, %lld frames\n", dropRuns, dropFrames);
    std::printf("  puller drops for the stream objects' poll threads (a poll thread behind): %lld runs, %lld frames (target 0)\n",
                pollRuns, pollFrames);
    std::printf("  record pass, 64 cameras under 3 strategies, recording alone for 20 s: p50 %.3f ms, p99 %.3f ms, longest %.3f ms "
                "(target p99 < 5 ms)\n",
                alonePass.p50, alonePass.p99, alonePass.max);
    std::printf("  longest user-interface stall while recording alone: %lld ms (target < 50 ms)\n", static_cast<long long>(aloneStall));
    std::printf("  the same while the 64 ffmpeg processes also ran: pass p50 %.3f ms, p99 %.3f ms, longest %.3f ms; "
                "user-interface stall %lld ms\n",
                pass.p50, pass.p99, pass.max, static_cast<long long>(recordStall));
    std::printf("  guard deleting a year of day folders of %d cameras (%d folders): %.1f s; record pass meanwhile: p99 %.3f ms, "
                "longest %.3f ms (target < 50 ms); user-interface stall %lld ms\n",
                kCameras, kCameras * 365, double(deleteMs) / 1000.0, guardPass.p99, guardPass.max, static_cast<long long>(guardStall));

    for (DevInfoRecord& r : g_lstDevInfo)
        for (CRtspEvents* e : {r.pRtspEvent1, r.pRtspEvent2}) {
            if (e->m_bRecording)
                e->StopRecord();
            e->StopAllThread();
            g_pStreamFetchCtrl->Unadvise(e);
        }
    events.clear();
    g_lstDevInfo.clear();
    for (RecSchemeInfo* s : g_lstRecSchemeInfo)
        delete s;
    g_lstRecSchemeInfo.clear();
    delete g_pStreamFetchCtrl;
    g_pStreamFetchCtrl = nullptr;
    devsim.write("quit\n");
    devsim.closeWriteChannel();
    if (!devsim.waitForFinished(10000))
        devsim.kill();
    return 0;
}
