// A node's own record searches against an upstream node spoken frame by frame: each answer reaches
// the search whose number it repeats and no other, an answer nobody asked for goes nowhere, a search
// without an answer fails after 30 s, and a lost link fails the searches that wait on it.
#include "xr_fixture.h"

namespace {

const char* const kKey = "02-00-00-00-00-09:10.0.0.7";

class XrOwnSearch : public XrPair {
protected:
    void SetUp() override
    {
        XrPair::SetUp();
        auto f = std::async(std::launch::async, [&] { return cli->Login("127.0.0.1", up.port, "admin", kDigest); });
        peer = AcceptAndLogin(up);
        ASSERT_NE(peer, nullptr);
        node = f.get();
        ASSERT_GT(node, 0);
    }
    // A search of page `page`: its number, and the request number the upstream node read.
    std::pair<int, uint32_t> Search(int page)
    {
        SYSTEMTIME t{2026, 12, 2, 15, 0, 0, 0, 0};
        const int number = cli->InviteReplaySearch(node, kKey, 2, 1, 3, 1, 1, page, &t, &t, -2, -1);
        qvdp::FrameHeader h{};
        std::string p;
        while (peer->Read(h, p) && h.type != xrw::SEARCH_REQ) {
        }
        EXPECT_EQ(h.type, xrw::SEARCH_REQ);
        return {number, h.seq};
    }
    void Answer(uint32_t seq, const std::string& text, int32_t count = 1)
    {
        xrw::Writer w(xrw::SEARCH_ANSWER, seq);
        w.I32(0).Str(kKey).I32(2).I32(1).I32(count).I32(0).I32(0).Str(text);
        ASSERT_TRUE(peer->Send(w.Finish()));
    }
    std::vector<XrSearchAnswer> Answers(std::vector<std::string>* texts = nullptr)
    {
        std::vector<XrSearchAnswer> out;
        for (const XrGot& g : cliWin.got)
            if (g.msg == WM_XR_REPLAY_SEARCH_RSP) {
                out.push_back(g.As<XrSearchAnswer>());
                if (texts)
                    texts->push_back(g.text);
            }
        return out;
    }

    XrRawListener up;
    std::unique_ptr<XrRawPeer> peer;
    long node = 0;
};

} // namespace

TEST_F(XrOwnSearch, EachAnswerReachesTheSearchWhoseNumberItRepeats)
{
    const auto [first, firstSeq] = Search(1);
    const auto [second, secondSeq] = Search(2);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);
    EXPECT_NE(firstSeq, 0u) << "a search goes out numbered";
    EXPECT_NE(firstSeq, secondSeq);
    // The upstream node answers the second search first.
    Answer(secondSeq, "b.avi?2|");
    ASSERT_NE(cliWin.Wait(WM_XR_REPLAY_SEARCH_RSP, 0), nullptr);
    // Answers that repeat no waiting search's number: unnumbered, unknown, a second one.
    Answer(0, "x.avi?9|");
    Answer(secondSeq + 100, "y.avi?9|");
    Answer(secondSeq, "z.avi?9|");
    // The first search's answer, late: it is the next one to arrive, and it is the first's.
    Answer(firstSeq, "a.avi?1|");
    ASSERT_NE(cliWin.Wait(WM_XR_REPLAY_SEARCH_RSP, 1), nullptr);
    WaitFor([] { return false; }, 200);
    std::vector<std::string> texts;
    const std::vector<XrSearchAnswer> got = Answers(&texts);
    ASSERT_EQ(got.size(), 2u) << "only answers to waiting searches reach the window";
    EXPECT_EQ(got[0].nRequest, second);
    EXPECT_EQ(texts[0], "b.avi?2|");
    EXPECT_EQ(got[0].nResult, 0);
    EXPECT_EQ(got[1].nRequest, first);
    EXPECT_EQ(texts[1], "a.avi?1|");
    EXPECT_EQ(cli->GetNodeStats(node).staleFrames, 3u);
    // A node this library does not know: nothing goes out.
    SYSTEMTIME t{2026, 12, 2, 15, 0, 0, 0, 0};
    EXPECT_EQ(cli->InviteReplaySearch(node + 50, kKey, 2, 1, 3, 1, 1, 0, &t, &t, -2, -1), 0);
}

TEST_F(XrOwnSearch, ASearchWithoutAnAnswerFailsAfterThirtySecondsAndALostLinkFailsTheRest)
{
    Clock::SetManual(true);
    const auto [lost, lostSeq] = Search(1);
    ASSERT_GT(lost, 0);
    // The upstream node keeps its link with heartbeats and never answers.
    for (int s = 5; s <= 30; s += 5) {
        ASSERT_TRUE(peer->Send(xrw::Writer(xrw::HEARTBEAT).Finish()));
        ASSERT_TRUE(WaitFor([&] { return cli->GetNodeStats(node).heartbeats == static_cast<uint64_t>(s / 5); }, 5000));
        Clock::Advance(5000);
        if (s < 30) {
            WaitFor([] { return false; }, 50);
            EXPECT_EQ(cliWin.Count(WM_XR_REPLAY_SEARCH_RSP), 0) << s;
        }
    }
    const XrGot* failed = cliWin.Wait(WM_XR_REPLAY_SEARCH_RSP, 0);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->As<XrSearchAnswer>().nRequest, lost);
    EXPECT_EQ(failed->As<XrSearchAnswer>().nResult, 1);
    EXPECT_STREQ(failed->As<XrSearchAnswer>().szDevKey, kKey);
    EXPECT_TRUE(failed->text.empty());
    // Its answer after all: nobody waits for it.
    Answer(lostSeq, "late.avi?1|");
    ASSERT_TRUE(WaitFor([&] { return cli->GetNodeStats(node).staleFrames == 1; }, 5000));
    // A search under way when the link goes: it fails at once, with the node's loss.
    const auto [cut, cutSeq] = Search(2);
    ASSERT_GT(cut, 0);
    (void)cutSeq;
    peer->Abort();
    ASSERT_NE(cliWin.Wait(WM_XR_NODE_DISCONNECTED), nullptr);
    const XrGot* cutAnswer = cliWin.Wait(WM_XR_REPLAY_SEARCH_RSP, 1);
    ASSERT_NE(cutAnswer, nullptr);
    EXPECT_EQ(cutAnswer->As<XrSearchAnswer>().nRequest, cut);
    EXPECT_EQ(cutAnswer->As<XrSearchAnswer>().nResult, 1);
    EXPECT_EQ(cliWin.Count(WM_XR_REPLAY_SEARCH_RSP), 2) << "the late answer reached nobody";
}
