// The player's worker: takes packets from a record file or from the queue of a pushed stream and
// hands them to the decoders at the pace of their positions, with pause, speed, single steps and
// seeking. Commands may come from any thread; packets leave on the worker thread only.
#pragma once

#include "components/replaypanel/RecordFileSource.h"
#include "components/streamfetch/MediaRecords.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Called on the worker thread.
class IReplayEngineSink {
public:
    virtual ~IReplayEngineSink() = default;
    // The decoders must take the parameters of Params() before packets of this setting flow;
    // answer with CReplayEngine::Configured(setting) from any thread.
    virtual void EngineConfigure(int nSetting) = 0;
    virtual void EngineFrame(bool bVideo, const unsigned char* p, int n, const FrameInfo& info) = 0;
    // Whole seconds played changed; session numbers let the receiver drop news of a closed play.
    virtual void EngineProgress(int nSession, int nSeconds) = 0;
    virtual void EngineEnd(int nSession) = 0;
};

struct ReplayStats {
    int64_t videoFed = 0;      // video packets handed to the decoders in this session
    int64_t audioFed = 0;
    int64_t inputRefused = 0;  // pushed packets refused (queue full or nothing to play)
    double positionMs = -1;    // position of the last video packet handed on, -1 none yet
    bool lastKey = false;      // whether that packet was a key frame
    int session = 0;
};

class CReplayEngine {
public:
    enum Mode { kNone, kFile, kStream };
    static constexpr size_t kMaxQueuedBytes = 64u << 20;
    static constexpr size_t kMaxQueuedPackets = 3000;

    explicit CReplayEngine(IReplayEngineSink* pSink);
    ~CReplayEngine();   // stops and joins the worker
    CReplayEngine(const CReplayEngine&) = delete;
    CReplayEngine& operator=(const CReplayEngine&) = delete;

    // Closes what plays, then opens the file and plays it from its start (RFS_* result).
    int OpenFile(const std::string& path);
    void Close();
    // Pushed stream: parameters, packets (queued), then Start lets them flow.
    void EnterStream();
    int SetVideoParam(const VideoParamRecord& v);
    int SetAudioParam(const AudioParamRecord& a);
    int Start();
    int Push(bool bVideo, const unsigned char* p, int n, double posMs, bool key);

    void Pause(bool on);
    // Speed as a fraction: 4/1 four times, 1/8 an eighth.
    void SetSpeed(int num, int den);
    // Pauses and hands on the next video packet.
    void Step();
    // File: to the key frame at or before the second. Stream: the packets queued are dropped (the
    // source seeks) and the position restarts there.
    int Seek(double seconds);
    void SetLength(double seconds);
    void SetPosition(double seconds);

    void Configured(int nSetting);
    // The parameters the decoders must take; false when nothing plays.
    bool Params(VideoParamRecord& v, AudioParamRecord& a, bool& hasVideo, bool& hasAudio) const;

    Mode GetMode() const;
    bool Busy() const;               // something is open or awaited and has not ended
    bool HasVideoParam() const;
    bool HasAudioParam() const;
    double PositionGiven() const;    // -1 when no position was given
    double LengthSeconds() const;
    bool Paused() const;
    double Speed() const;
    int Session() const;
    ReplayStats Stats() const;
    // Times the worker went to sleep until a command or a packet wakes it (paused, nothing open
    // or queued, played to the end). The next one tells a test the worker has looked at the play
    // since, without waiting a guessed time.
    int64_t Sleeps() const;

private:
    struct Packet {
        bool video;
        bool key;
        double posMs;
        std::vector<unsigned char> data;
    };
    void Run();
    void ResetLocked();
    void NewSettingLocked();
    bool NextPacketLocked(Packet& p, bool& atEnd);
    void DeliverLocked(Packet& p, std::unique_lock<std::mutex>& lk);
    void SleepLocked(std::unique_lock<std::mutex>& lk);
    double FrameIntervalMs() const;

    IReplayEngineSink* m_pSink;
    mutable std::mutex m_m;
    std::condition_variable m_cv;
    bool m_bStop = false;

    Mode m_mode = kNone;
    int m_nSession = 0;
    bool m_bRunning = false;
    bool m_bEnded = false;
    std::unique_ptr<CRecordFileSource> m_file;
    std::deque<Packet> m_queue;
    size_t m_queuedBytes = 0;
    bool m_bWaitKey = false;

    VideoParamRecord m_video{};
    AudioParamRecord m_audio{};
    bool m_bVideo = false;
    bool m_bAudio = false;
    int m_nSetting = 0;        // parameters changed: the decoders must take them
    int m_nAsked = 0;
    int m_nConfigured = 0;

    bool m_bPaused = false;
    int m_nSpeedNum = 1, m_nSpeedDen = 1;
    int m_nSteps = 0;
    double m_seekTo = -1;
    bool m_bReanchor = true;
    uint64_t m_anchorWall = 0;
    double m_anchorMedia = 0;
    double m_lengthSec = 0;
    double m_posGiven = -1;
    int m_nLastSecond = -1;

    bool m_bPending = false;
    Packet m_pending;
    ReplayStats m_stats;
    int64_t m_nSleeps = 0;

    std::thread m_worker;
};
