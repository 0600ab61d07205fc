// Cameras beyond the small H.264 ones, through the stream object as a video window uses it, from a
// real RTSP server: key frames larger than 1 MiB (a 4K or 8 MP camera's) and an H.265 camera are
// shown, recorded and played back; a full disk ends a recording while the picture goes on.
#include "MediaTestSupport.h"
#include "RtspPeerProcess.h"
#include "SmallDisk.h"
#include "components/replaypanel/ReplayPanelCtrl.h"
#include "components/streamfetch/StreamMedia.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoSurfaceOwner.h"
#include "relay/AviFileReader.h"
#include "support/TestSupport.h"

#include <QDir>
#include <cstring>
#include <gtest/gtest.h>

namespace {

class Window : public QWidget, public IVideoSurfaceOwner {
public:
    Window()
    {
        resize(320, 180);
        surface = new QWidget(this);
        surface->setGeometry(0, 0, 320, 180);
        show();
    }
    int ForgetWatch() override { return 0; }
    bool IsAlarmWnd() const override { return false; }
    bool IsMapWnd() const override { return false; }
    QWidget* surface;
};

std::vector<std::string> Avi(const std::string& folder)
{
    std::vector<std::string> out;
    for (auto& s : QDir(QString::fromStdString(folder)).entryList({"*.avi"}, QDir::Files, QDir::Name))
        out.push_back(folder + "/" + s.toStdString());
    return out;
}

std::string Probe(const std::string& path, const std::string& entries)
{
    ChildResult r = RunChild("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                                  "stream=" + entries, "-of", "csv=p=0", path});
    return r.exitCode == 0 ? r.output.substr(0, r.output.find_first_of("\r\n")) : "error: " + r.output;
}

bool Lit(QWidget* w)
{
    QImage img = w->grab().toImage();
    int lit = 0, n = 0;
    for (int y = 0; y < img.height(); y += 6)
        for (int x = 0; x < img.width(); x += 6, ++n)
            lit += qGray(img.pixel(x, y)) > 24;
    return lit > n / 2;
}

// What the record reader finds in a file: its video chunks, their sizes and key flags.
struct ReadBack {
    int opened = 0;
    int last = 0;                  // the result that ended reading
    std::vector<int> sizes;
    std::vector<int> keys;         // indexes of the key frames
    bool keysCarrySets = true;     // every key frame has its parameter sets in front
    VideoParamRecord video{};
};

ReadBack Read(const std::string& path)
{
    ReadBack out;
    CAviFileReader r;
    out.opened = r.Open(path.c_str());
    if (!out.opened)
        return out;
    r.GetMediaInfo(nullptr, &out.video, nullptr);
    bool hevc = std::strcmp(out.video.szCodec, "H265") == 0;
    std::vector<unsigned char> buf(CAviFileReader::kMaxFrameSize);
    int video = 0, key = 0;
    while ((out.last = r.ReadFrame(buf.data(), &video, &key)) > 0) {
        if (!video)
            continue;
        if (key) {
            out.keys.push_back(int(out.sizes.size()));
            out.keysCarrySets = out.keysCarrySets && CStreamMedia::HasParameterSets(buf.data(), size_t(out.last), hevc);
        }
        out.sizes.push_back(out.last);
    }
    return out;
}

class Events : public ICaptureWriterEvents {
public:
    int OnFileStarted(int, const char*) override { return 0; }
    int OnFileEnded(int, const char*) override { return 0; }
    int OnWriteError(int id, const char*) override
    {
        errors.push_back(id);
        return 0;
    }
    std::vector<int> errors;
};

class PlayerEvents : public IReplayPanelEvents {
public:
    int OnPlayerMouse(int, int, int, int) override { return 0; }
    int OnPlayerStatus(int, int type, const char*) override
    {
        ended += type == 24;
        return 0;
    }
    int OnPlayerPicture(int, int w, int h, int) override
    {
        width = w;
        height = h;
        return 0;
    }
    int OnPlayerCommand(int, int, int) override { return 0; }
    int ended = 0, width = 0, height = 0;
};

class RtspEventsMedia : public ::testing::Test {
protected:
    void Start(const std::vector<std::string>& streams)
    {
        std::vector<std::string> args;
        for (const auto& s : streams) {
            args.push_back("--stream");
            args.push_back(s);
        }
        ASSERT_TRUE(peer.Start(0, args));
        // A pull counts as lost after 30 s without media, never for a busy machine's pause (a
        // reconnect would start a second record file).
        sf.SetTimeouts(30000, 200);
        ev = std::make_unique<CRtspEvents>(nullptr, &sf);
        sf.Advise(ev.get());
    }
    void TearDown() override
    {
        if (ev) {
            sf.Unadvise(ev.get());
            ev->StopAllThread();
            ev->CloseAllDecoder();
            ev.reset();
        }
    }
    // What a video window does to open a stream in its surface (sub stream, over TCP).
    void Open(const char* path)
    {
        int id = sf.StreamFetchAddStream(peer.Url(path).c_str(), "", "", 1);
        ASSERT_GT(id, 0);
        ev->SetMediaRenderMod(wnd.surface, 1);
        ev->SetStreamInfo(id, 0, 0, 0);
    }
    int64_t Shown() { return ev->m_pMediaRender ? ev->m_pMediaRender->GetStats(ev->m_nRenderId).picturesShown : 0; }
    // Records manually for `ms`; the one file written.
    // A manual recording while `frames` more pictures reach the stream (and its recorder),
    // however slowly a busy machine brings them; its file.
    std::string Record(const std::string& folder, int frames)
    {
        const auto given = [&] { return ev->m_pMediaRender ? ev->m_pMediaRender->GetStats(ev->m_nRenderId).videoIn : 0; };
        int fid = ev->StartManualRecord(folder.c_str());
        EXPECT_GT(fid, 0);
        const int64_t from = given();
        EXPECT_TRUE(WaitUntil([&] { return given() >= from + frames; }, 60000)) << "the pictures stopped";
        ev->StopManualRecord();
        auto files = Avi(folder);
        EXPECT_EQ(files.size(), 1u) << folder;
        return files.empty() ? std::string() : files[0];
    }
    // Plays a record file in the record player to its end; the pictures it decoded.
    int64_t PlayBack(const std::string& path, PlayerEvents& events)
    {
        QWidget top;
        top.resize(400, 330);
        top.show();
        CReplayPanelCtrl player(&top, 10000);
        player.setGeometry(0, 0, 400, 330);
        player.Advise(&events);
        EXPECT_EQ(player.PlayBackSetMode(kPlayModeFile, 0), 0);
        EXPECT_EQ(player.PlayBackSetMode(kPlayModeFileKind, 0), 0);
        EXPECT_EQ(player.PlayBackOpenFile(path.c_str()), 0);
        EXPECT_TRUE(WaitUntil([&] { return events.ended > 0; }, 30000)) << "the file did not play to its end";
        int64_t fed = player.GetStats().videoFed;
        WaitUntil([&] { return player.Render()->GetStats(player.RenderId()).videoDecoded >= fed; }, 5000);
        int64_t decoded = player.Render()->GetStats(player.RenderId()).videoDecoded;
        player.Advise(nullptr);
        return decoded;
    }

    RtspPeerProcess peer;
    CStreamFetchCtrl sf;
    std::unique_ptr<CRtspEvents> ev;
    Window wnd;
    TempAppFolder tmp;
};

} // namespace

// Key frames of about 1.2 MB or more, above the 1 MiB the poll thread started with: the window
// shows the camera, the recording holds every key frame whole, and it plays back.
TEST_F(RtspEventsMedia, KeyFramesAboveOneMebibyteAreShownRecordedAndPlayedBack)
{
    ASSERT_NO_FATAL_FAILURE(Start({"/big=1280x720@10:noaudio:loop:noise"}));
    Open("/big");
    ASSERT_TRUE(WaitUntil([&] { return Shown() > 5 && Lit(wnd.surface); }, 30000))
        << "shown " << Shown() << " (a key frame larger than the poll buffer never reaches the window)";
    std::string file = Record(tmp.Path() + "Video", 35);   // three and a half seconds at 10 a second
    ASSERT_FALSE(file.empty());
    ReadBack rb = Read(file);
    ASSERT_EQ(rb.opened, 1);
    EXPECT_NE(rb.last, -3) << "a chunk the reader refuses";
    ASSERT_GE(rb.keys.size(), 2u);
    EXPECT_EQ(rb.keys[0], 0);
    for (int k : rb.keys)
        EXPECT_GT(rb.sizes[size_t(k)], 1 << 20) << "key frame " << k << " is not whole";
    EXPECT_EQ(Probe(file, "width,nb_read_frames"), "1280," + std::to_string(rb.sizes.size()));
    PlayerEvents pe;
    int64_t decoded = PlayBack(file, pe);
    EXPECT_EQ(pe.width, 1280);
    EXPECT_GE(decoded, int64_t(rb.sizes.size()) - 1);
}

// An H.265 camera: the stream object gets an "H265" block, the window shows it, the recording is
// an H.265 file that ffprobe and the record reader both read frame for frame (the reader finding
// its key frames, each with VPS, SPS and PPS), and the record player plays it.
TEST_F(RtspEventsMedia, H265CameraPlaysRecordsAndPlaysBack)
{
    ASSERT_NO_FATAL_FAILURE(Start({"/h265=320x180@25:h265"}));
    Open("/h265");
    ASSERT_TRUE(WaitUntil([&] { return Shown() > 10 && Lit(wnd.surface); }, 30000)) << "shown " << Shown();
    EXPECT_STREQ(ev->m_VideoParam.szCodec, "H265");
    EXPECT_EQ(ev->m_VideoParam.nWidth, 320);
    EXPECT_EQ(ev->m_bHaveAudio, 1);
    std::string file = Record(tmp.Path() + "Video", 90);   // three and a half seconds at 25 a second
    ASSERT_FALSE(file.empty());
    EXPECT_NE(file.find("-av2.avi"), std::string::npos) << file;
    ReadBack rb = Read(file);
    ASSERT_EQ(rb.opened, 1);
    EXPECT_STREQ(rb.video.szCodec, "H265");
    ASSERT_GE(rb.sizes.size(), 50u);
    EXPECT_EQ(Probe(file, "codec_name,nb_read_frames"), "hevc," + std::to_string(rb.sizes.size()));
    // A file starts at a key frame, and the camera sends one every second.
    ASSERT_FALSE(rb.keys.empty());
    EXPECT_EQ(rb.keys[0], 0);
    EXPECT_GE(rb.keys.size(), rb.sizes.size() / 25);
    EXPECT_TRUE(rb.keysCarrySets);
    PlayerEvents pe;
    int64_t decoded = PlayBack(file, pe);
    EXPECT_EQ(pe.width, 320);
    EXPECT_EQ(pe.height, 180);
    EXPECT_GE(decoded, int64_t(rb.sizes.size()) - 1);
}

// A recording on a disk that fills up ends with the recorder's write-error event, and the window
// goes on drawing the camera; the pictures that reached the disk stay readable.
TEST_F(RtspEventsMedia, AFullDiskEndsTheRecordingWhileThePictureGoesOn)
{
    if (!OnSmallDisk()) {
        ChildResult r = RunOnSmallDisk(1024);
        if (!SmallDiskRan(r))
            GTEST_SKIP() << "no private mount namespace here: " << r.output;
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return;
    }
    std::string disk = SmallDiskFolder();
    ASSERT_FALSE(disk.empty());
    // Key frames of about 350 KB every second: the 1 MiB disk is full within a few seconds.
    ASSERT_NO_FATAL_FAILURE(Start({"/noise=640x360@10:noaudio:loop:noise"}));
    Open("/noise");
    ASSERT_TRUE(WaitUntil([&] { return Shown() > 5 && Lit(wnd.surface); }, 30000)) << "shown " << Shown();
    Events events;
    ev->m_pCaptureWriterCtrl->Advise(&events);
    int fid = ev->StartManualRecord((disk + "Video").c_str());
    ASSERT_GT(fid, 0);
    ASSERT_TRUE(WaitUntil([&] { return !events.errors.empty(); }, 30000)) << "the disk never filled";
    EXPECT_EQ(events.errors[0], fid);
    int64_t at = Shown();
    EXPECT_TRUE(WaitUntil([&] { return Shown() > at + 20; }, 60000)) << "the picture stopped: " << Shown() - at;
    EXPECT_TRUE(Lit(wnd.surface));
    ev->StopManualRecord();
    ev->m_pCaptureWriterCtrl->Unadvise(&events);
    auto files = Avi(disk + "Video");
    ASSERT_EQ(files.size(), 1u);
    ReadBack rb = Read(files[0]);
    ASSERT_EQ(rb.opened, 1) << "the pictures that reached the disk are indexed";
    EXPECT_GT(rb.sizes.size(), 0u);
    EXPECT_EQ(Probe(files[0], "nb_read_frames"), std::to_string(rb.sizes.size()));
}
