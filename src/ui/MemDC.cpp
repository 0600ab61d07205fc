/*
 * Draws off-screen only when the target painter is active, uses the raster engine and is not on a
 * printer. In every other case Painter() returns the target itself and the destructor copies
 * nothing.
 */
#include "ui/MemDC.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPixmap>

CMemDC::CMemDC(QPainter* pDC, const QRect& rect, bool bCopyFirst) : m_pDC(pDC)
{
    if (!pDC || !pDC->isActive())
        return;
    QPaintDevice* dev = pDC->device();
    if (rect.isNull()) {
        m_rect = pDC->hasClipping() ? pDC->clipBoundingRect().toAlignedRect()
                                    : QRect(0, 0, dev->width(), dev->height());
    } else {
        m_rect = rect.normalized();
    }
    // Recording and printing painters draw directly, so their output keeps its vector form.
    if (dev->devType() == QInternal::Printer || m_rect.isEmpty() || !pDC->paintEngine() ||
        pDC->paintEngine()->type() != QPaintEngine::Raster)
        return;
    m_bMemDC = true;
    m_bitmap = QImage(m_rect.size(), QImage::Format_ARGB32_Premultiplied);
    m_bitmap.fill(Qt::transparent);
    if (bCopyFirst) {
        // The copy reads device pixels, so the logical rectangle is mapped through the painter's
        // device transform first.
        QRect src = pDC->deviceTransform().mapRect(m_rect);
        if (dev->devType() == QInternal::Image)
            m_bitmap = static_cast<QImage*>(dev)->copy(src).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        else if (dev->devType() == QInternal::Pixmap)
            m_bitmap = static_cast<QPixmap*>(dev)->copy(src).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    m_pPainter = std::make_unique<QPainter>(&m_bitmap);
    m_pPainter->setFont(pDC->font());
    m_pPainter->setPen(pDC->pen());
    // A point at m_rect's top-left lands on image pixel (0,0); with m_rect at (10,20), a point
    // (12,25) draws to pixel (2,5).
    m_pPainter->translate(-m_rect.topLeft());
}

CMemDC::~CMemDC()
{
    if (!m_bMemDC)
        return;
    // The painter on the image is ended before the image is drawn onto the target.
    m_pPainter->end();
    m_pDC->drawImage(m_rect.topLeft(), m_bitmap);
}
