// Writes the record search page's relayed downloads on a thread of its own, so that a download
// folder on a disk or a share that hangs never holds up the user-interface thread: the folder,
// the part file "N.tmp", each chunk at its offset, and at the end the check that every byte of
// the announced size is there, the close and the rename to a free "N.avi", or the part's removal.
// Downloads are written one after the other in the order they were handed over, so nothing of a
// dropped download reaches a later one of the same file. What waits to be written is bounded, and
// the writer is never waited for: a stopped one is joined by the process's reaper.
#pragma once

#include "app/ThreadReaper.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CRelayDownloadWriter {
public:
    enum class Outcome {
        Saved,         // every byte of the size is on disk, closed and renamed to strFile
        Incomplete,    // bytes of the size are missing: the part was removed
        WriteFailed,   // the disk refused the part (create, write, flush, close or rename): removed
    };
    struct Result {
        uint32_t nGen = 0;
        Outcome outcome = Outcome::Incomplete;
        std::string strFile;   // the saved copy
    };
    // Called on the writer's thread; it must only hand the result on (post it).
    using Report = std::function<void(const Result&)>;
    // Bytes of chunks handed over and not yet written, at most.
    static constexpr int64_t kMaxQueuedBytes = 32 * 1024 * 1024;
    // The writer's thread name (the tests find it by it).
    static constexpr const char* kThreadName = "qv-dlwrite";

    explicit CRelayDownloadWriter(Report report, int64_t nMaxQueued = kMaxQueuedBytes);
    // Drops what waits and the unfinished part; never waits for the thread.
    ~CRelayDownloadWriter();
    CRelayDownloadWriter(const CRelayDownloadWriter&) = delete;
    CRelayDownloadWriter& operator=(const CRelayDownloadWriter&) = delete;

    // Download nGen (numbers grow) goes to "<strFolder><strName>.tmp"; its folder is made now. It
    // is the one wanted from here on: what is left of an earlier one is dropped.
    void Begin(uint32_t nGen, const std::string& strFolder, const std::string& strName);
    // A chunk at its offset; false, and nothing taken, when that would leave more than the bound
    // waiting to be written.
    bool Write(uint32_t nGen, uint64_t nOffset, std::vector<unsigned char> data);
    // The node's end: saved when [0, nSize) was written whole; the result is reported.
    void Finish(uint32_t nGen, uint64_t nSize);
    // The download is not wanted any more: its waiting chunks go at once, its part is removed and
    // nothing more of it is reported.
    void Drop(uint32_t nGen);
    // Bytes of chunks waiting or being written.
    int64_t Queued() const;

    // The threads of destroyed writers, joined by the process's reaper (tests wait for them).
    static std::shared_ptr<CThreadReaper::Group> EndedWriters();

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
