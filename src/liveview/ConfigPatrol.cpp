/*
 * Keeps the patrol settings page: a tab bar switches between window lists for four screens, chosen
 * by radio buttons, and a list of the g_lstDevInfo devices whose DevType is 2 or 5. Choosing a
 * name in the left list sets m_szCurName, and AddRowsOf fills the report from the matching entry
 * of m_lstPatrolInfo, which OnInitDialog loads once. Add and Modify hand the report control to
 * CAddPatrolDlg, Delete removes report rows, and Save passes the current name, the tab index and
 * the report's rows to SavePatrolTarget. Programmatic tab and list changes run under
 * QSignalBlocker, so OnTabChanged and OnSelchangeList do not fire halfway through a rebuild.
 */
#include "liveview/ConfigPatrol.h"

#include "app/DevInfoRecord.h"
#include "app/Settings.h"
#include "app/Log.h"
#include "app/XmlFieldTable.h"
#include "liveview/AddPatrolDlg.h"
#include "liveview/LiveViewHooks.h"
#include "platform/StringTable.h"
#include "ui/ReportCtrl.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>

namespace {
// Each screen's list holds this many window entries, named by PatrolTargetName for window numbers
// 1 through 64.
constexpr int kWindows = 64;
}

CConfigPatrol::CConfigPatrol(QWidget* pParent) : CDialog(pParent)
{
    // Qt::Widget makes the dialog sit inside its parent as a page instead of opening as its own
    // top-level window.
    setWindowFlags(Qt::Widget);
    resize(740, 400);
    m_pTab = new QTabBar(this);
    SetDlgCtrlID(m_pTab, IDC_TAB);
    m_pTab->setGeometry(10, 4, 300, 26);
    m_pTab->setExpanding(false);
    m_pLabel = new QLabel(this);
    SetDlgCtrlID(m_pLabel, IDC_LABEL);
    m_pLabel->setGeometry(10, 34, 170, 18);
    const int radioIds[4] = {IDC_SCREEN, IDC_SCREEN_EX1, IDC_SCREEN_EX2, IDC_SCREEN_EX3};
    for (int i = 0; i < 4; ++i) {
        m_pRadio[i] = new QRadioButton(this);
        SetDlgCtrlID(m_pRadio[i], radioIds[i]);
        // This lays the radios out in a 2x2 grid: i=0 goes to (10,54), i=1 to (95,54), i=2 to
        // (10,74) and i=3 to (95,74).
        m_pRadio[i]->setGeometry(10 + 85 * (i % 2), 54 + 20 * (i / 2), 85, 18);
        // The lambda captures i, so each radio passes its own screen index, 0 through 3, to
        // OnScreenRadio.
        QObject::connect(m_pRadio[i], &QRadioButton::clicked, this, [this, i]() { OnScreenRadio(i); });
    }
    m_pList = new QListWidget(this);
    SetDlgCtrlID(m_pList, IDC_LIST);
    m_pList->setGeometry(10, 98, 170, 250);
    m_pReport = new CReportCtrl(this);
    SetDlgCtrlID(m_pReport, IDC_REPORT);
    m_pReport->setGeometry(190, 34, 540, 314);
    m_pBtnAdd = new QPushButton(this);
    SetDlgCtrlID(m_pBtnAdd, IDC_ADD);
    m_pBtnDelete = new QPushButton(this);
    SetDlgCtrlID(m_pBtnDelete, IDC_DELETE);
    m_pBtnModify = new QPushButton(this);
    SetDlgCtrlID(m_pBtnModify, IDC_MODIFY);
    m_pBtnSave = new QPushButton(this);
    SetDlgCtrlID(m_pBtnSave, IDC_SAVE);
    int x = 370;
    // The four buttons sit in one row at x = 370, 460, 550 and 640, each 80 wide with 10 px
    // between them; autoDefault is off so Enter does not press one of them.
    for (QPushButton* b : {m_pBtnAdd, m_pBtnDelete, m_pBtnModify, m_pBtnSave}) {
        b->setGeometry(x, 360, 80, 26);
        b->setAutoDefault(false);
        x += 90;
    }
    QObject::connect(m_pTab, &QTabBar::currentChanged, this, [this](int) { OnTabChanged(); });
    QObject::connect(m_pList, &QListWidget::currentRowChanged, this, [this](int) { OnSelchangeList(); });
    QObject::connect(m_pBtnAdd, &QPushButton::clicked, this, [this]() { OnBnClickedAdd(); });
    QObject::connect(m_pBtnDelete, &QPushButton::clicked, this, [this]() { OnBnClickedDelete(); });
    QObject::connect(m_pBtnModify, &QPushButton::clicked, this, [this]() { OnBnClickedModify(); });
    QObject::connect(m_pBtnSave, &QPushButton::clicked, this, [this]() { OnBnClickedSave(); });
    // Each change of the report selection goes to OnClickReport, which turns Delete and Modify on
    // or off.
    QObject::connect(m_pReport, &QTableWidget::itemSelectionChanged, this, [this]() { OnClickReport(); });
}

BOOL CConfigPatrol::OnInitDialog()
{
    CDialog::OnInitDialog();
    setWindowTitle(LoadStringW(880));
    m_pBtnAdd->setText(LoadStringW(884));
    m_pBtnDelete->setText(LoadStringW(885));
    m_pBtnModify->setText(LoadStringW(886));
    m_pBtnSave->setText(LoadStringW(887));
    // Delete and Modify stay disabled until a report row is selected.
    m_pBtnDelete->setEnabled(false);
    m_pBtnModify->setEnabled(false);
    const UINT radioTexts[4] = {1429, 1426, 1427, 1428};
    for (int i = 0; i < 4; ++i)
        m_pRadio[i]->setText(LoadStringW(radioTexts[i]));
    {
        // Without the blocker, adding the first tab would emit currentChanged and run ShowTabPage
        // before the patrol info is loaded and before m_rcList is set.
        const QSignalBlocker quiet(m_pTab);
        m_pTab->addTab(LoadStringW(890));
        m_pTab->addTab(LoadStringW(891));
    }
    // The load has to come before ShowPlayerTab, because AddRowsOf reads m_lstPatrolInfo.
    LoadPatrolInfo();
    // The list's layout rectangle is saved here: the decoder tab moves the list up and the player
    // tab puts it back from this value.
    m_rcList = m_pList->geometry();
    ShowPlayerTab();
    m_pRadio[0]->setChecked(true);
    m_pReport->ShowGridLines(1);
    return 1;
}

int CConfigPatrol::LoadPatrolInfo() { return LoadPatrolInfoFile(m_lstPatrolInfo); }

std::vector<std::vector<std::string>> CConfigPatrol::Rows() const
{
    // Each report row becomes one vector of cell strings, in column order; an empty report gives
    // an empty vector.
    std::vector<std::vector<std::string>> rows;
    const int cols = m_pReport->columnCount();
    for (int r = 0; r < m_pReport->GetItemCount(); ++r) {
        std::vector<std::string>& row = rows.emplace_back();
        for (int c = 0; c < cols; ++c)
            row.push_back(m_pReport->GetItemText(r, c).toStdString());
    }
    return rows;
}

int CConfigPatrol::SavePatrolInfo()
{
    // Tab index 1 is passed as 1 and any other tab as 0, together with the current target name and
    // the report's current rows.
    return SavePatrolTarget(m_lstPatrolInfo, m_szCurName, m_pTab->currentIndex() == 1 ? 1 : 0, Rows());
}

void CConfigPatrol::ShowTabPage()
{
    // Repaints are switched off while rows are deleted one at a time, so the report is not redrawn
    // after each deletion.
    m_pReport->setUpdatesEnabled(false);
    while (m_pReport->GetItemCount() > 0)
        m_pReport->DeleteRow(0);
    m_pReport->setUpdatesEnabled(true);
    if (m_pTab->currentIndex() == 1)
        ShowDecoderTab();
    else
        ShowPlayerTab();
}

void CConfigPatrol::OnTabChanged() { ShowTabPage(); }

void CConfigPatrol::FillList(int nScreen)
{
    // The blocker keeps setCurrentRow from running OnSelchangeList, so m_szCurName is set here to
    // the same first window that row 0 shows.
    m_nScreen = nScreen;
    const QSignalBlocker quiet(m_pList);
    m_pList->clear();
    for (int n = 1; n <= kWindows; ++n)
        m_pList->addItem(QString::fromStdString(PatrolTargetName(nScreen, n)));
    m_pList->setCurrentRow(0);
    m_szCurName = PatrolTargetName(nScreen, 1);
}

void CConfigPatrol::ShowPlayerTab()
{
    {
        // Setting the index with signals blocked keeps this call from re-entering ShowTabPage
        // through OnTabChanged.
        const QSignalBlocker quiet(m_pTab);
        m_pTab->setCurrentIndex(0);
    }
    m_pLabel->setText(LoadStringW(892));
    // Tab 0 always starts with the main screen's windows.
    FillList(0);
    m_pRadio[0]->setChecked(true);
    for (QRadioButton* r : m_pRadio)
        r->show();
    // This restores the list's full height after the decoder tab has shifted its top edge.
    m_pList->setGeometry(m_rcList);
    FillPlayerList();
}

void CConfigPatrol::OnScreenRadio(int nScreen)
{
    {
        const QSignalBlocker quiet(m_pTab);
        m_pTab->setCurrentIndex(0);
    }
    m_pRadio[nScreen]->setChecked(true);
    FillList(nScreen);
    FillPlayerList();
}

void CConfigPatrol::FillPlayerList()
{
    // The report gets two columns of half its width each; for a width of 540 the spec becomes
    // "text,270;text,270".
    const int half = m_pReport->width() / 2;
    const std::string cols = LoadStringW(883).toStdString() + "," + std::to_string(half) + ";" +
                             LoadStringW(882).toStdString() + "," + std::to_string(half);
    m_pReport->SetColumns(cols.c_str());
    AddRowsOf(m_szCurName);
}

void CConfigPatrol::ShowDecoderTab()
{
    m_pLabel->setText(LoadStringW(889));
    {
        const QSignalBlocker quiet(m_pList);
        m_pList->clear();
        for (const DevInfoRecord& rec : g_lstDevInfo)
            if (rec.DevType == 2 || rec.DevType == 5)
                m_pList->addItem(QString::fromUtf8(rec.DevName));
        // The name is cleared so that an empty decoder list leaves no current target, and Save
        // then returns early.
        m_szCurName.clear();
        if (m_pList->count() > 0) {
            m_pList->setCurrentRow(0);
            m_szCurName = m_pList->item(0)->text().toStdString();
        }
    }
    for (QRadioButton* r : m_pRadio)
        r->hide();
    // The top edge moves up 40 px into the space of the hidden radios: with the saved rectangle
    // the list starts at y=58 instead of 98, and its height grows from 250 to 290.
    m_pList->setGeometry(m_rcList.adjusted(0, -40, 0, 0));
    FillDecoderList();
}

void CConfigPatrol::FillDecoderList()
{
    // The first two columns each take a sixth of the report width (90 for a width of 540); then
    // each of the kPatrolPanes panes gets a 90 px column titled with a string followed by its
    // number.
    const int sixth = m_pReport->width() / 6;
    std::string cols = LoadStringW(881).toStdString() + "," + std::to_string(sixth) + ";" + LoadStringW(882).toStdString() +
                       "," + std::to_string(sixth);
    const std::string dev = LoadStringW(883).toStdString();
    for (int k = 1; k <= kPatrolPanes; ++k)
        cols += ";" + dev + std::to_string(k) + ",90";
    m_pReport->SetColumns(cols.c_str());
    AddRowsOf(m_szCurName);
}

void CConfigPatrol::AddRowsOf(const std::string& strName)
{
    // On tab 1 a row shows the display mode, the stay time and each pane's device; on tab 0 it
    // shows the first device and the stay time.
    const bool decoder = m_pTab->currentIndex() == 1;
    for (const PatrolConfig& cfg : m_lstPatrolInfo) {
        // Only the first config whose szDecodeName equals the name is shown, because of the break
        // below; when nothing matches, no rows are added.
        if (FieldText(cfg.szDecodeName) != strName)
            continue;
        for (const PatrolConfigPoint& point : cfg.lstPoints) {
            // Each point is appended after the rows already in the report.
            const int row = m_pReport->GetItemCount();
            if (decoder) {
                m_pReport->InsertRowWithImage(row, QString::fromUtf8(point.szDispMode), 0);
                m_pReport->SetCellText(row, 1, point.szStayTime);
                for (int k = 0; k < kPatrolPanes; ++k)
                    m_pReport->SetCellText(row, k + 2, point.szDevName[k]);
            } else {
                m_pReport->InsertRowWithImage(row, QString::fromUtf8(point.szDevName[0]), 0);
                m_pReport->SetCellText(row, 1, point.szStayTime);
            }
        }
        break;
    }
}

void CConfigPatrol::OnSelchangeList()
{
    // All rows are cleared and then refilled for the newly selected name; with no current item the
    // name becomes empty.
    while (m_pReport->GetItemCount() > 0)
        m_pReport->DeleteRow(0);
    QListWidgetItem* item = m_pList->currentItem();
    m_szCurName = item ? item->text().toStdString() : std::string();
    AddRowsOf(m_szCurName);
}

int CConfigPatrol::SelectedRow() const
{
    // This returns the smallest row index among the selected cells, or -1 when nothing is
    // selected.
    const QList<QTableWidgetItem*> sel = m_pReport->selectedItems();
    int row = -1;
    for (const QTableWidgetItem* it : sel)
        if (row < 0 || it->row() < row)
            row = it->row();
    return row;
}

static int DecoderType(const std::string& strName)
{
    // The result is the DevType of the record found under that name through the hook; it is 2 when
    // the hook is missing or finds no record.
    const LiveViewHooks& h = GetLiveViewHooks();
    const DevInfoRecord* dev = h.FindDevInfoByName ? h.FindDevInfoByName(strName.c_str()) : nullptr;
    return dev ? dev->DevType : 2;
}

void CConfigPatrol::OnBnClickedAdd()
{
    // On the player tab the editor always gets type 0.
    const int type = m_pTab->currentIndex() == 1 ? DecoderType(m_szCurName) : 0;
    // The editor receives the report control itself, with mode 0 and row 0; Modify passes mode 1
    // and the selected row instead.
    CAddPatrolDlg dlg(type, 0, 0, m_pReport, this);
    dlg.DoModal();
}

void CConfigPatrol::OnBnClickedModify()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    const int type = m_pTab->currentIndex() == 1 ? DecoderType(m_szCurName) : 0;
    CAddPatrolDlg dlg(type, 1, row, m_pReport, this);
    dlg.DoModal();
}

void CConfigPatrol::OnBnClickedDelete()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    // The row is removed from the report only; what gets stored is written later by Save from the
    // report's rows.
    m_pReport->DeleteRow(row);
    if (m_pReport->GetItemCount() > 0) {
        // Reselecting row 0 sends itemSelectionChanged, so Delete and Modify stay enabled while
        // any rows remain.
        m_pReport->selectRow(0);
        m_pReport->setCurrentCell(0, 0);
    }
    m_pReport->setFocus();
}

void CConfigPatrol::OnClickReport()
{
    const bool any = SelectedRow() >= 0;
    m_pBtnDelete->setEnabled(any);
    m_pBtnModify->setEnabled(any);
}

void CConfigPatrol::OnBnClickedSave()
{
    // An empty name means there is no target, for example when the decoder list is empty, so
    // nothing is saved.
    if (m_szCurName.empty())
        return;
    // A return of 0 counts as success and shows the main message through the hook; any other value
    // shows the save-failure notice.
    if (SavePatrolInfo() == 0)
        CallLiveViewHook(GetLiveViewHooks().ShowMainMsg, "CConfigPatrol::OnBnClickedSave", "ShowMainMsg", LoadStringW(888));
    else
        ShowConfigSaveFailure(this, "PatrolInfo.xml");
}

void CConfigPatrol::keyPressEvent(QKeyEvent* e)
{
    // SwallowCloseKey gets the key first, and keys it reports as handled never reach CDialog's
    // handler.
    if (!SwallowCloseKey(e))
        CDialog::keyPressEvent(e);
}
