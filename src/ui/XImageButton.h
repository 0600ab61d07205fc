// A push button painted from a picture file stretched over it, with a centred caption (the tabs
// of the main window's page bar). Pressed, focused, disabled and hover states look the same.
#pragma once

#include "platform/WinTypes.h"
#include "ui/GdiManger.h"
#include "ui/UiTypes.h"

#include <QPushButton>
#include <string>

class CXImageButton : public QPushButton {
    Q_OBJECT
public:
    explicit CXImageButton(QWidget* parent = nullptr);

    // Stores the picture path and repaints; returns 1.
    int SetImageFile(const char* path);
    void SetCaption(const QString& caption);
    void SetTextColor(COLORREF color);
    COLORREF GetTextColor() const { return m_crTextColor; }
    // The new caption and colour show at the next paint.
    void Refresh() {}

protected:
    void paintEvent(QPaintEvent* e) override;
    // A fast second click is a second press, never a double click.
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    CGdiManger m_gdiManager;
    std::string m_strImagePath;
    bool m_bCaptionShown = false;
    QString m_strCaption;
    COLORREF m_crTextColor = 0;
};
