// The page's frame: its controls and views, the choice of a device or channel, the search button,
// the result list's pages, the four-screen play, full screen, the layout and the paint.
#include "playback/SearchRecDlg.h"

#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/RecSchemeInfo.h"
#include "app/Settings.h"
#include "devices/DevLinkEvents.h"
#include "devices/DeviceListDlg.h"
#include "liveview/VideoToolbarDlg.h"
#include "platform/AppFolder.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "platform/TextColour.h"
#include "platform/WndFit.h"
#include "playback/PlayBackTollBar.h"
#include "playback/PlaybackHooks.h"
#include "recording/RecordFolders.h"
#include "relay/RecordFolderFiles.h"
#include "ui/ResMsgDlg.h"
#include "ui/SkinImage.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <vector>
#include <cstdio>
#include <cstring>

// A static, replaceable opener for a saved file: by default it turns the UTF-8 path into a local
// file URL, hands it to the desktop's default handler, and returns whether the desktop service
// accepted it. Callers can assign another function to it.
std::function<bool(const std::string& path)> CSearchRecDlg::s_fnOpenFile = [](const std::string& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromUtf8(path.c_str())));
};

namespace {

// The page's background colour. paintEvent fills the page with it, and the value labels and the
// select-all box use it so they blend with the page.
const QColor kPageColour(230, 229, 227);
// The grey behind the last two legend swatches, the date label and the four-screen check box.
const QColor kGrey(192, 192, 192);

// Child widgets do not paint their Window role unless auto fill is on. The flag is set first, then
// the palette is changed on a copy and written back.
void Fill(QWidget& w, const QColor& c)
{
    w.setAutoFillBackground(true);
    QPalette pal = w.palette();
    pal.setColor(QPalette::Window, c);
    w.setPalette(pal);
}

using WndFit::Spot;

// The width a control needs for its whole caption, value or widest item in the page's font.
int Need(QWidget* w) { return WndFit::NeededWidth(w, WndFit::PageFont(w)); }

// Rows of the search part, kept inside the page (14 pixels from its right edge).
void FlowRows(const std::vector<std::vector<Spot>>& rows, size_t aligned, int d, int y0, int right = INT_MAX)
{
    // The row's origin is (d, y0) and the gap is 4 pixels. The right edge becomes a width counted
    // from d, but INT_MAX passes through untouched so it still means unbounded. Example: cw 1000
    // gives edge 986, and with d 225 the limit is 761.
    WndFit::FlowRows(rows, aligned, QPoint(d, y0), 4, right == INT_MAX ? INT_MAX : right - d);
}

// The legend's swatches: the text reads on its colour and keeps off the swatch's edge.
void Swatch(QLabel& label, const QColor& fill)
{
    // ReadableOn starts from black and picks a text colour that stays legible on the swatch fill.
    // The 3-pixel indent and right margin keep the caption off both edges.
    label.setAutoFillBackground(true);
    QPalette pal = label.palette();
    pal.setColor(QPalette::Window, fill);
    pal.setColor(QPalette::WindowText, TextColour::ReadableOn(Qt::black, fill));
    label.setPalette(pal);
    label.setIndent(3);
    label.setContentsMargins(0, 0, 3, 0);
}

} // namespace

// Maps the program's language to the value the players take for their language and picture path.
// English, Traditional Chinese, Russian and Turkish give 1; every other language gives 0.
int PlayerLanguageFlag(int language)
{
    switch (language) {
    case StringTable::LANG_ENGLISH:
    case StringTable::LANG_TRADITIONAL_CHINESE:
    case StringTable::LANG_RUSSIAN:
    case StringTable::LANG_TURKISH: return 1;
    default: return 0;
    }
}

CSearchRecDlg::CSearchRecDlg(const QRect& rcPage, QWidget* pParent) : CDialog(pParent), m_rcPage(rcPage)
{
    // Qt::Widget keeps the page a child of its parent rather than a top-level dialog. The controls
    // exist before the geometry is set, but they are filled and placed only in OnInitDialog.
    setWindowFlags(Qt::Widget);
    CreateControls();
    setGeometry(m_rcPage);
}

CSearchRecDlg::~CSearchRecDlg()
{
    // The application-wide Esc filter comes off first, so no key reaches a page that is half torn
    // down. Then the players go.
    InstallEscFilter(false);
    DestroyPlayers();
    // An unfinished relayed download leaves no partial copy behind; a writer that waits for the
    // disk is not waited for here.
    m_pRelayWriter.reset();
    // The event table is cleared only while it still names this page. If another page has
    // registered since, its callbacks are left in place.
    DevLinkEventTargets& t = DevLinkEventTargetTable();
    if (t.hSearchRecPage == GetSafeHwnd()) {
        t.hSearchRecPage = 0;
        t.OnMediaDataRecv = nullptr;
        t.OnMediaParamRecv = nullptr;
        t.OnDevReplayEnd = nullptr;
        t.OnDownloadByTimeProgress = nullptr;
    }
    // The time bar, tool bar, device list and message box are owned through raw pointers made in
    // OnInitDialog, so they are deleted here by hand.
    delete m_pTimeBar;
    delete m_pToolbar;
    delete m_pDeviceList;
    delete m_pMsgDlg;
}

void CSearchRecDlg::CreateControls()
{
    // Pairs each member control with its dialog id. Parenting them to the page lets Qt show and
    // clip them, and SetDlgCtrlID lets id-based lookups find them.
    struct {
        QWidget* w;
        int id;
    } controls[] = {
        {&m_btnViewFile, IDC_VIEW_FILE}, {&m_btnViewTime, IDC_VIEW_TIME}, {&m_grpQuery, IDC_GROUP},
        {&m_lblDevName, IDC_LBL_DEVNAME}, {&m_lblDevNameValue, IDC_DEVNAME}, {&m_lblSource, IDC_LBL_SOURCE},
        {&m_cmbSource, IDC_SOURCE}, {&m_lblType, IDC_LBL_TYPE}, {&m_cmbType, IDC_TYPE}, {&m_lblRange, IDC_LBL_RANGE},
        {&m_dtStart, IDC_START}, {&m_lblTo, IDC_LBL_TO}, {&m_dtEnd, IDC_END}, {&m_lblMedia, IDC_LBL_MEDIA},
        {&m_cmbMedia, IDC_MEDIA}, {&m_lblStream, IDC_LBL_STREAM}, {&m_cmbStream, IDC_STREAM}, {&m_lblSize, IDC_LBL_SIZE},
        {&m_editMinSize, IDC_MIN_SIZE}, {&m_lblSizeTo, IDC_LBL_SIZE_TO}, {&m_editMaxSize, IDC_MAX_SIZE},
        {&m_lblBytes, IDC_LBL_BYTES}, {&m_btnQuery, IDC_QUERY}, {&m_btnPrev, IDC_PREV}, {&m_btnNext, IDC_NEXT},
        {&m_btnDownload, IDC_DOWNLOAD}, {&m_btnHidden, IDC_HIDDEN}, {&m_ctrlList, IDC_LIST}, {&m_chkAll, IDC_CHECK_ALL},
        {&m_lblStatus, IDC_STATUS}, {&m_lblHint, IDC_HINT}, {&m_lblDate, IDC_LBL_DATE}, {&m_dtDate, IDC_DATE},
        {&m_lblLegend[0], IDC_LEGEND_ALARM}, {&m_lblLegend[1], IDC_LEGEND_PLAN}, {&m_lblLegend[2], IDC_LEGEND_NONE},
        {&m_lblLegend[3], IDC_LEGEND_HINT}, {&m_chkSync, IDC_SYNC}, {&m_tmSync, IDC_SYNC_TIME},
        {&m_btnSyncPlay, IDC_SYNC_PLAY}, {&m_lblDltName, IDC_LBL_DLT_NAME}, {&m_lblDltNameValue, IDC_DLT_NAME},
        {&m_lblDltStart, IDC_LBL_DLT_START}, {&m_tmDltStart, IDC_DLT_START}, {&m_lblDltEnd, IDC_LBL_DLT_END},
        {&m_tmDltEnd, IDC_DLT_END}, {&m_lblDltStatus, IDC_LBL_DLT_STATUS}, {&m_lblDltProgress, IDC_DLT_PROGRESS},
        {&m_btnDltStart, IDC_DLT_START_BTN}, {&m_btnDltStop, IDC_DLT_STOP_BTN},
    };
    for (auto& c : controls) {
        c.w->setParent(this);
        SetDlgCtrlID(c.w, c.id);
    }
    // The group box is sent to the back so the labels and boxes placed over its area stay on top
    // and clickable.
    m_grpQuery.lower();
    m_btnHidden.hide();
    // The result list is read-only and selects whole rows, which is what the double-click play
    // handler works with.
    m_ctrlList.setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_ctrlList.setSelectionBehavior(QAbstractItemView::SelectRows);
    m_ctrlList.verticalHeader()->hide();
    // Each lambda captures this and uses the page as the connection context, so the connections
    // end when the page is destroyed.
    connect(&m_btnViewFile, &QPushButton::clicked, this, [this] { ShowFileView(); });
    connect(&m_btnViewTime, &QPushButton::clicked, this, [this] { ShowTimeView(); });
    connect(&m_btnQuery, &QPushButton::clicked, this, [this] { OnBnClickedBtnSearch(); });
    connect(&m_btnPrev, &QPushButton::clicked, this, [this] { OnBnClickedBtnPrePage(); });
    connect(&m_btnNext, &QPushButton::clicked, this, [this] { OnBnClickedBtnNextPage(); });
    connect(&m_btnDownload, &QPushButton::clicked, this, [this] { OnBnClickedBtnDownload(); });
    connect(&m_chkAll, &QCheckBox::clicked, this, [this] { OnBnClickedCheckSelectAll(); });
    connect(&m_chkSync, &QCheckBox::clicked, this, [this] { OnBnClickedCheckSync(); });
    connect(&m_btnSyncPlay, &QPushButton::clicked, this, [this] { OnBnClickedBtnSyncPlay(); });
    connect(&m_btnDltStart, &QPushButton::clicked, this, [this] { DownloadByTime(); });
    connect(&m_btnDltStop, &QPushButton::clicked, this, [this] { StopDownloadByTime(); });
    // activated fires only on a user's choice, not on setCurrentIndex. That is why code that
    // changes the combos itself calls the handlers directly.
    connect(&m_cmbSource, qOverload<int>(&QComboBox::activated), this, [this](int) { OnCbnSelchangeComboRecSource(); });
    connect(&m_cmbMedia, qOverload<int>(&QComboBox::activated), this, [this](int) { OnCbnSelchangeComboMediaType(); });
    connect(&m_ctrlList, &QTableWidget::cellDoubleClicked, this, [this](int, int) { OnNMDblclkListRecord(); });
}

void CSearchRecDlg::SetTexts()
{
    // Every caption comes from the string table by id, so calling this again after a language
    // change re-captions the page in place.
    m_btnViewFile.SetCaption(LoadStringW(1090));
    m_btnViewTime.SetCaption(LoadStringW(1091));
    m_grpQuery.setTitle(LoadStringW(450));
    m_lblDevName.setText(LoadStringW(451));
    m_lblDevNameValue.setText(LoadStringW(460));
    m_lblSource.setText(LoadStringW(452));
    // Each combo is cleared before refilling so a second call does not double its items. Clearing
    // resets the current index to -1, which OnInitDialog then sets back to 0.
    m_cmbSource.clear();
    m_cmbSource.addItems({LoadStringW(466), LoadStringW(467)});
    m_lblType.setText(LoadStringW(453));
    m_cmbType.clear();
    m_cmbType.addItems({LoadStringW(468), LoadStringW(469), LoadStringW(470), LoadStringW(471)});
    m_lblRange.setText(LoadStringW(454));
    m_lblTo.setText(LoadStringW(455));
    m_lblMedia.setText(LoadStringW(456));
    FillMediaCombo(false);
    m_lblStream.setText(LoadStringW(457));
    m_cmbStream.clear();
    m_cmbStream.addItems({LoadStringW(468), LoadStringW(482), LoadStringW(483)});
    m_lblSize.setText(LoadStringW(458));
    m_lblSizeTo.setText(LoadStringW(455));
    m_lblBytes.setText(LoadStringW(459));
    m_btnQuery.SetCaption(LoadStringW(461));
    m_btnPrev.SetCaption(LoadStringW(462));
    m_btnNext.SetCaption(LoadStringW(463));
    m_btnDownload.SetCaption(LoadStringW(465));
    m_chkAll.setText(LoadStringW(585));
    m_lblDate.setText(LoadStringW(509));
    m_lblLegend[0].setText(LoadStringW(1405));
    m_lblLegend[1].setText(LoadStringW(1403));
    m_lblLegend[2].setText(LoadStringW(1404));
    m_lblLegend[3].setText(LoadStringW(1089));
    m_chkSync.setText(LoadStringW(1406));
    m_btnSyncPlay.SetCaption(LoadStringW(1407));
    m_lblDltName.setText(LoadStringW(400));
    m_lblDltStart.setText(LoadStringW(1477));
    m_lblDltEnd.setText(LoadStringW(1478));
    m_lblDltStatus.setText(LoadStringW(480));
    m_btnDltStart.SetCaption(LoadStringW(465));
    m_btnDltStop.SetCaption(LoadStringW(464));
}

void CSearchRecDlg::FillMediaCombo(bool bWithPicture)
{
    // The choice is remembered across the refill. Two entries always exist, and a third is added
    // only for the device source.
    const int sel = m_cmbMedia.currentIndex();
    m_cmbMedia.clear();
    m_cmbMedia.addItems({LoadStringW(472), LoadStringW(473)});
    if (bWithPicture)
        m_cmbMedia.addItem(LoadStringW(508));
    // The old index is kept only if it still exists, otherwise the first entry is chosen. Example:
    // with the third entry chosen, a switch to two entries gives sel 2, which is not below count
    // 2, so the index becomes 0. On first fill, sel -1 also gives 0.
    m_cmbMedia.setCurrentIndex(sel >= 0 && sel < m_cmbMedia.count() ? sel : 0);
}

BOOL CSearchRecDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Texts, combos, pickers, size boxes, list.
    SetTexts();
    // The combos were just cleared by SetTexts, so each gets its first entry explicitly.
    m_cmbSource.setCurrentIndex(0);
    m_cmbType.setCurrentIndex(0);
    m_cmbStream.setCurrentIndex(0);
    const QDate today = QDate::currentDate();
    for (QDateTimeEdit* dt : {&m_dtStart, &m_dtEnd})
        dt->setDisplayFormat(QStringLiteral("yyyy-MM-dd    HH:mm:ss"));
    // By default the range covers the whole current day, from 00:00:00 to 23:59:59.
    m_dtStart.setDateTime(QDateTime(today, QTime(0, 0, 0)));
    m_dtEnd.setDateTime(QDateTime(today, QTime(23, 59, 59)));
    m_dtDate.setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_dtDate.setDate(today);
    for (QTimeEdit* t : {&m_tmSync, &m_tmDltStart, &m_tmDltEnd}) {
        t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        t->setTime(QTime(0, 0, 0));
    }
    m_editMinSize.setText(QStringLiteral("-1"));
    m_editMaxSize.setText(QStringLiteral("-1"));
    // All nine image buttons share one button image from the resources.
    for (CGdipButton* b : {&m_btnViewFile, &m_btnViewTime, &m_btnQuery, &m_btnPrev, &m_btnNext, &m_btnDownload,
                           &m_btnSyncPlay, &m_btnDltStart, &m_btnDltStop})
        b->LoadImageFromResource(189, "PNG");
    for (QLabel* l : {&m_lblDevNameValue, &m_lblStatus, &m_lblHint, &m_lblDltStart, &m_lblDltEnd, &m_lblDltStatus,
                      &m_lblDltProgress, &m_lblDltNameValue, &m_lblDltName})
        Fill(*l, kPageColour);
    Fill(m_chkAll, kPageColour);
    Swatch(m_lblLegend[0], QColor(255, 0, 0));
    Swatch(m_lblLegend[1], QColor(0, 128, 0));
    Swatch(m_lblLegend[2], kGrey);
    Swatch(m_lblLegend[3], kGrey);
    // The list is spelled as initializer_list<QWidget*> because a braced list of a QLabel* and a
    // QCheckBox* cannot deduce one element type.
    for (QWidget* w : std::initializer_list<QWidget*>{&m_lblDate, &m_chkSync})
        Fill(*w, kGrey);
    m_lblHint.setWordWrap(true);
    m_ctrlList.SetCheckboxStyle(CReportCtrl::RC_CHKBOX_NORMAL);
    m_ctrlList.ShowGridLines(1);
    // The path column a quarter of the list's width plus 300, the others a quarter less 100.
    m_ctrlList.SetColumnsForWidth([](int width) {
        // The lambda builds the "caption,width; ..." column spec for a list width. Example: width
        // 1000 gives q 250, so the path column is 550 and the other three are 150 each. Width 200
        // gives q 50, the path column 350 and the others clamped to 20. A width below 10 counts as
        // 10.
        const int q = std::max(10, width) / 4;
        char cols[512];
        std::snprintf(cols, sizeof cols, "%s,%d; %s,%d; %s,%d; %s,%d", LoadStringA(478).c_str(), q + 300,
                      LoadStringA(479).c_str(), std::max(20, q - 100), LoadStringA(480).c_str(), std::max(20, q - 100),
                      LoadStringA(481).c_str(), std::max(20, q - 100));
        return std::string(cols);
    });
    // The players' picture folder.
    std::string save;
    // The save-path hook is called only when it is wired. An empty answer falls back to the
    // "Picture" folder under the program folder.
    if (PlaybackHookWired(static_cast<bool>(GetPlaybackHooks().GetSavePath), "CSearchRecDlg::OnInitDialog", "GetSavePath"))
        save = GetPlaybackHooks().GetSavePath();
    m_strPicturePath = save.empty() ? GetAppFolder() + "Picture" : save;
    // The four players, 2 by 2, with an arrow cursor.
    const QRect grid[kPlayers] = {QRect(QPoint(150, 0), QPoint(499, 138)), QRect(QPoint(502, 0), QPoint(851, 138)),
                                  QRect(QPoint(150, 141), QPoint(499, 279)), QRect(QPoint(502, 141), QPoint(851, 279))};
    const int flag = PlayerLanguageFlag(StringTable::Language());
    for (int i = 0; i < kPlayers; ++i) {
        // Player i gets id kFirstPlayerId + i, and Player(i) and WM_PLAYER_STREAM_INPUT both refer
        // to players by that index. Advise registers the page for the player's events, and the
        // event filter lets eventFilter see the mouse entering.
        m_pPlayer[i] = new CPlayBackAtl(this, kFirstPlayerId + i);
        SetDlgCtrlID(m_pPlayer[i], kFirstPlayerId + i);
        m_pPlayer[i]->setGeometry(grid[i]);
        m_pPlayer[i]->setCursor(Qt::ArrowCursor);
        m_pPlayer[i]->Advise(this);
        m_pPlayer[i]->installEventFilter(this);
        m_pPlayer[i]->PlayBackSetFullDisp(FullDisp);
        m_pPlayer[i]->PlayBackSetLanguage(flag);
        m_pPlayer[i]->PlayBackSetPicturePath(flag, m_strPicturePath.c_str());
        m_pPlayer[i]->show();
    }
    // Cursors, device list, message box, time bar, tool bar.
    static const char* const kCursorFiles[4] = {"aero_arrow.cur", "big.cur", "small.cur", "hand.cur"};
    // The hot spot for kCursorFiles[i] is at (kHot[i], kHot[i]). A cursor file that fails to load
    // falls back to a built-in cursor: the open hand for the fourth, the arrow for the others.
    static const int kHot[4] = {1, 10, 10, 12};
    for (int i = 0; i < 4; ++i) {
        QImage img;
        if (CSkinImage::Load(CSkinImage::Resolve(CSkinImage::ImagesFolder() + kCursorFiles[i]), img))
            m_hCursor[i] = QCursor(QPixmap::fromImage(img), kHot[i], kHot[i]);
        else
            m_hCursor[i] = QCursor(i == 3 ? Qt::OpenHandCursor : Qt::ArrowCursor);
    }
    // The device list is hidden here. LayoutPage shows it only when the page sits on an extension
    // screen.
    m_pDeviceList = new CDeviceListDlg(this);
    m_pDeviceList->m_nHostKind = 0;
    m_pDeviceList->Create();
    m_pDeviceList->hide();
    m_pMsgDlg = new CResMsgDlg(this);
    m_pMsgDlg->Create();
    m_pTimeBar = new CPlayBackTollBar(this);
    m_pTimeBar->Create();
    // The time bar is shown now, but ApplyView hides it again outside the by-time view.
    m_pTimeBar->show();
    WriteLog(6, "CPlatformRecDlg::OnInitDialog(): End create playback toolbar...");
    m_pToolbar = new CVideoToolbarDlg(this, TOOLBAR_RECSEARCH);
    m_pToolbar->Create();
    m_pToolbar->setGeometry(10, 0, g_nScreenWidth - 18, 40);
    m_pToolbar->ShowPageButtons(0, 1);
    m_pToolbar->ShowFullButtons(1);
    m_pToolbar->hide();
    // The command channel's answers, transfer events and replay media reach the page.
    DevLinkEventTargets& t = DevLinkEventTargetTable();
    // The callbacks capture this. The destructor clears them, but only while hSearchRecPage still
    // equals this page's handle.
    t.hSearchRecPage = GetSafeHwnd();
    t.OnMediaDataRecv = [this](int id, const unsigned char* data, int length, const DevLinkFrameInfo* info, int) {
        OnMediaDataRecv(id, data, length, info);
    };
    t.OnMediaParamRecv = [this](int id, char* text, int kind) { OnMediaParamRecv(id, text, kind); };
    t.OnDevReplayEnd = [this](int id, int type, int value) { OnDevReplayEnd(id, type, value); };
    t.OnDownloadByTimeProgress = [this](int id, int value) { OnDownloadByTimeProgress(id, value); };
    MapMessage(WM_IPC_RECFILE_RESPONSE, [this](WPARAM w, LPARAM l) { return OnSearchRemoteRecFileResponse(w, l); });
    MapMessage(WM_NVR_RECFILE_RESPONSE, [this](WPARAM w, LPARAM l) { return OnQueryNVRRecFileResponse(w, l); });
    MapMessage(WM_TIMEBAR_PLAY, [this](WPARAM w, LPARAM l) { return OnTimeBarPlay(w, l); });
    MapMessage(WM_FILE_TRANSFER_EVENT, [this](WPARAM w, LPARAM l) { return OnFileTransferEvent(w, l); });
    MapMessage(WM_DOWNLOAD_PROGRESS_TEXT, [this](WPARAM w, LPARAM l) { return OnDownloadProgress(w, l); });
    // The message's WPARAM is a player index. Only an index that Player resolves to a player is
    // switched to stream mode.
    MapMessage(WM_PLAYER_STREAM_INPUT, [this](WPARAM w, LPARAM) {
        if (CPlayBackAtl* p = Player(static_cast<int>(w)))
            p->PlayBackSetMode(kPlayModeStream, 0);
        return LRESULT(0);
    });
    // Layout, the by-file view, the by-time play and download controls off.
    m_bInited = 1;
    // m_bInited must be set before LayoutPage, because LayoutPage and resizeEvent do nothing until
    // it is set.
    LayoutPage();
    ShowFileView();
    // The four-screen play, the download by time and paging all start disabled. Choosing a device,
    // ticking the sync box or getting results turns them on.
    m_tmSync.setEnabled(false);
    m_btnSyncPlay.setEnabled(false);
    m_btnDltStart.setEnabled(false);
    m_btnDltStop.setEnabled(false);
    m_chkSync.setChecked(false);
    m_btnPrev.setEnabled(false);
    m_btnNext.setEnabled(false);
    m_btnDownload.setEnabled(false);
    OutlinePlayer(m_nSelPlayer, true);
    return 1;
}

void CSearchRecDlg::OnTimer(UINT_PTR id)
{
    // Each busy player's row shows PlayStatusText. A player whose state is 0 has its row status
    // cleared.
    if (id == TIMER_PLAY_STATUS) {
        for (int i = 0; i < kPlayers; ++i) {
            if (!m_pPlayer[i])
                continue;
            if (m_pPlayer[i]->PlayBackGetState() != 0)
                SetPlayerRowStatus(i, PlayStatusText(i));
            else
                SetPlayerRowStatus(i, QString());
        }
    } else if (id == TIMER_REPLAY_WATCH) {
        CheckDeviceReplays();
    } else if (id == TIMER_SEARCH_TIMEOUT) {
        // The device never answered the page's search: the search ends as a failed one (its late
        // answer, should it come, goes nowhere).
        KillTimer(TIMER_SEARCH_TIMEOUT);
        if (m_bSearchPending) {
            WriteLog(6, "CSearchRecDlg: no answer to the record search of DevLinkId=%d in %d ms", m_lPendingSearchId,
                     m_nSearchTimeoutMs);
            m_bSearchPending = 0;
            DropOwnDeviceSearch();
            m_lblStatus.clear();
            Notice(490);
        }
    } else if (id == TIMER_RELAY_DOWNLOAD_WATCH) {
        CheckRelayDownloadIdle();
    } else if (id == TIMER_DEVICE_SEARCH_WATCH) {
        CheckDeviceSearches();
    }
}

void CSearchRecDlg::Notice(UINT nString) { NoticeText(LoadStringW(nString)); }

// Without a message box, whether not yet made or already deleted, a notice is dropped silently.
void CSearchRecDlg::NoticeText(const QString& text)
{
    if (m_pMsgDlg)
        m_pMsgDlg->ShowMsg(text, RESMSG_NOTICE);
}

// ---- views ----

void CSearchRecDlg::ShowFileView()
{
    // m_nView 0 is the by-file view and 1 is the by-time view. ApplyView shows the matching
    // controls.
    m_nView = 0;
    ApplyView();
}

void CSearchRecDlg::ShowTimeView()
{
    m_nView = 1;
    ApplyView();
}

void CSearchRecDlg::ApplyView()
{
    QWidget* const fileView[] = {&m_grpQuery, &m_lblDevName, &m_lblDevNameValue, &m_lblHint, &m_lblSource, &m_cmbSource,
                                 &m_lblType, &m_cmbType, &m_lblRange, &m_dtStart, &m_lblTo, &m_dtEnd, &m_lblMedia,
                                 &m_cmbMedia, &m_lblStream, &m_cmbStream, &m_lblSize, &m_editMinSize, &m_lblSizeTo,
                                 &m_editMaxSize, &m_lblBytes, &m_btnQuery, &m_btnPrev, &m_btnNext, &m_btnDownload,
                                 &m_ctrlList, &m_lblStatus, &m_chkAll};
    QWidget* const timeView[] = {&m_lblDate, &m_dtDate, &m_lblLegend[0], &m_lblLegend[1], &m_lblLegend[2],
                                 &m_lblLegend[3], &m_chkSync, &m_tmSync, &m_btnSyncPlay, &m_lblDltName,
                                 &m_lblDltNameValue, &m_lblDltStart, &m_tmDltStart, &m_lblDltEnd, &m_tmDltEnd,
                                 &m_lblDltStatus, &m_lblDltProgress, &m_btnDltStart, &m_btnDltStop};
    // The search panel's controls show only while the panel is on and the page is not full screen.
    // Each group shows only in its own view, and the time bar shows only in the by-time view.
    const bool panel = m_bSearchPanel && !m_bFullScreen;
    for (QWidget* w : fileView)
        w->setVisible(panel && m_nView == 0);
    for (QWidget* w : timeView)
        w->setVisible(panel && m_nView == 1);
    if (m_pTimeBar)
        m_pTimeBar->setVisible(panel && m_nView == 1);
    m_btnViewFile.setVisible(panel);
    m_btnViewTime.setVisible(panel);
}

// ---- device selection ----

int CSearchRecDlg::SlotIndexForSelection()
{
    // Tries each slot at most once, starting at m_nSlotCounter. A slot held by either a playback
    // or a time replay is skipped, and the counter moves past it so the next search starts beyond
    // it. It returns -1 when every slot is busy. The caller advances the counter again after using
    // the slot it gets.
    for (int tries = 0; tries < kSlotCount; ++tries) {
        const int i = m_nSlotCounter % kSlotCount;
        if (!m_oPBStatus[i].bInUse && !m_oTimeReplay[i].bInUse)
            return i;
        ++m_nSlotCounter;
    }
    return -1;
}

void CSearchRecDlg::SetSearchDevInfo(DevInfoRecord* pDev)
{
    // No new search while a download runs.
    if (m_bDownload) {
        // A running download freezes the device choice, and nothing of the page changes.
        WriteLog(6, "SetSearchDevInfo: search record refused. m_bDownload=true.");
        return;
    }
    if (!pDev)
        return;
    // The download buttons serve only an NVR channel of a linked device.
    const bool nvr = pDev->DevType == 4 && pDev->CurNVRChannel > 0;
    // The download-by-time buttons need both a linked device and an NVR channel, whatever the
    // view.
    const bool dlt = pDev->lDevLinkId > 0 && pDev->CurNVRChannel > 0;
    m_btnDltStart.setEnabled(dlt);
    m_btnDltStop.setEnabled(dlt);
    if (m_nView == 1) {
        // By-time view: the next free slot, round robin over 0..6.
        const int i = SlotIndexForSelection();
        if (i < 0)
            return;
        int channel = 0;
        // A DevType 0 device takes its channel from the last character of its name. Example:
        // "Cam3" gives 3, "Cam12" gives 2, and a name ending in a letter or an empty name gives 0.
        // DevType 4 uses the current NVR channel, and any other type gives 0.
        if (pDev->DevType == 0) {
            const size_t n = std::strlen(pDev->DevName);
            channel = n ? std::atoi(pDev->DevName + n - 1) : 0;
        } else if (pDev->DevType == 4) {
            channel = pDev->CurNVRChannel;
        }
        if (LoginType != 0) {
            // When LoginType is not 0, the same device id and channel already shown on any row is
            // refused. szName holds DevId in this case, which is why the comparison works.
            for (const PlaybackSlot& s : m_oPBStatus)
                if (s.nRow >= 0 && std::strcmp(s.szName, pDev->DevId) == 0 && s.day.nChannel == channel) {
                    WriteLog(6, "SetSearchDevInfo: search record refused. the device in m_oPBStatus list.");
                    return;
                }
        } else if (nvr) {
            // Otherwise an NVR channel becomes the target of the download by time. Its label shows
            // "DevId_DevName", cut by Utf8FitLength to fit 63.
            m_DownloadByTimeDev = *pDev;
            m_bHasDownloadByTimeDev = 1;
            const std::string text = std::string(pDev->DevId) + "_" + pDev->DevName;
            m_lblDltNameValue.setText(QString::fromUtf8(text.substr(0, Utf8FitLength(text, 63)).c_str()));
        }
        // The time-replay row of the same index is released so only the new channel owns row i.
        TimeReplaySlot& relay = m_oTimeReplay[i];
        if (relay.nRow >= 0) {
            relay.nRow = -1;
            relay.szKey[0] = 0;
        }
        PlaybackSlot& slot = m_oPBStatus[i];
        const QDate date = m_dtDate.date();
        RecDayInfo day;
        CopyText(day.szDevAddr, pDev->IPAddr);
        day.nYear = static_cast<uint16_t>(date.year());
        day.nMonth = static_cast<uint16_t>(date.month());
        day.nDay = static_cast<uint8_t>(date.day());
        day.Clear();
        day.nChannel = channel;
        CopyText(day.szDevSN, pDev->DevSN);
        // The row of an earlier channel goes at once, so nothing of it shows while a map is awaited.
        if (m_pTimeBar)
            m_pTimeBar->ClearRow(i);
        slot.day = day;
        slot.nRow = i;
        ++m_nSlotScanGen[i];   // a map still being read for the row's earlier channel is dropped
        // The slot is named by device id when LoginType is not 0 and by IP address otherwise. It
        // starts with no player (nPlayer -1, bInUse 0) and a base second of 0.
        CopyText(slot.szName, LoginType != 0 ? pDev->DevId : pDev->IPAddr);
        slot.bInUse = 0;
        slot.nPlayer = -1;
        slot.nYear = date.year();
        slot.nMonth = date.month();
        slot.nDay = date.day();
        slot.nBaseSecond = 0;
        if (nvr) {
            // An NVR channel is searched by date on the device. Any other device's day map is
            // scanned from local record files under its name.
            SearchNVRRecByDate(*pDev, day);
        } else {
            // The map is read on the page's disk worker and drawn when it comes, as an NVR's.
            ScanSlotDay(i, pDev->DevName);
        }
        // The counter moves on so the next choice lands on the following slot.
        ++m_nSlotCounter;
        return;
    }
    // By-file view.
    if (m_bRelayDevice) {
        // After a relay device, the source combo is rebuilt and reset to its first entry. The
        // source handler is then called by hand, since setCurrentIndex does not emit activated.
        m_cmbSource.clear();
        m_cmbSource.addItems({LoadStringW(466), LoadStringW(467)});
        m_cmbSource.setCurrentIndex(0);
    }
    OnCbnSelchangeComboRecSource();
    // Stale answers and rows of the previous device are dropped before the new device is stored.
    ResetFileSearch();
    m_DevInfo = *pDev;
    m_bHasDevice = 1;
    m_lblDevNameValue.setText(QString::fromUtf8(pDev->DevName));
    ChooseDownloadFolder(*pDev);
    if (m_lblHint.text().isEmpty())
        m_lblHint.setText(LoadStringW(484));
    // From here the chosen device is a direct one, not a relay device.
    m_bRelayDevice = 0;
}

void CSearchRecDlg::ResetFileSearch()
{
    // Ends every search in flight: the timeout, the device search, the relay request number and
    // any local reader.
    KillTimer(TIMER_SEARCH_TIMEOUT);
    m_bSearchPending = 0;
    DropOwnDeviceSearch();
    m_nRelaySearchReq = 0;
    // A local search still reading is for the channel chosen before: its rows never show.
    if (m_pFileSearchCancel)
        m_pFileSearchCancel->store(true);
    m_pFileSearchCancel.reset();
    // Rows are about to go, so no player stays linked to a row.
    for (int& r : m_nPlayerRow)
        r = -1;
    m_btnPrev.setEnabled(false);
    m_btnNext.setEnabled(false);
    m_lblStatus.clear();
    ClearResultRows();
}

void CSearchRecDlg::ChooseDownloadFolder(const DevInfoRecord& dev)
{
    // The program folder's Record tree by default; the first storage path of a strategy that
    // holds the device (by name) when there is one, the last such strategy winning.
    m_strDownloadFolder = GetAppFolder() + "Record/" + SafePathPart(dev.DevId) + "/Remotion/";
    for (const RecSchemeInfo* s : g_lstRecSchemeInfo) {
        for (const DevInfoRecord& copy : s->lstDev) {
            if (std::strcmp(copy.DevName, dev.DevName) != 0)
                continue;
            // The first non-empty of the three storage paths is used. Example: with StoragePath1
            // empty and StoragePath2 "D:/rec", the folder is JoinStoragePath("D:/rec",
            // "Record/<folder>/Remotion/"). If all three are empty, the folder is left as it was.
            const char* path = s->StoragePath1[0] ? s->StoragePath1 : s->StoragePath2[0] ? s->StoragePath2 : s->StoragePath3;
            if (path[0])
                m_strDownloadFolder = JoinStoragePath(path, "Record/" + RecordFolderName(dev) + "/Remotion/");
        }
    }
    // Nothing is made here: the folder may be on a share, and the device link makes it on its own
    // thread when a download opens its file.
}

void CSearchRecDlg::ClearResultRows()
{
    // Empties the list and marks that it holds no device rows.
    m_ctrlList.setRowCount(0);
    m_bDeviceRows = 0;
}

// ---- search button and pages ----

void CSearchRecDlg::OnBnClickedBtnSearch()
{
    // A device must be chosen and the time range must run forward.
    if (!m_bHasDevice && !m_bRelayDevice) {
        Notice(485);
        return;
    }
    // Equal start and end times are accepted; only a range that runs backwards is refused.
    if (m_dtStart.dateTime() > m_dtEnd.dateTime()) {
        Notice(491);
        return;
    }
    // A new search starts from an empty list on page 1.
    KillTimer(TIMER_PLAY_STATUS);
    for (int& r : m_nPlayerRow)
        r = -1;
    m_btnPrev.setEnabled(false);
    m_btnNext.setEnabled(false);
    m_nCurPage = 1;
    m_nDevPageIndex = 0;
    m_nRowsBefore = 0;
    m_nPageCount = 0;
    ClearResultRows();
    m_lblStatus.setText(LoadStringW(507));
    // An answer to a search made before this one never fills its list.
    KillTimer(TIMER_SEARCH_TIMEOUT);
    m_bSearchPending = 0;
    DropOwnDeviceSearch();
    m_nRelaySearchReq = 0;
    // Relay devices, the device's own records, or the local record files.
    if (m_bRelayDevice) {
        SearchRelayRecFile(0);
        return;
    }
    // Source index 1 searches the device's own records, page by page on the device. Index 0 reads
    // the local record files.
    if (m_cmbSource.currentIndex() == 1) {
        WriteLog(6, "CSearchRecDlg::OnBnClickedBtnSearch():Begin search remote record file.");
        m_nDevPageCount = 0;
        m_nDevPagesFetched = 0;
        // A search that cannot go out ends at once with its notice.
        SearchRemoteRecFile(0, 1);
        return;
    }
    WriteLog(6, "CSearchRecDlg::OnBnClickedBtnSearch():Begin search local record file.");
    // The rows and the first page come when the disk worker is done (OnLocalSearchDone).
    if (SearchLocalRecFile() != 0)
        m_lblStatus.clear();
}

void CSearchRecDlg::ShowPageText()
{
    // The status shows the page count and then the current page. The snprintf call cuts overlong
    // translations at 255 bytes.
    char text[256];
    std::snprintf(text, sizeof text, "%s %d %s, %s %d %s", LoadStringA(486).c_str(), m_nPageCount, LoadStringA(487).c_str(),
                  LoadStringA(488).c_str(), m_nCurPage, LoadStringA(487).c_str());
    m_lblStatus.setText(QString::fromUtf8(text));
}

void CSearchRecDlg::ShowFirstPage()
{
    ClearResultRows();
    // An empty result gives a notice and clears the status instead of showing an empty page.
    if (m_lstRecFile.empty()) {
        Notice(489);
        m_lblStatus.clear();
        return;
    }
    // Updates are off while rows are inserted, so the list repaints once instead of once per row.
    // The first page holds at most kRowsPerPage files, each showing its path and size.
    m_ctrlList.setUpdatesEnabled(false);
    for (size_t i = 0; i < m_lstRecFile.size() && i < static_cast<size_t>(kRowsPerPage); ++i) {
        const int row = m_ctrlList.InsertRow(static_cast<int>(i), QString::fromUtf8(m_lstRecFile[i].strPath.c_str()));
        m_ctrlList.SetCellText(row, 1, m_lstRecFile[i].strSize.c_str());
    }
    m_ctrlList.setUpdatesEnabled(true);
}

void CSearchRecDlg::OnBnClickedBtnPrePage()
{
    for (int& r : m_nPlayerRow)
        r = -1;
    // Device paging fetches the page from the device again. The index is clamped at 0 and the page
    // number at 1, so a click on page 1 fetches page 1 again. The buttons follow the new page
    // number.
    if (m_cmbSource.currentIndex() == 1 && !m_bRelayDevice) {
        m_nDevPageIndex = std::max(0, m_nDevPageIndex - 1);
        m_nCurPage = std::max(1, m_nCurPage - 1);
        SearchRemoteRecFile(m_nDevPageIndex, 1);
        m_btnNext.setEnabled(m_nCurPage < m_nPageCount);
        m_btnPrev.setEnabled(m_nCurPage >= 2);
        return;
    }
    // Local paging shows the previous kRowsPerPage slice of m_lstRecFile. Example: with three
    // pages and page 3 shown, m_nRowsBefore drops by one page, the page becomes 2, and both
    // buttons are on.
    if (m_nCurPage <= 1)
        return;
    m_nRowsBefore = std::max(0, m_nRowsBefore - kRowsPerPage);
    KillTimer(TIMER_PLAY_STATUS);
    ClearResultRows();
    for (size_t i = static_cast<size_t>(m_nRowsBefore); i < m_lstRecFile.size() && i < size_t(m_nRowsBefore + kRowsPerPage); ++i) {
        const int row = m_ctrlList.InsertRow(m_ctrlList.rowCount(), QString::fromUtf8(m_lstRecFile[i].strPath.c_str()));
        m_ctrlList.SetCellText(row, 1, m_lstRecFile[i].strSize.c_str());
    }
    --m_nCurPage;
    ShowPageText();
    m_btnNext.setEnabled(m_nCurPage < m_nPageCount);
    m_btnPrev.setEnabled(m_nCurPage > 1);
}

void CSearchRecDlg::OnBnClickedBtnNextPage()
{
    for (int& r : m_nPlayerRow)
        r = -1;
    // The device page index and number move on without a bound here; the Next button's enabled
    // state below decides whether another click is possible.
    if (m_cmbSource.currentIndex() == 1 && !m_bRelayDevice) {
        ++m_nDevPageIndex;
        ++m_nCurPage;
        SearchRemoteRecFile(m_nDevPageIndex, 1);
        m_btnNext.setEnabled(m_nCurPage < m_nPageCount);
        m_btnPrev.setEnabled(m_nCurPage >= 2);
        return;
    }
    // Local paging stops at the last page. The slice shown is from m_nRowsBefore up to one page
    // further, cut at the list's end.
    if (m_nCurPage >= m_nPageCount)
        return;
    m_nRowsBefore += kRowsPerPage;
    KillTimer(TIMER_PLAY_STATUS);
    ClearResultRows();
    for (size_t i = static_cast<size_t>(m_nRowsBefore); i < m_lstRecFile.size() && i < size_t(m_nRowsBefore + kRowsPerPage); ++i) {
        const int row = m_ctrlList.InsertRow(m_ctrlList.rowCount(), QString::fromUtf8(m_lstRecFile[i].strPath.c_str()));
        m_ctrlList.SetCellText(row, 1, m_lstRecFile[i].strSize.c_str());
    }
    ++m_nCurPage;
    ShowPageText();
    m_btnNext.setEnabled(m_nCurPage < m_nPageCount);
    m_btnPrev.setEnabled(m_nCurPage > 1);
}

// ---- search form controls ----

void CSearchRecDlg::OnCbnSelchangeComboRecSource()
{
    // The device source adds the third media entry and disables the by-time view. The local source
    // disables the download button and drops that entry. Either way the stream combo is then
    // brought in line with the media choice.
    if (m_cmbSource.currentIndex() == 1) {
        FillMediaCombo(true);
        m_btnViewTime.setEnabled(false);
    } else {
        m_btnDownload.setEnabled(false);
        FillMediaCombo(false);
        m_btnViewTime.setEnabled(true);
    }
    OnCbnSelchangeComboMediaType();
}

// The stream choice is disabled only while the third media entry is chosen, and that entry exists
// only for the device source.
void CSearchRecDlg::OnCbnSelchangeComboMediaType() { m_cmbStream.setEnabled(m_cmbMedia.currentIndex() != 2); }

void CSearchRecDlg::OnBnClickedCheckSelectAll()
{
    const bool on = m_chkAll.isChecked();
    // Every row's check box follows the select-all box.
    for (int r = 0; r < m_ctrlList.rowCount(); ++r)
        m_ctrlList.SetRowCheck(r, on);
}

// ---- four-screen play ----

void CSearchRecDlg::OnBnClickedCheckSync()
{
    // The sync time and its play button are usable only while the sync box is ticked.
    const bool on = m_chkSync.isChecked();
    m_tmSync.setEnabled(on);
    m_btnSyncPlay.setEnabled(on);
}

void CSearchRecDlg::OnBnClickedBtnSyncPlay()
{
    const QTime t = m_tmSync.time();
    // The chosen time becomes seconds into the day. Example: 01:02:03 gives 3723.
    const int second = t.hour() * 3600 + t.minute() * 60 + t.second();
    int freePlayers = 0;
    // Counts the shown players that are free and not in use. That count caps how many rows start
    // playing.
    for (int i = 0; i < m_nShownPlayers && i < kPlayers; ++i)
        if (IsPlayerFree(i) && !IsPlayerInUse(i))
            ++freePlayers;
    // Each row takes the first free player: no player counts as selected meanwhile.
    m_nChooseNoSelection = 1;
    int started = 0;
    for (int i = 0; i < kSlotCount && started < freePlayers; ++i) {
        const PlaybackSlot& s = m_oPBStatus[i];
        const TimeReplaySlot& r = m_oTimeReplay[i];
        bool playable = false;
        // A slot is worth playing when its day map has records or its time-replay minute map has
        // any minute that is not kMinuteNone. A slot already in use is skipped.
        if (s.nRow == i && !s.bInUse)
            playable = s.day.HasRecords();
        else if (r.nRow == i && !r.bInUse)
            playable = std::any_of(std::begin(r.szMinuteMap), std::end(r.szMinuteMap), [](char c) { return c != kMinuteNone; });
        if (!playable)
            continue;
        OnTimeBarPlay(static_cast<WPARAM>(i), second);
        // A row counts as started only if OnTimeBarPlay actually put it in use.
        if (m_oPBStatus[i].bInUse || m_oTimeReplay[i].bInUse)
            ++started;
    }
    m_nChooseNoSelection = 0;
}

// ---- full screen ----

void CSearchRecDlg::InstallEscFilter(bool bOn)
{
    // Nothing is done when the filter is already in the wanted state or no application object
    // exists. The filter goes on the application, so Esc is seen wherever the focus is.
    if (bOn == m_bEscFilter || !qApp)
        return;
    if (bOn)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
    m_bEscFilter = bOn;
}

void CSearchRecDlg::SwitchFullScreen()
{
    // A player counts as shown alone only when one player is shown. In that case it is the
    // selected one.
    const int shown = m_nShownPlayers == 1 ? m_nSelPlayer : -1;
    if (!m_bFullScreen) {
        // A single busy player uses the player's own full screen, and the page stays where it is.
        if (shown >= 0 && m_pPlayer[shown] && !IsPlayerFree(shown)) {
            // Only the busy player fills the screen.
            m_pPlayer[shown]->PlayBackFullScreen(1);
            m_bPlayerFullScreen = 1;
            m_nFullScreenPlayer = shown;
            m_bFullScreen = 1;
            InstallEscFilter(true);
            return;
        }
        m_bFullScreen = 1;
        // The normal rectangle and parent are saved before reparenting so leaving can restore
        // them. On an extension screen the page keeps its current geometry; otherwise it takes the
        // whole screen.
        m_rcNormal = geometry();
        m_pNormalParent = parentWidget();
        QScreen* screen = this->screen();
        const QRect target = m_nExtScreen != 0 ? geometry() : (screen ? screen->geometry() : geometry());
        // setParent hides the widget anyway, so the page is shown, raised and activated again
        // afterwards, and then re-laid out with the panel hidden.
        hide();
        // Owned by the main window, which runs modally: an unowned window would take no input.
        setParent(m_pNormalParent ? m_pNormalParent->window() : nullptr,
                  Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setGeometry(target);
        show();
        raise();
        activateWindow();
        InstallEscFilter(true);
        ApplyView();
        LayoutPage();
        return;
    }
    // Leaving a player's own full screen just ends it. Leaving page full screen returns the page
    // to its saved parent, or to its window flags when it had none, and to its saved rectangle.
    m_bFullScreen = 0;
    InstallEscFilter(false);
    if (m_bPlayerFullScreen) {
        if (CPlayBackAtl* p = Player(m_nFullScreenPlayer))
            p->PlayBackFullScreen(0);
        m_bPlayerFullScreen = 0;
        m_nFullScreenPlayer = -1;
        return;
    }
    hide();
    if (m_pNormalParent)
        setParent(m_pNormalParent, Qt::Widget);
    else
        setWindowFlags(m_nExtScreen != 0 ? (Qt::Window | Qt::FramelessWindowHint) : Qt::Widget);
    setGeometry(m_rcNormal);
    show();
    ApplyView();
    LayoutPage();
    update();
}

void CSearchRecDlg::ToggleSearchPanel()
{
    // Shows or hides the search panel, then lays out again so the players take or give back its
    // room.
    m_bSearchPanel = m_bSearchPanel ? 0 : 1;
    ApplyView();
    LayoutPage();
    update();
}

void CSearchRecDlg::SetPlayersFullDisp(int bFull)
{
    // Passes the same full-display flag to each existing player.
    for (CPlayBackAtl* p : m_pPlayer)
        if (p)
            p->PlayBackSetFullDisp(bFull);
}

// ---- keys and mouse ----

bool CSearchRecDlg::eventFilter(QObject* obj, QEvent* e)
{
    // While the page (or its one player) fills the screen, Esc anywhere leaves it.
    if (m_bEscFilter && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
        // The Esc key is swallowed, and the switch is deferred to the event loop so no reparenting
        // happens inside the key's own dispatch. m_bFullScreen is checked again because it may
        // have changed by the time the deferred call runs.
        QTimer::singleShot(0, this, [this] {
            if (m_bFullScreen)
                SwitchFullScreen();
        });
        return true;
    }
    // A player under the mouse takes the keyboard while a mouse tool is on.
    if (e->type() == QEvent::Enter && m_nMouseTool != 0) {
        for (CPlayBackAtl* p : m_pPlayer)
            if (p && obj == p) {
                // Focus moves to the player the mouse entered, but not while the main window is
                // closing.
                const PlaybackHooks& h = GetPlaybackHooks();
                if (!(h.IsMainClosing && h.IsMainClosing()))
                    p->setFocus();
            }
    }
    return CDialog::eventFilter(obj, e);
}

void CSearchRecDlg::keyPressEvent(QKeyEvent* e)
{
    // Keys that would close the page are swallowed, Alt+F4 included, so the embedded page cannot
    // be closed by them.
    if (SwallowCloseKey(e))
        return;
    if (e->key() == Qt::Key_F4 && (e->modifiers() & Qt::AltModifier))
        return;
    CDialog::keyPressEvent(e);
}

// ---- placement and layout ----

void CSearchRecDlg::SetOnExtScreen(int bFlag)
{
    m_bOnExtScreen = bFlag;
    // The tool bar gets 1 only for a flag of exactly 1, and 0 for any other value.
    if (m_pToolbar)
        m_pToolbar->SetOnExtScreen(bFlag == 1 ? 1 : 0);
    LayoutPage();
}

void CSearchRecDlg::RedrawTimeBar()
{
    if (m_pTimeBar)
        m_pTimeBar->RedrawAll();
}

void CSearchRecDlg::SetPagePos(int bMaximized)
{
    // The top scales with the layout screen height. Example: 768 gives 52 + 39 = 91, and 1080
    // gives 73 + 39 = 112. The QPoint corners are inclusive, hence the -1: unmaximised, the page
    // spans x 235 to 1015.
    const int top = g_nLayoutScreenHeight * 52 / 768 + 39;
    const int right = bMaximized ? g_nScreenWidth - 8 : 1016;
    const int bottom = bMaximized ? g_nScreenHeight - 10 : 758;
    m_rcPage = QRect(QPoint(235, top), QPoint(right - 1, bottom - 1));
    // The rectangle is always kept, but it is applied only on the main screen outside full screen.
    if (m_nExtScreen == 0 && !m_bFullScreen)
        setGeometry(m_rcPage);
}

void CSearchRecDlg::resizeEvent(QResizeEvent*)
{
    // Layout waits until OnInitDialog has made the players.
    if (m_bInited)
        LayoutPage();
}

void CSearchRecDlg::moveEvent(QMoveEvent*)
{
    // Inside the main window the page stays at its kept rectangle.
    if (m_bInited && m_nExtScreen == 0 && !m_bFullScreen && parentWidget() && geometry() != m_rcPage)
        setGeometry(m_rcPage);
}

void CSearchRecDlg::LayoutPage()
{
    if (!m_bInited)
        return;
    const int cw = width(), ch = height();
    const bool ext = m_nExtScreen != 0;
    const bool panel = m_bSearchPanel && !m_bFullScreen;
    int top = 0, x0 = 0;
    // The page shows its own tool bar and device list only on an extension screen and outside full
    // screen. Its players then start at x 225 whenever m_nExtScreen is set or the panel is shown.
    const bool ownList = m_bOnExtScreen == 1 && !m_bFullScreen;
    if (ownList) {
        // The page's own tool bar and device list (a page on an extension screen).
        if (m_pToolbar) {
            m_pToolbar->setGeometry(10, 0, cw - 18, 40);
            m_pToolbar->show();
        }
        top = ext ? 40 : 0;
        if (m_pDeviceList) {
            m_pDeviceList->setGeometry(5, top + 5, 220, ch - top - 10);
            m_pDeviceList->show();
        }
        x0 = (ext || panel) ? 225 : 0;
    } else {
        if (m_pToolbar)
            m_pToolbar->hide();
        if (m_pDeviceList)
            m_pDeviceList->hide();
    }
    const int h = ch - top;
    // The panel keeps 360 pixels below the players. Example: ch 700 with the panel gives H 340, so
    // four players are each 168 high, with the second row at y 175. W 1000 gives a left width of
    // 500, and the right column starts at 508 with width 489.
    const int H = panel ? h - 360 : h - 5;
    const int W = cw - x0;
    auto place = [&](int i, int x, int y, int w, int hh) {
        if (m_pPlayer[i]) {
            m_pPlayer[i]->setGeometry(x0 + x, top + y, std::max(1, w), std::max(1, hh));
            m_pPlayer[i]->show();
        }
    };
    // Every player is hidden first, and place shows only the ones this layout uses. A player in
    // its own full screen is left alone.
    for (int i = 0; i < kPlayers; ++i)
        if (m_pPlayer[i] && !(m_bPlayerFullScreen && i == m_nFullScreenPlayer))
            m_pPlayer[i]->hide();
    if (m_nShownPlayers == 1) {
        if (!(m_bPlayerFullScreen && m_nSelPlayer == m_nFullScreenPlayer))
            place(m_nSelPlayer, 3, 3, W - 11, H);
    } else if (m_nShownPlayers == 2) {
        place(0, 3, 3, W / 2, H);
        place(1, W / 2 + 8, 3, (W - 22) / 2, H);
    } else {
        place(0, 3, 3, W / 2, H / 2 - 2);
        place(1, W / 2 + 8, 3, (W - 22) / 2, H / 2 - 2);
        place(2, 3, H / 2 + 5, W / 2, H / 2 - 2);
        place(3, W / 2 + 8, H / 2 + 5, (W - 22) / 2, H / 2 - 2);
    }
    if (panel)
        PlaceSearchControls(ownList ? 225 : 0, top + H, cw, ch, H);
    update();
}

void CSearchRecDlg::PlaceSearchControls(int d, int y0, int cw, int ch, int H)
{
    const bool ext = m_nExtScreen != 0;
    const int lineH = 23;   // a combo box is one line high; its list drops below it
    using Row = std::vector<Spot>;
    // The view buttons, and the download-by-time channel on the same line.
    Row top = {{&m_btnViewFile, 3, 15, 77, 28},
               {&m_btnViewTime, 88, 15, 77, 28},
               {&m_lblDltName, 490, 25, 80, 18},
               {&m_lblDltNameValue, 575, 25, 250, 18}};
    // Rows are kept within 14 pixels of the right edge. The top row gets the view buttons and the
    // download channel name.
    const int edge = cw - 14;
    FlowRows({top}, 0, d, y0, edge);
    // By-time view: the day, the four-screen play and the download by time; the legend below.
    const int language = StringTable::Language();
    // The wide legend table is chosen for Russian on any screen and for Turkish on the main
    // screen. The bool indexes the legendX and legendW tables as 0 or 1.
    const bool wideLegend = language == StringTable::LANG_RUSSIAN || (!ext && language == StringTable::LANG_TURKISH);
    const int legendX[2][4] = {{3, ext ? 113 : 100, ext ? 223 : 210, ext ? 333 : 295}, {3, 143, 323, 543}};
    const int legendW[2][4] = {{100, 100, 100, ext ? 175 : 160}, {130, 170, 170, 175}};
    Row day, legend;
    for (int i = 0; i < 4; ++i)
        legend.push_back({&m_lblLegend[i], legendX[wideLegend][i], 78, legendW[wideLegend][i], 15});
    // The download by time stands beside the day and the legend on both screens (the places it
    // has on the main screen), moved right when what comes before it needs the room.
    if (!ext)
        day = {{&m_lblDate, 3, 50, 100, 20}, {&m_dtDate, 108, 50, 150, 20}, {&m_chkSync, 280, 50, 150, 20},
               {&m_tmSync, 440, 50, 70, 20}};
    else
        day = {{&m_lblDate, 3, 50, 120, 20}, {&m_dtDate, 128, 50, 150, 20}, {&m_chkSync, 340, 50, 150, 20},
               {&m_tmSync, 500, 50, 70, 20}};
    // The download-by-time start and end times follow the sync time on the day row. Its status,
    // progress and buttons follow the play button on the legend row.
    day.insert(day.end(), {{&m_lblDltStart, 515, 49, 55, 20},
                           {&m_tmDltStart, 578, 47, 70, 20},
                           {&m_lblDltEnd, 655, 49, 50, 20},
                           {&m_tmDltEnd, 710, 47, 70, 20}});
    // (On an extension screen the play button stands at x 500, clear of the time above it.)
    legend.insert(legend.end(), {{&m_btnSyncPlay, ext ? 500 : 455, 74, 55, 20},
                                 {&m_lblDltStatus, 510, 75, 100, 18},
                                 {&m_lblDltProgress, 615, 75, 70, 20},
                                 {&m_btnDltStart, 690, 72, 80, 20},
                                 {&m_btnDltStop, 780, 72, 80, 20}});
    FlowRows({day}, 0, d, y0, edge);
    FlowRows({legend}, 0, d, y0, edge);
    // The play button stays under the time it plays from.
    if (m_btnSyncPlay.x() < m_tmSync.x())
        m_btnSyncPlay.move(m_tmSync.x(), m_btnSyncPlay.y());
    // Search form: three rows of labels and boxes whose first columns line up, then the buttons.
    const int formWidth = cw - d;
    // The form's group box fills the panel's width less 10, and its height is whatever is left
    // below, at least 10.
    Place(m_grpQuery, 3, 53, formWidth - 10, std::max(10, ch - y0 - 56), d, y0);
    FlowRows({{{&m_lblDevName, 14, 72, 85, 25}, {&m_lblDevNameValue, 104, 69, 220, 23}, {&m_lblHint, 324, 64, 350, 33}}},
             0, d, y0);
    FlowRows({{{&m_lblSource, 14, 102, 70, 25}, {&m_cmbSource, 89, 102, 100, lineH}, {&m_lblType, 199, 102, 70, 25},
               {&m_cmbType, 279, 102, 100, lineH}, {&m_lblRange, 394, 102, 65, 25}, {&m_dtStart, 464, 102, 140, 25},
               {&m_lblTo, 606, 102, 20, 25}, {&m_dtEnd, 631, 102, 140, 25}},
              {{&m_lblMedia, 14, 130, 70, 25}, {&m_cmbMedia, 89, 130, 100, lineH}, {&m_lblStream, 199, 130, 70, 25},
               {&m_cmbStream, 279, 130, 100, lineH}, {&m_lblSize, 394, 130, 65, 25}, {&m_editMinSize, 464, 130, 100, 25},
               {&m_lblSizeTo, 569, 130, 20, 25}, {&m_editMaxSize, 591, 130, 100, 25},
               {&m_lblBytes, 696, 130, g_nScreenWidth < 1280 ? 80 : 100, 25}}},
             6, d, y0, edge);
    Row buttons = {{&m_btnQuery, 14, 158, 57, 28},
                   {&m_btnPrev, 71, 158, 57, 28},
                   {&m_btnNext, 128, 158, 57, 28},
                   {&m_chkAll, 205, 163, 50, 20},
                   {&m_lblStatus, ext ? 205 : 275, 163, 260, 20}};
    // The button row stops short of the download button's space so it cannot run under it.
    FlowRows({buttons}, 0, d, y0, edge - 14 - std::max(80, Need(&m_btnDownload)));
    // The download button keeps 14 pixels from the page's right edge, growing leftwards.
    const int dl = std::max(80, Need(&m_btnDownload));
    // Example: cw 1000 and a needed width of 70 give dl 80, so the download button sits at x 906
    // and the hidden button at 849.
    m_btnDownload.setGeometry(cw - 14 - dl, y0 + 158, dl, 28);
    m_btnHidden.setGeometry(cw - 14 - dl - 57, y0 + 158, 55, 28);
    // The list and the time bar take the rest of the panel's height, at least 10 and 62 pixels,
    // respectively.
    Place(m_ctrlList, 14, 191, std::max(10, formWidth - 28), std::max(10, ch - y0 - 204), d, y0);
    if (m_pTimeBar)
        Place(*m_pTimeBar, 3, 103, std::max(100, formWidth - 12), std::max(62, ch - y0 - 106), d, y0);
    (void)H;
}

void CSearchRecDlg::Place(QWidget& w, int x, int y, int width, int height, int d, int y0)
{
    // x and y are relative to the panel's origin (d, y0).
    w.setGeometry(d + x, y0 + y, width, height);
}

// ---- painting ----

void CSearchRecDlg::OutlinePlayer(int nPlayer, bool bSelected)
{
    (void)bSelected;
    // Repaints the 2-pixel ring around the player. paintEvent picks the ring's colour from
    // m_nSelPlayer.
    if (CPlayBackAtl* p = Player(nPlayer))
        update(p->geometry().adjusted(-2, -2, 2, 2));
}

void CSearchRecDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kPageColour);
    // The page colour goes down first, so areas the background image does not cover still show it.
    m_gdiManager.DrawImageInRect((GetAppFolder() + "Images/Pagebk.jpg").c_str(), rect(), &p);
    // Each player's outline fills the two pixels around it. Neighbours share the pixels between
    // them, so the unselected outlines go first and the selected one's red last, whole.
    auto outline = [&](int i) {
        CPlayBackAtl* pl = m_pPlayer[i];
        // Players that are hidden or no longer children of the page, such as one moved into its
        // own window, get no outline.
        if (!pl || !pl->isVisible() || pl->parentWidget() != this)
            return;
        const QRect r = pl->geometry();
        const QColor c = i == m_nSelPlayer ? QColor(255, 0, 0) : QColor(236, 233, 216);
        // The top and bottom strips are 2 pixels tall and span the width plus 4, covering the
        // corners. The side strips cover only the player's height. Example: a player at (3, 3)
        // sized 500 by 168 gets a top strip on rows 1 to 2 spanning x 1 to 504.
        p.fillRect(QRect(r.left() - 2, r.top() - 2, r.width() + 4, 2), c);
        p.fillRect(QRect(r.left() - 2, r.bottom() + 1, r.width() + 4, 2), c);
        p.fillRect(QRect(r.left() - 2, r.top(), 2, r.height()), c);
        p.fillRect(QRect(r.right() + 1, r.top(), 2, r.height()), c);
    };
    for (int i = 0; i < kPlayers; ++i)
        if (i != m_nSelPlayer)
            outline(i);
    // The selected player goes last so its red covers any pixels shared with a neighbour's
    // outline.
    outline(m_nSelPlayer);
}
