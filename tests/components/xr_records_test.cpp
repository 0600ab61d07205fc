// Recordings through the relay library, the node side driven through the XR_* exports (the
// program's instance), the server side a second instance: search,
// replay by file and by day with every control, download, the end of a lost client's replays and
// downloads, and requests for an upstream node's channels relayed by a middle node.
#include "xr_fixture.h"

#include <mutex>
#include <set>

namespace {

const char* const kKey = "02-00-00-00-00-01:192.168.1.10";
// The replay and download tests use this path both to start sessions and to name them in controls
// and stop notices.
const char* const kPath = "D:/Record/192.168.1.10/20261215/0800.avi";

// What the node's record callbacks saw (they run on the library's thread).
struct RecordSink {
    // Guards every field below, because the callbacks write them on the library's thread while the
    // test thread reads them.
    std::mutex mu;
    std::vector<std::string> replayData;
    std::vector<ReplayFrameInfo> replayInfo;
    std::string replayPath;
    std::vector<std::string> dayData;
    std::string dayKey;
    int dayChannel = -1;
    // dayAudio starts true, so the test's expectation that it is false shows a first frame really
    // arrived with a null audio record.
    bool dayVideo = false, dayAudio = true;
    // dayFirst starts at -1, so a value of 1 proves a callback carried the first-frame flag.
    int dayFirst = -1, dayLength = 0, dayStart = 0;
    std::string download;
    uint64_t downloadSize = 0;
    // Once any chunk arrives at the wrong offset this stays false, so one final check covers the
    // whole download.
    bool offsetsOk = true;
    std::string downloadPath;

    // Takes the lock so a WaitFor poll can read the size while callbacks are still appending.
    size_t Count(const std::vector<std::string>& v)
    {
        std::lock_guard<std::mutex> lock(mu);
        return v.size();
    }
};

int OnReplay(int media, const unsigned char* data, int len, const void* info, const char* path, void* ctx)
{
    auto* s = static_cast<RecordSink*>(ctx);
    std::lock_guard<std::mutex> lock(s->mu);
    // Each frame is stored as "media:bytes", so one string comparison checks both the media kind
    // and the payload.
    s->replayData.emplace_back(std::to_string(media) + ":" + std::string(reinterpret_cast<const char*>(data), len));
    // Copies the info struct now, because the pointer is only used during the call.
    s->replayInfo.push_back(*static_cast<const ReplayFrameInfo*>(info));
    s->replayPath = path;
    return 0;
}

int OnDay(const char* key, int, int channel, int media, const unsigned char* data, int len, const void*,
          const VideoParamRecord* v, const AudioParamRecord* a, int first, int fileLength, int fileStart, void* ctx)
{
    auto* s = static_cast<RecordSink*>(ctx);
    std::lock_guard<std::mutex> lock(s->mu);
    s->dayData.emplace_back(std::to_string(media) + ":" + std::string(reinterpret_cast<const char*>(data), len));
    s->dayKey = key;
    s->dayChannel = channel;
    // Codec and file details are only taken from the first frame; later frames pass null records
    // and would otherwise overwrite them.
    if (first) {
        s->dayVideo = v && std::strcmp(v->szCodec, "H264") == 0;
        s->dayAudio = a != nullptr;
        s->dayFirst = first;
        s->dayLength = fileLength;
        s->dayStart = fileStart;
    }
    return 1;
}

int OnDownload(const unsigned char* data, int len, uint32_t offLow, uint32_t offHigh, uint32_t sizeLow, uint32_t sizeHigh,
               const char* path, void* ctx)
{
    auto* s = static_cast<RecordSink*>(ctx);
    std::lock_guard<std::mutex> lock(s->mu);
    // Joins the two 32-bit halves. For example, high 0 and low 32768 give offset 32768, which must
    // equal the 32768 bytes appended from the first chunk.
    uint64_t off = (static_cast<uint64_t>(offHigh) << 32) | offLow;
    s->offsetsOk = s->offsetsOk && off == s->download.size();
    s->download.append(reinterpret_cast<const char*>(data), len);
    s->downloadSize = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
    s->downloadPath = path;
    return 1;
}

// The node is the program's own instance (XR_Init), the server a second one.
class XrRecords : public XrPair {
protected:
    // Leaves the node logged in with a positive handle, or fails the test.
    void SetUp() override
    {
        XrPair::SetUp();
        XR_Init();
        XR_SetMsgWnd(cliWin.GetSafeHwnd());
        // All three callbacks share the fixture's sink as their context, so the sink has to
        // outlive the node instance until XR_Release in TearDown.
        XR_SetRealReplayCallback(&OnReplay, &sink);
        XR_SetReplayByDateCallback(&OnDay, &sink);
        XR_SetDownloadRealDataCallback(&OnDownload, &sink);
        // The login runs on another thread while this thread waits through WaitFor for up to 10000
        // ms. get() is only called once the future is ready, so it never blocks.
        auto f = std::async(std::launch::async, [this] { return XR_Login("127.0.0.1", port, "admin", kDigest); });
        WaitFor([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000);
        node = f.get();
        ASSERT_GT(node, 0);
    }
    void TearDown() override
    {
        // Releases the program's instance first, while the server instance and windows that XrPair
        // set up still exist.
        XR_Release();
        XrPair::TearDown();
    }

    RecordSink sink;
    long node = 0;
};

TEST_F(XrRecords, SearchAnswersCarryTheTimesSizesAndFileList)
{
    // SYSTEMTIME fields are year, month, day of week, day, hour, minute, second, milliseconds, so
    // this is 2026-12-15 08:05:09. The day of week (2) does not show up in the formatted string
    // checked below.
    SYSTEMTIME start{2026, 12, 2, 15, 8, 5, 9, 0};
    SYSTEMTIME end{2026, 12, 2, 15, 23, 59, 59, 0};
    XR_InviteReplaySearch(node, kKey, 2, 3, 3, 4, 1, 2, &start, &end, -2, (int64_t(-1) << 32) | 0xFFFFFFFEu);
    const XrGot* req = srvWin.Wait(WM_XR_REPLAY_SEARCH_REQ);
    ASSERT_NE(req, nullptr);
    auto q = req->As<XrSearchRequest>();
    EXPECT_STREQ(q.szDevKey, kKey);
    EXPECT_STREQ(q.szStart, "2026-12-15 08:05:09");
    EXPECT_STREQ(q.szEnd, "2026-12-15 23:59:59");
    EXPECT_EQ(q.nStream, 2);
    EXPECT_EQ(q.nChannel, 3);
    EXPECT_EQ(q.nMedia, 3);
    EXPECT_EQ(q.nKind, 4);
    EXPECT_EQ(q.nWhere, 1);
    EXPECT_EQ(q.nPage, 2);
    EXPECT_EQ(q.nMinSize, -2);
    EXPECT_EQ(static_cast<uint32_t>(q.nMaxSize), 0xFFFFFFFEu);
    EXPECT_EQ(static_cast<int32_t>(q.nMaxSize >> 32), -1);
    // req->l is the server-side session for this search, and the answer below must quote it.
    EXPECT_GT(req->l, 0);
    // Answers with result 0, client id 7 and two entries. The list is sent as text of "name?size|"
    // items, and the page and channel in the answer come back from the request q.
    srv->RspReplaySearch(0, 7, static_cast<int>(req->l), &q, 2, "a.avi?100|b.avi?200|");
    const XrGot* rsp = cliWin.Wait(WM_XR_REPLAY_SEARCH_RSP);
    ASSERT_NE(rsp, nullptr);
    auto a = rsp->As<XrSearchAnswer>();
    EXPECT_EQ(a.nResult, 0);
    EXPECT_EQ(a.nCount, 2);
    EXPECT_EQ(a.nClientId, 7);
    EXPECT_EQ(a.nPage, 2);
    EXPECT_EQ(a.nChannel, 3);
    EXPECT_STREQ(a.szDevKey, kKey);
    EXPECT_EQ(rsp->text, "a.avi?100|b.avi?200|");
    // The session ended with its answer: a second answer goes nowhere, a new search gets a new one.
    srv->RspReplaySearch(1, 7, static_cast<int>(req->l), &q, 0, nullptr);
    XR_InviteReplaySearch(node, kKey, 2, 3, 3, 4, 1, 3, &start, &end, -2, -1);
    // The second argument picks which occurrence of the message to wait for, counting from 0, so
    // this is the second search request.
    const XrGot* req2 = srvWin.Wait(WM_XR_REPLAY_SEARCH_REQ, 1);
    ASSERT_NE(req2, nullptr);
    EXPECT_NE(req2->l, req->l);
    srv->RspReplaySearch(1, 8, static_cast<int>(req2->l), &q, 0, nullptr);
    // If the stray answer sent at 139 had been delivered, it would be this second response and
    // would carry client id 7. Getting 8 proves it went nowhere.
    const XrGot* rsp2 = cliWin.Wait(WM_XR_REPLAY_SEARCH_RSP, 1);
    ASSERT_NE(rsp2, nullptr);
    EXPECT_EQ(rsp2->As<XrSearchAnswer>().nClientId, 8);
    EXPECT_EQ(rsp2->As<XrSearchAnswer>().nResult, 1);
    EXPECT_TRUE(rsp2->text.empty());
}

TEST_F(XrRecords, ReplayByFileRoundTripsAnswerFramesControlsAndStop)
{
    XR_InviteReplayStart(node, kKey, 1, 0, 1, kPath);
    const XrGot* req = srvWin.Wait(WM_XR_REPLAY_START_REQ);
    ASSERT_NE(req, nullptr);
    auto q = req->As<XrRequest>();
    EXPECT_STREQ(q.szData, kPath);
    // The session id that the server passes back in its answer, its frames and its stop notice.
    int session = static_cast<int>(req->l);
    VideoParamRecord v{};
    std::strcpy(v.szCodec, "H264");
    v.nFrameRate = 0;   // read as 25
    srv->RspReplayStart(0, session, &q, 1, 0, &v, nullptr, kPath, 120);
    const XrGot* rsp = cliWin.Wait(WM_XR_REPLAY_START_RSP);
    ASSERT_NE(rsp, nullptr);
    auto a = rsp->As<XrReplayAnswer>();
    EXPECT_EQ(rsp->l, node);
    EXPECT_EQ(a.nResult, 0);
    EXPECT_EQ(a.nLength, 120);
    EXPECT_STREQ(a.szPath, kPath);
    EXPECT_STREQ(a.video.szCodec, "H264");
    EXPECT_EQ(a.video.nFrameRate, 25);
    EXPECT_EQ(a.audio.szCodec[0], '\0');

    for (uint32_t i = 1; i <= 20; ++i) {
        std::string data(100 + i, static_cast<char>('a' + i % 26));
        // The fields are key flag, position in ms and sequence. For i = 7 the frame is sent as
        // media 1, not a key frame, at 280 ms, holding 107 bytes of 'h'. Key frames fall on i = 1,
        // 6, 11 and 16.
        ReplayFrameInfo info{i % 5 == 1 ? 1u : 0u, i * 40.0, i};
        srv->ReportReplayData(session, i % 7 == 0 ? 1 : 0, reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size()), &info, kPath);
    }
    ASSERT_TRUE(WaitFor([&] { return sink.Count(sink.replayData) == 20; }, 5000));
    for (uint32_t i = 1; i <= 20; ++i) {
        // Comparing by index also checks that the 20 frames arrive in the order they were sent.
        EXPECT_EQ(sink.replayData[i - 1], std::to_string(i % 7 == 0 ? 1 : 0) + ":" + std::string(100 + i, static_cast<char>('a' + i % 26)));
        EXPECT_EQ(sink.replayInfo[i - 1].nSequence, i);
        EXPECT_EQ(sink.replayInfo[i - 1].nKeyFlag, i % 5 == 1 ? 1u : 0u);
        EXPECT_EQ(sink.replayInfo[i - 1].dPositionMs, i * 40.0);
    }
    EXPECT_EQ(sink.replayPath, kPath);

    // Every control names the replay's session and carries its code.
    using Ctrl = void (*)(long, const void*, int, int, const char*);
    // The order matters: the loop at 205 matches the n-th control message with the n-th entry
    // here.
    const std::pair<Ctrl, int> controls[] = {
        {XR_InviteReplayPre, kXrCtrlBack},           {XR_InviteReplayNext, kXrCtrlForward},
        {XR_InviteReplayPause, kXrCtrlPause},        {XR_InvitePeplayContinue, kXrCtrlContinue},
        {XR_InviteModuleReplayPause, kXrCtrlModulePause}, {XR_InviteModulePeplayContinue, kXrCtrlModuleContinue},
        {XR_InviteReplayStop, kXrCtrlStop},
    };
    for (auto& [fn, code] : controls)
        fn(node, &a, 1, 0, kPath);
    XR_InviteReplaySpeed(node, &a, 1, 0, 11, kPath);
    XR_InviteReplaySeek(node, &a, 1, 0, 95, kPath);
    // The seek is sent last, so waiting for it gives the earlier control and speed messages time
    // to be collected before they are counted.
    ASSERT_NE(srvWin.Wait(WM_XR_REPLAY_SEEK), nullptr);
    ASSERT_EQ(srvWin.Count(WM_XR_REPLAY_CTRL), 7);
    int i = 0;
    for (auto& g : srvWin.got) {
        if (g.msg != WM_XR_REPLAY_CTRL)
            continue;
        EXPECT_EQ(g.As<XrControlRequest>().nValue, controls[i++].second);
        EXPECT_EQ(g.l, session);
        EXPECT_STREQ(g.As<XrControlRequest>().szPath, kPath);
    }
    EXPECT_EQ(srvWin.Wait(WM_XR_REPLAY_SPEED)->As<XrControlRequest>().nValue, 11);
    EXPECT_EQ(srvWin.Wait(WM_XR_REPLAY_SEEK)->As<XrControlRequest>().nValue, 95);
    EXPECT_EQ(srvWin.Wait(WM_XR_REPLAY_SEEK)->l, session);
    // A control for another file finds no session.
    XR_InviteReplayPause(node, &a, 1, 0, "D:/Record/other.avi");
    // Index 7 is the eighth control message, the pause for an unknown file. Its session of 0 shows
    // no replay matched that path.
    ASSERT_NE(srvWin.Wait(WM_XR_REPLAY_CTRL, 7), nullptr);
    EXPECT_EQ(srvWin.Wait(WM_XR_REPLAY_CTRL, 7)->l, 0);

    srv->NotifyReplayStop(session, &q, 1, 0, kPath);
    const XrGot* stop = cliWin.Wait(WM_XR_REPLAY_STOP);
    ASSERT_NE(stop, nullptr);
    EXPECT_STREQ(stop->As<XrRequest>().szData, kPath);
    // The stop notice carries the device key of the original request q as well as the path.
    EXPECT_STREQ(stop->As<XrRequest>().szDevKey, kKey);
}

TEST_F(XrRecords, ReplayByDayRoundTripsTheMapFramesAndControls)
{
    SYSTEMTIME day{2026, 12, 2, 15, 0, 0, 0, 0};
    XR_InviteReplaySearchByDate(node, kKey, 2, &day);
    const XrGot* req = srvWin.Wait(WM_XR_REPLAY_SEARCH_BYDATE_REQ);
    ASSERT_NE(req, nullptr);
    auto q = req->As<XrByDateRequest>();
    EXPECT_EQ(q.nYear, 2026);
    EXPECT_EQ(q.nMonth, 12);
    EXPECT_EQ(q.nDay, 15);
    EXPECT_EQ(q.nChannel, 2);
    // A 1440-character map of 'C', with 'A' at 480–539 and 'B' at 600–604, so any change in length
    // or content made while relaying would fail the comparison.
    std::string map(1440, 'C');
    map.replace(480, 60, std::string(60, 'A'));
    map.replace(600, 5, "BBBBB");
    XrAutomationDate date{46371.0, 0};
    srv->RspReplaySearchByDate(0, 0, static_cast<int>(req->l), &q, 2, map.c_str(), &date);
    const XrGot* rsp = cliWin.Wait(WM_XR_REPLAY_SEARCH_BYDATE_RSP);
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(rsp->text, map);
    auto a = rsp->As<XrDayMapAnswer>();
    EXPECT_EQ(a.nYear, 2026);
    EXPECT_EQ(a.nDay, 15);
    EXPECT_EQ(a.nChannel, 2);

    XrAutomationDate invalid{46371.0, 1};   // a day whose status says invalid is not asked for
    XR_InviteReplayStartByDate(node, kKey, 2, &invalid, 1);
    // 8 * 3600 + 30 is 28830. Since the invalid date sends nothing, the first start request seen
    // must be this one, and its start second confirms that.
    XR_InviteReplayStartByDate(node, kKey, 2, &date, 8 * 3600 + 30);
    const XrGot* start = srvWin.Wait(WM_XR_REPLAY_BYDATE_START_REQ);
    ASSERT_NE(start, nullptr);
    auto s = start->As<XrByDateRequest>();
    EXPECT_EQ(s.nYear, 2026);
    EXPECT_EQ(s.nMonth, 12);
    EXPECT_EQ(s.nDay, 15);
    EXPECT_EQ(s.nStartSecond, 8 * 3600 + 30);
    int session = static_cast<int>(start->l);
    VideoParamRecord v{};
    std::strcpy(v.szCodec, "H264");
    v.nFrameRate = 25;
    for (int i = 0; i < 10; ++i) {
        std::string data(50 + i, static_cast<char>('0' + i));
        ReplayFrameInfo info{1, i * 40.0, static_cast<uint32_t>(i)};
        // Only frame 0 carries the video record and the first flag. Every frame reports file
        // length 600 and file start 28800 (8 * 3600), but the sink keeps those only from the first
        // frame.
        srv->ReportReplayDataByDate(session, &s, 2, 0, reinterpret_cast<const unsigned char*>(data.data()),
                                  static_cast<int>(data.size()), &info, i == 0 ? &v : nullptr, nullptr, i == 0, 600,
                                  8 * 3600);
    }
    ASSERT_TRUE(WaitFor([&] { return sink.Count(sink.dayData) == 10; }, 5000));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(sink.dayData[i], "0:" + std::string(50 + i, static_cast<char>('0' + i)));
    EXPECT_EQ(sink.dayKey, kKey);
    EXPECT_EQ(sink.dayChannel, 2);
    EXPECT_TRUE(sink.dayVideo);
    EXPECT_FALSE(sink.dayAudio);
    EXPECT_EQ(sink.dayFirst, 1);
    EXPECT_EQ(sink.dayLength, 600);
    EXPECT_EQ(sink.dayStart, 8 * 3600);

    using Ctrl = void (*)(long, const char*, int);
    const std::pair<Ctrl, int> controls[] = {
        {XR_InviteReplayPreByDate, kXrCtrlBack},     {XR_InviteReplayNextByDate, kXrCtrlForward},
        {XR_InviteReplayPauseByDate, kXrCtrlPause},  {XR_InvitePeplayContinueByDate, kXrCtrlContinue},
        {XR_InviteModuleReplayByDatePause, kXrCtrlModulePause},
        {XR_InviteModulePeplayByDateContinue, kXrCtrlModuleContinue}, {XR_InviteReplayStopByDate, kXrCtrlStop},
    };
    for (auto& [fn, code] : controls)
        fn(node, kKey, 2);
    XR_InviteReplaySpeedByDate(node, kKey, 2, 3);
    XR_InviteReplaySeekByDate(node, kKey, 2, 9 * 3600);
    // The seek is the last message sent, so waiting for it comes before scanning for the seven
    // day-replay controls.
    ASSERT_NE(srvWin.Wait(WM_XR_REPLAY_BYDATE_SEEK), nullptr);
    int i = 0;
    for (auto& g : srvWin.got) {
        if (g.msg != WM_XR_REPLAY_BYDATE_CTRL)
            continue;
        EXPECT_EQ(g.As<XrByDateRequest>().nValue, controls[i++].second);
        EXPECT_EQ(g.l, session);
    }
    // Proves all seven controls arrived and that each named the day replay's session.
    EXPECT_EQ(i, 7);
    EXPECT_EQ(srvWin.Wait(WM_XR_REPLAY_BYDATE_SPEED)->As<XrByDateRequest>().nValue, 3);
    EXPECT_EQ(srvWin.Wait(WM_XR_REPLAY_BYDATE_SEEK)->As<XrByDateRequest>().nValue, 9 * 3600);

    // The server ends the day replay, and the client's stop message quotes the device key and
    // channel of the start request s.
    srv->NotifyReplayStopByDate(session, &s, 2);
    const XrGot* stop = cliWin.Wait(WM_XR_REPLAY_BYDATE_STOP);
    ASSERT_NE(stop, nullptr);
    EXPECT_STREQ(stop->As<XrByDateRequest>().szDevKey, kKey);
    EXPECT_EQ(stop->As<XrByDateRequest>().nChannel, 2);
}

TEST_F(XrRecords, DownloadDeliversTheWholeFileInOrder)
{
    EXPECT_EQ(XR_InviteDloadStart(node, kKey, 1, 0, 1, kPath), 1);
    // A handle that was never logged in returns 0, while the real node returns 1.
    EXPECT_EQ(XR_InviteDloadStart(9999, kKey, 1, 0, 1, kPath), 0);   // no such node
    const XrGot* req = srvWin.Wait(WM_XR_DLOAD_START_REQ);
    ASSERT_NE(req, nullptr);
    auto q = req->As<XrRequest>();
    int session = static_cast<int>(req->l);
    // 3 * 1024 * 1024 + 123 is 3145851 bytes. With 32768-byte chunks that makes 96 full chunks
    // plus a last chunk of 123 bytes, so the final partial chunk is exercised too.
    std::string file(3 * 1024 * 1024 + 123, '\0');
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>((i * 2654435761u) >> 13);
    // The size goes as a low and a high 32-bit word, and the high word here is 0. The answer's
    // nSizeLow must echo it.
    srv->RspDloadStart(0, session, &q, 1, 0, static_cast<uint32_t>(file.size()), 0, kPath);
    const XrGot* rsp = cliWin.Wait(WM_XR_DLOAD_START_RSP);
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(rsp->As<XrDloadAnswer>().nSizeLow, file.size());
    EXPECT_STREQ(rsp->As<XrDloadAnswer>().szPath, kPath);
    // A serving thread sends it in chunks.
    std::thread serving([&] {
        for (size_t off = 0; off < file.size(); off += 32768) {
            size_t n = std::min<size_t>(32768, file.size() - off);
            srv->ReportDloadData(session, reinterpret_cast<const unsigned char*>(file.data() + off),
                               static_cast<int>(n), static_cast<uint32_t>(off), 0, static_cast<uint32_t>(file.size()), 0,
                               kPath);
        }
        // The stop is sent after the last chunk, so WM_XR_DLOAD_END should arrive only after all
        // the data callbacks.
        srv->NotifyDloadStop(session, &q, 1, 0, kPath);
    });
    // Waits up to 20000 ms. The thread is joined before the ASSERT that follows, because an early
    // return would destroy a thread that is still joinable.
    const XrGot* end = cliWin.Wait(WM_XR_DLOAD_END, 0, 20000);
    serving.join();
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(end->As<XrRequest>().szData, kPath);
    // Holds the sink lock while comparing, so no late callback can change the buffers during the
    // checks.
    std::lock_guard<std::mutex> lock(sink.mu);
    EXPECT_TRUE(sink.download == file);
    EXPECT_TRUE(sink.offsetsOk);
    EXPECT_EQ(sink.downloadSize, file.size());
    EXPECT_EQ(sink.downloadPath, kPath);
}

// Also its searches and day maps still unanswered end: the main window can stop their work.
TEST_F(XrRecords, ALostClientsReplaysAndDownloadsAreStopped)
{
    SYSTEMTIME t{2026, 12, 2, 15, 0, 0, 0, 0};
    // The search and the day-map request are never answered, so they are still open when the node
    // logs out.
    XR_InviteReplaySearch(node, kKey, 1, 0, 3, 1, 1, 0, &t, &t, -2, -1);
    XR_InviteReplaySearchByDate(node, kKey, 2, &t);
    const XrGot* search = srvWin.Wait(WM_XR_REPLAY_SEARCH_REQ);
    const XrGot* dayMap = srvWin.Wait(WM_XR_REPLAY_SEARCH_BYDATE_REQ);
    ASSERT_TRUE(search && dayMap);
    XR_InviteReplayStart(node, kKey, 1, 0, 1, kPath);
    XrAutomationDate date{46371.0, 0};
    XR_InviteReplayStartByDate(node, kKey, 2, &date, 0);
    XR_InviteDloadStart(node, kKey, 1, 0, 1, "D:/Record/x.avi");
    const XrGot* replay = srvWin.Wait(WM_XR_REPLAY_START_REQ);
    const XrGot* day = srvWin.Wait(WM_XR_REPLAY_BYDATE_START_REQ);
    const XrGot* dload = srvWin.Wait(WM_XR_DLOAD_START_REQ);
    ASSERT_TRUE(replay && day && dload);
    // A download stop of the client names the download's session.
    XR_InviteDloadStop(node, kKey, 1, 0, "D:/Record/x.avi");
    const XrGot* stop = srvWin.Wait(WM_XR_DLOAD_STOP_REQ);
    ASSERT_NE(stop, nullptr);
    // The download stop names the same session the server gave when the download started.
    EXPECT_EQ(stop->l, dload->l);

    // Logging out the node makes the server side end whatever that client left open, which the
    // waits below check one kind at a time.
    XR_LoginOut(node);
    const XrGot* ctrl = srvWin.Wait(WM_XR_REPLAY_CTRL);
    const XrGot* dayCtrl = srvWin.Wait(WM_XR_REPLAY_BYDATE_CTRL);
    // Index 1 is the second download stop, the one caused by the logout, which still names the
    // download session.
    const XrGot* dstop = srvWin.Wait(WM_XR_DLOAD_STOP_REQ, 1);
    ASSERT_TRUE(ctrl && dayCtrl && dstop);
    EXPECT_EQ(ctrl->As<XrControlRequest>().nValue, kXrCtrlStop);
    EXPECT_STREQ(ctrl->As<XrControlRequest>().szPath, kPath);
    EXPECT_EQ(ctrl->l, replay->l);
    EXPECT_EQ(dayCtrl->As<XrByDateRequest>().nValue, kXrCtrlStop);
    EXPECT_EQ(dayCtrl->As<XrByDateRequest>().nChannel, 2);
    EXPECT_EQ(dayCtrl->l, day->l);
    EXPECT_EQ(dstop->l, dload->l);
    EXPECT_STREQ(dstop->As<XrControlRequest>().szPath, "D:/Record/x.avi");
    const XrGot* ended = srvWin.Wait(WM_XR_REQUEST_ENDED);
    const XrGot* ended2 = srvWin.Wait(WM_XR_REQUEST_ENDED, 1);
    ASSERT_TRUE(ended && ended2);
    // Compared as sets because the two end notices may arrive in either order. Their sessions must
    // be exactly the open search and the open day map.
    EXPECT_EQ(std::set<LPARAM>({ended->l, ended2->l}), std::set<LPARAM>({search->l, dayMap->l}));
    EXPECT_EQ(srvWin.Count(WM_XR_REQUEST_ENDED), 2) << "only searches and day maps";
}

// A downstream client reaches an upstream node's channel through a middle node: the middle
// node's library relays the requests, answers and media, its main window sees none of them.
TEST_F(XrRecords, UpstreamChannelsAreRelayedThroughAMiddleNode)
{
    // srv is the top node that owns the camera; the middle one logs in to it and serves below.
    auto middle = CXrLibrary::Create();
    XrMsgWindow middleWin;
    middle->SetMsgWnd(middleWin.GetSafeHwnd());
    long up = Login(*middle, port);
    ASSERT_GT(up, 0);
    // Static, so that the lambda below can use it without capturing anything.
    static long s_up;
    s_up = up;
    // Maps any key with the top node's 18-character device prefix to the login to the top node.
    // Any other key gets 0, so the middle node handles it itself.
    middle->SetGetUserIdCallback([](const char* key, int, int, void*) -> long {
        return std::strncmp(key, "02-00-00-00-00-01:", 18) == 0 ? s_up : 0;
    }, nullptr);
    // Listens on port 0, and the real port is read back through ListenPort for the lower client's
    // login.
    ASSERT_EQ(middle->StartXR("127.0.0.1", 0, 8, 8), 1);
    auto below = CXrLibrary::Create();
    XrMsgWindow belowWin;
    below->SetMsgWnd(belowWin.GetSafeHwnd());
    // This login goes to the middle node's port, so every request made through mid passes through
    // the middle node.
    long mid = Login(*below, middle->ListenPort());
    ASSERT_GT(mid, 0);

    // Live video: one reading at the top, the answer and frames down, the close up.
    struct Frames {
        std::mutex mu;
        std::vector<uint32_t> seqs;
        // Records only each frame's sequence number, so the test can check order and that nothing
        // was lost across the relay.
        static int Cb(const char*, int, int, int, const unsigned char*, int, const void* info, void* ctx)
        {
            auto* f = static_cast<Frames*>(ctx);
            std::lock_guard<std::mutex> lock(f->mu);
            f->seqs.push_back(static_cast<const RelayFrameInfo*>(info)->nSequence);
            return 1;
        }
    } frames;
    below->SetRealDataCallback(&Frames::Cb, kKey, 1, 0, &frames);
    below->InviteDeviceVideo(mid, kKey, 1, 0);
    const XrGot* vreq = srvWin.Wait(WM_XR_VIDEO_REQ);
    ASSERT_NE(vreq, nullptr);
    VideoParamRecord v{};
    std::strcpy(v.szCodec, "H265");
    v.nFrameRate = 30;
    // The handle returned here is the one the top node uses to push frames down the relay.
    int handle = srv->RspDeviceVideo(0, kKey, 1, 0, 0, static_cast<int>(vreq->l), &v, nullptr);
    ASSERT_GT(handle, 0);
    const XrGot* vrsp = belowWin.Wait(WM_XR_VIDEO_RSP);
    ASSERT_NE(vrsp, nullptr);
    EXPECT_STREQ(vrsp->As<XrVideoAnswer>().video.szCodec, "H265");
    for (uint32_t s = 1; s <= 5; ++s) {
        std::string data(500, 'f');
        RelayFrameInfo info{s == 1 ? 1u : 0u, 0, s * 40.0, s};
        srv->ReportAVData(handle, 0, reinterpret_cast<const unsigned char*>(data.data()), 500, &info);
    }
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(frames.mu);
        return frames.seqs.size() == 5;
    }, 5000));
    // The five sequences arrive in order, so the relay neither reorders nor drops frames.
    EXPECT_EQ(frames.seqs, (std::vector<uint32_t>{1, 2, 3, 4, 5}));

    // A search goes up and its answer comes down under the client's own request.
    SYSTEMTIME t{2026, 12, 2, 15, 0, 0, 0, 0};
    below->InviteReplaySearch(mid, kKey, 2, 0, 3, 1, 1, 0, &t, &t, -2, -1);
    const XrGot* sreq = srvWin.Wait(WM_XR_REPLAY_SEARCH_REQ);
    ASSERT_NE(sreq, nullptr);
    auto sq = sreq->As<XrSearchRequest>();
    // Answers with client id 3 and one entry. The lower client must receive the same list text.
    srv->RspReplaySearch(0, 3, static_cast<int>(sreq->l), &sq, 1, "top.avi?5|");
    const XrGot* srsp = belowWin.Wait(WM_XR_REPLAY_SEARCH_RSP);
    ASSERT_NE(srsp, nullptr);
    EXPECT_EQ(srsp->text, "top.avi?5|");
    // A request for the middle node's own channel stays with it.
    below->InviteReplaySearch(mid, "02-00-00-00-00-02:10.0.0.3", 2, 0, 3, 1, 1, 0, &t, &t, -2, -1);
    ASSERT_NE(middleWin.Wait(WM_XR_REPLAY_SEARCH_REQ), nullptr);

    below->InviteCloseDeviceVideo(mid, kKey, 1, 0);
    ASSERT_NE(srvWin.Wait(WM_XR_VIDEO_CLOSE), nullptr);
    // The middle window saw no video request or close and exactly one search, the local one. So
    // the relayed traffic never reached it.
    EXPECT_EQ(middleWin.Count(WM_XR_VIDEO_REQ), 0);
    EXPECT_EQ(middleWin.Count(WM_XR_VIDEO_CLOSE), 0);
    EXPECT_EQ(middleWin.Count(WM_XR_REPLAY_SEARCH_REQ), 1);
    // Shuts down the lower instance before the middle one it is logged into.
    below->Shutdown();
    middle->Shutdown();
}

} // namespace
