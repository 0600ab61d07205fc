/*
 * Runs the client's start-up code, either as a separate QV process or in-process through
 * COrvaneApp and the helper functions, and checks what it leaves behind: log banners,
 * configuration files, registry keys, autostart entries, record folders and exit codes. Each test
 * makes its own TempAppFolder so files and keys land in a fresh home. The in-process tests share
 * globals such as g_lstDevInfo, g_nLanguage, AutoLogin and g_bAutoLoginArg, so they reset them
 * before or after use. Child processes are started with RunChild or fork and execl, and their
 * output is read through pipes or a loopback UDP socket.
 */
#include "app/AppHelpers.h"
#include "app/DevInfoFile.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/OrvaneApp.h"
#include "app/RecInfoFile.h"
#include "app/Registry.h"
#include "app/Settings.h"
#include "platform/AppFolder.h"
#include "platform/RegistryStore.h"
#include "platform/StringTable.h"
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Creates the key under HKEY_LOCAL_MACHINE if needed and sets one string value. Because ASSERT_EQ
// in a void helper only returns from the helper, a failure is recorded but the calling test keeps
// running.
void SetLmString(const char* key, const char* name, const char* value)
{
    HKEY k = nullptr;
    ASSERT_EQ(RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, key, &k), ERROR_SUCCESS);
    ASSERT_EQ(RegistryStore::SetStringValue(k, name, value), ERROR_SUCCESS);
    RegistryStore::CloseKey(k);
}

// True only when the key opens. The handle is closed at once, so nothing stays open between
// checks.
bool HasKey(HKEY root, const char* key)
{
    HKEY k = nullptr;
    if (RegistryStore::OpenKey(root, key, false, &k) != ERROR_SUCCESS)
        return false;
    RegistryStore::CloseKey(k);
    return true;
}

} // namespace

// The whole client as a separate process: configuration written, banners in the log file and
// on the UDP copy, a clean end.
TEST(AppStartup, QvStartsLogsBothBannersAndEndsCleanly)
{
    TempAppFolder home;
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(3000);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If port 3000 is taken, listening stays false, the reader loop never runs, and the test fails
    // further down with a message instead of hanging.
    bool listening = bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // Every test process of the suite sends its log lines here too: read while QV runs, into a
    // large buffer, so their lines cannot crowd QV's out of the socket.
    int big = 4 << 20;
    // SO_RCVBUFFORCE needs CAP_NET_ADMIN. Without it, the plain SO_RCVBUF request is used, which
    // the kernel caps at its rmem_max limit. 4 << 20 is 4 MiB.
    if (setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
        setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    // These are atomics because the reader thread and the main thread both touch them.
    std::atomic<bool> sawStart{false}, sawEnd{false}, childDone{false};
    std::thread reader([&] {
        char buf[6000];
        pollfd p{sock, POLLIN, 0};
        // After the child ends, what is queued is read until the socket is quiet.
        while (listening) {
            // Waits up to 200 ms per round. A quiet round before the child has ended just waits
            // again; the first quiet round after childDone ends the loop.
            int ready = poll(&p, 1, 200);
            if (ready <= 0) {
                if (childDone)
                    break;
                continue;
            }
            // Each recv takes one datagram of up to 6,000 bytes, and the banners are searched in
            // that datagram alone.
            ssize_t n = recv(sock, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            std::string d(buf, static_cast<size_t>(n));
            if (d.find("Start QV2") != std::string::npos)
                sawStart = true;
            if (d.find("End QV2") != std::string::npos)
                sawEnd = true;
        }
    });

    // childDone is set only after RunChild returns with the exit code, so the reader keeps
    // draining the socket while QV runs.
    ChildResult r = RunChild(TestBinary("QV"), {}, {"QV_HOME=" + home.Path(), "QV_AUTOANSWER=1"});
    childDone = true;
    reader.join();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const char* f : {"Config/UserInfo.xml", "Config/DevInfo.xml", "Config/RecInfo.xml"})
        EXPECT_TRUE(fs::exists(home.File(f))) << f;
    std::string log = ReadAll(home.File("QV-Log/clientlog.txt"));
    EXPECT_NE(log.find("==================================Start QV2================================="), std::string::npos);
    EXPECT_NE(log.find("Get screen size: width="), std::string::npos);
    EXPECT_NE(log.find("====================================End QV2 (USERS:)================================="), std::string::npos);
    // Both banners must exist (checked above), so comparing their positions proves that the start
    // banner comes first.
    EXPECT_LT(log.find("Start QV2"), log.find("End QV2"));

    if (listening) {
        EXPECT_TRUE(sawStart);
        EXPECT_TRUE(sawEnd);
    } else {
        // This is a failure, not a skip, so a busy port cannot let the test pass quietly.
        ADD_FAILURE() << "port 3000 busy: run this test in its own network namespace";
    }
    close(sock);
}

TEST(AppStartup, SecondStartRaisesTheFirstAndEnds)
{
    TempAppFolder home;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const std::string holderExe = TestBinary("qv_instance_holder");
    pid_t holder = fork();
    if (holder == 0) {
        // The holder's standard output goes into the pipe, so the parent can read its "holding"
        // and "raised" lines.
        dup2(out[1], 1);
        close(out[0]);
        execl(holderExe.c_str(), holderExe.c_str(), "QV", nullptr);
        // Reached only if execl fails. _exit leaves without running the test process's exit
        // handlers in the child.
        _exit(127);
    }
    // The parent closes its copy of the write end, so read returns 0 once the holder exits.
    close(out[1]);
    std::string said;
    char buf[256];
    pollfd p{out[0], POLLIN, 0};
    // Each poll waits up to 10 s for more output. The loop stops when "holding" appears, on a
    // timeout, or at end of file.
    while (said.find("holding") == std::string::npos && poll(&p, 1, 10000) > 0) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        said.append(buf, static_cast<size_t>(n));
    }
    ASSERT_NE(said.find("holding"), std::string::npos) << said;

    // The second QV starts while the holder still owns the instance. It is expected to exit with 0
    // after showing a message box.
    ChildResult second = RunChild(TestBinary("QV"), {}, {"QV_HOME=" + home.Path(), "QV_AUTOANSWER=1"});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_NE(second.output.find("message box: "), std::string::npos) << second.output;

    // Collects whatever the holder writes after the second start, until 5 s pass quietly or the
    // pipe closes.
    while (poll(&p, 1, 5000) > 0) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        said.append(buf, static_cast<size_t>(n));
    }
    EXPECT_NE(said.find("raised"), std::string::npos) << said;
    int status = 0;
    // Reaps the holder so it does not remain as a zombie.
    waitpid(holder, &status, 0);
    close(out[0]);
    // The second start never reached the end of the start road.
    std::string log = ReadAll(home.File("QV-Log/clientlog.txt"));
    EXPECT_EQ(log.find("End QV2"), std::string::npos);
}

// A program folder the client cannot write is not "another instance": QV names the lock file and
// the reason, ends with an error, and leaves the folder's files as they are. The folder is made
// read-only by a read-only bind mount in a private mount namespace (a user namespace when not
// root).
TEST(AppStartup, ReadOnlyProgramFolderIsReportedNotTakenForARunningInstance)
{
    TempAppFolder home;
    const std::string folder = home.Path() + "ro";
    fs::create_directories(folder + "/Config");
    const std::string devFile = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<DevInfo><DevList><Dev><DevName>cam"
                                "</DevName></Dev></DevList></DevInfo>\n";
    WriteAll(folder + "/Config/DevInfo.xml", devFile);
    // As root, a new mount namespace (-m) is enough. Otherwise -r maps the user to root in a new
    // user namespace, so the mount calls are allowed.
    const std::vector<std::string> unshare = geteuid() == 0 ? std::vector<std::string>{"-m"}
                                                            : std::vector<std::string>{"-r", "-m"};
    // Mounts the folder read-only, then runs the rest of the command line there.
    const std::string script = "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit 90; "
                               "touch \"$1/probe\" 2>/dev/null && exit 91; shift; exec \"$@\"";
    auto run = [&](const std::vector<std::string>& command) {
        std::vector<std::string> args = unshare;
        args.insert(args.end(), {"--propagation", "private", "sh", "-c", script, "sh", folder});
        args.insert(args.end(), command.begin(), command.end());
        // QV_HOME ends with a slash, matching the form of home.Path().
        return RunChild("/usr/bin/unshare", args, {"QV_HOME=" + folder + "/", "QV_AUTOANSWER=1"});
    };
    // Running "true" first checks that this machine allows the read-only mount; if not, the test
    // is skipped rather than failed.
    ChildResult probe = run({"true"});
    if (probe.exitCode != 0)
        GTEST_SKIP() << "no read-only mount in a private mount namespace here (" << probe.exitCode << "): "
                     << probe.output;

    ChildResult r = run({TestBinary("QV")});
    // Exit code 1 separates this error from the 0 that a second start returns when another
    // instance is running.
    EXPECT_EQ(r.exitCode, 1) << r.output;
    const std::string lock = folder + "/.QV.instance.lock";
    EXPECT_NE(r.output.find("message box: QV cannot start: the lock file " + lock +
                            " cannot be used (Read-only file system)."),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("The program is runing"), std::string::npos) << r.output;
    EXPECT_EQ(ReadAll(folder + "/Config/DevInfo.xml"), devFile);
    // No .bad copy of the device file may appear, and its bytes must match what was written.
    EXPECT_FALSE(fs::exists(folder + "/Config/DevInfo.xml.bad"));
}

TEST(AppStartup, CommandLineAndComSwitches)
{
    struct Case {
        std::vector<std::string> args;
        int autoLogin;
        bool regKeys;
    } cases[] = {
        {{"autologin"}, 1, false},
        {{"autologin", "x"}, 0, false},
        {{"AUTOLOGIN"}, 0, false},
        {{"/autologin"}, 0, false},
        {{"/Regserver"}, 0, true},
        {{"-Embedding"}, 0, false},
    };
    // A fresh home per case keeps registry keys written by /Regserver from leaking into later
    // cases.
    for (const auto& c : cases) {
        TempAppFolder home;
        // g_bAutoLoginArg is a global that InitInstance sets, so it is cleared before and after
        // each case. Only the lone lowercase "autologin" sets it to 1.
        g_bAutoLoginArg = 0;
        COrvaneApp app;
        app.m_args = c.args;
        bool result = app.InitInstance();
        EXPECT_EQ(g_bAutoLoginArg, c.autoLogin) << c.args[0];
        EXPECT_EQ(HasKey(HKEY_CLASSES_ROOT, "AppID\\QV.EXE"), c.regKeys) << c.args[0];
        // Only -Embedding makes InitInstance return true.
        EXPECT_EQ(result, c.args[0] == "-Embedding") << c.args[0];
        // The registration switches end before the login: no end banner was written.
        std::string log = ReadAll(home.File("QV-Log/clientlog.txt"));
        bool ended = log.find("End QV2") != std::string::npos;
        // The end banner is expected only for the cases that run through to the end: neither a
        // registration switch nor -Embedding.
        EXPECT_EQ(ended, !c.regKeys && c.args[0] != "-Embedding") << c.args[0];
        g_bAutoLoginArg = 0;
        CloseLog(); // the early roads leave it open, as a real process would at its end
    }
}

// The start-up's language step: the language file when it is there, else the built-in table of
// the locale; either way the language id then names the table loaded, whatever the registry read.
TEST(AppStartup, LanguageIdNamesTheTableLoaded)
{
    TempAppFolder home;
    SetLmString("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QV", "Language", "Russian");
    EXPECT_TRUE(ReadLanguageSetting());
    EXPECT_EQ(g_nLanguage, 3);
    EXPECT_FALSE(LoadInterfaceLanguage());
    // With no language file, g_nLanguage becomes the built-in table's language, replacing the 3
    // read from the registry.
    EXPECT_EQ(g_nLanguage, StringTable::LocaleLanguage()) << "no language file: the built-in table's language";
    EXPECT_EQ(StringTable::Language(), g_nLanguage);

    // A language file present in the home folder wins. Its single line sets string 228 to "x", and
    // g_nLanguage becomes 6.
    WriteAll(home.File("LangCZ.lang"), "228\tx\n");
    EXPECT_TRUE(ReadLanguageSetting());
    EXPECT_TRUE(LoadInterfaceLanguage());
    EXPECT_EQ(g_nLanguage, 6);
    EXPECT_EQ(LoadStringW(228), QStringLiteral("x"));

    SetLmString("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QV", "Language", "");
    EXPECT_FALSE(ReadLanguageSetting()) << "an empty value names no language";
    StringTable::UseBuiltInTable(false);
}

TEST(AppStartup, RegistryReadersAndAutostart)
{
    TempAppFolder home;
    const char* lang = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QV";
    // An empty value and an unknown name both give 0, the same id as "Simplified Chinese".
    struct Case { const char* value; int id; } cases[] = {
        {"", 0}, {"English", 1}, {"Simplified Chinese", 0}, {"Traditional Chinese", 2},
        {"Russian", 3}, {"Turkish", 5}, {"Klingon", 0},
    };
    for (const auto& c : cases) {
        SetLmString(lang, "Language", c.value);
        ReadLanguageSetting();
        EXPECT_EQ(g_nLanguage, c.id) << c.value;
    }

    SetLmString("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quenz\\Windows", "Number", "ab12x");
    char number[200] = "";
    // The number is returned in upper case, so "ab12x" is read as "AB12X".
    ReadQuenzNumber(number, sizeof number);
    EXPECT_STREQ(number, "AB12X");

    std::string cfg = home.Path() + "xdg";
    // Points the autostart folder inside the test's home, so the user's real desktop entries are
    // not touched.
    setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
    AutoLogin = 0;
    // An empty Run value counts as "not set to start automatically".
    SetLmString(kRegRunKey, "QV", "");
    ReadAutoStartSetting();
    EXPECT_EQ(g_bAutoStart, 0);
    EXPECT_EQ(AutoLogin, 0);

    // The entry runs this very program, whatever the title is; no program is named after it.
    g_strTitle = "Site Monitor";
    SetAutoStart();
    g_strTitle = "QV";
    const std::string exe = GetModuleFilePath();
    ASSERT_TRUE(fs::exists(exe));
    EXPECT_NE(ReadAll(cfg + "/autostart/QV.desktop").find("\nExec=\"" + exe + "\"\n"), std::string::npos)
        << ReadAll(cfg + "/autostart/QV.desktop");
    CRegistry run(HKEY_LOCAL_MACHINE);
    std::string value;
    // OpenRead and ReadString report success with 1.
    ASSERT_EQ(run.OpenRead(HKEY_LOCAL_MACHINE, kRegRunKey), 1);
    EXPECT_EQ(run.ReadString("QV", value), 1);
    run.Close();
    EXPECT_EQ(value, exe);
    ReadAutoStartSetting();
    EXPECT_EQ(g_bAutoStart, 1);
    EXPECT_EQ(AutoLogin, 1);
    DeleteAutoStart();
    EXPECT_FALSE(fs::exists(cfg + "/autostart/QV.desktop"));
    AutoLogin = 1;
    ReadAutoStartSetting();
    EXPECT_EQ(g_bAutoStart, 0);
    // A missing Run value still clears g_bAutoStart.
    EXPECT_EQ(AutoLogin, 1) << "a missing Run value leaves AutoLogin as it is";
    AutoLogin = 0;
    unsetenv("XDG_CONFIG_HOME");
}

TEST(AppStartup, FolderHelpersAndOldRecordFolders)
{
    TempAppFolder home;
    std::string deep = home.Path() + "a/b/";
    EXPECT_TRUE(CreateFolderPath(deep.c_str()));
    EXPECT_TRUE(DirectoryExists((home.Path() + "a/b").c_str()));
    EXPECT_TRUE(CreateFolderPath(deep.c_str())) << "an existing folder is fine";
    // A relative path and an empty path are refused, while the root path counts as existing.
    EXPECT_FALSE(CreateFolderPath("x"));
    EXPECT_FALSE(CreateFolderPath(""));
    EXPECT_TRUE(CreateFolderPath("/"));
    WriteAll(home.Path() + "file", "x");
    // Fails because a plain file stands where a folder is needed.
    EXPECT_FALSE(CreateFolderPath((home.Path() + "file/sub").c_str()));

    // A scheme whose first path has only the old folder, second path both.
    std::string p1 = home.Path() + "s1/", p2 = home.Path() + "s2/";
    fs::create_directories(p1 + "QVRecord");
    fs::create_directories(p2 + "QVRecord");
    fs::create_directories(p2 + "Record");
    fs::create_directories(home.Path() + "Config");
    WriteAll(home.File("Config/RecInfo.xml"),
             "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<RecInfo><RecScheme><SchemeName>s</SchemeName>"
             "<StoragePath1>" + p1 + "</StoragePath1><StoragePath2>" + p2 + "</StoragePath2></RecScheme></RecInfo>");
    COrvaneApp app;
    app.InitInstance();
    // In s1, only the old QVRecord folder existed, and after start-up it is gone and Record
    // exists. In s2, both folders already existed, and both remain.
    EXPECT_TRUE(fs::exists(p1 + "Record"));
    EXPECT_FALSE(fs::exists(p1 + "QVRecord"));
    EXPECT_TRUE(fs::exists(p2 + "Record"));
    EXPECT_TRUE(fs::exists(p2 + "QVRecord")) << "both present: both stay";
    // g_lstRecSchemeInfo owns the schemes InitInstance loaded, so they are deleted under the
    // list's lock.
    std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
    for (auto* s : g_lstRecSchemeInfo)
        delete s;
    g_lstRecSchemeInfo.clear();
}

TEST(AppStartup, CloudLoginEndsWithoutWritingTheDeviceFile)
{
    TempAppFolder home;
    AppInit();
    std::string before = ReadAll(home.File("Config/DevInfo.xml"));
    DevInfoRecord dev;
    strcpy(dev.DevName, "cam");
    g_lstDevInfo.push_back(dev);
    // With LoginType 1, AppExit leaves the device file unchanged. With 0, it writes the added
    // device "cam".
    LoginType = 1;
    AppExit();
    EXPECT_EQ(ReadAll(home.File("Config/DevInfo.xml")), before);
    LoginType = 0;
    AppExit();
    EXPECT_NE(ReadAll(home.File("Config/DevInfo.xml")).find("<DevName>cam</DevName>"), std::string::npos);
    g_lstDevInfo.clear();
    g_lstRecSchemeInfo.clear();
}

TEST(AppStartup, DevSNExistsAndProcessesByName)
{
    DevInfoRecord a, b;
    strcpy(a.DevSN, "SN-1");
    strcpy(b.DevSN, "sn-2");
    g_lstDevInfo = {a, b};
    EXPECT_TRUE(DevSNExists("SN-1"));
    EXPECT_TRUE(DevSNExists("sn-2"));
    // The serial lookup matches exact case: "SN-2" does not find "sn-2", and the prefix "SN" finds
    // nothing.
    EXPECT_FALSE(DevSNExists("SN-2"));
    EXPECT_FALSE(DevSNExists("SN"));
    g_lstDevInfo.clear();

    std::string self = GetModuleBaseName();
    EXPECT_TRUE(IsProcessRunning(self.c_str()));
    std::string upper = self;
    for (char& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // Process names also match exact case: the upper-cased name of this test binary is not found.
    EXPECT_FALSE(IsProcessRunning(upper.c_str()));

    const std::string holderExe = TestBinary("qv_instance_holder");
    pid_t child = fork();
    if (child == 0) {
        execl(holderExe.c_str(), holderExe.c_str(), "killme", nullptr);
        _exit(127);
    }
    // Polls every 10 ms, waiting up to 200 × 10 ms = 2 s for the holder to appear.
    for (int i = 0; i < 200 && !IsProcessRunning("qv_instance_holder"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(IsProcessRunning("qv_instance_holder"));
    KillProcessByName("qv_instance_holder");
    int status = 0;
    waitpid(child, &status, 0);
    // The holder must have ended by a signal from KillProcessByName, not by exiting on its own.
    EXPECT_TRUE(WIFSIGNALED(status));
}
