// The time bar on its own: row results, the colours of a painted row, the seconds of a click and
// of a double click in each zoom level, the zoom and slider arithmetic, and the play cursor.
#include "PlaybackTestEnv.h"

#include "ui/SkinSlider.h"
#include "ui/SkinStatic.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

// The page side: takes the bar's messages.
class Parent : public CDialog {
public:
    Parent()
    {
        MapMessage(WM_TIMEBAR_PLAY, [this](WPARAM w, LPARAM l) {
            posts.push_back({static_cast<int>(w), static_cast<int>(l)});
            return LRESULT(0);
        });
    }
    std::vector<std::pair<int, int>> posts;
};

class TimeBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        parent.resize(1100, 300);
        parent.show();
        bar = new CPlayBackTollBar(&parent);
        bar->Create();
        // A bar 960 pixels wide with 8 rows.
        bar->setGeometry(0, 0, CPlayBackTollBar::kNameWidth + 960, 62 + 8 * 24);
        bar->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override { delete bar; }

    static std::string Map(std::initializer_list<std::tuple<int, int, char>> runs)
    {
        std::string m(kRecMinutes, 'C');
        for (auto [from, to, c] : runs)
            for (int i = from; i <= to; ++i)
                m[static_cast<size_t>(i)] = c;
        return m;
    }
    QColor PixelAt(int x, int y) { return bar->grab().toImage().pixelColor(x, y); }
    // A point in the middle of row r's band, x' pixels right of the names column.
    static QPoint InRow(int xr, int r) { return QPoint(CPlayBackTollBar::kNameWidth + xr, CPlayBackTollBar::kScaleHeight + r * 24 + 10); }
    void DoubleClick(QPoint pt)
    {
        parent.posts.clear();
        QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, pt);
        QCoreApplication::processEvents();
    }

    PlaybackTestEnv env;
    Parent parent;
    CPlayBackTollBar* bar = nullptr;
};

} // namespace

TEST_F(TimeBarTest, RowResultsAndGeometry)
{
    EXPECT_EQ(bar->BarWidth(), 960);
    EXPECT_EQ(bar->RowCount(), 8);
    const std::string map = Map({});
    struct {
        int row;
        int result;
    } cases[] = {{-1, -1}, {CPlayBackTollBar::kMaxRows, -2}, {8, -3}, {7, 0}, {0, 0}};
    for (auto c : cases)
        EXPECT_EQ(bar->SetRowMap(map.c_str(), "x", c.row), c.result) << c.row;
    EXPECT_EQ(bar->Row(8), nullptr) << "a refused row is not made";
    // A row without a name is named after its number; a long name is cut to 31 characters.
    bar->SetRowMap(map.c_str(), "", 3);
    EXPECT_STREQ(bar->Row(3)->szName, "video3");
    bar->SetRowMap(map.c_str(), std::string(40, 'n').c_str(), 4);
    EXPECT_EQ(std::strlen(bar->Row(4)->szName), 31u);
    // Play positions: refused outside the day and on a missing or cleared row.
    EXPECT_EQ(bar->SetPlayPos(0, 86401), -1);
    EXPECT_EQ(bar->SetPlayPos(0, -1), -1);
    EXPECT_EQ(bar->SetPlayPos(6, 100), -2);
    EXPECT_EQ(bar->SetPlayPos(0, 86400), 0);
    EXPECT_EQ(bar->GetPlayPos(0), 86400);
    bar->ClearRow(0);
    EXPECT_EQ(bar->SetPlayPos(0, 100), -2);
    EXPECT_EQ(bar->GetPlayPos(0), 0);
    EXPECT_EQ(bar->GetPlayPos(5), 0);
    // The date is kept for an existing row only.
    bar->SetRowDate(7, 2024, 5, 3);
    bar->SetRowDate(6, 2024, 5, 3);
    EXPECT_EQ(bar->Row(7)->nDay, 3);
    EXPECT_EQ(bar->Row(6), nullptr);
}

TEST_F(TimeBarTest, APaintedRowShowsScheduleAlarmAndEmptyMinutes)
{
    const std::string map = Map({{60, 119, 'A'}, {120, 179, 'B'}});
    ASSERT_EQ(bar->SetRowMap(map.c_str(), "Cam1", 1), 0);
    const int y = CPlayBackTollBar::kScaleHeight + 24 + 5 + 6;
    auto xOfMinute = [](int m) { return CPlayBackTollBar::kNameWidth + m * 960 / 1440 + 1; };
    struct {
        int minute;
        QColor colour;
    } cases[] = {{30, QColor(220, 220, 220)}, {90, QColor(0, 220, 0)}, {150, QColor(220, 0, 0)}, {200, QColor(220, 220, 220)},
                 {1438, QColor(220, 220, 220)}};
    const QImage img = bar->grab().toImage();
    for (auto c : cases)
        EXPECT_EQ(img.pixelColor(xOfMinute(c.minute), y), c.colour) << c.minute;
    // Rows without a map keep the background; a cleared row returns to it.
    EXPECT_EQ(img.pixelColor(xOfMinute(90), y + 24), QColor(248, 255, 248));
    bar->ClearRow(1);
    EXPECT_EQ(PixelAt(xOfMinute(90), y), QColor(248, 255, 248));
    EXPECT_EQ(bar->Row(1)->nRow, -1);
    // In the minute level the minutes are 4 pixels wide: 01:00 starts green where the window says.
    bar->SetRowMap(map.c_str(), "Cam1", 1);
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, InRow(40, 1));   // 01:00:00
    bar->SetZoomLevel(CPlayBackTollBar::kLevelMinutes);
    const int start = bar->WindowStart();
    const int xGreen = CPlayBackTollBar::kNameWidth + (3600 - start) / 15;
    EXPECT_EQ(PixelAt(xGreen + 1, y), QColor(0, 220, 0));
    EXPECT_EQ(PixelAt(xGreen - 2, y), QColor(220, 220, 220));
}

TEST_F(TimeBarTest, ClickAndDoubleClickSecondsPerZoomLevel)
{
    bar->SetRowMap(Map({}).c_str(), "Cam1", 2);
    bar->SetRowDate(2, 2024, 5, 3);
    struct Case {
        const char* name;
        int level, cursor;   // the zoom level, reached with the cursor at this second
        int xr;
        int clickSecond, dblSecond;
    } cases[] = {
        {"hours", CPlayBackTollBar::kLevelHours, 0, 480, 43200, 43200},
        {"hours, one pixel", CPlayBackTollBar::kLevelHours, 0, 1, 90, 90},
        // The minute window around 08:00:00 + half of 240 minutes: starts at 06:00:00.
        {"minutes: 15-second steps, double click whole minutes", CPlayBackTollBar::kLevelMinutes, 8 * 3600, 10,
         6 * 3600 + 150, 6 * 3600 + 120},
        {"minutes, far right", CPlayBackTollBar::kLevelMinutes, 8 * 3600, 959, 6 * 3600 + 14385, 6 * 3600 + 14340},
        // The second window starts 240 s before the cursor.
        {"seconds", CPlayBackTollBar::kLevelSeconds, 12 * 3600, 10, 12 * 3600 - 240 + 5, 12 * 3600 - 240 + 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bar->SetZoomLevel(CPlayBackTollBar::kLevelHours);
        bar->OnLButtonUp(InRow(static_cast<int>(int64_t(c.cursor) * 960 / 86400), 2).x(), InRow(0, 2).y());
        bar->SetZoomLevel(c.level);
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, InRow(c.xr, 2));
        EXPECT_EQ(bar->CursorSecond(), c.clickSecond);
        EXPECT_EQ(bar->ClickedRowText(), QStringLiteral("CH:2 2024-05-03"));
        char hms[16];
        std::snprintf(hms, sizeof hms, "%02d:%02d:%02d", c.clickSecond / 3600, c.clickSecond / 60 % 60, c.clickSecond % 60);
        EXPECT_EQ(bar->ClickedTimeText(), QString::fromLatin1(hms));
        // The click moved the cursor: the double click counts from the same window.
        DoubleClick(InRow(c.xr, 2));
        ASSERT_EQ(parent.posts.size(), 1u);
        EXPECT_EQ(parent.posts[0], std::make_pair(2, c.dblSecond));
    }
    // On a row's name: -100. Outside a row's band (its top pixels) and above the rows: nothing.
    DoubleClick(QPoint(20, CPlayBackTollBar::kScaleHeight + 3 * 24 + 10));
    ASSERT_EQ(parent.posts.size(), 1u);
    EXPECT_EQ(parent.posts[0], std::make_pair(3, -100));
    DoubleClick(QPoint(CPlayBackTollBar::kNameWidth + 50, CPlayBackTollBar::kScaleHeight + 3 * 24 + 1));
    EXPECT_TRUE(parent.posts.empty());
    DoubleClick(QPoint(CPlayBackTollBar::kNameWidth + 50, 10));
    EXPECT_TRUE(parent.posts.empty());
    // A click on a row that does not exist blanks the row text.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, InRow(30, 5));
    EXPECT_TRUE(bar->ClickedRowText().isEmpty());
}

TEST_F(TimeBarTest, ZoomWindowsSliderStepsAndCursor)
{
    bar->SetRowMap(Map({}).c_str(), "Cam1", 0);
    // "M" with the cursor at 00:01:00: the window cannot start before midnight.
    bar->OnLButtonUp(InRow(1, 0).x(), InRow(0, 0).y());   // 00:01:30 in the hour level
    bar->SetZoomLevel(CPlayBackTollBar::kLevelMinutes);
    EXPECT_EQ(bar->WindowStart(), 0);
    EXPECT_TRUE(bar->Slider()->isVisible());
    EXPECT_EQ(bar->Slider()->maximum(), 86400 - 240 * 60);
    // The slider: line right steps a whole minute, a drag rounds down to one.
    bar->Slider()->setSliderPosition(28800);
    bar->Slider()->triggerAction(QAbstractSlider::SliderMove);
    EXPECT_EQ(bar->WindowStart(), 28800);
    bar->Slider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(bar->WindowStart(), 28860);
    bar->Slider()->setSliderPosition(30010);
    bar->Slider()->triggerAction(QAbstractSlider::SliderMove);
    EXPECT_EQ(bar->WindowStart(), 30000);
    // The zoom labels: a release inside "S" switches to seconds; "H" hides the slider again.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(static_cast<QLabel*>(bar->GetDlgItem(CPlayBackTollBar::IDC_ZOOM_H + i))->text(), LoadStringW(1092 + i));
    const QRect s = bar->GetDlgItem(CPlayBackTollBar::IDC_ZOOM_S)->geometry();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, s.center());
    EXPECT_EQ(bar->ZoomLevel(), CPlayBackTollBar::kLevelSeconds);
    EXPECT_GT(bar->GetDlgItem(CPlayBackTollBar::IDC_ZOOM_S)->font().weight(), QFont::Normal);
    EXPECT_EQ(bar->GetDlgItem(CPlayBackTollBar::IDC_ZOOM_M)->font().weight(), QFont::Normal);
    EXPECT_EQ(bar->Slider()->maximum(), 86400 - 480);
    bar->SetZoomLevel(CPlayBackTollBar::kLevelHours);
    EXPECT_FALSE(bar->Slider()->isVisible());
    // The cursor: a red line over the row at its place in each level.
    ASSERT_EQ(bar->SetPlayPos(0, 43200), 0);
    const int y = CPlayBackTollBar::kScaleHeight + 2;
    EXPECT_EQ(PixelAt(CPlayBackTollBar::kNameWidth + 480, y), QColor(255, 0, 0));
    bar->OnLButtonUp(InRow(480, 0).x(), InRow(0, 0).y());
    bar->SetZoomLevel(CPlayBackTollBar::kLevelMinutes);
    EXPECT_EQ(PixelAt(CPlayBackTollBar::kNameWidth + (43200 - bar->WindowStart()) / 15, y), QColor(255, 0, 0));
    bar->SetZoomLevel(CPlayBackTollBar::kLevelSeconds);
    EXPECT_EQ(PixelAt(CPlayBackTollBar::kNameWidth + (43200 - bar->WindowStart()) * 2, y), QColor(255, 0, 0));
    // A position outside the window draws no cursor there.
    bar->SetPlayPos(0, 10);
    EXPECT_NE(PixelAt(CPlayBackTollBar::kNameWidth + (43200 - bar->WindowStart()) * 2, y), QColor(255, 0, 0));
}
