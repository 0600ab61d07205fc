// The record search page against simulated devices on loopback: a camera's file search page by
// page, answers the page must take apart, a search nobody answers, an NVR's day maps, playback by
// time of an NVR channel with real pictures (seek and the 600-second windows), a camera's file
// replay displaced by a second one, download chains and their stop, downloads by time and the
// refusals of a busy NVR.
#include "../relay/RelayCallLog.h"
#include "DeviceRecordsFixture.h"

#include "recording/RecordFolders.h"

#include <QTest>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

class DeviceRecordsTest : public DeviceRecordsFixture {
protected:
    std::vector<std::string> Aux(int i, const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& a : sim.GetDevice(i).auxReceived)
            if (a.compare(0, prefix.size(), prefix) == 0)
                out.push_back(a);
        return out;
    }
    static bool IsDecoding(CPlayBackAtl* p)
    {
        return WaitFor([&] { return p->Render()->GetStats(p->RenderId()).videoDecoded > 2; }, 10000);
    }
};

} // namespace

TEST_F(DeviceRecordsTest, ACameraIsAskedForEveryPageAndListsAllItsFiles)
{
    DevInfoRecord& cam = AddCamera("127.0.0.81", "cam-a");
    ASSERT_TRUE(WaitOnline(cam));
    CSearchRecDlg& p = FrontEndPage(cam);
    EXPECT_FALSE(p.m_btnViewTime.isEnabled()) << "the by-time view is for local records";
    EXPECT_EQ(p.m_cmbMedia.count(), 3);
    p.m_cmbType.setCurrentIndex(3);
    p.m_cmbMedia.setCurrentIndex(1);
    p.m_cmbStream.setCurrentIndex(2);
    p.m_editMaxSize.setText("1000");
    p.OnBnClickedBtnSearch();
    EXPECT_EQ(p.m_lblStatus.text(), LoadStringW(507));
    ASSERT_TRUE(WaitFor([&] { return p.m_ctrlList.rowCount() == 45; }, 10000));
    EXPECT_EQ(p.m_lblStatus.text(), QStringLiteral("Total: 45"));
    EXPECT_TRUE(p.m_btnDownload.isEnabled());
    EXPECT_EQ(p.m_ctrlList.GetItemText(44, 0), QStringLiteral("/mnt/sd/record/ch1_0044.mp4"));
    EXPECT_EQ(p.m_ctrlList.GetItemText(44, 1), QStringLiteral("200000"));
    const std::vector<std::string> asked = Aux(simIndex[0], "SYSTEM_CONTROL_MESSAGE|1021|");
    ASSERT_EQ(asked.size(), 3u);
    const std::string page0 = "SYSTEM_CONTROL_MESSAGE|1021|0|<REQUEST_PARAM\t\t\t\t     RecordMode=\"MOTION\"\t\t\t\t\t "
                              "StartTime=\"20240503 08:00:00\"\t\t\t\t\t EndTime=\"20240503 18:30:00\"\t\t\t\t\t "
                              "MediaType=\"AUDIOVIDEO\"\t\t\t\t\t StreamIndex=\"2\"\t\t\t\t\t MinSize=\"-1\"\t\t\t\t\t "
                              "MaxSize=\"1000\"\t\t\t\t\t Page=\"0\"\t\t            />";
    EXPECT_EQ(asked[0], page0);
    for (int i = 1; i < 3; ++i)
        EXPECT_NE(asked[static_cast<size_t>(i)].find("Page=\"" + std::to_string(i) + "\""), std::string::npos);
    // "All" sends no record mode and no stream; "Picture" turns the stream off.
    p.m_cmbType.setCurrentIndex(0);
    p.m_cmbStream.setCurrentIndex(0);
    p.m_cmbMedia.setCurrentIndex(2);
    p.OnCbnSelchangeComboMediaType();
    EXPECT_FALSE(p.m_cmbStream.isEnabled());
    EXPECT_EQ(p.RemoteSearchText(1).rfind("<REQUEST_PARAM\t\t\t\t     \t\t\t\t\t StartTime=\"20240503 08:00:00\"", 0), 0u);
    EXPECT_NE(p.RemoteSearchText(1).find("MediaType=\"PICTURE\"\t\t\t\t\t \t\t\t\t\t MinSize"), std::string::npos);
    // Back to local records: no download, the by-time view again, two media types.
    p.m_cmbSource.setCurrentIndex(0);
    p.OnCbnSelchangeComboRecSource();
    EXPECT_FALSE(p.m_btnDownload.isEnabled());
    EXPECT_TRUE(p.m_btnViewTime.isEnabled());
    EXPECT_EQ(p.m_cmbMedia.count(), 2);
    EXPECT_EQ(p.m_cmbMedia.currentIndex(), 0);
}

TEST_F(DeviceRecordsTest, AnswersAreTakenApartAsTheyCome)
{
    DevInfoRecord& cam = AddCamera("127.0.0.82", "cam-b");
    CSearchRecDlg& p = FrontEndPage(cam);
    // The same file twice gives one row; rows of two answers accumulate.
    const std::string twice = "<RESPONSE_PARAM FileCount=\"2\"><RECORD_FILE FilePath=\"/a/1.mp4\" FileLength=\"10\" />"
                              "<RECORD_FILE FilePath=\"/a/1.mp4\" FileLength=\"10\" /><RECORD_FILE FilePath=\"/a/2.mp4\" "
                              "FileLength=\"20\" /></RESPONSE_PARAM>";
    PostOwnAnswer(p, cam.lDevLinkId, twice);
    ASSERT_EQ(p.m_ctrlList.rowCount(), 2);
    EXPECT_EQ(p.m_lblStatus.text(), QStringLiteral("Total: 2"));
    // An answer no search waits for (another device's, a late one) changes nothing.
    PostAnswer(p, WM_IPC_RECFILE_RESPONSE, cam.lDevLinkId + 100,
               "<RESPONSE_PARAM FileCount=\"45\"><RECORD_FILE FilePath=\"/b/3.mp4\" FileLength=\"30\" /></RESPONSE_PARAM>");
    PostAnswer(p, WM_IPC_RECFILE_RESPONSE, cam.lDevLinkId,
               "<RESPONSE_PARAM FileCount=\"1\"><RECORD_FILE FilePath=\"/b/3.mp4\" FileLength=\"30\" /></RESPONSE_PARAM>");
    EXPECT_EQ(p.m_ctrlList.rowCount(), 2);
    EXPECT_EQ(p.m_bSearchPending, 0);
    // Nothing found; a refusal (the command channel's answer without text); text that is no XML.
    PostOwnAnswer(p, cam.lDevLinkId, "<RESPONSE_PARAM FileCount=\"0\" />");
    EXPECT_EQ(env.Msg(), LoadStringW(489));
    EXPECT_TRUE(p.m_lblStatus.text().isEmpty());
    env.HideMsg();
    auto refuse = [&] {
        SendOwnSearch(p, cam.lDevLinkId);
        PostMessage(p.GetSafeHwnd(), WM_IPC_RECFILE_RESPONSE, static_cast<WPARAM>(cam.lDevLinkId), 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(p.m_bSearchPending, 0);
        EXPECT_TRUE(p.m_lstDeviceSearch.empty());
    };
    // A later page refused: the rows of the earlier ones and their count stay.
    p.m_lblStatus.setText("Total: 2");
    refuse();
    EXPECT_EQ(p.m_ctrlList.rowCount(), 2);
    EXPECT_EQ(p.m_lblStatus.text(), QStringLiteral("Total: 2"));
    EXPECT_TRUE(env.Msg().isEmpty());
    // The first page refused: nothing found.
    p.m_ctrlList.setRowCount(0);
    p.m_lblStatus.setText("x");
    refuse();
    EXPECT_EQ(env.Msg(), LoadStringW(489));
    EXPECT_TRUE(p.m_lblStatus.text().isEmpty());
    env.HideMsg();
    p.m_lblStatus.setText("x");
    PostOwnAnswer(p, cam.lDevLinkId, "<RESPONSE_PARAM FileCount=\"1\"");
    EXPECT_TRUE(p.m_lblStatus.text().isEmpty());
    EXPECT_TRUE(env.Logged("CSearchRecDlg::OnSearchRemoteRecFileResponse():Parse remote rec file failed."));
    // Device text goes through the guard with the limits of outside input: an answer of more than
    // 1 MiB is refused before the parser sees it.
    const int rowsBefore = p.m_ctrlList.rowCount();
    PostOwnAnswer(p, cam.lDevLinkId,
                  "<RESPONSE_PARAM FileCount=\"1\"><RECORD_FILE FilePath=\"/b/big.mp4\" FileLength=\"1\" />" +
                      std::string(1100000, ' ') + "</RESPONSE_PARAM>");
    EXPECT_EQ(p.m_ctrlList.rowCount(), rowsBefore);
    EXPECT_TRUE(env.Logged("CSearchRecDlg::OnSearchRemoteRecFileResponse(): device answer refused, too large"));
    // A count longer than nine digits is read by its first nine.
    PostOwnAnswer(p, cam.lDevLinkId + 100,
                  "<RESPONSE_PARAM FileCount=\"0000000019999\"><RECORD_FILE FilePath=\"/b/4.mp4\" FileLength=\"1\" /></RESPONSE_PARAM>");
    EXPECT_EQ(p.m_nTotalCount, 1);
}

TEST_F(DeviceRecordsTest, ASearchWithNoAnswerEndsAsATimeOut)
{
    DevInfoRecord& cam = AddCamera("127.0.0.83", "cam-c");
    ASSERT_TRUE(WaitOnline(cam));
    sim.SetSilent(simIndex[0], true);
    CSearchRecDlg& p = FrontEndPage(cam);
    p.m_nSearchTimeoutMs = 400;
    p.OnBnClickedBtnSearch();
    EXPECT_EQ(p.m_lblStatus.text(), LoadStringW(507));
    ASSERT_TRUE(WaitFor([&] { return env.Msg() == LoadStringW(490); }, 5000));
    EXPECT_TRUE(p.m_lblStatus.text().isEmpty());
    EXPECT_EQ(p.m_bSearchPending, 0);
}

// A relay peer's search of the camera and the page's own search take turns on the camera's command
// channel, each answered by its own answer: the page's search waiting as well never takes the
// peer's answer for its own.
TEST_F(DeviceRecordsTest, APeersSearchAndThePagesOwnTakeTurnsOnTheCamerasChannel)
{
    DevInfoRecord& cam = AddCamera("127.0.0.91", "cam-h");
    ASSERT_TRUE(WaitOnline(cam));
    CSearchRecDlg& p = FrontEndPage(cam);
    RelayCallLog::Get().Clear();
    RelayCallLog::Install();
    XrSearchRequest req{};
    CopyText(req.szDevKey, "00-11-22-33-44-55:127.0.0.91");
    // The peer asks for the third page of the camera's files, then the operator searches.
    const std::string peerText = p.RemoteSearchText(2);
    const int id = cam.lDevLinkId;
    ASSERT_TRUE(p.AddRelaySearchRequest(&req, 77, id, [this, id, peerText] {
        return ctrl.WriteAUXStringEx(id, "SYSTEM_CONTROL_MESSAGE", 1021, 0, peerText.c_str()) == 0;
    }));
    p.OnBnClickedBtnSearch();
    ASSERT_TRUE(WaitFor([&] { return p.m_ctrlList.rowCount() == 45 && !p.m_bSearchPending; }, 10000));
    const std::vector<RelayCall> got = RelayCallLog::Get().Calls("RspReplaySearch");
    RelayCallLog::Uninstall();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].session, 77);
    EXPECT_EQ(got[0].result, 0);
    std::string third;
    for (int i = 40; i < 45; ++i)
        third += "/mnt/sd/record/ch1_00" + std::to_string(i) + ".mp4?200000|";
    EXPECT_EQ(got[0].text, third);
    for (int r = 0; r < 45; ++r) {
        char name[64];
        std::snprintf(name, sizeof name, "/mnt/sd/record/ch1_%04d.mp4", r);
        ASSERT_EQ(p.m_ctrlList.GetItemText(r, 0), QString::fromUtf8(name)) << r;
    }
    EXPECT_TRUE(p.m_lstDeviceSearch.empty());
}

TEST_F(DeviceRecordsTest, AnNvrDayMapReachesTheSlotOfItsChannel)
{
    std::vector<DevInfoRecord*> nvr = AddNvr("127.0.0.84", "NVR1", 4);
    ASSERT_TRUE(WaitOnline(*nvr[0]));
    CSearchRecDlg& p = TimeView();
    p.SetSearchDevInfo(nvr[1]);
    p.SetSearchDevInfo(nvr[3]);
    EXPECT_TRUE(p.m_btnDltStart.isEnabled());
    EXPECT_EQ(p.m_lblDltNameValue.text(), QStringLiteral("NVR1_Channel-3"));
    ASSERT_TRUE(WaitFor([&] { return Aux(simIndex[0], "NVR_REPLAY_MESSAGE|3001|").size() == 2; }, 5000));
    const std::vector<std::string> asked = Aux(simIndex[0], "NVR_REPLAY_MESSAGE|3001|");
    EXPECT_EQ(asked[1], "NVR_REPLAY_MESSAGE|3001|0|<REQUEST_PARAM\t\t\t\t\t  ChannelId=\"3\"\t\t\t\t\t  Time=\"20240503\"\t\t\t\t\t  />");
    // The simulated NVR records 08:00-12:00 with an alarm at 09:30-09:40.
    ASSERT_TRUE(WaitFor([&] { return p.m_oPBStatus[1].day.HasRecords(); }, 10000));
    const PlaybackSlot& ch3 = p.m_oPBStatus[1];
    EXPECT_EQ(ch3.day.szMinuteMap[8 * 60], 'A');
    EXPECT_EQ(ch3.day.szMinuteMap[9 * 60 + 35], 'B');
    EXPECT_EQ(ch3.day.szMinuteMap[12 * 60], 'C');
    EXPECT_STREQ(p.m_pTimeBar->Row(1)->szName, "Channel-3");
    EXPECT_EQ(p.m_pTimeBar->Row(1)->nDay, kD);
    // An answer for channel 3 changes that slot only.
    ASSERT_TRUE(WaitFor([&] { return p.m_oPBStatus[0].day.HasRecords(); }, 10000));
    PostAnswer(p, WM_NVR_RECFILE_RESPONSE, nvr[0]->lDevLinkId,
               "<RESPONSE_PARAM ChannelId=\"3\" Stream=\"" + std::string(1440, 'B') + "\" />");
    EXPECT_EQ(ch3.day.szMinuteMap[0], 'B');
    EXPECT_EQ(p.m_oPBStatus[0].day.szMinuteMap[0], 'C');
    EXPECT_EQ(p.m_oPBStatus[0].day.szMinuteMap[8 * 60], 'A');
    // Under a cloud login a slot shows the DevId, and the map still finds it by address.
    LoginType = 1;
    p.SetSearchDevInfo(nvr[2]);
    EXPECT_STREQ(p.m_oPBStatus[2].szName, "NVR1");
    ASSERT_TRUE(WaitFor([&] { return p.m_oPBStatus[2].day.HasRecords(); }, 10000));
    // The same channel again is refused under a cloud login.
    p.SetSearchDevInfo(nvr[2]);
    EXPECT_EQ(p.m_oPBStatus[3].nRow, -1);
    EXPECT_TRUE(env.Logged("SetSearchDevInfo: search record refused. the device in m_oPBStatus list."));
    EXPECT_NE(p.FindSlotNvr(p.m_oPBStatus[2]), nullptr);
}

TEST_F(DeviceRecordsTest, AnNvrChannelPlaysByTimeWithSeekAndTenMinuteWindows)
{
    QTemporaryDir dir;
    ASSERT_TRUE(UseRecordPictures(dir));
    std::vector<DevInfoRecord*> nvr = AddNvr("127.0.0.85", "NVR2", 2);
    ASSERT_TRUE(WaitOnline(*nvr[0]));
    CSearchRecDlg& p = TimeView();
    p.SetSearchDevInfo(nvr[2]);
    PlaybackSlot& slot = p.m_oPBStatus[0];
    ASSERT_TRUE(WaitFor([&] { return slot.day.HasRecords(); }, 10000));
    // A double click at 09:17:30 plays from there in the first free player.
    p.OnTimeBarPlay(0, 9 * 3600 + 17 * 60 + 30);
    ASSERT_EQ(slot.bInUse, 1);
    CPlayBackAtl* player = p.Player(slot.nPlayer);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(p.m_map.at(nvr[0]->lDevLinkId), slot.nPlayer);
    ASSERT_TRUE(WaitFor([&] { return !sim.GetDevice(simIndex[0]).replayRequests.empty(); }, 5000));
    EXPECT_EQ(sim.GetDevice(simIndex[0]).replayRequests.back(), "time 2 20240503091730");
    ASSERT_TRUE(IsDecoding(player)) << "pictures";
    EXPECT_EQ(slot.nBaseSecond, 9 * 3600 + 10 * 60);
    ASSERT_TRUE(WaitFor([&] { return p.m_pTimeBar->GetPlayPos(0) >= 9 * 3600 + 17 * 60 + 30; }, 5000));
    auto controls = [&] { return sim.GetDevice(simIndex[0]).replayControls; };
    // A seek of 120 s from the player: from the start of the cursor's ten minutes.
    player->PlayerCommand(PBC_SEEK, 120);
    ASSERT_TRUE(WaitFor([&] { return !controls().empty(); }, 5000));
    EXPECT_EQ(controls().back(), "2|9|120|20240503091200");
    EXPECT_EQ(slot.nBaseSecond, 9 * 3600 + 10 * 60);
    ASSERT_TRUE(WaitFor([&] { return p.m_pTimeBar->GetPlayPos(0) >= 9 * 3600 + 12 * 60 && p.m_pTimeBar->GetPlayPos(0) < 9 * 3600 + 13 * 60; }, 5000));
    // Next file: the next ten minutes; previous file: back again.
    player->PlayerCommand(PBC_NEXT_FILE, 0);
    ASSERT_TRUE(WaitFor([&] { return controls().size() == 2; }, 5000));
    EXPECT_EQ(controls().back(), "2|9|600|20240503092000");
    // Packets sent before the command may still move the window back until the new ones come.
    EXPECT_TRUE(WaitFor([&] { return slot.nBaseSecond == 9 * 3600 + 20 * 60; }, 5000)) << slot.nBaseSecond;
    ASSERT_TRUE(WaitFor([&] { return p.m_pTimeBar->GetPlayPos(0) >= 9 * 3600 + 20 * 60 && p.m_pTimeBar->GetPlayPos(0) < 9 * 3600 + 21 * 60; }, 5000));
    player->PlayerCommand(PBC_PREV_FILE, 0);
    ASSERT_TRUE(WaitFor([&] { return controls().size() == 3; }, 5000));
    EXPECT_EQ(controls().back(), "2|9|-600|20240503091000");
    EXPECT_TRUE(WaitFor([&] { return slot.nBaseSecond == 9 * 3600 + 10 * 60; }, 5000)) << slot.nBaseSecond;
    // A double click on the playing row seeks the NVR there.
    p.OnTimeBarPlay(0, 11 * 3600 + 5);
    ASSERT_TRUE(WaitFor([&] { return controls().size() == 4; }, 5000));
    EXPECT_EQ(controls().back(), "2|9|39605|20240503110005");
    EXPECT_TRUE(WaitFor([&] { return slot.nBaseSecond == 11 * 3600; }, 5000)) << slot.nBaseSecond;
    // Stop: the slot is free, the cursor at 0, the NVR told.
    player->PlayerCommand(PBC_STOP, 0);
    EXPECT_EQ(slot.bInUse, 0);
    EXPECT_EQ(slot.nPlayer, -1);
    EXPECT_EQ(p.m_pTimeBar->GetPlayPos(0), 0);
    ASSERT_TRUE(WaitFor([&] { return controls().size() == 5; }, 5000));
    EXPECT_EQ(controls().back(), "2|3|0|");
}

TEST_F(DeviceRecordsTest, OneNvrPlaysOneChannelAndBusyNvrsRefuse)
{
    std::vector<DevInfoRecord*> nvr = AddNvr("127.0.0.86", "NVR3", 2);
    ASSERT_TRUE(WaitOnline(*nvr[0]));
    CSearchRecDlg& p = TimeView();
    p.SetSearchDevInfo(nvr[1]);
    p.SetSearchDevInfo(nvr[2]);
    ASSERT_TRUE(WaitFor([&] { return p.m_oPBStatus[1].day.HasRecords(); }, 10000));
    p.OnTimeBarPlay(0, 8 * 3600);
    const int first = p.m_oPBStatus[0].nPlayer;
    ASSERT_GE(first, 0);
    // Channel 2 of the same NVR: channel 1's player closes and its row is idle again.
    p.OnTimeBarPlay(1, 8 * 3600);
    ASSERT_EQ(p.m_oPBStatus[1].bInUse, 1);
    EXPECT_NE(p.m_oPBStatus[1].nPlayer, first);
    EXPECT_EQ(p.m_oPBStatus[0].bInUse, 0);
    EXPECT_EQ(p.m_map.at(nvr[0]->lDevLinkId), p.m_oPBStatus[1].nPlayer);
    EXPECT_TRUE(env.Logged("OnNVRReplay: m_map erase player" + std::to_string(first + 1)));
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(simIndex[0]).replayRequests.size() == 2; }, 5000));
    // Replaying: a download by time is refused with 1480.
    p.m_tmDltStart.setTime(QTime(8, 0, 0));
    p.m_tmDltEnd.setTime(QTime(8, 0, 10));
    p.DownloadByTime();
    EXPECT_EQ(env.Msg(), LoadStringW(1480));
    env.HideMsg();
    // Stopped, the download by time runs; meanwhile a replay by time is refused with 1481 and
    // leaves no player to the NVR.
    p.Player(p.m_oPBStatus[1].nPlayer)->PlayerCommand(PBC_STOP, 0);
    p.m_tmDltStart.setTime(QTime(0, 0, 0));
    p.m_tmDltEnd.setTime(QTime(0, 20, 0));
    p.DownloadByTime();
    EXPECT_TRUE(env.Msg().isEmpty());
    p.OnTimeBarPlay(1, 9 * 3600);
    EXPECT_EQ(env.Msg(), LoadStringW(1481));
    EXPECT_EQ(p.m_map.count(nvr[0]->lDevLinkId), 0u);
    EXPECT_EQ(p.m_oPBStatus[1].bInUse, 0);
    env.HideMsg();
    const std::string file = env.Home().Path() + "Record/NVR3_Channel-2/Remotion/20240503_000000-002000.mp4";
    ASSERT_TRUE(WaitFor([&] { return p.m_lblDltProgress.text() == "100" && fs::exists(file); }, 20000))
        << "progress " << p.m_lblDltProgress.text().toStdString() << ", file " << fs::exists(file);
    EXPECT_EQ(fs::file_size(file), 24u + 1200u * 4096u);
    EXPECT_EQ(sim.GetDevice(simIndex[0]).downloadsByTime.back(), "2|20240503000000|20240503002000");
    // An end not after the start is refused.
    p.m_tmDltEnd.setTime(QTime(0, 0, 0));
    p.DownloadByTime();
    EXPECT_EQ(env.Msg(), LoadStringW(1479));
}

TEST_F(DeviceRecordsTest, ACameraFileReplayGivesWayToASecondOneOfTheSameCamera)
{
    QTemporaryDir dir;
    ASSERT_TRUE(UseRecordPictures(dir));
    DevInfoRecord& cam = AddCamera("127.0.0.87", "cam-d");
    ASSERT_TRUE(WaitOnline(cam));
    CSearchRecDlg& p = FrontEndPage(cam);
    p.OnBnClickedBtnSearch();
    ASSERT_TRUE(WaitFor([&] { return p.m_ctrlList.rowCount() == 45; }, 10000));
    p.m_ctrlList.selectRow(0);
    p.OnNMDblclkListRecord();
    ASSERT_EQ(p.m_map.at(cam.lDevLinkId), 0);
    ASSERT_TRUE(IsDecoding(p.Player(0))) << "pictures of the camera's file";
    // The second file of the same camera plays in the next player; the first player closes and
    // its late end changes nothing.
    p.m_ctrlList.selectRow(1);
    p.OnNMDblclkListRecord();
    ASSERT_EQ(p.m_map.at(cam.lDevLinkId), 1);
    EXPECT_EQ(p.m_bDisplaced, 1);
    EXPECT_EQ(p.Player(0)->PlayBackGetState(), 0);
    EXPECT_EQ(p.m_nPlayerRow[0], -1);
    p.OnDevReplayEnd(cam.lDevLinkId, DEVLINK_REPLAY_FILE_ENDED, 0);
    EXPECT_EQ(p.m_map.count(cam.lDevLinkId), 1u);
    ASSERT_TRUE(WaitFor([&] {
        const auto& r = sim.GetDevice(simIndex[0]).replayRequests;
        return r.size() == 2 && !sim.GetDevice(simIndex[0]).replayControls.empty();
    }, 5000));
    EXPECT_EQ(sim.GetDevice(simIndex[0]).replayRequests[1], "file /mnt/sd/record/ch1_0001.mp4");
    EXPECT_EQ(sim.GetDevice(simIndex[0]).replayControls[0], "0|7|0|");
    ASSERT_TRUE(IsDecoding(p.Player(1)));
    EXPECT_EQ(p.m_bDisplaced, 0);
    // A copy already downloaded plays from the disk.
    const std::string local = p.m_strDownloadFolder + "ch1_0002.mp4";
    fs::create_directories(p.m_strDownloadFolder);
    fs::copy_file(WriteRecordFile(dir.path().toStdString() + "/b", 30, 25), local);
    p.SetPlayerWndCount(4);
    p.m_nSelPlayer = 2;
    p.m_ctrlList.selectRow(2);
    p.OnNMDblclkListRecord();
    EXPECT_EQ(p.Player(2)->FilePath(), local);
    // A picture not yet downloaded: 493; downloaded: the desktop opens it and the main window goes down.
    const int row = p.m_ctrlList.InsertRow(p.m_ctrlList.rowCount(), "/mnt/sd/pic/door.jpg");
    p.m_ctrlList.selectRow(row);
    p.Player(3)->PlayBackClose();
    p.OnNMDblclkListRecord();
    EXPECT_EQ(env.Msg(), LoadStringW(493));
    env.HideMsg();
    std::string opened;
    int minimised = 0;
    const auto oldOpen = CSearchRecDlg::s_fnOpenFile;
    CSearchRecDlg::s_fnOpenFile = [&](const std::string& path) {
        opened = path;
        return true;
    };
    GetPlaybackHooks().MinimizeMainWnd = [&] { ++minimised; };
    WriteAll(p.m_strDownloadFolder + "door.jpg", "jpeg");
    p.OnNMDblclkListRecord();
    CSearchRecDlg::s_fnOpenFile = oldOpen;
    EXPECT_EQ(opened, p.m_strDownloadFolder + "door.jpg");
    EXPECT_EQ(minimised, 1);
    // The camera's replay ends by itself: its player closes and forgets the camera.
    sim.SetReplayFrames(10);
    p.Player(1)->PlayBackClose();
    p.m_nSelPlayer = 1;
    p.m_ctrlList.selectRow(3);
    p.OnNMDblclkListRecord();
    ASSERT_TRUE(WaitFor([&] { return p.m_map.count(cam.lDevLinkId) == 0; }, 10000));
    EXPECT_EQ(p.Player(1)->PlayBackGetState(), 0);
}

TEST_F(DeviceRecordsTest, DownloadChainsRunRowByRowAndStop)
{
    DevInfoRecord& cam = AddCamera("127.0.0.88", "cam-e");
    ASSERT_TRUE(WaitOnline(cam));
    CSearchRecDlg& p = FrontEndPage(cam);
    p.OnBnClickedBtnSearch();
    ASSERT_TRUE(WaitFor([&] { return p.m_ctrlList.rowCount() == 45; }, 10000));
    auto status = [&](int row) { return p.m_ctrlList.GetItemText(row, 2); };
    // Two ticked rows: one after the other, then idle with the last row's status kept.
    p.m_ctrlList.SetRowCheck(0, 1);
    p.m_ctrlList.SetRowCheck(2, 1);
    p.OnBnClickedBtnDownload();
    EXPECT_EQ(p.m_bDownload, 1);
    EXPECT_FALSE(p.m_btnQuery.isEnabled());
    EXPECT_EQ(p.m_ctrlList.GetCheckboxStyle(), CReportCtrl::RC_CHKBOX_READONLY);
    EXPECT_EQ(p.m_btnDownload.GetCaption(), LoadStringW(464));
    // A device chosen meanwhile is refused.
    DevInfoRecord other = cam;
    CopyText(other.DevName, "other");
    p.SetSearchDevInfo(&other);
    EXPECT_STREQ(p.m_DevInfo.DevName, "cam-e");
    ASSERT_TRUE(WaitFor([&] { return p.m_bDownload == 0; }, 10000));
    EXPECT_EQ(status(0), LoadStringW(494));
    EXPECT_EQ(status(2), LoadStringW(494));
    EXPECT_EQ(status(1), QString());
    EXPECT_TRUE(p.m_btnQuery.isEnabled());
    EXPECT_EQ(p.m_ctrlList.GetCheckboxStyle(), CReportCtrl::RC_CHKBOX_NORMAL);
    EXPECT_EQ(p.m_btnDownload.GetCaption(), LoadStringW(465));
    for (const char* name : {"ch1_0000.mp4", "ch1_0002.mp4"})
        EXPECT_EQ(fs::file_size(p.m_strDownloadFolder + name), 200000u) << name;
    EXPECT_FALSE(fs::exists(p.m_strDownloadFolder + "ch1_0001.mp4"));
    // A row the device does not have fails and the chain goes on to the next.
    for (int r : {0, 2})
        p.m_ctrlList.SetRowCheck(r, 0);
    const int bogus = p.m_ctrlList.InsertRow(4, "/mnt/sd/record/ch1_9999.mp4");
    p.m_ctrlList.SetRowCheck(bogus, 1);
    p.m_ctrlList.SetRowCheck(6, 1);
    p.OnBnClickedBtnDownload();
    ASSERT_TRUE(WaitFor([&] { return p.m_bDownload == 0; }, 10000));
    EXPECT_EQ(status(bogus), LoadStringW(506));
    EXPECT_EQ(status(6), LoadStringW(494));
    // A stop in the middle: the row says so and the page is idle.
    p.m_ctrlList.SetRowCheck(bogus, 0);
    p.m_ctrlList.SetRowCheck(6, 0);
    p.m_ctrlList.SetRowCheck(8, 1);
    p.m_ctrlList.SetRowCheck(9, 1);
    p.OnBnClickedBtnDownload();
    ASSERT_EQ(p.m_bDownload, 1);
    p.OnBnClickedBtnDownload();
    EXPECT_EQ(p.m_bDownload, 0);
    EXPECT_EQ(status(8), LoadStringW(464));
    EXPECT_TRUE(p.m_btnQuery.isEnabled());
    // Rows that cannot start (the device is away) fail at once, and the page stays idle.
    sim.SetOnline(simIndex[0], false);
    ASSERT_TRUE(WaitFor([&] { return ctrl.GetSessionState(cam.lDevLinkId) == 0; }, 10000));
    p.OnBnClickedBtnDownload();
    EXPECT_EQ(p.m_bDownload, 0);
    EXPECT_EQ(status(8), LoadStringW(506));
    EXPECT_EQ(status(9), LoadStringW(506));
}

TEST_F(DeviceRecordsTest, PathsOfADeviceAnswerNeverLeaveTheDownloadFolder)
{
    DevInfoRecord& cam = AddCamera("127.0.0.89", "cam-f");
    ASSERT_TRUE(WaitOnline(cam));
    CSearchRecDlg& p = FrontEndPage(cam);
    PostOwnAnswer(p, cam.lDevLinkId,
                  "<RESPONSE_PARAM FileCount=\"3\"><RECORD_FILE FilePath=\"/mnt/sd/../../../escape.avi\" FileLength=\"1\" />"
                  "<RECORD_FILE FilePath=\"/mnt/sd/record/..\" FileLength=\"1\" />"
                  "<RECORD_FILE FilePath=\"/mnt/sd/record/ch1_0001.mp4\" FileLength=\"1\" /></RESPONSE_PARAM>");
    ASSERT_EQ(p.m_ctrlList.rowCount(), 3);
    const std::string folder = p.m_strDownloadFolder;
    // Whatever a device calls its file, the copy is named by the last part of that path.
    struct Case {
        const char* remote;
        const char* local;
    } cases[] = {
        {"../../x/.bashrc", ".bashrc"},
        {"..", "_"},
        {"x\\..\\..\\evil.avi", "evil.avi"},
        {"relative.avi", "relative.avi"},
        {"/mnt/sd/record/", "_"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(p.LocalPathOfRow(c.remote), folder + c.local) << c.remote;
    for (int r = 0; r < 3; ++r) {
        const std::string local = p.LocalPathOfRow(p.m_ctrlList.GetItemText(r, 0).toStdString());
        EXPECT_EQ(local.compare(0, folder.size(), folder), 0) << local;
        EXPECT_EQ(local.find('/', folder.size()), std::string::npos) << local;
        p.m_ctrlList.SetRowCheck(r, 1);
    }
    p.OnBnClickedBtnDownload();
    ASSERT_TRUE(WaitFor([&] { return p.m_bDownload == 0; }, 10000));
    EXPECT_EQ(p.m_ctrlList.GetItemText(0, 2), LoadStringW(506));
    EXPECT_EQ(p.m_ctrlList.GetItemText(2, 2), LoadStringW(494));
    EXPECT_TRUE(fs::exists(folder + "ch1_0001.mp4"));
    // Nothing was written above the folder.
    for (const std::string& outside : {folder + "../escape.avi", folder + "../../escape.avi", env.Home().Path() + "escape.avi"})
        EXPECT_FALSE(fs::exists(outside)) << outside;
    std::vector<std::string> inside;
    for (const auto& e : fs::directory_iterator(folder))
        inside.push_back(e.path().filename().string());
    EXPECT_EQ(inside, std::vector<std::string>{"ch1_0001.mp4"});
}

// A device's row names the device's file even without a leading '/': a double click asks the
// camera for it and never opens a file of this machine by that name.
TEST_F(DeviceRecordsTest, ADeviceRowIsNeverOpenedAsALocalFile)
{
    DevInfoRecord& cam = AddCamera("127.0.0.90", "cam-g");
    ASSERT_TRUE(WaitOnline(cam));
    CSearchRecDlg& p = FrontEndPage(cam);
    const std::string name = "device-row-" + std::to_string(getpid()) + ".avi";
    QTemporaryDir dir;
    // Where the old road would have found it: the working folder.
    WriteAll((fs::current_path() / name).string(), ReadAll(WriteRecordFile(dir.path().toStdString(), 10, 25)));
    PostOwnAnswer(p, cam.lDevLinkId,
                  "<RESPONSE_PARAM FileCount=\"1\"><RECORD_FILE FilePath=\"" + name + "\" FileLength=\"1\" /></RESPONSE_PARAM>");
    ASSERT_EQ(p.m_ctrlList.rowCount(), 1);
    p.m_ctrlList.selectRow(0);
    p.OnNMDblclkListRecord();
    fs::remove(name);
    for (int k = 0; k < 4; ++k)
        EXPECT_NE(p.Player(k)->FilePath(), name) << "player " << k;
    ASSERT_TRUE(WaitFor([&] { return !sim.GetDevice(simIndex[0]).replayRequests.empty(); }, 5000));
    EXPECT_EQ(sim.GetDevice(simIndex[0]).replayRequests[0], "file " + name);
}

// A device that reports 999,999,999 files is asked for the pages one search shows and no more;
// the operator learns that the list is cut.
TEST_F(DeviceRecordsTest, AHugeFileCountAsksABoundedNumberOfPages)
{
    DevInfoRecord& cam = AddCamera("127.0.0.90", "cam-g", 999999999);
    ASSERT_TRUE(WaitOnline(cam));
    CSearchRecDlg& p = FrontEndPage(cam);
    p.OnBnClickedBtnSearch();
    ASSERT_TRUE(WaitFor([&] { return env.Msg() == LoadStringW(60041).arg(999999999).arg(CSearchRecDlg::kMaxDeviceRows); },
                        120000))
        << Aux(simIndex[0], "SYSTEM_CONTROL_MESSAGE|1021|").size() << " pages asked";
    EXPECT_EQ(p.m_bSearchPending, 0) << "no page after the last one";
    EXPECT_EQ(Aux(simIndex[0], "SYSTEM_CONTROL_MESSAGE|1021|").size(), static_cast<size_t>(CSearchRecDlg::kMaxDevicePages));
    EXPECT_EQ(p.m_ctrlList.rowCount(), CSearchRecDlg::kMaxDeviceRows);
    EXPECT_EQ(p.m_ctrlList.GetItemText(CSearchRecDlg::kMaxDeviceRows - 1, 0),
              QString::asprintf("/mnt/sd/record/ch1_%04d.mp4", CSearchRecDlg::kMaxDeviceRows - 1));
    EXPECT_TRUE(env.Logged("the device reports 999999999 files"));
}

namespace {

// A recorder that takes its time over each record search and answers them in order, on the
// program's clock, which the test moves on by hand: the searches of relay peers and of the page
// share its command channel.
class SlowRecorderTest : public DeviceRecordsTest {
protected:
    // The clock stands still between the test's steps: no heartbeat falls due and no silence
    // counts against the channel.
    DevLinkTimings Timings() const override
    {
        DevLinkTimings t = FastTimings();
        t.nHeartbeatMs = 3600000;
        t.nSilenceMs = 7200000;
        return t;
    }
    void SetUp() override
    {
        Clock::SetManual(true);
        DeviceRecordsTest::SetUp();
        RelayCallLog::Get().Clear();
        RelayCallLog::Install();
    }
    void TearDown() override
    {
        RelayCallLog::Uninstall();
        DeviceRecordsTest::TearDown();
        Clock::SetManual(false);
    }
    // A relay peer's search (session) of one page of the camera's files, sent as the main window
    // sends it.
    bool PeerSearch(CSearchRecDlg& p, const DevInfoRecord& cam, int session, int page)
    {
        XrSearchRequest req{};
        CopyText(req.szDevKey, std::string("00-11-22-33-44-55:") + cam.IPAddr);
        const std::string text = p.RemoteSearchText(page);
        const int id = cam.lDevLinkId;
        return p.AddRelaySearchRequest(&req, session, id, [this, id, text] {
            return ctrl.WriteAUXStringEx(id, "SYSTEM_CONTROL_MESSAGE", 1021, 0, text.c_str()) == 0;
        });
    }
    // Moves the clock on in steps of `stepMs` until `ms` have passed; the device's answers due
    // meanwhile reach the page before the next step when `arrived` says what to wait for.
    void Pass(uint64_t ms, const std::function<bool()>& arrived = nullptr, uint64_t stepMs = 500)
    {
        for (uint64_t done = 0; done < ms; done += stepMs) {
            Clock::Advance(std::min(stepMs, ms - done));
            QCoreApplication::processEvents();
        }
        if (arrived) {
            ASSERT_TRUE(WaitFor(arrived, 20000));
        }
    }
    // The device has been asked for `n` record searches (the clock moves on only once it has one
    // it is asked for, so that its time over it counts from the step the test means).
    bool DeviceGot(size_t n)
    {
        return WaitFor([&] { return Aux(simIndex[0], "SYSTEM_CONTROL_MESSAGE|1021|").size() == n; }, 20000);
    }
    static std::vector<RelayCall> PeerAnswers() { return RelayCallLog::Get().Calls("RspReplaySearch"); }
    // The text of the answer to a search of page `page` of a camera with 45 files.
    static std::string PageText(int page)
    {
        std::string t;
        for (int i = page * 20; i < 45 && i < page * 20 + 20; ++i)
            t += QString::asprintf("/mnt/sd/record/ch1_%04d.mp4?200000|", i).toStdString();
        return t;
    }
};

} // namespace

// Three searches queued at once on a recorder that takes 12 s over each: each search's 30 s count
// from its sending, so the third, sent after 24 s in the queue, still gets its answer, and each
// gets the rows of its own page.
TEST_F(SlowRecorderTest, SearchesQueuedTogetherEachGetTheirOwnAnswer)
{
    DevInfoRecord& cam = AddCamera("127.0.0.92", "slow-a", 45, 12000);
    ASSERT_TRUE(WaitOnline(cam));
    CSearchRecDlg& p = FrontEndPage(cam);
    for (int page = 0; page < 3; ++page)
        ASSERT_TRUE(PeerSearch(p, cam, 70 + page, page));
    for (size_t answered = 1; answered <= 3; ++answered) {
        ASSERT_TRUE(DeviceGot(answered));
        Pass(11500);
        EXPECT_EQ(PeerAnswers().size(), answered - 1) << "the device answers after 12 s";
        Pass(500, [&] { return PeerAnswers().size() == answered; });
    }
    const std::vector<RelayCall> got = PeerAnswers();
    ASSERT_EQ(got.size(), 3u);
    for (int page = 0; page < 3; ++page) {
        EXPECT_EQ(got[static_cast<size_t>(page)].session, 70 + page);
        EXPECT_EQ(got[static_cast<size_t>(page)].result, 0) << page;
        EXPECT_EQ(got[static_cast<size_t>(page)].text, PageText(page)) << page;
    }
    EXPECT_EQ(Aux(simIndex[0], "SYSTEM_CONTROL_MESSAGE|1021|").size(), 3u);
    EXPECT_TRUE(p.m_lstDeviceSearch.empty());
}

// A peer's search is answered 35 s late, after it failed; the operator searched meanwhile. The
// late answer is the device's answer to the peer's search, not to the operator's: it is dropped,
// and the operator's search goes only then and fills the page with its own rows.
TEST_F(SlowRecorderTest, ALateAnswerNeverFillsTheNextSearch)
{
    DevInfoRecord& cam = AddCamera("127.0.0.93", "slow-b", 45, 35000);
    ASSERT_TRUE(WaitOnline(cam));
    CSearchRecDlg& p = FrontEndPage(cam);
    ASSERT_TRUE(PeerSearch(p, cam, 77, 2));
    ASSERT_TRUE(DeviceGot(1));
    Pass(30500, [&] { return PeerAnswers().size() == 1; });
    EXPECT_EQ(PeerAnswers()[0].session, 77);
    EXPECT_EQ(PeerAnswers()[0].result, 1) << "no answer in 30 s";
    // From now on the device answers a search in a second; the operator searches.
    sim.SetSearchAnswerMs(simIndex[0], 1000);
    p.OnBnClickedBtnSearch();
    EXPECT_EQ(p.m_bSearchPending, 1);
    Pass(3000);
    EXPECT_EQ(Aux(simIndex[0], "SYSTEM_CONTROL_MESSAGE|1021|").size(), 1u)
        << "the operator's search waits for the answer the device still owes";
    EXPECT_EQ(p.m_ctrlList.rowCount(), 0);
    // 35 s: the late answer comes and goes nowhere; the operator's search is sent, and its pages.
    Pass(1500);
    ASSERT_TRUE(DeviceGot(2));
    EXPECT_EQ(p.m_ctrlList.rowCount(), 0);
    size_t asked = 2;
    for (int rows : {20, 40, 45}) {
        Pass(1000, [&] { return p.m_ctrlList.rowCount() == rows; });
        if (rows < 45) {
            ASSERT_TRUE(DeviceGot(++asked)) << "the next page";
        }
    }
    EXPECT_EQ(p.m_bSearchPending, 0);
    for (int r = 0; r < 45; ++r)
        ASSERT_EQ(p.m_ctrlList.GetItemText(r, 0), QString::asprintf("/mnt/sd/record/ch1_%04d.mp4", r)) << r;
    EXPECT_EQ(PeerAnswers().size(), 1u) << "the peer got its failure and nothing else";
    EXPECT_TRUE(env.Logged("to a record search that ran out of time: dropped"));
}

// A device that never answers: its search is sent, and 25 s later relay peers ask every half
// second for 10 s. The watch still beats every second however often searches are queued, so the
// sent search fails 30 s after its sending; those waiting fail after 30 s in the queue, and once
// nobody asks the channel empties. Every search gets exactly one answer, its failure.
TEST_F(SlowRecorderTest, SearchesQueuedEveryHalfSecondStillFailInTime)
{
    DevInfoRecord& cam = AddCamera("127.0.0.94", "slow-c", 45, 24 * 3600 * 1000);
    ASSERT_TRUE(WaitOnline(cam));
    CSearchRecDlg& p = FrontEndPage(cam);
    const uint64_t t0 = Clock::NowMs();
    ASSERT_TRUE(PeerSearch(p, cam, 100, 0));
    ASSERT_TRUE(DeviceGot(1));
    Pass(25000);
    int asked = 1;
    uint64_t firstFailedAt = 0;
    for (int i = 0; i < 20; ++i) {
        PeerSearch(p, cam, 100 + asked++, 0);
        Pass(500);
        for (const RelayCall& a : PeerAnswers())
            if (a.session == 100 && firstFailedAt == 0)
                firstFailedAt = Clock::NowMs() - t0;
    }
    EXPECT_GE(firstFailedAt, CSearchRecDlg::kDeviceSearchWaitMs);
    EXPECT_LE(firstFailedAt, CSearchRecDlg::kDeviceSearchWaitMs + 1000) << "0: not while searches were being queued";
    Pass(200000, nullptr, 1000);
    EXPECT_TRUE(p.m_lstDeviceSearch.empty());
    std::map<int, int> answers;
    for (const RelayCall& a : PeerAnswers()) {
        ++answers[a.session];
        EXPECT_EQ(a.result, 1) << a.session;
    }
    EXPECT_EQ(answers.size(), static_cast<size_t>(asked));
    for (const auto& [session, n] : answers)
        EXPECT_EQ(n, 1) << session;
    EXPECT_TRUE(DeviceGot(2)) << "a minute after the first was sent, the channel took the oldest search still waiting";
}
