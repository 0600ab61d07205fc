// Device replays on the record search page with devsim's own replay pictures, by the operator's
// road: a double click on a camera's file in the result list and on an NVR channel's row of the
// time bar. The players' pictures move and the time bar's cursor follows; a player that starts
// something new drops the old picture and time at once; a replay the device fails or that gets no
// data says so in the player.
#include "DeviceRecordsFixture.h"

#include "platform/Clock.h"

#include <QLabel>
#include <QTest>

namespace {

class DeviceReplayTest : public DeviceRecordsFixture {
protected:
    // A device that stops sending for a while stays logged in: only the replay starves.
    DevLinkTimings Timings() const override
    {
        DevLinkTimings t = FastTimings();
        t.nSilenceMs = 60000;
        return t;
    }

    // The camera's files listed on the page.
    CSearchRecDlg& SearchCamera(DevInfoRecord& cam)
    {
        CSearchRecDlg& p = FrontEndPage(cam, QTime(0, 0, 0), QTime(23, 59, 59));
        p.OnBnClickedBtnSearch();
        EXPECT_TRUE(WaitFor([&] { return p.m_ctrlList.rowCount() == 45; }, 10000));
        return p;
    }
    // An NVR channel on row 0 of the time bar, its day map in.
    CSearchRecDlg& NvrRow(DevInfoRecord* channel)
    {
        CSearchRecDlg& p = TimeView();
        p.SetSearchDevInfo(channel);
        EXPECT_TRUE(WaitFor([&] { return p.m_oPBStatus[0].day.HasRecords(); }, 10000));
        return p;
    }
    static void DoubleClickRow(CSearchRecDlg& p, int row)
    {
        // An operator's double click: a click, then the second click of the double click.
        p.m_ctrlList.scrollToItem(p.m_ctrlList.item(row, 0));
        const QPoint at = p.m_ctrlList.visualItemRect(p.m_ctrlList.item(row, 0)).center();
        QTest::mouseClick(p.m_ctrlList.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(p.m_ctrlList.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(p.m_ctrlList.viewport(), Qt::LeftButton, {}, at);
    }
    // A double click on a time-bar row at a second of the day (hour level); the second the bar
    // takes from that place.
    static int DoubleClickTimeBar(CSearchRecDlg& p, int row, int second)
    {
        const int W = p.m_pTimeBar->width() - 84;
        const int x = second * W / 86400 + 1;
        QTest::mouseDClick(p.m_pTimeBar, Qt::LeftButton, {}, QPoint(84 + x, 28 + 24 * row + 10));
        return x * 86400 / W;
    }

    static QImage Picture(CPlayBackAtl* pl) { return pl->findChild<QWidget*>("video")->grab().toImage(); }
    static bool IsBlack(const QImage& img)
    {
        for (int y = 0; y < img.height(); y += 2)
            for (int x = 0; x < img.width(); x += 2)
                if (qGray(img.pixel(x, y)) > 24)
                    return false;
        return true;
    }
    // The player shows a picture, and a little later another one.
    static bool PictureMoves(CPlayBackAtl* pl)
    {
        QImage first;
        if (!WaitFor([&] { return !IsBlack(first = Picture(pl)); }, 10000))
            return false;
        return WaitFor([&] { return Picture(pl) != first; }, 10000);
    }
    static QString TimeText(CPlayBackAtl* pl) { return pl->findChild<QLabel*>("time")->text(); }
};

} // namespace

TEST_F(DeviceReplayTest, ACameraFileDoubleClickedPlaysMovingPicturesWithProgressAndStatus)
{
    DevInfoRecord& cam = AddCamera("127.0.0.91", "cam-r");
    ASSERT_TRUE(WaitOnline(cam));
    CSearchRecDlg& p = SearchCamera(cam);
    DoubleClickRow(p, 3);
    ASSERT_EQ(p.m_map.count(cam.lDevLinkId), 1u);
    CPlayBackAtl* pl = p.Player(p.m_map.at(cam.lDevLinkId));
    ASSERT_TRUE(WaitFor([&] { return !sim.GetDevice(simIndex[0]).replayRequests.empty(); }, 5000));
    EXPECT_EQ(sim.GetDevice(simIndex[0]).replayRequests.back(), "file /mnt/sd/record/ch1_0003.mp4");
    EXPECT_TRUE(PictureMoves(pl)) << "the camera's file shows no moving picture";
    // The progress moves on in the player, and the row says which window plays it.
    EXPECT_TRUE(WaitFor([&] { return TimeText(pl).startsWith("00:01 / "); }, 10000)) << TimeText(pl).toStdString();
    EXPECT_TRUE(WaitFor([&] { return p.m_ctrlList.GetItemText(3, 3) == LoadStringW(497) + "1:" + LoadStringW(504); }, 5000))
        << p.m_ctrlList.GetItemText(3, 3).toStdString();
    EXPECT_TRUE(pl->StatusText().isEmpty());
}

TEST_F(DeviceReplayTest, AnNvrChannelDoubleClickedOnTheTimeBarPlaysMovingPicturesAndMovesTheCursor)
{
    std::vector<DevInfoRecord*> nvr = AddNvr("127.0.0.92", "NVR-R", 2);
    ASSERT_TRUE(WaitOnline(*nvr[0]));
    CSearchRecDlg& p = NvrRow(nvr[2]);
    const int start = DoubleClickTimeBar(p, 0, 9 * 3600 + 17 * 60);
    ASSERT_TRUE(WaitFor([&] { return p.m_oPBStatus[0].bInUse == 1; }, 5000));
    CPlayBackAtl* pl = p.Player(p.m_oPBStatus[0].nPlayer);
    ASSERT_NE(pl, nullptr);
    ASSERT_TRUE(WaitFor([&] { return !sim.GetDevice(simIndex[0]).replayRequests.empty(); }, 5000));
    char asked[32];
    std::snprintf(asked, sizeof asked, "time 2 %04d%02d%02d%02d%02d%02d", kY, kM, kD, start / 3600, start / 60 % 60, start % 60);
    EXPECT_EQ(sim.GetDevice(simIndex[0]).replayRequests.back(), asked);
    EXPECT_TRUE(PictureMoves(pl)) << "the NVR's channel shows no moving picture";
    // The cursor of the row stands at the start and moves on with the pictures.
    ASSERT_TRUE(WaitFor([&] { return p.m_pTimeBar->GetPlayPos(0) >= start; }, 10000)) << p.m_pTimeBar->GetPlayPos(0);
    const int first = p.m_pTimeBar->GetPlayPos(0);
    EXPECT_LT(first, start + 5);
    EXPECT_TRUE(WaitFor([&] { return p.m_pTimeBar->GetPlayPos(0) >= first + 2; }, 10000)) << p.m_pTimeBar->GetPlayPos(0);
    EXPECT_TRUE(pl->StatusText().isEmpty());
    // A seek on the playing row; the NVR's recording then runs out: the row and the player are
    // free again, and the next double click starts a new replay.
    sim.SetReplayFrames(25);
    DoubleClickTimeBar(p, 0, 11 * 3600);
    ASSERT_TRUE(WaitFor([&] { return !sim.GetDevice(simIndex[0]).replayControls.empty(); }, 5000));
    ASSERT_TRUE(WaitFor([&] { return p.m_oPBStatus[0].bInUse == 0; }, 10000));
    EXPECT_EQ(p.m_oPBStatus[0].nPlayer, -1);
    EXPECT_EQ(pl->PlayBackGetState(), 0);
    EXPECT_TRUE(pl->StatusText().isEmpty()) << "an end is no failure";
    sim.SetReplayFrames(100000);
    DoubleClickTimeBar(p, 0, 8 * 3600 + 30 * 60);
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(simIndex[0]).replayRequests.size() == 2; }, 5000));
    EXPECT_TRUE(PictureMoves(p.Player(p.m_oPBStatus[0].nPlayer)));
}

TEST_F(DeviceReplayTest, APlayerThatStartsAnNvrReplayDropsTheOldPictureAndTimeAtOnce)
{
    // Player 0 has played a file to its end: its last picture and time stay.
    QTemporaryDir dir;
    const std::string file = WriteRecordFile(dir.path().toStdString(), 50, 25);
    ASSERT_FALSE(file.empty());
    std::vector<DevInfoRecord*> nvr = AddNvr("127.0.0.93", "NVR-S", 2);
    ASSERT_TRUE(WaitOnline(*nvr[0]));
    CSearchRecDlg& p = NvrRow(nvr[1]);
    CPlayBackAtl* pl = p.Player(0);
    ASSERT_EQ(pl->PlayBackOpenFile(file.c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return pl->PlayBackGetState() == 0; }, 10000));
    ASSERT_FALSE(IsBlack(Picture(pl)));
    ASSERT_EQ(TimeText(pl), QStringLiteral("00:01 / 00:02"));
    // The NVR's channel starts in that player: at once nothing of the file is left.
    p.m_nSelPlayer = 0;
    p.OnTimeBarPlay(0, 9 * 3600);
    ASSERT_EQ(p.m_oPBStatus[0].nPlayer, 0);
    EXPECT_EQ(TimeText(pl), QStringLiteral("00:00 / 00:00"));
    EXPECT_TRUE(IsBlack(Picture(pl))) << "the file's last picture stays";
    EXPECT_EQ(pl->FilePath(), "");
    // Then the NVR's pictures play there.
    EXPECT_TRUE(PictureMoves(pl));
    EXPECT_TRUE(WaitFor([&] { return TimeText(pl).endsWith(" / 10:00"); }, 5000)) << TimeText(pl).toStdString();
}

TEST_F(DeviceReplayTest, FailedAndStarvedDeviceReplaysSayWhyInThePlayer)
{
    DevInfoRecord& cam = AddCamera("127.0.0.94", "cam-f");
    std::vector<DevInfoRecord*> nvr = AddNvr("127.0.0.95", "NVR-F", 2, 1);
    ASSERT_TRUE(WaitOnline(cam));
    ASSERT_TRUE(WaitOnline(*nvr[0]));
    CSearchRecDlg& p = SearchCamera(cam);
    p.m_nReplayStallMs = 600;
    const QString timeout = LoadStringW(490);
    const QString window1 = LoadStringW(497) + "1:";

    // A file the camera does not have: the camera ends the replay as failed; the player is free
    // again and says so.
    const int bogus = p.m_ctrlList.InsertRow(p.m_ctrlList.rowCount(), "/mnt/sd/record/ch1_9999.mp4");
    DoubleClickRow(p, bogus);
    ASSERT_EQ(p.m_map.count(cam.lDevLinkId), 1u);
    CPlayBackAtl* pl = p.Player(p.m_map.at(cam.lDevLinkId));
    ASSERT_TRUE(WaitFor([&] { return pl->StatusText() == LoadStringW(493); }, 5000)) << pl->StatusText().toStdString();
    EXPECT_EQ(pl->PlayBackGetState(), 0);
    EXPECT_EQ(p.m_map.count(cam.lDevLinkId), 0u);
    EXPECT_TRUE(env.Msg().isEmpty());

    // A file that plays, then the camera goes silent: after a while the player and the row say
    // the network timed out; when the pictures come again the text goes.
    DoubleClickRow(p, 0);
    ASSERT_EQ(p.Player(p.m_map.at(cam.lDevLinkId)), pl);
    EXPECT_TRUE(pl->StatusText().isEmpty()) << "a new replay clears the old text";
    ASSERT_TRUE(PictureMoves(pl));
    sim.SetSilent(simIndex[0], true);
    ASSERT_TRUE(WaitFor([&] { return pl->StatusText() == timeout; }, 5000)) << pl->StatusText().toStdString();
    EXPECT_TRUE(WaitFor([&] { return p.m_ctrlList.GetItemText(0, 3) == window1 + timeout; }, 5000))
        << p.m_ctrlList.GetItemText(0, 3).toStdString();
    EXPECT_NE(pl->PlayBackGetState(), 0) << "the replay waits for its device";
    sim.SetSilent(simIndex[0], false);
    ASSERT_TRUE(WaitFor([&] { return pl->StatusText().isEmpty(); }, 5000)) << pl->StatusText().toStdString();
    EXPECT_TRUE(PictureMoves(pl));
    EXPECT_TRUE(WaitFor([&] { return p.m_ctrlList.GetItemText(0, 3) == window1 + LoadStringW(504); }, 5000));
    // A pause is no starving: the watch looks at the paused player long after the time-out.
    pl->PlayerCommand(PBC_PAUSE, 0);
    sim.SetSilent(simIndex[0], true);
    const int k = p.m_map.at(cam.lDevLinkId);
    const uint64_t paused = Clock::NowMs();
    ASSERT_TRUE(WaitFor([&] { return p.m_nReplayDataMs[k] > paused + 2 * 600; }, 5000));
    EXPECT_TRUE(pl->StatusText().isEmpty());
    pl->PlayerCommand(PBC_STOP, 0);
    sim.SetSilent(simIndex[0], false);

    // A channel the NVR does not have: the row stays idle, the player free, and it says so.
    CSearchRecDlg& t = NvrRow(nvr[3]);
    t.m_nSelPlayer = 0;
    t.OnTimeBarPlay(0, 9 * 3600);
    CPlayBackAtl* p0 = t.Player(0);
    ASSERT_TRUE(WaitFor([&] { return p0->StatusText() == timeout; }, 5000)) << p0->StatusText().toStdString();
    EXPECT_EQ(t.m_oPBStatus[0].bInUse, 0);
    EXPECT_EQ(t.m_oPBStatus[0].nPlayer, -1);
    EXPECT_EQ(p0->PlayBackGetState(), 0);
    EXPECT_EQ(t.m_map.count(nvr[0]->lDevLinkId), 0u);
    // Its real channel then plays in the same player, and the text is gone.
    t.SetSearchDevInfo(nvr[1]);
    ASSERT_TRUE(WaitFor([&] { return t.m_oPBStatus[1].day.HasRecords(); }, 10000));
    t.OnTimeBarPlay(1, 9 * 3600);
    ASSERT_EQ(t.m_oPBStatus[1].nPlayer, 0);
    EXPECT_TRUE(p0->StatusText().isEmpty());
    EXPECT_TRUE(PictureMoves(p0));
}
