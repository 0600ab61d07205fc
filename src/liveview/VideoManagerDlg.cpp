// Video manager: creation, layouts, single-window view, full screen, selection and keys.
#include "liveview/VideoManagerDlg.h"

#include "app/AppHelpers.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/VideoWnd.h"
#include "liveview/VideoWndCoord.h"
#include "platform/Screens.h"
#include "ui/ResMsgDlg.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <cstring>
#include <QKeyEvent>

namespace {

// The manager stays where it was put: any other move or size is taken back once it is set up.
constexpr int kSwHide = 0;
constexpr int kSwShow = 5;
// Layout of a manager whose DefDisplayMode is not one of the twelve.
constexpr int kFallbackDispMode = 9;

bool IsSubStream(const DevInfoRecord& dev) { return std::strcmp(dev.Resolution, "cif") == 0; }

} // namespace

// An extended screen's manager is a popup on its monitor; the main screen's is a child.
CVideoManagerDlg::CVideoManagerDlg(int left, int top, int right, int bottom, QWidget* pParent, int bExtScreen)
    : CDialog(pParent), m_rcPage(QPoint(left, top), QSize(right - left, bottom - top)), m_rcWnd(m_rcPage),
      m_bExtScreen(bExtScreen)
{
    // An extended screen's manager is a popup on its monitor; the main screen's is a child.
    if (m_bExtScreen)
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    else
        setWindowFlags(Qt::Widget);
    // These flags are kept so that leaving full screen can restore the window kind the manager had
    // before setParent changed it.
    m_normalFlags = windowFlags();
    // The black Window palette with auto fill paints the manager's area that no video window
    // covers.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    // WM_PATROL_POINT posts from the patrol timer arrive here on the manager's own thread, so
    // OpenPatrolPoint runs where the video windows live.
    MapMessage(WM_PATROL_POINT, [this](WPARAM wParam, LPARAM lParam) -> LRESULT {
        // The message owns the text and frees it after this handler.
        OpenPatrolPoint(static_cast<int>(wParam), reinterpret_cast<const char*>(lParam));
        return 0;
    });
}

CVideoManagerDlg::~CVideoManagerDlg()
{
    // The patrol thread ends before anything it reads goes.
    StopPatrolTimer();
    // With m_bInited cleared, OnWindowPosChanged no longer snaps the manager back while it is torn
    // down.
    m_bInited = 0;
    for (CVideoWnd*& pWnd : m_pVideoWnd) {
        if (!pWnd)
            continue;
        // Each window's watch is stopped before the window is deleted; the slot is then nulled so
        // that no later SelWnd or loop reaches a freed window.
        pWnd->StopWatch(1);
        delete pWnd;
        pWnd = nullptr;
    }
    delete m_pResMsgDlg;
    m_pResMsgDlg = nullptr;
}

BOOL CVideoManagerDlg::OnInitDialog()
{
    // The message dialog must exist before any command runs, because OnSnapShot and OnManualRecord
    // call m_pResMsgDlg without a null check.
    m_pResMsgDlg = new CResMsgDlg(this);
    m_pResMsgDlg->Create();
    PlaceAtRect(m_rcPage);
    // The windows are created after the manager is placed and before the first layout: LayoutMode
    // and LayoutSingle return early while m_pVideoWnd[0] is null, and they size windows from the
    // manager's width() and height().
    CreateVideoWnds();
    // A DefDisplayMode for which CVideoWndCoord reports no windows falls back to
    // kFallbackDispMode.
    int mode = CVideoWndCoord::WindowCount(DefDisplayMode) ? DefDisplayMode : kFallbackDispMode;
    SetDisplayMode(mode, 0, 0);
    {
        // Every patrol slot is reset under m_hPatrolMutex before the timer thread starts, so the
        // first tick sees no patrol running.
        std::lock_guard<std::mutex> lock(m_hPatrolMutex);
        for (PatrolSlot& slot : m_Patrol)
            slot = PatrolSlot();
    }
    StartPatrolTimer();
    // m_bInited is set only after the first layout, so the geometry events that setup causes are
    // not snapped back to m_rcWnd.
    m_bInited = 1;
    // The remote configuration host is created once, through the hook, and kept hidden; SetPagePos
    // places it again when the page moves.
    if (!m_pRemoteConfig) {
        m_pRemoteConfig = CallLiveViewHook(GetLiveViewHooks().CreateRemoteConfigHost, "CVideoManagerDlg::OnInitDialog",
                                           "CreateRemoteConfigHost", static_cast<QWidget*>(nullptr), this);
        if (m_pRemoteConfig)
            m_pRemoteConfig->hide();
    }
    return 1;
}

void CVideoManagerDlg::CreateVideoWnds()
{
    // All kVideoWndCount windows are made at once and start hidden. Each one's window number
    // equals its array index, and LayoutMode compares that number with the mode.
    for (int i = 0; i < kVideoWndCount; ++i) {
        CVideoWnd* pWnd = new CVideoWnd(this, 0, 0);
        pWnd->SetWndNo(i);
        pWnd->Create();
        pWnd->ShowWnd(kSwHide);
        m_pVideoWnd[i] = pWnd;
    }
}

CVideoWnd* CVideoManagerDlg::SelWnd() const
{
    // A selection outside 0..kVideoWndCount-1 gives null. Before CreateVideoWnds the slot itself
    // is also null.
    if (m_nSelWnd < 0 || m_nSelWnd >= kVideoWndCount)
        return nullptr;
    return m_pVideoWnd[m_nSelWnd];
}

int CVideoManagerDlg::IndexOfWnd(const CVideoWnd* pWnd) const
{
    // Compares pointers only; a null pWnd never matches and gives -1.
    for (int i = 0; i < kVideoWndCount; ++i)
        if (pWnd && m_pVideoWnd[i] == pWnd)
            return i;
    return -1;
}

void CVideoManagerDlg::PlaceAtRect(const QRect& rc)
{
    // m_bPlacing marks the moveEvent and resizeEvent that setGeometry triggers as the manager's
    // own placement, so OnWindowPosChanged does not act on them.
    m_bPlacing = true;
    setGeometry(rc);
    m_bPlacing = false;
}

// The manager stays where it was put: any other move or size is taken back once it is set up.
void CVideoManagerDlg::OnWindowPosChanged()
{
    // Before OnInitDialog finishes, and during a placement of its own, any geometry is accepted;
    // afterwards a move or resize away from m_rcWnd is undone at once.
    if (m_bInited && !m_bPlacing && geometry() != m_rcWnd)
        PlaceAtRect(m_rcWnd);
}

void CVideoManagerDlg::moveEvent(QMoveEvent* e)
{
    CDialog::moveEvent(e);
    OnWindowPosChanged();
}

void CVideoManagerDlg::resizeEvent(QResizeEvent* e)
{
    CDialog::resizeEvent(e);
    OnWindowPosChanged();
}

void CVideoManagerDlg::keyPressEvent(QKeyEvent* e)
{
    // Escape goes through OnKeyDown, which only acts in full screen; it never reaches
    // CDialog::keyPressEvent.
    if (e->key() == Qt::Key_Escape) {
        OnKeyDown(kWmKeyDown, kVkEscape);
        return;
    }
    // Return, Enter and Alt+F4 are swallowed here, so CDialog's key handling never sees them.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        return;
    if (e->key() == Qt::Key_F4 && (e->modifiers() & Qt::AltModifier))
        return;
    CDialog::keyPressEvent(e);
}

// The manager is closed only by its owner (Alt+F4 and the like do nothing).
void CVideoManagerDlg::closeEvent(QCloseEvent* e)
{
    // Ignoring the event keeps the window open; the owner destroys the manager directly.
    e->ignore();
}

int CVideoManagerDlg::OnKeyDown(UINT message, WPARAM wParam)
{
    // Other keys, and Escape outside full screen, are ignored; the result is always 0.
    if (message == kWmKeyDown && wParam == kVkEscape && m_bFullScreen) {
        SwitchFullScreen();
        CallLiveViewHook(GetLiveViewHooks().FocusMainWnd, "CVideoManagerDlg::OnKeyDown", "FocusMainWnd");
    }
    return 0;
}

int CVideoManagerDlg::SetDisplayMode(int mode, int bFullScreen, int bForce)
{
    WriteLog(6, "CVideoManagerDlg: display mode. mode=%d", mode);
    // Mode 1 is the single-window layout. Any other mode is laid out only when CVideoWndCoord
    // knows its window count, but m_nDispMode records the mode either way.
    if (mode == 1)
        LayoutSingle(bFullScreen, bForce);
    else if (CVideoWndCoord::WindowCount(mode))
        LayoutMode(mode, bFullScreen, bForce);
    m_nDispMode = mode;
    return 0;
}

int CVideoManagerDlg::LayoutMode(int mode, int bFullScreen, int bForce)
{
    // An unchanged mode is skipped unless a full-screen switch is in progress (m_bRelayout), the
    // view is a single view, or the caller forces it.
    if (mode == m_nDispMode && !m_bRelayout && !m_bSingleView && !bForce)
        return 0;
    if (!m_pVideoWnd[0])
        return 0;
    const int nPrevShown = m_nShownCount;
    m_bFullScreen = bFullScreen != 0;
    if (CVideoWnd* pSel = SelWnd())
        pSel->SetSelected(0);
    // For these two modes every window is hidden before any is placed; for other modes only the
    // windows outside the layout are hidden, in the loop below.
    if (mode == 13 || mode == 16)
        for (CVideoWnd* pWnd : m_pVideoWnd)
            pWnd->ShowWnd(kSwHide);
    // The rectangles are computed from the manager's current client size, so full screen and
    // SetPagePos relay out at the new size.
    CVideoWndCoord coord(0, 0, width(), height(), mode);
    for (int i = 0; i < kVideoWndCount; ++i) {
        CVideoWnd* pWnd = m_pVideoWnd[i];
        // With mode 9, for example, windows 0 to 8 get the nine rectangles of coord and windows 9
        // to 63 are hidden and marked out of layout; the count of shown windows becomes the mode.
        if (pWnd->m_nWndNo < mode) {
            // Hidden windows keep their channels; only the place and visibility change.
            pWnd->m_bInLayout = 1;
            const VideoWndRect* r = coord.GetWndRect(i);
            pWnd->MoveWnd(r->x, r->y, r->width, r->height);
            pWnd->ShowWnd(kSwShow);
        } else {
            pWnd->m_bInLayout = 0;
            pWnd->ShowWnd(kSwHide);
        }
    }
    // A selection that falls outside the new layout moves to window 0. Going from 16 to 4 with
    // window 12 selected, for example, leaves window 0 selected.
    if (m_nSelWnd >= mode || m_nSelWnd < 0)
        m_nSelWnd = 0;
    m_pVideoWnd[m_nSelWnd]->SetSelected(1);
    m_nShownCount = mode;
    m_bSingleView = false;
    // nPrevShown is taken before m_nShownCount changes, because the stream rule depends on the old
    // count.
    SwitchStreamsForMode(mode, nPrevShown);
    return 0;
}

int CVideoManagerDlg::LayoutSingle(int bFullScreen, int bForce)
{
    // Same skip rule as LayoutMode, with 1 as the mode.
    if (m_nDispMode == 1 && !m_bRelayout && !m_bSingleView && !bForce)
        return 0;
    if (!m_pVideoWnd[0])
        return 0;
    m_bFullScreen = bFullScreen != 0;
    CVideoWnd* pSel = SelWnd();
    // An out-of-range selection falls back to window 0, which becomes the one shown.
    if (!pSel) {
        m_nSelWnd = 0;
        pSel = m_pVideoWnd[0];
    }
    pSel->SetSelected(0);
    for (CVideoWnd* pWnd : m_pVideoWnd) {
        if (pWnd == pSel)
            continue;
        pWnd->m_bInLayout = 0;
        pWnd->ShowWnd(kSwHide);
    }
    CVideoWndCoord coord(0, 0, width(), height(), 1);
    const VideoWndRect* r = coord.GetWndRect(0);
    pSel->m_bInLayout = 1;
    pSel->MoveWnd(r->x, r->y, r->width, r->height);
    pSel->ShowWnd(kSwShow);
    pSel->SetSelected(1);
    // When automatic switching is on, the one shown window is raised to the main stream. A local
    // channel is raised only when it is on the "cif" sub stream and nPltDev is 0. A relayed
    // channel is marked m_bRecoverSub so that a double click can lower it again.
    if (AutoSwitchStream == 1) {
        if (pSel->m_bWatching && IsSubStream(pSel->m_DevInfo) && pSel->m_DevInfo.nPltDev == 0) {
            StopTalkSoundRecord(pSel);
            pSel->RaiseToMainStream();
        } else if (pSel->m_bRelayWatching && pSel->m_RelayItem.nMainStream == 0) {
            StopWndSound(pSel);
            pSel->SwitchRelayToMain();
            pSel->m_bRecoverSub = 1;
        }
    }
    m_nShownCount = 1;
    // This is a one-window layout, not a single view, so ExitSingleView has nothing to restore.
    m_bSingleView = false;
    return 0;
}

void CVideoManagerDlg::SwitchStreamsForMode(int nCount, int nPrevShown)
{
    if (AutoSwitchStream != 1)
        return;
    // Layouts of 4, 6 or 8 windows raise streams to main. Going to 9 or more windows lowers them,
    // but only when the previous view showed fewer than 9. For example, 4→9 lowers, 9→16 changes
    // nothing, and 16→4 raises.
    const bool bToMain = nCount == 4 || nCount == 6 || nCount == 8;
    const bool bToSub = nCount >= 9 && nPrevShown < 9;
    if (!bToMain && !bToSub)
        return;
    // Only the windows of the new layout are touched. A window whose m_bAutoSwitchAllowed is clear
    // keeps its local stream.
    for (int i = 0; i < nCount && i < kVideoWndCount; ++i) {
        CVideoWnd* pWnd = m_pVideoWnd[i];
        if (pWnd->m_bWatching) {
            // Before each stream change, the talk, sound and manual recording of that window are
            // stopped, with the tool bar kept in step.
            if (!pWnd->m_bAutoSwitchAllowed)
                continue;
            if (bToMain && IsSubStream(pWnd->m_DevInfo) && pWnd->m_DevInfo.nPltDev == 0) {
                StopTalkSoundRecord(pWnd);
                pWnd->AutoSwitchMainStream();
            } else if (bToSub && pWnd->m_DevInfo.Resolution[0] == 0) {
                StopTalkSoundRecord(pWnd);
                pWnd->AutoSwitchCIF();
            }
        } else if (pWnd->m_bRelayWatching) {
            if (bToMain && pWnd->m_nRelayStream == 0) {
                StopWndSound(pWnd);
                pWnd->SwitchRelayToMain();
                pWnd->m_bRecoverSub = 1;
            } else if (bToSub && pWnd->m_nRelayStream == 1) {
                // Lowered by the layout, not raised: nothing to take back on leaving a single view.
                StopWndSound(pWnd);
                pWnd->SwitchRelayToSub();
            }
        }
    }
}

void CVideoManagerDlg::SetPagePos(int bMaximised)
{
    // With a 768-pixel screen height, top is 52+39 = 91. With 1080 it is 56160/768 = 73 (integer
    // division), plus 39, giving 112.
    const int top = g_nScreenHeight * 52 / 768 + 39;
    // The left edge is always 235. Maximised, the page reaches to 8 pixels from the right and 10
    // from the bottom of the screen; otherwise it ends at 1016 and 758. With 1366×768 maximised
    // this gives a 1123×667 page.
    const int right = bMaximised ? g_nScreenWidth - 8 : 1016;
    const int bottom = bMaximised ? g_nScreenHeight - 10 : 758;
    m_rcPage = QRect(QPoint(235, top), QSize(right - 235, bottom - top));
    m_rcWnd = m_rcPage;
    PlaceAtRect(m_rcWnd);
    if (m_pRemoteConfig)
        CallLiveViewHook(GetLiveViewHooks().PlaceRemoteConfigHost, "CVideoManagerDlg::SetPagePos",
                         "PlaceRemoteConfigHost", m_pRemoteConfig);
    // The layout is forced, because the mode is unchanged but the window rectangles must follow
    // the new page size.
    SetDisplayMode(m_nDispMode, 0, 1);
}

int CVideoManagerDlg::LockScreen()
{
    // Only the flag is set; nothing in this code checks it.
    m_bLockScreen = true;
    return 0;
}

int CVideoManagerDlg::SwitchFullScreen()
{
    // m_bRelayout makes the SetDisplayMode below lay out again even though the mode is unchanged.
    m_bRelayout = 1;
    const bool bEnter = !m_bFullScreen;
    if (bEnter) {
        int w = g_nScreenWidth, h = g_nScreenHeight;
        // A screen size that is not yet known falls back to the primary screen's size.
        if (w <= 0 || h <= 0)
            GetPrimaryScreenSize(w, h);
        m_rcWnd = QRect(0, 0, w, h);
        // An extended screen's manager covers its own monitor, not the main screen.
        if (m_bExtScreen)
            if (QScreen* screen = QGuiApplication::screenAt(m_rcPage.center()))
                m_rcWnd = screen->geometry();
        // This manager's own note of where it belongs; other managers keep theirs.
        m_pFullScreenParent = parentWidget();
        // The geometry events of reparenting are not snapped back; PlaceAtRect below sets the
        // final place.
        m_bPlacing = true;
        // Owned by the main window, which runs modally: an unowned window would take no input,
        // not even the double click that ends the full screen.
        QWidget* owner = m_pFullScreenParent ? m_pFullScreenParent->window() : nullptr;
        setParent(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        m_bPlacing = false;
        PlaceAtRect(m_rcWnd);
        // In Qt a reparented widget becomes hidden, so show() is needed after setParent in both
        // directions.
        show();
    } else {
        m_rcWnd = m_rcPage;
        m_bPlacing = true;
        // The stored parent can have been destroyed meanwhile, in which case the QPointer gives
        // null and the manager becomes a top-level window with its old flags.
        setParent(m_pFullScreenParent.data(), m_normalFlags);
        m_bPlacing = false;
        m_pFullScreenParent = nullptr;
        PlaceAtRect(m_rcWnd);
        show();
    }
    // A single view stays a single window, laid out again as mode 1 at the new size;
    // SetDisplayMode then records 1 as the mode.
    SetDisplayMode(m_bSingleView ? 1 : m_nDispMode, bEnter ? 1 : 0, 0);
    CallLiveViewHook(GetLiveViewHooks().FocusMainWnd, "CVideoManagerDlg::SwitchFullScreen", "FocusMainWnd");
    m_bRelayout = 0;
    return 0;
}

int CVideoManagerDlg::OnWndMouse(UINT message, int nWnd)
{
    // An index out of range, or a window not yet created, gives -1 and changes nothing.
    if (nWnd < 0 || nWnd >= kVideoWndCount || !m_pVideoWnd[nWnd])
        return -1;
    switch (message) {
    case kWmLButtonDown:
    case kWmRButtonDown:
        SelectByMouse(nWnd);
        break;
    // Double click cycles the views. Leaving full screen comes first. A one-window layout goes
    // full screen. A multi-window layout shows the clicked window alone. A single view returns to
    // the layout, first lowering a stream that was raised for it.
    case kWmLButtonDblClk:
        CallLiveViewHook(GetLiveViewHooks().SetVideoWndChosen, "CVideoManagerDlg::OnWndMouse", "SetVideoWndChosen");
        if (m_bFullScreen) {
            SwitchFullScreen();
        } else if (m_nShownCount == 1 && !m_bSingleView) {
            SwitchFullScreen();
        } else if (!m_bSingleView) {
            EnterSingleView(nWnd);
        } else {
            CVideoWnd* pSel = SelWnd();
            if (pSel && pSel->m_bRecoverSub) {
                // A local channel is lowered after its talk, sound and recording stop. A relayed
                // one switches back and its m_bRecoverSub flag is cleared here.
                if (pSel->m_bWatching) {
                    StopTalkSoundRecord(pSel);
                    pSel->OnRecoverSubStream();
                } else if (pSel->m_bRelayWatching) {
                    pSel->SwitchRelayToSub();
                    pSel->m_bRecoverSub = 0;
                }
            }
            ExitSingleView();
        }
        break;
    default:
        break;
    }
    return 0;
}

void CVideoManagerDlg::EnterSingleView(int i)
{
    if (CVideoWnd* pSel = SelWnd())
        pSel->SetSelected(0);
    // The other windows keep m_bInLayout, which is how ExitSingleView knows which ones to show
    // again.
    m_nSelWnd = i;
    m_bSingleView = true;
    const int nPrevShown = m_nShownCount;
    for (CVideoWnd* pWnd : m_pVideoWnd)
        pWnd->ShowWnd(kSwHide);
    CVideoWnd* pWnd = m_pVideoWnd[i];
    // The window's rectangle in the layout is saved so that ExitSingleView can put it back.
    m_rcSingleRestore = pWnd->m_rcWnd;
    CVideoWndCoord coord(0, 0, width(), height(), 1);
    const VideoWndRect* r = coord.GetWndRect(0);
    pWnd->MoveWnd(r->x, r->y, r->width, r->height);
    pWnd->ShowWnd(kSwShow);
    pWnd->SetSelected(1);
    if (AutoSwitchStream == 1) {
        // The stream is raised only when the layout left behind had 9 or more windows, where
        // SwitchStreamsForMode would have lowered it. Only the relayed case sets m_bRecoverSub
        // here.
        if (pWnd->m_bWatching && IsSubStream(pWnd->m_DevInfo) && nPrevShown >= 9 && pWnd->m_DevInfo.nPltDev == 0) {
            StopTalkSoundRecord(pWnd);
            pWnd->RaiseToMainStream();
        } else if (pWnd->m_bRelayWatching && pWnd->m_nRelayStream == 0 && nPrevShown > 8) {
            StopWndSound(pWnd);
            pWnd->SwitchRelayToMain();
            pWnd->m_bRecoverSub = 1;
        }
    }
    m_nShownCount = 1;
}

void CVideoManagerDlg::ExitSingleView()
{
    m_bSingleView = false;
    CVideoWnd* pSel = SelWnd();
    if (!pSel)
        return;
    pSel->SetSelected(0);
    pSel->MoveWnd(m_rcSingleRestore.x(), m_rcSingleRestore.y(), m_rcSingleRestore.width(), m_rcSingleRestore.height());
    int nShown = 0;
    // m_nShownCount becomes the layout's window count again, by counting the windows still marked
    // in layout.
    for (CVideoWnd* pWnd : m_pVideoWnd) {
        if (pWnd->m_bInLayout) {
            pWnd->ShowWnd(kSwShow);
            ++nShown;
        }
    }
    m_nShownCount = nShown;
    pSel->SetSelected(1);
}

void CVideoManagerDlg::SelectByMouse(int i)
{
    CVideoWnd* pOld = SelWnd();
    if (pOld)
        pOld->SetSelected(0);
    // OnOpenSound toggles the selected window's sound. The first call, on the old selection,
    // closes it and clears m_bSoundOn; the second, on the new one, opens it.
    if (i != m_nSelWnd && m_bSoundOn) {
        // The sound follows the selection.
        const int nOld = m_nSelWnd;
        OnOpenSound();
        m_nSelWnd = i;
        OnOpenSound();
        WriteLog(6, "Change the video sound. close=%d, open=%d", nOld, i);
    }
    m_nSelWnd = i;
    CVideoWnd* pWnd = m_pVideoWnd[i];
    // The tool bar is redrawn from the new window's own state: talk, manual recording and patrol.
    SetToolbarImage(kToolbarBtnSpeak, pWnd->m_bSpeakOn ? kPicSpeakOn : kPicSpeakOff);
    if (pWnd->m_bManualRec) {
        SetToolbarImage(kToolbarBtnLocalRec, kPicLocalRecOn);
        CallLiveViewHook(GetLiveViewHooks().SetToolbarTip, "CVideoManagerDlg", "SetToolbarTip", kToolbarBtnLocalRec,
                         kStrLocalRecStop);
    } else {
        ToolbarRecordIdle();
    }
    bool bPatrolling;
    {
        // Patrol slots are read only under m_hPatrolMutex.
        std::lock_guard<std::mutex> lock(m_hPatrolMutex);
        bPatrolling = m_Patrol[i].bPatrolling;
    }
    SetToolbarImage(kToolbarBtnPatrol, bPatrolling ? kPicPatrolOn : kPicPatrolOff);
    pWnd->SetSelected(1);
    LiveViewHooks& hooks = GetLiveViewHooks();
    // The device tree follows the selection: a local channel selects its device, and a relayed one
    // its remote item.
    if (pWnd->m_bWatching)
        CallLiveViewHook(hooks.SelectDevTreeDevice, "CVideoManagerDlg::OnWndMouse", "SelectDevTreeDevice",
                         static_cast<const DevInfoRecord&>(pWnd->m_DevInfo));
    else if (pWnd->m_bRelayWatching)
        CallLiveViewHook(hooks.SelectDevTreeRemote, "CVideoManagerDlg::OnWndMouse", "SelectDevTreeRemote",
                         static_cast<const XrDeviceItem&>(pWnd->m_RelayItem));
    pWnd->setFocus();
    CallLiveViewHook(hooks.SetVideoWndChosen, "CVideoManagerDlg::OnWndMouse", "SetVideoWndChosen");
}

bool CVideoManagerDlg::IsBusy(const CVideoWnd* pWnd) const
{
    // A window is busy while it shows a local or a relayed channel; null counts as not busy.
    return pWnd && (pWnd->m_bWatching || pWnd->m_bRelayWatching);
}

void CVideoManagerDlg::SetToolbarImage(int nButton, int nPicture)
{
    CallLiveViewHook(GetLiveViewHooks().SetToolbarImage, "CVideoManagerDlg", "SetToolbarImage", nButton, nPicture);
}

void CVideoManagerDlg::ToolbarRecordIdle()
{
    SetToolbarImage(kToolbarBtnLocalRec, kPicLocalRecOff);
    CallLiveViewHook(GetLiveViewHooks().SetToolbarTip, "CVideoManagerDlg", "SetToolbarTip", kToolbarBtnLocalRec,
                     kStrLocalRecStart);
}

void CVideoManagerDlg::BecomeCurrent()
{
    CallLiveViewHook(GetLiveViewHooks().SetCurVideoManager, "CVideoManagerDlg", "SetCurVideoManager", this);
}

// The manager that holds a window's talk and sound flags.
static CVideoManagerDlg* OwnerOf(CVideoWnd* pWnd, CVideoManagerDlg* pFallback)
{
    // Without a manager of its own, the window's flags are those of the calling manager.
    return pWnd->m_pManager ? pWnd->m_pManager : pFallback;
}

void CVideoManagerDlg::StopWndSpeak(CVideoWnd* pWnd)
{
    if (!pWnd || !pWnd->m_bSpeakOn)
        return;
    // SwitchSpeak toggles talk; it is reached only while talk is on, so here it stops it.
    pWnd->SwitchSpeak();
    OwnerOf(pWnd, this)->m_bSpeakOn = 0;
    SetToolbarImage(kToolbarBtnSpeak, kPicSpeakOff);
}

void CVideoManagerDlg::StopWndSound(CVideoWnd* pWnd)
{
    if (!pWnd || !(pWnd->m_bSoundOn || pWnd->m_bRelaySoundOn))
        return;
    // OpenSound toggles too; it is reached only while local or relayed sound is on, so here it
    // closes it.
    pWnd->OpenSound();
    OwnerOf(pWnd, this)->m_bSoundOn = 0;
    SetToolbarImage(kToolbarBtnSound, kPicSoundOff);
}

void CVideoManagerDlg::StopWndManualRec(CVideoWnd* pWnd)
{
    if (!pWnd || !pWnd->m_bManualRec)
        return;
    pWnd->StopManualRec();
    ToolbarRecordIdle();
}

void CVideoManagerDlg::StopTalkSoundRecord(CVideoWnd* pWnd)
{
    // This order is kept by each stream change in this file.
    StopWndSpeak(pWnd);
    StopWndSound(pWnd);
    StopWndManualRec(pWnd);
}
