// Two client programs, each with its own program folder, on loopback: A serves its camera (a
// device simulator) from its relay server, started from "ForwardInfo.xml" after a local login; B
// logs in to A from "ZelInfo.xml", receives A's device list and asks for A's camera from
// "RemoteDevInfo.xml"; A pulls the camera once for it, and B's close keeps the shown channel for
// the next start. And B's record search page, worked as an operator does, finds the recording A's
// strategy holds, plays it by file and by day and downloads it equal to A's file.
#include "MainWndTestEnv.h"
#include "../playback/PlaybackTestEnv.h"

#include "app/DevInfoFile.h"
#include "app/RecInfoFile.h"
#include "devsim/DevSim.h"
#include "platform/FileIo.h"
#include "platform/XmlFile.h"
#include "recording/RecordFolders.h"

#include <QTcpServer>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A whole client's start, a step of its work or its end: seconds on a quiet machine, many times
// that in a sanitizer build on a busy one; only a client that hangs reaches this.
constexpr int kClientMs = 180000;

const char kCamPassword[] = "cam-pw";
const char kMacA[] = "02-00-00-00-00-0A";
const char kMacB[] = "02-00-00-00-00-0B";

int FreePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// One client program: its folder, process and output.
struct Client {
    TempAppFolder home;
    pid_t pid = -1;
    int out = -1;
    std::string output;

    ~Client()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
    }
    std::string Log() const { return ReadAll(home.File("QV-Log/clientlog.txt")); }
    void Drain()
    {
        char buf[4096];
        ssize_t n;
        while (out >= 0 && (n = read(out, buf, sizeof buf)) > 0)
            output.append(buf, static_cast<size_t>(n));
    }
    // QV, or the program given with the environment added.
    void Start(const std::string& program = "QV", const std::vector<std::string>& extraEnv = {})
    {
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        const std::string exe = TestBinary(program);
        std::vector<std::string> env = {"QV_HOME=" + home.Path(), "QV_AUTOANSWER=1", "QT_QPA_PLATFORM=offscreen"};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<std::string> argText{exe, "autologin"};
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
    // Output lines come on the pipe: waits for one holding one of `texts`.
    bool WaitForOutput(const std::vector<std::string>& texts, int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            Drain();
            for (const std::string& t : texts)
                if (output.find(t) != std::string::npos)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The rest of the output line that starts with `prefix`, "" when there is none.
    std::string OutputLine(const std::string& prefix) const
    {
        const size_t at = output.find(prefix);
        if (at == std::string::npos)
            return std::string();
        const size_t from = at + prefix.size();
        return output.substr(from, output.find('\n', from) - from);
    }
    bool WaitForLog(const std::string& text, int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            Drain();
            if (Log().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return Log().find(text) != std::string::npos;
    }
    // The system's end request; the exit status, or -1 when the program did not end in time.
    int Stop(int ms)
    {
        kill(pid, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            Drain();
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
};

// The folder's user file with the administrator's login saved for "autologin", and the relay MAC
// the client names its channels with; the administrator's digest.
std::string PrepareFolder(Client& c, const char* mac)
{
    setenv("QV_HOME", c.home.Path().c_str(), 1);
    CreateFolderPath((c.home.Path() + "Config").c_str());
    if (LoadUserInfo() != 0)
        LoadUserInfo();
    CloseLog();
    std::string digest;
    for (const UserRecord& u : g_lstUserInfo)
        if (std::string(u.UserName) == "admin")
            digest = u.Password;
    g_lstLoginInfo = {MakeHistory("admin", digest, 1, 1)};
    SaveUserInfo();
    CloseLog();
    g_lstLoginInfo.clear();
    g_lstUserInfo.clear();
    g_lstRoleInfo.clear();
    CreateFolderPath((c.home.Path() + "Config/registry").c_str());
    WriteAll(c.home.File("Config/registry/HKEY_LOCAL_MACHINE.ini"),
             std::string("[Software]\nQV\\Relay\\RelayNodeMac=") + mac + "\n");
    return digest;
}

// A's camera (a device simulator) in A's device file, A's relay server page's file, and B's node
// file naming A's relay server with the administrator's digest.
class RelayTwoClients : public ::testing::Test {
protected:
    void SetUp() override
    {
        cam.kind = DevSimKind::Ipc;
        cam.address = "127.0.6.1";
        cam.cmdPort = 0;
        cam.videoPort = 0;
        cam.password = kCamPassword;
        d = sim.AddDevice(cam);
        ASSERT_GE(d, 0);
        const int cmdPort = sim.GetDevice(d).config.cmdPort;
        relayPort = FreePort();
        const std::string digest = PrepareFolder(a, kMacA);
        ASSERT_EQ(digest.size(), 32u);
        // A's camera, pulled over the device protocol, in A's device file.
        LoadDevInfo();
        camRecord = DevInfoRecord{};
        camRecord.DevType = 1;
        CopyText(camRecord.DevId, cam.address);
        CopyText(camRecord.DevName, "Gate");
        CopyText(camRecord.GroupName, "Default");
        CopyText(camRecord.IPAddr, cam.address);
        CopyText(camRecord.LoginName, "admin");
        CopyText(camRecord.LoginPsw, kCamPassword);
        camRecord.PtzPort = camRecord.VideoPort = camRecord.CfgPort = cmdPort;
        camRecord.VisitMod = 1;
        g_lstDevInfo = {camRecord};
        DevGroupInfoRecord g{};
        CopyText(g.GroupName, "Default");
        g.nType = 1;
        g_lstDevGroupInfo = {g};
        ASSERT_TRUE(SaveDevInfo());
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
        CloseLog();
        ASSERT_NE(ReadAll(a.home.File("Config/DevInfo.xml")).find("Gate"), std::string::npos);
        ASSERT_TRUE(WriteFileAtomic(a.home.File("Config/ForwardInfo.xml"),
                                    "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<Forwarded><Forward IPAddr=\"127.0.0.1\" Port=\"" +
                                        std::to_string(relayPort) +
                                        "\" ChannelCount=\"8\" UserCount=\"4\" Running=\"1\" /></Forwarded>"));
        PrepareFolder(b, kMacB);
        ASSERT_TRUE(WriteFileAtomic(b.home.File("Config/ZelInfo.xml"),
                                    "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<ZelList><Qv2Node DevName=\"A\" IPAddr=\"127.0.0.1\" "
                                    "LoginName=\"admin\" Password=\"" + digest + "\" nPort=\"" + std::to_string(relayPort) +
                                        "\" /></ZelList>",
                                    0600));
    }
    // A's relay server runs 10 s after its main window.
    void StartA()
    {
        ASSERT_NO_FATAL_FAILURE(a.Start());
        ASSERT_TRUE(a.WaitForLog("CForwardDlg::LoadForwardInfo(): relay server started", kClientMs)) << a.Log() << a.output;
    }
    std::string LoggedIn() const { return "CQv2Login::Run(): 127.0.0.1:" + std::to_string(relayPort) + " logged in"; }
    std::string Key() const { return std::string(kMacA) + ":" + cam.address; }

    CDevSim sim;
    DevSimDeviceConfig cam;
    DevInfoRecord camRecord{};
    int d = -1;
    int relayPort = 0;
    Client a, b;
};

} // namespace

TEST_F(RelayTwoClients, BLogsInToAFromTheNodeFileAndPlaysItsCameraFromTheChannelFile)
{
    const std::string channel = std::string("<RemodeDev ParentIp=\"127.0.0.1\" ParentPort=\"") + std::to_string(relayPort) +
                                "\" MyIp=\"" + cam.address + "\" Mac=\"" + kMacA + "\" DevName=\"Gate\" />";
    ASSERT_TRUE(WriteFileAtomic(b.home.File("Config/RemoteDevInfo.xml"),
                                "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<DevList>" + channel + "</DevList>"));
    ASSERT_NO_FATAL_FAILURE(StartA());

    ASSERT_NO_FATAL_FAILURE(b.Start());
    ASSERT_TRUE(b.WaitForLog(LoggedIn(), kClientMs)) << b.Log() << b.output;
    // B's channel file names A's camera: it is online in the list A sent, so B asks for it.
    const std::string key = Key();
    ASSERT_TRUE(b.WaitForLog("InviteUpstreamVideo: " + key, kClientMs)) << b.Log();
    // A pulls its camera once, for B alone.
    bool pulled = false;
    for (int i = 0; i < kClientMs / 50 && !pulled; ++i) {
        pulled = sim.GetDevice(d).mediaStreams == 1;
        if (!pulled)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(pulled) << a.Log() << "\n---- B ----\n" << b.Log();
    // A answers with the camera's first frame; B's window opens the channel once the answer is
    // there.
    ASSERT_TRUE(a.WaitForLog("CRelayVideoSession::Answer(): key=" + key, kClientMs)) << a.Log();
    ASSERT_TRUE(b.WaitForLog("COrvaneDlg::OnXrVideoRsp(): key=" + key, kClientMs)) << b.Log();

    // B's close keeps the channel its window shows for the next start; then A ends cleanly too.
    EXPECT_EQ(b.Stop(kClientMs), 0) << b.output;
    TiXmlDocument doc;
    ASSERT_TRUE(LoadXmlFile(b.home.File("Config/RemoteDevInfo.xml"), doc));
    const TiXmlElement* e = doc.RootElement() ? doc.RootElement()->FirstChildElement("RemodeDev") : nullptr;
    ASSERT_NE(e, nullptr) << ReadAll(b.home.File("Config/RemoteDevInfo.xml"));
    EXPECT_STREQ(e->Attribute("ParentIp"), "127.0.0.1");
    EXPECT_EQ(std::string(e->Attribute("ParentPort")), std::to_string(relayPort));
    EXPECT_EQ(std::string(e->Attribute("MyIp")), cam.address);
    EXPECT_STREQ(e->Attribute("Mac"), kMacA);
    EXPECT_STREQ(e->Attribute("DevName"), "Gate");
    EXPECT_EQ(a.Stop(kClientMs), 0) << a.output;
}

TEST_F(RelayTwoClients, BSearchesRepliesAndDownloadsARecordingOfA)
{
    // A's strategy holds the camera; a recording of 2 s (50 pictures) at 01:00:00 of a past day,
    // written by the recorder into the strategy's record tree. A whole number of seconds: the node
    // gives replay positions as the part read of its length in whole seconds.
    const std::string store = a.home.Path() + "store";
    {
        setenv("QV_HOME", a.home.Path().c_str(), 1);
        LoadRecInfo();
        for (RecSchemeInfo* s : g_lstRecSchemeInfo)
            delete s;
        auto s = std::make_unique<RecSchemeInfo>();
        CopyText(s->SchemeName, "S");
        CopyTextN(s->StoragePath1, sizeof s->StoragePath1, store);
        s->lstDev.push_back(camRecord);
        g_lstRecSchemeInfo = {s.get()};
        const bool saved = SaveRecInfo();
        g_lstRecSchemeInfo.clear();
        CloseLog();
        ASSERT_TRUE(saved);
    }
    const std::string folder = RecordDayFolder(store.c_str(), RecordFolderName(camRecord), "Schedule", 2026, 12, 10);
    std::filesystem::create_directories(folder);
    const std::string written = WriteRecordFile(a.home.Path() + "w", 50, 25);
    ASSERT_FALSE(written.empty());
    const std::string path = (std::filesystem::path(folder) / "010000-vv1.avi").lexically_normal().string();
    std::filesystem::rename(written, path);
    const std::string bytes = ReadAll(path);
    ASSERT_FALSE(bytes.empty());

    ASSERT_NO_FATAL_FAILURE(StartA());
    ASSERT_NO_FATAL_FAILURE(b.Start("qv_relay_record_client", {"QV_DRIVE_KEY=" + Key(), "QV_DRIVE_DAY=2026-12-10"}));
    ASSERT_TRUE(b.WaitForLog(LoggedIn(), kClientMs)) << b.Log() << b.output;
    // B's page steps through search, file replay, download and day replay; each prints its line.
    ASSERT_TRUE(b.WaitForOutput({"driver: done", "driver: failed"}, 3 * kClientMs)) << b.output << "\n---- A ----\n" << a.Log();
    ASSERT_EQ(b.output.find("driver: failed"), std::string::npos)
        << b.output << "\n---- A ----\n" << a.Log() << "\n---- B ----\n" << b.Log();
    // A's answer names A's file, and only it.
    EXPECT_EQ(b.OutputLine("driver: found "), path) << b.output;
    EXPECT_EQ(b.output.find("driver: found ", b.output.find("driver: found ") + 1), std::string::npos) << b.output;
    // Pictures of A's file (128 x 96) reached B's player, by file and by day: most of them, as the
    // node's end closes the player while the last ones may still be decoding.
    for (const char* play : {"driver: file frames ", "driver: day frames "}) {
        const std::string got = b.OutputLine(play);
        EXPECT_GT(std::atoi(got.c_str()), 25) << play << b.output;
        EXPECT_LE(std::atoi(got.c_str()), 50) << play << b.output;
        EXPECT_NE(got.find(" 128x96"), std::string::npos) << play << b.output;
    }
    // The download, in B's folder of node "A" and its camera, equals A's file byte for byte.
    const std::string copy = b.OutputLine("driver: downloaded ");
    const std::string tail = "/Record/ZEL/A/Gate/010000-vv1.avi";
    ASSERT_GT(copy.size(), tail.size()) << b.output;
    EXPECT_EQ(copy.substr(copy.size() - tail.size()), tail);
    EXPECT_EQ(ReadAll(copy), bytes) << copy;
    EXPECT_EQ(b.Stop(kClientMs), 0) << b.output;
    EXPECT_EQ(a.Stop(kClientMs), 0) << a.output;
}
