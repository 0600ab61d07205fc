// One worker that runs the record tree's disk work (folder listings, record file headers) in the
// order it was queued, off the user-interface thread: searches of relay clients and of the record
// search page. The queue is bounded, in all and per owner (a relay client), so a peer that asks
// for everything at once gets refusals, not a growing backlog. A job is told through its cancel
// flag when it is no longer wanted; it checks the flag between two folders. The worker may sit in
// a listing of a share that hangs: the queue never waits for it, the process's reaper joins it.
#pragma once

#include "app/ThreadReaper.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

class CRecordScanQueue {
public:
    using Job = std::function<void(const std::atomic<bool>& bCancel)>;

    // nMaxJobs: jobs waiting or running in all; nMaxPerOwner: of one owner (0: no limit).
    CRecordScanQueue(size_t nMaxJobs, size_t nMaxPerOwner);
    ~CRecordScanQueue();   // cancels every job; never waits for the worker
    CRecordScanQueue(const CRecordScanQueue&) = delete;
    CRecordScanQueue& operator=(const CRecordScanQueue&) = delete;

    // Queues a job of an owner (0 for none); false, and nothing queued, when the queue or the
    // owner's share of it is full or the queue was stopped. pCancel, when given, is the job's
    // cancel flag (so its poster can cancel that one job).
    bool Post(long nOwner, Job job, std::shared_ptr<std::atomic<bool>> pCancel = nullptr);
    // The job of that cancel flag is no longer wanted: a waiting one is dropped at once (its
    // place is free again), the running one is asked to end (its place is free when it has).
    void Cancel(const std::shared_ptr<std::atomic<bool>>& pCancel);
    // Waiting jobs are dropped and the running one is asked to end; later posts are refused.
    void Stop();
    // Jobs waiting or running.
    size_t Count() const;

    // The workers of stopped queues, joined by the process's reaper (tests wait for them).
    static std::shared_ptr<CThreadReaper::Group> EndedWorkers();

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_worker;
};
