// Sound of a render. The decoder pushes 16-bit samples into a ring of about one second (any
// thread); while the sound is on, the system's audio output pulls from it on the user-interface
// thread. No sound device is not an error: the samples are then dropped.
#pragma once

#include <QIODevice>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QAudioSink;

class CAudioRing {
public:
    void Configure(int sampleRate, int channels);
    void Push(const int16_t* samples, size_t count);
    size_t Pop(int16_t* out, size_t count);
    size_t Size() const;
    void Clear();
    int SampleRate() const { return m_rate; }
    int Channels() const { return m_channels; }
    std::atomic<bool> m_bEnabled{false};

private:
    mutable std::mutex m_mtx;
    std::vector<int16_t> m_ring;
    size_t m_head = 0;
    size_t m_size = 0;
    std::atomic<int> m_rate{8000};
    std::atomic<int> m_channels{1};
};

class CAudioOut : public QIODevice {
public:
    explicit CAudioOut(std::shared_ptr<CAudioRing> ring);   // on the user-interface thread
    ~CAudioOut() override;
    bool HasDevice() const { return m_sink != nullptr; }

protected:
    qint64 readData(char* data, qint64 maxlen) override;
    qint64 writeData(const char*, qint64) override { return -1; }
    qint64 bytesAvailable() const override;

private:
    std::shared_ptr<CAudioRing> m_ring;
    QAudioSink* m_sink = nullptr;
};
