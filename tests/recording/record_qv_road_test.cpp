// The client program itself with a simulated camera and a strategy in "RecInfo.xml": it logs in
// by itself, records by schedule into the day folder, and a recording cut by SIGKILL is not
// lost: the file plays up to its last whole picture in the record reader, the record player and
// ffprobe.
#include "../mainwnd/MainWndTestEnv.h"

#include "app/DevInfoFile.h"
#include "app/RecInfoFile.h"
#include "components/replaypanel/RecordFileSource.h"
#include "devsim/DevSim.h"
#include "devsim/DevSimRtsp.h"
#include "platform/WallClock.h"
#include "recording/RecordFolders.h"
#include "recording/StorageSpace.h"
#include "relay/AviFileReader.h"

#include <QDir>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace {

namespace fs = std::filesystem;

// A plain fork and exec: the race detector follows it, where it loses track of QProcess's own way
// of starting a child.
int ProbeFrames(const std::string& path, int* exitCode)
{
    const ChildResult r = RunChild("/usr/bin/ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                                        "stream=nb_read_frames", "-of", "csv=p=0", path}, {}, 60000);
    *exitCode = r.exitCode;
    return QString::fromStdString(r.output).trimmed().toInt();
}

std::vector<std::string> AviFilesUnder(const std::string& root)
{
    std::vector<std::string> out;
    if (!fs::exists(root))
        return out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() == ".avi")
            out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(RecordQvRoad, RecordsByScheduleAndAKilledRecordingStaysReadable)
{
    if (!CDevSimRtsp::Available())
        GTEST_SKIP() << "built without GStreamer's RTSP server";
    MainWndTestEnv env;
    const TempAppFolder& home = env.Home();
    const std::string disk = home.Path() + "disk";
    fs::create_directories(disk);
    const StorageProbe room = ProbeStorage(disk);
    if (!room.bOk || room.nFreeBytes < 5 * kGiB)
        GTEST_SKIP() << "the temporary folder's disk has less than the 5 GiB a storage path needs";

    // The camera.
    CDevSim sim;
    DevSimDeviceConfig cfg;
    cfg.address = "127.0.0.6";
    cfg.cmdPort = 0;
    cfg.videoPort = 0;
    cfg.password = "cam-pw";
    cfg.rtsp = true;
    ASSERT_EQ(sim.AddDevice(cfg), 0);
    const DevSimDeviceState st = sim.GetDevice(0);

    // Its device file, a strategy recording it all day, and a saved login for "autologin".
    LoadDevInfo();
    DevInfoRecord cam;
    CopyText(cam.DevName, "Porch");
    CopyText(cam.DevId, "127.0.0.6");
    CopyText(cam.IPAddr, "127.0.0.6");
    CopyText(cam.GroupName, "Default");
    CopyText(cam.LoginName, "admin");
    CopyText(cam.LoginPsw, "cam-pw");
    cam.DevType = 1;
    cam.VisitMod = 0;
    cam.RtpOverRtsp = 1;
    cam.VideoPort = st.config.videoPort;
    cam.PtzPort = st.config.cmdPort;
    g_lstDevInfo.push_back(cam);
    DevGroupInfoRecord g{};
    CopyText(g.GroupName, "Default");
    g.nType = 1;
    g_lstDevGroupInfo.push_back(g);
    ASSERT_TRUE(SaveDevInfo());
    LoadRecInfo();
    auto* s = new RecSchemeInfo;
    CopyText(s->SchemeName, "All day");
    CopyText(s->StoragePath1, disk);
    s->OnOff = 1;
    s->StorageScheme = 1;
    s->RecStreamType = 1;
    s->RecFileTime = 1800;
    s->DetRecTime = 60;
    s->PreRecTime = 5;
    RecTime t{};
    t.TimeDuration = 1;
    t.DayOfWeek = 8;
    t.StartTime = ParseTimeOfDay("00:00:00");
    t.EndTime = ParseTimeOfDay("23:59:59");
    s->lstRecTime.push_back(t);
    s->lstDev.push_back(cam);
    g_lstRecSchemeInfo.push_back(s);
    ASSERT_TRUE(SaveRecInfo());
    delete s;
    g_lstRecSchemeInfo.clear();
    g_lstDevGroupInfo.clear();
    std::string admin;
    for (const UserRecord& u : g_lstUserInfo)
        if (std::string(u.UserName) == "admin")
            admin = u.Password;
    g_lstLoginInfo.assign({MakeHistory("admin", admin, 1, 1)});
    SaveUserInfo();

    // The client alone in a folder of its own (no watchdog that would start it again).
    fs::create_directories(home.File("bin"));
    fs::copy_file(TestBinary("QV"), home.File("bin/QV"));
    const std::string exe = home.File("bin/QV");
    std::vector<std::string> argText{exe, "autologin"};
    std::vector<char*> argv = NullTerminated(argText);
    std::vector<std::string> envText = ChildEnvironment({"QV_HOME=" + home.Path(), "QV_AUTOANSWER=1"});
    std::vector<char*> envp = NullTerminated(envText);
    const pid_t pid = fork();
    if (pid == 0) {
        execve(exe.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Recording: a file in the camera's schedule folder that grows past a few seconds of video.
    // The client's start takes seconds on a quiet machine, many times that in a sanitizer build
    // on a busy one.
    const std::string tree = disk + "/Record/Porch/Local/Schedule";
    std::vector<std::string> files;
    bool grown = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (!grown && std::chrono::steady_clock::now() < end) {
        files = AviFilesUnder(tree);
        grown = files.size() == 1 && fs::file_size(files[0]) > 400 * 1024;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(grown) << "no recording:\n" << env.Log();
    ASSERT_TRUE(WIFSIGNALED(status));

    // The day folder of the wall clock, without leading zeros.
    const WallTime now = WallClock::Now();
    const std::string day = RecordDayFolder(disk.c_str(), "Porch", "Schedule", now.nYear, now.nMonth, now.nDay);
    EXPECT_EQ(fs::path(files[0]).parent_path().string() + "/", day);
    const std::string log = env.Log();
    EXPECT_NE(log.find("CRecSchemeManager: Start record thread."), std::string::npos);
    EXPECT_NE(log.find("CRecFileManager: Start record file manager thread."), std::string::npos);

    // The file was never closed: the reader makes its index from the pictures that are whole.
    CAviFileReader reader;
    ASSERT_EQ(reader.Open(files[0].c_str()), 1);
    std::vector<unsigned char> buf(CAviFileReader::kMaxFrameSize);
    int frames = 0, keys = 0;
    for (;;) {
        int video = 0, key = 0;
        const int n = reader.ReadFrame(buf.data(), &video, &key);
        if (n < 0)
            break;
        frames += n > 0 && video;
        keys += n > 0 && video && key;
    }
    EXPECT_GE(frames, 25) << "seconds of pictures";
    EXPECT_GE(keys, 1);
    EXPECT_GE(reader.GetDuration(), 1);
    EXPECT_EQ(reader.SeekToSecond(0), 0);
    reader.Close();
    // The record player plays it.
    CRecordFileSource player;
    ASSERT_EQ(player.Open(files[0]), RFS_OK);
    EXPECT_TRUE(player.Recovered());
    EXPECT_EQ(player.VideoFrames(), frames);
    int packets = 0;
    CRecordFileSource::Packet p;
    while (player.Read(p) == 1)
        packets += p.video;
    EXPECT_EQ(packets, frames);
    // And ffprobe: every whole picture (a last one cut by the kill may count as well).
    int code = -1;
    const int probed = ProbeFrames(files[0], &code);
    EXPECT_EQ(code, 0);
    EXPECT_GE(probed, frames);
    EXPECT_LE(probed, frames + 1);
}
