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

} // namespace
