/*
 * Shows a picture from the program's resources as a push button with three full-size state images
 * built from it: normal, pressed (shifted one pixel down and right) and hover (brightened). The
 * state images are composed on first paint and cached until a new picture is loaded or the
 * button's size changes. paintEvent picks one by whether the button is down or hovered and draws
 * it through an off-screen painter. It then draws the fitted caption in a colour made readable
 * against the face sampled from the normal image. Entering or moving over the button starts
 * tracking once, which switches to the hover colour; leaving ends it.
 */
#include "ui/GdipButton.h"

#include "app/TextHelpers.h"
#include "platform/TextColour.h"
#include "ui/MemDC.h"

#include <QEnterEvent>
#include <QPainter>
#include <algorithm>

namespace {

// Red, green and blue times 1.05 plus 0.05 of full scale; alpha unchanged.
QImage Brighten(const QImage& src)
{
    // ARGB32 is not premultiplied, so each scanline word is a plain QRgb whose colour channels can
    // be raised without regard to alpha.
    QImage img = src.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            QRgb p = line[x];
            // Rounded and capped at 255, e.g. c = 200 gives 210 + 12.75 + 0.5 = 223.25, so 223; c
            // = 240 gives 265.25, capped to 255.
            auto up = [](int c) { return std::min(255, static_cast<int>(c * 1.05 + 0.05 * 255 + 0.5)); };
            line[x] = qRgba(up(qRed(p)), up(qGreen(p)), up(qBlue(p)), qAlpha(p));
        }
    }
    return img;
}

} // namespace

CGdipButton::CGdipButton(QWidget* parent) : QPushButton(parent)
{
    setMouseTracking(true);
    setAutoDefault(false);
}

CGdipButton::~CGdipButton() = default;

BOOL CGdipButton::LoadImageFromResource(UINT id, const char* type)
{
    // Drops the old picture and every state image composed from it, so the next paint recomposes
    // instead of showing the previous face.
    if (m_pImage) {
        m_pImage.reset();
        m_imgNormal = QImage();
        m_imgPressed = QImage();
        m_imgHover = QImage();
        m_bImagesReady = false;
        m_pCurImage = nullptr;
    }
    m_pImage = std::make_unique<CGdiPlusBitmapResource>();
    bool ok = m_pImage->Load(id, type);
    // sizeHint follows the loaded bitmap's size, so the layout must ask again.
    updateGeometry();
    update();
    // The new picture object is kept even when loading fails; only the result says so.
    return ok ? 1 : 0;
}

void CGdipButton::CaptureParentBackground(QPainter*) { update(); }

void CGdipButton::SetCaption(const QString& caption)
{
    m_strCaption = caption;
    m_bCaptionShown = true;
    // The page fits the new caption (wider, a smaller font or elided) before it is drawn.
    updateGeometry();
    update();
}

void CGdipButton::SetCaptionA(const char* caption)
{
    QString wide;
    AnsiToWide(caption ? caption : "", wide);
    SetCaption(wide);
}

void CGdipButton::SetTextColor(COLORREF color)
{
    m_crTextColor = color;
    // Only the highlight colour survives the mouse; any other colour is replaced on hover and
    // reset to 0 on leave.
    m_bCaptionColorFixed = (color == kHighlightCaptionColor);
}

void CGdipButton::SetTooltip(const char* text, BOOL activate)
{
    // An empty or null text returns early, leaving the previous tooltip and its stored text in
    // place.
    if (!text || !*text)
        return;
    m_strTooltip = text;
    m_bTooltipActive = activate != 0;
    QString wide;
    AnsiToWide(text, wide);
    // An inactive tooltip is set as empty text, but the text is kept for OnMouseHover to use.
    setToolTip(m_bTooltipActive ? wide : QString());
    // The tip stays up ten times the automatic delay of 2 s.
    setToolTipDuration(20000);
}

void CGdipButton::SetTooltipW(const QString& text, BOOL activate)
{
    std::string ansi;
    WideToAnsi(text, ansi);
    SetTooltip(ansi.c_str(), activate);
}

QSize CGdipButton::sizeHint() const
{
    // With a loaded bitmap the hint is its size, so the picture decides the button's size.
    if (m_pImage && m_pImage->Bitmap())
        return m_pImage->Bitmap()->size();
    return QPushButton::sizeHint();
}

void CGdipButton::RenderStateImages()
{
    const QSize size = this->size();
    // A vector face is drawn at the button's size, a raster one at its own.
    const QImage face = m_pImage ? m_pImage->At(size) : QImage();
    const QImage* pic = face.isNull() ? nullptr : &face;
    // Each state image is exactly the button's size and transparent outside the picture, so the
    // parent's background shows through.
    auto compose = [&](const QImage* img, QPoint at) {
        QImage out(size, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        if (img) {
            QPainter p(&out);
            p.drawImage(at, *img);
        }
        return out;
    };
    m_imgNormal = compose(pic, QPoint(0, 0));
    // The one-pixel shift drops the picture's last column and row, which fall outside the image.
    m_imgPressed = compose(pic, QPoint(1, 1));
    QImage bright = pic ? Brighten(*pic) : QImage();
    m_imgHover = compose(pic ? &bright : nullptr, QPoint(0, 0));
    // The colour under the caption rectangle of the normal image, used later by CaptionColour.
    m_faceColour = TextColour::FaceOf(m_imgNormal, FitTextRect(size));
    // The pointer always targets one of the member images, which stay at the same address when
    // reassigned, so an existing choice remains valid.
    if (!m_pCurImage)
        m_pCurImage = &m_imgNormal;
    m_bImagesReady = true;
}

void CGdipButton::paintEvent(QPaintEvent*)
{
    // Composed once per load (and again when the button changes size).
    if (m_pImage && (!m_bImagesReady || m_imgNormal.size() != size()))
        RenderStateImages();
    QPainter painter(this);
    CMemDC mem(&painter, rect());
    // Without a loaded picture nothing is composed, and only the caption is drawn.
    if (m_bImagesReady) {
        if (isDown())
            m_pCurImage = &m_imgPressed;
        else if (m_bHovering && isEnabled())
            m_pCurImage = &m_imgHover;
        else
            m_pCurImage = &m_imgNormal;
        mem->drawImage(0, 0, *m_pCurImage);
    }
    if (m_bCaptionShown) {
        const WndFit::Fitted fit = WndFit::FitCaption(*this, size());
        mem->setFont(fit.font);
        mem->setPen(CaptionColour());
        mem->drawText(FitTextRect(size()), FitTextFlags(), fit.text);
    }
}

QColor CGdipButton::CaptionColour()
{
    // CaptionColour is public and may run before any paint, so it composes the images itself when
    // they are missing or stale.
    if (m_pImage && (!m_bImagesReady || m_imgNormal.size() != size()))
        RenderStateImages();
    QColor face = m_faceColour;
    // Where the picture leaves the caption area bare, the parent's background colour is the face
    // instead.
    if (!face.isValid() && parentWidget())
        face = parentWidget()->palette().color(parentWidget()->backgroundRole());
    return TextColour::ReadableOn(ColorRefToQColor(m_crTextColor), face);
}

void CGdipButton::TrackMouse()
{
    // The flag makes OnMouseHover run once per entry, though every mouse move calls this.
    if (!isEnabled() || m_bTracking)
        return;
    m_bTracking = true;
    OnMouseHover();
}

void CGdipButton::enterEvent(QEnterEvent* e)
{
    TrackMouse();
    QPushButton::enterEvent(e);
}

void CGdipButton::mouseMoveEvent(QMouseEvent* e)
{
    TrackMouse();
    QPushButton::mouseMoveEvent(e);
}

void CGdipButton::leaveEvent(QEvent* e)
{
    if (m_bTracking)
        OnMouseLeave();
    QPushButton::leaveEvent(e);
}

void CGdipButton::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }

void CGdipButton::OnMouseHover()
{
    if (!m_bCaptionColorFixed)
        m_crTextColor = kHighlightCaptionColor;
    m_bHovering = true;
    update();
    // Re-applies the stored tooltip as active, so a tooltip set inactive becomes visible once the
    // mouse rests on the button.
    if (!m_strTooltip.empty())
        SetTooltip(m_strTooltip.c_str(), 1);
}

void CGdipButton::OnMouseLeave()
{
    if (!m_bCaptionColorFixed)
        m_crTextColor = 0;
    m_bTracking = false;
    m_bHovering = false;
    update();
}
