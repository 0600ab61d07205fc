// qv_rtsp_peer: the RTSP test server as a program. Prints "READY <port>" once it listens and
// serves until SIGTERM or SIGINT.
//   qv_rtsp_peer [--address A] [--port N] [--user U]
//                [--stream PATH=WxH@FPS[:noaudio][:loop][:h265][:noise][:kbps=N][:pattern=P][:preset=P]]...
// ":loop" serves four pre-encoded seconds in a loop instead of encoding live; ":h265" encodes
// H.265; ":noise" a still picture of noise with large key frames; ":kbps=N" the video bit rate;
// ":pattern=P" the moving test picture (e.g. "snow", every picture full of detail); ":preset=P"
// the encoder's speed preset (default "ultrafast").
// The password of --user comes from the environment variable QV_PEER_PASSWORD.
#include "RtspTestServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::string address = "127.0.0.1";
    int port = 0;
    std::vector<RtspTestStream> streams;
    std::string user;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--address") {
            address = v;
        } else if (k == "--port") {
            port = std::atoi(v.c_str());
        } else if (k == "--user") {
            user = v;
        } else if (k == "--stream") {
            RtspTestStream s;
            auto eq = v.find('=');
            if (eq == std::string::npos || std::sscanf(v.c_str() + eq + 1, "%dx%d@%d", &s.width, &s.height, &s.fps) != 3) {
                std::fprintf(stderr, "bad --stream %s\n", v.c_str());
                return 2;
            }
            s.path = v.substr(0, eq);
            s.audio = v.find(":noaudio") == std::string::npos;
            s.preEncoded = v.find(":loop") != std::string::npos;
            s.h265 = v.find(":h265") != std::string::npos;
            s.noise = v.find(":noise") != std::string::npos;
            if (auto k = v.find(":kbps="); k != std::string::npos)
                s.kbps = std::atoi(v.c_str() + k + 6);
            auto text = [&v](const std::string& key, std::string& out) {
                auto k = v.find(":" + key + "=");
                if (k != std::string::npos)
                    out = v.substr(k + key.size() + 2, v.find(':', k + 1) - (k + key.size() + 2));
            };
            text("pattern", s.pattern);
            text("preset", s.preset);
            streams.push_back(s);
        }
    }
    if (streams.empty())
        streams = CRtspTestServer::CameraStreams();

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A test that dies without stopping its server does not leave the server behind.
    pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        return 0;

    CRtspTestServer server;
    if (!user.empty()) {
        const char* pw = std::getenv("QV_PEER_PASSWORD");
        server.SetAuth(user, pw ? pw : "");
    }
    if (!server.Start(address, port, streams)) {
        std::fprintf(stderr, "cannot listen on %s:%d\n", address.c_str(), port);
        return 1;
    }
    std::printf("READY %d\n", server.Port());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    server.Stop();
    return 0;
}
