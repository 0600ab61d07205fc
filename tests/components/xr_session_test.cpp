// The relay library's link between a relay server and a node on loopback: login by challenge
// (user in any case, wrong digest, other major versions, unanswered checks), what crosses the
// wire, device lists, states, alarms and list changes, heartbeats and lost links, and the reading
// of frames of unknown types and malformed known ones.
#include "xr_fixture.h"

#include <atomic>
#include <thread>

namespace {

// A byte relay between a client and the server that keeps what passed.
class Tap {
public:
    explicit Tap(int target)
    {
        thread = std::thread([this, target] {
            int c = listener.Accept();
            XrRawPeer up;
            if (c < 0 || !up.Connect(target))
                return;
            pollfd p[2] = {{c, POLLIN, 0}, {up.fd(), POLLIN, 0}};
            while (!stop && poll(p, 2, 20) >= 0) {
                for (int i = 0; i < 2; ++i) {
                    if (!(p[i].revents & (POLLIN | POLLHUP)))
                        continue;
                    char buf[4096];
                    ssize_t n = read(p[i].fd, buf, sizeof buf);
                    if (n <= 0) {
                        stop = true;
                        break;
                    }
                    bytes.append(buf, static_cast<size_t>(n));
                    [[maybe_unused]] ssize_t w = write(p[1 - i].fd, buf, static_cast<size_t>(n));
                }
            }
            ::close(c);
        });
    }
    ~Tap()
    {
        stop = true;
        thread.join();
    }
    XrRawListener listener;
    std::string bytes;   // read once the tap is done
    std::atomic<bool> stop{false};
    std::thread thread;
};

class XrSession : public XrPair {};

TEST_F(XrSession, LoginByChallengeAcceptsOnlyTheOperatorsDigest)
{
    struct Case {
        const char* user;
        const char* digest;
        bool accepted;
    } cases[] = {
        {"admin", kDigest, true},
        {"Admin", "5f4dcc3b5aa765d61d8327deb882cf99", true},   // other case of user and digest
        {"admin", "5F4DCC3B5AA765D61D8327DEB882CF98", false},
        {"guest", kDigest, false},
        {"admin", "", false},
    };
    // The refusals come after a pause each: run them side by side, four at a time (the server
    // keeps no more connections of one address before their login).
    std::vector<std::future<long>> results;
    auto allDone = [&] {
        for (auto& f : results)
            if (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return false;
        return true;
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (i % 4 == 0)
            ASSERT_TRUE(WaitFor(allDone, 12000));
        results.push_back(std::async(std::launch::async, [this, c = cases[i]] {
            return cli->Login("127.0.0.1", port, c.user, c.digest);
        }));
    }
    ASSERT_TRUE(WaitFor(allDone, 12000));
    for (size_t i = 0; i < results.size(); ++i) {
        long node = results[i].get();
        EXPECT_EQ(node > 0, cases[i].accepted) << cases[i].user << " " << cases[i].digest;
        if (node > 0) {
            EXPECT_EQ(cli->IsInnerIp(node), 1);   // loopback
            cli->LoginOut(node);
        }
    }
    // The handler was asked with the user as the client typed it.
    std::vector<std::string> users;
    for (auto& g : srvWin.got)
        if (g.msg == WM_XR_CHECK_LOGIN)
            users.push_back(g.text);
    EXPECT_NE(std::find(users.begin(), users.end(), "Admin"), users.end());
    EXPECT_EQ(cli->IsInnerIp(12345), 0);   // no such node
    // A host name is resolved; nothing listening, or no such host, gives no node.
    auto byName = std::async(std::launch::async, [this] { return cli->Login("localhost", port, "admin", kDigest); });
    ASSERT_TRUE(WaitFor([&] { return byName.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 8000));
    long named = byName.get();
    EXPECT_GT(named, 0);
    EXPECT_EQ(cli->IsInnerIp(named), 1);
    EXPECT_EQ(cli->Login("127.0.0.1", 1, "admin", kDigest), 0);
    EXPECT_EQ(cli->Login("no-such-host.invalid", port, "admin", kDigest), 0);
}

TEST_F(XrSession, NeitherPasswordNorDigestCrossesTheWire)
{
    Tap tap(port);
    long node = Login(*cli, tap.listener.port);
    ASSERT_GT(node, 0);
    ASSERT_EQ(cli->InviteDeviceList(node), 1);
    ASSERT_NE(srvWin.Wait(WM_XR_DEVICE_LIST_REQ), nullptr);
    cli->LoginOut(node);
    tap.stop = true;
    tap.thread.join();
    tap.thread = std::thread([] {});
    ASSERT_GT(tap.bytes.size(), 100u);
    std::string lower = kDigest;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    unsigned char raw[16];
    for (int i = 0; i < 16; ++i)
        raw[i] = static_cast<unsigned char>(std::stoi(std::string(kDigest + 2 * i, 2), nullptr, 16));
    EXPECT_EQ(tap.bytes.find(kPassword), std::string::npos);
    EXPECT_EQ(tap.bytes.find(kDigest), std::string::npos);
    EXPECT_EQ(tap.bytes.find(lower), std::string::npos);
    EXPECT_EQ(tap.bytes.find(std::string(reinterpret_cast<char*>(raw), 16)), std::string::npos);
    EXPECT_NE(tap.bytes.find("admin"), std::string::npos);   // the tap did see the login
}

TEST_F(XrSession, OtherMajorVersionsAreRefusedBothWays)
{
    // A client of major 2 at our server: refused with the version code.
    XrRawPeer raw;
    ASSERT_TRUE(raw.Connect(port));
    ASSERT_TRUE(raw.LoginAsClient("admin", kDigest, 2));
    EXPECT_EQ(raw.LoginResult(), xrw::kLoginVersion);
    EXPECT_EQ(srvWin.Count(WM_XR_CHECK_LOGIN), 0);   // never reached the handler

    // Our client at a server of major 2: gives up without logging in.
    XrRawListener l;
    auto f = std::async(std::launch::async, [&] { return cli->Login("127.0.0.1", l.port, "admin", kDigest); });
    auto peer = AcceptAndLogin(l, 2);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(f.get(), 0);
    std::string p;
    EXPECT_FALSE(peer->ReadType(xrw::LOGIN, p, 1000));   // it sent no login
}

TEST_F(XrSession, UnansweredLoginCheckRefusesAfterFiveSeconds)
{
    Clock::SetManual(true);
    // The handler keeps the check and never answers (a busy user interface).
    std::unique_ptr<XrLoginCheck> kept;
    srvWin.checkLogin = [](XrLoginCheck&) { return -1; };
    srvWin.MapMessage(WM_XR_CHECK_LOGIN, [&](WPARAM w, LPARAM) {
        kept.reset(static_cast<XrLoginCheck*>(srvWin.DetachWParamRecord()));
        (void)w;
        return static_cast<LRESULT>(0);
    });
    XrRawPeer raw;
    ASSERT_TRUE(raw.Connect(port));
    ASSERT_TRUE(raw.LoginAsClient("admin", kDigest));
    ASSERT_TRUE(WaitFor([&] { return kept != nullptr; }, 5000));
    Clock::Advance(4900);
    qvdp::FrameHeader h;
    std::string p;
    EXPECT_FALSE(raw.Read(h, p, 200));
    // The check times out at 5 s; the refusal goes out a second after that.
    uint64_t advanced = 4900;
    while (advanced < 20000 && !raw.Read(h, p, 50)) {
        Clock::Advance(100);
        advanced += 100;
    }
    ASSERT_EQ(h.type, xrw::LOGIN_ANSWER);
    EXPECT_GE(advanced, 6000u);
    EXPECT_EQ(xrw::Reader(p.data(), p.size()).I32(), xrw::kLoginRefused);
    // A late acceptance changes nothing.
    EXPECT_TRUE(kept->Verify(kDigest));
    kept->Reply(0);
    EXPECT_FALSE(raw.Read(h, p, 300));
    EXPECT_TRUE(raw.closed());
}

TEST_F(XrSession, LoggedInNodesAreBoundedByTheUserCount)
{
    ASSERT_EQ(srv->ModifyChannelCount(8, 1), 1);
    long a = Login();
    ASSERT_GT(a, 0);
    EXPECT_EQ(Login(), 0);
    cli->LoginOut(a);
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().clients == 0; }, 3000));
    long b = Login();
    EXPECT_GT(b, 0);
    EXPECT_NE(a, b);
}

TEST_F(XrSession, ListsStatesAlarmsAndChangesReachTheNode)
{
    long node = Login();
    ASSERT_GT(node, 0);
    // A list with a relay node and a device under it, and a slot left empty.
    XrDeviceItem items[4] = {};
    items[0] = {1, "192.168.1.10", "Door", "SN1", "02-00-00-00-00-01", 0, 1, kRelayItemRecording, 1};
    items[1] = {3, "10.0.0.5", "Branch", "", "", 0, 2, 0, 0};
    items[3] = {4, "10.0.0.7", "Channel-3", "SN7", "02-00-00-00-00-07", 2, 3, kRelayItemOnline, 0};
    std::memset(items[3].szDevName + 9, 'x', 246);   // a name filling its field travels whole
    srvWin.onMessage = [&](const XrGot& g) {
        if (g.msg == WM_XR_DEVICE_LIST_REQ)
            srv->RspDeviceList(0, static_cast<int>(g.l), srvWin.Count(WM_XR_DEVICE_LIST_REQ) == 1 ? items : nullptr,
                               srvWin.Count(WM_XR_DEVICE_LIST_REQ) == 1 ? 4 : 0);
    };
    ASSERT_EQ(cli->InviteDeviceList(node), 1);
    const XrGot* list = cliWin.Wait(WM_XR_DEVICE_LIST_RSP);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->l, node);
    ASSERT_EQ(list->items.size(), 3u);   // only filled items
    EXPECT_EQ(std::memcmp(&list->items[0], &items[0], sizeof items[0]), 0);
    EXPECT_EQ(std::memcmp(&list->items[1], &items[1], sizeof items[1]), 0);
    EXPECT_EQ(std::memcmp(&list->items[2], &items[3], sizeof items[3]), 0);
    // An empty list answers with no items.
    ASSERT_EQ(cli->InviteDeviceList(node), 1);
    list = cliWin.Wait(WM_XR_DEVICE_LIST_RSP, 1);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->items.empty());

    // A key of 40 characters is refused, not cut; the one after it arrives.
    std::string longKey = "02-00-00-00-00-01:" + std::string(22, '1');
    srv->ReportDeviceState(longKey.c_str(), 0, kXrStateOnline);
    srv->ReportDeviceState("02-00-00-00-00-01:192.168.1.10", 2, kXrStateRecordStarted);
    const XrGot* st = cliWin.Wait(WM_XR_DEVICE_STATE);
    ASSERT_NE(st, nullptr);
    EXPECT_STREQ(st->As<XrRequest>().szDevKey, "02-00-00-00-00-01:192.168.1.10");
    EXPECT_EQ(st->As<XrRequest>().nChannel, 2);
    EXPECT_EQ(st->l, kXrStateRecordStarted);

    AlarmInfoRecord alarm{};
    alarm.nYear = 2026;
    alarm.nAlarmType = 14;
    alarm.nAlarmState = 1;
    std::strcpy(alarm.szAlarmInfo, "motion \xE5\x8C\x97 zone 2");
    srv->ReportAlarmInfo("02-00-00-00-00-01:192.168.1.10", 3, &alarm);
    const XrGot* al = cliWin.Wait(WM_XR_ALARM_INFO);
    ASSERT_NE(al, nullptr);
    EXPECT_EQ(al->As<XrRequest>().nChannel, 3);
    EXPECT_EQ(std::memcmp(&al->alarm, &alarm, sizeof alarm), 0);

    srv->NotifyUpdateDeviceList();
    const XrGot* ch = cliWin.Wait(WM_XR_DEVICE_LIST_CHANGED);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->l, node);
    EXPECT_EQ(cliWin.Count(WM_XR_DEVICE_STATE), 1);
}

TEST_F(XrSession, AStoppedServerGivesNodeDisconnected)
{
    long node = Login();
    ASSERT_GT(node, 0);
    srv->StopXR();
    const XrGot* d = cliWin.Wait(WM_XR_NODE_DISCONNECTED);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->l, node);
    EXPECT_EQ(cli->InviteDeviceList(node), 0);   // the node is gone
    // A node logged out by its owner is not reported lost.
    ASSERT_EQ(srv->StartXR("127.0.0.1", 0, 8, 8), 1);
    long again = Login(*cli, srv->ListenPort());
    ASSERT_GT(again, 0);
    cli->LoginOut(again);
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().clients == 0; }, 3000));
    EXPECT_EQ(cliWin.Count(WM_XR_NODE_DISCONNECTED), 1);
}

TEST_F(XrSession, HeartbeatsKeepTheLinkAndSilenceLosesIt)
{
    Clock::SetManual(true);
    XrRawListener l;
    auto f = std::async(std::launch::async, [&] { return cli->Login("127.0.0.1", l.port, "admin", kDigest); });
    auto peer = AcceptAndLogin(l);
    ASSERT_NE(peer, nullptr);
    long node = f.get();
    ASSERT_GT(node, 0);
    // Idle for 5 s: the node sends a heartbeat.
    Clock::Advance(5000);
    std::string p;
    ASSERT_TRUE(peer->ReadType(xrw::HEARTBEAT, p, 3000));
    // The peer answers now and then: 20 s pass without a loss.
    for (int i = 0; i < 4; ++i) {
        peer->Send(xrw::Writer(xrw::HEARTBEAT).Finish());
        ASSERT_TRUE(WaitFor([&] { return cli->GetNodeStats(node).heartbeats == static_cast<uint64_t>(i + 1); }, 3000));
        Clock::Advance(5000);
    }
    EXPECT_EQ(cliWin.Count(WM_XR_NODE_DISCONNECTED), 0);
    // Then it falls silent with its connection open: 15 s later the node is lost.
    Clock::Advance(10000);
    const XrGot* d = cliWin.Wait(WM_XR_NODE_DISCONNECTED);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->l, node);
}

TEST_F(XrSession, ServerSkipsUnknownTypesAndClosesOnMalformedFrames)
{
    XrRawPeer raw;
    ASSERT_TRUE(raw.Connect(port));
    // Before a login nothing but the login is taken.
    XrRawPeer early;
    ASSERT_TRUE(early.Connect(port));
    early.Send(xrw::Writer(xrw::DEVLIST_REQ).Finish());
    std::string p;
    EXPECT_FALSE(early.ReadType(xrw::DEVLIST_ANSWER, p, 2000));
    EXPECT_TRUE(early.closed());

    ASSERT_TRUE(raw.LoginAsClient("admin", kDigest));
    ASSERT_NE(srvWin.Wait(WM_XR_CHECK_LOGIN), nullptr);
    ASSERT_EQ(raw.LoginResult(), 0);
    xrw::Writer unknown(0x7F01);
    unknown.U32(1).Str("from a newer minor version");
    raw.Send(unknown.Finish());
    raw.Send(xrw::Writer(xrw::DEVLIST_REQ).Finish());
    ASSERT_NE(srvWin.Wait(WM_XR_DEVICE_LIST_REQ), nullptr);
    EXPECT_EQ(srv->GetServerStats().skippedFrames, 1u);

    // Fields that do not fill a known frame exactly close the connection.
    xrw::Writer extra(xrw::DEVLIST_REQ);
    extra.U32(0);
    raw.Send(extra.Finish());
    qvdp::FrameHeader h;
    while (raw.Read(h, p, 2000)) {
    }
    EXPECT_TRUE(raw.closed());
    EXPECT_EQ(srvWin.Count(WM_XR_DEVICE_LIST_REQ), 1);
}

TEST_F(XrSession, NodeSkipsUnknownTypesAndDropsAServerThatSendsMalformedFrames)
{
    XrRawListener l;
    auto f = std::async(std::launch::async, [&] { return cli->Login("127.0.0.1", l.port, "admin", kDigest); });
    auto peer = AcceptAndLogin(l);
    ASSERT_NE(peer, nullptr);
    long node = f.get();
    ASSERT_GT(node, 0);
    xrw::Writer unknown(0x7F02);
    unknown.Str("ignored");
    peer->Send(unknown.Finish());
    peer->Send(xrw::Writer(xrw::DEVLIST_CHANGED).Finish());
    ASSERT_NE(cliWin.Wait(WM_XR_DEVICE_LIST_CHANGED), nullptr);
    EXPECT_EQ(cli->GetNodeStats(node).skippedFrames, 1u);
    // A state report one field short.
    xrw::Writer bad(xrw::DEVICE_STATE);
    bad.Str("02-00-00-00-00-09:10.0.0.1").I32(0);
    peer->Send(bad.Finish());
    const XrGot* d = cliWin.Wait(WM_XR_NODE_DISCONNECTED);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->l, node);
    EXPECT_EQ(cliWin.Count(WM_XR_DEVICE_STATE), 0);

    // A frame only clients send is of the other direction, numbered (as if it answered a relayed
    // request) or not: never passed on, the server is dropped.
    for (uint32_t seq : {0u, 3u}) {
        int lost = cliWin.Count(WM_XR_NODE_DISCONNECTED);
        auto again = std::async(std::launch::async, [&] { return cli->Login("127.0.0.1", l.port, "admin", kDigest); });
        auto peer2 = AcceptAndLogin(l);
        ASSERT_NE(peer2, nullptr);
        long node2 = again.get();
        ASSERT_GT(node2, 0);
        xrw::Writer flow(xrw::FLOW, seq);
        flow.U32(xrw::kFlowHold);
        peer2->Send(flow.Finish());
        const XrGot* d2 = cliWin.Wait(WM_XR_NODE_DISCONNECTED, lost);
        ASSERT_NE(d2, nullptr);
        EXPECT_EQ(d2->l, node2);
    }
}

} // namespace
