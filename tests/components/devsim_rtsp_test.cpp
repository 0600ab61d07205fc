// devsim's RTSP side: each device serves its stream paths (H.264 with a key frame every second,
// G.711 audio) on its own address and video port, with the device login, and only while online.
#include "devsim/DevSim.h"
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
#include <sstream>
#include <unistd.h>

// GStreamer keeps one block of GLib's start-up allocations out of reach once it has run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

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

// The first decoded picture of a url, scaled to 64x36 grey levels ("" when the pull fails).
std::string Picture(const std::string& url)
{
    ChildResult r = RunChild("/usr/bin/ffmpeg", {"-v", "error", "-rtsp_transport", "tcp", "-i", url, "-frames:v", "1", "-vf",
                                                 "scale=64:36", "-f", "rawvideo", "-pix_fmt", "gray", "-"},
                             {}, 20000);
    return r.exitCode == 0 && r.output.size() == 64 * 36 ? r.output : "";
}

// Mean difference of grey level over the rows [top, bottom) and columns [left, right).
double Difference(const std::string& a, const std::string& b, int top = 0, int bottom = 36, int left = 0, int right = 64)
{
    double sum = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            sum += std::abs(static_cast<unsigned char>(a[y * 64 + x]) - static_cast<unsigned char>(b[y * 64 + x]));
    return sum / ((bottom - top) * (right - left));
}

TEST(DevSimRtspPictures, FirstDevicesOfTheProgramTellApart)
{
    if (!CDevSimRtsp::Available() || access("/usr/bin/ffmpeg", X_OK) != 0)
        GTEST_SKIP() << "no RTSP server or no ffmpeg";
    CDevSim sim;
    // Two with pictures of their own, then two sharing the one picture of the library.
    for (int i = 0; i < 4; ++i) {
        DevSimDeviceConfig cam;
        cam.address = "127.0.0." + std::to_string(20 + i);
        cam.cmdPort = 0;
        cam.videoPort = 0;
        cam.password = "pw";
        cam.rtsp = true;
        cam.ownPicture = i < 2;
        ASSERT_EQ(sim.AddDevice(cam), i);
    }
    std::vector<std::string> pics;
    for (int i = 0; i < 4; ++i) {
        auto st = sim.GetDevice(i);
        pics.push_back(Picture("rtsp://admin:pw@" + st.config.address + ":" + std::to_string(st.config.videoPort) + "/mpeg4"));
        ASSERT_FALSE(pics.back().empty()) << i;
    }
    EXPECT_GT(Difference(pics[0], pics[1]), 20.0);
    EXPECT_LT(Difference(pics[2], pics[3]), 2.0);
}

#ifdef HAVE_RTSP_SERVER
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

#include "devsim/DevSimCli.h"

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
