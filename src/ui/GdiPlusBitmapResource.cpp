/*
 * Loads a picture by resource id through CSkinImage and keeps a 32-bit ARGB copy together with its
 * resolved path. At returns that copy, except for an SVG asked for at another size, which is
 * redrawn from its file at that size instead of being rescaled from the bitmap.
 */
#include "ui/GdiPlusBitmapResource.h"

#include "ui/SkinImage.h"

#include <QPainter>

bool CGdiPlusBitmapResource::Load(UINT id, const char* type)
{
    // Clearing first means a failed load leaves no earlier picture behind and reports as not
    // scalable.
    Clear();
    m_strResolved = CSkinImage::ForResource(id, type);
    m_bScalable = false;
    QImage img;
    if (!CSkinImage::Load(m_strResolved, img))
        return false;
    m_pBitmap = std::make_unique<QImage>(img.convertToFormat(QImage::Format_ARGB32));
    m_bScalable = m_strResolved.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive);
    return true;
}

QImage CGdiPlusBitmapResource::At(const QSize& size) const
{
    if (!m_pBitmap)
        return QImage();
    // A raster picture, an empty size or the picture's own size all return the stored copy
    // unchanged.
    if (!m_bScalable || size.isEmpty() || size == m_pBitmap->size())
        return *m_pBitmap;
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    // The transparent fill leaves the parts the SVG does not cover fully transparent.
    img.fill(Qt::transparent);
    QPainter p(&img);
    CSkinImage::Draw(&p, m_strResolved, QRectF(QPointF(0, 0), QSizeF(size)));
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}
