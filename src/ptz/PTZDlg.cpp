/*
 * Runs the PTZ control panel: a pop-up with a direction pad, pan and tilt speed lists, preset
 * rows, an advanced-command row and four tabbed pages. Left-button presses and releases are caught
 * by an application-wide event filter and matched to a pad button by its screen rectangle. The
 * command then goes either to an ONVIF camera worker, or as protocol text to PtzSend and the
 * relay; that text comes from a loaded protocol library's export or from built-in text functions.
 * m_nPressedButton and m_bPtzMoving are shared by the release, focus-loss, hide and StopPtzMove
 * paths, so any of them can send the stop. Preset replies arrive as WM_PTZ_RESPONSE and fill the
 * pages and combos, and are answered to relay clients; OnInitDialog must run first because it
 * creates and places the pages.
 */
#include "ptz/PTZDlg.h"

#include "components/xr/XR.h"
#include "app/DevInfoRecord.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "components/devlink/DevLinkMessages.h"
#include "components/onvifagent/OnvifAgent.h"
#include "liveview/OnvifCameraWorker.h"
#include "liveview/VideoWndRelayLink.h"
#include "platform/AppFolder.h"
#include "platform/StringTable.h"
#include "platform/WndFit.h"
#include "platform/Text.h"
#include "ptz/PTZHomingDlg.h"
#include "ptz/PTZPatrolDlg.h"
#include "ptz/PTZPresetDlg.h"
#include "ptz/PTZScanDlg.h"
#include "ptz/PtzHooks.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cstring>

// Cleared by the first OnInitDialog after it sets the tooltips, so panels opened later in the same
// run skip SetButtonTips.
int g_bPtzTipsPending = 1;

// The pictures of the panel are compiled into this static library.
static void InitPtzImages() { Q_INIT_RESOURCE(ptz_images); }

namespace {

// The panel's face in pixels (the dialog template is 428 x 158 dialog units).
constexpr int kPanelWidth = 642;
constexpr int kPanelHeight = 257;
// The tab control at (162, 2), 256 x 148 dialog units.
const QRect kTabRect(243, 3, 384, 240);
// The pages sit under this header strip: an area at (243, 27), 384 wide and 216 high.
constexpr int kTabHeaderHeight = 24;
// The pad's side of the panel: its background picture's width.
constexpr int kPadWidth = 225;

// Logged when a protocol library is loaded but PtzProtocolDataFn gives no function; the command
// buffer then stays empty.
const char kNoProtocolExport[] = "CPTZDlg::OnMousePTZ: g_pMainDlg->PTZ_GetPtzProtocolData address is null.";

// Returns 0 and sets *ppDev only when the hook is wired and yields a non-null record; otherwise it
// returns -1 and leaves *ppDev untouched.
int GetCurDevInfo(DevInfoRecord** ppDev)
{
    const PtzHooks& h = GetPtzHooks();
    if (!PtzHookWired(bool(h.GetCurDevInfo), "CPTZDlg", "GetCurDevInfo"))
        return -1;
    DevInfoRecord* dev = nullptr;
    if (h.GetCurDevInfo(&dev) != 0 || !dev)
        return -1;
    *ppDev = dev;
    return 0;
}

// When the hook is not wired, nothing reaches the relay.
void RelayDirection(int nCode, int nPan, int nTilt)
{
    const PtzHooks& h = GetPtzHooks();
    if (PtzHookWired(bool(h.SetRelayPtzDirection), "CPTZDlg", "SetRelayPtzDirection"))
        h.SetRelayPtzDirection(nCode, nPan, nTilt);
}

// The channel number a relay request names for a record: the last character of a video server
// channel's name read as a number, else 0.
int RelayChannelOfRecord(const DevInfoRecord& rec)
{
    // Only records of DevType 0 carry a channel digit: "Cam3" gives 3, while "Cam" or an empty
    // name gives 0.
    if (rec.DevType != 0)
        return 0;
    const size_t n = TextLen(rec.DevName);
    const char c = n ? rec.DevName[n - 1] : '0';
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

int RelayChannelOfItem(const XrDeviceItem& item)
{
    if (item.nDevType != 0)
        return 0;
    // strnlen bounds the read to the array, so a name that fills the whole field is still handled.
    const size_t n = strnlen(item.szDevName, sizeof item.szDevName);
    const char c = n ? item.szDevName[n - 1] : '0';
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

// A relay key is at most 259 characters.
std::string CutKey(std::string key)
{
    // Keys of 259 bytes or fewer pass unchanged; a longer key is cut to the length Utf8FitLength
    // gives for a limit of 259.
    if (key.size() > 259)
        key.resize(Utf8FitLength(key, 259));
    return key;
}

} // namespace

CPTZDlg::CPTZDlg(QWidget* pParent) : CDialog(pParent)
{
    // The function-local static makes the resource registration run once per process, however many
    // panels are built.
    static const bool images = (InitPtzImages(), true);
    (void)images;
    // A pop-up with caption and system menu, above the main window.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    // This is the starting size; LayoutControls widens it by whatever extra width the left column
    // needs.
    setFixedSize(kPanelWidth, kPanelHeight);
    // The member controls become children of the panel, so they show and are placed inside it.
    QWidget* children[] = {&m_cbPanSpeed, &m_cbTiltSpeed, &m_btnAddPreset, &m_btnCallPreset, &m_btnDelPreset,
                           &m_btnAdvance, &m_lblPan, &m_lblTilt, &m_lblAdd, &m_lblCall, &m_lblDel, &m_lblAdvance,
                           &m_editAddPreset, &m_cbCallPreset, &m_cbDelPreset, &m_cbAdvance, &m_tabPages};
    for (QWidget* w : children)
        w->setParent(this);
    // Each pad button takes its id from the PtzPad table, the same table that OnInitDialog and
    // OnMousePTZ read.
    for (int b = 0; b < PAD_COUNT; ++b) {
        m_btnPad[b].setParent(this);
        SetDlgCtrlID(&m_btnPad[b], PtzPad(b).nCtrlId);
    }
    const struct {
        QWidget* w;
        int id;
    } ids[] = {{&m_cbPanSpeed, IDC_PAN_SPEED},      {&m_cbTiltSpeed, IDC_TILT_SPEED},
               {&m_lblPan, IDC_LABEL_PAN},          {&m_lblTilt, IDC_LABEL_TILT},
               {&m_editAddPreset, IDC_EDIT_ADD_PRESET}, {&m_btnAddPreset, IDC_BTN_ADD_PRESET},
               {&m_cbCallPreset, IDC_CALL_PRESET},  {&m_btnCallPreset, IDC_BTN_CALL_PRESET},
               {&m_cbDelPreset, IDC_DEL_PRESET},    {&m_btnDelPreset, IDC_BTN_DEL_PRESET},
               {&m_cbAdvance, IDC_ADVANCE},         {&m_btnAdvance, IDC_BTN_ADVANCE},
               {&m_lblAdd, IDC_LABEL_ADD},          {&m_lblCall, IDC_LABEL_CALL},
               {&m_lblDel, IDC_LABEL_DEL},          {&m_lblAdvance, IDC_LABEL_ADVANCE},
               {&m_tabPages, IDC_TAB_PAGES}};
    for (const auto& c : ids)
        SetDlgCtrlID(c.w, c.id);
    // Editable so that a typed preset name or number can be called; NoInsert keeps typed text out
    // of the lists, which only OnPtzResponse fills.
    m_cbCallPreset.setEditable(true);
    m_cbDelPreset.setEditable(true);
    m_cbCallPreset.setInsertPolicy(QComboBox::NoInsert);
    m_cbDelPreset.setInsertPolicy(QComboBox::NoInsert);
    m_tabPages.setExpanding(false);
    connect(&m_btnCallPreset, &QPushButton::clicked, this, [this]() { OnBnClickedBtnCallPreset(); });
    connect(&m_btnAdvance, &QPushButton::clicked, this, [this]() { OnBnClickedBtnAdvancePtz(); });
    // A tab change drives which page is visible, through OnTcnSelchangeTabPages.
    connect(&m_tabPages, &QTabBar::currentChanged, this, [this](int index) { OnTcnSelchangeTabPages(index); });
    // Preset replies come as this message, with lParam pointing at a PtzResponseRecord.
    MapMessage(WM_PTZ_RESPONSE, [this](WPARAM w, LPARAM l) { return OnPtzResponse(w, l); });
    // The pages are made with the panel and belong to it.
    m_pPresetPage = new CPTZPresetDlg(this);
    m_pHomingPage = new CPTZHomingDlg(this);
    m_pPatrolPage = new CPTZPatrolDlg(this);
    m_pScanPage = new CPTZScanDlg(this);
    // The filter sees the events of every widget in the application; eventFilter keeps only those
    // of this panel and its descendants.
    qApp->installEventFilter(this);
}

CPTZDlg::~CPTZDlg()
{
    // The filter is removed first, so no event reaches the panel while its pages are being
    // deleted.
    qApp->removeEventFilter(this);
    // The pages go first, in the order preset, homing, patrol, scan.
    delete m_pPresetPage;
    m_pPresetPage = nullptr;
    delete m_pHomingPage;
    m_pHomingPage = nullptr;
    delete m_pPatrolPage;
    m_pPatrolPage = nullptr;
    delete m_pScanPage;
    m_pScanPage = nullptr;
}

BOOL CPTZDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Title.
    setWindowTitle(LoadStringW(250));
    // The tips are given once per run.
    if (g_bPtzTipsPending) {
        SetButtonTips();
        g_bPtzTipsPending = 0;
    }
    // The direction pad's pictures and places.
    for (int b = 0; b < PAD_COUNT; ++b) {
        // Each button's picture and rectangle come from the PtzPad table; PadButtonScreenRect
        // later maps these rectangles to the screen.
        const PtzPadInfo& p = PtzPad(b);
        m_btnPad[b].LoadImageFromResource(p.nImageId, "PNG");
        m_btnPad[b].setGeometry(p.x, p.y, p.w, p.h);
    }
    // Captions.
    m_lblPan.SetTextW(LoadStringW(350));
    m_lblTilt.SetTextW(LoadStringW(351));
    m_lblAdd.SetTextW(LoadStringW(352));
    m_lblCall.SetTextW(LoadStringW(353));
    m_lblDel.SetTextW(LoadStringW(354));
    m_lblAdvance.SetTextW(LoadStringW(355));
    // The labels stand on the panel's dark face: drawn in its light colour.
    for (CTransparentStatic* label : {&m_lblPan, &m_lblTilt, &m_lblAdd, &m_lblCall, &m_lblDel, &m_lblAdvance}) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, QColor(0xd3, 0xdc, 0xe6));
        label->setPalette(pal);
    }
    // Runs once the captions have text, because the stacked or side-by-side choice measures them.
    LayoutControls();
    // The add and delete rows stay hidden but keep their places; m_cbDelPreset is still filled and
    // feeds CheckPresetText.
    for (QWidget* w : std::initializer_list<QWidget*>{&m_lblAdd, &m_editAddPreset, &m_btnAddPreset, &m_lblDel,
                                                      &m_cbDelPreset, &m_btnDelPreset})
        w->hide();
    m_editAddPreset.clear();
    m_btnAddPreset.LoadImageFromResource(174, "PNG");
    m_btnCallPreset.LoadImageFromResource(173, "PNG");
    m_btnDelPreset.LoadImageFromResource(171, "PNG");
    m_btnAdvance.LoadImageFromResource(173, "PNG");
    // Pan and tilt speeds 1 to 10, 5 by default.
    for (QComboBox* cb : {&m_cbPanSpeed, &m_cbTiltSpeed}) {
        // Item i holds speed i+1, which OnMousePTZ reads back as currentIndex()+1; index 4 is
        // speed 5.
        for (int i = 0; i < 10; ++i)
            cb->insertItem(i, QString::number(i + 1));
        cb->setCurrentIndex(4);
    }
    // The advanced list, then the tab control and its four pages.
    FillAdvanceCombo();
    {
        // The blocker keeps the insertions and setCurrentIndex from calling OnTcnSelchangeTabPages
        // before the pages are created.
        const QSignalBlocker quiet(&m_tabPages);
        for (int i = 0; i < 4; ++i)
            m_tabPages.insertTab(i, LoadStringW(1487 + static_cast<UINT>(i)));
        m_tabPages.setCurrentIndex(0);
    }
    const QRect area(kTabRect.left(), kTabRect.top() + kTabHeaderHeight, kTabRect.width(),
                     kTabRect.height() - kTabHeaderHeight);
    for (CDialog* page : std::initializer_list<CDialog*>{m_pPresetPage, m_pHomingPage, m_pPatrolPage, m_pScanPage}) {
        // Each page is created, then placed in the area below the tab headers.
        page->Create();
        page->setGeometry(area);
    }
    // The advanced list is filled: the column may widen for its widest item.
    LayoutControls();
    // Tab 0 is current, so only the preset page shows at first.
    m_pPresetPage->show();
    m_pHomingPage->hide();
    m_pPatrolPage->hide();
    m_pScanPage->hide();
    return 1;
}

void CPTZDlg::LayoutControls()
{
    // The rows under the pad, at their places where their captions fit: a caption wider than its
    // 54-pixel column keeps its font and stands on a line of its own above its box, and the left
    // column (with the panel) widens when a box needs it for its widest item.
    auto need = [](QWidget* w) { return WndFit::NeededWidth(w, WndFit::PageFont(w)); };
    // If any of the four row captions needs more than 54 pixels, every row is stacked, not just
    // the wide one.
    const bool stacked = need(&m_lblCall) > 54 || need(&m_lblAdvance) > 54 || need(&m_lblAdd) > 54 || need(&m_lblDel) > 54;
    const int boxX = stacked ? 6 : 60;
    // Worked example: side by side with all boxes fitting 128 gives 60+128+5+23+9 = 225; stacked
    // gives 6+182+37 = 225. The column grows only when a box needs more, e.g. a box of 160 side by
    // side gives 257.
    const int boxW = std::max({128, need(&m_cbCallPreset), need(&m_cbAdvance), need(&m_cbDelPreset)});
    m_nLeftWidth = std::max(kPadWidth, boxX + std::max(stacked ? 182 : 128, boxW) + 5 + 23 + 9);
    // The speed row: each caption, then its box, a few pixels apart.
    const int panW = std::max(54, need(&m_lblPan));
    m_lblPan.setGeometry(6, 143, panW, 23);
    const int panBox = std::max(60, 6 + panW + 4);
    m_cbPanSpeed.setGeometry(panBox, 140, 50, 23);
    const int tiltX = std::max(110, panBox + 50 + 4);
    const int tiltW = std::max(54, need(&m_lblTilt));
    m_lblTilt.setGeometry(tiltX, 143, tiltW, 23);
    m_cbTiltSpeed.setGeometry(std::max(164, tiltX + tiltW + 4), 140, 50, 23);
    // Each preset row and the advanced row: caption, box, button.
    const int btnX = boxX + std::max(stacked ? 182 : 128, boxW) + 5;
    // A stacked caption sits 17 pixels above its box and runs to the button's right edge.
    auto row = [&](CTransparentStatic& label, QWidget& box, QWidget& button, int y, int labelH) {
        if (stacked) {
            label.setGeometry(6, y - 17, btnX + 23 - 6, 16);
            box.setGeometry(boxX, y, btnX - 5 - boxX, 23);
        } else {
            label.setGeometry(6, y + 2, 54, labelH);
            box.setGeometry(boxX, y, btnX - 5 - boxX, 23);
        }
        button.setGeometry(btnX, y, 23, 23);
    };
    // In both modes the hidden add row shares space with the call row, and the hidden delete row
    // shares space with the advanced row.
    row(m_lblAdd, m_editAddPreset, m_btnAddPreset, stacked ? 188 : 169, 25);
    row(m_lblCall, m_cbCallPreset, m_btnCallPreset, stacked ? 188 : 178, 25);
    row(m_lblDel, m_cbDelPreset, m_btnDelPreset, stacked ? 229 : 239, 26);
    row(m_lblAdvance, m_cbAdvance, m_btnAdvance, stacked ? 229 : 213, 25);
    // extra is 0 unless the left column grew; it widens the panel and moves the tab strip and the
    // pages right by the same amount.
    const int extra = m_nLeftWidth - kPadWidth;
    setFixedSize(kPanelWidth + extra, kPanelHeight);
    m_tabPages.setGeometry(kTabRect.left() + extra, kTabRect.top(), kTabRect.width(), kTabHeaderHeight);
    const QRect area(kTabRect.left() + extra, kTabRect.top() + kTabHeaderHeight, kTabRect.width(),
                     kTabRect.height() - kTabHeaderHeight);
    for (CDialog* page : std::initializer_list<CDialog*>{m_pPresetPage, m_pHomingPage, m_pPatrolPage, m_pScanPage})
        if (page)
            page->setGeometry(area);
}

void CPTZDlg::SetButtonTips()
{
    // Each pad tip id comes from the same PtzPad table as the button's picture.
    for (int b = 0; b < PAD_COUNT; ++b)
        m_btnPad[b].SetTooltipW(LoadStringW(static_cast<UINT>(PtzPad(b).nTipId)), 1);
    m_btnAddPreset.SetTooltipW(LoadStringW(356), 1);
    m_btnCallPreset.SetTooltipW(LoadStringW(359), 1);
    m_btnDelPreset.SetTooltipW(LoadStringW(358), 1);
    m_btnAdvance.SetTooltipW(LoadStringW(359), 1);
}

// ---- message filter ----

bool CPTZDlg::eventFilter(QObject* obj, QEvent* e)
{
    if (!obj->isWidgetType())
        return false;
    QWidget* w = static_cast<QWidget*>(obj);
    // Events of other windows pass through untouched.
    if (w != this && !isAncestorOf(w))
        return false;
    switch (e->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride: {
        // Escape and Enter never close the panel or press a default button.
        const int key = static_cast<QKeyEvent*>(e)->key();
        // The KeyPress is eaten and the ShortcutOverride is let through, so only the key press
        // itself is blocked.
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter)
            return e->type() == QEvent::KeyPress;
        return false;
    }
    case QEvent::MouseMove: {
        const PtzHooks& h = GetPtzHooks();
        // While the main window is exiting, no hover report is scheduled.
        const bool exiting = h.IsMainExiting && h.IsMainExiting();
        // A report is scheduled only on a move while m_bHoverTracked is 0, and the flag is set to
        // 1 at once.
        if (!m_bHoverTracked && !exiting) {
            m_bHoverTracked = 1;
            // The hover report: the mouse rests on the panel, which takes the keyboard focus.
            QTimer::singleShot(1, this, [this]() {
                // Checked when the timer fires, since the panel may have been hidden or the cursor
                // may have left it in the meantime.
                if (isVisible() && frameGeometry().contains(QCursor::pos())) {
                    activateWindow();
                    setFocus();
                }
            });
        }
        return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(e);
        // Only the left button drives the pad.
        if (me->button() != Qt::LeftButton)
            return false;
        // A press a control does not take travels on to its parents: handle it once.
        if (static_cast<int>(e->type()) == m_nLastMouseType && me->timestamp() == m_nLastMouseStamp &&
            me->globalPosition() == m_ptLastMouse)
            return false;
        // The type, timestamp and position are kept so that the same event, filtered again for a
        // parent widget, matches the check above and is skipped.
        m_nLastMouseType = static_cast<int>(e->type());
        m_nLastMouseStamp = me->timestamp();
        m_ptLastMouse = me->globalPosition();
        // Global coordinates let PadButtonScreenRect match the point whichever child widget
        // received the event.
        const QPoint pt = me->globalPosition().toPoint();
        if (e->type() == QEvent::MouseButtonPress) {
            WriteLog(6, "PTZDlg: Left button down...");
            OnMousePTZ(1, pt.x(), pt.y());
        } else {
            WriteLog(6, "PTZDlg: Left button up...");
            OnMousePTZ(0, pt.x(), pt.y());
        }
        // The event is passed on, so the controls still get their own clicks.
        return false;
    }
    // If the mouse grab is lost while a pad button is held, that button's stop is sent.
    case QEvent::UngrabMouse:
        ReleasePressedButton();
        return false;
    default:
        return false;
    }
}

void CPTZDlg::changeEvent(QEvent* e)
{
    // Losing the activation, or the screen lock disabling the panel, while a pad button is held
    // loses the mouse: its stop goes out now.
    if ((e->type() == QEvent::ActivationChange && !isActiveWindow()) || (e->type() == QEvent::EnabledChange && !isEnabled()))
        ReleasePressedButton();
    CDialog::changeEvent(e);
}

QRect CPTZDlg::PadButtonScreenRect(int nButton) const
{
    // An index out of range gives an empty rectangle, which contains no point.
    if (nButton < 0 || nButton >= PAD_COUNT)
        return {};
    const CGdipButton& b = m_btnPad[nButton];
    return QRect(b.mapToGlobal(QPoint(0, 0)), b.size());
}

// ---- the pad ----

int CPTZDlg::OnMousePTZ(int bDown, int x, int y)
{
    // A panel locked with the screen starts nothing; a stop always goes out.
    if (bDown && !isEnabled()) {
        WriteLog(6, "CPTZDlg::OnMousePTZ: the screen is locked, the press is refused");
        return 0;
    }
    char buf[PTZ_PROTOCOL_OUT_SIZE];
    std::memset(buf, 0, sizeof buf);
    int nCode = 0;
    // The release of a held button belongs to that button wherever it happens.
    int button = -1;
    // A release uses the held button even when the cursor has left it, so every press that started
    // a move gets its stop.
    if (!bDown && m_nPressedButton >= 0) {
        button = m_nPressedButton;
    } else {
        // The first button whose screen rectangle holds the point is taken; if none does, the
        // result is -1.
        for (int b = 0; b < PAD_COUNT && button < 0; ++b)
            if (PadButtonScreenRect(b).contains(x, y))
                button = b;
    }
    if (button < 0)
        return -1;
    const int pan = m_cbPanSpeed.currentIndex() + 1;
    const int tilt = m_cbTiltSpeed.currentIndex() + 1;
    // The auto button toggles on its press and does nothing on its release; it never sets
    // m_nPressedButton.
    if (button == PAD_AUTO)
        return OnAutoButton(bDown, pan, tilt);
    DevInfoRecord* dev = nullptr;
    if (GetCurDevInfo(&dev) != 0)
        return 0;
    const PtzPadInfo& pad = PtzPad(button);
    // Set before the send, so a later focus loss or hide knows which button to stop.
    m_nPressedButton = bDown ? button : -1;
    // Buttons with a negative nOnvifDir fall through to the protocol path, even for an ONVIF
    // device.
    if (dev->OnvifDev != 0 && pad.nOnvifDir >= 0) {
        // The camera's own worker sends it: one that does not answer never holds this thread.
        OnvifMotion m;
        m.nDirection = pad.nOnvifDir;
        // The 1 to 10 speeds are scaled to 0.1 to 1.0; for example, speed 5 gives 0.5.
        m.fPan = static_cast<float>(pan) / 10.0f;
        m.fTilt = static_cast<float>(tilt) / 10.0f;
        // Directions below 8 pan and tilt; directions of 8 and above zoom, and their stops are
        // built to match.
        if (pad.nOnvifDir < 8)
            m.kind = bDown ? OnvifMotionKind::Move : OnvifMotionKind::StopMove;
        else
            m.kind = bDown ? OnvifMotionKind::Zoom : OnvifMotionKind::StopZoom;
        COnvifCameraWorkers::Instance().Motion(OnvifTargetOf(*dev), m);
        m_bPtzMoving = bDown ? 1 : 0;
        return 0;
    }
    // A loaded protocol library builds the text through its export; without a library, the
    // built-in press and release texts are used.
    if (PtzDllInst()) {
        if (PtzGetProtocolDataFn fn = PtzProtocolDataFn())
            fn(PtzCurAddr(), bDown ? pad.szAction : "stop", pan, tilt, buf);
        else
            WriteLog(6, "%s", kNoProtocolExport);
    } else {
        const std::string text = bDown ? PtzPadPressText(button, pan, tilt) : PtzPadReleaseText(button);
        CopyTextN(buf, sizeof buf, text);
    }
    // Presses of PAD_LEFT_UP and later buttons log with a format that takes the action as well as
    // the text; all other cases log the text only.
    if (bDown && button >= PAD_LEFT_UP)
        WriteLog(6, pad.szPressLog, pad.szAction, buf);
    else
        WriteLog(6, bDown ? pad.szPressLog : pad.szReleaseLog, buf);
    m_bPtzMoving = bDown ? 1 : 0;
    nCode = bDown ? pad.nRelayCode : kRelayPtzStop;
    // An empty buffer sends nothing and relays nothing, but m_bPtzMoving and m_nPressedButton have
    // still changed.
    if (buf[0] != 0) {
        PtzSend(buf);
        RelayDirection(nCode, pan, tilt);
    }
    return 0;
}

int CPTZDlg::OnAutoButton(int bDown, int nPan, int nTilt)
{
    if (!bDown)
        return 0;
    DevInfoRecord* dev = nullptr;
    // Returns -2 when there is no current device, unlike the pad path, which returns 0.
    if (GetCurDevInfo(&dev) != 0)
        return -2;
    const char* action = nullptr;
    int nCode = 0;
    // The auto state belongs to the device record: each camera toggles on its own.
    if (dev->nAutoPan == 1) {
        if (dev->OnvifDev != 0) {
            OnvifMotion stop;
            stop.kind = OnvifMotionKind::StopMove;
            COnvifCameraWorkers::Instance().Motion(OnvifTargetOf(*dev), stop);
            dev->nAutoPan = 0;
            return 0;
        }
        action = "stop";
        nCode = kRelayPtzStop;
        dev->nAutoPan = 0;
    } else {
        if (dev->OnvifDev != 0) {
            // The auto pan of an ONVIF camera is a continuous move to the left.
            OnvifMotion left;
            left.kind = OnvifMotionKind::Move;
            left.nDirection = 2;
            left.fPan = static_cast<float>(nPan) / 10.0f;
            left.fTilt = static_cast<float>(nTilt) / 10.0f;
            COnvifCameraWorkers::Instance().Motion(OnvifTargetOf(*dev), left);
            dev->nAutoPan = 1;
            return 0;
        }
        action = "auto";
        nCode = kRelayPtzAutoStart;
        dev->nAutoPan = 1;
    }
    char buf[PTZ_PROTOCOL_OUT_SIZE];
    std::memset(buf, 0, sizeof buf);
    if (PtzDllInst()) {
        if (PtzGetProtocolDataFn fn = PtzProtocolDataFn())
            fn(PtzCurAddr(), action, nPan, nTilt, buf);
        else
            WriteLog(6, "%s", kNoProtocolExport);
    } else {
        // Without a library, the built-in text is built from the action word "auto" or "stop" and
        // the two speeds.
        CopyTextN(buf, sizeof buf, PtzDiagonalText(action, nPan, nTilt));
    }
    WriteLog(6, "Action: PTZ %s, %s", action, buf);
    m_bPtzMoving = 1;
    if (buf[0] != 0) {
        PtzSend(buf);
        RelayDirection(nCode, nPan, nTilt);
    }
    return 0;
}

void CPTZDlg::ReleasePressedButton()
{
    if (m_nPressedButton < 0)
        return;
    WriteLog(6, "CPTZDlg: the mouse was lost while a PTZ button was held, stop");
    // Any point inside the held button will do, since a release uses m_nPressedButton rather than
    // the cursor position.
    const QPoint c = PadButtonScreenRect(m_nPressedButton).center();
    OnMousePTZ(0, c.x(), c.y());
    // OnMousePTZ can return before clearing the button, e.g. when there is no current device, so
    // it is cleared here.
    m_nPressedButton = -1;
}

void CPTZDlg::StopPtzMove()
{
    if (!m_bPtzMoving)
        return;
    DevInfoRecord* dev = nullptr;
    if (GetCurDevInfo(&dev) != 0)
        return;
    // Saved before clearing, because the ONVIF stop below needs to know whether a zoom button was
    // held.
    const int pressed = m_nPressedButton;
    m_nPressedButton = -1;
    if (dev->OnvifDev != 0) {
        // A held zoom button is stopped as a zoom: a pan-tilt stop would leave the lens moving.
        OnvifMotion stop;
        // Directions of 8 and above are zoom, so a held zoom button gets StopZoom; with no button
        // held, StopMove is used.
        stop.kind = pressed >= 0 && PtzPad(pressed).nOnvifDir >= 8 ? OnvifMotionKind::StopZoom : OnvifMotionKind::StopMove;
        COnvifCameraWorkers::Instance().Motion(OnvifTargetOf(*dev), stop);
        m_bPtzMoving = 0;
        return;
    }
    char buf[PTZ_PROTOCOL_OUT_SIZE];
    std::memset(buf, 0, sizeof buf);
    if (!PtzDllInst())
        CopyTextN(buf, sizeof buf, PtzStopMoveText());
    else if (PtzGetProtocolDataFn fn = PtzProtocolDataFn())
        fn(PtzCurAddr(), "stop", 0, 0, buf);
    else
        WriteLog(6, "%s", kNoProtocolExport);
    PtzSend(buf);
    RelayDirection(kRelayPtzStop, 0, 0);
    m_bPtzMoving = 0;
}

// ---- presets ----

LRESULT CPTZDlg::OnPtzResponse(WPARAM wParam, LPARAM lParam)
{
    WriteLog(6, "CPTZDlg: recv ptz response,begin parse...");
    const auto* rec = reinterpret_cast<const PtzResponseRecord*>(lParam);
    const char* text = rec ? rec->pszText : nullptr;
    // If parsing fails, the pages, combos and lists keep their previous contents and no relay
    // answer is sent.
    if (ParsePtzPresetReply(text, m_vecPreset, m_vecHoming, m_vecPatrol, m_vecScan) != 0)
        return 0;
    m_pPresetPage->UpdatePresetList(m_vecPreset);
    m_pHomingPage->UpdateHomingList(m_vecHoming);
    m_pPatrolPage->UpdatePatrolList(m_vecPatrol);
    m_pScanPage->UpdateScanList(m_vecScan);
    // The combos: plain presets for the call row, every item for the rule check.
    m_cbCallPreset.clear();
    m_cbDelPreset.clear();
    std::string copy = text;
    // Everything through the first '^' is dropped; if there is no '^', find gives npos, npos+1
    // wraps to 0, and nothing is erased.
    copy.erase(0, copy.find('^') + 1);
    // Example: "h^1^2#x^" leaves "1^2#x^". Item "1" goes to both combos, "2#x" only to the delete
    // combo. The loop ends at an empty item or when no '^' is left.
    for (size_t mark = copy.find('^'); mark != std::string::npos && mark > 0; mark = copy.find('^')) {
        const QString item = QString::fromUtf8(copy.substr(0, mark).c_str());
        if (!item.contains('#'))
            m_cbCallPreset.addItem(item);
        m_cbDelPreset.addItem(item);
        copy.erase(0, mark + 1);
    }
    // The last called preset stays selected if its index still exists; otherwise the selection is
    // cleared.
    m_cbCallPreset.setCurrentIndex(m_nCallPresetSel >= 0 && m_nCallPresetSel < m_cbCallPreset.count() ? m_nCallPresetSel
                                                                                                      : -1);
    m_cbDelPreset.setCurrentIndex(m_cbDelPreset.count() > 0 ? 0 : -1);
    // A relay client may have asked for this device's presets: every record of the answering device
    // answers. The record names its sender's kind, so a record matches only by that kind.
    (void)wParam;
    // A record from a device link matches records by link id, one from a stream matches by device
    // id; any other source gets no relay answer.
    const bool byLink = rec->nSource == PTZ_SOURCE_DEVLINK && rec->lDevLinkId != 0;
    const bool byId = rec->nSource == PTZ_SOURCE_STREAM && rec->szDevId[0] != 0;
    if (byLink || byId) {
        const PtzHooks& h = GetPtzHooks();
        // Without the hook the MAC is empty, and the key begins with ":".
        const std::string mac = h.GetLocalMac ? h.GetLocalMac() : std::string();
        for (const DevInfoRecord& r : g_lstDevInfo) {
            if (byLink ? r.lDevLinkId != rec->lDevLinkId : std::strcmp(r.DevId, rec->szDevId) != 0)
                continue;
            // Every record matching the answering device gets the whole reply text, keyed by MAC
            // and IP address and cut to 259 bytes.
            XR_RspInvitePreset(CutKey(mac + ":" + r.IPAddr).c_str(), 0, RelayChannelOfRecord(r), text);
        }
    }
    return 0;
}

// A null text is not a number.
bool CPTZDlg::IsNumber(const char* szText) { return szText && PtzIsNumber(szText); }

int CPTZDlg::CheckPresetText(const char* szText)
{
    std::vector<std::string> items;
    for (int i = 0; i < m_cbDelPreset.count(); ++i)
        items.push_back(m_cbDelPreset.itemText(i).toUtf8().toStdString());
    return CheckPtzPresetText(szText ? szText : "", items, PtzDllInst() != nullptr);
}

void CPTZDlg::OnBnClickedBtnCallPreset()
{
    const QString shown = m_cbCallPreset.currentText();
    const std::string text = shown.toUtf8().toStdString();
    if (text.empty())
        return;
    const int index = m_cbCallPreset.currentIndex();
    // The index is kept only when the shown text is exactly the selected item, so typed text
    // records -1.
    const int sel = index >= 0 && m_cbCallPreset.itemText(index) == shown ? index : -1;
    const PtzHooks& h = GetPtzHooks();
    XrDeviceItem item{};
    long hNode = 0;
    // When a relay item is current, the call goes to the relay and no local command is built.
    if (h.GetCurRelayItem && h.GetCurRelayItem(item, hNode)) {
        XR_SetPtzPreset(hNode, CutKey(RelayDevKey(item)).c_str(), 0, RelayChannelOfItem(item), 3, text.c_str());
        m_nCallPresetSel = sel;
        return;
    }
    char buf[PTZ_PROTOCOL_OUT_SIZE];
    std::memset(buf, 0, sizeof buf);
    switch (CheckPresetText(text.c_str())) {
    case PRESET_TEXT_NUMBER: {
        const long n = std::strtol(text.c_str(), nullptr, 10);
        // For example, "0" or "300" shows notice 388 and sends nothing.
        if (n < 1 || n > 255) {
            PtzNotice(LoadStringW(388));
            return;
        }
        if (PtzDllInst()) {
            if (PtzGetProtocolDataFn fn = PtzProtocolDataFn())
                fn(PtzCurAddr(), "PreCall", 0, static_cast<int>(n), buf);
            else
                WriteLog(6, "%s", kNoProtocolExport);
        } else {
            CopyTextN(buf, sizeof buf, PtzCallPresetText(text));
        }
        break;
    }
    case PRESET_TEXT_PROTOCOL: {
        // "s", the scan digit D (below 8), any character, then "act" or "stop".
        const int d = text.size() > 1 && text[1] >= '0' && text[1] <= '9' ? text[1] - '0' : 0;
        const std::string verb = text.size() > 3 ? text.substr(3) : std::string();
        if (text[0] != 's' || d >= 8 || (verb != "act" && verb != "stop")) {
            PtzNotice(LoadStringW(384));
            return;
        }
        if (PtzGetProtocolDataFn fn = PtzProtocolDataFn())
            fn(PtzCurAddr(), verb == "act" ? "ActScan" : "StopScan", d, 0, buf);
        else
            WriteLog(6, "%s", kNoProtocolExport);
        break;
    }
    default:
        break;
    }
    WriteLog(6, "Action: call preset number, PtzCmd=%s", buf);
    PtzSend(buf);
    // Stored only after a send, so a rejected text leaves the previous selection for the next
    // reply.
    m_nCallPresetSel = sel;
}

void CPTZDlg::RequestOnvifPresets(const OnvifTarget& target)
{
    // The list is shared by pointer between the fetching function and the showing function, so the
    // fetched entries outlive the first for the second.
    auto presets = std::make_shared<std::vector<PtzPresetEntry>>();
    COnvifCameraWorkers::Instance().Call(
        target,
        [presets](const OnvifTarget& t) {
            std::vector<char> buf(static_cast<size_t>(kOnvifMaxPresets) * kOnvifPresetTextSize, 0);
            int count = kOnvifMaxPresets;
            const int result = OVF_PTZ_GetPresets(t.pInfo.get(), t.strUser.c_str(), t.strPassword.c_str(), buf.data(), &count);
            // The count is held to 0 to kOnvifMaxPresets, so the loop never reads past buf.
            count = std::clamp(count, 0, kOnvifMaxPresets);
            for (int i = 0; i < count; ++i) {
                const char* text = buf.data() + static_cast<size_t>(i) * kOnvifPresetTextSize;
                PtzPresetEntry e;
                // strnlen bounds each slot to kOnvifPresetTextSize, even when a slot lacks a
                // terminator.
                CopyText(e.text, std::string_view(text, strnlen(text, kOnvifPresetTextSize)));
                presets->push_back(e);
            }
            return result;
        },
        this,
        [this, presets, addr = target.strSerAddr](int) {
            // The list belongs to the camera in the selected window: a late answer of another is dropped.
            DevInfoRecord* dev = nullptr;
            if (GetCurDevInfo(&dev) != 0 || dev->OnvifDev == 0 || addr != dev->OnvifSerAddr) {
                WriteLog(6, "CPTZDlg: the presets of %s came after another camera was chosen; not shown", addr.c_str());
                return;
            }
            // The fetched list replaces the stored one only after the camera check above passes.
            m_vecPreset = *presets;
            m_pPresetPage->UpdatePresetList(m_vecPreset);
        });
}

void CPTZDlg::ClearPresetInput()
{
    m_cbCallPreset.clear();
    m_cbCallPreset.clearEditText();
    m_cbDelPreset.clear();
    m_cbDelPreset.clearEditText();
    m_editAddPreset.clear();
}

// ---- advanced functions and pages ----

void CPTZDlg::FillAdvanceCombo()
{
    // Only the standard entries are listed, although OnBnClickedBtnAdvancePtz accepts any index
    // below kPtzAdvanceCount.
    for (int i = 0; i < kPtzAdvanceStandard; ++i)
        m_cbAdvance.insertItem(i, LoadStringW(static_cast<UINT>(PtzAdvanceLabel(i))));
    m_cbAdvance.setCurrentIndex(0);
}

void CPTZDlg::OnBnClickedBtnAdvancePtz()
{
    const int addr = PtzCurAddr();
    char buf[PTZ_PROTOCOL_OUT_SIZE];
    std::memset(buf, 0, sizeof buf);
    const int pos = m_cbAdvance.currentIndex();
    // With no item selected, the index is -1 and nothing is sent.
    if (pos < 0 || pos >= kPtzAdvanceCount)
        return;
    const char* action = PtzAdvanceProtocolAction(pos);
    // Entries without a protocol action always use the built-in text, whether or not a library is
    // loaded.
    if (!action) {
        CopyTextN(buf, sizeof buf, PtzAdvanceText(pos));
    } else if (PtzDllInst()) {
        PtzGetProtocolDataFn fn = PtzProtocolDataFn();
        if (!fn) {
            WriteLog(6, "CPTZDlg::OnBnClickedBtnAdvancePtz(): g_pMainDlg->PTZ_GetPtzProtocolData address is null.");
            return;
        }
        fn(addr, action, 0, 0, buf);
    } else if (pos < kPtzAdvanceStandard) {
        CopyTextN(buf, sizeof buf, PtzAdvanceText(pos));
    } else {
        WriteLog(6, "CPTZDlg::OnBnClickedBtnAdvancePtz(): g_pMainDlg->m_hPtzDllInst address is null.");
        return;
    }
    WriteLog(6, "Action: advance ptz, PtzCmd=%s", buf);
    PtzSend(buf);
    const PtzHooks& h = GetPtzHooks();
    // The relay receives the 1-based entry number.
    if (PtzHookWired(bool(h.SetRelayPtzAdvance), "CPTZDlg", "SetRelayPtzAdvance"))
        h.SetRelayPtzAdvance(pos + 1);
}

int CPTZDlg::OnTcnSelchangeTabPages(int nTab)
{
    // Indexes outside 0 to 3 leave the visible page unchanged.
    if (nTab < 0 || nTab > 3)
        return 0;
    m_pPresetPage->setVisible(nTab == 0);
    m_pHomingPage->setVisible(nTab == 1);
    m_pPatrolPage->setVisible(nTab == 2);
    m_pScanPage->setVisible(nTab == 3);
    return 0;
}

// ---- window ----

void CPTZDlg::OnCancel()
{
    // Closing only hides the panel; the object and its pages stay for the next show.
    m_bShowCentered = 0;
    hide();
}

void CPTZDlg::CenterOverOwner()
{
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner)
        return;
    const QRect o = owner->frameGeometry();
    // The panel's centre is placed on the owner window's centre, using the current size, which
    // LayoutControls may have widened.
    move(o.center() - QPoint(width() / 2, height() / 2));
    raise();
}

void CPTZDlg::showEvent(QShowEvent* e)
{
    // Every show re-centres the panel over its owner.
    m_bShowCentered = 1;
    CenterOverOwner();
    CDialog::showEvent(e);
}

void CPTZDlg::hideEvent(QHideEvent* e)
{
    // A hidden panel keeps nothing moving.
    ReleasePressedButton();
    CDialog::hideEvent(e);
}

void CPTZDlg::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    // The pad's picture at its own width; a wider left column continues its face.
    const std::string bk = GetAppFolder() + "Images/Ptzbk.png";
    // The fill colour is sampled from a strip at the picture's right edge; if that fails, a fixed
    // dark colour is used instead.
    if (m_nLeftWidth > kPadWidth) {
        const QColor face = m_gdiManager.FaceColour(bk.c_str(), QSize(kPadWidth, 300), QRect(kPadWidth - 8, 140, 8, 160));
        p.fillRect(QRect(kPadWidth, 0, m_nLeftWidth - kPadWidth, 300), face.isValid() ? face : QColor(0x26, 0x35, 0x44));
        // The line under the pad runs on across the wider column.
        p.setPen(QColor(0x5d, 0x72, 0x87));
        p.drawLine(kPadWidth, 132, m_nLeftWidth - 1, 132);
    }
    // The picture is drawn after the fill, and the base class paints last.
    m_gdiManager.DrawImageInRect(bk.c_str(), QRect(0, 0, kPadWidth, 300), &p);
    CDialog::paintEvent(e);
}
