#include "platform/Clock.h"
#include "platform/Wnd.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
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

void Pump() { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); }

} // namespace

TEST(Wnd, PostedRecordIsFreedAfterTheHandlerUnlessDetached)
{
    TestWnd w;
    auto* r = new Rec;
    r->value = 7;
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
    EXPECT_EQ(g_liveRecords, 0);
    EXPECT_FALSE(IsWindow(h));
    auto* late = new Rec;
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
            auto* r = static_cast<char*>(malloc(16));
            PostMessage(h, WM_TEST, static_cast<WPARAM>(i), 0, OwnMalloc(r));
        }
        sent = SendMessage(h, WM_TEST, 1000, 0); // waits for the UI thread
    });
    while (sent == 0)
        Pump();
    worker.join();
    Pump();
    ASSERT_EQ(w.seen.size(), 101u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(w.seen[static_cast<size_t>(i)], i) << "posted messages keep their order";
    EXPECT_EQ(w.seen.back(), 1000);
    EXPECT_EQ(sent, 42);
    EXPECT_EQ(SendMessage(0, WM_TEST, 1, 0), 0);
}

TEST(Wnd, TimersOnTheManualClockFireExactly)
{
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
        EXPECT_EQ(w.ticks, (std::vector<int>{200, 200, 400, 200, 200, 400}));
        EXPECT_TRUE(w.KillTimer(200));
        EXPECT_FALSE(w.KillTimer(200));
        w.ticks.clear();
        Clock::Advance(1000);
        EXPECT_EQ(w.ticks, (std::vector<int>{400}));
    }
    Clock::Advance(5000); // the window is gone: nothing fires, nothing crashes
    Clock::SetManual(false);
}

TEST(Wnd, RealTimersFireThroughQt)
{
    TestWnd w;
    w.SetTimer(7, 10);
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
    auto* button = new QPushButton(inner);
    CWndCore::SetDlgCtrlID(button, 1002);
    EXPECT_EQ(w.GetDlgItem(1001), label);
    EXPECT_EQ(w.GetDlgItemAs<QPushButton>(1002), button);
    EXPECT_EQ(w.GetDlgItem(1003), nullptr);
    EXPECT_EQ(CWndCore::GetDlgCtrlID(button), 1002);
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
    QMetaObject::invokeMethod(&dlg, [&] { dlg.EndDialog(IDOK); }, Qt::QueuedConnection);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    QMetaObject::invokeMethod(&dlg, [&] { dlg.EndDialog(IDNO); }, Qt::QueuedConnection);
    EXPECT_EQ(dlg.DoModal(), IDNO);
    QMetaObject::invokeMethod(&dlg, [&] { dlg.reject(); }, Qt::QueuedConnection);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL) << "Escape and the close box give IDCANCEL";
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
