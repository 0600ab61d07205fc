// The record engine's thread against simulated cameras on loopback, with real record files: a
// schedule over two cameras (one shown in a window, one not), recording through midnight, a stop
// while the disk holds the writer up, and a motion alarm with its pre-record seconds and its key-frame request. Files are counted by the
// record reader and by ffprobe.
#include "RecordTestEnv.h"

#include "components/devlink/DevLinkCtrl.h"
#include "devsim/DevSim.h"
#include "devices/DeviceRemoval.h"
#include "devsim/DevSimRtsp.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/VideoWnd.h"
#include "peers/MediaTestSupport.h"
#include "peers/ThreadHold.h"
#include "recording/RecordFolders.h"
#include "relay/AviFileReader.h"

#include <QDir>
#include <filesystem>
#include <gtest/gtest.h>

// GStreamer keeps one block of GLib's start-up allocations out of reach once it has run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace {

namespace fs = std::filesystem;

struct Chunk {
    bool video;
    std::vector<unsigned char> data;
};

// The video chunks of a record file as the record reader hands them out; empty when it refuses.
std::vector<std::vector<unsigned char>> VideoChunks(const std::string& path)
{
    std::vector<std::vector<unsigned char>> out;
    CAviFileReader r;
    if (!r.Open(path.c_str()))
        return out;
    std::vector<unsigned char> buf(CAviFileReader::kMaxFrameSize);
    for (;;) {
        int video = 0, key = 0;
        const int n = r.ReadFrame(buf.data(), &video, &key);
        if (n == -2 || n < 0)
            break;
        if (n > 0 && video)
            out.emplace_back(buf.begin(), buf.begin() + n);
    }
    return out;
}

// ffprobe's count of decoded video frames; -1 when it fails. A plain fork and exec: the race
// detector follows it, where it loses track of QProcess's own way of starting a child.
int ProbeFrames(const std::string& path)
{
    const ChildResult r = RunChild("/usr/bin/ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                                        "stream=nb_read_frames", "-of", "csv=p=0", path}, {}, 60000);
    if (r.exitCode != 0)
        return -1;
    bool ok = false;
    const int n = QString::fromStdString(r.output).trimmed().toInt(&ok);
    return ok ? n : -1;
}

std::vector<std::string> AviFiles(const std::string& folder)
{
    std::vector<std::string> out;
    for (const QString& f : QDir(QString::fromStdString(folder)).entryList({"*.avi"}, QDir::Files, QDir::Name))
        out.push_back(folder + f.toStdString());
    return out;
}

class RecordDevsim : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CDevSimRtsp::Available())
            GTEST_SKIP() << "built without GStreamer's RTSP server";
        for (int i = 0; i < 2; ++i) {
            DevSimDeviceConfig cfg;
            cfg.kind = DevSimKind::Ipc;
            cfg.address = "127.0.0." + std::to_string(2 + i);
            cfg.cmdPort = 0;
            cfg.videoPort = 0;
            cfg.password = "cam-pw";
            cfg.rtsp = true;
            ASSERT_EQ(sim.AddDevice(cfg), i);
            DevSimDeviceState st = sim.GetDevice(i);
            DevInfoRecord& r = env.AddCamera(i == 0 ? "Shown" : "Unshown", cfg.address.c_str());
            CopyText(r.LoginName, "admin");
            CopyText(r.LoginPsw, "cam-pw");
            r.VideoPort = st.config.videoPort;
            r.PtzPort = st.config.cmdPort;
            r.RtpOverRtsp = 1;
            cams[i] = &r;
        }
        disk = env.Home().Path() + "disk";
        env.SetSpace(disk, true, 100 * kGiB);
    }
    void TearDown() override
    {
        wnd.StopWatch(0);
        engine.StopRecordThread();
        if (link) {
            link->DevLinkReleaseAll();
            link->Advise(nullptr);
        }
        GetLiveViewHooks() = LiveViewHooks();
    }
    // The record engine writes the records' states under the device-list lock: they are read
    // under it too.
    bool Wait(const std::function<bool()>& pred, int ms = 30000)
    {
        return WaitUntil([&] {
            std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
            return pred();
        }, ms);
    }
    std::string DayFolder(const DevInfoRecord& cam, const char* type, int month, int day)
    {
        return RecordDayFolder(disk.c_str(), RecordFolderName(cam), type, 2024, month, day);
    }
    // Switches a strategy off under the lock, as the page does.
    void SwitchOff(RecSchemeInfo* s)
    {
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        s->OnOff = 0;
    }

    RecordTestEnv env;
    CDevSim sim;
    DevInfoRecord* cams[2] = {};
    std::string disk;
    CRecSchemeManager engine;
    CVideoWnd wnd{nullptr, 0, 0};
    std::unique_ptr<CDevLinkCtrl> link;
};

} // namespace

TEST_F(RecordDevsim, ScheduleRecordsTheShownStreamAndOpensTheOther)
{
    DevInfoRecord& shown = *cams[0];
    DevInfoRecord& unshown = *cams[1];
    wnd.MoveWnd(0, 0, 324, 184);
    wnd.show();
    DevInfoRecord ask = shown;
    ASSERT_EQ(wnd.AddWatch(&ask, 0), 0);
    ASSERT_TRUE(Wait([&] { return shown.pRtspEvent1->m_bPollRun.load() != 0; }));
    const int windowPull = shown.lStreamId1;

    WallClock::Set(2024, 5, 6, 9, 0, 0, true);
    RecSchemeInfo* s = env.AddScheme("Day", 0, {RecordTestEnv::Seg(1, 8, "08:00:00", "10:00:00")}, {&shown, &unshown}, {disk});
    ASSERT_EQ(engine.StartRecordThread(), 0);
    ASSERT_TRUE(Wait([&] { return shown.bRecording == 1 && unshown.bRecording == 1; })) << env.Log();
    EXPECT_TRUE(shown.pRtspEvent1->m_bRecording) << "the window's own stream records";
    EXPECT_EQ(shown.lStreamId1, windowPull);
    EXPECT_EQ(shown.lStreamId2, 0) << "no second pull for the shown camera";
    EXPECT_NE(unshown.lStreamId1, 0) << "the other camera got a pull of its own";
    // Let both write a few seconds.
    PumpEvents(4000);
    // The segment ends: both stop, the unshown camera's pull goes, the window keeps its picture.
    WallClock::Set(2024, 5, 6, 10, 0, 0, true);
    ASSERT_TRUE(Wait([&] { return shown.bRecording == 0 && unshown.bRecording == 0; })) << env.Log();
    engine.StopRecordThread();
    EXPECT_EQ(unshown.lStreamId1, 0);
    EXPECT_EQ(unshown.pRtspEvent1->m_lStreamId, 0);
    EXPECT_EQ(shown.lStreamId1, windowPull);
    EXPECT_NE(shown.pRtspEvent1->m_lStreamId, 0);
    SwitchOff(s);

    for (DevInfoRecord* cam : {&shown, &unshown}) {
        SCOPED_TRACE(cam->DevName);
        const std::vector<std::string> files = AviFiles(DayFolder(*cam, "Schedule", 5, 6));
        ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files) << "\n" << env.Log();
        EXPECT_NE(files[0].find("-vv1.avi"), std::string::npos) << files[0];
        const size_t frames = VideoChunks(files[0]).size();
        EXPECT_GE(frames, 25u) << "a few seconds of pictures";
        EXPECT_EQ(ProbeFrames(files[0]), int(frames)) << "ffprobe reads every frame the reader does";
    }
}

TEST_F(RecordDevsim, NoFrameIsLostAcrossMidnight)
{
    DevInfoRecord& cam = *cams[1];
    // The clock stands a few seconds before midnight until the recording runs (opening the stream
    // takes long under the race detector), then runs into the next day.
    WallClock::Set(2024, 5, 6, 23, 59, 56, false);
    RecSchemeInfo* s = env.AddScheme("Always", 0, {RecordTestEnv::Seg(1, 8, "00:00:00", "23:59:59")}, {&cam}, {disk});
    ASSERT_EQ(engine.StartRecordThread(), 0);
    ASSERT_TRUE(Wait([&] { return cam.bRecording == 1; })) << env.Log();
    PumpEvents(1000);
    WallClock::Set(2024, 5, 6, 23, 59, 58, true);
    const std::string nextDay = DayFolder(cam, "Schedule", 5, 7);
    ASSERT_TRUE(Wait([&] { return cam.bRecording == 1 && std::string(cam.szRecordPath) == nextDay; }, 60000)) << env.Log();
    PumpEvents(3000);
    SwitchOff(s);
    ASSERT_TRUE(Wait([&] { return cam.bRecording == 0; }));
    engine.StopRecordThread();

    const std::vector<std::string> before = AviFiles(DayFolder(cam, "Schedule", 5, 6));
    const std::vector<std::string> after = AviFiles(nextDay);
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    const auto first = VideoChunks(before[0]);
    const auto second = VideoChunks(after[0]);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // The new day's file begins with pictures the old one ends with: it overlaps, so no picture
    // between the two is missing.
    size_t k = first.size();
    for (size_t i = first.size(); i-- > 0;)
        if (first[i] == second[0]) {
            k = i;
            break;
        }
    ASSERT_LT(k, first.size()) << "the second file does not begin inside the first";
    for (size_t i = k; i < first.size(); ++i) {
        ASSERT_LT(i - k, second.size());
        EXPECT_EQ(first[i], second[i - k]) << "picture " << i;
    }
    EXPECT_EQ(ProbeFrames(before[0]), int(first.size()));
    EXPECT_EQ(ProbeFrames(after[0]), int(second.size()));
}

// A disk that holds the writer up when a recording stops (its strategy switched off): the pass
// hands the stop to the writer and goes on, so nothing waits for the disk under the device-list
// lock; the writer completes the file once the disk takes data again.
TEST_F(RecordDevsim, AStopIsHandedToAHeldUpWriterThatCompletesTheFileLater)
{
    DevInfoRecord& cam = *cams[1];
    WallClock::Set(2024, 5, 6, 9, 0, 0, true);
    RecSchemeInfo* s = env.AddScheme("Always", 0, {RecordTestEnv::Seg(1, 8, "00:00:00", "23:59:59")}, {&cam}, {disk});
    ASSERT_EQ(engine.StartRecordThread(), 0);
    ASSERT_TRUE(Wait([&] { return cam.bRecording == 1; })) << env.Log();
    PumpEvents(2000);
    ThreadHold hold;
    if (!hold.Hold("qv-recorder"))
        GTEST_SKIP() << "this system lets no thread be held (ptrace)";
    SwitchOff(s);
    const bool stopped = Wait([&] { return cam.bRecording == 0; });
    const std::string log = env.Log();
    hold.Release();
    ASSERT_TRUE(stopped) << log;
    EXPECT_EQ(log.find("record file still being written after the stop"), std::string::npos)
        << "the pass waited for the held-up writer";
    engine.StopRecordThread();

    const std::vector<std::string> files = AviFiles(DayFolder(cam, "Schedule", 5, 6));
    ASSERT_EQ(files.size(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return VideoChunks(files[0]).size() >= 25; }, 30000)) << "the file is completed with its index";
    EXPECT_EQ(ProbeFrames(files[0]), int(VideoChunks(files[0]).size()));
}

// A device removed while its recording's disk holds the writer up: the removal (on the
// user-interface thread, under the device-list lock) hands the stop over and goes on.
TEST_F(RecordDevsim, ARemovedDeviceHandsItsStopToAHeldUpWriter)
{
    DevInfoRecord& cam = *cams[1];
    WallClock::Set(2024, 5, 6, 9, 0, 0, true);
    env.AddScheme("Always", 0, {RecordTestEnv::Seg(1, 8, "00:00:00", "23:59:59")}, {&cam}, {disk});
    ASSERT_EQ(engine.StartRecordThread(), 0);
    ASSERT_TRUE(Wait([&] { return cam.bRecording == 1; })) << env.Log();
    PumpEvents(2000);
    engine.StopRecordThread();
    ThreadHold hold;
    if (!hold.Hold("qv-recorder"))
        GTEST_SKIP() << "this system lets no thread be held (ptrace)";
    HoldWatchdog watchdog(hold);
    {
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        StopRecordingStreams(cam, "test");
    }
    const std::string log = env.Log();
    EXPECT_TRUE(watchdog.Done()) << "the removal waited for the held-up writer";
    hold.Release();
    EXPECT_EQ(log.find("record file still being written after the stop"), std::string::npos);
    EXPECT_EQ(cam.bRecording, 0);

    const std::vector<std::string> files = AviFiles(DayFolder(cam, "Schedule", 5, 6));
    ASSERT_EQ(files.size(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return VideoChunks(files[0]).size() >= 25; }, 30000)) << "the file is completed with its index";
    EXPECT_EQ(ProbeFrames(files[0]), int(VideoChunks(files[0]).size()));
}

namespace {

// The main window's part of the alarm road: an alarm of a logged-in device marks the channel
// records for the record engine.
class AlarmToFlags : public IDevLinkEvents {
public:
    int DevStatusNotify(int, int, const char*) override { return 0; }
    int PTZResponse(int, int, const char*) override { return 0; }
    int AUXResponse(int, int, const char*) override { return 0; }
    int AlarmInfoRecv(int id, const AlarmInfoRecord* alarm, int) override
    {
        for (DevInfoRecord& r : g_lstDevInfo)
            if (r.lDevLinkId == id)
                SetAlarmRecordFlags(r, alarm->nAlarmType);
        return 0;
    }
    int MediaDataRecv(int, const unsigned char*, int, const DevLinkFrameInfo*, int) override { return 0; }
    int MediaParamRecv(int, const char*, int) override { return 0; }
    int ReplayStateRecv(int, int, int) override { return 0; }
    int Event8Recv(int, int) override { return 0; }
};

} // namespace

TEST_F(RecordDevsim, AMotionAlarmRecordsWithItsPreRecordSecondsAndEnds)
{
    DevInfoRecord& cam = *cams[1];
    AlarmToFlags sink;
    link = std::make_unique<CDevLinkCtrl>();
    link->Advise(&sink);
    cam.lDevLinkId = link->DevLinkLogin(cam.IPAddr, cam.PtzPort, cam.LoginName, cam.LoginPsw);
    cam.DevLinkCtrl = link.get();
    ASSERT_TRUE(Wait([&] { return sim.GetDevice(1).sessions == 1; }));

    RecSchemeInfo* s = env.AddScheme("Motion", 1, {RecordTestEnv::Seg(1, 8, "00:00:00", "23:59:59")}, {&cam}, {disk});
    s->PreRecTime = 3;
    s->DetRecTime = 10;
    ASSERT_EQ(engine.StartRecordThread(), 0);
    // The record stream is opened and keeps its pre-record buffer while nothing happens.
    ASSERT_TRUE(Wait([&] { return cam.pRtspEvent1->m_bPollRun.load() && cam.pRtspEvent1->m_nRecBufTime == 3; })) << env.Log();
    PumpEvents(5000);
    EXPECT_EQ(cam.bRecording, 0);

    ASSERT_TRUE(sim.RaiseAlarm(1, 14, "motion"));
    ASSERT_TRUE(Wait([&] { return cam.bRecording == 1; })) << env.Log();
    EXPECT_TRUE(Wait([&] { return sim.GetDevice(1).iframeRequests >= 1; }));
    EXPECT_EQ(sim.GetDevice(1).lastIframeStream, 0) << "the key frame of the recorded main stream";
    ASSERT_TRUE(Wait([&] { return cam.bRecording == 0; }, 40000)) << env.Log();
    EXPECT_EQ(LoadAlarmFlag(cam.nMotionAlarmCode), 0);
    engine.StopRecordThread();
    SwitchOff(s);

    const WallTime now = WallClock::Now();
    const std::vector<std::string> files =
        AviFiles(RecordDayFolder(disk.c_str(), "Unshown", "Motion", now.nYear, now.nMonth, now.nDay));
    ASSERT_EQ(files.size(), 1u) << env.Log();
    const size_t frames = VideoChunks(files[0]).size();
    // 10 s of alarm recording and the seconds before the alarm (from a key frame at least 3 s
    // back): at 25 pictures a second well above 10 s, never much above 10 + 3 + a key-frame
    // interval and a pass.
    EXPECT_GE(frames, size_t(25 * 12)) << "the pre-recorded seconds lead the file";
    EXPECT_LE(frames, size_t(25 * 16));
    EXPECT_EQ(ProbeFrames(files[0]), int(frames));
}
