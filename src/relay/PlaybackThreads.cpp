/*
 * Runs recorded media out to peers on worker threads: replay of one file, replay of the files of
 * one day in turn, and plain download of a file. Both replay threads use the shared pacer fields:
 * other threads set speed, pause and stop through it, and post moves and seeks as atomic requests
 * that Run takes between two reads. Run opens the file, answers the start, then waits until the
 * next due tick, reads one chunk, moves the due time on by the interval only for video, and
 * reports the chunk. m_bEndTold makes the end notice go out once, whichever path ends first. The
 * registry owns every thread in three maps under keys from one counter, routes peer commands by
 * path or device key and session, and on StopAll tells each peer the end before a reaper thread
 * joins and deletes the threads.
 */
#include "relay/PlaybackThreads.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "platform/Wnd.h"
#include "relay/RecordFileAccess.h"
#include "relay/RelayDevKey.h"
#include "relay/RelayRecordCalls.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <type_traits>

namespace {

// Idle step of every wait loop, so stop flags and requests are checked about every 2 ms.
void Poll() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

// Signed distance of two wrapping tick values.
int32_t TickDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// The frame buffer: the reader's largest chunk fits whatever the file holds.
std::unique_ptr<unsigned char[]> FrameBuffer()
{
    // nothrow new gives null on failure instead of throwing; each caller tests the buffer and ends
    // the transfer when it is null.
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[CAviFileReader::kMaxFrameSize]);
}

void PostEnd(HWND hWnd, UINT msg, int nKey)
{
    // The window may be gone by the time a thread ends; the key in WPARAM tells the window which
    // thread finished.
    if (hWnd && IsWindow(hWnd))
        PostMessage(hWnd, msg, static_cast<WPARAM>(nKey), 0);
}

} // namespace

// ---- Pace ----

int CReplayPacer::FrameInterval(int nFps) { return 1000 / SaneFps(nFps); }

// Leaves early once a stop is asked. TickDiff keeps the wait right across a tick wrap: start
// 0xFFFFFFF0 and now 0x10 give 32 ms elapsed.
void CReplayPacer::PacedWait(uint32_t ms)
{
    const uint32_t start = Clock::GetTickCount();
    while (!m_bStopAsked && TickDiff(Clock::GetTickCount(), start) < static_cast<int32_t>(ms)) {
        ++m_nWaitPolls;
        Poll();
    }
}

// The by-date thread passes false and keeps its m_bNormal. Any speed change also ends a pause and
// a pending single step.
void CReplayPacer::ApplySpeed(const ReplayPace& pace, bool bHasNormalFlag)
{
    m_nInterval = pace.nInterval;
    if (bHasNormalFlag)
        m_bNormal = pace.bNormal;
    m_dKeySkip = pace.dKeySkip;
    m_nMode = pace.nMode;
    m_bStep = false;
    m_bPaused = false;
}

void CReplayPacer::ApplyControl(int nCode, int nT, bool bHasNormalFlag)
{
    // Back and forward return before m_bStep is cleared; every other code, known or not, ends a
    // pending single step. Continue sets mode 1, the only mode in which audio chunks are sent.
    switch (nCode) {
    case kXrCtrlBack:
    case kXrCtrlForward:
        // The reader moves on the serving thread, between two reads.
        m_nMoveAsked = nCode;
        return;
    case kXrCtrlPause:
        m_bPaused = true;
        m_nInterval = nT;
        if (bHasNormalFlag)
            m_bNormal = true;
        break;
    case kXrCtrlContinue:
        m_bPaused = false;
        m_nInterval = nT;
        if (bHasNormalFlag)
            m_bNormal = true;
        m_nMode = 1;
        break;
    case kXrCtrlStop:
        m_bRunning = false;
        // Both flags are set so the Run loop and a PacedWait in progress both end.
        m_bStopAsked = true;
        break;
    case kXrCtrlModulePause: m_bPaused = true; break;
    case kXrCtrlModuleContinue: m_bPaused = false; break;
    default: break;
    }
    m_bStep = false;
}

void CReplayPacer::AfterMove(CAviFileReader& reader, int nT, bool bHasNormalFlag)
{
    m_nInterval = nT;
    if (bHasNormalFlag)
        m_bNormal = true;
    // A move made while paused shows one frame: the reader goes on to the next key position of its
    // table and Run pauses again after that frame.
    if (m_bPaused) {
        // One frame of the new place is shown, then the replay pauses again.
        m_bStep = true;
        m_bPaused = false;
        reader.SeekNextKey();
    } else {
        m_bStep = false;
    }
}

void CReplayPacer::CarryOutMove(CAviFileReader& reader, int nLength, int nT, bool bHasNormalFlag)
{
    // exchange takes and clears the request in one step, so a request is carried out only once;
    // one that arrives during the move waits for the next pass.
    const int code = m_nMoveAsked.exchange(0);
    if (code != kXrCtrlBack && code != kXrCtrlForward)
        return;
    // Whole seconds played so far. At progress 0.5 of a 120 s file s is 60: back goes to 40,
    // forward to 80; at s 110 forward is capped at 119.
    const int s = static_cast<int>(reader.GetProgress() * nLength);
    const int target = code == kXrCtrlBack ? std::max(s - 20, 0) : std::min(s + 20, nLength - 1);
    reader.SeekToSecond(std::max(target, 0));
    AfterMove(reader, nT, bHasNormalFlag);
}

// ---- Replay of one file ----

ReplayPace CReplayThread::SpeedTable(int nCode, int nT, const ReplayPace& cur)
{
    // Fields are interval ms, normal flag, key-skip seconds and mode. With nT 40 (25 fps) code 2
    // gives 15 ms, code 3 gives 10 ms and code 7 gives 80 ms. Codes 7 to 11 play slower in mode 0,
    // which drops audio; modes 8 and up also skip to key positions. Code 0 keeps the pace; an
    // unknown code returns to normal with the current key skip.
    switch (nCode) {
    case 0: return cur;
    case 1: return {nT, true, 4.0, 1};
    case 2: return {nT / 2 - 5, false, 2.0, 2};
    case 3: return {nT / 4, false, 1.0, 4};
    case 4: return {nT / 8, false, 0.5, 8};
    case 5: return {nT / 16, false, 0.25, 16};
    case 6: return {nT / 32, false, 0.125, 32};
    case 7: return {2 * nT, false, 8.0, 0};
    case 8: return {4 * nT, false, 16.0, 0};
    case 9: return {8 * nT, false, 32.0, 0};
    case 10: return {16 * nT, false, 64.0, 0};
    case 11: return {32 * nT, false, 128.0, 0};
    default: return {nT, true, cur.dKeySkip, 1};
    }
}

CReplayThread::CReplayThread() = default;

CReplayThread::~CReplayThread()
{
    // The thread is joined before the reader closes, so Run never reads a closed file.
    Stop();
    m_reader.Close();
}

void CReplayThread::SetRequest(const XrRequest* pReq)
{
    if (pReq)
        m_req = *pReq;
}

void CReplayThread::Stop()
{
    m_bRunning = false;
    m_bStopAsked = true;
    Join();
}

void CReplayThread::NotifyStop()
{
    m_bRunning = false;
    m_bStopAsked = true;
    // Does not join; the peer is told the end at once and Run leaves its loop on its own.
    if (!m_bEndTold.exchange(true))
        RelayRecord().NotifyReplayStop(m_req.nClientId, m_nSession, &m_req, m_req.nStream, m_req.nChannel,
                                       m_req.szData);
}

void CReplayThread::SetSpeed(int nCode)
{
    // Code 0 is a single step: one frame is sent, then m_bStep pauses the replay again. The
    // key-skip clock restarts so no skip follows at once.
    if (nCode == 0) {
        m_nMode = 0;
        m_bStep = true;
        m_bPaused = false;
        m_nLastKeyTick = Clock::GetTickCount();
        return;
    }
    const ReplayPace cur{m_nInterval, m_bNormal, m_dKeySkip, m_nMode};
    ApplySpeed(SpeedTable(nCode, FrameInterval(m_nFps), cur), true);
}

void CReplayThread::Control(int nCode) { ApplyControl(nCode, FrameInterval(m_nFps), true); }

void CReplayThread::SeekSecond(int nSecond)
{
    // m_nLength is 0 until Run has opened the file, so a seek asked before that is dropped. Run
    // takes the request with exchange(-1), -1 meaning none.
    if (nSecond < 0 || nSecond >= m_nLength) {
        WriteLog(6, "CReplayThread::SeekSecond: second %d outside the file (%d s), ignored", nSecond, m_nLength.load());
        return;
    }
    m_nSeekAsked = nSecond;
}

int CReplayThread::IsSession(const char* szPath, int nSession) const
{
    // The comparison is bounded by the array size; path and session must both match.
    return szPath && std::strncmp(m_req.szData, szPath, sizeof m_req.szData) == 0 && nSession == m_nSession ? 1 : 0;
}

uint32_t CReplayThread::Run()
{
    RelayRecordCalls& xr = RelayRecord();
    const char* path = m_req.szData;
    // Without roots m_strOpenPath is used as it stands; an empty path fails like an unreadable
    // file.
    if (m_roots)
        m_strOpenPath = ServableRecordPath(path, *m_roots);
    if (m_strOpenPath.empty() || m_reader.Open(m_strOpenPath.c_str()) != 1) {
        WriteLog(3, "CReplayThread::Run: cannot open %s", path);
        // Start answer with result 1 and no records, unless an end was already told.
        if (!m_bEndTold.exchange(true))
            xr.RspReplayStart(1, m_req.nClientId, m_nSession, &m_req, m_req.nStream, m_req.nChannel, nullptr, nullptr,
                              path, 0);
        PostEnd(m_hNotifyWnd, WM_REPLAY_EVENT, m_nKey);
        return 0;
    }
    unsigned char kind = 0;
    VideoParamRecord video{};
    AudioParamRecord audio{};
    m_reader.GetMediaInfo(&kind, &video, &audio);
    const int length = m_reader.GetDuration();
    m_nLength = length;
    // The audio record goes out only when the file holds audio too.
    xr.RspReplayStart(0, m_req.nClientId, m_nSession, &m_req, m_req.nStream, m_req.nChannel, &video,
                      kind == CAviFileReader::kKindAudioVideo ? &audio : nullptr, path, length);
    // About 600 ms between the start answer and the first chunk, cut short by a stop.
    PacedWait(600);
    m_nFps = SaneFps(video.nFrameRate);
    // Two ms under the frame interval: at 25 fps 40 - 2 = 38 ms.
    m_nInterval = FrameInterval(m_nFps) - 2;
    std::unique_ptr<unsigned char[]> buf = FrameBuffer();
    // With a stop already asked the loop never runs and no further notice is sent from here.
    if (buf && !m_bStopAsked)
        m_bRunning = true;
    else if (!buf && !m_bEndTold.exchange(true))
        // Accepted but nothing can be sent: the peer is told the replay ended.
        xr.NotifyReplayStop(m_req.nClientId, m_nSession, &m_req, m_req.nStream, m_req.nChannel, path);
    m_nDue = Clock::GetTickCount();
    while (m_bRunning) {
        ++m_nPasses;
        const int T = FrameInterval(m_nFps);
        CarryOutMove(m_reader, length, T, true);
        // -1 means no seek was asked; the seek is done on this thread, between two reads.
        const int seek = m_nSeekAsked.exchange(-1);
        if (seek >= 0)
            m_reader.SeekToSecond(seek);
        const uint32_t now = Clock::GetTickCount();
        const uint32_t due = m_nDue + static_cast<uint32_t>(m_nInterval);
        if (TickDiff(now, due) < 0) {
            Poll();
            continue;
        }
        // Example: due 1000 and now 1070 is 70 ms late, so m_nDue becomes 1070 and the next chunk
        // is due at 1070 plus the interval.
        if (TickDiff(now, due) > 60) {
            // Too late: the schedule starts again from now, nothing is sent.
            m_nDue = now;
            continue;
        }
        if (!m_bPaused) {
            // Fast modes 8, 16 and 32 jump ahead: at code 4 (0.5 s) once 500 ms pass after the
            // last key frame sent, the reader moves to the next key position.
            if (!m_bNormal && m_nMode >= 8 && TickDiff(now, m_nLastKeyTick) >= static_cast<int32_t>(m_dKeySkip * 1000))
                m_reader.SeekNextKey();
            int bVideo = 0, bKey = 0;
            const int n = m_reader.ReadFrame(buf.get(), &bVideo, &bKey);
            // Zero counts too: a short read or an unknown chunk id ends the replay like the data
            // end.
            if (n <= 0) {
                m_bRunning = false;
                if (!m_bEndTold.exchange(true))
                    xr.NotifyReplayStop(m_req.nClientId, m_nSession, &m_req, m_req.nStream, m_req.nChannel, path);
                break;
            }
            if (bVideo) {
                // Only video moves the schedule on; an audio chunk goes out on the next pass
                // without waiting.
                m_nDue = m_nDue + static_cast<uint32_t>(m_nInterval);
                if (bKey)
                    m_nLastKeyTick = now;
            } else if (m_nMode != 1) {
                // Dropped audio also skips the step check below, so a single step waits for a
                // video frame.
                continue;
            }
            ReplayFrameInfo info{};
            // Audio chunks are always marked key.
            info.nKeyFlag = bKey || !bVideo ? 1 : 0;
            // Position in ms: progress 0.25 of a 120 s file gives 30000.
            info.dPositionMs = m_reader.GetProgress() * length * 1000.0;
            info.nSequence = m_nSequence++;
            // Type 0 is video, 1 audio.
            xr.ReportReplayData(m_req.nClientId, m_nSession, &m_req, m_req.nStream, m_req.nChannel, bVideo ? 0 : 1,
                                buf.get(), n, &info, path);
        }
        if (m_bStep)
            m_bPaused = true;
    }
    buf.reset();
    m_reader.Close();
    PostEnd(m_hNotifyWnd, WM_REPLAY_EVENT, m_nKey);
    return 0;
}

// ---- Replay of a day ----

ReplayPace CReplayByDateThread::SpeedTable(int nCode, const ReplayPace& cur)
{
    // Intervals here are fixed in ms and do not follow the file's frame rate; code 1 is 40 ms (25
    // fps) with an 8 s key skip.
    switch (nCode) {
    case 0: return cur;
    case 1: return {40, true, 8.0, 1};
    case 2: return {20, false, 4.0, 2};
    case 3: return {10, false, 2.0, 4};
    case 4: return {5, false, 1.0, 8};
    case 5: return {2, false, 0.5, 16};
    case 6: return {1, false, 0.25, 32};
    case 7: return {80, false, 16.0, 0};
    case 8: return {160, false, 32.0, 0};
    case 9: return {320, false, 64.0, 0};
    case 10: return {640, false, 128.0, 0};
    case 11: return {1280, false, 256.0, 0};
    default: return {40, true, 8.0, 1};
    }
}

CReplayByDateThread::CReplayByDateThread()
{
    // Same pace as code 1 of SpeedTable.
    m_nInterval = 40;
    m_dKeySkip = 8.0;
    m_day.Clear();
}

CReplayByDateThread::~CReplayByDateThread()
{
    Stop();
    m_reader.Close();
}

void CReplayByDateThread::SetRequest(const XrByDateRequest* pReq)
{
    if (pReq)
        m_req = *pReq;
}

void CReplayByDateThread::Stop()
{
    m_bRunning = false;
    m_bStopAsked = true;
    Join();
}

void CReplayByDateThread::NotifyStop()
{
    m_bRunning = false;
    m_bStopAsked = true;
    // Does not join; the peer is told once and Run ends its loops itself.
    if (!m_bEndTold.exchange(true))
        RelayRecord().NotifyReplayStopByDate(m_req.nValue, m_nSession, &m_req, m_req.nChannel);
}

void CReplayByDateThread::SetSpeed(int nCode)
{
    if (nCode == 0) {
        m_nMode = 0;
        m_bStep = true;
        m_bPaused = false;
        m_nLastKeyTick = Clock::GetTickCount();
        return;
    }
    // ApplySpeed gets false, so m_bNormal is never changed by a speed code here.
    const ReplayPace cur{m_nInterval, true, m_dKeySkip, m_nMode};
    ApplySpeed(SpeedTable(nCode, cur), false);
}

// The by-date interval for pause and continue is always 40 ms.
void CReplayByDateThread::Control(int nCode) { ApplyControl(nCode, 40, false); }

void CReplayByDateThread::SeekSecond(int nSecondOfDay)
{
    // No range check: Run takes the request only after sending a frame, and drops it when
    // SelectFile finds no file.
    m_nSeekTarget = nSecondOfDay;
    m_bSeekPending = true;
}

int CReplayByDateThread::IsSession(const char* szKey, int nChannel, int nSession) const
{
    return szKey && std::strncmp(m_req.szDevKey, szKey, sizeof m_req.szDevKey) == 0 && nChannel == m_req.nChannel &&
                   nSession == m_nSession
               ? 1
               : 0;
}

int CReplayByDateThread::SelectFile(int nSecond, int* pOffset)
{
    // Returns the 1-based index of the first file that holds nSecond or starts after it, or 0.
    // With files 0-600 s and 900-1500 s: 300 gives file 1 at offset 300, 700 gives file 2 at
    // offset 0, 1600 gives 0. The end second itself counts as inside.
    const std::vector<RecDayFile>& files = m_day.lstDayFiles;
    int chosen = 0, offset = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const RecDayFile& f = files[i];
        if (f.nStartSecond > nSecond) {
            chosen = static_cast<int>(i) + 1;   // the next file after a gap
            break;
        }
        if (nSecond <= f.nStartSecond + f.nSeconds) {
            chosen = static_cast<int>(i) + 1;
            offset = nSecond - f.nStartSecond;
            break;
        }
    }
    if (chosen == 0)
        return 0;
    // The path changes only for another file; Run reopens even the same file and seeks there.
    if (chosen != m_day.nPlayIndex) {
        m_strPath = files[static_cast<size_t>(chosen - 1)].strPath;
        m_day.nPlayIndex = chosen;
        m_nFileStart = files[static_cast<size_t>(chosen - 1)].nStartSecond;
    }
    if (pOffset)
        *pOffset = offset;
    return 1;
}

int CReplayByDateThread::NextFile()
{
    // Before any file is chosen, the first one is next; past the last file returns 0.
    const int next = m_day.nPlayIndex < 1 ? 1 : m_day.nPlayIndex + 1;
    if (next > static_cast<int>(m_day.lstDayFiles.size()))
        return 0;
    const RecDayFile& f = m_day.lstDayFiles[static_cast<size_t>(next - 1)];
    m_strPath = f.strPath;
    m_day.nPlayIndex = next;
    m_nFileStart = f.nStartSecond;
    return 1;
}

void CReplayByDateThread::End()
{
    // Tells the peer once and always posts the end event.
    if (!m_bEndTold.exchange(true))
        RelayRecord().NotifyReplayStopByDate(m_req.nValue, m_nSession, &m_req, m_req.nChannel);
    PostEnd(m_hNotifyWnd, WM_REPLAY_BYDATE_EVENT, m_nKey);
}

uint32_t CReplayByDateThread::Run()
{
    RelayRecordCalls& xr = RelayRecord();
    // The day, channel and device address are the search criteria for m_fnDaySearch.
    m_day.nYear = static_cast<uint16_t>(m_req.nYear);
    m_day.nMonth = static_cast<uint16_t>(m_req.nMonth);
    m_day.nDay = static_cast<uint8_t>(m_req.nDay);
    m_day.nChannel = m_req.nChannel;
    CopyText(m_day.szDevAddr, SplitRelayKeyField(m_req.szDevKey).addr);
    // What is read of the strategies is copied under the list lock; the disk is read without it
    // (a share that hangs holds up this replay alone).
    std::vector<std::string> roots;
    {
        // The roots are copied under the list lock so the disk walk below runs without it.
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        roots = RecordStorageRoots();
    }
    if (m_fnDaySearch && !m_bStopAsked)
        m_fnDaySearch(m_day);
    // Only record files of the record tree are served, whatever lies in its folders.
    std::vector<RecDayFile> servable;
    // A stop here drops the files not yet checked, so the replay ends at once.
    for (RecDayFile& f : m_day.lstDayFiles) {
        if (m_bStopAsked)
            break;
        // Each kept entry holds the real path returned for it.
        const std::string real = ServableRecordPath(f.strPath.c_str(), roots);
        if (!real.empty()) {
            f.strPath = real;
            servable.push_back(f);
        }
    }
    m_day.lstDayFiles = std::move(servable);
    int offset = 0;
    std::unique_ptr<unsigned char[]> buf;
    // The buffer is made only when a file matches the start second; else End tells the peer.
    if (SelectFile(m_req.nStartSecond, &offset))
        buf = FrameBuffer();
    if (!buf) {
        End();
        return 0;
    }
    m_bRunning = !m_bStopAsked;
    bool firstFile = true, seekAtOpen = true;
    while (m_bRunning) {
        // A file that cannot be opened ends the whole day, not only that file.
        if (m_reader.Open(m_strPath.c_str()) != 1) {
            WriteLog(3, "CReplayByDateThread::Run: cannot open %s", m_strPath.c_str());
            break;
        }
        unsigned char kind = 0;
        VideoParamRecord video{};
        AudioParamRecord audio{};
        m_reader.GetMediaInfo(&kind, &video, &audio);
        const int length = m_reader.GetDuration();
        // The first chunk sent from each file carries the media records.
        int firstFrame = 1;
        // Only the first file resets the interval; a chosen speed carries over to later files.
        if (firstFile)
            m_nInterval = 40;
        firstFile = false;
        uint32_t due = Clock::GetTickCount();
        bool nextFile = false;
        while (m_bRunning) {
            ++m_nPasses;
            CarryOutMove(m_reader, length, 40, false);
            const uint32_t now = Clock::GetTickCount();
            // Floor of 15 ms: code 6 asks 1 ms, yet chunks still go at least 15 ms apart. due is
            // the last send time, so the wait is measured from it.
            const int32_t wait = std::max(m_nInterval.load(), 15);
            if (TickDiff(now, due) < wait) {
                Poll();
                continue;
            }
            // More than 100 ms past the wait, the schedule restarts from now with nothing sent.
            if (TickDiff(now, due) > wait + 100) {
                due = now;
                continue;
            }
            // The opening seek runs once per open, after the first wait: offset 0 goes to the
            // first key position, anything else to that second.
            if (seekAtOpen) {
                seekAtOpen = false;
                if (offset == 0)
                    m_reader.SeekNextKey();
                else
                    m_reader.SeekToSecond(offset);
            }
            // Kept as it always was: at 8x or faster the skips go on while paused.
            if (m_nMode >= 8 && TickDiff(now, m_nLastKeyTick) >= static_cast<int32_t>(m_dKeySkip * 1000))
                m_reader.SeekNextKey();
            if (!m_bPaused) {
                int bVideo = 0, bKey = 0;
                const int n = m_reader.ReadFrame(buf.get(), &bVideo, &bKey);
                if (n > 0) {
                    if (bVideo) {
                        due += static_cast<uint32_t>(m_nInterval.load());
                        if (bKey)
                            m_nLastKeyTick = now;
                    } else if (m_nMode != 1) {
                        continue;
                    }
                    ReplayFrameInfo info{};
                    info.nKeyFlag = bKey || !bVideo ? 1 : 0;
                    info.dPositionMs = m_reader.GetProgress() * length * 1000.0;
                    info.nSequence = m_nSequence++;
                    const bool av = kind == CAviFileReader::kKindAudioVideo;
                    // Records go out only with the first chunk of a file, audio only when the file
                    // holds it, plus the file length and its start second in the day.
                    xr.ReportReplayDataByDate(m_req.nValue, m_nSession, &m_req, m_req.nChannel, bVideo ? 0 : 1,
                                              buf.get(), n, &info, firstFrame ? &video : nullptr,
                                              firstFrame && av ? &audio : nullptr, firstFrame, length, m_nFileStart);
                    firstFrame = 0;
                    // A seek is taken only after a sent frame; when no file holds the second, the
                    // request is dropped.
                    if (m_bSeekPending.exchange(false) && SelectFile(m_nSeekTarget, &offset)) {
                        seekAtOpen = true;
                        nextFile = true;
                        break;
                    }
                } else {
                    // Read failure and the data end both move on to the next file, from its start.
                    offset = 0;
                    seekAtOpen = false;
                    if (NextFile()) {
                        nextFile = true;
                        // A later file starts at its beginning.
                        break;
                    }
                    // After the last file the day replay ends.
                    m_bRunning = false;
                    break;
                }
            }
            if (m_bStep)
                m_bPaused = true;
        }
        m_reader.Close();
        // The outer loop goes on only when another file was chosen.
        if (!nextFile)
            break;
    }
    m_bRunning = false;
    buf.reset();
    End();
    return 0;
}

// ---- Download ----

CDownloadThread::CDownloadThread() = default;

// Stop joins the thread before the object goes.
CDownloadThread::~CDownloadThread() { Stop(); }

void CDownloadThread::SetRequest(const XrRequest* pReq)
{
    if (pReq)
        m_req = *pReq;
}

void CDownloadThread::Stop()
{
    m_bRunning = false;
    m_bStopAsked = true;
    Join();
}

void CDownloadThread::NotifyStop()
{
    m_bRunning = false;
    m_bStopAsked = true;
    // When the peer itself asked for the stop, no end notice is sent.
    if (!m_bPeerStopped)
        TellEnd();
}

void CDownloadThread::TellEnd()
{
    // Sent once, whichever of NotifyStop and Run gets there first.
    if (!m_bEndTold.exchange(true))
        RelayRecord().NotifyDloadStop(m_req.nClientId, m_nSession, &m_req, m_req.nStream, m_req.nChannel, m_req.szData);
}

int CDownloadThread::IsSession(const char* szPath, int nSession) const
{
    return szPath && std::strncmp(m_req.szData, szPath, sizeof m_req.szData) == 0 && nSession == m_nSession ? 1 : 0;
}

uint32_t CDownloadThread::Run()
{
    RelayRecordCalls& xr = RelayRecord();
    const char* path = m_req.szData;
    if (m_roots)
        m_strOpenPath = ServableRecordPath(path, *m_roots);
    // Only a path the roots allow is opened; an empty path counts as a failed open.
    FILE* f = m_strOpenPath.empty() ? nullptr : std::fopen(m_strOpenPath.c_str(), "rb");
    if (!f) {
        WriteLog(3, "CDownloadThread::Run: cannot open %s", path);
        if (!m_bEndTold.exchange(true))
            xr.RspDloadStart(1, m_req.nClientId, m_nSession, &m_req, m_req.nStream, m_req.nChannel, 1, 0, 0, path);
        PostEnd(m_hNotifyWnd, WM_DOWNLOAD_EVENT, m_nKey);
        return 0;
    }
    struct stat st {};
    // A failed fstat gives size 0: the start is answered, nothing is sent and the end is told.
    const uint64_t size = fstat(fileno(f), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // The size goes out as two 32-bit halves: 5 GiB (0x140000000) is low 0x40000000, high 1.
    const uint32_t sizeLow = static_cast<uint32_t>(size), sizeHigh = static_cast<uint32_t>(size >> 32);
    xr.RspDloadStart(0, m_req.nClientId, m_nSession, &m_req, m_req.nStream, m_req.nChannel, 1, sizeLow, sizeHigh, path);
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kChunk]);
    // Without a buffer, or with a stop asked, no data is sent and the end is told at once.
    if (buf && !m_bStopAsked)
        m_bRunning = true;
    uint64_t offset = 0;
    while (m_bRunning && offset < size) {
        // At most kChunk bytes per read, less for the tail of the file.
        const size_t n = std::fread(buf.get(), 1, static_cast<size_t>(std::min<uint64_t>(kChunk, size - offset)), f);
        if (n == 0) {
            // The file became shorter, or the disk failed: the peer gets the end all the same and
            // finds the copy short of the size it was told.
            WriteLog(3, "CDownloadThread::Run: %s ends at %llu of %llu bytes (%s)", path,
                     static_cast<unsigned long long>(offset), static_cast<unsigned long long>(size),
                     std::ferror(f) ? "read error" : "file shortened");
            break;
        }
        xr.ReportDloadData(m_req.nClientId, m_nSession, &m_req, m_req.nStream, m_req.nChannel, 1, buf.get(),
                           static_cast<int>(n), static_cast<uint32_t>(offset), static_cast<uint32_t>(offset >> 32),
                           sizeLow, sizeHigh, path);
        offset += n;
        // A 5 ms pause after each chunk paces the transfer.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    buf.reset();
    std::fclose(f);
    // Every end but one the peer asked for is told: whole, cut short, stopped by the close.
    if (!m_bPeerStopped)
        TellEnd();
    PostEnd(m_hNotifyWnd, WM_DOWNLOAD_EVENT, m_nKey);
    return 0;
}

// ---- Registry ----

CPlaybackThreadRegistry::~CPlaybackThreadRegistry() { StopAll(); }

std::shared_ptr<CThreadReaper::Group> CPlaybackThreadRegistry::EndedThreads()
{
    // One group for all ended threads, made once on first use.
    static const auto group = std::make_shared<CThreadReaper::Group>();
    return group;
}

bool CPlaybackThreadRegistry::HasRoomFor(long nClient) const
{
    // The total limit comes first; client 0 skips the per-client count, which spans all three
    // maps.
    if (Count() >= m_nMaxTotal)
        return false;
    if (nClient == 0)
        return true;
    size_t n = 0;
    for (auto& [k, t] : m_replay)
        n += t->Client() == nClient;
    for (auto& [k, t] : m_download)
        n += t->Client() == nClient;
    for (auto& [k, t] : m_byDate)
        n += t->Client() == nClient;
    return n < m_nMaxPerClient;
}

template <class T>
static int AddTo(std::map<int, std::unique_ptr<T>>& m, T* p, int& next)
{
    // A null thread returns 0 and uses no key. Keys come from one counter for all maps, so a key
    // is unique across kinds, and the thread gets it before it is stored.
    if (!p)
        return 0;
    p->SetKey(next);
    m[next].reset(p);
    ++next;
    return 1;
}

int CPlaybackThreadRegistry::AddReplay(CReplayThread* p) { return AddTo(m_replay, p, m_nNextKey); }
int CPlaybackThreadRegistry::AddDownload(CDownloadThread* p) { return AddTo(m_download, p, m_nNextKey); }
int CPlaybackThreadRegistry::AddReplayByDate(CReplayByDateThread* p) { return AddTo(m_byDate, p, m_nNextKey); }

template <class T>
static void RemoveFrom(std::map<int, std::unique_ptr<T>>& m, int key)
{
    // An unknown key is ignored. The thread is taken out of the map before Stop joins it, and is
    // deleted when t leaves scope.
    auto it = m.find(key);
    if (it == m.end())
        return;
    std::unique_ptr<T> t = std::move(it->second);
    m.erase(it);
    t->Stop();
}

void CPlaybackThreadRegistry::RemoveReplay(int nKey) { RemoveFrom(m_replay, nKey); }
void CPlaybackThreadRegistry::RemoveDownload(int nKey) { RemoveFrom(m_download, nKey); }
void CPlaybackThreadRegistry::RemoveReplayByDate(int nKey) { RemoveFrom(m_byDate, nKey); }

void CPlaybackThreadRegistry::ReplaySpeed(const char* szPath, int nCode, int nSession)
{
    // Each routing call hands the command to the first thread whose session matches and ignores it
    // when none does.
    for (auto& [k, t] : m_replay)
        if (t->IsSession(szPath, nSession))
            return t->SetSpeed(nCode);
}

void CPlaybackThreadRegistry::ReplayControl(const char* szPath, int nCode, int nSession)
{
    for (auto& [k, t] : m_replay)
        if (t->IsSession(szPath, nSession))
            return t->Control(nCode);
}

void CPlaybackThreadRegistry::ReplaySeek(const char* szPath, int nSecond, int nSession)
{
    for (auto& [k, t] : m_replay)
        if (t->IsSession(szPath, nSession))
            return t->SeekSecond(nSecond);
}

void CPlaybackThreadRegistry::ReplayByDateSpeed(const char* szKey, int nChannel, int nCode, int nSession)
{
    for (auto& [k, t] : m_byDate)
        if (t->IsSession(szKey, nChannel, nSession))
            return t->SetSpeed(nCode);
}

void CPlaybackThreadRegistry::ReplayByDateControl(const char* szKey, int nChannel, int nCode, int nSession)
{
    for (auto& [k, t] : m_byDate)
        if (t->IsSession(szKey, nChannel, nSession))
            return t->Control(nCode);
}

void CPlaybackThreadRegistry::ReplayByDateSeek(const char* szKey, int nChannel, int nSecond, int nSession)
{
    for (auto& [k, t] : m_byDate)
        if (t->IsSession(szKey, nChannel, nSession))
            return t->SeekSecond(nSecond);
}

void CPlaybackThreadRegistry::StopDownload(const char* szPath, int nSession)
{
    // Only the first matching download gets the stop request.
    for (auto& [k, t] : m_download)
        if (t->IsSession(szPath, nSession))
            return t->RequestStop();
}

void CPlaybackThreadRegistry::StopAll()
{
    // Every peer first: its session ends, so no thread stays in a send that waits for its peer.
    for (auto& [k, t] : m_replay)
        t->NotifyStop();
    for (auto& [k, t] : m_byDate)
        t->NotifyStop();
    for (auto& [k, t] : m_download)
        t->NotifyStop();
    // Joined (and deleted) on the reaper's thread: one may still be in a read of a share.
    CThreadReaper::Hold hold(CThreadReaper::Instance());
    // Each thread moves into a shared_ptr owned by the queued task; when the task resets it, the
    // destructor's Stop joins on the reaper's thread, so StopAll does not wait. The maps are left
    // empty.
    auto reap = [](auto& m) {
        for (auto& [k, t] : m) {
            std::shared_ptr<std::remove_reference_t<decltype(*t)>> owned(std::move(t));
            CThreadReaper::Instance().Add(EndedThreads(), [owned]() mutable { owned.reset(); });
        }
        m.clear();
    };
    reap(m_replay);
    reap(m_byDate);
    reap(m_download);
}

CReplayThread* CPlaybackThreadRegistry::Replay(int nKey) const
{
    // Null for an unknown key; the pointer stays owned by the map and is valid until the thread is
    // removed.
    auto it = m_replay.find(nKey);
    return it == m_replay.end() ? nullptr : it->second.get();
}

CReplayByDateThread* CPlaybackThreadRegistry::ReplayByDate(int nKey) const
{
    auto it = m_byDate.find(nKey);
    return it == m_byDate.end() ? nullptr : it->second.get();
}

CDownloadThread* CPlaybackThreadRegistry::Download(int nKey) const
{
    auto it = m_download.find(nKey);
    return it == m_download.end() ? nullptr : it->second.get();
}
