// Text that reads on what is painted behind it: the contrast of two colours as the usual
// accessibility rule measures it, and the colour to draw a text of a wanted colour on a face so
// that it reads (at least 4.5 to 1): the wanted colour itself when it does, else the nearest shade
// of it (the same hue, lighter on a dark face, darker on a light one) that reaches `ratio`.
#pragma once

#include <QColor>
#include <QRect>

class QImage;

namespace TextColour {

constexpr double kReadableContrast = 4.5;
// What a shade is chosen for: a little above the rule, so that a face's shading or a text's
// anti-aliased edges do not tip it under.
constexpr double kTargetContrast = 4.8;

double Luminance(const QColor& c);
double Contrast(const QColor& a, const QColor& b);
QColor ReadableOn(const QColor& wanted, const QColor& face, double ratio = kTargetContrast);
// The colour of a face in a picture: the median (by luminance) of the rectangle's opaque pixels;
// invalid when fewer than half of them are opaque (the face is what lies behind the picture).
QColor FaceOf(const QImage& image, const QRect& rect);

// The program's palette: selected rows, items and texts (highlighted text on the highlight) read
// in every window. Applied once, before the first window of the program shows.
void ApplyReadablePalette();

} // namespace TextColour
