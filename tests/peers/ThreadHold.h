#pragma once

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Holds one thread of this process stopped, as a disk that blocks holds the thread writing to it:
// a helper process stops that thread alone (ptrace) and lets it go on Release().
class ThreadHold {
public:
    ~ThreadHold() { Release(); }
    // The thread named `name`, held inside a system call (a wait or a disk call), never in its
    // own code between two, where it may hold a lock the test then waits for; false when there is
    // none or ptrace is not allowed.
    bool Hold(const std::string& name)
    {
        for (int tries = 0; tries < 100; ++tries) {
            const pid_t tid = Find(name);
            if (tid <= 0 || !HoldOnce(tid))
                return false;
            if (InSystemCall(tid))
                return true;
            Release();
        }
        return false;
    }
    void Release()
    {
        if (m_control >= 0)
            close(m_control);
        m_control = -1;
        if (m_helper > 0)
            waitpid(m_helper, nullptr, 0);
        m_helper = -1;
    }

private:
    // A stopped thread's /proc entry names the system call it was in, or -1 ("running" while it
    // runs) when it was stopped in its own code.
    static bool InSystemCall(pid_t tid)
    {
        std::string line;
        std::getline(std::ifstream("/proc/self/task/" + std::to_string(tid) + "/syscall"), line);
        return !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]));
    }
    bool HoldOnce(pid_t tid)
    {
        int status[2], control[2];
        if (pipe(status) != 0 || pipe(control) != 0)
            return false;
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
        m_helper = fork();
        if (m_helper == 0) {
            close(status[0]);
            close(control[1]);
            int st = 0;
            char ok = ptrace(PTRACE_SEIZE, tid, 0, 0) == 0 && ptrace(PTRACE_INTERRUPT, tid, 0, 0) == 0 &&
                              waitpid(tid, &st, __WALL) == tid
                          ? 'S'
                          : 'E';
            (void)!write(status[1], &ok, 1);
            char c;
            (void)!read(control[0], &c, 1);   // until Release() (or the test's end)
            ptrace(PTRACE_DETACH, tid, 0, 0);
            _exit(0);
        }
        close(status[1]);
        close(control[0]);
        m_control = control[1];
        char ok = 'E';
        bool held = m_helper > 0 && read(status[0], &ok, 1) == 1 && ok == 'S';
        close(status[0]);
        prctl(PR_SET_PTRACER, 0);
        if (!held)
            Release();
        return held;
    }
    static pid_t Find(const std::string& name)
    {
        for (int tries = 0; tries < 200; ++tries) {
            if (DIR* d = opendir("/proc/self/task")) {
                pid_t found = 0;
                while (dirent* e = readdir(d)) {
                    std::string task = std::string("/proc/self/task/") + e->d_name;
                    std::string comm, stat;
                    std::getline(std::ifstream(task + "/comm"), comm);
                    std::getline(std::ifstream(task + "/stat"), stat);
                    auto paren = stat.rfind(')');
                    if (comm == name && paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S')
                        found = std::atoi(e->d_name);
                }
                closedir(d);
                if (found)
                    return found;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    pid_t m_helper = -1;
    int m_control = -1;
};

// Lets a held thread go after a deadline that only a wait for it reaches, so that a test whose
// thread waits for the held one fails instead of hanging. Done() says whether the thread was
// still held then (the deadline had not let it go): what the test did meanwhile never waited for it.
class HoldWatchdog {
public:
    explicit HoldWatchdog(ThreadHold& hold, int seconds = 60)
        : m_thread([this, &hold, seconds] {
              std::unique_lock<std::mutex> lock(m_mu);
              if (!m_cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_done; })) {
                  m_letGo = true;
                  hold.Release();
              }
          })
    {
    }
    ~HoldWatchdog() { Done(); }
    HoldWatchdog(const HoldWatchdog&) = delete;
    HoldWatchdog& operator=(const HoldWatchdog&) = delete;
    bool Done()
    {
        {
            std::lock_guard<std::mutex> lock(m_mu);
            m_done = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return !m_letGo;
    }

private:
    std::mutex m_mu;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_letGo = false;
    std::thread m_thread;
};
