#include "ptz/PtzListPage.h"

#include "platform/MessageBox.h"
#include "ptz/PTZDlg.h"
#include "platform/StringTable.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

std::function<void(QWidget*, const QString&, const QString&)> CPtzListPage::s_fnMessage =
    [](QWidget* pOwner, const QString& text, const QString& caption) { ShowMessageBox(pOwner, text, caption, MB_OK); };

CPtzListPage::CPtzListPage(CPTZDlg* pPanel, UINT nHeaderId)
    : CDialog(static_cast<QWidget*>(pPanel)), m_pPanel(pPanel), m_nHeaderId(nHeaderId)
{
    // A child of the panel, over its tab control's page area.
    setWindowFlags(Qt::Widget);
    m_list.setParent(this);
    SetDlgCtrlID(&m_list, IDC_LIST);
    m_list.setGeometry(9, 8, 120, 196);
    m_pListViewport = m_list.viewport();
    m_pListViewport->installEventFilter(this);
}

CPtzListPage::~CPtzListPage()
{
    // The list dies after this body: its last events must not reach a half-destroyed page.
    m_pListViewport->removeEventFilter(this);
}

BOOL CPtzListPage::OnInitDialog()
{
    CDialog::OnInitDialog();
    // A report view with one centred column as wide as the list, grid lines, whole rows selected
    // one at a time, and the selection shown also without the focus.
    m_list.setColumnCount(1);
    m_list.setHorizontalHeaderLabels({LoadStringW(m_nHeaderId)});
    m_list.horizontalHeader()->setStretchLastSection(true);
    m_list.horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    m_list.verticalHeader()->hide();
    m_list.setShowGrid(true);
    m_list.setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list.setSelectionMode(QAbstractItemView::SingleSelection);
    m_list.setEditTriggers(QAbstractItemView::NoEditTriggers);
    QPalette pal = m_list.palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
    m_list.setPalette(pal);
    return 1;
}

QPushButton* CPtzListPage::MakeButton(int nId, const QRect& rect)
{
    auto* b = new QPushButton(this);
    SetDlgCtrlID(b, nId);
    b->setGeometry(rect);
    b->setAutoDefault(false);
    return b;
}

int CPtzListPage::SelectionMark() const
{
    const int row = m_list.currentRow();
    return row >= 0 && row < m_list.rowCount() && m_list.item(row, 0) && m_list.item(row, 0)->isSelected() ? row : -1;
}

void CPtzListPage::Refill(const QStringList& rows)
{
    m_list.clearContents();
    m_list.setRowCount(0);
    for (int i = 0; i < rows.size(); ++i) {
        m_list.insertRow(i);
        auto* item = new QTableWidgetItem(rows[i]);
        item->setTextAlignment(Qt::AlignCenter);
        m_list.setItem(i, 0, item);
    }
    const int count = m_list.rowCount();
    m_nSelItem = m_nSelItem < count ? m_nSelItem : count - 1;
    if (m_nSelItem >= 0 && m_nSelItem < count) {
        m_list.scrollToItem(m_list.item(m_nSelItem, 0));
        m_list.setCurrentCell(m_nSelItem, 0);
        m_list.item(m_nSelItem, 0)->setSelected(true);
    }
}

void CPtzListPage::ShowMsg(const QString& text, const QString& caption)
{
    if (s_fnMessage)
        s_fnMessage(this, text, caption);
}

bool CPtzListPage::eventFilter(QObject* obj, QEvent* e)
{
    // A click on the list remembers its row, and nothing else.
    if (obj == m_pListViewport && e->type() == QEvent::MouseButtonPress)
        m_nSelItem = m_list.rowAt(static_cast<QMouseEvent*>(e)->position().toPoint().y());
    return CDialog::eventFilter(obj, e);
}

void CPtzListPage::keyPressEvent(QKeyEvent* e)
{
    if (!SwallowCloseKey(e))
        CDialog::keyPressEvent(e);
}
