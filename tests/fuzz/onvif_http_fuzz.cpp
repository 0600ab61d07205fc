// A device's whole HTTP answer (status line, headers, body) as the ONVIF client receives it over
// libcurl: a peer on a Unix socket answers every request with the input and closes. The client
// must come back with a result, never with more than 1 MiB of answer, and refuse HTTP Basic.
#include "components/onvifagent/OnvifClient.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace onvif;

namespace {

struct Peer {
    std::string path;
    int fd = -1;
    std::mutex m;
    std::string answer;
    std::thread thread;

    Peer()
    {
        char dir[] = "/tmp/qvfuzz-onvif-XXXXXX";
        if (!mkdtemp(dir))
            std::abort();
        path = std::string(dir) + "/peer";
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        path.copy(sa.sun_path, sizeof sa.sun_path - 1);
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0)
            std::abort();
        thread = std::thread([this] { Run(); });
        thread.detach();
    }
    void Run()
    {
        for (;;) {
            int c = accept(fd, nullptr, nullptr);
            if (c < 0)
                continue;
            // Read the request head (the body, if any, is not waited for), answer, close.
            std::string in;
            char buf[8192];
            while (in.find("\r\n\r\n") == std::string::npos) {
                pollfd p{c, POLLIN, 0};
                if (poll(&p, 1, 1000) <= 0)
                    break;
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                in.append(buf, static_cast<size_t>(n));
            }
            std::string out;
            {
                std::lock_guard<std::mutex> lk(m);
                out = answer;
            }
            size_t off = 0;
            while (off < out.size()) {
                ssize_t w = send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                off += static_cast<size_t>(w);
            }
            shutdown(c, SHUT_WR);
            close(c);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Peer* peer = new Peer;
    {
        std::lock_guard<std::mutex> lk(peer->m);
        peer->answer.assign(reinterpret_cast<const char*>(data), size);
    }
    CSoapClient client("admin", "fuzz-password", 1500);
    client.SetUnixSocket(peer->path);
    CallResult r = client.Call("http://127.0.0.1:1/onvif/device_service", "urn:fuzz", "<x/>", true);
    if (r.status == CallStatus::Ok && !r.body)
        __builtin_trap();
    return 0;
}
