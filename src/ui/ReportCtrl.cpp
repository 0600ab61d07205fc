/*
 * A report list built on a table widget that keeps a record per row (per-cell text and background
 * colours plus one data word) in m_rows. m_rows is kept index-for-index with the model by handlers
 * on the model's row, column and reset signals. The delegate reads those colours for every cell it
 * draws. A header click builds one comparison key per cell of the column and merge-sorts row
 * indices. It then moves items, records, selection and current row together and sends
 * WM_REPORT_SORTED to the nearest CWndCore ancestor. Check boxes in column 0 change only by mouse
 * and report WM_REPORT_CHECKCHANGED. A single line edit laid over a cell does the editing, and
 * most changing calls first finish any edit in progress.
 */
#include "ui/ReportCtrl.h"

#include "app/TextHelpers.h"
#include "platform/Text.h"
#include "platform/TextColour.h"
#include "platform/Wnd.h"
#include "platform/WndFit.h"

#include <QDate>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QTime>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <numeric>

// Draws each cell in the colours of its row record.
class ReportItemDelegate : public QStyledItemDelegate {
public:
    // The list is kept to read each cell's colours and its column's alignment at draw time.
    explicit ReportItemDelegate(CReportCtrl* list) : QStyledItemDelegate(list), m_pList(list) {}

protected:
    void initStyleOption(QStyleOptionViewItem* opt, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(opt, index);
        COLORREF text = 0;
        COLORREF bk = 0;
        // A row without a record, or a column past its record, keeps the style's own colours.
        if (m_pList->LookupCellColors(index.row(), index.column(), text, bk)) {
            // The row's colour in the nearest shade that reads on its background (and on the
            // alternate rows' colour).
            // The style may tint a row (the current or hovered one) with a touch of the highlight.
            const QColor back = ColorRefToQColor(bk);
            const QColor mark = opt->palette.color(QPalette::Highlight);
            // A 4:1 mix of the background and the highlight; white with highlight (0,120,215)
            // gives (204,228,247).
            const QColor tinted((back.red() * 4 + mark.red()) / 5, (back.green() * 4 + mark.green()) / 5,
                                (back.blue() * 4 + mark.blue()) / 5);
            QColor shade = TextColour::ReadableOn(ColorRefToQColor(text), back);
            // Each pass may shift the shade further, so the final shade is checked against every
            // background the row can show.
            shade = TextColour::ReadableOn(shade, tinted);
            if (m_pList->alternatingRowColors())
                shade = TextColour::ReadableOn(shade, opt->palette.color(QPalette::AlternateBase));
            opt->palette.setColor(QPalette::Text, shade);
            opt->backgroundBrush = QBrush(ColorRefToQColor(bk));
        }
        // Horizontal alignment comes from the header item for every cell, whether or not the row
        // has a record.
        opt->displayAlignment = m_pList->ColumnAlignment(index.column()) | Qt::AlignVCenter;
    }

private:
    CReportCtrl* m_pList;
};

// The comparison key of one cell: which rules its text satisfies and its values under them.
struct CReportCtrl::SortKey {
    std::string text; // the ANSI (GB18030) bytes, compared as unsigned bytes
    // Each flag tells whether the text parsed under that rule; the value beside it means something
    // only when its flag is set.
    bool isHex = false;
    uint32_t hex = 0;
    bool isDec = false;
    double dec = 0;
    bool isDate = false;
    qint64 date = 0;
};

namespace {

// The whole non-empty text as strtoul with base 16 reads it (blanks, a sign and "0x" allowed),
// as a 32-bit unsigned number: an overflow gives 0xFFFFFFFF, a minus negates modulo 2^32.
bool ParseHex(const std::string& s, uint32_t& out)
{
    const char* p = s.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool neg = false;
    if (*p == '+' || *p == '-')
        neg = (*p++ == '-');
    // After one sign a second sign or a blank is refused, so "+-5" and "- 5" fail.
    if (*p == '+' || *p == '-' || *p == ' ' || (*p >= '\t' && *p <= '\r'))
        return false;
    // "0x" is skipped only when a hex digit follows, so "0x" alone reads the digit 0, stops at 'x'
    // and fails the end check.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2])))
        p += 2;
    const char* digits = p;
    uint64_t value = 0;
    bool overflow = false;
    while (std::isxdigit(static_cast<unsigned char>(*p))) {
        int d = std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (std::tolower(static_cast<unsigned char>(*p)) - 'a' + 10);
        // Past 32 bits the digits are still consumed, so the end check sees the whole text; the
        // value stops growing, so the 64-bit sum never wraps.
        if (!overflow) {
            value = value * 16 + static_cast<uint64_t>(d);
            if (value > 0xFFFFFFFFull)
                overflow = true;
        }
        ++p;
    }
    if (p == digits || *p != '\0')
        return false;
    if (overflow)
        out = 0xFFFFFFFFu;
    else
        out = neg ? static_cast<uint32_t>(0u - static_cast<uint32_t>(value)) : static_cast<uint32_t>(value);
    return true;
}

// The non-empty text read by strtod (in the C locale), followed by nothing or exactly one "%".
// A text that reads as not-a-number is not a number, so that numbers stay ordered.
bool ParseDec(const std::string& s, double& out)
{
    // A C locale made once, so the decimal point is always '.' whatever the process locale is.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    if (s.empty())
        return false;
    const char* begin = s.c_str();
    char* end = nullptr;
    double v = strtod_l(begin, &end, cLocale);
    if (end == begin)
        return false;
    // "12.5%" reads 12.5; "12.5%%", "12 kg" and a trailing blank are refused. strtod also accepts
    // forms such as "inf".
    if (!(*end == '\0' || (end[0] == '%' && end[1] == '\0')))
        return false;
    if (std::isnan(v))
        return false;
    out = v;
    return true;
}

// A date and time: year-month-day (or year/month/day) with an optional time, or a time alone
// (on the day zero of the date scale, 1899-12-30), as milliseconds.
bool ParseDate(const QString& s, qint64& out)
{
    // The back-reference makes both date separators the same, so a mix of '-' and '/' is refused.
    static const QRegularExpression dateRe(QStringLiteral(
        "^\\s*(\\d{1,4})([-/])(\\d{1,2})\\2(\\d{1,2})(?:[ T]+(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?)?\\s*$"));
    static const QRegularExpression timeRe(QStringLiteral("^\\s*(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?\\s*$"));
    QDate date;
    QTime time(0, 0, 0);
    int h = 0, m = 0, sec = 0;
    auto m1 = dateRe.match(s);
    if (m1.hasMatch()) {
        // Out-of-range parts such as month 13 or day 32 give an invalid date, which is refused
        // below.
        date = QDate(m1.captured(1).toInt(), m1.captured(3).toInt(), m1.captured(4).toInt());
        if (m1.capturedLength(5) > 0) {
            h = m1.captured(5).toInt();
            m = m1.captured(6).toInt();
            sec = m1.capturedLength(7) > 0 ? m1.captured(7).toInt() : 0;
            // Seconds default to 0; an hour above 23 or a minute above 59 makes the time invalid.
            time = QTime(h, m, sec);
        }
    } else {
        auto m2 = timeRe.match(s);
        if (!m2.hasMatch())
            return false;
        date = QDate(1899, 12, 30);
        time = QTime(m2.captured(1).toInt(), m2.captured(2).toInt(), m2.capturedLength(3) > 0 ? m2.captured(3).toInt() : 0);
    }
    if (!date.isValid() || !time.isValid())
        return false;
    // In UTC the count does not depend on the local time zone or on daylight saving changes.
    out = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    return true;
}

// Uses only operator< and returns -1, 0 or 1.
template <class T>
int Cmp(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

// Header alignment code: 1 centres, 2 aligns right, any other value aligns left.
Qt::Alignment AlignFromCode(int code)
{
    return code == 1 ? Qt::AlignHCenter : (code == 2 ? Qt::AlignRight : Qt::AlignLeft);
}

} // namespace

CReportCtrl::CReportCtrl(QWidget* parent) : QTableWidget(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The widget's own sorting stays off; header clicks sort through SortRows.
    setSortingEnabled(false);
    setShowGrid(false);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Dense rows (a line of text and a pixel each side): a list shows as many rows as its room allows.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 2);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    // A zero minimum lets the width function shrink a column to nothing.
    horizontalHeader()->setMinimumSectionSize(0);
    setItemDelegate(new ReportItemDelegate(this));
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &CReportCtrl::OnColumnClick);

    QAbstractItemModel* m = model();
    // Slot i of m_rows belongs to model row i. New rows get a null record, which InsertRow fills.
    // Rows inserted any other way stay without a record, draw in default colours and refuse row
    // data.
    connect(m, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        for (int i = first; i <= last; ++i)
            m_rows.insert(m_rows.begin() + i, nullptr);
    });
    connect(m, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
        // Erasing the slots destroys the removed rows' records.
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
    });
    connect(m, &QAbstractItemModel::columnsInserted, this, [this](const QModelIndex&, int first, int last) {
        // New columns take the palette's current text and base colours in every record, keeping
        // one entry per column.
        const COLORREF text = QColorToColorRef(palette().color(QPalette::Text));
        const COLORREF bk = QColorToColorRef(palette().color(QPalette::Base));
        for (auto& info : m_rows) {
            if (!info)
                continue;
            info->aTextColors.insert(info->aTextColors.begin() + first, last - first + 1, text);
            info->aBkColors.insert(info->aBkColors.begin() + first, last - first + 1, bk);
        }
    });
    connect(m, &QAbstractItemModel::columnsRemoved, this, [this](const QModelIndex&, int first, int last) {
        for (auto& info : m_rows) {
            if (!info)
                continue;
            info->aTextColors.erase(info->aTextColors.begin() + first, info->aTextColors.begin() + last + 1);
            info->aBkColors.erase(info->aBkColors.begin() + first, info->aBkColors.begin() + last + 1);
        }
    });
    // After a reset the slot count matches the row count; added slots are null.
    connect(m, &QAbstractItemModel::modelReset, this, [this]() { m_rows.resize(static_cast<size_t>(rowCount())); });
}

CReportCtrl::~CReportCtrl()
{
    // The base classes tear the model down after this: keep its signals away from the records.
    model()->disconnect(this);
    // Records go with m_rows; the edit box is a child widget.
    if (m_pWndEdit)
        m_pWndEdit->removeEventFilter(this);
}

// One colour entry per current column, taken from the palette. The caller owns the record;
// InsertRow hands it to m_rows.
ReportRowInfo* CReportCtrl::NewRowInfo() const
{
    auto* info = new ReportRowInfo;
    info->aTextColors.assign(static_cast<size_t>(columnCount()), QColorToColorRef(palette().color(QPalette::Text)));
    info->aBkColors.assign(static_cast<size_t>(columnCount()), QColorToColorRef(palette().color(QPalette::Base)));
    return info;
}

// The nearest ancestor that is a CWndCore; with none, the sort and check messages are not sent.
CWndCore* CReportCtrl::ParentWindow() const
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* core = dynamic_cast<CWndCore*>(w))
            return core;
    return nullptr;
}

Qt::Alignment CReportCtrl::ColumnAlignment(int col) const
{
    QTableWidgetItem* header = horizontalHeaderItem(col);
    if (!header)
        return Qt::AlignLeft;
    // Only the horizontal bits are returned; callers add vertical centring.
    return Qt::Alignment(header->textAlignment()) & Qt::AlignHorizontal_Mask;
}

// Creates a missing item, enabled and selectable but not editable in place. Out-of-range cells
// give null.
QTableWidgetItem* CReportCtrl::CellItem(int row, int col)
{
    if (row < 0 || row >= rowCount() || col < 0 || col >= columnCount())
        return nullptr;
    QTableWidgetItem* it = item(row, col);
    if (!it) {
        it = new QTableWidgetItem;
        it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        setItem(row, col, it);
    }
    return it;
}

void CReportCtrl::MakeCheckable(int row)
{
    QTableWidgetItem* it = CellItem(row, 0);
    if (!it)
        return;
    it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
    // A check state is set only when the item has none, so an existing check is kept.
    if (!it->data(Qt::CheckStateRole).isValid())
        it->setCheckState(Qt::Unchecked);
}

QString CReportCtrl::GetItemText(int row, int col) const
{
    QTableWidgetItem* it = item(row, col);
    return it ? it->text() : QString();
}

BOOL CReportCtrl::GetCheck(int row) const { return IsChecked(row) ? 1 : 0; }

bool CReportCtrl::IsChecked(int row) const
{
    QTableWidgetItem* it = item(row, 0);
    // A row whose first item has no check state reads as unchecked.
    return it && it->data(Qt::CheckStateRole).isValid() && it->checkState() == Qt::Checked;
}

void CReportCtrl::ForgetSortOrder()
{
    m_nSortCol = -1;
    // With no sort column, the next header click on any column sorts ascending.
    m_bSortAscending = 1;
}

void CReportCtrl::SelectOnly(int row, int col)
{
    clearSelection();
    // A negative column falls back to column 0.
    setCurrentIndex(model()->index(row, col < 0 ? 0 : col));
    selectRow(row);
}

// Reads "name,width,align" entries separated by ';'. A missing width is 100 and a missing
// alignment is 0. "Name,120;Size,80,2" gives two columns, the second aligned right.
std::vector<CReportCtrl::ColumnDef> CReportCtrl::ParseColumns(const char* columns)
{
    std::vector<ColumnDef> out;
    std::vector<std::string> cols;
    SplitString(columns ? columns : "", ";", true, cols);
    for (const std::string& col : cols) {
        std::vector<std::string> parts;
        SplitString(col, ",", true, parts);
        if (parts.empty())
            continue;
        ColumnDef def;
        def.name = QString::fromUtf8(parts[0].c_str());
        def.width = parts.size() > 1 ? std::atoi(parts[1].c_str()) : 100;
        def.align = parts.size() > 2 ? std::atoi(parts[2].c_str()) : 0;
        out.push_back(def);
    }
    return out;
}

BOOL CReportCtrl::SetColumns(const char* columns)
{
    // The pending edit is discarded, not committed, because its cell is about to be removed.
    FinishCellEdit(0);
    setUpdatesEnabled(false);
    setRowCount(0);
    setUpdatesEnabled(true);
    while (columnCount() > 0) {
        FinishCellEdit(1);
        removeColumn(0);
    }
    FinishCellEdit(1);

    int made = 0;
    for (const ColumnDef& def : ParseColumns(columns)) {
        int index = columnCount();
        insertColumn(index);
        auto* header = new QTableWidgetItem(def.name);
        header->setTextAlignment(AlignFromCode(def.align) | Qt::AlignVCenter);
        setHorizontalHeaderItem(index, header);
        setColumnWidth(index, def.width);
        ++made;
    }
    // A null or empty specification makes no columns and returns 0, after the old rows and columns
    // are already gone.
    return made > 0 ? 1 : 0;
}

BOOL CReportCtrl::SetColumnsForWidth(std::function<std::string(int)> columnsFor)
{
    // The function is kept so that later width changes can recompute the columns.
    m_fnColumnsFor = std::move(columnsFor);
    // Before the first layout the width may not be final; resizeEvent applies the widths again
    // once it changes.
    const BOOL made = SetColumns(m_fnColumnsFor ? m_fnColumnsFor(width()).c_str() : "");
    ApplyColumnWidths();
    return made;
}

void CReportCtrl::ApplyColumnWidths()
{
    if (!m_fnColumnsFor)
        return;
    // Remembered so that resizeEvent reapplies widths only on a real change of width.
    m_nColumnsForWidth = width();
    const std::vector<ColumnDef> defs = ParseColumns(m_fnColumnsFor(width()).c_str());
    for (int i = 0; i < columnCount() && i < static_cast<int>(defs.size()); ++i)
        setColumnWidth(i, std::max(0, defs[static_cast<size_t>(i)].width));
    // Each at least as wide as its heading, inside the list when the widths were made for it.
    WndFit::FitColumns(horizontalHeader());
}

void CReportCtrl::resizeEvent(QResizeEvent* e)
{
    QTableWidget::resizeEvent(e);
    // The first real layout, and every later change of the list's width.
    if (m_fnColumnsFor && width() != m_nColumnsForWidth)
        ApplyColumnWidths();
}

int CReportCtrl::InsertRow(int index, const QString& text)
{
    FinishCellEdit(1);
    // Any inserted row breaks the recorded order, so the next header click starts ascending again.
    ForgetSortOrder();
    if (index < 0)
        return -1;
    // A negative index is refused with -1; an index past the end appends.
    if (index > rowCount())
        index = rowCount();
    insertRow(index);
    // The rowsInserted handler has already opened a null slot at this index, and this fills it.
    m_rows[static_cast<size_t>(index)].reset(NewRowInfo());
    if (QTableWidgetItem* it = CellItem(index, 0))
        it->setText(text);
    if (m_bCheckboxes)
        MakeCheckable(index);
    return index;
}

int CReportCtrl::InsertRowWithImage(int index, const QString& text, int image)
{
    int row = InsertRow(index, text);
    if (row < 0)
        return row;
    if (QTableWidgetItem* it = CellItem(row, 0)) {
        // The image index is stored even when it has no icon in the image list.
        it->setData(Qt::UserRole + 1, image);
        if (image >= 0 && image < m_imageList.size())
            it->setIcon(m_imageList[image]);
    }
    return row;
}

BOOL CReportCtrl::DeleteRow(int row, BOOL selectNext)
{
    if (row < 0 || row >= rowCount())
        return 0;
    // An edit on the row being deleted is discarded; an edit on another row is committed.
    FinishCellEdit(m_nEditRow == row ? 0 : 1);
    // The next row is selected before removal, so it ends up selected at the deleted row's index.
    if (selectNext && row + 1 < rowCount())
        SelectOnly(row + 1, 0);
    removeRow(row);
    return 1;
}

BOOL CReportCtrl::SetCellText(int row, int col, const QString& text)
{
    FinishCellEdit(1);
    ForgetSortOrder();
    QTableWidgetItem* it = CellItem(row, col);
    if (!it)
        return 0;
    it->setText(text);
    return 1;
}

void CReportCtrl::SetCellTextColor(int row, int col, COLORREF color, BOOL redraw)
{
    // -1 means the palette's current text colour.
    if (color == static_cast<COLORREF>(-1))
        color = QColorToColorRef(palette().color(QPalette::Text));
    const bool rowOk = row >= 0 && row < rowCount();
    const bool colOk = col >= 0 && col < columnCount();
    // An out-of-range row or column means all rows or all columns; row -1 with column 2 colours
    // column 2 in every row.
    const int r0 = rowOk ? row : 0, r1 = rowOk ? row : rowCount() - 1;
    const int c0 = colOk ? col : 0, c1 = colOk ? col : columnCount() - 1;
    for (int r = r0; r <= r1; ++r) {
        ReportRowInfo* info = m_rows[static_cast<size_t>(r)].get();
        if (!info)
            continue;
        // Bounded by the record's own length, and rows without a record are skipped.
        for (int c = c0; c <= c1 && c < static_cast<int>(info->aTextColors.size()); ++c)
            info->aTextColors[static_cast<size_t>(c)] = color;
    }
    // Repaints at once; without redraw the change shows at the next paint.
    if (redraw)
        viewport()->repaint();
}

bool CReportCtrl::LookupCellColors(int row, int col, COLORREF& text, COLORREF& bk) const
{
    // false makes the delegate keep the style's default colours.
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || col < 0)
        return false;
    const ReportRowInfo* info = m_rows[static_cast<size_t>(row)].get();
    if (!info || col >= static_cast<int>(info->aTextColors.size()))
        return false;
    text = info->aTextColors[static_cast<size_t>(col)];
    bk = info->aBkColors[static_cast<size_t>(col)];
    return true;
}

BOOL CReportCtrl::SetRowData(int row, DWORD_PTR data)
{
    // Rows without a record refuse data, and GetRowData returns 0 for them, the same as a stored
    // 0.
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || !m_rows[static_cast<size_t>(row)])
        return 0;
    m_rows[static_cast<size_t>(row)]->dwData = data;
    return 1;
}

DWORD_PTR CReportCtrl::GetRowData(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || !m_rows[static_cast<size_t>(row)])
        return 0;
    return m_rows[static_cast<size_t>(row)]->dwData;
}

BOOL CReportCtrl::SetRowCheck(int row, BOOL check)
{
    // Works only once check boxes are on and column 0 exists.
    if (!m_bCheckboxes || row < 0 || row >= rowCount() || columnCount() == 0)
        return 0;
    MakeCheckable(row);
    item(row, 0)->setCheckState(check ? Qt::Checked : Qt::Unchecked);
    return 1;
}

// The argument is ignored; every row is counted.
int CReportCtrl::CountRows(DWORD) const { return rowCount(); }

void CReportCtrl::ShowGridLines(BOOL show) { setShowGrid(show != 0); }

// The style is kept for HandleCheckChange; once on, check boxes are not turned off here.
void CReportCtrl::SetCheckboxStyle(int style)
{
    m_nChkStyle = style;
    FinishCellEdit(1);
    m_bCheckboxes = true;
    for (int r = 0; r < rowCount(); ++r)
        MakeCheckable(r);
}

void CReportCtrl::EnableEdit(BOOL allow)
{
    // Turning editing off commits the edit in progress.
    if (!allow)
        FinishCellEdit(1);
    m_bAllowEdit = allow;
}

void CReportCtrl::OnColumnClick(int col)
{
    if (!m_bSortEnabled)
        return;
    // A new column, or a repeat after a descending sort, sorts ascending. Clicking one column
    // three times gives ascending, descending, ascending.
    BOOL ascending = (col != m_nSortCol || !m_bSortAscending) ? 1 : 0;
    SortByColumn(col, ascending);
}

void CReportCtrl::SortByColumn(int col, BOOL ascending)
{
    FinishCellEdit(1);
    // A hidden or unclickable header refuses every sort, including a programmatic one.
    if (col < 0 || col >= columnCount() || horizontalHeader()->isHidden() || !horizontalHeader()->sectionsClickable())
        return;
    m_nSortCol = col;
    m_bSortAscending = ascending ? 1 : 0;
    SortRows(0, rowCount() - 1);
    if (CWndCore* parent = ParentWindow())
        ::SendMessage(parent->GetSafeHwnd(), WM_REPORT_SORTED, static_cast<WPARAM>(col), m_bSortAscending ? 1 : 0);
}

CReportCtrl::SortKey CReportCtrl::MakeKey(const QString& text)
{
    SortKey k;
    // toStdString gives UTF-8; if the GB18030 conversion fails, the UTF-8 bytes are compared
    // instead.
    std::string utf8 = text.toStdString();
    if (!Utf8ToGb18030(utf8, k.text))
        k.text = utf8;
    // Hex and decimal are read from the UTF-8 bytes, the date from the wide text.
    k.isHex = ParseHex(utf8, k.hex);
    k.isDec = ParseDec(utf8, k.dec);
    k.isDate = ParseDate(text, k.date);
    return k;
}

int CReportCtrl::CompareKeys(const SortKey& a, const SortKey& b)
{
    // Hex is tried first, so two digit-only texts compare by their base-16 value: "9" against "10"
    // is 9 against 16. This is still the order of their decimal values.
    if (a.isHex && b.isHex)
        return Cmp(a.hex, b.hex);
    if (a.isDec && b.isDec)
        return Cmp(a.dec, b.dec);
    if (a.isDate && b.isDate)
        return Cmp(a.date, b.date);
    // Unsigned bytes of the GB18030 form: a multibyte comparison in code-page order.
    size_t n = std::min(a.text.size(), b.text.size());
    // memcmp compares unsigned bytes; on an equal prefix the shorter text comes first, so "ab"
    // precedes "abc".
    int c = std::memcmp(a.text.data(), b.text.data(), n);
    if (c != 0)
        return c < 0 ? -1 : 1;
    return Cmp(a.text.size(), b.text.size());
}

int CReportCtrl::CompareRows(int rowA, int rowB) const
{
    // Without a sort column, all rows compare equal.
    if (m_nSortCol < 0)
        return 0;
    return CompareKeys(MakeKey(GetItemText(rowA, m_nSortCol)), MakeKey(GetItemText(rowB, m_nSortCol)));
}

void CReportCtrl::SortRows(int first, int last)
{
    const int n = last - first + 1;
    if (n < 2)
        return;
    std::vector<SortKey> keys;
    keys.reserve(static_cast<size_t>(n));
    // Keys are built once per row, not once per comparison.
    for (int i = 0; i < n; ++i)
        keys.push_back(MakeKey(GetItemText(first + i, m_nSortCol)));

    // A bottom-up merge sort: stable, and well defined for any answers of the comparison. The
    // rules above are not a strict weak order across texts of different kinds (a hexadecimal
    // "1e5", a decimal "300" and a "400.5" compare in a circle), which a library sort may not
    // be given; where the rules do order a column, this gives exactly that order.
    const bool asc = m_bSortAscending != 0;
    // true only when the right element must strictly come first, so ties keep their order. When
    // descending, a greater right element comes first.
    auto rightFirst = [&](int l, int r) {
        int c = CompareKeys(keys[static_cast<size_t>(r)], keys[static_cast<size_t>(l)]);
        return asc ? c < 0 : c > 0;
    };
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::vector<int> buf(static_cast<size_t>(n));
    // Runs of width 1, 2, 4 and so on are merged. For n = 5: width 1 merges (0,1) and (2,3) and
    // leaves 4 alone; width 2 merges [0,2) with [2,4); width 4 merges [0,4) with [4,5).
    for (int width = 1; width < n; width *= 2) {
        for (int lo = 0; lo < n - width; lo += 2 * width) {
            int mid = lo + width, hi = std::min(lo + 2 * width, n);
            int i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                buf[static_cast<size_t>(k++)] = rightFirst(order[static_cast<size_t>(i)], order[static_cast<size_t>(j)])
                                                    ? order[static_cast<size_t>(j++)]
                                                    : order[static_cast<size_t>(i++)];
            while (i < mid)
                buf[static_cast<size_t>(k++)] = order[static_cast<size_t>(i++)];
            while (j < hi)
                buf[static_cast<size_t>(k++)] = order[static_cast<size_t>(j++)];
            // The merged run is copied back, so the next width merges sorted runs.
            std::copy(buf.begin() + lo, buf.begin() + hi, order.begin() + lo);
        }
    }

    // Move every row's items (texts, images, check state), record and selection to its place.
    const int cols = columnCount();
    const int curRow = currentRow();
    const int curCol = currentColumn();
    std::vector<bool> selected(static_cast<size_t>(n));
    std::vector<std::vector<QTableWidgetItem*>> items(static_cast<size_t>(n));
    std::vector<std::unique_ptr<ReportRowInfo>> infos(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        selected[static_cast<size_t>(i)] = selectionModel()->isRowSelected(first + i, QModelIndex());
        for (int c = 0; c < cols; ++c)
            items[static_cast<size_t>(i)].push_back(takeItem(first + i, c));
        // Records move out with their rows, leaving their slots null until refilled below.
        infos[static_cast<size_t>(i)] = std::move(m_rows[static_cast<size_t>(first + i)]);
    }
    setUpdatesEnabled(false);
    QItemSelection selection;
    int newCurRow = curRow;
    for (int k = 0; k < n; ++k) {
        const int src = order[static_cast<size_t>(k)];
        for (int c = 0; c < cols; ++c)
            if (QTableWidgetItem* it = items[static_cast<size_t>(src)][static_cast<size_t>(c)])
                setItem(first + k, c, it);
        m_rows[static_cast<size_t>(first + k)] = std::move(infos[static_cast<size_t>(src)]);
        if (selected[static_cast<size_t>(src)])
            selection.select(model()->index(first + k, 0), model()->index(first + k, std::max(cols - 1, 0)));
        // The current row follows its own content to its new position.
        if (curRow == first + src)
            newCurRow = first + k;
    }
    if (newCurRow >= 0)
        selectionModel()->setCurrentIndex(model()->index(newCurRow, std::max(curCol, 0)), QItemSelectionModel::NoUpdate);
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    setUpdatesEnabled(true);
}

BOOL CReportCtrl::HandleCheckChange(int row, bool before, bool now, UINT msg)
{
    // Returns 0 when the check did not change, so a mouse click can still start an edit.
    if (row < 0 || row >= rowCount() || before == now)
        return 0;
    if (m_nChkStyle == RC_CHKBOX_READONLY) {
        // Read-only: the previous state is restored and 1 is returned, so no edit starts from this
        // click.
        item(row, 0)->setCheckState(before ? Qt::Checked : Qt::Unchecked);
        return 1;
    }
    // The clicked row becomes the only selected row.
    SelectOnly(row, currentColumn());
    if (CWndCore* parent = ParentWindow())
        ::SendMessage(parent->GetSafeHwnd(), WM_REPORT_CHECKCHANGED, static_cast<WPARAM>(row), static_cast<LPARAM>(msg));
    return 1;
}

void CReportCtrl::OnMouseButton(QMouseEvent* e, UINT msg, bool canEdit, void (CReportCtrl::*base)(QMouseEvent*))
{
    // A mouse event that arrives while one is being handled goes straight to the base handler,
    // skipping the check and edit logic.
    if (m_bInMouse) {
        (this->*base)(e);
        return;
    }
    m_bInMouse = true;
    const QModelIndex index = indexAt(e->position().toPoint());
    const int row = index.isValid() ? index.row() : -1;
    const int col = index.isValid() ? index.column() : -1;
    const bool before = row >= 0 && IsChecked(row);
    const bool wasEditing = m_nEditRow >= 0;
    // Taken before the base handler changes the selection: an edit starts only on a click at the
    // row that was already selected and current.
    const bool wasSelFocused = canEdit && row >= 0 && selectionModel()->isRowSelected(row, QModelIndex()) && currentRow() == row;
    // Commits any edit before the base handler moves the selection.
    FinishCellEdit(1);
    (this->*base)(e);
    const bool now = row >= 0 && row < rowCount() && IsChecked(row);
    const BOOL handled = HandleCheckChange(row, before, now, msg);
    // An edit opens only in column 6, and not when the click changed a check or closed an edit.
    if (canEdit && m_bAllowEdit && !handled && !wasEditing && wasSelFocused && col == 6)
        BeginCellEdit(row, col);
    m_bInMouse = false;
}

namespace {
UINT MouseMessage(Qt::MouseButton button, bool dbl)
{
    switch (button) {
    case Qt::RightButton: return dbl ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN;
    case Qt::MiddleButton: return dbl ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN;
    default: return dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
    }
}
} // namespace

void CReportCtrl::mousePressEvent(QMouseEvent* e)
{
    const UINT msg = MouseMessage(e->button(), false);
    // Only the outermost press is recorded, so the release reports the message of that press.
    if (!m_bInMouse)
        m_nPressMsg = msg;
    OnMouseButton(e, msg, e->button() == Qt::LeftButton, &CReportCtrl::BaseMousePress);
}

void CReportCtrl::mouseDoubleClickEvent(QMouseEvent* e)
{
    const UINT msg = MouseMessage(e->button(), true);
    if (!m_bInMouse)
        m_nPressMsg = msg;
    OnMouseButton(e, msg, e->button() == Qt::LeftButton, &CReportCtrl::BaseMouseDoubleClick);
}

void CReportCtrl::BaseMouseDoubleClick(QMouseEvent* e)
{
    QTableWidget::mouseDoubleClickEvent(e);
    // The list's double click signals are sent; then the second click also counts as a press,
    // so that its release turns a check box a second time, as a second click does.
    if (e->button() == Qt::LeftButton) {
        // A press with the same positions, buttons, modifiers and device as the double click.
        QMouseEvent press(QEvent::MouseButtonPress, e->position(), e->scenePosition(), e->globalPosition(), e->button(),
                          e->buttons(), e->modifiers(), e->pointingDevice());
        QTableWidget::mousePressEvent(&press);
    }
}

void CReportCtrl::mouseReleaseEvent(QMouseEvent* e)
{
    // The check box turns on the release of the button that went down; the message named is
    // the one of that press.
    const QModelIndex index = indexAt(e->position().toPoint());
    const int row = index.isValid() ? index.row() : -1;
    // Read before the base release handler, which is where the check box turns.
    const bool before = row >= 0 && IsChecked(row);
    QTableWidget::mouseReleaseEvent(e);
    const bool now = row >= 0 && row < rowCount() && IsChecked(row);
    // The result is ignored; a release never starts an edit.
    HandleCheckChange(row, before, now, m_nPressMsg);
}

bool CReportCtrl::EditKey(int key)
{
    const int row = m_nEditRow;
    const int col = m_nEditCol;
    switch (key) {
    case Qt::Key_Tab:
        FinishCellEdit(1);
        // Tab moves to the next column of the same row and wraps: with 4 columns, column 3 goes to
        // column 0.
        BeginCellEdit(row, columnCount() > 0 ? (col + 1) % columnCount() : 0);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter commits, and Escape below discards.
        FinishCellEdit(1);
        return true;
    case Qt::Key_Escape:
        FinishCellEdit(0);
        return true;
    case Qt::Key_Up:
        // Up on the first row keeps the edit and still consumes the key; Down on the last row does
        // the same.
        if (row > 0) {
            FinishCellEdit(1);
            BeginCellEdit(row - 1, col);
        }
        return true;
    case Qt::Key_Down:
        if (row < rowCount() - 1) {
            FinishCellEdit(1);
            BeginCellEdit(row + 1, col);
        }
        return true;
    default:
        // Other keys are left to the line edit or the list.
        return false;
    }
}

void CReportCtrl::keyPressEvent(QKeyEvent* e)
{
    if (m_nEditRow >= 0 && EditKey(e->key()))
        return;
    // The keyboard never toggles a check box.
    if (m_nEditRow < 0 && (e->key() == Qt::Key_Space || e->key() == Qt::Key_Select)) {
        e->accept();
        return;
    }
    QTableWidget::keyPressEvent(e);
}

bool CReportCtrl::eventFilter(QObject* obj, QEvent* e)
{
    // Keys typed into the line edit reach EditKey first, so Tab, Enter, Escape and the arrows move
    // or end the edit.
    if (obj == m_pWndEdit && e->type() == QEvent::KeyPress && m_nEditRow >= 0)
        if (EditKey(static_cast<QKeyEvent*>(e)->key()))
            return true;
    return QTableWidget::eventFilter(obj, e);
}

BOOL CReportCtrl::BeginCellEdit(int row, int col)
{
    if (!m_bAllowEdit || row < 0 || row >= rowCount() || col < 0 || col >= columnCount())
        return 0;
    // The cell already being edited is a no-op success.
    if (row == m_nEditRow && col == m_nEditCol)
        return 1;
    FinishCellEdit(1);
    m_nEditRow = row;
    m_nEditCol = col;
    SelectOnly(row, col);
    if (!m_pWndEdit) {
        // Made once, as a child of the viewport, so visualRect's coordinates place it directly.
        m_pWndEdit = new QLineEdit(viewport());
        m_pWndEdit->installEventFilter(this);
    }
    m_pWndEdit->setAlignment(ColumnAlignment(col) | Qt::AlignVCenter);
    m_pWndEdit->setFont(font());
    const QModelIndex index = model()->index(row, col);
    // Scrolls first so the cell's rectangle is on screen when it is read.
    scrollTo(index);
    QRect rect = visualRect(index);
    QTableWidgetItem* it = item(row, col);
    if (col != 0 && !m_imageList.isEmpty() && it && !it->icon().isNull())
        rect.setLeft(rect.left() + 16);
    m_pWndEdit->setGeometry(rect);
    m_pWndEdit->setText(GetItemText(row, col));
    m_pWndEdit->show();
    m_pWndEdit->selectAll();
    m_pWndEdit->setFocus();
    return 1;
}

BOOL CReportCtrl::FinishCellEdit(BOOL commit)
{
    if (m_nEditRow < 0)
        return 0;
    const int row = m_nEditRow;
    const int col = m_nEditCol;
    // Cleared first, so calls made afterwards see no edit in progress and cannot finish it a
    // second time.
    m_nEditRow = -1;
    m_nEditCol = -1;
    const QString text = m_pWndEdit->text();
    const bool hadFocus = m_pWndEdit->hasFocus();
    m_pWndEdit->hide();
    // Focus returns to the list only if the editor had it.
    if (hadFocus)
        setFocus();
    // Returns 0 when discarded, when the cell is gone, or when the text is unchanged; an unchanged
    // text keeps the sort order.
    if (!commit || row >= rowCount() || col >= columnCount() || text == GetItemText(row, col))
        return 0;
    // A committed edit keeps the typed text in its cell.
    if (QTableWidgetItem* it = CellItem(row, col))
        it->setText(text);
    // A changed cell breaks the recorded order, so the next header click starts ascending.
    ForgetSortOrder();
    return 1;
}
