// The video window in its manager, driven by the mouse and keys: the drag that starts only after
// half a second and exchanges windows on release, the screen lock, the context menus of the
// three window kinds with their texts, commands refused during a broadcast, the selection frame
// and the digital-zoom cursors.
#include "app/Globals.h"
#include "app/Settings.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "peers/MediaTestSupport.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "ui/ResMsgDlg.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Fixture with a manager of four windows on a shown page and one device record whose two RTSP
// event objects belong to the fixture; w0 and w1 are the manager's first two windows.
class VideoWndActions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manager reads the default layout when it is built, so it is set to four here and
        // restored in TearDown.
        savedMode = DefDisplayMode;
        DefDisplayMode = 4;
        g_nCurPage = 0;
        g_lstDevInfo.clear();
        g_lstRecoverInfo.clear();
        // Built before the record that points at them, and stopped in TearDown only after the
        // manager has gone.
        ev1 = std::make_unique<CRtspEvents>(nullptr, &sf);
        ev2 = std::make_unique<CRtspEvents>(nullptr, &sf);
        DevInfoRecord& r = g_lstDevInfo.emplace_back();
        CopyText(r.DevId, "127.0.0.1");
        CopyText(r.DevName, "Door");
        CopyText(r.IPAddr, "127.0.0.1");
        r.VideoPort = 1;   // nothing answers: the window shows the channel, no picture comes
        r.DevType = 1;
        r.pRtspEvent1 = ev1.get();
        r.pRtspEvent2 = ev2.get();
        // Points into g_lstDevInfo and stays usable until TearDown clears the list.
        rec = &r;
        page.setGeometry(0, 0, 900, 700);
        page.show();
        mgr = std::make_unique<CVideoManagerDlg>(0, 0, 800, 600, &page, 0);
        mgr->Create();
        mgr->show();
        ASSERT_EQ(mgr->m_nDispMode, 4);
        // Owned by the manager: these pointers are valid only until mgr is reset.
        w0 = mgr->m_pVideoWnd[0];
        w1 = mgr->m_pVideoWnd[1];
        ASSERT_EQ(w0->m_pManager, mgr.get());
        // Delivers the pending show and layout events before a test presses or grabs anything.
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // Goes first, so the windows end while the hooks and RTSP event objects they may still
        // reach are intact.
        mgr.reset();
        GetLiveViewHooks() = LiveViewHooks();
        DefDisplayMode = savedMode;
        for (auto* e : {ev1.get(), ev2.get()}) {
            e->StopAllThread();
            e->CloseAllDecoder();
        }
        g_lstDevInfo.clear();
        g_lstRecoverInfo.clear();
    }
    // Text of the window's notice label, or an empty string when the notice dialog is absent or
    // hidden; a test hides a notice before the next check so that an old text is not read again.
    static QString Notice(CVideoWnd* w)
    {
        if (!w->m_pResMsgDlg || !w->m_pResMsgDlg->isVisible())
            return {};
        QLabel* l = w->m_pResMsgDlg->findChild<QLabel*>();
        return l ? l->text() : QString();
    }
    // A popped-up context menu is a visible QMenu below the owner; nullptr when none is showing.
    static QMenu* OpenMenu(QWidget* owner)
    {
        for (QMenu* m : owner->findChildren<QMenu*>())
            if (m->isVisible())
                return m;
        return nullptr;
    }
    // Depth-first search by the command id stored in each action's data, going into submenus;
    // nullptr when no plain action carries the id.
    static QAction* Item(QMenu* m, UINT id)
    {
        for (QAction* a : m->actions()) {
            // Submenus are searched first and are never matched themselves, since their entry has
            // no command of its own.
            if (a->menu())
                if (QAction* in = Item(a->menu(), id))
                    return in;
            if (!a->isSeparator() && !a->menu() && a->data().toUInt() == id)
                return a;
        }
        return nullptr;
    }

    int savedMode = 0;
    CStreamFetchCtrl sf;
    std::unique_ptr<CRtspEvents> ev1, ev2;
    DevInfoRecord* rec = nullptr;
    QWidget page;
    std::unique_ptr<CVideoManagerDlg> mgr;
    CVideoWnd* w0 = nullptr;
    CVideoWnd* w1 = nullptr;
    TempAppFolder tmp;
};

TEST_F(VideoWndActions, ShortClickNeverDragsHoldingDragsAndDropExchanges)
{
    ASSERT_EQ(w0->AddWatch(rec, 0), 0);
    const QPoint in0 = w0->Surface()->rect().center();
    // The half second of a hold runs on the program clock, so that a busy machine's pauses never
    // turn a short click into a hold.
    Clock::SetManual(true);
    // Puts the clock back to automatic on every way out of the test, including a failed assertion.
    struct RealClock {
        ~RealClock() { Clock::SetManual(false); }
    } realClock;
    // Released within half a second: no drag.
    QTest::mousePress(w0->Surface(), Qt::LeftButton, {}, in0);
    // A press on a window that shows a channel only arms the drag; nothing moves yet.
    EXPECT_EQ(w0->m_bDragPending, 1);
    // 200 ms of program time is under the 500 ms hold.
    Clock::Advance(200);
    PumpEvents(50);
    QTest::mouseRelease(w0->Surface(), Qt::LeftButton, {}, in0);
    EXPECT_EQ(w0->m_bDragPending, 0);
    // Another 600 ms (800 ms since the press) must not start a drag, because the release already
    // disarmed it.
    Clock::Advance(600);
    PumpEvents(50);
    EXPECT_EQ(w0->m_bDragging, 0);
    EXPECT_EQ(w0->m_bWatching, 1);
    EXPECT_EQ(w1->m_bWatching, 0);

    // Held: the drag starts after 500 ms; released over the second window, the channel moves.
    QTest::mousePress(w0->Surface(), Qt::LeftButton, {}, in0);
    // 499 ms is one short of the hold; the next millisecond reaches 500 and starts the drag
    // through the event loop, hence the wait.
    Clock::Advance(499);
    EXPECT_EQ(w0->m_bDragging, 0);
    Clock::Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return w0->m_bDragging == 1; }, 30000));
    // While dragging, the mouse stays with w0's surface, so the drop point over w1 is given in
    // w0's coordinates.
    const QPoint over1 = w0->Surface()->mapFromGlobal(w1->Surface()->mapToGlobal(w1->Surface()->rect().center()));
    QTest::mouseMove(w0->Surface(), over1);
    QTest::mouseRelease(w0->Surface(), Qt::LeftButton, {}, over1);
    EXPECT_EQ(w0->m_bDragging, 0);
    EXPECT_EQ(w1->m_bWatching, 1);
    EXPECT_STREQ(w1->m_DevInfo.DevName, "Door");
    EXPECT_EQ(w0->m_bWatching, 0);
    // The drop must leave no window grabbing the mouse.
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);

    // A drag released while another page is shown exchanges nothing.
    g_nCurPage = 1;
    const QPoint in1 = w1->Surface()->rect().center();
    QTest::mousePress(w1->Surface(), Qt::LeftButton, {}, in1);
    Clock::Advance(500);
    ASSERT_TRUE(WaitUntil([&] { return w1->m_bDragging == 1; }, 30000));
    const QPoint over0 = w1->Surface()->mapFromGlobal(w0->Surface()->mapToGlobal(in0));
    QTest::mouseRelease(w1->Surface(), Qt::LeftButton, {}, over0);
    // The channel stays in w1 and w0 stays empty.
    EXPECT_EQ(w1->m_bWatching, 1);
    EXPECT_EQ(w0->m_bWatching, 0);

    // A window without a channel never starts a drag.
    QTest::mousePress(w0->Surface(), Qt::LeftButton, {}, in0);
    // w0 lost its channel in the exchange above, so the press arms nothing.
    EXPECT_EQ(w0->m_bDragPending, 0);
    QTest::mouseRelease(w0->Surface(), Qt::LeftButton, {}, in0);
}

TEST_F(VideoWndActions, ScreenLockEatsInputAndEscAsksToUnlock)
{
    ASSERT_EQ(w1->AddWatch(rec, 0), 0);
    // Window 0 is selected first, so a click that got through would be seen as a change to 1.
    mgr->SetSelWnd(0);
    mgr->m_bLockScreen = true;
    bool allow = false;
    int asked = 0;
    // Counts each unlock question and answers with allow.
    GetLiveViewHooks().UnlockScreen = [&] {
        ++asked;
        return allow;
    };
    QTest::mouseClick(w1->Surface(), Qt::LeftButton, {}, w1->Surface()->rect().center());
    QTest::mouseClick(w1->Surface(), Qt::RightButton, {}, w1->Surface()->rect().center());
    EXPECT_EQ(mgr->m_nSelWnd, 0) << "no selection while locked";
    EXPECT_EQ(w1->m_bDragPending, 0);
    EXPECT_EQ(OpenMenu(w1), nullptr) << "no menu while locked";
    // Only Esc asks to unlock; other keys are swallowed without asking.
    QTest::keyClick(w1, Qt::Key_A);
    EXPECT_EQ(asked, 0);
    QTest::keyClick(w1, Qt::Key_Escape);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(mgr->m_bLockScreen) << "unlock refused";
    EXPECT_TRUE(w1->isVisible()) << "Esc never closes the window";
    allow = true;
    QTest::keyClick(w1, Qt::Key_Escape);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(mgr->m_bLockScreen);
    QTest::mouseClick(w1->Surface(), Qt::LeftButton, {}, w1->Surface()->rect().center());
    EXPECT_EQ(mgr->m_nSelWnd, 1) << "input reaches the manager again";
}

TEST_F(VideoWndActions, ContextMenusByWindowKind)
{
    ASSERT_EQ(w0->AddWatch(rec, 0), 0);
    QTest::mouseClick(w0->Surface(), Qt::RightButton, {}, QPoint(20, 20));
    QMenu* m = OpenMenu(w0);
    ASSERT_NE(m, nullptr);
    // The object name tells which kind of menu was built for a live window.
    EXPECT_EQ(m->objectName(), "menu210-2");
    struct Case {
        UINT id;
        const char* text;
    } live[] = {{ID_STOP_WND, "Stop"}, {ID_STOP_ALL, "Stop All"}, {ID_SWITCH_STREAM, "Display Sub Stream"},
                {ID_FULL_SCREEN, "Full Screen"}, {ID_DISP_10, "10"}, {ID_EPTZ_ENLARGE, "Zoom Out"}, {ID_SNAPSHOT, "Capture"}};
    for (const Case& c : live) {
        QAction* a = Item(m, c.id);
        ASSERT_NE(a, nullptr) << c.id;
        EXPECT_EQ(a->text(), c.text) << c.id;
    }
    EXPECT_TRUE(Item(m, ID_FULL_SCREEN)->isEnabled());
    // A layout chosen in the menu changes the layout and writes the restore list.
    Item(m, ID_DISP_9)->trigger();
    EXPECT_EQ(mgr->m_nDispMode, 9);
    ASSERT_EQ(g_lstRecoverInfo.size(), 1u);
    EXPECT_EQ(g_lstRecoverInfo.front().DispMode, 9);
    m->close();

    // Sub stream shown and talk on: texts and check marks follow.
    CopyText(w0->m_DevInfo.Resolution, "cif");
    w0->m_DevInfo.nWatchStreamType = 0;
    w0->m_bSpeakOn = 1;
    QTest::mouseClick(w0->Surface(), Qt::RightButton, {}, QPoint(20, 20));
    m = OpenMenu(w0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Item(m, ID_SWITCH_STREAM)->text(), "Display Main Stream");
    EXPECT_TRUE(Item(m, ID_SPEAK)->isChecked());
    EXPECT_FALSE(Item(m, ID_OPEN_SOUND)->isChecked());
    m->close();
    w0->m_bSpeakOn = 0;

    // The alarm pop-up's window opens no menu; the e-map's window its own.
    QWidget popup;
    // The two trailing flags pick the window kind: the first makes an alarm window with no
    // manager, the second a map window whose map dialog is the parent.
    CVideoWnd alarm(&popup, 1, 0), map(&popup, 0, 1);
    EXPECT_EQ(alarm.m_pManager, nullptr);
    EXPECT_EQ(map.m_pMapVideoDlg, &popup);
    for (CVideoWnd* w : {&alarm, &map}) {
        // Outside a manager nothing places or shows these windows, so the test does it.
        w->MoveWnd(0, 0, 160, 120);
        w->show();
    }
    QTest::mouseClick(alarm.Surface(), Qt::RightButton, {}, QPoint(20, 20));
    EXPECT_EQ(OpenMenu(&alarm), nullptr);
    EXPECT_EQ(alarm.BuildContextMenu(), nullptr);
    QTest::mouseClick(map.Surface(), Qt::RightButton, {}, QPoint(20, 20));
    m = OpenMenu(&map);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->objectName(), "menu210-4");
    EXPECT_EQ(Item(m, ID_MAP_STOP)->text(), "Stop");
    EXPECT_EQ(Item(m, ID_STOP_ALL), nullptr);
    m->close();

    // An extended screen's manager greys "Full Screen"; a cloud login loses only the separator.
    mgr->m_nMonitorNum = 1;
    LoginType = 1;
    QMenu* ext = w0->BuildContextMenu();
    LoginType = 0;
    mgr->m_nMonitorNum = 0;
    EXPECT_FALSE(Item(ext, ID_FULL_SCREEN)->isEnabled());
    EXPECT_NE(Item(ext, ID_REMOTE_CONFIG), nullptr);
    QMenu* local = w0->BuildContextMenu();
    // The cloud login's menu is exactly one action shorter, the separator; menus built directly
    // belong to the caller and are deleted here.
    EXPECT_EQ(ext->actions().size() + 1, local->actions().size());
    delete ext;
    delete local;
}

TEST_F(VideoWndActions, BroadcastAndBusyTalkRefuseSoundAndTalk)
{
    ASSERT_EQ(w0->AddWatch(rec, 0), 0);
    mgr->SetSelWnd(0);
    bool broadcasting = true, busy = false;
    int closed = 0;
    auto& h = GetLiveViewHooks();
    h.IsBroadcasting = [&] { return broadcasting; };
    h.CheckTalkBusy = [&] { return busy; };
    h.CloseAllSound = [&] { ++closed; };
    // During a broadcast, sound is refused with a notice and live sound is not closed.
    w0->OnMenuCommand(ID_OPEN_SOUND);
    EXPECT_EQ(Notice(w0), "Ongoing radio, turn off and then operate");
    EXPECT_EQ(w0->m_bSoundOn, 0);
    EXPECT_EQ(mgr->m_bSoundOn, 0);
    EXPECT_EQ(closed, 0);
    w0->OnMenuCommand(ID_SPEAK);
    EXPECT_EQ(w0->m_bSpeakRequested, 0);
    EXPECT_EQ(closed, 0);
    // Hidden so that the next Notice reads only the new text.
    w0->m_pResMsgDlg->hide();

    broadcasting = false;
    busy = true;
    // With no broadcast, a talk request first closes all live sound and is then refused because
    // another talk is busy.
    w0->OnMenuCommand(ID_SPEAK);
    EXPECT_EQ(Notice(w0), "There is a device in speaking, please comfirm it's on stop!");
    EXPECT_EQ(closed, 1) << "all live sound is closed before the busy check";
    EXPECT_EQ(w0->m_bSpeakRequested, 0);

    // The remote configuration of an ONVIF device or a cloud device is refused with a notice.
    w0->m_pResMsgDlg->hide();
    // ONVIF and cloud devices are refused, each with its own notice; the hook set next then shows
    // that only the plain device reaches the remote configuration.
    w0->m_DevInfo.OnvifDev = 1;
    w0->OnMenuCommand(ID_REMOTE_CONFIG);
    EXPECT_EQ(Notice(w0), QStringLiteral("Configure ONVIF devices through their web page"));
    w0->m_DevInfo.OnvifDev = 0;
    w0->m_DevInfo.nPltDev = 1;
    int shown = 0;
    h.ShowRemoteConfig = [&](const DevInfoRecord&) { ++shown; };
    w0->OnMenuCommand(ID_REMOTE_CONFIG);
    EXPECT_EQ(Notice(w0), QStringLiteral("Cloud devices have no remote configuration"));
    w0->m_DevInfo.nPltDev = 0;
    w0->OnMenuCommand(ID_REMOTE_CONFIG);
    EXPECT_EQ(shown, 1);
}

TEST_F(VideoWndActions, FrameCursorsAndZoomTools)
{
    // Pixel (1, 1) lies in the window's frame, whose colour shows the selection.
    auto pixel = [](CVideoWnd* w) { return w->grab().toImage().pixelColor(1, 1); };
    w1->SetSelected(1);
    EXPECT_EQ(pixel(w1), QColor(255, 0, 0));
    w1->SetSelected(0);
    EXPECT_EQ(pixel(w1), QColor(236, 233, 216));

    ASSERT_EQ(w0->AddWatch(rec, 0), 0);
    int tools = 0, lastTool = -1;
    // The tool is passed on to every window, as the application's hook would do.
    GetLiveViewHooks().SetEPtzTool = [&](int t) {
        ++tools;
        lastTool = t;
        for (CVideoWnd* w : mgr->m_pVideoWnd)
            w->SetEPtzTool(t);
    };
    struct Case {
        UINT cmd;
        int tool;
        Qt::CursorShape shape;
    } cases[] = {{ID_EPTZ_ENLARGE, 1, Qt::BitmapCursor}, {ID_EPTZ_REDUCE, 2, Qt::BitmapCursor},
                 {ID_EPTZ_MOVE, 3, Qt::OpenHandCursor}, {ID_EPTZ_RECOVER, 0, Qt::ArrowCursor}};
    for (const Case& c : cases) {
        w0->OnMenuCommand(c.cmd);
        EXPECT_EQ(lastTool, c.tool);
        EXPECT_EQ(w0->m_nEPtzTool, c.tool);
        // The cursor follows the tool only once the mouse moves over the surface.
        QTest::mouseMove(w0->Surface(), QPoint(30, 30));
        EXPECT_EQ(w0->Surface()->cursor().shape(), c.shape) << c.cmd;
    }
    // One hook call for each of the four commands.
    EXPECT_EQ(tools, 4);
    // The two magnifiers are different pictures.
    w0->SetEPtzTool(1);
    QImage enlarge = w0->ToolCursor().pixmap().toImage();
    w0->SetEPtzTool(2);
    EXPECT_NE(enlarge, w0->ToolCursor().pixmap().toImage());
    // An empty window shows the arrow whatever the tool.
    w1->SetEPtzTool(1);
    QTest::mouseMove(w1->Surface(), QPoint(30, 30));
    EXPECT_EQ(w1->Surface()->cursor().shape(), Qt::ArrowCursor);

    // Placement keeps the rectangle and insets the surface by the frame.
    w1->MoveWnd(5, 6, 200, 100);
    QRect r;
    w1->GetWndRect(&r);
    EXPECT_EQ(r, QRect(5, 6, 200, 100));
    EXPECT_EQ(w1->Surface()->geometry(), QRect(2, 2, 196, 96));
}

} // namespace
