// A picture loaded from the program's numbered picture resources (see CSkinImage).
#pragma once

#include "platform/WinTypes.h"
#include "ui/GdiPlusBitmap.h"

#include <QSize>
#include <QString>

class CGdiPlusBitmapResource : public CGdiPlusBitmap {
public:
    CGdiPlusBitmapResource() = default;
    ~CGdiPlusBitmapResource() override { Clear(); }

    // Loads resource `id` of `type` ("PNG"); false (and empty) when missing, empty or not
    // decodable. Pictures come from the program itself, never from a language file.
    bool Load(UINT id, const char* type);
    // A vector picture (the built-in faces) has no pixel size of its own: it is drawn at the size
    // of what it is the face of. Raster pictures keep their own size.
    bool IsScalable() const { return m_bScalable; }
    // The picture drawn at this size (a scalable one), or the picture itself.
    QImage At(const QSize& size) const;

private:
    QString m_strResolved;
    bool m_bScalable = false;
};
