// A relay node between raw downstream clients and an upstream node that floods or lies (a raw
// peer speaking the protocol with the library's own frame writer): under a relayed request's
// number only the frames of that request come down, and each request's answer at most once; a
// malformed one closes the upstream link, not the client's; a client that does not read holds a
// bounded amount at the node however much the upstream sends, while other clients go on being
// served; a search or day map that nobody answers fails to its client after 30 s, relayed or the
// node's own, and at once when the upstream node is lost.
#include "xr_fixture.h"

#include <future>
#include <set>
#include <vector>

namespace {

// A channel of the upstream node, and one of the middle node's own.
const char* const kUpKey = "02-00-00-00-00-09:192.168.9.10";
const char* const kOwnKey = "02-00-00-00-00-01:192.168.1.10";
const char* const kPath = "D:/Record/192.168.9.10/20261215/0800.avi";

// What one client may have waiting at the node: the bound (32 MiB) and one frame of the protocol
// (4 MiB of payload and its header).
constexpr size_t kClientBound = (32u << 20) + (4u << 20) + 16;

// A downstream client's request for a key.
std::string Request(uint16_t type, uint32_t seq, const char* key, int page = 0, int clientId = 0)
{
    switch (type) {
    case xrw::SEARCH_REQ: {
        XrSearchRequest q{};
        std::strcpy(q.szDevKey, key);
        q.nStream = 1;
        q.nChannel = 2;
        q.nKind = 1;
        q.nPage = page;
        q.nClientId = clientId;
        std::strcpy(q.szStart, "2026-12-15 00:00:00");
        std::strcpy(q.szEnd, "2026-12-15 23:59:59");
        return xrw::RecordFrame(type, q, seq);
    }
    case xrw::DAYMAP_REQ:
    case xrw::BYDATE_START: {
        XrByDateRequest q{};
        std::strcpy(q.szDevKey, key);
        q.nChannel = 2;
        q.nValue = clientId;
        q.nYear = 2026;
        q.nMonth = 12;
        q.nDay = 15;
        return xrw::RecordFrame(type, q, seq);
    }
    default: {
        XrRequest q{};
        std::strcpy(q.szDevKey, key);
        q.nStream = 1;
        q.nChannel = 2;
        std::strcpy(q.szData, kPath);
        return xrw::RecordFrame(type, q, seq);
    }
    }
}

// A well-formed frame of the server's direction under a number; `size` is the length of its
// text, map or data where it has one.
std::string Reply(uint16_t type, uint32_t seq, int result = 0, size_t size = 1000)
{
    xrw::Writer w(type, seq);
    std::string data(type == xrw::SEARCH_ANSWER ? 0 : size, 'd');
    switch (type) {
    case xrw::SEARCH_ANSWER: {
        static const std::string kFile = "D:/Record/192.168.9.10/0800.avi?1234|";
        std::string text;
        text.reserve(size);
        while (text.size() + kFile.size() <= size)
            text += kFile;
        w.I32(result).Str(kUpKey).I32(1).I32(2).I32(1).I32(0).I32(0).Str(text);
        break;
    }
    case xrw::DAYMAP_ANSWER:
        w.I32(result).Str(kUpKey).I32(2).I32(2026).I32(12).I32(15).Str(std::string(1440, '1'));
        break;
    case xrw::PRESET_LIST:
        w.Str(kUpKey).I32(2).Str("<PresetList/>");
        break;
    case xrw::REPLAY_ANSWER:
        w.I32(result).Str(kUpKey).I32(1).I32(2);
        xrw::PutParams(w, nullptr, nullptr);
        w.I32(60).Str(kPath);
        break;
    case xrw::REPLAY_DATA:
        w.U32(0).U32(1).F64(0.0).U32(1).Str(kPath).Str(data);
        break;
    case xrw::DLOAD_ANSWER:
        w.I32(result).Str(kUpKey).I32(1).I32(2).U32(static_cast<uint32_t>(size)).U32(0).Str(kPath);
        break;
    case xrw::DLOAD_DATA:
        w.U32(0).U32(0).U32(static_cast<uint32_t>(size)).U32(0).Str(kPath).Str(data);
        break;
    case xrw::REPLAY_END:
    case xrw::DLOAD_END: {
        XrRequest q{};
        std::strcpy(q.szDevKey, kUpKey);
        std::strcpy(q.szData, kPath);
        xrw::PutRequest(w, q);
        break;
    }
    case xrw::BYDATE_DATA:
        w.Str(kUpKey).I32(2).U32(0).U32(1).F64(0.0).U32(1);
        xrw::PutParams(w, nullptr, nullptr);
        w.I32(1).I32(60).I32(0).Str(data);
        break;
    case xrw::BYDATE_END: {
        XrByDateRequest q{};
        std::strcpy(q.szDevKey, kUpKey);
        q.nChannel = 2;
        xrw::PutByDate(w, q);
        break;
    }
    case xrw::VIDEO_FRAME:
        w.U32(1).U32(0).U32(1).F64(0.0).U32(1).Str(data);
        break;
    case xrw::DEVICE_STATE:
        w.Str(kUpKey).I32(2).I32(1);
        break;
    default:
        break;
    }
    return w.Finish();
}

int32_t ResultOf(const std::string& payload)
{
    return payload.size() >= 4 ? xrw::Reader(payload.data(), payload.size()).I32() : -1;
}

// The middle node (the pair's client instance, serving raw downstream clients) logged in to a raw
// upstream node.
class XrUpstream : public XrPair {
protected:
    static inline std::atomic<long> s_node{0};

    void SetUp() override
    {
        XrPair::SetUp();
        middle = cli.get();
        auto login = std::async(std::launch::async,
                                [this] { return middle->Login("127.0.0.1", listener.port, "admin", kDigest); });
        up = AcceptAndLogin(listener);
        ASSERT_NE(up, nullptr);
        node = login.get();
        ASSERT_GT(node, 0);
        s_node = node;
        middle->SetGetUserIdCallback([](const char* key, int, int, void*) -> long {
            return std::strcmp(key, kUpKey) == 0 ? s_node.load() : 0;
        }, nullptr);
        ASSERT_EQ(middle->StartXR("127.0.0.1", 0, 8, 8), 1);
        down = LoggedInAt(middle->ListenPort(), cliWin);
        ASSERT_NE(down, nullptr);
    }
    void TearDown() override
    {
        down.reset();
        up.reset();
        XrPair::TearDown();
    }

    // The number the middle node gave the next request of that type it relayed up.
    uint32_t RelayedUp(uint16_t type)
    {
        qvdp::FrameHeader h;
        std::string p;
        while (up->Read(h, p))
            if (h.type == type)
                return h.seq;
        ADD_FAILURE() << "no relayed request 0x" << std::hex << type;
        return 0;
    }
    // The middle node has taken everything the upstream sent before this.
    bool UpstreamTaken()
    {
        int n = cliWin.Count(WM_XR_DEVICE_LIST_CHANGED);
        return up->Send(xrw::Writer(xrw::DEVLIST_CHANGED).Finish()) && cliWin.Wait(WM_XR_DEVICE_LIST_CHANGED, n, 20000);
    }
    // Reads a client's frames up to the answer of a device-list request sent now: the frames the
    // middle node passed down before it (heartbeats left out).
    std::vector<std::pair<uint16_t, uint32_t>> ReadAll(XrRawPeer& p, std::vector<std::string>* payloads = nullptr)
    {
        std::vector<std::pair<uint16_t, uint32_t>> got;
        int n = cliWin.Count(WM_XR_DEVICE_LIST_REQ);
        if (!p.Send(xrw::Writer(xrw::DEVLIST_REQ, 999).Finish()))
            return got;
        const XrGot* req = cliWin.Wait(WM_XR_DEVICE_LIST_REQ, n);
        if (!req)
            return got;
        middle->RspDeviceList(0, static_cast<int>(req->l), nullptr, 0);
        qvdp::FrameHeader h;
        std::string payload;
        while (p.Read(h, payload, 10000)) {
            if (h.type == xrw::DEVLIST_ANSWER && h.seq == 999)
                return got;
            if (h.type == xrw::HEARTBEAT)
                continue;
            got.push_back({h.type, h.seq});
            if (payloads)
                payloads->push_back(payload);
        }
        ADD_FAILURE() << "the device list did not come";
        return got;
    }

    CXrLibrary* middle = nullptr;
    XrRawListener listener;
    std::unique_ptr<XrRawPeer> up;
    long node = 0;
    std::unique_ptr<XrRawPeer> down;
};

struct Sent {
    uint16_t type;
    int result;
    bool down;   // passed to the client
};
struct KindCase {
    uint16_t request;
    std::vector<Sent> frames;
};

TEST_F(XrUpstream, ARouteTakesOnlyItsOwnFramesAndItsAnswerOnce)
{
    const KindCase cases[] = {
        {xrw::SEARCH_REQ,
         {{xrw::VIDEO_FRAME, 0, false}, {xrw::REPLAY_DATA, 0, false}, {xrw::DEVICE_STATE, 0, false},
          {xrw::SEARCH_ANSWER, 0, true}, {xrw::SEARCH_ANSWER, 0, false}, {xrw::VIDEO_FRAME, 0, false}}},
        {xrw::DAYMAP_REQ,
         {{xrw::SEARCH_ANSWER, 0, false}, {xrw::VIDEO_FRAME, 0, false}, {xrw::DAYMAP_ANSWER, 0, true},
          {xrw::DAYMAP_ANSWER, 0, false}}},
        {xrw::PRESET_LIST_REQ,
         {{xrw::VIDEO_FRAME, 0, false}, {xrw::PRESET_LIST, 0, true}, {xrw::PRESET_LIST, 0, false}}},
        {xrw::REPLAY_START,
         {{xrw::REPLAY_DATA, 0, false}, {xrw::VIDEO_FRAME, 0, false}, {xrw::DLOAD_ANSWER, 0, false},
          {xrw::REPLAY_ANSWER, 0, true}, {xrw::REPLAY_ANSWER, 0, false}, {xrw::REPLAY_DATA, 0, true},
          {xrw::BYDATE_DATA, 0, false}, {xrw::VIDEO_FRAME, 0, false}, {xrw::REPLAY_DATA, 0, true},
          {xrw::REPLAY_END, 0, true}, {xrw::REPLAY_DATA, 0, false}}},
        {xrw::DLOAD_START,
         {{xrw::DLOAD_ANSWER, 0, true}, {xrw::DLOAD_DATA, 0, true}, {xrw::REPLAY_DATA, 0, false},
          {xrw::DLOAD_ANSWER, 0, false}, {xrw::DLOAD_END, 0, true}, {xrw::DLOAD_DATA, 0, false}}},
        {xrw::DLOAD_START, {{xrw::DLOAD_ANSWER, 1, true}, {xrw::DLOAD_DATA, 0, false}, {xrw::DLOAD_END, 0, false}}},
        {xrw::BYDATE_START,
         {{xrw::REPLAY_DATA, 0, false}, {xrw::BYDATE_DATA, 0, true}, {xrw::VIDEO_FRAME, 0, false},
          {xrw::BYDATE_END, 0, true}, {xrw::BYDATE_DATA, 0, false}}},
    };
    std::vector<std::pair<uint16_t, uint32_t>> expected;
    uint64_t dropped = 0;
    uint32_t seq = 100;
    for (const KindCase& c : cases) {
        ++seq;
        ASSERT_TRUE(down->Send(Request(c.request, seq, kUpKey)));
        uint32_t upSeq = RelayedUp(c.request);
        ASSERT_NE(upSeq, 0u);
        for (const Sent& f : c.frames) {
            ASSERT_TRUE(up->Send(Reply(f.type, upSeq, f.result)));
            if (f.down)
                expected.push_back({f.type, seq});
            else
                ++dropped;
        }
    }
    ASSERT_TRUE(UpstreamTaken());
    EXPECT_EQ(ReadAll(*down), expected);
    EXPECT_EQ(middle->GetNodeStats(node).staleFrames, dropped);
    EXPECT_EQ(cliWin.Count(WM_XR_NODE_DISCONNECTED), 0);
}

TEST_F(XrUpstream, AMalformedRelayedFrameClosesTheUpstreamLinkNotTheClients)
{
    ASSERT_TRUE(down->Send(Request(xrw::REPLAY_START, 1, kUpKey)));
    uint32_t replay = RelayedUp(xrw::REPLAY_START);
    ASSERT_TRUE(down->Send(Request(xrw::SEARCH_REQ, 2, kUpKey, 5, 9)));
    ASSERT_NE(RelayedUp(xrw::SEARCH_REQ), 0u);
    ASSERT_TRUE(up->Send(Reply(xrw::REPLAY_ANSWER, replay)));
    // Replayed data without its frame.
    xrw::Writer cut(xrw::REPLAY_DATA, replay);
    cut.U32(0).U32(1).F64(0.0).U32(1).Str(kPath);
    ASSERT_TRUE(up->Send(cut.Finish()));
    ASSERT_NE(cliWin.Wait(WM_XR_NODE_DISCONNECTED), nullptr);
    // The client keeps its link to the node and gets the ends of what it had there.
    std::vector<std::string> payloads;
    auto got = ReadAll(*down, &payloads);
    ASSERT_EQ(got, (std::vector<std::pair<uint16_t, uint32_t>>{
                       {xrw::REPLAY_ANSWER, 1}, {xrw::REPLAY_END, 1}, {xrw::SEARCH_ANSWER, 2}}));
    EXPECT_NE(ResultOf(payloads[2]), 0);
    EXPECT_FALSE(down->closed());
}

TEST_F(XrUpstream, AClientThatDoesNotReadHoldsABoundedAmountWhateverTheUpstreamSends)
{
    auto other = LoggedInAt(middle->ListenPort(), cliWin);
    ASSERT_NE(other, nullptr);
    // The client that does not read has a replay and a search open through the node.
    ASSERT_TRUE(down->Send(Request(xrw::REPLAY_START, 1, kUpKey)));
    uint32_t replay = RelayedUp(xrw::REPLAY_START);
    ASSERT_TRUE(down->Send(Request(xrw::SEARCH_REQ, 2, kUpKey)));
    uint32_t search = RelayedUp(xrw::SEARCH_REQ);
    ASSERT_TRUE(replay && search);
    ASSERT_TRUE(up->Send(Reply(xrw::REPLAY_ANSWER, replay)));

    // Live frames, answers with result 0 and device states under both numbers: 64 MiB. (Both
    // clients keep their links meanwhile.)
    auto alive = [&] {
        return down->Send(xrw::Writer(xrw::HEARTBEAT).Finish()) && other->Send(xrw::Writer(xrw::HEARTBEAT).Finish());
    };
    const int kRounds = 128;
    for (int i = 0; i < kRounds; ++i) {
        if (i % 16 == 0) {
            ASSERT_TRUE(alive());
        }
        uint32_t seq = i % 2 ? replay : search;
        ASSERT_TRUE(up->Send(Reply(xrw::VIDEO_FRAME, seq, 0, 512u << 10)));
        ASSERT_TRUE(up->Send(Reply(xrw::REPLAY_ANSWER, seq)));
        ASSERT_TRUE(up->Send(Reply(xrw::DEVICE_STATE, seq)));
    }
    ASSERT_TRUE(UpstreamTaken());
    EXPECT_LE(middle->GetServerStats().unsentPeak, kClientBound);
    EXPECT_EQ(middle->GetNodeStats(node).staleFrames, 3u * kRounds);

    // Many searches, each answered with nearly 4 MiB (64 MiB in all), and more answers under the
    // first one's number; another client's search through the same node meanwhile.
    const uint32_t kSearches = 16;
    std::vector<uint32_t> ups;
    for (uint32_t i = 0; i < kSearches; ++i) {
        ASSERT_TRUE(down->Send(Request(xrw::SEARCH_REQ, 10 + i, kUpKey, 1, static_cast<int>(i))));
        ups.push_back(RelayedUp(xrw::SEARCH_REQ));
        ASSERT_NE(ups.back(), 0u);
    }
    const size_t big = (4u << 20) - 4096;
    auto answerTo = [&](uint32_t upSeq) { return up->Send(Reply(xrw::SEARCH_ANSWER, upSeq, 0, big)); };
    for (uint32_t i = 0; i < kSearches; ++i) {
        ASSERT_TRUE(alive());
        ASSERT_TRUE(answerTo(ups[i]));
        if (i == kSearches / 2) {
            ASSERT_TRUE(other->Send(Request(xrw::SEARCH_REQ, 7, kUpKey)));
            uint32_t otherUp = RelayedUp(xrw::SEARCH_REQ);
            ASSERT_TRUE(up->Send(Reply(xrw::SEARCH_ANSWER, otherUp)));
            std::string p;
            ASSERT_TRUE(other->ReadType(xrw::SEARCH_ANSWER, p, 10000));
            EXPECT_EQ(ResultOf(p), 0);
        }
    }
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(answerTo(ups[0]));
    ASSERT_TRUE(UpstreamTaken());
    EXPECT_LE(middle->GetServerStats().unsentPeak, kClientBound);
    EXPECT_EQ(middle->GetNodeStats(node).holds, 0u);   // the link was read all along
    EXPECT_TRUE(ReadAll(*other).empty());
    EXPECT_EQ(cliWin.Count(WM_XR_NODE_DISCONNECTED), 0);

    // The client reads at last: the replay's answer once, then one answer per search, the first
    // ones found, those that came when it had too much unsent failed; nothing else.
    std::vector<std::string> payloads;
    auto got = ReadAll(*down, &payloads);
    ASSERT_EQ(got.size(), kSearches + 1);
    EXPECT_EQ(got[0], (std::pair<uint16_t, uint32_t>{xrw::REPLAY_ANSWER, 1}));
    int found = 0, failed = 0;
    for (uint32_t i = 0; i < kSearches; ++i) {
        EXPECT_EQ(got[i + 1], (std::pair<uint16_t, uint32_t>{xrw::SEARCH_ANSWER, 10 + i}));
        int32_t result = ResultOf(payloads[i + 1]);
        found += result == 0;
        failed += result != 0;
        if (result != 0) {
            xrw::Reader r(payloads[i + 1].data(), payloads[i + 1].size());
            r.I32();
            EXPECT_EQ(r.Str(), kUpKey);
            EXPECT_EQ(r.I32(), 1);    // stream
            EXPECT_EQ(r.I32(), 2);    // channel
            EXPECT_EQ(r.I32(), 0);    // count
            EXPECT_EQ(r.I32(), 1);    // page
            EXPECT_EQ(r.I32(), static_cast<int32_t>(i));   // client id
            EXPECT_EQ(r.Str(), "");
            EXPECT_TRUE(r.AtEnd());
        }
    }
    EXPECT_GE(found, 1);
    EXPECT_GE(failed, 1);
    EXPECT_EQ(found + failed, static_cast<int>(kSearches));
}

TEST_F(XrUpstream, ASearchOrDayMapNobodyAnswersFailsAfterThirtySecondsAndAtOnceWhenTheNodeIsLost)
{
    Clock::SetManual(true);
    // Two relayed to the upstream node, two for the middle node's own device (its main window
    // asks the device, which never answers).
    ASSERT_TRUE(down->Send(Request(xrw::SEARCH_REQ, 1, kUpKey, 3, 71)));
    ASSERT_TRUE(down->Send(Request(xrw::DAYMAP_REQ, 2, kUpKey, 0, 72)));
    ASSERT_TRUE(down->Send(Request(xrw::SEARCH_REQ, 3, kOwnKey, 4, 73)));
    ASSERT_TRUE(down->Send(Request(xrw::DAYMAP_REQ, 4, kOwnKey, 0, 74)));
    uint32_t search = RelayedUp(xrw::SEARCH_REQ);
    ASSERT_NE(search, 0u);
    ASSERT_NE(RelayedUp(xrw::DAYMAP_REQ), 0u);
    const XrGot* ownSearch = cliWin.Wait(WM_XR_REPLAY_SEARCH_REQ);
    ASSERT_NE(ownSearch, nullptr);
    ASSERT_NE(cliWin.Wait(WM_XR_REPLAY_SEARCH_BYDATE_REQ), nullptr);
    int ownSession = static_cast<int>(ownSearch->l);

    // Both links stay alive; nothing answers.
    std::vector<std::string> payloads;
    for (int s = 5; s <= 30; s += 5) {
        ASSERT_TRUE(down->Send(xrw::Writer(xrw::HEARTBEAT).Finish()));
        ASSERT_TRUE(up->Send(xrw::Writer(xrw::HEARTBEAT).Finish()));
        ASSERT_TRUE(WaitFor([&] {
            return middle->GetServerStats().heartbeats == static_cast<uint64_t>(s / 5) &&
                   middle->GetNodeStats(node).heartbeats == static_cast<uint64_t>(s / 5);
        }, 5000));
        EXPECT_TRUE(ReadAll(*down).empty()) << s;
        Clock::Advance(5000);
    }
    // Each fails to the client under its own number, saying what it asked.
    std::vector<std::pair<uint16_t, uint32_t>> got;
    ASSERT_TRUE(WaitFor([&] {
        auto more = ReadAll(*down, &payloads);
        got.insert(got.end(), more.begin(), more.end());
        return got.size() >= 4;
    }, 10000));
    ASSERT_EQ(got.size(), 4u);
    std::set<std::pair<uint16_t, uint32_t>> answers(got.begin(), got.end());
    EXPECT_EQ(answers, (std::set<std::pair<uint16_t, uint32_t>>{{xrw::SEARCH_ANSWER, 1}, {xrw::DAYMAP_ANSWER, 2},
                                                              {xrw::SEARCH_ANSWER, 3}, {xrw::DAYMAP_ANSWER, 4}}));
    for (size_t i = 0; i < got.size(); ++i) {
        xrw::Reader r(payloads[i].data(), payloads[i].size());
        EXPECT_NE(r.I32(), 0);
        std::string key = r.Str();
        EXPECT_EQ(key, got[i].second <= 2 ? kUpKey : kOwnKey);
        if (got[i].first == xrw::SEARCH_ANSWER) {
            EXPECT_EQ(r.I32(), 1);   // stream
            EXPECT_EQ(r.I32(), 2);   // channel
            EXPECT_EQ(r.I32(), 0);   // count
            EXPECT_EQ(r.I32(), got[i].second == 1 ? 3 : 4);      // page
            EXPECT_EQ(r.I32(), got[i].second == 1 ? 71 : 73);    // client id
        } else {
            EXPECT_EQ(r.I32(), 2);   // channel
            EXPECT_EQ(r.I32(), 2026);
            EXPECT_EQ(r.I32(), 12);
            EXPECT_EQ(r.I32(), 15);
        }
        EXPECT_EQ(r.Str(), "");
        EXPECT_TRUE(r.AtEnd());
    }
    // The middle node's main window learns that its own search and day map are wanted no more.
    ASSERT_NE(cliWin.Wait(WM_XR_REQUEST_ENDED, 1), nullptr);
    std::set<LPARAM> ended;
    for (const XrGot& g : cliWin.got)
        if (g.msg == WM_XR_REQUEST_ENDED)
            ended.insert(g.l);
    EXPECT_EQ(ended, (std::set<LPARAM>{ownSession, cliWin.Wait(WM_XR_REPLAY_SEARCH_BYDATE_REQ)->l}));
    // Answers that come late reach nobody.
    uint64_t stale = middle->GetNodeStats(node).staleFrames;
    ASSERT_TRUE(up->Send(Reply(xrw::SEARCH_ANSWER, search)));
    ASSERT_TRUE(UpstreamTaken());
    EXPECT_EQ(middle->GetNodeStats(node).staleFrames, stale + 1);
    XrSearchRequest q = ownSearch->As<XrSearchRequest>();
    middle->RspReplaySearch(0, q.nClientId, ownSession, &q, 1, "D:/a.avi?1|");
    EXPECT_TRUE(ReadAll(*down).empty());

    // A search waiting at an upstream node that is lost fails at once.
    ASSERT_TRUE(down->Send(Request(xrw::SEARCH_REQ, 5, kUpKey)));
    ASSERT_NE(RelayedUp(xrw::SEARCH_REQ), 0u);
    up.reset();
    ASSERT_NE(cliWin.Wait(WM_XR_NODE_DISCONNECTED), nullptr);
    payloads.clear();
    got = ReadAll(*down, &payloads);
    ASSERT_EQ(got, (std::vector<std::pair<uint16_t, uint32_t>>{{xrw::SEARCH_ANSWER, 5}}));
    EXPECT_NE(ResultOf(payloads[0]), 0);
}

} // namespace
