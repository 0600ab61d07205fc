#include "liveview/AudioCodec.h"

#include "app/Log.h"
#include "liveview/AudioRenderer.h"
#include "platform/Clock.h"

#include <QAudioFormat>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <new>
#include <thread>

std::counting_semaphore<1>* g_hAudioSem = nullptr;

namespace {

constexpr int kPassSleepMs = 5;
constexpr int kBufferSizeG711 = 10240;
constexpr int kBufferSizeAac = 20480;
// How long the opening waits for the decode thread to make its sound buffer.
constexpr int kOpenWaitMs = 10000;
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
    // 1.
    if (m_bOpen) {
        WriteLog(6, "CAudioCodec: decode have opened.");
        return 0;
    }
    // 2.
    delete m_pRenderer;
    m_pRenderer = new (std::nothrow) AudioRenderer;
    if (!m_pRenderer) {
        WriteLog(6, "CAudioCodec: new audio render failed.");
        return -1;
    }
    // 3. The output plays the device's rate and channel count as they are.
    QAudioFormat format;
    format.setSampleRate(m_nSampleRate);
    format.setChannelCount(m_nChannels);
    // The decoder writes 16-bit samples; a buffer of another sample size could not play them.
    format.setSampleFormat(m_nBitsPerSample == 16 ? QAudioFormat::Int16 : QAudioFormat::Unknown);
    // 4.
    if (!m_pRenderer->Init(pWindow)) {
        m_pRenderer->Release();
        delete m_pRenderer;
        m_pRenderer = nullptr;
        return -2;
    }
    // 5. and 6. The sound buffer is made, used and released by the decode thread itself.
    if (!g_hAudioSem)
        g_hAudioSem = new (std::nothrow) std::counting_semaphore<1>(1);
    if (!g_hAudioSem)
        WriteLog(3, "CAudioCodec: CreateSemaphore failed.");
    const int size = m_nAudioType == 0 ? kBufferSizeG711 : kBufferSizeAac;
    m_bOpen = true;
    m_bThreadEnded = 0;
    auto made = std::make_shared<std::promise<bool>>();
    std::future<bool> result = made->get_future();
    m_pThread = QThread::create([this, format, size, made]() {
        CLoopSoundBuffer* buffer = m_pRenderer->AllocDSoundBuffer(format, size);
        made->set_value(buffer != nullptr);
        if (!buffer) {
            m_bThreadEnded = 1;
            return;
        }
        m_pSoundBuffer = buffer;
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
    const bool ok = result.wait_for(std::chrono::milliseconds(kOpenWaitMs)) == std::future_status::ready && result.get();
    if (!ok) {
        WriteLog(6, "CAudioCodec: alloc dsound buffer failed.");
        m_bOpen = false;
        m_pThread->wait();
        delete m_pThread;
        m_pThread = nullptr;
        m_bThreadEnded = 1;
        m_pRenderer->Release();
        delete m_pRenderer;
        m_pRenderer = nullptr;
        return -1;
    }
    return 0;
}

int CAudioCodec::CloseDec()
{
    if (!m_bOpen && !m_pThread)
        return 0;
    m_bOpen = false;
    // The decode thread finishes its pass and leaves before the queue is touched here.
    while (!m_bThreadEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (m_pThread) {
        m_pThread->wait();
        delete m_pThread;
        m_pThread = nullptr;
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
        WriteLog(6, "CAudioCodec: decode hav't open,decode refuse.");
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
    WriteLog(6, "CAudioCodec: pPacketHead->pack_seq = %d", head.pack_seq);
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
    // 1.
    if (!m_pRenderer || !m_pSoundBuffer) {
        PassSleep();
        return;
    }
    // 2. AAC is not decoded.
    if (m_nAudioType != 0) {
        AcquireAudioSem();
        m_pRenderer->Pump();
        ReleaseAudioSem("DecodeAudioData");
        PassSleep();
        return;
    }
    // 3.
    AcquireAudioSem();
    m_pRenderer->Pump();
    const int queued = static_cast<int>(audiopack.size());
    // 4.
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
    // 5.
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
    // 6.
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
