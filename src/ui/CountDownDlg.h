// The modal box that counts down the seconds of the start-up device search and ends itself
// with OK when they have run out; Esc or the close box end it with Cancel.
#pragma once

#include "platform/Wnd.h"

#include <QString>

class QLabel;

class CCountDownDlg : public CDialog {
public:
    enum { IDD = 357, IDC_TEXT = 1431, TIMER_COUNT = 1, TIMER_CLOSE = 2 };

    explicit CCountDownDlg(QWidget* pParent = nullptr);

    // The seconds to count; set before DoModal.
    void SetSeconds(int seconds) { m_nSeconds = seconds; }
    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void accept() override { EndDialog(IDOK); }
    void reject() override { EndDialog(IDCANCEL); }

private:
    void ShowCount();

    QString m_strBaseText;
    int m_nSeconds = 0;
    QLabel* m_pText;
};
