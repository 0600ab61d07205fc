/*
 * Implements CGdiManger's drawing through CSkinImage. Paths are resolved with the paint-time check
 * interval and drawn either stretched into a rectangle or at their natural size. FaceColour paints
 * the picture into a transparent offscreen image and reads the colour of the requested part from
 * it.
 */
#include "ui/GdiManger.h"

#include "platform/TextColour.h"

#include "app/TextHelpers.h"
#include "ui/SkinImage.h"

#include <QImage>
#include <QPainter>

void CGdiManger::DrawImageInRect(const char* path, const QRect& rect, QPainter* pDC) const
{
    if (!path || !pDC)
        return;
    QString resolved = CSkinImage::Resolve(path, CSkinImage::kPaintCheckMs);
    if (resolved.isEmpty())
        return;
    CSkinImage::Draw(pDC, resolved, QRectF(rect));
}

void CGdiManger::DrawImageAt(const char* path, int x, int y, QPainter* pDC) const
{
    if (!path || !pDC)
        return;
    QString resolved = CSkinImage::Resolve(path, CSkinImage::kPaintCheckMs);
    QSize size = CSkinImage::NaturalSize(resolved);
    // An invalid size means the picture could not be resolved or read, so nothing is drawn.
    if (!size.isValid())
        return;
    CSkinImage::Draw(pDC, resolved, QRectF(QPointF(x, y), QSizeF(size)));
}

wchar_t* CGdiManger::AnsiToWideNew(const char* ansi)
{
    QString wide;
    if (!AnsiToWide(ansi, wide))
        return nullptr;
    std::wstring w = wide.toStdWString();
    auto* out = new wchar_t[w.size() + 1];
    std::copy(w.begin(), w.end(), out);
    out[w.size()] = 0;
    return out;
}

QColor CGdiManger::FaceColour(const char* path, const QSize& size, const QRect& part) const
{
    if (size.isEmpty())
        return QColor();
    QImage face(size, QImage::Format_ARGB32_Premultiplied);
    // The transparent fill makes any part the picture does not cover count as not opaque.
    face.fill(Qt::transparent);
    QPainter p(&face);
    DrawImageInRect(path, face.rect(), &p);
    // Painting is ended before the image is handed to TextColour to be read.
    p.end();
    return TextColour::FaceOf(face, part);
}
