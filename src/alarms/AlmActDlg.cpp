/*
 * Implements the alarm pop-up: a top-most window with a three-column list of recent alarms on the
 * left, one video window on the right, and talk and sound buttons below the video. AddAlarm puts
 * the newest alarm at the top and opens its channel when no video shows. A double-click moves the
 * video to the selected row's channel, found by both name and id. The talk and sound buttons
 * consult the live-view hooks for broadcasting, a busy talk and closing all sound. Talk and sound
 * exclude each other, and the buttons are enabled and labelled to match. OnInitDialog creates the
 * video window and message box; until then the handlers that use the video window return early.
 * Closing the window only hides it and ends talk, sound, video, the device's flashing and the
 * alarm sound.
 */
#include "alarms/AlmActDlg.h"

#include "alarms/AlarmHooks.h"
#include "alarms/AlarmListDlg.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoWnd.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "ui/ResMsgDlg.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr COLORREF kRed = 0x0000FF;   // RGB(255, 0, 0)
constexpr COLORREF kBlack = 0;
// The window's size and the list's place in it.
constexpr int kWidth = 820;
constexpr int kHeight = 400;
// The video takes what is right of the list: the list ends at 5 + 330 = 335, so the video is 820 -
// 335 - 15 = 470 wide.
constexpr int kListWidth = 330;

} // namespace

CAlmActDlg::CAlmActDlg(QWidget* pParent) : CDialog(pParent)
{
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_ctrlAlarmList.setParent(this);
    SetDlgCtrlID(&m_ctrlAlarmList, IDC_ALARM_LIST);
    m_ctrlAlarmList.setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_ctrlAlarmList.setSelectionBehavior(QAbstractItemView::SelectRows);
    m_ctrlAlarmList.setSelectionMode(QAbstractItemView::SingleSelection);
    m_ctrlAlarmList.verticalHeader()->hide();
    m_btnTalk.setParent(this);
    SetDlgCtrlID(&m_btnTalk, IDC_BTN_TALK);
    m_btnSound.setParent(this);
    SetDlgCtrlID(&m_btnSound, IDC_BTN_SOUND);
    connect(&m_btnTalk, &QPushButton::clicked, this, [this] { OnBnClickedTalk(); });
    connect(&m_btnSound, &QPushButton::clicked, this, [this] { OnBnClickedSound(); });
    connect(&m_ctrlAlarmList, &QTableWidget::cellDoubleClicked, this, [this](int, int) { OnDblClkAlarmList(); });
    // A posted WM_ALARM_POPUP clears m_bPopupPending before raising the window through BringToTop.
    MapMessage(WM_ALARM_POPUP, [this](WPARAM, LPARAM) {
        m_bPopupPending = 0;
        BringToTop();
        return LRESULT(0);
    });
    resize(kWidth, kHeight);
}

CAlmActDlg::~CAlmActDlg()
{
    // The video window and the message box are the objects OnInitDialog created with new.
    delete m_pVideoWnd;
    m_pVideoWnd = nullptr;
    delete m_pMsgDlg;
}

BOOL CAlmActDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Message box of the pop-up.
    m_pMsgDlg = new CResMsgDlg(this);
    m_pMsgDlg->Create();
    // Alarm list on the left, three columns.
    m_ctrlAlarmList.setGeometry(5, 5, kListWidth, height() - 10);
    // The three columns share the list's inside in the proportions w/3 + 50, w/3, w/3 + 20, so that
    // "Alarm Time" shows whole instead of running past the list's edge.
    m_ctrlAlarmList.SetColumnsForWidth([](int listWidth) {
        // Worked example: a list width of 330 gives w = 330 - 74 = 256, so the columns get 85 + 50
        // = 135, 85 and 85 + 20 = 105. The floor of 30 keeps every column width positive on a very
        // narrow list.
        const int w = std::max(30, listWidth - 4 - 70);
        char cols[512];
        std::snprintf(cols, sizeof cols, "%s,%d;%s,%d;%s,%d", LoadStringA(400).c_str(), w / 3 + 50, LoadStringA(401).c_str(),
                      w / 3, LoadStringA(402).c_str(), w / 3 + 20);
        return std::string(cols);
    });
    m_ctrlAlarmList.ShowGridLines(1);
    // Video window right of the list.
    m_pVideoWnd = new CVideoWnd(this, 1, 0);
    m_pVideoWnd->Create();
    m_pVideoWnd->SetWndNo(kAlarmWndNo);
    const QRect list = m_ctrlAlarmList.geometry();
    const int listRight = list.x() + list.width();
    m_pVideoWnd->MoveWnd(listRight + 5, 2, width() - listRight - 15, list.height() - 40);
    m_pVideoWnd->show();
    // Title, talk and sound buttons.
    setWindowTitle(LoadStringW(238));
    m_btnTalk.setText(LoadStringW(239));
    m_btnSound.setText(LoadStringW(241));
    // The list is 400 - 10 = 390 high, so the video is 350 high and the buttons sit at y = 2 + 350
    // + 8 = 360.
    const int by = 2 + list.height() - 40 + 8;
    m_btnSound.setGeometry(width() - 10 - 100, by, 100, 26);
    // The talk button stands 10 pixels left of the sound button, and both are 100 wide.
    m_btnTalk.setGeometry(width() - 10 - 210, by, 100, 26);
    // Talk-back is only for a local login.
    if (LoginType != 0)
        m_btnTalk.hide();
    // Centred on the primary screen.
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect g = s->geometry();
        move(g.x() + (g.width() - width()) / 2, g.y() + (g.height() - height()) / 2);
    }
    return 1;
}

void CAlmActDlg::SetRowColor(int row, COLORREF color) { m_ctrlAlarmList.SetCellTextColor(row, -1, color); }

void CAlmActDlg::AddAlarm(DevInfoRecord* rec, const QString& type, const QString& time)
{
    if (!rec)
        return;
    // A copy of the last alarmed channel; OnClose uses it to find the device whose flashing it
    // stops.
    m_DevInfo = *rec;
    m_ctrlAlarmList.setUpdatesEnabled(false);
    // Rows are newest first, so the oldest rows are dropped from the bottom until one slot is
    // free.
    while (m_ctrlAlarmList.GetItemCount() >= kMaxRows)
        m_ctrlAlarmList.DeleteRow(m_ctrlAlarmList.GetItemCount() - 1);
    m_ctrlAlarmList.InsertRow(0, QString::fromUtf8(rec->DevName));
    m_ctrlAlarmList.SetCellText(0, 1, type);
    m_ctrlAlarmList.SetCellText(0, 2, time);
    // The row keeps its channel's id: names alone repeat across recorders.
    if (QTableWidgetItem* item = m_ctrlAlarmList.item(0, 0))
        item->setData(Qt::UserRole, QByteArray(rec->DevId));
    SetRowColor(0, kRed);
    m_ctrlAlarmList.setUpdatesEnabled(true);
    // The row turns black once its channel shows; a channel that cannot be opened stays red.
    if (m_pVideoWnd && !m_pVideoWnd->m_bWatching && m_pVideoWnd->AddWatch(rec, 0) == 0)
        SetRowColor(0, kBlack);
}

void CAlmActDlg::BringToTop()
{
    bool minimized = false;
    // When the hook is not wired, the main window counts as not minimized and the pop-up shows.
    if (AlarmHookWired(bool(GetAlarmHooks().IsMainMinimized), "CAlmActDlg::BringToTop", "IsMainMinimized"))
        minimized = GetAlarmHooks().IsMainMinimized();
    if (minimized)
        return;
    show();
    raise();
}

void CAlmActDlg::ApplyButtons()
{
    if (!m_pVideoWnd)
        return;
    // While talking, sound is disabled and the talk button shows the text that ends talk.
    if (m_pVideoWnd->m_bSpeakOn) {
        m_btnSound.setEnabled(false);
        m_btnTalk.setText(LoadStringW(240));
    } else {
        m_btnSound.setEnabled(true);
        m_btnTalk.setText(LoadStringW(239));
    }
}

void CAlmActDlg::OnDblClkAlarmList()
{
    const QList<QTableWidgetItem*> sel = m_ctrlAlarmList.selectedItems();
    if (sel.isEmpty() || !m_pVideoWnd)
        return;
    const int row = sel.first()->row();
    char name[256];
    // The name goes into a 256-byte buffer; the id comes from the row's UserRole data, set in
    // AddAlarm.
    CopyText(name, m_ctrlAlarmList.GetItemText(row, 0).toUtf8().constData());
    QByteArray id;
    if (QTableWidgetItem* item = m_ctrlAlarmList.item(row, 0))
        id = item->data(Qt::UserRole).toByteArray();
    DevInfoRecord* rec = FindDevRecord(name, id.constData());
    if (!rec)
        return;
    CVideoWnd* v = m_pVideoWnd;
    // Double-clicking the channel already shown changes only the row colour. Another channel first
    // ends talk and sound, resets both buttons, and then stops the current video.
    if (v->m_bWatching) {
        if (std::strcmp(v->m_DevInfo.DevName, name) != 0 || std::strcmp(v->m_DevInfo.DevId, id.constData()) != 0) {
            if (v->m_bSpeakOn)
                v->SwitchSpeak();
            if (v->m_bSoundOn)
                v->OpenSound();
            m_btnTalk.setText(LoadStringW(239));
            m_btnSound.setText(LoadStringW(241));
            m_btnTalk.setEnabled(true);
            m_btnSound.setEnabled(true);
            v->StopWatch(1);
            // Stopping may have touched the list: look the record up again.
            if (DevInfoRecord* again = FindDevRecord(name, id.constData()))
                v->AddWatch(again, 0);
        }
    } else {
        v->AddWatch(rec, 0);
    }
    SetRowColor(row, kBlack);
}

void CAlmActDlg::OnBnClickedTalk()
{
    if (!m_pVideoWnd)
        return;
    CVideoWnd* v = m_pVideoWnd;
    // Talk is refused while a broadcast runs; an unwired hook counts as no broadcast.
    if (CallLiveViewHook(GetLiveViewHooks().IsBroadcasting, "CAlmActDlg::OnBnClickedTalk", "IsBroadcasting", false)) {
        if (m_pMsgDlg)
            m_pMsgDlg->ShowMsg(LoadStringW(1079), 2);
        return;
    }
    if (v->m_bSpeakOn) {
        // The coming talk state goes to this window's player.
        if (DevInfoRecord* r = FindDevRecord(v->m_DevInfo.DevName, v->m_DevInfo.DevId)) {
            // The first stream's events are preferred when it is open, else the second's; with
            // neither open nothing is marked.
            CRtspEvents* e = r->lStreamId1 > 0 ? r->pRtspEvent1 : r->lStreamId2 > 0 ? r->pRtspEvent2 : nullptr;
            if (e)
                e->m_nTalkView = 1;
        }
        v->SwitchSpeak();
        m_btnSound.setEnabled(true);
        m_btnTalk.setText(LoadStringW(239));
        return;
    }
    // Starting talk is refused when another talk is busy; otherwise every live sound closes first,
    // because talk and sound exclude each other.
    if (CallLiveViewHook(GetLiveViewHooks().CheckTalkBusy, "CAlmActDlg::OnBnClickedTalk", "CheckTalkBusy", false)) {
        if (m_pMsgDlg)
            m_pMsgDlg->ShowMsg(LoadStringW(443), 2);
        return;
    }
    CallLiveViewHook(GetLiveViewHooks().CloseAllSound, "CAlmActDlg::OnBnClickedTalk", "CloseAllSound");
    v->SwitchSpeak();
}

bool CAlmActDlg::ShowsChannel(const DevInfoRecord& talker) const
{
    // True only while the video is watching a channel that IsSameTalkChannel matches with the
    // talker.
    return m_pVideoWnd && m_pVideoWnd->m_bWatching && IsSameTalkChannel(m_pVideoWnd->m_DevInfo, talker);
}

void CAlmActDlg::SetSpeakStatus(const DevInfoRecord& talker, int nState)
{
    // Talk-state changes for channels this pop-up does not show are ignored.
    if (!ShowsChannel(talker))
        return;
    WriteLog(6, "CAlmActDlg: set alarm video speak status, nValue");
    m_pVideoWnd->SetSpeakStatus(nState);
    ApplyButtons();
}

void CAlmActDlg::OnBnClickedSound()
{
    if (!m_pVideoWnd)
        return;
    CVideoWnd* v = m_pVideoWnd;
    if (CallLiveViewHook(GetLiveViewHooks().IsBroadcasting, "CAlmActDlg::OnBnClickedSound", "IsBroadcasting", false)) {
        if (m_pMsgDlg)
            m_pMsgDlg->ShowMsg(LoadStringW(1079), 2);
        return;
    }
    // OpenSound toggles the window's sound, so calling it while the sound is on turns it off. It
    // is only used when no CloseAllSound hook is wired.
    if (v->m_bSoundOn) {
        // Closing every live sound includes this window's.
        if (GetLiveViewHooks().CloseAllSound)
            GetLiveViewHooks().CloseAllSound();
        else
            v->OpenSound();
    } else if (CallLiveViewHook(GetLiveViewHooks().CheckTalkBusy, "CAlmActDlg::OnBnClickedSound", "CheckTalkBusy", false)) {
        if (AlarmHookWired(bool(GetAlarmHooks().ShowMainMsg), "CAlmActDlg::OnBnClickedSound", "ShowMainMsg"))
            GetAlarmHooks().ShowMainMsg(LoadStringW(443));
        return;
    } else {
        CallLiveViewHook(GetLiveViewHooks().CloseAllSound, "CAlmActDlg::OnBnClickedSound", "CloseAllSound");
        v->OpenSound();
    }
    // The buttons follow whatever sound state resulted, so a failed toggle leaves them consistent.
    if (v->m_bSoundOn) {
        m_btnTalk.setEnabled(false);
        m_btnSound.setText(LoadStringW(242));
    } else {
        m_btnTalk.setEnabled(true);
        m_btnSound.setText(LoadStringW(241));
    }
}

int CAlmActDlg::ToggleFullScreen()
{
    if (!m_pVideoWnd)
        return 0;
    // Entering full screen saves the dialog's and the video's rectangles, and leaving restores
    // both. Without a primary screen the size is 1024 x 768. The result is always 0.
    if (!m_bFullScreen) {
        m_ctrlAlarmList.hide();
        m_pVideoWnd->GetWndRect(&m_rcVideo);
        m_rcDlg = geometry();
        const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect(0, 0, 1024, 768);
        setGeometry(screen);
        m_pVideoWnd->MoveWnd(0, 0, screen.width(), screen.height());
        m_bFullScreen = 1;
    } else {
        m_ctrlAlarmList.show();
        setGeometry(m_rcDlg);
        m_pVideoWnd->MoveWnd(m_rcVideo.x(), m_rcVideo.y(), m_rcVideo.width(), m_rcVideo.height());
        m_bFullScreen = 0;
    }
    return 0;
}

void CAlmActDlg::OnClose()
{
    CVideoWnd* v = m_pVideoWnd;
    // Talk-back ends.
    if (v && v->m_bSpeakOn) {
        v->SwitchSpeak();
        m_btnSound.setEnabled(true);
        m_btnTalk.setText(LoadStringW(239));
        CallLiveViewHook(GetLiveViewHooks().SetToolbarImage, "CAlmActDlg::OnClose", "SetToolbarImage", kToolbarBtnSpeak,
                         kPicSpeakOff);
    }
    // Sound ends.
    if (v && v->m_bSoundOn) {
        v->OpenSound();
        m_btnTalk.setEnabled(true);
        m_btnSound.setText(LoadStringW(241));
        CallLiveViewHook(GetLiveViewHooks().SetToolbarImage, "CAlmActDlg::OnClose", "SetToolbarImage", kToolbarBtnSound,
                         kPicSoundOff);
    }
    // The pop-up hides and its video stops.
    hide();
    if (v && v->m_bWatching)
        v->StopWatch(1);
    // The device stops flashing in the device tree.
    {
        // The shared device list is scanned under its recursive lock, and a device matches only by
        // both id and name.
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        for (DevInfoRecord& r : g_lstDevInfo)
            if (std::strcmp(r.DevId, m_DevInfo.DevId) == 0 && std::strcmp(r.DevName, m_DevInfo.DevName) == 0) {
                r.nFlashCount = 1000;
                break;
            }
    }
    // The alarm sound stops.
    if (m_pAlarmListDlg)
        for (int& ticks : m_pAlarmListDlg->m_nSoundTicks)
            ticks = 1000;
}

void CAlmActDlg::closeEvent(QCloseEvent* e)
{
    // The close is ignored, so the window is never destroyed; OnClose only hides it, and the next
    // alarm can show it again.
    e->ignore();
    OnClose();
}

void CAlmActDlg::keyPressEvent(QKeyEvent* e)
{
    // Escape, Return and Enter are swallowed here; every other key goes to the base dialog.
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        return;
    CDialog::keyPressEvent(e);
}
