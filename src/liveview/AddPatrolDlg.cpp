/*
 * Lets the user build or edit one entry of a patrol list: devices or channels are clicked from a
 * flat device tree into pane fields, with a pane layout, a stream choice for the first nine panes
 * and a stay time, and the entry is then written into the caller's report list. The constructor
 * makes the controls at fixed places. OnInitDialog fills them and, when modifying, seeds them from
 * the list row; PlacePanes then widens them to fit their texts. Tree clicks, pane focus and the
 * layout radios together decide which pane a clicked device fills. OnOK checks the input against
 * the saved patrols before it touches the list; a new entry leaves the dialog open for more, a
 * modified one closes it.
 */
#include "liveview/AddPatrolDlg.h"

#include "app/DevInfoRecord.h"
#include "app/Log.h"
#include "components/xr/XR.h"
#include "liveview/ConfigPatrol.h"
#include "liveview/LiveViewHooks.h"
#include "platform/StringTable.h"
#include "platform/WndFit.h"
#include "ui/ReportCtrl.h"

#include <QComboBox>
#include <cstring>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTreeWidget>
#include <algorithm>

// Control ids of the nine stream lists, indexed by pane; only panes 0 to 8 have a stream list.
const int CAddPatrolDlg::kStreamIds[9] = {1420, 1421, 1422, 1117, 1118, 1119, 1120, 1121, 1122};

CAddPatrolDlg::CAddPatrolDlg(int nDevType, int bModify, int nRow, CReportCtrl* pList, QWidget* pParent)
    : CDialog(pParent), m_nDevType(nDevType), m_bModify(bModify), m_nRow(nRow), m_pList(pList)
{
    resize(720, 430);
    m_pTree = new QTreeWidget(this);
    SetDlgCtrlID(m_pTree, IDC_TREE);
    m_pTree->setGeometry(10, 10, 220, 370);
    m_pTree->setHeaderHidden(true);
    QObject::connect(m_pTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) { OnClickTree(item); });
    m_pOne = new QRadioButton(this);
    SetDlgCtrlID(m_pOne, IDC_ONE);
    m_pFour = new QRadioButton(this);
    SetDlgCtrlID(m_pFour, IDC_FOUR);
    m_pNine = new QRadioButton(this);
    SetDlgCtrlID(m_pNine, IDC_NINE);
    m_pSixteen = new QRadioButton(this);
    SetDlgCtrlID(m_pSixteen, IDC_SIXTEEN);
    int x = 240;
    for (auto [radio, count] : {std::pair{m_pOne, 1}, {m_pFour, 4}, {m_pNine, 9}, {m_pSixteen, 16}}) {
        radio->setGeometry(x, 10, 115, 20);
        x += 118;
        // count is copied into the lambda so that each radio reports its own layout.
        QObject::connect(radio, &QRadioButton::clicked, this, [this, count = count]() { OnLayoutRadio(count); });
    }
    for (int k = 0; k < kPatrolPanes; ++k) {
        // Panes run down a column of eight before starting the next, so pane k sits in column k/8
        // and row k%8.
        const int col = k / 8, row = k % 8;
        m_pPaneLabel[k] = new QLabel(this);
        m_pPaneLabel[k]->setGeometry(240 + col * 240, 40 + row * 36, 60, 22);
        m_pPane[k] = new QLineEdit(this);
        SetDlgCtrlID(m_pPane[k], IDC_PANE1 + k);
        // Panes with a stream list get a short field and leave room for the list; later panes take
        // the rest of the column.
        m_pPane[k]->setGeometry(300 + col * 240, 40 + row * 36, k < 9 ? 100 : 170, 22);
        m_pPane[k]->installEventFilter(this);
        if (k < 9) {
            m_pStream[k] = new QComboBox(this);
            SetDlgCtrlID(m_pStream[k], kStreamIds[k]);
            m_pStream[k]->setGeometry(404 + col * 240, 40 + row * 36, 66, 22);
        }
    }
    m_pStayLabel = new QLabel(this);
    SetDlgCtrlID(m_pStayLabel, IDC_STAY_LABEL);
    m_pStayLabel->setGeometry(240, 340, 110, 22);
    m_pStay = new QLineEdit(this);
    SetDlgCtrlID(m_pStay, IDC_STAY);
    m_pStay->setGeometry(355, 340, 80, 22);
    // Digits only.
    m_pStay->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_pStay));
    m_pBtnOk = new QPushButton(this);
    SetDlgCtrlID(m_pBtnOk, IDC_OK);
    m_pBtnOk->setGeometry(500, 390, 90, 26);
    m_pBtnOk->setAutoDefault(false);
    m_pBtnCancel = new QPushButton(this);
    SetDlgCtrlID(m_pBtnCancel, IDC_CANCEL);
    m_pBtnCancel->setGeometry(600, 390, 90, 26);
    m_pBtnCancel->setAutoDefault(false);
    QObject::connect(m_pBtnOk, &QPushButton::clicked, this, [this]() { OnOK(); });
    QObject::connect(m_pBtnCancel, &QPushButton::clicked, this, [this]() { EndDialog(IDCANCEL); });
}

// Any count other than 1, 4, 9 or 16 gives null.
QRadioButton* CAddPatrolDlg::LayoutRadio(int nCount) const
{
    switch (nCount) {
    case 1: return m_pOne;
    case 4: return m_pFour;
    case 9: return m_pNine;
    case 16: return m_pSixteen;
    default: return nullptr;
    }
}

// Checked from the largest layout down; with no radio checked the answer is one pane.
int CAddPatrolDlg::SelectedPanes() const
{
    if (m_pSixteen->isChecked())
        return 16;
    if (m_pNine->isChecked())
        return 9;
    if (m_pFour->isChecked())
        return 4;
    return 1;
}

BOOL CAddPatrolDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The flat device tree, its root selected and focused.
    const LiveViewHooks& h = GetLiveViewHooks();
    CallLiveViewHook(h.AttachDeviceImages, "CAddPatrolDlg::OnInitDialog", "AttachDeviceImages", m_pTree);
    CallLiveViewHook(h.FillFlatDevTree, "CAddPatrolDlg::OnInitDialog", "FillFlatDevTree", m_pTree);
    if (QTreeWidgetItem* root = m_pTree->topLevelItem(0))
        m_pTree->setCurrentItem(root);
    m_pTree->setFocus();
    // Captions; a modified patrol has its own title and button text.
    setWindowTitle(LoadStringW(m_bModify ? 909 : 900));
    m_pBtnOk->setText(LoadStringW(m_bModify ? 910 : 905));
    m_pBtnCancel->setText(LoadStringW(906));
    m_pOne->setText(LoadStringW(901));
    m_pFour->setText(LoadStringW(902));
    m_pNine->setText(LoadStringW(1446));
    m_pSixteen->setText(LoadStringW(1447));
    m_pStayLabel->setText(LoadStringW(903));
    for (int k = 0; k < kPatrolPanes; ++k)
        m_pPaneLabel[k]->setText(LoadStringW(1448 + static_cast<UINT>(k)));
    for (QComboBox* list : m_pStream) {
        list->addItem(LoadStringW(482));
        list->addItem(LoadStringW(483));
        list->setCurrentIndex(0);
    }
    // Placed after the captions are set, because the widths are measured from those texts.
    PlacePanes();
    if (IsDecoder()) {
        // A decoder: one or four panes, nine and sixteen only on a type-5 decoder; a modified patrol
        // shows its stored panes, a new one four panes of 10 seconds.
        m_pOne->setEnabled(true);
        m_pFour->setEnabled(true);
        // The two larger layouts are only offered on a type-5 decoder.
        m_pNine->setEnabled(m_nDevType == 5);
        m_pSixteen->setEnabled(m_nDevType == 5);
        if (m_bModify && m_pList) {
            m_pStay->setText(m_pList->GetItemText(m_nRow, 1));
            // The first nine characters of column 0 encode the pane layout; columns 2 onward hold
            // one pane each, as a name plus a stream type.
            const int count = PatrolPanesOfCode(m_pList->GetItemText(m_nRow, 0).left(9).toStdString());
            LayoutRadio(count)->setChecked(true);
            EnableSlots(count);
            for (int k = 0; k < count; ++k) {
                std::string name;
                int type = 0;
                const std::string cell = m_pList->GetItemText(m_nRow, k + 2).toStdString();
                ParseStreamType(cell.c_str(), &name, &type);
                m_pPane[k]->setText(QString::fromStdString(name));
                if (k < 9)
                    m_pStream[k]->setCurrentIndex(type ? 1 : 0);
            }
        } else {
            m_pFour->setChecked(true);
            EnableSlots(4);
            m_pStay->setText(QStringLiteral("10"));
        }
    } else {
        // Any other device: one pane, no layout to choose.
        EnableSlots(1);
        m_pOne->setChecked(true);
        for (QRadioButton* r : {m_pOne, m_pFour, m_pNine, m_pSixteen})
            r->setEnabled(false);
        // Comes after EnableSlots(1), which would otherwise leave this first stream list enabled.
        m_pStream[0]->setEnabled(false);
        if (m_bModify && m_pList) {
            m_pPane[0]->setText(m_pList->GetItemText(m_nRow, 0));
            m_pStay->setText(m_pList->GetItemText(m_nRow, 1));
        } else {
            m_pStay->setText(QStringLiteral("10"));
        }
    }
    return 1;
}

// Pane k is enabled only when k is below the layout count. Stream lists follow the layout: only
// the first for one pane; the first four for four panes, except on device type 2, where those four
// are forced to the second item and disabled; all nine for nine panes; and all forced to the
// second item and disabled for sixteen.
void CAddPatrolDlg::EnableSlots(int nCount)
{
    for (int k = 0; k < kPatrolPanes; ++k)
        m_pPane[k]->setEnabled(k < nCount);
    for (int k = 0; k < 9; ++k) {
        bool on = false;
        switch (nCount) {
        case 1: on = k == 0; break;
        case 4:
            if (k < 4 && m_nDevType == 2)
                m_pStream[k]->setCurrentIndex(1);
            on = k < 4 && m_nDevType != 2;
            break;
        case 9: on = true; break;
        case 16:
            m_pStream[k]->setCurrentIndex(1);
            on = false;
            break;
        default: break;
        }
        m_pStream[k]->setEnabled(on);
    }
}

void CAddPatrolDlg::PlacePanes()
{
    // Two columns of panes, each a label, the channel field and (panes 1 to 9) the stream list,
    // as wide as their texts and items need; the dialog takes the width of both.
    auto need = [](QWidget* w) { return WndFit::NeededWidth(w, WndFit::PageFont(w)); };
    int labelW = 60, streamW = 66, radioW = 115;
    for (QLabel* l : m_pPaneLabel)
        labelW = std::max(labelW, need(l));
    for (QComboBox* c : m_pStream)
        streamW = std::max(streamW, need(c));
    for (QRadioButton* r : {m_pOne, m_pFour, m_pNine, m_pSixteen})
        radioW = std::max(radioW, need(r));
    // A column holds the label, a 4-pixel gap, the 100-pixel field, a 4-pixel gap, the stream list
    // and a 12-pixel margin. For example, label 60 and stream 66 give 60+4+104+66+12 = 246.
    const int colW = std::max(240, labelW + 4 + 104 + streamW + 12);
    for (int k = 0; k < kPatrolPanes; ++k) {
        const int col = k / 8, row = k % 8;
        const int x = 240 + col * colW, y = 40 + row * 36;
        m_pPaneLabel[k]->setGeometry(x, y, labelW, 22);
        // With colW 246 and label 60, a pane past the ninth is 246-60-16 = 170 wide, filling the
        // space the stream list would use.
        m_pPane[k]->setGeometry(x + labelW + 4, y, k < 9 ? 100 : colW - labelW - 16, 22);
        if (k < 9)
            m_pStream[k]->setGeometry(x + labelW + 4 + 104, y, streamW, 22);
    }
    int x = 240;
    for (QRadioButton* radio : {m_pOne, m_pFour, m_pNine, m_pSixteen}) {
        radio->setGeometry(x, 10, radioW, 20);
        x += radioW + 3;
    }
    // For example, colW 246 gives 240+492+10 = 742. Four radios of 115 end at x = 712, giving 719,
    // so the dialog becomes 742 wide and the buttons sit at 522 and 622.
    const int width = std::max({720, 240 + 2 * colW + 10, x + 7});
    resize(width, height());
    m_pStayLabel->setGeometry(240, 340, std::max(110, need(m_pStayLabel)), 22);
    m_pStay->setGeometry(m_pStayLabel->x() + m_pStayLabel->width() + 5, 340, 80, 22);
    m_pBtnOk->setGeometry(width - 220, 390, std::max(90, need(m_pBtnOk)), 26);
    m_pBtnCancel->setGeometry(width - 120, 390, std::max(90, need(m_pBtnCancel)), 26);
}

// m_nCurSlot is the 1-based focused pane; it is pulled back into the new layout so that a click
// cannot fill a pane that is now hidden.
void CAddPatrolDlg::OnLayoutRadio(int nCount)
{
    if (m_nCurSlot > nCount)
        m_nCurSlot = nCount;
    EnableSlots(nCount);
}

void CAddPatrolDlg::OnClickTree(QTreeWidgetItem* pItem)
{
    if (!pItem)
        return;
    const LiveViewHooks& h = GetLiveViewHooks();
    QString name;
    // Items below "ZEL" are channels of upstream relay nodes: a window patrol names them by the
    // node's MAC (and, for an NVR channel, the address) and the channel name.
    bool underRelay = false;
    // An item counts as under a relay if any ancestor, not only the parent, is the "ZEL" node.
    for (const QTreeWidgetItem* p = pItem->parent(); p && !underRelay; p = p->parent())
        underRelay = p->text(0) == QLatin1String("ZEL");
    if (underRelay) {
        XrDeviceItem item{};
        // Relay channels are refused for decoders, for items that have children, and when the hook
        // is missing or fails.
        if (IsDecoder() || pItem->childCount() != 0 || !h.GetTreeItemRelay || !h.GetTreeItemRelay(pItem, &item))
            return;
        // strnlen keeps each copy within its array even when the fixed-size field has no
        // terminator.
        const std::string mac(item.szOwnerMac, strnlen(item.szOwnerMac, sizeof item.szOwnerMac));
        const std::string addr(item.szIPAddr, strnlen(item.szIPAddr, sizeof item.szIPAddr));
        const std::string dev(item.szDevName, strnlen(item.szDevName, sizeof item.szDevName));
        // Type-4 (NVR) relay channels put the address between the MAC and the channel name.
        name = QString::fromStdString(item.nDevType == 4 ? mac + ":" + addr + ":" + dev : mac + ":" + dev);
    } else {
        const DevInfoRecord* rec = h.GetTreeItemRecord ? h.GetTreeItemRecord(pItem) : nullptr;
        // A type-4 record whose CurNVRChannel is 0 is not a channel, so it cannot be a patrol
        // point.
        if (!rec || (rec->DevType == 4 && rec->CurNVRChannel == 0))
            return;
        name = QString::fromStdString(PatrolPointName(*rec));
    }
    // After any pane has had focus, every click goes to that pane; in the shown code m_nCurSlot is
    // only lowered afterwards and never cleared.
    if (m_nCurSlot > 0) {
        m_pPane[m_nCurSlot - 1]->setText(name);
        return;
    }
    // Otherwise the panes are filled in rotation, 1 to SelectedPanes(). With four panes, a next
    // slot of 4 wraps to 4%4+1 = 1, and 0 gives 1.
    m_nNextSlot = m_nNextSlot % SelectedPanes() + 1;
    m_pPane[m_nNextSlot - 1]->setText(name);
}

// A FocusIn on a pane field records it as the current slot. The event is always passed on and
// never consumed.
bool CAddPatrolDlg::eventFilter(QObject* obj, QEvent* e)
{
    if (e->type() == QEvent::FocusIn)
        for (int k = 0; k < kPatrolPanes; ++k)
            if (obj == m_pPane[k])
                m_nCurSlot = k + 1;
    return CDialog::eventFilter(obj, e);
}

// Message 1467 is prefixed with the duplicate name, and the too-long text is filled with the
// field's label and its limit. Any other code is shown on its own, through the main window's
// message hook.
void CAddPatrolDlg::Refuse(const PatrolPointCheck& check)
{
    QString text;
    if (check.nMsg == 1467)
        text = QString::fromStdString(check.strDuplicate) + LoadStringW(1467);
    else if (check.nMsg == IDS_PATROL_TEXT_TOO_LONG)
        text = LoadStringW(IDS_PATROL_TEXT_TOO_LONG).arg(LoadStringW(check.nFieldLabel), QString::number(check.nLimit));
    else
        text = LoadStringW(check.nMsg);
    CallLiveViewHook(GetLiveViewHooks().ShowMainMsg, "CAddPatrolDlg::OnOK", "ShowMainMsg", text);
}

// Columns 0 and 1 are always written, and later columns only when their text is non-empty, so the
// old cells stay unless cleared beforehand.
void CAddPatrolDlg::WriteDecoderRow(int nRow, const PatrolPointInput& in)
{
    const std::vector<std::string> cells = DecoderRowCells(in);
    for (size_t c = 0; c < cells.size(); ++c)
        if (c < 2 || !cells[c].empty())
            m_pList->SetCellText(nRow, static_cast<int>(c), QString::fromStdString(cells[c]));
}

// Returns false, leaving the list untouched, when there is no list or the check refuses the input.
bool CAddPatrolDlg::OnOK()
{
    if (!m_pList)
        return false;
    PatrolPointInput in;
    in.nDevType = m_nDevType;
    in.bModify = m_bModify;
    in.strStayTime = m_pStay->text().toStdString();
    // Non-decoders always carry exactly one pane, whatever radio is checked.
    in.nPanes = IsDecoder() ? SelectedPanes() : 1;
    for (int k = 0; k < kPatrolPanes; ++k) {
        m_strDev[static_cast<size_t>(k)] = m_pPane[k]->text().trimmed().toStdString();
        in.strPane[static_cast<size_t>(k)] = m_strDev[static_cast<size_t>(k)];
    }
    for (int k = 0; k < 9; ++k)
        in.nStream[static_cast<size_t>(k)] = m_pStream[k]->currentIndex();
    // A modified non-decoder row hands its current name to the check.
    if (m_bModify && !IsDecoder())
        in.strRowName = m_pList->GetItemText(m_nRow, 0).toStdString();
    const LiveViewHooks& h = GetLiveViewHooks();
    // When the hook is missing or returns null, the check runs against an empty list of saved
    // patrols.
    static const std::list<PatrolConfig> kNone;
    const std::list<PatrolConfig>* saved = h.GetPatrolInfo ? h.GetPatrolInfo() : nullptr;
    const PatrolPointCheck check = CheckPatrolPoint(in, saved ? *saved : kNone);
    if (check.nMsg) {
        Refuse(check);
        return false;
    }
    if (IsDecoder()) {
        if (m_bModify) {
            // Clears every pane column first so that panes left over from a larger old layout do
            // not survive the rewrite.
            for (int c = 2; c < 2 + kPatrolPanes; ++c)
                m_pList->SetCellText(m_nRow, c, QString());
            WriteDecoderRow(m_nRow, in);
            EndDialog(IDOK);
        } else {
            // A new row is appended at the end and the dialog stays open for further entries.
            const int row = m_pList->InsertRowWithImage(m_pList->GetItemCount(), QString(), 0);
            WriteDecoderRow(row, in);
        }
        return true;
    }
    if (m_bModify) {
        m_pList->SetCellText(m_nRow, 0, QString::fromStdString(in.strPane[0]));
        m_pList->SetCellText(m_nRow, 1, QString::fromStdString(in.strStayTime));
        EndDialog(IDOK);
    } else {
        const int row = m_pList->InsertRowWithImage(m_pList->GetItemCount(), QString::fromStdString(in.strPane[0]), 0);
        m_pList->SetCellText(row, 1, QString::fromStdString(in.strStayTime));
    }
    return true;
}

// Keys that SwallowCloseKey takes never reach the default dialog handling.
void CAddPatrolDlg::keyPressEvent(QKeyEvent* e)
{
    if (!SwallowCloseKey(e))
        CDialog::keyPressEvent(e);
}
