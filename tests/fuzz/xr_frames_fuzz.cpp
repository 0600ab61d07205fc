// The relay library's own frame handlers, both roles, fed an input's frames: a downstream client
// connected to the server role (greeted, or logged in already) and an upstream node of the client
// role (waiting for its greeting, or logged in), both over socket pairs on the library's own
// network threads, with the node serving some keys so that requests are relayed up and their
// answers routed down. Each frame goes to the side its type is meant for, or to the other side
// when bit 0 of its header's reserved field is set.
//
// Input: byte 0 chooses the start (bit 0: the client logged in, bit 1: the node logged in, bit 2:
// keys whose first byte is odd belong to the node); the rest is a stream of "QVRL" frames. The
// node has a search of its own under way, numbered 1 on its link.
#include "components/xr/XrLibraryInner.h"
#include "platform/Clock.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

class XrFrameFeed {
public:
    // A library whose two network threads run without listening or connecting anywhere.
    static std::shared_ptr<CXrLibrary> Make()
    {
        auto lib = CXrLibrary::Create();
        auto loop = std::make_unique<CNetLoop>();
        lib->m_srv = loop.get();
        {
            std::lock_guard<std::mutex> lock(lib->m_srvLoopMu);
            lib->m_srvLoop = std::move(loop);
        }
        lib->m_maxForward = 4;
        lib->m_maxUser = 4;
        lib->EnsureCliLoop();
        return lib;
    }

    // One downstream client on the server role, through the library's own accept path.
    static uint64_t AddClient(CXrLibrary& lib, int fd, bool loggedIn)
    {
        uint64_t id = 0;
        lib.m_srv->Invoke([&] {
            lib.m_addrs.clear();   // each input starts without earlier failed logins
            id = lib.AddSrvConn(fd, htonl(INADDR_LOOPBACK));
            if (id && loggedIn) {
                CXrLibrary::SrvConn& c = *lib.m_srvConns[id];
                c.state = CXrLibrary::SrvConn::kReady;
                c.user = "admin";
                lib.UpdateConnStats();
            }
        });
        return id;
    }

    // One upstream node of the client role.
    static long AddNode(CXrLibrary& lib, int fd, bool loggedIn)
    {
        auto n = std::make_shared<CXrLibrary::Node>();
        n->address = "127.0.0.1";
        n->port = 1;
        n->peerAddr = htonl(INADDR_LOOPBACK);
        n->user = "admin";
        n->digest = "5F4DCC3B5AA765D61D8327DEB882CF99";
        {
            std::lock_guard<std::mutex> lock(lib.m_cliMu);
            n->id = lib.m_nextNode++;
            lib.m_nodes[n->id] = n;
        }
        lib.m_cliLoop->Invoke([&] {
            n->conn = lib.ConnectNode(n->id, n->address, n->port, fd);
            n->lastRecv = n->lastSend = Clock::NowMs();
            n->state = loggedIn ? CXrLibrary::Node::kReady : CXrLibrary::Node::kHelloWait;
            if (loggedIn)
                lib.FinishLogin(*n, 0);
        });
        return n->id;
    }

    static void ToServer(CXrLibrary& lib, uint64_t id, const std::vector<std::pair<qvdp::FrameHeader, std::string>>& frames)
    {
        lib.m_srv->Invoke([&] {
            for (auto& [h, p] : frames)
                lib.OnSrvFrame(id, h, p);
        });
    }
    static void ToNode(CXrLibrary& lib, long id, const std::vector<std::pair<qvdp::FrameHeader, std::string>>& frames)
    {
        lib.m_cliLoop->Invoke([&] {
            for (auto& [h, p] : frames)
                lib.OnCliFrame(id, h, p);
        });
    }

    // Both ends go as a lost link would take them; what they posted to each other runs out.
    static void End(CXrLibrary& lib, uint64_t client, long node)
    {
        lib.m_srv->Invoke([&] { lib.CloseSrvConn(client, "end of input"); });
        lib.m_cliLoop->Invoke([&] { lib.OnCliClosed(node, "end of input"); });
        for (int round = 0; round < 3; ++round) {
            lib.m_srv->Invoke([] {});
            lib.m_cliLoop->Invoke([] {});
        }
    }
};

namespace {

std::atomic<long> g_node{0};
std::atomic<bool> g_nodeServes{false};
uint64_t g_taken = 0;

long UserId(const char* key, int, int, void*)
{
    return g_nodeServes && (static_cast<unsigned char>(key[0]) & 1) ? g_node.load() : 0;
}
// The media callbacks read every byte they are given.
void Touch(const unsigned char* p, int n)
{
    for (int i = 0; i < n; ++i)
        g_taken += p[i];
}
int OnRealData(const char*, int, int, int, const unsigned char* p, int n, const void*, void*)
{
    Touch(p, n);
    return 1;
}
int OnReplay(int, const unsigned char* p, int n, const void*, const char* path, void*)
{
    Touch(p, n);
    g_taken += strlen(path);
    return 0;
}
int OnDay(const char* key, int, int, int, const unsigned char* p, int n, const void*, const VideoParamRecord*,
          const AudioParamRecord*, int, int, int, void*)
{
    Touch(p, n);
    g_taken += strlen(key);
    return 1;
}
int OnDownload(const unsigned char* p, int n, uint32_t, uint32_t, uint32_t, uint32_t, const char* path, void*)
{
    Touch(p, n);
    g_taken += strlen(path);
    return 1;
}

CXrLibrary& Lib()
{
    static std::shared_ptr<CXrLibrary> lib = [] {
        // The crypto library starts here, before the instance: its end at exit then comes after
        // the instance's threads (and what they hold of it) have ended.
        unsigned char warm[1];
        qvdp::RandomBytes(warm, sizeof warm);
        auto l = XrFrameFeed::Make();
        l->SetNodeMac("02-00-00-00-00-01");
        l->SetGetUserIdCallback(&UserId, nullptr);
        l->SetRealReplayCallback(&OnReplay, nullptr);
        l->SetReplayByDateCallback(&OnDay, nullptr);
        l->SetDownloadRealDataCallback(&OnDownload, nullptr);
        l->SetRealDataCallback(&OnRealData, "02-00-00-00-00-01:10.0.0.1", 1, 0, nullptr);
        return l;
    }();
    return *lib;
}

bool ForServer(const qvdp::FrameHeader& h)
{
    switch (h.type) {
    case xrw::LOGIN: case xrw::FLOW: case xrw::DEVLIST_REQ: case xrw::VIDEO_OPEN: case xrw::VIDEO_CLOSE:
    case xrw::PTZ_DIRECTION: case xrw::PTZ_ADVANCE: case xrw::PTZ_PRESET: case xrw::PRESET_LIST_REQ:
    case xrw::SEARCH_REQ: case xrw::DAYMAP_REQ: case xrw::REPLAY_START: case xrw::REPLAY_CTRL:
    case xrw::REPLAY_SEEK: case xrw::REPLAY_SPEED: case xrw::BYDATE_START: case xrw::BYDATE_CTRL:
    case xrw::BYDATE_SEEK: case xrw::BYDATE_SPEED: case xrw::DLOAD_START: case xrw::DLOAD_STOP:
        return true;
    case xrw::HELLO: case xrw::LOGIN_ANSWER: case xrw::DEVLIST_ANSWER: case xrw::DEVLIST_CHANGED:
    case xrw::DEVICE_STATE: case xrw::ALARM: case xrw::VIDEO_ANSWER: case xrw::VIDEO_FRAME: case xrw::VIDEO_END:
    case xrw::PRESET_LIST: case xrw::SEARCH_ANSWER: case xrw::DAYMAP_ANSWER: case xrw::REPLAY_ANSWER:
    case xrw::REPLAY_DATA: case xrw::REPLAY_END: case xrw::BYDATE_DATA: case xrw::BYDATE_END:
    case xrw::DLOAD_ANSWER: case xrw::DLOAD_DATA: case xrw::DLOAD_END:
        return false;
    default:
        return (h.seq & 1) == 0;   // heartbeats and unknown types: either side
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    CXrLibrary& lib = Lib();
    int client[2], node[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, client) != 0)
        return 0;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, node) != 0) {
        close(client[0]);
        close(client[1]);
        return 0;
    }
    uint64_t clientId = XrFrameFeed::AddClient(lib, client[0], data[0] & 1);
    long nodeId = XrFrameFeed::AddNode(lib, node[0], data[0] & 2);
    g_node = nodeId;
    // The node's own search takes its link's first number: an answer under number 1 answers it.
    const SYSTEMTIME day{2026, 12, 2, 15, 0, 0, 0, 0};
    lib.InviteReplaySearch(nodeId, "02-00-00-00-00-01:10.0.0.1", 2, 0, 3, 1, 1, 0, &day, &day, -2, -1);
    g_nodeServes = (data[0] & 4) != 0;

    // Frames in their order; runs for one side go to it together.
    qvdp::FrameReader reader(xrw::kMagic);
    reader.Feed(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::pair<qvdp::FrameHeader, std::string>> run;
    bool runForServer = true;
    auto flush = [&] {
        if (run.empty())
            return;
        if (runForServer)
            XrFrameFeed::ToServer(lib, clientId, run);
        else
            XrFrameFeed::ToNode(lib, nodeId, run);
        run.clear();
    };
    qvdp::FrameHeader h;
    std::string payload;
    while (reader.Next(h, payload) == qvdp::FrameReader::FRAME) {
        bool forServer = ForServer(h) != ((h.channel & 1) != 0);
        if (forServer != runForServer)
            flush();
        runForServer = forServer;
        run.emplace_back(h, payload);
    }
    flush();
    XrFrameFeed::End(lib, clientId, nodeId);
    close(client[1]);
    close(node[1]);
    return 0;
}
