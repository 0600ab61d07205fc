// The renderer control: a child window laid over a video surface that decodes the frames it is
// fed (on a worker thread per render) and paints them, keeping the aspect ratio or filling the
// window, with digital zoom, flip, the last frame on video loss, the record and talk marks,
// sound and snapshots. Frames may come from any thread; everything else is called on the
// user-interface thread. Each control numbers its own renders.
#pragma once

#include "components/videorender/VideoRender.h"

#include <functional>
#include <QTimer>
#include <atomic>
#include <QWidget>
#include <map>
#include <memory>
#include <mutex>

class CAudioOut;

// Snapshot picture formats (CapturePicFmt).
constexpr int kPicFmtYuv = 0;
constexpr int kPicFmtJpg = 1;
constexpr int kPicFmtBmp = 2;

class CVideoRenderCtrl : public QWidget {
public:
    // Created as a visible child of the surface over its whole client area.
    explicit CVideoRenderCtrl(QWidget* pSurface);
    ~CVideoRenderCtrl() override;

    // Moves the control into another surface (also of another top-level window or screen) and
    // over its client area.
    void MoveToSurface(QWidget* pSurface, bool bRepaint);
    // Fits the control to its surface's client area again.
    void FitToSurface(bool bRepaint);
    // Called first when the control is destroyed (also by its parent window), so that whoever
    // feeds it from another thread can let go of it first.
    void SetDestroyHook(std::function<void(CVideoRenderCtrl*)> hook) { m_destroyHook = std::move(hook); }
    // Digital zoom from the video window: a wheel step at a point of the control.
    void ForwardWheel(int nDelta, const QPoint& pos);
    // Live pictures: a video frame that waited longer than this for its decoder is dropped with
    // the frames after it, up to the next key frame (0, the default: no bound). Applies to every
    // render of the control, also later ones.
    void SetMaxDelay(int nMs);
    // Tests: every video frame of every render takes this much longer to decode.
    void SetTestDecodeDelay(int nMs);

    int VideoRenderCreateRender(const char* szName);
    int VideoRenderSetupDecoder(int bVideo, int nRenderId, const unsigned char* pBlock, int nLen);
    // Any thread.
    int VideoRenderInputData(int bVideo, int nRenderId, const unsigned char* pFrame, int nLen, const unsigned char* pInfo,
                             int nInfoLen);
    int VideoRenderCloseDecoder(int bVideo, int nRenderId);
    int VideoRenderDestroyRender(int nRenderId);
    int VideoRenderSetSound(int nRenderId, int bOn);
    int VideoRenderSetEPtzTool(int nRenderId, int nTool);
    int VideoRenderSetShowLastFrame(int bShow);
    int VideoRenderSnapShot(int nRenderId, int nPicFmt, const char* szFolder);
    int VideoRenderSetRecordMark(int lStreamId, int bOn);
    int VideoRenderSetFullDisp(int bFull);
    int VideoRenderReleaseNoWait();
    int VideoRenderSetSpeakState(int lStreamId, int bOn);
    int VideoRenderSetFlip(int lStreamId, int nCode);
    int VideoRenderSetBufferTick(int nTickMs);
    int VideoRenderSetBufferCount(int nCount);

    // For the log and the tests.
    RenderStats GetStats(int nRenderId) const;
    int PaintCount() const { return m_nPaints; }
    bool RecordMark() const { return m_bRecordMark; }
    bool SpeakMark() const { return m_bSpeakMark; }
    // True on the thread the control lives on (the user-interface thread).
    bool OnOwnThread() const;
    int EPtzTool() const { return m_nEPtzTool; }
    QRectF ZoomRect() const;
    // Path of the last snapshot file written.
    const std::string& LastSnapshotPath() const { return m_lastSnapshot; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    struct Guard;   // lets render workers post to the control while it lives
    CVideoRender* Find(int nRenderId) const;
    CVideoRender* Shown() const;
    void ZoomBy(double factor, const QPointF& at);
    void Pan(const QPointF& delta);
    void CheckVideoLoss();
    void RequestRepaint();   // from any thread

    mutable std::mutex m_mtx;   // the render table against frame input from other threads
    std::map<int, std::unique_ptr<CVideoRender>> m_renders;
    int m_nNextId = 1;
    std::shared_ptr<Guard> m_guard;
    std::unique_ptr<CAudioOut> m_audio;
    int m_nSoundRender = 0;
    bool m_bFullDisp = false;
    bool m_bShowLastFrame = false;
    std::atomic<bool> m_bRecordMark{false};
    std::atomic<bool> m_bSpeakMark{false};
    bool m_bNoWait = false;
    int m_nEPtzTool = 0;
    int m_nBufferTick = 300;
    int m_nBufferCount = 10;
    int m_nMaxDelayMs = 0;
    int m_nTestDecodeDelayMs = 0;
    int m_nPaints = 0;
    QPointF m_dragFrom;
    bool m_bDragging = false;
    QTimer m_lossTimer;
    std::string m_lastSnapshot;
    std::function<void(CVideoRenderCtrl*)> m_destroyHook;
};
