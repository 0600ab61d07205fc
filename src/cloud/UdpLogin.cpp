/*
 * Runs one alarm-server session on the CUdpLogin thread. It resolves the server, connects a UDP
 * socket and sends the login. It then polls the socket and a wake eventfd until a stop, an error
 * or too long a silence. OnRecv stores the session id from the login acknowledgement, refreshes
 * the heard time on keep-alive answers and forwards device notifications to the message window.
 * Stop writes to the eventfd so a sleeping poll returns at once. Run closes the socket under
 * m_sockMutex, which Logout's Send also takes, and posts WM_CLOUD_LINK_LOST unless the session was
 * stopped.
 */
#include "cloud/UdpLogin.h"

#include "app/Log.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Datagram sizes. The login is the 16-byte header, 32 bytes of user and 32 of password (80). The
// keep-alive is the header and an 8-byte session id (24). The logout is the login plus the session
// id (88).
constexpr size_t kLoginSize = 80;
constexpr size_t kLoginAckMin = 160;
constexpr size_t kKeepAliveSize = 24;
constexpr size_t kLogoutSize = 88;
constexpr size_t kRecvSize = 1500;

ChsHeader Header(uint16_t type, size_t size)
{
    ChsHeader h{};
    std::memcpy(h.szMagic, "zwkq", 4);
    // The body length excludes the header: 80 - 16 = 64 for the login.
    h.dwBodyLen = static_cast<uint32_t>(size - sizeof(ChsHeader));
    h.wHeadLen = sizeof(ChsHeader);
    h.wType = type;
    return h;
}

template <class T>
T Read(const uint8_t* p)
{
    // memcpy reads values of packed, possibly unaligned fields out of the byte buffer.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

CUdpLogin::CUdpLogin(const char* szUser, const char* szPassword, const char* szServer, uint16_t nPort) : m_nPort(nPort)
{
    CopyText(m_szUser, szUser);
    CopyText(m_szPassword, szPassword);
    CopyText(m_szServer, szServer);
    // If eventfd fails the descriptor stays -1. Stop then skips the write, and poll ignores a
    // negative descriptor.
    m_nWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CUdpLogin::~CUdpLogin()
{
    Stop();
    if (m_nWakeFd >= 0)
        close(m_nWakeFd);
}

void CUdpLogin::Stop()
{
    // The flag is cleared before the wake, so the loop returns 0 after poll and Run posts nothing.
    m_bRunning = 0;
    if (m_nWakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(m_nWakeFd, &one, sizeof one);
    }
    Join();
}

void CUdpLogin::Post(UINT msg, WPARAM wParam, LPARAM lParam, MsgRecord lRec)
{
    if (!PostMessage(m_hMsgWnd.load(), msg, wParam, lParam, {}, lRec))
        WriteLog(6, "UdpLogin: no window takes message %u", msg);
}

void CUdpLogin::Send(const void* data, size_t len)
{
    std::lock_guard<std::mutex> lk(m_sockMutex);
    if (m_nSocket >= 0 && send(m_nSocket, data, len, MSG_NOSIGNAL) < 0)
        WriteLog(6, "UdpLogin: send failed, errno=%d", errno);
}

void CUdpLogin::Logout()
{
    // The exchange sends the logout at most once per session id, even when called twice.
    const uint64_t session = m_nSessionId.exchange(0);
    if (session == 0)
        return;
    uint8_t msg[kLogoutSize] = {};
    const ChsHeader h = Header(CHSMSG_LOGOUT, kLogoutSize);
    std::memcpy(msg, &h, sizeof h);
    // Only the first 32 bytes of each 64-byte field go out.
    std::memcpy(msg + 16, m_szUser, 32);
    std::memcpy(msg + 48, m_szPassword, 32);
    std::memcpy(msg + 80, &session, 8);
    Send(msg, sizeof msg);
    WriteLog(6, "UdpLogin: logout sent");
}

uint32_t CUdpLogin::Run()
{
    const int status = SessionLoop();
    {
        std::lock_guard<std::mutex> lk(m_sockMutex);
        if (m_nSocket >= 0)
            close(m_nSocket);
        m_nSocket = -1;
    }
    // A stopped session ends quietly. Only an end the session reached on its own, with a nonzero
    // status, is posted.
    if (status != 0 && m_bRunning) {
        WriteLog(6, "UdpLogin: session ended, status=%d", status);
        Post(WM_CLOUD_LINK_LOST, static_cast<WPARAM>(status), 0);
    }
    return static_cast<uint32_t>(status);
}

int CUdpLogin::SessionLoop()
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(m_szServer, nullptr, &hints, &found) != 0 || !found) {
        WriteLog(6, "UdpLogin: cannot resolve %s", m_szServer);
        return CLOUD_LINK_RESOLVE;
    }
    // Only the first IPv4 address found is used.
    sockaddr_in server = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    freeaddrinfo(found);
    server.sin_port = htons(m_nPort);
    {
        std::lock_guard<std::mutex> lk(m_sockMutex);
        m_nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Connected to the server: the system drops datagrams of any other sender.
        if (m_nSocket < 0 || connect(m_nSocket, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
            WriteLog(6, "UdpLogin: no socket, errno=%d", errno);
            return CLOUD_LINK_SOCKET;
        }
    }

    // These are reset before the login, so keep-alives wait for a new acknowledgement.
    m_nSessionId = 0;
    m_bAccepted = false;
    uint8_t login[kLoginSize] = {};
    const ChsHeader h = Header(CHSMSG_LOGIN, kLoginSize);
    std::memcpy(login, &h, sizeof h);
    std::memcpy(login + 16, m_szUser, 32);
    std::memcpy(login + 48, m_szPassword, 32);
    Send(login, sizeof login);
    // The silence clock starts at the login: with no keep-alive answer for 22 s the session ends
    // as silent, accepted or not.
    m_nLastKeepAlive = Clock::NowMs();
    m_nLastHeard = m_nLastKeepAlive;
    WriteLog(6, "UdpLogin: login sent to %s:%u", m_szServer, m_nPort);

    uint8_t buf[kRecvSize];
    for (;;) {
        if (!m_bRunning)
            return 0;
        // Sleep until a datagram, a stop, the next keep-alive or the end of the silence.
        uint64_t now = Clock::NowMs();
        // Example: heard at 1000 and last keep-alive at 5000 give a due time of min(23000, 12000)
        // = 12000. With no session, only the silence deadline counts.
        uint64_t due = m_nLastHeard.load() + kSilenceMs;
        if (m_nSessionId.load() != 0)
            due = std::min(due, m_nLastKeepAlive + kKeepAliveMs);
        int64_t wait = due > now ? static_cast<int64_t>(due - now) : 0;
        // The manual clock of the tests moves without waking anyone: look at it often.
        if (Clock::IsManual())
            wait = std::min<int64_t>(wait, 10);
        pollfd p[2] = {{m_nSocket, POLLIN, 0}, {m_nWakeFd, POLLIN, 0}};
        const int ready = poll(p, 2, static_cast<int>(wait));
        // EINTR is not an error; the loop simply goes round again.
        if (ready < 0 && errno != EINTR) {
            WriteLog(6, "UdpLogin: wait failed, errno=%d", errno);
            return CLOUD_LINK_WAIT;
        }
        if (!m_bRunning)
            return 0;
        // POLLERR also leads to recv, so an error queued on the connected socket, such as a
        // refused port, ends the session as CLOUD_LINK_RECV.
        if (ready > 0 && (p[0].revents & (POLLIN | POLLERR))) {
            const ssize_t n = recv(m_nSocket, buf, sizeof buf, 0);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                WriteLog(6, "UdpLogin: receive failed, errno=%d", errno);
                return CLOUD_LINK_RECV;
            }
            if (n > 0)
                OnRecv(buf, static_cast<int>(n));
        }
        now = Clock::NowMs();
        // The keep-alive check runs after every wake, whether or not a datagram came.
        if (m_nSessionId.load() != 0 && now - m_nLastKeepAlive >= kKeepAliveMs) {
            uint8_t ka[kKeepAliveSize] = {};
            const ChsHeader kh = Header(CHSMSG_KEEPALIVE, kKeepAliveSize);
            std::memcpy(ka, &kh, sizeof kh);
            const uint64_t session = m_nSessionId.load();
            std::memcpy(ka + 16, &session, 8);
            Send(ka, sizeof ka);
            m_nLastKeepAlive = now;
        }
        // Only keep-alive answers move m_nLastHeard; acknowledgements of login and notifications
        // do not.
        if (now - m_nLastHeard.load() >= kSilenceMs)
            return CLOUD_LINK_SILENT;
    }
}

void CUdpLogin::OnRecv(const uint8_t* data, int len)
{
    // A message of the alarm server: its magic, a header of 16 bytes and a body that is there.
    if (len < static_cast<int>(sizeof(ChsHeader)))
        return;
    const ChsHeader h = Read<ChsHeader>(data);
    if (std::memcmp(h.szMagic, "zwkq", 4) != 0 || h.wHeadLen != sizeof(ChsHeader) ||
        h.dwBodyLen > static_cast<uint32_t>(len) - sizeof(ChsHeader)) {
        WriteLog(6, "UdpLogin: datagram of %d bytes ignored, not a message", len);
        return;
    }
    if (h.wType == CHSMSG_LOGIN_ACK) {
        // A short acknowledgement is ignored. The session then ends when the silence deadline
        // passes.
        if (len < static_cast<int>(kLoginAckMin))
            return;
        const int32_t result = Read<int32_t>(data + 16);
        // A refusal is posted but the loop keeps running. m_bAccepted stays false, so the session
        // later ends as silent.
        if (result != 0) {
            WriteLog(6, "UdpLogin: login refused, result=%d", result);
            Post(WM_CLOUD_LINK_LOST, CLOUD_LINK_REFUSED, 0);
            return;
        }
        m_nSessionId = Read<uint64_t>(data + 24);
        m_bAccepted = true;
        WriteLog(6, "UdpLogin: login accepted");
        return;
    }
    // Acknowledgements and notifications count only in a session the server accepted.
    if (!m_bAccepted)
        return;
    if (h.wType == CHSMSG_KEEPALIVE_ACK) {
        m_nLastHeard = Clock::NowMs();
    } else if (h.wType == CHSMSG_DEVALARM_NOTIFY) {
        WriteLog(6, "UdpLogin: recv CHSMSG_DEVALARM_NOTIFY message.");
        if (len < static_cast<int>(sizeof(CHS_DevAlarmNotify))) {
            WriteLog(6, "UdpLogin: recv CHSMSG_DEVALARM_NOTIFY message error, nBufLen < sizeof(CHS_DevAlarmNotify)");
            return;
        }
        // Exactly 1232 bytes are copied; the bytes of a longer datagram past that are dropped. The
        // posted message owns the copy.
        auto* copy = new CHS_DevAlarmNotify;
        std::memcpy(copy, data, sizeof *copy);
        Post(WM_CLOUD_NOTIFY, 2, reinterpret_cast<LPARAM>(copy), OwnNew(copy));
    }
}
