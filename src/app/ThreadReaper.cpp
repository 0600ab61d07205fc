#include "app/ThreadReaper.h"

void CThreadReaper::Group::Wait()
{
    std::unique_lock<std::mutex> lock(m_mtx);
    m_cv.wait(lock, [this] { return m_nPending == 0; });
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
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_jobs.push_back(Job{group, std::move(job)});
        if (!m_thread.joinable() && !m_bStop)
            m_thread = std::thread([this] { Run(); });
        // Only a sleeping reaper is woken, once: waking a thread can hand it the caller's CPU, and
        // the caller is often the user-interface thread stopping many workers in a row.
        wake = m_bSleeping;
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
    for (;;) {
        if (!m_bStop && m_jobs.empty()) {
            m_bSleeping = true;
            m_cv.wait(lock, [this] { return m_bStop || !m_jobs.empty(); });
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
