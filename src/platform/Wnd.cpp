/*
 * Maps window handles to live Qt objects in a mutex-guarded table and carries messages to them.
 * PostMessage wraps a message and its records in a Qt event, which DispatchQtEvent hands to the
 * handler map through WindowProc. SendMessage calls WindowProc directly, or through a blocking
 * queued call from another thread. Timers go to TimerHub in manual clock mode and to Qt timers
 * otherwise, and both end in OnTimer.
 */
#include "platform/Wnd.h"

#include "platform/Clock.h"
#include "platform/TimerHub.h"
#include "platform/TsanAnnotate.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>

struct QvMessageEvent : public QEvent {
    static QEvent::Type EventType()
    {
        static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }
    QvMessageEvent(UINT m, WPARAM w, LPARAM l, MsgRecord wr, MsgRecord lr)
        : QEvent(EventType()), msg(m), wParam(w), lParam(l), wRec(wr), lRec(lr) {}
    // A handler's Detach calls leave empty records here, so Free does nothing for them.
    ~QvMessageEvent() override
    {
        tsan::AcquireInHandler(this);   // also deleted unhandled, with its records
        wRec.Free();
        lRec.Free();
    }
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    MsgRecord wRec;
    MsgRecord lRec;
};

namespace {

struct WindowEntry {
    QObject* obj;
    CWndCore* core;
};

std::mutex g_mtxWindows;
std::unordered_map<HWND, WindowEntry> g_windows;
// Starts at 1 and only counts up, so 0 stays "no window" and no handle is given out twice.
std::atomic<HWND> g_nextHwnd{1};

} // namespace

void CWndCore::RegisterWindow(QObject* obj)
{
    std::lock_guard<std::mutex> lock(g_mtxWindows);
    m_hWnd = g_nextHwnd++;
    g_windows[m_hWnd] = {obj, this};
}

void CWndCore::UnregisterWindow()
{
    // The second call, from the other destructor, returns here because the handle is already 0.
    if (!m_hWnd)
        return;
    {
        std::lock_guard<std::mutex> lock(g_mtxWindows);
        g_windows.erase(m_hWnd);
    }
    TimerHub::RemoveAll(m_hWnd);
    m_qtTimers.clear();
    m_hWnd = 0;
}

CWndCore::~CWndCore() { UnregisterWindow(); }

CWndCore* CWndCore::FromHandle(HWND hWnd)
{
    std::lock_guard<std::mutex> lock(g_mtxWindows);
    auto it = g_windows.find(hWnd);
    return it == g_windows.end() ? nullptr : it->second.core;
}

BOOL IsWindow(HWND hWnd)
{
    std::lock_guard<std::mutex> lock(g_mtxWindows);
    return g_windows.count(hWnd) ? 1 : 0;
}

BOOL PostMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, MsgRecord wRec, MsgRecord lRec)
{
    auto* ev = new QvMessageEvent(msg, wParam, lParam, wRec, lRec);
    std::lock_guard<std::mutex> lock(g_mtxWindows);
    auto it = g_windows.find(hWnd);
    if (it == g_windows.end()) {
        delete ev; // frees the records: nobody will take them
        return 0;
    }
    // The window cannot be destroyed while we hold the lock (it unregisters first), and once it
    // is destroyed Qt deletes the events still queued for it, freeing their records.
    tsan::ReleaseBeforePost(ev);
    QCoreApplication::postEvent(it->second.obj, ev);
    return 1;
}

LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    QObject* obj = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mtxWindows);
        auto it = g_windows.find(hWnd);
        if (it == g_windows.end())
            return 0;
        obj = it->second.obj;
    }
    if (obj->thread() == QThread::currentThread()) {
        // Same thread: call directly, outside the lock, as the handler may post or send.
        CWndCore* core = CWndCore::FromHandle(hWnd);
        return core ? core->WindowProc(msg, wParam, lParam) : 0;
    }
    // Another thread: run on the user-interface thread and wait. The window is looked up again
    // there, so a window destroyed meanwhile answers 0.
    auto result = std::make_shared<LRESULT>(0);
    // BlockingQueuedConnection holds this thread until the call has run on the application
    // object's thread. The shared result outlives the lambda either way.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), tsan::Posted([hWnd, msg, wParam, lParam, result]() {
            if (CWndCore* core = CWndCore::FromHandle(hWnd))
                *result = core->WindowProc(msg, wParam, lParam);
            tsan::ReleaseBeforePost(result.get());
        }),
        Qt::BlockingQueuedConnection);
    // Pairs with the release inside the call, so ThreadSanitizer sees the write of *result come
    // before this read.
    tsan::AcquireInHandler(result.get());
    return *result;
}

LRESULT CWndCore::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto it = m_handlers.find(msg);
    if (it == m_handlers.end())
        return 0;
    return it->second(wParam, lParam);
}

void* CWndCore::DetachWParamRecord()
{
    if (!m_pCurMsg)
        return nullptr;
    void* p = m_pCurMsg->wRec.p;
    // Clearing the deleter as well makes the event's destructor skip this record; the caller must
    // now free it.
    m_pCurMsg->wRec = {};
    return p;
}

void* CWndCore::DetachLParamRecord()
{
    if (!m_pCurMsg)
        return nullptr;
    void* p = m_pCurMsg->lRec.p;
    m_pCurMsg->lRec = {};
    return p;
}

bool CWndCore::DispatchQtEvent(QEvent* e)
{
    if (e->type() != QvMessageEvent::EventType())
        return false;
    auto* ev = static_cast<QvMessageEvent*>(e);
    tsan::AcquireInHandler(ev);
    // The previous message is restored, so a posted message dispatched while this handler runs,
    // for example inside a modal loop it opens, leaves m_pCurMsg as it found it.
    QvMessageEvent* prev = m_pCurMsg;
    m_pCurMsg = ev;
    WindowProc(ev->msg, ev->wParam, ev->lParam);
    m_pCurMsg = prev;
    return true;
}

UINT_PTR CWndCore::SetTimer(UINT_PTR id, UINT ms)
{
    // Killing the timer first gives restart: an id set again starts a fresh interval, in whichever
    // store the clock mode picks.
    KillTimer(id);
    if (Clock::IsManual()) {
        TimerHub::Add(m_hWnd, id, ms);
        return id;
    }
    int qtId = GetQWidget()->startTimer(static_cast<int>(ms), Qt::PreciseTimer);
    // startTimer gives 0 when Qt cannot start a timer, and the id is not recorded then.
    if (qtId == 0)
        return 0;
    m_qtTimers[id] = qtId;
    return id;
}

BOOL CWndCore::KillTimer(UINT_PTR id)
{
    if (TimerHub::Remove(m_hWnd, id))
        return 1;
    auto it = m_qtTimers.find(id);
    if (it == m_qtTimers.end())
        return 0;
    GetQWidget()->killTimer(it->second);
    m_qtTimers.erase(it);
    return 1;
}

bool CWndCore::DispatchQtTimer(int qtTimerId)
{
    for (const auto& [id, qtId] : m_qtTimers) {
        if (qtId == qtTimerId) {
            // The loop returns right after the handler, so a handler that sets or kills timers,
            // and so changes m_qtTimers, never disturbs it.
            OnTimer(id);
            return true;
        }
    }
    return false;
}

QWidget* CWndCore::GetDlgItem(int id) const
{
    QWidget* self = const_cast<CWndCore*>(this)->GetQWidget();
    return self->findChild<QWidget*>(QString::number(id));
}

void CWndCore::SetDlgCtrlID(QWidget* w, int id)
{
    if (w)
        w->setObjectName(QString::number(id));
}

int CWndCore::GetDlgCtrlID(const QWidget* w)
{
    bool ok = false;
    // A name that is not a number, or a null widget, gives 0.
    int id = w ? w->objectName().toInt(&ok) : 0;
    return ok ? id : 0;
}

int CDialog::DoModal()
{
    if (!m_bInitDone) {
        m_bInitDone = true;
        m_bInInit = true;
        // While m_bInInit is set, done() records an ending requested during init. For example,
        // OnInitDialog calling EndDialog(IDCANCEL) makes DoModal return 2 without running exec.
        OnInitDialog();
        m_bInInit = false;
        // A dialog that ended itself while it was being set up never runs.
        if (m_bEndedInInit) {
            m_bEndedInInit = false;
            return m_nEndResult;
        }
    }
    return exec();
}

void CDialog::done(int result)
{
    if (m_bInInit) {
        m_bEndedInInit = true;
        m_nEndResult = result;
    }
    // QDialog::done still runs during init, so the dialog is hidden and its result is set as
    // usual.
    QDialog::done(result);
}

BOOL CDialog::Create()
{
    if (!m_bInitDone) {
        m_bInitDone = true;
        // Only the first call initialises and returns OnInitDialog's result; later calls return 1.
        return OnInitDialog();
    }
    return 1;
}
