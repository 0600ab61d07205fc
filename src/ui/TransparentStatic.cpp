/*
 * Maps a static style word to Qt text flags and an ellipsis mode, and paints the label's text with
 * the font and text the fitting pass chose, with no background fill.
 */
#include "ui/TransparentStatic.h"

#include <QPainter>

CTransparentStatic::TextFormat CTransparentStatic::FormatForStyle(DWORD style)
{
    TextFormat f{0, false, Qt::ElideNone};
    // Right wins when both alignment bits are set.
    if (style & SS_RIGHT)
        f.flags |= Qt::AlignRight;
    else if (style & SS_CENTER)
        f.flags |= Qt::AlignHCenter;
    else
        f.flags |= Qt::AlignLeft;
    if (style & SS_CENTERIMAGE)
        f.flags |= Qt::AlignVCenter | Qt::TextSingleLine;
    else
        f.flags |= Qt::AlignTop;
    if (!(style & SS_NOPREFIX))
        f.flags |= Qt::TextShowMnemonic;
    if (style & SS_ELLIPSISMASK) {
        f.elide = true;
        // Only the path ellipsis elides in the middle; end and word ellipsis both elide at the
        // end.
        f.elideMode = (style & SS_ELLIPSISMASK) == SS_PATHELLIPSIS ? Qt::ElideMiddle : Qt::ElideRight;
    }
    if (!(style & 0xC20C))
        f.flags |= Qt::TextWordWrap;
    return f;
}

void CTransparentStatic::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A text too long for the label is drawn smaller or elided as the page pass decided.
    const WndFit::Fitted fit = WndFit::FitCaption(*this, size());
    painter.setFont(fit.font);
    painter.setPen(palette().color(QPalette::WindowText));
    const TextFormat f = FormatForStyle(m_dwStyle);
    QString shown = fit.text;
    if (f.elide)
        shown = painter.fontMetrics().elidedText(shown, f.elideMode, width(), f.flags & Qt::TextShowMnemonic);
    painter.drawText(rect(), f.flags, shown);
}
