/*
 * Plays media packets to a sink at the pace of their positions, on one worker thread that Run
 * drives. Packets come either from a record file that OpenFile opens or from a queue that Push
 * fills in stream mode. Every command and the worker share one mutex and condition variable, and
 * each command wakes the worker. A parameter change raises a setting number, and no packet flows
 * until Configured reports that setting back. Close and a mode change start a new session number,
 * so that progress and end news of an earlier play can be recognised.
 */
#include "components/replaypanel/ReplayEngine.h"

#include "app/Log.h"
#include "platform/Clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// From this speed on only key frames are shown: no decoder keeps up with every frame.
constexpr double kKeyOnlySpeed = 8;
// Longest single wait, so that a manual clock and new commands are noticed.
constexpr int kWaitSliceMs = 20;
// A pushed position that jumps this far is a new start (a new file or a seek of the source).
constexpr double kJumpMs = 5000;

} // namespace

CReplayEngine::CReplayEngine(IReplayEngineSink* pSink) : m_pSink(pSink)
{
    // The thread starts in the body, after every member is initialized, because Run reads them at
    // once.
    m_worker = std::thread([this] { Run(); });
}

CReplayEngine::~CReplayEngine()
{
    {
        std::lock_guard<std::mutex> lk(m_m);
        // Set under the lock, so the worker sees it on its next pass of the loop and never misses
        // the wake-up in its wait.
        m_bStop = true;
    }
    m_cv.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

void CReplayEngine::ResetLocked()
{
    m_mode = kNone;
    // A new session number makes the sink drop EngineProgress and EngineEnd calls that were sent
    // for the play before it.
    ++m_nSession;
    m_bRunning = false;
    m_bEnded = false;
    m_file.reset();
    m_queue.clear();
    m_queuedBytes = 0;
    m_bWaitKey = false;
    m_video = VideoParamRecord{};
    m_audio = AudioParamRecord{};
    m_bVideo = m_bAudio = false;
    m_bPaused = false;
    m_nSpeedNum = m_nSpeedDen = 1;
    m_nSteps = 0;
    m_seekTo = -1;
    // The setting counters are kept, so a Configured answer that is still owed goes on counting.
    m_bReanchor = true;
    m_lengthSec = 0;
    m_posGiven = -1;
    m_nLastSecond = -1;
    m_bPending = false;
    m_pending.data.clear();
    m_stats = ReplayStats{};
    m_stats.session = m_nSession;
}

void CReplayEngine::NewSettingLocked()
{
    // While m_nConfigured is below this number, Run hands on no packet and asks the sink once
    // through EngineConfigure.
    ++m_nSetting;
    m_cv.notify_all();
}

int CReplayEngine::OpenFile(const std::string& path)
{
    // Close runs first, so a failed open leaves the engine in kNone. The file is opened before m_m
    // is taken, and the worker sees it only once it is moved in under the lock.
    Close();
    auto file = std::make_unique<CRecordFileSource>();
    int rc = file->Open(path);
    if (rc != RFS_OK) {
        WriteLog(3, "ReplayPanel: record file refused, Result=%d, File=%s", rc, path.c_str());
        return rc;
    }
    std::lock_guard<std::mutex> lk(m_m);
    m_video = file->Video();
    m_audio = file->Audio();
    m_bVideo = true;
    m_bAudio = file->HasAudio();
    m_lengthSec = file->LengthMs() / 1000.0;
    m_file = std::move(file);
    m_mode = kFile;
    m_bRunning = true;
    NewSettingLocked();
    WriteLog(6, "ReplayPanel: record file opened, Frames=%d, Seconds=%.1f, File=%s", m_file->VideoFrames(), m_lengthSec,
             path.c_str());
    return RFS_OK;
}

void CReplayEngine::Close()
{
    {
        std::lock_guard<std::mutex> lk(m_m);
        ResetLocked();
    }
    m_cv.notify_all();
}

void CReplayEngine::EnterStream()
{
    std::lock_guard<std::mutex> lk(m_m);
    // A second call in stream mode keeps the queue and the parameters.
    if (m_mode != kStream) {
        ResetLocked();
        m_mode = kStream;
    }
}

int CReplayEngine::SetVideoParam(const VideoParamRecord& v)
{
    std::lock_guard<std::mutex> lk(m_m);
    if (m_mode == kFile)
        return -1;
    // From kNone this moves straight to stream mode, without a reset.
    m_mode = kStream;
    m_video = v;
    m_bVideo = true;
    m_bWaitKey = true;   // a new decoder starts at a key frame
    NewSettingLocked();
    return 0;
}

int CReplayEngine::SetAudioParam(const AudioParamRecord& a)
{
    std::lock_guard<std::mutex> lk(m_m);
    if (m_mode == kFile)
        return -1;
    m_mode = kStream;
    m_audio = a;
    m_bAudio = true;
    NewSettingLocked();
    return 0;
}

int CReplayEngine::Start()
{
    std::lock_guard<std::mutex> lk(m_m);
    // Packets can be queued before this, but they flow only once there are video parameters.
    if (m_mode != kStream || !m_bVideo)
        return -1;
    m_bRunning = true;
    m_cv.notify_all();
    return 0;
}

int CReplayEngine::Push(bool bVideo, const unsigned char* p, int n, double posMs, bool key)
{
    // Returns -1 for bad input or a kind with no parameters, and -2 for a packet dropped for room
    // or for a missing key frame.
    if (!p || n <= 0)
        return -1;
    {
        std::lock_guard<std::mutex> lk(m_m);
        if (m_mode != kStream || (bVideo ? !m_bVideo : !m_bAudio)) {
            ++m_stats.inputRefused;
            return -1;
        }
        // For example, with 60 MiB queued a 5 MiB packet goes over the 64 MiB limit and is
        // refused.
        if (m_queue.size() >= kMaxQueuedPackets || m_queuedBytes + size_t(n) > kMaxQueuedBytes) {
            // The source sends faster than we play: drop, and restart the picture at a key frame.
            ++m_stats.inputRefused;
            if (bVideo)
                m_bWaitKey = true;
            return -2;
        }
        if (bVideo) {
            // After an overflow or new parameters, every video packet is dropped until a key frame
            // comes.
            if (m_bWaitKey && !key) {
                ++m_stats.inputRefused;
                return -2;
            }
            if (key)
                m_bWaitKey = false;
        }
        m_queue.push_back(Packet{bVideo, key, posMs, std::vector<unsigned char>(p, p + n)});
        m_queuedBytes += size_t(n);
    }
    m_cv.notify_all();
    return 0;
}

void CReplayEngine::Pause(bool on)
{
    std::lock_guard<std::mutex> lk(m_m);
    // On resume the clock takes a new anchor, so the time spent paused is not seen as lateness.
    if (m_bPaused && !on)
        m_bReanchor = true;
    m_bPaused = on;
    if (!on)
        m_nSteps = 0;
    m_cv.notify_all();
}

void CReplayEngine::SetSpeed(int num, int den)
{
    std::lock_guard<std::mutex> lk(m_m);
    // Values below 1 become 1, so SetSpeed(0, 0) is normal speed.
    m_nSpeedNum = std::max(1, num);
    m_nSpeedDen = std::max(1, den);
    // Due times are counted again from the next packet at the new speed.
    m_bReanchor = true;
    m_cv.notify_all();
}

void CReplayEngine::Step()
{
    std::lock_guard<std::mutex> lk(m_m);
    m_bPaused = true;
    // Each step lets Run hand on one video packet while paused. Audio packets met before it are
    // dropped, because sound plays only when not paused.
    ++m_nSteps;
    m_cv.notify_all();
}

int CReplayEngine::Seek(double seconds)
{
    std::lock_guard<std::mutex> lk(m_m);
    if (m_mode == kNone || seconds < 0)
        return -1;
    // With a length of 10 s, seeking to 10 is refused and seeking to 9.5 is accepted.
    if (m_mode == kFile && m_lengthSec > 0 && seconds >= m_lengthSec)
        return -1;
    m_seekTo = seconds;
    if (m_mode == kFile)
        m_bEnded = false;   // a file played to its end plays again from there
    if (m_mode == kStream) {
        // What waits is from before the seek; the source sends the new place from a key frame.
        m_queue.clear();
        m_queuedBytes = 0;
        m_bWaitKey = true;
        m_bPending = false;
    }
    m_cv.notify_all();
    return 0;
}

void CReplayEngine::SetLength(double seconds)
{
    std::lock_guard<std::mutex> lk(m_m);
    // In file mode the length comes from the file, so the value given is ignored.
    if (m_mode != kFile)
        m_lengthSec = std::max(0.0, seconds);
}

void CReplayEngine::SetPosition(double seconds)
{
    std::lock_guard<std::mutex> lk(m_m);
    m_posGiven = std::max(0.0, seconds);
    // In file mode a position strictly inside (0, length) also seeks. In stream mode it is only
    // recorded.
    if (m_mode == kFile && seconds > 0 && seconds < m_lengthSec)
        m_seekTo = seconds;
    m_cv.notify_all();
}

void CReplayEngine::Configured(int nSetting)
{
    std::lock_guard<std::mutex> lk(m_m);
    // The largest answer wins, so a late answer for an older setting cannot lower it.
    m_nConfigured = std::max(m_nConfigured, nSetting);
    m_cv.notify_all();
}

bool CReplayEngine::Params(VideoParamRecord& v, AudioParamRecord& a, bool& hasVideo, bool& hasAudio) const
{
    std::lock_guard<std::mutex> lk(m_m);
    v = m_video;
    a = m_audio;
    hasVideo = m_bVideo;
    hasAudio = m_bAudio;
    return m_mode != kNone;
}

CReplayEngine::Mode CReplayEngine::GetMode() const
{
    std::lock_guard<std::mutex> lk(m_m);
    return m_mode;
}

bool CReplayEngine::Busy() const
{
    std::lock_guard<std::mutex> lk(m_m);
    return m_mode != kNone && !m_bEnded;
}

bool CReplayEngine::HasVideoParam() const
{
    std::lock_guard<std::mutex> lk(m_m);
    return m_bVideo;
}

bool CReplayEngine::HasAudioParam() const
{
    std::lock_guard<std::mutex> lk(m_m);
    return m_bAudio;
}

double CReplayEngine::PositionGiven() const
{
    std::lock_guard<std::mutex> lk(m_m);
    return m_posGiven;
}

double CReplayEngine::LengthSeconds() const
{
    std::lock_guard<std::mutex> lk(m_m);
    return m_lengthSec;
}

bool CReplayEngine::Paused() const
{
    std::lock_guard<std::mutex> lk(m_m);
    return m_bPaused;
}

double CReplayEngine::Speed() const
{
    std::lock_guard<std::mutex> lk(m_m);
    return double(m_nSpeedNum) / m_nSpeedDen;
}

int CReplayEngine::Session() const
{
    std::lock_guard<std::mutex> lk(m_m);
    return m_nSession;
}

ReplayStats CReplayEngine::Stats() const
{
    std::lock_guard<std::mutex> lk(m_m);
    return m_stats;
}

int64_t CReplayEngine::Sleeps() const
{
    std::lock_guard<std::mutex> lk(m_m);
    return m_nSleeps;
}

void CReplayEngine::SleepLocked(std::unique_lock<std::mutex>& lk)
{
    ++m_nSleeps;
    m_cv.wait(lk);
}

double CReplayEngine::FrameIntervalMs() const
{
    // Rates outside 1..240 fall back to 25, giving 40 ms; 30 fps gives 33.3 ms.
    int fps = m_video.nFrameRate > 0 && m_video.nFrameRate <= 240 ? m_video.nFrameRate : 25;
    return 1000.0 / fps;
}

bool CReplayEngine::NextPacketLocked(Packet& p, bool& atEnd)
{
    atEnd = false;
    if (m_mode == kFile) {
        CRecordFileSource::Packet fp;
        // The file is read while m_m is held. A result of 0 is the end and a negative result is an
        // error, and both end the play.
        int rc = m_file->Read(fp);
        if (rc <= 0) {
            if (rc < 0)
                WriteLog(3, "ReplayPanel: record file read error, the play ends here");
            atEnd = true;
            return false;
        }
        p.video = fp.video;
        p.key = fp.key;
        p.posMs = fp.posMs;
        p.data = std::move(fp.data);
        return true;
    }
    if (m_queue.empty())
        return false;
    p = std::move(m_queue.front());
    m_queue.pop_front();
    // The byte count follows the queue, so the limit in Push stays exact.
    m_queuedBytes -= p.data.size();
    return true;
}

void CReplayEngine::DeliverLocked(Packet& p, std::unique_lock<std::mutex>&)
{
    // Audio is always flagged 1; video carries 1 only for key frames.
    FrameInfo info{p.video ? (p.key ? 1u : 0u) : 1u, 0, p.posMs};
    // The sink is called with m_m held, so it must not call any locking method of this engine on
    // this thread, or it deadlocks.
    m_pSink->EngineFrame(p.video, p.data.data(), static_cast<int>(p.data.size()), info);
    if (!p.video) {
        ++m_stats.audioFed;
        return;
    }
    ++m_stats.videoFed;
    m_stats.positionMs = p.posMs;
    m_stats.lastKey = p.key;
    // Seconds are floored and negatives count as 0: 2999 ms gives 2 and 3000 ms gives 3, so
    // progress is told once per whole second.
    int sec = static_cast<int>(std::floor(std::max(0.0, p.posMs) / 1000.0));
    if (sec != m_nLastSecond) {
        m_nLastSecond = sec;
        m_pSink->EngineProgress(m_nSession, sec);
    }
}

void CReplayEngine::Run()
{
    std::unique_lock<std::mutex> lk(m_m);
    double lastVideoPos = -1;
    int session = m_nSession;
    while (!m_bStop) {
        if (session != m_nSession) {
            session = m_nSession;
            lastVideoPos = -1;
        }
        // Waits until a command or packet wakes it. Forgetting the last position makes the next
        // packet start fresh.
        if (m_mode == kNone || !m_bRunning || m_bEnded) {
            lastVideoPos = -1;
            SleepLocked(lk);
            continue;
        }
        // The decoders take new parameters before any packet of them.
        if (m_nConfigured < m_nSetting) {
            if (m_nAsked < m_nSetting) {
                m_nAsked = m_nSetting;
                m_pSink->EngineConfigure(m_nSetting);
            }
            // Waits in slices, so a Configured call or a stop is noticed even without a wake-up.
            m_cv.wait_for(lk, std::chrono::milliseconds(kWaitSliceMs));
            continue;
        }
        if (m_seekTo >= 0) {
            double to = m_seekTo;
            m_seekTo = -1;
            // The packet held before the seek is dropped, and the clock takes a new anchor at the
            // new place.
            m_bPending = false;
            m_bReanchor = true;
            m_nLastSecond = -1;
            lastVideoPos = -1;
            if (m_mode == kFile) {
                if (m_file->SeekToSecond(to) < 0)
                    WriteLog(3, "ReplayPanel: seek to second %.0f failed", to);
            } else {
                m_queue.clear();
                m_queuedBytes = 0;
                m_bWaitKey = true;
                m_posGiven = to;
            }
            continue;
        }
        if (m_bPaused && m_nSteps == 0) {
            SleepLocked(lk);
            continue;
        }
        if (!m_bPending) {
            bool atEnd = false;
            if (!NextPacketLocked(m_pending, atEnd)) {
                if (!atEnd) {
                    SleepLocked(lk);
                    continue;
                }
                // The last picture stays for its own time before the end is told.
                double speed = double(m_nSpeedNum) / m_nSpeedDen;
                if (!m_bReanchor && lastVideoPos >= 0) {
                    // Example: anchor wall 10000, anchor media 0, last frame at 400, interval 40,
                    // speed 1 gives due 10440, so the end is told then.
                    double due = double(m_anchorWall) + (lastVideoPos + FrameIntervalMs() - m_anchorMedia) / speed;
                    double now = double(Clock::NowMs());
                    if (now < due && m_nSteps == 0) {
                        m_cv.wait_for(lk, std::chrono::milliseconds(std::min<int>(kWaitSliceMs, int(due - now) + 1)));
                        continue;
                    }
                }
                m_bEnded = true;
                m_nSteps = 0;
                m_pSink->EngineEnd(m_nSession);
                continue;
            }
            // The packet stays pending across waits, so an early wake-up does not lose it.
            m_bPending = true;
            // A pushed stream without usable positions is paced by its frame rate.
            if (m_mode == kStream && m_pending.video) {
                // A jump over 5000 ms, such as 1000 to 9000, counts as a new start, and the clock
                // takes a new anchor.
                if (m_pending.posMs < 0 || (lastVideoPos >= 0 && std::fabs(m_pending.posMs - lastVideoPos) > kJumpMs))
                    m_bReanchor = true;
                // A missing or backward position gets the last one plus one interval: after 1000,
                // a 900 at 25 fps becomes 1040.
                if (m_pending.posMs < 0 || (lastVideoPos >= 0 && !m_bReanchor && m_pending.posMs <= lastVideoPos))
                    m_pending.posMs = std::max(0.0, lastVideoPos) + FrameIntervalMs();
            }
        }
        Packet& p = m_pending;
        double speed = double(m_nSpeedNum) / m_nSpeedDen;
        if (!p.video) {
            // Sound only at the normal pace; audio waits for no clock of its own.
            if (speed == 1 && !m_bPaused)
                DeliverLocked(p, lk);
            m_bPending = false;
            continue;
        }
        if (m_nSteps > 0) {
            --m_nSteps;
            DeliverLocked(p, lk);
            lastVideoPos = p.posMs;
            m_bPending = false;
            m_bReanchor = true;
            continue;
        }
        // From 8x on, only key frames are shown; the others are dropped without a wait.
        if (speed >= kKeyOnlySpeed && !p.key) {
            m_bPending = false;
            continue;
        }
        uint64_t now = Clock::NowMs();
        if (m_bReanchor) {
            m_bReanchor = false;
            m_anchorWall = now;
            m_anchorMedia = p.posMs;
        }
        // Example: wall anchor 10000, media anchor 0, position 400 at speed 2 gives 10200; at
        // speed 1/2 it gives 10800.
        double due = double(m_anchorWall) + (p.posMs - m_anchorMedia) / speed;
        if (double(now) < due) {
            // Waits at most 20 ms at a time, with 1 ms added, so it never wakes just short of the
            // due time.
            m_cv.wait_for(lk, std::chrono::milliseconds(std::min<int>(kWaitSliceMs, int(due - double(now)) + 1)));
            continue;
        }
        DeliverLocked(p, lk);
        lastVideoPos = p.posMs;
        m_bPending = false;
    }
}
