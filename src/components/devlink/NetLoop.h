// One network thread: an epoll loop with timers and a task queue. Sockets and timers are added and
// removed on the loop thread only; Post and Invoke reach it from any thread. Used by the command
// channel, the media pulls and the device simulator.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class CNetLoop {
public:
    using IoHandler = std::function<void(uint32_t events)>;

    CNetLoop();
    ~CNetLoop();   // stops and joins the thread; tasks not run yet are dropped
    CNetLoop(const CNetLoop&) = delete;
    CNetLoop& operator=(const CNetLoop&) = delete;

    // Runs fn on the loop thread, in posting order.
    void Post(std::function<void()> fn);
    // Runs fn on the loop thread and waits for it (runs at once when called on the loop thread).
    void Invoke(const std::function<void()>& fn);
    bool InLoop() const { return std::this_thread::get_id() == m_threadId; }

    // Loop thread only.
    bool Add(int fd, uint32_t events, IoHandler handler);
    void Modify(int fd, uint32_t events);
    void Remove(int fd);
    // A one-shot timer after `ms`; returns its id (never 0).
    uint64_t AddTimer(uint64_t ms, std::function<void()> fn);
    void CancelTimer(uint64_t id);

    static uint64_t NowMs();

private:
    void Run();
    void Wake();

    int m_epoll = -1;
    int m_wakeFd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::thread::id m_threadId;
    std::mutex m_mtxTasks;
    std::vector<std::function<void()>> m_tasks;
    std::unordered_map<int, std::shared_ptr<IoHandler>> m_handlers;
    std::multimap<uint64_t, uint64_t> m_timerOrder;   // due -> id
    std::unordered_map<uint64_t, std::pair<uint64_t, std::function<void()>>> m_timers; // id -> (due, fn)
    uint64_t m_nextTimer = 1;
};
