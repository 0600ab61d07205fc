#include "platform/TextColour.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <vector>

namespace TextColour {

double Luminance(const QColor& c)
{
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const QColor rgb = c.toRgb();
    return 0.2126 * lin(rgb.redF()) + 0.7152 * lin(rgb.greenF()) + 0.0722 * lin(rgb.blueF());
}

double Contrast(const QColor& a, const QColor& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& wanted, const QColor& face, double ratio)
{
    // A colour that reads as it is stays as it is; a new shade aims at `ratio`.
    if (!face.isValid() || Contrast(wanted, face) >= std::min(ratio, kReadableContrast))
        return wanted;
    // Lighter on a face that white reads on better than black, else darker; the least change of
    // lightness that reads (HSL keeps the hue and saturation).
    const bool lighter = Contrast(Qt::white, face) >= Contrast(Qt::black, face);
    const QColor hsl = wanted.toHsl();
    const double h = hsl.hslHueF(), s = hsl.hslSaturationF();
    double lo = hsl.lightnessF(), hi = lighter ? 1.0 : 0.0;
    auto shade = [&](double l) { return QColor::fromHslF(h < 0 ? 0 : h, s, std::clamp(l, 0.0, 1.0)).toRgb(); };
    if (Contrast(shade(hi), face) < ratio)
        return lighter ? QColor(Qt::white) : QColor(Qt::black);
    for (int i = 0; i < 24; ++i) {
        const double mid = (lo + hi) / 2;
        if (Contrast(shade(mid), face) >= ratio)
            hi = mid;
        else
            lo = mid;
    }
    QColor out = shade(hi);
    out.setAlpha(wanted.alpha());
    return out;
}

QColor FaceOf(const QImage& image, const QRect& rect)
{
    const QRect r = rect & image.rect();
    if (r.isEmpty())
        return QColor();
    std::vector<QRgb> opaque;
    const QImage img = image.format() == QImage::Format_ARGB32 ? image : image.convertToFormat(QImage::Format_ARGB32);
    // Every second pixel each way is plenty for a face.
    int all = 0;
    for (int y = r.top(); y <= r.bottom(); y += 2)
        for (int x = r.left(); x <= r.right(); x += 2) {
            ++all;
            const QRgb p = img.pixel(x, y);
            if (qAlpha(p) >= 128)
                opaque.push_back(p);
        }
    if (opaque.size() * 2 < static_cast<size_t>(all))
        return QColor();
    std::nth_element(opaque.begin(), opaque.begin() + opaque.size() / 2, opaque.end(),
                     [](QRgb a, QRgb b) { return qGray(a) < qGray(b); });
    const QRgb m = opaque[opaque.size() / 2];
    return QColor(qRed(m), qGreen(m), qBlue(m));
}

} // namespace TextColour

void TextColour::ApplyReadablePalette()
{
    static bool s_bApplied = false;
    if (s_bApplied || !qApp)
        return;
    s_bApplied = true;
    QPalette pal = QApplication::palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        const QColor text = pal.color(g, QPalette::HighlightedText);
        QColor mark = pal.color(g, QPalette::Highlight);
        // The style's selection blue, darkened until its white text reads.
        mark = TextColour::ReadableOn(mark, text);
        pal.setColor(g, QPalette::Highlight, mark);
    }
    QApplication::setPalette(pal);
}
