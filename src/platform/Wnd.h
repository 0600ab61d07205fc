// The window base of every dialog and window of the program: numbered messages with owned
// records, timers, and control lookup by control number (a control's objectName is its number).
#pragma once

#include "platform/WinTypes.h"

#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QTimerEvent>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <map>
#include <unordered_map>

// A heap record that travels with a posted message. The message owns it: after the receiver's
// handler returns, or when the target window is gone, it is freed with its own deleter. A handler
// that keeps the record detaches it from the current message first.
struct MsgRecord {
    void* p = nullptr;
    void (*del)(void*) = nullptr;
    void Free()
    {
        if (p && del)
            del(p);
        p = nullptr;
    }
};
template <class T>
MsgRecord OwnNew(T* p) { return {p, [](void* q) { delete static_cast<T*>(q); }}; }
template <class T>
MsgRecord OwnArray(T* p) { return {p, [](void* q) { delete[] static_cast<T*>(q); }}; }
inline MsgRecord OwnMalloc(void* p) { return {p, [](void* q) { std::free(q); }}; }

// Posts a message to a window's queue; from any thread. False (records freed) when no such window.
BOOL PostMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, MsgRecord wRec = {}, MsgRecord lRec = {});
// Calls the window's handler and waits for its result; from another thread it waits for the
// user-interface thread. 0 when no such window. The caller keeps ownership of what it passes.
LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
BOOL IsWindow(HWND hWnd);

class CWndCore {
public:
    using Handler = std::function<LRESULT(WPARAM, LPARAM)>;

    CWndCore() = default;
    CWndCore(const CWndCore&) = delete;
    CWndCore& operator=(const CWndCore&) = delete;
    virtual ~CWndCore();

    HWND GetSafeHwnd() const { return m_hWnd; }
    virtual QWidget* GetQWidget() = 0;

    // Message map: one handler per message number.
    void MapMessage(UINT msg, Handler handler) { m_handlers[msg] = std::move(handler); }
    bool HasHandler(UINT msg) const { return m_handlers.count(msg) != 0; }
    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);

    BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0, MsgRecord wRec = {}, MsgRecord lRec = {})
    {
        return ::PostMessage(m_hWnd, msg, wParam, lParam, wRec, lRec);
    }
    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) { return ::SendMessage(m_hWnd, msg, wParam, lParam); }

    // Inside a handler of a posted message: take over its records (the message then frees nothing).
    void* DetachWParamRecord();
    void* DetachLParamRecord();

    // Timers: OnTimer(id) every `ms` milliseconds until KillTimer; setting an existing id restarts it.
    UINT_PTR SetTimer(UINT_PTR id, UINT ms);
    BOOL KillTimer(UINT_PTR id);
    virtual void OnTimer(UINT_PTR id) {}

    // Controls by number.
    QWidget* GetDlgItem(int id) const;
    template <class T>
    T* GetDlgItemAs(int id) const { return qobject_cast<T*>(GetDlgItem(id)); }
    static void SetDlgCtrlID(QWidget* w, int id);
    static int GetDlgCtrlID(const QWidget* w);

    // Window property used by the single-instance road.
    static CWndCore* FromHandle(HWND hWnd); // user-interface thread only

protected:
    void RegisterWindow(QObject* obj);
    void UnregisterWindow();
    bool DispatchQtEvent(QEvent* e);
    bool DispatchQtTimer(int qtTimerId);

private:
    HWND m_hWnd = 0;
    std::unordered_map<UINT, Handler> m_handlers;
    std::map<UINT_PTR, int> m_qtTimers; // our id -> Qt timer id
    struct QvMessageEvent* m_pCurMsg = nullptr;
};

namespace WndFit {
// Fits the window's controls to their captions after it is laid out (platform/WndFit.h).
void OnWindowEvent(QWidget* window, QEvent* e);
}

// Joins a Qt widget class and the window core.
template <class QtBase>
class CWndT : public QtBase, public CWndCore {
public:
    template <class... A>
    explicit CWndT(A&&... args) : QtBase(std::forward<A>(args)...) { RegisterWindow(this); }
    ~CWndT() override { UnregisterWindow(); }
    QWidget* GetQWidget() override { return this; }

protected:
    bool event(QEvent* e) override
    {
        if (DispatchQtEvent(e))
            return true;
        WndFit::OnWindowEvent(this, e);
        return QtBase::event(e);
    }
    void timerEvent(QTimerEvent* e) override
    {
        if (!DispatchQtTimer(e->timerId()))
            QtBase::timerEvent(e);
    }
};

using CWnd = CWndT<QWidget>;

// A dialog: OnInitDialog runs once before the dialog is first shown; DoModal runs it modally.
class CDialog : public CWndT<QDialog> {
public:
    explicit CDialog(QWidget* parent = nullptr) : CWndT<QDialog>(parent) {}
    int DoModal();
    // Modeless: initialise without showing.
    BOOL Create();
    void EndDialog(int result) { done(result); }
    virtual BOOL OnInitDialog() { return 1; }
    // Enter and Escape (and the close box) end a dialog with IDOK and IDCANCEL, as callers expect.
    void accept() override { done(IDOK); }
    void reject() override { done(IDCANCEL); }
    void done(int result) override;

protected:
    // For a page hosted inside another window: Escape, Return and Enter are taken here so that
    // they never end the page as a dialog. True when the key was one of them.
    static bool SwallowCloseKey(QKeyEvent* e)
    {
        switch (e->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            e->accept();
            return true;
        default:
            return false;
        }
    }

private:
    bool m_bInitDone = false;
    bool m_bInInit = false;
    bool m_bEndedInInit = false;
    int m_nEndResult = 0;
};
