// The record search page against an upstream relay node that floods or lies, spoken frame by frame
// on loopback: the page's relay library instance logs in to it and hands what comes back to the
// main window and the page, as in the program. A node that flags every replayed frame as its
// file's first, that answers a search with 4 MiB of separators and a count near INT_MAX, that
// loses an answer, or that accepts a download and then sends nothing but heartbeats.
#include "../components/xr_fixture.h"
#include "../mainwnd/MainWndTestEnv.h"
#include "PlaybackTestEnv.h"

#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "platform/Clock.h"
#include "playback/RelayDownloadWriter.h"
#include "playback/SearchRecDlg.h"
#include "relay/RecordScanQueue.h"
#include "relay/RelayRecordCalls.h"
#include "ui/ResMsgDlg.h"

#include <QLabel>
#include <QTableWidgetItem>
#include <climits>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The page's requests to upstream nodes go to this instance.
CXrLibrary* g_lib = nullptr;

void RouteClientCallsTo(CXrLibrary* lib)
{
    g_lib = lib;
    RelayRecordCalls& t = RelayRecord();
    t.InviteReplaySearch = [](long h, const char* k, int s, int ch, int m, int kind, int w, int p, const SYSTEMTIME* a,
                              const SYSTEMTIME* b, int64_t mn, int64_t mx) {
        return g_lib->InviteReplaySearch(h, k, s, ch, m, kind, w, p, a, b, mn, mx);
    };
    t.InviteReplaySearchByDate = [](long h, const char* k, int ch, const SYSTEMTIME* d) {
        g_lib->InviteReplaySearchByDate(h, k, ch, d);
    };
    t.InviteReplayStartByDate = [](long h, const char* k, int ch, const XrAutomationDate* d, int sec) {
        g_lib->InviteReplayStartByDate(h, k, ch, d, sec);
    };
    t.InviteReplayStopByDate = [](long h, const char* k, int ch) {
        g_lib->InviteReplayByDateControl(xrw::BYDATE_CTRL, h, k, ch, kXrCtrlStop);
    };
    t.InviteDloadStart = [](long h, const char* k, int s, int ch, int, const char* p) {
        return g_lib->InviteDloadStart(h, k, s, ch, p);
    };
    t.InviteDloadStop = [](long h, const char* k, int s, int ch, const char* p) { g_lib->InviteDloadStop(h, k, s, ch, p); };
}

class RelayUpstreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::SetManual(true);
        g_nScreenWidth = 1280;
        g_nScreenHeight = 1024;
        g_nLayoutScreenHeight = 1024;
        g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
        ExitConfirm = 0;
        dlg = std::make_unique<COrvaneDlg>();
        dlg->Create();
        dlg->KillTimer(TIMER_START_WATCH);
        dlg->KillTimer(TIMER_DEVICE_SEARCH);
        dlg->show();
        Clock::Advance(500);
        lib = CXrLibrary::Create();
        lib->SetMsgWnd(dlg->GetSafeHwnd());
        lib->SetRealReplayCallback(&COrvaneDlg::RelayRealReplayCallback, dlg.get());
        lib->SetReplayByDateCallback(&COrvaneDlg::RelayReplayByDateCallback, dlg.get());
        lib->SetDownloadRealDataCallback(&COrvaneDlg::RelayDownloadDataCallback, dlg.get());
        auto login = std::async(std::launch::async, [&] { return lib->Login("127.0.0.1", up.port, "admin", kDigest); });
        peer = AcceptAndLogin(up);
        ASSERT_NE(peer, nullptr);
        node = login.get();
        ASSERT_GT(node, 0);
        RouteClientCallsTo(lib.get());
        cam = Item(1, "Cam");
        UpstreamNode n{};
        n.hNode = node;
        CopyText(n.DevName, "Depot");
        n.pItems = new std::list<UpstreamItem>{cam, Item(0, "DVS-3")};
        std::lock_guard<std::recursive_mutex> lock(g_csUpstreamNode);
        g_lstUpstreamNode.push_back(n);
    }
    void TearDown() override
    {
        if (lib)
            lib->Shutdown();
        if (dlg && !dlg->m_bCanClose)
            dlg->StopAndClose();
        dlg.reset();
        CRecordScanQueue::EndedWorkers()->Wait();
        CRelayDownloadWriter::EndedWriters()->Wait();
        CPlaybackThreadRegistry::EndedThreads()->Wait();
        RelayRecord() = RelayRecordCalls{};
        {
            std::lock_guard<std::recursive_mutex> lock(g_csUpstreamNode);
            for (UpstreamNode& n : g_lstUpstreamNode)
                delete n.pItems;
            g_lstUpstreamNode.clear();
        }
        Clock::SetManual(false);
    }
    static UpstreamItem Item(int type, const char* name)
    {
        UpstreamItem item{};
        item.nDevType = type;
        item.nMainStream = 1;
        CopyText(item.szIPAddr, "10.9.9.9");
        CopyText(item.szDevName, name);
        CopyText(item.szOwnerMac, "AA-BB-CC-DD-EE-FF");
        return item;
    }
    CSearchRecDlg& Page() { return *dlg->m_pSearchRecDlg; }
    QString Message()
    {
        return Page().m_pMsgDlg->isVisible() ? Page().m_pMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text()
                                             : QString();
    }
    // The next frame of that type the page's library sends up; its number.
    uint32_t Read(uint16_t type, std::string* payload = nullptr)
    {
        std::string p;
        qvdp::FrameHeader h{};
        bool got = false;
        WaitFor([&] {
            while (peer->Read(h, p, 0))
                if (h.type == type)
                    return got = true;
            return false;
        }, 10000);
        EXPECT_TRUE(got) << "no frame 0x" << std::hex << type;
        if (payload)
            *payload = p;
        return h.seq;
    }
    // Everything the upstream node sent before is taken by the library: a heartbeat behind it has
    // arrived. The user-interface thread is not run meanwhile.
    void Behind()
    {
        const uint64_t before = lib->GetNodeStats(node).heartbeats;
        ASSERT_TRUE(peer->Send(xrw::Writer(xrw::HEARTBEAT).Finish()));
        for (int i = 0; i < 3000 && lib->GetNodeStats(node).heartbeats == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(lib->GetNodeStats(node).heartbeats, before);
    }
    // `ms` of the program's clock pass while the node keeps its link with heartbeats.
    void Pass(uint64_t ms)
    {
        for (uint64_t done = 0; done < ms; done += 5000) {
            ASSERT_NO_FATAL_FAILURE(Behind());
            Clock::Advance(std::min<uint64_t>(5000, ms - done));
            WaitFor([] { return false; }, 30);
        }
    }
    // The search the page sent up, answered.
    void Answer(uint32_t seq, const std::string& text, int32_t count)
    {
        xrw::Writer w(xrw::SEARCH_ANSWER, seq);
        w.I32(0).Str(kKey).I32(2).I32(0).I32(count).I32(0).I32(0).Str(text);
        ASSERT_TRUE(peer->Send(w.Finish()));
    }
    void SearchDay(int hour)
    {
        Page().m_dtStart.setDateTime(QDateTime(QDate(2026, 12, 15), QTime(hour, 0)));
        Page().m_dtEnd.setDateTime(QDateTime(QDate(2026, 12, 15), QTime(hour, 59)));
        Page().OnBnClickedBtnSearch();
    }
    // A replayed frame of a day of key kKey (by default the camera's channel 0).
    std::string DayFrame(int bytes, double positionMs, bool first, int fileStart, const char* codec,
                         const char* key = kKey, int channel = 0, uint32_t keyFlag = 1)
    {
        VideoParamRecord v{};
        std::strcpy(v.szCodec, codec);
        v.nWidth = 352;
        v.nHeight = 288;
        v.nFrameRate = 25;
        xrw::Writer w(xrw::BYDATE_DATA, 0);
        w.Str(key).I32(channel).U32(0).U32(keyFlag).F64(positionMs).U32(0);
        xrw::PutParams(w, first ? &v : nullptr, nullptr);
        const std::string data(static_cast<size_t>(bytes), '\x5a');
        w.I32(first ? 1 : 0).I32(60).I32(fileStart).Blob(data.data(), data.size());
        return w.Finish();
    }
    // The slot of the time-bar row the page gave that key and channel.
    TimeReplaySlot* Slot(int channel)
    {
        for (TimeReplaySlot& r : Page().m_oTimeReplay)
            if (r.nRow >= 0 && std::strcmp(r.szKey, kKey) == 0 && r.nChannel == channel)
                return &r;
        return nullptr;
    }

    static constexpr const char* kKey = "AA-BB-CC-DD-EE-FF:10.9.9.9";
    MainWndTestEnv env;
    std::unique_ptr<COrvaneDlg> dlg;
    XrRawListener up;
    std::unique_ptr<XrRawPeer> peer;
    std::shared_ptr<CXrLibrary> lib;
    long node = 0;
    UpstreamItem cam{};
};

} // namespace

// Every frame of a day comes flagged as its file's first: the first one's records are taken, the
// rest are frames like any other, counted against the bound of what waits for the page, and
// media of keys the page never asked for are dropped without a trace. Once the page has taken
// what waits, another replay's frames are let through again.
TEST_F(RelayUpstreamTest, FramesFlaggedFirstAreFirstOncePerFileAndCountAgainstTheBound)
{
    Page().m_nView = 1;
    Page().m_dtDate.setDate(QDate(2026, 12, 15));
    Page().SetSearchRelayDevInfo(&cam);
    UpstreamItem dvs = Item(0, "DVS-3");
    Page().SetSearchRelayDevInfo(&dvs);
    TimeReplaySlot* day = Slot(0);
    TimeReplaySlot* other = Slot(3);
    ASSERT_NE(day, nullptr);
    ASSERT_NE(other, nullptr);
    Page().OpenReplay(day->nRow, 3600);
    Page().OpenReplay(other->nRow, 3600);
    Read(xrw::BYDATE_START);
    Read(xrw::BYDATE_START);
    ASSERT_EQ(day->bInUse, 1);
    CPlayBackAtl* player = Page().Player(day->nPlayer);
    ASSERT_NE(player, nullptr);
    // One file: the flag on every frame, the records of the first say H264, the others H265.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(peer->Send(DayFrame(1000, 3600000.0 + i * 40, true, 3600, i == 0 ? "H264" : "H265")));
    ASSERT_NO_FATAL_FAILURE(Behind());
    ASSERT_TRUE(WaitFor([&] { return Page().m_nQueuedRelayBytes == 0; }, 5000));
    EXPECT_STREQ(day->video.szCodec, "H264") << "a repeated first frame of the same file changed the player";
    const int session = player->GetStats().session;
    // A file of another start is a new first frame.
    ASSERT_TRUE(peer->Send(DayFrame(1000, 3660000.0, true, 3660, "H265")));
    ASSERT_NO_FATAL_FAILURE(Behind());
    ASSERT_TRUE(WaitFor([&] { return std::strcmp(day->video.szCodec, "H265") == 0; }, 5000));
    EXPECT_NE(player->GetStats().session, session);

    // The user-interface thread takes nothing while 24 MiB of frames flagged first come, each of
    // a file of its own start, then a frame each of 2000 keys the page never asked for.
    const int frameBytes = 64 * 1024;
    for (int i = 0; i < 384; ++i)
        ASSERT_TRUE(peer->Send(DayFrame(frameBytes, 3700000.0 + i, true, 3700 + i, "H264")));
    for (int i = 0; i < 2000; ++i) {
        const std::string invented = "AA-BB-CC-DD-EE-FF:10.7." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        ASSERT_TRUE(peer->Send(DayFrame(100, 0, false, 0, "H264", invented.c_str())));
    }
    ASSERT_NO_FATAL_FAILURE(Behind());
    EXPECT_LE(Page().m_nQueuedRelayBytes.load(), int64_t(16) << 20) << "relayed media waiting beyond the bound";
    EXPECT_GT(Page().m_nQueuedRelayBytes.load(), int64_t(8) << 20) << "the flood should have filled the queue";
    {
        std::lock_guard<std::mutex> lock(Page().m_mxRelayResync);
        EXPECT_LE(Page().m_relayStreams.size(), 2u) << "a record per key the node invents";
    }
    // The page takes what waits; then the other day's key frame is let through.
    ASSERT_TRUE(WaitFor([&] { return Page().m_nQueuedRelayBytes == 0; }, 20000));
    ASSERT_TRUE(peer->Send(DayFrame(500, 3600000.0, false, 3600, "H264", kKey, 3)));
    ASSERT_NO_FATAL_FAILURE(Behind());
    EXPECT_EQ(Page().m_nQueuedRelayBytes.load(), 500) << "another replay's frame was refused";
}

// A search answered with 4 MiB of separators and a count near INT_MAX: the first 10,000 rows, the
// notice that the list is cut, a page count the rows can fill.
TEST_F(RelayUpstreamTest, AHugeAnswerGivesAtMostTenThousandRowsAndTheNotice)
{
    Page().SetSearchRelayDevInfo(&cam);
    SearchDay(8);
    const uint32_t seq = Read(xrw::SEARCH_REQ);
    const size_t room = (4u << 20) - 4 - (4 + std::strlen(kKey)) - 5 * 4 - 4;
    Answer(seq, std::string(room, '|'), INT_MAX);
    ASSERT_TRUE(WaitFor([&] { return !Page().m_lstRecFile.empty(); }, 30000));
    EXPECT_EQ(Page().m_lstRecFile.size(), size_t(CSearchRecDlg::kMaxRelayRows));
    EXPECT_EQ(Page().m_nTotalCount, CSearchRecDlg::kMaxRelayRows);
    EXPECT_EQ(Page().m_nPageCount, CSearchRecDlg::kMaxRelayRows / CSearchRecDlg::kRowsPerPage);
    EXPECT_EQ(Page().m_ctrlList.rowCount(), CSearchRecDlg::kRowsPerPage);
    EXPECT_EQ(Message(), LoadStringW(CSearchRecDlg::kNoticeRowsCut).arg(INT_MAX).arg(CSearchRecDlg::kMaxRelayRows));
    // A count below what came pages only that many.
    SearchDay(9);
    Answer(Read(xrw::SEARCH_REQ), "/n/a.avi?1|/n/b.avi?2|/n/c.avi?3|", -5);
    ASSERT_TRUE(WaitFor([&] { return Page().m_ctrlList.rowCount() == 3; }, 5000));
    EXPECT_EQ(Page().m_nTotalCount, 0);
    EXPECT_EQ(Page().m_nPageCount, 0);
}

// The node loses the answer of the search the page waits for: 30 s later the page says the search
// failed. An answer that comes for an earlier search never fills the list of a later one.
TEST_F(RelayUpstreamTest, EachSearchGetsItsOwnAnswerAndALostOneFailsAfterThirtySeconds)
{
    Page().SetSearchRelayDevInfo(&cam);
    SearchDay(8);
    const uint32_t early = Read(xrw::SEARCH_REQ);
    SearchDay(9);
    const uint32_t later = Read(xrw::SEARCH_REQ);
    Answer(later, "/n/Record/a/090000-vv1.avi?2|", 1);
    ASSERT_TRUE(WaitFor([&] { return Page().m_ctrlList.rowCount() == 1; }, 5000));
    EXPECT_EQ(Page().m_ctrlList.GetItemText(0, 0), QStringLiteral("/n/Record/a/090000-vv1.avi"));
    // The earlier search's answer comes after all.
    Answer(early, "/n/Record/a/080000-vv1.avi?1|/n/Record/a/081000-vv1.avi?1|", 2);
    ASSERT_NO_FATAL_FAILURE(Behind());
    WaitFor([] { return false; }, 200);
    ASSERT_EQ(Page().m_ctrlList.rowCount(), 1) << "an earlier search's answer filled the list";
    EXPECT_EQ(Page().m_ctrlList.GetItemText(0, 0), QStringLiteral("/n/Record/a/090000-vv1.avi"));
    // A search the node never answers.
    SearchDay(10);
    const uint32_t lost = Read(xrw::SEARCH_REQ);
    ASSERT_NO_FATAL_FAILURE(Pass(25000));
    EXPECT_TRUE(Message().isEmpty());
    EXPECT_EQ(Page().m_lblStatus.text(), LoadStringW(507));
    ASSERT_NO_FATAL_FAILURE(Pass(5000));
    ASSERT_TRUE(WaitFor([&] { return Message() == LoadStringW(489); }, 5000)) << "the lost search never failed";
    EXPECT_TRUE(Page().m_lblStatus.text().isEmpty());
    // Its answer later on lists nothing.
    Answer(lost, "/n/Record/a/100000-vv1.avi?1|", 1);
    ASSERT_NO_FATAL_FAILURE(Behind());
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(Page().m_ctrlList.rowCount(), 0);
    // The next search gets its own list.
    SearchDay(11);
    Answer(Read(xrw::SEARCH_REQ), "/n/Record/a/110000-vv1.avi?3|", 1);
    ASSERT_TRUE(WaitFor([&] { return Page().m_ctrlList.rowCount() == 1; }, 5000));
    EXPECT_EQ(Page().m_ctrlList.GetItemText(0, 0), QStringLiteral("/n/Record/a/110000-vv1.avi"));
}

// The node accepts a download, sends one chunk and then only heartbeats: 30 s without data and the
// row fails, its part goes and the next ticked row downloads.
TEST_F(RelayUpstreamTest, ADownloadWithoutDataForThirtySecondsFailsAndTheChainGoesOn)
{
    Page().SetSearchRelayDevInfo(&cam);
    const std::string folder = Page().m_strDownloadFolder;
    XrSearchAnswer a{};
    a.nCount = 2;
    std::string text = "/n/Record/a/N.avi?12|/n/Record/a/M.avi?4|";
    a.pText = text.data();
    Page().OnRelaySearchResponse(&a);
    ASSERT_EQ(Page().m_ctrlList.rowCount(), 2);
    Page().m_ctrlList.item(0, 0)->setCheckState(Qt::Checked);
    Page().m_ctrlList.item(1, 0)->setCheckState(Qt::Checked);
    Page().OnBnClickedBtnDownload();
    ASSERT_TRUE(Page().m_bDownload);
    std::string start;
    const uint32_t seq = Read(xrw::DLOAD_START, &start);
    EXPECT_NE(start.find("/n/Record/a/N.avi"), std::string::npos);
    {
        xrw::Writer w(xrw::DLOAD_ANSWER, seq);
        w.I32(0).Str(kKey).I32(1).I32(0).U32(12).U32(0).Str("/n/Record/a/N.avi");
        ASSERT_TRUE(peer->Send(w.Finish()));
        xrw::Writer d(xrw::DLOAD_DATA, seq);
        d.U32(0).U32(0).U32(12).U32(0).Str("/n/Record/a/N.avi").Blob("abcd", 4);
        ASSERT_TRUE(peer->Send(d.Finish()));
    }
    ASSERT_TRUE(WaitFor([&] { return fs::exists(folder + "N.tmp"); }, 5000));
    ASSERT_TRUE(WaitFor([&] { return Page().m_ctrlList.GetItemText(0, 2).endsWith(QStringLiteral("(0%)...")); }, 5000));
    ASSERT_NO_FATAL_FAILURE(Pass(25000));
    EXPECT_TRUE(Page().m_bDownload);
    EXPECT_TRUE(Page().m_ctrlList.GetItemText(0, 2).endsWith(QStringLiteral("(0%)...")));
    ASSERT_NO_FATAL_FAILURE(Pass(5000));
    ASSERT_TRUE(WaitFor([&] { return Page().m_ctrlList.GetItemText(0, 2) == LoadStringW(506); }, 5000))
        << Page().m_ctrlList.GetItemText(0, 2).toStdString();
    EXPECT_EQ(Message(), LoadStringW(506));
    std::string stop, next;
    Read(xrw::DLOAD_STOP, &stop);
    EXPECT_NE(stop.find("/n/Record/a/N.avi"), std::string::npos);
    Read(xrw::DLOAD_START, &next);
    EXPECT_NE(next.find("/n/Record/a/M.avi"), std::string::npos) << "the chain did not go on";
    EXPECT_EQ(Page().m_strRelayDownloadFile, "/n/Record/a/M.avi");
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(folder + "N.tmp") && !fs::exists(folder + "N.avi"); }, 5000));
}
