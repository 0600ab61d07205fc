// A picture loaded from the program's numbered picture resources (see CSkinImage).
#pragma once

#include "platform/WinTypes.h"
#include "ui/GdiPlusBitmap.h"

class CGdiPlusBitmapResource : public CGdiPlusBitmap {
public:
    CGdiPlusBitmapResource() = default;
    ~CGdiPlusBitmapResource() override { Clear(); }

    // Loads resource `id` of `type` ("PNG"); false (and empty) when missing, empty or not
    // decodable. Pictures come from the program itself, never from a language file.
    bool Load(UINT id, const char* type);
};
