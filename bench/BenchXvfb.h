// A real X display for the benchmarks that measure QV's windows as an operator sees them: Xvfb
// (package xvfb) on the first free display from :50, with a 1920x1080 screen, ended with the
// object.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class BenchXvfb {
public:
    ~BenchXvfb() { Stop(); }

    // Starts the server; false when it cannot be run. Display() names it afterwards.
    bool Start()
    {
        for (int n = 50; n < 100; ++n) {
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
            if (access(lock.c_str(), F_OK) == 0 || access(sock.c_str(), F_OK) == 0)
                continue;
            int fds[2];
            if (pipe(fds) != 0)
                return false;
            const pid_t pid = fork();
            if (pid == 0) {
                close(fds[0]);
                const int devnull = open("/dev/null", O_WRONLY);
                dup2(devnull, 1);
                dup2(devnull, 2);
                const std::string disp = std::string(":").append(std::to_string(n)), fd = std::to_string(fds[1]);
                execlp("Xvfb", "Xvfb", disp.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset",
                       "-displayfd", fd.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            close(fds[1]);
            // The server writes its display number once it accepts clients; end of file: it failed.
            char buf[32] = {};
            size_t got = 0;
            while (got + 1 < sizeof buf && !std::strchr(buf, '\n')) {
                const ssize_t r = read(fds[0], buf + got, sizeof buf - 1 - got);
                if (r <= 0)
                    break;
                got += size_t(r);
            }
            close(fds[0]);
            if (std::strchr(buf, '\n')) {
                m_display = std::string(":").append(std::to_string(std::atoi(buf)));
                m_pid = pid;
                return true;
            }
            int st = 0;
            waitpid(pid, &st, 0);
            if (WIFEXITED(st) && WEXITSTATUS(st) == 127) {
                std::fprintf(stderr, "Xvfb cannot be run (install the package xvfb)\n");
                return false;
            }
        }
        return false;
    }

    void Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    const std::string& Display() const { return m_display; }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};
