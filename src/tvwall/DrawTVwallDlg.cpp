/*
 * Builds the layout dialog's two count lists and its buttons by hand at fixed pixel positions and
 * fills each list with every count from kTVWallMinLines to kTVWallMaxLines. The wall is the only
 * state it shares. Showing the dialog copies the wall's counts into the lists, OK writes the
 * chosen counts back into the wall's fields and calls BuildCells, and Cancel or Escape only hide
 * the dialog.
 */
#include "tvwall/DrawTVwallDlg.h"

#include "app/Log.h"
#include "platform/StringTable.h"
#include "tvwall/TVWallDlg.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace {

// String-table identifiers passed to LoadStringW for the title, the two labels and the two
// buttons.
constexpr UINT IDS_TVWALL_LAYOUT = 857;
constexpr UINT IDS_HORIZONTAL_LINES = 858;
constexpr UINT IDS_VERTICAL_LINES = 859;
constexpr UINT IDS_OK = 1065;
constexpr UINT IDS_CANCEL = 1015;

} // namespace

// Every widget gets the dialog as parent, so Qt deletes them along with it; texts and list items
// are only filled in by OnInitDialog, so the lists are empty until it runs.
CDrawTVwallDlg::CDrawTVwallDlg(CTVWallDlg* pWall, QWidget* pParent) : CDialog(pParent), m_pWall(pWall)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_pLblRows = new QLabel(this);
    SetDlgCtrlID(m_pLblRows, IDC_LBL_ROWS);
    m_pLblRows->setGeometry(15, 15, 120, 22);
    m_pCmbRows = new QComboBox(this);
    SetDlgCtrlID(m_pCmbRows, IDC_COMBO_ROWS);
    m_pCmbRows->setGeometry(140, 15, 80, 22);
    m_pLblColumns = new QLabel(this);
    SetDlgCtrlID(m_pLblColumns, IDC_LBL_COLUMNS);
    m_pLblColumns->setGeometry(15, 47, 120, 22);
    m_pCmbColumns = new QComboBox(this);
    SetDlgCtrlID(m_pCmbColumns, IDC_COMBO_COLUMNS);
    m_pCmbColumns->setGeometry(140, 47, 80, 22);
    m_pBtnOk = new QPushButton(this);
    SetDlgCtrlID(m_pBtnOk, IDC_BTN_OK);
    m_pBtnOk->setGeometry(35, 85, 75, 25);
    m_pBtnCancel = new QPushButton(this);
    SetDlgCtrlID(m_pBtnCancel, IDC_BTN_CANCEL);
    m_pBtnCancel->setGeometry(125, 85, 75, 25);
    resize(240, 125);
    connect(m_pBtnOk, &QPushButton::clicked, this, [this]() { OnBnClickedOk(); });
    connect(m_pBtnCancel, &QPushButton::clicked, this, [this]() { OnBnClickedCancel(); });
}

BOOL CDrawTVwallDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Item k holds the count kTVWallMinLines + k, which SelectCurrentCounts relies on to turn a
    // count into an index.
    for (int n = kTVWallMinLines; n <= kTVWallMaxLines; ++n) {
        m_pCmbRows->addItem(QString::number(n));
        m_pCmbColumns->addItem(QString::number(n));
    }
    SelectCurrentCounts();
    setWindowTitle(LoadStringW(IDS_TVWALL_LAYOUT));
    m_pLblRows->setText(LoadStringW(IDS_HORIZONTAL_LINES));
    m_pLblColumns->setText(LoadStringW(IDS_VERTICAL_LINES));
    m_pBtnOk->setText(LoadStringW(IDS_OK));
    m_pBtnCancel->setText(LoadStringW(IDS_CANCEL));
    return 1;
}

void CDrawTVwallDlg::SelectCurrentCounts()
{
    if (!m_pWall)
        return;
    // Example: 10 rows select index 10 - 1 = 9, the item "10". The rows list feeds m_nTVWallX and
    // the columns list m_nTVWallY.
    m_pCmbRows->setCurrentIndex(m_pWall->m_nTVWallX - kTVWallMinLines);
    m_pCmbColumns->setCurrentIndex(m_pWall->m_nTVWallY - kTVWallMinLines);
}

void CDrawTVwallDlg::OnBnClickedOk()
{
    if (m_pWall) {
        // The counts are read from the item text, not from the index. BuildCells then drops every
        // monitor and saves the file.
        m_pWall->m_nTVWallX = m_pCmbRows->currentText().toInt();
        m_pWall->m_nTVWallY = m_pCmbColumns->currentText().toInt();
        WriteLog(6, "CDrawTVwallDlg: the wall gets %d rows and %d columns", m_pWall->m_nTVWallX, m_pWall->m_nTVWallY);
        m_pWall->BuildCells();
    }
    hide();
}

// Cancel leaves the wall untouched, and the lists are reset from the wall on the next show.
void CDrawTVwallDlg::OnBnClickedCancel() { hide(); }

void CDrawTVwallDlg::showEvent(QShowEvent* e)
{
    // Each opening starts from the wall's counts, whatever was left in the lists last time.
    SelectCurrentCounts();
    CDialog::showEvent(e);
}

void CDrawTVwallDlg::keyPressEvent(QKeyEvent* e)
{
    // Return and Enter stop here and never reach CDialog's handling, so only a click on OK
    // rebuilds the wall; Escape hides the dialog just as Cancel does.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        return;
    if (e->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    CDialog::keyPressEvent(e);
}
