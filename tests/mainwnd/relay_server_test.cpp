// The main window as relay server, and what it keeps of upstream relay nodes: the device list a
// client gets (no decoders, online only when the device answers, only filled items), the refusal
// while an upstream node relays a node of its own, upstream lists (own MAC, duplicates and
// devices of the local network dropped; states and render hosts kept across lists), state codes,
// the relay part of the device tree; then, against a simulated camera: a relay client's live
// video opens one pull, joins a shown stream without a second one, ends only a relay-only pull;
// a foreign key is refused; relayed PTZ texts reach the camera byte for byte.
#include "peers/LoopbackPort.h"
#include "MainWndTestEnv.h"

#include "app/DevInfoFile.h"
#include "components/xr/XR.h"
#include "components/xr_fixture.h"
#include "devices/DevLinkObjects.h"
#include "devices/DevTree.h"
#include "devices/DeviceListDlg.h"
#include "devsim/DevSim.h"
#include "liveview/AddPatrolDlg.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/RelayVideoSession.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "liveview/VideoWndRelayLink.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "support/QtWait.h"
#include "ui/ReportCtrl.h"
#include "watch/WatchLink.h"

#include <QTreeWidget>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <unistd.h>

// LeakSanitizer reads this list of suppressions at start-up, so leak reports whose stack passes
// through libglib-2.0 are not counted against these tests.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace {

// The main window's own MAC, written into m_szLocalMac by both fixtures; items carrying it are
// treated as this client's own, and video keys are built as this MAC, a colon and the device
// address.
const char kOwnMac[] = "02-00-00-00-00-01";
const char kNodeMac[] = "0A-0B-0C-0D-0E-0F";
const char kOtherMac[] = "0A-0B-0C-0D-0E-10";

// Builds a local device record whose DevId equals its address, in group "Default"; online is
// stored as given, so tests can pass 1, 0 or -1.
DevInfoRecord Device(int type, const char* addr, const char* name, int online)
{
    DevInfoRecord r;
    r.DevType = type;
    CopyText(r.IPAddr, addr);
    CopyText(r.DevId, addr);
    CopyText(r.DevName, name);
    CopyText(r.GroupName, "Default");
    r.Online = online;
    return r;
}

// Builds one upstream list item; parent and own are the list's own indices, where parent 0 means
// top level, and the state defaults to 1 unless a test sets one.
UpstreamItem Item(int type, const char* addr, const char* name, const char* mac, int parent, int own, int state = 1)
{
    UpstreamItem it{};
    it.nDevType = type;
    CopyText(it.szIPAddr, addr);
    CopyText(it.szDevName, name);
    CopyText(it.szOwnerMac, mac);
    it.nParentIndex = parent;
    it.nOwnIndex = own;
    it.nState = state;
    return it;
}

// Appends a node to the global upstream list and returns the appended element; with listed false
// no item list is allocated, as for a node whose first list has not yet arrived.
UpstreamNode& AddNode(long handle, const char* name, std::initializer_list<UpstreamItem> items, bool listed = true)
{
    UpstreamNode n;
    n.hNode = handle;
    CopyText(n.DevName, name);
    CopyText(n.IPAddr, "10.1.0.1");
    if (listed)
        n.pItems = new std::list<UpstreamItem>(items);
    g_lstUpstreamNode.push_back(n);
    return g_lstUpstreamNode.back();
}

// Runs in both SetUp and TearDown of each fixture, so every test starts and ends with no upstream
// nodes and no item lists left allocated.
void ClearNodes()
{
    for (UpstreamNode& n : g_lstUpstreamNode) {
        if (n.pItems)
            for (UpstreamItem& it : *n.pItems)
                it.pRenderHost = nullptr;   // the tests' marks are no hosts
        delete n.pItems;
    }
    g_lstUpstreamNode.clear();
}

// Builds a relay client's request for a device key; stream defaults to 1 and channel to 0, the
// values most tests use.
XrRequest Request(const std::string& key, int stream = 1, int channel = 0)
{
    XrRequest r{};
    CopyText(r.szDevKey, key);
    r.nStream = stream;
    r.nChannel = channel;
    return r;
}

// The handlers on a main window that is made but not started: no pages, no device objects.
class RelayHandlers : public ::testing::Test {
protected:
    // The window is constructed but never created, so the handlers can be called directly and
    // checked right away.
    void SetUp() override
    {
        ClearNodes();
        g_lstDevInfo.clear();
        dlg = std::make_unique<COrvaneDlg>();
        CopyText(dlg->m_szLocalMac, kOwnMac);
    }
    void TearDown() override
    {
        dlg.reset();
        ClearNodes();
        g_lstDevInfo.clear();
    }
    MainWndTestEnv env;
    std::unique_ptr<COrvaneDlg> dlg;
};

// Local channels take own indices 1 to 3. The node "Depot" takes 4 and its items follow from 5,
// with parents remapped: Sub, own 2 upstream, becomes 6, so Behind sub, parent 2 upstream, gets
// parent 6. Orphan names parent 99, which no item has, and is left out; both decoders, types 2 and
// 5, are left out too. Gate is recording and has default resolution cif, so it expects main stream
// 0; the other local channels expect 1. Cloud cam, online -1, expects the offline state.
TEST_F(RelayHandlers, DeviceListHoldsOwnChannelsAndUpstreamNodesWithOnlyFilledItems)
{
    EXPECT_TRUE(dlg->BuildRelayDeviceList().empty()) << "nothing to list is an empty answer";

    DevInfoRecord cam = Device(1, "10.0.0.5", "Gate", 1);
    cam.bRecording = 1;
    CopyText(cam.DefRes, "cif");
    CopyText(cam.DevSN, "SN-5");
    g_lstDevInfo.push_back(cam);
    g_lstDevInfo.push_back(Device(1, "10.0.0.6", "Cloud cam", -1));
    g_lstDevInfo.push_back(Device(2, "10.0.0.7", "Decoder", 1));
    g_lstDevInfo.push_back(Device(5, "10.0.0.8", "Wall decoder", 1));
    DevInfoRecord nvrCh = Device(4, "10.0.0.9", "Channel-2", 1);
    nvrCh.CurNVRChannel = 2;
    g_lstDevInfo.push_back(nvrCh);
    AddNode(7, "Depot", {Item(1, "10.9.0.1", "Dock", kNodeMac, 0, 1), Item(3, "10.9.0.2", "Sub", kNodeMac, 0, 2),
                         Item(1, "10.9.0.3", "Behind sub", kOtherMac, 2, 3),
                         Item(1, "10.9.0.4", "Orphan", kOtherMac, 99, 4)});

    const std::vector<XrDeviceItem> items = dlg->BuildRelayDeviceList();
    struct Want {
        int type;
        const char* name;
        const char* mac;
        int parent, own, state, main;
    } want[] = {
        {1, "Gate", kOwnMac, 0, 1, kRelayItemRecording, 0},
        {1, "Cloud cam", kOwnMac, 0, 2, kRelayItemOffline, 1},
        {4, "Channel-2", kOwnMac, 0, 3, kRelayItemOnline, 1},
        {3, "Depot", "", 0, 4, 0, 0},
        {1, "Dock", kNodeMac, 4, 5, 1, 0},
        {3, "Sub", kNodeMac, 4, 6, 1, 0},
        {1, "Behind sub", kOtherMac, 6, 7, 1, 0},
    };
    // The list must match the table in order, so a change in numbering or ordering fails here and
    // not only in the field checks.
    ASSERT_EQ(items.size(), std::size(want)) << "decoders and the orphan item are not listed";
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(items[i].nDevType, want[i].type);
        EXPECT_STREQ(items[i].szDevName, want[i].name);
        EXPECT_STREQ(items[i].szOwnerMac, want[i].mac);
        EXPECT_EQ(items[i].nParentIndex, want[i].parent);
        EXPECT_EQ(items[i].nOwnIndex, want[i].own);
        EXPECT_EQ(items[i].nState, want[i].state);
        // Node rows, type 3, carry no main-stream value worth checking; upstream items expect 0
        // whatever the table says, since only local channels derive it.
        if (want[i].type != 3) {
            EXPECT_EQ(items[i].nMainStream, std::strcmp(want[i].mac, kOwnMac) == 0 ? want[i].main : 0);
        }
    }
    EXPECT_STREQ(items[0].szDevSN, "SN-5");
}

// The answer is 1 only when a type-3 item sits at the top level (parent 0) of the list; a type-3
// item whose parent 5 matches no item is not reached from the top and counts as nothing.
TEST_F(RelayHandlers, NestedRelayNodeOfAnUpstreamNodeRefusesLogins)
{
    struct Case {
        const char* what;
        std::list<UpstreamItem>* list;
        int nested;
    };
    std::list<UpstreamItem> cams{Item(1, "a", "A", kNodeMac, 0, 1), Item(4, "b", "Channel-1", kNodeMac, 0, 2)};
    std::list<UpstreamItem> relay{Item(1, "a", "A", kNodeMac, 0, 1), Item(3, "b", "Sub", kNodeMac, 0, 2)};
    std::list<UpstreamItem> deepOnly{Item(3, "b", "Sub", kNodeMac, 5, 2)};
    const Case cases[] = {
        {"no list yet", nullptr, 0},
        {"cameras only", &cams, 0},
        {"a relay node at the top", &relay, 1},
        {"a relay node under no top item", &deepOnly, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter starts at 1 on each case, so no case can lean on the state left by the one
        // before.
        int counter = 1;
        EXPECT_EQ(COrvaneDlg::HasNestedRelayNode(c.list, 0, counter), c.nested);
    }
}

// Node 8 already lists "Listed twice"; node 7 starts without a list, so its first answer must
// create one.
TEST_F(RelayHandlers, UpstreamListsDropOwnDuplicateAndLocalItemsAndKeepStatesAcrossLists)
{
    AddNode(8, "Other", {Item(1, "10.9.9.9", "Listed twice", kOtherMac, 0, 1)});
    AddNode(7, "Depot", {}, false);
    // The first list of node 7.
    std::vector<XrDeviceItem> sent = {
        Item(1, "10.0.0.5", "My own, looped back", kOwnMac, 0, 1), Item(1, "10.9.9.9", "Listed twice", kOtherMac, 0, 2),
        Item(1, "10.9.0.1", "Dock", kNodeMac, 0, 3, kRelayItemRecording), Item(4, "10.9.0.2", "Channel-1", kNodeMac, 0, 4),
        Item(1, "10.9.0.3", "Yard", kNodeMac, 0, 5)};
    // The answer is passed by address in the WPARAM, and the node handle 7 goes in the LPARAM,
    // just as the posted message carries them.
    XrDeviceListAnswer answer{sent.data(), static_cast<int>(sent.size())};
    dlg->OnXrDeviceListRsp(reinterpret_cast<WPARAM>(&answer), 7);
    UpstreamNode& node = g_lstUpstreamNode.back();
    ASSERT_NE(node.pItems, nullptr);
    std::vector<std::string> names;
    for (const UpstreamItem& it : *node.pItems)
        names.push_back(it.szDevName);
    // Three of five survive: the item with this client's MAC and the duplicate of node 8's item
    // are dropped, and the order of the rest is kept.
    EXPECT_EQ(names, (std::vector<std::string>{"Dock", "Channel-1", "Yard"}));
    EXPECT_EQ(node.pItems->front().nState, kRelayItemRecording);

    // A device of this client's own is dropped only on the local network.
    g_lstDevInfo.push_back(Device(1, "10.9.0.3", "Yard here", 1));
    // By these expectations, the last argument 1 drops an item whose address matches a local
    // device, 0 keeps it, and an empty address is never matched.
    EXPECT_EQ(dlg->IsKnownRelayItem("10.9.0.3", kNodeMac, 7, 1), 1);
    EXPECT_EQ(dlg->IsKnownRelayItem("10.9.0.3", kNodeMac, 7, 0), 0);
    EXPECT_EQ(dlg->IsKnownRelayItem("", kNodeMac, 7, 1), 0) << "an item without address is kept";

    // Shown here: the second list keeps the state and host of what it lists again.
    auto* host = reinterpret_cast<CVideoRenderHost*>(0x10);
    node.pItems->front().nState = kRelayItemShown;
    node.pItems->front().pRenderHost = host;
    // Dock is sent again as online, yet it keeps the shown state and the host from the earlier
    // list; New gets no host.
    sent = {Item(1, "10.9.0.1", "Dock", kNodeMac, 0, 1, kRelayItemOnline), Item(1, "10.9.0.8", "New", kNodeMac, 0, 2)};
    answer = {sent.data(), static_cast<int>(sent.size())};
    dlg->OnXrDeviceListRsp(reinterpret_cast<WPARAM>(&answer), 7);
    ASSERT_EQ(node.pItems->size(), 2u);
    EXPECT_EQ(node.pItems->front().nState, kRelayItemShown);
    EXPECT_EQ(node.pItems->front().pRenderHost, host);
    EXPECT_EQ(node.pItems->back().pRenderHost, nullptr);

    // A list from a node nobody logged in to changes nothing.
    dlg->OnXrDeviceListRsp(reinterpret_cast<WPARAM>(&answer), 99);
    EXPECT_EQ(g_lstUpstreamNode.size(), 2u);
}

// Each row sets a before-state, applies one code and checks the result: a shown item stays shown
// when the device comes online, a recording start on a shown item becomes recording-shown, a
// recording stop on an offline item leaves it online, and the unknown code 9 changes nothing.
TEST_F(RelayHandlers, StateCodesMoveTheItemState)
{
    struct Case {
        int before, code, after;
    } cases[] = {
        {kRelayItemOnline, kXrStateOffline, kRelayItemOffline},
        {kRelayItemOffline, kXrStateOnline, kRelayItemOnline},
        {kRelayItemShown, kXrStateOnline, kRelayItemShown},
        {kRelayItemShown, kXrStateRecordStarted, kRelayItemRecordingShown},
        {kRelayItemOnline, kXrStateRecordStarted, kRelayItemRecording},
        {kRelayItemRecordingShown, kXrStateRecordStopped, kRelayItemShown},
        {kRelayItemRecording, kXrStateRecordStopped, kRelayItemOnline},
        {kRelayItemOffline, kXrStateRecordStopped, kRelayItemOnline},
        {kRelayItemRecording, 9, kRelayItemRecording},
    };
    UpstreamNode& node = AddNode(7, "Depot", {Item(1, "10.9.0.1", "Dock", kNodeMac, 0, 1)});
    // The key names the item by node MAC and address, the form the handler uses to find it under
    // node 7.
    const XrRequest req = Request(std::string(kNodeMac) + ":10.9.0.1");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " code " << c.code);
        node.pItems->front().nState = c.before;
        dlg->OnXrDeviceState(reinterpret_cast<WPARAM>(&req), c.code);
        EXPECT_EQ(node.pItems->front().nState, c.after);
    }
}

TEST_F(RelayHandlers, LostNodeIsForgotten)
{
    AddNode(7, "Depot", {Item(1, "10.9.0.1", "Dock", kNodeMac, 0, 1)});
    AddNode(8, "Other", {});
    // The node handle arrives in the LPARAM; only that node is removed, and node 8 stays.
    dlg->OnXrNodeDisconnected(0, 7);
    ASSERT_EQ(g_lstUpstreamNode.size(), 1u);
    EXPECT_EQ(g_lstUpstreamNode.front().hNode, 8);
    dlg->OnXrNodeDisconnected(0, 7);
    EXPECT_EQ(g_lstUpstreamNode.size(), 1u) << "a second loss of the same node changes nothing";
}

// The upstream nodes hang under the root's last child, labelled "ZEL". Of four items, the second
// type-4 item shares NVR-1's address and is nested under it as its channel, so Depot shows three
// rows.
TEST_F(RelayHandlers, DeviceTreeShowsUpstreamNodesUnderZelWithStateImages)
{
    g_lstDevInfo.push_back(Device(1, "10.0.0.5", "Gate", 1));
    DevGroupInfoRecord g{};
    CopyText(g.GroupName, "Default");
    g_lstDevGroupInfo.assign(1, g);
    // Channels are shown as children only while this global is set; the NVR-1 nesting checked
    // below depends on it.
    g_bShowChannels = 1;
    UpstreamNode& node = AddNode(7, "Depot", {Item(1, "10.9.0.1", "Dock", kNodeMac, 0, 1, kRelayItemRecording),
                                              Item(1, "10.9.0.2", "Dark", kNodeMac, 0, 2, kRelayItemOffline),
                                              Item(4, "10.9.0.3", "NVR-1", kNodeMac, 0, 3),
                                              Item(4, "10.9.0.3", "Channel-1", kNodeMac, 0, 4, kRelayItemShown)});
    QTreeWidget tree;
    CDevTree* model = CDevTree::GetInstance();
    model->InitDevTree(&tree, 0);
    QTreeWidgetItem* root = tree.topLevelItem(0);
    ASSERT_NE(root, nullptr);
    QTreeWidgetItem* zel = root->child(root->childCount() - 1);
    ASSERT_EQ(zel->text(0), "ZEL");
    ASSERT_EQ(zel->childCount(), 1);
    QTreeWidgetItem* depot = zel->child(0);
    EXPECT_EQ(depot->text(0), "Depot");
    ASSERT_EQ(depot->childCount(), 3);
    EXPECT_EQ(depot->child(0)->text(0), "Dock");
    EXPECT_EQ(CDevTree::GetItemImage(depot->child(0)), ICON_RECORDING);
    EXPECT_EQ(CDevTree::GetItemImage(depot->child(1)), ICON_OFFLINE);
    EXPECT_EQ(depot->child(2)->text(0), "NVR-1");
    ASSERT_EQ(depot->child(2)->childCount(), 1);
    QTreeWidgetItem* channel = depot->child(2)->child(0);
    EXPECT_EQ(CDevTree::GetItemImage(channel), ICON_WATCHING);
    XrDeviceItem back{};
    // Each tree row keeps the relay item it was built from, so the channel row gives back its
    // name.
    ASSERT_TRUE(CDevTree::GetItemRelay(channel, &back));
    EXPECT_STREQ(back.szDevName, "Channel-1");

    // State changes and alarm blinks reach the items in place.
    node.pItems->front().nState = kRelayItemRecordingShown;
    // Only the item state changes; the tree is not rebuilt, and the same row objects get new
    // images.
    model->UpdateRelayItemImages(&tree);
    EXPECT_EQ(CDevTree::GetItemImage(depot->child(0)), ICON_WATCH_REC);
    // The alarm image overrides the state image while set, and clearing it restores the state
    // image, here recording-shown.
    model->SetRelayAlarmIcon(&tree, "Dock", kNodeMac, 1);
    EXPECT_EQ(CDevTree::GetItemImage(depot->child(0)), ICON_ALARM);
    model->SetRelayAlarmIcon(&tree, "Dock", kNodeMac, 0);
    EXPECT_EQ(CDevTree::GetItemImage(depot->child(0)), ICON_WATCH_REC);

    // The flat tree leaves offline relay items out.
    model->InitFlatDevTree(&tree);
    root = tree.topLevelItem(0);
    zel = root->child(root->childCount() - 1);
    ASSERT_EQ(zel->text(0), "ZEL");
    EXPECT_EQ(zel->child(0)->childCount(), 2);
    // The fixture's TearDown does not clear groups, so the test clears the one group it set up.
    g_lstDevGroupInfo.clear();
}

TEST_F(RelayHandlers, WindowPatrolNamesRelayChannelsByNodeMac)
{
    // No device of this client's own: the upstream nodes are listed all the same.
    AddNode(7, "Depot", {Item(1, "10.9.0.1", "Dock", kNodeMac, 0, 1), Item(4, "10.9.0.3", "NVR-1", kNodeMac, 0, 2),
                         Item(4, "10.9.0.3", "Channel-1", kNodeMac, 0, 3)});
    g_bShowChannels = 1;
    LiveViewHooks& h = GetLiveViewHooks();
    // The patrol dialog fills its tree and reads its rows through these hooks, so they are pointed
    // at the device tree here; the last line of the test resets them for the tests that follow.
    h.FillFlatDevTree = [](QTreeWidget* t) { CDevTree::GetInstance()->InitFlatDevTree(t); };
    h.GetTreeItemRelay = [](const QTreeWidgetItem* i, XrDeviceItem* out) { return CDevTree::GetItemRelay(i, out); };
    // Type 1 takes relay channels and type 2 takes none, so each type gets its own dialog and its
    // own rows.
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        CReportCtrl rows;
        CAddPatrolDlg patrol(type, 0, -1, &rows, nullptr);
        patrol.Create();
        QTreeWidgetItem* root = patrol.Tree()->topLevelItem(0);
        ASSERT_NE(root, nullptr);
        // The node sits under the root's last child, as in the main tree, and its two rows are
        // Dock and NVR-1, with the channel nested under NVR-1.
        QTreeWidgetItem* depot = root->child(root->childCount() - 1)->child(0);
        ASSERT_EQ(depot->childCount(), 2);
        patrol.OnClickTree(depot->child(0));
        if (type == 1) {
            EXPECT_EQ(patrol.PaneField(0)->text(), QString("%1:Dock").arg(kNodeMac));
            // An NVR channel also names its recorder's address.
            patrol.OnClickTree(depot->child(1)->child(0));
            EXPECT_EQ(patrol.PaneField(0)->text(), QString("%1:10.9.0.3:Channel-1").arg(kNodeMac));
        } else {
            EXPECT_TRUE(patrol.PaneField(0)->text().isEmpty()) << "a decoder patrol takes no relay channel";
        }
    }
    GetLiveViewHooks() = LiveViewHooks{};
}

// ---- against a simulated camera ----

const char kCamPassword[] = "relay-pw";

class RelayServerDevsim : public ::testing::Test {
protected:
    // The screen size, user rights and display globals are set before the window is created in
    // Open, and the node list starts empty.
    void SetUp() override
    {
        g_nScreenWidth = 1280;
        g_nScreenHeight = 1024;
        g_nLayoutScreenHeight = 1024;
        g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
        CopyText(g_szLoginUser, "admin");
        ExitConfirm = 0;
        MonitorMode = 1;
        DefDisplayMode = 4;
        ClearNodes();
    }
    void TearDown() override
    {
        // A window that cannot close yet is stopped first, so its watch and relay work ends before
        // it is destroyed.
        if (dlg) {
            if (!dlg->m_bCanClose)
                dlg->StopAndClose();
            dlg.reset();
        }
        DeviceListRouteTable() = DeviceListRoutes{};
        ClearNodes();
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
        // The same watch link call the main window makes at its end, sent for this process after
        // each test.
        WatchLink::TellEnd(getpid());
        g_lstRecoverInfo.clear();
    }

    void Open()
    {
        DevSimDeviceConfig c;
        c.address = "127.0.0.93";
        // Port 0 lets the simulator pick free ports; the chosen ports are read back from its state
        // and written into the record.
        c.cmdPort = 0;
        c.videoPort = 0;
        c.rtsp = true;
        c.password = kCamPassword;
        ASSERT_EQ(sim.AddDevice(c), 0);
        const DevSimDeviceState s = sim.GetDevice(0);
        DevInfoRecord r = Device(1, c.address.c_str(), "Gate", 0);
        CopyText(r.LoginName, "admin");
        CopyText(r.LoginPsw, kCamPassword);
        r.PtzPort = s.config.cmdPort;
        r.VideoPort = s.config.videoPort;
        r.PtzAddr = 1;
        // The record is saved to the config directory and loaded again, so the window finds the
        // camera the way it finds saved devices.
        std::filesystem::create_directories(env.Home().File("Config"));
        LoadDevInfo();
        g_lstDevInfo.assign(1, r);
        DevGroupInfoRecord g{};
        CopyText(g.GroupName, "Default");
        g.nType = 1;
        g_lstDevGroupInfo.assign(1, g);
        SaveDevInfo();
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
        ASSERT_EQ(LoadDevInfo(), 0);
        dlg = std::make_unique<COrvaneDlg>();
        dlg->Create();
        // The camera still logs in through the window's own work, as the wait below checks; this
        // timer alone is stopped before the tests act.
        dlg->KillTimer(TIMER_START_WATCH);
        CopyText(dlg->m_szLocalMac, kOwnMac);
        // Up to 15 seconds for the login and for the first stream's event object, which every
        // later check reads.
        ASSERT_TRUE(WaitFor([&] { return Cam() && Cam()->Online == 1 && Cam()->pRtspEvent1; }, 15000))
            << "the camera logs in";
        key = std::string(kOwnMac) + ":" + c.address;
    }
    DevInfoRecord* Cam() { return g_lstDevInfo.empty() ? nullptr : &g_lstDevInfo.front(); }
    int RtspClients() { return sim.GetDevice(0).rtspClients; }
    // The relay session pointer is read under the event's own lock, the lock its holder takes.
    bool HasSession(CRtspEvents* e)
    {
        std::lock_guard<std::recursive_mutex> lock(e->m_csLock);
        return e->m_pRelaySession != nullptr;
    }
    // A relay client's request as the library posts it.
    void Post(UINT msg, const XrRequest& req, int session = 0)
    {
        auto* rec = new XrRequest(req);
        ASSERT_TRUE(::PostMessage(dlg->GetSafeHwnd(), msg, reinterpret_cast<WPARAM>(rec), session, OwnNew(rec)));
    }
    std::vector<std::string> Ptz() { return sim.GetDevice(0).ptzReceived; }

    MainWndTestEnv env;
    CDevSim sim;
    std::unique_ptr<COrvaneDlg> dlg;
    std::string key;
};

// Stream 0 asks for the sub stream with no window showing the camera, so the pull is made only for
// the relay client, through event 1.
TEST_F(RelayServerDevsim, RelayOnlyPullOpensOnceAndEndsWithItsClient)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    CRtspEvents* e1 = Cam()->pRtspEvent1;
    EXPECT_EQ(RtspClients(), 0);
    XrRequest sub = Request(key, 0, 0);
    Post(WM_XR_VIDEO_REQ, sub, 41);
    ASSERT_TRUE(WaitFor([&] { return e1->m_bRelayActive.load() == 1; }, 15000)) << "the sub stream is pulled and described";
    EXPECT_TRUE(HasSession(e1));
    EXPECT_EQ(e1->m_nStreamType, 0);
    EXPECT_EQ(Cam()->lStreamId1, e1->m_lStreamId.load());
    // The resolution the pull reports is written back to the camera record.
    EXPECT_STREQ(Cam()->Resolution, "cif");
    EXPECT_EQ(RtspClients(), 1) << "one pull at the camera";
    EXPECT_EQ(Cam()->pRtspEvent2->m_lStreamId.load(), 0);

    // The last reader leaves: the pull made only for relay clients ends.
    Post(WM_XR_VIDEO_CLOSE, sub);
    // Ending the pull clears the event's stream id and the record's copy, and the simulator sees
    // its RTSP client leave.
    ASSERT_TRUE(WaitFor([&] { return e1->m_lStreamId.load() == 0; }, 5000));
    EXPECT_FALSE(HasSession(e1));
    EXPECT_EQ(Cam()->lStreamId1, 0);
    EXPECT_TRUE(WaitFor([&] { return RtspClients() == 0; }, 10000)) << "the camera's session ends";
}

// A window shows the camera first; the test then finds whichever event carries the shown stream,
// with a stream id and a running poll.
TEST_F(RelayServerDevsim, ShownStreamCarriesTheRelayClientAndStaysAfterIt)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    CVideoManagerDlg* m = dlg->m_pVideoManagerDlg;
    ASSERT_EQ(m->AddWatch(0, Cam(), 1, 0, 0, 1, 0, 1), 0);
    CRtspEvents* shown = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (CRtspEvents* e : {Cam()->pRtspEvent1, Cam()->pRtspEvent2})
                if (e->m_lStreamId != 0 && e->m_bPollRun)
                    shown = e;
            return shown != nullptr;
        },
        15000));
    ASSERT_TRUE(WaitFor([&] { return RtspClients() == 1; }, 10000));
    // The request asks for the shown event's own stream type, so it can join that pull rather than
    // open another.
    XrRequest req = Request(key, shown->m_nStreamType, 0);
    Post(WM_XR_VIDEO_REQ, req, 42);
    ASSERT_TRUE(WaitFor([&] { return shown->m_bRelayActive.load() == 1; }, 5000));
    EXPECT_TRUE(HasSession(shown));
    EXPECT_EQ(RtspClients(), 1) << "the relay client joins the shown pull";
    for (CRtspEvents* e : {Cam()->pRtspEvent1, Cam()->pRtspEvent2}) {
        if (e != shown) {
            EXPECT_EQ(e->m_lStreamId.load(), 0) << "no second pull";
        }
    }

    const int id = shown->m_lStreamId;
    Post(WM_XR_VIDEO_CLOSE, req);
    ASSERT_TRUE(WaitFor([&] { return !HasSession(shown); }, 5000));
    // Leaving the relay drops only the session: the stream id and the window's watching flag stay
    // as they were.
    EXPECT_EQ(shown->m_lStreamId.load(), id) << "the window keeps its stream";
    EXPECT_EQ(m->m_pVideoWnd[0]->m_bWatching, 1);
}

// Three keys: the right address under another MAC, this client's MAC with an address no device
// has, and a bare address with no MAC. The handler is called directly, so its effect can be
// checked on return.
TEST_F(RelayServerDevsim, ForeignKeysAndUnknownChannelsAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    CRtspEvents* e1 = Cam()->pRtspEvent1;
    CRtspEvents* e2 = Cam()->pRtspEvent2;
    for (const std::string& k : {std::string(kNodeMac) + ":127.0.0.93", std::string(kOwnMac) + ":127.0.0.99",
                                 std::string("127.0.0.93")}) {
        SCOPED_TRACE(k);
        XrRequest req = Request(k, 1, 0);
        dlg->OnXrVideoReq(reinterpret_cast<WPARAM>(&req), 43);
        EXPECT_FALSE(HasSession(e1));
        EXPECT_FALSE(HasSession(e2));
        EXPECT_EQ(e1->m_lStreamId.load(), 0);
    }
}

// The answer's LPARAM is node handle 7 and its key is node MAC plus address; it opens in whichever
// window is selected when the message is handled.
TEST_F(RelayServerDevsim, UpstreamAnswerOpensInTheSelectedWindowAndADroppedChannelStops)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    UpstreamNode& node = AddNode(7, "Depot", {Item(1, "10.9.0.1", "Dock", kNodeMac, 0, 1), Item(1, "10.9.0.2", "Yard", kNodeMac, 0, 2)});
    CVideoManagerDlg* m = dlg->m_pVideoManagerDlg;
    auto answer = [&](const char* addr) {
        auto* a = new XrVideoAnswer{};
        CopyText(a->szDevKey, std::string(kNodeMac) + ":" + addr);
        a->nStream = 1;
        CopyText(a->video.szCodec, "H264");
        a->video.nWidth = 640;
        a->video.nHeight = 360;
        a->video.nFrameRate = 25;
        ASSERT_TRUE(::PostMessage(dlg->GetSafeHwnd(), WM_XR_VIDEO_RSP, reinterpret_cast<WPARAM>(a), 7, OwnNew(a)));
    };
    m->SetSelWnd(1);
    answer("10.9.0.1");
    ASSERT_TRUE(WaitFor([&] { return m->m_pVideoWnd[1]->m_bRelayWatching != 0; }, 5000));
    EXPECT_STREQ(m->m_pVideoWnd[1]->m_RelayItem.szDevName, "Dock");
    // Once shown, the item's state moves to shown and it records the window's render host.
    EXPECT_EQ(node.pItems->front().nState, kRelayItemShown);
    EXPECT_NE(node.pItems->front().pRenderHost, nullptr);
    m->SetSelWnd(2);
    answer("10.9.0.2");
    ASSERT_TRUE(WaitFor([&] { return m->m_pVideoWnd[2]->m_bRelayWatching != 0; }, 5000));

    // The node's next list drops the yard: its window stops; the dock keeps its window and state.
    std::vector<XrDeviceItem> sent = {Item(1, "10.9.0.1", "Dock", kNodeMac, 0, 1)};
    // The new list leaves out Yard, so its window stops; Dock is listed again and keeps both its
    // state and the host of window 1.
    XrDeviceListAnswer list{sent.data(), 1};
    dlg->OnXrDeviceListRsp(reinterpret_cast<WPARAM>(&list), 7);
    EXPECT_EQ(m->m_pVideoWnd[2]->m_bRelayWatching, 0);
    EXPECT_EQ(m->m_pVideoWnd[1]->m_bRelayWatching, 1);
    ASSERT_EQ(node.pItems->size(), 1u);
    EXPECT_EQ(node.pItems->front().nState, kRelayItemShown);
    EXPECT_EQ(node.pItems->front().pRenderHost, m->m_pVideoWnd[1]->m_pRelayRender);
    // The one window still watching is stopped before TearDown, which does not stop relay windows
    // itself.
    m->m_pVideoWnd[1]->StopRelayWatch();
}

// Builds a run of n tab characters for the exact camera texts expected below.
std::string Tabs(int n) { return std::string(static_cast<size_t>(n), '\t'); }

TEST_F(RelayServerDevsim, RelayedPtzTextsReachTheCameraByteForByte)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    // Packs pan speed, tilt speed and direction code into the request's data, in that order, as
    // three ints.
    auto ptz = [&](int code, int pan, int tilt) {
        XrRequest r = Request(key);
        const int v[3] = {pan, tilt, code};
        std::memcpy(r.szData, v, sizeof v);
        Post(WM_XR_PTZ_DIRECTION, r);
    };
    // A preset request carries its argument as text, and op selects the operation.
    auto preset = [&](int op, const char* text) {
        XrRequest r = Request(key);
        CopyText(r.szData, text);
        r.nPresetOp = op;
        Post(WM_XR_PTZ_PRESET, r);
    };
    auto advance = [&](int code) {
        XrRequest r = Request(key);
        std::memcpy(r.szData, &code, sizeof code);
        Post(WM_XR_PTZ_ADVANCE, r);
    };
    // Requests that send nothing sit between ones that do: the camera must see only the latter.
    ptz(3, 5, 7);
    ptz(6, 5, 5);                  // a diagonal move has no text
    preset(1, "3#08:00-09:30");
    preset(1, "9#08:00-09:30");    // outside 1..8
    preset(2, "s3");
    preset(2, "s9");
    preset(2, "12");
    preset(3, "300");              // outside 1..255
    preset(3, "7");
    advance(2);
    advance(40);                   // no such function
    ptz(9, 0, 0);
    {
        // Same address, but under the node's MAC rather than this client's, so the camera must not
        // see this move.
        XrRequest foreign = Request(std::string(kNodeMac) + ":127.0.0.93");
        const int v[3] = {5, 5, 1};
        std::memcpy(foreign.szData, v, sizeof v);
        Post(WM_XR_PTZ_DIRECTION, foreign);
    }
    // The last request: once its text arrived every earlier one has been handled, in order.
    Post(WM_XR_PRESET_LIST_REQ, Request(key));
    const std::string t8 = Tabs(8), t10 = Tabs(10), t7 = Tabs(7), t6 = Tabs(6), t5 = Tabs(5);
    const std::vector<std::string> want = {
        "<xml>" + t10 + " <cmd>left</cmd>" + t10 + " <panspeed>5</panspeed>" + t10 + " <tiltspeed>7</tiltspeed>" + t10 +
            " </xml>",
        "<xml>" + t7 + "  <cmd>setpreset</cmd>" + t7 + "  <preset>3</preset>" + t7 + "  <flag>1</flag>" + t7 +
            "  <r><b>08:00</b><e>09:30</e></r>" + t7 + "  </xml>",
        "<xml>" + t5 + "   <cmd>DelOrbit</cmd>" + t5 + "   <preset>3</preset>" + t5 + "   </xml>",
        "<xml>" + t5 + "   <cmd>clearpreset</cmd>" + t5 + "   <preset>12</preset>" + t5 + "   </xml>",
        "<xml>" + t7 + "   <cmd>callpreset</cmd>" + t7 + "   <preset>7</preset>" + t7 + "   </xml>",
        "<xml>" + t6 + "  <cmd>BLCOn</cmd>" + t6 + "  </xml>",
        "<xml>" + t8 + "  <cmd>stop</cmd>" + t8 + "  </xml>",
        "<xml>\n<cmd>GetPresetList</cmd>\n</xml>",
    };
    // Waits for the preset-list text, which is posted last, then compares the whole list, so order
    // and spacing must match byte for byte.
    ASSERT_TRUE(WaitFor([&] { const auto got = Ptz(); return !got.empty() && got.back() == want.back(); }, 10000))
        << Ptz().size();
    EXPECT_EQ(Ptz(), want);
}

// ---- library nodes as readers of the main window's relay server ----

// A downstream node: a library instance of its own with a message window, counting the video
// frames of the channel it watches.
struct Reader {
    // Each reader has its own library instance; its answers arrive at its own message window.
    std::shared_ptr<CXrLibrary> lib = CXrLibrary::Create();
    XrMsgWindow win;
    long node = 0;
    std::atomic<int> frames{0};
    std::atomic<int> keyFrames{0};

    // Counts only video frames (media 0) with a payload; a frame whose info has flag bit 1 set
    // also counts as a key frame.
    static int OnFrame(const char*, int, int, int nMedia, const unsigned char*, int nLen, const void* pInfo, void* ctx)
    {
        auto* self = static_cast<Reader*>(ctx);
        if (nMedia == 0 && nLen > 0) {
            ++self->frames;
            if (pInfo && (static_cast<const RelayFrameInfo*>(pInfo)->nFlags & 1))
                ++self->keyFrames;
        }
        return 1;
    }
    Reader() { lib->SetMsgWnd(win.GetSafeHwnd()); }
    ~Reader() { lib->Shutdown(); }
    // Logs in from a worker while this thread runs the main window's login check.
    long Login(int port, const char* user, const char* digest)
    {
        // The login blocks, so it runs on a worker; WaitFor keeps this thread serving the main
        // window, which must answer the login check, for up to 15 seconds.
        auto f = std::async(std::launch::async, [&] { return lib->Login("127.0.0.1", port, user, digest); });
        WaitFor([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 15000);
        return node = f.get();
    }
    void Watch(const std::string& key, int stream, int channel)
    {
        // The callback is registered before the invite, so the first frames sent after the answer
        // are already counted.
        lib->SetRealDataCallback(&Reader::OnFrame, key.c_str(), stream, channel, this);
        lib->InviteDeviceVideo(node, key.c_str(), stream, channel);
    }
};

class RelayServerNodes : public RelayServerDevsim {
protected:
    // Sets the operator's name and digest that logins are checked against, then starts the relay
    // server on a free loopback port bound to this client's MAC.
    void StartServer()
    {
        ASSERT_NO_FATAL_FAILURE(Open());
        CopyText(g_szLoginUser, "admin");
        CopyText(g_szLoginPsw, kDigest);
        XR_Init();
        XR_SetMsgWnd(dlg->GetSafeHwnd());
        XR_SetNodeMac(kOwnMac);
        port = FreeLoopbackPort();
        ASSERT_EQ(XR_StartXR("127.0.0.1", port, 16, 16), 1);
    }
    // Readers shut down first, then the window, and the relay library is released only after the
    // window is gone; the stored digest is cleared after it.
    void TearDown() override
    {
        readers.clear();
        RelayServerDevsim::TearDown();
        XR_Release();
        g_szLoginPsw[0] = 0;
    }
    Reader& AddReader()
    {
        readers.push_back(std::make_unique<Reader>());
        return *readers.back();
    }
    int port = 0;
    std::vector<std::unique_ptr<Reader>> readers;
};

// Admin with the lower-cased digest is accepted, so the name and the digest are compared without
// regard to case; a wrong digest and another user are refused.
TEST_F(RelayServerNodes, LoginsFollowTheOperatorAndListsCarryTheChannels)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    std::string lowerDigest = kDigest;
    for (char& c : lowerDigest)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        const char* user;
        const char* digest;
        bool accepted;
    } cases[] = {
        {"Admin", lowerDigest.c_str(), true},
        {"admin", "00000000000000000000000000000000", false},
        {"guest", kDigest, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        Reader& r = AddReader();
        EXPECT_EQ(r.Login(port, c.user, c.digest) > 0, c.accepted);
    }
    // The first reader is the only one accepted, so its node handle is used for the list.
    Reader& r = *readers.front();
    ASSERT_EQ(r.lib->InviteDeviceList(r.node), 1);
    const XrGot* list = r.win.Wait(WM_XR_DEVICE_LIST_RSP, 0, 10000);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->items.size(), 1u);
    EXPECT_STREQ(list->items[0].szDevName, "Gate");
    EXPECT_STREQ(list->items[0].szOwnerMac, kOwnMac);
    EXPECT_EQ(list->items[0].nState, kRelayItemOnline);

    // An empty list still answers.
    std::list<DevInfoRecord> kept;
    // The device list is swapped out for one request and swapped back before the asserts, so the
    // saved camera is restored even if the answer is missing.
    kept.swap(g_lstDevInfo);
    ASSERT_EQ(r.lib->InviteDeviceList(r.node), 1);
    list = r.win.Wait(WM_XR_DEVICE_LIST_RSP, 1, 10000);
    kept.swap(g_lstDevInfo);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->items.empty());

    // While an upstream node relays a node of its own, nobody logs in.
    AddNode(7, "Depot", {Item(3, "10.9.0.2", "Sub", kNodeMac, 0, 1)});
    EXPECT_EQ(AddReader().Login(port, "admin", kDigest), 0);
}

TEST_F(RelayServerNodes, ThreeReadersShareOnePullThatEndsAfterTheLast)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    // All three readers ask for the main stream of the same camera, stream 1 and channel 0.
    for (int i = 0; i < 3; ++i) {
        Reader& r = AddReader();
        ASSERT_GT(r.Login(port, "admin", kDigest), 0);
        r.Watch(key, 1, 0);
    }
    for (auto& r : readers) {
        const XrGot* ans = r->win.Wait(WM_XR_VIDEO_RSP, 0, 15000);
        ASSERT_NE(ans, nullptr);
        const XrVideoAnswer a = ans->As<XrVideoAnswer>();
        EXPECT_STREQ(a.video.szCodec, "H264");
        EXPECT_GT(a.video.nWidth, 0);
    }
    // At least 25 frames each, to show that every reader is served and not only the first.
    ASSERT_TRUE(WaitFor([&] {
        for (auto& r : readers)
            if (r->frames < 25)
                return false;
        return true;
    }, 15000)) << "every reader gets frames";
    EXPECT_EQ(RtspClients(), 1) << "one camera session for three readers";
    CRtspEvents* e1 = Cam()->pRtspEvent1;
    EXPECT_NE(e1->m_lStreamId.load(), 0);

    // One leaves; the others go on.
    readers[0]->lib->InviteCloseDeviceVideo(readers[0]->node, key.c_str(), 1, 0);
    // The others must keep getting frames after one leaves, 25 more each, which shows the shared
    // pull was not closed.
    const int f1 = readers[1]->frames, f2 = readers[2]->frames;
    ASSERT_TRUE(WaitFor([&] { return readers[1]->frames > f1 + 25 && readers[2]->frames > f2 + 25; }, 15000));
    EXPECT_NE(e1->m_lStreamId.load(), 0);
    EXPECT_TRUE(HasSession(e1));

    // After the last reader the relay-only pull ends.
    readers[1]->lib->InviteCloseDeviceVideo(readers[1]->node, key.c_str(), 1, 0);
    readers[2]->lib->InviteCloseDeviceVideo(readers[2]->node, key.c_str(), 1, 0);
    ASSERT_TRUE(WaitFor([&] { return e1->m_lStreamId.load() == 0; }, 10000));
    EXPECT_FALSE(HasSession(e1));
    EXPECT_TRUE(WaitFor([&] { return RtspClients() == 0; }, 10000));
}

TEST_F(RelayServerNodes, ShownStreamStaysAfterItsReaderAndForeignKeysAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    // The camera is shown in window 0 before any reader joins, so the pull belongs to the window.
    ASSERT_EQ(dlg->m_pVideoManagerDlg->AddWatch(0, Cam(), 1, 0, 0, 1, 0, 1), 0);
    ASSERT_TRUE(WaitFor([&] { return RtspClients() == 1; }, 15000));
    Reader& r = AddReader();
    ASSERT_GT(r.Login(port, "admin", kDigest), 0);

    r.Watch(std::string(kNodeMac) + ":127.0.0.93", 1, 0);
    const XrGot* refused = r.win.Wait(WM_XR_VIDEO_RSP, 0, 10000);
    ASSERT_NE(refused, nullptr);
    // A refused video request still answers, with an empty codec.
    EXPECT_EQ(refused->As<XrVideoAnswer>().video.szCodec[0], 0) << "a foreign MAC is refused";

    r.Watch(key, 1, 0);
    ASSERT_TRUE(WaitFor([&] { return r.frames >= 25; }, 15000));
    EXPECT_EQ(RtspClients(), 1) << "the reader joins the shown pull";
    CRtspEvents* shown = nullptr;
    // The event carrying the reader's session is the one the window's pull uses.
    for (CRtspEvents* e : {Cam()->pRtspEvent1, Cam()->pRtspEvent2})
        if (HasSession(e))
            shown = e;
    ASSERT_NE(shown, nullptr);
    const int id = shown->m_lStreamId;
    r.lib->InviteCloseDeviceVideo(r.node, key.c_str(), 1, 0);
    ASSERT_TRUE(WaitFor([&] { return !HasSession(shown); }, 10000));
    EXPECT_EQ(shown->m_lStreamId.load(), id) << "the shown stream stays";
    EXPECT_EQ(RtspClients(), 1);

    // PTZ through the library reaches the camera as its text.
    r.lib->SetPtzDirection(r.node, key.c_str(), 1, 0, 1, 3, 4);
    const std::string up = "<xml>" + std::string(8, '\t') + "   <cmd>up</cmd>" + std::string(8, '\t') +
                            "   <panspeed>3</panspeed>" + std::string(8, '\t') + "   <tiltspeed>4</tiltspeed>" +
                            std::string(8, '\t') + "   </xml>";
    ASSERT_TRUE(WaitFor([&] { return !Ptz().empty(); }, 10000));
    EXPECT_EQ(Ptz().back(), up);
}

} // namespace
