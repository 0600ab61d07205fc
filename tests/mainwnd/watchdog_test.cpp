// The watchdog "Watch" with real processes: a client killed with SIGKILL is started again with
// "autologin"; after a clean close the watch ends and stays quiet; a client that keeps dying is
// given up; bad requests are refused; a missing program is reported.
#include "support/TestSupport.h"

#include "watch/WatchLink.h"

#include <QLocalSocket>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <sstream>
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

pid_t StartChild(const std::vector<std::string>& env = {})
{
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::string exe = TestBinary("qv_watch_child");
        execl(exe.c_str(), exe.c_str(), nullptr);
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
    QTest::qWait(2500);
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
    QTest::qWait(1500);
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
