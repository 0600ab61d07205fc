// One pulled stream inside the stream puller: its readers with their frame queues, the frames
// since the last key frame (so that a new reader starts at once with a picture), and the road
// of its events to the puller. Subclasses run the transport on their own thread.
#pragma once

#include "components/streamfetch/MediaRecords.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What a stream hands to the puller for delivery on the user-interface thread.
class IPullEventPoster {
public:
    virtual ~IPullEventPoster() = default;
    virtual void PostDevEvent(int lStreamId, int nCode, const std::string& text, const std::vector<unsigned char>& data) = 0;
    virtual void PostMedia(int lStreamId, const MediaDescription& desc) = 0;
};

class CPullStream {
public:
    CPullStream(int lStreamId, std::string logUrl, IPullEventPoster* pPoster);
    virtual ~CPullStream();

    int Id() const { return m_lStreamId; }
    const std::string& LogUrl() const { return m_logUrl; }

    // Starts the transport thread; RequestStop asks it to end; Join waits for it.
    virtual void Start() = 0;
    virtual void RequestStop();
    void Join();
    bool Finished() const { return m_bFinished; }
    virtual int SendPtz(const char* szText);

    int RegisterReader(int lReaderId);
    int UnregisterReader(int lReaderId);
    int ReadFrame(bool bVideo, int lReaderId, unsigned char* pBuf, int* pnLen, unsigned char* pInfo, int* pnInfoLen);
    // Waits up to ms until the reader has a picture (or, with bAudio, an audio frame) queued, or
    // the stream stops. SF_OK when something is queued, SF_ERR_NO_FRAME on time-out.
    int WaitFrame(int lReaderId, bool bAudio, int ms);

    // Limits of one reader's queues and of the key-frame cache.
    static constexpr size_t kMaxVideoFrames = 200;
    static constexpr size_t kMaxAudioFrames = 400;
    static constexpr size_t kMaxCacheBytes = 16 * 1024 * 1024;

protected:
    // A picture's bytes; further slices are appended in place, only under the stream's lock.
    using Frame = std::shared_ptr<std::vector<unsigned char>>;
    struct Item {
        Frame data;
        FrameInfo info;
    };
    // Transport side: hand one frame to every reader.
    void PushVideo(const unsigned char* p, size_t n, bool bKey, double dTimeMs);
    void PushAudio(const unsigned char* p, size_t n, double dTimeMs);
    // A further slice of the last picture: appended to it in place where it still waits for a
    // reader (and in the key-frame cache), else to the reader's own waiting rest part.
    void AppendToVideo(const unsigned char* p, size_t n);
    // Forget the cached frames (a new connection starts at its own key frame).
    void ResetCache();
    // Waits up to ms or until a stop request; true when stopping.
    bool WaitStop(int ms);
    bool Stopping() const { return m_bStop; }

    void RunThread(std::function<void()> body);
    // For a stream without a thread of its own: nothing is left to wait for.
    void MarkFinished() { m_bFinished = true; }

    const int m_lStreamId;
    const std::string m_logUrl;
    IPullEventPoster* const m_pPoster;

private:
    struct Reader {
        std::deque<Item> video;
        std::deque<Item> audio;
        bool bWaitKey = false;
        size_t nBehind = 0;   // pictures dropped in this reader's current run of falling behind
        Frame part;   // the rest of a picture this reader took before its last slice came
    };
    // Wakes the readers waiting in WaitFrame; only notified while someone waits.
    void WakeReaders();

    std::mutex m_mtx;
    std::condition_variable m_cvFrame;
    int m_nFrameWaiters = 0;   // under m_mtx
    std::map<int, Reader> m_readers;
    std::vector<Item> m_cache;     // frames since the last key frame
    Frame m_lastVideo;             // the picture handed out last
    double m_lastVideoMs = 0;
    size_t m_cacheBytes = 0;
    bool m_bOversizeLogged = false;   // one log line per stream for pictures above the limit
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bFinished{false};
    std::mutex m_mtxStop;
    std::condition_variable m_cvStop;
    std::thread m_thread;
};
