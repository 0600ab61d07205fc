// The base of the page-like child dialogs of the main window (configuration centre, its tool bar,
// panels and pages, the system settings pages): Enter and Esc never close or hide them, and a page
// with a picture background draws it stretched over its client area.
#pragma once

#include "platform/Wnd.h"
#include "ui/GdiManger.h"

#include <string>

// Gives a page and its controls the small font their fixed layouts are made for.
void SetDialogFont(QWidget* w);

class CChildPageDlg : public CDialog {
public:
    explicit CChildPageDlg(QWidget* pParent = nullptr);

protected:
    // "<program folder>Images/<name>" drawn over the client area in every paint; "" draws nothing.
    void SetBackground(const char* szImageName);
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void reject() override {}

    CGdiManger m_gdiManager;

private:
    std::string m_strBackground;
};
