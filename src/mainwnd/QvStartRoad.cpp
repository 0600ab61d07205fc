/*
 * Runs the client's start steps (splash, login dialog, relay library and main window) and turns
 * SIGTERM and SIGINT into an orderly end on the user-interface thread. The constructor opens a
 * non-blocking pipe. The signal handler writes one byte into it. A socket notifier on the read end
 * drains the pipe and calls OnEndRequest. OnEndRequest cancels another modal login dialog, then
 * closes the main window, cancels the running login or remembers the request in m_bEndRequested.
 * RunLoginDialog and RunMainWindow read that flag, so a signal that came between windows still
 * ends the next one.
 */
#include "mainwnd/QvStartRoad.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "cloud/CloudWorker.h"
#include "mainwnd/LoginDlg.h"
#include "mainwnd/OrvaneDlg.h"
#include "mainwnd/UpstreamLogin.h"
#include "components/xr/XR.h"
#include "ui/SplashDlg.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// The signal handler only writes a byte; the user-interface thread reads it.
int g_endPipe[2] = {-1, -1};

void OnEndSignal(int)
{
    const char b = 1;
    // write is async-signal-safe. Because the pipe is non-blocking, a full pipe makes it fail
    // instead of hang, and one unread byte already carries the request.
    ssize_t n = write(g_endPipe[1], &b, 1);
    (void)n;
}

} // namespace

CQvStartRoad::CQvStartRoad()
{
    // Without the pipe nothing is connected, and both signals keep their default action of ending
    // the program at once.
    if (pipe2(g_endPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_pSignalNotifier = std::make_unique<QSocketNotifier>(g_endPipe[0], QSocketNotifier::Read);
    QObject::connect(m_pSignalNotifier.get(), &QSocketNotifier::activated, [this]() {
        char buf[16];
        // Drains every byte, so signals that arrive before the notifier fires lead to one call.
        // The non-blocking read returns -1 once the pipe is empty instead of waiting.
        while (read(g_endPipe[0], buf, sizeof buf) > 0) {
        }
        OnEndRequest();
    });
    struct sigaction sa {};
    sa.sa_handler = OnEndSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

CQvStartRoad::~CQvStartRoad()
{
    // A cloud request still on its way (a cancelled cloud login, say) ends with the program.
    CloudWorker::Stop();
    // Default handling comes back before the pipe closes, so a late signal never writes to a
    // closed descriptor.
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    m_pSignalNotifier.reset();
    for (int& fd : g_endPipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

void CQvStartRoad::OnEndRequest()
{
    // A confirmation or unlock the operator has not answered yet gives way first.
    if (auto* pending = dynamic_cast<CLoginDlg*>(QApplication::activeModalWidget()); pending && pending != m_pLoginDlg)
        pending->EndDialog(IDCANCEL);
    if (g_pMainDlg && !g_pMainDlg->m_bCanClose) {
        WriteLog(6, "COrvaneApp: end requested by the system, closing");
        g_pMainDlg->StopAndClose();
    } else if (m_pLoginDlg) {
        WriteLog(6, "COrvaneApp: end requested by the system during the login");
        m_pLoginDlg->OnBnClickedBtnCancel();
    } else {
        // Neither window runs yet; RunLoginDialog and RunMainWindow pick the flag up.
        m_bEndRequested = true;
    }
}

void CQvStartRoad::ShowSplash()
{
    g_pSplashDlg = new CSplashDlg(nullptr);
    g_pSplashDlg->Create();
    g_pSplashDlg->show();
}

void CQvStartRoad::ShowSplashStatus(const QString& text)
{
    if (g_pSplashDlg)
        g_pSplashDlg->ShowStatus(text);
}

void CQvStartRoad::DestroySplash()
{
    delete g_pSplashDlg;
    g_pSplashDlg = nullptr;
}

int CQvStartRoad::RunLoginDialog()
{
    if (m_bEndRequested)
        return IDCANCEL;
    CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
    // Points at a stack object only while DoModal runs; OnEndRequest cancels through it.
    m_pLoginDlg = &dlg;
    int result = dlg.DoModal();
    m_pLoginDlg = nullptr;
    return result;
}

void CQvStartRoad::StartRelayLibrary()
{
    const int rc = XR_Init();
    WriteLog(6, "COrvaneApp: XR_Init() = %d", rc);
}

void CQvStartRoad::ReleaseRelayLibrary()
{
    // No relay thread of the program outlives the library.
    StopUpstreamLoginThread();
    const int rc = XR_Release();
    WriteLog(6, "COrvaneApp: XR_Release() = %d", rc);
}

void CQvStartRoad::RunMainWindow()
{
    COrvaneDlg dlg;
    if (m_bEndRequested)
        QTimer::singleShot(0, &dlg, [this]() { OnEndRequest(); });
    dlg.DoModal();
}
