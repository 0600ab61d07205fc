// The watchdog "Watch" with real processes: a client killed with SIGKILL is started again with
// "autologin"; after a clean close the watch ends and stays quiet; a client that ends with exit
// code 0 without the close notice, or whose display went away, is not started again; a client
// that keeps dying is given up; bad requests are refused; a missing program is reported.
#include "support/TestSupport.h"

#include "platform/AppFolder.h"
#include "watch/SessionDisplay.h"
#include "watch/WatchLink.h"

#include <QLocalSocket>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<std::pair<long, std::string>> Starts(const TempAppFolder& home)
{
    std::vector<std::pair<long, std::string>> list;
    std::istringstream in(ReadAll(home.File("starts.txt")));
    long pid;
    std::string arg;
    while (in >> pid >> arg)
        list.emplace_back(pid, arg);
    return list;
}

bool WaitFor(const std::function<bool()>& done, int ms)
{
    for (int waited = 0; waited < ms; waited += 50) {
        if (done())
            return true;
        QTest::qWait(50);
    }
    return done();
}

bool Alive(long pid)
{
    std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// True while a watch of this program folder answers on its socket.
bool WatchListening()
{
    QLocalSocket s;
    s.connectToServer(QString::fromStdString(WatchLink::ServerName()));
    return s.waitForConnected(500);
}

// The client plays its part with `env` added; it and the watch it starts write their lines to
// watch.log in the program folder.
pid_t StartChild(const std::vector<std::string>& env = {})
{
    const std::string log = GetAppFolder() + "watch.log";
    const std::string exe = TestBinary("qv_watch_child");
    std::vector<std::string> argText{exe};
    std::vector<char*> argv = NullTerminated(argText);
    std::vector<std::string> envText = ChildEnvironment(env);
    std::vector<char*> envp = NullTerminated(envText);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0)
            dup2(fd, 2);
        execve(exe.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// Ends whatever a failed test left: first the watch (so nothing is started again), then the
// clients it started.
struct Cleanup {
    const TempAppFolder& home;
    ~Cleanup()
    {
        WatchLink::TellEnd(getpid());
        for (auto& [pid, arg] : Starts(home))
            if (Alive(pid))
                kill(static_cast<pid_t>(pid), SIGKILL);
    }
};

} // namespace

TEST(Watchdog, RestartsAKilledClientAndStaysQuietAfterACleanClose)
{
    TempAppFolder home;
    Cleanup cleanup{home};
    pid_t first = StartChild();
    ASSERT_TRUE(WaitFor([&] { return Starts(home).size() == 1; }, 10000));
    EXPECT_EQ(Starts(home)[0], std::make_pair(static_cast<long>(first), std::string("-")));
    ASSERT_TRUE(WatchListening());

    kill(first, SIGKILL);
    int status = 0;
    waitpid(first, &status, 0);
    ASSERT_TRUE(WaitFor([&] { return Starts(home).size() == 2; }, 15000)) << "not started again";
    auto [second, arg] = Starts(home)[1];
    EXPECT_EQ(arg, "autologin");
    EXPECT_NE(second, first);
    EXPECT_TRUE(Alive(second));

    // A clean close: the client ends, the watch ends, nothing is started again.
    kill(static_cast<pid_t>(second), SIGUSR1);
    EXPECT_TRUE(WaitFor([&] { return !Alive(second); }, 10000));
    EXPECT_TRUE(WaitFor([&] { return !WatchListening(); }, 5000));
    // The watch said it ends: from then on it starts nothing.
    ASSERT_TRUE(WaitFor([&] { return ReadAll(home.File("watch.log")).find("the watch ends") != std::string::npos; }, 5000))
        << ReadAll(home.File("watch.log"));
    EXPECT_EQ(Starts(home).size(), 2u);
}

TEST(Watchdog, GivesUpOnAClientThatKeepsDying)
{
    TempAppFolder home;
    Cleanup cleanup{home};
    pid_t first = StartChild({"QV_TEST_DIE=1"});
    int status = 0;
    waitpid(first, &status, 0);
    // The first start and five starts again, then the watch gives up.
    ASSERT_TRUE(WaitFor([&] { return !WatchListening() && Starts(home).size() >= 6; }, 30000))
        << Starts(home).size() << " starts";
    ASSERT_TRUE(WaitFor([&] { return ReadAll(home.File("watch.log")).find("giving up") != std::string::npos; }, 5000))
        << ReadAll(home.File("watch.log"));
    EXPECT_EQ(Starts(home).size(), 6u);
}

TEST(Watchdog, RefusesWhatItCannotWatchAndReportsAMissingProgram)
{
    TempAppFolder home;
    Cleanup cleanup{home};
    EXPECT_EQ(WatchLink::StartWatch(home.Path() + "no-such-Watch", getpid()), ENOENT);
    EXPECT_FALSE(WatchListening());

    pid_t child = StartChild();
    ASSERT_TRUE(WaitFor([&] { return Starts(home).size() == 1; }, 10000));
    // A second start for the same folder hands its pid to the running watch and ends.
    EXPECT_EQ(WatchLink::StartWatch(TestBinary("Watch"), child), 0);
    for (const char* request : {"hello\n", "watch 0\n", "watch x\n", "watch 999999999\n", "close\n"}) {
        QLocalSocket s;
        s.connectToServer(QString::fromStdString(WatchLink::ServerName()));
        ASSERT_TRUE(s.waitForConnected(2000));
        s.write(request);
        ASSERT_TRUE(s.waitForBytesWritten(2000));
        ASSERT_TRUE(s.waitForReadyRead(2000)) << request;
        EXPECT_EQ(s.readAll(), QByteArray("error\n")) << request;
    }
    EXPECT_TRUE(WatchListening()) << "bad requests leave the watch running";
    kill(child, SIGUSR1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(WaitFor([&] { return !WatchListening(); }, 5000));
}

// The close notice is lost, but the client ended with exit code 0: the watch takes that as the
// clean close it was and ends, starting nothing.
TEST(Watchdog, ExitCodeZeroWithoutTheNoticeCountsAsACleanClose)
{
    TempAppFolder home;
    Cleanup cleanup{home};
    pid_t child = StartChild({"QV_TEST_END=exit0"});
    ASSERT_TRUE(WaitFor([&] { return Starts(home).size() == 1; }, 10000));
    kill(child, SIGUSR1);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(WaitFor([&] { return !WatchListening(); }, 5000));
    // The watch said it ends: from then on it starts nothing.
    ASSERT_TRUE(WaitFor([&] { return ReadAll(home.File("watch.log")).find("the watch ends") != std::string::npos; }, 5000))
        << ReadAll(home.File("watch.log"));
    EXPECT_EQ(Starts(home).size(), 1u) << ReadAll(home.File("watch.log"));
    EXPECT_NE(ReadAll(home.File("watch.log")).find("ended with exit code 0 without a close notice"), std::string::npos)
        << ReadAll(home.File("watch.log"));
}

// When the session ends its display goes: a client that ended with it, or whose display no
// longer answers, is not started again, and the watch says why.
TEST(Watchdog, ClientWhoseDisplayIsGoneIsNotStartedAgain)
{
    // The client's display connection broke (Qt's warning, then exit code 1).
    {
        TempAppFolder home;
        Cleanup cleanup{home};
        pid_t child = StartChild({"QV_TEST_END=display"});
        ASSERT_TRUE(WaitFor([&] { return Starts(home).size() == 1; }, 10000));
        kill(child, SIGUSR1);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
        EXPECT_TRUE(WaitFor([&] { return !WatchListening(); }, 5000));
        // The watch said it ends: from then on it starts nothing.
        ASSERT_TRUE(WaitFor([&] { return ReadAll(home.File("watch.log")).find("the watch ends") != std::string::npos; }, 5000))
            << ReadAll(home.File("watch.log"));

        EXPECT_EQ(Starts(home).size(), 1u) << ReadAll(home.File("watch.log"));
        EXPECT_NE(ReadAll(home.File("watch.log")).find("ended because its display connection broke"),
                  std::string::npos)
            << ReadAll(home.File("watch.log"));
    }
    // The display server went away (its socket no longer answers), then the client was killed.
    {
        TempAppFolder home;
        Cleanup cleanup{home};
        const std::string socketPath = home.Path() + "wayland-test";
        int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(server, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
        strcpy(addr.sun_path, socketPath.c_str());
        ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(server, 16), 0);
        pid_t child = StartChild({"WAYLAND_DISPLAY=" + socketPath});
        ASSERT_TRUE(WaitFor([&] { return Starts(home).size() == 1; }, 10000));
        ASSERT_TRUE(WaitFor([&] { return ReadAll(home.File("watch.log")).find("WAYLAND_DISPLAY=") != std::string::npos; },
                            5000))
            << ReadAll(home.File("watch.log"));
        close(server);
        unlink(socketPath.c_str());
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WaitFor([&] { return !WatchListening(); }, 8000));
        // The watch said it ends: from then on it starts nothing.
        ASSERT_TRUE(WaitFor([&] { return ReadAll(home.File("watch.log")).find("the watch ends") != std::string::npos; }, 5000))
            << ReadAll(home.File("watch.log"));

        EXPECT_EQ(Starts(home).size(), 1u) << ReadAll(home.File("watch.log"));
        EXPECT_NE(ReadAll(home.File("watch.log")).find("WAYLAND_DISPLAY=" + socketPath + ") no longer answers"),
                  std::string::npos)
            << ReadAll(home.File("watch.log"));
    }
}

TEST(Watchdog, DisplaysNamedByTheEnvironment)
{
    struct Case {
        std::vector<std::string> env;
        std::vector<std::string> paths; // of the first display
        std::string host;
        int port;
        size_t count;
    } cases[] = {
        {{"DISPLAY=:0"}, {"@/tmp/.X11-unix/X0", "/tmp/.X11-unix/X0"}, "", 0, 1},
        {{"DISPLAY=:1.0"}, {"@/tmp/.X11-unix/X1", "/tmp/.X11-unix/X1"}, "", 0, 1},
        {{"DISPLAY=unix:12.1"}, {"@/tmp/.X11-unix/X12", "/tmp/.X11-unix/X12"}, "", 0, 1},
        {{"DISPLAY=localhost:10.0"}, {}, "localhost", 6010, 1},
        {{"DISPLAY=tcp/cam-host:2"}, {}, "cam-host", 6002, 1},
        {{"DISPLAY=[::1]:3"}, {}, "::1", 6003, 1},
        {{"DISPLAY=nonsense"}, {}, "", 0, 0},
        {{"DISPLAY=:x"}, {}, "", 0, 0},
        {{"WAYLAND_DISPLAY=wayland-0", "XDG_RUNTIME_DIR=/run/user/5"}, {"/run/user/5/wayland-0"}, "", 0, 1},
        {{"WAYLAND_DISPLAY=/tmp/w/wl"}, {"/tmp/w/wl"}, "", 0, 1},
        {{"WAYLAND_DISPLAY=wayland-0"}, {}, "", 0, 0}, // no runtime folder: nowhere to look
        {{"DISPLAY=:0", "WAYLAND_DISPLAY=/w"}, {"@/tmp/.X11-unix/X0", "/tmp/.X11-unix/X0"}, "", 0, 2},
        {{"HOME=/root"}, {}, "", 0, 0},
    };
    for (const auto& c : cases) {
        auto list = CSessionDisplay::FromEnvironment(c.env);
        ASSERT_EQ(list.size(), c.count) << c.env[0];
        if (list.empty())
            continue;
        EXPECT_EQ(list[0].unixPaths, c.paths) << c.env[0];
        EXPECT_EQ(list[0].host, c.host) << c.env[0];
        EXPECT_EQ(list[0].port, c.port) << c.env[0];
    }
}
