/*
 * These tests cover the CWnd layer built on Qt. Messages posted or sent to a window handle reach
 * handlers registered with MapMessage. A record given to PostMessage with an owner (OwnNew,
 * OwnMalloc) is freed after the handler runs unless the handler calls DetachLParamRecord, and it
 * is also freed when the window is gone. Timers run either on Qt or on the manual Clock, controls
 * are found by dialog id, and CDialog calls OnInitDialog once. FitPage checks how pages placed
 * from template rectangles are fitted when shown and by WndFit::FitWindow. Pump and Settle run the
 * Qt event loop so queued work happens before each check, and g_liveRecords counts live Rec
 * objects.
 */
#include "platform/Clock.h"
#include "platform/Wnd.h"
#include "platform/WndFit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTableWidget>
#include <type_traits>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

std::atomic<int> g_liveRecords{0};

struct Rec {
    Rec() { ++g_liveRecords; }
    ~Rec() { --g_liveRecords; }
    int value = 0;
};

constexpr UINT WM_TEST = WM_USER + 77;

class TestWnd : public CWnd {
public:
    TestWnd()
    {
        // The handler logs wParam and reads the record when lParam is non-zero. When keep is set
        // it takes the record over. Its 42 is what SendMessage returns to the sender.
        MapMessage(WM_TEST, [this](WPARAM w, LPARAM l) {
            seen.push_back(static_cast<int>(w));
            if (l)
                lastValue = reinterpret_cast<Rec*>(l)->value;
            if (keep)
                kept.reset(static_cast<Rec*>(DetachLParamRecord()));
            return 42;
        });
    }
    void OnTimer(UINT_PTR id) override { ticks.push_back(static_cast<int>(id)); }
    std::vector<int> seen;
    std::vector<int> ticks;
    int lastValue = 0;
    bool keep = false;
    std::unique_ptr<Rec> kept;
};

// Runs pending events for at most 50 ms, so queued messages are delivered before the checks.
void Pump() { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); }

} // namespace

TEST(Wnd, PostedRecordIsFreedAfterTheHandlerUnlessDetached)
{
    TestWnd w;
    auto* r = new Rec;
    r->value = 7;
    // OwnNew hands r to the message, so the test never deletes it itself.
    ASSERT_TRUE(PostMessage(w.GetSafeHwnd(), WM_TEST, 1, reinterpret_cast<LPARAM>(r), {}, OwnNew(r)));
    EXPECT_EQ(g_liveRecords, 1);
    Pump();
    EXPECT_EQ(w.seen, std::vector<int>{1});
    EXPECT_EQ(w.lastValue, 7);
    EXPECT_EQ(g_liveRecords, 0);

    w.keep = true;
    auto* r2 = new Rec;
    w.PostMessage(WM_TEST, 2, reinterpret_cast<LPARAM>(r2), {}, OwnNew(r2));
    Pump();
    ASSERT_TRUE(w.kept);
    // The detached record outlives delivery until kept is reset.
    EXPECT_EQ(g_liveRecords, 1);
    w.kept.reset();
    EXPECT_EQ(g_liveRecords, 0);
}

TEST(Wnd, RecordsForAGoneWindowAreFreedNeverDelivered)
{
    HWND h;
    {
        TestWnd w;
        h = w.GetSafeHwnd();
        auto* queued = new Rec;
        // Queued while the window lives, window destroyed before the loop runs.
        PostMessage(h, WM_TEST, 1, reinterpret_cast<LPARAM>(queued), {}, OwnNew(queued));
        EXPECT_EQ(g_liveRecords, 1);
    }
    // Destroying the window freed the queued record without delivering it.
    EXPECT_EQ(g_liveRecords, 0);
    EXPECT_FALSE(IsWindow(h));
    auto* late = new Rec;
    // Posting to a handle that is gone fails and frees the record at once.
    EXPECT_FALSE(PostMessage(h, WM_TEST, 1, reinterpret_cast<LPARAM>(late), {}, OwnNew(late)));
    EXPECT_EQ(g_liveRecords, 0);
    Pump();
}

TEST(Wnd, WorkerThreadsPostAndSendToTheUiThread)
{
    TestWnd w;
    HWND h = w.GetSafeHwnd();
    std::atomic<LRESULT> sent{0};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            // The records come from malloc, so OwnMalloc is the matching owner. lParam is 0, so
            // the handler never reads them.
            auto* r = static_cast<char*>(malloc(16));
            PostMessage(h, WM_TEST, static_cast<WPARAM>(i), 0, OwnMalloc(r));
        }
        // Blocks until the UI thread runs the handler; the 100 posts queued before it are handled
        // first, which is why 1000 is last.
        sent = SendMessage(h, WM_TEST, 1000, 0); // waits for the UI thread
    });
    // The UI thread must keep pumping, or the blocked send would never return.
    while (sent == 0)
        Pump();
    worker.join();
    Pump();
    ASSERT_EQ(w.seen.size(), 101u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(w.seen[static_cast<size_t>(i)], i) << "posted messages keep their order";
    EXPECT_EQ(w.seen.back(), 1000);
    EXPECT_EQ(sent, 42);
    // Handle 0 is no window, and the call returns 0.
    EXPECT_EQ(SendMessage(0, WM_TEST, 1, 0), 0);
}

TEST(Wnd, TimersOnTheManualClockFireExactly)
{
    // On the manual clock, timers fire only inside Advance.
    Clock::SetManual(true);
    {
        TestWnd w;
        w.SetTimer(200, 500);
        w.SetTimer(400, 1000);
        Clock::Advance(499);
        EXPECT_TRUE(w.ticks.empty());
        Clock::Advance(1);
        EXPECT_EQ(w.ticks, (std::vector<int>{200}));
        Clock::Advance(1500);
        // Timer 200 fires at 500, 1000, 1500 and 2000; timer 400 fires at 1000 and 2000. At 1000
        // and at 2000 both are due, and 200 is logged before 400.
        EXPECT_EQ(w.ticks, (std::vector<int>{200, 200, 400, 200, 200, 400}));
        EXPECT_TRUE(w.KillTimer(200));
        // A second kill finds no timer and returns false.
        EXPECT_FALSE(w.KillTimer(200));
        w.ticks.clear();
        Clock::Advance(1000);
        // After the kill, moving from 2000 to 3000 fires only timer 400.
        EXPECT_EQ(w.ticks, (std::vector<int>{400}));
    }
    Clock::Advance(5000); // the window is gone: nothing fires, nothing crashes
    Clock::SetManual(false);
}

TEST(Wnd, RealTimersFireThroughQt)
{
    TestWnd w;
    w.SetTimer(7, 10);
    // Waits up to about 200 rounds of 5 ms for two ticks of the 10 ms timer.
    for (int i = 0; i < 200 && w.ticks.size() < 2; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(w.ticks.size(), 2u);
    EXPECT_EQ(w.ticks.front(), 7);
}

TEST(Wnd, ControlsAreFoundByTheirNumber)
{
    TestWnd w;
    auto* label = new QLabel(&w);
    CWndCore::SetDlgCtrlID(label, 1001);
    auto* inner = new QWidget(&w);
    // The button sits inside a plain child widget, yet it is still found, so the search reaches
    // nested children.
    auto* button = new QPushButton(inner);
    CWndCore::SetDlgCtrlID(button, 1002);
    EXPECT_EQ(w.GetDlgItem(1001), label);
    EXPECT_EQ(w.GetDlgItemAs<QPushButton>(1002), button);
    EXPECT_EQ(w.GetDlgItem(1003), nullptr);
    EXPECT_EQ(CWndCore::GetDlgCtrlID(button), 1002);
    // A widget never given an id reports 0.
    EXPECT_EQ(CWndCore::GetDlgCtrlID(inner), 0);
}

TEST(Wnd, DialogInitialisesOnceBeforeItRuns)
{
    struct Dlg : CDialog {
        int inits = 0;
        BOOL OnInitDialog() override
        {
            ++inits;
            return 1;
        }
    } dlg;
    // The queued call runs only once DoModal's loop has started, and ends the dialog with IDOK.
    QMetaObject::invokeMethod(&dlg, [&] { dlg.EndDialog(IDOK); }, Qt::QueuedConnection);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    QMetaObject::invokeMethod(&dlg, [&] { dlg.EndDialog(IDNO); }, Qt::QueuedConnection);
    EXPECT_EQ(dlg.DoModal(), IDNO);
    QMetaObject::invokeMethod(&dlg, [&] { dlg.reject(); }, Qt::QueuedConnection);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL) << "Escape and the close box give IDCANCEL";
    // Three runs of DoModal still call OnInitDialog only once.
    EXPECT_EQ(dlg.inits, 1);
}

TEST(Wnd, DialogEndedDuringItsSetUpNeverRuns)
{
    struct Dlg : CDialog {
        BOOL OnInitDialog() override
        {
            EndDialog(IDNO);
            return 1;
        }
    } dlg;
    EXPECT_EQ(dlg.DoModal(), IDNO); // returns without entering a loop nobody would end
}

// ---- pages placed from template rectangles ----

class FitPage : public ::testing::Test {
protected:
    // A fixed 11 px font and a fixed size make every width the tests measure predictable.
    void SetUp() override
    {
        QFont f = page.font();
        f.setPixelSize(11);
        page.setFont(f);
        page.resize(400, 300);
    }
    void Show()
    {
        page.show();
        Settle();
    }
    // Several passes let layout work that is queued during a pass also run.
    static void Settle()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
    // Only labels and buttons take a text; other widgets are just placed in the rectangle.
    template <class T>
    T* Add(const QRect& r, const QString& text = QString())
    {
        auto* w = new T(&page);
        if constexpr (std::is_base_of_v<QLabel, T> || std::is_base_of_v<QAbstractButton, T>)
            w->setText(text);
        w->setGeometry(r);
        return w;
    }
    static int Advance(QWidget* w, const QString& text) { return QFontMetrics(w->font()).horizontalAdvance(text); }
    // The font's pixel size, which drops below 11 when a caption steps down.
    static int Px(QWidget* w) { return QFontInfo(w->font()).pixelSize(); }

    CWnd page;
};

TEST_F(FitPage, ACaptionGrowsIntoFreeRoomElseStepsDownElseIsElidedWithItsTextAsTip)
{
    const QString text = QStringLiteral("Gateway Address");
    QFont small = page.font();
    small.setPixelSize(9);
    // boxed gets at9 + 1 pixels, enough for the text at 9 px but not at 11, and the edit right
    // after it leaves no room to grow, so the font must step down.
    const int at9 = QFontMetrics(small).horizontalAdvance(text);
    const QString longText = QStringLiteral("A caption far too long for the little room it was given here");
    auto* free = Add<QLabel>({10, 10, 40, 20}, text);                // nothing beside it
    auto* boxed = Add<QLabel>({10, 40, at9 + 1, 20}, text);          // an edit right after it
    auto* edit = Add<QLineEdit>({10 + at9 + 1, 40, 100, 20});
    // Too long to fit between the two check boxes even stepped down, so it is cut with an ellipsis
    // in the page's own 11 px font and keeps its full text as the tip.
    auto* cut = Add<QCheckBox>({10, 70, 60, 20}, longText);          // between two check boxes
    auto* next = Add<QCheckBox>({70, 70, 60, 20}, QStringLiteral("On"));
    auto* right = Add<QLabel>({300, 100, 30, 20}, text);             // right-aligned: grows leftwards
    right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Show();

    EXPECT_EQ(free->x(), 10);
    EXPECT_GE(free->width(), Advance(free, text));
    EXPECT_EQ(Px(free), 11) << "room beside it comes first";

    EXPECT_FALSE(boxed->geometry().intersects(edit->geometry()));
    EXPECT_EQ(boxed->text(), text);
    EXPECT_LT(Px(boxed), 11);
    EXPECT_GE(Px(boxed), 8);
    EXPECT_LE(Advance(boxed, text), boxed->contentsRect().width());

    EXPECT_FALSE(cut->geometry().intersects(next->geometry()));
    EXPECT_TRUE(cut->text().endsWith(QChar(0x2026))) << cut->text().toStdString();
    EXPECT_EQ(cut->toolTip(), longText);
    EXPECT_EQ(Px(cut), 11) << "cut in the page's own font";
    EXPECT_EQ(next->toolTip(), QString()) << "a caption that fits gets no tip";

    // 329 is the right edge of the template rectangle (300 + 30 - 1), kept while the label grows
    // leftwards.
    EXPECT_EQ(right->geometry().right(), 329);
    EXPECT_GE(right->width(), Advance(right, text));

    // A page that lays itself out again starts from its own rectangles, and passes never drift.
    cut->setText(QStringLiteral("Short"));
    Settle();
    EXPECT_EQ(cut->text(), QStringLiteral("Short"));
    EXPECT_EQ(cut->toolTip(), QString()) << "the layer's tip goes with the cut";
    free->setGeometry(10, 10, 40, 20);
    Settle();
    const QRect grown = free->geometry();
    const int boxedPx = Px(boxed);
    EXPECT_GE(grown.width(), Advance(free, text));
    // Fitting twice more changes nothing, because each pass starts from the template rectangles.
    WndFit::FitWindow(&page);
    WndFit::FitWindow(&page);
    EXPECT_EQ(free->geometry(), grown);
    EXPECT_EQ(Px(boxed), boxedPx);
    EXPECT_EQ(boxed->text(), text);
}

TEST_F(FitPage, ALabelUnderItsNeighbourGivesWayAndAComboBoxIsOneLineHigh)
{
    // The label's rectangle runs under the edit at x 60, so it must end before the edit while
    // staying wide enough for "Name".
    auto* label = Add<QLabel>({10, 10, 150, 23}, QStringLiteral("Name"));
    auto* edit = Add<QLineEdit>({60, 10, 100, 23});
    // The radio button starts at y 60, inside the title's rows from 40 to 62.
    auto* title = Add<QLabel>({10, 40, 200, 23}, QStringLiteral("Section title"));
    auto* radio = Add<QRadioButton>({100, 60, 100, 23}, QStringLiteral("Local"));
    // A template drop-down 100 pixels high is shown one line high, and the rest of its height goes
    // to the list.
    auto* combo = Add<QComboBox>({10, 100, 150, 100});
    for (int i = 0; i < 20; ++i)
        combo->addItem(QString::number(i));
    auto* below = Add<QLineEdit>({10, 128, 150, 23});
    Show();

    EXPECT_FALSE(label->geometry().intersects(edit->geometry()));
    EXPECT_EQ(label->geometry().topLeft(), QPoint(10, 10));
    EXPECT_GE(label->width(), Advance(label, label->text()));
    // The title keeps its width and gives up the rows the radio button stands in.
    EXPECT_FALSE(title->geometry().intersects(radio->geometry()));
    EXPECT_EQ(title->width(), 200);
    EXPECT_EQ(Px(title), 11);

    EXPECT_EQ(combo->height(), combo->sizeHint().height());
    EXPECT_EQ(combo->geometry().topLeft(), QPoint(10, 100));
    EXPECT_FALSE(combo->geometry().intersects(below->geometry()));
    // For example, a combo 24 high with rows of 16 leaves (100 - 24) / 16 = 4 visible items.
    const int row = std::max(combo->view()->sizeHintForRow(0), combo->fontMetrics().height());
    EXPECT_EQ(combo->maxVisibleItems(), (100 - combo->height()) / row) << "the list keeps the template's height";
    // Placed again from the template while shown: one line high at once.
    combo->setGeometry(10, 100, 150, 100);
    EXPECT_EQ(combo->height(), combo->sizeHint().height());
}

TEST_F(FitPage, AListColumnIsAtLeastAsWideAsItsHeading)
{
    auto* table = Add<QTableWidget>({10, 10, 380, 200});
    table->setColumnCount(3);
    table->setHorizontalHeaderLabels({QStringLiteral("IP Address"), QStringLiteral("A heading that is long"), QStringLiteral("Id")});
    // A zero minimum lets the narrow template widths 5 and 10 stand until fitting widens them.
    table->horizontalHeader()->setMinimumSectionSize(0);
    table->setColumnWidth(0, 5);
    table->setColumnWidth(1, 10);
    table->setColumnWidth(2, 200);
    Show();
    QHeaderView* h = table->horizontalHeader();
    // The header margin applies on both sides of a heading's text.
    const int margin = h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
    for (int i = 0; i < 3; ++i) {
        const QString heading = table->horizontalHeaderItem(i)->text();
        EXPECT_GE(h->sectionSize(i), h->fontMetrics().horizontalAdvance(heading) + 2 * margin) << heading.toStdString();
    }
    // The columns were laid out inside the list: the wide column gives what the others need, and
    // the list does not scroll sideways.
    EXPECT_LT(h->sectionSize(2), 200);
    EXPECT_LE(h->length(), table->viewport()->width());
    // Columns laid out wider than the list keep their widths: that list scrolls by design.
    auto* wide = Add<QTableWidget>({10, 220, 380, 100});
    wide->setColumnCount(2);
    wide->setHorizontalHeaderLabels({QStringLiteral("A heading that is long"), QStringLiteral("Id")});
    wide->horizontalHeader()->setMinimumSectionSize(0);
    wide->setColumnWidth(0, 10);
    wide->setColumnWidth(1, 600);
    wide->show();
    Settle();
    EXPECT_EQ(wide->horizontalHeader()->sectionSize(1), 600) << "a list made wider than itself keeps its columns";
    EXPECT_GE(wide->horizontalHeader()->sectionSize(0),
              wide->horizontalHeader()->fontMetrics().horizontalAdvance(QStringLiteral("A heading that is long")));
    // Columns made later are widened too.
    table->setColumnCount(4);
    table->setHorizontalHeaderItem(3, new QTableWidgetItem(QStringLiteral("Added later")));
    table->setColumnWidth(3, 3);
    Settle();
    EXPECT_GE(h->sectionSize(3), h->fontMetrics().horizontalAdvance(QStringLiteral("Added later")));
}
