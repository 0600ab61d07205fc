#include "liveview/AudioCodec.h"

#include "app/Log.h"
#include "app/ThreadReaper.h"
#include "liveview/AudioRenderer.h"
#include "platform/Clock.h"

#include <QAudioFormat>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

std::counting_semaphore<1>* g_hAudioSem = nullptr;

namespace {

constexpr int kPassSleepMs = 5;
constexpr int kBufferSizeG711 = 10240;
constexpr int kBufferSizeAac = 20480;
// Samples of one AAC frame per channel, to bound the AAC queue to about one second.
constexpr int kAacFrameSamples = 1024;

void PassSleep() { std::this_thread::sleep_for(std::chrono::milliseconds(kPassSleepMs)); }

void ReleaseAudioSem(const char* szWho)
{
    if (g_hAudioSem)
        g_hAudioSem->release();
    else
        WriteLog(3, "%s: ReleaseSemaphore failed.", szWho);
}

void AcquireAudioSem()
{
    if (g_hAudioSem)
        g_hAudioSem->acquire();
}

} // namespace

void G711UlawDecode(const unsigned char* in, int n, int16_t* out)
{
    for (int i = 0; i < n; ++i) {
        const int u = ~in[i] & 0xFF;
        const int exponent = (u >> 4) & 0x07;
        const int mantissa = u & 0x0F;
        const int magnitude = ((mantissa << 3) + 0x84) << exponent;
        out[i] = static_cast<int16_t>((u & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
    }
}

int TalkPacketsToSkip(int leastHeldMs, int packetMs, int queued)
{
    if (packetMs <= 0 || queued <= 1)
        return 0;
    const int startMs = kTalkStartPackets * packetMs;
    if (leastHeldMs <= startMs + kTalkTrimSlackMs)
        return 0;
    return std::min((leastHeldMs - startMs) / packetMs, queued - 1);
}

struct CAudioCodec::DecodeLink {
    std::mutex mtx;
    bool bAttached = false;    // the decode thread made (or failed) its buffer and serves the codec
    bool bAbandoned = false;   // the codec closed before that: the thread keeps to itself
};

CAudioCodec::CAudioCodec() = default;

CAudioCodec::~CAudioCodec()
{
    CloseDec();
    FreeQueue();
    delete g_hAudioSem;
    g_hAudioSem = nullptr;
}

void CAudioCodec::FreeQueue()
{
    for (auto& [order, packet] : audiopack)
        delete[] packet;
    audiopack.clear();
}

int CAudioCodec::AacQueueLimit() const
{
    const int rate = m_nSampleRate > 0 ? m_nSampleRate : 8000;
    return std::max(1, (rate + kAacFrameSamples - 1) / kAacFrameSamples);
}

int CAudioCodec::OpenDec(QWidget* pWindow)
{
    if (m_bOpen) {
        WriteLog(6, "CAudioCodec: decode have opened.");
        return 0;
    }
    // A fresh renderer for this opening.
    delete m_pRenderer;
    m_pRenderer = new (std::nothrow) AudioRenderer;
    if (!m_pRenderer) {
        WriteLog(6, "CAudioCodec: new audio render failed.");
        return -1;
    }
    // The output plays the device's rate and channel count as they are.
    QAudioFormat format;
    format.setSampleRate(m_nSampleRate);
    format.setChannelCount(m_nChannels);
    // The decoder writes 16-bit samples; a buffer of another sample size could not play them.
    format.setSampleFormat(m_nBitsPerSample == 16 ? QAudioFormat::Int16 : QAudioFormat::Unknown);
    // The renderer's device for the window.
    if (!m_pRenderer->Init(pWindow)) {
        m_pRenderer->Release();
        delete m_pRenderer;
        m_pRenderer = nullptr;
        return -2;
    }
    // The sound buffer is made, used and released by the decode thread itself; nobody
    // waits for it here (the sound system may take long, or hang).
    if (!g_hAudioSem)
        g_hAudioSem = new (std::nothrow) std::counting_semaphore<1>(1);
    if (!g_hAudioSem)
        WriteLog(3, "CAudioCodec: CreateSemaphore failed.");
    const int size = m_nAudioType == 0 ? kBufferSizeG711 : kBufferSizeAac;
    m_bOpen = true;
    m_bThreadEnded = 0;
    m_bRefusalLogged = false;
    auto link = std::make_shared<DecodeLink>();
    m_pLink = link;
    m_pThread = QThread::create([this, link, format, size]() {
        CLoopSoundBuffer* buffer = AudioRenderer::MakeBuffer(format, size);
        {
            std::unique_lock<std::mutex> lk(link->mtx);
            if (link->bAbandoned) {
                // The codec was closed (and may be gone) meanwhile: nothing of it is touched.
                lk.unlock();
                delete buffer;
                return;
            }
            link->bAttached = true;
            if (!buffer) {
                WriteLog(6, "CAudioCodec: alloc dsound buffer failed.");
                m_bOpen = false;
                m_bThreadEnded = 1;
                return;
            }
            m_pRenderer->AdoptBuffer(buffer);
            m_pSoundBuffer = buffer;
        }
        AudioRenderer::SetVolume(m_pSoundBuffer, 100);
        DecodeAudioData();
        // The buffer goes on the thread that made it.
        AcquireAudioSem();
        delete m_pSoundBuffer;
        m_pSoundBuffer = nullptr;
        m_pRenderer->Release();
        ReleaseAudioSem("DecodeAudioData");
        m_bThreadEnded = 1;
    });
    m_pThread->setObjectName(QStringLiteral("TalkDecode"));
    m_pThread->start();
    return 0;
}

int CAudioCodec::CloseDec()
{
    if (!m_bOpen && !m_pThread)
        return 0;
    m_bOpen = false;
    bool abandoned = false;
    if (m_pLink) {
        std::lock_guard<std::mutex> lk(m_pLink->mtx);
        if (!m_pLink->bAttached)
            abandoned = m_pLink->bAbandoned = true;
    }
    m_pLink.reset();
    if (abandoned) {
        // The decode thread still waits for the sound system: it ends by itself and the process's
        // reaper joins it.
        WriteLog(6, "CAudioCodec: the sound output was still being opened at the close; left to end by itself.");
        QThread* t = m_pThread;
        m_pThread = nullptr;
        CThreadReaper::Instance().Add(nullptr, [t] {
            t->wait();
            delete t;
        });
        m_bThreadEnded = 1;
    } else {
        // The decode thread finishes its pass and leaves before the queue is touched here.
        while (!m_bThreadEnded)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (m_pThread) {
            m_pThread->wait();
            delete m_pThread;
            m_pThread = nullptr;
        }
    }
    AcquireAudioSem();
    FreeQueue();
    if (m_pRenderer) {
        m_pRenderer->Release();
        delete m_pRenderer;
        m_pRenderer = nullptr;
    }
    if (g_hAudioSem)
        g_hAudioSem->release();
    else
        WriteLog(3, "CloseDec: ReleaseSemaphore failed.");
    WriteLog(6, "CAudioCodec: close decoder.");
    return 0;
}

int CAudioCodec::AddPacket(const unsigned char* packet, int length)
{
    if (!m_bOpen) {
        // Said once: a talk keeps sending packets to a closed decoder fifty times a second.
        if (!m_bRefusalLogged)
            WriteLog(6, "CAudioCodec: decode hav't open,decode refuse.");
        m_bRefusalLogged = true;
        ++m_counters.nDropped;
        return -1;
    }
    // A packet must hold its head and the payload it announces; anything else is dropped here,
    // before a byte of it is read past what arrived.
    AudioPacketHead head{};
    if (!packet || length < static_cast<int>(sizeof head)) {
        WriteLog(3, "Decode audio data failed. payload_size=%d, streamtype=%d", length > 0 ? length : 0, -1);
        ++m_counters.nDropped;
        return -1;
    }
    std::memcpy(&head, packet, sizeof head);
    if (head.payload_size > length - static_cast<int>(sizeof head)) {
        WriteLog(3, "Decode audio data failed. payload_size=%d, streamtype=%d", head.payload_size, head.streamtype);
        ++m_counters.nDropped;
        return -1;
    }
    if (length > kAudioPacketBufSize) {
        ++m_counters.nDropped;
        return -1;
    }
    AcquireAudioSem();
    auto* copy = new (std::nothrow) unsigned char[kAudioPacketBufSize];
    if (!copy) {
        ReleaseAudioSem("CAudioCodec");
        WriteLog(3, "CAudioCodec: new audio decode buffer failed.");
        ++m_counters.nDropped;
        return -1;
    }
    std::memset(copy, 0, kAudioPacketBufSize);
    std::memcpy(copy, packet, static_cast<size_t>(length));
    if (m_bSeqKnown && static_cast<uint16_t>(head.pack_seq - m_nLastSeq) > 1 &&
        static_cast<uint16_t>(head.pack_seq - m_nLastSeq) < 0x8000)
        m_counters.nSeqGaps += static_cast<uint16_t>(head.pack_seq - m_nLastSeq) - 1;
    if (!m_bSeqKnown || static_cast<uint16_t>(head.pack_seq - m_nLastSeq) < 0x8000)
        m_nLastSeq = head.pack_seq;
    m_bSeqKnown = true;
    auto [it, inserted] = audiopack.try_emplace(head.pack_order, copy);
    if (!inserted) {
        delete[] it->second;
        it->second = copy;
        ++m_counters.nReplaced;
    }
    ++m_counters.nQueued;
    // G.711 waits for the output: the queue keeps at most two seconds of sound, the oldest going
    // first, whatever happens to the output (one that never opens, or stalls).
    if (m_nAudioType == 0) {
        int queuedMs = QueuedMs();
        if (queuedMs > kTalkQueueLimitMs && !m_bG711BoundLogged) {
            WriteLog(6, "CAudioCodec: the talk queue holds %d ms of sound; the oldest packets above %d ms are dropped.",
                     queuedMs, kTalkQueueLimitMs);
            m_bG711BoundLogged = true;
        }
        while (audiopack.size() > 1 && queuedMs > kTalkQueueLimitMs) {
            queuedMs -= PacketMs(audiopack.begin()->second);
            delete[] audiopack.begin()->second;
            audiopack.erase(audiopack.begin());
            ++m_counters.nDropped;
        }
    }
    // AAC is not decoded: its queue keeps about one second, the oldest going first.
    if (m_nAudioType != 0) {
        const size_t limit = static_cast<size_t>(AacQueueLimit());
        if (audiopack.size() > limit && !m_bAacBoundLogged) {
            WriteLog(6, "CAudioCodec: AAC talk audio is not played; the queue keeps the newest %zu packets.", limit);
            m_bAacBoundLogged = true;
        }
        while (audiopack.size() > limit) {
            delete[] audiopack.begin()->second;
            audiopack.erase(audiopack.begin());
            ++m_counters.nDropped;
        }
    }
    ReleaseAudioSem("CAudioCodec");
    return 0;
}

int CAudioCodec::QueuedPackets()
{
    AcquireAudioSem();
    const int n = static_cast<int>(audiopack.size());
    ReleaseAudioSem("CAudioCodec");
    return n;
}

int CAudioCodec::PacketMs(const unsigned char* packet) const
{
    AudioPacketHead head;
    std::memcpy(&head, packet, sizeof head);
    const int samplesPerSecond = std::max(m_nSampleRate, 1) * std::max(m_nChannels, 1);
    // G.711: one byte a sample.
    return std::min<int>(head.payload_size, kMaxTalkPayload) * 1000 / samplesPerSecond;
}

int CAudioCodec::QueuedMs() const
{
    int ms = 0;
    for (const auto& [order, packet] : audiopack)
        ms += PacketMs(packet);
    return ms;
}

void CAudioCodec::TrimStandingBacklog()
{
    const uint32_t now = Clock::GetTickCount();
    const int bytesPerSecond = std::max(m_nSampleRate, 1) * std::max(m_nChannels, 1) * 2;
    const int heldMs = QueuedMs() + static_cast<int>(static_cast<int64_t>(std::max(m_pRenderer->GetQueuedBytes(), 0)) *
                                                     1000 / bytesPerSecond);
    if (!m_bTrimWindow) {
        m_bTrimWindow = true;
        m_dwTrimFrom = now;
        m_nTrimLeastMs = heldMs;
        return;
    }
    m_nTrimLeastMs = std::min(m_nTrimLeastMs, heldMs);
    if (now - m_dwTrimFrom < static_cast<uint32_t>(kTalkTrimWindowMs))
        return;
    const int skip = TalkPacketsToSkip(m_nTrimLeastMs, PacketMs(audiopack.begin()->second), static_cast<int>(audiopack.size()));
    for (int i = 0; i < skip; ++i) {
        delete[] audiopack.begin()->second;
        audiopack.erase(audiopack.begin());
    }
    if (skip > 0) {
        m_counters.nSkipped += skip;
        WriteLog(6, "CAudioCodec: %d ms of talk sound stood in the queue for %d ms; %d packets skipped.",
                 m_nTrimLeastMs, kTalkTrimWindowMs, skip);
    }
    m_bTrimWindow = false;
}

void CAudioCodec::DecodeAudioData()
{
    WriteLog(6, "begin decode audio data.");
    bool bBuffering = true;
    uint32_t dwLastWrite = 0;
    bool bPlaying = false;
    while (m_bOpen)
        DecodePass(bBuffering, dwLastWrite, bPlaying);
}

void CAudioCodec::DecodePass(bool& bBuffering, uint32_t& dwLastWrite, bool& bPlaying)
{
    // Nothing to play to before the sound buffer exists.
    if (!m_pRenderer || !m_pSoundBuffer) {
        PassSleep();
        return;
    }
    // AAC is not decoded.
    if (m_nAudioType != 0) {
        AcquireAudioSem();
        m_pRenderer->Pump();
        ReleaseAudioSem("DecodeAudioData");
        PassSleep();
        return;
    }
    // The queue is read under the audio lock, after the renderer has been fed.
    AcquireAudioSem();
    m_pRenderer->Pump();
    const int queued = static_cast<int>(audiopack.size());
    // Too little queued: the output goes quiet and waits until enough packets are in.
    if ((bBuffering && queued < kTalkStartPackets) || queued == 0) {
        bBuffering = true;
        m_bTrimWindow = false;
        if (bPlaying && m_pRenderer->GetQueuedBytes() == 0) {
            ++m_counters.nUnderruns;
            bPlaying = false;
        }
        m_pRenderer->Reset();
        AudioRenderer::SetVolume(m_pSoundBuffer, 0);
        ReleaseAudioSem("DecodeAudioData");
        PassSleep();
        return;
    }
    // Enough queued: play on, unless the sound buffer is full.
    bBuffering = false;
    const int room = m_pRenderer->HasRoom();
    // A backlog is watched only while the sound buffer plays; running dry starts the watch anew.
    if (room == -1)
        m_bTrimWindow = false;
    else
        TrimStandingBacklog();
    if (room == 0) {
        ReleaseAudioSem("DecodeAudioData");
        PassSleep();
        return;
    }
    if (room == -1) {
        AudioRenderer::SetVolume(m_pSoundBuffer, 0);
        if (bPlaying) {
            ++m_counters.nUnderruns;
            bPlaying = false;
        }
        if (Clock::GetTickCount() - dwLastWrite <= static_cast<uint32_t>(kTalkResumeMs) && queued <= kTalkResumePackets) {
            WriteLog(6, "pAudioCodec->audiopack.size() == %d", queued);
            ReleaseAudioSem("DecodeAudioData");
            PassSleep();
            return;
        }
    }
    // The oldest packet goes to the decoder.
    dwLastWrite = Clock::GetTickCount();
    auto it = audiopack.begin();
    const uint32_t order = it->first;
    unsigned char* packet = it->second;
    audiopack.erase(it);
    AudioPacketHead head;
    std::memcpy(&head, packet, sizeof head);
    bool bFailed = false;
    if (head.payload_size <= kMaxTalkPayload && head.streamtype != 0) {
        int16_t samples[kMaxTalkPayload];
        G711UlawDecode(packet + sizeof head, head.payload_size, samples);
        AudioRenderer::SetVolume(m_pSoundBuffer, 100);
        if (m_pRenderer->Write(m_pSoundBuffer, samples, head.payload_size * 2)) {
            if (m_counters.nPlayed++ == 0)
                m_counters.nFirstOrderPlayed = order;
            bPlaying = true;
        }
    } else {
        WriteLog(3, "Decode audio data failed. payload_size=%d, streamtype=%d", head.payload_size, head.streamtype);
        ++m_counters.nDropped;
        bFailed = true;
    }
    delete[] packet;
    ReleaseAudioSem("DecodeAudioData");
    if (bFailed)
        PassSleep();
}
