// The main window's device messages as they arrive: NVR channel lists that grow and shrink the
// channel records (removed ones leave no item behind in the trees that showed them), channel-state
// texts, the status codes of the command channel per device kind, stream states, and alarms for
// devices that exist or were removed.
#include "MainWndTestEnv.h"

#include "app/Globals.h"
#include "app/Settings.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/devlink/DevLinkMessages.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkObjects.h"
#include "devices/DevTree.h"
#include "devices/DeviceListDlg.h"
#include "liveview/RtspEvents.h"
#include "mainwnd/OrvaneDlg.h"

#include <QCoreApplication>
#include <QTreeWidgetItemIterator>
#include <cstring>
#include <gtest/gtest.h>

namespace {

DevInfoRecord* Find(const char* name)
{
    for (auto& r : g_lstDevInfo)
        if (std::strcmp(r.DevName, name) == 0)
            return &r;
    return nullptr;
}

std::vector<std::string> Names()
{
    std::vector<std::string> n;
    for (auto& r : g_lstDevInfo)
        n.push_back(r.DevName);
    return n;
}

char* Text(const char* s)
{
    char* t = new char[std::strlen(s) + 1];
    std::strcpy(t, s);
    return t;
}

class DeviceEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoginType = 0;
        g_nCurPage = 0;
        g_bShowChannels = 1;
        g_pDevLinkCtrl = new CDevLinkCtrl;
        g_pDevLinkCtrl->SetAudioSource(nullptr);
        g_pStreamFetchCtrl = new CStreamFetchCtrl;
        DevGroupInfoRecord g{};
        CopyText(g.GroupName, "Default");
        g_lstDevGroupInfo.push_back(g);
        dlg = std::make_unique<COrvaneDlg>();
        dlg->MapDeviceMessages();
        panel = new CDeviceListDlg(dlg.get());
        panel->Create();
        dlg->m_pDeviceListDlg = panel;
    }
    void TearDown() override
    {
        dlg.reset();
        for (auto* s : g_lstRecSchemeInfo)
            delete s;
        g_lstRecSchemeInfo.clear();
        for (auto& r : g_lstDevInfo) {
            g_pStreamFetchCtrl->Unadvise(r.pRtspEvent1);
            g_pStreamFetchCtrl->Unadvise(r.pRtspEvent2);
            delete r.pRtspEvent1;
            delete r.pRtspEvent2;
        }
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
        delete g_pDevLinkCtrl;
        delete g_pStreamFetchCtrl;
        g_pDevLinkCtrl = nullptr;
        g_pStreamFetchCtrl = nullptr;
    }
    DevInfoRecord& Add(int type, const char* id, const char* name, int link, int channel = 0)
    {
        DevInfoRecord r;
        r.DevType = type;
        CopyText(r.DevId, id);
        CopyText(r.DevName, name);
        CopyText(r.GroupName, "Default");
        CopyText(r.IPAddr, "127.0.0.99");
        r.PtzPort = 1;
        r.lDevLinkId = link;
        r.CurNVRChannel = channel;
        r.pRtspEvent1 = new CRtspEvents(nullptr, g_pStreamFetchCtrl);
        r.pRtspEvent2 = new CRtspEvents(nullptr, g_pStreamFetchCtrl);
        g_pStreamFetchCtrl->Advise(r.pRtspEvent1);
        g_pStreamFetchCtrl->Advise(r.pRtspEvent2);
        g_lstDevInfo.push_back(r);
        return g_lstDevInfo.back();
    }
    // An NVR with `n` channel records behind it.
    void AddNvr(const char* id, int link, int n)
    {
        Add(4, id, "NVR", link).NVRChannels = n;
        for (int c = 1; c <= n; ++c)
            Add(4, id, ("Channel-" + std::to_string(c)).c_str(), link, c);
    }
    void Post(UINT msg, WPARAM w, LPARAM l, MsgRecord lRec = {})
    {
        ASSERT_TRUE(PostMessage(dlg->GetSafeHwnd(), msg, w, l, {}, lRec));
        // The message, then the icon redraw it asked for.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    void PostText(UINT msg, int id, const char* text)
    {
        char* t = Text(text);
        Post(msg, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(t), OwnArray(t));
    }

    TempAppFolder folder;
    std::unique_ptr<COrvaneDlg> dlg;
    CDeviceListDlg* panel = nullptr;
};

TEST_F(DeviceEvents, ChannelListGrowsAndShrinksWithoutDanglingItems)
{
    AddNvr("NVR-A", 7, 4);
    Add(1, "CAM", "Cam", 8);
    PostText(WM_NVR_CHANNEL_LIST, 7, "8");
    EXPECT_EQ(Names(), (std::vector<std::string>{"NVR", "Channel-1", "Channel-2", "Channel-3", "Channel-4", "Channel-5",
                                                  "Channel-6", "Channel-7", "Channel-8", "Cam"}));
    EXPECT_EQ(Find("NVR")->NVRChannels, 8);
    EXPECT_EQ(Find("NVR")->Online, 1);
    DevInfoRecord* ch6 = Find("Channel-6");
    EXPECT_EQ(ch6->Online, 0);
    EXPECT_EQ(ch6->CurNVRChannel, 6);
    EXPECT_NE(ch6->pRtspEvent1, nullptr);
    EXPECT_NE(ch6->pRtspEvent1, Find("NVR")->pRtspEvent1);
    EXPECT_GT(ch6->lDevLinkId, 0);
    // The panel's tree shows the new channels.
    int shown = 0;
    for (QTreeWidgetItemIterator it(&panel->m_tree); *it; ++it)
        shown += CDevTree::GetItemRecord(*it) == ch6;
    EXPECT_EQ(shown, 1);

    // A record scheme lists channels 5 and 6; the panel shows the scheme tree, then the NVR
    // reports 4 channels: the records go, the items that showed them find nothing.
    auto* scheme = new RecSchemeInfo;
    CopyText(scheme->SchemeName, "Night");
    scheme->lstDev.push_back(*Find("Channel-5"));
    scheme->lstDev.push_back(*Find("Channel-6"));
    g_lstRecSchemeInfo.push_back(scheme);
    QTreeWidget schemeTree;
    CDevTree::GetInstance()->InitRecStrategyTree(&schemeTree);
    std::vector<QTreeWidgetItem*> schemeItems;
    for (QTreeWidgetItemIterator it(&schemeTree); *it; ++it)
        if (CDevTree::GetItemRecord(*it))
            schemeItems.push_back(*it);
    ASSERT_EQ(schemeItems.size(), 2u);
    Find("Channel-6")->bWatching = 1;

    PostText(WM_NVR_CHANNEL_LIST, 7, "4");
    EXPECT_EQ(Names(), (std::vector<std::string>{"NVR", "Channel-1", "Channel-2", "Channel-3", "Channel-4", "Cam"}));
    EXPECT_EQ(Find("NVR")->NVRChannels, 4);
    for (QTreeWidgetItem* item : schemeItems)
        EXPECT_EQ(CDevTree::GetItemRecord(item), nullptr);
    for (QTreeWidgetItemIterator it(&panel->m_tree); *it; ++it)
        EXPECT_NE((*it)->text(0), QStringLiteral("Channel-5"));
    // The panel's click on a stale item reaches the main window without a record.
    DevInfoRecord* routed = reinterpret_cast<DevInfoRecord*>(1);
    DeviceListRouteTable().OnDevTreeSelDevice = [&](DevInfoRecord* d) { routed = d; };
    panel->OnClickItem(schemeItems[0]);
    DeviceListRouteTable() = DeviceListRoutes{};
    EXPECT_EQ(routed, nullptr);

    // The same count again changes nothing; text that is no positive number or absurdly large
    // leaves the channels alone.
    for (const char* text : {"4", "0", "-3", "abc", "100000"}) {
        PostText(WM_NVR_CHANNEL_LIST, 7, text);
        EXPECT_EQ(g_lstDevInfo.size(), 6u) << text;
    }
    // An unknown link is dropped; its text is still freed.
    PostText(WM_NVR_CHANNEL_LIST, 99, "16");
    EXPECT_EQ(g_lstDevInfo.size(), 6u);
}

TEST_F(DeviceEvents, ChannelStateTexts)
{
    AddNvr("NVR-A", 7, 4);
    struct Case {
        const char* text;
        std::vector<int> states;  // channels 1..4 after the text
    } cases[] = {
        {"1111", {1, 1, 1, 1}},
        {"10", {1, 0, 0, 0}},       // shorter than the channel count: the rest are offline
        {"1x21", {1, 0, 2, 1}},     // not a digit counts 0; other digits are taken as their value
        {"0000011111", {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        PostText(WM_NVR_CHANNEL_STATE, 7, c.text);
        std::vector<int> got;
        for (int ch = 1; ch <= 4; ++ch)
            got.push_back(Find(("Channel-" + std::to_string(ch)).c_str())->Online);
        EXPECT_EQ(got, c.states) << c.text;
        EXPECT_STREQ(Find("NVR")->szNvrChannelState, c.text);
        EXPECT_EQ(Find("NVR")->Online, 1);
    }
    // A repeated text changes nothing, even when a record changed meanwhile.
    Find("Channel-1")->Online = 1;
    PostText(WM_NVR_CHANNEL_STATE, 7, "0000011111");
    EXPECT_EQ(Find("Channel-1")->Online, 1);
    // Offline code 3 clears the stored text and every channel: the same text applies again.
    Post(WM_DEVICE_STATUS, 7, 3);
    EXPECT_EQ(Find("NVR")->Online, 0);
    EXPECT_EQ(Find("Channel-1")->Online, 0);
    EXPECT_STREQ(Find("NVR")->szNvrChannelState, "");
    PostText(WM_NVR_CHANNEL_STATE, 7, "1111");
    EXPECT_EQ(Find("Channel-4")->Online, 1);
    // Stream state 6 of the NVR's stream: offline with its channels.
    char* id = Text("NVR-A");
    Post(WM_RTSP_DEVICE_STATE, reinterpret_cast<WPARAM>(id), 6, {});
    delete[] id;
    EXPECT_EQ(Find("NVR")->Online, 0);
    EXPECT_EQ(Find("Channel-2")->Online, 0);
    // Code 5 marks the NVR unreachable.
    Post(WM_DEVICE_STATUS, 7, 5);
    EXPECT_EQ(Find("NVR")->Online, -1);
}

TEST_F(DeviceEvents, StatusCodesPerKind)
{
    DevInfoRecord& cam = Add(1, "C1", "Cam", 11);
    DevInfoRecord& cloud = Add(1, "C2", "CloudCam", 12);
    cloud.nPltDev = 1;
    Add(0, "D1", "DVS-Stream1", 13);
    Add(0, "D1", "DVS-Stream2", 0);
    Add(2, "DEC", "Decoder", 14);
    panel->RefreshTree();

    struct Case {
        int link, code;
        const char* name;
        int online;
    } cases[] = {
        {11, 4, "Cam", 1},          {11, 3, "Cam", 0},          {11, 4, "Cam", 1},     {11, 5, "Cam", -1},
        {13, 4, "DVS-Stream2", 1},  {13, 2, "DVS-Stream1", 0},  {14, 4, "Decoder", 1}, {14, 9, "Decoder", 1},
        {12, 4, "CloudCam", 1},
        // A cloud-platform camera keeps its state on code 2 and is switched to P2P access.
        {12, 2, "CloudCam", 1},
        {12, 5, "CloudCam", -1},
    };
    for (const auto& c : cases) {
        Post(WM_DEVICE_STATUS, static_cast<WPARAM>(c.link), c.code);
        EXPECT_EQ(Find(c.name)->Online, c.online) << c.name << " code " << c.code;
    }
    EXPECT_EQ(Find("DVS-Stream1")->Online, 0);
    EXPECT_EQ(cloud.UseP2P, 1);
    EXPECT_EQ(cloud.VisitMod, 3);
    EXPECT_EQ(cam.UseP2P, 0);
    // The tree shows the unreachable camera as such.
    int image = -1;
    for (QTreeWidgetItemIterator it(&panel->m_tree); *it; ++it)
        if (CDevTree::GetItemRecord(*it) == &cam)
            image = CDevTree::GetItemImage(*it);
    EXPECT_EQ(image, ICON_UNREACHABLE);
    // A status for no record changes nothing.
    Post(WM_DEVICE_STATUS, 77, 4);
    // Broadcast: asked, started, failed.
    cam.nBroadcastStatus = 1;
    Post(WM_DEVICE_STATUS, 11, 6);
    EXPECT_EQ(cam.nBroadcastStatus, 2);
    Post(WM_DEVICE_STATUS, 11, 7);
    EXPECT_EQ(cam.nBroadcastStatus, 0);
}

TEST_F(DeviceEvents, AlarmsFindTheirDeviceOrAreDropped)
{
    Add(1, "C1", "Cam", 11);
    struct Case {
        int kind, link;
        const char* devId;
    } cases[] = {{0, 11, ""}, {1, 0, "C1"}, {2, 0, "127.0.0.99"}, {0, 55, ""}, {7, 0, ""}};
    for (const auto& c : cases) {
        auto* src = new AlarmSourceRecord{};
        src->nKind = c.kind;
        src->lDevLinkId = c.link;
        CopyText(src->szDevId, c.devId);
        CopyText(src->szAddress, c.devId);
        auto* alarm = static_cast<AlarmInfoRecord*>(std::calloc(1, sizeof(AlarmInfoRecord)));
        alarm->nAlarmType = 14;
        // Both records belong to the message: ASan finds any that is not freed or freed twice.
        ASSERT_TRUE(PostMessage(dlg->GetSafeHwnd(), WM_DEVICE_ALARM, reinterpret_cast<WPARAM>(src),
                                reinterpret_cast<LPARAM>(alarm), OwnNew(src), OwnMalloc(alarm)));
        QCoreApplication::processEvents();
    }
    // Without the record-schedule thread no alarm-record flag is set.
    EXPECT_EQ(Find("Cam")->nMotionAlarmCode, 0);
}

} // namespace
