// Shared pieces of the relay library tests: a message window that keeps a copy of every relay
// message it gets, a relay server and a node (two library instances) in one process on loopback,
// and a raw peer that speaks the protocol byte by byte.
#pragma once

#include "components/xr/XR.h"
#include "components/xr/XrLibrary.h"
#include "components/xr/XrWire.h"
#include "platform/Clock.h"
#include "platform/Wnd.h"
#include "support/QtWait.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// The operator's password "password" and its MD5 digest text.
inline const char* const kPassword = "password";
inline const char* const kDigest = "5F4DCC3B5AA765D61D8327DEB882CF99";

struct XrGot {
    XrGot(UINT m = 0, LPARAM lp = 0) : msg(m), l(lp) {}
    UINT msg;
    LPARAM l;
    std::vector<char> rec;   // a copy of the wParam record
    std::string text;        // the answer text, day map, preset list or login user
    std::vector<XrDeviceItem> items;
    AlarmInfoRecord alarm{};
    template <class T>
    T As() const
    {
        T t{};
        std::memcpy(&t, rec.data(), std::min(rec.size(), sizeof t));
        return t;
    }
};

class XrMsgWindow : public CWnd {
public:
    // The login rule of the main window: the operator's own user (any case) and digest.
    std::function<int(XrLoginCheck&)> checkLogin = [](XrLoginCheck& c) {
        std::string u = c.User();
        for (char& ch : u)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return u == "ADMIN" && c.Verify(kDigest) ? 0 : 1;
    };
    // Called after a message was recorded (the server side answers from here).
    std::function<void(const XrGot&)> onMessage;
    std::deque<XrGot> got;   // pointers to its elements stay valid

    XrMsgWindow()
    {
        const UINT plain[] = {WM_XR_NODE_DISCONNECTED, WM_XR_DEVICE_LIST_REQ, WM_XR_DEVICE_LIST_CHANGED, WM_XR_REQUEST_ENDED};
        for (UINT m : plain)
            Map(m, 0);
        const std::pair<UINT, size_t> records[] = {
            {WM_XR_DEVICE_STATE, sizeof(XrRequest)}, {WM_XR_VIDEO_REQ, sizeof(XrRequest)},
            {WM_XR_VIDEO_RSP, sizeof(XrVideoAnswer)}, {WM_XR_VIDEO_CLOSE, sizeof(XrRequest)},
            {WM_XR_REPLAY_SEARCH_REQ, sizeof(XrSearchRequest)}, {WM_XR_REPLAY_START_REQ, sizeof(XrRequest)},
            {WM_XR_REPLAY_START_RSP, sizeof(XrReplayAnswer)}, {WM_XR_REPLAY_CTRL, sizeof(XrControlRequest)},
            {WM_XR_REPLAY_SEEK, sizeof(XrControlRequest)}, {WM_XR_REPLAY_SPEED, sizeof(XrControlRequest)},
            {WM_XR_REPLAY_STOP, sizeof(XrRequest)}, {WM_XR_DLOAD_START_REQ, sizeof(XrRequest)},
            {WM_XR_DLOAD_START_RSP, sizeof(XrDloadAnswer)}, {WM_XR_DLOAD_STOP_REQ, sizeof(XrControlRequest)},
            {WM_XR_DLOAD_END, sizeof(XrRequest)}, {WM_XR_PTZ_DIRECTION, sizeof(XrRequest)},
            {WM_XR_PRESET_LIST_REQ, sizeof(XrRequest)}, {WM_XR_PTZ_PRESET, sizeof(XrRequest)},
            {WM_XR_PTZ_ADVANCE, sizeof(XrRequest)}, {WM_XR_REPLAY_SEARCH_BYDATE_REQ, sizeof(XrByDateRequest)},
            {WM_XR_REPLAY_BYDATE_START_REQ, sizeof(XrByDateRequest)}, {WM_XR_REPLAY_BYDATE_CTRL, sizeof(XrByDateRequest)},
            {WM_XR_REPLAY_BYDATE_SEEK, sizeof(XrByDateRequest)}, {WM_XR_REPLAY_BYDATE_SPEED, sizeof(XrByDateRequest)},
            {WM_XR_REPLAY_BYDATE_STOP, sizeof(XrByDateRequest)},
        };
        for (auto& [m, size] : records)
            Map(m, size);
        MapMessage(WM_XR_DEVICE_LIST_RSP, [this](WPARAM w, LPARAM l) {
            XrGot g(WM_XR_DEVICE_LIST_RSP, l);
            auto* a = reinterpret_cast<XrDeviceListAnswer*>(w);
            g.items.assign(a->pItems, a->pItems + a->nCount);
            return Keep(std::move(g));
        });
        MapMessage(WM_XR_ALARM_INFO, [this](WPARAM w, LPARAM l) {
            XrGot g(WM_XR_ALARM_INFO, 0);
            g.rec.assign(reinterpret_cast<char*>(w), reinterpret_cast<char*>(w) + sizeof(XrRequest));
            g.alarm = *reinterpret_cast<AlarmInfoRecord*>(l);
            return Keep(std::move(g));
        });
        MapMessage(WM_XR_REPLAY_SEARCH_RSP, [this](WPARAM w, LPARAM l) {
            XrGot g(WM_XR_REPLAY_SEARCH_RSP, l);
            auto* a = reinterpret_cast<XrSearchAnswer*>(w);
            g.rec.assign(reinterpret_cast<char*>(a), reinterpret_cast<char*>(a) + sizeof *a);
            g.text = a->pText ? a->pText : "";
            return Keep(std::move(g));
        });
        MapMessage(WM_XR_REPLAY_SEARCH_BYDATE_RSP, [this](WPARAM w, LPARAM l) {
            XrGot g(WM_XR_REPLAY_SEARCH_BYDATE_RSP, l);
            auto* a = reinterpret_cast<XrDayMapAnswer*>(w);
            g.rec.assign(reinterpret_cast<char*>(a), reinterpret_cast<char*>(a) + sizeof *a);
            g.text = a->pMap ? a->pMap : "";
            return Keep(std::move(g));
        });
        MapMessage(WM_XR_PRESET_LIST_RSP, [this](WPARAM w, LPARAM l) {
            XrGot g(WM_XR_PRESET_LIST_RSP, l);
            g.rec.assign(reinterpret_cast<char*>(w), reinterpret_cast<char*>(w) + sizeof(XrRequest));
            g.text = XrPresetListText(reinterpret_cast<XrRequest*>(w));
            return Keep(std::move(g));
        });
        MapMessage(WM_XR_CHECK_LOGIN, [this](WPARAM w, LPARAM) {
            auto* c = reinterpret_cast<XrLoginCheck*>(w);
            XrGot g(WM_XR_CHECK_LOGIN, 0);
            g.text = c->User();
            int r = checkLogin ? checkLogin(*c) : 1;
            if (r >= 0)
                c->Reply(r);
            Keep(std::move(g));
            return static_cast<LRESULT>(r);
        });
    }

    int Count(UINT msg) const
    {
        int n = 0;
        for (auto& g : got)
            n += g.msg == msg;
        return n;
    }
    // The n-th message of that kind (from 0); waits for it.
    const XrGot* Wait(UINT msg, int n = 0, int ms = 30000)
    {
        if (!WaitFor([&] { return Count(msg) > n; }, ms))
            return nullptr;
        for (auto& g : got)
            if (g.msg == msg && n-- == 0)
                return &g;
        return nullptr;
    }

private:
    void Map(UINT m, size_t size)
    {
        MapMessage(m, [this, m, size](WPARAM w, LPARAM l) {
            XrGot g(m, l);
            if (size)
                g.rec.assign(reinterpret_cast<char*>(w), reinterpret_cast<char*>(w) + size);
            return Keep(std::move(g));
        });
    }
    LRESULT Keep(XrGot g)
    {
        got.push_back(std::move(g));
        if (onMessage)
            onMessage(got.back());
        return 0;
    }
};

class XrRawPeer;

// A relay server and a node, each a library instance with its own message window.
class XrPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        srv = CXrLibrary::Create();
        cli = CXrLibrary::Create();
        srv->SetMsgWnd(srvWin.GetSafeHwnd());
        srv->SetNodeMac("02-00-00-00-00-01");
        cli->SetMsgWnd(cliWin.GetSafeHwnd());
        ASSERT_EQ(srv->StartXR("127.0.0.1", 0, 8, 8), 1);
        port = srv->ListenPort();
        ASSERT_GT(port, 0);
    }
    void TearDown() override
    {
        cli->Shutdown();
        srv->Shutdown();
        Clock::SetManual(false);
    }

    // Logs in from a worker thread while this (the user-interface) thread runs the login check.
    static long Login(CXrLibrary& lib, int port, const char* user = "admin", const char* digest = kDigest)
    {
        auto f = std::async(std::launch::async, [&lib, port, user, digest] {
            return lib.Login("127.0.0.1", port, user, digest);
        });
        WaitFor([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000);
        return f.get();
    }
    long Login(const char* user = "admin", const char* digest = kDigest) { return Login(*cli, port, user, digest); }
    // A raw client logged in to a server (the login check answered by its window).
    static std::unique_ptr<XrRawPeer> LoggedInAt(int at, XrMsgWindow& win);

    XrMsgWindow srvWin;
    XrMsgWindow cliWin;
    std::shared_ptr<CXrLibrary> srv;
    std::shared_ptr<CXrLibrary> cli;
    int port = 0;
};

// One end of a relay connection spoken frame by frame.
class XrRawPeer {
public:
    XrRawPeer() = default;
    explicit XrRawPeer(int fd) : m_fd(fd) {}
    ~XrRawPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    XrRawPeer(const XrRawPeer&) = delete;
    XrRawPeer& operator=(const XrRawPeer&) = delete;

    // From a loopback address of the caller's choice (127.0.0.1 when none).
    bool Connect(int port, const char* from = nullptr)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, from, &local.sin_addr);
            if (bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
                return false;
        }
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        return ::connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    bool Send(const std::string& bytes) { return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }
    // The next frame, or false when the peer closed or nothing came in time (closed() tells which).
    bool Read(qvdp::FrameHeader& h, std::string& payload, int ms = 5000)
    {
        for (int waited = 0; waited <= ms; waited += 10) {
            if (m_reader.Next(h, payload) == qvdp::FrameReader::FRAME)
                return true;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buf[65536];
                ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    m_closed = true;
                    return false;
                }
                m_reader.Feed(buf, static_cast<size_t>(n));
                waited -= 10;
            }
        }
        return false;
    }
    // Reads until a frame of that type (others are passed over).
    bool ReadType(uint16_t type, std::string& payload, int ms = 5000)
    {
        qvdp::FrameHeader h;
        while (Read(h, payload, ms))
            if (h.type == type)
                return true;
        return false;
    }
    bool closed() const { return m_closed; }
    int fd() const { return m_fd; }
    // Ends the connection with a reset (SO_LINGER {1, 0}) rather than an orderly close.
    void Abort()
    {
        linger l{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(m_fd);
        m_fd = -1;
    }

    // Client side: reads the greeting and logs in with the given major version.
    bool LoginAsClient(const char* user, const char* digest, uint32_t major = xrw::kMajor)
    {
        std::string p;
        if (!ReadType(xrw::HELLO, p))
            return false;
        xrw::Reader r(p.data(), p.size());
        r.U32();
        r.U32();
        r.Raw(serverNonce, sizeof serverNonce);
        qvdp::RandomBytes(clientNonce, sizeof clientNonce);
        std::string proof = xrw::ClientProof(digest, serverNonce, clientNonce, user);
        xrw::Writer w(xrw::LOGIN);
        w.U32(major).U32(0).Str(user).Raw(clientNonce, sizeof clientNonce).Raw(proof.data(), proof.size());
        return Send(w.Finish());
    }
    int32_t LoginResult()
    {
        std::string p;
        if (!ReadType(xrw::LOGIN_ANSWER, p, 8000) || p.size() < 4)
            return -1;
        xrw::Reader r(p.data(), p.size());
        return r.I32();
    }

    unsigned char serverNonce[xrw::kNonceSize]{};
    unsigned char clientNonce[xrw::kNonceSize]{};

private:
    int m_fd = -1;
    bool m_closed = false;
    qvdp::FrameReader m_reader{xrw::kMagic};
};

// A listening socket on loopback for a raw server peer.
class XrRawListener {
public:
    XrRawListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        listen(m_fd, 4);
        socklen_t len = sizeof sa;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
    }
    ~XrRawListener() { ::close(m_fd); }
    int Accept()
    {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return -1;
        return accept(m_fd, nullptr, nullptr);
    }
    int port = 0;

private:
    int m_fd = -1;
};

// Accepts one client and logs it in as a relay server would; the raw end stays with the caller.
inline std::unique_ptr<XrRawPeer> AcceptAndLogin(XrRawListener& l, uint32_t major = xrw::kMajor, uint32_t minor = 7)
{
    int fd = l.Accept();
    if (fd < 0)
        return nullptr;
    auto p = std::make_unique<XrRawPeer>(fd);
    qvdp::RandomBytes(p->serverNonce, sizeof p->serverNonce);
    xrw::Writer hello(xrw::HELLO);
    hello.U32(major).U32(minor).Raw(p->serverNonce, sizeof p->serverNonce).Str("02-00-00-00-00-09");
    p->Send(hello.Finish());
    std::string login;
    if (!p->ReadType(xrw::LOGIN, login))
        return p;
    xrw::Reader r(login.data(), login.size());
    r.U32();
    r.U32();
    std::string user = r.Str();
    r.Raw(p->clientNonce, sizeof p->clientNonce);
    std::string proof = xrw::ServerProof(kDigest, p->serverNonce, p->clientNonce, user);
    xrw::Writer ans(xrw::LOGIN_ANSWER);
    ans.I32(0).Raw(proof.data(), proof.size());
    p->Send(ans.Finish());
    return p;
}

inline std::unique_ptr<XrRawPeer> XrPair::LoggedInAt(int at, XrMsgWindow& win)
{
    auto p = std::make_unique<XrRawPeer>();
    int checks = win.Count(WM_XR_CHECK_LOGIN);
    if (!p->Connect(at) || !p->LoginAsClient("admin", kDigest) || !win.Wait(WM_XR_CHECK_LOGIN, checks) ||
        p->LoginResult() != 0)
        return nullptr;
    return p;
}
