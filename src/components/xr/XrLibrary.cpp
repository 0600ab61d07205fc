// The relay library's parts that both roles use: the login check the main window answers, the
// instance's life, the callbacks, the message window and the tick. The server role is in
// XrLibraryServer*.cpp, the client of upstream nodes in XrLibraryClient*.cpp, and what passes
// between the two (requests relayed to upstream nodes) in XrLibraryRelay.cpp.
#include "components/xr/XrLibraryInner.h"

#include "app/Log.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "platform/Wnd.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cctype>

namespace xri {

// Formats a network-order IPv4 address as dotted text; if inet_ntop fails, the zeroed buffer
// yields an empty string.
std::string AddrText(uint32_t addrNetOrder)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = addrNetOrder;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Gives the wait in milliseconds after a run of failures. The first kFreeFailures failures cost
// nothing, and each one after that doubles kThrottleBaseMs up to kThrottleMaxMs: kFreeFailures + 1
// gives the base, and kFreeFailures + 3 gives four times the base.
uint64_t ThrottleMs(int failures)
{
    if (failures <= kFreeFailures)
        return 0;
    int doublings = failures - kFreeFailures - 1;
    // Returning the cap once five doublings are reached keeps the shift small for any failure
    // count.
    if (doublings >= 5)
        return kThrottleMaxMs;
    return std::min<uint64_t>(kThrottleBaseMs << doublings, kThrottleMaxMs);
}

} // namespace xri

using namespace xri;

// ---- Login checks ----

struct XrLoginCheck::State {
    // Weak, so a check the handler keeps longer than the library lives does not keep the library
    // alive. Reply then reaches nobody.
    std::weak_ptr<CXrLibrary> lib;
    uint64_t connId = 0;
    std::string user;
    unsigned char serverNonce[xrw::kNonceSize]{};
    unsigned char clientNonce[xrw::kNonceSize]{};
    std::string proof;
    std::mutex mu;
    // Left empty unless Verify succeeded, and an empty value makes Reply refuse.
    std::string verified;   // the digest that matched the proof
    bool replied = false;
};

XrLoginCheck::XrLoginCheck(std::shared_ptr<State> state) : m_state(std::move(state)) {}

// Reply returns at once when an answer was already given, so this only refuses checks that were
// never answered.
XrLoginCheck::~XrLoginCheck()
{
    // A check dropped without a reply refuses.
    Reply(1);
}

const char* XrLoginCheck::User() const { return m_state ? m_state->user.c_str() : ""; }

bool XrLoginCheck::Verify(const char* szDigestHex) const
{
    if (!m_state || !szDigestHex || !*szDigestHex)
        return false;
    // Recomputes the proof from the candidate digest, both nonces and the user, and compares it
    // with what the client sent.
    std::string expect = xrw::ClientProof(szDigestHex, m_state->serverNonce, m_state->clientNonce, m_state->user);
    if (!qvdp::DigestEqual(expect, m_state->proof))
        return false;
    std::lock_guard<std::mutex> lock(m_state->mu);
    // Stored in upper case, so a digest given in either case is kept in one form.
    m_state->verified = AsciiUpper(szDigestHex);
    return true;
}

// Only the first call counts, whether it comes from the handler or the destructor. The mutex
// guards replied and verified against Verify running on another thread.
void XrLoginCheck::Reply(int nResult)
{
    if (!m_state)
        return;
    std::string digest;
    {
        std::lock_guard<std::mutex> lock(m_state->mu);
        if (m_state->replied)
            return;
        m_state->replied = true;
        digest = m_state->verified;
    }
    // Accepted only when the handler said so and the client proved a digest the handler named.
    bool accepted = nResult == 0 && !digest.empty();
    if (auto lib = m_state->lib.lock())
        lib->OnLoginReply(m_state->connId, accepted, digest);
}


// ---- Life ----

std::shared_ptr<CXrLibrary> CXrLibrary::Create() { return std::shared_ptr<CXrLibrary>(new CXrLibrary()); }

CXrLibrary::CXrLibrary() = default;

CXrLibrary::~CXrLibrary() { Shutdown(); }

// Stops the server first. On the client loop, it cancels the tick, swaps the nodes out under
// m_cliMu so the lock is held only briefly, closes each connection and finishes any pending login
// as refused. The loop is then moved out under its mutex and destroyed after that mutex is
// released.
void CXrLibrary::Shutdown()
{
    StopXR();
    CNetLoop* loop;
    {
        std::lock_guard<std::mutex> lock(m_cliLoopMu);
        loop = m_cliLoop.get();
    }
    if (!loop)
        return;
    loop->Invoke([this, loop] {
        loop->CancelTimer(m_cliTimer);
        std::map<long, std::shared_ptr<Node>> nodes;
        {
            std::lock_guard<std::mutex> lock(m_cliMu);
            nodes.swap(m_nodes);
        }
        for (auto& [id, n] : nodes) {
            if (n->conn)
                n->conn->Close();
            n->conn.reset();
            n->heldFor.reset();
            FinishLogin(*n, 1);
        }
        m_heldNodes = 0;
    });
    std::unique_ptr<CNetLoop> dead;
    {
        std::lock_guard<std::mutex> lock(m_cliLoopMu);
        dead = std::move(m_cliLoop);
    }
    dead.reset();
}

void CXrLibrary::SetNodeMac(const char* szMac)
{
    std::lock_guard<std::mutex> lock(m_cbSetMu);
    // Reads at most kMaxMac characters, so an unterminated buffer is not overrun.
    m_nodeMac = szMac ? std::string(szMac, strnlen(szMac, xrw::kMaxMac)) : std::string();
}

void CXrLibrary::SetGetUserIdCallback(RelayGetUserIdCallbackFn fn, void* ctx)
{
    std::lock_guard<std::mutex> lock(m_cbSetMu);
    m_getUserId = fn;
    m_getUserIdCtx = ctx;
}

void CXrLibrary::SetRealReplayCallback(RelayRealReplayCallbackFn fn, void* ctx)
{
    std::lock_guard<std::mutex> lock(m_cbSetMu);
    m_replayCb = fn;
    m_replayCtx = ctx;
}

void CXrLibrary::SetReplayByDateCallback(RelayReplayByDateCallbackFn fn, void* ctx)
{
    std::lock_guard<std::mutex> lock(m_cbSetMu);
    m_byDateCb = fn;
    m_byDateCtx = ctx;
}

void CXrLibrary::SetDownloadRealDataCallback(RelayDownloadDataCallbackFn fn, void* ctx)
{
    std::lock_guard<std::mutex> lock(m_cbSetMu);
    m_dloadCb = fn;
    m_dloadCtx = ctx;
}

// Posting hands both records to the message. When there is no window, they are freed here instead,
// and false is returned.
bool CXrLibrary::Post(UINT msg, void* w, MsgRecord wRec, LPARAM l, MsgRecord lRec)
{
    HWND h = m_hWnd.load();
    if (!h) {
        wRec.Free();
        lRec.Free();
        return false;
    }
    return ::PostMessage(h, msg, reinterpret_cast<WPARAM>(w), l, wRec, lRec) != 0;
}

// Rejects a null key and any key with no NUL in its first kXrKeyLen characters.
bool CXrLibrary::KeyOk(const char* szDevKey, const char* what)
{
    if (szDevKey && strnlen(szDevKey, kXrKeyLen) < static_cast<size_t>(kXrKeyLen))
        return true;
    WriteLog(3, "%s: key refused (missing or %d characters or more)", what, kXrKeyLen);
    return false;
}

// Each firing runs the tick and then re-arms it, replacing timer with the new id so CancelTimer
// reaches the live one. Loop and timer are captured by reference and must outlive the timers.
void CXrLibrary::ArmTick(CNetLoop& loop, uint64_t& timer, std::function<void()> tick)
{
    timer = loop.AddTimer(kTickMs, [this, &loop, &timer, tick] {
        tick();
        ArmTick(loop, timer, tick);
    });
}
