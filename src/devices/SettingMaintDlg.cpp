/*
 * Maintenance page for the devices on the command channel: a checkable list (name, address, state,
 * version), buttons that send restart, reset or time commands or start firmware and configuration
 * transfers to the checked rows, and three storage groups for one chosen device. Commands leave
 * through Send as SYSTEM_CONTROL_MESSAGE strings, and answers come back as mapped window messages
 * that update rows, labels and busy flags. Row state lives in m_rowState, keyed by the address in
 * column 1, so it follows its row through sorting. Transfers set a busy flag and are polled by
 * one-second timers. A format or unmount waits for its answer or for a five-minute timer.
 */
#include "devices/SettingMaintDlg.h"

#include "app/DevInfoRecord.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/devlink/DevLinkMessages.h"
#include "devices/DevLinkEvents.h"
#include "devices/MaintAnswers.h"
#include "platform/AppFolder.h"
#include "platform/Clock.h"
#include "platform/LogText.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "ui/GdipButton.h"
#include "ui/ReportCtrl.h"
#include "ui/ResMsgDlg.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QPainter>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <ctime>

namespace {

constexpr const char* kSysMsg = "SYSTEM_CONTROL_MESSAGE";
// Painted under the background picture and given to the transparent controls, so their text sits
// on the same colour.
const QColor kPageColour(230, 229, 227);
// The check boxes, the device label and the storage labels: their text lies on the picture.
constexpr int kTransparentCtrls[] = {1225, 1303, 1126, 1334, 1342, 1337, 1347, 1340, 1348, 1338, 1339};
// Version re-queries allowed per link id before the page stops asking (traced in OnDispDevInfo).
constexpr int kMaxVersionRetries = 3;
// One polling timer for each transfer kind, dispatched by OnTimer to PollTransfers, and one timer
// for the storage wait.
constexpr UINT_PTR kTimerFirmware = 100, kTimerCnfUpload = 200, kTimerCnfDownload = 300, kTimerStorage = 400;
// 300000 ms is five minutes; when it runs out, OnTimer clears the format and unmount flags even if
// no answer came.
constexpr UINT kStorageWaitMs = 300000;
// The kind chooses the edit, the notices, the timer and the busy flag in the chained conditionals
// below.
enum { KIND_FIRMWARE = 0, KIND_CNF_UPLOAD = 1, KIND_CNF_DOWNLOAD = 2 };

QString S(unsigned id) { return LoadStringW(id); }

// Points at the most recently constructed page; MaintPage returns it.
CSettingMaintDlg* g_pMaintPage = nullptr;

} // namespace

// Each entry holds one storage group's control ids and the name sent in its format or unmount
// request. Entry n is filled from the nth storage answer entry and driven by the buttons made for
// index n.
const CSettingMaintDlg::StorageGroup CSettingMaintDlg::kStorage[3] = {
    {1329, 1332, 1333, 1334, 1342, 1341, 1343, "sd1"},
    {1330, 1335, 1336, 1337, 1347, 1344, 1345, "sd2"},
    {1331, 1338, 1339, 1340, 1348, 1285, 1346, "usb"},
};

// Null once that page has been destroyed, or before any page exists.
CSettingMaintDlg* MaintPage() { return g_pMaintPage; }

CSettingMaintDlg::CSettingMaintDlg(QWidget* pParent) : CDialog(pParent)
{
    setWindowFlags(Qt::Widget);
    g_pMaintPage = this;
    // Each channel message is routed with its wParam and lParam untouched; the handlers decide
    // what the two values mean.
    MapMessage(WM_DEVICE_SYSINFO, [this](WPARAM w, LPARAM l) { return OnDeviceSysInfo(w, l); });
    MapMessage(WM_STORAGE_FORMAT_RESULT, [this](WPARAM w, LPARAM l) { return OnFormatResult(w, l); });
    MapMessage(WM_STORAGE_UNMOUNT_RESULT, [this](WPARAM w, LPARAM l) { return OnUnmountResult(w, l); });
    MapMessage(WM_FILE_TRANSFER_EVENT, [this](WPARAM w, LPARAM l) { return OnFileTransferEvent(w, l); });
    // The page takes the channel's answers from its creation on, shown or not.
    DevLinkEventTargetTable().hMaintPage = GetSafeHwnd();
}

CSettingMaintDlg::~CSettingMaintDlg()
{
    // Both are cleared only while they still point at this page, so the registration of a newer
    // page survives.
    if (g_pMaintPage == this)
        g_pMaintPage = nullptr;
    if (DevLinkEventTargetTable().hMaintPage == GetSafeHwnd())
        DevLinkEventTargetTable().hMaintPage = 0;
    delete m_pMsgDlg;
}

BOOL CSettingMaintDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_pMsgDlg = new CResMsgDlg(this);
    m_pMsgDlg->Create();
    // Each helper gives its control a dialog id, so GetDlgItem and Layout can find it, and keeps
    // it in the map that later code indexes by id.
    auto group = [&](int id, unsigned text) {
        auto* g = new QGroupBox(S(text), this);
        SetDlgCtrlID(g, id);
        m_groups[id] = g;
    };
    auto label = [&](int id, const QString& text) {
        auto* l = new QLabel(text, this);
        SetDlgCtrlID(l, id);
        m_labels[id] = l;
        return l;
    };
    auto button = [&](int id, unsigned caption, int image, std::function<void()> fn) {
        auto* b = new CGdipButton(this);
        SetDlgCtrlID(b, id);
        b->LoadImageFromResource(image, "PNG");
        b->SetCaption(S(caption));
        connect(b, &QPushButton::clicked, this, std::move(fn));
        m_buttons[id] = b;
    };
    auto edit = [&](int id) {
        auto* e = new QLineEdit(this);
        SetDlgCtrlID(e, id);
        return e;
    };
    group(1292, 810);
    group(1293, 811);
    group(1298, 841);
    group(1296, 844);
    // Captions 845, 846 and 847 go to the three storage groups in order.
    for (int i = 0; i < 3; ++i)
        group(kStorage[i].box, 845 + i);
    label(1294, S(812));
    label(1299, S(842));
    label(1300, S(843));
    m_pDevLabel = label(IDC_DEV_LABEL, S(522));
    m_pEditFirmware = edit(IDC_EDIT_FIRMWARE);
    m_pEditCnf = edit(IDC_EDIT_CNF);
    m_pEditSavePath = edit(IDC_EDIT_SAVEPATH);
    button(IDC_BTN_BROWSE_FIRMWARE, 813, 189, [this] {
        QString f = QFileDialog::getOpenFileName(this, QString(), QString(), "File(*.bin);;All Files(*.*)");
        if (!f.isEmpty())
            m_pEditFirmware->setText(f);
    });
    button(IDC_BTN_BROWSE_CNF, 813, 189, [this] {
        QString f = QFileDialog::getOpenFileName(this, QString(), QString(), "File(*.xml);;All Files(*.*)");
        if (!f.isEmpty())
            m_pEditCnf->setText(f);
    });
    button(IDC_BTN_BROWSE_SAVEPATH, 813, 189, [this] {
        QString d = QFileDialog::getExistingDirectory(this, S(776));
        if (!d.isEmpty())
            m_pEditSavePath->setText(d);
    });
    button(IDC_BTN_UPGRADE, 814, 189, [this] { OnBnClickedBtnUpgrade(); });
    button(IDC_BTN_UPLOAD_CNF, 828, 189, [this] { OnBnClickedBtnUploadCnf(); });
    button(IDC_BTN_DOWNLOAD, 829, 189, [this] { OnBnClickedBtnDownload(); });
    button(IDC_BTN_RESTART, 815, 189, [this] { OnBnClickedBtnRestart(); });
    button(IDC_BTN_RESET, 827, 190, [this] { OnBnClickedBtnReset(); });
    button(IDC_BTN_SETTIME, 966, 190, [this] { OnBnClickedBtnSetTime(); });
    // Format and unmount start disabled; only OnDispStorageInfo enables them, from the chosen
    // device's answer.
    for (int i = 0; i < 3; ++i) {
        button(kStorage[i].format, 853, 189, [this, i] { OnBnClickedStorage(i, true); });
        button(kStorage[i].unmount, 854, 189, [this, i] { OnBnClickedStorage(i, false); });
        m_buttons[kStorage[i].format]->setEnabled(false);
        m_buttons[kStorage[i].unmount]->setEnabled(false);
        label(kStorage[i].total, S(848));
        label(kStorage[i].used, S(849));
        label(kStorage[i].free, S(852));
        label(kStorage[i].percent, S(925));
    }
    m_pChkAll = new QCheckBox(S(585), this);
    SetDlgCtrlID(m_pChkAll, IDC_CHK_ALL);
    m_pChkInvert = new QCheckBox(S(586), this);
    SetDlgCtrlID(m_pChkInvert, IDC_CHK_INVERT);
    connect(m_pChkAll, &QCheckBox::clicked, this, [this] { OnBnClickedChkAll(); });
    connect(m_pChkInvert, &QCheckBox::clicked, this, [this] { OnBnClickedChkInvert(); });
    m_pList = new CReportCtrl(this);
    SetDlgCtrlID(m_pList, IDC_LIST);
    // The widths follow the list's real width: made now, taken again once the page is laid out.
    const QString name = S(816), address = S(817), state = S(818), version = S(819);
    m_pList->SetColumnsForWidth([=](int w) {
        // For example, a width of 800 gives the columns 200, 200, 200 and 350.
        return QString("%1,%2;%3,%4;%5,%6;%7,%8")
            .arg(name).arg(w / 4).arg(address).arg(w / 4).arg(state).arg(w / 4).arg(version).arg(w / 4 + 150)
            .toStdString();
    });
    m_pList->ShowGridLines(1);
    m_pList->SetCheckboxStyle(CReportCtrl::RC_CHKBOX_NORMAL);
    // Sorting cannot lose track of a row, because rows are found by their address and never by
    // their position.
    m_pList->m_bSortEnabled = 1;
    // Ids without a control are skipped.
    for (int id : kTransparentCtrls) {
        if (QWidget* c = GetDlgItem(id)) {
            c->setAutoFillBackground(false);
            QPalette pal = c->palette();
            pal.setColor(QPalette::Window, kPageColour);
            c->setPalette(pal);
        }
    }
    // Set before Layout; until then Layout returns at once, so a resize that comes before the
    // controls exist does nothing.
    m_bInited = 1;
    Layout();
    return 1;
}

void CSettingMaintDlg::resizeEvent(QResizeEvent* e)
{
    CDialog::resizeEvent(e);
    Layout();
}

void CSettingMaintDlg::keyPressEvent(QKeyEvent* e)
{
    // Enter and Esc never close the page.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape)
        return;
    CDialog::keyPressEvent(e);
}

void CSettingMaintDlg::paintEvent(QPaintEvent*)
{
    // The page colour stays where the picture cannot be drawn.
    QPainter p(this);
    p.fillRect(rect(), kPageColour);
    // The picture is drawn over the fill, so the fill shows only where the picture is not drawn.
    m_gdiManager.DrawImageInRect((GetAppFolder() + "Images/Pagebk.jpg").c_str(), rect(), &p);
}

void CSettingMaintDlg::Layout()
{
    if (!m_bInited)
        return;
    const int W = width();
    auto place = [&](int id, int x, int y, int w, int h) {
        if (QWidget* c = GetDlgItem(id))
            c->setGeometry(x, y, w, h);
    };
    // Only the outer group, the list and the section boxes stretch with the width W; the rows
    // inside keep fixed x positions.
    place(1292, 5, 10, W - 10, 480);
    place(IDC_CHK_ALL, 20, 23, 50, 30);
    place(IDC_CHK_INVERT, 75, 23, 50, 30);
    place(IDC_LIST, 20, 60, W - 40, 200);
    place(1293, 10, 270, W - 20, 60);
    place(1298, 10, 340, W - 20, 80);
    const int rows[3][4] = {{1294, IDC_EDIT_FIRMWARE, IDC_BTN_BROWSE_FIRMWARE, IDC_BTN_UPGRADE},
                            {1299, IDC_EDIT_CNF, IDC_BTN_BROWSE_CNF, IDC_BTN_UPLOAD_CNF},
                            {1300, IDC_EDIT_SAVEPATH, IDC_BTN_BROWSE_SAVEPATH, IDC_BTN_DOWNLOAD}};
    // The y positions of the firmware, configuration and save-folder rows.
    const int ys[3] = {290, 360, 390};
    for (int r = 0; r < 3; ++r) {
        place(rows[r][0], 20, ys[r], 90, 23);
        place(rows[r][1], 115, ys[r], 500, 23);
        place(rows[r][2], 618, ys[r], 48, 23);
        place(rows[r][3], 669, ys[r], 48, 23);
    }
    place(1296, 10, 430, W - 20, 50);
    place(IDC_BTN_RESTART, 20, 445, 48, 28);
    place(IDC_BTN_RESET, 70, 445, 80, 28);
    place(IDC_BTN_SETTIME, 152, 445, 80, 28);
    place(IDC_DEV_LABEL, 10, 495, 500, 20);
    for (int i = 0; i < 3; ++i) {
        // The three storage groups sit at x = 10, 220 and 430, each 200 wide.
        const int x = 10 + 210 * i;
        place(kStorage[i].box, x, 515, 200, 150);
        place(kStorage[i].total, x + 5, 530, 180, 22);
        place(kStorage[i].used, x + 5, 555, 120, 22);
        place(kStorage[i].free, x + 5, 580, 120, 22);
        place(kStorage[i].percent, x + 5, 605, 120, 22);
        place(kStorage[i].format, x + 30, 630, 50, 22);
        place(kStorage[i].unmount, x + 105, 630, 50, 22);
    }
}

// ---- helpers ----

void CSettingMaintDlg::Notice(unsigned id)
{
    // A set m_fnNotice takes the message instead of the result dialog; with neither, the notice is
    // dropped.
    if (m_fnNotice)
        m_fnNotice(S(id));
    else if (m_pMsgDlg)
        m_pMsgDlg->ShowMsg(S(id), RESMSG_NOTICE);
}

int CSettingMaintDlg::Ask(unsigned id, int kind)
{
    // A set m_fnAsk replaces the message box; callers compare the result with IDYES or IDOK.
    if (m_fnAsk)
        return m_fnAsk(S(id), kind);
    return ShowMessageBox(this, S(id), QString::fromStdString(g_strTitle), kind);
}

void CSettingMaintDlg::Send(const DevInfoRecord& dev, int code, const std::string& text)
{
    // With no controller nothing is sent, and the caller is not told.
    if (dev.DevLinkCtrl)
        dev.DevLinkCtrl->WriteAUXStringEx(dev.lDevLinkId, kSysMsg, code, 0, text.c_str());
}

int CSettingMaintDlg::FindRowByAddress(const QString& address) const
{
    // A linear search of column 1 that returns the first matching row, or -1.
    for (int r = 0; r < m_pList->GetItemCount(); ++r)
        if (m_pList->GetItemText(r, 1) == address)
            return r;
    return -1;
}

DevInfoRecord* CSettingMaintDlg::RecordOfRow(int row) const
{
    // Returns the first record with the row's address, online or not, or null once that record has
    // gone.
    const std::string addr = m_pList->GetItemText(row, 1).toStdString();
    for (DevInfoRecord& r : g_lstDevInfo)
        if (addr == r.IPAddr)
            return &r;
    return nullptr;
}

DevInfoRecord* CSettingMaintDlg::SelectedDevice() const
{
    // A link id of 0 or less means no device is chosen. Both the id and the address must match, so
    // a record that now has another address under the same id is not taken.
    if (m_nSelDevLinkId <= 0)
        return nullptr;
    for (DevInfoRecord& r : g_lstDevInfo)
        if (r.lDevLinkId == m_nSelDevLinkId && m_strSelAddr == r.IPAddr)
            return &r;
    return nullptr;
}

MaintRowState CSettingMaintDlg::RowState(int row) const
{
    // A row that never got a state reads as None.
    auto it = m_rowState.find(m_pList->GetItemText(row, 1).toStdString());
    return it == m_rowState.end() ? MaintRowState::None : it->second;
}

void CSettingMaintDlg::SetRowState(int row, MaintRowState state, int percent)
{
    // The state is stored before the text is built. The running states show a plain text for a
    // negative percent; for 42 they show the progress text followed by "(42%)".
    m_rowState[m_pList->GetItemText(row, 1).toStdString()] = state;
    QString text;
    auto progress = [&](unsigned id) { return QString("%1(%2%)").arg(S(id)).arg(percent); };
    switch (state) {
    case MaintRowState::None: break;
    case MaintRowState::Rebooting: text = S(923); break;
    case MaintRowState::FwUploading: text = percent < 0 ? S(823) : progress(824); break;
    case MaintRowState::Upgrading: text = S(825); break;
    case MaintRowState::FwUploadFailed: text = S(826); break;
    case MaintRowState::UpgradeFailed: text = S(868); break;
    case MaintRowState::CnfUploading: text = percent < 0 ? S(832) : progress(833); break;
    case MaintRowState::CnfUploaded: text = S(834); break;
    case MaintRowState::CnfUploadFailed: text = S(835); break;
    case MaintRowState::CnfDownloading: text = percent < 0 ? S(836) : progress(837); break;
    case MaintRowState::CnfDownloaded: text = S(838); break;
    case MaintRowState::CnfDownloadFailed: text = S(839); break;
    }
    m_pList->SetCellText(row, 2, text);
}

// The value is the UTC offset in minutes plus 720: UTC+8 (480) gives 1200, UTC-5 (-300) gives 420,
// UTC gives 720.
int CSettingMaintDlg::TimeZoneValue(int offsetEastMinutes) { return 720 + offsetEastMinutes; }

QString CSettingMaintDlg::DownloadPath(const QString& folder, const char* szDevName)
{
    // The device name becomes a plain file name: no separators, no "..", nothing hidden.
    QString name = QString::fromUtf8(szDevName ? szDevName : "");
    // For example, "cam/1:a" becomes "cam_1_a.xml", "..x" becomes "__x.xml", and an empty name
    // becomes "device.xml".
    for (QChar& c : name)
        if (c == '/' || c == '\\' || c == ':' || c.unicode() < 0x20)
            c = '_';
    while (name.startsWith('.'))
        name[0] = '_';
    if (name.isEmpty())
        name = "device";
    return QDir(folder).filePath(name + ".xml");
}

// ---- device list ----

LRESULT CSettingMaintDlg::OnDeviceSysInfo(WPARAM w, LPARAM l)
{
    // Answer codes 1012 (version) and 1014 (storage) carry a block; the other codes carry the link
    // id in lParam.
    if (w == 1012 || w == 1014) {
        auto* b = reinterpret_cast<AuxResponseBlock*>(l);
        if (!b)
            return 0;
        if (w == 1012)
            OnDispDevInfo(b->lDevLinkId, b->pszText);
        else
            OnDispStorageInfo(b->lDevLinkId, b->pszText);
        return 0;   // the message frees the block
    }
    // Code 1002 sends the restart command again to every row of that device.
    if (w == 1002)
        OnRestartDev(static_cast<int>(l));
    else if (w == SYSINFO_UPGRADE_FAILED)
        OnUpgradeFailed(static_cast<int>(l));
    return 0;
}

void CSettingMaintDlg::OnDispDevInfo(int lDevLinkId, const char* text)
{
    DevInfoRecord* dev = nullptr;
    // Only online records count, and the first one with the link id is taken.
    for (DevInfoRecord& r : g_lstDevInfo)
        if (r.Online != 0 && r.lDevLinkId == lDevLinkId) {
            dev = &r;
            break;
        }
    if (!dev)
        return;
    const QString addr = QString::fromUtf8(dev->IPAddr);
    int row = FindRowByAddress(addr);
    // A device seen for the first time is inserted at the top with an empty state.
    if (row < 0) {
        row = m_pList->InsertRow(0, QString::fromUtf8(dev->DevName));
        m_pList->SetCellText(row, 1, addr);
        m_pList->SetCellText(row, 2, QString());
        m_rowState[dev->IPAddr] = MaintRowState::None;
    } else if (RowState(row) == MaintRowState::Rebooting) {
        SetRowState(row, MaintRowState::None);   // the device is back
    }
    std::string version;
    const char* why = "";
    bool again = false;
    switch (ReadMaintVersionAnswer(text, version, &why)) {
    case MaintAnswerKind::Unreadable:
        // Logged once for a run of unreadable answers, and only its start: a device that keeps
        // sending megabytes does not fill the log.
        if (m_versionRetries[lDevLinkId] == 0)
            WriteLog(6, "CSettingMaintDlg::OnDispDevInfo: Parse system version info file failed. ResStr=%s (%s)",
                     LogExcerpt(text ? text : "").c_str(), why);
        again = true;
        break;
    case MaintAnswerKind::Response:
        m_pList->SetCellText(row, 3, QString::fromStdString(version));
        // An empty version counts as no answer and is asked for again.
        again = version.empty();
        break;
    // An answer with another root is neither shown nor retried, and it clears the counter.
    case MaintAnswerKind::OtherRoot:
        break;
    }
    // Any answer that needs no retry clears the count, so the next run of failures starts from
    // zero.
    if (!again) {
        m_versionRetries.erase(lDevLinkId);
        return;
    }
    // Asked again, but not forever: a device that never says its version is left alone.
    if (++m_versionRetries[lDevLinkId] > kMaxVersionRetries) {
        WriteLog(6, "CSettingMaintDlg::OnDispDevInfo(): DevName=%s, no file system version after %d queries.", dev->DevName,
                 kMaxVersionRetries);
        return;
    }
    WriteLog(6, "CSettingMaintDlg::OnDispDevInfo(): DevName=%s, get the file system version is empty, try again.", dev->DevName);
    // The counter goes 1, 2 and 3 with three re-queries; the fourth failure makes it 4 and stops.
    // It stays above the limit until an answer clears it, so later failures are neither logged as
    // unreadable nor asked again.
    Send(*dev, 1012, "");
}

void CSettingMaintDlg::RemoveDeviceRow(const char* szIPAddr)
{
    if (!szIPAddr)
        return;
    const int row = FindRowByAddress(QString::fromUtf8(szIPAddr));
    if (row >= 0) {
        const MaintRowState st = RowState(row);
        // A removed row that held a busy flag gives it back, so later transfers are not refused
        // because of it.
        if (st == MaintRowState::Upgrading)
            m_bUpgrading = 0;
        if (st == MaintRowState::CnfUploaded)
            m_bUploadingCnf = 0;
        m_pList->DeleteRow(row);
        m_rowState.erase(szIPAddr);
    }
    // The chosen device is forgotten when its record has gone.
    if (m_nSelDevLinkId > 0 && !SelectedDevice()) {
        m_nSelDevLinkId = 0;
        m_strSelAddr.clear();
    }
}

void CSettingMaintDlg::RenameDeviceRow(const DevInfoRecord* pDev)
{
    if (!pDev)
        return;
    const int row = FindRowByAddress(QString::fromUtf8(pDev->IPAddr));
    // Only the name cell changes; the row is found by its address.
    if (row >= 0)
        m_pList->SetCellText(row, 0, QString::fromUtf8(pDev->DevName));
}

void CSettingMaintDlg::OnBnClickedChkAll()
{
    // All and Invert exclude each other: clicking one clears the other.
    m_pChkInvert->setChecked(false);
    for (int r = 0; r < m_pList->GetItemCount(); ++r)
        m_pList->SetRowCheck(r, m_pChkAll->isChecked());
}

void CSettingMaintDlg::OnBnClickedChkInvert()
{
    m_pChkAll->setChecked(false);
    // Unticking Invert leaves the rows as they are; each tick flips every row's check.
    if (!m_pChkInvert->isChecked())
        return;
    for (int r = 0; r < m_pList->GetItemCount(); ++r)
        m_pList->SetRowCheck(r, !m_pList->GetCheck(r));
}

// ---- choosing a device and its storage ----

void CSettingMaintDlg::SetDeviceLabel(const QString& suffix)
{
    DevInfoRecord* dev = SelectedDevice();
    // The label reads as the text of string 521, a colon and the device name; while a format or
    // unmount is pending, three spaces and the pending text follow.
    QString t = QString("%1:%2").arg(S(521), QString::fromUtf8(dev ? dev->DevName : ""));
    if (!suffix.isEmpty())
        t += "   " + suffix;
    m_pDevLabel->setText(t);
}

void CSettingMaintDlg::ResetStorageLabels()
{
    for (const StorageGroup& g : kStorage) {
        // The labels go back to captions only, and the buttons stay disabled until the storage
        // answer arrives.
        m_labels[g.total]->setText(S(848) + " :");
        m_labels[g.used]->setText(S(849) + " :");
        m_labels[g.free]->setText(S(852) + " :");
        m_labels[g.percent]->setText(S(925) + " :");
        m_buttons[g.format]->setEnabled(false);
        m_buttons[g.unmount]->setEnabled(false);
    }
}

void CSettingMaintDlg::SelectDevice(DevInfoRecord* pDev)
{
    if (!pDev)
        return;
    // An offline device is not chosen: the earlier choice stays and notice 821 is shown.
    if (pDev->Online == 0) {
        Notice(821);
        return;
    }
    m_nSelDevLinkId = pDev->lDevLinkId;
    m_strSelAddr = pDev->IPAddr;
    // The version is always asked for. While a format or unmount is pending, the storage query and
    // the label reset are skipped, so the pending label and the disabled buttons stay.
    Send(*pDev, 1012, "");
    if (m_bFormatting || m_bUnmounting)
        return;
    Send(*pDev, 1014, "");
    SetDeviceLabel();
    ResetStorageLabels();
    update();
}

void CSettingMaintDlg::OnDispStorageInfo(int lDevLinkId, const char* text)
{
    // Answers from any device other than the chosen one are logged and dropped.
    if (lDevLinkId != m_nSelDevLinkId || !SelectedDevice()) {
        WriteLog(6, "CSettingMaintDlg::OnDispStorageInfo: storage answer of device %d, not the chosen one: %s", lDevLinkId,
                 LogExcerpt(text ? text : "").c_str());
        return;
    }
    std::vector<MaintStorageEntry> entries;
    const MaintAnswerKind kind = ReadMaintStorageAnswer(text, entries);
    if (kind == MaintAnswerKind::Unreadable) {
        WriteLog(6, "Parse remote rec file failed.");
        return;
    }
    // An answer with another root is ignored without a log line.
    if (kind != MaintAnswerKind::Response)
        return;
    for (size_t n = 0; n < entries.size(); ++n) {
        const StorageGroup& g = kStorage[n];
        const MaintStorageEntry& e = entries[n];
        // A group is mounted when its mounted field parses to 1 or more; text that is not a number
        // parses to 0. Format is enabled when the group is mounted or has a nonzero total, unmount
        // only when it is mounted.
        const bool isMounted = std::atoi(e.mounted.c_str()) >= 1;
        QString t = QString("%1 : %2(MB)").arg(S(848), QString::fromStdString(e.total));
        if (!isMounted)
            t += S(924);
        m_labels[g.total]->setText(t);
        m_labels[g.used]->setText(QString("%1 : %2(MB)").arg(S(849), QString::fromStdString(e.used)));
        m_labels[g.free]->setText(QString("%1 : %2(MB)").arg(S(852), QString::fromStdString(e.free)));
        m_labels[g.percent]->setText(QString("%1 : %2%").arg(S(925), QString::fromStdString(e.percent)));
        m_buttons[g.format]->setEnabled(isMounted || std::atoi(e.total.c_str()) != 0);
        m_buttons[g.unmount]->setEnabled(isMounted);
    }
    update();
}

void CSettingMaintDlg::OnBnClickedStorage(int group, bool format)
{
    DevInfoRecord* dev = SelectedDevice();
    // The group is 0..2, the index of its entry in kStorage.
    if (!dev || group < 0 || group > 2)
        return;
    // Confirmation text 928 is used for a format and 927 for an unmount.
    if (Ask(format ? 928 : 927, MB_YESNO) != IDYES)
        return;
    const int n = group + 1;
    const char* what = kStorage[group].devName;
    if (format)
        WriteLog(6, "CSettingMaintDlg::OnBnClickedBtnSd%dFormat: DevName=%s, begin format sd%d card.", n, dev->DevName, n);
    else
        WriteLog(6, "CSettingMaintDlg::OnBnClickedBtnSd%dUninstall: DevName=%s, begin unmount sd%d card.", n, dev->DevName, n);
    // Group 1 sends, for example, <REQUEST_PARAM DevName = "sd2" /> with code 1017 for a format or
    // 1018 for an unmount.
    Send(*dev, format ? 1017 : 1018, std::string("<REQUEST_PARAM DevName = \"") + what + "\" />");
    SetDeviceLabel(S(format ? 933 : 934));
    (format ? m_bFormatting : m_bUnmounting) = 1;
    for (const StorageGroup& g : kStorage) {
        m_buttons[g.format]->setEnabled(false);
        m_buttons[g.unmount]->setEnabled(false);
    }
    SetTimer(kTimerStorage, kStorageWaitMs);
}

void CSettingMaintDlg::StorageAnswered(int lDevLinkId, int result, bool format)
{
    DevInfoRecord* dev = SelectedDevice();
    // An answer for another device is dropped, and the pending flag stays set until the timer
    // clears it.
    if (!dev || lDevLinkId != m_nSelDevLinkId) {
        WriteLog(6, "CSettingMaintDlg: %s answer %d of device %d, not the chosen one.", format ? "format" : "unmount", result,
                 lDevLinkId);
        return;
    }
    // Storage is asked for again, so the labels and buttons show the state after the operation.
    Send(*dev, 1014, "");
    SetDeviceLabel();
    // A result of 0 picks the success notice (929 for a format, 930 for an unmount); any other
    // result picks 931 or 932.
    Notice(format ? (result == 0 ? 929 : 931) : (result == 0 ? 930 : 932));
    (format ? m_bFormatting : m_bUnmounting) = 0;
}

LRESULT CSettingMaintDlg::OnFormatResult(WPARAM w, LPARAM l)
{
    // wParam carries the result and lParam the link id.
    StorageAnswered(static_cast<int>(l), static_cast<int>(w), true);
    return 0;
}

LRESULT CSettingMaintDlg::OnUnmountResult(WPARAM w, LPARAM l)
{
    StorageAnswered(static_cast<int>(l), static_cast<int>(w), false);
    return 0;
}

// ---- commands to the checked devices ----

bool CSettingMaintDlg::TransferBusy(bool forCommands)
{
    // Checked in order: upgrade, configuration upload, then download. During an upgrade, commands
    // get notice 823 and transfers get 825.
    if (m_bUpgrading)
        Notice(forCommands ? 823 : 825);
    else if (m_bUploadingCnf)
        Notice(832);
    else if (m_bDownloadingCnf)
        Notice(836);
    else
        return false;
    return true;
}

int CSettingMaintDlg::ForCheckedDevices(const std::function<bool(int, DevInfoRecord&)>& fn)
{
    // Counts the checked rows that have a record, including the row whose callback returned false
    // and stopped the loop.
    int n = 0;
    for (int r = 0; r < m_pList->GetItemCount(); ++r) {
        if (!m_pList->GetCheck(r))
            continue;
        DevInfoRecord* dev = RecordOfRow(r);
        if (!dev)
            continue;
        ++n;
        if (!fn(r, *dev))
            break;
    }
    return n;
}

void CSettingMaintDlg::OnBnClickedBtnRestart()
{
    if (TransferBusy(true))
        return;
    const int sent = ForCheckedDevices([this](int r, DevInfoRecord& dev) {
        WriteLog(6, "CSettingMaintDlg::OnBnClickedBtnRestart: DevName=%s, begin restart device.", dev.DevName);
        // Command 1007 is sent and the row shows Rebooting until the device's next version answer
        // sets it back to None.
        Send(dev, 1007, "");
        SetRowState(r, MaintRowState::Rebooting);
        return true;
    });
    // Notice 922 is shown when no checked row has a record.
    if (!sent)
        Notice(922);
}

void CSettingMaintDlg::OnBnClickedBtnReset()
{
    if (TransferBusy(true))
        return;
    const int sent = ForCheckedDevices([this](int, DevInfoRecord& dev) {
        WriteLog(6, "CSettingMaintDlg::OnBnClickedBtnReset: DevName=%s, begin restore device.", dev.DevName);
        // Command 1002 is sent; the row's state is left as it is.
        Send(dev, 1002, "");
        return true;
    });
    if (!sent)
        Notice(922);
}

void CSettingMaintDlg::OnBnClickedBtnSetTime()
{
    if (Ask(968, MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK)
        return;
    // When m_fnMainClosing reports true, nothing is sent.
    if (m_fnMainClosing && m_fnMainClosing())
        return;
    WriteLog(6, "CSettingMaintDlg::OnBnClickedBtnSetTime(): Begin...");
    bool any = false;
    // This only looks for a checked row. A checked row without a record passes here, and then
    // ForCheckedDevices counts 0 and notice 922 is shown.
    for (int r = 0; r < m_pList->GetItemCount() && !any; ++r)
        any = m_pList->GetCheck(r);
    if (!any) {
        Notice(922);
        return;
    }
    if (TransferBusy(true))
        return;
    const time_t now = static_cast<time_t>(Clock::WallSeconds());
    struct tm lt {};
    localtime_r(&now, &lt);
    // The standard-time offset: the current offset less an hour while daylight saving is on.
    const int offset = static_cast<int>(lt.tm_gmtoff / 60) - (lt.tm_isdst > 0 ? 60 : 0);
    char text[160];
    // Local time is sent as YYYYMMDD HH:MM:SS. Under a +2 h summer offset with daylight saving on,
    // the offset is 120 - 60 = 60 minutes, so the zone is 780.
    std::snprintf(text, sizeof text, "<REQUEST_PARAM  Time=\"%04d%02d%02d %02d:%02d:%02d\"  TimeZone=\"%d\" />", lt.tm_year + 1900,
                  lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, TimeZoneValue(offset));
    WriteLog(6, "CSettingMaintDlg::OnBnClickedBtnSetTime() strTime = %s.", text);
    // Every checked device gets the same text; notice 967 follows when at least one was sent.
    const int sent = ForCheckedDevices([this, &text](int, DevInfoRecord& dev) {
        WriteLog(6, "CSettingMaintDlg::OnBnClickedBtnSetTime(): DevName=%s, Time=%s", dev.DevName, text);
        Send(dev, 1005, text);
        return true;
    });
    Notice(sent ? 967 : 922);
    WriteLog(6, "CSettingMaintDlg::OnBnClickedBtnSetTime(): End.");
}

void CSettingMaintDlg::OnRestartDev(int lDevLinkId)
{
    // Every row whose record has this link id is restarted, not only the first.
    for (int r = 0; r < m_pList->GetItemCount(); ++r) {
        DevInfoRecord* dev = RecordOfRow(r);
        if (!dev || dev->lDevLinkId != lDevLinkId)
            continue;
        WriteLog(6, "CSettingMaintDlg::OnRestartDev: DevName=%s, begin restart device.", dev->DevName);
        Send(*dev, 1007, "");
        SetRowState(r, MaintRowState::Rebooting);
    }
}

// ---- file transfers ----

void CSettingMaintDlg::OnBnClickedBtnUpgrade() { StartTransfers(KIND_FIRMWARE); }
void CSettingMaintDlg::OnBnClickedBtnUploadCnf() { StartTransfers(KIND_CNF_UPLOAD); }
void CSettingMaintDlg::OnBnClickedBtnDownload() { StartTransfers(KIND_CNF_DOWNLOAD); }

void CSettingMaintDlg::StartTransfers(int kind)
{
    // The kind picks the firmware file, the configuration file or the save folder.
    QLineEdit* edit = kind == KIND_FIRMWARE ? m_pEditFirmware : kind == KIND_CNF_UPLOAD ? m_pEditCnf : m_pEditSavePath;
    const QString path = edit->text();
    if (path.isEmpty()) {
        // The empty-path notices are 822, 830 and 831 in kind order.
        Notice(kind == KIND_FIRMWARE ? 822 : kind == KIND_CNF_UPLOAD ? 830 : 831);
        return;
    }
    if (TransferBusy(false))
        return;
    // All polling timers stop first, so only the kind started below is polled.
    KillTimer(kTimerFirmware);
    KillTimer(kTimerCnfUpload);
    KillTimer(kTimerCnfDownload);
    int started = 0;
    bool refused = false;
    for (int r = 0; r < m_pList->GetItemCount(); ++r) {
        if (!m_pList->GetCheck(r))
            continue;
        DevInfoRecord* dev = RecordOfRow(r);
        if (!dev)
            continue;
        if (kind == KIND_CNF_DOWNLOAD) {
            WriteLog(6, "CSettingMaintDlg::OnBnClickedBtnDownload: DevName=%s, begin download config file.", dev->DevName);
            const QString local = DownloadPath(path, dev->DevName);
            // The device file is copied into the cleaned per-device file in the chosen folder. The
            // row is marked as downloading whether or not a controller exists.
            if (dev->DevLinkCtrl)
                dev->DevLinkCtrl->DevLinkDownloadFile(dev->lDevLinkId, 0, "/mnt/nand/config.xml", local.toUtf8().constData());
            SetRowState(r, MaintRowState::CnfDownloading);
            ++started;
            continue;
        }
        const bool fw = kind == KIND_FIRMWARE;
        if (fw)
            WriteLog(6, "CSettingMaintDlg::OnBnClickedBtnUpgrade: DevName=%s, begin upload upgrade file.", dev->DevName);
        else
            WriteLog(6, "CSettingMaintDlg::OnBnClickedBtnUploadCnf(): DevName=%s, begin upload config file.", dev->DevName);
        // Type 1 uploads firmware and 0 a configuration; a record without a controller counts as a
        // refusal with -1.
        const int ret = dev->DevLinkCtrl ? dev->DevLinkCtrl->DevLinkUploadFile(dev->lDevLinkId, fw ? 1 : 0, path.toUtf8().constData()) : -1;
        if (ret != 0) {
            Notice(965);
            if (fw)
                WriteLog(6, "CSettingMaintDlg: Upload file failed. ret=%d", ret);
            else
                WriteLog(6, "CSettingMaintDlg::OnBnClickedBtnUploadCnf(): Upload config file failed. ret=%d", ret);
            refused = true;
            break;   // the rows already started keep the flag and the timer below
        }
        SetRowState(r, fw ? MaintRowState::FwUploading : MaintRowState::CnfUploading);
        ++started;
    }
    // Notice 922 appears only when no checked row had a record; a refusal has already shown 965.
    if (!started) {
        if (!refused)
            Notice(922);
        return;
    }
    // Only when at least one row started are the busy flag and the one-second polling timer set.
    const UINT_PTR timer = kind == KIND_FIRMWARE ? kTimerFirmware : kind == KIND_CNF_UPLOAD ? kTimerCnfUpload : kTimerCnfDownload;
    (kind == KIND_FIRMWARE ? m_bUpgrading : kind == KIND_CNF_UPLOAD ? m_bUploadingCnf : m_bDownloadingCnf) = 1;
    SetTimer(timer, 1000);
}

// One row's transfer progress p (100 done, 0..99 running, -1 failed, other: no answer yet) as its
// state; true while the row still needs polling. A finished firmware upload goes on as an upgrade.
bool CSettingMaintDlg::ApplyProgress(int r, int p, MaintRowState running, MaintRowState done, MaintRowState failed)
{
    // For example, 100 marks the row done (and a firmware row keeps polling as Upgrading), 42
    // shows 42% and keeps polling, -1 marks failure, and -2 changes nothing and stops counting the
    // row as busy.
    if (p == 100) {
        SetRowState(r, done);
        return done == MaintRowState::Upgrading;
    }
    if (p >= 0) {
        SetRowState(r, running, p);
        return true;
    }
    if (p == -1)
        SetRowState(r, failed);
    return false;
}

// Each row in this kind's state is polled. Afterwards the busy flag says whether any row still
// needs polling, so TransferBusy frees the page once every row has finished. Upgrading rows keep
// the firmware flag set.
void CSettingMaintDlg::PollTransfers(int kind)
{
    int busy = 0;
    for (int r = 0; r < m_pList->GetItemCount(); ++r) {
        DevInfoRecord* dev = RecordOfRow(r);
        if (!dev)
            continue;
        const MaintRowState st = RowState(r);
        CDevLinkCtrl* ctrl = dev->DevLinkCtrl;
        bool rowBusy = false;
        if (kind == KIND_FIRMWARE && st == MaintRowState::Upgrading)
            rowBusy = true;   // the upload is done; the device is upgrading
        else if (kind == KIND_FIRMWARE && st == MaintRowState::FwUploading && ctrl)
            rowBusy = ApplyProgress(r, ctrl->DevLinkUploadProgress(dev->lDevLinkId), MaintRowState::FwUploading,
                                    MaintRowState::Upgrading, MaintRowState::FwUploadFailed);
        else if (kind == KIND_CNF_UPLOAD && st == MaintRowState::CnfUploading && ctrl)
            rowBusy = ApplyProgress(r, ctrl->DevLinkUploadProgress(dev->lDevLinkId), MaintRowState::CnfUploading,
                                    MaintRowState::CnfUploaded, MaintRowState::CnfUploadFailed);
        else if (kind == KIND_CNF_DOWNLOAD && st == MaintRowState::CnfDownloading && ctrl)
            rowBusy = ApplyProgress(r, ctrl->DevLinkDownloadProgress(dev->lDevLinkId), MaintRowState::CnfDownloading,
                                    MaintRowState::CnfDownloaded, MaintRowState::CnfDownloadFailed);
        if (rowBusy)
            busy = 1;
    }
    (kind == KIND_FIRMWARE ? m_bUpgrading : kind == KIND_CNF_UPLOAD ? m_bUploadingCnf : m_bDownloadingCnf) = busy;
}

void CSettingMaintDlg::OnTimer(UINT_PTR id)
{
    switch (id) {
    case kTimerFirmware: PollTransfers(KIND_FIRMWARE); break;
    case kTimerCnfUpload: PollTransfers(KIND_CNF_UPLOAD); break;
    case kTimerCnfDownload: PollTransfers(KIND_CNF_DOWNLOAD); break;
    case kTimerStorage:
        // When the storage wait is over, both flags are cleared and storage is asked for again,
        // even without an answer.
        KillTimer(kTimerStorage);
        m_bFormatting = 0;
        m_bUnmounting = 0;
        if (DevInfoRecord* dev = SelectedDevice()) {
            Send(*dev, 1014, "");
            SetDeviceLabel();
        }
        break;
    default: break;
    }
}

LRESULT CSettingMaintDlg::OnFileTransferEvent(WPARAM w, LPARAM l)
{
    // wParam carries the link id and lParam the status; a row matches when a record has both its
    // address and this id.
    const int id = static_cast<int>(w);
    for (int r = 0; r < m_pList->GetItemCount(); ++r) {
        const std::string addr = m_pList->GetItemText(r, 1).toStdString();
        bool match = false;
        for (const DevInfoRecord& rec : g_lstDevInfo)
            match = match || (addr == rec.IPAddr && rec.lDevLinkId == id);
        if (!match)
            continue;
        const MaintRowState st = RowState(r);
        if (l == DEVLINK_STATUS_UPLOAD_FAILED && (st == MaintRowState::FwUploading || st == MaintRowState::CnfUploading))
            SetRowState(r, MaintRowState::FwUploadFailed);
        else if (l == DEVLINK_STATUS_DOWNLOAD_FAILED && m_bDownloadingCnf && st == MaintRowState::CnfDownloading)
            SetRowState(r, MaintRowState::CnfDownloadFailed);
    }
    return 0;
}

void CSettingMaintDlg::OnUpgradeFailed(int lDevLinkId)
{
    // The first record with this link id is used; m_bUpgrading is cleared even when that record
    // has no row.
    for (const DevInfoRecord& rec : g_lstDevInfo) {
        if (rec.lDevLinkId != lDevLinkId)
            continue;
        const int row = FindRowByAddress(QString::fromUtf8(rec.IPAddr));
        if (row >= 0)
            SetRowState(row, MaintRowState::UpgradeFailed);
        m_bUpgrading = 0;
        return;
    }
}
