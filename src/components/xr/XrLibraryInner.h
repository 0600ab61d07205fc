// The relay library's inner records and limits, shared by the files of CXrLibrary (the server
// role, the client role and what both use) and by the fuzz target that drives its frame handlers.
#pragma once

#include "components/devlink/FrameConn.h"
#include "components/devlink/NetLoop.h"
#include "components/xr/XrLibrary.h"
#include "components/xr/XrWire.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace xri {

constexpr uint64_t kTickMs = 1000;
// A reader's queue of frames not yet handed to its connection; a full queue drops to the next
// key frame. The connection itself takes frames while it holds less than kConnHigh unsent bytes.
constexpr size_t kReaderQueueFrames = 128;
constexpr size_t kReaderQueueBytes = 8u << 20;
constexpr size_t kConnHigh = 512u << 10;
// Serving threads (replay, download) wait while their client's connection holds this much, or
// while their client holds the request (FLOW); a wait ends after kPaceMaxMs, or at once when the
// session ends or its client asks it to stop.
constexpr size_t kSessionBacklog = 4u << 20;
constexpr int kPaceStepMs = 5;
constexpr int kPaceMaxMs = 10000;
constexpr int kLoginWaitMs = 5000;

// Connections that have not logged in: the login must come this long after the greeting, at most
// this many such connections are kept, and at most kMaxUnauthenticatedPerAddr of them from one
// address. A login that waits for its address's turn or for its refusal's pause gives its place
// to a newcomer when all are taken.
constexpr uint64_t kLoginDeadlineMs = 5000;
constexpr size_t kMaxUnauthenticated = 32;
constexpr size_t kMaxUnauthenticatedPerAddr = 4;
// Connections taken from the listening socket at one wake of the server loop.
constexpr size_t kAcceptsPerWake = 16;
// Failed logins from one address (a check counts from its start): the first ones are checked at
// once; from the third on, checks of that address are spaced by a pause that starts at 2 s (beyond
// the refusal's own pause) and doubles with each failure up to 30 s. A login that would wait more than kLoginCheckMs is refused unchecked. An address whose
// last failure is 10 minutes old starts afresh; at most kMaxAddrRecords addresses are remembered.
constexpr int kFreeFailures = 2;
constexpr uint64_t kThrottleBaseMs = 2000;
constexpr uint64_t kThrottleMaxMs = 30000;
constexpr uint64_t kFailureMemoryMs = 600000;
constexpr size_t kMaxAddrRecords = 4096;
// A request that waits for one answer (a preset list, and as long a record search or a day map)
// is given up after this long: a search or a day map then fails to its client, a preset list is
// forgotten.
constexpr uint64_t kPresetWaitMs = 30000;
// This node's own record searches: each is answered by the answer that repeats its number, or
// fails after kOwnSearchWaitMs (as preset lists); at most kMaxOwnSearches wait at a time.
constexpr uint64_t kOwnSearchWaitMs = 30000;
constexpr size_t kMaxOwnSearches = 64;
// Relayed replays and downloads: while the downstream client has more than kRelayHoldHigh unsent,
// the upstream node is asked to hold that request (FLOW), and to release it below kRelayHoldLow.
// An upstream that goes on sending regardless (an older one) meets kRelayHardBound: the whole
// link is then not read until the client drains, and a client that leaves it so for
// kRelayHoldMaxMs has its relayed transfers from that node ended. The bound leaves room for what
// an upstream that honours the hold has under way when it arrives (its own queue of 4 MiB and the
// socket buffers of the link), so only one that ignores it reaches the bound. Every other frame
// relayed to a client (an answer, an end) meets the same bound: one that would take the client
// past it ends its request with a short frame of this node's own instead.
constexpr size_t kRelayHoldHigh = 4u << 20;
constexpr size_t kRelayHoldLow = 1u << 20;
constexpr size_t kRelayHardBound = 32u << 20;
constexpr uint64_t kRelayHoldMaxMs = 10000;

template <class T>
T* Alloc()
{
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// A record's text field: zero-filled, then the text up to the field's size (the source may lack its
// NUL within that size).
inline void FillText(char* dst, size_t size, const char* src)
{
    std::memset(dst, 0, size);
    if (src)
        std::memcpy(dst, src, strnlen(src, size - 1));
}
template <size_t N>
void FillText(char (&dst)[N], const char* src) { FillText(dst, N, src); }

// The request records this side fills: the device's key, its stream and channel, and what the
// kind of request adds (a path, a control's value).
inline XrRequest MakeRequest(const char* key, int stream, int channel)
{
    XrRequest q{};
    FillText(q.szDevKey, key);
    q.nStream = stream;
    q.nChannel = channel;
    return q;
}
inline XrControlRequest MakeControl(const char* key, int stream, int channel, int value, const char* path)
{
    XrControlRequest q{};
    FillText(q.szDevKey, key);
    q.nStream = stream;
    q.nChannel = channel;
    q.nValue = value;
    FillText(q.szPath, path);
    return q;
}
inline XrByDateRequest MakeByDate(const char* key, int channel)
{
    XrByDateRequest q{};
    FillText(q.szDevKey, key);
    q.nChannel = channel;
    return q;
}

// The failure answer (result 1) of a request that waits for one answer, under the request's
// number, from the request's own payload (checked when it came): a SEARCH_ANSWER for a
// SEARCH_REQ, a DAYMAP_ANSWER for a DAYMAP_REQ; empty for other requests (a preset list has no
// failure answer).
std::string FailedAnswer(uint16_t requestType, const std::string& request, uint32_t seq);

// Dotted text of an IPv4 address in network order.
std::string AddrText(uint32_t addrNetOrder);
// Checks of one address are spaced by this after that many failures.
uint64_t ThrottleMs(int failures);

} // namespace xri

// ---- Inner records ----

struct CXrLibrary::SrvConn {
    // Greeted: waits for the login; Waiting: the login waits for its turn to be checked (failed
    // logins from its address); Checking: the main window checks it; Refusing: the refusal goes
    // out after a pause; Ready: logged in.
    enum State { kGreeted, kWaiting, kChecking, kRefusing, kReady };
    uint64_t id = 0;
    std::shared_ptr<CFrameConn> conn;
    State state = kGreeted;
    bool gone = false;   // its connection ended; the close is on its way through the loop
    uint32_t peerAddr = 0;   // network order
    unsigned char serverNonce[xrw::kNonceSize]{};
    unsigned char clientNonce[xrw::kNonceSize]{};
    std::string user;
    std::string proof;
    uint64_t greeted = 0;
    uint64_t lastRecv = 0;
    uint64_t lastSend = 0;
    uint64_t timer = 0;
    int32_t refusal = 0;
    Backlog backlog = std::make_shared<std::atomic<size_t>>(0);
};

struct CXrLibrary::AddrRecord {
    int failures = 0;
    uint64_t lastFail = 0;
    uint64_t nextCheck = 0;   // no check of this address starts before this time
};

struct CXrLibrary::Session {
    uint64_t connId = 0;
    uint32_t seq = 0;
    uint16_t kind = 0;        // the frame type that opened it
    int forwardId = 0;
    std::string key;
    int stream = 0;
    int channel = 0;
    std::string path;
    uint64_t opened = 0;
    std::string request;     // a search's or a day map's payload, for its failure answer
    Backlog backlog;
    bool held = false;       // its client asked to hold it (FLOW)
    bool stopping = false;   // its client asked to stop it: nothing more is sent on it
};

struct CXrLibrary::Reader {
    uint64_t connId = 0;
    bool waitKey = true;
    std::shared_ptr<const std::string> answer;   // sent before any frame
    std::deque<std::shared_ptr<const std::string>> queue;
    size_t bytes = 0;
};

struct CXrLibrary::Forward {
    int id = 0;
    long upstream = 0;   // the node it is relayed from, 0 for this client's own channels
    ChanKey key;
    int session = 0;
    int value = 0;
    std::shared_ptr<const std::string> answer;   // null until the first answer
    std::vector<Reader> readers;
};

struct CXrLibrary::Node {
    enum State { kConnecting, kHelloWait, kLoginSent, kReady };
    long id = 0;
    std::shared_ptr<CFrameConn> conn;   // client loop only
    std::atomic<State> state{kConnecting};
    std::string address;
    int port = 0;
    uint32_t peerAddr = 0;
    std::string user;
    std::string digest;   // until the login is done
    unsigned char serverNonce[xrw::kNonceSize]{};
    unsigned char clientNonce[xrw::kNonceSize]{};
    uint64_t lastRecv = 0;
    uint64_t lastSend = 0;
    std::map<uint32_t, ChanKey> forwards;   // client loop only
    // Client loop only: while set, the link is not read until this client's backlog drains.
    Backlog heldFor;
    uint64_t heldSince = 0;
    std::atomic<uint32_t> nextSeq{1};
    std::atomic<uint64_t> heartbeats{0};
    std::atomic<uint64_t> skipped{0};
    std::atomic<uint64_t> holds{0};
    std::atomic<uint64_t> flowHolds{0};
    std::atomic<uint64_t> stale{0};
    std::mutex mu;
    std::condition_variable cv;
    int loginResult = -1;   // 0 logged in, 1 failed
};

struct CXrLibrary::Route {
    uint64_t connId = 0;   // the downstream client
    uint32_t seq = 0;      // its request's number
    uint16_t type = 0;
    std::string key;
    int stream = 0;
    int channel = 0;
    std::string path;
    uint64_t opened = 0;
    std::string request;   // a search's or a day map's payload, for its failure answer
    Backlog backlog;       // the downstream client's unsent bytes
    bool held = false;     // the upstream node was asked to hold it
    bool answered = false; // a replay's or a download's accepted answer went down
};

struct CXrLibrary::OwnSearch {
    int number = 0;        // what XR_InviteReplaySearch gave its caller
    uint64_t sent = 0;
    std::string key;
    int stream = 0;
    int channel = 0;
    int page = 0;
};

struct CXrLibrary::RealDataReg {
    RelayRealDataCallbackFn fn = nullptr;
    void* ctx = nullptr;
    int running = 0;
};

template <class Fn>
std::pair<Fn, void*> CXrLibrary::CallbackOf(const Fn& fn, void* const& ctx)
{
    std::lock_guard<std::mutex> lock(m_cbSetMu);
    return {fn, ctx};
}
