// The alarm list on its own (offscreen, manual clock, a recording sound): both code tables on the
// local and the relayed road, the online/offline filter, the time check, sixteen rows at most, the
// five sound timers and the report to relay clients.
#include "AlarmTestEnv.h"

#include "alarms/AlarmHooks.h"
#include "alarms/AlarmListDlg.h"
#include "app/Settings.h"
#include "components/xr_fixture.h"
#include "liveview/VideoWndRelayLink.h"
#include "platform/Clock.h"
#include "platform/StringTable.h"

#include <QCoreApplication>
#include <QFile>
#include <QSoundEffect>
#include <QTest>
#include <QUrl>
#include <memory>
#include <set>

namespace {

// Each test gets a fresh alarm list on the program clock, with a recording sound and a fixed local
// MAC, and TearDown puts every global it touched back to its resting value.
class AlarmListTest : public ::testing::Test {
protected:
    // The time zone, the manual clock and the sound sink are set before the list is made, so the
    // list's first alarm already plays into the recorder and is timed by Clock::Advance.
    void SetUp() override
    {
        UseFixedTimeZone();
        Clock::SetManual(true);
        sound.now = [] { return Clock::NowMs(); };
        SetAlarmSoundSink(&sound);
        GetAlarmHooks().GetLocalMac = [] { return std::string("AA-BB-CC-DD-EE-FF"); };
        FilterAlarm = 0;
        // The sound setting starts on, so alarms sound with the linkage off; the sound test sets
        // it to 0 to get silence.
        g_nAlarmAudio = 1;
        list = std::make_unique<CAlarmListDlg>();
        list->resize(219, 277);
        list->Create();
    }
    void TearDown() override
    {
        // The list goes first, while the sink and the manual clock it was made with still stand.
        list.reset();
        SetAlarmSoundSink(nullptr);
        // A default AlarmHooks drops the fixed MAC, so it cannot reach another test.
        GetAlarmHooks() = AlarmHooks{};
        // The nodes point into the lists held by `items`, which the fixture frees after TearDown;
        // clearing the nodes here leaves none pointing at freed lists.
        g_lstUpstreamNode.clear();
        g_lstDevInfo.clear();
        FilterAlarm = 0;
        g_nAlarmAudio = 0;
        Clock::SetManual(false);
    }
    // Stops every sound timer, so that the next alarm's timer is the only one.
    void Quiet()
    {
        // The sound timers have the ids 100, 200, 300, 400 and 500. Zeroing their counters makes a
        // restarted timer count from its first tick, and clearing the events lets each case see
        // only its own plays.
        for (UINT_PTR id = 100; id <= 500; id += 100)
            list->KillTimer(id);
        for (int& t : list->m_nSoundTicks)
            t = 0;
        sound.events.clear();
    }
    // An upstream node owning one item of the kind given.
    UpstreamItem& AddUpstreamItem(int kind, const char* mac, const char* address)
    {
        // Each node owns a separate list kept alive in `items`. The returned item stays valid
        // while more are added, because std::list elements never move.
        UpstreamNode& node = g_lstUpstreamNode.emplace_back();
        items.push_back(std::make_unique<std::list<UpstreamItem>>());
        node.pItems = items.back().get();
        UpstreamItem& it = node.pItems->emplace_back();
        it.nDevType = kind;
        CopyText(it.szOwnerMac, mac);
        CopyText(it.szIPAddr, address);
        return it;
    }
    // A zeroed request that holds only the "MAC:address" key text, so its channel is 0.
    static XrRequest Key(const char* text)
    {
        XrRequest r{};
        CopyText(r.szDevKey, text);
        return r;
    }
    // The log queue is read under the list's own mutex, the same lock that guards its other users.
    size_t Queued()
    {
        std::lock_guard<std::mutex> lock(list->m_csAlarmLog);
        return list->m_lstAlarmLog.size();
    }
    // Callers make sure at least one entry is queued before they call this.
    AlarmLogEntry LastQueued()
    {
        std::lock_guard<std::mutex> lock(list->m_csAlarmLog);
        return list->m_lstAlarmLog.back();
    }
    bool Logged(const std::string& text) const { return env.Log().find(text) != std::string::npos; }

    MainWndTestEnv env;
    RecordingSound sound;
    std::unique_ptr<CAlarmListDlg> list;
    std::vector<std::unique_ptr<std::list<UpstreamItem>>> items;
};

} // namespace

TEST_F(AlarmListTest, CodeTablesNameSoundOrDropOnBothRoads)
{
    AddUpstreamItem(1, "00-11-22-33-44-55", "10.9.0.1");
    AddUpstreamItem(4, "00-11-22-33-44-66", "10.9.0.2");
    struct Case {
        const char* what;
        int relayKind;   // -1: a local record of type devType; else an upstream item of this kind
        int devType;
        int code, state, stateAlarm;
        UINT text;       // 0: empty text
        const char* sound; // nullptr: kept without a sound; "drop": no effect at all
    } cases[] = {
        {"IPC motion", -1, 1, 14, 1, 0, 416, "Alarm1.wav"},
        {"IPC input high to low", -1, 1, 15, 1, 0, 417, "Alarm2.wav"},
        {"NVR code 15 has no text", -1, 4, 15, 1, 0, 0, "Alarm5.wav"},
        {"IPC code 27", -1, 1, 27, 1, 0, 0, "drop"},
        {"IPC code 26", -1, 1, 26, 1, 0, 0, "drop"},
        {"IPC code 0", -1, 1, 0, 1, 0, 0, "drop"},
        {"IPC negative code", -1, 1, -3, 1, 0, 0, "drop"},
        {"NVR code 9", -1, 4, 9, 1, 0, 0, "drop"},
        {"NVR code 0", -1, 4, 0, 1, 0, 0, "drop"},
        {"IPC code 9", -1, 1, 9, 1, 0, 411, "Alarm3.wav"},
        {"DVS disconnected", -1, 0, 1, 1, 0, 403, "Alarm4.wav"},
        {"record begin", -1, 1, 18, 1, 0, 420, "Alarm5.wav"},
        {"record failed", -1, 1, 20, 1, 0, 422, "Alarm1.wav"},
        {"GPS", -1, 1, 21, 1, 0, 426, "Alarm1.wav"},
        {"front capture", -1, 1, 23, 1, 0, 1419, nullptr},
        {"serial data", -1, 1, 24, 1, 0, 1420, nullptr},
        {"IP conflict appears", -1, 1, 25, 7, 0, 1086, nullptr},
        {"IP conflict disappears", -1, 1, 25, 0, 0, 1087, nullptr},
        {"NVR video block", -1, 4, 14, 1, 0, 444, "Alarm1.wav"},
        {"NVR alarm in", -1, 4, 10, 1, 0, 436, "Alarm3.wav"},
        {"NVR disk full", -1, 4, 1, 1, 0, 428, "Alarm4.wav"},
        {"NVR unknown code", -1, 4, 99, 1, 0, 0, "Alarm5.wav"},
        {"NVR login, the window's own alarm", -1, 4, 2, 1, 1, 404, "Alarm4.wav"},
        {"relayed IPC input", 1, 0, 15, 1, 0, 417, "Alarm2.wav"},
        {"relayed NVR channel input", 4, 0, 15, 1, 0, 0, "Alarm5.wav"},
        {"relayed code 27", 1, 0, 27, 1, 0, 0, "drop"},
        {"relayed NVR code 9", 4, 0, 9, 1, 0, 0, "drop"},
    };
    // The cases share one list, so each one is measured against the row count and queue length it
    // found. Nineteen cases add rows, more than the sixteen the list shows. Once the list is full,
    // only the queue length tells a drop from a kept alarm.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Quiet();
        const int rows = list->m_ctrlAlarmList.GetItemCount();
        const size_t queued = Queued();
        AlarmInfoRecord a = Alarm(c.code, 2015, 3, 7, 10, 20, 30, c.state);
        if (c.relayKind < 0) {
            DevInfoRecord rec = Record("Cam", c.devType);
            list->OnDisplayAlarmInfo(&rec, &a, c.stateAlarm);
        } else {
            // On the relay road, the item's kind (1 or 4) picks the code table, and devType is
            // unused. Kind 4 takes the second node's key.
            XrRequest key = Key(c.relayKind == 4 ? "00-11-22-33-44-66:10.9.0.2" : "00-11-22-33-44-55:10.9.0.1");
            list->OnRelayAlarmInfo(&key, &a);
        }
        // One second is enough for a sound timer's first tick, which plays 1.0 s after the alarm.
        Clock::Advance(1000);
        // A nullptr sound is checked first, so only the string "drop" marks a case that must leave
        // no trace.
        if (c.sound && std::string(c.sound) == "drop") {
            EXPECT_EQ(list->m_ctrlAlarmList.GetItemCount(), rows);
            EXPECT_EQ(Queued(), queued);
            EXPECT_TRUE(sound.events.empty());
            continue;
        }
        ASSERT_EQ(Queued(), queued + 1);
        // Column 1 holds the code's text, or empty when the code has none; column 2 holds the
        // alarm's own time.
        const QString text = c.text ? LoadStringW(c.text) : QString();
        EXPECT_EQ(list->m_ctrlAlarmList.GetItemText(0, 1), text);
        EXPECT_EQ(list->m_ctrlAlarmList.GetItemText(0, 2), QStringLiteral("10:20:30"));
        const AlarmLogEntry e = LastQueued();
        EXPECT_EQ(e.Type, c.code);
        EXPECT_EQ(e.AlarmInfo, text.toStdString());
        // The queued time is the local second of 2015-03-07 10:20:30 in the UTC+8 zone.
        EXPECT_EQ(e.DateTime, LocalSeconds(2015, 3, 7, 10, 20, 30));
        if (c.sound)
            EXPECT_EQ(sound.Last(), std::string("play ") + c.sound);
        else
            EXPECT_TRUE(sound.events.empty());
    }
}

TEST_F(AlarmListTest, FilterDropsOnlineAndOfflineOnBothRoads)
{
    FilterAlarm = 1;
    AddUpstreamItem(1, "00-11-22-33-44-55", "10.9.0.1");
    XrRequest key = Key("00-11-22-33-44-55:10.9.0.1");
    DevInfoRecord rec = Record("Gate");
    // Code 1 (disconnected) and code 2 (login) are each sent three ways: local, relayed, and as
    // the window's own alarm with stateAlarm 1.
    for (int code : {1, 2}) {
        AlarmInfoRecord a = Alarm(code);
        list->OnDisplayAlarmInfo(&rec, &a);
        list->OnRelayAlarmInfo(&key, &a);
        AlarmInfoRecord own = Alarm(code);
        list->OnDisplayAlarmInfo(&rec, &own, 1);
    }
    Clock::Advance(2000);
    EXPECT_EQ(list->m_ctrlAlarmList.GetItemCount(), 0);
    EXPECT_EQ(Queued(), 0u);
    EXPECT_TRUE(sound.events.empty());
    EXPECT_FALSE(Logged("XR_ReportAlarmInfo")) << "a filtered alarm is not reported on";
    // Code 3 is not filtered: one row for the local road and one for the relay road.
    AlarmInfoRecord usb = Alarm(3);
    list->OnDisplayAlarmInfo(&rec, &usb);
    list->OnRelayAlarmInfo(&key, &usb);
    EXPECT_EQ(list->m_ctrlAlarmList.GetItemCount(), 2) << "other codes pass";
}

TEST_F(AlarmListTest, TimeFieldsOutOfRangeDropTheAlarmAndDaysOverflow)
{
    AddUpstreamItem(1, "00-11-22-33-44-55", "10.9.0.1");
    XrRequest key = Key("00-11-22-33-44-55:10.9.0.1");
    DevInfoRecord rec = Record("Gate");
    // Each record breaks one field of an otherwise good time, and both roads must drop all eleven.
    const AlarmInfoRecord bad[] = {
        Alarm(14, 1989, 12, 31, 23, 59, 59), Alarm(14, 2015, 13, 1), Alarm(14, 2015, 0, 1), Alarm(14, 2015, 3, 32),
        Alarm(14, 2015, 3, 0),               Alarm(14, 2015, 3, 7, 24), Alarm(14, 2015, 3, 7, -1), Alarm(14, 2015, 3, 7, 10, 60),
        Alarm(14, 2015, 3, 7, 10, 20, 60),   Alarm(14, 2015, 3, 7, 10, 20, -5), Alarm(14, -2015, 3, 7),
    };
    for (AlarmInfoRecord a : bad) {
        list->OnDisplayAlarmInfo(&rec, &a);
        list->OnRelayAlarmInfo(&key, &a);
    }
    EXPECT_EQ(list->m_ctrlAlarmList.GetItemCount(), 0);
    EXPECT_EQ(Queued(), 0u);
    EXPECT_TRUE(Logged("OnDisplayAlarmInfo: recv error time alarm"));
    // 31 February runs on into March: the 3rd, or the 2nd in a leap year.
    AlarmInfoRecord feb = Alarm(14, 2015, 2, 31, 8, 0, 0);
    // The day is carried over rather than rejected. 31 February 2015 is three days past the 28th,
    // so it becomes 3 March. In 2016 February has 29 days, so it becomes 2 March.
    list->OnDisplayAlarmInfo(&rec, &feb);
    EXPECT_EQ(LastQueued().DateTime, LocalSeconds(2015, 3, 3, 8, 0, 0));
    AlarmInfoRecord leap = Alarm(14, 2016, 2, 31, 8, 0, 0);
    list->OnRelayAlarmInfo(&key, &leap);
    EXPECT_EQ(LastQueued().DateTime, LocalSeconds(2016, 3, 2, 8, 0, 0));
    // The row shows the hours, minutes and seconds the record carried.
    EXPECT_EQ(list->m_ctrlAlarmList.GetItemText(0, 2), QStringLiteral("08:00:00"));
}

TEST_F(AlarmListTest, SixteenRowsNewestFirst)
{
    DevInfoRecord rec = Record("Cam");
    // Seventeen alarms, Cam0 to Cam16, with seconds 0 to 16. The newest goes on top, and Cam0
    // falls off the bottom.
    for (int i = 0; i < 17; ++i) {
        CopyText(rec.DevName, ("Cam" + std::to_string(i)).c_str());
        AlarmInfoRecord a = Alarm(14, 2015, 3, 7, 10, 20, i);
        list->OnDisplayAlarmInfo(&rec, &a);
    }
    ASSERT_EQ(list->m_ctrlAlarmList.GetItemCount(), 16);
    EXPECT_EQ(list->m_ctrlAlarmList.GetItemText(0, 0), QStringLiteral("Cam16"));
    EXPECT_EQ(list->m_ctrlAlarmList.GetItemText(15, 0), QStringLiteral("Cam1")) << "the oldest row went";
    EXPECT_EQ(Queued(), 17u) << "every alarm is logged, whatever the list shows";
}

TEST_F(AlarmListTest, SoundRunsTenTicksAndStopsAtTheEleventh)
{
    DevInfoRecord rec = Record("Gate");
    AlarmInfoRecord a = Alarm(14);
    const uint64_t t0 = Clock::NowMs();
    // Trace of the ticks: the alarm at t0 plays at 1 to 5 s. The second alarm at 5.5 s restarts
    // the period, so plays 6 to 10 fall at 6.5 to 10.5 s, and the eleventh tick stops the sound at
    // 11.5 s.
    list->OnDisplayAlarmInfo(&rec, &a);
    Clock::Advance(5500);
    list->OnDisplayAlarmInfo(&rec, &a); // restarts the period, keeps the count
    Clock::Advance(8000);
    ASSERT_EQ(sound.events.size(), 11u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(sound.events[i].what, "play Alarm1.wav");
    EXPECT_EQ(sound.events[10].what, "stop");
    EXPECT_EQ(sound.events[10].atMs - t0, 11500u) << "about eleven seconds after the first alarm";
    EXPECT_EQ(list->m_nSoundTicks[0], 0);

    // Linkage off and the sound setting off: silence. Linkage on: sound whatever the setting,
    // once the channel's record is found (by name and id).
    g_nAlarmAudio = 0;
    Quiet();
    list->OnDisplayAlarmInfo(&rec, &a);
    Clock::Advance(2000);
    EXPECT_TRUE(sound.events.empty());
    // From here the linkage is on, so a sound also needs the channel's record in g_lstDevInfo,
    // matched by both name and id.
    list->ToggleAlarmLinkage();
    list->OnDisplayAlarmInfo(&rec, &a);
    Clock::Advance(1000);
    EXPECT_TRUE(sound.events.empty()) << "no record of that channel in the device list";
    g_lstDevInfo.push_back(Record("Gate", 1, "other-id"));
    list->OnDisplayAlarmInfo(&rec, &a);
    Clock::Advance(1000);
    EXPECT_TRUE(sound.events.empty()) << "a record of the same name but another id is not the channel";
    EXPECT_EQ(g_lstDevInfo.back().bAlarmFlash, 0);
    g_lstDevInfo.push_back(rec);
    // A matching record gets its blink started and its flash count reset from 7 to 0.
    g_lstDevInfo.back().nFlashCount = 7;
    list->OnDisplayAlarmInfo(&rec, &a);
    Clock::Advance(1000);
    EXPECT_EQ(sound.Last(), "play Alarm1.wav");
    EXPECT_EQ(g_lstDevInfo.back().bAlarmFlash, 1);
    EXPECT_EQ(g_lstDevInfo.back().nFlashCount, 0);
}

TEST_F(AlarmListTest, OneSoundForAllTimersAndTheCloseStopsThemAtTheNextTick)
{
    DevInfoRecord rec = Record("Gate");
    AlarmInfoRecord motion = Alarm(14), input = Alarm(15);
    // The motion alarm starts timer 100 at 0 s. The input alarm 0.3 s later starts timer 200.
    list->OnDisplayAlarmInfo(&rec, &motion);
    Clock::Advance(300);
    list->OnDisplayAlarmInfo(&rec, &input);
    Clock::Advance(1000);
    // Timer 100 at 1.0 s, timer 200 at 1.3 s: the later tick replaces the sound.
    ASSERT_EQ(sound.events.size(), 2u);
    EXPECT_EQ(sound.events[0].what, "play Alarm1.wav");
    EXPECT_EQ(sound.events[1].what, "play Alarm2.wav");
    // The pop-up's close puts every counter at 1000: each timer stops at its next tick.
    for (int& t : list->m_nSoundTicks)
        t = 1000;
    // At a count of 1000, each timer stops the sound at its next tick: timer 100 at 2.3 s and
    // timer 200 at 2.6 s, which makes two stops.
    Clock::Advance(1000);
    EXPECT_EQ(sound.Count("stop"), 2);
    Clock::Advance(3000);
    EXPECT_EQ(sound.events.size(), 4u) << "both timers ended";
}

TEST_F(AlarmListTest, ReportsOwnChannelsToRelayClientsWithKeyAndChannel)
{
    // A relay server (this client's library) and a node logged in to it.
    XrMsgWindow srvWin, nodeWin;
    XR_Init();
    XR_SetMsgWnd(srvWin.GetSafeHwnd());
    int port = 0;
    {
        // The probe closes when this scope ends, which frees the port before XR_StartXR binds it.
        XrRawListener probe;   // a free port on loopback
        port = probe.port;
    }
    ASSERT_EQ(XR_StartXR("127.0.0.1", port, 4, 4), 1);
    std::shared_ptr<CXrLibrary> node = CXrLibrary::Create();
    node->SetMsgWnd(nodeWin.GetSafeHwnd());
    // Login blocks, so it runs on its own thread, leaving this one free to wait on it.
    auto login = std::async(std::launch::async, [&] { return node->Login("127.0.0.1", port, "admin", kDigest); });
    WaitFor([&] { return login.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000);
    ASSERT_GT(login.get(), 0);

    struct Case {
        const char* name;
        int type;
        int channel;
    } cases[] = {{"DVS-Cam3", 0, 3}, {"DVS-CamA", 0, 0}, {"IPC-Cam3", 1, 0}, {"NVR-Cam7", 4, 0}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DevInfoRecord rec = Record(c.name, c.type, nullptr, "192.168.5.20");
        AlarmInfoRecord a = Alarm(16);
        list->OnDisplayAlarmInfo(&rec, &a);
        // Waits for the n-th alarm message the node received; n goes up by one for each case.
        const XrGot* got = nodeWin.Wait(WM_XR_ALARM_INFO, n++, 5000);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got->As<XrRequest>().szDevKey, "AA-BB-CC-DD-EE-FF:192.168.5.20");
        EXPECT_EQ(got->As<XrRequest>().nChannel, c.channel);
        EXPECT_EQ(got->alarm.nAlarmType, 16);
    }
    node->Shutdown();
    XR_Release();
}

TEST_F(AlarmListTest, RelayedAlarmShowsTheKeyLogsMacAndAddressAndBlinksTheItem)
{
    UpstreamItem& item = AddUpstreamItem(1, "00-11-22-33-44-55", "10.9.0.1");
    XrRequest key = Key("00-11-22-33-44-55:10.9.0.1");
    AlarmInfoRecord a = Alarm(12);
    list->OnRelayAlarmInfo(&key, &a);
    EXPECT_EQ(list->m_ctrlAlarmList.GetItemText(0, 0), QStringLiteral("00-11-22-33-44-55:10.9.0.1"));
    // The log name swaps the key's ':' for '_', while the row shows the key unchanged.
    EXPECT_EQ(LastQueued().DevName, "00-11-22-33-44-55_10.9.0.1");
    EXPECT_EQ(item.bAlarmFlash, 0) << "blinks only with the linkage on";
    list->ToggleAlarmLinkage();
    item.nFlashCount = 5;
    list->OnRelayAlarmInfo(&key, &a);
    EXPECT_EQ(item.bAlarmFlash, 1);
    EXPECT_EQ(item.nFlashCount, 0);
    // A key no node lists, or one without its ':', is dropped.
    for (const char* other : {"00-11-22-33-44-55:10.9.0.9", "00-11-22-33-44-5510.9.0.1", ":10.9.0.1"}) {
        XrRequest k = Key(other);
        list->OnRelayAlarmInfo(&k, &a);
    }
    EXPECT_EQ(Queued(), 2u);
    EXPECT_FALSE(Logged("XR_ReportAlarmInfo")) << "relayed alarms are not reported on";
}

TEST_F(AlarmListTest, BuiltInSoundsAndAFileOfTheProgramFolder)
{
    // Five different sounds of our own: PCM WAV, 16-bit mono.
    std::set<QByteArray> seen;
    for (int n = 1; n <= 5; ++n) {
        // The program folder has no sound files yet, so each number resolves to a built-in
        // resource.
        const std::string source = AlarmSoundSource(env.Home().Path().c_str(), n);
        EXPECT_EQ(source, "qrc:/qv/sounds/Alarm" + std::to_string(n) + ".wav");
        // Dropping "qrc" leaves ":/qv/...", the form QFile opens Qt resources by.
        QFile f(QString::fromStdString(source.substr(3)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << source;
        const QByteArray wav = f.readAll();
        // Each sound must be longer than the 44-byte canonical header plus 8000 bytes of samples.
        ASSERT_GT(wav.size(), 44 + 8000);
        EXPECT_EQ(wav.left(4), "RIFF");
        EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
        // The two bytes at 20 are the format (1 for PCM), and the two after them are the channel
        // count.
        EXPECT_EQ(wav.mid(20, 4), QByteArray("\x01\x00\x01\x00", 4)) << "PCM, one channel";
        EXPECT_EQ(wav.mid(34, 2), QByteArray("\x10\x00", 2)) << "16 bits";
        seen.insert(wav);
    }
    // Five distinct contents show that no sound repeats another.
    EXPECT_EQ(seen.size(), 5u);
    // A file of that name in the program folder wins.
    WriteAll(env.Home().File("Alarm3.wav"), "RIFF");
    EXPECT_EQ(AlarmSoundSource(env.Home().Path().c_str(), 3), env.Home().File("Alarm3.wav"));
    // The real sound plays and stops without a sound device, as an alarm's timer makes it.
    SetAlarmSoundSink(nullptr);
    const std::string source = AlarmSoundSource(env.Home().Path().c_str(), 1);
    AlarmSound().Play(source);
    // The sound's samples load on a thread of the sound library: the test ends after they did.
    QSoundEffect probe;
    probe.setSource(QUrl(QString::fromStdString(source)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return probe.status() == QSoundEffect::Ready || probe.status() == QSoundEffect::Error; }, 10000));
    EXPECT_EQ(probe.status(), QSoundEffect::Ready) << "the built-in sound decodes";
    AlarmSound().Stop();
    SetAlarmSoundSink(&sound);
}
