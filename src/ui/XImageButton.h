// A push button painted from a picture file stretched over it, with a centred caption (the tabs
// of the main window's page bar). Pressed, focused, disabled and hover states look the same.
#pragma once

#include "platform/WinTypes.h"
#include "platform/WndFit.h"
#include "ui/GdiManger.h"
#include "ui/UiTypes.h"

#include <QPushButton>
#include <string>

class CXImageButton : public QPushButton, public IFitCaption {
    Q_OBJECT
public:
    explicit CXImageButton(QWidget* parent = nullptr);

    // Stores the picture path and repaints; returns 1.
    int SetImageFile(const char* path);
    void SetCaption(const QString& caption);
    void SetTextColor(COLORREF color);
    COLORREF GetTextColor() const { return m_crTextColor; }
    // The colour the caption is drawn in: the nearest shade of the caption colour that reads on
    // the picture under it.
    QColor CaptionColour();
    // The new caption and colour show at the next paint.
    void Refresh() {}

    // The caption as the page pass fits it: centred on one line in the caption font.
    QString FitText() const override { return m_bCaptionShown ? m_strCaption : QString(); }
    QFont FitFont() const override;
    QRect FitTextRect(const QSize& size) const override { return QRect(QPoint(0, 0), size).adjusted(3, 0, -3, 0); }
    int FitTextFlags() const override { return Qt::AlignCenter | Qt::TextSingleLine; }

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
    // The face under the caption, for the picture and size it was taken from.
    QColor m_faceColour;
    std::string m_strFacePath;
    QSize m_faceSize;
};
