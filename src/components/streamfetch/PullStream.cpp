#include "components/streamfetch/PullStream.h"

#include "app/Log.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "platform/Process.h"

#include <pthread.h>
#include <algorithm>
#include <chrono>

CPullStream::CPullStream(int lStreamId, std::string logUrl, IPullEventPoster* pPoster)
    : m_lStreamId(lStreamId), m_logUrl(std::move(logUrl)), m_pPoster(pPoster)
{
}

CPullStream::~CPullStream()
{
    RequestStop();
    Join();
}

void CPullStream::RunThread(std::function<void()> body)
{
    m_thread = std::thread([this, body = std::move(body)] {
        RunAsMediaThread();
        pthread_setname_np(pthread_self(), "qv-pull");
        body();
        m_bFinished = true;
    });
}

void CPullStream::RequestStop()
{
    {
        std::lock_guard<std::mutex> lock(m_mtxStop);
        m_bStop = true;
    }
    m_cvStop.notify_all();
    std::lock_guard<std::mutex> lock(m_mtx);
    m_cvFrame.notify_all();
}

int CPullStream::WaitFrame(int lReaderId, bool bAudio, int ms)
{
    std::unique_lock<std::mutex> lock(m_mtx);
    // 1 queued, 0 nothing yet, -1 no such reader.
    auto state = [&] {
        auto it = m_readers.find(lReaderId);
        if (it == m_readers.end())
            return -1;
        return !it->second.video.empty() || (bAudio && !it->second.audio.empty()) ? 1 : 0;
    };
    if (!m_bStop && state() == 0) {
        ++m_nFrameWaiters;
        m_cvFrame.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_bStop.load() || state() != 0; });
        --m_nFrameWaiters;
    }
    if (m_bStop)
        return SF_ERR_NO_STREAM;
    const int st = state();
    return st > 0 ? SF_OK : st < 0 ? SF_ERR_NO_READER : SF_ERR_NO_FRAME;
}

void CPullStream::WakeReaders()
{
    if (m_nFrameWaiters)
        m_cvFrame.notify_all();
}

void CPullStream::Join()
{
    if (m_thread.joinable())
        m_thread.join();
    m_bFinished = true;
}

bool CPullStream::WaitStop(int ms)
{
    std::unique_lock<std::mutex> lock(m_mtxStop);
    m_cvStop.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bStop.load(); });
    return m_bStop;
}

int CPullStream::SendPtz(const char*) { return SF_ERR_UNAVAILABLE; }

int CPullStream::RegisterReader(int lReaderId)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    Reader& r = m_readers[lReaderId];
    r.video.clear();
    r.audio.clear();
    r.part.reset();
    // A new reader starts with the frames since the last key frame.
    r.video.assign(m_cache.begin(), m_cache.end());
    r.bWaitKey = m_cache.empty();
    return SF_OK;
}

int CPullStream::UnregisterReader(int lReaderId)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_readers.erase(lReaderId) ? SF_OK : SF_ERR_NO_READER;
}

int CPullStream::ReadFrame(bool bVideo, int lReaderId, unsigned char* pBuf, int* pnLen, unsigned char* pInfo, int* pnInfoLen)
{
    if (!pBuf || !pnLen)
        return SF_ERR_ARGUMENT;
    // The frame is copied out under the lock: a further slice is appended to a waiting picture
    // in place, so nobody may read a picture outside the lock.
    std::lock_guard<std::mutex> lock(m_mtx);
    auto it = m_readers.find(lReaderId);
    if (it == m_readers.end()) {
        *pnLen = 0;
        return SF_ERR_NO_READER;
    }
    auto& q = bVideo ? it->second.video : it->second.audio;
    if (q.empty()) {
        *pnLen = 0;
        return SF_ERR_NO_FRAME;
    }
    const size_t size = q.front().data->size();
    if (size > static_cast<size_t>(std::max(*pnLen, 0))) {
        if (size <= static_cast<size_t>(kMaxFrameBytes)) {
            // It stays first in the queue: the caller learns its size, grows its buffer and
            // reads it again.
            *pnLen = static_cast<int>(size);
            return SF_ERR_BUFFER;
        }
        // Beyond every reader's limit: lost whole, and the next picture starts at a key frame.
        q.pop_front();
        if (bVideo) {
            q.clear();
            it->second.bWaitKey = true;
        }
        *pnLen = 0;
        return SF_ERR_BUFFER;
    }
    Item item = std::move(q.front());
    q.pop_front();
    std::memcpy(pBuf, item.data->data(), item.data->size());
    *pnLen = static_cast<int>(item.data->size());
    if (pInfo && pnInfoLen) {
        int n = std::clamp(*pnInfoLen, 0, kFrameInfoLen);
        std::memcpy(pInfo, &item.info, n);
        *pnInfoLen = n;
    }
    return SF_OK;
}

void CPullStream::PushVideo(const unsigned char* p, size_t n, bool bKey, double dTimeMs)
{
    if (n > static_cast<size_t>(kMaxFrameBytes)) {
        // No reader takes a frame this large: the readers go on at the next key frame.
        std::lock_guard<std::mutex> lock(m_mtx);
        if (!m_bOversizeLogged)
            WriteLog(3, "StreamFetch: a picture of %zu bytes is above the limit of %d and is dropped, StreamId=%d", n,
                     kMaxFrameBytes, m_lStreamId);
        m_bOversizeLogged = true;
        m_cache.clear();
        m_cacheBytes = 0;
        m_lastVideo.reset();
        for (auto& [id, r] : m_readers)
            r.bWaitKey = true;
        return;
    }
    Item item{std::make_shared<std::vector<unsigned char>>(p, p + n), FrameInfo{bKey ? 1u : 0u, 0, dTimeMs}};
    std::lock_guard<std::mutex> lock(m_mtx);
    m_lastVideo = item.data;
    m_lastVideoMs = dTimeMs;
    if (bKey) {
        m_cache.clear();
        m_cacheBytes = 0;
    }
    if (bKey || !m_cache.empty()) {
        if (m_cacheBytes + n <= kMaxCacheBytes) {
            m_cache.push_back(item);
            m_cacheBytes += n;
        } else {
            m_cache.clear();
            m_cacheBytes = 0;
        }
    }
    for (auto& [id, r] : m_readers) {
        r.part.reset();
        if (r.bWaitKey) {
            if (!bKey) {
                r.nBehind += r.nBehind ? 1 : 0;
                continue;
            }
            r.bWaitKey = false;
        }
        if (r.video.size() >= kMaxVideoFrames) {
            // The reader fell behind: drop its backlog and restart it at the next key frame, so
            // its decoder never sees a picture whose references are gone.
            r.nBehind += r.video.size();
            r.video.clear();
            if (!bKey) {
                ++r.nBehind;
                r.bWaitKey = true;
                continue;
            }
        }
        // A run of dropped pictures is told once, where the reader goes on (a recording's gap).
        if (r.nBehind) {
            WriteLog(4, "StreamFetch: reader %d fell behind and goes on at a key frame after %zu pictures were dropped, StreamId=%d",
                     id, r.nBehind, m_lStreamId);
            r.nBehind = 0;
        }
        r.video.push_back(item);
    }
    WakeReaders();
}

void CPullStream::AppendToVideo(const unsigned char* p, size_t n)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    if (!m_lastVideo)
        return;
    if (m_lastVideo->size() + n > static_cast<size_t>(kMaxFrameBytes)) {
        // A picture whose slices outgrow every reader's limit is lost whole, like one that
        // arrives too large; the readers go on at the next key frame.
        if (!m_bOversizeLogged)
            WriteLog(3, "StreamFetch: a picture of %zu bytes is above the limit of %d and is dropped, StreamId=%d",
                     m_lastVideo->size() + n, kMaxFrameBytes, m_lStreamId);
        m_bOversizeLogged = true;
        m_cache.clear();
        m_cacheBytes = 0;
        m_lastVideo.reset();
        for (auto& [id, r] : m_readers) {
            r.video.clear();
            r.part.reset();
            r.bWaitKey = true;
        }
        return;
    }
    // The picture grows in place: the cache and every reader it still waits for see it whole.
    m_lastVideo->insert(m_lastVideo->end(), p, p + n);
    if (!m_cache.empty() && m_cache.back().data == m_lastVideo)
        m_cacheBytes += n;
    for (auto& [id, r] : m_readers) {
        if (r.bWaitKey || (!r.video.empty() && r.video.back().data == m_lastVideo))
            continue;
        if (r.part && !r.video.empty() && r.video.back().data == r.part) {
            r.part->insert(r.part->end(), p, p + n);
            continue;
        }
        // The reader took the picture already: the rest follows as a part of its own (growing
        // while it waits), which decoders join to the picture.
        r.part = std::make_shared<std::vector<unsigned char>>(p, p + n);
        r.video.push_back(Item{r.part, FrameInfo{0, 0, m_lastVideoMs}});
    }
    WakeReaders();
}

void CPullStream::PushAudio(const unsigned char* p, size_t n, double dTimeMs)
{
    Item item{std::make_shared<std::vector<unsigned char>>(p, p + n), FrameInfo{1u, 0, dTimeMs}};
    std::lock_guard<std::mutex> lock(m_mtx);
    for (auto& [id, r] : m_readers) {
        if (r.audio.size() >= kMaxAudioFrames)
            r.audio.pop_front();
        r.audio.push_back(item);
    }
    WakeReaders();
}

void CPullStream::ResetCache()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_cache.clear();
    m_cacheBytes = 0;
    m_lastVideo.reset();
    for (auto& [id, r] : m_readers)
        r.bWaitKey = true;
}
