// The table of the program: a report list with columns declared by one text, text and background
// colours per cell, a per-row record carrying the caller's data, sorting by a header click
// (numbers in hexadecimal and decimal, dates, texts), check boxes with a read-only mode, and an
// in-place edit box. Notifications go to the nearest window ancestor, synchronously.
#pragma once

#include "platform/WinTypes.h"
#include "ui/UiTypes.h"

#include <QIcon>
#include <QList>
#include <QTableWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLineEdit;
class CWndCore;

// Sent to the parent: a click changed a check box (wParam row, lParam the mouse message).
constexpr UINT WM_REPORT_CHECKCHANGED = WM_APP + 10000;
// Sent to the parent after a sort (wParam column, lParam 1 ascending, 0 descending).
constexpr UINT WM_REPORT_SORTED = WM_APP + 10001;

// The mouse messages that a check box notification names.
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;

// One per row, owned by the list.
struct ReportRowInfo {
    DWORD_PTR dwData = 0;                  // the caller's item data
    std::vector<COLORREF> aTextColors;     // one per column
    std::vector<COLORREF> aBkColors;       // one per column
};

class CReportCtrl : public QTableWidget {
    Q_OBJECT
    friend class ReportItemDelegate;

public:
    enum { RC_CHKBOX_NORMAL = 1, RC_CHKBOX_READONLY = 3 };

    explicit CReportCtrl(QWidget* parent = nullptr);
    ~CReportCtrl() override;

    // A header click sorts only when set.
    BOOL m_bSortEnabled = 0;

    // Columns "Name,width,align;Name2,..." (width 100 when left out; align 1 centre, 2 right).
    BOOL SetColumns(const char* columns);
    // Columns whose widths follow the list's width: `columnsFor(width)` gives the column text for
    // a list of that width. The columns are made now; their widths are taken from the text again
    // at the list's first real layout and whenever its width changes, each at least as wide as
    // its heading. Rows are kept through a width change.
    BOOL SetColumnsForWidth(std::function<std::string(int)> columnsFor);
    int InsertRow(int index, const QString& text);
    int InsertRowWithImage(int index, const QString& text, int image);
    BOOL DeleteRow(int row, BOOL selectNext = 0);
    BOOL SetCellText(int row, int col, const QString& text);
    BOOL SetCellText(int row, int col, const char* text) { return SetCellText(row, col, QString::fromUtf8(text ? text : "")); }
    // Colour (DWORD)-1 is the window text colour; an invalid row or column means all of them.
    void SetCellTextColor(int row, int col, COLORREF color, BOOL redraw = 1);
    BOOL SetRowData(int row, DWORD_PTR data);
    DWORD_PTR GetRowData(int row) const;
    BOOL SetRowCheck(int row, BOOL check);
    int CountRows(DWORD stateMask = 1) const;
    void ShowGridLines(BOOL show);
    void SetCheckboxStyle(int style);
    void EnableEdit(BOOL allow);
    void SortByColumn(int col, BOOL ascending);
    // Negative, zero or positive: the first rule that both texts of the sort column satisfy
    // (hexadecimal, decimal, date and time, text).
    int CompareRows(int rowA, int rowB) const;
    BOOL BeginCellEdit(int row, int col);
    BOOL FinishCellEdit(BOOL commit);
    // The colours a cell is drawn with; false for a row without a record (default colours).
    bool LookupCellColors(int row, int col, COLORREF& text, COLORREF& bk) const;

    // The list's own operations that the owners use.
    int GetItemCount() const { return rowCount(); }
    QString GetItemText(int row, int col) const;
    BOOL GetCheck(int row) const;
    void SetImageList(const QList<QIcon>& images) { m_imageList = images; }
    int GetSortColumn() const { return m_nSortCol; }
    BOOL IsSortAscending() const { return m_bSortAscending; }
    int GetCheckboxStyle() const { return m_nChkStyle; }
    // The cell being edited, (-1, -1) when none.
    int GetEditRow() const { return m_nEditRow; }
    int GetEditColumn() const { return m_nEditCol; }
    QLineEdit* GetEditBox() const { return m_pWndEdit; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    struct ColumnDef {
        QString name;
        int width = 100;
        int align = 0;
    };
    static std::vector<ColumnDef> ParseColumns(const char* columns);
    void ApplyColumnWidths();
    struct SortKey;
    static SortKey MakeKey(const QString& text);
    static int CompareKeys(const SortKey& a, const SortKey& b);

    void OnColumnClick(int col);
    void OnMouseButton(QMouseEvent* e, UINT msg, bool canEdit, void (CReportCtrl::*base)(QMouseEvent*));
    void BaseMousePress(QMouseEvent* e) { QTableWidget::mousePressEvent(e); }
    void BaseMouseRelease(QMouseEvent* e) { QTableWidget::mouseReleaseEvent(e); }
    void BaseMouseDoubleClick(QMouseEvent* e);
    BOOL HandleCheckChange(int row, bool before, bool now, UINT msg);
    bool IsChecked(int row) const;
    void SelectOnly(int row, int col);
    void SortRows(int first, int last);
    void ForgetSortOrder();
    void MakeCheckable(int row);
    QTableWidgetItem* CellItem(int row, int col);
    ReportRowInfo* NewRowInfo() const;
    CWndCore* ParentWindow() const;
    Qt::Alignment ColumnAlignment(int col) const;
    bool EditKey(int key);

    QLineEdit* m_pWndEdit = nullptr;
    BOOL m_bAllowEdit = 0;
    int m_nEditRow = -1;
    int m_nEditCol = -1;
    int m_nChkStyle = RC_CHKBOX_NORMAL;
    bool m_bCheckboxes = false;
    int m_nSortCol = -1;
    BOOL m_bSortAscending = 1;
    UINT m_nPressMsg = WM_LBUTTONDOWN;
    QList<QIcon> m_imageList;
    // Row records in row order, kept in step with the rows by the model's signals; a row added
    // behind the list's back has none.
    std::vector<std::unique_ptr<ReportRowInfo>> m_rows;
    bool m_bInMouse = false;
    std::function<std::string(int)> m_fnColumnsFor;
    int m_nColumnsForWidth = -1;
};
