// devsim's RTSP side: each device serves its stream paths (H.264 with a key frame every second,
// G.711 audio) on its own address and video port, with the device login, and only while online.
#include "devsim/DevSim.h"
#include "devsim/DevSimCli.h"
#include "devsim/DevSimRtsp.h"
#if __has_include("RtspTestServer.h")
#include "RtspTestServer.h"
#define HAVE_RTSP_SERVER 1
#endif
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <future>
#include <set>
#include <sstream>
#include <unistd.h>

// GStreamer keeps one block of GLib's start-up allocations out of reach once it has run; x265
// leaves some of its encoder's blocks behind when the encoder is closed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\nleak:libx265.so\n"; }

namespace {

const char* kProbe = "/usr/bin/ffprobe";

// codec_name,codec_type,width,height (sample_rate for audio) lines of every stream of a url ("" when the pull fails).
std::string Probe(const std::string& url)
{
    ChildResult r = RunChild(kProbe, {"-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                                      "stream=codec_type,codec_name,width,height,sample_rate", "-of", "csv=p=0", url},
                             {}, 20000);
    return r.exitCode == 0 ? r.output : "";
}

class DevSimRtspTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CDevSimRtsp::Available())
            GTEST_SKIP() << "built without GStreamer's RTSP server";
        if (access(kProbe, X_OK) != 0)
            GTEST_SKIP() << "ffprobe is not installed";
        DevSimDeviceConfig cam;
        cam.kind = DevSimKind::Ipc;
        cam.address = "127.0.0.2";
        cam.cmdPort = 0;
        cam.videoPort = 8554;
        cam.password = "cam-pw";
        cam.rtsp = true;
        ASSERT_EQ(sim.AddDevice(cam), 0);
        DevSimDeviceConfig nvr = cam;
        nvr.kind = DevSimKind::Nvr;
        nvr.address = "127.0.0.3";
        nvr.videoPort = 0;   // a free pair: RTSP on it, the NVR login on the next
        nvr.channels = 2;
        nvr.password = "nvr-pw";
        ASSERT_EQ(sim.AddDevice(nvr), 1);
    }

    std::string Url(int index, const std::string& path, const std::string& password = "")
    {
        DevSimDeviceState st = sim.GetDevice(index);
        return "rtsp://admin:" + (password.empty() ? st.config.password : password) + "@" + st.config.address + ":" +
               std::to_string(st.config.videoPort) + path;
    }

    CDevSim sim;
};

TEST_F(DevSimRtspTest, ServesExactlyTheLivePathsOfEachKind)
{
    EXPECT_EQ(sim.GetDevice(0).rtspPaths, (std::vector<std::string>{"/mpeg4", "/mpeg4cif", "/h264cif", "/h264-10", "/mpeg4-1", "/mpeg4cif-1"}));
    auto nvr = sim.GetDevice(1).rtspPaths;
    for (const char* p : {"/mpeg4", "/mpeg4cif", "/h264cif", "/h264-10", "/h264-20", "/mpeg4-2", "/mpeg4cif-2"})
        EXPECT_NE(std::find(nvr.begin(), nvr.end(), p), nvr.end()) << p;
    for (const char* p : {"/h264-30", "/mpeg4-3"})
        EXPECT_EQ(std::find(nvr.begin(), nvr.end(), p), nvr.end()) << p;
    EXPECT_EQ(sim.GetDevice(0).config.videoPort, 8554);
    EXPECT_GT(sim.GetDevice(1).config.videoPort, 0);
}

TEST_F(DevSimRtspTest, MainAndSubStreamsCarryH264AndG711)
{
    struct Case {
        int device;
        const char* path;
        const char* video;
    } cases[] = {
        {0, "/mpeg4", "h264,video,640,360"},
        {0, "/mpeg4cif", "h264,video,320,180"},
        {1, "/h264-20", "h264,video,640,360"},
        {1, "/h264cif", "h264,video,320,180"},
        {1, "/mpeg4cif-2", "h264,video,320,180"},
    };
    for (const auto& c : cases) {
        std::string out = Probe(Url(c.device, c.path));
        EXPECT_NE(out.find(c.video), std::string::npos) << c.path << ": " << out;
        EXPECT_NE(out.find("pcm_mulaw,audio,8000"), std::string::npos) << c.path << ": " << out;
    }
}

TEST_F(DevSimRtspTest, KeyFrameEverySecond)
{
    ChildResult r = RunChild(kProbe, {"-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v:0", "-read_intervals",
                                      "%+3.5", "-show_entries", "packet=pts_time,flags", "-of", "csv=p=0", Url(0, "/mpeg4")},
                             {}, 20000);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // A key frame comes as several packets (parameter sets and picture) of one time.
    std::istringstream in(r.output);
    int packets = 0;
    std::vector<double> keys;
    for (std::string line; std::getline(in, line);) {
        ++packets;
        double t = 0;
        if (line.find(",K") != std::string::npos && std::sscanf(line.c_str(), "%lf", &t) == 1 &&
            (keys.empty() || t > keys.back() + 0.001))
            keys.push_back(t);
    }
    EXPECT_GE(packets, 60);
    ASSERT_GE(keys.size(), 3u) << r.output;
    for (size_t i = 1; i < keys.size(); ++i)
        EXPECT_NEAR(keys[i] - keys[i - 1], 1.0, 0.1) << r.output;
}

TEST_F(DevSimRtspTest, LoginOfflineAndPasswordChange)
{
    EXPECT_EQ(Probe(Url(0, "/mpeg4", "wrong")), "");
    EXPECT_EQ(Probe(Url(0, "/mpeg5")), "");
    // Offline: the video port is closed with the others; back online it serves again.
    ASSERT_TRUE(sim.SetOnline(0, false));
    EXPECT_TRUE(sim.GetDevice(0).rtspPaths.empty());
    EXPECT_EQ(Probe(Url(0, "/mpeg4")), "");
    EXPECT_NE(Probe(Url(1, "/mpeg4-1")), "");
    ASSERT_TRUE(sim.SetOnline(0, true));
    EXPECT_NE(Probe(Url(0, "/mpeg4")), "");
    ASSERT_TRUE(sim.SetPassword(0, "new-pw"));
    EXPECT_EQ(Probe(Url(0, "/mpeg4", "cam-pw")), "");
    EXPECT_NE(Probe(Url(0, "/mpeg4", "new-pw")), "");
}

TEST(DevSimRtspPlain, DevicesServeNoRtspUnlessAsked)
{
    CDevSim sim;
    DevSimDeviceConfig cam;
    cam.address = "127.0.0.4";
    cam.cmdPort = 0;
    cam.videoPort = 0;
    cam.password = "pw";
    ASSERT_EQ(sim.AddDevice(cam), 0);
    EXPECT_TRUE(sim.GetDevice(0).rtspPaths.empty());
}

// Runs ffmpeg on a url into a file of raw grey pictures: their bytes ("" when ffmpeg failed), and
// in `log` what it said.
std::string PullPictures(const std::string& url, std::vector<std::string> args, std::string* log)
{
    char dir[] = "/tmp/qv-pictures-XXXXXX";
    if (!mkdtemp(dir))
        return {};
    const std::string raw = std::string(dir) + "/pictures.gray";
    std::vector<std::string> all = {"-hide_banner", "-nostats", "-v", "verbose", "-rtsp_transport", "tcp", "-i", url};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"-f", "rawvideo", "-pix_fmt", "gray", "-y", raw});
    ChildResult r = RunChild("/usr/bin/ffmpeg", all, {}, 30000);
    std::string bytes = r.exitCode == 0 ? ReadAll(raw) : std::string();
    unlink(raw.c_str());
    rmdir(dir);
    if (log)
        *log = "exit " + std::to_string(r.exitCode) + ", signal " + std::to_string(r.signal) + ": " + r.output;
    return bytes;
}

// The last lines of a puller's log.
std::string Tail(const std::string& log) { return log.size() > 3000 ? log.substr(log.size() - 3000) : log; }

// The first decoded picture of a url, scaled to 64x36 grey levels ("" when the pull fails, with
// the end of what the puller said in `why`).
std::string Picture(const std::string& url, std::string* why = nullptr)
{
    std::string log;
    std::string pic = PullPictures(url, {"-frames:v", "1", "-vf", "scale=64:36"}, &log);
    if (why)
        *why = Tail(log);
    return pic.size() == 64 * 36 ? pic : "";
}

// Mean difference of grey level over the rows [top, bottom) and columns [left, right) of pictures
// `width` wide.
double Difference(const std::string& a, const std::string& b, int top = 0, int bottom = 36, int left = 0, int right = 64,
                  int width = 64)
{
    double sum = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            sum += std::abs(static_cast<unsigned char>(a[y * width + x]) - static_cast<unsigned char>(b[y * width + x]));
    return sum / ((bottom - top) * (right - left));
}

TEST(DevSimRtspPictures, FirstDevicesOfTheProgramTellApart)
{
    if (!CDevSimRtsp::Available() || access("/usr/bin/ffmpeg", X_OK) != 0)
        GTEST_SKIP() << "no RTSP server or no ffmpeg";
    CDevSim sim;
    // Sixteen with pictures of their own, then two sharing the one picture of the library.
    const int own = 16, all = own + 2;
    for (int i = 0; i < all; ++i) {
        DevSimDeviceConfig cam;
        cam.address = "127.0.0." + std::to_string(30 + i);
        cam.cmdPort = 0;
        cam.videoPort = 0;
        cam.password = "pw";
        cam.rtsp = true;
        cam.ownPicture = i < own;
        ASSERT_EQ(sim.AddDevice(cam), i);
    }
    // Six pulls at a time.
    std::vector<std::string> pics;
    for (int first = 0; first < all; first += 6) {
        std::vector<std::string> why(6);   // before the pulls: a pull still running when a check fails writes its own
        std::vector<std::future<std::string>> pulls;
        for (int i = first; i < std::min(all, first + 6); ++i) {
            auto st = sim.GetDevice(i);
            std::string url = "rtsp://admin:pw@" + st.config.address + ":" + std::to_string(st.config.videoPort) + "/mpeg4";
            pulls.push_back(std::async(std::launch::async, [url, w = &why[i - first]] { return Picture(url, w); }));
        }
        for (size_t k = 0; k < pulls.size(); ++k) {
            pics.push_back(pulls[k].get());
            ASSERT_FALSE(pics.back().empty()) << pics.size() - 1 << ": " << why[k];
        }
    }
    // Below the labels, which differ anyway.
    for (int a = 0; a < own; ++a)
        for (int b = a + 1; b < own; ++b)
            EXPECT_GT(Difference(pics[a], pics[b], 12, 36), 8.0) << "pictures " << a << " and " << b << ": " << Difference(pics[a], pics[b], 12, 36);
    EXPECT_LT(Difference(pics[own], pics[own + 1]), 2.0);
}

// A decoded picture, w x h grey levels, and its time in the stream (seconds).
struct TimedPicture {
    std::string grey;
    double time = 0;
};

// `count` decoded pictures of a url in a row from its start, each w x h grey levels with its own
// time (none when the pull fails). Every decoded picture comes once, as the stream had it: none is
// repeated or dropped to keep a rate, as a converter to a fixed rate would when the stream's
// pictures come late on a busy machine.
std::vector<TimedPicture> TimedPictures(const std::string& url, int count, int w, int h, std::string* why = nullptr)
{
    std::string log;
    const std::string bytes = PullPictures(url, {"-frames:v", std::to_string(count), "-fps_mode", "passthrough", "-vf",
                                                 "scale=" + std::to_string(w) + ":" + std::to_string(h) + ",showinfo"},
                                           &log);
    if (why)
        *why = Tail(log);
    const size_t size = size_t(w) * h;
    if (bytes.size() != size * count)
        return {};
    // The picture filter names each picture's time: "... n:   7 pts:  25200 pts_time:0.28 ...".
    std::vector<double> times;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(" pts_time:");
        if (line.find("Parsed_showinfo") == std::string::npos || line.find(" n:") == std::string::npos || at == std::string::npos)
            continue;
        times.push_back(std::strtod(line.c_str() + at + 10, nullptr));
    }
    // Pictures decoded past the last one written are logged too.
    if (times.size() < size_t(count))
        return {};
    std::vector<TimedPicture> out;
    for (int i = 0; i < count; ++i)
        out.push_back({bytes.substr(i * size, size), times[i]});
    return out;
}

// The pictures alone.
std::vector<std::string> Pictures(const std::string& url, int count, int w, int h)
{
    std::vector<std::string> out;
    for (auto& p : TimedPictures(url, count, w, h))
        out.push_back(std::move(p.grey));
    return out;
}

// Pixels whose grey level differs by more than a coding error could make it.
int Changed(const std::string& a, const std::string& b)
{
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        n += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i])) > 24;
    return n;
}

// The demo's four cameras (scripts/run): each main stream, pulled as QV pulls it, shows a picture
// that moves: two pictures a second apart differ, wherever in the loop the pull begins.
TEST(DevSimRtspPictures, EveryDemoPictureMoves)
{
    if (!CDevSimRtsp::Available() || access("/usr/bin/ffmpeg", X_OK) != 0)
        GTEST_SKIP() << "no RTSP server or no ffmpeg";
    // The cameras as scripts/run starts them (its ports are taken here by free ones).
    DevSimOptions o;
    std::string err;
    std::vector<std::string> args = {"--password", "demo-pw", "--no-search"};
    for (int i = 0; i < 4; ++i)
        args.insert(args.end(), {"--device", "kind=ipc,addr=127.0.0." + std::to_string(11 + i) + ",port=0,video=0"});
    ASSERT_TRUE(ParseDevSimArgs(args, o, err)) << err;
    CDevSim sim;
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(sim.AddDevice(o.devices[i]), i);
    std::vector<std::future<std::vector<std::string>>> pulls;
    for (int i = 0; i < 4; ++i) {
        auto st = sim.GetDevice(i);
        std::string url = "rtsp://admin:demo-pw@" + st.config.address + ":" + std::to_string(st.config.videoPort) + "/mpeg4";
        pulls.push_back(std::async(std::launch::async, [url] { return Pictures(url, 48, 160, 90); }));
    }
    for (int i = 0; i < 4; ++i) {
        std::vector<std::string> pics = pulls[i].get();
        ASSERT_EQ(pics.size(), 48u) << "camera " << i + 1;
        // Four pairs a second apart (25 pictures) from different places of the loop, after the
        // first pictures, so that a picture still building up at the start is not taken for movement.
        for (int first : {10, 14, 18, 22})
            EXPECT_GT(Changed(pics[first], pics[first + 25]), 160 * 90 / 20) << "camera " << i + 1 << " picture " << first;
    }
}

#ifdef HAVE_RTSP_SERVER
// A looped picture changes on every picture, a plain one too (its dial turns), and the seam of
// moving bars (the last picture of the loop followed by the first) is a step like any other: 110
// pictures in a row hold one seam.
TEST(DevSimRtspPictures, LoopMovesOnEveryPictureWithoutASeam)
{
    if (!CDevSimRtsp::Available() || access("/usr/bin/ffmpeg", X_OK) != 0)
        GTEST_SKIP() << "no RTSP server or no ffmpeg";
    RtspTestStream plain{"/plain", 320, 180, 25, false, true};
    plain.pattern = "red";
    plain.label = "QV-IPC 127.0.0.25";
    RtspTestStream bars = plain;
    bars.path = "/bars";
    bars.pattern = "smpte";
    CRtspTestServer server;
    ASSERT_TRUE(server.Start("127.0.0.25", 0, {plain, bars}));
    std::string base = "rtsp://127.0.0.25:" + std::to_string(server.Port());
    std::string plainLog, barsLog;
    auto plainPull = std::async(std::launch::async, [&] { return TimedPictures(base + "/plain", 110, 320, 180, &plainLog); });
    auto barsPull = std::async(std::launch::async, [&] { return TimedPictures(base + "/bars", 110, 320, 180, &barsLog); });
    std::vector<TimedPicture> plainPics = plainPull.get(), barsPics = barsPull.get();
    ASSERT_EQ(plainPics.size(), 110u) << plainLog;
    ASSERT_EQ(barsPics.size(), 110u) << barsLog;
    // Each picture is compared with the one before it by their own times: two pictures of one
    // time are one picture given twice (the receiver gives its first picture the time of the
    // next; a late sender may repeat one), never a still camera. All the others must differ.
    std::vector<double> steps;
    int compared = 0;
    for (size_t i = 0; i + 1 < 110; ++i) {
        if (plainPics[i + 1].time != plainPics[i].time) {
            ++compared;
            EXPECT_GE(Changed(plainPics[i].grey, plainPics[i + 1].grey), 4)
                << "plain pictures at " << plainPics[i].time << " and " << plainPics[i + 1].time << " s";
        }
        if (barsPics[i + 1].time != barsPics[i].time) {
            EXPECT_GE(Changed(barsPics[i].grey, barsPics[i + 1].grey), 4)
                << "bars pictures at " << barsPics[i].time << " and " << barsPics[i + 1].time << " s";
            steps.push_back(Difference(barsPics[i].grey, barsPics[i + 1].grey, 0, 180, 0, 320, 320));
        }
    }
    // Every picture but a first one or two has a time of its own.
    EXPECT_GE(compared, 105);
    ASSERT_GE(steps.size(), 105u);
    std::sort(steps.begin(), steps.end());
    const double median = steps[steps.size() / 2];
    EXPECT_LT(steps.back(), 3 * median) << "a step of " << steps.back() << " against a median of " << median;
}

// Whole pictures: every frame of the stream is one picture with a time of its own. Sliced
// pictures with the parameter sets before every slice of a key picture made a receiver's parser
// split each key picture into one frame per slice, all of one time. How many frames fit in three
// seconds is the sender's pace, not this point.
TEST(DevSimRtspPictures, EveryPictureIsOneFrame)
{
    if (access(kProbe, X_OK) != 0)
        GTEST_SKIP() << "ffprobe is not installed";
    RtspTestStream loop{"/loop", 1280, 720, 25, false, true};
    RtspTestStream live{"/live", 640, 360, 25, false, false};
    RtspTestStream h265{"/h265", 640, 360, 25, false, true};
    h265.h265 = true;
    CRtspTestServer server;
    ASSERT_TRUE(server.Start("127.0.0.26", 0, {loop, live, h265}));
    for (const char* path : {"/loop", "/live", "/h265"}) {
        ChildResult r = RunChild(kProbe, {"-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v:0", "-read_intervals", "%+3",
                                          "-show_entries", "frame=key_frame,pts_time", "-of", "csv=p=0",
                                          "rtsp://127.0.0.26:" + std::to_string(server.Port()) + path},
                                 {}, 30000);
        ASSERT_EQ(r.exitCode, 0) << path << ": " << r.output;
        std::istringstream in(r.output);
        int keys = 0;
        std::set<std::string> times;
        for (std::string line; std::getline(in, line);) {
            if (line.empty())
                continue;
            const size_t comma = line.find(',');
            ASSERT_NE(comma, std::string::npos) << path << ": " << line;
            keys += line.compare(0, comma, "1") == 0;
            const std::string time = line.substr(comma + 1);
            EXPECT_NE(time, "N/A") << path << ": a frame without a time";
            EXPECT_TRUE(times.insert(time).second) << path << ": several frames at " << time;
        }
        // The read spans key pictures after the first, whose slices were the ones split.
        EXPECT_GE(keys, 2) << path << ": " << r.output;
    }
}

TEST(DevSimRtspPictures, LabelIsWrittenAtTheTopLeft)
{
    if (!CDevSimRtsp::Available() || access("/usr/bin/ffmpeg", X_OK) != 0 ||
        RunChild("/usr/bin/gst-inspect-1.0", {"textoverlay"}).exitCode != 0)
        GTEST_SKIP() << "no RTSP server, ffmpeg or text overlay";
    // A still black picture, so that only the label can differ.
    RtspTestStream plain{"/plain", 320, 180, 25, false, true};
    plain.pattern = "black";
    RtspTestStream named = plain;
    named.path = "/named";
    named.label = "QV-IPC 127.0.0.24";
    CRtspTestServer server;
    ASSERT_TRUE(server.Start("127.0.0.24", 0, {plain, named}));
    std::string base = "rtsp://127.0.0.24:" + std::to_string(server.Port());
    std::string a = Picture(base + "/plain"), b = Picture(base + "/named");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_GT(Difference(b, a, 1, 6, 1, 40), 3.0);
    EXPECT_LT(Difference(b, a, 12, 36), 1.0);
}
#endif

} // namespace


namespace {

TEST(DevSimRtspCli, RtspKeyOfTheProgram)
{
    DevSimOptions o;
    std::string err;
    ASSERT_TRUE(ParseDevSimArgs({"--password", "pw", "--device", "addr=127.0.0.5", "--device", "addr=127.0.0.6,rtsp=off"}, o, err)) << err;
    ASSERT_EQ(o.devices.size(), 2u);
    EXPECT_EQ(o.devices[0].rtsp, CDevSimRtsp::Available());
    EXPECT_FALSE(o.devices[1].rtsp);
    EXPECT_TRUE(o.devices[0].ownPicture);
    DevSimOptions bad;
    EXPECT_FALSE(ParseDevSimArgs({"--device", "addr=127.0.0.5,rtsp=maybe"}, bad, err));
}

} // namespace
