// Talk-back audio of an NVR channel: the packets the device sends while the operator talks to
// it are kept in order and played on the workstation's speakers. A decode thread expands G.711
// mu-law packets to 16-bit samples and writes them into a looping sound buffer, muting it while
// it waits for data; a short jitter buffer (10 packets to start, 8192 bytes of headroom, 124 ms
// and 7 packets after an underrun) keeps the sound steady. Sound that stands in the queue beyond
// where the start put it (after the output or the decoder stalled, or packets came in a burst)
// is skipped, so the delay of the talk comes back instead of growing for good; the queue never
// holds more than two seconds of sound, whatever the output does. One codec exists at a time.
#pragma once

#include <QPointer>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <semaphore>

class AudioRenderer;
class CLoopSoundBuffer;
class QThread;
class QWidget;

// The head of a talk audio packet (little-endian), followed by `payload_size` bytes.
#pragma pack(push, 1)
struct AudioPacketHead {
    uint8_t reserved1[8];
    uint16_t pack_seq;
    uint16_t payload_size;
    uint8_t reserved2[2];
    uint8_t streamtype;     // 0: no audio
    uint8_t reserved3;
    uint32_t pack_order;    // queue order
};
#pragma pack(pop)
static_assert(sizeof(AudioPacketHead) == 20);

constexpr int kAudioPacketBufSize = 1600;   // every queued packet is copied into one such buffer
constexpr int kMaxTalkPayload = 1360;
constexpr int kTalkStartPackets = 10;       // packets queued before playback starts
constexpr int kTalkResumeMs = 124;          // after an underrun: wait this long ...
constexpr int kTalkResumePackets = 7;       // ... for more than this many packets
constexpr int kTalkTrimWindowMs = 2000;     // a backlog stood this long while playing ...
constexpr int kTalkTrimSlackMs = 40;        // ... above the start level and this much more is skipped
constexpr int kTalkQueueLimitMs = 2000;     // a G.711 queue never holds more sound; the oldest goes

// Packets to skip from the head of the queue: while playing, no less than `leastHeldMs` of sound
// (queued and in the sound buffer) was held over a whole window, above the start level of
// kTalkStartPackets packets of `packetMs` each and the slack. What stood above the start level
// goes, in whole packets, from the `queued` packets, of which one always stays.
int TalkPacketsToSkip(int leastHeldMs, int packetMs, int queued);

// The queue lock shared by the codec and its decode thread (count 1: used as a lock).
extern std::counting_semaphore<1>* g_hAudioSem;

// ITU-T G.711 mu-law to 16-bit linear samples: `n` bytes in, `n` samples out.
void G711UlawDecode(const unsigned char* in, int n, int16_t* out);

class CAudioCodec {
public:
    CAudioCodec();
    virtual ~CAudioCodec();
    CAudioCodec(const CAudioCodec&) = delete;
    CAudioCodec& operator=(const CAudioCodec&) = delete;

    // 0 opened (or open already), -2 no audio output, -1 no renderer. The sound buffer is made
    // by the decode thread without anyone waiting for it: when it cannot be made, that thread
    // logs it and the decoder closes itself (later packets are refused).
    int OpenDec(QWidget* pWindow);
    int CloseDec();
    // 0 queued, -1 refused (not open, malformed or oversized packet, no memory).
    int AddPacket(const unsigned char* packet, int length);

    int m_nAudioType = 0;       // 0 G.711 mu-law, 1 AAC
    int m_nSampleRate = 8000;
    int m_nBitsPerSample = 16;
    int m_nChannels = 1;
    std::atomic<bool> m_bOpen{false};
    std::atomic<int> m_bThreadEnded{1};
    std::map<uint32_t, unsigned char*> audiopack;
    CLoopSoundBuffer* m_pSoundBuffer = nullptr;
    AudioRenderer* m_pRenderer = nullptr;

    // What happened to the packets, for diagnostics and the talk benchmark.
    struct Counters {
        std::atomic<int> nQueued{0};       // packets taken into the queue
        std::atomic<int> nReplaced{0};     // queued packets replaced by one of the same order
        std::atomic<int> nDropped{0};      // refused or dropped packets
        std::atomic<int> nSeqGaps{0};      // packets missing by their sequence numbers
        std::atomic<int> nPlayed{0};       // packets written to the sound buffer
        std::atomic<int> nUnderruns{0};    // times the sound buffer ran dry while playing
        std::atomic<int> nSkipped{0};      // packets skipped because their sound stood in the queue
        std::atomic<uint32_t> nFirstOrderPlayed{0};
    } m_counters;
    // The packets queued now (takes the queue lock).
    int QueuedPackets();

    // Most AAC packets kept (about one second); AAC is not decoded.
    int AacQueueLimit() const;

    struct DecodeLink;

private:
    void DecodeAudioData();
    void DecodePass(bool& bBuffering, uint32_t& dwLastWrite, bool& bPlaying);
    void FreeQueue();
    // Milliseconds of sound in a queued packet; of the whole queue (under the queue lock).
    int PacketMs(const unsigned char* packet) const;
    int QueuedMs() const;
    // Notes the sound held while playing and skips a backlog that stood a whole window.
    void TrimStandingBacklog();

    // The window over which the least held sound is watched (decode thread).
    bool m_bTrimWindow = false;
    uint32_t m_dwTrimFrom = 0;
    int m_nTrimLeastMs = 0;

    QThread* m_pThread = nullptr;
    // Shared with the decode thread while it makes its sound buffer: a close meanwhile leaves the
    // thread to finish on its own instead of waiting for the sound system.
    std::shared_ptr<DecodeLink> m_pLink;
    bool m_bSeqKnown = false;
    uint16_t m_nLastSeq = 0;
    bool m_bAacBoundLogged = false;
    bool m_bG711BoundLogged = false;
    bool m_bRefusalLogged = false;
};
