// Filling the device trees: groups, devices, NVR and DVS nodes with their channels, decoders by
// page, the online/offline view with counts, state icons, the channel list, the record strategy
// tree, and the text search by name and pinyin initials.
#include "support/TestSupport.h"

#include "app/Globals.h"
#include "app/Settings.h"
#include "devices/DevTree.h"
#include "platform/Text.h"

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

namespace {

// Appends a record with a state and an optional group and channel. Records that share an id form
// one NVR or DVS node.
void Add(int type, const char* id, const char* name, int online, const char* group = "Default", int channel = 0)
{
    DevInfoRecord r;
    r.DevType = type;
    CopyText(r.DevId, id);
    CopyText(r.DevName, name);
    CopyText(r.GroupName, group);
    r.Online = online;
    r.CurNVRChannel = channel;
    g_lstDevInfo.push_back(r);
}

// The tree as "text/image" lines, indented by depth.
std::string Dump(QTreeWidget& tree)
{
    // Walks items in pre-order, indents two spaces per parent and adds the item's image index, so
    // one string compares both structure and icons.
    std::string out;
    for (QTreeWidgetItemIterator it(&tree); *it; ++it) {
        int depth = 0;
        for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent())
            ++depth;
        out += std::string(static_cast<size_t>(depth) * 2, ' ') + (*it)->text(0).toStdString() + "/" +
               std::to_string(CDevTree::GetItemImage(*it)) + "\n";
    }
    return out;
}

// Nine records in two known groups and one unknown group cover a camera, an NVR head with two
// channels, two DVS streams, a decoder, a Chinese name and an orphan.
class DevTreeFill : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Page 0, no configuration page and channels shown make up the baseline view in which
        // decoders are hidden.
        g_nCurPage = 0;
        g_nCfgPage = -1;
        g_bShowChannels = 1;
        for (const char* g : {"Default", "Gate"}) {
            DevGroupInfoRecord rec{};
            CopyText(rec.GroupName, g);
            g_lstDevGroupInfo.push_back(rec);
        }
        Add(1, "C1", "Cam-Front", 1);
        // The NVR head record has Online -1. Its channels are told apart by CurNVRChannel 1 and 2.
        Add(4, "N1", "NVR-1", -1);
        Add(4, "N1", "Channel-1", 1, "Default", 1);
        Add(4, "N1", "Channel-2", 0, "Default", 2);
        Add(0, "D1", "DVS-1-Stream1", 1);
        Add(0, "D1", "DVS-1-Stream2", 0);
        Add(2, "X1", "Decoder-1", 1);
        Add(1, "C2", "北京大门", 0, "Gate");
        // Its group is not in g_lstDevGroupInfo, so the grouped tree drops it while the online
        // tree still lists it.
        Add(1, "C3", "Orphan", 1, "NoSuchGroup");
        // The image list is attached before any fill so that every item gets an image index.
        CDevTree::GetInstance()->AttachImageList(&tree);
    }
    void TearDown() override
    {
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
        // Schemes are held as raw pointers in the global list, so they are deleted here before the
        // list is cleared.
        for (auto* s : g_lstRecSchemeInfo)
            delete s;
        g_lstRecSchemeInfo.clear();
    }
    TempAppFolder folder;
    QTreeWidget tree;
};

TEST_F(DevTreeFill, GroupedTree)
{
    // On page 0 the decoder and the orphan are absent. The DVS node takes the name of its first
    // record and lists its streams by their suffixes.
    CDevTree::GetInstance()->InitDevTree(&tree, 0);
    EXPECT_EQ(Dump(tree), "Device List/0\n"
                          "  Default/1\n"
                          "    Cam-Front/3\n"
                          "    NVR-1/12\n"
                          "      Channel-1/3\n"
                          "      Channel-2/2\n"
                          "    DVS-1-Stream1/0\n"
                          "      Stream1/3\n"
                          "      Stream2/2\n"
                          "  Gate/1\n"
                          "    北京大门/2\n");
    // Decoders on the TV wall page and with the all flag; DVS channels hidden on other pages.
    g_nCurPage = 3;
    // Configuration page 0 on the TV wall page shows decoders, and with channels switched off the
    // DVS stream children disappear.
    g_nCfgPage = 0;
    g_bShowChannels = 0;
    CDevTree::GetInstance()->InitDevTree(&tree, 0);
    EXPECT_NE(Dump(tree).find("Decoder-1/3"), std::string::npos);
    EXPECT_EQ(Dump(tree).find(" Stream1/"), std::string::npos);
    g_nCfgPage = 1;
    CDevTree::GetInstance()->InitDevTree(&tree, 0);
    EXPECT_EQ(Dump(tree).find("Decoder-1"), std::string::npos);
    // Any other configuration page hides decoders unless the second argument is 1.
    CDevTree::GetInstance()->InitDevTree(&tree, 1);
    EXPECT_NE(Dump(tree).find("Decoder-1"), std::string::npos);
}

TEST_F(DevTreeFill, OnlineTreeCountsAndOrphans)
{
    // Here NVR and DVS nodes are named by their ids. The bracketed counts are compared exactly and
    // do not equal the number of children shown under each heading.
    CDevTree::GetInstance()->InitOnlineTree(&tree, 0);
    EXPECT_EQ(Dump(tree), "Device List/0\n"
                          "  Online(4)/1\n"
                          "    Cam-Front/3\n"
                          "    D1/0\n"
                          "      Stream1/3\n"
                          "      Stream2/2\n"
                          "    Orphan/3\n"
                          "  Offline(3)/1\n"
                          "    N1/12\n"
                          "      Channel-1/3\n"
                          "      Channel-2/2\n"
                          "    北京大门/2\n");
}

TEST_F(DevTreeFill, StateIconsFollowTheRecords)
{
    CDevTree::GetInstance()->InitDevTree(&tree, 0);
    struct Case {
        int online, watching, recording, image;
    } cases[] = {{1, 1, 1, 10}, {1, 1, 0, 7}, {1, 0, 1, 6}, {1, 0, 0, 3}, {0, 1, 1, 2}, {-1, 0, 0, 13}, {1, 2, 0, 2}};
    DevInfoRecord& cam = g_lstDevInfo.front();
    for (const auto& c : cases) {
        cam.Online = c.online;
        cam.bWatching = c.watching;
        cam.bRecording = c.recording;
        CDevTree::GetInstance()->UpdateItemImages(&tree);
        // The lower-case text still finds "Cam-Front", so the lookup ignores case.
        QTreeWidgetItem* item = CDevTree::GetInstance()->FindItemByText(&tree, "cam-front");
        EXPECT_EQ(CDevTree::GetItemImage(item), c.image) << c.online << c.watching << c.recording;
    }
    // Alarm marks and back.
    EXPECT_EQ(CDevTree::GetInstance()->SetItemAlarmIcon(&tree, "Cam-Front", 1), 0);
    EXPECT_EQ(CDevTree::GetItemImage(CDevTree::GetInstance()->FindItemByText(&tree, "Cam-Front")), ICON_ALARM);
    // An unknown text finds the root.
    EXPECT_EQ(CDevTree::GetInstance()->FindItemByText(&tree, "nothing"), tree.topLevelItem(0));
}

TEST_F(DevTreeFill, ChannelListAndRecordStrategy)
{
    // A flat list in which NVR channels are shown as id-name, the NVR head record and the decoder
    // are left out, and DVS streams keep their full names.
    CDevTree::GetInstance()->InitChannelList(&tree);
    EXPECT_EQ(Dump(tree), "Device List/0\n"
                          "  Cam-Front/3\n"
                          "  N1-Channel-1/3\n"
                          "  N1-Channel-2/2\n"
                          "  DVS-1-Stream1/3\n"
                          "  DVS-1-Stream2/2\n"
                          "  北京大门/2\n"
                          "  Orphan/3\n");
    // The scheme holds every type 4 and type 1 record plus one whose id is in no device record.
    // The expected tree shows neither that record nor the NVR head.
    auto* s = new RecSchemeInfo;
    CopyText(s->SchemeName, "Night");
    for (auto& r : g_lstDevInfo)
        if (r.DevType == 4 || r.DevType == 1)
            s->lstDev.push_back(r);
    DevInfoRecord gone;
    CopyText(gone.DevId, "GONE");
    CopyText(gone.DevName, "Gone");
    s->lstDev.push_back(gone);
    g_lstRecSchemeInfo.push_back(s);
    CDevTree::GetInstance()->InitRecStrategyTree(&tree);
    EXPECT_EQ(Dump(tree), "Record strategy/0\n"
                          "  Night/1\n"
                          "    Cam-Front/3\n"
                          "    N1-Channel-1/3\n"
                          "    N1-Channel-2/2\n"
                          "    北京大门/2\n"
                          "    Orphan/3\n");
    // The scheme node carries the scheme's pointer, so a selection can lead back to its record.
    EXPECT_EQ(CDevTree::GetItemScheme(tree.topLevelItem(0)->child(0)), s);
}

TEST_F(DevTreeFill, SearchByTextAndPinyinInitials)
{
    CDevTree::GetInstance()->InitDevTree(&tree, 0);
    struct Case {
        const char* text;
        const char* found;  // null: no match
    } cases[] = {
        {"Cam", "Cam-Front"},
        {"cam-f", "Cam-Front"},     // the pinyin match ignores case for Latin letters
        {"bjdm", "北京大门"},        // pinyin initials
        {"BJ", "北京大门"},
        {"*dm", "北京大门"},         // wildcard in front: the name's end
        {"大门", "北京大门"},        // a plain part of the name
        {"Stream2", "Stream2"},
        {"-Front", "Cam-Front"},     // contained
        {"zz", nullptr},
    };
    for (const auto& c : cases) {
        // Starting each case from the root makes every search begin at the top of the tree.
        tree.setCurrentItem(tree.topLevelItem(0));
        const int rc = CDevTree::GetInstance()->FindNextItem(&tree, c.text);
        if (!c.found) {
            EXPECT_EQ(rc, -1) << c.text;
            continue;
        }
        EXPECT_EQ(rc, 0) << c.text;
        ASSERT_NE(tree.currentItem(), nullptr);
        EXPECT_EQ(tree.currentItem()->text(0).toStdString(), c.found) << c.text;
    }
    // The next search goes on after the selection and wraps round.
    tree.setCurrentItem(tree.topLevelItem(0));
    ASSERT_EQ(CDevTree::GetInstance()->FindNextItem(&tree, "Channel"), 0);
    EXPECT_EQ(tree.currentItem()->text(0), QStringLiteral("Channel-1"));
    ASSERT_EQ(CDevTree::GetInstance()->FindNextItem(&tree, "Channel"), 0);
    EXPECT_EQ(tree.currentItem()->text(0), QStringLiteral("Channel-2"));
    ASSERT_EQ(CDevTree::GetInstance()->FindNextItem(&tree, "Channel"), 0);
    EXPECT_EQ(tree.currentItem()->text(0), QStringLiteral("Channel-1"));
}

TEST_F(DevTreeFill, EmptyListsAndNoTree)
{
    g_lstDevInfo.clear();
    g_lstDevGroupInfo.clear();
    // With no devices and no groups the fill still creates the root. A null tree gives 0 from the
    // fill, -1 from the search and null from the lookup.
    CDevTree::GetInstance()->InitDevTree(&tree, 0);
    EXPECT_EQ(Dump(tree), "Device List/0\n");
    EXPECT_EQ(CDevTree::GetInstance()->InitDevTree(nullptr, 0), 0);
    EXPECT_EQ(CDevTree::GetInstance()->FindNextItem(nullptr, "x"), -1);
    EXPECT_EQ(CDevTree::GetInstance()->FindItemByText(nullptr, "x"), nullptr);
}

} // namespace
