// Starts the RTSP test server program (qv_rtsp_peer) as a child process for a test and stops it
// again, so that a test can take a server away and bring it back on the same port.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class RtspPeerProcess {
public:
    ~RtspPeerProcess() { Stop(); }
    // Extra arguments as for qv_rtsp_peer; port 0 lets the server pick one. True once it listens.
    bool Start(int port = 0, const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {});
    void Stop();
    int Port() const { return m_port; }
    bool Running() const { return m_pid > 0; }
    // "rtsp://127.0.0.1:<port><path>"
    std::string Url(const std::string& path) const;

private:
    pid_t m_pid = -1;
    int m_port = 0;
    int m_out = -1;
};
