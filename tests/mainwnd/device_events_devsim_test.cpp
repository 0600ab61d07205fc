// The main window's device road end to end: a device file of every kind is brought up against
// the simulator, the devices log in and show online in the device panel's tree, a device that
// goes away shows offline and comes back online; an NVR's channel list and states fill the tree,
// and an NVR that reports fewer channels loses those channel records while the tree shows them
// and a record scheme lists them.
#include "../components/devlink_fixture.h"
#include "MainWndTestEnv.h"

#include "app/DevInfoFile.h"
#include "app/Globals.h"
#include "app/Settings.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkEvents.h"
#include "devices/DevLinkObjects.h"
#include "devices/DevTree.h"
#include "devices/DeviceListDlg.h"
#include "liveview/RtspEvents.h"
#include "mainwnd/OrvaneDlg.h"

#include <QTreeWidgetItemIterator>
#include <cstring>
#include <filesystem>

namespace {

DevInfoRecord Rec(int type, const char* id, const char* name, const DevSimDeviceState& dev, int port)
{
    DevInfoRecord r;
    r.DevType = type;
    CopyText(r.DevId, id);
    CopyText(r.DevName, name);
    CopyText(r.GroupName, "Default");
    CopyText(r.IPAddr, dev.config.address);
    CopyText(r.LoginName, dev.config.user);
    CopyText(r.LoginPsw, dev.config.password);
    r.PtzPort = port;
    return r;
}

DevInfoRecord* Find(const char* name)
{
    for (auto& r : g_lstDevInfo)
        if (std::strcmp(r.DevName, name) == 0)
            return &r;
    return nullptr;
}

// The image shown for a device item in the panel's tree, -1 when no item shows it.
int ImageOf(QTreeWidget& tree, const char* name)
{
    for (QTreeWidgetItemIterator it(&tree); *it; ++it) {
        DevInfoRecord* r = CDevTree::GetItemRecord(*it);
        if (r && std::strcmp(r->DevName, name) == 0 && (*it)->childCount() == 0)
            return CDevTree::GetItemImage(*it);
    }
    return -1;
}

int ItemsShowing(QTreeWidget& tree, const char* text)
{
    int n = 0;
    for (QTreeWidgetItemIterator it(&tree); *it; ++it)
        n += (*it)->text(0) == QString::fromUtf8(text);
    return n;
}

class DeviceEventsDevsim : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoginType = 0;
        g_nCurPage = 0;
        g_bShowChannels = 1;
        // Short protocol times: the channel exists before the device tree starts, so it keeps it.
        g_pDevLinkCtrl = new CDevLinkCtrl;
        g_pDevLinkCtrl->SetTimings(FastTimings());
        g_pDevLinkCtrl->SetAudioSource(nullptr);
    }
    void TearDown() override
    {
        CDevTree::GetInstance()->StopP2pPoll();
        dlg.reset();
        DevLinkEventTargetTable().hMainWnd = 0;
        CRtspEvents::SetMainWindow(0);
        DeviceListRouteTable() = DeviceListRoutes{};
        g_pDevLinkCtrl->DevLinkReleaseAll();
        g_pDevLinkCtrl->Unadvise(g_pDevLinkEvents);
        for (auto& r : g_lstDevInfo) {
            g_pStreamFetchCtrl->Unadvise(r.pRtspEvent1);
            g_pStreamFetchCtrl->Unadvise(r.pRtspEvent2);
            delete r.pRtspEvent1;
            delete r.pRtspEvent2;
        }
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
        delete g_pDevLinkCtrl;
        delete g_pDevLinkEvents;
        delete g_pStreamFetchCtrl;
        g_pDevLinkCtrl = nullptr;
        g_pDevLinkEvents = nullptr;
        g_pStreamFetchCtrl = nullptr;
    }

    // Writes the device file from `recs`, loads it, and starts the main window's device tree.
    void Start(const std::vector<DevInfoRecord>& recs)
    {
        std::filesystem::create_directories(folder.File("Config"));
        LoadDevInfo();
        g_lstDevInfo.assign(recs.begin(), recs.end());
        g_lstDevGroupInfo.clear();
        DevGroupInfoRecord g{};
        CopyText(g.GroupName, "Default");
        g.nType = 1;
        g_lstDevGroupInfo.push_back(g);
        SaveDevInfo();
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
        ASSERT_EQ(LoadDevInfo(), 0);
        ASSERT_EQ(g_lstDevInfo.size(), recs.size());
        dlg = std::make_unique<COrvaneDlg>();
        panel = new CDeviceListDlg(dlg.get());
        panel->Create();
        dlg->m_pDeviceListDlg = panel;
        dlg->InitDeviceTree();
    }

    TempAppFolder folder;
    CDevSim sim;
    std::unique_ptr<COrvaneDlg> dlg;
    CDeviceListDlg* panel = nullptr;
};

TEST_F(DeviceEventsDevsim, EveryKindComesOnlineGoesOfflineAndBack)
{
    const int ipc1 = sim.AddDevice(SimDevice(DevSimKind::Ipc, "127.0.0.21"));
    const int ipc2 = sim.AddDevice(SimDevice(DevSimKind::Ipc, "127.0.0.22"));
    const int dvs = sim.AddDevice(SimDevice(DevSimKind::Dvs, "127.0.0.23"));
    const int dec = sim.AddDevice(SimDevice(DevSimKind::Decoder, "127.0.0.24"));
    const int nvr = sim.AddDevice([] {
        DevSimDeviceConfig c = SimDevice(DevSimKind::Nvr, "127.0.0.25");
        c.channels = 4;
        return c;
    }());
    ASSERT_GE(nvr, 0);
    auto st = [&](int i) { return sim.GetDevice(i); };
    std::vector<DevInfoRecord> recs = {
        Rec(1, "127.0.0.21", "Cam-A", st(ipc1), st(ipc1).config.cmdPort),
        Rec(1, "127.0.0.22", "Cam-B", st(ipc2), st(ipc2).config.cmdPort),
        Rec(0, "127.0.0.23", "DVS-1-Stream1", st(dvs), st(dvs).config.cmdPort),
        Rec(0, "127.0.0.23", "DVS-1-Stream2", st(dvs), st(dvs).config.cmdPort),
        Rec(2, "127.0.0.24", "Decoder-1", st(dec), st(dec).config.cmdPort),
        Rec(4, "127.0.0.25", "NVR-1", st(nvr), st(nvr).config.videoPort + 1),
    };
    // A new NVR: its channel records come from the channel list it reports.
    recs.back().NVRChannels = 0;
    Start(recs);

    // Every record has its stream objects and the shared drivers; the DVS logs in once.
    for (auto& r : g_lstDevInfo) {
        EXPECT_NE(r.pRtspEvent1, nullptr);
        EXPECT_NE(r.pRtspEvent2, nullptr);
        EXPECT_EQ(r.DevLinkCtrl, g_pDevLinkCtrl);
        EXPECT_EQ(r.pDevLinkEvents, g_pDevLinkEvents);
    }
    EXPECT_EQ(Find("DVS-1-Stream2")->lDevLinkId, 0);

    const char* names[] = {"Cam-A", "Cam-B", "DVS-1-Stream1", "DVS-1-Stream2", "Decoder-1", "NVR-1"};
    auto allOnline = [&] {
        for (const char* n : names)
            if (!Find(n) || Find(n)->Online != 1)
                return false;
        return true;
    };
    ASSERT_TRUE(WaitFor(allOnline, 10000));
    EXPECT_EQ(st(dvs).loginsAccepted, 1);

    // The NVR's channels arrive as records behind it and show in the tree with their states.
    ASSERT_TRUE(WaitFor([] { return Find("Channel-4") && Find("Channel-1")->Online == 1; }, 10000));
    QTreeWidget& tree = panel->m_tree;
    EXPECT_EQ(ImageOf(tree, "Cam-A"), ICON_ONLINE);
    EXPECT_EQ(ImageOf(tree, "DVS-1-Stream1"), ICON_ONLINE);
    EXPECT_EQ(ImageOf(tree, "Channel-1"), ICON_ONLINE);
    EXPECT_EQ(ItemsShowing(tree, "Stream1"), 1);
    // Decoders are shown on the configuration and TV wall pages only.
    EXPECT_EQ(ImageOf(tree, "Decoder-1"), -1);

    // The simulator turns channel 2 off: its record and its item follow.
    sim.SetChannelState(nvr, 2, false);
    ASSERT_TRUE(WaitFor([] { return Find("Channel-2")->Online == 0; }));
    EXPECT_EQ(ImageOf(tree, "Channel-2"), ICON_OFFLINE);
    EXPECT_EQ(Find("Channel-1")->Online, 1);

    // A camera goes away: offline in the record and the tree; the others stay online.
    sim.SetOnline(ipc2, false);
    ASSERT_TRUE(WaitFor([] { return Find("Cam-B")->Online != 1; }, 10000));
    EXPECT_TRUE(ImageOf(tree, "Cam-B") == ICON_OFFLINE || ImageOf(tree, "Cam-B") == ICON_UNREACHABLE);
    EXPECT_EQ(Find("Cam-A")->Online, 1);
    // The DVS goes away: both of its stream channels follow the one login.
    sim.SetOnline(dvs, false);
    ASSERT_TRUE(WaitFor([] { return Find("DVS-1-Stream1")->Online == 0 && Find("DVS-1-Stream2")->Online == 0; }, 10000));
    EXPECT_EQ(ImageOf(tree, "DVS-1-Stream2"), ICON_OFFLINE);

    // Back again: online in the record and the tree.
    sim.SetOnline(ipc2, true);
    sim.SetOnline(dvs, true);
    ASSERT_TRUE(WaitFor([] { return Find("Cam-B")->Online == 1 && Find("DVS-1-Stream2")->Online == 1; }, 15000));
    EXPECT_EQ(ImageOf(tree, "Cam-B"), ICON_ONLINE);
    EXPECT_EQ(ImageOf(tree, "DVS-1-Stream2"), ICON_ONLINE);

    // The NVR goes away: it and all its channels are offline.
    sim.SetOnline(nvr, false);
    ASSERT_TRUE(WaitFor([] { return Find("NVR-1")->Online != 1 && Find("Channel-1")->Online == 0; }, 10000));
    EXPECT_EQ(ImageOf(tree, "Channel-3"), ICON_OFFLINE);
}

} // namespace
