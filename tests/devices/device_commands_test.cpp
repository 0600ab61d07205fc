// The device panel's context menus and commands: which popup opens by page, login and item;
// sort (byte order, channels and streams following their device, stream names in any language);
// move past a whole neighbouring device; delete-all of a group against simulated devices (the
// in-use question, every record gone, logins closed, stream objects released, scheme entries
// dropped and the scheme file written); the cloud rename refused while the cloud is not there.
#include "support/TestSupport.h"

#include "app/DevInfoFile.h"
#include "app/Globals.h"
#include "app/RecInfoFile.h"
#include "app/RecSchemeInfo.h"
#include "app/Settings.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkEvents.h"
#include "devices/DevLinkObjects.h"
#include "devices/DevTree.h"
#include "devices/DeviceHooks.h"
#include "devices/DeviceListDlg.h"
#include "devices/DeviceRemoval.h"
#include "devices/DlgModifyName.h"
#include "devsim/DevSim.h"
#include "liveview/RtspEvents.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "support/QtWait.h"
#include "ui/ResMsgDlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidgetItemIterator>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace {

// Builds one device record for the tests. The id also serves as the IP address, the login is fixed
// and the record starts online. Records sharing a DevId stand for one device, so an NVR and its
// channels, or an encoder's streams, are made by repeating the id. channel is the NVR channel
// number, 0 for the device record itself.
DevInfoRecord Rec(int type, const char* id, const char* name, const char* group, int channel = 0)
{
    DevInfoRecord r;
    r.DevType = type;
    CopyText(r.DevId, id);
    CopyText(r.DevName, name);
    CopyText(r.GroupName, group);
    CopyText(r.IPAddr, id);
    CopyText(r.LoginName, "admin");
    CopyText(r.LoginPsw, "pw");
    r.CurNVRChannel = channel;
    // Only type 4 records, the NVRs of these tests, get two channels; every other type gets none.
    r.NVRChannels = type == 4 ? 2 : 0;
    r.Online = 1;
    return r;
}

// Builds a group record; SetUp gives nType 1 to "Default" and 0 to "Office".
DevGroupInfoRecord Group(const char* name, int type)
{
    DevGroupInfoRecord g{};
    CopyText(g.GroupName, name);
    g.nType = type;
    return g;
}

// Device names in list order, the order that the sort, move and delete assertions compare.
std::vector<std::string> Names()
{
    std::vector<std::string> out;
    for (const DevInfoRecord& r : g_lstDevInfo)
        out.push_back(r.DevName);
    return out;
}

// Fixture around one device panel over the global lists. No popup is ever tracked on screen:
// m_fnTrackPopup records the action texts into popup and returns chosen as the picked command, so
// a command runs only when Command has set chosen first.
class DeviceCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The save functions write under Config in the temporary folder, so that directory must
        // exist before any command saves.
        std::filesystem::create_directories(folder.File("Config"));
        StringTable::UseBuiltInTable(false);
        LoginType = 0;
        // Page 3 with sub-page 0 is the configuration centre's device page, where group and device
        // menus open; WhichMenuOpens changes these to reach the other menus.
        g_nCurPage = 3;
        g_nCfgPage = 0;
        g_bShowChannels = 1;
        // The records these loads read are dropped by the clear below; each test fills the lists
        // itself.
        LoadDevInfo();
        LoadDevInfo();
        LoadRecInfo();
        g_lstDevInfo.clear();
        // Every test starts with no devices and these two groups.
        g_lstDevGroupInfo = {Group("Default", 1), Group("Office", 0)};
        panel.Create();
        panel.resize(220, 600);
        // Commands ask for a tree refresh through this hook. Counting here lets the tests require
        // exactly one refresh per command, and rebuilding keeps current the items that the next
        // right click looks up.
        GetDeviceHooks().RefreshDevTree = [this]() {
            ++refreshes;
            panel.RefreshTree();
        };
        // Each menu's action texts are kept for the caller, and chosen (0 unless Command set it)
        // is returned as the command the user picked.
        panel.m_fnTrackPopup = [this](QMenu* menu, const QPoint&) {
            popup.clear();
            for (QAction* a : menu->actions())
                popup.push_back(a->text().toStdString());
            return chosen;
        };
    }
    // The hooks are reset first because they capture this and, in DeleteAll, locals of a finished
    // test, so nothing may call them during the releases below.
    void TearDown() override
    {
        GetDeviceHooks() = DeviceHooks{};
        // Links are released and the event sink unadvised while the controllers still exist; they
        // are deleted further down.
        if (g_pDevLinkCtrl) {
            g_pDevLinkCtrl->DevLinkReleaseAll();
            g_pDevLinkCtrl->Unadvise(g_pDevLinkEvents);
        }
        // Each record's stream objects are retired and then flushed, so none is left queued when
        // the records are cleared.
        for (auto& r : g_lstDevInfo)
            RetireStreamObjects(r);
        FlushRetiredStreamObjects();
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
        // The scheme list holds raw pointers that the tests allocate with new, so each one is
        // deleted here.
        for (RecSchemeInfo* s : g_lstRecSchemeInfo)
            delete s;
        g_lstRecSchemeInfo.clear();
        delete g_pDevLinkCtrl;
        delete g_pDevLinkEvents;
        delete g_pStreamFetchCtrl;
        // Nulled so the next test's SetUp and TearDown see no controller.
        g_pDevLinkCtrl = nullptr;
        g_pDevLinkEvents = nullptr;
        g_pStreamFetchCtrl = nullptr;
        // The page globals are put back after each test, because WhichMenuOpens and the cloud
        // rename test change them.
        g_nCurPage = 0;
        g_nCfgPage = -1;
        LoginType = 0;
    }
    // Returns the first item in tree order whose first-column text matches exactly, or nullptr.
    // With duplicate texts the earlier item wins.
    QTreeWidgetItem* Item(const char* text)
    {
        for (QTreeWidgetItemIterator it(&panel.m_tree); *it; ++it)
            if ((*it)->text(0) == QString::fromUtf8(text))
                return *it;
        return nullptr;
    }
    // A right click on the item of that text; the popup's command texts, empty for none.
    std::vector<std::string> RightClick(const char* text)
    {
        popup.clear();
        QTreeWidgetItem* item = Item(text);
        // A missing item fails the test but still returns the empty popup.
        EXPECT_NE(item, nullptr) << text;
        if (item)
            panel.OnRClickTree(panel.m_tree.visualItemRect(item).center());
        return popup;
    }
    // Selects an item and runs a command of its popup.
    void Command(const char* text, UINT id)
    {
        // Set before the click so the popup tracker returns it, and reset afterwards so a later
        // RightClick only reads the menu.
        chosen = id;
        RightClick(text);
        chosen = 0;
    }

    // Declared before the panel so the folder outlives it.
    TempAppFolder folder;
    CDeviceListDlg panel;
    // Counts RefreshDevTree calls; tests reset it just before the command they measure.
    int refreshes = 0;
    // Action texts of the last popup, in menu order.
    std::vector<std::string> popup;
    // The command id the popup tracker returns; 0 picks nothing.
    UINT chosen = 0;
};

// Command ids returned from the popup tracker. They must equal the ids the panel gives its menu
// actions, or Command runs nothing.
constexpr UINT kSortUp = 32887, kSortDown = 32888, kDeleteAll = 32889, kMoveUp = 32895, kMoveDown = 32896, kRename = 32898;

} // namespace

// The menu follows the page, the configuration sub-page, the login type and the item kind. Groups
// and devices get menus on the device page, while the channel item and the root item get none
// here.
TEST_F(DeviceCommands, WhichMenuOpens)
{
    // Channel-1 repeats the NVR's id with channel 1, so it shows as a channel of Nvr.
    g_lstDevInfo = {Rec(1, "c1", "Cam", "Office"), Rec(4, "n1", "Nvr", "Office"), Rec(4, "n1", "Channel-1", "Office", 1),
                    Rec(2, "d1", "Dec", "Default")};
    panel.RefreshTree();
    const std::vector<std::string> none;
    const std::vector<std::string> group{"Sort Ascending", "Sort Descending", "Delete All"};
    const std::vector<std::string> device{"Move Up", "Move Down"};
    const std::vector<std::string> rename{"Modify Alias"};
    const std::vector<std::string> autoplay{"Auto play the group's device"};
    // The configuration centre's device page.
    EXPECT_EQ(RightClick("Office"), group);
    EXPECT_EQ(RightClick("Cam"), device);
    EXPECT_EQ(RightClick("Nvr"), device);
    EXPECT_EQ(RightClick("Channel-1"), none);
    EXPECT_EQ(RightClick("Dec"), device);
    EXPECT_EQ(RightClick("Device List"), none);
    // Another configuration sub-page, another main page: none.
    g_nCfgPage = 1;
    EXPECT_EQ(RightClick("Cam"), none);
    g_nCurPage = 2;
    g_nCfgPage = 0;
    EXPECT_EQ(RightClick("Office"), none);
    // The live page: a group item with children.
    g_nCurPage = 0;
    EXPECT_EQ(RightClick("Office"), autoplay);
    EXPECT_EQ(panel.m_hCurGroupItem, Item("Office"));
    EXPECT_EQ(RightClick("Cam"), none);
    // A cloud login on the live page: the rename, not on a group or an NVR channel.
    LoginType = 1;
    EXPECT_EQ(RightClick("Office"), none);
    EXPECT_EQ(g_strRenameItemText, "Office");
    EXPECT_EQ(RightClick("Channel-1"), none);
    EXPECT_EQ(RightClick("Nvr"), rename);
    EXPECT_EQ(RightClick("Cam"), rename);
    EXPECT_EQ(g_strRenameItemText, "Cam");
    EXPECT_EQ(panel.m_tree.currentItem(), Item("Cam"));
}

// Each case loads records, sorts the Office group from its popup, then checks the list, the single
// refresh and the reloaded device file.
TEST_F(DeviceCommands, SortGroup)
{
    struct Case {
        const char* what;
        std::vector<DevInfoRecord> recs;
        UINT cmd;
        std::vector<std::string> order;
        int moved;
    };
    // Encoder streams named in Chinese: the first channel is found by its number, not its text.
    auto zhStream = [](int n) { return "Enc-\xe7\xa0\x81\xe6\xb5\x81" + std::to_string(n); };
    std::vector<DevInfoRecord> enc;
    // Pushed as 2, 1, 3 so the sort has to reorder them.
    for (int n : {2, 1, 3})
        enc.push_back(Rec(0, "enc", zhStream(n).c_str(), "Office"));
    // In byte order 'C' (0x43) sorts before 'c' (0x63), and cam1 is a prefix of cam10, giving
    // Cam2, cam1, cam10; the Default record Other ends up ahead of the sorted Office block.
    // Descending gives cam10, cam1, Cam2. Records sharing an id move as one: Nvr leads Channel-1
    // and Channel-2, and the encoder streams follow in number order after Alpha.
    const Case cases[] = {
        {"byte order", {Rec(1, "a", "cam10", "Office"), Rec(1, "x", "Other", "Default"), Rec(1, "b", "Cam2", "Office"), Rec(1, "c", "cam1", "Office")},
         kSortUp, {"Other", "Cam2", "cam1", "cam10"}, 3},
        {"descending", {Rec(1, "a", "cam10", "Office"), Rec(1, "b", "Cam2", "Office"), Rec(1, "c", "cam1", "Office")},
         kSortDown, {"cam10", "cam1", "Cam2"}, 3},
        {"NVR channels follow in channel order",
         {Rec(4, "n", "Channel-2", "Office", 2), Rec(1, "z", "Zed", "Office"), Rec(4, "n", "Nvr", "Office"), Rec(4, "n", "Channel-1", "Office", 1)},
         kSortUp, {"Nvr", "Channel-1", "Channel-2", "Zed"}, 4},
        {"a channel without its NVR stays",
         {Rec(4, "gone", "Channel-1", "Office", 1), Rec(1, "b", "Bee", "Office")}, kSortUp, {"Bee", "Channel-1"}, 2},
        {"encoder streams follow the first",
         {enc[0], Rec(1, "a", "Alpha", "Office"), enc[1], enc[2]}, kSortUp, {"Alpha", zhStream(1), zhStream(2), zhStream(3)}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_lstDevInfo.assign(c.recs.begin(), c.recs.end());
        panel.RefreshTree();
        refreshes = 0;
        Command("Office", c.cmd);
        EXPECT_EQ(Names(), c.order);
        EXPECT_EQ(refreshes, 1);
        // The device file holds the new order.
        g_lstDevInfo.clear();
        ASSERT_EQ(LoadDevInfo(), 0);
        EXPECT_EQ(Names(), c.order);
    }
    // A group without devices changes nothing and writes nothing.
    g_lstDevInfo = {Rec(1, "x", "Other", "Default")};
    panel.RefreshTree();
    refreshes = 0;
    std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
    // With no Office record left, the direct call returns 0.
    EXPECT_EQ(CDeviceListDlg::SortGroupDevices("Office", 0), 0);
}

// A move steps over a whole neighbouring device regardless of group. The encoder E has two stream
// records in Default, and N carries its channel along.
TEST_F(DeviceCommands, MoveDevice)
{
    struct Case {
        const char* what;
        const char* item;
        UINT cmd;
        std::vector<std::string> order;
        bool saved;
    };
    const std::vector<DevInfoRecord> start = {Rec(1, "a", "A", "Office"), Rec(0, "e", "E-Stream1", "Default"),
                                              Rec(0, "e", "E-Stream2", "Default"), Rec(1, "b", "B", "Office"),
                                              Rec(4, "n", "N", "Office"), Rec(4, "n", "Channel-1", "Office", 1)};
    // Worked cases: A moved down passes E-Stream1 and E-Stream2 at once; N moved up passes B,
    // taking Channel-1 with it. Moving the first record up saves nothing, while moving the last
    // record down rewrites the file unchanged.
    const Case cases[] = {
        {"first up: nothing", "A", kMoveUp, {"A", "E-Stream1", "E-Stream2", "B", "N", "Channel-1"}, false},
        {"down past a whole encoder", "A", kMoveDown, {"E-Stream1", "E-Stream2", "A", "B", "N", "Channel-1"}, true},
        {"up past a whole encoder", "B", kMoveUp, {"A", "B", "E-Stream1", "E-Stream2", "N", "Channel-1"}, true},
        {"an NVR with its channel", "N", kMoveUp, {"A", "E-Stream1", "E-Stream2", "N", "Channel-1", "B"}, true},
        {"last down: written unchanged", "N", kMoveDown, {"A", "E-Stream1", "E-Stream2", "B", "N", "Channel-1"}, true},
        {"an NVR channel has no menu", "Channel-1", kMoveUp, {"A", "E-Stream1", "E-Stream2", "B", "N", "Channel-1"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_lstDevInfo.assign(start.begin(), start.end());
        SaveDevInfo();
        // Saved before the tree is built, so the file holds exactly the start list.
        const std::string before = ReadAll(folder.File("Config/DevInfo.xml"));
        panel.RefreshTree();
        // Marks the file so a rewrite shows.
        WriteAll(folder.File("Config/DevInfo.xml"), before + " ");
        Command(c.item, c.cmd);
        EXPECT_EQ(Names(), c.order);
        const std::string after = ReadAll(folder.File("Config/DevInfo.xml"));
        // Any rewrite, even with the same content, drops the trailing space, so after differs from
        // before plus the space exactly when a save happened.
        EXPECT_EQ(after != before + " ", c.saved);
    }
    std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
    // An NVR channel itself does not move.
    panel.m_tree.setCurrentItem(Item("Channel-1"));
    // The list is as the last case left it, with Channel-1 at the end. The channel returns 0 and
    // stays in place.
    EXPECT_EQ(panel.MoveDevice(0), 0);
    EXPECT_EQ(Names().back(), "Channel-1");
    // Nothing selected.
    panel.m_tree.setCurrentItem(nullptr);
    // With no selection the move returns -1.
    EXPECT_EQ(panel.MoveDevice(1), -1);
}

// Four simulated devices on loopback addresses. The five encoder records share one device, so
// there are eight records and four logins.
TEST_F(DeviceCommands, DeleteAllOfAGroupAgainstSimulatedDevices)
{
    CDevSim sim;
    auto add = [&](DevSimKind kind, const char* addr) {
        DevSimDeviceConfig c;
        c.kind = kind;
        c.address = addr;
        // Port 0 is asked for here; rec below reads the port from the device's config after
        // AddDevice.
        c.cmdPort = 0;
        c.videoPort = 0;
        c.password = "pw";
        const int d = sim.AddDevice(c);
        // A negative index means the simulator could not add the device.
        EXPECT_GE(d, 0);
        return d;
    };
    const int cam = add(DevSimKind::Ipc, "127.0.0.71");
    const int cam2 = add(DevSimKind::Ipc, "127.0.0.72");
    const int enc = add(DevSimKind::Dvs, "127.0.0.73");
    const int other = add(DevSimKind::Ipc, "127.0.0.74");
    auto rec = [&](int d, int type, const char* name, const char* group) {
        DevInfoRecord r = Rec(type, sim.GetDevice(d).config.address.c_str(), name, group);
        r.PtzPort = sim.GetDevice(d).config.cmdPort;
        // Records start offline; the logins come from the device tree's Init below.
        r.Online = 0;
        return r;
    };
    g_lstDevInfo = {rec(cam, 1, "Cam", "Office"), rec(other, 1, "Keep", "Default"), rec(cam2, 1, "Cam2", "Office")};
    for (int n = 1; n <= 5; ++n)
        g_lstDevInfo.push_back(rec(enc, 0, ("Enc-Stream" + std::to_string(n)).c_str(), "Office"));
    // The wait allows 15 s for one session per simulated device, the encoder included despite its
    // five records.
    CDevTree::GetInstance()->Init();
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(cam).sessions == 1 && sim.GetDevice(enc).sessions == 1 &&
                                     sim.GetDevice(cam2).sessions == 1 && sim.GetDevice(other).sessions == 1; },
                        15000))
        << "every device logs in";
    // Two scheme entries of the group, one of another device.
    auto* scheme = new RecSchemeInfo;
    CopyText(scheme->SchemeName, "Night");
    // Every record but Cam2 goes into the scheme, so it holds Cam, Keep and the five encoder
    // streams.
    for (const DevInfoRecord& r : g_lstDevInfo)
        if (std::string(r.DevName) != "Cam2")
            scheme->lstDev.push_back(r);
    g_lstRecSchemeInfo.push_back(scheme);
    ASSERT_TRUE(SaveRecInfo());
    std::vector<std::string> stopped;
    // Records whose views are stopped during the delete.
    GetDeviceHooks().StopDeviceViews = [&](const DevInfoRecord& r, int) { stopped.push_back(r.DevName); };
    // A watched record in the group makes the delete ask the in-use question first.
    for (DevInfoRecord& r : g_lstDevInfo)
        if (std::string(r.DevName) == "Cam")
            r.bWatching = 1;
    panel.RefreshTree();

    // In use: No keeps everything.
    int asked = 0;
    // Answering No must leave all eight records; the question text is string 1466.
    panel.m_fnAskYesNo = [&](const QString& text) {
        ++asked;
        EXPECT_EQ(text, LoadStringW(1466));
        return IDNO;
    };
    Command("Office", kDeleteAll);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(g_lstDevInfo.size(), 8u);

    // With Yes only the Default record remains, only the watched Cam has its views stopped, and
    // the panel's notice shows string 610.
    panel.m_fnAskYesNo = [&](const QString&) { return IDYES; };
    Command("Office", kDeleteAll);
    EXPECT_EQ(Names(), std::vector<std::string>{"Keep"});
    EXPECT_EQ(stopped, std::vector<std::string>{"Cam"}) << "the watched camera's views stopped";
    EXPECT_EQ(panel.m_pMsgDlg->GetDlgItemAs<QLabel>(1284)->text(), LoadStringW(610));
    // The devices see their logins go (the encoder's one session after its five records).
    EXPECT_TRUE(WaitFor([&] { return sim.GetDevice(cam).sessions == 0 && sim.GetDevice(cam2).sessions == 0 &&
                                     sim.GetDevice(enc).sessions == 0; },
                        15000));
    // The Default device keeps its login.
    EXPECT_EQ(sim.GetDevice(other).sessions, 1);
    // The stream objects are released in the event loop, a few at a time.
    EXPECT_TRUE(WaitFor([] { return RetiredStreamObjectCount() == 0; }, 15000));
    // The scheme keeps only the other device, and its file says so.
    ASSERT_EQ(scheme->lstDev.size(), 1u);
    EXPECT_STREQ(scheme->lstDev.front().DevName, "Keep");
    const std::string schemes = ReadAll(folder.File("Config/RecInfo.xml"));
    // The scheme file loses every Office entry and keeps Keep.
    EXPECT_EQ(schemes.find(">Cam<"), std::string::npos);
    EXPECT_EQ(schemes.find("Enc-Stream"), std::string::npos);
    EXPECT_NE(schemes.find(">Keep<"), std::string::npos);
    // The device file is rewritten without the group's records.
    const std::string file = ReadAll(folder.File("Config/DevInfo.xml"));
    EXPECT_NE(file.find("<DevName>Keep</DevName>"), std::string::npos);
    EXPECT_EQ(file.find("<DevName>Cam</DevName>"), std::string::npos);
    EXPECT_EQ(file.find("Enc-Stream"), std::string::npos);

    // A group with nothing left: no question, no notice.
    asked = 0;
    // The comma expression counts the call and answers Yes.
    panel.m_fnAskYesNo = [&](const QString&) { return ++asked, IDYES; };
    // Cleared so an empty label afterwards proves no notice was shown.
    panel.m_pMsgDlg->GetDlgItemAs<QLabel>(1284)->clear();
    Command("Office", kDeleteAll);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(panel.m_pMsgDlg->GetDlgItemAs<QLabel>(1284)->text(), "");
    EXPECT_EQ(Names(), std::vector<std::string>{"Keep"});
}

// On the live page with a cloud login, a cloud platform device (nPltDev 1) goes through the rename
// dialog, yet neither the record nor the tree changes.
TEST_F(DeviceCommands, CloudRenameChangesNothingWithoutTheCloud)
{
    g_nCurPage = 0;
    LoginType = 1;
    g_lstDevInfo = {Rec(1, "P2P01", "Cloud cam", "Default")};
    g_lstDevInfo.front().nPltDev = 1;
    panel.RefreshTree();
    // The zero-delay timer fires inside the rename dialog's modal loop, finds the dialog among the
    // top-level widgets, types the new name and accepts it.
    QTimer::singleShot(0, &panel, []() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dlg = dynamic_cast<CDlgModifyName*>(w)) {
                dlg->m_edName->setText("Renamed");
                dlg->EndDialog(IDOK);
            }
    });
    Command("Cloud cam", kRename);
    EXPECT_STREQ(g_lstDevInfo.front().DevName, "Cloud cam");
    EXPECT_EQ(Item("Renamed"), nullptr);
}
