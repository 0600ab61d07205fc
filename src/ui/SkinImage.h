// Where the program's pictures come from: a file under the program folder's "Images/" wins, else
// the built-in picture of the same name (compiled in; an SVG source of the same stem serves for
// any raster name). Numbered resources are named "<number>.<type>", e.g. "189.png".
#pragma once

#include "platform/WinTypes.h"

#include <QImage>
#include <QString>
#include <string>

class QPainter;
class QRectF;

class CSkinImage {
public:
    // "<program folder>Images/".
    static std::string ImagesFolder();
    // The built-in picture for a file name ("Splash.png"), or "" when there is none.
    static QString BuiltIn(const QString& fileName);
    // The picture to use for a path: the file when it exists; for a missing file directly under
    // the Images folder, the built-in picture of that name; else "".
    static QString Resolve(const std::string& path);
    // The picture of a numbered resource of a type ("PNG"), or "".
    static QString ForResource(UINT id, const char* type);
    // Decodes a resolved picture at its own size (SVG at its default size); false when it
    // cannot be decoded.
    static bool Load(const QString& resolved, QImage& out);
    // Draws a resolved picture stretched into the target rectangle; false when nothing drawn.
    static bool Draw(QPainter* painter, const QString& resolved, const QRectF& target);
    // Natural size of a resolved picture; invalid when it cannot be read.
    static QSize NaturalSize(const QString& resolved);
};
