// The workstation's microphone as the talk and broadcast audio source: 8 kHz mono PCM from the
// default audio input, turned into G.711 mu-law and kept for at most one second for the network
// thread to take. No input device is no error: nothing is sent.
#pragma once

#include "components/devlink/DevLinkCtrl.h"

#include <cstdint>
#include <deque>
#include <mutex>

class QAudioSource;
class QIODevice;

class CDevLinkMicSource : public IDevLinkAudioSource {
public:
    CDevLinkMicSource() = default;
    ~CDevLinkMicSource() override;
    // User-interface thread. Start: false when there is no input device.
    bool Start();
    void Stop();
    bool IsRunning() const { return m_pSource != nullptr; }
    // Network thread.
    int ReadAudio(unsigned char* out, int capacity) override;

    // G.711 mu-law of one 16-bit linear sample.
    static unsigned char LinearToMuLaw(int16_t sample);
    // Adds PCM samples (16-bit, little-endian) as mu-law bytes, keeping the newest second.
    void PushPcm(const char* data, size_t bytes);

private:
    QAudioSource* m_pSource = nullptr;
    QIODevice* m_pDevice = nullptr;
    std::mutex m_mtx;
    std::deque<unsigned char> m_buffer;
};
