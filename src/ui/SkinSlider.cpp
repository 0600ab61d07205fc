/*
 * Paints a horizontal slider from a strip picture: one column stretched over the whole widget,
 * another over the ends outside the channel, then the thumb columns over the style's handle
 * rectangle. Without a loaded picture paintEvent hands over to QSlider.
 */
#include "ui/SkinSlider.h"

#include "platform/AppFolder.h"
#include "ui/SkinImage.h"

#include <QPainter>
#include <algorithm>
#include <QStyleOptionSlider>

CSkinSlider::CSkinSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    LoadSkin((GetAppFolder() + "Images/bar.bmp").c_str());
}

bool CSkinSlider::LoadSkin(const char* path)
{
    // Cleared first, so a failed load leaves the standard look.
    m_bar = QImage();
    QImage img;
    if (!path || !CSkinImage::Load(CSkinImage::Resolve(path), img))
        return false;
    m_bar = img;
    return true;
}

int CSkinSlider::ShowThumb(BOOL show)
{
    // Compared as truth values, so 1 and 2 count as the same state.
    if ((show != 0) != (m_bShowThumb != 0)) {
        m_bShowThumb = show;
        repaint();
    }
    return 0;
}

QRect CSkinSlider::ThumbRect() const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
}

QRect CSkinSlider::ChannelRect() const
{
    // Example: a 10-pixel thumb on a 200-pixel slider gives a channel from x 5 to 195.
    const int half = ThumbRect().width() / 2;
    return QRect(half, 0, std::max(0, width() - 2 * half), height());
}

void CSkinSlider::paintEvent(QPaintEvent* e)
{
    if (m_bar.isNull()) {
        QSlider::paintEvent(e);
        return;
    }
    const int w = width();
    const int h = height();
    const int p = m_bar.height();
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRect(0, 0, w, h), m_bar, QRect(13, 0, 1, p));

    const QRect channel = ChannelRect();
    const int left = channel.left();
    const int right = channel.left() + channel.width();
    if (left != 0)
        painter.drawImage(QRect(0, 0, left, h), m_bar, QRect(0, 0, 1, p));
    if (right != w)
        painter.drawImage(QRect(right, 0, w - right, h), m_bar, QRect(0, 0, 1, p));
    if (m_bShowThumb) {
        painter.drawImage(ThumbRect(), m_bar, QRect(23, 0, 9, p));
    }
}
