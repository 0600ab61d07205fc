#include "playback/RelayDownloadWriter.h"

#include "app/Log.h"
#include "platform/FileIo.h"
#include "recording/RecordFolders.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace {

// Adds [from, to) to a set of written ranges (start -> end), joining neighbours.
void AddRange(std::map<uint64_t, uint64_t>& ranges, uint64_t from, uint64_t to)
{
    if (from >= to)
        return;
    auto it = ranges.upper_bound(from);
    if (it != ranges.begin() && std::prev(it)->second >= from) {
        --it;
        from = it->first;
        to = std::max(to, it->second);
        it = ranges.erase(it);
    }
    while (it != ranges.end() && it->first <= to) {
        to = std::max(to, it->second);
        it = ranges.erase(it);
    }
    ranges[from] = to;
}

} // namespace

struct CRelayDownloadWriter::State {
    enum class Kind { Begin, Chunk, Finish, Drop };
    struct Job {
        Kind kind = Kind::Chunk;
        uint32_t gen = 0;
        uint64_t value = 0;   // a chunk's offset, the size at the end
        std::vector<unsigned char> data;
        std::string folder, name;
    };
    // The download the writer works on (the writer's thread alone touches it).
    struct Download {
        uint32_t gen = 0;
        std::string folder, name, tmp;
        int fd = -1;
        bool failed = false;
        std::map<uint64_t, uint64_t> written;
    };

    std::mutex mu;
    std::condition_variable cv;
    std::deque<Job> jobs;
    int64_t queued = 0;     // bytes of chunks waiting or being written
    int64_t maxQueued = 0;
    uint32_t wanted = 0;    // the download the page still wants (0: none)
    bool stop = false;
    Report report;
    Download cur;

    bool Wanted(uint32_t gen)
    {
        std::lock_guard<std::mutex> lock(mu);
        return gen != 0 && gen == wanted;
    }

    // Nothing is reported once the page let the writer go.
    void Tell(uint32_t gen, Outcome outcome, const std::string& file = std::string())
    {
        std::lock_guard<std::mutex> lock(mu);
        if (!stop && gen == wanted && report)
            report(Result{gen, outcome, file});
    }

    // The unfinished part goes.
    void Discard()
    {
        if (cur.fd >= 0) {
            ::close(cur.fd);
            cur.fd = -1;
            std::remove(cur.tmp.c_str());
        }
        cur.written.clear();
    }

    bool Open()
    {
        cur.tmp = cur.folder + cur.name + ".tmp";
        cur.fd = ::open(cur.tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return cur.fd >= 0;
    }

    // The disk refused the part: it goes, and the page hears of it at once.
    void Fail(const char* what, int err)
    {
        WriteLog(3, "CRelayDownloadWriter: %s %s (%s); the download fails", what, cur.tmp.c_str(), std::strerror(err));
        Discard();
        cur.failed = true;
        Tell(cur.gen, Outcome::WriteFailed);
    }

    void DoChunk(const Job& j)
    {
        if (j.gen != cur.gen || cur.failed || !Wanted(j.gen))
            return;
        if (cur.fd < 0 && !Open()) {
            Fail("cannot create", errno);
            return;
        }
        // Each chunk at its own offset, so the copy is the file whatever order the chunks take.
        if (!WriteAllAt(cur.fd, j.data.data(), j.data.size(), j.value)) {
            Fail("cannot write", errno ? errno : ENOSPC);
            return;
        }
        AddRange(cur.written, j.value, j.value + j.data.size());
    }

    void DoFinish(const Job& j)
    {
        if (j.gen != cur.gen || cur.failed || !Wanted(j.gen)) {
            if (j.gen == cur.gen)
                Discard();
            return;
        }
        const uint64_t size = j.value;
        const bool whole = size == 0 ? cur.written.empty()
                                     : cur.written.size() == 1 && cur.written.begin()->first == 0 &&
                                           cur.written.begin()->second == size;
        if (!whole) {
            WriteLog(3, "CRelayDownloadWriter: %s%s.tmp not saved (incomplete)", cur.folder.c_str(), cur.name.c_str());
            Discard();
            Tell(j.gen, Outcome::Incomplete);
            return;
        }
        // An empty file sends no chunk: its copy is made empty here.
        if (cur.fd < 0 && !Open()) {
            Fail("cannot create", errno);
            return;
        }
        // Saved only when the disk took every byte and the file closed well.
        errno = 0;
        const bool synced = ::fsync(cur.fd) == 0;
        int err = errno;
        const bool closed = ::close(cur.fd) == 0;
        err = err ? err : errno;
        cur.fd = -1;
        if (!synced || !closed) {
            std::remove(cur.tmp.c_str());
            Fail(synced ? "cannot close" : "cannot flush", err ? err : EIO);
            return;
        }
        // Stopped while the disk was busy: nothing of it stays.
        if (!Wanted(j.gen)) {
            std::remove(cur.tmp.c_str());
            return;
        }
        // A copy of that name exists already: this one gets the next free "(n)" name. The rename
        // itself refuses a taken name, so a file made meanwhile (or a link that points nowhere)
        // is never replaced.
        const std::string stem = cur.folder + cur.name;
        std::string final = stem + ".avi";
        err = EEXIST;
        for (int n = 1; n <= 10000; ++n) {
            err = RenameNoReplace(cur.tmp, final) ? 0 : errno;
            if (err != EEXIST)
                break;
            final = stem + "(" + std::to_string(n) + ").avi";
        }
        if (err) {
            std::remove(cur.tmp.c_str());
            Fail("cannot rename", err);
            return;
        }
        cur.written.clear();
        Tell(j.gen, Outcome::Saved, final);
    }

    void Do(const Job& j)
    {
        switch (j.kind) {
        case Kind::Begin:
            Discard();
            cur = Download{};
            cur.gen = j.gen;
            cur.folder = j.folder;
            cur.name = j.name;
            // The folder at the start, with every missing parent; the part's open says whether
            // it can be written.
            CreateDirTree(cur.folder.c_str());
            break;
        case Kind::Chunk: DoChunk(j); break;
        case Kind::Finish: DoFinish(j); break;
        case Kind::Drop:
            if (j.gen == cur.gen)
                Discard();
            break;
        }
    }

    void Run()
    {
        pthread_setname_np(pthread_self(), kThreadName);
        std::unique_lock<std::mutex> lock(mu);
        for (;;) {
            cv.wait(lock, [this] { return stop || !jobs.empty(); });
            if (jobs.empty())
                break;
            Job j = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            Do(j);
            lock.lock();
            if (j.kind == Kind::Chunk)
                queued -= static_cast<int64_t>(j.data.size());
        }
        lock.unlock();
        // The page went: an unfinished copy leaves no part behind.
        Discard();
    }

    // Chunks of a download that is not wanted any more are not written (called under mu).
    void PurgeChunks(uint32_t gen)
    {
        for (auto it = jobs.begin(); it != jobs.end();) {
            if (it->kind == Kind::Chunk && it->gen == gen) {
                queued -= static_cast<int64_t>(it->data.size());
                it = jobs.erase(it);
            } else {
                ++it;
            }
        }
    }
};

CRelayDownloadWriter::CRelayDownloadWriter(Report report, int64_t nMaxQueued) : m_state(std::make_shared<State>())
{
    m_state->report = std::move(report);
    m_state->maxQueued = nMaxQueued;
    m_thread = std::thread([state = m_state] { state->Run(); });
}

CRelayDownloadWriter::~CRelayDownloadWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mu);
        State& s = *m_state;
        for (const State::Job& j : s.jobs)
            if (j.kind == State::Kind::Chunk)
                s.queued -= static_cast<int64_t>(j.data.size());
        s.jobs.clear();
        s.wanted = 0;
        s.stop = true;
    }
    m_state->cv.notify_all();
    if (m_thread.joinable())
        CThreadReaper::Instance().AddThread(EndedWriters(), std::move(m_thread));
}

std::shared_ptr<CThreadReaper::Group> CRelayDownloadWriter::EndedWriters()
{
    static const auto group = std::make_shared<CThreadReaper::Group>();
    return group;
}

void CRelayDownloadWriter::Begin(uint32_t nGen, const std::string& strFolder, const std::string& strName)
{
    {
        std::lock_guard<std::mutex> lock(m_state->mu);
        State& s = *m_state;
        s.PurgeChunks(s.wanted);
        s.wanted = nGen;
        State::Job j;
        j.kind = State::Kind::Begin;
        j.gen = nGen;
        j.folder = strFolder;
        j.name = strName;
        s.jobs.push_back(std::move(j));
    }
    m_state->cv.notify_one();
}

bool CRelayDownloadWriter::Write(uint32_t nGen, uint64_t nOffset, std::vector<unsigned char> data)
{
    {
        std::lock_guard<std::mutex> lock(m_state->mu);
        State& s = *m_state;
        const int64_t n = static_cast<int64_t>(data.size());
        if (s.queued + n > s.maxQueued)
            return false;
        s.queued += n;
        State::Job j;
        j.kind = State::Kind::Chunk;
        j.gen = nGen;
        j.value = nOffset;
        j.data = std::move(data);
        s.jobs.push_back(std::move(j));
    }
    m_state->cv.notify_one();
    return true;
}

void CRelayDownloadWriter::Finish(uint32_t nGen, uint64_t nSize)
{
    {
        std::lock_guard<std::mutex> lock(m_state->mu);
        State::Job j;
        j.kind = State::Kind::Finish;
        j.gen = nGen;
        j.value = nSize;
        m_state->jobs.push_back(std::move(j));
    }
    m_state->cv.notify_one();
}

void CRelayDownloadWriter::Drop(uint32_t nGen)
{
    {
        std::lock_guard<std::mutex> lock(m_state->mu);
        State& s = *m_state;
        s.PurgeChunks(nGen);
        if (s.wanted == nGen)
            s.wanted = 0;
        State::Job j;
        j.kind = State::Kind::Drop;
        j.gen = nGen;
        s.jobs.push_back(std::move(j));
    }
    m_state->cv.notify_one();
}

int64_t CRelayDownloadWriter::Queued() const
{
    std::lock_guard<std::mutex> lock(m_state->mu);
    return m_state->queued;
}
