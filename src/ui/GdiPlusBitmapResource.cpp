#include "ui/GdiPlusBitmapResource.h"

#include "ui/SkinImage.h"

bool CGdiPlusBitmapResource::Load(UINT id, const char* type)
{
    Clear();
    QImage img;
    if (!CSkinImage::Load(CSkinImage::ForResource(id, type), img))
        return false;
    m_pBitmap = std::make_unique<QImage>(img.convertToFormat(QImage::Format_ARGB32));
    return true;
}
