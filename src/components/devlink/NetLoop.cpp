/*
 * Runs one thread that waits in epoll on the registered sockets and on an eventfd used to wake it,
 * with a timeout set by the earliest timer. Each pass dispatches socket handlers, then runs the
 * tasks posted from other threads, then fires the timers that are due. Only the task vector is
 * guarded by a mutex; the handlers and timers are used without locks, so only the loop thread may
 * touch them.
 */
#include "components/devlink/NetLoop.h"

#include "platform/Clock.h"

#include <future>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

CNetLoop::CNetLoop()
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_wakeFd;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &ev);
    std::promise<void> started;
    auto f = started.get_future();
    // The thread records its id before Run, and the constructor waits for that, so InLoop gives
    // the right answer as soon as the constructor returns.
    m_thread = std::thread([this, &started] {
        m_threadId = std::this_thread::get_id();
        started.set_value();
        Run();
    });
    f.wait();
}

CNetLoop::~CNetLoop()
{
    m_stop = true;
    Wake();
    if (m_thread.joinable())
        m_thread.join();
    // Handlers and tasks may own connections: drop them here, on the owner's thread.
    m_handlers.clear();
    m_timers.clear();
    std::vector<std::function<void()>> rest;
    {
        std::lock_guard<std::mutex> lock(m_mtxTasks);
        rest.swap(m_tasks);
    }
    rest.clear();
    close(m_wakeFd);
    close(m_epoll);
}

uint64_t CNetLoop::NowMs() { return Clock::NowMs(); }

void CNetLoop::Wake()
{
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(m_wakeFd, &one, sizeof one);
}

void CNetLoop::Post(std::function<void()> fn)
{
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_mtxTasks);
        // A wake is written only when the queue was empty; a non-empty queue already has a wake
        // pending, or will be swapped out on the current pass.
        wake = m_tasks.empty();
        m_tasks.push_back(std::move(fn));
    }
    if (wake)
        Wake();
}

void CNetLoop::Invoke(const std::function<void()>& fn)
{
    if (InLoop()) {
        fn();
        return;
    }
    // Once stopping has begun, fn is not run and the call returns at once rather than wait for the
    // loop.
    if (m_stop)
        return;
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    // Capturing fn by reference works because the caller blocks until the task has run.
    Post([&fn, done] {
        fn();
        done->set_value();
    });
    // The loop always runs a posted task before it stops, unless it is being destroyed, which
    // only the owner does (and then nobody waits here).
    f.wait();
}

bool CNetLoop::Add(int fd, uint32_t events, IoHandler handler)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0)
        return false;
    // The handler is kept in a shared_ptr so Run can hold its own copy while the handler removes
    // itself.
    m_handlers[fd] = std::make_shared<IoHandler>(std::move(handler));
    return true;
}

void CNetLoop::Modify(int fd, uint32_t events)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
}

void CNetLoop::Remove(int fd)
{
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    m_handlers.erase(fd);
}

uint64_t CNetLoop::AddTimer(uint64_t ms, std::function<void()> fn)
{
    uint64_t id = m_nextTimer++;
    // Timers are kept by absolute due time, so the wait is always measured against the current
    // clock.
    uint64_t due = NowMs() + ms;
    m_timers[id] = {due, std::move(fn)};
    m_timerOrder.emplace(due, id);
    return id;
}

void CNetLoop::CancelTimer(uint64_t id)
{
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    // Several timers can share a due time, so the id is searched within that time's range of the
    // multimap.
    auto range = m_timerOrder.equal_range(it->second.first);
    for (auto o = range.first; o != range.second; ++o) {
        if (o->second == id) {
            m_timerOrder.erase(o);
            break;
        }
    }
    m_timers.erase(it);
}

void CNetLoop::Run()
{
    epoll_event evs[256];
    while (!m_stop) {
        int timeout = -1;
        if (!m_timerOrder.empty()) {
            uint64_t now = NowMs();
            uint64_t due = m_timerOrder.begin()->first;
            // The wait is capped at 1000 ms and is 0 for a timer already due: a timer due in 2500
            // ms gives waits of 1000, 1000 and then 500.
            timeout = due <= now ? 0 : static_cast<int>(std::min<uint64_t>(due - now, 1000));
        }
        if (Clock::IsManual() && (timeout < 0 || timeout > 10))
            timeout = 10;   // manual time moves without waking us
        int n = epoll_wait(m_epoll, evs, 256, timeout);
        for (int i = 0; i < n && !m_stop; ++i) {
            int fd = evs[i].data.fd;
            if (fd == m_wakeFd) {
                uint64_t v;
                [[maybe_unused]] ssize_t r = read(m_wakeFd, &v, sizeof v);
                continue;
            }
            auto it = m_handlers.find(fd);
            // A handler run earlier in the same batch may have removed this descriptor.
            if (it == m_handlers.end())
                continue;
            auto handler = it->second;   // keeps the handler alive while it removes itself
            (*handler)(evs[i].events);
        }
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(m_mtxTasks);
            tasks.swap(m_tasks);
        }
        for (auto& t : tasks)
            t();
        tasks.clear();
        uint64_t now = NowMs();
        // now is read once per pass, so a timer added during the pass with a later due time waits
        // for a following pass.
        while (!m_stop && !m_timerOrder.empty() && m_timerOrder.begin()->first <= now) {
            uint64_t id = m_timerOrder.begin()->second;
            m_timerOrder.erase(m_timerOrder.begin());
            auto it = m_timers.find(id);
            if (it == m_timers.end())
                continue;
            // The function is moved out and its entry erased before the call, so the callback can
            // add or cancel timers without touching the entry being run.
            auto fn = std::move(it->second.second);
            m_timers.erase(it);
            fn();
        }
    }
    // Run what was posted before the stop, so Invoke callers never wait forever.
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard<std::mutex> lock(m_mtxTasks);
        tasks.swap(m_tasks);
    }
    for (auto& t : tasks)
        t();
}
