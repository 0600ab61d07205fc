/*
 * Shares its State through a shared pointer between the queue object and its one worker thread, so
 * the worker can outlive the queue. The destructor stops the queue and hands the thread to the
 * reaper instead of joining it. Post counts a job in all and per owner, starts the worker on the
 * first accepted post, and wakes it. The worker takes jobs in order and runs each one outside the
 * lock unless it was already cancelled, then releases the job's place. Cancel and Stop set cancel
 * flags and drop waiting entries, destroying them after the lock is released.
 */
#include "relay/RecordScanQueue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

struct CRecordScanQueue::State {
    struct Entry {
        long owner = 0;
        Job job;
        std::shared_ptr<std::atomic<bool>> cancel;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Entry> waiting;
    std::shared_ptr<std::atomic<bool>> runningCancel;
    // Holds only non-zero owners with at least one job, since Done erases an owner whose count
    // reaches zero.
    std::map<long, size_t> perOwner;   // waiting or running
    size_t count = 0;
    bool stop = false;
    size_t maxJobs = 0, maxPerOwner = 0;

    // Runs under mu.
    void Done(long owner)
    {
        --count;
        auto it = perOwner.find(owner);
        if (it != perOwner.end() && --it->second == 0)
            perOwner.erase(it);
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(mu);
        for (;;) {
            // Stop empties the waiting list itself, so returning here leaves no job behind.
            cv.wait(lock, [this] { return stop || !waiting.empty(); });
            if (stop)
                return;
            Entry e = std::move(waiting.front());
            waiting.pop_front();
            // Stop can reach the running job through this flag.
            runningCancel = e.cancel;
            lock.unlock();
            // A job cancelled between being taken and starting is skipped, but its place is still
            // released below.
            if (!e.cancel->load())
                e.job(*e.cancel);
            const long owner = e.owner;
            // This happens with the lock released, so no destructor of the job's captures runs
            // while mu is held.
            e = Entry{};   // what the job holds goes before the next one runs
            lock.lock();
            runningCancel.reset();
            Done(owner);
        }
    }
};

// A nMaxJobs of 0 makes every Post fail, because count >= 0 always holds.
CRecordScanQueue::CRecordScanQueue(size_t nMaxJobs, size_t nMaxPerOwner) : m_state(std::make_shared<State>())
{
    m_state->maxJobs = nMaxJobs;
    m_state->maxPerOwner = nMaxPerOwner;
}

CRecordScanQueue::~CRecordScanQueue()
{
    Stop();
    if (m_worker.joinable())
        CThreadReaper::Instance().AddThread(EndedWorkers(), std::move(m_worker));
}

std::shared_ptr<CThreadReaper::Group> CRecordScanQueue::EndedWorkers()
{
    // One group for all queues, created once on first use.
    static const auto group = std::make_shared<CThreadReaper::Group>();
    return group;
}

bool CRecordScanQueue::Post(long nOwner, Job job, std::shared_ptr<std::atomic<bool>> pCancel)
{
    if (!job)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_state->mu);
        State& s = *m_state;
        // Refusals come before any counting, so a refused post leaves the counts unchanged.
        if (s.stop || s.count >= s.maxJobs)
            return false;
        // With maxPerOwner 2, owner 5's third post is refused until one of its two jobs is done.
        // Owner 0 has no share limit.
        if (nOwner != 0 && s.maxPerOwner != 0) {
            auto it = s.perOwner.find(nOwner);
            if (it != s.perOwner.end() && it->second >= s.maxPerOwner)
                return false;
        }
        ++s.count;
        if (nOwner != 0)
            ++s.perOwner[nOwner];
        // A post without a flag gets a fresh, unset one, so the worker always has a flag to check.
        s.waiting.push_back({nOwner, std::move(job), pCancel ? std::move(pCancel) : std::make_shared<std::atomic<bool>>(false)});
        // The worker is started under the lock, so two posts at once cannot both start one, and a
        // stopped queue never starts a new one.
        if (!m_worker.joinable())
            m_worker = std::thread([state = m_state] { state->Run(); });
    }
    m_state->cv.notify_one();
    return true;
}

void CRecordScanQueue::Cancel(const std::shared_ptr<std::atomic<bool>>& pCancel)
{
    if (!pCancel)
        return;
    State::Entry dropped;
    {
        std::lock_guard<std::mutex> lock(m_state->mu);
        State& s = *m_state;
        // The flag is set even when the job is already running. That job is not in the waiting
        // list, so it keeps its place until the worker finishes it.
        pCancel->store(true);
        for (auto it = s.waiting.begin(); it != s.waiting.end(); ++it) {
            // Jobs are matched by flag identity, and only the first waiting job with that flag is
            // dropped.
            if (it->cancel == pCancel) {
                s.Done(it->owner);
                dropped = std::move(*it);   // what the job holds goes outside the lock
                s.waiting.erase(it);
                break;
            }
        }
    }
}

void CRecordScanQueue::Stop()
{
    std::deque<State::Entry> dropped;
    {
        std::lock_guard<std::mutex> lock(m_state->mu);
        State& s = *m_state;
        s.stop = true;
        if (s.runningCancel)
            s.runningCancel->store(true);
        // The dropped entries are destroyed when the function returns, after the lock is released.
        dropped.swap(s.waiting);
        for (const State::Entry& e : dropped) {
            e.cancel->store(true);
            s.Done(e.owner);
        }
    }
    m_state->cv.notify_all();
}

size_t CRecordScanQueue::Count() const
{
    std::lock_guard<std::mutex> lock(m_state->mu);
    return m_state->count;
}
