// The sound output of talk-back audio: a looping buffer of a fixed size in front of the default
// audio output. Samples are written at the write offset; the output takes them in order at the
// pace it plays, and while nothing new was written it plays on with silence (a short reserve, so
// the next samples are not held back behind it), as a looping buffer plays on muted. Queued
// bytes are those written and not yet played: still in the buffer, or taken by the output and not
// yet heard, as a looping buffer counts from its play cursor to its write offset.
#pragma once

#include <QAudioFormat>
#include <cstdint>
#include <vector>

class QAudioSink;
class QIODevice;
class QWidget;

// The looping buffer: its samples and the output that plays them. Made, used and released on one
// thread (the talk decode thread).
class CLoopSoundBuffer {
public:
    CLoopSoundBuffer(const QAudioFormat& format, int size);
    ~CLoopSoundBuffer();
    CLoopSoundBuffer(const CLoopSoundBuffer&) = delete;
    CLoopSoundBuffer& operator=(const CLoopSoundBuffer&) = delete;

    // Opens the default output in push mode; false when it cannot play this format.
    bool Open();
    int Size() const { return static_cast<int>(m_ring.size()); }
    // Bytes written and not yet taken by the output.
    int Pending() const { return static_cast<int>(m_written - m_taken); }
    // Bytes written and not yet played: those pending, and what the output took up to the end of
    // the last samples taken and has not played yet.
    int Queued() const;
    // Hands the output what it asks for: written samples first; once they ran out, silence up
    // to a short reserve.
    void Feed();
    // Copies `length` bytes in at the write offset; false when the unplayed part leaves no room.
    bool Put(const void* data, int length);
    // Drops what was written and not yet taken; an output that failed is opened again.
    void Restore();
    // The output's volume, 0..1.
    void SetLinearVolume(double volume);
    double LinearVolume() const { return m_volume; }

    // Totals since Open, for diagnostics.
    int64_t BytesWritten() const { return m_written; }
    int64_t BytesTaken() const { return m_taken; }
    int64_t SilenceBytes() const { return m_silence; }

private:
    QAudioFormat m_format;
    std::vector<char> m_ring;
    QAudioSink* m_pSink = nullptr;
    QIODevice* m_pOut = nullptr;
    int64_t m_written = 0;   // bytes put in, from the first write
    int64_t m_taken = 0;     // of these, bytes handed to the output
    int64_t m_silence = 0;   // silence handed to the output while nothing was pending
    int64_t m_dataEnd = 0;   // bytes handed to the output (samples and silence) up to the end of the
                             // last samples
    bool m_bPlaying = false;
    double m_volume = 1.0;
    std::vector<char> m_zeros;
};

class AudioRenderer {
public:
    AudioRenderer() = default;
    ~AudioRenderer();
    AudioRenderer(const AudioRenderer&) = delete;
    AudioRenderer& operator=(const AudioRenderer&) = delete;

    // Finds the default audio output; false (logged) when there is none.
    bool Init(QWidget* pWindow);
    // Makes the looping buffer of `size` bytes for a PCM format; null (logged) when the output
    // cannot play it. Call on the thread that uses the buffer.
    CLoopSoundBuffer* AllocDSoundBuffer(const QAudioFormat& format, int size);
    // The two halves of it: making and opening a buffer (it may take long: the sound system is
    // asked), and taking one so made as the buffer this renderer writes to.
    static CLoopSoundBuffer* MakeBuffer(const QAudioFormat& format, int size);
    void AdoptBuffer(CLoopSoundBuffer* pBuffer);
    // (Write offset - play cursor) modulo the size; -1 without a buffer.
    int GetQueuedBytes() const;
    // -1 when nothing is queued, 1 when queued + 8192 is below the size, else 0.
    int HasRoom() const;
    // Write offset back to the play cursor; a lost output is restored. -1 without a buffer.
    int Reset();
    bool Write(CLoopSoundBuffer* pBuffer, const void* data, int length);
    // Volume in percent: -(10 ^ ((100 - percent) * 2 / 100) * 70) hundredths of a decibel.
    static void SetVolume(CLoopSoundBuffer* pBuffer, int percent);
    static int VolumeHundredthsDb(int percent);
    static double LinearVolume(int hundredthsDb);
    // Hands the output what it asks for (every pass of the decode thread).
    void Pump();
    // Forgets the device and the buffer (the owner releases the buffer itself).
    void Release();

    bool m_pDS = false;   // a default output was found
    bool m_bStarted = false;
    int m_nWritePos = 0;
    int m_nBufferSize = 0;
    CLoopSoundBuffer* m_pBuffer = nullptr;
};

// Bytes of headroom a write keeps free in the looping buffer.
constexpr int kTalkBufferHeadroom = 8192;
