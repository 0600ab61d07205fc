// devsim: the device simulator program (see README.md and `devsim --help`).
#include "devsim/DevSimCli.h"
#include "devsim/DevSimRecordSource.h"
#include "devsim/DevSimOwnAddresses.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {
// Set only by OnSignal. The loop tests it after each poll, which waits at most 500 ms, so SIGINT
// or SIGTERM ends the run within about that time.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Returns -1 if the socket cannot be made, if the path plus its terminator does not fit sun_path,
// or if bind or listen fails.
int ListenControl(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof sa.sun_path)
        return -1;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    // Removes whatever file already sits at the path, so bind does not fail with the address in
    // use.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
} // namespace

int main(int argc, char** argv)
{
    DevSimOptions opt;
    std::string error;
    std::vector<std::string> args(argv + 1, argv + argc);
    // Exit status 2 means a usage problem; failures to open ports or sockets later return 1.
    if (!ParseDevSimArgs(args, opt, error)) {
        std::fprintf(stderr, "devsim: %s\n(devsim --help explains the options)\n", error.c_str());
        return 2;
    }
    // With no devices given, the usage text goes to stderr with status 2; --help prints it to
    // stdout with status 0.
    if (opt.help || opt.devices.empty()) {
        std::fputs(DevSimUsage(), opt.help ? stdout : stderr);
        return opt.help ? 0 : 2;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Ignored so that writing an answer to a control client that has hung up returns an error
    // instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    // The source outlives the simulator that reads it.
    CDevSimRecordSource recordSource;
    CDevSim sim;
    sim.SetReplayFrames(opt.replayFrames);
    // The record file is loaded before any port opens, so a bad file stops the run with nothing
    // listening.
    if (!opt.replayFile.empty()) {
        if (!recordSource.Load(opt.replayFile)) {
            std::fprintf(stderr, "devsim: %s is not a readable record file\n", opt.replayFile.c_str());
            return 2;
        }
        sim.SetMediaSource(&recordSource);
    }
    if (opt.ownAddresses)
        sim.SetMoveHook([](const std::string& oldAddress, const std::string& address, const std::string& netmask) {
            std::string error;
            if (DevSimAddOwnAddress(oldAddress, address, netmask, error))
                std::printf("devsim: %s now also on this host (device moved from %s)\n", address.c_str(), oldAddress.c_str());
            else
                std::fprintf(stderr, "devsim: cannot put %s on this host: %s\n", address.c_str(), error.c_str());
            std::fflush(stdout);
        });
    // The search responder opens before any device is added.
    if (opt.search && sim.StartSearchResponder(opt.searchPort) < 0) {
        std::fprintf(stderr, "devsim: cannot open the search port %d\n", opt.searchPort);
        return 1;
    }
    for (auto& d : opt.devices) {
        if (sim.AddDevice(d) < 0) {
            std::fprintf(stderr, "devsim: cannot listen on %s port %d or video port %d (is the address on this host and "
                         "are the ports free? below 1024 only as root)\n", d.address.c_str(), d.cmdPort, d.videoPort);
            return 1;
        }
    }
    // WS-Discovery opens once if any device has an ONVIF port or is of the ONVIF kind.
    bool onvif = false;
    for (auto& d : opt.devices)
        onvif = onvif || d.onvifPort >= 0 || d.kind == DevSimKind::Onvif;
    if (onvif && sim.StartOnvifDiscovery(opt.onvifDiscoveryPort) < 0) {
        std::fprintf(stderr, "devsim: cannot open the WS-Discovery port %d\n", opt.onvifDiscoveryPort);
        return 1;
    }
    bool quit = false;
    // The banner ends with the answer to the "list" command.
    std::printf("devsim: %d devices, search port %d\n%s", sim.DeviceCount(), sim.SearchPort(),
                RunDevSimCommand(sim, "list", quit).c_str());
    if (onvif)
        std::printf("devsim: WS-Discovery port %d\n", sim.OnvifDiscoveryPort());
    if (!opt.generatedPassword.empty())
        std::printf("devsim: devices without a password use the generated password %s\n", opt.generatedPassword.c_str());
    std::fflush(stdout);

    int control = opt.controlPath.empty() ? -1 : ListenControl(opt.controlPath);
    if (!opt.controlPath.empty() && control < 0) {
        std::fprintf(stderr, "devsim: cannot open the control socket %s\n", opt.controlPath.c_str());
        return 1;
    }
    // fds holds stdin at index 0 (fd -1 once stdin has closed, which poll ignores), the control
    // socket at index 1 (-1 when there is none), then one entry per client in clients order.
    // pending[i] belongs to clients[i].
    std::vector<pollfd> fds;
    std::vector<int> clients;           // control socket connections
    std::vector<std::string> pending;   // their partial lines
    std::string stdinBuf;
    bool stdinOpen = true;
    while (!g_stop && !quit) {
        fds.clear();
        fds.push_back({stdinOpen ? 0 : -1, POLLIN, 0});
        fds.push_back({control, POLLIN, 0});
        for (int c : clients)
            fds.push_back({c, POLLIN, 0});
        // On a timeout, or an error such as a signal interrupting poll, the loop goes back and
        // tests g_stop and quit.
        if (poll(fds.data(), fds.size(), 500) <= 0)
            continue;
        // Reads once and runs each complete line as a command, writing its answer to outFd. A
        // partial line waits in buf for the next read. Returns false on end of file or a read
        // error, so the caller stops reading that source.
        auto handle = [&](int fd, int outFd, std::string& buf) {
            char b[4096];
            ssize_t n = read(fd, b, sizeof b);
            if (n <= 0)
                return false;
            buf.append(b, static_cast<size_t>(n));
            size_t nl;
            while ((nl = buf.find('\n')) != std::string::npos) {
                std::string line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                std::string answer = RunDevSimCommand(sim, line, quit);
                [[maybe_unused]] ssize_t w = write(outFd, answer.data(), answer.size());
            }
            return true;
        };
        // POLLHUP is accepted too, so a closed stdin reads 0 and is marked closed; any
        // unterminated last line is dropped.
        if (fds[0].revents & (POLLIN | POLLHUP))
            stdinOpen = handle(0, 1, stdinBuf);
        if (control >= 0 && (fds[1].revents & POLLIN)) {
            int c = accept4(control, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                clients.push_back(c);
                pending.emplace_back();
            }
        }
        // A client accepted in this round has no fds entry yet, which the size test covers; it is
        // read from the next round on.
        for (size_t i = 0; i < clients.size();) {
            if (fds.size() > i + 2 && (fds[i + 2].revents & (POLLIN | POLLHUP)) && !handle(clients[i], clients[i], pending[i])) {
                close(clients[i]);
                clients.erase(clients.begin() + static_cast<long>(i));
                pending.erase(pending.begin() + static_cast<long>(i));
                continue;
            }
            ++i;
        }
    }
    // Unlinking the socket file frees the path for the next run.
    if (control >= 0) {
        close(control);
        unlink(opt.controlPath.c_str());
    }
    return 0;
}
