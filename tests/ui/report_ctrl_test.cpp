// The report list: column texts, sorting by header clicks over one table of cases, check box
// notifications to the parent, cell colours, and the in-place edit box, on a real widget.
#include "support/TestSupport.h"

#include "platform/Wnd.h"
#include "platform/WndFit.h"
#include "ui/ReportCtrl.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <random>

namespace {

// One notification caught by the dialog: the message id and both parameters, kept in arrival order
// so a test can check how many came as well as what each carried.
struct Notice {
    UINT msg;
    WPARAM w;
    LPARAM l;
};

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both list messages go to one recorder; each handler captures its own id because the
        // handler itself receives only the two parameters.
        for (UINT m : {WM_REPORT_CHECKCHANGED, WM_REPORT_SORTED})
            m_dlg.MapMessage(m, [this, m](WPARAM w, LPARAM l) {
                m_notices.push_back({m, w, l});
                return 0;
            });
        // The list fills the dialog, which is shown and waited on until exposed, so clicks, header
        // positions and pixel grabs land on a laid-out, painted widget.
        m_list = new CReportCtrl(&m_dlg);
        m_list->setGeometry(0, 0, 600, 300);
        m_dlg.resize(600, 300);
        m_dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dlg));
    }
    // Row i gets keys[i] in column 0, its own index as text in column 1 and row data 1000 + i, so
    // after any sort the Tag column names the input row a line came from and the data it must
    // still carry; for keys {"2", "3", "1"} the tags are 0, 1 and 2.
    void Fill(const std::vector<QString>& keys)
    {
        for (size_t i = 0; i < keys.size(); ++i) {
            int row = m_list->InsertRow(static_cast<int>(i), keys[i]);
            m_list->SetCellText(row, 1, QString::number(i));
            m_list->SetRowData(row, 1000 + i);
        }
    }
    // Reads one column top to bottom in the order now shown, which is what the sort checks compare
    // against.
    std::vector<QString> Column(int col) const
    {
        std::vector<QString> out;
        for (int r = 0; r < m_list->rowCount(); ++r)
            out.push_back(m_list->GetItemText(r, col));
        return out;
    }
    void ClickHeader(int col)
    {
        QHeaderView* h = m_list->horizontalHeader();
        // The click lands 5 pixels inside the section's left end, halfway down the header, in
        // header-viewport coordinates as mouseClick on the viewport expects.
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(col) + 5, h->height() / 2));
    }
    QPoint CheckBoxAt(int row) const
    {
        QRect r = m_list->visualRect(m_list->model()->index(row, 0));
        // The box sits at the left of column 0: half an indicator width plus 4 pixels in from the
        // cell's left edge, at its vertical centre, hits the box and not the text beside it.
        return QPoint(r.left() + m_list->style()->pixelMetric(QStyle::PM_IndicatorWidth) / 2 + 4, r.center().y());
    }
    // A cell's centre, used for clicks that must miss the check box.
    QPoint CellAt(int row, int col) const { return m_list->visualRect(m_list->model()->index(row, col)).center(); }

    CDialog m_dlg;
    // Every notice in arrival order; tests clear it just before the step they check.
    CReportCtrl* m_list = nullptr;
    std::vector<Notice> m_notices;
};

TEST_F(ReportTest, ColumnTexts)
{
    // Each case gives the column text, the expected return and, for each column it makes, heading,
    // width and horizontal alignment. From the first case a missing width means 100, alignment 2
    // is right and 1 centred; empty entries between semicolons add no column, a leading space
    // stays in the heading, a width that is not a number gives 0, and text naming no column
    // returns 0 and leaves none.
    struct Case {
        const char* text;
        BOOL result;
        std::vector<QString> names;
        std::vector<int> widths;
        std::vector<Qt::Alignment> aligns;
    } cases[] = {
        {"Name;Size,60,2;Time,120,1", 1, {"Name", "Size", "Time"}, {100, 60, 120}, {Qt::AlignLeft, Qt::AlignRight, Qt::AlignHCenter}},
        {"Name,,1", 1, {"Name"}, {1}, {Qt::AlignLeft}},
        {"A,100; B,80;;", 1, {"A", " B"}, {100, 80}, {Qt::AlignLeft, Qt::AlignLeft}},
        {"X,abc,7", 1, {"X"}, {0}, {Qt::AlignLeft}},
        {";;,,;", 0, {}, {}, {}},
    };
    for (const Case& c : cases) {
        // Each case starts from two old columns and one row, so the checks below show that
        // SetColumns drops the rows and replaces, not extends, the columns.
        m_list->SetColumns("Old;Older");
        m_list->InsertRow(0, QStringLiteral("row"));
        EXPECT_EQ(m_list->SetColumns(c.text), c.result) << c.text;
        EXPECT_EQ(m_list->rowCount(), 0) << c.text;
        ASSERT_EQ(m_list->columnCount(), static_cast<int>(c.names.size())) << c.text;
        for (int i = 0; i < m_list->columnCount(); ++i) {
            EXPECT_EQ(m_list->horizontalHeaderItem(i)->text(), c.names[i]) << c.text;
            EXPECT_EQ(m_list->columnWidth(i), c.widths[i]) << c.text;
            // Only the horizontal bits are compared, since a heading may also carry a vertical
            // alignment.
            EXPECT_EQ(Qt::Alignment(m_list->horizontalHeaderItem(i)->textAlignment()) & Qt::AlignHorizontal_Mask, c.aligns[i]) << c.text;
        }
    }
}

TEST_F(ReportTest, ColumnsThatFollowTheListsWidthAreTakenAtItsRealWidth)
{
    // A list made before its page is laid out: Qt's default 100 pixels wide.
    auto* list = new CReportCtrl(&m_dlg);
    // The rules are re-evaluated for whatever width the list has: at 560 pixels they give Name
    // 120, IP Address 110 and Type 280; at 900, 205, 195 and 450; at 300, 55, 45 and 150.
    const auto rules = [](int w) {
        return "Name," + std::to_string(w / 4 - 20) + ";IP Address," + std::to_string(w / 4 - 30) + ";Type," +
               std::to_string(w / 2);
    };
    ASSERT_EQ(list->SetColumnsForWidth(rules), 1);
    ASSERT_EQ(list->columnCount(), 3);
    // Each column as wide as its rule says and at least as wide as its heading; a column that grows
    // for its heading takes pixels from the others only when the list would scroll sideways.
    const auto expect = [&](int w) {
        // A column is expected at its rule's width unless its heading needs more; at w = 300
        // Name's rule gives 55, so a heading wider than 55 pixels sets the width instead.
        const int want[3] = {w / 4 - 20, w / 4 - 30, w / 2};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(list->columnWidth(i), std::max(want[i], WndFit::HeadingWidth(list->horizontalHeader(), i)))
                << "width " << w << " column " << i;
    };
    // At 100 pixels the headings do not fit side by side: each column still shows its heading.
    for (int i = 0; i < 3; ++i)
        EXPECT_GE(list->columnWidth(i), WndFit::HeadingWidth(list->horizontalHeader(), i)) << "column " << i;
    EXPECT_GT(list->columnWidth(1), 0) << "never a hidden column";
    // A row added before any resize must keep its cells through every later re-layout, which the
    // checks after the loop confirm.
    list->InsertRow(0, QStringLiteral("cam"));
    list->SetCellText(0, 1, QStringLiteral("10.0.0.5"));
    // The page lays it out, and later widens and narrows it.
    for (int w : {560, 900, 300}) {
        list->setGeometry(0, 0, w, 200);
        list->show();
        // Processing posted events lets the new geometry reach the list before widths are read;
        // the three widths cover a first layout, a widening and a narrowing.
        QCoreApplication::processEvents();
        expect(w);
    }
    EXPECT_EQ(list->rowCount(), 1);
    EXPECT_EQ(list->GetItemText(0, 1), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(list->horizontalHeaderItem(1)->text(), QStringLiteral("IP Address"));
}

TEST_F(ReportTest, SortCases)
{
    // Keys are in input order. From the table: a key that reads as hexadecimal compares by that
    // value first, so 9 < A (10) < 10 (16); decimals and percentages compare as numbers, dates and
    // times as moments, numbers before words, and other texts byte by byte, upper case before
    // lower and the Chinese text last. Descending is spelled out where equal keys keep input order
    // both ways, so reversing ascending would be wrong; -1 and FFFFFFFFF keep their order both
    // ways, so the table treats them as equal.
    struct Case {
        const char* what;
        std::vector<QString> keys;
        std::vector<QString> ascending;
        std::vector<QString> descending; // empty: the reverse of ascending
    } cases[] = {
        {"hexadecimal first", {"10", "9", "A"}, {"9", "A", "10"}, {}},
        {"decimal, with percent", {"12.5", "5%", "7"}, {"5%", "7", "12.5"}, {}},
        {"dates, not texts", {"2024-03-01", "2023-12-31 23:59:59", "2024-1-5 08:00"}, {"2023-12-31 23:59:59", "2024-1-5 08:00", "2024-03-01"}, {}},
        {"times of day", {"10:00:01", "9:59", "23:00"}, {"9:59", "10:00:01", "23:00"}, {}},
        {"texts by byte, case-sensitive", {"beta", "汉字", "Alpha", "Zed", "alpha"}, {"Alpha", "Zed", "alpha", "beta", "汉字"}, {}},
        {"equal keys keep their order", {"5", "3", "05", "0x5", "5"}, {"3", "5", "05", "0x5", "5"}, {"5", "05", "0x5", "5", "3"}},
        {"empty cells first", {"", "abc", "", "7"}, {"", "", "7", "abc"}, {"abc", "7", "", ""}},
        {"numbers and words, pair by pair", {"10", "Door", "9", "bed", "Gate", "face"}, {"9", "10", "Door", "Gate", "bed", "face"}, {}},
        {"32-bit unsigned", {"-1", "2", "FFFFFFFFF", "1"}, {"1", "2", "-1", "FFFFFFFFF"}, {"-1", "FFFFFFFFF", "2", "1"}},
        {"not-a-number is a word", {"nan", "1.5", "inf"}, {"1.5", "inf", "nan"}, {}},
    };
    m_list->SetColumns("Key,100;Tag,60");
    // Sorting stays off until this flag is set, as the header test shows.
    m_list->m_bSortEnabled = 1;
    for (const Case& c : cases) {
        // SetColumns empties the list, so each case fills from scratch.
        m_list->SetColumns("Key,100;Tag,60");
        Fill(c.keys);
        // Row 1 is coloured red across all columns before sorting and its tag remembered, so the
        // loop can check that only the row carrying that tag is red wherever it ends up.
        m_list->SetCellTextColor(1, -1, RGB(255, 0, 0));
        const QString tagOfRed = m_list->GetItemText(1, 1);
        for (bool asc : {true, false}) {
            m_notices.clear();
            m_list->SortByColumn(0, asc);
            std::vector<QString> want = asc ? c.ascending : (c.descending.empty() ? std::vector<QString>(c.ascending.rbegin(), c.ascending.rend()) : c.descending);
            EXPECT_EQ(Column(0), want) << c.what << (asc ? " ascending" : " descending");
            for (int r = 0; r < m_list->rowCount(); ++r) {
                // Data, colours and the other cells travel with their row.
                const int tag = m_list->GetItemText(r, 1).toInt();
                EXPECT_EQ(m_list->GetItemText(r, 0), c.keys[tag]) << c.what;
                EXPECT_EQ(m_list->GetRowData(r), 1000u + tag) << c.what;
                COLORREF text = 0, bk = 0;
                ASSERT_TRUE(m_list->LookupCellColors(r, 1, text, bk));
                EXPECT_EQ(text == RGB(255, 0, 0), m_list->GetItemText(r, 1) == tagOfRed) << c.what;
            }
            // Each SortByColumn sends exactly one sorted notice: the column in w, 1 for ascending
            // and 0 for descending in l.
            ASSERT_EQ(m_notices.size(), 1u);
            EXPECT_EQ(m_notices[0].msg, WM_REPORT_SORTED);
            EXPECT_EQ(m_notices[0].w, 0u);
            EXPECT_EQ(m_notices[0].l, asc ? 1 : 0);
        }
    }
}

TEST_F(ReportTest, TextsThatCompareInACircleStillSortSafely)
{
    // "1e5" < "300" as hexadecimal, "300" < "400.5" and "400.5" < "1e5" as decimal: no order
    // exists. Any result must still hold every row once, with its data.
    m_list->SetColumns("Key,100;Tag,60");
    // A fixed seed draws the same 300 keys on every run, so any failure repeats.
    std::mt19937 rng(7);
    // The pool mixes hexadecimal, decimal, date, malformed-date, negative, empty and word keys,
    // including the three from the comment above.
    const char* pool[] = {"1e5", "300", "400.5", "9", "10", "A", "5x", "", "2024-1-5", "2024-10-1", "2024-1z", "-5", "2.5", "beef"};
    std::vector<QString> keys;
    for (int i = 0; i < 300; ++i)
        keys.push_back(QString::fromLatin1(pool[rng() % (sizeof(pool) / sizeof(pool[0]))]));
    Fill(keys);
    for (int round = 0; round < 4; ++round) {
        m_list->SortByColumn(0, round % 2 == 0);
        // A duplicate tag fails at once; with 300 rows checked at the end, 300 distinct tags mean
        // every input row appears exactly once.
        std::vector<bool> seen(keys.size());
        for (int r = 0; r < m_list->rowCount(); ++r) {
            const int tag = m_list->GetItemText(r, 1).toInt();
            ASSERT_FALSE(seen[tag]);
            seen[tag] = true;
            EXPECT_EQ(m_list->GetItemText(r, 0), keys[tag]);
            EXPECT_EQ(m_list->GetRowData(r), 1000u + tag);
        }
    }
    EXPECT_EQ(m_list->rowCount(), 300);
}

TEST_F(ReportTest, HeaderClicksAlternateAndAnInsertStartsAgain)
{
    m_list->SetColumns("Key,100;Tag,60");
    Fill({"2", "3", "1"});
    // The Fill order 2, 3, 1 is kept, so a sort would be visible.
    ClickHeader(0);
    EXPECT_TRUE(m_notices.empty()) << "sorting is off until the owner enables it";
    EXPECT_EQ(Column(0), (std::vector<QString>{"2", "3", "1"}));

    // Clicks now alternate ascending and descending on the same column: notices 0 to 3 come from
    // the next four clicks.
    m_list->m_bSortEnabled = 1;
    ClickHeader(0);
    EXPECT_EQ(Column(0), (std::vector<QString>{"1", "2", "3"}));
    ClickHeader(0);
    EXPECT_EQ(Column(0), (std::vector<QString>{"3", "2", "1"}));
    ClickHeader(0);
    EXPECT_EQ(Column(0), (std::vector<QString>{"1", "2", "3"}));
    ClickHeader(0);
    // The fourth click left a descending order; the inserted row goes at the end, and the next
    // click must give an ascending order that takes it in, reported as ascending in notice 4.
    m_list->InsertRow(3, QStringLiteral("0"));
    ClickHeader(0);
    EXPECT_EQ(Column(0), (std::vector<QString>{"0", "1", "2", "3"}));
    // A click on another column sorts it ascending, whatever the direction of the last one.
    ClickHeader(1);
    EXPECT_EQ(m_list->GetSortColumn(), 1);
    EXPECT_TRUE(m_list->IsSortAscending());
    // Six notices: four clicks on column 0, one after the insert and one on column 1, whose w is
    // 1; notice 1 is the first descending sort, so its l is 0.
    ASSERT_EQ(m_notices.size(), 6u);
    EXPECT_EQ(m_notices[1].l, 0);
    EXPECT_EQ(m_notices[4].l, 1);
    EXPECT_EQ(m_notices[5].w, 1u);

    // Without header buttons nothing sorts and nothing is sent.
    m_notices.clear();
    m_list->horizontalHeader()->setSectionsClickable(false);
    m_list->SortByColumn(0, 0);
    EXPECT_TRUE(m_notices.empty());
    // The order left by the Tag sort: the inserted row has an empty tag and comes first, then tags
    // 0, 1 and 2 give keys 2, 3 and 1.
    EXPECT_EQ(Column(0), (std::vector<QString>{"0", "2", "3", "1"})) << "still in the order of the Tag column";
}

TEST_F(ReportTest, CheckBoxClicksNotifyTheParent)
{
    m_list->SetColumns("Name,100;IP,100");
    Fill({"a", "b", "c"});
    // Normal boxes let the user toggle column 0 by mouse.
    m_list->SetCheckboxStyle(CReportCtrl::RC_CHKBOX_NORMAL);
    // Row 0 is selected first, so the click on row 1's box can be seen to move both the current
    // row and the selection.
    m_list->selectRow(0);

    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, CheckBoxAt(1));
    EXPECT_TRUE(m_list->GetCheck(1));
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_EQ(m_notices[0].msg, WM_REPORT_CHECKCHANGED);
    EXPECT_EQ(m_notices[0].w, 1u);
    // w names the row and l the mouse message that caused the toggle.
    EXPECT_EQ(m_notices[0].l, static_cast<LPARAM>(WM_LBUTTONDOWN));
    EXPECT_EQ(m_list->currentRow(), 1);
    EXPECT_EQ(m_list->selectionModel()->selectedRows().size(), 1);

    // A double click on the box turns it twice; the list's double click signal still comes.
    int doubleClicks = 0;
    QObject::connect(m_list, &QTableWidget::cellDoubleClicked, [&](int row, int) { doubleClicks += row == 2; });
    m_notices.clear();
    // The single click checks row 2 (notice 0), the double click unchecks it (notice 1, with the
    // double-click message) and the release adds nothing, so the box ends unchecked.
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, CheckBoxAt(2));
    QTest::mouseDClick(m_list->viewport(), Qt::LeftButton, {}, CheckBoxAt(2));
    QTest::mouseRelease(m_list->viewport(), Qt::LeftButton, {}, CheckBoxAt(2));
    EXPECT_FALSE(m_list->GetCheck(2));
    ASSERT_EQ(m_notices.size(), 2u);
    EXPECT_EQ(m_notices[1].l, static_cast<LPARAM>(WM_LBUTTONDBLCLK));
    EXPECT_EQ(doubleClicks, 1);

    // A click beside the box, the space bar and the owner's own changes send nothing.
    m_notices.clear();
    // The click on column 1 misses the box, and the space bar on the current row 0 does not toggle
    // it either.
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, CellAt(0, 1));
    m_list->setFocus();
    m_list->setCurrentCell(0, 0);
    QTest::keyClick(m_list, Qt::Key_Space);
    EXPECT_FALSE(m_list->GetCheck(0));
    // SetRowCheck returns true and changes the box without a notice, so notices come only from
    // user clicks.
    EXPECT_TRUE(m_list->SetRowCheck(0, 1));
    EXPECT_TRUE(m_list->GetCheck(0));
    EXPECT_TRUE(m_notices.empty());

    // Read-only: a click leaves the box as it was.
    m_list->SetCheckboxStyle(CReportCtrl::RC_CHKBOX_READONLY);
    // Row 0 is checked and row 2 unchecked here, so one click each would show a toggle in either
    // direction.
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, CheckBoxAt(0));
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, CheckBoxAt(2));
    EXPECT_TRUE(m_list->GetCheck(0));
    EXPECT_FALSE(m_list->GetCheck(2));
    EXPECT_TRUE(m_notices.empty());
}

TEST_F(ReportTest, CellColoursAndRowRecords)
{
    m_list->SetColumns("A;B;C");
    Fill({"x", "y", "z"});
    const COLORREF red = RGB(255, 0, 0), blue = RGB(0, 0, 255), green = RGB(0, 160, 0);
    // Text colour of cells with no colour of their own, converted to COLORREF to compare with
    // lookups.
    const COLORREF window = QColorToColorRef(m_list->palette().color(QPalette::Text));
    m_list->SetCellTextColor(1, -1, red);    // a whole row
    m_list->SetCellTextColor(-1, 2, blue);   // a whole column
    m_list->SetCellTextColor(0, 0, green);   // one cell
    m_list->SetCellTextColor(7, 9, red, 0);  // nothing valid: every cell
    m_list->SetCellTextColor(2, 9, -1, 0);   // row 2 back to the window text colour
    // Later calls win: the every-cell red overwrites the row, column and cell colours set before
    // it, then row 2 is reset, so rows 0 and 1 are red throughout and row 2 has the default
    // colour.
    const COLORREF want[3][3] = {{red, red, red}, {red, red, red}, {window, window, window}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            COLORREF text = 0, bk = 0;
            ASSERT_TRUE(m_list->LookupCellColors(r, c, text, bk));
            EXPECT_EQ(text, want[r][c]) << r << "," << c;
            // No background was set, so every cell reports the palette's Base colour.
            EXPECT_EQ(bk, QColorToColorRef(m_list->palette().color(QPalette::Base)));
        }
    // A column colour set after the row reset also reaches that row: cell (2, 1) becomes blue.
    m_list->SetCellTextColor(-1, 1, blue);
    COLORREF text = 0, bk = 0;
    m_list->LookupCellColors(2, 1, text, bk);
    EXPECT_EQ(text, blue);

    // The drawn cells use them: row 0 has red pixels, row 2 none.
    m_list->SetCellText(0, 1, QStringLiteral("MMMMMMMM"));
    m_list->SetCellText(2, 1, QStringLiteral("MMMMMMMM"));
    m_list->SetCellTextColor(0, 1, red);
    // Counts pixels strongly red and weak in green and blue, so blue text, dark text and a light
    // background add nothing.
    auto reds = [&](int row) {
        QImage shot = m_list->viewport()->grab(m_list->visualRect(m_list->model()->index(row, 1))).toImage();
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                n += shot.pixelColor(x, y).red() > 180 && shot.pixelColor(x, y).green() < 90 && shot.pixelColor(x, y).blue() < 90;
        return n;
    };
    EXPECT_GT(reds(0), 3);
    EXPECT_EQ(reds(2), 0);

    // Columns added and removed carry their colour entries; a row added behind the list's back
    // has no record and keeps the default colours.
    m_list->SetCellTextColor(0, 0, green);
    // Inserting column 0 shifts the green entry from (0, 0) to (0, 1); the new column has the
    // default colour.
    m_list->insertColumn(0);
    m_list->LookupCellColors(0, 0, text, bk);
    EXPECT_EQ(text, window);
    m_list->LookupCellColors(0, 1, text, bk);
    EXPECT_EQ(text, green);
    m_list->removeColumn(0);
    // insertRow is the table's own call, bypassing the list's row methods, so row 1 has no record:
    // lookup and SetRowData fail and GetRowData gives 0, while the old row 1 ("y", data 1001) is
    // now row 2.
    m_list->insertRow(1);
    EXPECT_FALSE(m_list->LookupCellColors(1, 0, text, bk));
    EXPECT_FALSE(m_list->SetRowData(1, 5));
    EXPECT_EQ(m_list->GetRowData(1), 0u);
    EXPECT_EQ(m_list->GetRowData(2), 1001u);
    EXPECT_EQ(m_list->GetRowData(99), 0u);
    // Rows x, blank, y, z become x, y, z, so row 5 does not exist; a negative index is refused
    // with -1 and an index past the end appends at 3.
    EXPECT_TRUE(m_list->DeleteRow(1));
    EXPECT_FALSE(m_list->DeleteRow(5));
    EXPECT_EQ(m_list->InsertRow(-1, QStringLiteral("no")), -1);
    EXPECT_EQ(m_list->InsertRow(50, QStringLiteral("end")), 3);
    EXPECT_EQ(m_list->CountRows(1), 4);
    // Writing to a row that does not exist returns false.
    EXPECT_FALSE(m_list->SetCellText(9, 0, "x"));
}

TEST_F(ReportTest, InPlaceEditOnASecondClickOfColumnSix)
{
    // Eight columns; column 6, the wider Serial column, is the one the test edits.
    m_list->SetColumns("C0,40;C1,40;C2,40;C3,40;C4,40;C5,40;Serial,80;C7,40");
    Fill({"r0", "r1", "r2"});
    for (int r = 0; r < 3; ++r)
        m_list->SetCellText(r, 6, QStringLiteral("SN%1").arg(r));
    m_list->EnableEdit(1);

    // The first click makes (1, 6) current, the click on column 3 shows that column never edits,
    // and the next click on column 6 of the selected row opens the box with the cell's text.
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, CellAt(1, 6));
    EXPECT_EQ(m_list->GetEditRow(), -1) << "the first click only selects";
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, CellAt(1, 3));
    EXPECT_EQ(m_list->GetEditRow(), -1) << "other columns never edit";
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, CellAt(1, 6));
    ASSERT_EQ(m_list->GetEditRow(), 1);
    EXPECT_EQ(m_list->GetEditColumn(), 6);
    QLineEdit* box = m_list->GetEditBox();
    ASSERT_TRUE(box && box->isVisible());
    EXPECT_EQ(box->text(), QStringLiteral("SN1"));

    QTest::keyClicks(box, "ABC");
    // Tab commits the typed text and moves the edit to column 7; the next Tab wraps to column 0 of
    // the same row.
    QTest::keyClick(box, Qt::Key_Tab);
    EXPECT_EQ(m_list->GetItemText(1, 6), QStringLiteral("ABC")) << "a committed edit keeps its text";
    EXPECT_EQ(m_list->GetEditColumn(), 7);
    QTest::keyClick(box, Qt::Key_Tab);
    EXPECT_EQ(m_list->GetEditColumn(), 0) << "after the last column the first";
    // Down and Up keep the column and move the row, stopping at the last row; two Ups from row 2
    // reach row 0.
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(m_list->GetEditRow(), 2);
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(m_list->GetEditRow(), 2) << "no row below the last";
    QTest::keyClick(box, Qt::Key_Up);
    QTest::keyClick(box, Qt::Key_Up);
    EXPECT_EQ(m_list->GetEditRow(), 0);
    QTest::keyClicks(box, "zz");
    // Esc closes the edit, hides the box and leaves the cell unchanged.
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_EQ(m_list->GetEditRow(), -1);
    EXPECT_EQ(m_list->GetItemText(0, 0), QStringLiteral("r0")) << "Esc drops the typed text";
    EXPECT_FALSE(box->isVisible());

    // Deleting the edited row ends the edit without writing anything.
    ASSERT_TRUE(m_list->BeginCellEdit(2, 6));
    QTest::keyClicks(box, "lost");
    // Row 1's Serial cell still holds the text committed by the first Tab.
    m_list->DeleteRow(2);
    EXPECT_EQ(m_list->GetEditRow(), -1);
    EXPECT_EQ(m_list->rowCount(), 2);
    EXPECT_EQ(m_list->GetItemText(1, 6), QStringLiteral("ABC"));

    // Enter commits; with editing switched off no edit starts.
    ASSERT_TRUE(m_list->BeginCellEdit(0, 6));
    // The box pointer taken at the first edit is used here, so the list reuses one edit box;
    // Return writes its text to the cell.
    box->setText(QStringLiteral("NEW"));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(m_list->GetItemText(0, 6), QStringLiteral("NEW"));
    // With editing off BeginCellEdit returns false.
    m_list->EnableEdit(0);
    EXPECT_FALSE(m_list->BeginCellEdit(0, 6));
}

} // namespace
