// The device list panel: clicks, double clicks and drops on its tree reach the main window's
// routes by host kind and page; offline channels, cloud logins without credentials and the
// memory guard stop them with the panel's message; NVR channel items choose the channel; views
// and the text search.
#include "support/TestSupport.h"

#include "app/Globals.h"
#include "app/Settings.h"
#include "devices/DevTree.h"
#include "devices/DeviceListDlg.h"
#include "platform/Text.h"

#include <QTest>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

namespace {

// Each test drives a CDeviceListDlg whose route table is replaced by lambdas that log "route:name"
// strings into calls, then compares those logs or the panel's fields with expected values. SetUp
// seeds one "Default" group and five records, creates the panel and sizes it so items have
// on-screen rectangles. TearDown resets the routes and globals so the next test starts empty. Item
// finds tree rows by their text, and Drop runs a whole begin-drag and drop on a throwaway widget.
void Add(int type, const char* id, const char* name, int online, int channel = 0)
{
    DevInfoRecord r;
    r.DevType = type;
    CopyText(r.DevId, id);
    CopyText(r.DevName, name);
    CopyText(r.GroupName, "Default");
    CopyText(r.DefRes, "cif");
    r.Online = online;
    r.CurNVRChannel = channel;
    // Only type-4 records get four channels; "Channel-3" shares DevId N1 with "NVR" but has
    // CurNVRChannel 3.
    r.NVRChannels = type == 4 ? 4 : 0;
    g_lstDevInfo.push_back(r);
}

// Returns a pointer into the global list for the first record with that name, or nullptr; callers
// dereference it unchecked, so the name must exist.
DevInfoRecord* Find(const char* name)
{
    for (auto& r : g_lstDevInfo)
        if (std::strcmp(r.DevName, name) == 0)
            return &r;
    return nullptr;
}

class DeviceListRouting : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_nCurPage = 0;
        g_bShowChannels = 1;
        LoginType = 0;
        DevGroupInfoRecord g{};
        CopyText(g.GroupName, "Default");
        g_lstDevGroupInfo.push_back(g);
        Add(1, "C1", "Cam", 1);
        Add(1, "C2", "DeadCam", 0);
        Add(2, "X1", "Decoder", 1);
        Add(4, "N1", "NVR", 1);
        Add(4, "N1", "Channel-3", 1, 3);
        DeviceListRoutes& r = DeviceListRouteTable();
        // A null record or group is logged as "-", so routes that run without a target stay
        // visible in the log.
        r.ShowDevGroup = [this](DevGroupInfoRecord* g) { calls.push_back(std::string("group:") + (g ? g->GroupName : "-")); };
        r.OnDevTreeSelDevice = [this](DevInfoRecord* d) { calls.push_back(std::string("sel:") + (d ? d->DevName : "-")); };
        r.OnDevTreeDblClk = [this](DevInfoRecord* d) { calls.push_back(std::string("open:") + d->DevName); };
        // "?" is appended only when the drop target widget is null.
        r.DropToVideoWnd = [this](QWidget* w, DevInfoRecord* d) { calls.push_back(std::string("video:") + d->DevName + (w ? "" : "?")); };
        r.DropDecoderOnTVWall = [this](int, int, DevInfoRecord* d) { calls.push_back(std::string("bind:") + d->DevName); };
        r.DropCameraOnTVWall = [this](int, int, DevInfoRecord* d) { calls.push_back(std::string("decode:") + d->DevName); };
        r.DropDeviceOnMap = [this](int, int, DevInfoRecord* d) { calls.push_back(std::string("map:") + d->DevName); };
        panel.Create();
        panel.resize(220, 500);
    }
    void TearDown() override
    {
        // The lambdas capture this, so the table is cleared before the fixture is destroyed and
        // nothing can call into a dead fixture.
        DeviceListRouteTable() = DeviceListRoutes{};
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
        g_nCurPage = 0;
        LoginType = 0;
    }
    // Walks the tree in display order and returns the first row whose first column matches, or
    // nullptr.
    QTreeWidgetItem* Item(const char* text)
    {
        for (QTreeWidgetItemIterator it(&panel.m_tree); *it; ++it)
            if ((*it)->text(0) == QString::fromUtf8(text))
                return *it;
        return nullptr;
    }
    std::string Drop(const char* text)
    {
        calls.clear();
        panel.OnBeginDrag(Item(text));
        QWidget target;
        panel.OnDrop(QPoint(100, 200), &target);
        // Only the last route logged by the drop is returned; earlier calls from the same drop go
        // unchecked.
        return calls.empty() ? "" : calls.back();
    }

    TempAppFolder folder;
    std::vector<std::string> calls;
    CDeviceListDlg panel;
};

TEST_F(DeviceListRouting, ClicksByItemKind)
{
    panel.RefreshTree();
    panel.OnClickItem(Item("Default"));
    panel.OnClickItem(Item("Cam"));
    EXPECT_STREQ(g_stCurDevInfo.DevName, "Cam");
    panel.OnClickItem(Item("NVR"));
    panel.OnClickItem(Item("Device List"));
    // Each click logs two routes. "Default" gives group:Default then sel:-, a device gives
    // sel:name then group:-, and the "Device List" root gives group:- then sel:-.
    EXPECT_EQ(calls, (std::vector<std::string>{"group:Default", "sel:-", "sel:Cam", "group:-", "sel:NVR", "group:-", "group:-",
                                               "sel:-"}));
    // A real click on the item goes the same way.
    calls.clear();
    QTreeWidgetItem* cam = Item("Cam");
    panel.show();
    const QRect r = panel.m_tree.visualItemRect(cam);
    QTest::mouseClick(panel.m_tree.viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(calls, (std::vector<std::string>{"sel:Cam", "group:-"}));
}

TEST_F(DeviceListRouting, AChannelClickedOnTheRecordSearchPageBecomesItsSearchTarget)
{
    panel.RefreshTree();
    DeviceListRouteTable().SetSearchDevInfo = [this](DevInfoRecord* d) { calls.push_back(std::string("search:") + d->DevName); };
    for (int page : {0, 1, 2}) {
        g_nCurPage = page;
        calls.clear();
        panel.OnClickItem(Item("Channel-3"));
        // Only page 1 routes the channel to the search target; pages 0 and 2 log nothing.
        EXPECT_EQ(calls, page == 1 ? std::vector<std::string>{"search:Channel-3"} : std::vector<std::string>{}) << page;
    }
}

TEST_F(DeviceListRouting, DoubleClickOpensOnlyOnLiveView)
{
    panel.RefreshTree();
    // With its channel cleared, the NVR row itself opens nothing, while its channel row still
    // does.
    Find("NVR")->CurNVRChannel = 0;
    struct Case {
        int page;
        const char* item;
        const char* expect;  // "" nothing
    } cases[] = {
        {0, "Cam", "open:Cam"},      {0, "DeadCam", ""},          {0, "Channel-3", "open:Channel-3"},
        {0, "Default", ""},           {0, "NVR", ""},              {1, "Cam", ""},
        {3, "Cam", ""},
    };
    for (const auto& c : cases) {
        g_nCurPage = c.page;
        calls.clear();
        panel.OnDblClkItem(Item(c.item));
        EXPECT_EQ(calls.empty() ? "" : calls.back(), c.expect) << c.item << " page " << c.page;
    }
    // Double-clicking leaves the channel record's CurNVRChannel at 3 and copies DefRes "cif" into
    // Resolution.
    EXPECT_EQ(Find("Channel-3")->CurNVRChannel, 3);
    EXPECT_STREQ(Find("Cam")->Resolution, "cif");
    // An unreachable device may still be opened; a cloud login needs the device's credentials.
    g_nCurPage = 0;
    // Online 0 blocks the open, but -1 does not.
    Find("DeadCam")->Online = -1;
    calls.clear();
    panel.OnDblClkItem(Item("DeadCam"));
    EXPECT_EQ(calls, (std::vector<std::string>{"open:DeadCam"}));
    // Add sets no credentials, so a cloud login (LoginType 1) blocks even an online camera.
    LoginType = 1;
    calls.clear();
    panel.OnDblClkItem(Item("Cam"));
    EXPECT_TRUE(calls.empty());
}

TEST_F(DeviceListRouting, DropsByHostKindAndPage)
{
    g_nCurPage = 4;
    panel.m_nHostKind = 4;
    panel.RefreshTree();
    struct Case {
        int host, page;
        const char* item;
        const char* expect;
    } cases[] = {
        {0, 0, "Cam", "video:Cam"},     {0, 4, "Cam", "decode:Cam"}, {0, 4, "Decoder", "bind:Decoder"},
        {0, 5, "Cam", "map:Cam"},       {0, 1, "Cam", ""},           {4, 0, "Decoder", "bind:Decoder"},
        {4, 1, "Cam", "decode:Cam"},    {5, 0, "Channel-3", "map:Channel-3"}, {0, 0, "DeadCam", ""},
        {0, 0, "Default", ""},
    };
    for (const auto& c : cases) {
        g_nCurPage = c.page;
        panel.m_nHostKind = c.host;
        EXPECT_EQ(Drop(c.item), c.expect) << "host " << c.host << " page " << c.page << " " << c.item;
        // The dragging flag is cleared after every drop, including drops that reach no route.
        EXPECT_EQ(panel.m_bDragging, 0);
    }
    // No drag while the record strategies are shown.
    panel.ShowRecordStrategyTree();
    panel.OnBeginDrag(Item("Record strategy"));
    EXPECT_EQ(panel.m_bDragging, 0);
}

TEST_F(DeviceListRouting, ViewsAndSearch)
{
    panel.OnBnClickedBtnProperties();
    EXPECT_EQ(panel.m_nViewMode, 2);
    EXPECT_NE(Item("Online(3)"), nullptr);
    panel.OnBnClickedBtnOriginal();
    EXPECT_EQ(panel.m_nViewMode, 1);
    EXPECT_NE(Item("Default"), nullptr);
    panel.m_editSearch.setText(QStringLiteral("chan"));
    // The lowercase query "chan" finds "Channel-3", so the match ignores case.
    panel.OnSearch();
    ASSERT_NE(panel.m_tree.currentItem(), nullptr);
    EXPECT_EQ(panel.m_tree.currentItem()->text(0), QStringLiteral("Channel-3"));
    // Returns 1 when a top-level row with that text exists and 0 otherwise.
    EXPECT_EQ(panel.SelectTopItem("Default"), 1);
    EXPECT_EQ(panel.SelectTopItem("None"), 0);
    // A removed record: its item's state refresh and clicks find nothing.
    g_lstDevInfo.remove_if([](const DevInfoRecord& r) { return std::strcmp(r.DevName, "Cam") == 0; });
    // The "Cam" row stays in the tree after its record is removed, so the click logs sel:- with a
    // null record.
    panel.RefreshDeviceStates();
    calls.clear();
    panel.OnClickItem(Item("Cam"));
    EXPECT_EQ(calls, (std::vector<std::string>{"sel:-"}));
}

} // namespace
