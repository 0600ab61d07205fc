// Windows of their own that the main window makes while it runs modally (as the program runs it):
// the alarm pop-up, an extension screen's video manager and a full-screen live view take clicks
// that come through the window system, stay top-level windows where they were placed, and go
// with the main window without being deleted twice. Runs on two offscreen screens.
#include "MainWndTestEnv.h"

#include "alarms/AlmActDlg.h"
#include "app/Settings.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "platform/Clock.h"
#include "watch/WatchLink.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <unistd.h>

namespace {

class OwnedWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::screens().size(), 2) << "runs on the two-screen fixture";
        Clock::SetManual(true);
        g_nScreenWidth = 1280;
        g_nScreenHeight = 1024;
        g_nLayoutScreenHeight = 1024;
        g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
        ExitConfirm = 0;
        MonitorMode = 1;
        dlg = std::make_unique<COrvaneDlg>();
        dlg->Create();
        dlg->KillTimer(TIMER_START_WATCH);
        dlg->KillTimer(TIMER_DEVICE_SEARCH);
        // Modal, as the program runs it: windows it does not own take no input.
        dlg->setWindowModality(Qt::ApplicationModal);
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        ASSERT_EQ(QApplication::activeModalWidget(), dlg.get());
    }
    void TearDown() override
    {
        if (dlg && !dlg->m_bCanClose)
            dlg->StopAndClose();
        dlg.reset();
        WatchLink::TellEnd(getpid());
        Clock::SetManual(false);
    }
    // A click that goes the way a real one does, through the window system (so a window that a
    // modal window blocks never sees it).
    static void ClickThroughWindow(QWidget* w, QPoint pos, bool twice = false)
    {
        QWidget* top = w->window();
        ASSERT_NE(top->windowHandle(), nullptr);
        const QPoint at = w->mapTo(top, pos);
        if (twice)
            QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, {}, at);
        else
            QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, at);
    }
    // Qt lets input through to a window while a modal window runs only when the modal window is
    // its ancestor (parent or owner).
    static bool OwnedByModal(QWidget* w)
    {
        QWidget* modal = QApplication::activeModalWidget();
        QWindow* win = w->windowHandle();
        return modal && win && modal->windowHandle()->isAncestorOf(win, QWindow::IncludeTransients);
    }
    // Owned by the main window, yet a window of its own.
    void ExpectOwnedWindow(QWidget* w)
    {
        EXPECT_TRUE(w->isWindow());
        EXPECT_EQ(w->parentWidget(), dlg.get());
        EXPECT_TRUE(OwnedByModal(w));
    }

    MainWndTestEnv env;
    std::unique_ptr<COrvaneDlg> dlg;
};

TEST_F(OwnedWindowsTest, AlarmPopUpTakesClicksAndStaysOnTopWhereItWasPlaced)
{
    CAlmActDlg* pop = dlg->m_pAlmActDlg;
    ASSERT_NE(pop, nullptr);
    EXPECT_FALSE(pop->isVisible()) << "hidden until the first alarm";
    pop->BringToTop();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pop));
    ExpectOwnedWindow(pop);
    EXPECT_TRUE(pop->windowFlags() & Qt::WindowStaysOnTopHint);
    // Centred on the main screen, not moved over its owner by the dialog's own placing.
    const QRect main = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(pop->pos(), QPoint(main.x() + (main.width() - pop->width()) / 2,
                                 main.y() + (main.height() - pop->height()) / 2));

    QSignalSpy sound(&pop->m_btnSound, &QPushButton::clicked);
    ClickThroughWindow(&pop->m_btnSound, pop->m_btnSound.rect().center());
    EXPECT_EQ(sound.count(), 1) << "the sound button takes the click";

    // The main window deletes it (and its other panels) once: no double delete under ASan.
    QPointer<CAlmActDlg> guard(pop);
    dlg->StopAndClose();
    dlg.reset();
    EXPECT_TRUE(guard.isNull());
}

TEST_F(OwnedWindowsTest, ExtensionScreenVideoManagerTakesClicksOnItsMonitor)
{
    ASSERT_EQ(dlg->m_lstExtScreen.size(), 1u);
    CVideoManagerDlg* ext = dlg->m_lstExtScreen[0].pVideoManager;
    ASSERT_NE(ext, nullptr);
    ExpectOwnedWindow(ext);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ext));
    const QRect side = QGuiApplication::screens().at(1)->geometry();
    EXPECT_TRUE(side.contains(ext->geometry())) << "stays on the extension monitor";

    // A click on the second video window selects it.
    CVideoWnd* second = ext->m_pVideoWnd[1];
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->isVisible());
    ASSERT_NE(ext->m_nSelWnd, 1);
    ClickThroughWindow(second, second->rect().center());
    EXPECT_EQ(ext->m_nSelWnd, 1) << "the click reached the video window";

    QPointer<CVideoManagerDlg> guard(ext);
    dlg->StopAndClose();
    dlg.reset();
    EXPECT_TRUE(guard.isNull());
}

TEST_F(OwnedWindowsTest, FullScreenLiveViewTakesTheDoubleClickThatEndsIt)
{
    struct Case {
        const char* name;
        CVideoManagerDlg* manager;
        QRect screen;
    } cases[] = {
        {"main screen", dlg->m_pVideoManagerDlg, QGuiApplication::screens().at(0)->geometry()},
        {"extension screen", dlg->m_lstExtScreen.at(0).pVideoManager, QGuiApplication::screens().at(1)->geometry()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVideoManagerDlg* m = c.manager;
        ASSERT_NE(m, nullptr);
        QWidget* const before = m->parentWidget();
        const bool wasWindow = m->isWindow();
        m->SwitchFullScreen();
        ASSERT_TRUE(m->m_bFullScreen);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m));
        EXPECT_TRUE(m->isWindow());
        EXPECT_EQ(m->geometry(), c.screen);
        EXPECT_TRUE(m->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(OwnedByModal(m)) << "owned by the modal main window";

        CVideoWnd* first = m->m_pVideoWnd[0];
        ASSERT_NE(first, nullptr);
        ClickThroughWindow(first, first->rect().center(), true);
        EXPECT_FALSE(m->m_bFullScreen) << "the double click ends the full screen";
        EXPECT_EQ(m->parentWidget(), before);
        EXPECT_EQ(m->isWindow(), wasWindow);
    }
}

} // namespace
