// The displays a client draws on (X11 `DISPLAY`, Wayland `WAYLAND_DISPLAY`), read from the
// client's environment, and whether they still take connections. When the desktop session ends
// its display server goes, and with it the sockets: a client of that session must not be started
// again.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class CSessionDisplay {
public:
    // Reads the displays of `pid`'s environment and keeps those that take a connection now (a
    // stale variable naming a display that was never there does not count).
    void Capture(pid_t pid);
    // True when the client had a display and none of them takes a connection any more.
    bool Gone() const;
    // "DISPLAY=:0, WAYLAND_DISPLAY=wayland-0"
    std::string Describe() const;

    // One display: its variable and the sockets that serve it (any one answering will do).
    struct Endpoint {
        std::string label;
        std::vector<std::string> unixPaths;   // a leading '@' names an abstract socket
        std::string host;                     // TCP display when not empty
        int port = 0;
    };
    // The endpoints named by an environment (NAME=value entries); exposed for tests.
    static std::vector<Endpoint> FromEnvironment(const std::vector<std::string>& env);
    static bool Answers(const Endpoint& endpoint);

private:
    std::vector<Endpoint> m_endpoints;
};
