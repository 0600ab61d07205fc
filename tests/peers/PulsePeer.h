// A private PulseAudio server as the sound peer of the talk tests and benchmark: the microphone
// is a null sink played into at real time with pacat, heard through a source over its monitor
// (clocked like a sound card's input, in short fragments); a null sink is the speakers, recorded
// from its monitor with parec. The server gets runtime and home folders of its own; the process
// reaches it through PULSE_SERVER, which Start() sets before anything in the process opens sound.
// No sound card is needed. Everything is on this host (a Unix socket in a temporary folder).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

class PulsePeer {
public:
    static constexpr int kRate = 8000;   // microphone and recording: 8 kHz mono 16-bit

    ~PulsePeer() { Stop(); }

    // True when the server, pacat, parec and pactl are installed.
    static bool Installed() { return Which("pulseaudio") && Which("parec") && Which("pacat") && Which("pactl"); }

    // Starts the server, the microphone feed (silence until a tone is queued) and the recorder.
    bool Start()
    {
        if (m_serverPid > 0)
            return true;
        char tmpl[] = "/tmp/qv-pulse-XXXXXX";
        if (!mkdtemp(tmpl))
            return false;
        m_dir = tmpl;
        std::filesystem::create_directories(m_dir + "/run");
        std::filesystem::permissions(m_dir + "/run", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(m_dir + "/home");
        m_socket = m_dir + "/run/native";
        setenv("XDG_RUNTIME_DIR", (m_dir + "/run").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + m_socket).c_str(), 1);
        m_serverPid = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                             "--disallow-exit", "--log-target=stderr", "--log-level=error",
                             "-L", "module-native-protocol-unix socket=" + m_socket + " auth-anonymous=1",
                             "-L", "module-null-sink sink_name=speakers",
                             "-L", "module-null-sink sink_name=micsink format=s16le rate=8000 channels=1",
                             "-L", "module-remap-source source_name=mic master=micsink.monitor"},
                            -1, true);
        if (m_serverPid <= 0)
            return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Exists(m_socket) || !RunQuiet({"pactl", "info"})) {
            if (std::chrono::steady_clock::now() > end || !Alive(m_serverPid)) {
                Stop();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!RunQuiet({"pactl", "set-default-source", "mic"}) || !RunQuiet({"pactl", "set-default-sink", "speakers"})) {
            Stop();
            return false;
        }
        // The microphone: what the feeder writes into a pipe, played into the microphone's sink.
        int mic[2];
        if (pipe2(mic, O_CLOEXEC) != 0) {
            Stop();
            return false;
        }
        m_micPid = Spawn({"pacat", "--playback", "-d", "micsink", "--raw", "--format=s16le", "--rate=8000", "--channels=1",
                          "--latency-msec=10", "--stream-name=microphone"},
                         -1, true, mic[0]);
        close(mic[0]);
        m_micFd = mic[1];
        fcntl(m_micFd, F_SETFL, O_NONBLOCK);
        if (m_micPid <= 0) {
            Stop();
            return false;
        }
        m_run = true;
        m_feeder = std::thread([this] { FeedLoop(); });
        int out[2];
        if (pipe(out) != 0) {
            Stop();
            return false;
        }
        m_recPid = Spawn({"parec", "-d", "speakers.monitor", "--raw", "--format=s16le", "--rate=8000", "--channels=1",
                          "--latency-msec=10"},
                         out[1], false);
        close(out[1]);
        m_recFd = out[0];
        if (m_recPid <= 0) {
            Stop();
            return false;
        }
        m_recorder = std::thread([this] { RecordLoop(); });
        // A quiet player keeps the speakers at a short latency, as a sound card in use is: an idle
        // null sink renders two seconds ahead, and a stream that joins it would be heard only
        // after them.
        const int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
        m_quietPid = zero < 0 ? -1
                              : Spawn({"pacat", "--playback", "-d", "speakers", "--raw", "--format=s16le", "--rate=8000",
                                       "--channels=1", "--latency-msec=20", "--stream-name=quiet"},
                                      -1, true, zero);
        if (zero >= 0)
            close(zero);
        if (m_quietPid <= 0) {
            Stop();
            return false;
        }
        // A sink takes the short latency only once the block it rendered ahead has played.
        const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const long speakers = SinkLatencyUs("speakers"), mic = SinkLatencyUs("micsink");
            if (speakers >= 0 && speakers < 100000 && mic >= 0 && mic < 100000)
                break;
            if (std::chrono::steady_clock::now() > settled) {
                Stop();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    void Stop()
    {
        m_run = false;
        if (m_feeder.joinable())
            m_feeder.join();
        for (pid_t* pid : {&m_quietPid, &m_micPid}) {
            if (*pid > 0) {
                kill(*pid, SIGTERM);
                waitpid(*pid, nullptr, 0);
                *pid = -1;
            }
        }
        if (m_recPid > 0) {
            kill(m_recPid, SIGTERM);
            waitpid(m_recPid, nullptr, 0);
            m_recPid = -1;
        }
        if (m_recorder.joinable())
            m_recorder.join();
        if (m_recFd >= 0)
            close(m_recFd);
        m_recFd = -1;
        if (m_micFd >= 0)
            close(m_micFd);
        m_micFd = -1;
        if (m_serverPid > 0) {
            kill(m_serverPid, SIGTERM);
            waitpid(m_serverPid, nullptr, 0);
            m_serverPid = -1;
        }
        if (!m_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_dir, ec);
            m_dir.clear();
        }
    }

    // Queues a tone of `ms` milliseconds into the microphone after what is queued; returns its
    // number, whose onset ToneOnset() tells once its first sample went into the microphone.
    int QueueTone(double hz, int ms, double amplitude = 8000.0)
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        const int n = kRate * ms / 1000;
        m_toneStarts.push_back(m_queuedSamples);
        m_toneOnsets.push_back(-1);
        for (int i = 0; i < n; ++i)
            m_queue.push_back(static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / kRate))));
        m_queuedSamples += n;
        return static_cast<int>(m_toneStarts.size()) - 1;
    }
    // The steady-clock time (ms) at which tone `n`'s first sample went into the microphone; -1
    // while it waits.
    double ToneOnset(int n)
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return n >= 0 && n < static_cast<int>(m_toneOnsets.size()) ? m_toneOnsets[static_cast<size_t>(n)] : -1;
    }

    // What the microphone feed did: samples that went into the pipe, samples of time that passed
    // while the pipe was not being read (lost, as sound nobody hears is), and the bytes in the
    // pipe now, not yet read by the player.
    struct FeedStats {
        int64_t written = 0;
        int64_t unread = 0;
        int pipeBytes = 0;
    };
    FeedStats Feed()
    {
        FeedStats f;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            f.written = m_writtenSamples;
            f.unread = m_unreadSamples;
        }
        f.pipeBytes = PipeBytes();
        return f;
    }

    // Recorded samples so far and the steady-clock time (ms) of a recorded sample.
    std::vector<int16_t> Recorded(int64_t from = 0)
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (from >= static_cast<int64_t>(m_rec.size()))
            return {};
        return std::vector<int16_t>(m_rec.begin() + from, m_rec.end());
    }
    int64_t RecordedCount()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return static_cast<int64_t>(m_rec.size());
    }
    // Each chunk of recording is stamped when it arrived: a sample's time is its chunk's arrival
    // less the samples after it in the chunk.
    double TimeOfRecorded(int64_t index)
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        auto it = std::upper_bound(m_stamps.begin(), m_stamps.end(), index,
                                   [](int64_t v, const std::pair<int64_t, double>& e) { return v < e.first; });
        if (it == m_stamps.end())
            return m_stamps.empty() ? 0 : m_stamps.back().second;
        return it->second - 1000.0 * static_cast<double>(it->first - index) / kRate;
    }

    // Level (RMS of the Goertzel power) of `hz` in samples [from, from + n).
    static double ToneLevel(const int16_t* s, int n, double hz)
    {
        const double w = 2 * M_PI * hz / kRate, c = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (int i = 0; i < n; ++i) {
            const double s0 = s[i] + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
        return std::sqrt(std::max(power, 0.0)) * 2 / n;
    }
    // The first recorded sample at or after `from` where `hz` begins: two 10 ms windows in a row
    // hold it above `level`, and the onset is the first sample of the first window louder than
    // half of it; -1 when none.
    int64_t FindTone(int64_t from, double hz, double level)
    {
        std::vector<int16_t> r = Recorded(from);
        constexpr size_t kWin = kRate / 100;
        for (size_t i = 0; i + 2 * kWin <= r.size(); i += kWin / 4) {
            if (ToneLevel(&r[i], kWin, hz) > level && ToneLevel(&r[i + kWin], kWin, hz) > level) {
                size_t k = i;
                while (k < i + kWin && std::abs(static_cast<int>(r[k])) < level / 2)
                    ++k;
                return from + static_cast<int64_t>(k);
            }
        }
        return -1;
    }

private:
    static bool Which(const char* name)
    {
        const char* path = getenv("PATH");
        std::string p = path ? path : "/usr/bin:/bin";
        size_t at = 0;
        while (at <= p.size()) {
            size_t colon = p.find(':', at);
            std::string dir = p.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
            if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
                return true;
            if (colon == std::string::npos)
                break;
            at = colon + 1;
        }
        return false;
    }
    static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
    static bool Alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

    // Starts a program with stdout on `outFd` (-1: /dev/null), stdin from `inFd` when given;
    // stderr to /dev/null when quiet.
    static pid_t Spawn(const std::vector<std::string>& args, int outFd, bool quietErr, int inFd = -1)
    {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (inFd >= 0)
            posix_spawn_file_actions_adddup2(&fa, inFd, STDIN_FILENO);
        if (outFd >= 0)
            posix_spawn_file_actions_adddup2(&fa, outFd, STDOUT_FILENO);
        else
            posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (quietErr)
            posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        return pid;
    }
    // A sink's latency now (microseconds) as the server reports it; -1 when unknown.
    static long SinkLatencyUs(const std::string& name)
    {
        int out[2];
        if (pipe(out) != 0)
            return -1;
        pid_t pid = Spawn({"pactl", "list", "sinks"}, out[1], true);
        close(out[1]);
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
        close(out[0]);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        const size_t sink = text.find("Name: " + name + "\n");
        const size_t at = sink == std::string::npos ? sink : text.find("Latency: ", sink);
        return at == std::string::npos ? -1 : std::atol(text.c_str() + at + 9);
    }
    static bool RunQuiet(const std::vector<std::string>& args)
    {
        pid_t pid = Spawn(args, -1, true);
        if (pid <= 0)
            return false;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    static double NowMs()
    {
        using namespace std::chrono;
        return duration_cast<duration<double, std::milli>>(steady_clock::now().time_since_epoch()).count();
    }

    // Bytes in the microphone pipe that the player has not read yet.
    int PipeBytes() const
    {
        int n = 0;
        return m_micFd >= 0 && ioctl(m_micFd, FIONREAD, &n) == 0 ? n : 0;
    }

    // The microphone runs at real time and never ahead: every 10 ms the samples of the time that
    // passed, queued tone or silence, stamped as written now. The player takes them as its sink
    // plays; should it stop taking them, the pipe would fill with seconds of stale sound that
    // then came at once, so while the pipe is not being read the time passes with nothing
    // written and queued tones wait.
    void FeedLoop()
    {
        constexpr int kMaxPipeBytes = kRate / 50 * 2;   // 20 ms: the player keeps up with the pipe
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            m_feedStartMs = NowMs();
        }
        std::vector<int16_t> buf;
        while (m_run) {
            const bool reading = PipeBytes() <= kMaxPipeBytes;
            {
                std::lock_guard<std::mutex> lock(m_mtx);
                const double now = NowMs();
                const int64_t due = static_cast<int64_t>((now - m_feedStartMs) * kRate / 1000.0);
                const int64_t n = due - m_dueSamples;
                m_dueSamples = due;
                buf.clear();
                if (!reading) {
                    m_unreadSamples += n;
                } else {
                    for (int64_t i = 0; i < n; ++i) {
                        // A tone that starts here: its first sample is the (n - i)th last of now.
                        while (m_nextOnset < m_toneStarts.size() && m_toneStarts[m_nextOnset] <= m_poppedSamples &&
                               !m_queue.empty())
                            m_toneOnsets[m_nextOnset++] = now - 1000.0 * static_cast<double>(n - i) / kRate;
                        if (!m_queue.empty()) {
                            buf.push_back(m_queue.front());
                            m_queue.pop_front();
                            ++m_poppedSamples;
                        } else {
                            buf.push_back(0);
                        }
                    }
                }
            }
            // The pipe has room (it holds at most kMaxPipeBytes); what it does not take is lost.
            const size_t bytes = buf.size() * sizeof(int16_t);
            const ssize_t w = bytes ? write(m_micFd, buf.data(), bytes) : 0;
            {
                std::lock_guard<std::mutex> lock(m_mtx);
                const int64_t took = w > 0 ? w / static_cast<ssize_t>(sizeof(int16_t)) : 0;
                m_writtenSamples += took;
                m_unreadSamples += static_cast<int64_t>(buf.size()) - took;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void RecordLoop()
    {
        std::vector<char> buf(4096);
        std::string carry;
        for (;;) {
            ssize_t n = read(m_recFd, buf.data(), buf.size());
            if (n <= 0)
                break;
            const double at = NowMs();
            carry.append(buf.data(), static_cast<size_t>(n));
            const size_t whole = carry.size() / 2 * 2;
            std::lock_guard<std::mutex> lock(m_mtx);
            for (size_t i = 0; i < whole; i += 2) {
                int16_t v;
                std::memcpy(&v, carry.data() + i, 2);
                m_rec.push_back(v);
            }
            carry.erase(0, whole);
            m_stamps.emplace_back(static_cast<int64_t>(m_rec.size()), at);
        }
    }

    std::string m_dir, m_socket;
    pid_t m_serverPid = -1, m_recPid = -1, m_quietPid = -1, m_micPid = -1;
    int m_micFd = -1, m_recFd = -1;
    std::atomic<bool> m_run{false};
    std::thread m_feeder, m_recorder;
    std::mutex m_mtx;
    double m_feedStartMs = 0;
    int64_t m_dueSamples = 0;      // samples of time since the feed started
    int64_t m_writtenSamples = 0;  // of these, written into the pipe
    int64_t m_unreadSamples = 0;   // of these, lost while the pipe was not being read
    std::deque<int16_t> m_queue;
    int64_t m_queuedSamples = 0;   // tone samples ever queued, and taken from the queue
    int64_t m_poppedSamples = 0;
    std::vector<int64_t> m_toneStarts;   // where each tone begins in the queued samples
    std::vector<double> m_toneOnsets;
    size_t m_nextOnset = 0;
    std::vector<int16_t> m_rec;
    std::vector<std::pair<int64_t, double>> m_stamps;
};
