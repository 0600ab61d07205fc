// Recordings over the relay through the main window: relay clients' searches of the local record
// tree (posted as the library posts them), refused and accepted replays and downloads served by
// threads the window ends; and as a client, the record search page's relayed searches, answers,
// downloads and the stops at close, with what the relay library is asked to send.
#include "../mainwnd/MainWndTestEnv.h"
#include "../relay/RelayCallLog.h"
#include "PlaybackTestEnv.h"
#include "peers/SmallDisk.h"
#include "peers/ThreadHold.h"

#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "platform/Clock.h"
#include "playback/RelayDownloadWriter.h"
#include "playback/SearchRecDlg.h"
#include "relay/RecordFolderFiles.h"
#include "relay/RecordScanQueue.h"
#include "support/QtWait.h"

#include <QTableWidgetItem>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <atomic>
#include <list>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Client calls the page makes.
struct ClientCalls {
    std::vector<std::string> what;
    std::vector<int> channel;
    std::vector<int64_t> minSize, maxSize;
    std::vector<std::string> path;
};
ClientCalls g_client;

void InstallClient()
{
    RelayRecordCalls& t = RelayRecord();
    t.InviteReplaySearchByDate = [](long, const char*, int ch, const SYSTEMTIME*) {
        g_client.what.push_back("SearchByDate");
        g_client.channel.push_back(ch);
    };
    t.InviteReplaySearch = [](long, const char*, int, int ch, int, int, int, int, const SYSTEMTIME*, const SYSTEMTIME*,
                              int64_t mn, int64_t mx) {
        g_client.what.push_back("Search");
        g_client.channel.push_back(ch);
        g_client.minSize.push_back(mn);
        g_client.maxSize.push_back(mx);
        return static_cast<int>(g_client.minSize.size());   // the search's number
    };
    t.InviteDloadStart = [](long, const char*, int, int, int, const char* p) {
        g_client.what.push_back("DloadStart");
        g_client.path.push_back(p);
        return 1;
    };
    t.InviteDloadStop = [](long, const char*, int, int, const char*) { g_client.what.push_back("DloadStop"); };
    t.InviteReplayStopByDate = [](long, const char*, int) { g_client.what.push_back("StopByDate"); };
    t.InviteReplayStartByDate = [](long, const char*, int, const XrAutomationDate*, int) {
        g_client.what.push_back("StartByDate");
    };
    t.InviteReplayStop = [](long, const void*, int, int, const char* p) {
        g_client.what.push_back("ReplayStop");
        g_client.path.push_back(p);
    };
}

class RelayRecordsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::SetManual(true);
        RelayCallLog::Get().Clear();
        RelayCallLog::Install();
        g_client = ClientCalls{};
        InstallClient();
        g_nScreenWidth = 1280;
        g_nScreenHeight = 1024;
        g_nLayoutScreenHeight = 1024;
        g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
        ExitConfirm = 0;
        store1 = env.Home().Path() + "s1";
        store2 = env.Home().Path() + "s2";
        DevInfoRecord cam{};
        cam.DevType = 1;
        CopyText(cam.DevId, "C1");
        CopyText(cam.DevName, "Cam");
        CopyText(cam.IPAddr, "10.0.0.5");
        auto* s = new RecSchemeInfo;
        CopyText(s->SchemeName, "S");
        CopyTextN(s->StoragePath1, sizeof s->StoragePath1, store1);
        CopyTextN(s->StoragePath2, sizeof s->StoragePath2, store2);
        s->lstDev.push_back(cam);
        g_lstRecSchemeInfo.push_back(s);
        dlg = std::make_unique<COrvaneDlg>();
        dlg->Create();
        dlg->KillTimer(TIMER_START_WATCH);
        dlg->KillTimer(TIMER_DEVICE_SEARCH);
        dlg->show();
        Clock::Advance(500);
    }
    void TearDown() override
    {
        letGo = true;
        if (dlg && !dlg->m_bCanClose)
            dlg->StopAndClose();
        dlg.reset();
        // Workers that may still answer through the call table end first.
        CRecordScanQueue::EndedWorkers()->Wait();
        CRelayDownloadWriter::EndedWriters()->Wait();
        CPlaybackThreadRegistry::EndedThreads()->Wait();
        SetFolderListingHook(nullptr);
        RelayCallLog::Uninstall();
        for (RecSchemeInfo* s : g_lstRecSchemeInfo)
            delete s;
        g_lstRecSchemeInfo.clear();
        Clock::SetManual(false);
    }
    std::string Folder(const std::string& store, const char* kind, int y, int m, int d)
    {
        const std::string f = store + "/Record/Cam/Local/" + kind + "/" + std::to_string(y) + "/" + std::to_string(m) +
                              "/" + std::to_string(d) + "/";
        fs::create_directories(f);
        return f;
    }
    void File(const std::string& path, size_t size = 10) { WriteAll(path, std::string(size, 'r')); }
    // Posts a search as the library does and gives its answer.
    RelayCall Search(int stream, int media, int kind, const char* start, const char* end, int64_t mn = -1,
                     int64_t mx = -1, int where = 1)
    {
        auto* r = new XrSearchRequest{};
        CopyText(r->szDevKey, "00-11-22-33-44-55:10.0.0.5");
        r->nStream = stream, r->nMedia = media, r->nKind = kind, r->nWhere = where, r->nMinSize = mn, r->nMaxSize = mx;
        CopyText(r->szStart, start);
        CopyText(r->szEnd, end);
        const size_t before = RelayCallLog::Get().Count("RspReplaySearch");
        dlg->PostMessage(WM_XR_REPLAY_SEARCH_REQ, reinterpret_cast<WPARAM>(r), 9, OwnNew(r));
        EXPECT_TRUE(RelayCallLog::Get().WaitCount("RspReplaySearch", before + 1));
        return RelayCallLog::Get().Calls("RspReplaySearch").back();
    }
    // A search of camera 10.0.0.5's local records of the whole of 2026-12-15, and its day map.
    static XrSearchRequest DaySearch()
    {
        XrSearchRequest r{};
        CopyText(r.szDevKey, "00-11-22-33-44-55:10.0.0.5");
        r.nStream = 2, r.nMedia = 2, r.nKind = 1, r.nWhere = 1, r.nMinSize = -1, r.nMaxSize = -1;
        CopyText(r.szStart, "2026-12-15 00:00:00");
        CopyText(r.szEnd, "2026-12-15 23:59:59");
        return r;
    }
    static XrByDateRequest DayMap()
    {
        XrByDateRequest q{};
        CopyText(q.szDevKey, "00-11-22-33-44-55:10.0.0.5");
        q.nYear = 2026, q.nMonth = 12, q.nDay = 15;
        return q;
    }
    XrRequest* Request(const std::string& path)
    {
        auto* r = new XrRequest{};
        CopyText(r->szDevKey, "00-11-22-33-44-55:10.0.0.5");
        CopyText(r->szData, path);
        return r;
    }
    CSearchRecDlg& Page() { return *dlg->m_pSearchRecDlg; }
    // Every folder listing hangs until letGo, as on a share that does not answer.
    void HangListings()
    {
        SetFolderListingHook([this](const std::string&) {
            ++hungListings;
            for (int i = 0; i < 100000 && !letGo; ++i)
                usleep(100);
        });
    }

    MainWndTestEnv env;
    std::unique_ptr<COrvaneDlg> dlg;
    std::string store1, store2;
    std::atomic<bool> letGo{false};
    std::atomic<int> hungListings{0};   // listings begun while HangListings holds
};

} // namespace

TEST_F(RelayRecordsTest, ALocalSearchAnswersWithTheFilesOfTheRecordTree)
{
    const std::string sch = Folder(store1, "Schedule", 2026, 12, 15), io = Folder(store1, "IO", 2026, 12, 15);
    const std::string mot = Folder(store2, "Motion", 2026, 12, 15);
    File(sch + "010000-vv1.avi");
    File(sch + "020000-av2.avi", 5000);
    File(sch + "030000-vv1.AVI");
    File(io + "040000-vv1.avi");
    File(mot + "050000-vv1.avi");
    const std::string all = sch + "010000-vv1.avi?10|" + sch + "020000-av2.avi?5000|" + io + "040000-vv1.avi?10|" + mot +
                            "050000-vv1.avi?10|";
    const struct {
        int stream, media, kind;
        int64_t mn, mx;
        std::string text;
    } cases[] = {
        {2, 2, 1, -1, -1, all},                     // every ".avi" of every kind and path, never ".AVI"
        {2, 2, 1, -2, -1, all},                     // (-2, -1) is no limit too
        {2, 3, 1, -1, -1, sch + "010000-vv1.avi?10|" + io + "040000-vv1.avi?10|" + mot + "050000-vv1.avi?10|"},
        {0, 2, 1, -1, -1, sch + "020000-av2.avi?5000|"},   // the sub stream
        {2, 2, 3, -1, -1, io + "040000-vv1.avi?10|"},      // alarm: "IO"
        {2, 2, 1, 100, -1, sch + "020000-av2.avi?5000|"},
        {2, 2, 1, 6000, -1, ""},                            // nothing: refused
    };
    for (const auto& c : cases) {
        const RelayCall a = Search(c.stream, c.media, c.kind, "2026-12-15 00:00:00", "2026-12-15 23:59:59", c.mn, c.mx);
        EXPECT_EQ(a.text, c.text) << c.stream << " " << c.media << " " << c.kind << " " << c.mn;
        EXPECT_EQ(a.result, c.text.empty() ? 1 : 0);
        EXPECT_EQ(a.session, 9);
    }
    // Over three days: the first and last filtered by their time of day, the middle one whole.
    const std::string d1 = Folder(store1, "Schedule", 2026, 12, 16), d2 = Folder(store1, "Schedule", 2026, 12, 17),
                      d3 = Folder(store1, "Schedule", 2026, 12, 18);
    File(d1 + "220000-vv1.avi");
    File(d1 + "233000-vv1.avi");
    File(d2 + "050000-vv1.avi");
    File(d3 + "003000-vv1.avi");
    File(d3 + "020000-vv1.avi");
    const RelayCall a = Search(2, 2, 1, "2026-12-16 23:00:00", "2026-12-18 01:00:00");
    EXPECT_EQ(a.text, d1 + "233000-vv1.avi?10|" + d2 + "050000-vv1.avi?10|" + d3 + "003000-vv1.avi?10|");
    EXPECT_EQ(a.count, 3);
    // The device's own recordings without a command channel: refused.
    EXPECT_EQ(Search(2, 2, 1, "2026-12-15 00:00:00", "2026-12-15 23:59:59", -1, -1, 0).result, 1);
}

TEST_F(RelayRecordsTest, ATooLongAnswerIsRefused)
{
    const std::string sch = Folder(store1, "Schedule", 2026, 12, 15);
    const std::string tail(200, 'x');
    for (int i = 0; i < 8000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d%02d%02d", i / 3600, i / 60 % 60, i % 60);
        WriteAll(sch + name + tail + std::to_string(i) + "-vv1.avi", "");
    }
    const RelayCall a = Search(2, 2, 1, "2026-12-15 00:00:00", "2026-12-15 23:59:59");
    EXPECT_EQ(a.result, 1);
    EXPECT_TRUE(a.text.empty());
}

TEST_F(RelayRecordsTest, AnyRangeIsAnsweredFromTheDaysTheStoresHold)
{
    const std::string a = Folder(store1, "Schedule", 1999, 1, 2), b = Folder(store2, "Motion", 2026, 12, 15);
    File(a + "010000-vv1.avi");
    File(b + "020000-vv1.avi");
    // Folders that are no days of the tree are passed over.
    fs::create_directories(store1 + "/Record/Cam/Local/Schedule/02026/12/15");
    fs::create_directories(store1 + "/Record/Cam/Local/Schedule/2026/13/1");
    fs::create_directories(store1 + "/Record/Cam/Local/Schedule/2026/2/30");
    std::atomic<int> listings{0};
    SetFolderListingHook([&listings](const std::string&) { ++listings; });
    const RelayCall c = Search(2, 2, 1, "0001-01-01 00:00:00", "9999-12-31 23:59:59");
    SetFolderListingHook(nullptr);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.text, a + "010000-vv1.avi?10|" + b + "020000-vv1.avi?10|");
    EXPECT_LT(listings.load(), 100) << "the folders that exist, not the ten thousand years between";
}

TEST_F(RelayRecordsTest, SearchesReadTheDiskOffTheUserInterfaceThread)
{
    const std::string sch = Folder(store1, "Schedule", 2026, 12, 15);
    File(sch + "010000-vv1.avi");
    HangListings();
    XrSearchRequest r = DaySearch();
    dlg->OnXrReplaySearchReq(reinterpret_cast<WPARAM>(&r), 9);
    XrByDateRequest q = DayMap();
    dlg->OnXrReplaySearchByDateReq(reinterpret_cast<WPARAM>(&q), 6);
    // Both handlers came back while the disk hangs; nothing was answered yet.
    ASSERT_TRUE(WaitFor([&] { return hungListings > 0; }, 5000));
    EXPECT_EQ(RelayCallLog::Get().Count("RspReplaySearch"), 0u);
    EXPECT_EQ(RelayCallLog::Get().Count("RspReplaySearchByDate"), 0u);
    letGo = true;
    ASSERT_TRUE(RelayCallLog::Get().WaitCount("RspReplaySearch", 1));
    ASSERT_TRUE(RelayCallLog::Get().WaitCount("RspReplaySearchByDate", 1));
    EXPECT_EQ(RelayCallLog::Get().Calls("RspReplaySearch")[0].text, sch + "010000-vv1.avi?10|");
    EXPECT_EQ(RelayCallLog::Get().Calls("RspReplaySearchByDate")[0].result, 0);
    SetFolderListingHook(nullptr);
}

TEST_F(RelayRecordsTest, AClientThatAsksForTooManySearchesAtOnceIsRefused)
{
    File(Folder(store1, "Schedule", 2026, 12, 15) + "010000-vv1.avi");
    HangListings();
    // One client (the library's connection 5) asks for four searches while the disk hangs: two wait,
    // two are refused at once.
    RelayRecord().GetSessionClient = [](int) { return 5L; };
    for (int i = 0; i < 4; ++i) {
        XrSearchRequest r = DaySearch();
        dlg->OnXrReplaySearchReq(reinterpret_cast<WPARAM>(&r), 20 + i);
    }
    std::vector<RelayCall> got = RelayCallLog::Get().Calls("RspReplaySearch");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].session, 22);
    EXPECT_EQ(got[1].session, 23);
    EXPECT_EQ(got[0].result, 1);
    EXPECT_EQ(got[1].result, 1);
    letGo = true;
    ASSERT_TRUE(RelayCallLog::Get().WaitCount("RspReplaySearch", 4));
    got = RelayCallLog::Get().Calls("RspReplaySearch");
    EXPECT_EQ(got[2].result, 0);
    EXPECT_EQ(got[3].result, 0);
    // Answered searches free the client's share: the next one runs.
    Search(2, 2, 1, "2026-12-15 00:00:00", "2026-12-15 23:59:59");
    EXPECT_EQ(RelayCallLog::Get().Calls("RspReplaySearch").back().result, 0);
    SetFolderListingHook(nullptr);
}

// A search or day map of this client's records that the relay library gave up on (no answer in
// 30 s, or its client left) holds none of its client's two scan places: its scan is cancelled (a
// waiting one at once, the running one at its next folder) and never answers, and the client's
// retry is accepted.
TEST_F(RelayRecordsTest, AnEndedSearchGivesItsScanPlaceBack)
{
    const std::string sch = Folder(store1, "Schedule", 2026, 12, 15);
    File(sch + "010000-vv1.avi");
    HangListings();
    RelayRecord().GetSessionClient = [](int) { return 5L; };
    XrSearchRequest r = DaySearch();
    XrByDateRequest q = DayMap();
    auto searchesAnswered = [] { return RelayCallLog::Get().Calls("RspReplaySearch"); };
    auto daysAnswered = [] { return RelayCallLog::Get().Calls("RspReplaySearchByDate"); };
    // Client 5's search runs (held in a listing) and its day map waits: both its places are taken.
    dlg->OnXrReplaySearchReq(reinterpret_cast<WPARAM>(&r), 20);
    ASSERT_TRUE(WaitFor([&] { return hungListings > 0; }, 5000));
    dlg->OnXrReplaySearchByDateReq(reinterpret_cast<WPARAM>(&q), 21);
    dlg->OnXrReplaySearchReq(reinterpret_cast<WPARAM>(&r), 22);
    ASSERT_EQ(searchesAnswered().size(), 1u);
    EXPECT_EQ(searchesAnswered()[0].session, 22);
    EXPECT_EQ(searchesAnswered()[0].result, 1) << "refused at once";
    // The library ends both. The waiting day map's place is free at once: a retry is accepted.
    dlg->PostMessage(WM_XR_REQUEST_ENDED, 0, 20);
    dlg->PostMessage(WM_XR_REQUEST_ENDED, 0, 21);
    QCoreApplication::processEvents();
    dlg->OnXrReplaySearchByDateReq(reinterpret_cast<WPARAM>(&q), 23);
    EXPECT_TRUE(daysAnswered().empty()) << "the retry waits for the disk";
    // The running search ends at its next folder without an answer; then the retry runs.
    letGo = true;
    ASSERT_TRUE(RelayCallLog::Get().WaitCount("RspReplaySearchByDate", 1));
    EXPECT_EQ(daysAnswered()[0].session, 23);
    EXPECT_EQ(daysAnswered()[0].result, 0);
    dlg->OnXrReplaySearchReq(reinterpret_cast<WPARAM>(&r), 24);
    ASSERT_TRUE(RelayCallLog::Get().WaitCount("RspReplaySearch", 2));
    EXPECT_EQ(searchesAnswered()[1].session, 24);
    EXPECT_EQ(searchesAnswered()[1].result, 0);
    EXPECT_EQ(searchesAnswered()[1].text, sch + "010000-vv1.avi?10|");
    // The one worker takes its jobs in order: the ended search's job had returned before.
    EXPECT_EQ(searchesAnswered().size(), 2u) << "the ended search never answers";
    EXPECT_EQ(daysAnswered().size(), 1u) << "the ended day map never answers";
    SetFolderListingHook(nullptr);
}

// A relay peer's search of a device that the library gave up on before the device's channel was
// free is never sent.
TEST_F(RelayRecordsTest, AnEndedPeersDeviceSearchIsNotSent)
{
    XrSearchRequest req{};
    CopyText(req.szDevKey, "00-11-22-33-44-55:10.0.0.7");
    std::vector<int> sent;
    auto sender = [&sent](int session) { return [&sent, session] { sent.push_back(session); return true; }; };
    ASSERT_TRUE(Page().AddRelaySearchRequest(&req, 77, 42, sender(77)));
    ASSERT_TRUE(Page().AddRelaySearchRequest(&req, 78, 42, sender(78)));
    ASSERT_TRUE(Page().AddRelaySearchRequest(&req, 79, 42, sender(79)));
    dlg->PostMessage(WM_XR_REQUEST_ENDED, 0, 78);
    QCoreApplication::processEvents();
    Page().OnSearchRemoteRecFileResponse(42, reinterpret_cast<LPARAM>("<RESPONSE_PARAM FileCount=\"0\"/>"));
    EXPECT_EQ(sent, (std::vector<int>{77, 79}));
    EXPECT_EQ(RelayCallLog::Get().Count("RspReplaySearch"), 1u) << "77's answer; nothing for 78";
}

TEST_F(RelayRecordsTest, RecordFilesAreServedAndOtherPathsRefused)
{
    const std::string sch = Folder(store1, "Schedule", 2026, 12, 15);
    const std::string rec = WriteRecordFile(env.Home().Path() + "w", 10, 25);
    ASSERT_FALSE(rec.empty());
    fs::rename(rec, sch + "010000-vv1.avi");
    const std::string good = sch + "010000-vv1.avi";
    for (const std::string& bad : {sch + "missing.avi", env.Home().Path() + "Config/UserInfo.xml"}) {
        XrRequest* r = Request(bad);
        dlg->PostMessage(WM_XR_REPLAY_START_REQ, reinterpret_cast<WPARAM>(r), 4, OwnNew(r));
        XrRequest* d = Request(bad);
        dlg->PostMessage(WM_XR_DLOAD_START_REQ, reinterpret_cast<WPARAM>(d), 5, OwnNew(d));
    }
    ASSERT_TRUE(RelayCallLog::Get().WaitCount("RspDloadStart", 2));
    ASSERT_TRUE(RelayCallLog::Get().WaitCount("RspReplayStart", 2));
    for (const RelayCall& c : RelayCallLog::Get().Calls("RspReplayStart"))
        EXPECT_EQ(c.result, 1) << c.path;
    for (const RelayCall& c : RelayCallLog::Get().Calls("RspDloadStart"))
        EXPECT_EQ(c.result, 1) << c.path;
    // The threads that checked the paths (off the user-interface thread) end by themselves.
    EXPECT_TRUE(WaitFor([&] { return dlg->m_oPlaybackThreads.Count() == 0; }, 5000));
    // A record file: the replay is accepted and a stop from its peer ends the thread, which the
    // window then removes; a download runs to its end the same way.
    RelayCallLog::Get().Clear();
    XrRequest* r = Request(good);
    dlg->PostMessage(WM_XR_REPLAY_START_REQ, reinterpret_cast<WPARAM>(r), 4, OwnNew(r));
    ASSERT_TRUE(RelayCallLog::Get().WaitCount("RspReplayStart", 1));
    EXPECT_EQ(RelayCallLog::Get().Calls("RspReplayStart")[0].result, 0);
    EXPECT_EQ(dlg->m_oPlaybackThreads.Count(), 1u);
    auto* c = new XrControlRequest{};
    CopyText(c->szPath, good);
    c->nValue = kXrCtrlStop;
    dlg->PostMessage(WM_XR_REPLAY_CTRL, reinterpret_cast<WPARAM>(c), 4, OwnNew(c));
    XrRequest* d = Request(good);
    dlg->PostMessage(WM_XR_DLOAD_START_REQ, reinterpret_cast<WPARAM>(d), 5, OwnNew(d));
    Clock::Advance(600);
    EXPECT_TRUE(WaitFor([&] { return RelayCallLog::Get().Count("NotifyDloadStop") == 1; }, 10000));
    EXPECT_TRUE(WaitFor([&] { return dlg->m_oPlaybackThreads.Count() == 0; }, 10000));
    std::string got;
    for (const RelayCall& k : RelayCallLog::Get().Calls("ReportDloadData"))
        got.append(k.data.begin(), k.data.end());
    EXPECT_EQ(got, ReadAll(good));
    // The day map of the channel.
    auto* q = new XrByDateRequest{};
    CopyText(q->szDevKey, "00-11-22-33-44-55:10.0.0.5");
    q->nYear = 2026, q->nMonth = 12, q->nDay = 15;
    dlg->PostMessage(WM_XR_REPLAY_SEARCH_BYDATE_REQ, reinterpret_cast<WPARAM>(q), 6, OwnNew(q));
    ASSERT_TRUE(RelayCallLog::Get().WaitCount("RspReplaySearchByDate", 1));
    const RelayCall m = RelayCallLog::Get().Calls("RspReplaySearchByDate")[0];
    EXPECT_EQ(m.result, 0);
    ASSERT_EQ(m.text.size(), 1440u);
    EXPECT_EQ(m.text[60], 'A');
    EXPECT_EQ(m.text[59], 'C');
    EXPECT_EQ(m.day, double(QDate(1899, 12, 30).daysTo(QDate(2026, 12, 15))));
}

TEST_F(RelayRecordsTest, ThePageSearchesARelayChannelAndShowsTheAnswer)
{
    UpstreamItem item{};
    item.nDevType = 0;
    CopyText(item.szIPAddr, "10.9.9.9");
    CopyText(item.szDevName, "DVS-3");
    CopyText(item.szOwnerMac, "AA-BB-CC-DD-EE-FF");
    // By time: the same channel twice gives one row and one request, channel 3 from the name.
    Page().m_nView = 1;
    Page().SetSearchRelayDevInfo(&item);
    Page().SetSearchRelayDevInfo(&item);
    EXPECT_EQ(g_client.what, (std::vector<std::string>{"SearchByDate"}));
    EXPECT_EQ(g_client.channel.at(0), 3);
    // By file: the sizes at -1 go out as -2; the download folder follows the last strategy.
    Page().m_nView = 0;
    auto* s = new RecSchemeInfo;
    CopyText(s->SchemeName, "Later");
    CopyTextN(s->StoragePath2, sizeof s->StoragePath2, env.Home().Path() + "late");
    g_lstRecSchemeInfo.push_back(s);
    Page().SetSearchRelayDevInfo(&item);
    EXPECT_EQ(Page().m_strDownloadFolder, env.Home().Path() + "late/Record/ZEL/NoName/DVS-3/");
    Page().m_editMinSize.setText("-1");
    Page().m_editMaxSize.setText("-1");
    Page().m_dtStart.setDateTime(QDateTime(QDate(2026, 12, 15), QTime(0, 0)));
    Page().m_dtEnd.setDateTime(QDateTime(QDate(2026, 12, 15), QTime(23, 0)));
    ASSERT_TRUE(Page().SearchRelayRecFile(0));
    EXPECT_EQ(g_client.minSize.at(0), -2);
    EXPECT_EQ(g_client.maxSize.at(0), -2);
    // The answer: two whole parts and a cut one give two rows.
    const char* text = "/n/Record/a/010000-vv1.avi?10|/n/Record/a/020000-vv1.avi?20|/n/cut.avi?3";
    auto* a = new XrSearchAnswer{};
    a->nCount = 2;
    a->nRequest = 1;
    a->pText = new char[std::strlen(text) + 1];
    std::strcpy(a->pText, text);
    dlg->PostMessage(WM_XR_REPLAY_SEARCH_RSP, reinterpret_cast<WPARAM>(a), 0,
                     MsgRecord{a, [](void* p) {
                                   auto* x = static_cast<XrSearchAnswer*>(p);
                                   delete[] x->pText;
                                   delete x;
                               }});
    ASSERT_TRUE(WaitFor([&] { return Page().m_lstRecFile.size() == 2; }, 5000));
    EXPECT_EQ(Page().m_lstRecFile[1].strPath, "/n/Record/a/020000-vv1.avi");
    EXPECT_EQ(Page().m_lstRecFile[1].strSize, "20");
    EXPECT_EQ(Page().m_ctrlList.rowCount(), 2);
    EXPECT_EQ(Page().m_nPageCount, 1);
    EXPECT_FALSE(Page().m_btnNext.isEnabled());
    // A refused answer: the notice, no rows.
    XrSearchAnswer refused{};
    refused.nResult = 1;
    Page().OnRelaySearchResponse(&refused);
    ASSERT_TRUE(Page().m_pMsgDlg->isVisible());
    EXPECT_EQ(Page().m_pMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text(), LoadStringW(489));
}

TEST_F(RelayRecordsTest, APeersDeviceSearchIsAnsweredFromTheDevicesAnswerAlone)
{
    // The page shows rows of its own; a peer waits for device 42's answer.
    XrSearchAnswer own{};
    own.nCount = 1;
    std::string ownText = "/own/010000-vv1.avi?1|";
    own.pText = ownText.data();
    Page().OnRelaySearchResponse(&own);
    ASSERT_EQ(Page().m_lstRecFile.size(), 1u);
    XrSearchRequest req{};
    CopyText(req.szDevKey, "00-11-22-33-44-55:10.0.0.7");
    req.nClientId = 3;
    int sent = 0;
    auto send = [&sent] { return ++sent > 0; };
    Page().AddRelaySearchRequest(&req, 77, 42, send);
    EXPECT_EQ(sent, 1);
    const char* answer = "<RESPONSE_PARAM FileCount=\"2\"><RECORD_FILE FilePath=\"/d/a.avi\" FileLength=\"5\"/>"
                         "<RECORD_FILE FilePath=\"/d/b.avi\" FileLength=\"6\"/></RESPONSE_PARAM>";
    Page().OnSearchRemoteRecFileResponse(42, reinterpret_cast<LPARAM>(answer));
    const std::vector<RelayCall> got = RelayCallLog::Get().Calls("RspReplaySearch");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, 0);
    EXPECT_EQ(got[0].session, 77);
    EXPECT_EQ(got[0].count, 2);
    EXPECT_EQ(got[0].text, "/d/a.avi?5|/d/b.avi?6|");
    EXPECT_EQ(Page().m_lstRecFile.size(), 1u) << "the page's own rows stay";
    EXPECT_TRUE(Page().m_lstDeviceSearch.empty());
    // A device that answers nothing: the peer is refused.
    Page().AddRelaySearchRequest(&req, 78, 42, send);
    Page().OnSearchRemoteRecFileResponse(42, reinterpret_cast<LPARAM>("<RESPONSE_PARAM FileCount=\"0\"/>"));
    EXPECT_EQ(RelayCallLog::Get().Calls("RspReplaySearch").at(1).result, 1);
}

// Peers' searches of this client's devices: a device's channel carries one at a time (its answers
// bear no request number, and a device answers in order), so a lost answer fails its own search
// after 30 s, and the channel takes that late answer (dropped) before its next search goes; a
// second channel goes on meanwhile; and only so many wait at once.
TEST_F(RelayRecordsTest, ALostDeviceAnswerFailsOnlyItsOwnSearchAndTheNextGetsItsOwnList)
{
    XrSearchRequest req{};
    CopyText(req.szDevKey, "00-11-22-33-44-55:10.0.0.7");
    std::vector<int> sent;
    auto sender = [&sent](int session) { return [&sent, session] { sent.push_back(session); return true; }; };
    auto answer = [&](int link, const char* file) {
        const std::string text = std::string("<RESPONSE_PARAM FileCount=\"1\"><RECORD_FILE FilePath=\"") + file +
                                 "\" FileLength=\"5\"/></RESPONSE_PARAM>";
        Page().OnSearchRemoteRecFileResponse(link, reinterpret_cast<LPARAM>(text.c_str()));
    };
    auto answers = [] { return RelayCallLog::Get().Calls("RspReplaySearch"); };
    EXPECT_TRUE(Page().AddRelaySearchRequest(&req, 77, 42, sender(77)));
    EXPECT_TRUE(Page().AddRelaySearchRequest(&req, 79, 43, sender(79)));
    Clock::Advance(10000);
    EXPECT_TRUE(Page().AddRelaySearchRequest(&req, 78, 42, sender(78)));
    EXPECT_EQ(sent, (std::vector<int>{77, 79})) << "the second search of channel 42 waits its turn";
    // 77's answer is slow; channel 43 answers meanwhile.
    Clock::Advance(19000);
    answer(43, "/d/c.avi");
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].session, 79);
    EXPECT_EQ(answers()[0].text, "/d/c.avi?5|");
    // 30 s after it was sent: 77 is refused, and 78 still waits, for the device owes 77's answer.
    Clock::Advance(1500);
    ASSERT_EQ(answers().size(), 2u);
    EXPECT_EQ(answers()[1].session, 77);
    EXPECT_EQ(answers()[1].result, 1);
    EXPECT_EQ(sent, (std::vector<int>{77, 79}));
    // 77's answer, late: nobody gets it, and 78 goes to the device.
    answer(42, "/d/a.avi");
    EXPECT_EQ(answers().size(), 2u);
    EXPECT_EQ(sent, (std::vector<int>{77, 79, 78}));
    answer(42, "/d/b.avi");
    ASSERT_EQ(answers().size(), 3u);
    EXPECT_EQ(answers()[2].session, 78);
    EXPECT_EQ(answers()[2].result, 0);
    EXPECT_EQ(answers()[2].text, "/d/b.avi?5|");
    EXPECT_TRUE(Page().m_lstDeviceSearch.empty());
    // So many wait at once; the next is refused at once, without going to its device.
    for (int i = 0; i < static_cast<int>(CSearchRecDlg::kMaxDeviceSearches); ++i)
        EXPECT_TRUE(Page().AddRelaySearchRequest(&req, 100 + i, 50, sender(100 + i)));
    EXPECT_FALSE(Page().AddRelaySearchRequest(&req, 200, 51, sender(200)));
    EXPECT_EQ(answers().back().session, 200);
    EXPECT_EQ(answers().back().result, 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 200), 0);
    // Channel 50 never answers: its sent search fails after 30 s, so do those that waited 30 s for
    // their turn, and a minute after the sending the channel is free again.
    Clock::Advance(31000);
    ASSERT_EQ(answers().size(), 4u + CSearchRecDlg::kMaxDeviceSearches);
    for (size_t i = 4; i < answers().size(); ++i) {
        EXPECT_EQ(answers()[i].result, 1);
        EXPECT_GE(answers()[i].session, 100);
    }
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](int s) { return s >= 100; }), 1);
    EXPECT_EQ(Page().m_lstDeviceSearch.size(), 1u) << "the channel waits for the late answer";
    Clock::Advance(30000);
    EXPECT_TRUE(Page().m_lstDeviceSearch.empty());
    // A search that cannot go to its device when its turn comes is refused, and the next one goes.
    Page().AddRelaySearchRequest(&req, 300, 60, sender(300));
    Page().AddRelaySearchRequest(&req, 301, 60, [] { return false; });
    Page().AddRelaySearchRequest(&req, 302, 60, sender(302));
    answer(60, "/d/e.avi");
    const std::vector<RelayCall> last = answers();
    ASSERT_GE(last.size(), 2u);
    EXPECT_EQ(last[last.size() - 2].session, 300);
    EXPECT_EQ(last.back().session, 301);
    EXPECT_EQ(last.back().result, 1);
    EXPECT_EQ(sent.back(), 302);
    // A device that refuses a search answers it all the same: the search fails at once and the
    // channel's next search goes.
    Page().AddRelaySearchRequest(&req, 303, 60, sender(303));
    Page().OnSearchRemoteRecFileResponse(60, 0);
    EXPECT_EQ(answers().back().session, 302);
    EXPECT_EQ(answers().back().result, 1);
    EXPECT_EQ(sent.back(), 303);
}

TEST_F(RelayRecordsTest, ARelayedDownloadIsSavedUnderAFreeNameAndStopsAtClose)
{
    UpstreamItem item{};
    item.nDevType = 1;
    CopyText(item.szIPAddr, "10.9.9.9");
    CopyText(item.szDevName, "../Cam");
    CopyText(item.szOwnerMac, "AA-BB-CC-DD-EE-FF");
    Page().SetSearchRelayDevInfo(&item);
    const std::string folder = Page().m_strDownloadFolder;
    EXPECT_EQ(folder, store1 + "/Record/ZEL/NoName/.._Cam/") << "the node's names stay one folder each";
    XrSearchAnswer a{};
    a.nCount = 1;
    std::string text = "/n/Record/a/N.avi?8|";
    a.pText = text.data();
    Page().OnRelaySearchResponse(&a);
    ASSERT_EQ(Page().m_ctrlList.rowCount(), 1);
    auto download = [&](const std::string& bytes) {
        Page().m_ctrlList.item(0, 0)->setCheckState(Qt::Checked);
        Page().OnBnClickedBtnDownload();
        EXPECT_TRUE(Page().m_bDownload);
        // The chunks come on the library's thread.
        std::thread lib([&] {
            for (size_t off = 0; off < bytes.size(); off += 4)
                Page().OnRelayDownloadData(reinterpret_cast<const unsigned char*>(bytes.data() + off), 4, uint32_t(off),
                                           0, uint32_t(bytes.size()), 0, "/n/Record/a/N.avi");
        });
        lib.join();
        auto* end = Request("/n/Record/a/N.avi");
        dlg->PostMessage(WM_XR_DLOAD_END, reinterpret_cast<WPARAM>(end), 0, OwnNew(end));
        EXPECT_TRUE(WaitFor([&] { return !Page().m_bDownload; }, 5000));
    };
    // The progress text changes only when more than 800 ms passed since its last change.
    Page().m_ctrlList.item(0, 0)->setCheckState(Qt::Checked);
    Page().OnBnClickedBtnDownload();
    auto chunk = [&](const char* four, uint32_t off) {
        Page().OnRelayDownloadData(reinterpret_cast<const unsigned char*>(four), 4, off, 0, 12, 0, "/n/Record/a/N.avi");
        return Page().m_ctrlList.GetItemText(0, 2);
    };
    const QString first = chunk("abcd", 0);
    EXPECT_TRUE(first.endsWith(QStringLiteral("(0%)..."))) << first.toStdString();
    EXPECT_EQ(chunk("efgh", 4), first);
    Clock::Advance(801);
    EXPECT_TRUE(chunk("ijkl", 8).endsWith(QStringLiteral("(66%)...")));
    auto* end = Request("/n/Record/a/N.avi");
    dlg->PostMessage(WM_XR_DLOAD_END, reinterpret_cast<WPARAM>(end), 0, OwnNew(end));
    ASSERT_TRUE(WaitFor([&] { return !Page().m_bDownload; }, 5000));
    EXPECT_EQ(ReadAll(folder + "N.avi"), "abcdefghijkl");
    EXPECT_EQ(Page().m_ctrlList.GetItemText(0, 2), LoadStringW(494));
    fs::remove(folder + "N.avi");
    g_client.path.clear();
    download("abcdefgh");
    EXPECT_EQ(ReadAll(folder + "N.avi"), "abcdefgh");
    EXPECT_FALSE(fs::exists(folder + "N.tmp"));
    // The same name again: the first copy stays, the second gets the next free name.
    download("12345678");
    EXPECT_EQ(ReadAll(folder + "N.avi"), "abcdefgh");
    EXPECT_EQ(ReadAll(folder + "N(1).avi"), "12345678");
    EXPECT_EQ(g_client.path, (std::vector<std::string>{"/n/Record/a/N.avi", "/n/Record/a/N.avi"}));
    // A relayed day in use is stopped on its node at close.
    Page().m_nView = 1;
    Page().SetSearchRelayDevInfo(&item);
    int slot = -1;
    for (int i = 0; i < CSearchRecDlg::kSlotCount; ++i)
        if (Page().m_oTimeReplay[i].nRow >= 0)
            slot = i;
    ASSERT_GE(slot, 0);
    Page().OpenReplay(slot, 3600);
    EXPECT_EQ(g_client.what.back(), "StartByDate");
    dlg->StopAndClose();
    EXPECT_EQ(g_client.what.back(), "StopByDate");
}

namespace {

// The page with one relayed row "/n/Record/a/N.avi" of a channel of upstream node 7, ready to
// download it.
class RelayDownloadTest : public RelayRecordsTest {
protected:
    void SetUp() override
    {
        RelayRecordsTest::SetUp();
        item.nDevType = 1;
        CopyText(item.szIPAddr, "10.9.9.9");
        CopyText(item.szDevName, "Cam");
        CopyText(item.szOwnerMac, "AA-BB-CC-DD-EE-FF");
        UpstreamNode n;
        n.hNode = 7;
        CopyText(n.DevName, "Depot");
        n.pItems = new std::list<UpstreamItem>{item};
        {
            std::lock_guard<std::recursive_mutex> lock(g_csUpstreamNode);
            g_lstUpstreamNode.push_back(n);
        }
        ASSERT_NO_FATAL_FAILURE(ShowRow());
    }
    // The channel chosen (its download folder from the strategies as they are) and its row.
    void ShowRow()
    {
        Page().SetSearchRelayDevInfo(&item);
        folder = Page().m_strDownloadFolder;
        XrSearchAnswer a{};
        a.nCount = 1;
        std::string text = std::string(kPath) + "?12|";
        a.pText = text.data();
        Page().OnRelaySearchResponse(&a);
        ASSERT_EQ(Page().m_ctrlList.rowCount(), 1);
    }
    void TearDown() override
    {
        RelayRecordsTest::TearDown();
        std::lock_guard<std::recursive_mutex> lock(g_csUpstreamNode);
        for (UpstreamNode& n : g_lstUpstreamNode)
            delete n.pItems;
        g_lstUpstreamNode.clear();
    }
    void Start()
    {
        Page().m_ctrlList.item(0, 0)->setCheckState(Qt::Checked);
        Page().OnBnClickedBtnDownload();
        ASSERT_TRUE(Page().m_bDownload);
    }
    // A chunk as the library hands it over: on its own thread.
    void ChunkFromLibrary(const std::string& bytes, uint32_t offset, uint32_t size)
    {
        std::thread lib([&] {
            Page().OnRelayDownloadData(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                                       offset, 0, size, 0, kPath);
        });
        lib.join();
    }
    void PostEnd()
    {
        auto* end = Request(kPath);
        dlg->PostMessage(WM_XR_DLOAD_END, reinterpret_cast<WPARAM>(end), 0, OwnNew(end));
    }
    void PostAnswer(int result, uint32_t size)
    {
        auto* a = new XrDloadAnswer{};
        a->nResult = result;
        a->nSizeLow = size;
        CopyText(a->szPath, kPath);
        dlg->PostMessage(WM_XR_DLOAD_START_RSP, reinterpret_cast<WPARAM>(a), 7, OwnNew(a));
    }
    QString Status() { return Page().m_ctrlList.GetItemText(0, 2); }
    QString Message()
    {
        return Page().m_pMsgDlg->isVisible() ? Page().m_pMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text()
                                             : QString();
    }
    bool NothingKept() { return !fs::exists(folder + "N.avi") && !fs::exists(folder + "N.tmp"); }
    // The disk refuses the copy part way (a full disk) or from the start: the download ends at
    // once, before the node's end, with 506 and the message, the node is told to stop, and no
    // file stays.
    void ExpectFailedWrite()
    {
        ASSERT_NO_FATAL_FAILURE(Start());
        const uint32_t size = 256 * 1024;
        const std::string chunk(16 * 1024, 'x');
        for (uint32_t off = 0; off < size; off += static_cast<uint32_t>(chunk.size()))
            ChunkFromLibrary(chunk, off, size);
        ASSERT_TRUE(WaitFor([&] { return !Page().m_bDownload; }, 10000)) << "the failed write never ended it";
        EXPECT_EQ(Status(), LoadStringW(506));
        EXPECT_EQ(Message(), LoadStringW(506));
        EXPECT_EQ(g_client.what.back(), "DloadStop");
        EXPECT_TRUE(NothingKept());
    }

    static constexpr const char* kPath = "/n/Record/a/N.avi";
    UpstreamItem item{};
    std::string folder;
};

} // namespace

TEST_F(RelayDownloadTest, ADownloadCutOffBeforeItsSizeIsNotSaved)
{
    // 17% of the file, then the node's end: failed, and no copy stays.
    ASSERT_NO_FATAL_FAILURE(Start());
    PostAnswer(0, 12);
    ChunkFromLibrary("ab", 0, 12);
    PostEnd();
    ASSERT_TRUE(WaitFor([&] { return !Page().m_bDownload; }, 5000));
    EXPECT_EQ(Status(), LoadStringW(506));
    EXPECT_TRUE(NothingKept());
    EXPECT_EQ(Page().m_btnDownload.GetCaption(), LoadStringW(465)) << "the button is back on Start Download";
}

TEST_F(RelayDownloadTest, AnEndBeforeAnyDataIsNotSaved)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    PostEnd();
    ASSERT_TRUE(WaitFor([&] { return !Page().m_bDownload; }, 5000));
    EXPECT_EQ(Status(), LoadStringW(506));
    EXPECT_TRUE(NothingKept());
    // An empty file the node announced as empty is a whole copy.
    ASSERT_NO_FATAL_FAILURE(Start());
    PostAnswer(0, 0);
    PostEnd();
    ASSERT_TRUE(WaitFor([&] { return !Page().m_bDownload; }, 5000));
    EXPECT_EQ(Status(), LoadStringW(494));
    EXPECT_TRUE(fs::exists(folder + "N.avi"));
    EXPECT_EQ(fs::file_size(folder + "N.avi"), 0u);
}

TEST_F(RelayDownloadTest, ChunksAreWrittenAtTheirOffsets)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ChunkFromLibrary("ijkl", 8, 12);
    ChunkFromLibrary("abcd", 0, 12);
    ChunkFromLibrary("efgh", 4, 12);
    ChunkFromLibrary("efgh", 4, 12);   // a repeat changes nothing
    PostEnd();
    ASSERT_TRUE(WaitFor([&] { return !Page().m_bDownload; }, 5000));
    EXPECT_EQ(Status(), LoadStringW(494));
    EXPECT_EQ(ReadAll(folder + "N.avi"), "abcdefghijkl");
    // A chunk past the announced size fails the copy rather than grow it.
    fs::remove(folder + "N.avi");
    ASSERT_NO_FATAL_FAILURE(Start());
    ChunkFromLibrary("abcd", 0, 4);
    ChunkFromLibrary("efgh", 4, 4);
    PostEnd();
    ASSERT_TRUE(WaitFor([&] { return !Page().m_bDownload; }, 5000));
    EXPECT_EQ(Status(), LoadStringW(506));
    EXPECT_TRUE(NothingKept());
}

TEST_F(RelayDownloadTest, ChunksOfAStoppedDownloadNeverReachItsRestart)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // A chunk of the first download waits for this thread while the operator stops and starts
    // the same file again.
    ChunkFromLibrary("ZZZZ", 0, 8);
    Page().OnBnClickedBtnDownload();
    EXPECT_FALSE(Page().m_bDownload);
    ASSERT_NO_FATAL_FAILURE(Start());
    ChunkFromLibrary("abcd", 0, 12);
    ChunkFromLibrary("efgh", 4, 12);
    ChunkFromLibrary("ijkl", 8, 12);
    PostEnd();
    ASSERT_TRUE(WaitFor([&] { return !Page().m_bDownload; }, 5000));
    EXPECT_EQ(Status(), LoadStringW(494));
    EXPECT_EQ(ReadAll(folder + "N.avi"), "abcdefghijkl");
}

TEST_F(RelayDownloadTest, ARefusalEndsTheDownloadWithAMessage)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    PostAnswer(1, 0);
    ASSERT_TRUE(WaitFor([&] { return !Page().m_bDownload; }, 5000));
    EXPECT_EQ(Status(), LoadStringW(506));
    EXPECT_EQ(Message(), LoadStringW(506));
    EXPECT_TRUE(NothingKept());
}

TEST_F(RelayDownloadTest, ALostNodeEndsItsDownloadWithAMessage)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    PostAnswer(0, 12);
    ChunkFromLibrary("abcd", 0, 12);
    dlg->PostMessage(WM_XR_NODE_DISCONNECTED, 0, 7);
    ASSERT_TRUE(WaitFor([&] { return !Page().m_bDownload; }, 5000));
    EXPECT_EQ(Status(), LoadStringW(506));
    EXPECT_EQ(Message(), LoadStringW(506));
    EXPECT_TRUE(NothingKept());
}

namespace {

// A thread of this process with that name, looked for a second at most.
bool ThreadNamed(const std::string& name)
{
    return WaitFor(
        [&] {
            for (const auto& e : fs::directory_iterator("/proc/self/task")) {
                std::string comm;
                std::getline(std::ifstream(e.path() / "comm"), comm);
                if (comm == name)
                    return true;
            }
            return false;
        },
        1000);
}

// Runs an event posted to the user-interface thread now; false when it did not run within a
// deadline only a blocked thread misses.
bool PostedEventRuns()
{
    auto ran = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(qApp, [ran] { *ran = true; }, Qt::QueuedConnection);
    return WaitFor([&] { return *ran; }, 30000);
}

} // namespace

// A disk that holds the writer up (a share that hangs): the operator's stop and restart, the
// node's chunks and its end are all taken at once, and the copy is saved whole, with nothing of
// the stopped download, only once the disk takes the bytes.
TEST_F(RelayDownloadTest, AHeldUpDiskNeverHoldsUpTheUserInterface)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ChunkFromLibrary("abcd", 0, 12);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(folder + "N.tmp"); }, 5000));
    ThreadHold hold;
    if (!hold.Hold(CRelayDownloadWriter::kThreadName)) {
        ASSERT_TRUE(ThreadNamed(CRelayDownloadWriter::kThreadName)) << "the download has no writer of its own";
        GTEST_SKIP() << "this system lets no thread be held (ptrace)";
    }
    HoldWatchdog watchdog(hold);
    ChunkFromLibrary("ZZZZ", 4, 12);
    Page().OnBnClickedBtnDownload();
    EXPECT_FALSE(Page().m_bDownload);
    EXPECT_EQ(Status(), LoadStringW(464));
    ASSERT_NO_FATAL_FAILURE(Start());
    ChunkFromLibrary("ijkl", 8, 12);
    ChunkFromLibrary("efgh", 4, 12);
    ChunkFromLibrary("abcd", 0, 12);
    PostEnd();
    ASSERT_TRUE(WaitFor([&] { return Page().m_bRelayFinishing != 0; }, 30000)) << "the end never came through";
    EXPECT_TRUE(PostedEventRuns());
    // Not saved while the disk has not taken it.
    EXPECT_TRUE(Page().m_bDownload);
    EXPECT_NE(Status(), LoadStringW(494));
    EXPECT_FALSE(fs::exists(folder + "N.avi"));
    // All of the above ran while the writer was held.
    EXPECT_TRUE(watchdog.Done()) << "the user-interface thread waited for the held writer";
    hold.Release();
    ASSERT_TRUE(WaitFor([&] { return !Page().m_bDownload; }, 10000));
    EXPECT_EQ(Status(), LoadStringW(494));
    EXPECT_EQ(ReadAll(folder + "N.avi"), "abcdefghijkl");
    EXPECT_FALSE(fs::exists(folder + "N.tmp"));
    EXPECT_FALSE(fs::exists(folder + "N(1).avi"));
}

// A disk slower than the node: past the writer's bound the download fails and the node is told
// to stop, while the user-interface thread goes on; its part goes once the disk answers.
TEST_F(RelayDownloadTest, AWriterFallenBehindEndsTheDownloadRatherThanGrow)
{
    Page().m_nRelayWriterMaxQueued = 8;
    ASSERT_NO_FATAL_FAILURE(Start());
    ChunkFromLibrary("abcd", 0, 16);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(folder + "N.tmp"); }, 5000));
    ThreadHold hold;
    if (!hold.Hold(CRelayDownloadWriter::kThreadName))
        GTEST_SKIP() << "this system lets no thread be held (ptrace)";
    ChunkFromLibrary("efgh", 4, 16);
    ChunkFromLibrary("ijkl", 8, 16);
    EXPECT_TRUE(Page().m_bDownload) << "8 bytes wait: within the bound";
    ChunkFromLibrary("mnop", 12, 16);
    ASSERT_TRUE(WaitFor([&] { return !Page().m_bDownload; }, 5000));
    EXPECT_EQ(Status(), LoadStringW(506));
    EXPECT_EQ(g_client.what.back(), "DloadStop");
    EXPECT_EQ(Page().m_pRelayWriter->Queued(), 0) << "the failed download's waiting chunks were let go";
    hold.Release();
    EXPECT_TRUE(WaitFor([&] { return NothingKept(); }, 10000));
}

// The page goes (the client closes) while its writer waits for the disk: nothing waits for it,
// and the unfinished part goes once the disk answers.
TEST_F(RelayDownloadTest, TheCloseNeverWaitsForAHeldUpWriter)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ChunkFromLibrary("abcd", 0, 12);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(folder + "N.tmp"); }, 5000));
    ThreadHold hold;
    if (!hold.Hold(CRelayDownloadWriter::kThreadName))
        GTEST_SKIP() << "this system lets no thread be held (ptrace)";
    ChunkFromLibrary("efgh", 4, 12);
    HoldWatchdog watchdog(hold);
    dlg->StopAndClose();
    dlg.reset();
    EXPECT_TRUE(watchdog.Done()) << "the close waited for the held writer";
    hold.Release();
    CRelayDownloadWriter::EndedWriters()->Wait();
    EXPECT_TRUE(NothingKept());
}

TEST_F(RelayDownloadTest, AFullDiskEndsTheDownloadWithAMessageAndNoFile)
{
    if (!OnSmallDisk()) {
        const ChildResult r = RunOnSmallDisk(64);
        if (!SmallDiskRan(r))
            GTEST_SKIP() << "no private mount namespace here: " << r.output;
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return;
    }
    const std::string disk = SmallDiskFolder();
    ASSERT_FALSE(disk.empty());
    auto* s = new RecSchemeInfo;
    CopyText(s->SchemeName, "Small");
    CopyTextN(s->StoragePath1, sizeof s->StoragePath1, disk);
    g_lstRecSchemeInfo.push_back(s);
    ASSERT_NO_FATAL_FAILURE(ShowRow());
    ASSERT_EQ(folder.compare(0, disk.size(), disk), 0);
    ExpectFailedWrite();
}

TEST_F(RelayDownloadTest, AFolderThatCannotBeMadeEndsTheDownloadWithAMessage)
{
    // A file stands where the channel's folder would be.
    fs::create_directories(fs::path(folder).parent_path().parent_path());
    WriteAll(folder.substr(0, folder.size() - 1), "in the way");
    ExpectFailedWrite();
}

// ---- End to end: this client's main window serves a second relay library instance ----

#include "../components/xr_fixture.h"

namespace {

// What the second instance's record callbacks got.
struct NodeMedia {
    std::mutex mu;
    int replayFrames = 0;
    int dayFrames = 0;
    int dayFirstFrames = 0;
    std::string download;
};
NodeMedia g_media;

int OnReplay(int, const unsigned char*, int, const void*, const char*, void*)
{
    std::lock_guard<std::mutex> lock(g_media.mu);
    ++g_media.replayFrames;
    return 0;
}
int OnDay(const char*, int, int, int, const unsigned char*, int, const void*, const VideoParamRecord*,
          const AudioParamRecord*, int bFirst, int, int, void*)
{
    std::lock_guard<std::mutex> lock(g_media.mu);
    ++g_media.dayFrames;
    g_media.dayFirstFrames += bFirst;
    return 1;
}
int OnDownload(const unsigned char* p, int n, uint32_t, uint32_t, uint32_t, uint32_t, const char*, void*)
{
    std::lock_guard<std::mutex> lock(g_media.mu);
    g_media.download.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    return 1;
}

// A loopback port that was free a moment ago.
int FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// The page's calls to upstream nodes go to the second instance.
CXrLibrary* g_node = nullptr;
std::atomic<int> g_replayStarts{0};

void RouteClientCallsTo(CXrLibrary* node)
{
    g_node = node;
    RelayRecordCalls& t = RelayRecord();
    t.InviteReplaySearch = [](long h, const char* k, int s, int ch, int m, int kind, int w, int p, const SYSTEMTIME* a,
                              const SYSTEMTIME* b, int64_t mn, int64_t mx) {
        return g_node->InviteReplaySearch(h, k, s, ch, m, kind, w, p, a, b, mn, mx);
    };
    t.InviteReplayStart = [](long h, const char* k, int s, int ch, int, const char* p) {
        ++g_replayStarts;
        g_node->InviteReplayStart(h, k, s, ch, p);
    };
    t.InviteReplaySearchByDate = [](long h, const char* k, int ch, const SYSTEMTIME* d) {
        g_node->InviteReplaySearchByDate(h, k, ch, d);
    };
    t.InviteReplayStartByDate = [](long h, const char* k, int ch, const XrAutomationDate* d, int sec) {
        g_node->InviteReplayStartByDate(h, k, ch, d, sec);
    };
    t.InviteDloadStart = [](long h, const char* k, int s, int ch, int, const char* p) {
        return g_node->InviteDloadStart(h, k, s, ch, p);
    };
}

class RelayRecordsEndToEnd : public RelayRecordsTest {
protected:
    void SetUp() override
    {
        RelayRecordsTest::SetUp();
        // The real library this time, on the real clock.
        RelayCallLog::Uninstall();
        Clock::SetManual(false);
        {
            std::lock_guard<std::mutex> lock(g_media.mu);
            g_media.replayFrames = g_media.dayFrames = g_media.dayFirstFrames = 0;
            g_media.download.clear();
        }
        XR_Init();
        XR_SetMsgWnd(dlg->GetSafeHwnd());
        XR_SetNodeMac("02-00-00-00-00-01");
        // The operator's login rule, as the relay server's handler applies it.
        dlg->MapMessage(WM_XR_CHECK_LOGIN, [](WPARAM w, LPARAM) {
            auto* c = reinterpret_cast<XrLoginCheck*>(w);
            const int r = std::string(c->User()) == "admin" && c->Verify(kDigest) ? 0 : 1;
            c->Reply(r);
            return static_cast<LRESULT>(r);
        });
        port = FreePort();
        ASSERT_GT(port, 0);
        ASSERT_EQ(XR_StartXR("127.0.0.1", port, 8, 8), 1);
        node = CXrLibrary::Create();
        node->SetMsgWnd(nodeWin.GetSafeHwnd());
        node->SetRealReplayCallback(&OnReplay, nullptr);
        node->SetReplayByDateCallback(&OnDay, nullptr);
        node->SetDownloadRealDataCallback(&OnDownload, nullptr);
    }
    void TearDown() override
    {
        if (node)
            node->Shutdown();
        if (dlg && !dlg->m_bCanClose)
            dlg->StopAndClose();
        XR_Release();
        RelayRecordsTest::TearDown();
        std::lock_guard<std::recursive_mutex> lock(g_csUpstreamNode);
        for (UpstreamNode& n : g_lstUpstreamNode)
            delete n.pItems;
        g_lstUpstreamNode.clear();
    }
    // The second instance's login to this client's relay server. A login waits 5 s for its answer,
    // which this client's window gives on the user-interface thread: a busy machine can miss that,
    // so the login (what these tests take for granted, not what they test) is tried again.
    long Login()
    {
        long h = 0;
        for (int attempt = 0; attempt < 5 && h <= 0; ++attempt) {
            auto login = std::async(std::launch::async, [&] { return node->Login("127.0.0.1", port, "admin", kDigest); });
            WaitFor([&] { return login.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000);
            h = login.get();
        }
        return h;
    }
    // This client is its own upstream node: the second instance logs in to its relay server and
    // hands what comes back to the same main window and page, which lists the camera under it.
    long BeOwnNode(UpstreamItem& item)
    {
        node->SetMsgWnd(dlg->GetSafeHwnd());
        node->SetRealReplayCallback(&COrvaneDlg::RelayRealReplayCallback, dlg.get());
        node->SetDownloadRealDataCallback(&COrvaneDlg::RelayDownloadDataCallback, dlg.get());
        node->SetReplayByDateCallback(&COrvaneDlg::RelayReplayByDateCallback, dlg.get());
        g_replayStarts = 0;
        const long h = Login();
        if (h <= 0)
            return h;
        RouteClientCallsTo(node.get());
        item.nDevType = 1;
        item.nMainStream = 1;
        CopyText(item.szIPAddr, "10.0.0.5");
        CopyText(item.szDevName, "Cam");
        CopyText(item.szOwnerMac, "02-00-00-00-00-01");
        UpstreamNode up{};
        up.hNode = h;
        CopyText(up.DevName, "NodeA");
        up.pItems = new std::list<UpstreamItem>{item};
        std::lock_guard<std::recursive_mutex> lock(g_csUpstreamNode);
        g_lstUpstreamNode.push_back(up);
        return h;
    }
    XrMsgWindow nodeWin;
    std::shared_ptr<CXrLibrary> node;
    int port = 0;
};

} // namespace

TEST_F(RelayRecordsEndToEnd, ANodeSearchesReplaysAndDownloadsThisClientsRecording)
{
    const std::string sch = Folder(store1, "Schedule", 2026, 12, 15);
    const std::string rec = WriteRecordFile(env.Home().Path() + "w", 10, 25);
    ASSERT_FALSE(rec.empty());
    const std::string path = sch + "010000-vv1.avi";
    fs::rename(rec, path);
    const long h = Login();
    ASSERT_GT(h, 0);
    const char* key = "02-00-00-00-00-01:10.0.0.5";
    // The search.
    SYSTEMTIME st{}, et{};
    st.wYear = et.wYear = 2026, st.wMonth = et.wMonth = 12, st.wDay = et.wDay = 15;
    et.wHour = 23;
    node->InviteReplaySearch(h, key, 2, 0, 2, 1, 1, 0, &st, &et, -2, -2);
    const XrGot* found = nodeWin.Wait(WM_XR_REPLAY_SEARCH_RSP, 0, 10000);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->As<XrSearchAnswer>().nResult, 0);
    EXPECT_EQ(found->text, path + "?" + std::to_string(fs::file_size(path)) + "|");
    // By file: accepted, ten pictures, then the end.
    node->InviteReplayStart(h, key, 1, 0, path.c_str());
    const XrGot* started = nodeWin.Wait(WM_XR_REPLAY_START_RSP, 0, 10000);
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->As<XrReplayAnswer>().nResult, 0);
    ASSERT_NE(nodeWin.Wait(WM_XR_REPLAY_STOP, 0, 15000), nullptr);
    EXPECT_TRUE(WaitFor([] { std::lock_guard<std::mutex> l(g_media.mu); return g_media.replayFrames == 10; }, 5000));
    // By day from 01:00:00: the same ten pictures, the first with its parameters.
    XrAutomationDate day{double(QDate(1899, 12, 30).daysTo(QDate(2026, 12, 15))), 0};
    node->InviteReplayStartByDate(h, key, 0, &day, 3600);
    ASSERT_NE(nodeWin.Wait(WM_XR_REPLAY_BYDATE_STOP, 0, 15000), nullptr);
    {
        std::lock_guard<std::mutex> l(g_media.mu);
        EXPECT_EQ(g_media.dayFrames, 10);
        EXPECT_EQ(g_media.dayFirstFrames, 1);
    }
    // The download equals the file.
    EXPECT_NE(node->InviteDloadStart(h, key, 1, 0, path.c_str()), 0);
    ASSERT_NE(nodeWin.Wait(WM_XR_DLOAD_END, 0, 15000), nullptr);
    {
        std::lock_guard<std::mutex> l(g_media.mu);
        EXPECT_EQ(g_media.download, ReadAll(path));
    }
    // A path outside the record tree is refused.
    node->InviteReplayStart(h, key, 1, 0, (env.Home().Path() + "Config/UserInfo.xml").c_str());
    const XrGot* refused = nodeWin.Wait(WM_XR_REPLAY_START_RSP, 1, 10000);
    ASSERT_NE(refused, nullptr);
    EXPECT_NE(refused->As<XrReplayAnswer>().nResult, 0);
    EXPECT_TRUE(WaitFor([&] { return dlg->m_oPlaybackThreads.Count() == 0; }, 5000));
}

TEST_F(RelayRecordsEndToEnd, ThePagePlaysAndDownloadsANodesRecording)
{
    const std::string sch = Folder(store1, "Schedule", 2026, 12, 15);
    const std::string rec = WriteRecordFile(env.Home().Path() + "w", 10, 25);
    ASSERT_FALSE(rec.empty());
    const std::string path = sch + "010000-vv1.avi";
    fs::rename(rec, path);
    UpstreamItem item{};
    const long h = BeOwnNode(item);
    ASSERT_GT(h, 0);
    // Search from the page.
    Page().SetSearchRelayDevInfo(&item);
    EXPECT_EQ(Page().FindRelayNodeHandle("02-00-00-00-00-01:10.0.0.5"), h);
    Page().m_dtStart.setDateTime(QDateTime(QDate(2026, 12, 15), QTime(0, 0)));
    Page().m_dtEnd.setDateTime(QDateTime(QDate(2026, 12, 15), QTime(23, 0)));
    Page().m_editMinSize.setText("-1");
    Page().m_editMaxSize.setText("-1");
    ASSERT_TRUE(Page().SearchRelayRecFile(0));
    ASSERT_TRUE(WaitFor([&] { return Page().m_ctrlList.rowCount() == 1; }, 10000));
    EXPECT_EQ(Page().m_ctrlList.GetItemText(0, 0).toStdString(), path);
    // A double click plays it in a player until the node's end.
    Page().m_ctrlList.selectRow(0);
    Page().OnNMDblclkListRecord();
    ASSERT_TRUE(WaitFor([&] { return path == Page().m_szRelayFile[0]; }, 10000));
    EXPECT_EQ(Page().m_lRelayNode[0], h);
    // A second double click on the row that plays asks nothing more.
    Page().OnNMDblclkListRecord();
    EXPECT_EQ(g_replayStarts.load(), 1);
    EXPECT_TRUE(WaitFor([&] { return Page().m_szRelayFile[0][0] == 0; }, 15000)) << "the node's end closes the player";
    // The download arrives equal to the node's file.
    Page().m_ctrlList.item(0, 0)->setCheckState(Qt::Checked);
    Page().OnBnClickedBtnDownload();
    ASSERT_TRUE(WaitFor([&] { return !Page().m_bDownload; }, 15000));
    EXPECT_EQ(ReadAll(store1 + "/Record/ZEL/NodeA/Cam/010000-vv1.avi"), ReadAll(path));
    // By time: the node's day map on a time-bar row, then the day plays in a player from 01:00
    // and the node's end frees the row's slot.
    Page().m_nView = 1;
    Page().m_dtDate.setDate(QDate(2026, 12, 15));
    Page().SetSearchRelayDevInfo(&item);
    TimeReplaySlot* slot = nullptr;
    for (TimeReplaySlot& r : Page().m_oTimeReplay)
        if (r.nRow >= 0)
            slot = &r;
    ASSERT_NE(slot, nullptr);
    ASSERT_TRUE(WaitFor([&] { return slot->szMinuteMap[60] == 'A'; }, 10000));
    EXPECT_EQ(slot->szMinuteMap[59], 'C');
    Page().OpenReplay(slot->nRow, 3600);
    EXPECT_EQ(slot->bInUse, 1);
    EXPECT_TRUE(WaitFor([&] { return std::strcmp(slot->video.szCodec, "H264") == 0 || !slot->bInUse; }, 10000));
    EXPECT_TRUE(WaitFor([&] { return slot->bInUse == 0; }, 15000)) << "the node's end frees the slot";
    EXPECT_EQ(slot->nPlayer, -1);
}

TEST_F(RelayRecordsEndToEnd, AClientGetsSoManyServingThreadsAndThenARefusal)
{
    const std::string sch = Folder(store1, "Schedule", 2026, 12, 15);
    const std::string rec = WriteRecordFile(env.Home().Path() + "w", 200, 5);   // 40 s
    ASSERT_FALSE(rec.empty());
    const std::string path = sch + "010000-vv1.avi";
    fs::rename(rec, path);
    const long h = Login();
    ASSERT_GT(h, 0);
    const char* key = "02-00-00-00-00-01:10.0.0.5";
    const int limit = static_cast<int>(CPlaybackThreadRegistry::kMaxPerClient);
    for (int i = 0; i <= limit; ++i)
        node->InviteReplayStart(h, key, 1, 0, path.c_str());
    ASSERT_NE(nodeWin.Wait(WM_XR_REPLAY_START_RSP, limit, 15000), nullptr);
    int accepted = 0, refused = 0;
    for (const XrGot& g : nodeWin.got)
        if (g.msg == WM_XR_REPLAY_START_RSP)
            (g.As<XrReplayAnswer>().nResult == 0 ? accepted : refused)++;
    EXPECT_EQ(accepted, limit);
    EXPECT_EQ(refused, 1) << "the client sees the refusal";
    EXPECT_EQ(dlg->m_oPlaybackThreads.Count(), static_cast<size_t>(limit));
    // A download is one more thread of the same client: refused too.
    EXPECT_NE(node->InviteDloadStart(h, key, 1, 0, path.c_str()), 0);
    const XrGot* d = nodeWin.Wait(WM_XR_DLOAD_START_RSP, 0, 10000);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->As<XrDloadAnswer>().nResult, 0);
}

namespace {

std::string g_shortenedPath;

} // namespace

TEST_F(RelayRecordsEndToEnd, ADownloadCutOffByItsNodeEndsFailedOnThePage)
{
    // The node's file loses half its bytes once the size went out: the node ends the download
    // short, and the page says it failed.
    const std::string sch = Folder(store1, "Schedule", 2026, 12, 15);
    const std::string path = sch + "010000-vv1.avi";
    std::string bytes(200000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 % 253);
    WriteAll(path, bytes);
    g_shortenedPath = path;
    RelayRecord().RspDloadStart = [](int r, int c, int s, const XrRequest* q, int st, int ch, int one, uint32_t lo,
                                     uint32_t hi, const char* p) {
        XR_RspDloadStart(r, c, s, q, st, ch, one, lo, hi, p);
        if (r == 0)
            fs::resize_file(g_shortenedPath, 34000);
    };
    UpstreamItem item{};
    ASSERT_GT(BeOwnNode(item), 0);
    Page().SetSearchRelayDevInfo(&item);
    XrSearchAnswer a{};
    a.nCount = 1;
    std::string text = path + "?200000|";
    a.pText = text.data();
    Page().OnRelaySearchResponse(&a);
    ASSERT_EQ(Page().m_ctrlList.rowCount(), 1);
    Page().m_ctrlList.item(0, 0)->setCheckState(Qt::Checked);
    Page().OnBnClickedBtnDownload();
    ASSERT_TRUE(Page().m_bDownload);
    ASSERT_TRUE(WaitFor([&] { return !Page().m_bDownload; }, 15000)) << "the download never ended";
    EXPECT_EQ(Page().m_ctrlList.GetItemText(0, 2), LoadStringW(506));
    EXPECT_FALSE(fs::exists(store1 + "/Record/ZEL/NodeA/Cam/010000-vv1.avi"));
    EXPECT_FALSE(fs::exists(store1 + "/Record/ZEL/NodeA/Cam/010000-vv1.tmp"));
}

TEST_F(RelayRecordsEndToEnd, TheCloseDoesNotWaitForAClientThatStoppedReading)
{
    // A client asks for a large download and stops reading: the serving thread waits in its send.
    const std::string sch = Folder(store1, "Schedule", 2026, 12, 15);
    const std::string path = sch + "010000-vv1.avi";
    WriteAll(path, std::string(24 << 20, 'q'));
    static std::atomic<bool> s_inSend{false};
    static std::atomic<uint64_t> s_sendSince{0};
    static std::atomic<uint64_t> s_sendTook{0};
    s_inSend = false;
    RelayRecord().ReportDloadData = [](int c, int s, const XrRequest* q, int st, int ch, int one, const unsigned char* d,
                                       int n, uint32_t ol, uint32_t oh, uint32_t sl, uint32_t sh, const char* p) {
        const uint64_t since = Clock::NowMs();
        s_sendSince = since;
        s_inSend = true;
        XR_ReportDloadData(c, s, q, st, ch, one, d, n, ol, oh, sl, sh, p);
        s_sendTook = Clock::NowMs() - since;
        s_inSend = false;
    };
    // A small receive window: what the client does not read piles up on the server soon.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    XrRawPeer peer(fd);
    ASSERT_TRUE(peer.LoginAsClient("admin", kDigest));
    auto result = std::async(std::launch::async, [&] { return peer.LoginResult(); });
    WaitFor([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000);
    ASSERT_EQ(result.get(), 0);
    XrRequest q{};
    CopyText(q.szDevKey, "02-00-00-00-00-01:10.0.0.5");
    q.nStream = 1;
    CopyText(q.szData, path);
    xrw::Writer w(xrw::DLOAD_START);
    xrw::PutRequest(w, q);
    ASSERT_TRUE(peer.Send(w.Finish()));
    ASSERT_TRUE(WaitFor([&] { return s_inSend && Clock::NowMs() - s_sendSince > 500; }, 30000))
        << "the serving thread never waited for its client";
    // The close ends the client's session first: the send that waits returns then, before the
    // ten seconds its wait is bounded by, however long the rest of the close takes.
    dlg->StopAndClose();
    CPlaybackThreadRegistry::EndedThreads()->Wait();
    EXPECT_FALSE(s_inSend);
    EXPECT_LT(s_sendTook.load(), 10000u) << "the send waited out its bound";
}
