// The relay server's places for connections that have not logged in, against addresses that
// hammer it with wrong logins: one address keeps at most a few of them, and a login that waits for
// its address's turn or for its refusal holds none that another address needs, so a client from
// elsewhere is let in and logs in every time. Sockets that reconnect as fast as they are turned
// away, from several threads, keep the server's accepting busy without end: its other connections
// still have their turn. Wrong logins whose clients reset before the refusal are paced like the
// others.
#include "xr_fixture.h"

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Connections of one address before their login that the server keeps, and the places it has for
// all addresses together.
constexpr int kPerAddress = 4;
constexpr int kPlaces = 32;

// Wrong logins from some loopback addresses, as fast as a few sockets for each address allow: each
// connection sends its LOGIN (a wrong proof) as soon as it is connected and waits for the server
// to answer or close it; one in eight resets itself once its greeting is in, in the middle of its
// login. A connection that ends is replaced at once.
class LoginHammer {
public:
    LoginHammer(int port, std::vector<std::string> from, int socketsEach)
        : m_port(port), m_from(std::move(from)), m_each(socketsEach)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~LoginHammer()
    {
        m_stop = true;
        m_thread.join();
    }
    uint64_t CutOff() const { return m_cut; }          // closed by the server before its login answer
    uint64_t Logins() const { return m_logins; }       // logins sent

private:
    struct Sock {
        int fd = -1;
        size_t from = 0;
        bool connected = false;
        bool greeted = false;
        bool resets = false;
        bool answered = false;
        qvdp::FrameReader reader{xrw::kMagic};
    };

    void Open(Sock& s)
    {
        s.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        int one = 1;
        // The port is picked at connect, by the whole address pair: thousands of short
        // connections from one address never run out of them.
        setsockopt(s.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, m_from[s.from].c_str(), &local.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(m_port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (bind(s.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            (::connect(s.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
            Close(s, false);
            return;
        }
        s.connected = s.greeted = s.answered = false;
        s.resets = ++m_opened % 8 == 0;
        s.reader = qvdp::FrameReader{xrw::kMagic};
    }
    void Close(Sock& s, bool reset)
    {
        if (reset) {
            linger l{1, 0};
            setsockopt(s.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(s.fd);
        s.fd = -1;
    }
    void SendLogin(Sock& s)
    {
        unsigned char nonce[xrw::kNonceSize];
        unsigned char proof[32];
        qvdp::RandomBytes(nonce, sizeof nonce);
        qvdp::RandomBytes(proof, sizeof proof);
        xrw::Writer w(xrw::LOGIN);
        // Named after its address, so the checks of each address can be told apart.
        w.U32(xrw::kMajor).U32(0).Str(m_from[s.from]).Raw(nonce, sizeof nonce).Raw(proof, sizeof proof);
        std::string frame = w.Finish();
        if (::send(s.fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size()))
            ++m_logins;
    }
    // Reads what came; false once the connection ended (closed here).
    bool Take(Sock& s)
    {
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            if (n <= 0) {
                if (!s.answered)
                    ++m_cut;
                Close(s, false);
                return false;
            }
            s.reader.Feed(buf, static_cast<size_t>(n));
            qvdp::FrameHeader h;
            std::string payload;
            while (s.reader.Next(h, payload) == qvdp::FrameReader::FRAME) {
                if (h.type == xrw::HELLO) {
                    s.greeted = true;
                    if (s.resets) {
                        Close(s, true);
                        return false;
                    }
                } else if (h.type == xrw::LOGIN_ANSWER) {
                    s.answered = true;
                }
            }
        }
    }
    void Run()
    {
        std::vector<std::unique_ptr<Sock>> socks;
        for (size_t a = 0; a < m_from.size(); ++a)
            for (int i = 0; i < m_each; ++i) {
                socks.push_back(std::make_unique<Sock>());
                socks.back()->from = a;
            }
        std::vector<pollfd> fds(socks.size());
        while (!m_stop) {
            for (size_t i = 0; i < socks.size(); ++i) {
                Sock& s = *socks[i];
                if (s.fd < 0)
                    Open(s);
                fds[i] = {s.fd, static_cast<short>(s.connected ? POLLIN : POLLOUT), 0};
            }
            if (poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            for (size_t i = 0; i < socks.size(); ++i) {
                Sock& s = *socks[i];
                if (s.fd < 0 || !fds[i].revents)
                    continue;
                if (!s.connected) {
                    int err = 0;
                    socklen_t len = sizeof err;
                    getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
                    if (err) {
                        Close(s, false);
                        continue;
                    }
                    s.connected = true;
                    SendLogin(s);
                    continue;
                }
                Take(s);
            }
        }
        for (auto& s : socks)
            if (s->fd >= 0)
                Close(*s, false);
    }

    const int m_port;
    const std::vector<std::string> m_from;
    const int m_each;
    uint64_t m_opened = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_cut{0}, m_logins{0};
    std::thread m_thread;
};

using XrLoginPlaces = XrPair;

TEST_F(XrLoginPlaces, AClientFromAnotherAddressLogsInWhileAddressesHammerWithWrongLogins)
{
    struct Case {
        const char* what;
        std::vector<std::string> from;
        int socketsEach;
        int threads;  // hammers side by side, the addresses shared out among them
        int holds;  // connections not logged in that the hammer can keep
        int most;   // connections not logged in, the client's own among them, at any time
    };
    std::vector<std::string> many;
    for (int i = 10; i < 26; ++i)
        many.push_back("127.0.0." + std::to_string(i));
    const Case cases[] = {
        {"one address", {"127.0.0.2"}, 48, 1, kPerAddress, kPerAddress + 1},
        {"sixteen addresses", many, 4, 1, kPlaces, kPlaces},
        {"sixteen addresses, many sockets each", many, 16, 4, kPlaces, kPlaces},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case on a fresh server: no failed logins remembered from the last.
        srv->StopXR();
        ASSERT_EQ(srv->StartXR("127.0.0.1", 0, 8, 8), 1);
        port = srv->ListenPort();
        int most = 0;
        auto note = [&] {
            most = std::max(most, srv->GetServerStats().unauthenticated);
        };
        srvWin.got.clear();
        std::vector<std::unique_ptr<LoginHammer>> hammers;
        for (int t = 0; t < c.threads; ++t) {
            std::vector<std::string> part;
            for (size_t a = t; a < c.from.size(); a += c.threads)
                part.push_back(c.from[a]);
            hammers.push_back(std::make_unique<LoginHammer>(port, part, c.socketsEach));
        }
        auto logins = [&] {
            uint64_t n = 0;
            for (auto& h : hammers)
                n += h->Logins();
            return n;
        };
        auto cut = [&] {
            uint64_t n = 0;
            for (auto& h : hammers)
                n += h->CutOff();
            return n;
        };
        // The hammer is under way: it holds what it can, and each address had the three logins
        // checked that start its pacing (its later ones wait for their turn or are refused
        // unchecked, so few of its logins are checked at a time).
        auto paced = [&] {
            for (const std::string& from : c.from) {
                int checks = 0;
                for (const XrGot& g : srvWin.got)
                    checks += g.msg == WM_XR_CHECK_LOGIN && g.text == from;
                if (checks < 3)
                    return false;
            }
            return true;
        };
        ASSERT_TRUE(WaitFor([&] { note(); return most >= c.holds && paced(); }, 30000));
        const uint64_t loginsBefore = logins();
        for (int round = 0; round < 5; ++round) {
            auto login = std::async(std::launch::async, [this] {
                XrRawPeer client;
                if (!client.Connect(port, "127.0.0.3") || !client.LoginAsClient("admin", kDigest))
                    return -1;
                return static_cast<int>(client.LoginResult());
            });
            ASSERT_TRUE(WaitFor([&] {
                note();
                return login.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            }, 30000));
            EXPECT_EQ(login.get(), xrw::kLoginOk) << "round " << round;
            // The next round comes a while later, when other logins of the hammer are in their
            // pauses.
            WaitFor([&] { note(); return false; }, 400);
        }
        // It hammered all along, with more connections than it could keep.
        EXPECT_GT(logins(), loginsBefore);
        EXPECT_GT(cut(), 0u);
        EXPECT_LE(most, c.most);
    }
}

TEST_F(XrLoginPlaces, LoginsThatResetBeforeTheirRefusalArePacedAsFailures)
{
    Clock::SetManual(true);
    const char* wrong = "5F4DCC3B5AA765D61D8327DEB882CF98";
    // The main window keeps each check until the client that sent it has gone, then refuses it.
    std::vector<std::unique_ptr<XrLoginCheck>> kept;
    srvWin.MapMessage(WM_XR_CHECK_LOGIN, [&](WPARAM, LPARAM) {
        kept.emplace_back(static_cast<XrLoginCheck*>(srvWin.DetachWParamRecord()));
        return static_cast<LRESULT>(0);
    });
    // Ten wrong logins from one address, each reset once the server has taken it: held for a
    // check, waiting for its turn, or refused unchecked.
    for (int i = 0; i < 10; ++i) {
        const size_t checks = kept.size();
        const uint64_t throttled = srv->GetServerStats().throttledLogins;
        XrRawPeer p;
        ASSERT_TRUE(p.Connect(port, "127.0.0.2"));
        ASSERT_TRUE(p.LoginAsClient("admin", wrong));
        ASSERT_TRUE(WaitFor([&] { return kept.size() > checks || srv->GetServerStats().throttledLogins > throttled; }, 5000)) << i;
        p.Abort();
        ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().unauthenticated == 0; }, 5000)) << i;
        if (kept.size() > checks) {
            ASSERT_TRUE(kept.back()->Verify(wrong));
            kept.back()->Reply(1);
        }
    }
    // The first three were checked at once (the third failure starts the pacing); the others
    // waited for a turn that no time brought, or were refused unchecked.
    EXPECT_EQ(kept.size(), 3u);
    // Another address is not slowed.
    const size_t checks = kept.size();
    XrRawPeer other;
    ASSERT_TRUE(other.Connect(port, "127.0.0.3"));
    ASSERT_TRUE(other.LoginAsClient("admin", wrong));
    EXPECT_TRUE(WaitFor([&] { return kept.size() == checks + 1; }, 5000));
}

} // namespace
