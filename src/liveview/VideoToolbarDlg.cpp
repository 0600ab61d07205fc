#include "liveview/VideoToolbarDlg.h"

#include "app/AppHelpers.h"
#include "app/DevInfoRecord.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/RecSchemeInfo.h"
#include "app/RecoverFile.h"
#include "app/Settings.h"
#include "components/devlink/DevLinkCtrl.h"
#include "liveview/DlgBroadcast.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "platform/AppFolder.h"
#include "platform/Clock.h"
#include "platform/StringTable.h"
#include "ui/ResMsgDlg.h"
#include "ui/SkinImage.h"

#include <QDateTime>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

static void InitLiveViewImages() { Q_INIT_RESOURCE(liveview_images); }

const int kToolbarLayoutIds[12] = {1023, 1024, 1025, 1027, 1026, 1031, 1032, 1028, 1029, 1030, 1033, 1034};
const int kToolbarLayoutCounts[12] = {1, 4, 6, 8, 9, 10, 13, 16, 25, 36, 49, 64};

namespace {

constexpr int kLayoutImages[12] = {179, 180, 181, 182, 183, 328, 325, 184, 185, 186, 326, 327};
// x of the first button after the mouse tools; the live-view row stands 33 apart from it.
constexpr int kB = 200;
constexpr int kRowStep = 33;
constexpr int kClockMinWidth = 1152;
// The main-window pages the tool bar looks at.
constexpr int kPageLive = 0;
constexpr int kPageRecSearch = 1;
constexpr int kPageTVWall = 4;
constexpr int kPageEMap = 5;

// Buttons, their first picture, tooltip and x (B = 200).
struct ButtonSpec {
    int id;
    int image;
    int tip;   // 0: none
    int x;
    int width;
};
constexpr ButtonSpec kButtons[] = {
    {IDC_TB_POINTER, 294, 314, 50, 22},
    {IDC_TB_MOVE, 293, 315, 77, 22},
    {IDC_TB_ZOOM_IN, 292, 316, 104, 22},
    {IDC_TB_ZOOM_OUT, 295, 317, 131, 22},
    {IDC_TB_SEP1, 343, 0, kB - 25, 7},
    {IDC_TB_FULLSCREEN, 188, 300, kB, 22},
    {IDC_TB_STREAM, 187, 301, kB + 33, 22},
    {IDC_TB_SNAPSHOT, 175, 303, kB + 66, 22},
    {IDC_TB_SEARCH_PANEL, 1409, 1423, kB + 66, 22},
    {IDC_TB_SPEAK, 177, 304, kB + 99, 22},
    {IDC_TB_SOUND, 176, 305, kB + 132, 22},
    {IDC_TB_ONE_PLAYER, 179, 0, kB + 132, 22},
    {IDC_TB_BROADCAST, kPicBroadcastOff, 1083, kB + 165, 22},
    {IDC_TB_TWO_PLAYERS, 1408, 0, kB + 165, 22},
    {IDC_TB_LOCAL_REC, 276, 311, kB + 198, 22},
    {IDC_TB_FOUR_PLAYERS, 180, 0, kB + 198, 22},
    {IDC_TB_PATROL, 240, 309, kB + 231, 22},
    {IDC_TB_ALARM_LINK, 230, 307, kB + 264, 22},
    {IDC_TB_FULL_DISP, 232, 308, kB + 297, 22},
    {IDC_TB_LOCK, 280, 313, kB + 330, 22},
    {IDC_TB_STOP, 178, 302, kB + 363, 22},
    {IDC_TB_STOP_ALL, 208, 306, kB + 396, 22},
    {IDC_TB_DEFAULT_REC, 331, 318, kB + 429, 22},
    {IDC_TB_DRAW_TVWALL, 239, 310, kB + 33, 22},
    {IDC_TB_SEP2, 343, 0, kB + 463, 7},
};

// The ten buttons a cloud login closes up, in order.
constexpr int kCloudRow[] = {IDC_TB_SNAPSHOT, IDC_TB_SOUND, IDC_TB_LOCAL_REC, IDC_TB_PATROL, IDC_TB_ALARM_LINK,
                             IDC_TB_FULL_DISP, IDC_TB_LOCK, IDC_TB_STOP, IDC_TB_STOP_ALL, IDC_TB_DEFAULT_REC};

} // namespace

ToolbarHooks& GetToolbarHooks()
{
    static ToolbarHooks hooks;
    return hooks;
}

CVideoToolbarDlg::CVideoToolbarDlg(QWidget* pParent, int nMode) : CDialog(pParent), m_nMode(nMode)
{
    static const bool once = (InitLiveViewImages(), true);
    (void)once;
    setWindowFlags(Qt::Widget);
    setFocusPolicy(Qt::StrongFocus);
    // The tool bar covers itself with its background picture: the page under it is not painted
    // again for the clock's every second.
    setAttribute(Qt::WA_OpaquePaintEvent);
    MakeButtons();
}

CVideoToolbarDlg::~CVideoToolbarDlg()
{
    for (auto& [id, b] : m_buttons)
        b->removeEventFilter(this);
}

void CVideoToolbarDlg::MakeButtons()
{
    auto add = [this](int id, CGdipButton* b) {
        b->setParent(this);
        SetDlgCtrlID(b, id);
        b->setFocusPolicy(Qt::NoFocus);
        b->installEventFilter(this);
        m_buttons[id] = b;
        if (id != IDC_TB_SEP1 && id != IDC_TB_SEP2 && id != IDC_TB_HIDDEN)
            QObject::connect(b, &QPushButton::clicked, this, [this, id]() { OnButton(id); });
    };
    add(IDC_TB_SPEAK, &m_btnSpeak);
    add(IDC_TB_SOUND, &m_btnSound);
    add(IDC_TB_BROADCAST, &m_btnBroadcast);
    add(IDC_TB_LOCAL_REC, &m_btnLocalRec);
    add(IDC_TB_PATROL, &m_btnPatrol);
    for (const ButtonSpec& spec : kButtons)
        if (!m_buttons.count(spec.id))
            add(spec.id, new CGdipButton);
    for (int id : kToolbarLayoutIds)
        add(id, new CGdipButton);
    add(IDC_TB_HIDDEN, new CGdipButton);
    m_buttons[IDC_TB_HIDDEN]->hide();
}

CGdipButton* CVideoToolbarDlg::Button(int nId) const
{
    auto it = m_buttons.find(nId);
    return it == m_buttons.end() ? nullptr : it->second;
}

int CVideoToolbarDlg::ButtonImage(int nId) const
{
    auto it = m_images.find(nId);
    return it == m_images.end() ? 0 : it->second;
}

void CVideoToolbarDlg::SetButtonImage(int nId, UINT nImage)
{
    if (CGdipButton* b = Button(nId)) {
        b->LoadImageFromResource(nImage, "PNG");
        m_images[nId] = static_cast<int>(nImage);
    }
}

void CVideoToolbarDlg::SetButtonTip(int nId, UINT nString)
{
    if (CGdipButton* b = Button(nId))
        b->SetTooltipW(LoadStringW(nString), 1);
}

void CVideoToolbarDlg::Place(int nId, int x, int width)
{
    if (CGdipButton* b = Button(nId))
        b->setGeometry(x, 10, width, 22);
}

void CVideoToolbarDlg::ShowIds(std::initializer_list<int> ids, bool bShow)
{
    for (int id : ids)
        if (CGdipButton* b = Button(id))
            b->setVisible(bShow);
}

void CVideoToolbarDlg::ShowLayoutButtons(bool bShow)
{
    for (int id : kToolbarLayoutIds)
        if (CGdipButton* b = Button(id))
            b->setVisible(bShow);
}

void CVideoToolbarDlg::MoveCloudRow()
{
    ShowIds({IDC_TB_STREAM, IDC_TB_SPEAK, IDC_TB_BROADCAST}, false);
    int x = kB + kRowStep;
    for (int id : kCloudRow) {
        Place(id, x);
        x += kRowStep;
    }
}

BOOL CVideoToolbarDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Pictures, tooltips and places; the layout buttons 25 apart from B + 483.
    for (const ButtonSpec& spec : kButtons) {
        SetButtonImage(spec.id, static_cast<UINT>(spec.image));
        if (spec.tip)
            SetButtonTip(spec.id, static_cast<UINT>(spec.tip));
        Place(spec.id, spec.x, spec.width);
    }
    SetButtonImage(IDC_TB_FULL_DISP, FullDisp ? 233 : 232);
    for (int k = 0; k < 12; ++k) {
        SetButtonImage(kToolbarLayoutIds[k], static_cast<UINT>(kLayoutImages[k]));
        Place(kToolbarLayoutIds[k], kB + 483 + 25 * k);
    }
    // Recording by all schemes: the last scheme of the list decides. The record thread writes the
    // list, so it is read under the device-list lock.
    int bDefaultRec = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        for (const RecSchemeInfo* s : g_lstRecSchemeInfo)
            bDefaultRec = s && s->OnOff != 0 && !g_lstDevInfo.empty() ? 1 : 0;
    }
    if (m_nMode == TOOLBAR_MAIN)
        CallLiveViewHook(GetToolbarHooks().SetDefaultRecState, "CVideoToolbarDlg::OnInitDialog", "SetDefaultRecState",
                         bDefaultRec);
    SetButtonImage(IDC_TB_DEFAULT_REC, bDefaultRec ? 330 : 331);
    SetButtonTip(IDC_TB_DEFAULT_REC, bDefaultRec ? 332 : 318);
    // A cloud login has no stream switch, talk or broadcast: the rest of the row closes up.
    if (LoginType != 0)
        MoveCloudRow();
    // The clock only on a screen wide enough for it beside the buttons.
    if (g_nScreenWidth >= kClockMinWidth)
        StartClock();
    return 1;
}

void CVideoToolbarDlg::StartClock()
{
    SetTimer(TIMER_TOOLBAR_CLOCK, 1000);
    m_bClockRunning = true;
}

void CVideoToolbarDlg::StopClock()
{
    KillTimer(TIMER_TOOLBAR_CLOCK);
    m_bClockRunning = false;
    update(ClockRect());
    m_strClock.clear();
}

void CVideoToolbarDlg::ShowPageButtons(int bTvWall, int bOther)
{
    const std::initializer_list<int> row = {IDC_TB_FULLSCREEN, IDC_TB_STREAM, IDC_TB_STOP, IDC_TB_SNAPSHOT, IDC_TB_SPEAK,
                                            IDC_TB_SOUND, IDC_TB_STOP_ALL, IDC_TB_ALARM_LINK, IDC_TB_FULL_DISP,
                                            IDC_TB_LOCAL_REC, IDC_TB_DEFAULT_REC, IDC_TB_LOCK};
    const std::initializer_list<int> tools = {IDC_TB_POINTER, IDC_TB_MOVE, IDC_TB_ZOOM_IN, IDC_TB_ZOOM_OUT};
    if (bTvWall) {
        // The TV wall shows only its patrol and layout buttons.
        ShowLayoutButtons(false);
        ShowIds(row, false);
        ShowIds(tools, false);
        ShowIds({IDC_TB_SEP1, IDC_TB_SEP2, IDC_TB_BROADCAST}, false);
        Place(IDC_TB_PATROL, 200);
        ShowIds({IDC_TB_PATROL}, true);
        Place(IDC_TB_DRAW_TVWALL, 233);
        ShowIds({IDC_TB_DRAW_TVWALL}, true);
    } else {
        // Other pages: the mouse tools always; the live row and layouts only on the live page.
        ShowIds({IDC_TB_DRAW_TVWALL}, false);
        ShowIds(tools, true);
        if (g_nCurPage == kPageLive && bOther == 0) {
            ShowLayoutButtons(true);
            ShowIds(row, true);
            ShowIds({IDC_TB_BROADCAST, IDC_TB_SEP1, IDC_TB_SEP2, IDC_TB_PATROL}, true);
            if (LoginType != 0)
                MoveCloudRow();
            else
                Place(IDC_TB_PATROL, kB + 231);
        } else {
            ShowLayoutButtons(false);
            ShowIds(row, false);
            ShowIds({IDC_TB_PATROL, IDC_TB_BROADCAST, IDC_TB_SEP1, IDC_TB_SEP2}, false);
        }
    }
    // The patrol button starts off; hiding and showing again repaints the buttons on the new background.
    SetButtonImage(IDC_TB_PATROL, 240);
    hide();
    show();
}

void CVideoToolbarDlg::ShowFullButtons(int bShow)
{
    if (bShow) {
        ShowIds({IDC_TB_ONE_PLAYER, IDC_TB_TWO_PLAYERS, IDC_TB_FOUR_PLAYERS, IDC_TB_FULLSCREEN, IDC_TB_SEARCH_PANEL}, true);
        Place(IDC_TB_FULL_DISP, 233);
        ShowIds({IDC_TB_FULL_DISP}, true);
        Place(IDC_TB_SEP2, 299, 7);
        ShowIds({IDC_TB_SEP1, IDC_TB_SEP2}, true);
    } else {
        ShowIds({IDC_TB_ONE_PLAYER, IDC_TB_TWO_PLAYERS, IDC_TB_FOUR_PLAYERS, IDC_TB_FULLSCREEN, IDC_TB_SEARCH_PANEL}, false);
        Place(IDC_TB_FULL_DISP, kB + 297);
        Place(IDC_TB_SEP2, kB + 463, 7);
        ShowIds({IDC_TB_SEP1, IDC_TB_SEP2}, false);
    }
}

void CVideoToolbarDlg::SetPagePos(int bMaximized)
{
    const int top = g_nScreenHeight * 52 / 768 - 1;
    int right;
    if (bMaximized) {
        right = g_nScreenWidth - 8;
        if (g_nScreenWidth >= kClockMinWidth)
            StartClock();
    } else {
        right = 1016;
        StopClock();
    }
    setGeometry(10, top, right - 10, 40);
    update();
}

void CVideoToolbarDlg::SetOnExtScreen(int bOnExt)
{
    m_bOnExtScreen = bOnExt;
    update();
}

void CVideoToolbarDlg::OnTimer(UINT_PTR id)
{
    if (id == TIMER_TOOLBAR_CLOCK && isVisible()) {
        const QString text = QDateTime::fromSecsSinceEpoch(Clock::WallSeconds()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (text != m_strClock) {
            // Only the clock's corner is painted again, not the row of buttons.
            const QRect before = ClockRect();
            m_strClock = text;
            update(before.united(ClockRect()));
        }
    }
    CDialog::OnTimer(id);
}

QRect CVideoToolbarDlg::ClockRect() const
{
    if (m_strClock.isEmpty())
        return QRect();
    const int W = parentWidget() ? parentWidget()->width() : width();
    const QFontMetrics fm = fontMetrics();
    const int tw = fm.horizontalAdvance(m_strClock);
    // The rectangle is given in the parent's width; the tool bar starts at x() in it.
    return QRect(QPoint(W - tw - 35 - x(), 10), QPoint(W - 10 - x(), 10 + fm.height()));
}

const QPixmap& CVideoToolbarDlg::Background()
{
    // The picture stretched to the tool bar's size is kept; it is drawn again when the size or the
    // picture changes (its file is looked at no more than once a second).
    const std::string path = GetAppFolder() + "Images/VideoTablebk.png";
    const QString resolved = CSkinImage::Resolve(path, CSkinImage::kPaintCheckMs);
    const QString key = CSkinImage::PaintContentKey(resolved);
    if (m_pixBackground.size() != size() || key != m_strBackgroundKey) {
        m_pixBackground = QPixmap(size());
        m_pixBackground.fill(palette().color(QPalette::Window));
        QPainter bg(&m_pixBackground);
        m_gdiManager.DrawImageInRect(path.c_str(), rect(), &bg);
        m_strBackgroundKey = key;
    }
    return m_pixBackground;
}

void CVideoToolbarDlg::paintEvent(QPaintEvent* e)
{
    // Nothing here may make anything paint again: the buttons draw over this painting by
    // themselves, and a repaint asked for from a paint would repeat without end.
    QPainter p(this);
    p.drawPixmap(e->rect(), Background(), e->rect());
    const QRect clock = ClockRect();
    if (m_bClockRunning && !clock.isEmpty() && clock.intersects(e->rect())) {
        p.fillRect(clock, m_bOnExtScreen ? QColor(230, 230, 230) : QColor(246, 244, 245));
        p.setPen(Qt::black);
        p.drawText(clock, Qt::AlignCenter | Qt::TextSingleLine, m_strClock);
    }
}

void CVideoToolbarDlg::showEvent(QShowEvent* e)
{
    // The host shows the tool bar after each page switch (ShowPageButtons hides and shows it): a
    // new background for the buttons, and the fill-window picture as another tool bar may have
    // left the setting.
    RefreshButtonImages();
    CDialog::showEvent(e);
}

void CVideoToolbarDlg::RefreshButtonImages()
{
    // Only the pictures that never change with a state are refreshed, so states survive. The
    // buttons draw over the tool bar's painting, so recapturing the background only repaints them.
    for (int id : {IDC_TB_POINTER, IDC_TB_MOVE, IDC_TB_ZOOM_IN, IDC_TB_ZOOM_OUT, IDC_TB_FULLSCREEN, IDC_TB_STREAM,
                   IDC_TB_SNAPSHOT, IDC_TB_STOP, IDC_TB_STOP_ALL, IDC_TB_DRAW_TVWALL})
        if (CGdipButton* b = Button(id))
            b->CaptureParentBackground();
    if (ButtonImage(IDC_TB_FULL_DISP) != (FullDisp ? 233 : 232))
        SetButtonImage(IDC_TB_FULL_DISP, FullDisp ? 233 : 232);
}

void CVideoToolbarDlg::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        e->accept();
        return;
    default:
        CDialog::keyPressEvent(e);
    }
}

void CVideoToolbarDlg::enterEvent(QEnterEvent* e)
{
    const ToolbarHooks& h = GetToolbarHooks();
    const bool exiting = h.IsMainExiting && h.IsMainExiting();
    if (!exiting && !m_bMouseTracking) {
        m_bMouseTracking = 1;
        // The hover notice: the main window takes the keyboard focus.
        if (h.FocusMainWnd)
            h.FocusMainWnd();
    }
    CDialog::enterEvent(e);
}

void CVideoToolbarDlg::leaveEvent(QEvent* e)
{
    m_bMouseTracking = 0;
    CDialog::leaveEvent(e);
}

void CVideoToolbarDlg::AfterPointerUp()
{
    // A pad move of the PTZ panel whose button was released over the tool bar ends here.
    if (GetToolbarHooks().StopPtzMove)
        GetToolbarHooks().StopPtzMove();
}

void CVideoToolbarDlg::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        AfterPointerUp();
    CDialog::mouseReleaseEvent(e);
}

bool CVideoToolbarDlg::eventFilter(QObject* obj, QEvent* e)
{
    if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
        AfterPointerUp();
    if (e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)
            return true;
    }
    return CDialog::eventFilter(obj, e);
}

// ---- managers ----

CVideoManagerDlg* CVideoToolbarDlg::MainManager() const
{
    const LiveViewHooks& h = GetLiveViewHooks();
    return h.GetMainVideoManager ? h.GetMainVideoManager() : nullptr;
}

CVideoManagerDlg* CVideoToolbarDlg::CurManager() const
{
    const LiveViewHooks& h = GetLiveViewHooks();
    CVideoManagerDlg* m = h.GetCurVideoManager ? h.GetCurVideoManager() : nullptr;
    return m ? m : MainManager();
}

std::vector<CVideoManagerDlg*> CVideoToolbarDlg::ExtManagers() const
{
    return CallLiveViewHook(GetToolbarHooks().GetExtVideoManagers, "CVideoToolbarDlg", "GetExtVideoManagers",
                            std::vector<CVideoManagerDlg*>{});
}

void CVideoToolbarDlg::Notice(UINT nString)
{
    CallLiveViewHook(GetToolbarHooks().ShowMainMsg, "CVideoToolbarDlg", "ShowMainMsg", LoadStringW(nString));
}

// ---- buttons ----

void CVideoToolbarDlg::OnButton(int nId)
{
    ToolbarHooks& h = GetToolbarHooks();
    for (int k = 0; k < 12; ++k) {
        if (kToolbarLayoutIds[k] == nId) {
            OnLayout(kToolbarLayoutCounts[k]);
            return;
        }
    }
    switch (nId) {
    case IDC_TB_FULLSCREEN:
        if (g_nCurPage == kPageRecSearch || m_nMode == TOOLBAR_RECSEARCH)
            CallLiveViewHook(h.RecSearchSwitchFullScreen, "CVideoToolbarDlg::OnBnClickedBtnFullScreen", "RecSearchSwitchFullScreen");
        else if (g_nCurPage == kPageLive && MainManager())
            MainManager()->SwitchFullScreen();
        break;
    case IDC_TB_STREAM:
        if (CVideoManagerDlg* m = CurManager())
            m->SwitchCifD1();
        break;
    case IDC_TB_STOP: {
        // Nothing before the first window selection.
        const LiveViewHooks& lv = GetLiveViewHooks();
        if (CVideoManagerDlg* m = lv.GetCurVideoManager ? lv.GetCurVideoManager() : nullptr)
            m->StopSelWnd();
        break;
    }
    case IDC_TB_SNAPSHOT:
        if (CVideoManagerDlg* m = CurManager())
            m->OnSnapShot();
        break;
    case IDC_TB_SPEAK: OnSpeak(); break;
    case IDC_TB_SOUND: OnSound(); break;
    case IDC_TB_BROADCAST: OnBroadcast(); break;
    case IDC_TB_STOP_ALL: OnBnClickedBtnStopAll(); break;
    case IDC_TB_ALARM_LINK: {
        const int on = CallLiveViewHook(h.ToggleAlarmLinkage, "CVideoToolbarDlg::OnBnClickedBtnAlarmLink", "ToggleAlarmLinkage", -1);
        if (on >= 0)
            SetButtonImage(IDC_TB_ALARM_LINK, on ? 229 : 230);
        break;
    }
    case IDC_TB_FULL_DISP: OnBnClickedBtnFullDisp(); break;
    case IDC_TB_PATROL: OnPatrol(); break;
    case IDC_TB_DRAW_TVWALL:
        CallLiveViewHook(h.ShowDrawTVwallDlg, "CVideoToolbarDlg::OnBnClickedBtnDrawTVWall", "ShowDrawTVwallDlg");
        break;
    case IDC_TB_LOCAL_REC:
        if (CVideoManagerDlg* m = CurManager())
            m->OnManualRecord();
        break;
    case IDC_TB_LOCK: OnLock(); break;
    case IDC_TB_DEFAULT_REC: OnDefaultRec(); break;
    case IDC_TB_POINTER: OnMouseTool(0); break;
    case IDC_TB_MOVE: OnMouseTool(3); break;
    case IDC_TB_ZOOM_IN: OnMouseTool(1); break;
    case IDC_TB_ZOOM_OUT: OnMouseTool(2); break;
    case IDC_TB_ONE_PLAYER:
    case IDC_TB_TWO_PLAYERS:
    case IDC_TB_FOUR_PLAYERS:
        CallLiveViewHook(h.RecSearchSetPlayerWndCount, "CVideoToolbarDlg::OnBnClickedBtnPlayers", "RecSearchSetPlayerWndCount",
                         nId == IDC_TB_ONE_PLAYER ? 1 : nId == IDC_TB_TWO_PLAYERS ? 2 : 4);
        break;
    case IDC_TB_SEARCH_PANEL:
        CallLiveViewHook(h.RecSearchToggleSearchPanel, "CVideoToolbarDlg::OnBnClickedBtnSearchPanel", "RecSearchToggleSearchPanel");
        break;
    default: break;
    }
}

void CVideoToolbarDlg::OnLayout(int nCount)
{
    CVideoManagerDlg* m = MainManager();
    if (!m)
        return;
    m->SetDisplayMode(nCount, 0, 0);
    m->CollectRecoverInfo();
    SaveRecoverInfo();
}

void CVideoToolbarDlg::OnSpeak()
{
    ToolbarHooks& h = GetToolbarHooks();
    // No talk while a broadcast is on.
    if (m_bBroadcasting) {
        Notice(1079);
        return;
    }
    // A talk already on in the main screen's window is ended by this click.
    if (CVideoManagerDlg* main = MainManager(); main && main->m_bSpeakOn) {
        if (main->OnSpeak() == 0)
            return;
    }
    // Sound off everywhere before a talk starts.
    CallLiveViewHook(h.CloseAllSound, "CVideoToolbarDlg::OnBnClickedBtnSpeak", "CloseAllSound", -1);
    // One talk at a time, also from the alarm pop-up.
    if (CallLiveViewHook(h.CheckTalkBusy, "CVideoToolbarDlg::OnBnClickedBtnSpeak", "CheckTalkBusy", 0) != 0) {
        Notice(443);
        return;
    }
    // The talk starts in the selected window.
    if (CVideoManagerDlg* m = CurManager())
        m->OnSpeak();
}

void CVideoToolbarDlg::OnSound()
{
    ToolbarHooks& h = GetToolbarHooks();
    if (m_bBroadcasting) {
        Notice(1079);
        return;
    }
    if (CallLiveViewHook(h.CheckTalkBusy, "CVideoToolbarDlg::OnBnClickedBtnSound", "CheckTalkBusy", 0) != 0) {
        Notice(443);
        return;
    }
    // A click on an open sound switches it off and opens nothing.
    if (CallLiveViewHook(h.CloseAllSound, "CVideoToolbarDlg::OnBnClickedBtnSound", "CloseAllSound", -1) == 0)
        return;
    if (CVideoManagerDlg* m = CurManager())
        m->OnOpenSound();
}

void CVideoToolbarDlg::OnBroadcast()
{
    ToolbarHooks& h = GetToolbarHooks();
    const bool popupTalking = h.IsAlarmPopupTalking && h.IsAlarmPopupTalking();
    const bool popupSound = h.IsAlarmPopupSoundOn && h.IsAlarmPopupSoundOn();
    // No broadcast while a talk is on, here or in the alarm pop-up.
    if (CallLiveViewHook(h.CheckTalkBusy, "CVideoToolbarDlg::OnBnClickedBtnBroadcast", "CheckTalkBusy", 0) != 0 ||
        popupTalking) {
        Notice(443);
        return;
    }
    // Nor while a window plays sound.
    CVideoManagerDlg* main = MainManager();
    if ((main && main->m_bSoundOn) || popupSound) {
        Notice(1088);
        return;
    }
    // The broadcast page must name the devices to speak to.
    CDlgBroadcast* page = CallLiveViewHook(h.GetBroadcastDlg, "CVideoToolbarDlg::OnBnClickedBtnBroadcast",
                                           "GetBroadcastDlg", static_cast<CDlgBroadcast*>(nullptr));
    if (!page || page->m_lstBroadcast.empty()) {
        Notice(1081);
        return;
    }
    const int codec = page->m_nAudioCodec;
    if (!m_bBroadcasting) {
        // Starting: the sound capture starts, then each online device of the page's list joins;
        // with none joined it stops again.
        CDevLinkCtrl* ctrl = CallLiveViewHook(GetLiveViewHooks().GetDevLinkCtrl, "CVideoToolbarDlg::OnBnClickedBtnBroadcast",
                                              "GetDevLinkCtrl", static_cast<CDevLinkCtrl*>(nullptr));
        if (!ctrl) {
            WriteLog(3, "CVideoToolbarDlg::OnBnClickedBtnBroadcast(): no command channel, the broadcast does not start");
            return;
        }
        const int rate = codec == 0 ? 8000 : 16000;
        const int channels = codec == 0 ? 1 : 2;
        if (ctrl->DevLinkStartBroadcast(codec, rate, 16, channels) != 0) {
            WriteLog(3, "CVideoToolbarDlg::OnBnClickedBtnBroadcast(): DevLinkStartBroadcast failed, the broadcast does not start");
            ctrl->DevLinkStopBroadcast();
            SetButtonImage(IDC_TB_BROADCAST, kPicBroadcastOff);
            return;
        }
        int added = 0;
        for (const BroadcastEntry& entry : page->m_lstBroadcast) {
            DevInfoRecord* target = FindBroadcastRecord(entry);
            if (!target) {
                WriteLog(6, "CVideoToolbarDlg: broadcast device %s is not in the device list, skipped", entry.DevName);
                continue;
            }
            if (target->Online == 0 || !target->DevLinkCtrl)
                continue;
            if (target->DevLinkCtrl->DevLinkAddBroadcastDevice(target->lDevLinkId) == 0) {
                target->nBroadcastStatus = 1;
                ++added;
            }
        }
        if (added == 0) {
            WriteLog(3, "CVideoToolbarDlg::OnBnClickedBtnBroadcast(): no broadcast device could be added (none online), "
                        "the broadcast does not start");
            ctrl->DevLinkStopBroadcast();
            SetButtonImage(IDC_TB_BROADCAST, kPicBroadcastOff);
            return;
        }
        WriteLog(6, "CVideoToolbarDlg: broadcast started to %d device(s), codec=%d", added, codec);
        m_bBroadcasting = 1;
    } else {
        // Stopping: each device of the list leaves (its streams stop playing the broadcast), then
        // the sound capture ends.
        for (const BroadcastEntry& entry : page->m_lstBroadcast) {
            DevInfoRecord* target = FindBroadcastRecord(entry);
            if (!target || !target->DevLinkCtrl)
                continue;
            for (CRtspEvents* ev : {target->pRtspEvent1, target->pRtspEvent2})
                if (ev)
                    ev->SetBroadcastState(0);
            target->nBroadcastStatus = 0;
        }
        if (CDevLinkCtrl* ctrl = GetLiveViewHooks().GetDevLinkCtrl ? GetLiveViewHooks().GetDevLinkCtrl() : nullptr)
            ctrl->DevLinkStopBroadcast();
        WriteLog(6, "CVideoToolbarDlg: broadcast stopped");
        m_bBroadcasting = 0;
    }
    // The button shows the new state.
    SetButtonImage(IDC_TB_BROADCAST, m_bBroadcasting ? kPicBroadcastOn : kPicBroadcastOff);
}

void CVideoToolbarDlg::OnBnClickedBtnStopAll()
{
    bool shown = false;
    if (CVideoManagerDlg* main = MainManager())
        for (CVideoWnd* w : main->m_pVideoWnd)
            shown = shown || (w && (w->m_bWatching || w->m_bRelayWatching));
    if (!shown)
        for (CVideoManagerDlg* m : ExtManagers())
            for (CVideoWnd* w : m->m_pVideoWnd)
                shown = shown || (w && w->m_bWatching);
    if (!shown)
        return;
    // The message box asks; its OK calls StopAllScreens on the main window's tool bar.
    CallLiveViewHook(GetToolbarHooks().ConfirmStopAll, "CVideoToolbarDlg::OnBnClickedBtnStopAll", "ConfirmStopAll", false);
}

void CVideoToolbarDlg::StopAllScreens()
{
    if (CVideoManagerDlg* main = MainManager()) {
        main->RemoveAllWatch();
        main->CollectRecoverInfo();
    }
    for (CVideoManagerDlg* m : ExtManagers()) {
        m->RemoveAllWatch();
        m->CollectRecoverInfo();
    }
    SaveRecoverInfo();
    SetButtonImage(IDC_TB_SOUND, 176);
    SetButtonImage(IDC_TB_SPEAK, 177);
}

void CVideoToolbarDlg::OnBnClickedBtnFullDisp()
{
    ToolbarHooks& h = GetToolbarHooks();
    FullDisp = FullDisp ? 0 : 1;
    CallLiveViewHook(h.ApplyFullDisp, "CVideoToolbarDlg::OnBnClickedBtnFullDisp", "ApplyFullDisp");
    CallLiveViewHook(h.RecSearchPlayersFullDisp, "CVideoToolbarDlg::OnBnClickedBtnFullDisp", "RecSearchPlayersFullDisp", FullDisp);
    SetButtonImage(IDC_TB_FULL_DISP, FullDisp ? 233 : 232);
    if (g_nCurPage == kPageRecSearch)
        CallLiveViewHook(h.RecSearchSetPlayersFullDisp, "CVideoToolbarDlg::OnBnClickedBtnFullDisp",
                         "RecSearchSetPlayersFullDisp", FullDisp);
}

void CVideoToolbarDlg::OnPatrol()
{
    ToolbarHooks& h = GetToolbarHooks();
    const bool tvOnExt = h.IsTVWallOnExtScreen && h.IsTVWallOnExtScreen();
    if (tvOnExt && m_nMode == TOOLBAR_TVWALL) {
        CallLiveViewHook(h.TVWallSwitchPatrol, "CVideoToolbarDlg::OnBnClickedBtnPatrol", "TVWallSwitchPatrol");
        return;
    }
    if (m_nMode != TOOLBAR_MAIN)
        return;
    if (g_nCurPage == kPageLive) {
        if (CVideoManagerDlg* m = CurManager())
            m->OnPatrol();
    } else if (g_nCurPage == kPageTVWall) {
        CallLiveViewHook(h.TVWallSwitchPatrol, "CVideoToolbarDlg::OnBnClickedBtnPatrol", "TVWallSwitchPatrol");
    }
}

void CVideoToolbarDlg::OnLock()
{
    ToolbarHooks& h = GetToolbarHooks();
    // Unlocking asks for the password; a wrong one leaves the screen locked.
    if (m_bLocked == 1) {
        if (!CallLiveViewHook(h.UnlockScreen, "CVideoToolbarDlg::OnBnClickedBtnLock", "UnlockScreen", false))
            return;
    }
    // The panels and the tool bar's buttons follow the new state.
    const bool enable = m_bLocked == 1;
    CallLiveViewHook(h.EnablePanels, "CVideoToolbarDlg::OnBnClickedBtnLock", "EnablePanels", enable);
    EnableButtons(enable ? 1 : 0);
    // The button shows the new state.
    SetButtonImage(IDC_TB_LOCK, enable ? 280 : 279);
    m_bLocked = enable ? 0 : 1;
}

void CVideoToolbarDlg::EnableButtons(int bEnable)
{
    for (int id : kToolbarLayoutIds)
        if (CGdipButton* b = Button(id))
            b->setEnabled(bEnable);
    for (int id : {IDC_TB_POINTER, IDC_TB_MOVE, IDC_TB_ZOOM_IN, IDC_TB_ZOOM_OUT, IDC_TB_FULLSCREEN, IDC_TB_STREAM,
                   IDC_TB_STOP, IDC_TB_SNAPSHOT, IDC_TB_SPEAK, IDC_TB_SOUND, IDC_TB_STOP_ALL, IDC_TB_FULL_DISP,
                   IDC_TB_PATROL, IDC_TB_LOCAL_REC, IDC_TB_DEFAULT_REC, IDC_TB_BROADCAST})
        if (CGdipButton* b = Button(id))
            b->setEnabled(bEnable);
    // A cloud login never talks or broadcasts.
    if (bEnable && LoginType != 0)
        for (int id : {IDC_TB_BROADCAST, IDC_TB_SPEAK})
            Button(id)->setEnabled(false);
}

void CVideoToolbarDlg::OnDefaultRec()
{
    if (!g_UserRights.Record) {
        Notice(285);
        return;
    }
    WriteLog(6, "CVideoToolbarDlg::OnBnClickedBtnDefaultRec(): Begin...");
    CallLiveViewHook(GetToolbarHooks().OnDefaultRec, "CVideoToolbarDlg::OnBnClickedBtnDefaultRec", "OnDefaultRec");
    WriteLog(6, "CVideoToolbarDlg::OnBnClickedBtnDefaultRec(): End.");
}

void CVideoToolbarDlg::OnMouseTool(int nTool)
{
    ToolbarHooks& h = GetToolbarHooks();
    if (m_nMode == TOOLBAR_EMAP || g_nCurPage == kPageEMap) {
        CallLiveViewHook(h.MapSetMouseTool, "CVideoToolbarDlg::OnBnClickedBtnMouseTool", "MapSetMouseTool", nTool);
        return;
    }
    CallLiveViewHook(h.SetEPtzTool, "CVideoToolbarDlg::OnBnClickedBtnMouseTool", "SetEPtzTool", nTool);
    CallLiveViewHook(h.RecSearchSetMouseTool, "CVideoToolbarDlg::OnBnClickedBtnMouseTool", "RecSearchSetMouseTool", nTool);
}
