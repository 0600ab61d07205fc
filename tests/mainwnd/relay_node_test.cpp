// Upstream relay nodes and the relay server page, on the main window (offscreen, manual clock):
// the start-up pass over "ZelInfo.xml" queues a refused node once and skips a name that does not
// resolve; the retry thread passes at once and then every 60 s, and keeps a node once a relay
// server (a second library instance) accepts it; a node whose list request fails is dropped; the key-to-node table follows the node lists; "RemoteDevInfo.xml" keeps the shown
// upstream channels and the next start asks for those that are online and not shown; the relay
// MAC setting; the relay server page's addresses, start, modify, stop, refused start, count edits
// and automatic start.
#include "../components/xr_fixture.h"
#include "MainWndTestEnv.h"

#include "components/xr/XR.h"
#include "devices/SettingDevInfoDlg.h"
#include "mainwnd/CfgManagerDlg.h"
#include "liveview/RelayVideoFeed.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "mainwnd/ForwardDlg.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "mainwnd/SysSettingDlg.h"
#include "mainwnd/UpstreamLogin.h"
#include "platform/Clock.h"
#include "platform/FileIo.h"
#include "platform/RegistryStore.h"
#include "platform/XmlFile.h"
#include "support/QtWait.h"
#include "ui/ResMsgDlg.h"
#include "watch/WatchLink.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <arpa/inet.h>
#include <atomic>
#include <map>
#include <memory>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <filesystem>
#include <unistd.h>

namespace {

// The program's relay library instance for every test, released after the retry thread ended, as
// the program does.
class RelayLibraryEnv : public ::testing::Environment {
public:
    // One library instance serves every test in the program.
    void SetUp() override { XR_Init(); }
    void TearDown() override
    {
        // The retry thread is stopped before the library is released, so no pass can call it
        // afterwards.
        StopUpstreamLoginThread();
        XR_Release();
    }
};
// gtest takes ownership of the environment and runs its SetUp before the first test.
const auto* const g_relayEnv = ::testing::AddGlobalTestEnvironment(new RelayLibraryEnv);

// True when something accepts a TCP connection on the loopback port.
bool Listening(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

// A loopback port nobody listens on.
int DeadPort()
{
    // Listening on port 0 makes the system pick a free loopback port; once the server is closed,
    // nothing answers there.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const int port = s.serverPort();
    s.close();
    return port;
}

UpstreamItem Item(const char* mac, const char* ip, const char* name, int type, int state, int mainStream,
                  int parent = 0)
{
    // Zero-initialised, so every field not set here is 0.
    UpstreamItem it{};
    CopyText(it.szOwnerMac, mac);
    CopyText(it.szIPAddr, ip);
    CopyText(it.szDevName, name);
    it.nDevType = type;
    it.nState = state;
    it.nMainStream = mainStream;
    it.nParentIndex = parent;
    return it;
}

class RelayNode : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manual clock fires timers only on Clock::Advance, so each test decides exactly when
        // the window's timers run.
        Clock::SetManual(true);
        g_nScreenWidth = 1280;
        g_nScreenHeight = 1024;
        g_nLayoutScreenHeight = 1024;
        g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
        CopyText(g_szLoginUser, "admin");
        ExitConfirm = 0;
        ClearNodes();
    }
    void TearDown() override
    {
        // A window the test has not already stopped is stopped before it is destroyed.
        if (dlg && !dlg->m_bCanClose)
            dlg->StopAndClose();
        dlg.reset();
        ClearNodes();
        WatchLink::TellEnd(getpid());
        Clock::SetManual(false);
        LoginType = 0;
    }
    void ClearNodes()
    {
        // Each node owns its item list on the heap, so the list is deleted before the node.
        for (UpstreamNode& n : g_lstUpstreamNode)
            delete n.pItems;
        g_lstUpstreamNode.clear();
        // The pending list is shared with the retry thread, so it is only touched under
        // g_csPendingLogin.
        std::lock_guard<std::mutex> lk(g_csPendingLogin);
        g_lstPendingLogin.clear();
    }
    void Open(int loginType = 0)
    {
        LoginType = loginType;
        dlg = std::make_unique<COrvaneDlg>();
        dlg->Create();
        // The watch and device search timers are killed so that advancing the clock runs only the
        // timers a test is about.
        dlg->KillTimer(TIMER_START_WATCH);
        dlg->KillTimer(TIMER_DEVICE_SEARCH);
    }
    UpstreamNode& AddNode(long h, const char* ip, int port, std::initializer_list<UpstreamItem> items)
    {
        // The item list is copied to the heap; ClearNodes deletes it.
        UpstreamNode& n = g_lstUpstreamNode.emplace_back();
        n.hNode = h;
        CopyText(n.IPAddr, ip);
        n.nPort = port;
        n.pItems = new std::list<UpstreamItem>(items);
        return n;
    }
    std::vector<UpstreamNode> Pending()
    {
        // A copy taken under the lock, so the test can read it while the retry thread runs.
        std::lock_guard<std::mutex> lk(g_csPendingLogin);
        return {g_lstPendingLogin.begin(), g_lstPendingLogin.end()};
    }
    bool Logged(const std::string& text) const { return env.Log().find(text) != std::string::npos; }

    MainWndTestEnv env;
    std::unique_ptr<COrvaneDlg> dlg;
};

} // namespace

TEST_F(RelayNode, StartUpPassQueuesARefusedNodeOnceAndSkipsANameThatDoesNotResolve)
{
    const int dead = DeadPort();
    // Four entries: a refused node, a second entry with the same address and port, a name that
    // cannot be resolved, and one without a port; only the first and the last are expected in the
    // queue.
    const std::string zel = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<ZelList>\n"
                            "<Qv2Node DevName=\"A\" IPAddr=\"127.0.0.1\" LoginName=\"admin\" Password=\"D1\" nPort=\"" +
                            std::to_string(dead) +
                            "\" />\n"
                            "<Other DevName=\"A again\" IPAddr=\"127.0.0.1\" LoginName=\"admin\" Password=\"D2\" nPort=\"" +
                            std::to_string(dead) +
                            "\" />\n"
                            "<Qv2Node DevName=\"gone\" IPAddr=\"no-such-node.invalid\" LoginName=\"u\" nPort=\"1\" />\n"
                            "<Qv2Node DevName=\"no port\" IPAddr=\"127.0.0.2\" />\n"
                            "</ZelList>\n";
    ASSERT_TRUE(WriteFileAtomic(env.Home().File("Config/ZelInfo.xml"), zel, 0600));
    ASSERT_NO_FATAL_FAILURE(Open());
    // 3000 ms of manual time makes timer 1002 start the pass over the file.
    Clock::Advance(3000);
    ASSERT_NE(dlg->m_pQv2Login, nullptr) << "timer 1002 makes the pass";
    // Its last message makes the window join and delete it: every earlier message was handled.
    ASSERT_TRUE(WaitFor([&] { return dlg->m_pQv2Login == nullptr; }, 20000));
    const std::vector<UpstreamNode> pending = Pending();
    ASSERT_EQ(pending.size(), 2u) << "the second entry of one address and port is not queued again";
    EXPECT_STREQ(pending[0].DevName, "A");
    EXPECT_STREQ(pending[0].IPAddr, "127.0.0.1");
    EXPECT_EQ(pending[0].nPort, dead);
    EXPECT_STREQ(pending[0].LoginName, "admin");
    EXPECT_STREQ(pending[0].Password, "D1");
    EXPECT_EQ(pending[0].hNode, 0);
    EXPECT_STREQ(pending[1].IPAddr, "127.0.0.2");
    EXPECT_EQ(pending[1].nPort, 0) << "a missing port reads 0";
    EXPECT_TRUE(g_lstUpstreamNode.empty());
    EXPECT_TRUE(Logged("cannot resolve no-such-node.invalid"));
}

TEST_F(RelayNode, RetryThreadPassesAtOnceThenEverySixtySecondsKeepingARefusedNodeQueued)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    // A fresh thread, so its first pass is now.
    StopUpstreamLoginThread();
    UpstreamNode node;
    CopyText(node.IPAddr, "127.0.0.1");
    node.nPort = DeadPort();
    CopyText(node.LoginName, "admin");
    // Queueing the same node twice still leaves one entry, while a null node is refused with -1.
    ASSERT_EQ(QueuePendingLogin(&node), 0);
    ASSERT_EQ(QueuePendingLogin(&node), 0);
    EXPECT_EQ(QueuePendingLogin(nullptr), -1);
    const uint64_t p0 = UpstreamLoginPasses();
    // The clock is not moved before the first pass, so it is stamped with t0.
    const uint64_t t0 = Clock::NowMs();
    StartUpstreamLoginThread(dlg->GetSafeHwnd());
    ASSERT_TRUE(WaitFor([&] { return UpstreamLoginPasses() == p0 + 1; }, 5000));
    EXPECT_EQ(UpstreamLoginLastPassMs(), t0);
    for (int pass = 2; pass <= 3; ++pass) {
        // 59999 ms must not yet trigger a pass; the last millisecond does: pass 2 at t0+60000,
        // pass 3 at t0+120000.
        Clock::Advance(59999);
        Clock::Advance(1);
        ASSERT_TRUE(WaitFor([&] { return UpstreamLoginPasses() == p0 + pass; }, 5000)) << pass;
        EXPECT_EQ(UpstreamLoginLastPassMs(), t0 + 60000u * (pass - 1)) << "a pass every 60 s, not earlier";
        EXPECT_EQ(Pending().size(), 1u) << "refused again, still queued once";
    }
    EXPECT_TRUE(g_lstUpstreamNode.empty());
    // A removed node is gone: removing it again gives -2, and a null node gives -1.
    EXPECT_EQ(RemovePendingLogin(&node), 0);
    EXPECT_EQ(RemovePendingLogin(&node), -2);
    EXPECT_EQ(RemovePendingLogin(nullptr), -1);
}

TEST_F(RelayNode, LoginMessagesKeepOnlyNodesWhoseListRequestWentOut)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    UpstreamNode node;
    node.hNode = 4242; // no such login: its list request cannot go out
    CopyText(node.IPAddr, "127.0.0.1");
    node.nPort = 8899;
    // The logged-in message handler returns 0 even when it drops the node.
    EXPECT_EQ(dlg->SendMessage(WM_UPSTREAM_LOGGED_IN, reinterpret_cast<WPARAM>(&node), 0), 0);
    EXPECT_TRUE(g_lstUpstreamNode.empty()) << "dropped, not kept";
    EXPECT_TRUE(Pending().empty()) << "and not retried";
    // A login request without a node is refused with -1; the same node asked for twice is queued
    // once.
    EXPECT_EQ(dlg->SendMessage(WM_UPSTREAM_LOGIN_REQUEST, 0, 0), -1);
    node.hNode = 0;
    EXPECT_EQ(dlg->SendMessage(WM_UPSTREAM_LOGIN_REQUEST, reinterpret_cast<WPARAM>(&node), 0), 0);
    EXPECT_EQ(dlg->SendMessage(WM_UPSTREAM_LOGIN_REQUEST, reinterpret_cast<WPARAM>(&node), 0), 0);
    EXPECT_EQ(Pending().size(), 1u);
}

TEST_F(RelayNode, KeyToNodeTableFollowsTheNodeListsThroughTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    // The window's own MAC has the 17-character dashed form, as in 00-11-22-33-44-55.
    const std::string own = dlg->m_szLocalMac;
    ASSERT_EQ(own.size(), 17u);
    AddNode(11, "10.0.0.1", 8899,
            {Item("00-11-22-33-44-55", "10.1.0.1", "cam", 1, 1, 1), Item("00-AA-BB-CC-DD-EE", "10.1.0.2", "deep", 1, 1, 1, 3)});
    AddNode(12, "10.0.0.2", 8899,
            {Item("00-11-22-33-44-55", "10.1.0.9", "other", 1, 1, 1), Item("00-AA-BB-CC-DD-EE", "10.2.0.1", "top", 1, 1, 1)});
    void* ctx = dlg.get();
    // The table stays empty until a device-list change reaches the window.
    EXPECT_EQ(RelayGetUserIdCallback("00-11-22-33-44-55:10.1.0.1", 0, 0, ctx), 0) << "not read before the window says so";
    dlg->SendMessage(WM_XR_DEVICE_LIST_CHANGED, 0, 11);
    // Keys are MAC:address. Only the MAC picks the node, matched case-insensitively, and only for
    // a top item (parent index 0): node 11 holds 00-AA-… only as a child of item 3, so that key
    // goes to node 12. A null context or a key without a colon gives 0.
    const struct {
        const char* key;
        void* context;
        long node;
    } cases[] = {
        {"00-11-22-33-44-55:10.1.0.1", ctx, 11},  // the first node with the MAC at its top
        {"00-11-22-33-44-55:1.2.3.4", ctx, 11},   // the MAC alone decides
        {"00-aa-bb-cc-dd-ee:10.2.0.1", ctx, 12},  // the first node's item lies deeper
        {"00-99-99-99-99-99:10.1.0.1", ctx, 0},   // no such MAC
        {"00-11-22-33-44-55:10.1.0.1", nullptr, 0},
        {"no key", ctx, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RelayGetUserIdCallback(c.key, 0, 0, c.context), c.node) << c.key;
    // A key with the window's own MAC never maps to a node.
    EXPECT_EQ(RelayGetUserIdCallback((own + ":10.1.0.1").c_str(), 0, 0, ctx), 0) << "own channels stay here";
    // A node that is lost leaves the table with the next change of the lists.
    delete g_lstUpstreamNode.front().pItems;
    g_lstUpstreamNode.pop_front();
    // The disconnect message rebuilds the table from what is left, so the MAC that led to node 11
    // now leads to node 12.
    dlg->SendMessage(WM_XR_NODE_DISCONNECTED, 0, 11);
    EXPECT_EQ(RelayGetUserIdCallback("00-11-22-33-44-55:10.1.0.1", 0, 0, ctx), 12);
}

// A file that cannot be written is not called saved. The test runs again in a child with a mount
// namespace of its own, where the Config folder is bound read-only: that holds for root too.
TEST(RemoteDevInfoFile, AFileThatCannotBeWrittenIsNotCalledSaved)
{
    // Without the variable, the test runs itself again in a new private mount namespace, filtered
    // to this suite, and takes the child's result as its own.
    if (!std::getenv("QV_TEST_READONLY_CONFIG")) {
        char self[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        const ChildResult r = RunChild("/usr/bin/unshare",
                                       {"-m", "--propagation", "private", std::string(self, static_cast<size_t>(n)),
                                        "--gtest_filter=RemoteDevInfoFile.*"},
                                       {"QV_TEST_READONLY_CONFIG=1"});
        // If the child never started a test, unshare could not make the namespace here, so the
        // test is skipped instead of failed.
        if (r.output.find("[ RUN      ]") == std::string::npos)
            GTEST_SKIP() << "no private mount namespace here: " << r.output;
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return;
    }
    TempAppFolder home;
    const std::string config = home.File("Config");
    std::filesystem::create_directories(config);
    const std::string path = config + "/RemoteDevInfo.xml";
    const std::string old = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<DevList><Old /></DevList>";
    ASSERT_TRUE(WriteFileAtomic(path, old));
    // The Config folder is bound onto itself and remounted read-only, so even root cannot write
    // there while the old file stays readable.
    ASSERT_EQ(mount(config.c_str(), config.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    ASSERT_EQ(mount(nullptr, config.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);
    EXPECT_EQ(SaveRemoteDevInfo(), 0);
    EXPECT_EQ(ReadAll(path), old) << "the file is as it was";
    // The bind mount is dropped again inside the child's namespace.
    umount(config.c_str());
}

TEST_F(RelayNode, ShownUpstreamChannelsAreSavedAndAskedForAgainWhenOnlineAndNotShown)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    // Items with the shown and recording-shown states are saved; the idle and the recording ones
    // are not.
    AddNode(21, "node-a.example", 8899,
            {Item("00-11-22-33-44-55", "10.1.0.1", "shown", 1, kRelayItemShown, 0),
             Item("00-11-22-33-44-55", "10.1.0.2", "DVS 3", 0, kRelayItemRecordingShown, 0),
             Item("00-11-22-33-44-55", "10.1.0.3", "idle", 1, kRelayItemOnline, 0),
             Item("00-11-22-33-44-55", "10.1.0.4", "recording", 1, kRelayItemRecording, 0)});
    AddNode(22, "10.0.0.2", 7000, {Item("00-66-77-88-99-AA", "10.2.0.1", "far", 1, kRelayItemShown, 1)});
    const std::string path = env.Home().File("Config/RemoteDevInfo.xml");
    // No file exists yet, so the save returns 0 and writes nothing.
    EXPECT_EQ(SaveRemoteDevInfo(), 0) << "not saved";
    EXPECT_FALSE(FileExists(path)) << "a file that cannot be loaded is not written";
    ASSERT_TRUE(WriteFileAtomic(path, "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<DevList><Old /></DevList>"));
    // Once a loadable file is there, the save returns 1 and replaces its content with one
    // RemodeDev row for each shown item, across both nodes.
    EXPECT_EQ(SaveRemoteDevInfo(), 1);
    TiXmlDocument doc;
    ASSERT_TRUE(LoadXmlFile(path, doc));
    std::vector<std::string> rows;
    for (const TiXmlElement* e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement())
        rows.push_back(std::string(e->Value()) + " " + e->Attribute("ParentIp") + " " + e->Attribute("ParentPort") + " " +
                       e->Attribute("MyIp") + " " + e->Attribute("Mac") + " " + e->Attribute("DevName"));
    EXPECT_EQ(rows, (std::vector<std::string>{"RemodeDev node-a.example 8899 10.1.0.1 00-11-22-33-44-55 shown",
                                              "RemodeDev node-a.example 8899 10.1.0.2 00-11-22-33-44-55 DVS 3",
                                              "RemodeDev 10.0.0.2 7000 10.2.0.1 00-66-77-88-99-AA far"}));

    // The next start: the first two are online again, the third is shown already; a fourth entry
    // names an item that is offline and a fifth takes the port of the entry before it.
    for (UpstreamItem& it : *g_lstUpstreamNode.front().pItems)
        if (it.nState == kRelayItemShown || it.nState == kRelayItemRecordingShown)
            it.nState = kRelayItemOnline;
    g_lstUpstreamNode.front().pItems->push_back(Item("00-11-22-33-44-55", "10.1.0.5", "off", 1, kRelayItemOffline, 1));
    g_lstUpstreamNode.front().pItems->push_back(Item("00-11-22-33-44-55", "10.1.0.6", "main", 1, kRelayItemOnline, 1));
    TiXmlElement* root = doc.RootElement();
    for (const char* name : {"off", "main"}) {
        auto* e = new TiXmlElement("RemodeDev");
        e->SetAttribute("ParentIp", "node-a.example");
        // Only the off entry gets a ParentPort, so main has to take 8899 from the entry before it.
        if (std::string(name) == "off")
            e->SetAttribute("ParentPort", 8899);
        e->SetAttribute("MyIp", std::string(name) == "off" ? "10.1.0.5" : "10.1.0.6");
        e->SetAttribute("Mac", "00-11-22-33-44-55");
        e->SetAttribute("DevName", name);
        root->LinkEndChild(e);
    }
    ASSERT_TRUE(SaveXmlFile(doc, path, 0644));
    // On a layout of 9 windows each item asks for its own stream.
    const int savedSwitch = AutoSwitchStream;
    AutoSwitchStream = 1;
    // The request runs at the 5000th ms; the layout is set to 9 windows just before, so it is in
    // place when the request goes out.
    Clock::Advance(4999);
    dlg->m_pVideoManagerDlg->m_nShownCount = 9;
    Clock::Advance(1);
    const std::string log = env.Log();
    // On 9 windows each item asks for its own nMainStream: 0 for shown and DVS 3, 1 for main.
    EXPECT_NE(log.find("InviteUpstreamVideo: 00-11-22-33-44-55:10.1.0.1 stream 0 channel 0 from node-a.example:8899"), std::string::npos);
    EXPECT_NE(log.find("InviteUpstreamVideo: 00-11-22-33-44-55:10.1.0.2 stream 0 channel 3 from node-a.example:8899"), std::string::npos)
        << "a DVS item's channel is the last character of its name";
    EXPECT_NE(log.find("InviteUpstreamVideo: 00-11-22-33-44-55:10.1.0.6 stream 1 channel 0 from node-a.example:8899"), std::string::npos)
        << "a missing port is the previous entry's";
    EXPECT_EQ(log.find("10.2.0.1 stream"), std::string::npos) << "shown already";
    EXPECT_EQ(log.find("10.1.0.5 stream"), std::string::npos) << "offline";

    // On a layout of 4 windows with stream switching on, the main stream is asked for.
    for (UpstreamItem& it : *g_lstUpstreamNode.front().pItems)
        it.nState = it.nState == kRelayItemOffline ? kRelayItemOffline : kRelayItemOnline;
    dlg->m_pVideoManagerDlg->m_nShownCount = 4;
    // On 4 windows with switching on, idle asks for stream 1 although its nMainStream is 0.
    InviteUpstreamVideo("node-a.example", 8899, "10.1.0.3", "00-11-22-33-44-55", "idle");
    EXPECT_NE(env.Log().find("InviteUpstreamVideo: 00-11-22-33-44-55:10.1.0.3 stream 1 channel 0"), std::string::npos);
    // Missing texts and an unknown node ask for nothing.
    const size_t before = env.Log().size();
    InviteUpstreamVideo("node-a.example", 8899, "10.1.0.3", "", "idle");
    InviteUpstreamVideo("node-a.example", 8898, "10.1.0.3", "00-11-22-33-44-55", "idle");
    InviteUpstreamVideo(nullptr, 8899, "10.1.0.3", "00-11-22-33-44-55", "idle");
    EXPECT_EQ(env.Log().find(" stream ", before), std::string::npos);
    EXPECT_NE(env.Log().find("InviteUpstreamVideo: no listed node at node-a.example:8898", before), std::string::npos);
    AutoSwitchStream = savedSwitch;
}

TEST(RelayNodeMac, TheSettingWinsElseOneMacIsKept)
{
    TempAppFolder home;
    HKEY key = nullptr;
    char mac[64];
    // Without a setting: the adapter's MAC, or a made-up one that is stored and kept.
    LoadRelayNodeMac(mac, sizeof mac);
    ASSERT_EQ(std::strlen(mac), 17u);
    char again[64];
    LoadRelayNodeMac(again, sizeof again);
    EXPECT_STREQ(mac, again);
    char adapter[64];
    if (GetLocalMac(adapter) != 0) {
        unsigned first = 0;
        ASSERT_EQ(std::sscanf(mac, "%2x-", &first), 1);
        // A made-up MAC is checked only when the adapter lookup returns non-zero: in its first
        // byte the low two bits must be 10 in binary, as in 0x02, which marks a locally
        // administered, non-multicast address.
        EXPECT_EQ(first & 0x03, 0x02u) << "locally administered, not multicast";
    }
    // The operator's setting, in any case, is used in upper case.
    ASSERT_EQ(RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, "Software\\QV\\Relay", &key), ERROR_SUCCESS);
    // The stored setting wins over the kept MAC and is used in upper case.
    ASSERT_EQ(RegistryStore::SetStringValue(key, "RelayNodeMac", "0a-1b-2c-3d-4e-5f"), ERROR_SUCCESS);
    RegistryStore::CloseKey(key);
    LoadRelayNodeMac(mac, sizeof mac);
    EXPECT_STREQ(mac, "0A-1B-2C-3D-4E-5F");
}

// ---- The relay server page ----

namespace {

class ForwardPage : public RelayNode {
protected:
    // The page belongs to the system settings dialog and exists in every login mode.
    CForwardDlg* Page() { return dlg->m_pSysSettingDlg->m_pForwardDlg; }
    template <class T>
    T* Ctl(int id)
    {
        return Page()->GetDlgItemAs<T>(id);
    }
    QString MainMessage() const
    {
        CResMsgDlg* box = dlg->m_pResMsgDlg;
        // Empty when the main window's message box is missing or hidden, so a test can show that
        // nothing was reported.
        return box && box->isVisible() ? box->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text() : QString();
    }
};

} // namespace

TEST_F(ForwardPage, AddressesAndDefaultsAndTheTabOnlyUnderALocalLogin)
{
    for (int login : {1, 0}) {
        SCOPED_TRACE(login);
        ASSERT_NO_FATAL_FAILURE(Open(login));
        ASSERT_NE(Page(), nullptr) << "made in every login mode";
        // The full set of tabs, which includes this page, is shown only under login 0.
        EXPECT_EQ(dlg->m_pSysSettingDlg->m_tabCtrl.count() == CSysSettingDlg::TAB_COUNT, login == 0);
        auto* combo = Ctl<QComboBox>(CForwardDlg::IDC_COMBO_IP);
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i)
            shown << combo->itemText(i);
        ASSERT_FALSE(shown.isEmpty());
        // The address list holds distinct IPv4 addresses with loopback last, and the first one is
        // selected.
        EXPECT_EQ(shown.last(), QStringLiteral("127.0.0.1")) << "loopback last";
        EXPECT_EQ(shown.removeDuplicates(), 0);
        for (const QString& a : shown) {
            in_addr v4{};
            EXPECT_EQ(inet_pton(AF_INET, a.toLatin1().constData(), &v4), 1) << a.toStdString();
        }
        EXPECT_EQ(combo->currentIndex(), 0);
        EXPECT_EQ(Ctl<QLineEdit>(CForwardDlg::IDC_EDIT_PORT)->text(), QStringLiteral("8899"));
        EXPECT_EQ(Ctl<QLineEdit>(CForwardDlg::IDC_EDIT_USERCOUNT)->text(), QStringLiteral("10"));
        EXPECT_EQ(Ctl<QLineEdit>(CForwardDlg::IDC_EDIT_CHANNELCOUNT)->text(), QStringLiteral("100"));
        EXPECT_FALSE(Ctl<QCheckBox>(CForwardDlg::IDC_CHECK_RUN)->isChecked());
        EXPECT_FALSE(Ctl<QPushButton>(CForwardDlg::IDC_BTN_MODIFY)->isEnabled());
        dlg->StopAndClose();
        dlg.reset();
    }
}

TEST_F(ForwardPage, OnlyTheLocalLoginStartsTheServerAgainTenSecondsAfterTheStart)
{
    for (int login : {1, 0}) {
        SCOPED_TRACE(login);
        MainWndTestEnv caseEnv;
        const std::string file = caseEnv.Home().File("Config/ForwardInfo.xml");
        const int port = DeadPort();
        // Running=1 asks for a start on a free port with 7 channels and 3 users.
        ASSERT_TRUE(WriteFileAtomic(file, "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<Forwarded><Forward IPAddr=\"127.0.0.1\" "
                                          "Port=\"" + std::to_string(port) +
                                          "\" ChannelCount=\"7\" UserCount=\"3\" Running=\"1\" /></Forwarded>"));
        ASSERT_NO_FATAL_FAILURE(Open(login));
        // Nothing is read before the 10th second after the start.
        Clock::Advance(9999);
        EXPECT_EQ(caseEnv.Log().find("CForwardDlg::LoadForwardInfo()"), std::string::npos);
        Clock::Advance(1);
        // 20 s more lets the start finish; only login 0 reads the file, listens and shows its
        // counts, while login 1 keeps the defaults 100 and 10.
        Clock::Advance(20000);
        EXPECT_EQ(caseEnv.Log().find("CForwardDlg::LoadForwardInfo(): relay server started") != std::string::npos,
                  login == 0);
        EXPECT_EQ(Listening(port), login == 0);
        EXPECT_EQ(Page()->m_bRunning, login == 0 ? 1 : 0);
        EXPECT_EQ(Ctl<QCheckBox>(CForwardDlg::IDC_CHECK_RUN)->isChecked(), login == 0);
        // The counts of the file are shown once it was read.
        EXPECT_EQ(Ctl<QLineEdit>(CForwardDlg::IDC_EDIT_CHANNELCOUNT)->text(), login == 0 ? "7" : "100");
        EXPECT_EQ(Ctl<QLineEdit>(CForwardDlg::IDC_EDIT_USERCOUNT)->text(), login == 0 ? "3" : "10");
        dlg->StopAndClose();
        dlg.reset();
    }
}

TEST_F(ForwardPage, MissingFileIsCreatedAndAnAddressOfAnotherHostStartsNothing)
{
    const std::string path = env.Home().File("Config/ForwardInfo.xml");
    ASSERT_NO_FATAL_FAILURE(Open());
    // At 10 s a missing file is created as a 2048-byte file that begins with an empty Forwarded
    // list.
    Clock::Advance(10000);
    const std::string bytes = ReadAll(path);
    EXPECT_EQ(bytes.size(), 2048u);
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<Forwarded>\n</Forwarded>", 0), 0u);
    dlg->StopAndClose();
    dlg.reset();

    ASSERT_TRUE(WriteFileAtomic(path, "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<Forwarded><Forward IPAddr=\"192.0.2.77\" "
                                      "Port=\"8899\" Running=\"1\" /></Forwarded>"));
    ASSERT_NO_FATAL_FAILURE(Open());
    Clock::Advance(10000);
    EXPECT_TRUE(Logged("192.0.2.77 is not an address of this workstation"));
    EXPECT_FALSE(Ctl<QCheckBox>(CForwardDlg::IDC_CHECK_RUN)->isChecked());
    EXPECT_EQ(Page()->m_bRunning, 0);
}

TEST_F(ForwardPage, ARefusedStartLeavesTheBoxOffSilentlyAndTheCountsEnableModify)
{
    // The port is taken, so the server cannot listen there.
    QTcpServer taken;
    // The test's own server holds the port, so the relay server cannot listen there.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const std::string path = env.Home().File("Config/ForwardInfo.xml");
    ASSERT_NO_FATAL_FAILURE(Open());
    Clock::Advance(10000); // the empty file exists from now on
    const std::string empty = ReadAll(path);
    Ctl<QComboBox>(CForwardDlg::IDC_COMBO_IP)->setCurrentText(QStringLiteral("127.0.0.1"));
    Ctl<QLineEdit>(CForwardDlg::IDC_EDIT_PORT)->setText(QString::number(taken.serverPort()));
    Ctl<QCheckBox>(CForwardDlg::IDC_CHECK_RUN)->setChecked(true);
    QTest::mouseClick(Ctl<QPushButton>(CForwardDlg::IDC_BTN_OK), Qt::LeftButton);
    // A refused start unchecks the box, reports nothing in the main window and leaves the file as
    // it was.
    EXPECT_FALSE(Ctl<QCheckBox>(CForwardDlg::IDC_CHECK_RUN)->isChecked());
    EXPECT_EQ(Page()->m_bRunning, 0);
    EXPECT_EQ(MainMessage(), QString());
    EXPECT_EQ(ReadAll(path), empty) << "nothing saved";

    // Typing the count it holds enables nothing; another count does.
    auto* users = Ctl<QLineEdit>(CForwardDlg::IDC_EDIT_USERCOUNT);
    auto* modify = Ctl<QPushButton>(CForwardDlg::IDC_BTN_MODIFY);
    // Pasting the count the page holds already leaves Modify disabled.
    QGuiApplication::clipboard()->setText(QStringLiteral("10"));
    users->selectAll();
    users->paste();
    EXPECT_EQ(users->text(), QStringLiteral("10"));
    EXPECT_FALSE(modify->isEnabled());
    users->selectAll();
    // The x is dropped because the field takes digits only, and the new count 12 enables Modify.
    QTest::keyClicks(users, "12x");
    EXPECT_EQ(users->text(), QStringLiteral("12")) << "digits only";
    EXPECT_TRUE(modify->isEnabled());
}

namespace {

// A relay client's session on a stream object; counts its closes.
class TestFeed : public IRelayVideoFeed {
public:
    // Every Close adds one to the caller's counter; HasAnswered is always false.
    explicit TestFeed(int* closes) : m_closes(closes) {}
    bool HasAnswered() const override { return false; }
    void Answer(const VideoParamRecord*, const AudioParamRecord*) override {}
    void ReportFrame(bool, const unsigned char*, int, const unsigned char*, int) override {}
    void Close() override { ++*m_closes; }

private:
    int* m_closes;
};

} // namespace

TEST_F(ForwardPage, StoppingEndsOnlyPullsThatRelayClientsAloneUsedAndClosesEverySession)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    Clock::Advance(10000); // the settings file exists
    int closes = 0;
    // Relay only; shown in a window; recording; a stream no relay client asked for.
    const struct {
        const char* name;
        int watching;
        int recording;
        bool session;
        int streamId;
    } rows[] = {{"relay only", 0, 0, true, 5}, {"shown", 1, 0, true, 6}, {"recording", 0, 1, true, 7}, {"plain", 0, 0, false, 8}};
    for (const auto& r : rows) {
        DevInfoRecord& d = g_lstDevInfo.emplace_back();
        CopyText(d.DevName, r.name);
        d.bWatching = r.watching;
        d.lStreamId1 = r.streamId;
        d.pRtspEvent1 = new CRtspEvents(nullptr, nullptr);
        d.pRtspEvent1->m_bRecording = r.recording;
        d.pRtspEvent1->m_nStreamType = 1;
        if (r.session)
            d.pRtspEvent1->AttachRelaySession(new TestFeed(&closes));
    }
    // Marked as running without a real server, so the OK click with the box unchecked takes the
    // stop path.
    Page()->m_bRunning = 1;
    Ctl<QCheckBox>(CForwardDlg::IDC_CHECK_RUN)->setChecked(false);
    QTest::mouseClick(Ctl<QPushButton>(CForwardDlg::IDC_BTN_OK), Qt::LeftButton);
    EXPECT_EQ(Page()->m_bRunning, 0);
    EXPECT_EQ(MainMessage(), LoadStringW(1058));
    // Each of the three sessions is closed once.
    EXPECT_EQ(closes, 3);
    std::vector<std::string> after;
    for (const DevInfoRecord& d : g_lstDevInfo)
        after.push_back(std::string(d.DevName) + " " + std::to_string(d.lStreamId1) + " " +
                        std::to_string(d.pRtspEvent1->m_nStreamType) + " " +
                        (d.pRtspEvent1->m_pRelaySession || d.pRtspEvent1->m_bRelayRequested ? "relay" : "-"));
    // Only the pull used by a relay client alone is ended (id 0, type -1); the shown, recording
    // and plain ones keep their streams, and no relay session or request is left on any of them.
    EXPECT_EQ(after, (std::vector<std::string>{"relay only 0 -1 -", "shown 6 1 -", "recording 7 1 -", "plain 8 1 -"}));
    TiXmlDocument doc;
    ASSERT_TRUE(LoadXmlFile(env.Home().File("Config/ForwardInfo.xml"), doc));
    const TiXmlElement* fwd = doc.RootElement()->FirstChildElement("Forward");
    ASSERT_NE(fwd, nullptr);
    // The stop is saved with Running=0 and the page's defaults: port 8899, 100 channels, 10 users
    // and the selected address.
    EXPECT_STREQ(fwd->Attribute("Running"), "0");
    EXPECT_STREQ(fwd->Attribute("Port"), "8899");
    EXPECT_STREQ(fwd->Attribute("ChannelCount"), "100");
    EXPECT_STREQ(fwd->Attribute("UserCount"), "10");
    EXPECT_STREQ(fwd->Attribute("IPAddr"), Ctl<QComboBox>(CForwardDlg::IDC_COMBO_IP)->currentText().toUtf8().constData());
}

TEST_F(RelayNode, ARetriedNodeIsKeptOnceItsServerAcceptsAndAsksForItsDevices)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    XrMsgWindow serverWin;
    // A second library instance plays the upstream node; its messages go to serverWin.
    auto server = CXrLibrary::Create();
    server->SetMsgWnd(serverWin.GetSafeHwnd());
    server->SetNodeMac("02-00-00-00-00-0A");
    const int port = DeadPort();
    UpstreamNode node;
    CopyText(node.DevName, "upstream");
    CopyText(node.IPAddr, "127.0.0.1");
    node.nPort = port;
    CopyText(node.LoginName, "admin");
    CopyText(node.Password, kDigest);
    ASSERT_EQ(QueuePendingLogin(&node), 0);
    // The node is queued before a fresh thread starts, so the first pass, at once, is refused by
    // the dead port.
    StopUpstreamLoginThread();
    const uint64_t p0 = UpstreamLoginPasses();
    StartUpstreamLoginThread(dlg->GetSafeHwnd());
    ASSERT_TRUE(WaitFor([&] { return UpstreamLoginPasses() == p0 + 1; }, 10000));
    EXPECT_EQ(Pending().size(), 1u) << "nothing listened: refused";
    EXPECT_TRUE(g_lstUpstreamNode.empty());

    // The node's server comes up; the next pass, 60 s later, logs in and the window keeps it.
    ASSERT_EQ(server->StartXR("127.0.0.1", port, 8, 8), 1);
    // With the server now listening, the pass due 60 s later logs in.
    Clock::Advance(60000);
    ASSERT_TRUE(WaitFor([&] { return !g_lstUpstreamNode.empty(); }, 10000));
    ASSERT_TRUE(WaitFor([&] {
        for (const XrGot& g : serverWin.got)
            if (g.msg == WM_XR_DEVICE_LIST_REQ)
                return true;
        return false;
    }, 10000)) << "its device list was asked for";
    const UpstreamNode& kept = g_lstUpstreamNode.front();
    EXPECT_GT(kept.hNode, 0);
    EXPECT_STREQ(kept.DevName, "upstream");
    EXPECT_EQ(kept.nPort, port);
    // The kept node has a handle but no items until the node's device list comes back.
    EXPECT_EQ(kept.pItems, nullptr) << "no items before its list arrives";
    EXPECT_TRUE(Pending().empty());
    // The close logs it out: the server sees its client go.
    dlg->StopAndClose();
    server->Shutdown();
}

TEST_F(ForwardPage, StartModifyAndStopTheServerFromThePage)
{
    const std::string path = env.Home().File("Config/ForwardInfo.xml");
    ASSERT_NO_FATAL_FAILURE(Open());
    Clock::Advance(10000); // the empty settings file exists from now on
    const int port = DeadPort();
    // The loopback address and a free port with the box checked, then OK: the server listens and
    // the page reports message 1057.
    Ctl<QComboBox>(CForwardDlg::IDC_COMBO_IP)->setCurrentText(QStringLiteral("127.0.0.1"));
    Ctl<QLineEdit>(CForwardDlg::IDC_EDIT_PORT)->setText(QString::number(port));
    Ctl<QCheckBox>(CForwardDlg::IDC_CHECK_RUN)->setChecked(true);
    QTest::mouseClick(Ctl<QPushButton>(CForwardDlg::IDC_BTN_OK), Qt::LeftButton);
    EXPECT_EQ(Page()->m_bRunning, 1);
    EXPECT_EQ(MainMessage(), LoadStringW(1057));
    EXPECT_TRUE(Listening(port));
    auto saved = [&](const char* attr) {
        TiXmlDocument doc;
        const TiXmlElement* e = LoadXmlFile(path, doc) ? doc.RootElement()->FirstChildElement("Forward") : nullptr;
        return std::string(e && e->Attribute(attr) ? e->Attribute(attr) : "?");
    };
    EXPECT_EQ(saved("Running"), "1");
    EXPECT_EQ(saved("IPAddr"), "127.0.0.1");
    EXPECT_EQ(saved("Port"), std::to_string(port));

    // New counts while it runs.
    auto* channels = Ctl<QLineEdit>(CForwardDlg::IDC_EDIT_CHANNELCOUNT);
    // A new channel count while running, saved by Modify with message 1084; Modify is disabled
    // again after.
    channels->selectAll();
    QTest::keyClicks(channels, "20");
    QTest::mouseClick(Ctl<QPushButton>(CForwardDlg::IDC_BTN_MODIFY), Qt::LeftButton);
    EXPECT_EQ(MainMessage(), LoadStringW(1084));
    EXPECT_FALSE(Ctl<QPushButton>(CForwardDlg::IDC_BTN_MODIFY)->isEnabled());
    EXPECT_EQ(saved("ChannelCount"), "20");

    // Unchecking and OK stops the server, reports 1058 and saves Running=0.
    Ctl<QCheckBox>(CForwardDlg::IDC_CHECK_RUN)->setChecked(false);
    QTest::mouseClick(Ctl<QPushButton>(CForwardDlg::IDC_BTN_OK), Qt::LeftButton);
    EXPECT_EQ(Page()->m_bRunning, 0);
    EXPECT_EQ(MainMessage(), LoadStringW(1058));
    EXPECT_FALSE(Listening(port));
    EXPECT_EQ(saved("Running"), "0");
}

// The device page's node add logs in on the page's worker: the click returns while a node that
// takes the connection and never answers is waited for, and its refusal is told when it comes; a
// node that accepts is kept and written to the node file.
TEST_F(RelayNode, TheDevicePageLogsInToANodeOnItsWorker)
{
    // The device page's message box shows the result of each add; it is cleared before each add so
    // a new text can be waited for.
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NE(dlg->m_pCfgManagerDlg, nullptr);
    CSettingDevInfoDlg* page = dlg->m_pCfgManagerDlg->m_pSettingDevInfoDlg;
    ASSERT_NE(page, nullptr);
    auto text = [&] { return page->m_pMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT); };
    auto add = [&](const char* name, int port) {
        text()->clear();
        page->m_pCmbType->setCurrentIndex(CSettingDevInfoDlg::TYPE_ZEL);
        // Choosing the node type goes through the change handler so the page switches to node
        // fields before they are filled.
        page->OnCbnSelchangeDevType();
        if (page->m_pCmbGroup->count() == 0)
            page->m_pCmbGroup->addItem("Group");
        page->m_pCmbGroup->setCurrentIndex(0);
        page->m_pEditName->setText(name);
        page->m_pEditAddress->setText("127.0.0.1");
        page->m_pEditVideoPort->setText(QString::number(port));
        page->m_pEditLogin->setText("admin");
        page->m_pEditPassword->setText("password");
        page->OnBnClickedBtnDevAdd();
    };

    // mute accepts the connection but never answers, so the login is left waiting.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    add("mute", mute.serverPort());
    // The click returns at once with the page disabled, and nothing has been reported yet.
    EXPECT_FALSE(page->isEnabled()) << "the login waits on the page's worker";
    EXPECT_TRUE(text()->text().isEmpty());
    ASSERT_TRUE(WaitFor([&] { return !text()->text().isEmpty(); }, 15000));
    // Within 15 s the refusal appears as message 1066, the page is enabled again, and no node is
    // kept.
    EXPECT_EQ(text()->text(), LoadStringW(1066));
    EXPECT_TRUE(page->isEnabled());
    EXPECT_TRUE(g_lstUpstreamNode.empty());

    XrMsgWindow serverWin;
    auto server = CXrLibrary::Create();
    server->SetMsgWnd(serverWin.GetSafeHwnd());
    server->SetNodeMac("02-00-00-00-00-0A");
    const int port = DeadPort();
    ASSERT_EQ(server->StartXR("127.0.0.1", port, 8, 8), 1);
    add("upstream", port);
    // A node that accepts is kept with a handle and written to ZelInfo.xml under its name.
    ASSERT_TRUE(WaitFor([&] { return !g_lstUpstreamNode.empty(); }, 10000)) << text()->text().toStdString();
    EXPECT_GT(g_lstUpstreamNode.front().hNode, 0);
    EXPECT_STREQ(g_lstUpstreamNode.front().DevName, "upstream");
    EXPECT_NE(ReadAll(env.Home().File("Config/ZelInfo.xml")).find("upstream"), std::string::npos);
    dlg->StopAndClose();
    server->Shutdown();
}

namespace {

// Frames of a channel the test itself reads: when one arrives, the library has read everything
// the node sent before it.
int CountMark(const char*, int, int, int, const unsigned char*, int, const void*, void* ctx)
{
    // Counts each frame through ctx, an atomic int, and returns 1.
    ++*static_cast<std::atomic<int>*>(ctx);
    return 1;
}

} // namespace

TEST_F(RelayNode, ALostNodesWindowLetsGoOfItsFramesBeforeItsPictureHostGoes)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    const char* mac = "02-00-00-00-00-0A";
    XrMsgWindow serverWin;
    auto server = CXrLibrary::Create();
    server->SetMsgWnd(serverWin.GetSafeHwnd());
    server->SetNodeMac(mac);
    // Port 0 lets the server pick its port, which ListenPort reports.
    ASSERT_EQ(server->StartXR("127.0.0.1", 0, 8, 8), 1);
    // The node answers every video request with a forward of its own.
    std::map<std::string, int> forwards;
    // The server's window answers each video request with a forward and keeps its id under the
    // device key, so frames can be sent to that channel later.
    serverWin.onMessage = [&](const XrGot& g) {
        if (g.msg != WM_XR_VIDEO_REQ)
            return;
        const XrRequest r = g.As<XrRequest>();
        VideoParamRecord v{};
        CopyText(v.szCodec, "H264");
        v.nWidth = 64, v.nHeight = 48, v.nFrameRate = 25;
        forwards[r.szDevKey] = server->RspDeviceVideo(0, r.szDevKey, r.nStream, r.nChannel, 0, static_cast<int>(g.l), &v,
                                                      nullptr);
    };
    const int port = server->ListenPort();
    // The login runs on another thread while this one waits, so the wait does not block the login.
    auto login = std::async(std::launch::async, [port] { return XR_Login("127.0.0.1", port, "admin", kDigest); });
    ASSERT_TRUE(WaitFor([&] { return login.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
    const long h = login.get();
    ASSERT_GT(h, 0);
    AddNode(h, "127.0.0.1", port, {Item(mac, "10.7.0.1", "Dock", 1, 1, 1)});
    const std::string shown = std::string(mac) + ":10.7.0.1", mark = std::string(mac) + ":10.7.0.2";
    CVideoWnd* w = dlg->m_pVideoManagerDlg->m_pVideoWnd[0];
    dlg->m_pVideoManagerDlg->SetSelWnd(0);
    // Window 0 is selected, so the invited stream shows there.
    XR_InviteDeviceVideo(h, shown.c_str(), 1, 0);
    ASSERT_TRUE(WaitFor([&] { return w->m_bRelayWatching != 0; }, 10000));
    std::atomic<int> marks{0};
    // The mark channel's frames go to CountMark, not to a window.
    XR_SetRealDataCallback(&CountMark, mark.c_str(), 1, 0, &marks);
    XR_InviteDeviceVideo(h, mark.c_str(), 1, 0);
    ASSERT_TRUE(WaitFor([&] { return forwards.count(mark) && forwards.count(shown); }, 10000));

    // The node is lost: its window is cleared and its picture host goes.
    dlg->OnXrNodeDisconnected(0, h);
    EXPECT_EQ(w->m_bRelayWatching, 0);
    // A frame of that channel still comes (as when the channel opens again): it reaches no host.
    const unsigned char frame[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33};
    RelayFrameInfo info{};
    info.nFlags = 1;
    // The same frame goes to the shown channel first and then to the mark channel; once a mark
    // frame is counted, the shown channel's frame has been read too, with no window left to take
    // it.
    server->ReportAVData(forwards[shown], 0, frame, sizeof frame, &info);
    server->ReportAVData(forwards[mark], 0, frame, sizeof frame, &info);
    EXPECT_TRUE(WaitFor([&] { return marks > 0; }, 10000));
    // The callback is removed before the login ends and the server shuts down.
    XR_SetRealDataCallback(nullptr, mark.c_str(), 1, 0, nullptr);
    XR_LoginOut(h);
    server->Shutdown();
}
