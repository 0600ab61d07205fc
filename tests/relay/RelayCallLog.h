// What the relay library is asked to send, caught by swapping the entries of the relay call table:
// one entry per call with the values the tests look at, and the tick of the manual clock.
#pragma once

#include "platform/Clock.h"
#include "relay/RelayRecordCalls.h"

#include <QCoreApplication>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One record per intercepted call. Each table entry fills only the fields its call carries, so the
// rest keep their defaults; for example, ReportReplayData never sets result, which therefore stays
// -1.
struct RelayCall {
    std::string what;
    uint64_t tick = 0;
    int result = -1;
    int session = 0;
    int media = -1;
    int len = 0;
    uint32_t keyFlag = 0;
    double posMs = 0;
    uint32_t seq = 0;
    int first = 0;
    int fileLength = 0;
    int fileStart = 0;
    int count = 0;
    uint64_t offset = 0, size = 0;
    bool hasVideo = false, hasAudio = false;
    std::string path, text, key;
    std::vector<unsigned char> data;
    double day = 0;
    int a = 0, b = 0;   // further values of client calls (stream / channel / speed ...)
};

class RelayCallLog {
public:
    // The function-local static gives one log per process, shared by every entry that Install puts
    // in the table and by the tests that read it.
    static RelayCallLog& Get()
    {
        static RelayCallLog log;
        return log;
    }
    void Add(RelayCall c)
    {
        // The tick is read before the lock is taken and replaces any tick the caller set. With two
        // threads adding at once, the order in the vector can therefore differ from the order of
        // their ticks.
        c.tick = Clock::NowMs();
        std::lock_guard<std::mutex> lock(m_mu);
        m_calls.push_back(std::move(c));
    }
    // Returns copies taken under the lock, so callers can inspect them while other threads keep
    // adding. An empty `what` matches every call; any other value must equal the call's name
    // exactly.
    std::vector<RelayCall> Calls(const std::string& what = std::string()) const
    {
        std::lock_guard<std::mutex> lock(m_mu);
        std::vector<RelayCall> out;
        for (const RelayCall& c : m_calls)
            if (what.empty() || c.what == what)
                out.push_back(c);
        return out;
    }
    // Builds the whole filtered copy just to take its size.
    size_t Count(const std::string& what) const { return Calls(what).size(); }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mu);
        m_calls.clear();
    }
    // Waits (real time, the event loop running when there is one) for `n` calls of a kind.
    bool WaitCount(const std::string& what, size_t n, int ms = 10000) const
    {
        // Runs ms / 2 rounds of a 2 ms sleep: the default 10000 gives 5000 rounds, and an ms below
        // 2 gives none, leaving only the final check. Processing events lets queued Qt work on
        // this thread make the awaited calls.
        for (int i = 0; i < ms / 2; ++i) {
            if (Count(what) >= n)
                return true;
            if (QCoreApplication::instance())
                QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // A last look after the final sleep, so a call that arrived during it still counts.
        return Count(what) >= n;
    }

    // Every serving-side entry of the table goes to the log.
    static void Install()
    {
        // Each assignment below replaces one entry of the table that RelayRecord returns, so calls
        // made to it land in the shared log.
        RelayRecordCalls& t = RelayRecord();
        t.RspReplaySearch = [](int r, int, int s, const XrSearchRequest*, int, int, int n, const char* text) {
            RelayCall c;
            c.what = "RspReplaySearch";
            // A null text is stored as an empty string, because building a std::string from a null
            // pointer is undefined.
            c.result = r, c.session = s, c.count = n, c.text = text ? text : "";
            Get().Add(c);
        };
        t.RspReplaySearchByDate = [](int r, int, int s, const XrByDateRequest*, int ch, const char* map,
                                     const XrAutomationDate* d) {
            RelayCall c;
            c.what = "RspReplaySearchByDate";
            // A missing date is stored as day -1, and the channel goes into `a`.
            c.result = r, c.session = s, c.a = ch, c.text = map ? map : "", c.day = d ? d->dDate : -1;
            Get().Add(c);
        };
        t.RspReplayStart = [](int r, int, int s, const XrRequest*, int, int, const VideoParamRecord* v,
                              const AudioParamRecord* a, const char* p, int len) {
            RelayCall c;
            c.what = "RspReplayStart";
            // hasVideo and hasAudio record only whether the parameter pointers were non-null, not
            // what they point at.
            c.result = r, c.session = s, c.hasVideo = v, c.hasAudio = a, c.path = p ? p : "", c.fileLength = len;
            Get().Add(c);
        };
        t.ReportReplayData = [](int, int s, const XrRequest*, int, int, int m, const unsigned char*, int n,
                                const ReplayFrameInfo* i, const char* p) {
            RelayCall c;
            c.what = "ReportReplayData";
            // The frame info is read without a null check, so this entry requires a non-null `i`.
            // The path alone may be null.
            c.session = s, c.media = m, c.len = n, c.keyFlag = i->nKeyFlag, c.posMs = i->dPositionMs, c.seq = i->nSequence;
            c.path = p ? p : "";
            Get().Add(c);
        };
        t.NotifyReplayStop = [](int, int s, const XrRequest*, int, int, const char* p) {
            RelayCall c;
            c.what = "NotifyReplayStop";
            c.session = s, c.path = p ? p : "";
            Get().Add(c);
        };
        t.ReportReplayDataByDate = [](int, int s, const XrByDateRequest*, int, int m, const unsigned char*, int n,
                                      const ReplayFrameInfo* i, const VideoParamRecord* v, const AudioParamRecord* a,
                                      int first, int len, int start) {
            RelayCall c;
            c.what = "ReportReplayDataByDate";
            c.session = s, c.media = m, c.len = n, c.keyFlag = i->nKeyFlag, c.posMs = i->dPositionMs, c.seq = i->nSequence;
            c.hasVideo = v, c.hasAudio = a, c.first = first, c.fileLength = len, c.fileStart = start;
            Get().Add(c);
        };
        t.NotifyReplayStopByDate = [](int, int s, const XrByDateRequest*, int) {
            RelayCall c;
            c.what = "NotifyReplayStopByDate";
            c.session = s;
            Get().Add(c);
        };
        t.RspDloadStart = [](int r, int, int s, const XrRequest*, int, int, int, uint32_t lo, uint32_t hi, const char* p) {
            RelayCall c;
            c.what = "RspDloadStart";
            // The size is joined from two 32-bit halves: hi 1 and lo 16 give 4294967312.
            c.result = r, c.session = s, c.size = (uint64_t(hi) << 32) | lo, c.path = p ? p : "";
            Get().Add(c);
        };
        t.ReportDloadData = [](int, int s, const XrRequest*, int, int, int, const unsigned char* d, int n, uint32_t ol,
                               uint32_t oh, uint32_t sl, uint32_t sh, const char* p) {
            RelayCall c;
            c.what = "ReportDloadData";
            // Copies n payload bytes, so `d` must point at n readable bytes. Offset and size are
            // joined the same way as in RspDloadStart.
            c.session = s, c.len = n, c.data.assign(d, d + n), c.offset = (uint64_t(oh) << 32) | ol;
            c.size = (uint64_t(sh) << 32) | sl, c.path = p ? p : "";
            Get().Add(c);
        };
        t.NotifyDloadStop = [](int, int s, const XrRequest*, int, int, const char* p) {
            RelayCall c;
            c.what = "NotifyDloadStop";
            c.session = s, c.path = p ? p : "";
            Get().Add(c);
        };
    }
    // Resets the table to a default-constructed one, dropping every entry, including any that
    // Install did not set. The recorded calls stay until Clear runs.
    static void Uninstall() { RelayRecord() = RelayRecordCalls{}; }

private:
    // Mutable so that the const Calls, Count and WaitCount can still lock it.
    mutable std::mutex m_mu;
    std::vector<RelayCall> m_calls;
};
