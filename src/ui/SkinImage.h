// Where the program's pictures come from: a file under the program folder's "Images/" wins, else
// the built-in picture of the same name (compiled in; an SVG source of the same stem serves for
// any raster name). Numbered resources are named "<number>.<type>", e.g. "189.png".
// Pictures drawn from paint events are decoded once and kept; their files are looked at again at
// most once a second (kPaintCheckMs of the program clock), never on every paint. Loads (a button's
// picture, the slider's strip) look at the file each time.
#pragma once

#include "platform/WinTypes.h"

#include <QImage>
#include <QString>
#include <string>

class QPainter;
class QRectF;

class CSkinImage {
public:
    // How long a paint trusts what it last learnt of a picture file (existence, time, size).
    static constexpr int kPaintCheckMs = 1000;

    // "<program folder>Images/".
    static std::string ImagesFolder();
    // The built-in picture for a file name ("Splash.png"), or "" when there is none.
    static QString BuiltIn(const QString& fileName);
    // The picture to use for a path: the file when it exists; for a missing file directly under
    // the Images folder, the built-in picture of that name; else "". With maxAgeMs > 0 what was
    // learnt of the file within that time serves (paints pass kPaintCheckMs).
    static QString Resolve(const std::string& path, int maxAgeMs = 0);
    // The picture of a numbered resource of a type ("PNG"), or "".
    static QString ForResource(UINT id, const char* type);
    // Decodes a resolved picture at its own size (SVG at its default size); false when it
    // cannot be decoded.
    static bool Load(const QString& resolved, QImage& out);
    // Draws a resolved picture stretched into the target rectangle; false when nothing drawn.
    // For the paint events: the picture is decoded once and its file looked at once a second.
    static bool Draw(QPainter* painter, const QString& resolved, const QRectF& target);
    // Natural size of a resolved picture; invalid when it cannot be read (as Draw: kept).
    static QSize NaturalSize(const QString& resolved);
    // What identifies a resolved picture's content as a paint knows it (path, file time and size;
    // "" for none): a kept drawing of the picture is good while this stays the same.
    static QString PaintContentKey(const QString& resolved);
    // Times a picture file was looked at (stat) since the start, for tests.
    static uint64_t FileChecks();
};
