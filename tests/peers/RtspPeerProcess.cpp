/*
 * Runs the qv_rtsp_peer helper as a child process with its standard output on a pipe, and waits
 * for a line "READY <port>" to learn the port it listens on. Stop ends the child with SIGTERM and
 * then SIGKILL. Start calls Stop first, so one object holds at most one child. Stop clears m_pid
 * and m_out, but m_port keeps its last value for Url.
 */
#include "RtspPeerProcess.h"

#include "HelperProgram.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

bool RtspPeerProcess::Start(int port, const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    Stop();
    int fds[2];
    // Both ends are close-on-exec. The spawn's dup2 onto descriptor 1 makes a copy without that
    // flag, so the child keeps only its stdout.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    std::vector<std::string> argv = {HelperProgram("qv_rtsp_peer"), "--port", std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> av;
    for (auto& a : argv)
        av.push_back(a.data());
    av.push_back(nullptr);
    std::vector<std::string> envs;
    // Any inherited ASAN_OPTIONS is dropped and replaced with leak detection off; the caller's
    // entries follow it.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
            envs.emplace_back(*e);
    envs.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> ev;
    for (auto& e : envs)
        ev.push_back(e.data());
    ev.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent's copy of the write end must close here, or read would never see end of file when
    // the child exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    m_pid = pid;
    m_out = fds[0];
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reads one byte at a time so nothing past the READY line is taken from the pipe. The 200 ms
    // poll rechecks the 20 s deadline; "READY 8554" gives m_port 8554.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{m_out, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        char c;
        ssize_t n = read(m_out, &c, 1);
        // End of file or a read error means the child closed its output, so the loop gives up and
        // stops it.
        if (n <= 0)
            break;
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.rfind("READY ", 0) == 0) {
            m_port = std::atoi(line.c_str() + 6);
            return m_port > 0;
        }
        line.clear();
    }
    Stop();
    return false;
}

void RtspPeerProcess::Stop()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        // Waits up to 100 checks 50 ms apart, about 5 s, after SIGTERM before SIGKILL and a
        // blocking wait that reaps the child.
        for (int i = 0; i < 100; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    m_pid = -1;
    if (m_out >= 0)
        close(m_out);
    m_out = -1;
}

std::string RtspPeerProcess::Url(const std::string& path) const
{
    return "rtsp://127.0.0.1:" + std::to_string(m_port) + path;
}
