// Colour values as the dialogs pass them (0x00BBGGRR) and their Qt colours.
#pragma once

#include "platform/WinTypes.h"

#include <QColor>

using COLORREF = DWORD;
using DWORD_PTR = uintptr_t;

constexpr COLORREF RGB(int r, int g, int b)
{
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(COLORREF c) { return static_cast<int>(c & 0xFF); }
constexpr int GetGValue(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int GetBValue(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }

inline QColor ColorRefToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
inline COLORREF QColorToColorRef(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

// The highlight colour of captions under the mouse and of the selected tab (red 247, green 113,
// blue 33).
constexpr COLORREF kHighlightCaptionColor = 0x2171F7;
