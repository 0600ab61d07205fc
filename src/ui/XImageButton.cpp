#include "ui/XImageButton.h"

#include <QPainter>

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
        painter.setPen(ColorRefToQColor(m_crTextColor));
        painter.drawText(FitTextRect(size()), FitTextFlags(), fit.text);
    }
}

void CXImageButton::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }
