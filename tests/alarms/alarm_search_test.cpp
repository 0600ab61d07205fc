// The alarm search page over a fixture tree of day files: channels, ranges and type choices as
// one table of queries with the results in time order and the page's messages; the "All" box.
#include "AlarmTestEnv.h"

#include "alarms/AlarmLogFiles.h"
#include "alarms/SearchAlarmDlg.h"
#include "devices/DeviceListDlg.h"
#include "liveview/VideoWndRelayLink.h"
#include "platform/StringTable.h"
#include "ui/ResMsgDlg.h"

#include <QLabel>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Fixture that writes the alarm day files under the test home, then builds the search page over
// them, so each query in the tests reads from disk.
class AlarmSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs before at() is first used, so the seconds written to the files and the wall-clock
        // strings the cases expect come from one zone whatever the host's.
        UseFixedTimeZone();
        const std::string home = env.Home().Path();
        // Year and month are fixed at March 2015; for example at(7, 8, 30) is the Yard alarm that
        // the cases expect as "2015-03-07 08:30:00".
        auto at = [](int d, int h, int mi = 0, int s = 0) { return LocalSeconds(2015, 3, d, h, mi, s); };
        // Entries go in out of time order (23:00 before 22:00, 09:00 before 08:00), so the cases
        // check the sorting; the Record Begin entry and the type-30 entry with no description
        // never appear among the expected times.
        WriteAlarmLogEntries(home, {
                                       {"Gate", at(6, 23), 14, "Motion Detect"},
                                       {"Gate", at(6, 22), 18, "Record Begin"},
                                       {"Gate", at(7, 9), 1, "Device Disconneted"},
                                       {"Gate", at(7, 8), 15, "Alarm input high to low"},
                                       {"Gate", at(7, 10), 30, ""},
                                       {"Yard", at(7, 8, 30), 14, "Motion Detect"},
                                       {"00-11-22-33-44-55_10.9.0.1", at(7, 11), 16, "Alarm input low to high"},
                                       {"Gate", at(8, 0), 2, "Device Connected"},
                                   });
        // A folder written with leading zeros, one that is no date, and a file that does not parse.
        fs::create_directories(home + "Alarm/2015-03-09");
        WriteAll(home + "Alarm/2015-03-09/Gate.xml", std::string(kAlarmLogDeclaration) + "\r\n<AlarmLog DevName=\"Gate\" DateTime=\"" +
                                                          std::to_string(at(9, 12)) + "\" Type=\"13\" AlarmInfo=\"Video block\" />\r\n");
        // A copy of the 7th's Gate file under a name that is no date: the 7th's queries still
        // return two rows, so this folder adds nothing.
        fs::create_directories(home + "Alarm/notadate");
        WriteAll(home + "Alarm/notadate/Gate.xml", ReadAll(home + "Alarm/2015-3-7/Gate.xml"));
        fs::create_directories(home + "Alarm/2015-3-10");
        // One whole record followed by a cut-off element; the query of the 10th still ends with
        // the completion message and zero records.
        WriteAll(home + "Alarm/2015-3-10/Gate.xml", "<AlarmLog DevName=\"Gate\" DateTime=\"1\" Type=\"14\" AlarmInfo=\"x\" />\r\n<AlarmLog DevName=");
        page = std::make_unique<CSearchAlarmDlg>(QRect(0, 0, 900, 700));
        page->Create();
    }
    // An empty string means no message box is open, which differs from every message the cases
    // expect.
    QString Message() const
    {
        if (!page->m_pMsgDlg->isVisible())
            return {};
        return page->m_pMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text();
    }

    MainWndTestEnv env;
    std::unique_ptr<CSearchAlarmDlg> page;
};

// The same calendar as at() in SetUp, in the form the date-time edits take.
QDateTime At(int d, int h, int mi = 0, int s = 0) { return QDateTime(QDate(2015, 3, d), QTime(h, mi, s)); }

} // namespace

TEST_F(AlarmSearchTest, QueriesOverTheDayFiles)
{
    EXPECT_EQ(page->m_lblKey.text(), LoadStringW(522));
    // "no channel chosen" must stay first: no later case clears the channel once one is set.
    struct Case {
        const char* what;
        const char* key;   // nullptr: no channel chosen; "relay": the upstream item
        QDateTime from, to;
        std::vector<int> types; // {} with all = true: "All"
        bool all;
        QStringList times; // results, in order
        QString message;
    } cases[] = {
        {"no channel chosen", nullptr, At(7, 0), At(7, 23, 59, 59), {}, true, {}, LoadStringW(534)},
        {"one day, all", "Gate", At(7, 0), At(7, 23, 59, 59), {}, true,
         {"2015-03-07 08:00:00", "2015-03-07 09:00:00"}, "Query complete!Total 2 alarm records!"},
        {"three days, in time order, no record begin", "Gate", At(6, 0), At(8, 23, 59, 59), {}, true,
         {"2015-03-06 23:00:00", "2015-03-07 08:00:00", "2015-03-07 09:00:00", "2015-03-08 00:00:00"},
         "Query complete!Total 4 alarm records!"},
        {"two types, both ends included", "Gate", At(6, 22, 30), At(7, 8), {14, 15}, false,
         {"2015-03-06 23:00:00", "2015-03-07 08:00:00"}, "Query complete!Total 2 alarm records!"},
        {"start after end", "Gate", At(7, 10), At(6, 10), {}, true, {}, LoadStringW(491)},
        {"equal start and end", "Gate", At(8, 0), At(8, 0), {}, true, {"2015-03-08 00:00:00"},
         "Query complete!Total 1 alarm records!"},
        {"a later day with an earlier time of day", "Gate", At(7, 12), At(8, 6), {}, true, {"2015-03-08 00:00:00"},
         "Query complete!Total 1 alarm records!"},
        {"a folder with leading zeros", "Gate", At(9, 0), At(9, 23, 59, 59), {13}, false, {"2015-03-09 12:00:00"},
         "Query complete!Total 1 alarm records!"},
        {"no type chosen", "Gate", At(6, 0), At(9, 23, 59, 59), {}, false, {}, "Query complete!Total 0 alarm records!"},
        {"a file that does not parse", "Gate", At(10, 0), At(10, 23, 59, 59), {}, true, {},
         "Query complete!Total 0 alarm records!"},
        {"another channel", "Yard", At(7, 0), At(7, 23, 59, 59), {14}, false, {"2015-03-07 08:30:00"},
         "Query complete!Total 1 alarm records!"},
        {"a channel of an upstream node", "relay", At(7, 0), At(7, 23, 59, 59), {}, true, {"2015-03-07 11:00:00"},
         "Query complete!Total 1 alarm records!"},
    };
    UpstreamItem item{};
    CopyText(item.szOwnerMac, "00-11-22-33-44-55");
    CopyText(item.szIPAddr, "10.9.0.1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Hiding the box first keeps a previous case's message from passing for this one.
        page->m_pMsgDlg->hide();
        if (c.key && std::string(c.key) == "relay") {
            page->SetSearchRelayDevInfo(&item);
            EXPECT_EQ(page->m_lblKey.text(), QStringLiteral("00-11-22-33-44-55_10.9.0.1"));
        } else if (c.key) {
            DevInfoRecord rec = Record(c.key);
            page->SetSearchDevInfo(&rec);
        }
        // Every case except the first sets a channel just above, so this also checks that the
        // previous case's rows were cleared.
        EXPECT_EQ(page->m_ctrlResult.GetItemCount(), 0) << "a new channel empties the results";
        page->m_dtStart.setDateTime(c.from);
        page->m_dtEnd.setDateTime(c.to);
        // setChecked alone does not run the handler; OnBnClickedAll applies the state, and with
        // all false it unchecks every type box (see the next test) before the chosen codes are
        // ticked.
        page->m_chkAll.setChecked(c.all);
        page->OnBnClickedAll();
        // Ticks box i when its code is among the case's types; for {14, 15} two boxes end up
        // checked, and "no type chosen" leaves all of them off, giving 0 records.
        for (int i = 0; i < CSearchAlarmDlg::kTypeBoxes; ++i)
            for (int t : c.types)
                if (CSearchAlarmDlg::kTypeBoxCodes[i] == t)
                    page->TypeBox(i)->setChecked(true);
        page->OnBnClickedQuery();
        QStringList times;
        for (int r = 0; r < page->m_ctrlResult.GetItemCount(); ++r)
            times << page->m_ctrlResult.GetItemText(r, 2);
        EXPECT_EQ(times, c.times);
        EXPECT_EQ(Message(), c.message);
    }
    // The type column names codes 1 to 20 from the device table; the description is the log's.
    DevInfoRecord gate = Record("Gate");
    page->SetSearchDevInfo(&gate);
    page->m_dtStart.setDateTime(At(7, 0));
    page->m_dtEnd.setDateTime(At(7, 23, 59, 59));
    page->m_chkAll.setChecked(true);
    page->OnBnClickedAll();
    page->OnBnClickedQuery();
    // The 7th holds Gate rows at 08:00 (type 15) and 09:00 (type 1); the 10:00 type-30 row is left
    // out.
    ASSERT_EQ(page->m_ctrlResult.GetItemCount(), 2);
    EXPECT_EQ(page->m_ctrlResult.GetItemText(0, 0), QStringLiteral("Gate"));
    EXPECT_EQ(page->m_ctrlResult.GetItemText(0, 1), LoadStringW(417));
    EXPECT_EQ(page->m_ctrlResult.GetItemText(1, 3), QStringLiteral("Device Disconneted"));
}

TEST_F(AlarmSearchTest, TheAllBoxAndTheTypeBoxes)
{
    page->m_chkAll.setChecked(true);
    page->OnBnClickedAll();
    for (int i = 0; i < CSearchAlarmDlg::kTypeBoxes; ++i)
        EXPECT_TRUE(page->TypeBox(i)->isChecked());
    page->TypeBox(3)->click(); // unchecks one: "All" goes off
    EXPECT_FALSE(page->m_chkAll.isChecked());
    // Checking the last box again by hand leaves "All" off; only a click on "All" sets it.
    page->TypeBox(3)->click(); // every box checked one by one: "All" stays off
    EXPECT_FALSE(page->m_chkAll.isChecked());
    // The first click turns "All" on, the second turns it off, and turning it off clears every
    // type box.
    page->m_chkAll.click();
    page->m_chkAll.click();
    for (int i = 0; i < CSearchAlarmDlg::kTypeBoxes; ++i)
        EXPECT_FALSE(page->TypeBox(i)->isChecked());
}

// The expected rectangles depend on g_nLayoutScreenHeight: 1024 gives a page 1036 by 905, and 768
// gives 780 by 666.
TEST_F(AlarmSearchTest, PagePlaceAndItsOwnDeviceListOnAnExtensionScreen)
{
    g_nLayoutScreenHeight = 1024;
    g_nScreenWidth = 1280;
    g_nScreenHeight = 1024;
    page->SetPagePos(1);
    EXPECT_EQ(page->m_rcPage, QRect(QPoint(235, 108), QPoint(1271, 1013)));
    g_nLayoutScreenHeight = 768;
    page->SetPagePos(0);
    EXPECT_EQ(page->m_rcPage, QRect(QPoint(235, 91), QPoint(1015, 757)));
    EXPECT_FALSE(page->m_pDeviceList->isVisibleTo(page.get()));
    EXPECT_EQ(page->m_btnQuery.geometry(), QRect(14, 217, 57, 28));
    // The device list takes x 5 to 225, so the query button moves from x 14 to 239, which is 225
    // further right.
    page->SetOnExtScreen(1);
    EXPECT_TRUE(page->m_pDeviceList->isVisibleTo(page.get()));
    EXPECT_EQ(page->m_pDeviceList->geometry(), QRect(5, 5, 220, page->height() - 5));
    EXPECT_EQ(page->m_btnQuery.geometry(), QRect(239, 217, 57, 28));
    page->SetOnExtScreen(0);
    EXPECT_FALSE(page->m_pDeviceList->isVisibleTo(page.get()));
}
