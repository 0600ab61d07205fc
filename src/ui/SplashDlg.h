// The full-screen start-up picture ("Images/Splash.png" of the program folder, else the built-in
// one) with one status line. Made with no parent; Esc and Enter do not end it.
#pragma once

#include "platform/Wnd.h"
#include "ui/GdiManger.h"

#include <QString>

class CSplashDlg : public CDialog {
public:
    enum { IDD = 129 };

    explicit CSplashDlg(QWidget* pParent = nullptr);

    // Covers the primary screen and takes the program title.
    BOOL OnInitDialog() override;
    // Writes the status line at (5, 10)-(200, 35) at once; it stays until the next status.
    void ShowStatus(const QString& text);
    const QString& GetStatusText() const { return m_strStatus; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    CGdiManger m_gdiManager;
    QString m_strStatus;
};
