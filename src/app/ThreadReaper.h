// Joins stopped workers on a thread of its own, so that whoever stops a worker (often the
// user-interface thread) never waits for it to end. A job is what finishes a worker: joining a
// thread, or letting go of the last reference to an object whose destructor joins its thread.
// Every job belongs to a group; an owner waits for its group before it destroys what its
// workers use, so the rule "every worker is joined before what it uses is destroyed" holds.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class CThreadReaper {
public:
    // The jobs of one owner.
    class Group {
    public:
        // Blocks until every job handed over with this group has run.
        void Wait();
        // Jobs handed over and not yet run.
        int Pending();

    private:
        friend class CThreadReaper;
        std::mutex m_mtx;
        std::condition_variable m_cv;
        int m_nPending = 0;
        CThreadReaper* m_pReaper = nullptr;   // the reaper its jobs went to
    };

    // While one is alive, handed-over jobs wait and the reaper's thread is not woken: the user-
    // interface thread stopping many workers at once hands them all over, and the reaper then
    // joins and frees them without taking processors and allocator locks from that thread in
    // between. A Group's Wait wakes the reaper all the same.
    class Hold {
    public:
        explicit Hold(CThreadReaper& r);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        CThreadReaper& m_r;
    };

    // The process's reaper (its thread starts with the first job).
    static CThreadReaper& Instance();

    CThreadReaper() = default;
    ~CThreadReaper();   // runs every job still waiting, then ends its thread
    CThreadReaper(const CThreadReaper&) = delete;
    CThreadReaper& operator=(const CThreadReaper&) = delete;

    // Runs job on the reaper's thread, in the order handed over.
    void Add(const std::shared_ptr<Group>& group, std::function<void()> job);
    // Joins t on the reaper's thread.
    void AddThread(const std::shared_ptr<Group>& group, std::thread t);

private:
    struct Job {
        std::shared_ptr<Group> group;
        std::function<void()> run;
    };
    void Run();
    void Release();
    static void Finish(Job& j);

    std::mutex m_mtx;
    std::condition_variable m_cv;
    std::deque<Job> m_jobs;
    bool m_bStop = false;
    bool m_bSleeping = false;   // the reaper's thread waits for jobs
    int m_nHold = 0;            // Holds alive
    int m_nWaiters = 0;         // Group waits that need the reaper, holds or not
    std::thread m_thread;
};
