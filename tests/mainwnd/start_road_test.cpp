// The start road of the real client program with its program folder in a temporary folder: a
// login that no operator answers ends the program; "autologin" with a saved login opens the main
// window on every screen found; the system's end request closes it in order, AppExit saves and
// the watch ends; without the watchdog program the failure is logged and the client runs on.
#include "MainWndTestEnv.h"

#include "watch/WatchLink.h"

#include <QLocalSocket>
#include <QTest>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A whole client's start, or its end: seconds on a quiet machine, many times that in a sanitizer
// build on a busy one; only a client that hangs reaches this.
constexpr int kStartMs = 180000;

// True while the process exists and has not ended (a zombie has ended).
bool Alive(long pid)
{
    std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class StartRoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateFolderPath((home.Path() + "Config").c_str());
        if (LoadUserInfo() != 0)
            LoadUserInfo();
        CloseLog();
        // The built-in administrator of the fresh user file (its password is a build setting).
        for (const UserRecord& u : g_lstUserInfo)
            if (std::string(u.UserName) == "admin")
                adminDigest = u.Password;
        ASSERT_EQ(adminDigest.size(), 32u);
    }
    void TearDown() override
    {
        WatchLink::TellEnd(getpid()); // first, so nothing is started again
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (restartedPid > 0 && Alive(restartedPid))
            kill(static_cast<pid_t>(restartedPid), SIGKILL);
        if (out >= 0)
            close(out);
        g_lstLoginInfo.clear();
        g_lstUserInfo.clear();
        g_lstRoleInfo.clear();
    }
    void SaveHistory(const std::vector<LoginRecord>& history)
    {
        g_lstLoginInfo.assign(history.begin(), history.end());
        SaveUserInfo();
        g_lstLoginInfo.clear();
    }
    void Start(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env)
    {
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        std::vector<std::string> argText{exe};
        argText.insert(argText.end(), args.begin(), args.end());
        std::vector<char*> argv = NullTerminated(argText);
        std::vector<std::string> envText = ChildEnvironment(env);
        std::vector<char*> envp = NullTerminated(envText);
        pid = fork();
        if (pid == 0) {
            dup2(p[1], 1);
            dup2(p[1], 2);
            execve(exe.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        close(p[1]);
        out = p[0];
        fcntl(out, F_SETFL, O_NONBLOCK);
    }
    void Drain()
    {
        char buf[4096];
        ssize_t n;
        while (out >= 0 && (n = read(out, buf, sizeof buf)) > 0)
            output.append(buf, static_cast<size_t>(n));
    }
    std::string Log() const { return ReadAll(home.File("QV-Log/clientlog.txt")); }
    bool WaitForLog(const std::string& text, int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            Drain();
            if (Log().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return Log().find(text) != std::string::npos;
    }
    // Waits for the program's end; its exit status, or -1 when it did not end in time.
    int WaitForExit(int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            Drain();
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                Drain();
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    std::vector<std::string> Env() const { return {"QV_HOME=" + home.Path(), "QV_AUTOANSWER=1"}; }

    TempAppFolder home;
    std::string adminDigest;
    pid_t pid = -1;
    long restartedPid = 0; // a client the watch started again
    int out = -1;
    std::string output;
};

bool WatchListening()
{
    QLocalSocket s;
    s.connectToServer(QString::fromStdString(WatchLink::ServerName()));
    return s.waitForConnected(10000);
}

size_t Pos(const std::string& log, const std::string& text)
{
    size_t p = log.find(text);
    EXPECT_NE(p, std::string::npos) << "missing: " << text;
    return p;
}

} // namespace

TEST_F(StartRoadTest, ALoginNoOperatorAnswersEndsTheProgram)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<LoginRecord> history;
    } cases[] = {
        {"no saved login", {}, {}},
        {"autologin without a saved password", {"autologin"},
         {MakeHistory("admin", adminDigest, 0, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SaveHistory(c.history);
        fs::remove(home.File("QV-Log/clientlog.txt"));
        ChildResult r = RunChild(TestBinary("QV"), c.args, Env(), kStartMs);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        const std::string log = Log();
        EXPECT_LT(Pos(log, "COrvaneApp: Login cancel"), Pos(log, "End QV2 (USERS:)"));
        EXPECT_EQ(log.find("CreateActiveDlg"), std::string::npos);
    }
}

TEST_F(StartRoadTest, AutologinOpensTheMainWindowAndAnEndRequestClosesItInOrder)
{
    SaveHistory({MakeHistory("oper", "", 0, 0), MakeHistory("admin", adminDigest, 1, 1)});
    // Two screens: the main one and an extension screen to its right.
    WriteAll(home.File("screens.json"),
             R"({"screens":[{"name":"main","x":0,"y":0,"width":1280,"height":1024,"logicalDpi":96,"logicalBpi":96,"dpr":1},)"
             R"({"name":"side","x":1280,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBpi":96,"dpr":1}]})");
    std::vector<std::string> env = Env();
    env.push_back("QT_QPA_PLATFORM=offscreen:configfile=" + home.File("screens.json"));
    Start(TestBinary("QV"), {"autologin"}, env);
    ASSERT_TRUE(WaitForLog("COrvaneDlg::CreateActiveDlg():End create active dialog...", kStartMs)) << output;
    // The watch starts 5 s after the main window.
    ASSERT_TRUE(WaitForLog("start watch success.", kStartMs)) << Log() << output;
    EXPECT_TRUE(WatchListening());

    kill(pid, SIGTERM);
    EXPECT_EQ(WaitForExit(kStartMs), 0) << output;
    const std::string log = Log();
    EXPECT_LT(Pos(log, "XR_Init"), Pos(log, "COrvaneDlg::CreateActiveDlg():Begin create active dialog..."));
    EXPECT_NE(log.find("monitor.left=1280,monitor.top=0, monitor.right=3200, monitor.bottom=1080, dwFlags=0"),
              std::string::npos) << "the extension screen was found";
    size_t created = Pos(log, "COrvaneDlg::CreateActiveDlg():End create active dialog...");
    size_t watch = Pos(log, "start watch success.");
    size_t save = Pos(log, "COrvaneDlg::OnClose():save the surveillance status");
    size_t released = Pos(log, "COrvaneDlg::OnClose():Release all com control.");
    size_t destroyed = Pos(log, "COrvaneDlg::DestroyActiveDlg(): End destroy active dialog.");
    size_t ended = Pos(log, "End QV2 (USERS:admin)");
    EXPECT_LT(created, watch);
    EXPECT_LT(watch, save);
    EXPECT_LT(save, released);
    EXPECT_LT(released, destroyed);
    EXPECT_LT(destroyed, ended);
    // AppExit saved the login history; the restore file was written; the watch has ended.
    std::string user = ReadAll(home.File("Config/UserInfo.xml"));
    size_t admin = user.find("<UserName>admin</UserName>", user.find("<LoginList>"));
    ASSERT_NE(admin, std::string::npos);
    EXPECT_LT(user.find("<LastUsingFlg>1</LastUsingFlg>", admin), user.find("</Login>", admin));
    EXPECT_TRUE(fs::exists(home.File("Config/Recover.xml")));
    EXPECT_TRUE(fs::exists(home.File("Config/RemoteDevInfo.xml")));
    EXPECT_FALSE(WatchListening());
    EXPECT_NE(output.find("Watch: clean close"), std::string::npos) << output;
}

TEST_F(StartRoadTest, WithoutTheWatchdogProgramTheFailureIsLogged)
{
    SaveHistory({MakeHistory("admin", adminDigest, 1, 1)});
    // The client alone in a folder of its own.
    fs::create_directories(home.File("bin"));
    fs::copy_file(TestBinary("QV"), home.File("bin/QV"));
    Start(home.File("bin/QV"), {"autologin"}, Env());
    ASSERT_TRUE(WaitForLog("start watch failed, error=2. ", kStartMs)) << Log() << output;
    EXPECT_TRUE(WaitForLog("start watch: " + home.File("bin/Watch") + ".", 100));
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitForExit(kStartMs), 0) << output;
    EXPECT_NE(Log().find("End QV2 (USERS:admin)"), std::string::npos);
}

TEST_F(StartRoadTest, TheWatchStartsAKilledClientAgainWhichThenClosesCleanly)
{
    SaveHistory({MakeHistory("admin", adminDigest, 1, 1)});
    Start(TestBinary("QV"), {"autologin"}, Env());
    ASSERT_TRUE(WaitForLog("start watch success.", kStartMs)) << Log() << output;
    const pid_t first = pid;
    kill(first, SIGKILL);
    EXPECT_EQ(WaitForExit(kStartMs), 128 + SIGKILL);

    // The watch starts the client again with "autologin": it logs in by itself and finds the watch.
    auto restarted = [&]() -> long {
        Drain();
        const std::string mark = "Watch: started " + TestBinary("QV") + " autologin (pid ";
        size_t p = output.find(mark);
        return p == std::string::npos ? 0 : atol(output.c_str() + p + mark.size());
    };
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    while (!restarted() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long second = restarted();
    ASSERT_GT(second, 0) << output;
    restartedPid = second;
    ASSERT_TRUE(WaitForLog("watch is running.", kStartMs)) << Log() << output;
    std::string log = Log();
    size_t secondStart = log.find("Start QV2", log.find("Start QV2") + 1);
    ASSERT_NE(secondStart, std::string::npos);
    EXPECT_NE(log.find("End create active dialog", secondStart), std::string::npos) << "logged in by itself";

    // Its clean close ends the watch; nothing starts again.
    kill(static_cast<pid_t>(second), SIGTERM);
    end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    while (Alive(second) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(Alive(second)) << "still running";
    ASSERT_TRUE(WaitForLog("End QV2 (USERS:admin)", 1000));
    const std::string closed = "Watch: clean close from pid " + std::to_string(second);
    end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    while ((Drain(), output.find(closed) == std::string::npos) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(output.find(closed), std::string::npos) << output;
    end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    while (WatchListening() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(WatchListening());
    log = Log();
    EXPECT_EQ(log.find("Start QV2", secondStart + 1), std::string::npos) << "started a third time";
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
}
