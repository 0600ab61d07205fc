// The threads that serve this client's record files to relay clients: one per replay of a file
// (CReplayThread), per replay of a channel's recorded day (CReplayByDateThread) and per download
// (CDownloadThread), and the main window's registry of them. Replays are paced on Clock's tick
// counter by polling every 2 ms; each thread posts its end message with its registry key to the
// window it was given, which removes (joins and deletes) it.
#pragma once

#include "app/Thread.h"
#include "app/ThreadReaper.h"
#include "components/xr/XR.h"
#include "platform/WinTypes.h"
#include "relay/AviFileReader.h"
#include "relay/RecordDay.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

constexpr UINT WM_REPLAY_EVENT = WM_USER + 6000;
constexpr UINT WM_DOWNLOAD_EVENT = WM_USER + 6001;
constexpr UINT WM_REPLAY_BYDATE_EVENT = WM_USER + 6002;

// The pace of one speed code: frame interval, whether it is the normal pace, the period of the
// key-frame skips in seconds and the mode (1 normal, 2..32 fast, 0 slow or stepping).
struct ReplayPace {
    int nInterval;
    bool bNormal;
    double dKeySkip;
    int nMode;
};

// The shared part of the two replay threads: pace values the user-interface thread sets and the
// serving thread reads once per pass.
class CReplayPacer {
public:
    // Frame interval T of a frame rate (a rate outside 1..120 reads as 25).
    static int FrameInterval(int nFps);
    static int SaneFps(int nFps) { return nFps >= 1 && nFps <= 120 ? nFps : 25; }

    int Interval() const { return m_nInterval; }
    int Mode() const { return m_nMode; }
    double KeySkip() const { return m_dKeySkip; }
    bool Paused() const { return m_bPaused; }
    bool Stepping() const { return m_bStep; }
    bool NormalPace() const { return m_bNormal; }
    // Passes of the serving loop so far (tests wait for the next pass, never for a time).
    uint64_t Passes() const { return m_nPasses; }
    // Looks at the clock while waiting out the pause after the start answer (tests wait for
    // these, never for a time).
    uint64_t WaitPolls() const { return m_nWaitPolls; }
    // The relay client the thread serves (the library's number of its connection; 0 unknown).
    void SetClient(long nClient) { m_nClient = nClient; }
    long Client() const { return m_nClient; }

protected:
    std::atomic<int> m_nInterval{38};
    std::atomic<bool> m_bNormal{true};
    std::atomic<double> m_dKeySkip{4.0};
    std::atomic<int> m_nMode{1};
    std::atomic<bool> m_bPaused{false};
    std::atomic<bool> m_bStep{false};
    std::atomic<uint32_t> m_nLastKeyTick{0};
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStopAsked{false};
    std::atomic<uint64_t> m_nPasses{0};
    std::atomic<uint64_t> m_nWaitPolls{0};
    // The peer was told the end (or refused): nothing more is told.
    std::atomic<bool> m_bEndTold{false};
    long m_nClient = 0;
    // Back (1) or forward (2) asked by the user-interface thread, carried out by the thread.
    std::atomic<int> m_nMoveAsked{0};
    HWND m_hNotifyWnd = 0;
    int m_nKey = 0;
    int m_nSession = 0;
    uint32_t m_nSequence = 1;

    // Waits on the tick counter (2 ms polls) until ms have passed or a stop is asked.
    void PacedWait(uint32_t ms);
    void ApplySpeed(const ReplayPace& pace, bool bHasNormalFlag);
    // Codes 3, 4, 6, 7 and the stop; 1 and 2 are recorded for the serving thread.
    void ApplyControl(int nCode, int nT, bool bHasNormalFlag);
    // The tail of back and forward, on the serving thread after the reader moved.
    void AfterMove(CAviFileReader& reader, int nT, bool bHasNormalFlag);
    // Back / forward on the serving thread: second s = progress x length.
    void CarryOutMove(CAviFileReader& reader, int nLength, int nT, bool bHasNormalFlag);
};

class CReplayThread : public CThread, public CReplayPacer {
public:
    // The pace of a speed code at frame interval T.
    static ReplayPace SpeedTable(int nCode, int nT, const ReplayPace& current);

    CReplayThread();
    ~CReplayThread() override;

    void SetRequest(const XrRequest* pReq);
    void SetRequestId(int nSession) { m_nSession = nSession; }
    void SetKey(int nKey) { m_nKey = nKey; }
    // The local file to open, taken as it is (the request's path names it to the peer).
    void SetOpenPath(const std::string& path) { m_strOpenPath = path; }
    // Or: the request's path is opened only when it is a record file under one of these record
    // folders (RecordStorageRoots); the thread checks it, off the user-interface thread.
    void SetServeRoots(std::vector<std::string> roots) { m_roots = std::move(roots); }
    void SetNotifyWnd(HWND hWnd) { m_hNotifyWnd = hWnd; }
    int Key() const { return m_nKey; }

    void Stop();
    // The close: the peer is told the replay stopped (once; its session ends, so a send that
    // waits for the peer returns), and the thread is asked to stop.
    void NotifyStop();
    void SetSpeed(int nCode);
    void Control(int nCode);
    // A second outside the file is ignored.
    void SeekSecond(int nSecond);
    int IsSession(const char* szPath, int nSession) const;

    uint32_t Run() override;

private:
    XrRequest m_req{};
    std::string m_strOpenPath;
    std::optional<std::vector<std::string>> m_roots;
    CAviFileReader m_reader;
    std::atomic<int> m_nFps{26};
    std::atomic<int> m_nSeekAsked{-1};
    std::atomic<int> m_nLength{0};
    std::atomic<uint32_t> m_nDue{0};
};

class CReplayByDateThread : public CThread, public CReplayPacer {
public:
    static ReplayPace SpeedTable(int nCode, const ReplayPace& current);
    // The day search that fills the thread's day. Called without any lock: it takes
    // g_csGlobalLists itself, only to read the strategies.
    using DaySearchFn = int (*)(RecDayInfo& day);

    CReplayByDateThread();
    ~CReplayByDateThread() override;

    void SetRequest(const XrByDateRequest* pReq);
    void SetRequestId(int nSession) { m_nSession = nSession; }
    void SetKey(int nKey) { m_nKey = nKey; }
    void SetNotifyWnd(HWND hWnd) { m_hNotifyWnd = hWnd; }
    void SetDaySearch(DaySearchFn fn) { m_fnDaySearch = fn; }
    int Key() const { return m_nKey; }

    void Stop();
    // The close: the peer is told the day's replay stopped (once; its session ends, so a send
    // that waits for the peer returns), and the thread is asked to stop.
    void NotifyStop();
    void SetSpeed(int nCode);
    void Control(int nCode);
    void SeekSecond(int nSecondOfDay);
    int IsSession(const char* szKey, int nChannel, int nSession) const;

    // Over the day's files (public for the tests of file choice).
    int SelectFile(int nSecond, int* pOffset);
    int NextFile();
    RecDayInfo& Day() { return m_day; }
    const std::string& CurrentPath() const { return m_strPath; }

    uint32_t Run() override;

private:
    void End();

    XrByDateRequest m_req{};
    RecDayInfo m_day;
    DaySearchFn m_fnDaySearch = nullptr;
    CAviFileReader m_reader;
    std::string m_strPath;
    int m_nFileStart = 0;
    std::atomic<bool> m_bSeekPending{false};
    std::atomic<int> m_nSeekTarget{0};
};

class CDownloadThread : public CThread {
public:
    static constexpr int kChunk = 15360;

    CDownloadThread();
    ~CDownloadThread() override;

    void SetRequest(const XrRequest* pReq);
    void SetRequestId(int nSession) { m_nSession = nSession; }
    void SetKey(int nKey) { m_nKey = nKey; }
    void SetOpenPath(const std::string& path) { m_strOpenPath = path; }
    void SetServeRoots(std::vector<std::string> roots) { m_roots = std::move(roots); }
    void SetNotifyWnd(HWND hWnd) { m_hNotifyWnd = hWnd; }
    int Key() const { return m_nKey; }
    void SetClient(long nClient) { m_nClient = nClient; }
    long Client() const { return m_nClient; }

    // Stops and joins; the peer is told the end (the close, not the peer, stopped it).
    void Stop();
    // The peer asked for the stop: the thread ends without telling it.
    void RequestStop() { m_bRunning = false; m_bStopAsked = true; m_bPeerStopped = true; }
    // The close: the peer is told the download ended (once; its session ends, so a send that
    // waits for the peer returns), and the thread is asked to stop.
    void NotifyStop();
    int IsSession(const char* szPath, int nSession) const;

    uint32_t Run() override;

private:
    // The end notice, once: every end but the one the peer asked for is told, whether the file
    // was sent whole or not (the peer compares what it got with the size).
    void TellEnd();

    XrRequest m_req{};
    std::string m_strOpenPath;
    std::optional<std::vector<std::string>> m_roots;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStopAsked{false};
    std::atomic<bool> m_bPeerStopped{false};
    std::atomic<bool> m_bEndTold{false};
    HWND m_hNotifyWnd = 0;
    int m_nKey = 0;
    int m_nSession = 0;
    long m_nClient = 0;
};

// The main window's serving threads by key (counted from 1 over all three kinds). Used on the
// user-interface thread only; owns the threads. Each thread holds a frame buffer and a file: a
// relay client may run only so many at once, and all clients together only so many more.
class CPlaybackThreadRegistry {
public:
    static constexpr size_t kMaxPerClient = 8;   // a page's four players, a download and a few days
    static constexpr size_t kMaxTotal = 32;

    ~CPlaybackThreadRegistry();

    // Whether one more thread may serve this client (0: a client not known, counted in all only).
    bool HasRoomFor(long nClient) const;
    // Tests make the limits small.
    void SetLimits(size_t nPerClient, size_t nTotal)
    {
        m_nMaxPerClient = nPerClient;
        m_nMaxTotal = nTotal;
    }

    int AddReplay(CReplayThread* p);
    int AddDownload(CDownloadThread* p);
    int AddReplayByDate(CReplayByDateThread* p);
    void RemoveReplay(int nKey);
    void RemoveDownload(int nKey);
    void RemoveReplayByDate(int nKey);

    void ReplaySpeed(const char* szPath, int nCode, int nSession);
    void ReplayControl(const char* szPath, int nCode, int nSession);
    void ReplaySeek(const char* szPath, int nSecond, int nSession);
    void ReplayByDateSpeed(const char* szKey, int nChannel, int nCode, int nSession);
    void ReplayByDateControl(const char* szKey, int nChannel, int nCode, int nSession);
    void ReplayByDateSeek(const char* szKey, int nChannel, int nSecond, int nSession);
    void StopDownload(const char* szPath, int nSession);
    // Every thread ends: every peer is told its replay, day or download stopped, which ends its
    // session at once (a send that waits for a slow peer returns); the threads are then joined by
    // the process's reaper, so the close never waits for a file read.
    void StopAll();
    // The threads StopAll handed to the reaper (tests wait for them).
    static std::shared_ptr<CThreadReaper::Group> EndedThreads();

    size_t Count() const { return m_replay.size() + m_download.size() + m_byDate.size(); }
    CReplayThread* Replay(int nKey) const;
    CReplayByDateThread* ReplayByDate(int nKey) const;
    CDownloadThread* Download(int nKey) const;

private:
    int m_nNextKey = 1;
    size_t m_nMaxPerClient = kMaxPerClient;
    size_t m_nMaxTotal = kMaxTotal;
    std::map<int, std::unique_ptr<CReplayThread>> m_replay;
    std::map<int, std::unique_ptr<CDownloadThread>> m_download;
    std::map<int, std::unique_ptr<CReplayByDateThread>> m_byDate;
};
