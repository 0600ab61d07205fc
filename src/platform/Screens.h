// The attached screens: the primary one and the extension screens beside it.
#pragma once

#include <QRect>
#include <vector>

// Size of the primary screen; false (and the values untouched) when no screen is known.
bool GetPrimaryScreenSize(int& width, int& height);
// Geometry of every screen, primary first.
std::vector<QRect> GetScreenRects();
