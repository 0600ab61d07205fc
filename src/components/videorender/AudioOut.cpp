/*
 * Implements the ring the decoder fills and the pull-mode device the sink drains. CAudioRing keeps
 * up to one second of interleaved samples under a mutex and overwrites the oldest when full.
 * CAudioOut hands those samples to a QAudioSink through readData, padding with silence.
 */
#include "components/videorender/AudioOut.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <algorithm>
#include <cstring>

void CAudioRing::Configure(int sampleRate, int channels)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_rate = sampleRate > 0 ? sampleRate : 8000;
    m_channels = std::clamp(channels, 1, 2);
    // Capacity is rate times channels samples, for example 16000 at 8 kHz stereo; reconfiguring
    // discards what was held.
    m_ring.assign(static_cast<size_t>(m_rate * m_channels), 0);
    m_head = m_size = 0;
}

void CAudioRing::Push(const int16_t* samples, size_t count)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_ring.empty())
        return;
    for (size_t i = 0; i < count; ++i) {
        m_ring[(m_head + m_size) % m_ring.size()] = samples[i];
        if (m_size < m_ring.size())
            ++m_size;
        else
            m_head = (m_head + 1) % m_ring.size();   // full: the oldest sample goes
    }
}

size_t CAudioRing::Pop(int16_t* out, size_t count)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    size_t n = std::min(count, m_size);
    for (size_t i = 0; i < n; ++i)
        out[i] = m_ring[(m_head + i) % m_ring.size()];
    if (n)
        m_head = (m_head + n) % m_ring.size();
    m_size -= n;
    return n;
}

size_t CAudioRing::Size() const
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_size;
}

void CAudioRing::Clear()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_head = m_size = 0;
}

CAudioOut::CAudioOut(std::shared_ptr<CAudioRing> ring) : m_ring(std::move(ring))
{
    // Opened before the sink starts, since the sink pulls through readData. With no output device
    // or an unsupported format, m_sink stays null and HasDevice is false.
    open(QIODevice::ReadOnly);
    QAudioDevice dev = QMediaDevices::defaultAudioOutput();
    if (dev.isNull())
        return;
    QAudioFormat f;
    f.setSampleRate(m_ring->SampleRate());
    f.setChannelCount(m_ring->Channels());
    f.setSampleFormat(QAudioFormat::Int16);
    if (!dev.isFormatSupported(f))
        return;
    m_sink = new QAudioSink(dev, f);
    // 8000 Hz mono gives 8000 x 1 x 2 / 5 = 3200 bytes.
    m_sink->setBufferSize(m_ring->SampleRate() * m_ring->Channels() * 2 / 5);   // 200 ms
    m_sink->start(this);
}

CAudioOut::~CAudioOut()
{
    if (m_sink) {
        m_sink->stop();
        delete m_sink;
    }
}

qint64 CAudioOut::readData(char* data, qint64 maxlen)
{
    size_t want = static_cast<size_t>(maxlen) / 2;
    auto* out = reinterpret_cast<int16_t*>(data);
    size_t n = m_ring->Pop(out, want);
    // Underrun: silence rather than a stalled output.
    std::memset(out + n, 0, (want - n) * 2);
    return static_cast<qint64>(want * 2);
}

qint64 CAudioOut::bytesAvailable() const
{
    return static_cast<qint64>(m_ring->Size() * 2) + QIODevice::bytesAvailable();
}
