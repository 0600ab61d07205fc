// Renders a window as the screen shows it, but keeps the text out of the picture: every text a
// widget draws (standard or own paint) is noted with the widget that drew it, where its ink lies,
// the clip it was drawn under and its colour, and the picture holds only what lies behind the
// texts. A page test compares each text with its widget, its clip and the colour behind it.
#pragma once

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

struct DrawnText {
    QPointer<QWidget> widget;  // the widget whose paint drew it
    QString text;
    QFont font;
    QColor colour;
    QRectF ink;                // the glyphs' ink, in picture coordinates
    QRectF box;                // ascent to descent over the advance, in picture coordinates
    QRegion clip;              // what the paint let through there (picture coordinates)
};

class TextRecordingEngine : public QPaintEngine {
public:
    explicit TextRecordingEngine(QImage* image) : QPaintEngine(AllFeatures), m_image(image) {}

    bool begin(QPaintDevice*) override
    {
        m_painter = std::make_unique<QPainter>(m_image);
        m_transform = QTransform();
        m_bClipStale = true;
        return true;
    }
    bool end() override
    {
        m_painter.reset();
        return true;
    }
    Type type() const override { return static_cast<Type>(User + 7); }

    void updateState(const QPaintEngineState& s) override
    {
        const DirtyFlags f = s.state();
        if (f & DirtyTransform) {
            m_transform = s.transform();
            m_painter->setTransform(m_transform);
        }
        if (f & DirtyPen)
            m_painter->setPen(s.pen());
        if (f & DirtyBrush)
            m_painter->setBrush(s.brush());
        if (f & DirtyBrushOrigin)
            m_painter->setBrushOrigin(s.brushOrigin());
        if (f & DirtyFont)
            m_painter->setFont(s.font());
        if (f & DirtyBackground)
            m_painter->setBackground(s.backgroundBrush());
        if (f & DirtyBackgroundMode)
            m_painter->setBackgroundMode(s.backgroundMode());
        if (f & DirtyHints)
            m_painter->setRenderHints(s.renderHints());
        if (f & DirtyCompositionMode)
            m_painter->setCompositionMode(s.compositionMode());
        if (f & DirtyOpacity)
            m_painter->setOpacity(s.opacity());
        if (f & (DirtyClipRegion | DirtyClipPath | DirtyClipEnabled | DirtyTransform))
            m_bClipStale = true;
    }

    void drawRects(const QRect* r, int n) override { P()->drawRects(r, n); }
    void drawRects(const QRectF* r, int n) override { P()->drawRects(r, n); }
    void drawLines(const QLine* l, int n) override { P()->drawLines(l, n); }
    void drawLines(const QLineF* l, int n) override { P()->drawLines(l, n); }
    void drawEllipse(const QRectF& r) override { P()->drawEllipse(r); }
    void drawEllipse(const QRect& r) override { P()->drawEllipse(r); }
    void drawPath(const QPainterPath& p) override { P()->drawPath(p); }
    void drawPoints(const QPointF* p, int n) override { P()->drawPoints(p, n); }
    void drawPoints(const QPoint* p, int n) override { P()->drawPoints(p, n); }
    void drawPolygon(const QPointF* p, int n, PolygonDrawMode m) override
    {
        if (m == PolylineMode)
            P()->drawPolyline(p, n);
        else
            P()->drawPolygon(p, n, m == WindingMode ? Qt::WindingFill : Qt::OddEvenFill);
    }
    void drawPolygon(const QPoint* p, int n, PolygonDrawMode m) override
    {
        if (m == PolylineMode)
            P()->drawPolyline(p, n);
        else
            P()->drawPolygon(p, n, m == WindingMode ? Qt::WindingFill : Qt::OddEvenFill);
    }
    void drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF& sr) override { P()->drawPixmap(r, pm, sr); }
    void drawTiledPixmap(const QRectF& r, const QPixmap& pm, const QPointF& s) override
    {
        P()->drawTiledPixmap(r, pm, s);
    }
    void drawImage(const QRectF& r, const QImage& img, const QRectF& sr, Qt::ImageConversionFlags f) override
    {
        P()->drawImage(r, img, sr, f);
    }
    void drawTextItem(const QPointF& p, const QTextItem& ti) override
    {
        // Noted, not drawn: the picture keeps what lies behind the text.
        DrawnText t;
        t.widget = m_widget;
        t.text = ti.text();
        t.font = ti.font();
        t.colour = m_painter->pen().color();
        if (m_painter->pen().style() == Qt::NoPen || t.colour.alpha() == 0)
            return;
        const QFontMetricsF fm(t.font);
        QRectF ink = t.text.isEmpty() ? QRectF(0, -ti.ascent(), ti.width(), ti.ascent() + ti.descent())
                                      : fm.tightBoundingRect(t.text);
        if (t.text.trimmed().isEmpty())
            return;
        t.ink = m_transform.mapRect(ink.translated(p));
        t.box = m_transform.mapRect(QRectF(p.x(), p.y() - ti.ascent(), ti.width(), ti.ascent() + ti.descent()));
        t.clip = EffectiveClip();
        m_texts.push_back(t);
    }

    std::vector<DrawnText> m_texts;
    // The widget whose paint event runs now.
    QWidget* m_widget = nullptr;

private:
    // The clip in picture coordinates. The painter's own account is asked: after a restore Qt
    // hands an engine like this one each saved clip again, but shifted by the redirection twice.
    QRegion EffectiveClip() const
    {
        QRegion r = systemClip();
        if (r.isEmpty())
            r = QRegion(m_image->rect());
        if (QPainter* p = painter(); p && p->hasClipping())
            r &= m_transform.map(p->clipRegion());
        return r;
    }
    // The painter with the clip in force now (the system clip may change between paints).
    QPainter* P()
    {
        const QRegion sys = systemClip();
        if (m_bClipStale || sys != m_appliedSystemClip) {
            m_appliedSystemClip = sys;
            m_bClipStale = false;
            m_painter->resetTransform();
            m_painter->setClipRegion(EffectiveClip());
            m_painter->setTransform(m_transform);
        }
        return m_painter.get();
    }

    QImage* m_image;
    std::unique_ptr<QPainter> m_painter;
    QTransform m_transform;
    bool m_bClipStale = true;
    QRegion m_appliedSystemClip;
};

class TextRecordingDevice : public QPaintDevice {
public:
    explicit TextRecordingDevice(QSize size) : m_image(size, QImage::Format_ARGB32_Premultiplied), m_engine(&m_image)
    {
        m_image.fill(Qt::white);
    }
    QPaintEngine* paintEngine() const override { return const_cast<TextRecordingEngine*>(&m_engine); }
    const QImage& Image() const { return m_image; }
    const std::vector<DrawnText>& Texts() const { return m_engine.m_texts; }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
            return m_image.width();
        case PdmHeight:
            return m_image.height();
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(devicePixelRatioFScale());
        case PdmWidthMM:
            return m_image.widthMM();
        case PdmHeightMM:
            return m_image.heightMM();
        case PdmNumColors:
            return 0;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmPhysicalDpiX:
            return m_image.logicalDpiX();
        case PdmDpiY:
        case PdmPhysicalDpiY:
            return m_image.logicalDpiY();
        default:
            return 0;
        }
    }

private:
    QImage m_image;
    TextRecordingEngine m_engine;
};

// The window's texts and the picture behind them.
struct RenderedWindow {
    QImage behind;
    std::vector<DrawnText> texts;
};

// Tells the engine whose paint event runs: the render sends each widget its paint event in turn.
class PaintEventSpy : public QObject {
public:
    explicit PaintEventSpy(TextRecordingEngine* engine) : m_engine(engine) {}
    bool eventFilter(QObject* obj, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && obj->isWidgetType())
            m_engine->m_widget = static_cast<QWidget*>(obj);
        return false;
    }

private:
    TextRecordingEngine* m_engine;
};

inline RenderedWindow RenderWithoutText(QWidget* window)
{
    TextRecordingDevice dev(window->size());
    PaintEventSpy spy(static_cast<TextRecordingEngine*>(dev.paintEngine()));
    qApp->installEventFilter(&spy);
    window->render(&dev, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    qApp->removeEventFilter(&spy);
    return {dev.Image(), dev.Texts()};
}
