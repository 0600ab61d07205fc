// File upload and download with progress, record replay (camera file, NVR by time) and download
// by time, against simulated devices.
#include "devlink_fixture.h"

#include "support/TestSupport.h"

#include <cstdio>
#include <fstream>
#include <sys/stat.h>

namespace {

// Fixture adding a temporary folder for local files and a map from session id to simulator index.
// Replays deliver 10 frames unless a test raises that.
class DevLinkTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctrl.SetTimings(FastTimings());
        ctrl.Advise(&sink);
        // CameraFileReplay counts exactly these 10 media packets.
        sim.SetReplayFrames(10);
    }
    // Adds the device, logs in with the device's own password on the NVR or command port, waits
    // for LOGIN_OK and remembers which simulator device the id belongs to.
    int Online(const DevSimDeviceConfig& c)
    {
        int dev = sim.AddDevice(c);
        EXPECT_GE(dev, 0);
        auto st = sim.GetDevice(dev);
        bool nvr = c.kind == DevSimKind::Nvr || c.kind == DevSimKind::KmdNvr;
        int id = ctrl.DevLinkLogin(st.config.address.c_str(), nvr ? st.config.videoPort + 1 : st.config.cmdPort, "admin",
                                   c.password.c_str());
        EXPECT_TRUE(WaitFor([&] { return sink.HasStatus(id, DEVLINK_STATUS_LOGIN_OK); }));
        devOf[id] = dev;
        return id;
    }
    // Polls a progress operation as the maintenance page does, until it ends.
    std::vector<int> PollProgress(int (CDevLinkCtrl::*op)(int), int id)
    {
        // Records each distinct value in order, so many polls at the same percentage add one
        // entry. Polling ends at 100, at -1, or when WaitFor gives up.
        std::vector<int> seen;
        WaitFor([&] {
            int p = (ctrl.*op)(id);
            if (seen.empty() || seen.back() != p)
                seen.push_back(p);
            return p == 100 || p == -1;
        });
        return seen;
    }

    // Declared first, so the folder is destroyed last, after the controller can no longer write
    // into it.
    TempAppFolder folder;
    CDevSim sim;
    CDevLinkCtrl ctrl;
    RecordingSink sink;
    // Session id to simulator index, filled by Online.
    std::map<int, int> devOf;
};

std::string Bytes(size_t n, char seed)
{
    std::string s(n, '\0');
    // Every byte depends on its position. The added i >> 7 shifts the pattern every 128 bytes, so
    // that bytes at a wrong offset do not match. For example, with i = 128 the byte is seed + 3968
    // + 1, which wraps to seed + 129.
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(seed + i * 31 + (i >> 7));
    return s;
}

TEST_F(DevLinkTransfer, UploadConfigurationAndFirmwareWithProgress)
{
    int id = Online(SimDevice(DevSimKind::Ipc, "127.0.0.20"));
    // Upload type 0 stores the file on the device and also becomes the device's configuration
    // text.
    std::string cfg = Bytes(300000, 'c');
    WriteAll(folder.File("dev.xml"), cfg);
    ASSERT_EQ(ctrl.DevLinkUploadFile(id, 0, folder.File("dev.xml").c_str()), 0);
    auto seen = PollProgress(&CDevLinkCtrl::DevLinkUploadProgress, id);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    // Progress never goes backwards.
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i], seen[i - 1]);
    auto st = sim.GetDevice(devOf[id]);
    EXPECT_EQ(st.uploads["dev.xml"], cfg);
    EXPECT_EQ(st.configXml, cfg);

    std::string fw = Bytes(70000, 'f');
    WriteAll(folder.File("fw.bin"), fw);
    ASSERT_EQ(ctrl.DevLinkUploadFile(id, 1, folder.File("fw.bin").c_str()), 0);
    EXPECT_EQ(PollProgress(&CDevLinkCtrl::DevLinkUploadProgress, id).back(), 100);
    // A type 1 upload is followed by one answer, event 3, with code 1009 and result 0 when the
    // device accepts it.
    ASSERT_TRUE(WaitFor([&] { return sink.Count(3, id) == 1; }));
    EXPECT_EQ(DevLinkWordCode(sink.Last(3, id)->a), 1009);
    EXPECT_EQ(DevLinkWordResult(sink.Last(3, id)->a), 0);
    EXPECT_EQ(sim.GetDevice(devOf[id]).uploads["fw.bin"], fw);

    // Refused at the start: no such local file, no session.
    EXPECT_EQ(ctrl.DevLinkUploadFile(id, 1, folder.File("missing.bin").c_str()), -1);
    EXPECT_EQ(ctrl.DevLinkUploadFile(12345, 1, folder.File("fw.bin").c_str()), -1);
    // An empty file goes through too.
    WriteAll(folder.File("empty.xml"), "");
    // A zero-byte file still reports progress up to 100.
    ASSERT_EQ(ctrl.DevLinkUploadFile(id, 0, folder.File("empty.xml").c_str()), 0);
    EXPECT_EQ(PollProgress(&CDevLinkCtrl::DevLinkUploadProgress, id).back(), 100);
}

TEST_F(DevLinkTransfer, FailedUploadsAndUpgrade)
{
    DevSimDeviceConfig c = SimDevice(DevSimKind::Ipc, "127.0.0.21");
    c.failUploads = true;
    int refusing = Online(c);
    WriteAll(folder.File("fw.bin"), Bytes(1000, 'x'));
    ASSERT_EQ(ctrl.DevLinkUploadFile(refusing, 1, folder.File("fw.bin").c_str()), 0);
    EXPECT_EQ(PollProgress(&CDevLinkCtrl::DevLinkUploadProgress, refusing).back(), -1);
    ASSERT_TRUE(WaitFor([&] { return sink.HasStatus(refusing, DEVLINK_STATUS_UPLOAD_FAILED); }));

    DevSimDeviceConfig u = SimDevice(DevSimKind::Ipc, "127.0.0.22");
    u.failUpgrade = true;
    int upgrading = Online(u);
    // Reuses the fw.bin written above.
    ASSERT_EQ(ctrl.DevLinkUploadFile(upgrading, 1, folder.File("fw.bin").c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return sink.Count(3, upgrading) == 1; }));
    EXPECT_EQ(DevLinkWordCode(sink.Last(3, upgrading)->a), 1009);
    EXPECT_NE(DevLinkWordResult(sink.Last(3, upgrading)->a), 0);

    // The device goes away in the middle of an upload: status 15 and -1.
    int id = Online(SimDevice(DevSimKind::Ipc, "127.0.0.23"));
    // At 8 << 20, which is 8388608 bytes, the upload is still running when the device goes offline
    // right after the first progress value.
    WriteAll(folder.File("big.bin"), Bytes(8 << 20, 'b'));
    ASSERT_EQ(ctrl.DevLinkUploadFile(id, 1, folder.File("big.bin").c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return ctrl.DevLinkUploadProgress(id) > 0; }));
    sim.SetOnline(devOf[id], false);
    ASSERT_TRUE(WaitFor([&] { return sink.HasStatus(id, DEVLINK_STATUS_UPLOAD_FAILED); }));
    EXPECT_EQ(ctrl.DevLinkUploadProgress(id), -1);
}

TEST_F(DevLinkTransfer, DownloadsWithProgressAndFailures)
{
    DevSimDeviceConfig c = SimDevice(DevSimKind::Ipc, "127.0.0.24");
    c.recordFileSize = 500000;
    int id = Online(c);
    // The configuration file.
    std::string local = folder.File("cam1.xml");
    // A path on the device: DOWNLOAD_DONE, the device's configuration as the local file, and
    // progress 100 afterwards.
    ASSERT_EQ(ctrl.DevLinkDownloadFile(id, 0, "/mnt/nand/config.xml", local.c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return sink.HasStatus(id, DEVLINK_STATUS_DOWNLOAD_DONE); }));
    EXPECT_EQ(ReadAll(local), sim.GetDevice(devOf[id]).configXml);
    EXPECT_EQ(ctrl.DevLinkDownloadProgress(id), 100);
    // A record file: progress texts as the record search page reads them, then the file.
    std::string rec = folder.File("rec.mp4");
    ASSERT_EQ(ctrl.DevLinkDownloadFile(id, 0, "/mnt/sd/record/ch1_0003.mp4", rec.c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return sink.Count(1, id) >= 4 && sink.Statuses(id).back() == DEVLINK_STATUS_DOWNLOAD_DONE; }));
    std::vector<std::string> texts;
    for (auto& e : sink.events)
        if (e.n == 1 && e.id == id && e.a == DEVLINK_STATUS_DOWNLOAD_PROGRESS)
            texts.push_back(e.text);
    ASSERT_GE(texts.size(), 3u);
    // The last progress text reports both start and filesize as 500000, the configured record
    // size. The rfind at position 0 checks that it begins with the RESPONSE_PARAM tag.
    EXPECT_NE(texts.back().find("<start>500000</start><filesize>500000</filesize>"), std::string::npos) << texts.back();
    EXPECT_EQ(texts.back().rfind("<RESPONSE_PARAM>", 0), 0u);
    struct stat sb{};
    ASSERT_EQ(stat(rec.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_size, 500000);
    EXPECT_NE(stat((rec + ".part").c_str(), &sb), 0);   // no partial file left

    // A path the device does not have: 17, -1, and no file.
    std::string none = folder.File("none.xml");
    // The call itself succeeds. The missing path shows up as DOWNLOAD_FAILED, progress -1 and no
    // local file.
    ASSERT_EQ(ctrl.DevLinkDownloadFile(id, 0, "/mnt/nand/missing.xml", none.c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return sink.Statuses(id).back() == DEVLINK_STATUS_DOWNLOAD_FAILED; }));
    EXPECT_EQ(ctrl.DevLinkDownloadProgress(id), -1);
    EXPECT_NE(stat(none.c_str(), &sb), 0);
    // A folder that does not exist yet is made for the file.
    const std::string made = folder.File("no/such/dir/x.xml");
    size_t statuses = sink.Statuses(id).size();
    ASSERT_EQ(ctrl.DevLinkDownloadFile(id, 0, "/mnt/nand/config.xml", made.c_str()), 0);
    // Waits for the first status after this request that is not a progress report.
    ASSERT_TRUE(WaitFor([&] {
        return sink.Statuses(id).size() > statuses && sink.Statuses(id).back() != DEVLINK_STATUS_DOWNLOAD_PROGRESS;
    }));
    EXPECT_EQ(sink.Statuses(id).back(), DEVLINK_STATUS_DOWNLOAD_DONE);
    EXPECT_EQ(ReadAll(made), sim.GetDevice(devOf[id]).configXml);
    // A folder that cannot be made (its parent is a file): failed at once.
    WriteAll(folder.File("plain"), "x");
    size_t failures = sink.Statuses(id).size();
    // The parent "plain" is a regular file, so no folder can be made there. The call still returns
    // 0 and the failure comes as a status.
    ASSERT_EQ(ctrl.DevLinkDownloadFile(id, 0, "/mnt/nand/config.xml", folder.File("plain/x.xml").c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return sink.Statuses(id).size() > failures; }));
    EXPECT_EQ(sink.Statuses(id).back(), DEVLINK_STATUS_DOWNLOAD_FAILED);
    // Stopped downloads report nothing more and leave no part file. The device keeps silent, so
    // that the stop comes before the download can end, however long this thread waits for a
    // processor between the two calls (a quick build on a busy machine got the whole file first).
    ASSERT_TRUE(sim.SetSilent(devOf[id], true));
    ASSERT_EQ(ctrl.DevLinkDownloadFile(id, 0, "/mnt/sd/record/ch1_0004.mp4", folder.File("stop.mp4").c_str()), 0);
    ctrl.DevLinkStopDownload(id);
    size_t n = sink.Statuses(id).size();
    // During a 300 ms pause after the stop, no DONE or FAILED may arrive, and neither the file nor
    // its part file may exist.
    WaitFor([] { return false; }, 300);
    for (size_t i = n; i < sink.Statuses(id).size(); ++i) {
        EXPECT_NE(sink.Statuses(id)[i], DEVLINK_STATUS_DOWNLOAD_DONE);
        EXPECT_NE(sink.Statuses(id)[i], DEVLINK_STATUS_DOWNLOAD_FAILED);
    }
    EXPECT_NE(stat(folder.File("stop.mp4").c_str(), &sb), 0);
    EXPECT_NE(stat(folder.File("stop.mp4.part").c_str(), &sb), 0);
}

TEST_F(DevLinkTransfer, CameraFileReplay)
{
    int id = Online(SimDevice(DevSimKind::Ipc, "127.0.0.25"));
    EXPECT_EQ(ctrl.DevLinkCheckReplay(id), 1);
    EXPECT_EQ(ctrl.DevLinkGetReplayStreamMode(id), DEVLINK_REPLAY_STREAM_MODE);
    ASSERT_EQ(ctrl.DevLinkReplayFile(id, "/mnt/sd/record/ch1_0001.mp4"), 0);
    ASSERT_TRUE(WaitFor([&] { return sink.Count(7, id) == 1; }));
    const RecordedEvent* param = sink.Last(6, id);
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->a, DEVLINK_MEDIA_FILE_REPLAY);
    EXPECT_NE(param->text.find("<VideoParam>SDI2N"), std::string::npos);   // Base64 of "H264"
    EXPECT_NE(param->text.find("<AudioParam>"), std::string::npos);
    EXPECT_NE(param->text.find("<VideoSeconds>0</VideoSeconds>"), std::string::npos);
    EXPECT_EQ(sink.Count(5, id), 10);
    const RecordedEvent* pkt = sink.Last(5, id);
    EXPECT_EQ(pkt->a, DEVLINK_MEDIA_REPLAY);
    ASSERT_GT(pkt->data.size(), 20u);
    EXPECT_EQ(pkt->data[14], 0);   // camera video
    // The tenth packet is stamped 9 × 40 = 360 ms, so the stamps run from 0 in 40 ms steps.
    EXPECT_DOUBLE_EQ(pkt->info.dTimeMs, 9 * 40.0);
    EXPECT_EQ(sink.Last(7, id)->a, DEVLINK_REPLAY_FILE_ENDED);
    // An empty path is refused with -1. For an unknown session, the replay check is 0 and the
    // stream mode is 0.
    EXPECT_EQ(ctrl.DevLinkReplayFile(id, ""), -1);
    EXPECT_EQ(ctrl.DevLinkCheckReplay(777), 0);
    EXPECT_EQ(ctrl.DevLinkGetReplayStreamMode(777), 0u);
}

TEST_F(DevLinkTransfer, NvrReplayAndDownloadByTimeExcludeEachOther)
{
    // With 1000 frames the time replay is still running when the download is tried.
    sim.SetReplayFrames(1000);
    int id = Online(SimDevice(DevSimKind::KmdNvr, "127.0.0.26"));
    ASSERT_EQ(ctrl.DevLinkReplayByTime(id, 2, "20261214083000"), 0);
    ASSERT_TRUE(WaitFor([&] { return sink.Count(5, id) >= 3; }));
    EXPECT_EQ(sink.Last(6, id)->a, DEVLINK_MEDIA_REPLAY);
    const RecordedEvent* pkt = sink.Last(5, id);
    EXPECT_EQ(pkt->data[14], 2);   // NVR video
    // Packet times are at least the requested start time of day: (8 × 3600 + 30 × 60) × 1000 =
    // 30600000 ms.
    EXPECT_GE(pkt->info.dTimeMs, (8 * 3600 + 30 * 60) * 1000.0);
    std::string mp4 = folder.File("20261214_083000-083100.mp4");
    // While a replay runs, a download by time is refused with BUSY_REPLAYING. While the download
    // runs, a replay is refused the other way and the replay check reads 0.
    EXPECT_EQ(ctrl.DevLinkDownloadByTime(id, 2, "20261214083000", "20261214083100", mp4.c_str()), DEVLINK_ERR_BUSY_REPLAYING);
    ctrl.DevLinkReplayControl(id, 2, 2, 0, nullptr);   // pause
    ctrl.DevLinkReplayControl(id, 2, 3, 0, nullptr);   // stop
    ASSERT_EQ(ctrl.DevLinkDownloadByTime(id, 2, "20261214083000", "20261214083100", mp4.c_str()), 0);
    EXPECT_EQ(ctrl.DevLinkReplayByTime(id, 2, "20261214083000"), DEVLINK_ERR_BUSY_DOWNLOADING);
    EXPECT_EQ(ctrl.DevLinkCheckReplay(id), 0);
    // Event 8's a field is the download percentage; its values must rise strictly until they reach
    // 100.
    ASSERT_TRUE(WaitFor([&] { return sink.Last(8, id) && sink.Last(8, id)->a == 100; }));
    std::vector<int> values;
    for (auto& e : sink.events)
        if (e.n == 8 && e.id == id)
            values.push_back(e.a);
    EXPECT_GE(values.size(), 2u);
    for (size_t i = 1; i < values.size(); ++i)
        EXPECT_GT(values[i], values[i - 1]);
    std::string file = ReadAll(mp4);
    // The simulator's file is a 24-byte head plus 60 blocks of 4096: 245784 bytes, with "ftyp" at
    // bytes 4 to 7.
    EXPECT_EQ(file.size(), 24u + 60u * 4096u);
    EXPECT_EQ(file.substr(4, 4), "ftyp");
    EXPECT_EQ(ctrl.DevLinkCheckReplay(id), 1);
    // A range the device refuses: -1 by event 8.
    ASSERT_EQ(ctrl.DevLinkDownloadByTime(id, 2, "20261214083100", "20261214083000", folder.File("bad.mp4").c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return sink.Last(8, id)->a == -1; }));
}

} // namespace
