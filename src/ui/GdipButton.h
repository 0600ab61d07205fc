// The push button of the dialogs: a picture from the program's resources over the parent's
// background (a built-in vector face fills the button, a raster picture keeps its own size), brighter while the mouse rests on it, one pixel lower and to the right while
// pressed, with an optional centred caption whose colour follows the mouse, and a tooltip.
#pragma once

#include "platform/WinTypes.h"
#include "platform/WndFit.h"
#include "ui/GdiPlusBitmapResource.h"
#include "ui/UiTypes.h"

#include <QImage>
#include <QPushButton>
#include <memory>
#include <string>

class CGdipButton : public QPushButton, public IFitCaption {
    Q_OBJECT
public:
    explicit CGdipButton(QWidget* parent = nullptr);
    ~CGdipButton() override;

    // Loads (or replaces) the picture; the state pictures are composed again at the next paint.
    BOOL LoadImageFromResource(UINT id, const char* type);
    // The parent has painted a new background: show it at once. Child widgets draw over their
    // parent's current painting, so there is nothing to copy; the painter is not needed.
    void CaptureParentBackground(QPainter* pParentDC = nullptr);
    void SetCaption(const QString& caption);
    void SetCaptionA(const char* caption);
    const QString& GetCaption() const { return m_strCaption; }
    // The caption colour; the highlight colour 0x2171F7 stays through hover and leave. The caption
    // is drawn in the nearest shade of it that reads on the button's face (its picture under the
    // caption, or the parent's background where the picture leaves it bare).
    void SetTextColor(COLORREF color);
    COLORREF GetTextColor() const { return m_crTextColor; }
    // The colour the caption is drawn in now.
    QColor CaptionColour();
    void SetTooltip(const char* text, BOOL activate);
    void SetTooltipW(const QString& text, BOOL activate);
    bool IsHovering() const { return m_bHovering; }

    QSize sizeHint() const override;

    // The caption as the page pass fits it: centred on one line, a few pixels in from the edges.
    QString FitText() const override { return m_bCaptionShown ? m_strCaption : QString(); }
    QFont FitFont() const override { return font(); }
    QRect FitTextRect(const QSize& size) const override { return QRect(QPoint(0, 0), size).adjusted(3, 0, -3, 0); }
    int FitTextFlags() const override { return Qt::AlignCenter | Qt::TextSingleLine; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    // A fast second click is a second press, never a double click.
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void RenderStateImages();
    void TrackMouse();
    void OnMouseHover();
    void OnMouseLeave();

    bool m_bImagesReady = false;
    bool m_bHovering = false;
    bool m_bTracking = false;
    bool m_bCaptionColorFixed = false;
    std::unique_ptr<CGdiPlusBitmapResource> m_pImage;
    QString m_strCaption;
    COLORREF m_crTextColor = 0;
    bool m_bCaptionShown = false;
    std::string m_strTooltip;
    bool m_bTooltipActive = false;
    // The composed state pictures (transparent where the picture is) and the one shown last.
    QImage m_imgNormal;
    QImage m_imgPressed;
    QImage m_imgHover;
    const QImage* m_pCurImage = nullptr;
    // The face under the caption in the normal picture; invalid where the picture is bare.
    QColor m_faceColour;
};
