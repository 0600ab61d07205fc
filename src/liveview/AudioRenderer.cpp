#include "liveview/AudioRenderer.h"

#include "app/Log.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// What the output itself buffers ahead of the looping buffer. PulseAudio grants about half of
// the latency asked for, so this asks for twice the ~60 ms it should hold.
constexpr int kOutputBufferMs = 120;
// While nothing new is written, the output is kept this full of silence and no fuller, so the
// next samples follow closely instead of waiting behind a full output of silence.
constexpr int kOutputSilenceMs = 40;

} // namespace

// ---- the looping buffer ------------------------------------------------------------------------

CLoopSoundBuffer::CLoopSoundBuffer(const QAudioFormat& format, int size)
    : m_format(format), m_ring(static_cast<size_t>(std::max(size, 0)))
{
}

CLoopSoundBuffer::~CLoopSoundBuffer()
{
    if (m_pSink) {
        m_pSink->stop();
        delete m_pSink;
    }
}

bool CLoopSoundBuffer::Open()
{
    if (m_pSink)
        return true;
    QAudioDevice dev = QMediaDevices::defaultAudioOutput();
    if (dev.isNull() || !m_format.isValid() || !dev.isFormatSupported(m_format) || m_ring.empty())
        return false;
    m_pSink = new QAudioSink(dev, m_format);
    m_pSink->setBufferSize(std::max(m_format.bytesForDuration(kOutputBufferMs * 1000), 256));
    m_pOut = m_pSink->start();
    if (!m_pOut) {
        delete m_pSink;
        m_pSink = nullptr;
        return false;
    }
    m_pSink->setVolume(m_volume);
    // The buffer plays from now on, muted until samples come: the output is kept from running
    // dry, so it takes new samples at the pace it plays them and never starves between packets.
    m_bPlaying = true;
    Feed();
    return true;
}

void CLoopSoundBuffer::Feed()
{
    if (!m_pSink || !m_pOut || !m_bPlaying)
        return;
    qsizetype room = m_pSink->bytesFree();
    const int frame = std::max(m_format.bytesPerFrame(), 1);
    room -= room % frame;
    while (room > 0) {
        const int64_t pending = m_written - m_taken;
        if (pending > 0) {
            const size_t at = static_cast<size_t>(m_taken % static_cast<int64_t>(m_ring.size()));
            const qsizetype n = std::min<qsizetype>({room, static_cast<qsizetype>(pending), static_cast<qsizetype>(m_ring.size() - at)});
            const qint64 done = m_pOut->write(m_ring.data() + at, n);
            if (done <= 0)
                return;
            m_taken += done;
            m_dataEnd = m_taken + m_silence;
            room -= done;
        } else {
            // Nothing new: the buffer plays on with silence.
            const qsizetype held = std::max<qsizetype>(0, m_pSink->bufferSize() - room);
            qsizetype pad = std::min<qsizetype>(room, m_format.bytesForDuration(kOutputSilenceMs * 1000) - held);
            pad -= pad % frame;
            if (pad <= 0)
                return;
            if (m_zeros.size() < static_cast<size_t>(pad))
                m_zeros.assign(static_cast<size_t>(pad), 0);
            const qint64 done = m_pOut->write(m_zeros.data(), pad);
            if (done <= 0)
                return;
            m_silence += done;
            room -= done;
        }
    }
}

int CLoopSoundBuffer::Queued() const
{
    int64_t queued = m_written - m_taken;
    if (m_pSink && m_pOut) {
        // What the output holds and has not played: its buffer less the room it has.
        const int64_t held = std::max<int64_t>(0, m_pSink->bufferSize() - m_pSink->bytesFree());
        const int64_t played = std::max<int64_t>(0, m_taken + m_silence - held);
        queued += std::max<int64_t>(0, m_dataEnd - played);
    }
    return static_cast<int>(queued);
}

bool CLoopSoundBuffer::Put(const void* data, int length)
{
    if (length < 0 || !data || m_ring.empty())
        return false;
    if (m_written - m_taken + length > static_cast<int64_t>(m_ring.size()))
        return false;
    const size_t size = m_ring.size();
    const size_t at = static_cast<size_t>(m_written % static_cast<int64_t>(size));
    const size_t first = std::min(static_cast<size_t>(length), size - at);
    std::memcpy(m_ring.data() + at, data, first);
    std::memcpy(m_ring.data(), static_cast<const char*>(data) + first, static_cast<size_t>(length) - first);
    m_written += length;
    Feed();
    return true;
}

void CLoopSoundBuffer::Restore()
{
    m_written = m_taken;
    if (m_pSink && m_pSink->state() == QAudio::StoppedState) {
        // The output stopped on an error (its server went away): open it again.
        m_pOut = m_pSink->start();
        if (m_pOut)
            m_pSink->setVolume(m_volume);
    }
}

void CLoopSoundBuffer::SetLinearVolume(double volume)
{
    m_volume = std::clamp(volume, 0.0, 1.0);
    if (m_pSink)
        m_pSink->setVolume(m_volume);
}

// ---- the renderer ------------------------------------------------------------------------------

AudioRenderer::~AudioRenderer() { Release(); }

bool AudioRenderer::Init(QWidget*)
{
    // The default output is looked up here, on the user-interface thread, so the sound system
    // starts there and not on the decode thread.
    if (QMediaDevices::defaultAudioOutput().isNull()) {
        WriteLog(6, "Initialize DirectSound failed! Please check sound device and install DirectX 9.0 or above.");
        WriteLog(6, "AudioRenderer::Init(): no audio output (no sound server or device), talk plays no sound");
        return false;
    }
    m_pDS = true;
    return true;
}

CLoopSoundBuffer* AudioRenderer::AllocDSoundBuffer(const QAudioFormat& format, int size)
{
    if (!m_pDS) {
        WriteLog(6, "AudioRenderer::AllocDSoundBuffer lpds is NULL");
        return nullptr;
    }
    CLoopSoundBuffer* buffer = MakeBuffer(format, size);
    if (buffer)
        AdoptBuffer(buffer);
    return buffer;
}

CLoopSoundBuffer* AudioRenderer::MakeBuffer(const QAudioFormat& format, int size)
{
    auto* buffer = new CLoopSoundBuffer(format, size);
    if (!buffer->Open()) {
        WriteLog(6, "AudioRenderer::AllocDSoundBuffer: the audio output cannot play %d Hz, %d channel(s), %d bytes",
                 format.sampleRate(), format.channelCount(), size);
        delete buffer;
        return nullptr;
    }
    return buffer;
}

void AudioRenderer::AdoptBuffer(CLoopSoundBuffer* pBuffer)
{
    m_nBufferSize = pBuffer ? pBuffer->Size() : 0;
    m_nWritePos = 0;
    m_pBuffer = pBuffer;
}

int AudioRenderer::GetQueuedBytes() const
{
    if (!m_pBuffer)
        return -1;
    return m_pBuffer->Queued();
}

int AudioRenderer::HasRoom() const
{
    const int queued = GetQueuedBytes();
    if (queued == 0)
        return -1;
    return queued + kTalkBufferHeadroom < m_nBufferSize ? 1 : 0;
}

int AudioRenderer::Reset()
{
    if (!m_pBuffer)
        return -1;
    m_pBuffer->Restore();
    m_nWritePos = static_cast<int>(m_pBuffer->BytesWritten() % std::max(m_nBufferSize, 1));
    return 0;
}

bool AudioRenderer::Write(CLoopSoundBuffer* pBuffer, const void* data, int length)
{
    if (!pBuffer || length > m_nBufferSize)
        return false;
    if (!m_bStarted)
        m_bStarted = true;
    if (!pBuffer->Put(data, length))
        return false;
    m_nWritePos = static_cast<int>(pBuffer->BytesWritten() % std::max(m_nBufferSize, 1));
    return true;
}

int AudioRenderer::VolumeHundredthsDb(int percent)
{
    percent = std::clamp(percent, 0, 100);
    return -static_cast<int>(std::lround(std::pow(10.0, (100 - percent) * 2 / 100.0) * 70.0));
}

double AudioRenderer::LinearVolume(int hundredthsDb) { return std::pow(10.0, hundredthsDb / 2000.0); }

void AudioRenderer::SetVolume(CLoopSoundBuffer* pBuffer, int percent)
{
    if (pBuffer)
        pBuffer->SetLinearVolume(LinearVolume(VolumeHundredthsDb(percent)));
}

void AudioRenderer::Pump()
{
    if (m_pBuffer)
        m_pBuffer->Feed();
}

void AudioRenderer::Release()
{
    m_pDS = false;
    m_pBuffer = nullptr;
}
