#include "ui/SkinStatic.h"

#include "ui/UiTypes.h"

#include <QPainter>

void CSkinStatic::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ColorRefToQColor(0xF8FFF8));
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    // Top left, no wrapping, line feeds kept, "&" underlines the next letter.
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, text());
}
