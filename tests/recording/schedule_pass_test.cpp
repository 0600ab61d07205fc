// The record engine's pass with the wall clock set by the test, on stream objects made ready as
// if their pulls ran: which segment covers which moment, what a start is given, which stops each
// pass issues, day folders made without the lock, alarm recordings and stale alarms, and a stop
// while a pass hangs.
#include "RecordTestEnv.h"
#include "peers/MediaTestSupport.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

class SchedulePass : public ::testing::Test {
protected:
    void SetUp() override { WallClock::Set(2024, 5, 6, 9, 0, 0, false); }   // a Monday
    void At(int h, int m, int s, int day = 6) { WallClock::Set(2024, 5, day, h, m, s, false); }
    DevInfoRecord& Camera(const char* name, const char* id)
    {
        DevInfoRecord& cam = env.AddCamera(name, id);
        env.Ready(cam, 1, 1);   // main stream on the first object
        env.Ready(cam, 2, 0);   // sub stream on the second
        return cam;
    }
    CRtspEvents* Recorder(const DevInfoRecord& cam)
    {
        return cam.pRtspEvent1->m_bRecording ? cam.pRtspEvent1 : cam.pRtspEvent2->m_bRecording ? cam.pRtspEvent2 : nullptr;
    }
    std::string Path(const char* name) { return env.Home().Path() + name; }

    RecordTestEnv env;
    CRecSchemeManager engine;
};

} // namespace

TEST_F(SchedulePass, SegmentCoverage)
{
    struct Case {
        const char* what;
        int day, dow, h, m, s;   // the moment (May 2024: the 6th is a Monday)
        RecTime seg;
        int cloud;
        int wantRecording, wantTotal, wantStream;
    } cases[] = {
        {"the start itself is not covered", 6, 2, 8, 0, 0, RecordTestEnv::Seg(1, 2, "08:00:00", "10:00:00"), 0, 0, 0, 0},
        {"one second later", 6, 2, 8, 0, 1, RecordTestEnv::Seg(1, 2, "08:00:00", "10:00:00"), 0, 1, 7200, 1},
        {"a late start gets the full length", 6, 2, 9, 30, 0, RecordTestEnv::Seg(1, 2, "08:00:00", "10:00:00"), 0, 1, 7200, 1},
        {"the end is not covered", 6, 2, 10, 0, 0, RecordTestEnv::Seg(1, 2, "08:00:00", "10:00:00"), 0, 0, 0, 0},
        {"Monday only", 7, 3, 9, 0, 0, RecordTestEnv::Seg(1, 2, "08:00:00", "10:00:00"), 0, 0, 0, 0},
        {"every day", 10, 6, 9, 0, 0, RecordTestEnv::Seg(1, 8, "08:00:00", "10:00:00"), 0, 1, 7200, 1},
        {"midnight belongs to the every-day segment", 7, 3, 0, 0, 0, RecordTestEnv::Seg(1, 8, "00:00:00", "23:59:59"), 0, 1, 86399, 1},
        {"and its last second", 7, 3, 23, 59, 59, RecordTestEnv::Seg(1, 8, "00:00:00", "23:59:59"), 0, 1, 86399, 1},
        {"a cloud login records the sub stream", 6, 2, 9, 0, 0, RecordTestEnv::Seg(1, 8, "08:00:00", "10:00:00"), 1, 1, 7200, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        At(c.h, c.m, c.s, c.day);
        ASSERT_EQ(WallClock::Now().nDayOfWeek, c.dow);
        LoginType = c.cloud;
        const std::string id = "10.0.1." + std::to_string(++n);
        DevInfoRecord& cam = Camera(("Cam" + std::to_string(n)).c_str(), id.c_str());
        RecSchemeInfo* s = env.AddScheme(("S" + std::to_string(n)).c_str(), 0, {c.seg}, {&cam}, {Path("disk")});
        env.SetSpace(Path("disk"), true, 100 * kGiB);
        engine.RunPass();
        EXPECT_EQ(cam.bRecording, c.wantRecording);
        if (c.wantRecording) {
            CRtspEvents* e = Recorder(cam);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->m_nRecTotalSecs, c.wantTotal);
            EXPECT_EQ(e->m_nRecFileSecs, 600);
            EXPECT_EQ(e->m_nStreamType, c.wantStream);
            EXPECT_EQ(cam.nRecStreamType, c.wantStream);
            EXPECT_EQ(cam.nTime, 1);
            EXPECT_STREQ(cam.szSchemeName, s->SchemeName);
            EXPECT_EQ(std::string(cam.szRecordPath),
                      Path("disk") + "/Record/" + cam.DevName + "/Local/Schedule/2024/5/" + std::to_string(c.day) + "/");
        }
        s->OnOff = 0;
        engine.RunPass();
        EXPECT_EQ(cam.bRecording, 0);
        LoginType = 0;
    }
}

TEST_F(SchedulePass, StopsAfterTheEndOnlyWhatTheSegmentRecords)
{
    DevInfoRecord& a = Camera("A", "10.0.2.1");
    DevInfoRecord& b = Camera("B", "10.0.2.2");
    RecSchemeInfo* s = env.AddScheme("S", 0,
                                     {RecordTestEnv::Seg(1, 2, "08:00:00", "10:00:00"), RecordTestEnv::Seg(2, 2, "09:00:00", "12:00:00")},
                                     {&b, &a}, {Path("disk")});
    env.SetSpace(Path("disk"), true, 100 * kGiB);
    At(9, 30, 0);
    engine.RunPass();
    ASSERT_EQ(a.bRecording, 1);
    ASSERT_EQ(b.bRecording, 1);
    b.nTime = 2;   // as if B had begun under the second segment
    const int oldPull = a.lStreamId1;
    const int fileB = Recorder(b)->m_lFileId;
    // A is offline by now: segment 2 would start it again otherwise.
    a.Online = 0;
    At(10, 0, 0);
    for (int i = 0; i < 3; ++i)
        engine.RunPass();
    EXPECT_EQ(a.bRecording, 0) << "segment 1 has ended";
    EXPECT_EQ(a.szSchemeName[0], 0);
    EXPECT_EQ(a.lStreamId1, 0) << "a pull no one else uses goes";
    EXPECT_NE(oldPull, 0);
    EXPECT_EQ(b.bRecording, 1) << "segment 2 goes on, whatever the order of the devices";
    EXPECT_EQ(Recorder(b)->m_lFileId, fileB);
    // Switched off: exactly the devices under its name stop.
    s->OnOff = 0;
    engine.RunPass();
    EXPECT_EQ(b.bRecording, 0);
}

TEST_F(SchedulePass, ChannelsAndStrategiesKeepToTheirOwn)
{
    DevInfoRecord& cam = Camera("Gate", "10.0.3.1");
    DevInfoRecord other = cam;
    CopyText(other.DevId, "10.0.3.99");   // same name, another device
    env.SetSpace(Path("disk"), true, 100 * kGiB);
    env.SetSpace(Path("other"), true, 100 * kGiB);
    RecSchemeInfo* wrongId = env.AddScheme("WrongId", 0, {RecordTestEnv::Seg(1, 8, "08:00:00", "10:00:00")}, {&other}, {Path("x")});
    engine.RunPass();
    EXPECT_EQ(cam.bRecording, 0) << "a copy with another DevId is another channel";
    wrongId->OnOff = 0;

    env.AddScheme("First", 0, {RecordTestEnv::Seg(1, 8, "08:00:00", "10:00:00")}, {&cam}, {Path("disk")});
    env.AddScheme("Second", 0, {RecordTestEnv::Seg(1, 8, "08:00:00", "10:00:00")}, {&cam}, {Path("other")});
    engine.RunPass();
    ASSERT_EQ(cam.bRecording, 1);
    const int file = Recorder(cam)->m_lFileId;
    for (int i = 0; i < 3; ++i)
        engine.RunPass();
    EXPECT_STREQ(cam.szSchemeName, "First");
    EXPECT_EQ(Recorder(cam)->m_lFileId, file) << "the second strategy leaves the recording alone";
    EXPECT_EQ(std::string(cam.szRecordPath).rfind(Path("disk"), 0), 0u);
}

// Day folders are made between the locked parts of a pass (a slow disk must not hold the windows
// up), and the camera that waited for its folder starts, or moves at midnight, in the same pass.
TEST_F(SchedulePass, DayFoldersAreMadeWithoutTheLockAndTheCameraGoesOnInTheSamePass)
{
    DevInfoRecord& cam = Camera("Door", "10.0.7.1");
    env.AddScheme("S", 0, {RecordTestEnv::Seg(1, 8, "00:00:00", "23:59:59")}, {&cam}, {Path("disk")});
    env.SetSpace(Path("disk"), true, 100 * kGiB);
    std::vector<std::string> made;
    bool lockFree = true;
    engine.SetFolderMaker([&](const char* folder) {
        // A window's thread asks for the lock while the folder is made.
        bool free = false;
        std::thread([&] {
            if (g_csGlobalLists.try_lock()) {
                free = true;
                g_csGlobalLists.unlock();
            }
        }).join();
        lockFree = lockFree && free;
        made.push_back(folder);
        return CRecSchemeManager::CreateDirTree(folder);
    });
    const std::string day6 = Path("disk") + "/Record/Door/Local/Schedule/2024/5/6/";
    const std::string day7 = Path("disk") + "/Record/Door/Local/Schedule/2024/5/7/";
    engine.RunPass();
    EXPECT_EQ(made, std::vector<std::string>{day6});
    EXPECT_TRUE(lockFree) << "the folder was made under the device-list lock";
    EXPECT_TRUE(CRecSchemeManager::IsFolderExist(day6.c_str()));
    ASSERT_EQ(cam.bRecording, 1) << "started in the pass that made its folder";
    EXPECT_EQ(cam.szRecordPath, day6);
    const int file = Recorder(cam)->m_lFileId;
    engine.RunPass();
    EXPECT_EQ(made.size(), 1u) << "a folder made today is not made again";

    At(0, 0, 5, 7);
    engine.RunPass();
    EXPECT_EQ(made, (std::vector<std::string>{day6, day7}));
    EXPECT_TRUE(lockFree);
    EXPECT_EQ(cam.szRecordPath, day7) << "moved in the pass that made the new day's folder";
    ASSERT_NE(Recorder(cam), nullptr);
    EXPECT_NE(Recorder(cam)->m_lFileId, file) << "a new file in the new folder";
}

// A record folder that cannot be made (a share away for a moment) is tried again after a
// back-off, and a day folder deleted under a recording is made again with a new file in it: the
// camera records again within a few passes instead of at midnight.
TEST_F(SchedulePass, FoldersThatFailOrGoAreMadeAgain)
{
    DevInfoRecord& cam = Camera("Porch", "10.0.8.1");
    DevInfoRecord& attic = Camera("Attic", "10.0.8.2");
    env.AddScheme("S", 0, {RecordTestEnv::Seg(1, 8, "00:00:00", "23:59:59")}, {&cam, &attic}, {Path("disk")});
    env.SetSpace(Path("disk"), true, 100 * kGiB);
    const std::string day = Path("disk") + "/Record/Porch/Local/Schedule/2024/5/6/";
    int porchTries = 0, atticTries = 0;
    engine.SetFolderMaker([&](const char* folder) {
        if (std::strstr(folder, "/Attic/")) {
            ++atticTries;
            errno = EACCES;
            return false;   // never made
        }
        // The first try finds the share away.
        if (++porchTries == 1) {
            errno = ENOENT;
            return false;
        }
        return CRecSchemeManager::CreateDirTree(folder);
    });
    auto recordsIn = [&](const std::string& folder) {
        const CRtspEvents* e = Recorder(cam);
        return cam.bRecording == 1 && CRecSchemeManager::IsFolderExist(folder.c_str()) && e && e->m_szRecordPath == folder;
    };
    auto passUntil = [&](const std::function<bool()>& done) {
        int n = 0;
        while (!done() && n < 20) {
            engine.RunPass();
            ++n;
        }
        return n;
    };
    const int first = passUntil([&] { return recordsIn(day); });
    EXPECT_TRUE(recordsIn(day));
    EXPECT_LE(first, CRecSchemeManager::kFolderRetryFirstPasses + 1) << "records again within a few passes";
    EXPECT_EQ(porchTries, 2);
    EXPECT_NE(env.Log().find("the record folder " + day + " is made after 1 failed tries"), std::string::npos);

    // Today's folder deleted by hand while the camera records into it.
    const int file = Recorder(cam)->m_lFileId;
    std::filesystem::remove_all(Path("disk") + "/Record/Porch");
    const int again = passUntil([&] { return recordsIn(day) && Recorder(cam)->m_lFileId != file; });
    EXPECT_TRUE(recordsIn(day));
    EXPECT_NE(Recorder(cam)->m_lFileId, file) << "a new file in the folder made again";
    EXPECT_LE(again, CRecSchemeManager::kFolderCheckPasses + 1);
    EXPECT_NE(env.Log().find("the record folder " + day + " has gone; it is made again"), std::string::npos);
    // Once back, the recording is left alone.
    const int file2 = Recorder(cam)->m_lFileId;
    for (int i = 0; i < 12; ++i)
        engine.RunPass();
    EXPECT_EQ(Recorder(cam)->m_lFileId, file2);
    EXPECT_EQ(porchTries, 3);

    // A folder that never comes is tried with a growing wait, and logged once.
    EXPECT_EQ(attic.bRecording, 0);
    EXPECT_GE(atticTries, 3);
    EXPECT_LE(atticTries, 5) << "tries back off";
    const std::string log = env.Log();
    const std::string line = "cannot create the record folder " + Path("disk") + "/Record/Attic/";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "one line per run of failures";
    EXPECT_NE(log.find("Permission denied", at), std::string::npos);
}

TEST_F(SchedulePass, AlarmRecordings)
{
    DevInfoRecord& cam = Camera("Door", "10.0.4.1");
    env.SetSpace(Path("disk"), true, 100 * kGiB);
    RecSchemeInfo* motion = env.AddScheme("Motion", 1, {RecordTestEnv::Seg(1, 8, "08:00:00", "18:00:00")}, {&cam}, {Path("disk")});
    motion->DetRecTime = 60;
    motion->PreRecTime = 8;
    At(9, 0, 0);
    engine.RunPass();   // the day folder is prepared
    EXPECT_EQ(cam.bRecording, 0);
    EXPECT_EQ(cam.pRtspEvent1->m_nRecBufTime, 8) << "the recorded stream keeps its pre-record seconds";
    SetAlarmRecordFlags(cam, 14);
    engine.RunPass();
    ASSERT_EQ(cam.bRecording, 1);
    CRtspEvents* e = Recorder(cam);
    ASSERT_EQ(e, cam.pRtspEvent1);
    EXPECT_EQ(e->m_nRecTotalSecs, 60);
    EXPECT_EQ(std::string(cam.szRecordPath), Path("disk") + "/Record/Door/Local/Motion/2024/5/6/");
    const int file = e->m_lFileId;
    // A second alarm during the recording starts nothing; the end comes 60 s after the first.
    At(9, 0, 10);
    SetAlarmRecordFlags(cam, 14);
    engine.RunPass();
    EXPECT_EQ(e->m_lFileId, file);
    At(9, 0, 59);
    engine.RunPass();
    EXPECT_EQ(cam.bRecording, 1);
    At(9, 1, 0);
    engine.RunPass();
    EXPECT_EQ(cam.bRecording, 0);
    EXPECT_EQ(LoadAlarmFlag(cam.nMotionAlarmCode), 0) << "alarms that came during the recording start nothing";
    EXPECT_NE(cam.pRtspEvent1->m_lStreamId, 0) << "the stream stays for the next alarm";

    // Input codes start input strategies only, the motion code motion strategies only.
    RecSchemeInfo* input = env.AddScheme("Input", 2, {RecordTestEnv::Seg(1, 8, "08:00:00", "18:00:00")}, {&cam}, {Path("disk")});
    motion->OnOff = 0;
    struct Case {
        int code;
        int want;
    } cases[] = {{14, 0}, {15, 1}, {16, 1}, {25, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        At(10, 0, 0);
        SetAlarmRecordFlags(cam, c.code);
        engine.RunPass();
        engine.RunPass();
        EXPECT_EQ(cam.bRecording, c.want);
        At(11, 0, 0);
        engine.RunPass();
        EXPECT_EQ(cam.bRecording, 0);
        StoreAlarmFlag(cam.nMotionAlarmCode, 0);
    }
    input->OnOff = 0;
}

TEST_F(SchedulePass, StaleAlarmsNeverRecordAndNvrAlarmsMarkEveryChannel)
{
    DevInfoRecord& cam = Camera("Yard", "10.0.5.1");
    env.SetSpace(Path("disk"), true, 100 * kGiB);
    env.AddScheme("Motion", 1, {RecordTestEnv::Seg(1, 8, "08:00:00", "18:00:00")}, {&cam}, {Path("disk")});
    At(7, 0, 0);
    SetAlarmRecordFlags(cam, 14);
    for (int s : {0, 5, 9})
        At(7, 0, s), engine.RunPass();
    EXPECT_EQ(LoadAlarmFlag(cam.nMotionAlarmCode), 14) << "still waiting";
    At(7, 0, 10);
    engine.RunPass();
    EXPECT_EQ(LoadAlarmFlag(cam.nMotionAlarmCode), 0) << "10 s without a recording";
    At(8, 0, 1);
    engine.RunPass();
    engine.RunPass();
    EXPECT_EQ(cam.bRecording, 0) << "an alarm at 07:00 never records at 08:00:01";
    EXPECT_NE(env.Log().find("started no recording within 10 s and is dropped"), std::string::npos);

    // An NVR's alarm marks each of its channel records, and nothing else.
    DevInfoRecord& ch1 = env.AddCamera("Channel-1", "NVR1", 4);
    DevInfoRecord& ch2 = env.AddCamera("Channel-2", "NVR1", 4);
    DevInfoRecord& elsewhere = env.AddCamera("Channel-1", "NVR2", 4);
    SetAlarmRecordFlags(ch1, 15);
    EXPECT_EQ(LoadAlarmFlag(ch1.nIoAlarmCode), 15);
    EXPECT_EQ(LoadAlarmFlag(ch2.nIoAlarmCode), 15);
    EXPECT_EQ(LoadAlarmFlag(elsewhere.nIoAlarmCode), 0);
    EXPECT_EQ(LoadAlarmFlag(ch1.nMotionAlarmCode), 0);
}

TEST_F(SchedulePass, AHangingDiskMeasureHoldsNoLockAndAStopWaitsForItWithoutKilling)
{
    DevInfoRecord& cam = Camera("Slow", "10.0.6.1");
    env.AddScheme("S", 0, {RecordTestEnv::Seg(1, 8, "00:00:00", "23:59:59")}, {&cam}, {Path("disk")});
    // A disk that answers only when the test lets it (a network mount that went away, say).
    std::mutex m;
    std::condition_variable cv;
    bool answer = false;
    std::atomic<bool> entered{false};
    SetStorageProbe([&](const std::string&) {
        entered = true;
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return answer; });
        return StorageProbe{true, 1, 100 * kGiB};
    });
    cam.CurStoragePath = 1;
    engine.SetStopWarnMs(200);
    ASSERT_EQ(engine.StartRecordThread(), 0);
    EXPECT_EQ(engine.StartRecordThread(), -1) << "one thread";
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }, 10000));
    ASSERT_TRUE(g_csGlobalLists.try_lock()) << "the windows take the lock while the disk hangs";
    g_csGlobalLists.unlock();

    std::thread stopper([&] { engine.StopRecordThread(); });
    ASSERT_TRUE(WaitUntil([&] { return env.Log().find("Forcing killing record thread.") != std::string::npos; }, 10000));
    EXPECT_TRUE(g_csGlobalLists.try_lock()) << "the lock stays free while the stop waits";
    g_csGlobalLists.unlock();
    {
        std::lock_guard<std::mutex> lock(m);
        answer = true;
    }
    cv.notify_all();
    stopper.join();
    EXPECT_NE(env.Log().find("CRecSchemeManager:Record thread exit... ..."), std::string::npos) << "the thread ended by itself";
    EXPECT_EQ(cam.bRecording, 0) << "the stopped pass started nothing";
    SetStorageProbe(nullptr);
    // It starts again.
    ASSERT_EQ(engine.StartRecordThread(), 0);
    engine.StopRecordThread();
}
