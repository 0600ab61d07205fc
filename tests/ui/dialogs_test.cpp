// The message box, the count-down box (driven by the manual clock) and the splash.
#include "support/TestSupport.h"

#include "app/AppHelpers.h"
#include "app/Settings.h"
#include "platform/Clock.h"
#include "platform/StringTable.h"
#include "ui/CountDownDlg.h"
#include "ui/ResMsgDlg.h"
#include "ui/SkinImage.h"
#include "ui/SplashDlg.h"
#include "ui/UiTypes.h"

#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

// Counts calls to the stop-all handler; each test and each case resets it, so one answer's effect
// is measured alone.
int g_nStopAll = 0;
void CountStopAll() { ++g_nStopAll; }

// Each test gets an owner shown at (100, 80), 500 x 400, and a created box parented to it. The
// counting handler is installed before the box exists and removed in TearDown, so no later test
// calls into this file's counter.
class ResMsgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the box is created, because its title and button captions come from the
        // string table and are compared with fixed texts below.
        StringTable::UseBuiltInTable(false);
        g_nStopAll = 0;
        CResMsgDlg::SetStopAllScreensHandler(&CountStopAll);
        m_owner.setGeometry(100, 80, 500, 400);
        // The owner must be shown for the check that the box is centred over it.
        m_owner.show();
        m_box = new CResMsgDlg(&m_owner);
        m_box->Create();
    }
    void TearDown() override { CResMsgDlg::SetStopAllScreensHandler(nullptr); }
    QPushButton* Ok() { return m_box->GetDlgItemAs<QPushButton>(CResMsgDlg::IDC_OK); }
    QPushButton* Cancel() { return m_box->GetDlgItemAs<QPushButton>(CResMsgDlg::IDC_CANCEL); }
    QLabel* Text() { return m_box->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT); }
    QFontMetrics Metrics() { return QFontMetrics(Text()->font()); }

    CDialog m_owner;
    CResMsgDlg* m_box = nullptr; // owned by m_owner
};

// Expected layout from text width w and line count n: box (w+70) x (n*h+96), label at (10, 10)
// sized (w+50) x (n*h+10), and a 60 x 23 OK button centred at y = n*h+25. For example, "a\nabcd"
// with an average width of 7 gives w = 28, a box 98 wide and OK at x = 49-30 = 19.
TEST_F(ResMsgTest, SizesItselfToTheText)
{
    const QFontMetrics fm = Metrics();
    const int avg = fm.averageCharWidth();
    const int h = fm.height();
    const QString longLine(300, QChar('W'));
    struct Case {
        QString text;
        bool ansi;
        int w; // measured text width
        int lines;
    } cases[] = {
        {"", false, 0, 1},
        {"Saved", false, fm.horizontalAdvance("Saved"), 1},
        {"a\nabcd", false, 4 * avg, 2},                   // lines count characters times the average width
        {"a\nabcd\n", false, 4 * avg, 2},                 // a last line feed adds no line
        {"a\n\nb", false, avg, 3},
        {longLine, false, fm.horizontalAdvance(longLine), 1}, // nothing limits the size
        {"i\nWWWW", true, fm.horizontalAdvance("WWWW"), 2}, // narrow texts measure each line
    };
    // Cases marked ansi go through ShowMsgA with the UTF-8 bytes of the same text, so both entry
    // points meet the same layout rules.
    for (const Case& c : cases) {
        if (c.ansi)
            m_box->ShowMsgA(c.text.toUtf8().constData(), RESMSG_NOTICE);
        else
            m_box->ShowMsg(c.text, RESMSG_NOTICE);
        EXPECT_TRUE(m_box->isVisible());
        EXPECT_EQ(m_box->size(), QSize(c.w + 70, c.lines * h + 96)) << c.text.toStdString();
        EXPECT_EQ(Text()->geometry(), QRect(10, 10, c.w + 50, c.lines * h + 10)) << c.text.toStdString();
        EXPECT_EQ(Text()->text(), c.text);
        EXPECT_EQ(Ok()->geometry(), QRect((c.w + 70) / 2 - 30, c.lines * h + 25, 60, 23));
        EXPECT_FALSE(Cancel()->isVisible());
    }
    // The empty text gives the narrowest box: width 0+70 = 70, so OK sits at 70/2-30 = 5.
    m_box->ShowMsg(QString(), RESMSG_NOTICE);
    EXPECT_EQ(m_box->width(), 70);
    EXPECT_EQ(Ok()->x(), 5);

    // The question: OK and Cancel side by side; any kind other than 9 is a notice.
    m_box->ShowMsg(QStringLiteral("Close all?"), RESMSG_CONFIRM_STOPALL);
    // x is the horizontal centre of the box. The two 50-wide buttons keep 5 px each side of it: OK
    // spans x-55 to x-5 and Cancel spans x+5 to x+55.
    const int x = (fm.horizontalAdvance("Close all?") + 70) / 2;
    EXPECT_EQ(Ok()->geometry(), QRect(x - 55, h + 25, 50, 23));
    EXPECT_EQ(Cancel()->geometry(), QRect(x + 5, h + 25, 50, 23));
    EXPECT_TRUE(Cancel()->isVisible());
    // Each non-question kind must also clear m_bConfirmStopAll, so a question shown earlier leaves
    // no stop-all action behind.
    for (int kind : {0, 5, 8, 12}) {
        m_box->ShowMsg(QStringLiteral("Close all?"), kind);
        EXPECT_FALSE(Cancel()->isVisible()) << kind;
        EXPECT_FALSE(m_box->m_bConfirmStopAll) << kind;
    }

    // Topmost, centred over its owner, titled and labelled from the string table; texts that
    // look like markup are shown as they are.
    EXPECT_TRUE(m_box->windowFlags() & Qt::WindowStaysOnTopHint);
    // Allows up to 4 px between the centres of the box and its owner.
    EXPECT_LE((m_box->frameGeometry().center() - m_owner.frameGeometry().center()).manhattanLength(), 4);
    EXPECT_EQ(m_box->windowTitle(), QString::fromStdString(g_strTitle));
    EXPECT_EQ(Ok()->text(), QStringLiteral("OK"));
    EXPECT_EQ(Cancel()->text(), QStringLiteral("Cancel"));
    // Plain text means characters that look like markup are shown literally.
    EXPECT_EQ(Text()->textFormat(), Qt::PlainText);
}

// Every way of answering hides the box, but only a click on OK calls the handler. Enter, Esc and
// the close box all leave video running.
TEST_F(ResMsgTest, OnlyOkOfTheQuestionStopsAllVideo)
{
    struct Case {
        const char* what;
        std::function<void()> answer;
        int stops;
    } cases[] = {
        {"OK", [&] { QTest::mouseClick(Ok(), Qt::LeftButton); }, 1},
        {"Cancel", [&] { QTest::mouseClick(Cancel(), Qt::LeftButton); }, 0},
        {"Esc", [&] { QTest::keyClick(m_box, Qt::Key_Escape); }, 0},
        {"Enter", [&] { QTest::keyClick(m_box, Qt::Key_Return); }, 0},
        {"close box", [&] { m_box->close(); }, 0},
    };
    for (const Case& c : cases) {
        g_nStopAll = 0;
        // The same box is reused, so each round reopens it after the previous answer hid it.
        m_box->ShowMsg(QStringLiteral("Are you sure to close all surveillance video?"), RESMSG_CONFIRM_STOPALL);
        ASSERT_TRUE(m_box->isVisible());
        c.answer();
        EXPECT_FALSE(m_box->isVisible()) << c.what;
        EXPECT_EQ(g_nStopAll, c.stops) << c.what;
    }

    // A notice that replaces a pending question takes the stop-all action away.
    g_nStopAll = 0;
    m_box->ShowMsg(QStringLiteral("Close all?"), RESMSG_CONFIRM_STOPALL);
    // The notice shown on top of the pending question must reset the question state before OK is
    // clicked.
    m_box->ShowMsgA("Saved", RESMSG_NOTICE);
    QTest::mouseClick(Ok(), Qt::LeftButton);
    EXPECT_EQ(g_nStopAll, 0);
    EXPECT_FALSE(m_box->isVisible());

    // Without a live view the question's OK only hides the box.
    CResMsgDlg::SetStopAllScreensHandler(nullptr);
    // With no handler installed, OK must still hide the box and must not call the counter.
    m_box->ShowMsg(QStringLiteral("Close all?"), RESMSG_CONFIRM_STOPALL);
    QTest::mouseClick(Ok(), Qt::LeftButton);
    EXPECT_FALSE(m_box->isVisible());
    EXPECT_EQ(g_nStopAll, 0);
}

// Runs a modal box while `steps` drive it from inside its loop.
int RunModal(CCountDownDlg& dlg, std::function<void()> steps)
{
    // The zero-delay shot is queued before DoModal starts its loop, so the steps run inside that
    // loop. DoModal returns the result only after they close the box. Using &dlg as the context
    // drops the shot if the dialog is gone.
    QTimer::singleShot(0, &dlg, std::move(steps));
    return dlg.DoModal();
}

// The manual clock makes Clock::Advance the only thing that moves the count-down's timers.
// TearDown restores the real clock for later tests.
class CountDownTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StringTable::UseBuiltInTable(false);
        Clock::SetManual(true);
    }
    void TearDown() override { Clock::SetManual(false); }
    static QString TextOf(CCountDownDlg& dlg) { return dlg.GetDlgItemAs<QLabel>(CCountDownDlg::IDC_TEXT)->text(); }
};

TEST_F(CountDownTest, CountsDownAndClosesItselfWithOk)
{
    CCountDownDlg dlg;
    dlg.SetSeconds(10);
    std::vector<QString> texts;
    bool openBeforeLastStep = false;
    // Each text is read right after an Advance and already shows the new count, so timers that
    // fall due fire within Advance.
    const int result = RunModal(dlg, [&] {
        texts.push_back(TextOf(dlg));
        Clock::Advance(1000);
        texts.push_back(TextOf(dlg));
        // Trace: 10s at start, 9s after 1000 ms, 0s after 10000 ms in all. It stays open through
        // 10299 ms and closes with IDOK at 10300 ms.
        Clock::Advance(9000);
        texts.push_back(TextOf(dlg));
        Clock::Advance(299);
        openBeforeLastStep = dlg.isVisible();
        Clock::Advance(1);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(openBeforeLastStep) << "the last count stays up 300 ms";
    EXPECT_EQ(texts, (std::vector<QString>{"Searching for devices, please wait...10s", "Searching for devices, please wait...9s",
                                           "Searching for devices, please wait...0s"}));
    EXPECT_EQ(dlg.windowTitle(), QString::fromStdString(g_strTitle));
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
}

// With no SetSeconds the count starts at 0s. One second later it reads -1s, and 300 ms after that
// the box closes itself with IDOK.
TEST_F(CountDownTest, ZeroSecondsAndEndingEarly)
{
    {
        CCountDownDlg dlg;
        std::vector<QString> texts;
        const int result = RunModal(dlg, [&] {
            texts.push_back(TextOf(dlg));
            Clock::Advance(1000);
            texts.push_back(TextOf(dlg));
            Clock::Advance(300);
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(texts, (std::vector<QString>{"Searching for devices, please wait...0s", "Searching for devices, please wait...-1s"}));
    }
    // Ending before the count runs out: the close box and Esc give IDCANCEL, while Enter gives
    // IDOK.
    struct Case {
        const char* what;
        std::function<void(CCountDownDlg&)> act;
        int result;
    } cases[] = {
        {"close box", [](CCountDownDlg& d) { d.close(); }, IDCANCEL},
        {"Esc", [](CCountDownDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }, IDCANCEL},
        {"Enter", [](CCountDownDlg& d) { QTest::keyClick(&d, Qt::Key_Return); }, IDOK},
    };
    for (const Case& c : cases) {
        CCountDownDlg dlg;
        dlg.SetSeconds(15);
        QString textAtEnd;
        // 15 s minus the 3000 ms advanced leaves 12s on the label when the action runs.
        const int result = RunModal(dlg, [&] {
            Clock::Advance(3000);
            textAtEnd = TextOf(dlg);
            c.act(dlg);
        });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_TRUE(textAtEnd.endsWith("...12s")) << c.what;
        // Its timers went with it: moving the clock on does nothing more.
        Clock::Advance(20000);
    }
}

class SplashTest : public ::testing::Test {
protected:
    // The screen is faked as 320 x 200 so the splash should cover exactly that rectangle. The
    // Images folder under the temporary home receives the picture file.
    void SetUp() override
    {
        g_nScreenWidth = 320;
        g_nScreenHeight = 200;
        QDir().mkpath(QString::fromStdString(m_home.File("Images")));
    }
    void WriteSplash(const QColor& color)
    {
        // One solid colour, so after stretching from 64 x 40 to 320 x 200 every pixel should still
        // be that colour.
        QImage img(64, 40, QImage::Format_RGB32);
        img.fill(color);
        ASSERT_TRUE(img.save(QString::fromStdString(m_home.File("Images/Splash.png"))));
    }
    // Counts pixels within 40 of the highlight caption colour on every channel. The tolerance lets
    // anti-aliased edges of the status text count.
    static int HighlightPixels(const QImage& img, const QRect& area)
    {
        const QColor want = ColorRefToQColor(kHighlightCaptionColor);
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = img.pixelColor(x, y);
                n += std::abs(c.red() - want.red()) < 40 && std::abs(c.green() - want.green()) < 40 && std::abs(c.blue() - want.blue()) < 40;
            }
        return n;
    }
    TempAppFolder m_home;
};

TEST_F(SplashTest, CoversTheScreenWithItsPictureAndShowsTheStatusLine)
{
    const QColor blue(20, 40, 160);
    WriteSplash(blue);
    CSplashDlg splash;
    splash.Create();
    splash.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
    EXPECT_EQ(splash.geometry(), QRect(0, 0, 320, 200));
    EXPECT_EQ(splash.windowTitle(), QString::fromStdString(g_strTitle));
    EXPECT_EQ(splash.parentWidget(), nullptr);

    QImage shot = splash.grab().toImage();
    EXPECT_EQ(shot.pixelColor(0, 0), blue);
    EXPECT_EQ(shot.pixelColor(319, 199), blue) << "stretched over the whole window";
    // Before any status is set, no pixel anywhere is near the highlight colour.
    EXPECT_EQ(HighlightPixels(shot, shot.rect()), 0);

    splash.ShowStatus(LoadStringW(275));
    EXPECT_EQ(splash.GetStatusText(), QStringLiteral("Login..."));
    shot = splash.grab().toImage();
    // The status text is drawn in the highlight colour inside the 195 x 25 rectangle at (5, 10).
    EXPECT_GT(HighlightPixels(shot, QRect(5, 10, 195, 25)), 5);
    // The status rectangle is painted over with the picture colour. Any highlight pixel left
    // afterwards would lie outside it.
    QImage outside = shot.copy();
    {
        QPainter p(&outside);
        p.fillRect(QRect(5, 10, 195, 25), blue);
    }
    EXPECT_EQ(HighlightPixels(outside, outside.rect()), 0) << "the line stays inside (5, 10)-(200, 35)";

    // Esc and Enter leave it open.
    QTest::keyClick(&splash, Qt::Key_Escape);
    QTest::keyClick(&splash, Qt::Key_Return);
    EXPECT_TRUE(splash.isVisible());
}

TEST_F(SplashTest, PictureFallbacks)
{
    // No file: the built-in picture. A file that is not a picture: the window's own background.
    CSplashDlg splash;
    // No Splash.png was written, so the first paint uses the built-in picture, whose centre
    // differs from the window background.
    splash.Create();
    QImage builtIn = splash.grab().toImage();
    const QColor background = splash.palette().color(QPalette::Window);
    EXPECT_NE(builtIn.pixelColor(160, 100), background);

    // A paint trusts what it learnt of the picture's file for a second.
    Clock::SetManual(true);
    // Turns the manual clock off on every exit from the test, including a failed ASSERT.
    struct Restore {
        ~Restore() { Clock::SetManual(false); }
    } restore;
    // The broken file appears after the first paint. Advancing by exactly kPaintCheckMs lets the
    // next grab re-examine it, fail to decode it and fall back to the background.
    WriteAll(m_home.File("Images/Splash.png"), "broken");
    Clock::Advance(CSkinImage::kPaintCheckMs);
    QImage broken = splash.grab().toImage();
    EXPECT_EQ(broken.pixelColor(160, 100), background);
    EXPECT_EQ(broken.pixelColor(0, 0), background);
}

} // namespace
