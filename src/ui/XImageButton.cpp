/*
 * A push button drawn as its picture stretched over the whole face, plus an optional caption
 * centred in a rectangle 3 pixels in from each side. The caption's colour comes from the picture's
 * pixels under that rectangle and is cached until the picture path or the button size changes.
 */
#include "ui/XImageButton.h"

#include "platform/TextColour.h"

#include <QImage>
#include <QPainter>

// Not an auto-default, so Enter in a dialog does not press it.
CXImageButton::CXImageButton(QWidget* parent) : QPushButton(parent) { setAutoDefault(false); }

int CXImageButton::SetImageFile(const char* path)
{
    m_strImagePath = path ? path : "";
    update();
    return 1;
}

void CXImageButton::SetCaption(const QString& caption)
{
    m_strCaption = caption;
    m_bCaptionShown = true;
    updateGeometry();
    update();
}

QFont CXImageButton::FitFont() const
{
    QFont font(QStringLiteral("宋体"));
    font.setPointSize(11);
    return font;
}

void CXImageButton::SetTextColor(COLORREF color) { m_crTextColor = color; }

void CXImageButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!m_strImagePath.empty())
        m_gdiManager.DrawImageInRect(m_strImagePath.c_str(), rect(), &painter);
    if (m_bCaptionShown) {
        const WndFit::Fitted fit = WndFit::FitCaption(*this, size());
        painter.setFont(fit.font);
        painter.setPen(CaptionColour());
        painter.drawText(FitTextRect(size()), FitTextFlags(), fit.text);
    }
}

QColor CXImageButton::CaptionColour()
{
    if (m_strFacePath != m_strImagePath || m_faceSize != size()) {
        m_strFacePath = m_strImagePath;
        m_faceSize = size();
        m_faceColour = QColor();
        // With no picture or an empty size the cached face stays invalid, and the parent's
        // background colour is used instead.
        if (!m_strImagePath.empty() && !size().isEmpty()) {
            // The picture is painted off screen at the button's size, so the sampled face matches
            // what is shown.
            QImage face(size(), QImage::Format_ARGB32_Premultiplied);
            face.fill(Qt::transparent);
            QPainter p(&face);
            m_gdiManager.DrawImageInRect(m_strImagePath.c_str(), face.rect(), &p);
            p.end();
            m_faceColour = TextColour::FaceOf(face, FitTextRect(size()));
        }
    }
    QColor face = m_faceColour;
    if (!face.isValid() && parentWidget())
        face = parentWidget()->palette().color(parentWidget()->backgroundRole());
    return TextColour::ReadableOn(ColorRefToQColor(m_crTextColor), face);
}

void CXImageButton::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }
