// Outside input: devices that send malformed, truncated, oversized or unexpected frames are
// closed with a log line and reported offline; live media pulls ("kmd://") against the simulator.
#include "devlink_fixture.h"

#include "components/devlink/DevProtocol.h"
#include "components/devlink/DeviceFrame.h"

#include <cstring>
#include <functional>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace qvdp;

// A device that answers the first connection with a script: HELLO (real or not), then, after the
// client's LOGIN, whatever the case sends.
class ScriptedDevice {
public:
    explicit ScriptedDevice(std::function<void(int fd, const unsigned char* nonce)> script) : m_script(std::move(script))
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.30", &sa.sin_addr);
        bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        listen(m_fd, 4);
        socklen_t len = sizeof sa;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
        m_thread = std::thread([this] {
            int c = accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            // The nonce is fixed, since AcceptLogin never checks the login.
            unsigned char nonce[kNonceSize] = {1, 2, 3};
            m_script(c, nonce);
            // Hold the connection until the client gives up on it.
            char buf[4096];
            // read returns 0 once the client closes its end, which ends the loop.
            while (read(c, buf, sizeof buf) > 0) {
            }
            close(c);
        });
    }
    ~ScriptedDevice()
    {
        // Shutting down the listening socket lets an accept that is still waiting return with an
        // error, so the join cannot hang when no client connected.
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        m_thread.join();
    }
    // Set in the constructor before the thread runs; the tests read it to log in.
    int port = 0;

private:
    int m_fd;
    std::function<void(int, const unsigned char*)> m_script;
    std::thread m_thread;
};

void SendRaw(int fd, const std::string& s) { [[maybe_unused]] ssize_t n = write(fd, s.data(), s.size()); }

// A well-formed HELLO: the version, the nonce, the model text "QV-IPC" and a second text.
std::string Hello(const unsigned char* nonce) { return Writer(HELLO).U32(kVersion).Raw(nonce, kNonceSize).Str("QV-IPC").Str("sn").Finish(); }

// Reads the client's LOGIN and accepts it without checking.
void AcceptLogin(int fd)
{
    char buf[4096];
    // One read takes whatever LOGIN bytes have arrived, without parsing them.
    [[maybe_unused]] ssize_t n = read(fd, buf, sizeof buf);
    // Answers kLoginOk at once, so the session moves past login.
    SendRaw(fd, Writer(LOGIN_ANSWER).I32(kLoginOk).U32(1).U32(1).Finish());
}

TEST(DevLinkInput, MalformedFramesCloseTheSessionAsOffline)
{
    // afterLogin sends the bytes only after a real handshake. status is the last status expected:
    // UNREACHABLE when the fault comes before login, OFFLINE after it.
    struct Case {
        const char* name;
        bool afterLogin;
        std::function<std::string(const unsigned char*)> bytes;
        int status;
    } cases[] = {
        {"wrong magic", false, [](const unsigned char*) { return std::string(32, 'Z'); }, DEVLINK_STATUS_UNREACHABLE},
        {"oversized length", false,
         [](const unsigned char*) {
             std::string h = Writer(HELLO).Finish();
             // Bytes 12 to 15 of the header hold the payload length (see the memcpy in
             // FrameReaderSplitsAndRefuses); here they become a length the reader must refuse.
             h[12] = h[13] = h[14] = h[15] = '\x7F';
             return h;
         },
         DEVLINK_STATUS_UNREACHABLE},
        {"HELLO cut short", false,
         [](const unsigned char* n) { return Writer(HELLO).U32(kVersion).Raw(n, 5).Finish(); }, DEVLINK_STATUS_UNREACHABLE},
        {"HELLO with a text longer than its frame", false,
         [](const unsigned char* n) {
             // The U32 is the length of a text whose bytes never follow.
             std::string f = Writer(HELLO).U32(kVersion).Raw(n, kNonceSize).U32(1000).Finish();
             return f;
         },
         DEVLINK_STATUS_UNREACHABLE},
        {"alarm of 100 bytes", true, [](const unsigned char*) { return Writer(ALARM).Raw(std::string(100, 'a').data(), 100).Finish(); },
         DEVLINK_STATUS_OFFLINE},
        {"answer with bytes over", true,
         [](const unsigned char*) { return Writer(AUX_ANSWER).U32(1012).I32(0).Str("x").U32(9).Finish(); }, DEVLINK_STATUS_OFFLINE},
        {"status text past the end", true,
         [](const unsigned char*) {
             // As above, the length claims far more bytes than the frame holds.
             std::string f = Writer(STATUS).I32(4).U32(0xFFFFFF).Finish();
             return f;
         },
         DEVLINK_STATUS_OFFLINE},
        {"unknown frame type", true, [](const unsigned char*) { return Writer(static_cast<FrameType>(0x7777)).Finish(); },
         DEVLINK_STATUS_OFFLINE},
        {"replay packet shorter than its header", true,
         [](const unsigned char*) { return Writer(REPLAY_DATA).U32(0).F64(0).Str("short").Finish(); }, DEVLINK_STATUS_OFFLINE},
        {"header cut and closed", true, [](const unsigned char*) { return std::string("QVDP\x12", 5); }, DEVLINK_STATUS_OFFLINE},
    };
    for (const auto& c : cases) {
        CDevLinkCtrl ctrl;
        RecordingSink sink;
        DevLinkTimings t = FastTimings();
        t.nReconnectMs = 60000;   // one connection per case
        ctrl.SetTimings(t);
        ctrl.Advise(&sink);
        // Only this case half-closes the connection after sending, so the client meets end of
        // stream inside a header.
        bool closeAfter = std::string(c.name) == "header cut and closed";
        ScriptedDevice dev([&](int fd, const unsigned char* nonce) {
            if (c.afterLogin) {
                SendRaw(fd, Hello(nonce));
                AcceptLogin(fd);
                // The pause lets the login finish as its own step before the bad bytes arrive.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            SendRaw(fd, c.bytes(nonce));
            if (closeAfter)
                shutdown(fd, SHUT_WR);
        });
        int id = ctrl.DevLinkLogin("127.0.0.30", dev.port, "admin", "pw");
        // After a login there are two statuses (LOGIN_OK, then the failure); before one there is a
        // single status.
        ASSERT_TRUE(WaitFor([&] { return sink.Statuses(id).size() >= (c.afterLogin ? 2u : 1u); })) << c.name;
        EXPECT_EQ(sink.Statuses(id).back(), c.status) << c.name;
        EXPECT_EQ(ctrl.GetSessionState(id), 0) << c.name;
        // dev is destroyed first at the end of the loop body. Its thread, and so its join, ends
        // only once the client side of the connection is closed.
        ctrl.DevLinkReleaseAll();
    }
}

TEST(DevLinkInput, TextsThatAreNotUtf8AreRepairedAtTheBorder)
{
    // Texts of the protocol are UTF-8: other bytes become U+FFFD as the frame is read; media and
    // file data stay as they are.
    const std::string bad = "cam\xFF" "1\xE4\xB8";
    // U+FFFD encoded as UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string repaired = "cam" + fffd + "1" + fffd;
    AlarmInfoRecord alarm{};
    // The rest of the zeroed record terminates the text.
    memcpy(alarm.szAlarmInfo, bad.data(), bad.size());
    struct Case {
        const char* what;
        std::string frame;
        std::function<std::string(const DeviceFrame&)> field;
        std::string want;
    } cases[] = {
        {"status text", Writer(STATUS).I32(27).Str(bad).Finish(), [](const DeviceFrame& f) { return f.text; }, repaired},
        {"command answer", Writer(AUX_ANSWER).U32(1012).I32(0).Str(bad).Finish(), [](const DeviceFrame& f) { return f.text; },
         repaired},
        {"PTZ answer", Writer(PTZ_ANSWER).U32(1).I32(0).Str(bad).Finish(), [](const DeviceFrame& f) { return f.text; }, repaired},
        {"talk parameters", Writer(TALK_PARAM).Str(bad).Finish(), [](const DeviceFrame& f) { return f.text; }, repaired},
        {"model of the greeting",
         Writer(HELLO).U32(kVersion).Raw(std::string(kNonceSize, 'n').data(), kNonceSize).Str(bad).Str("sn").Finish(),
         [](const DeviceFrame& f) { return f.model; }, repaired},
        {"alarm text", Writer(ALARM).Raw(&alarm, sizeof alarm).Finish(),
         [](const DeviceFrame& f) { return std::string(f.alarm.szAlarmInfo); }, repaired},
        {"media data", Writer(MEDIA_FRAME).U32(0).U32(1).F64(0).Str(bad).Finish(), [](const DeviceFrame& f) { return f.text; },
         bad},
    };
    for (const auto& c : cases) {
        FrameHeader h{};
        ASSERT_TRUE(DecodeHeader(c.frame.data(), h)) << c.what;
        DeviceFrame f;
        // The payload is everything after the 16-byte header.
        ASSERT_TRUE(DecodeDeviceFrame(h, c.frame.substr(16), f)) << c.what;
        EXPECT_EQ(c.field(f), c.want) << c.what;
    }
}

TEST(DevLinkInput, FrameReaderSplitsAndRefuses)
{
    // Two frames back to back, so the reader must split at the frame boundary.
    std::string a = Writer(HEARTBEAT, 0, 7).Finish();
    std::string b = Writer(STATUS).I32(26).Str("16").Finish();
    std::string stream = a + b;
    FrameReader r;
    FrameHeader h;
    std::string p;
    // Byte by byte: every frame comes out whole, once.
    int frames = 0;
    for (char ch : stream) {
        r.Feed(&ch, 1);
        // Next yields FRAME only once a frame is complete; the inner loop drains every frame that
        // is ready after each byte.
        while (r.Next(h, p) == FrameReader::FRAME)
            ++frames;
    }
    EXPECT_EQ(frames, 2);
    // h and p still hold the last frame, the STATUS.
    EXPECT_EQ(h.type, STATUS);
    Reader rd(p.data(), p.size());
    EXPECT_EQ(rd.I32(), 26);
    EXPECT_EQ(rd.Str(), "16");
    EXPECT_TRUE(rd.AtEnd());
    // A text longer than its limit fails the reader for good.
    Reader lim(p.data(), p.size());
    lim.I32();
    // "16" is two bytes against a limit of 1, so the text comes back empty and the reader is
    // marked failed.
    EXPECT_EQ(lim.Str(1), "");
    EXPECT_FALSE(lim.ok());
    // Once failed, later reads give 0.
    EXPECT_EQ(lim.U32(), 0u);
    // A payload over the limit is neither written nor read.
    Writer big(PTZ);
    // A blob of kMaxPayload bytes already puts the payload past the limit, so Finish returns
    // nothing.
    big.Blob(std::string(kMaxPayload, 'x').data(), kMaxPayload);
    EXPECT_TRUE(big.Finish().empty());
    FrameReader bad;
    std::string h2 = Writer(PTZ).Finish();
    uint32_t len = kMaxPayload + 1;
    // Overwrites the header's length field in place with a length one over the limit.
    std::memcpy(&h2[12], &len, 4);
    bad.Feed(h2.data(), h2.size());
    // The header alone is enough for BAD; no payload has been fed.
    EXPECT_EQ(bad.Next(h, p), FrameReader::BAD);
}

TEST(DevLinkInput, KmdUrls)
{
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"kmd://127.0.0.2:9000/mpeg4cif", true, "127.0.0.2", 9000, "mpeg4cif"},
        {"kmd://10.1.1.1/mpeg4-3", true, "10.1.1.1", 8091, "mpeg4-3"},
        {"kmd://10.1.1.1:/x", false, "", 0, ""},
        {"kmd://:80/x", false, "", 0, ""},
        {"kmd://h:99999/x", false, "", 0, ""},
        {"rtsp://h:554/x", false, "", 0, ""},
    };
    for (const auto& c : cases) {
        std::string host, path;
        int port = 0;
        EXPECT_EQ(ParseKmdUrl(c.url, host, port, path), c.ok) << c.url;
        if (c.ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
            EXPECT_EQ(path, c.path);
        }
    }
}

// What a pull delivered, from the network thread.
struct PullLog {
    // Guards every field, since the callbacks run on the network thread while the test reads.
    std::mutex m;
    std::string codec;
    int width = 0;
    std::vector<CDevLinkMediaPull::Frame> frames;
    std::vector<std::string> data;
    std::vector<int> states;
    // The callbacks capture this, so the PullLog must outlive the pull it is given to.
    CDevLinkMediaPull::Callbacks Callbacks()
    {
        CDevLinkMediaPull::Callbacks cb;
        cb.onDescription = [this](const unsigned char* v, const unsigned char*) {
            std::lock_guard<std::mutex> l(m);
            // The first 256 bytes hold the codec name, NUL-ended or filling all 256; the width is
            // the 4 bytes at offset 256.
            codec.assign(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), 256));
            std::memcpy(&width, v + 256, 4);
        };
        cb.onFrame = [this](const CDevLinkMediaPull::Frame& f) {
            std::lock_guard<std::mutex> l(m);
            frames.push_back(f);
            // The bytes are copied, so the checks never read f.pData after the callback.
            data.emplace_back(reinterpret_cast<const char*>(f.pData), static_cast<size_t>(f.nLength));
        };
        cb.onState = [this](int s) {
            std::lock_guard<std::mutex> l(m);
            states.push_back(s);
        };
        return cb;
    }
    size_t Frames()
    {
        std::lock_guard<std::mutex> l(m);
        return frames.size();
    }
};

TEST(DevLinkMedia, PullsLiveFramesPerChannelAndStream)
{
    CDevSim sim;
    int nvr = sim.AddDevice(SimDevice(DevSimKind::KmdNvr, "127.0.0.31"));
    auto st = sim.GetDevice(nvr);
    std::string base = "kmd://127.0.0.31:" + std::to_string(st.config.cmdPort) + "/";
    PullLog sub, main;
    CDevLinkMediaPull a, b;
    // "mpeg4cif-3" asks for channel 3's sub stream and "mpeg4-2" for channel 2's main stream, as
    // the frame texts checked below show.
    ASSERT_EQ(a.Open(base + "mpeg4cif-3", "admin", "s3cret-pw", sub.Callbacks(), FastTimings()), 0);
    ASSERT_EQ(b.Open(base + "mpeg4-2", "admin", "s3cret-pw", main.Callbacks(), FastTimings()), 0);
    ASSERT_TRUE(WaitFor([&] { return sub.Frames() >= 3 && main.Frames() >= 3; }));
    // Each open pull is one stream at the simulator.
    EXPECT_EQ(sim.GetDevice(nvr).mediaStreams, 2);
    {
        std::lock_guard<std::mutex> l(sub.m);
        EXPECT_EQ(sub.codec, "H264");
        EXPECT_EQ(sub.width, 352);
        EXPECT_EQ(sub.states.front(), 1);
        EXPECT_TRUE(sub.frames.front().nFlags & 1);   // starts with a key frame
        EXPECT_NE(sub.data.front().find("ch3 sub frame 0"), std::string::npos);
        // Frames start with the four-byte H.264 start code 00 00 00 01.
        EXPECT_EQ(sub.data.front().substr(0, 4), std::string("\0\0\0\1", 4));
    }
    {
        std::lock_guard<std::mutex> l(main.m);
        EXPECT_EQ(main.width, 1280);
        EXPECT_NE(main.data.front().find("ch2 main"), std::string::npos);
    }
    a.Close();
    size_t n = sub.Frames();
    // The condition is never true, so this just waits 200 ms for any late frame.
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(sub.Frames(), n);   // nothing after Close
    // Close also ends the stream at the simulator.
    EXPECT_TRUE(WaitFor([&] { return sim.GetDevice(nvr).mediaStreams == 1; }));

    // The device goes silent: the pull reports 0, and 1 again when it comes back.
    sim.SetSilent(nvr, true);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> l(main.m);
        return main.states.back() == 0;
    }));
    sim.SetSilent(nvr, false);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> l(main.m);
        return main.states.back() == 1;
    }));
    b.RequestKeyFrame();
    // The simulator counts each key-frame request it receives.
    EXPECT_TRUE(WaitFor([&] { return sim.GetDevice(nvr).iframeRequests >= 1; }));
}

TEST(DevLinkMedia, RefusedPullsReportOffline)
{
    CDevSim sim;
    int ipc = sim.AddDevice(SimDevice(DevSimKind::Ipc, "127.0.0.32"));
    std::string base = "kmd://127.0.0.32:" + std::to_string(sim.GetDevice(ipc).config.cmdPort) + "/";
    struct Case {
        std::string path;
        std::string password;
    } cases[] = {{"mpeg4-9", "s3cret-pw"}, {"nonsense", "s3cret-pw"}, {"mpeg4cif", "wrong"}};
    for (const auto& c : cases) {
        PullLog log;
        CDevLinkMediaPull p;
        // Open still returns 0; the refusal arrives later as state 0, with no frames.
        ASSERT_EQ(p.Open(base + c.path, "admin", c.password, log.Callbacks(), FastTimings()), 0);
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> l(log.m);
            return !log.states.empty();
        })) << c.path;
        std::lock_guard<std::mutex> l(log.m);
        EXPECT_EQ(log.states.front(), 0) << c.path;
        EXPECT_TRUE(log.frames.empty());
    }
    CDevLinkMediaPull p;
    PullLog log;
    // A URL that is not kmd is refused at once with -1, without any callback.
    EXPECT_EQ(p.Open("rtsp://127.0.0.32/x", "a", "b", log.Callbacks()), -1);
}

} // namespace
