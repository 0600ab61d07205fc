// Draws picture files: stretched into a rectangle (page backgrounds, the splash, the page bar's
// buttons) or at their own size (e-map points). Any format Qt reads, and SVG. A missing picture
// under the program folder's Images/ is replaced by the built-in one of the same name. Meant for
// paint events: a picture is decoded once and kept, and its file is looked at again at most once a
// second (see CSkinImage), so a paint costs no file system call.
#pragma once

#include <QColor>
#include <QRect>
#include <QSize>

class QPainter;

class CGdiManger {
public:
    CGdiManger() = default;
    virtual ~CGdiManger() = default;

    // Draws the picture file stretched to the rectangle. A missing file, a null painter or a
    // picture that cannot be decoded leave the painter's device untouched.
    void DrawImageInRect(const char* path, const QRect& rect, QPainter* pDC) const;
    // The colour of a part of the picture file stretched to `size` (the face that captions drawn
    // there read on); invalid when nothing opaque is drawn there.
    QColor FaceColour(const char* path, const QSize& size, const QRect& part) const;
    // Draws the picture file with its top-left corner at (x, y) in its own pixel size.
    void DrawImageAt(const char* path, int x, int y, QPainter* pDC) const;
    // A new wide (UTF-32) copy of a UTF-8 text, terminating zero included; free it with
    // delete[]. Null for a null or malformed text.
    static wchar_t* AnsiToWideNew(const char* ansi);
};
