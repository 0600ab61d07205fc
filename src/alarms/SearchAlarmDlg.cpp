/*
 * Runs the alarm search page embedded in the main window. The constructor parents and wires the
 * controls. OnInitDialog fills their texts, sets the range to today, creates the device list and
 * the message dialog, and only then allows layout. A query first checks the key. SearchAlarmLogs
 * then keeps the log lines of the range's day folders that match the key, the time and the types,
 * sorted by time, in m_lstResult, and ShowResults rebuilds the table from that list. On an
 * extension screen every control shifts right to leave a strip for the page's own device list.
 */
#include "alarms/SearchAlarmDlg.h"

#include "alarms/AlarmLogFiles.h"
#include "app/AppHelpers.h"
#include "app/Settings.h"
#include "devices/DeviceListDlg.h"
#include "liveview/VideoWndRelayLink.h"
#include "platform/AppFolder.h"
#include "platform/StringTable.h"
#include "platform/WndFit.h"
#include "platform/Text.h"
#include "ui/ResMsgDlg.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <tuple>

// Index i pairs box id kTypeBoxIds[i] with code kTypeBoxCodes[i] and with text kTypeText[i] in
// OnInitDialog; for example index 8 is box 1213, code 12. Codes 9 to 11 have no box.
const int CSearchAlarmDlg::kTypeBoxIds[kTypeBoxes] = {1229, 1211, 1215, 1226, 1230, 1227, 1231,
                                                      1212, 1213, 1216, 1217, 1228, 1210, 1214};
const int CSearchAlarmDlg::kTypeBoxCodes[kTypeBoxes] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 14, 15, 16, 17};

namespace {

const QColor kPageColour(230, 229, 227);

// With "all" checked, a line is kept only if its code belongs to one of the 14 boxes, so codes 9,
// 10, 11 and above 17 never show.
bool IsSearchableCode(int code)
{
    for (int c : CSearchAlarmDlg::kTypeBoxCodes)
        if (c == code)
            return true;
    return false;
}

} // namespace

CSearchAlarmDlg::CSearchAlarmDlg(const QRect& rcPage, QWidget* pParent) : CDialog(pParent), m_rcPage(rcPage)
{
    // A plain widget flag makes the page a child drawn inside its parent rather than a window of
    // its own.
    setWindowFlags(Qt::Widget);
    struct {
        QWidget* w;
        int id;
    } controls[] = {{&m_grpQuery, IDC_GROUP}, {&m_lblName, IDC_LBL_NAME}, {&m_lblKey, IDC_KEY},
                    {&m_lblTime, IDC_LBL_TIME}, {&m_dtStart, IDC_START}, {&m_lblTo, IDC_LBL_TO},
                    {&m_dtEnd, IDC_END}, {&m_lblAll, IDC_LBL_ALL}, {&m_chkAll, IDC_ALL},
                    {&m_lblHuman, IDC_LBL_HUMAN}, {&m_lblDevice, IDC_LBL_DEVICE}, {&m_lblMemory, IDC_LBL_MEMORY},
                    {&m_btnQuery, IDC_QUERY}, {&m_ctrlResult, IDC_RESULTS}};
    for (auto& c : controls) {
        c.w->setParent(this);
        SetDlgCtrlID(c.w, c.id);
    }
    for (int i = 0; i < kTypeBoxes; ++i) {
        m_chkType[i].setParent(this);
        SetDlgCtrlID(&m_chkType[i], kTypeBoxIds[i]);
        // The index is captured by value, so each box reports its own slot.
        connect(&m_chkType[i], &QCheckBox::clicked, this, [this, i] { OnBnClickedType(i); });
    }
    // Lowering the group box keeps the frame behind the controls inside it.
    m_grpQuery.lower();
    m_ctrlResult.setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_ctrlResult.setSelectionBehavior(QAbstractItemView::SelectRows);
    m_ctrlResult.verticalHeader()->hide();
    connect(&m_chkAll, &QCheckBox::clicked, this, [this] { OnBnClickedAll(); });
    connect(&m_btnQuery, &QPushButton::clicked, this, [this] { OnBnClickedQuery(); });
    // The geometry is set at once, but LayoutControls does nothing until OnInitDialog sets
    // m_bInited.
    setGeometry(m_rcPage);
}

CSearchAlarmDlg::~CSearchAlarmDlg()
{
    delete m_pDeviceList;
    delete m_pMsgDlg;
}

BOOL CSearchAlarmDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_grpQuery.setTitle(LoadStringW(520));
    // Four columns of a quarter of the result list's width each.
    m_ctrlResult.SetColumnsForWidth([](int w) {
        // The width is split evenly: a list 800 wide gets four columns of 200, and the remainder
        // of w/4 is dropped.
        const int q = w / 4;
        char cols[512];
        std::snprintf(cols, sizeof cols, "%s,%d;%s,%d;%s,%d;%s,%d", LoadStringA(521).c_str(), q, LoadStringA(401).c_str(), q,
                      LoadStringA(402).c_str(), q, LoadStringA(531).c_str(), q);
        return std::string(cols);
    });
    m_ctrlResult.ShowGridLines(1);
    m_lblName.setText(LoadStringW(521));
    m_lblKey.setText(LoadStringW(522));
    m_lblTime.setText(LoadStringW(523));
    m_lblTo.setText(LoadStringW(524));
    m_lblAll.setText(LoadStringW(525));
    m_chkAll.setText(LoadStringW(526));
    m_lblHuman.setText(LoadStringW(535));
    m_lblDevice.setText(LoadStringW(536));
    m_lblMemory.setText(LoadStringW(537));
    static const UINT kTypeText[kTypeBoxes] = {403, 404, 405, 406, 407, 408, 409, 410, 414, 415, 416, 417, 418, 419};
    for (int i = 0; i < kTypeBoxes; ++i)
        m_chkType[i].setText(LoadStringW(kTypeText[i]));
    m_lblKey.setAutoFillBackground(true);
    QPalette pal = m_lblKey.palette();
    pal.setColor(QPalette::Window, kPageColour);
    m_lblKey.setPalette(pal);
    // The default range covers the whole of today, from 00:00:00 to 23:59:59, both ends inclusive.
    const QDate today = QDate::currentDate();
    for (QDateTimeEdit* dt : {&m_dtStart, &m_dtEnd})
        dt->setDisplayFormat(QStringLiteral("yyyy-MM-dd    HH:mm:ss"));
    m_dtStart.setDateTime(QDateTime(today, QTime(0, 0, 0)));
    m_dtEnd.setDateTime(QDateTime(today, QTime(23, 59, 59)));
    m_btnQuery.LoadImageFromResource(189, "PNG");
    m_btnQuery.SetCaption(LoadStringW(527));
    // The device list starts hidden; LayoutControls shows it only on an extension screen.
    m_pDeviceList = new CDeviceListDlg(this);
    m_pDeviceList->m_nHostKind = 0;
    m_pDeviceList->Create();
    m_pDeviceList->hide();
    m_pMsgDlg = new CResMsgDlg(this);
    m_pMsgDlg->Create();
    // m_bInited is set before the first layout; resize and move events that come earlier are
    // ignored.
    m_bInited = 1;
    LayoutControls();
    return 1;
}

void CSearchAlarmDlg::ClearResults()
{
    // Both the stored results and the table rows are emptied, so a new key never shows the
    // previous channel's alarms.
    m_lstResult.clear();
    m_ctrlResult.setRowCount(0);
}

int CSearchAlarmDlg::SetSearchDevInfo(DevInfoRecord* rec)
{
    // A null record returns 0 just as a set one does, and leaves the key unchanged.
    if (!rec)
        return 0;
    m_DevInfo = *rec;
    m_lblKey.setText(QString::fromUtf8(rec->DevName));
    ClearResults();
    return 0;
}

void CSearchAlarmDlg::SetSearchRelayDevInfo(UpstreamItem* item)
{
    if (!item)
        return;
    // The key is "<owner mac>_<ip>"; each %.*s is bounded by its field's size, so a field without
    // a NUL cannot run past its end. SearchAlarmLogs matches log names against this text.
    char key[600];
    std::snprintf(key, sizeof key, "%.*s_%.*s", int(sizeof item->szOwnerMac), item->szOwnerMac,
                  int(sizeof item->szIPAddr), item->szIPAddr);
    m_lblKey.setText(QString::fromUtf8(key));
    ClearResults();
}

void CSearchAlarmDlg::SetOnExtScreen(int bFlag)
{
    // The flag is normalised to 0 or 1 because LayoutControls compares it with 1.
    m_bOnExtScreen = bFlag ? 1 : 0;
    LayoutControls();
}

void CSearchAlarmDlg::SetPagePos(int bMaximized)
{
    // The top scales 52 per 768 of layout height and adds 39: a height of 768 gives 91, and 1080
    // gives 73 + 39 = 112.
    const int top = g_nLayoutScreenHeight * 52 / 768 + 39;
    const int right = bMaximized ? g_nScreenWidth - 8 : 1016;
    const int bottom = bMaximized ? g_nScreenHeight - 10 : 758;
    // QRect with two corner points is inclusive, hence the -1 on each. Unmaximized, the page spans
    // (235, 91) to (1015, 757), which is 781 by 667.
    m_rcPage = QRect(QPoint(235, top), QPoint(right - 1, bottom - 1));
    setGeometry(m_rcPage);
}

void CSearchAlarmDlg::OnBnClickedAll()
{
    const bool on = m_chkAll.isChecked();
    // setChecked does not emit clicked, so setting the boxes here does not re-enter
    // OnBnClickedType.
    for (QCheckBox& box : m_chkType)
        box.setChecked(on);
}

void CSearchAlarmDlg::OnBnClickedType(int index)
{
    // Unchecking any type clears "all"; checking every box by hand does not set it again.
    if (index >= 0 && index < kTypeBoxes && !m_chkType[index].isChecked())
        m_chkAll.setChecked(false);
}

void CSearchAlarmDlg::OnBnClickedQuery()
{
    const QString key = m_lblKey.text();
    // An empty key, or one still showing the placeholder text 522, means no channel was chosen.
    if (key.isEmpty() || key == LoadStringW(522)) {
        m_pMsgDlg->ShowMsg(LoadStringW(534), 2);
        return;
    }
    m_lstResult.clear();
    if (SearchAlarmLogs() != 0)
        return;
    ShowResults();
    char text[512];
    // The message reads "<532> <count> <533>".
    std::snprintf(text, sizeof text, "%s %d %s", LoadStringA(532).c_str(), static_cast<int>(m_lstResult.size()),
                  LoadStringA(533).c_str());
    m_pMsgDlg->ShowMsgA(text, 2);
}

// Returns 0 when m_lstResult holds the matches, or -1 after a message for an empty key or a
// reversed range. The key check is repeated because this method is public.
int CSearchAlarmDlg::SearchAlarmLogs()
{
    // The key holds any device record's name whole: the log lines carry the whole name.
    char key[sizeof(DevInfoRecord::DevName)];
    CopyText(key, m_lblKey.text().toUtf8().constData());
    if (!key[0] || QString::fromUtf8(key) == LoadStringW(522)) {
        m_pMsgDlg->ShowMsg(LoadStringW(534), 2);
        return -1;
    }
    // A slot of m_nTypeCodes is nonzero only for a checked box; with "all" checked every slot
    // stays 0 and IsSearchableCode decides instead.
    for (int& c : m_nTypeCodes)
        c = 0;
    const bool all = m_chkAll.isChecked();
    if (!all)
        for (int i = 0; i < kTypeBoxes; ++i)
            if (m_chkType[i].isChecked())
                m_nTypeCodes[i] = kTypeBoxCodes[i];
    const QDateTime start = m_dtStart.dateTime(), end = m_dtEnd.dateTime();
    const int64_t t0 = start.toSecsSinceEpoch(), t1 = end.toSecsSinceEpoch();
    // Equal start and end are accepted and match only lines of that exact second.
    if (t0 > t1) {
        m_pMsgDlg->ShowMsg(LoadStringW(491), 2);
        return -1;
    }
    // Days compare as (year, month, day) tuples. A range from 22:00 one day to 01:00 the next
    // reads both days' folders, and the time check on each line then narrows it down.
    const auto dayOf = [](const QDate& d) { return std::make_tuple(d.year(), d.month(), d.day()); };
    const auto first = dayOf(start.date()), last = dayOf(end.date());
    const std::string app = GetAppFolder();
    const std::string fileName = AlarmLogFileName(key);
    std::vector<AlarmSearchEntry> found;
    for (const std::string& folder : ListAlarmDayFolders(app)) {
        std::string texts[3];
        int y = 0, m = 0, d = 0;
        // Folders whose names do not parse are skipped. The path is rebuilt from the folder's own
        // texts, so it keeps their spelling, such as any zero padding.
        if (!ParseAlarmDayFolder(folder, texts, y, m, d))
            continue;
        const auto day = std::make_tuple(y, m, d);
        if (day < first || day > last)
            continue;
        std::vector<AlarmLogTexts> lines;
        if (!ReadAlarmLogFile(AlarmLogRoot(app) + texts[0] + "-" + texts[1] + "-" + texts[2] + "/" + fileName, lines))
            continue;
        for (const AlarmLogTexts& l : lines) {
            // A day file can hold other names; only exact matches with the key are kept.
            if (l.DevName != key)
                continue;
            // The time text is read as seconds since the epoch and compared with both bounds
            // inclusive.
            const long long when = std::strtoll(l.DateTime.c_str(), nullptr, 10);
            if (when < t0 || when > t1)
                continue;
            const int type = std::atoi(l.Type.c_str());
            bool keep = false;
            // For example, with only box index 8 checked, m_nTypeCodes[8] is 12 and only type-12
            // lines are kept.
            if (all) {
                keep = IsSearchableCode(type);
            } else {
                for (int c : m_nTypeCodes)
                    keep = keep || (c != 0 && c == type);
            }
            if (!keep)
                continue;
            // The entry is zeroed first, so every copied text ends with a NUL inside its fixed
            // field.
            AlarmSearchEntry e{};
            CopyText(e.DevName, l.DevName);
            CopyText(e.DateTime, l.DateTime);
            CopyText(e.Type, l.Type);
            CopyText(e.AlarmInfo, l.AlarmInfo);
            found.push_back(e);
        }
    }
    // Results come in time order, whatever order the folders are listed in.
    std::stable_sort(found.begin(), found.end(), [](const AlarmSearchEntry& a, const AlarmSearchEntry& b) {
        return std::strtoll(a.DateTime, nullptr, 10) < std::strtoll(b.DateTime, nullptr, 10);
    });
    // Lines with equal times keep their folder and file order, because the sort is stable.
    m_lstResult.assign(found.begin(), found.end());
    return 0;
}

void CSearchAlarmDlg::ShowResults()
{
    // Repaints are held off while the rows are rebuilt and resumed at the end.
    m_ctrlResult.setUpdatesEnabled(false);
    m_ctrlResult.setRowCount(0);
    int row = 0;
    for (const AlarmSearchEntry& e : m_lstResult) {
        m_ctrlResult.InsertRow(row, QString::fromUtf8(e.DevName));
        const int type = std::atoi(e.Type);
        // Type t shows string 402 + t, which matches the box texts: type 12 gives 414, the text of
        // the box with code 12. Types outside 1 to 20 show an empty cell.
        m_ctrlResult.SetCellText(row, 1, type >= 1 && type <= 20 ? LoadStringW(402 + static_cast<UINT>(type)) : QString());
        // Epoch seconds are shown in local time as "YYYY-MM-DD HH:MM:SS".
        const time_t t = static_cast<time_t>(std::strtoll(e.DateTime, nullptr, 10));
        std::tm tm{};
        localtime_r(&t, &tm);
        char when[64];
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
        m_ctrlResult.SetCellText(row, 2, when);
        m_ctrlResult.SetCellText(row, 3, QString::fromUtf8(e.AlarmInfo));
        ++row;
    }
    m_ctrlResult.setUpdatesEnabled(true);
}

void CSearchAlarmDlg::LayoutControls()
{
    if (!m_bInited)
        return;
    // On an extension screen the device list fills x 5 to 225, and every other control moves 225
    // to the right.
    const int d = m_bOnExtScreen == 1 ? 225 : 0;
    const int cw = width(), ch = height();
    if (m_pDeviceList) {
        if (m_bOnExtScreen == 1) {
            m_pDeviceList->setGeometry(5, 5, 220, ch - 5);
            m_pDeviceList->show();
        } else {
            m_pDeviceList->hide();
        }
    }
    m_grpQuery.setGeometry(d + 3, 0, cw - d - 13, ch - 10);
    // The alarm types in columns as wide as their texts (the row captions before them), then the
    // channel and the time range lined up with the first column.
    using WndFit::Spot;
    // Looks up a type box by its id. An unknown id yields a spot with no widget, like the
    // captionless fifth row.
    auto box = [&](int id, int x, int y, int w) {
        for (int i = 0; i < kTypeBoxes; ++i)
            if (kTypeBoxIds[i] == id)
                return Spot{&m_chkType[i], x, y, w, 23};
        return Spot{nullptr, x, y, w, 23};
    };
    const QPoint origin(d, 0);
    WndFit::FlowRows({{{&m_lblAll, 14, 77, 120, 28}, {&m_chkAll, 134, 77, 105, 23}},
                      {{&m_lblHuman, 14, 105, 120, 28}, box(1229, 134, 105, 110), box(1217, 244, 105, 130),
                       box(1228, 374, 105, 130), box(1210, 504, 105, 130)},
                      {{&m_lblDevice, 14, 133, 120, 28}, box(1211, 134, 133, 110), box(1213, 244, 133, 130),
                       box(1216, 374, 133, 105)},
                      {{&m_lblMemory, 14, 161, 120, 28}, box(1227, 134, 161, 110), box(1230, 244, 161, 130),
                       box(1212, 374, 161, 105), box(1231, 504, 161, 105)},
                      {{nullptr, 14, 189, 120, 28}, box(1226, 134, 189, 110), box(1215, 244, 189, 130),
                       box(1214, 374, 189, 130)}},
                     5, origin, 10);
    // The All box's x, with the shift taken off again, lines the name and time fields up with the
    // first type column. The second FlowRows call adds the same origin back.
    const int valueX = m_chkAll.x() - d;
    // The channel's name stands in a filled box: its text keeps off the box's edge.
    m_lblKey.setIndent(4);
    WndFit::FlowRows({{{&m_lblName, 14, 21, valueX - 14 - 4, 25}, {&m_lblKey, valueX, 21, 300, 25}},
                      {{&m_lblTime, 14, 49, valueX - 14 - 4, 25}, {&m_dtStart, valueX, 49, 160, 23},
                       {&m_lblTo, valueX + 165, 49, 20, 25}, {&m_dtEnd, valueX + 190, 49, 160, 23}}},
                     2, origin);
    // The result list starts at y 252 and stops 20 short of the bottom, so a page 667 tall gives a
    // list 395 tall.
    m_btnQuery.setGeometry(d + 14, 217, 57, 28);
    const int lw = cw - d - 34;
    m_ctrlResult.setGeometry(d + 14, 252, lw, ch - 272);
}

void CSearchAlarmDlg::BackToPagePlace()
{
    // The geometry check ends the loop in which setGeometry inside a resize or move event raises
    // another event. The page is pulled back only while m_nExtScreen is 0 and it has a parent.
    if (m_nExtScreen == 0 && parentWidget() && geometry() != m_rcPage)
        setGeometry(m_rcPage);
}

void CSearchAlarmDlg::resizeEvent(QResizeEvent*)
{
    if (!m_bInited)
        return;
    BackToPagePlace();
    LayoutControls();
}

void CSearchAlarmDlg::moveEvent(QMoveEvent*)
{
    if (m_bInited)
        BackToPagePlace();
}

void CSearchAlarmDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The page colour is painted first, so any area the background picture leaves uncovered is not
    // left undrawn.
    p.fillRect(rect(), kPageColour);
    m_gdiManager.DrawImageInRect((GetAppFolder() + "Images/Pagebk.jpg").c_str(), rect(), &p);
}

void CSearchAlarmDlg::keyPressEvent(QKeyEvent* e)
{
    // Escape, Return, Enter and Alt+F4 are swallowed, so keys neither close the embedded page nor
    // press a default button; reject() is empty for the same reason.
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter ||
        (e->key() == Qt::Key_F4 && (e->modifiers() & Qt::AltModifier)))
        return;
    CDialog::keyPressEvent(e);
}
