// The base of the four PTZ pages in the PTZ panel's tab control: one list that mirrors one of the
// panel's entry lists, the row of the last click, the refill, and the pages' message boxes. Enter
// and Esc never close a page.
#pragma once

#include "platform/Wnd.h"

#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <functional>

class CPTZDlg;

class CPtzListPage : public CDialog {
public:
    enum { IDC_LIST = 1000 };

    CPtzListPage(CPTZDlg* pPanel, UINT nHeaderId);
    ~CPtzListPage() override;

    // The page's modal message box (text, caption); tests replace it.
    static std::function<void(QWidget* pOwner, const QString& text, const QString& caption)> s_fnMessage;

    // The list's selection mark: the selected (focused) row, -1 when none.
    int SelectionMark() const;

    QTableWidget m_list;
    // The row of the last click on the list (-1 for a click below the last row).
    int m_nSelItem = 0;

protected:
    BOOL OnInitDialog() override;
    // Refills the list: one row per text; the remembered row (or the new last one) is selected.
    void Refill(const QStringList& rows);
    void ShowMsg(const QString& text, const QString& caption);
    QPushButton* MakeButton(int nId, const QRect& rect);
    bool eventFilter(QObject* obj, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override {}

    CPTZDlg* m_pPanel;
    UINT m_nHeaderId;
    // The list's viewport, whose clicks the page watches (compared by address only).
    QObject* m_pListViewport = nullptr;
};
