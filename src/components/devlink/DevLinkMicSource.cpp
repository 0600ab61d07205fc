/*
 * Converts microphone PCM into G.711 mu-law bytes and queues them for the network thread. Start
 * opens the default input at 8 kHz mono 16-bit and connects its readyRead signal to PushPcm.
 * PushPcm encodes each sample and trims the deque from the front, and ReadAudio drains it from the
 * other thread. The mutex guards the deque between those two threads, and Stop tears capture down
 * and empties the queue.
 */
#include "components/devlink/DevLinkMicSource.h"

#include "app/Log.h"

#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>
#include <cstring>

namespace {
constexpr size_t kMaxBuffered = 8000;   // one second of 8 kHz mu-law
}

CDevLinkMicSource::~CDevLinkMicSource() { Stop(); }

unsigned char CDevLinkMicSource::LinearToMuLaw(int16_t sample)
{
    // The sign comes from bit 15, and the magnitude is clipped and biased; its highest set bit
    // gives the exponent. For example, sample 0 becomes 132, the loop runs down to exponent 0, the
    // mantissa is (132 >> 3) & 15 = 0, and the inverted byte is 0xFF.
    constexpr int kBias = 0x84;
    constexpr int kClip = 32635;
    int s = sample;
    int sign = (s >> 8) & 0x80;
    if (sign)
        s = -s;
    if (s > kClip)
        s = kClip;
    s += kBias;
    int exponent = 7;
    for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1)
        --exponent;
    int mantissa = (s >> (exponent + 3)) & 0x0F;
    return static_cast<unsigned char>(~(sign | (exponent << 4) | mantissa));
}

void CDevLinkMicSource::PushPcm(const char* data, size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    // Only whole byte pairs are read, so an odd trailing byte is skipped. The trimming below drops
    // the oldest bytes, so a stalled reader still gets the newest second.
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        int16_t v;
        std::memcpy(&v, data + i, 2);
        m_buffer.push_back(LinearToMuLaw(v));
    }
    while (m_buffer.size() > kMaxBuffered)
        m_buffer.pop_front();
}

bool CDevLinkMicSource::Start()
{
    // When capture is already running, a second Start does nothing and still reports success.
    if (m_pSource)
        return true;
    QAudioDevice dev = QMediaDevices::defaultAudioInput();
    if (dev.isNull()) {
        WriteLog(6, "DevLink: no audio input device, talk and broadcast send no sound.");
        return false;
    }
    QAudioFormat f;
    f.setSampleRate(8000);
    f.setChannelCount(1);
    f.setSampleFormat(QAudioFormat::Int16);
    if (!dev.isFormatSupported(f)) {
        WriteLog(6, "DevLink: the audio input cannot record 8 kHz mono, talk sends no sound.");
        return false;
    }
    m_pSource = new QAudioSource(dev, f);
    m_pDevice = m_pSource->start();
    if (!m_pDevice) {
        delete m_pSource;
        m_pSource = nullptr;
        return false;
    }
    // m_pSource is the connection's context object, so deleting it in Stop also removes this slot.
    QObject::connect(m_pDevice, &QIODevice::readyRead, m_pSource, [this] {
        QByteArray pcm = m_pDevice->readAll();
        PushPcm(pcm.constData(), static_cast<size_t>(pcm.size()));
    });
    return true;
}

void CDevLinkMicSource::Stop()
{
    if (m_pSource) {
        m_pSource->stop();
        delete m_pSource;
    }
    m_pSource = nullptr;
    m_pDevice = nullptr;
    // The queue is emptied after capture is gone, so a later Start begins with no stale audio.
    std::lock_guard<std::mutex> lock(m_mtx);
    m_buffer.clear();
}

int CDevLinkMicSource::ReadAudio(unsigned char* out, int capacity)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    int n = 0;
    // Copies at most capacity bytes, oldest first, and returns 0 when nothing is queued.
    while (n < capacity && !m_buffer.empty()) {
        out[n++] = m_buffer.front();
        m_buffer.pop_front();
    }
    return n;
}
