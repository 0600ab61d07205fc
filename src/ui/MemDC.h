// An off-screen painter over a rectangle of a target painter: drawing goes into an image, which
// is copied onto the target in one step when the object ends. Only a painter that paints pixels
// gains from it: on a printer or a recording painter (a picture, a page test's recorder) the target
// is used directly and nothing is copied, so what is drawn stays what it is (text stays text).
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <memory>

class CMemDC {
public:
    // An empty rectangle means the target's clip box (or its whole device without clipping).
    // With bCopyFirst the target's pixels are copied in first (possible when the target paints
    // on an image or pixmap; on a window the off-screen image starts transparent, and the copy
    // back draws over what the window shows, which gives the same picture).
    CMemDC(QPainter* pDC, const QRect& rect = QRect(), bool bCopyFirst = false);
    ~CMemDC();
    CMemDC(const CMemDC&) = delete;
    CMemDC& operator=(const CMemDC&) = delete;

    // The painter to draw with, in the target's logical coordinates.
    QPainter* operator->() { return Painter(); }
    QPainter* Painter() { return m_bMemDC ? m_pPainter.get() : m_pDC; }
    const QRect& Rect() const { return m_rect; }
    bool IsOffScreen() const { return m_bMemDC; }

private:
    QPainter* m_pDC;
    QRect m_rect;
    bool m_bMemDC = false;
    QImage m_bitmap;
    std::unique_ptr<QPainter> m_pPainter;
};
