// One render of a renderer control: its video and audio decoders on a worker thread of its own.
// Frames come in from any thread and are only queued; the worker decodes, scales each picture
// once to the size it will be drawn at, and hands it to the control, which only paints.
#pragma once

#include "components/streamfetch/MediaRecords.h"

#include <QImage>
#include <QRectF>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVFrame;
class CAudioRing;

// Counters of one render, for the program log and the tests.
struct RenderStats {
    int64_t videoIn = 0;        // frames given
    int64_t videoDecoded = 0;   // pictures decoded
    int64_t videoDropped = 0;   // frames dropped before decoding (queue over its limit, or late)
    int64_t videoDroppedLate = 0;   // of those: dropped because decoding fell behind the delay bound
    int64_t picturesShown = 0;  // pictures handed to the control
    int64_t audioSamples = 0;   // audio samples decoded
    double latencyP95Ms = 0;    // frame arrival to picture ready, over the last 512 pictures
    // Frame arrival to picture ready of every picture shown: counts per 10 ms step, the last
    // step holding everything from 10 s on.
    static constexpr int kLatencySteps = 1001;
    std::vector<uint32_t> latencyHist;
    int width = 0;              // decoded picture size
    int height = 0;
    int decoderThreads = 0;     // threads of the open video decoder (0 none)
    bool frameThreads = false;  // they decode whole pictures side by side (else slices)
    int shownWidth = 0;         // size of the last picture handed to the control
    int shownHeight = 0;
};

class CVideoRender {
public:
    // notify is called on the worker thread when a new picture is ready.
    CVideoRender(int nId, std::function<void()> notify);
    ~CVideoRender();   // stops and joins the worker unless Detach() handed it away
    CVideoRender(const CVideoRender&) = delete;
    CVideoRender& operator=(const CVideoRender&) = delete;

    int Id() const { return m_nId; }
    int SetupVideo(const VideoParamRecord& p);
    int SetupAudio(const AudioParamRecord& p);
    void CloseVideo(bool keepPicture);
    void CloseAudio();
    // Any thread: queue one frame.
    void Input(bool bVideo, const unsigned char* p, int n, const unsigned char* info, int infoLen);

    // Drawing parameters, set on the user-interface thread.
    void SetTarget(int width, int height);   // the control's size
    void SetFullDisp(bool on);
    void ToggleFlip();
    void SetZoom(const QRectF& r);           // normalised source rectangle; (0,0,1,1) whole picture
    QRectF Zoom() const;
    void SetBuffer(int tickMs, int count);
    // When a video frame has waited longer than this for its decoder, it and the frames after it
    // are dropped before decoding up to the next key frame (0: no bound).
    void SetMaxDelay(int ms);
    // Tests: every video frame takes this much longer to decode.
    void SetTestDecodeDelay(int ms);
    std::shared_ptr<CAudioRing> AudioRing() const;   // decoded audio, played while its output runs

    // The picture to paint and the rectangle it fills in the control (empty when none).
    bool Picture(QImage& img, QRect& where);
    void ClearPicture();
    int64_t MsSinceLastFrame() const;
    RenderStats Stats() const;
    // Saves the last decoded picture at its own size: 0 raw YUV (I420), 1 JPEG, 2 BMP.
    bool SaveSnapshot(int fmt, const std::string& path);

    // Stop without waiting: the worker ends on its own and is joined later, elsewhere.
    void Detach();

    struct State;

private:
    const int m_nId;
    std::shared_ptr<State> m_s;
    std::thread m_worker;
};
