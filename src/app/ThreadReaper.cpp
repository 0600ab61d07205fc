#include "app/ThreadReaper.h"

void CThreadReaper::Group::Wait()
{
    std::unique_lock<std::mutex> lock(m_mtx);
    if (m_nPending == 0)
        return;
    CThreadReaper* r = m_pReaper;
    if (r) {
        lock.unlock();
        {
            std::lock_guard<std::mutex> rl(r->m_mtx);
            r->m_nWaiters++;
        }
        r->m_cv.notify_all();
        lock.lock();
    }
    m_cv.wait(lock, [this] { return m_nPending == 0; });
    if (r) {
        lock.unlock();
        std::lock_guard<std::mutex> rl(r->m_mtx);
        r->m_nWaiters--;
    }
}

CThreadReaper::Hold::Hold(CThreadReaper& r) : m_r(r)
{
    std::lock_guard<std::mutex> lock(m_r.m_mtx);
    m_r.m_nHold++;
}

CThreadReaper::Hold::~Hold() { m_r.Release(); }

void CThreadReaper::Release()
{
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (--m_nHold > 0 || m_jobs.empty())
            return;
    }
    m_cv.notify_one();
}

int CThreadReaper::Group::Pending()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_nPending;
}

CThreadReaper& CThreadReaper::Instance()
{
    static CThreadReaper reaper;
    return reaper;
}

CThreadReaper::~CThreadReaper()
{
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_bStop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // Jobs handed over while the reaper was ending run here.
    for (Job& j : m_jobs)
        Finish(j);
    m_jobs.clear();
}

void CThreadReaper::Finish(Job& j)
{
    if (j.run)
        j.run();
    j.run = nullptr;
    if (j.group) {
        {
            std::lock_guard<std::mutex> g(j.group->m_mtx);
            j.group->m_nPending--;
        }
        j.group->m_cv.notify_all();
    }
}

void CThreadReaper::Add(const std::shared_ptr<Group>& group, std::function<void()> job)
{
    if (group) {
        std::lock_guard<std::mutex> lock(group->m_mtx);
        group->m_nPending++;
        group->m_pReaper = this;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_jobs.push_back(Job{group, std::move(job)});
        if (!m_thread.joinable() && !m_bStop)
            m_thread = std::thread([this] { Run(); });
        // Only a sleeping reaper is woken, once: waking a thread can hand it the caller's CPU, and
        // the caller is often the user-interface thread stopping many workers in a row.
        wake = m_bSleeping && m_nHold == 0;
        if (wake)
            m_bSleeping = false;
    }
    if (wake)
        m_cv.notify_one();
}

void CThreadReaper::AddThread(const std::shared_ptr<Group>& group, std::thread t)
{
    auto shared = std::make_shared<std::thread>(std::move(t));
    Add(group, [shared] {
        if (shared->joinable())
            shared->join();
    });
}

void CThreadReaper::Run()
{
    std::unique_lock<std::mutex> lock(m_mtx);
    // Jobs run when there are any and no Hold is alive, unless the reaper ends or a Group waits.
    auto runnable = [this] { return m_bStop || (!m_jobs.empty() && (m_nHold == 0 || m_nWaiters > 0)); };
    for (;;) {
        if (!runnable()) {
            m_bSleeping = true;
            m_cv.wait(lock, runnable);
            m_bSleeping = false;
        }
        if (m_jobs.empty())
            return;   // stopping, nothing left
        Job j = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        Finish(j);
        lock.lock();
    }
}
