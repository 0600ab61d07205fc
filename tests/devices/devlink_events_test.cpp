// The command channel's event sink: each event becomes the right window message for the right
// registered window, with heap records the receiver gets; records for absent windows are freed;
// direct calls reach the talk and replay handlers only when they exist. End to end with the
// simulator, the messages arrive on the user-interface thread.
#include "../components/devlink_fixture.h"

#include "app/Settings.h"
#include "devices/DevLinkEvents.h"

#include <QApplication>
#include <map>

namespace {

// One delivered message. Everything beyond the four message words is copied out while the handler
// runs, so later checks never read through the raw w or l.
struct Msg {
    HWND to = 0;
    UINT msg = 0;
    WPARAM w = 0;
    LPARAM l = 0;
    std::string text;         // heap text of lParam, or of the block / PTZ record
    int blockId = 0;
    int blockWord = 0;
    AlarmSourceRecord src{};
    AlarmInfoRecord alarm{};
    // Stays -1 unless a PTZ record was read, so a PTZ answer is told apart from any other message.
    int ptzSource = -1;
    // Compared against the application's thread at delivery. The end-to-end test needs every
    // message to arrive there, even though the control raises events on its own threads.
    bool onUiThread = false;
};

// A window that records every message of the sink and reads the records it is given.
class Target : public CWnd {
public:
    // Each of the twelve messages is mapped to Record with its id captured in the lambda, because
    // the handler receives only w and l.
    explicit Target(std::vector<Msg>& log) : m_log(log)
    {
        for (UINT m : {WM_IPC_RECFILE_RESPONSE, WM_NVR_RECFILE_RESPONSE, WM_DEVICE_SYSINFO, WM_DEVICE_STATUS, WM_NVR_CHANNEL_LIST,
                       WM_NVR_CHANNEL_STATE, WM_DEVICE_ALARM, WM_PTZ_RESPONSE, WM_STORAGE_FORMAT_RESULT,
                       WM_STORAGE_UNMOUNT_RESULT, WM_FILE_TRANSFER_EVENT, WM_DOWNLOAD_PROGRESS_TEXT})
            MapMessage(m, [this, m](WPARAM w, LPARAM l) { return Record(m, w, l); });
    }
    // When set, the alarm's wParam record is taken over by this window instead of being left to
    // the sink.
    bool keepAlarm = false;
    // Owns the detached alarm source after delivery, so it can be read once Take has returned; it
    // is freed with the window.
    std::unique_ptr<AlarmSourceRecord> keptSource;

private:
    // Always returns 0. The decoding depends on the message id: plain text in lParam, an answer
    // block, an alarm pair or a PTZ record; the remaining messages log only the words.
    LRESULT Record(UINT m, WPARAM w, LPARAM l)
    {
        Msg x;
        x.to = GetSafeHwnd();
        x.msg = m;
        x.w = w;
        x.l = l;
        x.onUiThread = QThread::currentThread() == qApp->thread();
        switch (m) {
        case WM_IPC_RECFILE_RESPONSE:
        case WM_NVR_RECFILE_RESPONSE:
        case WM_NVR_CHANNEL_LIST:
        case WM_NVR_CHANNEL_STATE:
        case WM_DOWNLOAD_PROGRESS_TEXT:
            // A null lParam is logged as "<null>" so a refused answer is distinct from an empty
            // text. For example, code 1021 with result 1 must give "<null>".
            x.text = l ? reinterpret_cast<const char*>(l) : "<null>";
            break;
        case WM_DEVICE_SYSINFO:
            // Only wParam 1012 and 1014 carry an AuxResponseBlock. The other answers, such as 1002
            // or the upgrade codes, carry the session id in lParam, and reading 7 as a pointer
            // would crash.
            if (w == 1012 || w == 1014) {
                auto* b = reinterpret_cast<AuxResponseBlock*>(l);
                x.blockId = b->lDevLinkId;
                x.blockWord = b->nWord;
                x.text = b->pszText ? b->pszText : "<null>";
            }
            break;
        case WM_DEVICE_ALARM:
            // An alarm carries two records, the source in wParam and the alarm itself in lParam.
            // Both are copied by value before the sink can free them.
            x.src = *reinterpret_cast<AlarmSourceRecord*>(w);
            x.alarm = *reinterpret_cast<AlarmInfoRecord*>(l);
            if (keepAlarm)
                keptSource.reset(static_cast<AlarmSourceRecord*>(DetachWParamRecord()));
            break;
        case WM_PTZ_RESPONSE: {
            // The PTZ record travels in lParam while wParam stays the session id; the record
            // repeats that id in lDevLinkId.
            auto* r = reinterpret_cast<PtzResponseRecord*>(l);
            x.ptzSource = r->nSource;
            x.text = r->pszText ? r->pszText : "<null>";
            x.blockId = r->lDevLinkId;
            break;
        }
        }
        m_log.push_back(x);
        return 0;
    }
    std::vector<Msg>& m_log;
};

// Runs queued events for up to 20 ms, so that messages posted by the sink are handled before the
// log is read.
void Pump() { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }

class DevLinkEventsTest : public ::testing::Test {
protected:
    // All four windows append to one shared log, so the order of posts across windows can be
    // checked. Their handles become the sink's global targets.
    void SetUp() override
    {
        main = std::make_unique<Target>(log);
        maint = std::make_unique<Target>(log);
        search = std::make_unique<Target>(log);
        ptz = std::make_unique<Target>(log);
        DevLinkEventTargets t;
        t.hMainWnd = main->GetSafeHwnd();
        t.hMaintPage = maint->GetSafeHwnd();
        t.hSearchRecPage = search->GetSafeHwnd();
        t.hPtzPanel = ptz->GetSafeHwnd();
        SetDevLinkEventTargets(t);
    }
    // Clearing the targets keeps later posts away from the handles of windows destroyed with this
    // fixture. Emptying g_lstDevInfo matters because the alarm path looks sessions up there.
    void TearDown() override
    {
        SetDevLinkEventTargets(DevLinkEventTargets());
        g_lstDevInfo.clear();
    }
    // Delivers pending posts first, then hands over the log and empties it, so each case sees only
    // its own messages.
    std::vector<Msg> Take()
    {
        Pump();
        auto out = log;
        log.clear();
        return out;
    }

    std::vector<Msg> log;
    std::unique_ptr<Target> main, maint, search, ptz;
    // The sink under test, called directly from the test thread; its posts reach the windows only
    // through the event queue.
    CDevLinkEvents sink;
};

// Each case lists its expected posts in order. Statuses 16 and 17 go first to the maintenance page
// and then to the search page, and wParam is always the session id 41.
TEST_F(DevLinkEventsTest, StatusCodesByTarget)
{
    struct Expect {
        Target* to;
        UINT msg;
        LPARAM l;           // compared when text is null
        const char* text;
    };
    struct Case {
        int status;
        const char* text;
        std::vector<Expect> posts;
    };
    std::vector<Case> cases = {
        {15, "", {{maint.get(), WM_FILE_TRANSFER_EVENT, 15, nullptr}}},
        {16, "", {{maint.get(), WM_FILE_TRANSFER_EVENT, 16, nullptr}, {search.get(), WM_FILE_TRANSFER_EVENT, 16, nullptr}}},
        {17, "", {{maint.get(), WM_FILE_TRANSFER_EVENT, 17, nullptr}, {search.get(), WM_FILE_TRANSFER_EVENT, 17, nullptr}}},
        {26, "16", {{main.get(), WM_NVR_CHANNEL_LIST, 0, "16"}}},
        {27, "1101", {{main.get(), WM_NVR_CHANNEL_STATE, 0, "1101"}}},
        {30, "<RESPONSE_PARAM><start>5</start><filesize>10</filesize></RESPONSE_PARAM>",
         {{search.get(), WM_DOWNLOAD_PROGRESS_TEXT, 0, "<RESPONSE_PARAM><start>5</start><filesize>10</filesize></RESPONSE_PARAM>"}}},
        {4, "", {{main.get(), WM_DEVICE_STATUS, 4, nullptr}}},
        {2, "", {{main.get(), WM_DEVICE_STATUS, 2, nullptr}}},
        {3, "", {{main.get(), WM_DEVICE_STATUS, 3, nullptr}}},
        {5, "", {{main.get(), WM_DEVICE_STATUS, 5, nullptr}}},
        {6, "", {{main.get(), WM_DEVICE_STATUS, 6, nullptr}}},
        {9, "", {{main.get(), WM_DEVICE_STATUS, 9, nullptr}}},
    };
    for (const auto& c : cases) {
        sink.DevStatusNotify(41, c.status, c.text);
        auto got = Take();
        ASSERT_EQ(got.size(), c.posts.size()) << c.status;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].to, c.posts[i].to->GetSafeHwnd()) << c.status;
            EXPECT_EQ(got[i].msg, c.posts[i].msg) << c.status;
            EXPECT_EQ(got[i].w, 41u) << c.status;
            // Text messages are compared by content because lParam is a heap pointer. For the
            // others lParam holds the status itself, so 4 must arrive as 4.
            if (c.posts[i].text) {
                EXPECT_EQ(got[i].text, c.posts[i].text) << c.status;
            } else {
                EXPECT_EQ(got[i].l, c.posts[i].l) << c.status;
            }
        }
    }
}

// Every command answer is packed into one word from code and result. The table gives, for each
// pair, the window, message, wParam and lParam expected, or no post at all.
TEST_F(DevLinkEventsTest, AnswersByCommandCode)
{
    struct Case {
        int code;
        int result;
        const char* text;
        Target* to;        // null: nothing posted
        UINT msg;
        WPARAM w;
        LPARAM l;
    };
    std::vector<Case> cases = {
        {1021, 0, "<RESPONSE_PARAM FileCount=\"1\" />", search.get(), WM_IPC_RECFILE_RESPONSE, 7, 0},
        {1021, 1, "x", search.get(), WM_IPC_RECFILE_RESPONSE, 7, 0},   // a refusal: no text
        {3001, 0, "<RESPONSE_PARAM ChannelId=\"3\" />", search.get(), WM_NVR_RECFILE_RESPONSE, 7, 0},
        {3001, -2, "x", nullptr, 0, 0, 0},
        {1012, 0, "<RESPONSE_PARAM FileSystemVersion=\"1.2\" />", maint.get(), WM_DEVICE_SYSINFO, 1012, 0},
        {1012, 3, "", maint.get(), WM_DEVICE_SYSINFO, 1012, 0},
        {1014, 0, "<RESPONSE_PARAM />", maint.get(), WM_DEVICE_SYSINFO, 1014, 0},
        {1002, 0, "", maint.get(), WM_DEVICE_SYSINFO, 1002, 7},
        {1002, 1, "", nullptr, 0, 0, 0},
        {1017, 4, "", maint.get(), WM_STORAGE_FORMAT_RESULT, 4, 7},
        {1018, 0, "", maint.get(), WM_STORAGE_UNMOUNT_RESULT, 0, 7},
        {1009, 0, "", maint.get(), WM_DEVICE_SYSINFO, SYSINFO_UPGRADE_OK, 7},
        {1009, -1, "", maint.get(), WM_DEVICE_SYSINFO, SYSINFO_UPGRADE_FAILED, 7},   // top byte all ones
        {1005, 0, "", nullptr, 0, 0, 0},
        {5001, 0, "", nullptr, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The same packed word is expected back inside the 1012 and 1014 blocks as blockWord.
        int word = DevLinkPackWord(c.code, c.result);
        sink.AUXResponse(7, word, c.text);
        auto got = Take();
        if (!c.to) {
            EXPECT_TRUE(got.empty()) << c.code << "/" << c.result;
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.code;
        EXPECT_EQ(got[0].to, c.to->GetSafeHwnd()) << c.code;
        EXPECT_EQ(got[0].msg, c.msg) << c.code;
        EXPECT_EQ(got[0].w, c.w) << c.code;
        // Record-file answers carry text only when the result is 0. For example, 1021 with result
        // 1 arrives with a null lParam and is logged as "<null>".
        if (c.code == 1021 || c.code == 3001) {
            EXPECT_EQ(got[0].text, c.result == 0 ? std::string(c.text) : std::string("<null>"));
        } else if (c.w == 1012 || c.w == 1014) {
            EXPECT_EQ(got[0].blockId, 7);
            EXPECT_EQ(got[0].blockWord, word);
            EXPECT_EQ(got[0].text, c.text);
        } else {
            // Here the roles swap: wParam carries the result or outcome code, such as 4 for a 1017
            // answer with result 4, and lParam carries session id 7.
            EXPECT_EQ(got[0].l, c.l) << c.code;
        }
    }
}

// Both answers reach the PTZ panel in call order. The second shows that a null text still posts a
// record, whose text is logged as "<null>".
TEST_F(DevLinkEventsTest, PtzAnswerCarriesItsSource)
{
    sink.PTZResponse(9, DevLinkPackWord(1, 0), "3^1^2^3^");
    sink.PTZResponse(9, DevLinkPackWord(1, 0), nullptr);
    auto got = Take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].to, ptz->GetSafeHwnd());
    EXPECT_EQ(got[0].msg, WM_PTZ_RESPONSE);
    EXPECT_EQ(got[0].w, 9u);
    EXPECT_EQ(got[0].ptzSource, PTZ_SOURCE_DEVLINK);
    EXPECT_EQ(got[0].blockId, 9);
    EXPECT_EQ(got[0].text, "3^1^2^3^");
    EXPECT_EQ(got[1].text, "<null>");   // an absent text gives no string
}

// The first call, with an empty device list, must post nothing. Then one alarm must follow even
// though two records hold session 5, and the full alarm record must arrive unchanged.
TEST_F(DevLinkEventsTest, AlarmOnlyForAKnownSession)
{
    AlarmInfoRecord a{};
    a.nYear = 2026;
    a.nAlarmType = 15;
    std::strcpy(a.szAlarmInfo, "Alarm input high to low");
    sink.AlarmInfoRecv(5, &a, 0);   // no record holds id 5 (a logged-out device)
    EXPECT_TRUE(Take().empty());
    DevInfoRecord r;
    r.lDevLinkId = 4;
    g_lstDevInfo.push_back(r);
    r.lDevLinkId = 5;
    g_lstDevInfo.push_back(r);
    g_lstDevInfo.push_back(r);   // two records of one session: one alarm
    // Set before the second call, so the handler detaches the source record and the test can show
    // the receiver may keep it.
    main->keepAlarm = true;
    sink.AlarmInfoRecv(5, &a, 0);
    auto got = Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].to, main->GetSafeHwnd());
    EXPECT_EQ(got[0].msg, WM_DEVICE_ALARM);
    EXPECT_EQ(got[0].src.nKind, 0);
    EXPECT_EQ(got[0].src.lDevLinkId, 5);
    // Byte-for-byte equality covers every field, including the copied alarm text, not just the two
    // fields that were set.
    EXPECT_EQ(std::memcmp(&got[0].alarm, &a, sizeof a), 0);
    ASSERT_TRUE(main->keptSource);   // the receiver may keep what it was given
    EXPECT_EQ(main->keptSource->lDevLinkId, 5);
}

TEST_F(DevLinkEventsTest, AbsentOrClosedWindowsGetNothingAndRecordsAreFreed)
{
    DevInfoRecord r;
    r.lDevLinkId = 3;
    g_lstDevInfo.push_back(r);
    AlarmInfoRecord a{};
    // No window registered at all.
    SetDevLinkEventTargets(DevLinkEventTargets());
    // Session 3 is known, so the alarm below is dropped for lack of a window and not for lack of a
    // session. Each kind of event is tried once.
    sink.DevStatusNotify(3, 26, "8");
    sink.DevStatusNotify(3, 30, "<RESPONSE_PARAM/>");
    sink.AUXResponse(3, DevLinkPackWord(1012, 0), "v");
    sink.AUXResponse(3, DevLinkPackWord(1021, 0), "f");
    sink.PTZResponse(3, 0, "p");
    sink.AlarmInfoRecv(3, &a, 0);
    EXPECT_TRUE(Take().empty());
    // Windows that close while their messages are queued: the records go with the queue.
    DevLinkEventTargets t;
    t.hMainWnd = main->GetSafeHwnd();
    t.hMaintPage = maint->GetSafeHwnd();
    t.hPtzPanel = ptz->GetSafeHwnd();
    SetDevLinkEventTargets(t);
    sink.AlarmInfoRecv(3, &a, 0);
    sink.AUXResponse(3, DevLinkPackWord(1014, 0), "storage");
    sink.PTZResponse(3, 0, "p");
    // The windows are destroyed before the queue is pumped, so the three queued posts reach no
    // handler and their records must be freed along with the queue.
    main.reset();
    maint.reset();
    ptz.reset();
    EXPECT_TRUE(Take().empty());
    // (The sanitizer build checks that nothing above leaked.)
}

TEST_F(DevLinkEventsTest, DirectCallsOnlyToExistingHandlers)
{
    // Byte 14 is set so the media handler can echo it and show the packet bytes reach it
    // unchanged.
    unsigned char pkt[24] = {};
    pkt[14] = 2;
    // The time value 1234.0 comes back as "1234" in the media call, which shows that the frame
    // info pointer is passed through.
    DevLinkFrameInfo info{1, 0, 1234.0};
    // Nothing registered: nothing is called, texts are freed.
    sink.MediaDataRecv(1, pkt, sizeof pkt, &info, DEVLINK_MEDIA_REPLAY);
    sink.MediaParamRecv(1, "<x/>", DEVLINK_MEDIA_REPLAY);
    sink.MediaParamRecv(1, "<talk/>", DEVLINK_MEDIA_TALK);
    sink.ReplayStateRecv(1, 7, 0);
    sink.Event8Recv(1, 50);

    std::vector<std::string> calls;
    // The sink's handler table, returned by reference; assigning its members is what registers the
    // direct handlers.
    auto& t = DevLinkEventTargetTable();
    t.OnNVRSpeakMediaData = [&](int id, const unsigned char*, int len, const DevLinkFrameInfo*) {
        calls.push_back("speak data " + std::to_string(id) + " " + std::to_string(len));
    };
    t.OnNVRSpeakParam = [&](int id, char* text) {
        calls.push_back("speak param " + std::to_string(id) + " " + text);
        // Parameter texts arrive as heap copies that the handler owns and must delete.
        delete[] text;
    };
    t.OnMediaDataRecv = [&](int id, const unsigned char* d, int len, const DevLinkFrameInfo* fi, int flag) {
        calls.push_back("media " + std::to_string(id) + " " + std::to_string(len) + " " + std::to_string(d[14]) + " " +
                        std::to_string(static_cast<int>(fi->dTimeMs)) + " " + std::to_string(flag));
    };
    t.OnMediaParamRecv = [&](int id, char* text, int kind) {
        calls.push_back("param " + std::to_string(id) + " " + text + " " + std::to_string(kind));
        delete[] text;
    };
    t.OnDevReplayEnd = [&](int id, int type, int value) {
        calls.push_back("end " + std::to_string(id) + " " + std::to_string(type) + " " + std::to_string(value));
    };
    t.OnDownloadByTimeProgress = [&](int id, int value) { calls.push_back("progress " + std::to_string(id) + " " + std::to_string(value)); };
    sink.MediaDataRecv(1, pkt, sizeof pkt, &info, DEVLINK_MEDIA_REPLAY);
    sink.MediaDataRecv(1, pkt, 20, &info, DEVLINK_MEDIA_TALK);
    sink.MediaDataRecv(1, pkt, 20, &info, 2);                                // other kinds: nothing
    sink.MediaParamRecv(1, "<VideoParam/>", DEVLINK_MEDIA_REPLAY);
    sink.MediaParamRecv(1, "<VideoParam/>", DEVLINK_MEDIA_FILE_REPLAY);
    sink.MediaParamRecv(1, "<VideoParam/>", 9);                              // any other kind: camera
    sink.MediaParamRecv(1, "", DEVLINK_MEDIA_REPLAY);                         // empty: refused
    sink.MediaParamRecv(1, nullptr, DEVLINK_MEDIA_FILE_REPLAY);
    sink.MediaParamRecv(1, "<RA_START_RESPONSE/>", DEVLINK_MEDIA_TALK);
    sink.ReplayStateRecv(1, 7, 0);
    sink.Event8Recv(1, 50);
    // The sink maps kinds as follows. Replay media goes to the media handler with flag 1, and talk
    // media goes to the speak handler. Replay parameters reach the camera handler as kind 4, while
    // file replay and any other kind arrive as 1. Empty and null texts are never passed on, and
    // talk parameters go to the speak handler.
    std::vector<std::string> want = {
        "media 1 24 2 1234 1", "speak data 1 20", "param 1 <VideoParam/> 4", "param 1 <VideoParam/> 1", "param 1 <VideoParam/> 1",
        "speak param 1 <RA_START_RESPONSE/>", "end 1 7 0", "progress 1 50",
    };
    EXPECT_EQ(calls, want);
    // The handlers capture this test's local vector by reference, so the table must be emptied
    // before they go out of scope.
    SetDevLinkEventTargets(DevLinkEventTargets());
}

// Logs in to a simulated NVR through the real control with a second sink, which posts to the same
// global window targets as the fixture's sink.
TEST_F(DevLinkEventsTest, EndToEndFromASimulatedNvr)
{
    CDevSim sim;
    int nvr = sim.AddDevice(SimDevice(DevSimKind::KmdNvr, "127.0.0.70"));
    auto st = sim.GetDevice(nvr);
    CDevLinkCtrl ctrl;
    CDevLinkEvents events;
    ctrl.SetTimings(FastTimings());
    ctrl.Advise(&events);
    int id = ctrl.DevLinkLogin("127.0.0.70", st.config.videoPort + 1, "admin", "s3cret-pw");
    DevInfoRecord r;
    r.lDevLinkId = id;
    // Adds a record holding the new session id, because alarms for sessions absent from
    // g_lstDevInfo are dropped.
    g_lstDevInfo.push_back(r);
    auto has = [&](UINT msg) {
        for (auto& m : log)
            if (m.msg == msg)
                return true;
        return false;
    };
    ASSERT_TRUE(WaitFor([&] { return has(WM_DEVICE_STATUS) && has(WM_NVR_CHANNEL_STATE); }));
    sim.RaiseAlarm(nvr, 14, "Motion Detect");
    // A 1012 request makes the simulator answer with the sysinfo block whose text is checked
    // below.
    ctrl.WriteAUXStringEx(id, "SYSTEM_CONTROL_MESSAGE", 1012, 0, "");
    ASSERT_TRUE(WaitFor([&] { return has(WM_DEVICE_ALARM) && has(WM_DEVICE_SYSINFO); }));
    for (auto& m : log) {
        // Each logged message, whatever its kind, must have been handled on the application's
        // thread.
        EXPECT_TRUE(m.onUiThread);
        if (m.msg == WM_DEVICE_STATUS) {
            EXPECT_EQ(m.to, main->GetSafeHwnd());
            EXPECT_EQ(m.w, static_cast<WPARAM>(id));
            EXPECT_EQ(m.l, DEVLINK_STATUS_LOGIN_OK);
        }
        if (m.msg == WM_NVR_CHANNEL_LIST) {
            EXPECT_EQ(m.text, "4");
        }
        if (m.msg == WM_DEVICE_ALARM) {
            EXPECT_EQ(m.alarm.nAlarmType, 14);
            EXPECT_STREQ(m.alarm.szAlarmInfo, "Motion Detect");
        }
        if (m.msg == WM_DEVICE_SYSINFO) {
            EXPECT_NE(m.text.find("FileSystemVersion"), std::string::npos);
        }
    }
    // Detaches the sink before the control and sink are destroyed in reverse order of declaration.
    ctrl.Unadvise(&events);
}

} // namespace
