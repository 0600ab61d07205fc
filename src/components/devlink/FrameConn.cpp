/*
 * Wraps one non-blocking TCP socket registered with a CNetLoop. Connect or Adopt builds the object
 * inside a shared_ptr and registers it. OnEvents turns epoll readiness into frames for onFrame,
 * and Send appends to an output buffer that FlushOut drains as far as the socket allows. The epoll
 * interest follows the state: EPOLLOUT while connecting or while bytes are pending, and EPOLLIN
 * with EPOLLRDHUP unless reading is paused. Fail closes and reports through onClosed, while Close
 * ends quietly. A callback may close the connection or drop its last owner, so code re-checks m_fd
 * after each callback and holds a shared_ptr to itself.
 */
#include "components/devlink/FrameConn.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

CFrameConn::CFrameConn(CNetLoop& loop, int fd, bool connecting, Callbacks cb, uint32_t magic)
    : m_loop(loop), m_fd(fd), m_connecting(connecting), m_cb(std::move(cb)), m_reader(magic)
{
}

CFrameConn::~CFrameConn()
{
    if (m_fd >= 0) {
        // The descriptor leaves epoll only when it was registered and the destructor runs on the
        // loop thread; otherwise it is only closed.
        if (m_registered && m_loop.InLoop())
            m_loop.Remove(m_fd);
        ::close(m_fd);
    }
}

std::shared_ptr<CFrameConn> CFrameConn::Connect(CNetLoop& loop, const std::string& address, int port, Callbacks cb,
                                                uint32_t magic)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // Only dotted IPv4 text and ports 1..65535 pass; a host name makes inet_pton fail, so Connect
    // returns null.
    if (port <= 0 || port > 65535 || inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        return nullptr;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // EINPROGRESS is the usual result of a non-blocking connect; any other error means the attempt
    // already failed.
    if (r != 0 && errno != EINPROGRESS) {
        // Refused at once (loopback): report it through the loop like any other failure.
        std::shared_ptr<CFrameConn> c(new CFrameConn(loop, fd, true, std::move(cb), magic));
        std::weak_ptr<CFrameConn> w = c;
        // The failure is posted, not reported here, so the caller holds the returned pointer
        // before onClosed runs. The weak pointer makes the task do nothing if the caller dropped
        // the connection first.
        loop.Post([w] {
            if (auto s = w.lock())
                s->Fail("connection refused");
        });
        return c;
    }
    std::shared_ptr<CFrameConn> c(new CFrameConn(loop, fd, true, std::move(cb), magic));
    if (!c->Register())
        return nullptr;
    return c;
}

std::shared_ptr<CFrameConn> CFrameConn::Adopt(CNetLoop& loop, int fd, Callbacks cb, uint32_t magic)
{
    int flags = fcntl(fd, F_GETFL, 0);
    // The read and write loops stop on EAGAIN, so an adopted socket must be non-blocking like one
    // made by Connect.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::shared_ptr<CFrameConn> c(new CFrameConn(loop, fd, false, std::move(cb), magic));
    if (!c->Register())
        return nullptr;
    return c;
}

bool CFrameConn::Register()
{
    // The handler holds only a weak pointer, so the loop's handler map does not keep the
    // connection alive. weak_from_this needs the object already owned by a shared_ptr, which is
    // why registration follows construction.
    std::weak_ptr<CFrameConn> w = weak_from_this();
    // m_wantOut mirrors the EPOLLOUT bit given to the loop, so UpdateInterest calls Modify only
    // when that bit has to change.
    m_wantOut = m_connecting;
    m_registered = m_loop.Add(m_fd, static_cast<uint32_t>(EPOLLIN | EPOLLRDHUP) | (m_connecting ? static_cast<uint32_t>(EPOLLOUT) : 0u), [w](uint32_t ev) {
        if (auto s = w.lock())
            s->OnEvents(ev);
    });
    return m_registered;
}

void CFrameConn::Close()
{
    if (m_fd < 0)
        return;
    if (m_registered)
        m_loop.Remove(m_fd);
    m_registered = false;
    ::close(m_fd);
    m_fd = -1;
}

void CFrameConn::Fail(const char* why)
{
    if (m_fd < 0)
        return;
    Close();
    // Close has already removed the handler, so this local owner keeps the object alive through
    // onClosed.
    auto keep = shared_from_this();   // the callback may drop the last owner
    if (m_cb.onClosed)
        m_cb.onClosed(why);
}

bool CFrameConn::Send(std::string frame)
{
    if (m_fd < 0 || frame.empty())
        return false;
    // Once everything queued has been sent, the buffer restarts at zero instead of growing behind
    // a moving offset.
    if (m_outPos == m_out.size()) {
        m_out.clear();
        m_outPos = 0;
    }
    m_out.append(frame);
    // While connecting, bytes only queue; OnEvents flushes them once the connection completes.
    if (!m_connecting)
        FlushOut();
    return true;
}

void CFrameConn::FlushOut()
{
    while (m_fd >= 0 && m_outPos < m_out.size()) {
        ssize_t n = ::send(m_fd, m_out.data() + m_outPos, m_out.size() - m_outPos, MSG_NOSIGNAL);
        if (n > 0) {
            m_outPos += static_cast<size_t>(n);
            continue;
        }
        // The kernel buffer is full: the rest stays queued and EPOLLOUT, set by UpdateInterest,
        // resumes the flush.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n < 0 && errno == EINTR)
            continue;
        Fail("send failed");
        return;
    }
    if (m_fd < 0)
        return;
    if (m_outPos == m_out.size()) {
        m_out.clear();
        m_outPos = 0;
    } else if (m_outPos > (1u << 20)) {
        m_out.erase(0, m_outPos);
        m_outPos = 0;
    }
    UpdateInterest();
}

uint32_t CFrameConn::Interest() const
{
    return (m_readPaused ? 0u : static_cast<uint32_t>(EPOLLIN | EPOLLRDHUP)) | (m_wantOut ? static_cast<uint32_t>(EPOLLOUT) : 0u);
}

void CFrameConn::UpdateInterest()
{
    // Write interest is wanted while the connect is pending or while any byte waits to be sent.
    bool want = m_connecting || Pending() > 0;
    if (want != m_wantOut && m_registered) {
        m_wantOut = want;
        m_loop.Modify(m_fd, Interest());
    }
}

void CFrameConn::PauseReading(bool paused)
{
    if (paused == m_readPaused)
        return;
    m_readPaused = paused;
    if (m_registered)
        m_loop.Modify(m_fd, Interest());
}

void CFrameConn::OnEvents(uint32_t events)
{
    auto keep = shared_from_this();
    if (m_connecting) {
        if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
            int err = 0;
            socklen_t len = sizeof err;
            // SO_ERROR holds the outcome of the non-blocking connect; zero means it succeeded.
            getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                Fail(err == ECONNREFUSED ? "connection refused" : "connect failed");
                return;
            }
            m_connecting = false;
            if (m_cb.onConnected)
                m_cb.onConnected();
            // onConnected may have closed the connection.
            if (m_fd < 0)
                return;
            FlushOut();
        }
        return;
    }
    if (events & EPOLLIN) {
        char buf[65536];
        // At most 16 reads of 64 KiB are taken per event, so one busy socket cannot starve the
        // others. Registration is level-triggered, so unread data raises the event again.
        for (int rounds = 0; rounds < 16 && m_fd >= 0 && !m_readPaused; ++rounds) {
            ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n > 0) {
                m_reader.Feed(buf, static_cast<size_t>(n));
                qvdp::FrameHeader h;
                std::string payload;
                for (;;) {
                    auto r = m_reader.Next(h, payload);
                    if (r == qvdp::FrameReader::NEED_MORE)
                        break;
                    if (r == qvdp::FrameReader::BAD) {
                        Fail("malformed frame header");
                        return;
                    }
                    if (m_cb.onFrame)
                        m_cb.onFrame(h, payload);
                    if (m_fd < 0)
                        return;
                }
                // A short read suggests the socket is drained; stopping here saves a recv that
                // would only return EAGAIN.
                if (static_cast<size_t>(n) < sizeof buf)
                    break;
                continue;
            }
            if (n == 0) {
                Fail("closed by peer");
                return;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            if (errno == EINTR)
                continue;
            Fail("receive failed");
            return;
        }
    } else if (events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) {
        // Error or hang-up without readable data; when EPOLLIN is set, the read loop finds the end
        // itself through recv.
        Fail("closed by peer");
        return;
    }
    if (m_fd >= 0 && (events & EPOLLOUT)) {
        size_t before = Pending();
        FlushOut();
        // onDrained fires only when the queue crosses kLowMark downwards: 300 KiB pending before
        // and 100 KiB after fires it, while 200 KiB before never does.
        if (m_fd >= 0 && before >= kLowMark && Pending() < kLowMark && m_cb.onDrained)
            m_cb.onDrained();
    }
}
