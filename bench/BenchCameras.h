// The benchmarks' cameras: the device simulator in a child process of its own, so that its
// servers share no threads, locks or allocator with the QV under test. Start it before the
// benchmark makes any thread (it forks). Devices can be taken offline and back by index.
#pragma once

#include "devsim/DevSim.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class BenchCameras {
public:
    struct Ports {
        int cmdPort = 0;
        int videoPort = 0;
    };

    ~BenchCameras() { Stop(); }

    // Starts the devices; false when the child failed to start one of them.
    bool Start(const std::vector<DevSimDeviceConfig>& configs)
    {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0)
            return false;
        m_pid = fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            close(up[0]);
            close(down[1]);
            // The cameras stand for devices elsewhere on the network: their encoders yield the
            // processor to the QV under test (all of the child's threads inherit this).
            if (nice(10) == -1)
                std::perror("nice");
            RunChild(configs, up[1], down[0]);
            _exit(0);
        }
        close(up[1]);
        close(down[0]);
        m_in = fdopen(up[0], "r");
        m_out = fdopen(down[1], "w");
        char line[128];
        while (m_in && std::fgets(line, sizeof line, m_in)) {
            Ports p;
            if (std::sscanf(line, "PORTS %d %d", &p.cmdPort, &p.videoPort) == 2)
                m_ports.push_back(p);
            else if (std::string(line).rfind("READY", 0) == 0)
                return m_ports.size() == configs.size();
            else
                return false;
        }
        return false;
    }

    const std::vector<Ports>& Devices() const { return m_ports; }

    // Device i closes its ports and connections (false) or listens again (true).
    void SetOnline(int i, bool on)
    {
        if (!m_out)
            return;
        std::fprintf(m_out, "offline %d %d\n", i, on ? 0 : 1);
        std::fflush(m_out);
        char line[64];
        if (m_in)
            std::fgets(line, sizeof line, m_in);   // "ok" once done
    }

    void Stop()
    {
        if (m_out) {
            std::fclose(m_out);   // the child ends at the end of its input
            m_out = nullptr;
        }
        if (m_pid > 0) {
            int st = 0;
            for (int i = 0; i < 100 && waitpid(m_pid, &st, WNOHANG) == 0; ++i)
                usleep(50000);
            if (waitpid(m_pid, &st, WNOHANG) == 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &st, 0);
            }
            m_pid = -1;
        }
        if (m_in) {
            std::fclose(m_in);
            m_in = nullptr;
        }
    }

private:
    static void RunChild(const std::vector<DevSimDeviceConfig>& configs, int upFd, int downFd)
    {
        FILE* up = fdopen(upFd, "w");
        FILE* down = fdopen(downFd, "r");
        CDevSim sim;
        for (const DevSimDeviceConfig& c : configs) {
            const int d = sim.AddDevice(c);
            if (d < 0) {
                std::fprintf(up, "FAILED %s\n", c.address.c_str());
                std::fflush(up);
                return;
            }
            const DevSimDeviceState s = sim.GetDevice(d);
            std::fprintf(up, "PORTS %d %d\n", s.config.cmdPort, s.config.videoPort);
        }
        std::fprintf(up, "READY\n");
        std::fflush(up);
        char line[128];
        while (std::fgets(line, sizeof line, down)) {
            int i = 0, off = 0;
            if (std::sscanf(line, "offline %d %d", &i, &off) == 2)
                sim.SetOnline(i, off == 0);
            std::fprintf(up, "ok\n");
            std::fflush(up);
        }
    }

    pid_t m_pid = -1;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
    std::vector<Ports> m_ports;
};
