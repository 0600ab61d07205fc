/*
 * Keeps the renders of one control in a table keyed by id under m_mtx, and copies each setting
 * both to every render and to a member, so that renders created later start with the same values.
 * Frames from any thread only look up their render under the lock and queue to it. Render workers
 * reach the control through the shared Guard, which queues at most one repaint at a time.
 * paintEvent draws the first render in id order that has a picture. Sound plays from one render at
 * a time, through a CAudioOut reading that render's audio ring.
 */
#include "components/videorender/VideoRenderCtrl.h"

#include "app/Log.h"
#include "components/videorender/AudioOut.h"
#include "platform/TsanAnnotate.h"

#include <QDateTime>
#include <QDir>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QThread>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cstring>

// Shared with the render workers: while the control lives, a worker may queue one repaint.
struct CVideoRenderCtrl::Guard {
    // Guards ctrl: the destructor nulls it under this lock, so a worker posting at the same moment
    // sees either the live control or none.
    std::mutex m;
    CVideoRenderCtrl* ctrl = nullptr;
    // Set by the first Post and cleared by the queued lambda on the control's thread; any Post in
    // between returns at once, so a fast stream keeps at most one repaint queued.
    std::atomic<bool> pending{false};
    void Post()
    {
        if (pending.exchange(true))
            return;   // one repaint is queued already
        std::lock_guard<std::mutex> lock(m);
        if (!ctrl)
            return;
        CVideoRenderCtrl* c = ctrl;
        QMetaObject::invokeMethod(
            c,
            tsan::Posted([this, c] {
                // Cleared before update(), so a picture finished after this point queues a new
                // repaint rather than being lost.
                pending = false;
                c->update();
            }),
            Qt::QueuedConnection);
    }
};

namespace {

// Video loss: no picture for this long.
constexpr int kVideoLossMs = 3000;

} // namespace

// The Guard is made in the initializer, before any render exists, because every render's notify
// callback captures it.
CVideoRenderCtrl::CVideoRenderCtrl(QWidget* pSurface) : QWidget(pSurface), m_guard(std::make_shared<Guard>())
{
    m_guard->ctrl = this;
    // Each paint covers the whole widget, with black bars plus the picture or all black, so no
    // background needs drawing first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);   // tool 0: the video window gets the mouse
    setMouseTracking(false);
    if (pSurface)
        setGeometry(pSurface->rect());
    connect(&m_lossTimer, &QTimer::timeout, this, [this] { CheckVideoLoss(); });
    // Checked once a second, so with kVideoLossMs at 3000 a picture is cleared between 3 and 4 s
    // after the last frame.
    m_lossTimer.start(1000);
    show();
}

// The hook runs first so feeders on other threads let go; then ctrl is nulled so workers post
// nothing more. The sound output is dropped before the renders whose rings it reads. The renders
// are destroyed outside m_mtx because each destructor joins its worker unless it was detached.
CVideoRenderCtrl::~CVideoRenderCtrl()
{
    if (m_destroyHook)
        m_destroyHook(this);
    {
        std::lock_guard<std::mutex> lock(m_guard->m);
        m_guard->ctrl = nullptr;
    }
    m_audio.reset();
    std::map<int, std::unique_ptr<CVideoRender>> renders;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        renders.swap(m_renders);
    }
    // After VideoRenderReleaseNoWait, each render is detached so that clear() does not wait for
    // its worker.
    for (auto& [id, r] : renders)
        if (m_bNoWait)
            r->Detach();
    renders.clear();
}

bool CVideoRenderCtrl::OnOwnThread() const { return QThread::currentThread() == thread(); }

// update() may only be called on the control's own thread; from other threads the call is queued
// there.
void CVideoRenderCtrl::RequestRepaint()
{
    if (OnOwnThread())
        update();
    else
        QMetaObject::invokeMethod(this, tsan::Posted([this] { update(); }), Qt::QueuedConnection);
}

void CVideoRenderCtrl::MoveToSurface(QWidget* pSurface, bool bRepaint)
{
    if (!pSurface)
        return;
    if (parentWidget() != pSurface)
        setParent(pSurface);
    setGeometry(pSurface->rect());
    show();
    if (bRepaint)
        update();
}

void CVideoRenderCtrl::FitToSurface(bool bRepaint)
{
    if (QWidget* p = parentWidget())
        setGeometry(p->rect());
    if (bRepaint)
        update();
}

// Caller holds m_mtx; unknown ids give null.
CVideoRender* CVideoRenderCtrl::Find(int nRenderId) const
{
    auto it = m_renders.find(nRenderId);
    return it == m_renders.end() ? nullptr : it->second.get();
}

// The render with the lowest id, first in the ordered map; null when there are none.
CVideoRender* CVideoRenderCtrl::Shown() const
{
    return m_renders.empty() ? nullptr : m_renders.begin()->second.get();
}

// Ids start at 1 and are not reused within a control, so 0 can mean none in m_nSoundRender. The
// render gets the current settings before it enters the table under the lock. Its notify captures
// the Guard, not the control. The name is ignored.
int CVideoRenderCtrl::VideoRenderCreateRender(const char*)
{
    int id = m_nNextId++;
    std::shared_ptr<Guard> g = m_guard;
    auto r = std::make_unique<CVideoRender>(id, [g] { g->Post(); });
    r->SetTarget(width(), height());
    r->SetFullDisp(m_bFullDisp);
    r->SetBuffer(m_nBufferTick, m_nBufferCount);
    r->SetMaxDelay(m_nMaxDelayMs);
    r->SetTestDecodeDelay(m_nTestDecodeDelayMs);
    std::lock_guard<std::mutex> lock(m_mtx);
    m_renders[id] = std::move(r);
    return id;
}

int CVideoRenderCtrl::VideoRenderSetupDecoder(int bVideo, int nRenderId, const unsigned char* pBlock, int nLen)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    CVideoRender* r = Find(nRenderId);
    if (!r || !pBlock)
        return -1;
    if (bVideo) {
        // Blocks that are too short are rejected with -1 before they are copied.
        if (nLen < kVideoParamLen)
            return -1;
        VideoParamRecord v;
        std::memcpy(&v, pBlock, sizeof(v));
        // Terminates the codec name even when the block has no NUL in it.
        v.szCodec[255] = 0;
        return r->SetupVideo(v);
    }
    if (nLen < kAudioParamLen || !IsAudioBlockFilled(pBlock))
        return -1;
    AudioParamRecord a;
    std::memcpy(&a, pBlock, sizeof(a));
    a.szCodec[255] = 0;
    int rc = r->SetupAudio(a);
    // When this render's sound is playing, the old output is destroyed before a new one is made on
    // the same ring.
    if (nRenderId == m_nSoundRender && m_audio) {
        // The output follows the new audio format.
        m_audio.reset();
        m_audio = std::make_unique<CAudioOut>(r->AudioRing());
    }
    return rc;
}

int CVideoRenderCtrl::VideoRenderInputData(int bVideo, int nRenderId, const unsigned char* pFrame, int nLen,
                                           const unsigned char* pInfo, int nInfoLen)
{
    // The lock is held across Input, so a destroy on another thread cannot free the render during
    // the call.
    std::lock_guard<std::mutex> lock(m_mtx);
    CVideoRender* r = Find(nRenderId);
    if (!r)
        return -1;
    r->Input(bVideo != 0, pFrame, nLen, pInfo, nInfoLen);
    return 0;
}

int CVideoRenderCtrl::VideoRenderCloseDecoder(int bVideo, int nRenderId)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    CVideoRender* r = Find(nRenderId);
    if (!r)
        return -1;
    if (bVideo)
        r->CloseVideo(m_bShowLastFrame);
    else
        r->CloseAudio();
    RequestRepaint();
    return 0;
}

int CVideoRenderCtrl::VideoRenderDestroyRender(int nRenderId)
{
    std::unique_ptr<CVideoRender> r;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        auto it = m_renders.find(nRenderId);
        if (it == m_renders.end())
            return -1;
        // Taken out of the table under the lock and destroyed after it is released, so the
        // worker's join does not block frame input on m_mtx.
        r = std::move(it->second);
        m_renders.erase(it);
    }
    if (nRenderId == m_nSoundRender) {
        m_audio.reset();
        m_nSoundRender = 0;
    }
    if (m_bNoWait)
        r->Detach();
    r.reset();
    RequestRepaint();
    return 0;
}

int CVideoRenderCtrl::VideoRenderSetSound(int nRenderId, int bOn)
{
    CVideoRender* r;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        r = Find(nRenderId);
    }
    if (!r)
        return -1;
    if (bOn) {
        // Only one ring is enabled at a time: turning sound on here disables the ring of the
        // render that had it.
        if (m_nSoundRender && m_nSoundRender != nRenderId)
            if (CVideoRender* old = Find(m_nSoundRender))
                old->AudioRing()->m_bEnabled = false;
        r->AudioRing()->m_bEnabled = true;
        // Assigning destroys the previous output, if any.
        m_audio = std::make_unique<CAudioOut>(r->AudioRing());
        m_nSoundRender = nRenderId;
        // A missing device is only logged; the call still returns 0.
        if (!m_audio->HasDevice())
            WriteLog(6, "VideoRender: no sound device, the sound of render %d is not played", nRenderId);
    } else {
        r->AudioRing()->m_bEnabled = false;
        // Cleared so that stale samples are not played when sound is turned on again.
        r->AudioRing()->Clear();
        if (m_nSoundRender == nRenderId) {
            m_audio.reset();
            m_nSoundRender = 0;
        }
    }
    return 0;
}

int CVideoRenderCtrl::VideoRenderSetEPtzTool(int nRenderId, int nTool)
{
    // Tools as used by mousePressEvent: 0 none, 1 zoom in per click, 2 zoom out per click, 3 drag
    // to pan. nRenderId is not used.
    m_nEPtzTool = std::clamp(nTool, 0, 3);
    setAttribute(Qt::WA_TransparentForMouseEvents, m_nEPtzTool == 0);
    // Leaving the tools resets every render to the whole picture.
    if (m_nEPtzTool == 0) {
        std::lock_guard<std::mutex> lock(m_mtx);
        for (auto& [id, r] : m_renders)
            r->SetZoom(QRectF(0, 0, 1, 1));
    }
    static const Qt::CursorShape cursors[] = {Qt::ArrowCursor, Qt::CrossCursor, Qt::CrossCursor, Qt::OpenHandCursor};
    setCursor(cursors[m_nEPtzTool]);
    return 0;
}

int CVideoRenderCtrl::VideoRenderSetShowLastFrame(int bShow)
{
    m_bShowLastFrame = bShow != 0;
    return 0;
}

int CVideoRenderCtrl::VideoRenderSnapShot(int nRenderId, int nPicFmt, const char* szFolder)
{
    CVideoRender* r;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        r = Find(nRenderId);
    }
    if (!r || !szFolder || !*szFolder)
        return -1;
    QString folder = QString::fromUtf8(szFolder);
    if (!QDir().mkpath(folder)) {
        WriteLog(3, "VideoRender: snapshot folder cannot be made, Folder=%s", szFolder);
        return -1;
    }
    const char* ext = nPicFmt == kPicFmtYuv ? ".yuv" : nPicFmt == kPicFmtBmp ? ".bmp" : ".jpg";
    QString base = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss-zzz") + "-" + QString::number(nRenderId);
    QString path = QDir(folder).filePath(base + ext);
    // A name already taken gets _2, _3 and so on: a second snapshot of render 7 in the same
    // millisecond ends in -7_2.
    for (int n = 2; QFile::exists(path); ++n)
        path = QDir(folder).filePath(base + "_" + QString::number(n) + ext);
    // Any format other than YUV or BMP is saved as JPEG.
    int fmt = nPicFmt == kPicFmtYuv || nPicFmt == kPicFmtBmp ? nPicFmt : kPicFmtJpg;
    if (!r->SaveSnapshot(fmt, path.toStdString())) {
        WriteLog(3, "VideoRender: snapshot failed, RenderId=%d, File=%s", nRenderId, path.toUtf8().constData());
        return -1;
    }
    m_lastSnapshot = path.toStdString();
    WriteLog(6, "VideoRender: snapshot saved, RenderId=%d, File=%s", nRenderId, m_lastSnapshot.c_str());
    return 0;
}

int CVideoRenderCtrl::VideoRenderSetRecordMark(int, int bOn)
{
    m_bRecordMark = bOn != 0;
    RequestRepaint();
    return 0;
}

int CVideoRenderCtrl::VideoRenderSetFullDisp(int bFull)
{
    m_bFullDisp = bFull != 0;
    std::lock_guard<std::mutex> lock(m_mtx);
    for (auto& [id, r] : m_renders)
        r->SetFullDisp(m_bFullDisp);
    return 0;
}

int CVideoRenderCtrl::VideoRenderReleaseNoWait()
{
    m_bNoWait = true;
    return 0;
}

int CVideoRenderCtrl::VideoRenderSetSpeakState(int, int bOn)
{
    m_bSpeakMark = bOn != 0;
    RequestRepaint();
    return 0;
}

int CVideoRenderCtrl::VideoRenderSetFlip(int, int nCode)
{
    // Code 2 turns the picture upside down (a camera mounted on the ceiling); again turns it back.
    if (nCode != 2)
        return -1;
    std::lock_guard<std::mutex> lock(m_mtx);
    for (auto& [id, r] : m_renders)
        r->ToggleFlip();
    return 0;
}

int CVideoRenderCtrl::VideoRenderSetBufferTick(int nTickMs)
{
    // A tick of zero or less falls back to 300 ms.
    m_nBufferTick = nTickMs > 0 ? nTickMs : 300;
    std::lock_guard<std::mutex> lock(m_mtx);
    for (auto& [id, r] : m_renders)
        r->SetBuffer(m_nBufferTick, m_nBufferCount);
    return 0;
}

int CVideoRenderCtrl::VideoRenderSetBufferCount(int nCount)
{
    // A negative count falls back to 10; 0 is kept.
    m_nBufferCount = nCount >= 0 ? nCount : 10;
    std::lock_guard<std::mutex> lock(m_mtx);
    for (auto& [id, r] : m_renders)
        r->SetBuffer(m_nBufferTick, m_nBufferCount);
    return 0;
}

void CVideoRenderCtrl::SetMaxDelay(int nMs)
{
    m_nMaxDelayMs = std::max(0, nMs);
    std::lock_guard<std::mutex> lock(m_mtx);
    for (auto& [id, r] : m_renders)
        r->SetMaxDelay(m_nMaxDelayMs);
}

void CVideoRenderCtrl::SetTestDecodeDelay(int nMs)
{
    m_nTestDecodeDelayMs = std::max(0, nMs);
    std::lock_guard<std::mutex> lock(m_mtx);
    for (auto& [id, r] : m_renders)
        r->SetTestDecodeDelay(m_nTestDecodeDelayMs);
}

RenderStats CVideoRenderCtrl::GetStats(int nRenderId) const
{
    std::lock_guard<std::mutex> lock(m_mtx);
    CVideoRender* r = Find(nRenderId);
    return r ? r->Stats() : RenderStats{};
}

QRectF CVideoRenderCtrl::ZoomRect() const
{
    std::lock_guard<std::mutex> lock(m_mtx);
    CVideoRender* r = Shown();
    return r ? r->Zoom() : QRectF(0, 0, 1, 1);
}

// Picture is only asked once the time has run out, and a render that is already blank triggers no
// repaint.
void CVideoRenderCtrl::CheckVideoLoss()
{
    if (m_bShowLastFrame)
        return;
    std::lock_guard<std::mutex> lock(m_mtx);
    for (auto& [id, r] : m_renders) {
        int64_t ms = r->MsSinceLastFrame();
        QImage img;
        QRect where;
        if (ms > kVideoLossMs && r->Picture(img, where)) {
            r->ClearPicture();
            update();
        }
    }
}

void CVideoRenderCtrl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QImage img;
    QRect where;
    bool have = false;
    {
        // The first render in id order with a picture is drawn; the image is copied out under the
        // lock and drawn after it is released.
        std::lock_guard<std::mutex> lock(m_mtx);
        for (auto& [id, r] : m_renders)
            if ((have = r->Picture(img, where)))
                break;
    }
    if (have) {
        // The worker scaled the picture for the current size; after a resize it is stretched once
        // until the next picture arrives.
        if (img.size() == where.size() && where.right() < width() && where.bottom() < height()) {
            // Only the bars beside the picture are filled: the picture covers the rest, and a
            // window-sized fill under it doubled what every paint writes.
            const QRegion bars = QRegion(rect()).subtracted(QRegion(QRect(where.topLeft(), img.size())));
            for (const QRect& r : bars)
                p.fillRect(r, Qt::black);
            p.drawImage(where.topLeft(), img);
        } else {
            p.drawImage(rect(), img);
        }
        ++m_nPaints;
    } else {
        p.fillRect(rect(), Qt::black);
    }
    // Mark size is 1/20 of the shorter side, at least 8 px: at 640x480, d is 24 and the record dot
    // is 24 px wide at (24,24).
    int d = std::max(8, std::min(width(), height()) / 20);
    if (m_bRecordMark) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(230, 0, 0));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRect(d, d, d, d));
    }
    if (m_bSpeakMark) {
        p.setPen(QColor(0, 200, 0));
        QFont f = p.font();
        f.setPixelSize(std::max(8, d));
        p.setFont(f);
        // The text box ends d pixels short of the right edge.
        p.drawText(QRect(0, d / 2, width() - d, d * 2), Qt::AlignRight | Qt::AlignTop, "TALK");
    }
}

void CVideoRenderCtrl::resizeEvent(QResizeEvent*)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    // Each worker scales the pictures that follow to the new size.
    for (auto& [id, r] : m_renders)
        r->SetTarget(width(), height());
}

// A factor above 1 zooms in. Example: whole picture, factor 2, at the centre of 800x600: fx is
// 0.5, w is 0.5, px is 0.5, x is 0.25, giving (0.25,0.25,0.5,0.5).
void CVideoRenderCtrl::ZoomBy(double factor, const QPointF& at)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    for (auto& [id, r] : m_renders) {
        QRectF z = r->Zoom();
        // The visible part stays between 1/16 and all of the picture's width and height.
        double w = std::clamp(z.width() / factor, 1.0 / 16, 1.0);
        double h = std::clamp(z.height() / factor, 1.0 / 16, 1.0);
        // Keep the point under the cursor where it is.
        double fx = width() > 0 ? at.x() / width() : 0.5, fy = height() > 0 ? at.y() / height() : 0.5;
        double px = z.x() + fx * z.width(), py = z.y() + fy * z.height();
        // Clamped so the rectangle never leaves the picture.
        double x = std::clamp(px - fx * w, 0.0, 1.0 - w), y = std::clamp(py - fy * h, 0.0, 1.0 - h);
        r->SetZoom(QRectF(x, y, w, h));
    }
}

void CVideoRenderCtrl::Pan(const QPointF& delta)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    for (auto& [id, r] : m_renders) {
        QRectF z = r->Zoom();
        // Widget pixels become picture fractions scaled by the zoom, with the sign inverted so the
        // picture follows the drag: 80 px right at width 800 and zoom width 0.5 gives dx -0.05.
        double dx = width() > 0 ? -delta.x() / width() * z.width() : 0;
        double dy = height() > 0 ? -delta.y() / height() * z.height() : 0;
        r->SetZoom(QRectF(std::clamp(z.x() + dx, 0.0, 1.0 - z.width()), std::clamp(z.y() + dy, 0.0, 1.0 - z.height()),
                          z.width(), z.height()));
    }
}

void CVideoRenderCtrl::ForwardWheel(int nDelta, const QPoint& pos)
{
    // 0.8 is the inverse of 1.25, so one step in and one step out return to the same width unless
    // a clamp cut in.
    if (nDelta != 0)
        ZoomBy(nDelta > 0 ? 1.25 : 0.8, pos);
}

void CVideoRenderCtrl::mousePressEvent(QMouseEvent* e)
{
    // Only the left button works the tools.
    if (e->button() != Qt::LeftButton)
        return;
    if (m_nEPtzTool == 1)
        ZoomBy(2.0, e->position());
    else if (m_nEPtzTool == 2)
        ZoomBy(0.5, e->position());
    else if (m_nEPtzTool == 3) {
        m_bDragging = true;
        m_dragFrom = e->position();
        setCursor(Qt::ClosedHandCursor);
    }
}

void CVideoRenderCtrl::mouseMoveEvent(QMouseEvent* e)
{
    if (m_bDragging) {
        Pan(e->position() - m_dragFrom);
        // Moved on each event so Pan gets only the step since the previous event.
        m_dragFrom = e->position();
    }
}

void CVideoRenderCtrl::mouseReleaseEvent(QMouseEvent*)
{
    if (m_bDragging) {
        m_bDragging = false;
        setCursor(Qt::OpenHandCursor);
    }
}

void CVideoRenderCtrl::wheelEvent(QWheelEvent* e)
{
    ForwardWheel(e->angleDelta().y(), e->position().toPoint());
}
