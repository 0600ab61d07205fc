// Every page, panel, pop-up and tool bar of QV and Pravex reads in full, in English and in Chinese,
// at 1920x1080 and 1280x1024 (the walk: PageWalk.h; the checks: PageChecks.h): nothing overlaps,
// every caption, picker value, combo item, column heading and drawn text fits where it is drawn,
// and every text reads on what is painted behind it. The record search page draws the selected
// player's outline whole, in red.
#include "PageChecks.h"
#include "PageWalk.h"

#include <QRegularExpression>
#include <QTimeEdit>
#include <cstdlib>

namespace {

using pagecheck::Utf8;

class PageLayout : public ::testing::Test {
protected:
    void SetUp() override { walk.SetUpFixtures(); }
    void TearDown() override
    {
        walk.Close();
        PageWalk::TearDownFixtures();
    }

    pagecheck::PageChecker checker;
    PageWalk walk{[this](const std::string& state) {
        checker.SetWhere(state);
        checker.CheckShown();
        SaveShots(state);
    }};

    // QV_PAGE_SHOTS=<folder>: each state's windows saved as pictures, to look at by eye.
    static void SaveShots(const std::string& state)
    {
        const char* folder = std::getenv("QV_PAGE_SHOTS");
        if (!folder || !*folder)
            return;
        int n = 0;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible()) {
                QString name = QString::fromStdString(state + " " + std::to_string(n++));
                name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
                top->grab().save(QString::fromUtf8(folder) + QLatin1Char('/') + name + QStringLiteral(".png"));
            }
    }
};

TEST_F(PageLayout, EveryPageReadsInBothLanguagesAtBothSizes)
{
    for (bool chinese : {false, true})
        for (ScreenSize s : {ScreenSize{1920, 1080}, ScreenSize{1280, 1024}}) {
            walk.Open(s, chinese);
            walk.WalkMainWindow();
            walk.WalkDialogs();
            walk.WalkPravex(chinese);
            walk.Close();
        }
    EXPECT_TRUE(checker.m_faults.empty()) << checker.m_faults.size() << " faults:\n" << checker.Report();
    // The walk reached the pages' own drawing: the time bar's scale and the players' strips.
    EXPECT_GT(checker.m_nTextsChecked, 1000);
    // Captions that read cut before: each now shows whole, in the room beside it or smaller.
    StringTable::UseBuiltInTable(false);
    for (UINT id : {283u, 419u, 1498u, 465u, 466u, 467u, 473u}) {
        const std::string text = Utf8(LoadStringW(id));
        EXPECT_FALSE(checker.m_elided.count(text)) << text << " is cut";
    }
}

// The record search page as painted: each shown player's outline fills the two pixels around it,
// red (all four sides, both rows) around the selected player, the page's grey around the others
// where they do not share those pixels with the selected one.
void ExpectOutlines(CSearchRecDlg* page, const std::string& when)
{
    const QImage img = page->grab().toImage();
    const int sel = page->m_nSelPlayer;
    const QRect selected = page->Player(sel)->geometry();
    auto band = [](const QRect& r) {
        QRegion outer(r.adjusted(-2, -2, 2, 2));
        return outer.subtracted(QRegion(r));
    };
    const QRegion selBand = band(selected);
    for (int i = 0; i < CSearchRecDlg::kPlayers; ++i) {
        CPlayBackAtl* pl = page->Player(i);
        if (!pl || !pl->isVisible())
            continue;
        int wrong = 0;
        std::string first;
        for (const QRect& r : band(pl->geometry()))
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) {
                    const bool red = i == sel || selBand.contains(QPoint(x, y));
                    const QColor want = red ? QColor(255, 0, 0) : QColor(236, 233, 216);
                    const QColor got = img.rect().contains(x, y) ? img.pixelColor(x, y) : QColor();
                    if (got != want && ++wrong == 1)
                        first = "(" + std::to_string(x) + "," + std::to_string(y) + ") is " + Utf8(got.name()) + ", not " +
                                Utf8(want.name());
                }
        EXPECT_EQ(wrong, 0) << when << ": player " << i << (i == sel ? " (selected)" : "") << " outline: " << wrong
                            << " pixels wrong, first " << first;
    }
}

TEST_F(PageLayout, TheSelectedPlayersOutlineShowsWholeInRed)
{
    walk.Open({1920, 1080}, false);
    walk.Main()->m_pPageDlg->GetTab(2)->click();
    PageWalk::Settle();
    CSearchRecDlg* page = walk.Main()->m_pSearchRecDlg;
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->isVisible());
    ASSERT_EQ(page->m_nSelPlayer, 0);
    // At the start player 0 stands at the page's top-left corner.
    ExpectOutlines(page, "at start");
    // A click on player 1 moves the red to it; player 0 keeps grey where it shares no pixel.
    page->OnPlayerMouse(CSearchRecDlg::kFirstPlayerId + 1, kPlayerMouseLButtonUp, 5, 5);
    ASSERT_EQ(page->m_nSelPlayer, 1);
    ExpectOutlines(page, "player 1 selected");
    page->OnPlayerMouse(CSearchRecDlg::kFirstPlayerId + 2, kPlayerMouseLButtonUp, 5, 5);
    ExpectOutlines(page, "player 2 selected");
}

} // namespace
