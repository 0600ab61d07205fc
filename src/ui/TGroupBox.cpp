/*
 * Draws a group box frame as polylines that begin at the caption gap's left end, run around the
 * box and finish at its right end, leaving the caption an opening in the top edge. CaptionGap
 * gives the gap and the top line's height; paintEvent draws the frame, then the caption.
 */
#include "ui/TGroupBox.h"

#include <QPainter>

void CTGroupBox::CaptionGap(int& x1, int& x2, int& y) const
{
    const QFontMetrics fm(font());
    // One space on each side keeps the frame lines off the text.
    const QString caption = QStringLiteral(" %1 ").arg(title());
    const int cx = fm.horizontalAdvance(caption);
    const int cy = fm.height();
    const int left = 0;
    const int right = width();
    // Half the font height, so the top line runs through the middle of the caption.
    y = cy / 2;
    const Qt::Alignment align = alignment() & Qt::AlignHorizontal_Mask;
    if (align & Qt::AlignRight) {
        // Example: width 200 and a caption 60 wide give 130..190 right-aligned, 70..130 centred
        // and 10..70 left-aligned.
        x2 = right - 10;
        x1 = x2 - cx;
    } else if (align & Qt::AlignHCenter) {
        x1 = (right - left - cx) / 2;
        x2 = x1 + cx;
    } else {
        x1 = left + 10;
        x2 = x1 + cx;
    }
}

void CTGroupBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.save();
    painter.setFont(font());
    const QString caption = QStringLiteral(" %1 ").arg(title());
    const QFontMetrics fm(font());
    const int cx = fm.horizontalAdvance(caption);
    const int cy = fm.height();
    int x1 = 0, x2 = 0, y = 0;
    CaptionGap(x1, x2, y);
    const int left = 0, right = width(), bottom = height();
    const QColor highlight = palette().color(QPalette::Light);

    auto poly = [&](const QColor& color, std::initializer_list<QPoint> points) {
        painter.setPen(QPen(color, 1));
        painter.drawPolyline(points.begin(), static_cast<int>(points.size()));
    };
    if (isFlat()) {
        poly(Qt::black, {{x1, y}, {left, y}, {left, bottom}, {right, bottom}, {right, y}, {x2, y}});
        poly(highlight, {{x1, y + 1}, {left + 1, y + 1}, {left + 1, bottom - 1}, {right - 1, bottom - 1}, {right - 1, y + 1}, {x2, y + 1}});
    } else {
        const QColor shadow = palette().color(QPalette::Dark);
        // Etched look: a shadow rectangle one pixel in from the right and bottom, highlight lines
        // inside it on the left and top, and outside it on the bottom and right.
        poly(shadow, {{x1, y}, {left, y}, {left, bottom - 1}, {right - 1, bottom - 1}, {right - 1, y}, {x2, y}});
        poly(highlight, {{x1, y + 1}, {left + 1, y + 1}, {left + 1, bottom - 1}});
        poly(highlight, {{left, bottom}, {right, bottom}, {right, y - 1}});
        poly(highlight, {{right - 2, y + 1}, {x2, y + 1}});
    }
    // A rectangle of the caption's size, centred on the top line.
    const QRect textRect(x1, y - cy / 2, cx, cy);
    if (isEnabled()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic | Qt::TextDontClip, caption);
    } else {
        // The embossed look of disabled text: a highlight copy one pixel down and right, the
        // shadow over it.
        painter.setPen(highlight);
        painter.drawText(textRect.translated(1, 1), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic | Qt::TextDontClip, caption);
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic | Qt::TextDontClip, caption);
    }
    painter.restore();
}
