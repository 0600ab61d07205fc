// The command channel against simulated devices on loopback: login by challenge and digest,
// shared sessions, heartbeat loss and return, commands and answers, PTZ bytes, alarms, talk,
// broadcast and time synchronisation.
#include "devlink_fixture.h"

#include "platform/Clock.h"

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Fixture for each test: its own simulator, controller and recording sink. SetUp gives the
// controller fast timings and attaches the sink before any login, so the first status of every
// session is recorded. TearDown releases every session the test left open.
class DevLinkSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctrl.SetTimings(FastTimings());
        ctrl.Advise(&sink);
    }
    void TearDown() override { ctrl.DevLinkReleaseAll(); }

    // Registers a simulated device of the given kind, address and password and returns its
    // simulator index. A negative index fails the test but is still returned to the caller.
    int Add(DevSimKind kind, const std::string& address, const std::string& password = "s3cret-pw")
    {
        int i = sim.AddDevice(SimDevice(kind, address, password));
        EXPECT_GE(i, 0);
        return i;
    }
    // Returns the controller's session id at once. Whether the login worked arrives later, as a
    // status event in the sink.
    int Login(int dev, const std::string& user = "admin", const std::string& password = "s3cret-pw")
    {
        auto st = sim.GetDevice(dev);
        // NVR kinds take the login on the port after their video port; every other kind logs in on
        // its command port.
        int port = st.config.kind == DevSimKind::Nvr || st.config.kind == DevSimKind::KmdNvr ? st.config.videoPort + 1 : st.config.cmdPort;
        return ctrl.DevLinkLogin(st.config.address.c_str(), port, user.c_str(), password.c_str());
    }
    // Logs in and waits for LOGIN_OK on that id. A failure is recorded by the EXPECTs, but the id
    // is still returned so the test can go on.
    int LoginOnline(int dev)
    {
        int id = Login(dev);
        EXPECT_GT(id, 0);
        EXPECT_TRUE(WaitFor([&] { return sink.HasStatus(id, DEVLINK_STATUS_LOGIN_OK); }));
        return id;
    }

    CDevSim sim;
    CDevLinkCtrl ctrl;
    RecordingSink sink;
};

// A relay that records every byte between the client and the device.
class TapProxy {
public:
    // Binds a listening socket on loopback with port zero, so the kernel picks the port, and reads
    // that port back into localPort. It then starts one thread that accepts a single client,
    // connects it to the given address and port, and copies bytes both ways, appending each chunk
    // read to bytes.
    TapProxy(const std::string& address, int port)
    {
        lfd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        listen(lfd, 1);
        socklen_t len = sizeof sa;
        getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &len);
        localPort = ntohs(sa.sin_port);
        thread = std::thread([this, address, port] {
            int c = accept(lfd, nullptr, nullptr);
            int u = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in da{};
            da.sin_family = AF_INET;
            da.sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, address.c_str(), &da.sin_addr);
            // If the accept or the upstream connect fails, the thread ends without relaying
            // anything.
            if (c < 0 || connect(u, reinterpret_cast<sockaddr*>(&da), sizeof da) != 0)
                return;
            pollfd p[2] = {{c, POLLIN, 0}, {u, POLLIN, 0}};
            // The 50 ms poll timeout makes the loop recheck stop at least that often, even when no
            // bytes flow. A poll error ends the loop.
            while (!stop && poll(p, 2, 50) >= 0) {
                for (int i = 0; i < 2; ++i) {
                    // POLLHUP is treated as readable, so a closed peer shows up as a zero read,
                    // which sets stop.
                    if (!(p[i].revents & (POLLIN | POLLHUP)))
                        continue;
                    char buf[4096];
                    ssize_t n = read(p[i].fd, buf, sizeof buf);
                    if (n <= 0) {
                        stop = true;
                        break;
                    }
                    // Holds both directions interleaved in the order they were read.
                    bytes.append(buf, static_cast<size_t>(n));
                    [[maybe_unused]] ssize_t w = write(p[1 - i].fd, buf, static_cast<size_t>(n));
                }
            }
            close(c);
            close(u);
        });
    }
    // Setting stop and closing the listening socket unblocks the thread if it is still waiting in
    // accept or poll, so the join can return.
    ~TapProxy()
    {
        stop = true;
        shutdown(lfd, SHUT_RDWR);
        close(lfd);
        thread.join();
    }
    int localPort = 0;
    std::string bytes;   // read after the proxy is done
    // Set by the relay thread when either side closes, and by the test or the destructor to end
    // the loop. It is atomic because both threads touch it.
    std::atomic<bool> stop{false};

private:
    int lfd = -1;
    std::thread thread;
};

// Each credential case must give exactly this first status. The session state is 1 after LOGIN_OK
// and 0 after a refusal; 0 rather than -1 shows that a refused id still exists until logout.
TEST_F(DevLinkSession, LoginOutcomesByCredentials)
{
    int dev = Add(DevSimKind::Ipc, "127.0.0.2");
    struct Case {
        const char* user;
        const char* password;
        int status;
    } cases[] = {
        {"admin", "s3cret-pw", DEVLINK_STATUS_LOGIN_OK},
        {"admin", "wrong", DEVLINK_STATUS_LOGIN_REFUSED},
        {"guest", "s3cret-pw", DEVLINK_STATUS_LOGIN_REFUSED},
        {"admin", "", DEVLINK_STATUS_LOGIN_REFUSED},
    };
    for (const auto& c : cases) {
        int id = Login(dev, c.user, c.password);
        ASSERT_GT(id, 0);
        ASSERT_TRUE(WaitFor([&] { return !sink.Statuses(id).empty(); })) << c.user << "/" << c.password;
        EXPECT_EQ(sink.Statuses(id).front(), c.status) << c.user << "/" << c.password;
        EXPECT_EQ(ctrl.GetSessionState(id), c.status == DEVLINK_STATUS_LOGIN_OK ? 1 : 0);
        ctrl.DevLinkLogout(id);
    }
    // All three bad cases, the empty password included, were counted by the device, so each of
    // them reached the device rather than being turned away locally.
    EXPECT_EQ(sim.GetDevice(dev).loginsRefused, 3);
    // Nothing listens on port 1 of this address: unreachable.
    int id = ctrl.DevLinkLogin("127.0.0.2", 1, "admin", "x");
    // An unreachable address still gets an id. It reports UNREACHABLE as its first status instead
    // of failing the call.
    ASSERT_TRUE(WaitFor([&] { return !sink.Statuses(id).empty(); }));
    EXPECT_EQ(sink.Statuses(id).front(), DEVLINK_STATUS_UNREACHABLE);
    // Bad arguments and a NAT login (no relay service here).
    EXPECT_EQ(ctrl.DevLinkLogin(nullptr, 8091, "a", "b"), -1);
    // A null address or a zero port is refused at once with -1, and no id is made.
    EXPECT_EQ(ctrl.DevLinkLogin("127.0.0.2", 0, "a", "b"), -1);
    int nat = ctrl.DevLinkLoginNat("127.0.0.2", 8091, "admin", "s3cret-pw");
    ASSERT_TRUE(WaitFor([&] { return !sink.Statuses(nat).empty(); }));
    EXPECT_EQ(sink.Statuses(nat).front(), DEVLINK_STATUS_UNREACHABLE);
    // Whatever thread produced them, every recorded event must have been delivered on the
    // user-interface thread.
    for (auto& e : sink.events)
        EXPECT_TRUE(e.onUiThread);
}

// The login goes through a TapProxy, so every byte exchanged is captured. The user name must
// appear in the bytes and the password text must not appear in either direction.
TEST_F(DevLinkSession, PasswordNeverOnTheWire)
{
    int dev = Add(DevSimKind::Ipc, "127.0.0.2", "Very-Secret-77");
    std::string bytes;
    {
        TapProxy tap("127.0.0.2", sim.GetDevice(dev).config.cmdPort);
        // The controller connects to the proxy's loopback port; the proxy forwards to the device's
        // command port.
        int id = ctrl.DevLinkLogin("127.0.0.1", tap.localPort, "admin", "Very-Secret-77");
        ASSERT_TRUE(WaitFor([&] { return sink.HasStatus(id, DEVLINK_STATUS_LOGIN_OK); }));
        ctrl.DevLinkLogout(id);
        // The logout should close the connection, so the relay sees a zero read and sets stop. The
        // wait's result is ignored: stop is forced anyway, and 100 ms lets the relay thread leave
        // its loop before bytes is copied.
        WaitFor([&] { return tap.stop.load(); }, 1000);
        tap.stop = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The copy is made inside the block because the proxy's destructor joins its thread at the
        // closing brace.
        bytes = tap.bytes;
    }
    EXPECT_NE(bytes.find("admin"), std::string::npos);   // the user name travels
    EXPECT_EQ(bytes.find("Very-Secret-77"), std::string::npos);
}

// Two logins with the same device and credentials return one id. The session counts its holders:
// the first logout keeps it online, and only the second closes it on the device.
TEST_F(DevLinkSession, SameLoginSharesOneSession)
{
    int dev = Add(DevSimKind::Ipc, "127.0.0.3");
    int a = LoginOnline(dev);
    int b = Login(dev);
    EXPECT_EQ(a, b);
    EXPECT_EQ(ctrl.DevLinkLogout(a), 0);   // one holder left
    // A predicate that is never true turns WaitFor into a fixed 200 ms pause, giving a wrongly
    // closed session time to show.
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(ctrl.GetSessionState(a), 1);
    EXPECT_EQ(sim.GetDevice(dev).sessions, 1);
    EXPECT_EQ(ctrl.DevLinkLogout(a), 0);   // the last one closes it
    EXPECT_TRUE(WaitFor([&] { return sim.GetDevice(dev).sessions == 0; }));
    // After the last logout the id is gone: its state is -1 and another logout returns -1.
    EXPECT_EQ(ctrl.GetSessionState(a), -1);
    EXPECT_EQ(ctrl.DevLinkLogout(a), -1);
    // The second Login joined the existing session without a second LOGIN_OK, so only one status
    // event exists for the id.
    EXPECT_EQ(sink.Count(1, a), 1);   // status reported once per session
}

// Statuses are checked by index: LOGIN_OK, OFFLINE on silence, LOGIN_OK when it speaks again,
// OFFLINE when the ports close, LOGIN_OK when they reopen. Any extra status in between shifts the
// indices and fails the test.
TEST_F(DevLinkSession, OfflineWhenSilentOrGoneAndOnlineWhenBack)
{
    int dev = Add(DevSimKind::Ipc, "127.0.0.4");
    int id = LoginOnline(dev);
    // Heartbeat loss.
    sim.SetSilent(dev, true);
    ASSERT_TRUE(WaitFor([&] { return sink.Statuses(id).size() >= 2; }));
    EXPECT_EQ(sink.Statuses(id)[1], DEVLINK_STATUS_OFFLINE);
    // Retries while silent report nothing new: 16 more passes of the timing check cover several
    // retries.
    const uint64_t checks = ctrl.SessionCheckCount();
    // Counting passes of the controller's timing check, instead of waiting a fixed time, keeps
    // this independent of machine speed.
    ASSERT_TRUE(WaitFor([&] { return ctrl.SessionCheckCount() >= checks + 16; }));
    EXPECT_EQ(sink.Statuses(id).size(), 2u);
    sim.SetSilent(dev, false);
    ASSERT_TRUE(WaitFor([&] { return sink.Statuses(id).size() >= 3; }));
    // The same id comes back online; reconnecting does not hand out a new session id.
    EXPECT_EQ(sink.Statuses(id)[2], DEVLINK_STATUS_LOGIN_OK);
    // The device closes its ports, then opens them again.
    sim.SetOnline(dev, false);
    ASSERT_TRUE(WaitFor([&] { return sink.Statuses(id).size() >= 4; }));
    EXPECT_EQ(sink.Statuses(id)[3], DEVLINK_STATUS_OFFLINE);
    ASSERT_TRUE(sim.SetOnline(dev, true));
    ASSERT_TRUE(WaitFor([&] { return sink.Statuses(id).size() >= 5; }));
    EXPECT_EQ(sink.Statuses(id)[4], DEVLINK_STATUS_LOGIN_OK);
    EXPECT_EQ(ctrl.GetSessionState(id), 1);
}

TEST_F(DevLinkSession, SilenceIsMeasuredOnTheProgramClock)
{
    // A silence time of an hour, which no run of this test lasts in real time: an offline that
    // comes at all came from the program clock.
    const int hour = 3600 * 1000;
    DevLinkTimings t = FastTimings();
    t.nSilenceMs = hour;
    ctrl.SetTimings(t);
    int dev = Add(DevSimKind::Ipc, "127.0.0.15");
    int id = LoginOnline(dev);
    // From here the program clock moves only through Clock::Advance, so the silence is measured by
    // the advances and not by real elapsed time.
    Clock::SetManual(true);
    sim.SetSilent(dev, true);
    // Half the silence time on the program clock: the check runs and finds the session online.
    const uint64_t checks = ctrl.SessionCheckCount();
    // Half the silence time: the check must run, which raises the count, but the session stays
    // online with its single status.
    Clock::Advance(hour / 2);
    bool checked = WaitFor([&] { return ctrl.SessionCheckCount() > checks; });
    EXPECT_TRUE(checked);
    EXPECT_EQ(sink.Statuses(id).size(), 1u);
    // The two advances total 3600000 + 100 ms, 100 ms past the silence limit, so the next check
    // must report OFFLINE.
    Clock::Advance(hour / 2 + 100);
    bool offline = WaitFor([&] { return sink.Statuses(id).size() == 2; });
    // Manual mode is turned off before the ASSERT, so a failure does not leave the clock manual
    // for later tests.
    Clock::SetManual(false);
    ASSERT_TRUE(offline);
    EXPECT_EQ(sink.Statuses(id)[1], DEVLINK_STATUS_OFFLINE);
}

// Each command goes out by type and code. Its answer, event 3, must carry the same code and the
// expected result in the packed word and contain the expected text. The simulator must also have
// logged the command unchanged.
TEST_F(DevLinkSession, CommandsAndAnswersByCode)
{
    int ipc = Add(DevSimKind::Ipc, "127.0.0.5");
    int nvr = Add(DevSimKind::KmdNvr, "127.0.0.6");
    int idIpc = LoginOnline(ipc);
    int idNvr = LoginOnline(nvr);
    // The 1021 answer names the total over all pages.
    ASSERT_EQ(ctrl.WriteAUXStringEx(idIpc, "SYSTEM_CONTROL_MESSAGE", 1021, 0, "<REQUEST_PARAM Page=\"0\" />"), 0);
    // The wait looks for the page-0 answer by its first file name. An answer event alone could be
    // an earlier one.
    ASSERT_TRUE(WaitFor([&] { return sink.Count(3, idIpc) > 0 && sink.Last(3, idIpc)->text.find("ch1_0000") != std::string::npos; }));
    EXPECT_NE(sink.Last(3, idIpc)->text.find("FileCount=\"45\""), std::string::npos);
    // The reboot (1007) comes last: the device goes away 50 ms after its answer, and a command
    // after it would race with that, the more often the busier the machine.
    struct Case {
        // onNvr picks the session; result is the expected DevLinkWordResult; answerHas must occur
        // in the answer text, and an empty string matches any answer.
        bool onNvr;
        const char* type;
        int code;
        const char* text;
        int result;
        const char* answerHas;
    } cases[] = {
        {false, "SYSTEM_CONTROL_MESSAGE", 1012, "", 0, "FileSystemVersion="},
        {false, "SYSTEM_CONTROL_MESSAGE", 1014, "", 0, "Mounted="},
        {false, "SYSTEM_CONTROL_MESSAGE", 1002, "", 0, ""},
        {false, "SYSTEM_CONTROL_MESSAGE", 1017, "<REQUEST_PARAM DevName = \"sd1\" />", 0, ""},
        {false, "SYSTEM_CONTROL_MESSAGE", 1018, "<REQUEST_PARAM DevName = \"usb\" />", 0, ""},
        {false, "SYSTEM_CONTROL_MESSAGE", 1021, "<REQUEST_PARAM\t StartTime=\"x\" Page=\"2\" />", 0, "ch1_0040.mp4"},
        {true, "NVR_REPLAY_MESSAGE", 3001, "<REQUEST_PARAM ChannelId=\"3\" Time=\"20260101\" />", 0, "ChannelId=\"3\""},
        {false, "NVR_REPLAY_MESSAGE", 3001, "<REQUEST_PARAM ChannelId=\"1\" />", 1, ""},
        {false, "SYSTEM_CONTROL_MESSAGE", 4242, "", 1, ""},
        {false, "SYSTEM_CONTROL_MESSAGE", 1007, "", 0, ""},
    };
    for (const auto& c : cases) {
        int id = c.onNvr ? idNvr : idIpc;
        // Answers are counted before sending, so the wait below only accepts an answer to this
        // command.
        int before = sink.Count(3, id);
        ASSERT_EQ(ctrl.WriteAUXStringEx(id, c.type, c.code, 0, c.text), 0) << c.code << ", statuses " << ::testing::PrintToString(sink.Statuses(id));
        ASSERT_TRUE(WaitFor([&] { return sink.Count(3, id) > before; })) << c.code << ", statuses " << ::testing::PrintToString(sink.Statuses(id));
        const RecordedEvent* e = sink.Last(3, id);
        // Event 3's a field packs the code and the result into one word; DevLinkWordCode and
        // DevLinkWordResult take it apart.
        EXPECT_EQ(DevLinkWordCode(e->a), c.code);
        EXPECT_EQ(DevLinkWordResult(e->a), c.result) << c.code;
        EXPECT_NE(e->text.find(c.answerHas), std::string::npos) << c.code << ": " << e->text;
        auto aux = sim.GetDevice(c.onNvr ? nvr : ipc).auxReceived;
        ASSERT_FALSE(aux.empty());
        // The simulator logs each command as type, code, the 0 argument and the text joined by
        // '|'. This checks that the text arrived byte for byte, including the tab in the page-2
        // request.
        EXPECT_EQ(aux.back(), std::string(c.type) + "|" + std::to_string(c.code) + "|0|" + c.text);
    }
    // Refused: unknown id, a session that is not online.
    EXPECT_EQ(ctrl.WriteAUXStringEx(999, "SYSTEM_CONTROL_MESSAGE", 1012, 0, ""), -1);
    // A login to port 1 gives an id whose session never comes online. Commands on it fail at once
    // with -1, the same as for an unknown id.
    int off = ctrl.DevLinkLogin("127.0.0.5", 1, "admin", "x");
    EXPECT_EQ(ctrl.WriteAUXStringEx(off, "SYSTEM_CONTROL_MESSAGE", 1012, 0, ""), -1);
    // A negative result keeps its sign in the packed word.
    EXPECT_EQ(DevLinkWordResult(DevLinkPackWord(1009, -1)), -1);
    EXPECT_EQ(DevLinkWordCode(DevLinkPackWord(1009, -1)), 1009);
}

TEST_F(DevLinkSession, NvrReportsChannelsAndTheirStates)
{
    int nvr = Add(DevSimKind::KmdNvr, "127.0.0.7");
    int id = LoginOnline(nvr);
    ASSERT_TRUE(WaitFor([&] { return sink.HasStatus(id, DEVLINK_STATUS_NVR_STATES); }));
    // Scans from the newest event back and returns the text of the latest status with that code
    // for this id, or "?" if there is none.
    auto text = [&](int status) {
        for (auto it = sink.events.rbegin(); it != sink.events.rend(); ++it)
            if (it->n == 1 && it->id == id && it->a == status)
                return it->text;
        return std::string("?");
    };
    EXPECT_EQ(text(DEVLINK_STATUS_NVR_CHANNELS), "4");
    EXPECT_EQ(text(DEVLINK_STATUS_NVR_STATES), "1111");
    sim.SetChannelState(nvr, 2, false);
    ASSERT_TRUE(WaitFor([&] { return text(DEVLINK_STATUS_NVR_STATES) == "1011"; }));
}

TEST_F(DevLinkSession, PtzBytesArriveIntactWithZeros)
{
    int dev = Add(DevSimKind::Ipc, "127.0.0.8");
    int id = LoginOnline(dev);
    const char pelco[] = {'\xFF', '\x01', '\x00', '\x08', '\x00', '\x20', '\x29'};
    ASSERT_EQ(ctrl.DevLinkSendPtzData(id, pelco, sizeof pelco), 0);
    ASSERT_EQ(ctrl.DevLinkSendPtz(id, "<xml>\n<cmd>GetPresetList</cmd>\n</xml>"), 0);
    ASSERT_TRUE(WaitFor([&] { return sink.Count(2, id) == 2; }));
    auto got = sim.GetDevice(dev).ptzReceived;
    ASSERT_EQ(got.size(), 2u);
    // Both sides are compared with an explicit length, so the zero bytes count. A zero-ended copy
    // would stop after the first two bytes.
    EXPECT_EQ(got[0], std::string(pelco, sizeof pelco));
    EXPECT_EQ(got[1], "<xml>\n<cmd>GetPresetList</cmd>\n</xml>");
    const RecordedEvent* e = sink.Last(2, id);
    EXPECT_EQ(DevLinkWordResult(e->a), 0);
    EXPECT_EQ(e->text, "3^1^2^s1#08:00-09:00^");
    // Null text and session id 0 are both refused with -1.
    EXPECT_EQ(ctrl.DevLinkSendPtz(id, nullptr), -1);
    EXPECT_EQ(ctrl.DevLinkSendPtzData(0, pelco, 3), -1);
}

TEST_F(DevLinkSession, AlarmArrivesAsThe168ByteRecord)
{
    int dev = Add(DevSimKind::Ipc, "127.0.0.9");
    int id = LoginOnline(dev);
    // The braces zero every field not set below, so the whole-record memcmp compares known bytes.
    AlarmInfoRecord a{};
    a.nYear = 2026;
    a.nMonth = 12;
    a.nDay = 14;
    a.nDayOfWeek = 1;
    a.nHour = 23;
    a.nMinute = 59;
    a.nSecond = 58;
    a.nAlarmType = 14;
    a.nAlarmState = 1;
    a.nReserved = 7;
    std::strcpy(a.szAlarmInfo, "Motion Detect");
    ASSERT_TRUE(sim.RaiseAlarmRecord(dev, a));
    ASSERT_TRUE(WaitFor([&] { return sink.Count(4, id) == 1; }));
    EXPECT_EQ(std::memcmp(&sink.Last(4, id)->alarm, &a, sizeof a), 0);
    // A text that fills the whole field arrives zero-ended.
    std::memset(a.szAlarmInfo, 'x', sizeof a.szAlarmInfo);
    sim.RaiseAlarmRecord(dev, a);
    ASSERT_TRUE(WaitFor([&] { return sink.Count(4, id) == 2; }));
    // The field was filled with 'x' and had no terminator. The delivered copy ends in a zero, so
    // its length is one less than the field size.
    EXPECT_EQ(std::strlen(sink.Last(4, id)->alarm.szAlarmInfo), sizeof a.szAlarmInfo - 1);
}

// A test audio source that answers each read with up to 160 bytes of the single value 0x7F, never
// more than the capacity asked for.
class MuLawTone : public IDevLinkAudioSource {
public:
    int ReadAudio(unsigned char* out, int capacity) override
    {
        int n = capacity < 160 ? capacity : 160;
        std::memset(out, 0x7F, static_cast<size_t>(n));
        return n;
    }
};

TEST_F(DevLinkSession, TalkBothWaysAndBroadcast)
{
    int dev = Add(DevSimKind::Ipc, "127.0.0.10");
    int id = LoginOnline(dev);
    MuLawTone tone;
    ctrl.SetAudioSource(&tone);
    ASSERT_EQ(ctrl.DevLinkSpeak(id, 1), 0);
    // Talk start brings TALK_STARTED, a parameter event 6 carrying the device's start response,
    // and a stream of event-5 packets.
    ASSERT_TRUE(WaitFor([&] { return sink.HasStatus(id, DEVLINK_STATUS_TALK_STARTED) && sink.Count(5, id) >= 3; }));
    const RecordedEvent* param = sink.Last(6, id);
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->a, DEVLINK_MEDIA_TALK);
    EXPECT_NE(param->text.find("RA_START_RESPONSE"), std::string::npos);
    const RecordedEvent* pkt = sink.Last(5, id);
    EXPECT_EQ(pkt->a, DEVLINK_MEDIA_TALK);
    // Each talk packet is a 20-byte header followed by one 160-byte read from the tone.
    ASSERT_EQ(pkt->data.size(), 20u + 160u);
    // Header bytes 10 and 11 hold the payload length, low byte first: 160 here.
    EXPECT_EQ(static_cast<unsigned char>(pkt->data[10]) | (static_cast<unsigned char>(pkt->data[11]) << 8), 160);
    // 480 bytes is three 160-byte reads from the tone reaching the device.
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(dev).talkAudioBytes >= 480; }));
    ASSERT_EQ(ctrl.DevLinkSpeak(id, 0), 0);
    ASSERT_TRUE(WaitFor([&] { return sink.HasStatus(id, DEVLINK_STATUS_TALK_STOPPED); }));

    ctrl.DevLinkStartBroadcast(0, 8000, 16, 1);
    int before = static_cast<int>(sink.Statuses(id).size());
    // Adding an online session to the broadcast reports TALK_STARTED for that session, and the
    // tone then flows to the device as broadcast audio.
    ctrl.DevLinkAddBroadcastDevice(id);
    ASSERT_TRUE(WaitFor([&] { return static_cast<int>(sink.Statuses(id).size()) > before; }));
    EXPECT_EQ(sink.Statuses(id).back(), DEVLINK_STATUS_TALK_STARTED);
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(dev).broadcastAudioBytes >= 480; }));
    ctrl.DevLinkStopBroadcast();
    // Clearing the source means the controller keeps no pointer to the tone, which lives on this
    // test's stack.
    ctrl.SetAudioSource(nullptr);

    // A device that refuses talk answers 7; talk to a session that is not online fails at once.
    DevSimDeviceConfig c = SimDevice(DevSimKind::Ipc, "127.0.0.11");
    c.failTalk = true;
    int refusing = sim.AddDevice(c);
    int id2 = LoginOnline(refusing);
    // A device configured with failTalk refuses talk. The refusal arrives later as a TALK_FAILED
    // status, not as the call's result.
    ctrl.DevLinkSpeak(id2, 1);
    ASSERT_TRUE(WaitFor([&] { return sink.HasStatus(id2, DEVLINK_STATUS_TALK_FAILED); }));
    int off = ctrl.DevLinkLogin("127.0.0.11", 1, "admin", "x");
    // On a session that never came online, talk fails at once with -1 and also reports
    // TALK_FAILED.
    EXPECT_EQ(ctrl.DevLinkSpeak(off, 1), -1);
    ASSERT_TRUE(WaitFor([&] { return sink.HasStatus(off, DEVLINK_STATUS_TALK_FAILED); }));
}

TEST_F(DevLinkSession, TimeSyncSetsTheDeviceClockWhenOff)
{
    int dev = Add(DevSimKind::Ipc, "127.0.0.12");
    // The device clock starts 3600 off. A call with 0 as its second argument makes no sync; a call
    // with 1 syncs and brings the offset back within 2.
    sim.WithDevice(dev, [](DevSimDeviceState& s) { s.clockOffset = 3600; });
    int id = LoginOnline(dev);
    ctrl.DevLinkSetTiming(id, 0, 10, 60);
    // A 200 ms pause gives any unwanted sync time to reach the device.
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(sim.GetDevice(dev).timeSyncs, 0);
    ctrl.DevLinkSetTiming(id, 1, 10, 60);
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(dev).timeSyncs == 1; }));
    EXPECT_LE(std::llabs(sim.GetDevice(dev).clockOffset), 2);
    // Within the allowed difference nothing changes.
    sim.WithDevice(dev, [](DevSimDeviceState& s) { s.clockOffset = 5; });
    ctrl.DevLinkSetTiming(id, 1, 10, 60);
    // The sync still counts as a request, with timeSyncs at 2, but an offset of 5 is left
    // unchanged.
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(dev).timeSyncs == 2; }));
    EXPECT_EQ(sim.GetDevice(dev).clockOffset, 5);
    // A key frame request reaches the device.
    ctrl.DevLinkCreateIFrame(id, 1);
    EXPECT_TRUE(WaitFor([&] { return sim.GetDevice(dev).iframeRequests == 1; }));
}

// ReleaseAll must close both sessions on the devices and send no event afterwards. Both ids then
// read -1.
TEST_F(DevLinkSession, ReleaseAllEndsEverySessionQuietly)
{
    int a = Add(DevSimKind::Ipc, "127.0.0.13");
    int b = Add(DevSimKind::Dvs, "127.0.0.14");
    int ia = LoginOnline(a);
    int ib = LoginOnline(b);
    size_t before = sink.events.size();
    ctrl.DevLinkReleaseAll();
    EXPECT_TRUE(WaitFor([&] { return sim.GetDevice(a).sessions == 0 && sim.GetDevice(b).sessions == 0; }));
    // A 200 ms pause catches any late event before the count is compared.
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(sink.events.size(), before);
    EXPECT_EQ(ctrl.GetSessionState(ia), -1);
    EXPECT_EQ(ctrl.GetSessionState(ib), -1);
}

} // namespace

#include "components/devlink/DevLinkMicSource.h"

namespace {

TEST(DevLinkMic, MuLawEncodingAndTheOneSecondBuffer)
{
    struct Case {
        int16_t pcm;
        unsigned char ulaw;
    } cases[] = {{0, 0xFF}, {-1, 0x7F}, {32767, 0x80}, {-32768, 0x00}, {1000, 0xCE}, {-1000, 0x4E}, {100, 0xF2}, {8000, 0xA0}};
    for (const auto& c : cases)
        EXPECT_EQ(CDevLinkMicSource::LinearToMuLaw(c.pcm), c.ulaw) << c.pcm;
    CDevLinkMicSource mic;
    std::vector<int16_t> pcm(12000, 0);
    pcm.back() = 32767;
    // PushPcm takes a byte count: 12000 samples make 24000 bytes.
    mic.PushPcm(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
    unsigned char out[10000];
    // The capacity of 10000 is more than the 8000 kept, so one read takes everything buffered.
    int n = mic.ReadAudio(out, sizeof out);
    EXPECT_EQ(n, 8000);               // only the newest second is kept
    EXPECT_EQ(out[n - 1], 0x80);
    EXPECT_EQ(mic.ReadAudio(out, sizeof out), 0);
}

} // namespace
