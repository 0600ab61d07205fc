// kmd:// streams: the device simulator serves real H.264 and G.711 over the device protocol's
// media frames; the puller describes them, hands the frames to a reader and reports the device
// going away and coming back, and a refused login as offline.
#include "MediaTestSupport.h"
#include "TestMedia.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devsim/DevSim.h"

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

namespace {

// Real encoded frames, looped, for every stream of the simulator.
class RealSource : public IDevSimMediaSource {
public:
    RealSource() : frames(EncodeH264(320, 240, 25, 50, 25)) {}
    bool Describe(const DevSimStreamKey&, unsigned char video[536], unsigned char audio[276]) override
    {
        VideoParamRecord v = TestVideoBlock(320, 240, 25);
        AudioParamRecord a = TestG711Block();
        std::memcpy(video, &v, 536);
        std::memcpy(audio, &a, 276);
        return true;
    }
    bool NextFrame(const DevSimStreamKey&, uint64_t index, bool wantKey, DevSimFrame& out) override
    {
        const TestFrame& f = frames[wantKey ? 0 : index % frames.size()];
        out.kind = 0;
        out.key = f.key;
        out.timeMs = double(index) * 40;
        out.data.assign(f.data.begin(), f.data.end());
        return true;
    }
    int FrameIntervalMs() override { return 40; }
    std::vector<TestFrame> frames;
};

struct Events : IStreamFetchEvents {
    std::vector<int> codes;
    int media = 0;
    VideoParamRecord video{};
    int OnDevEvent(int, int code, const char*, const unsigned char*) override
    {
        codes.push_back(code);
        return 0;
    }
    int MediaRecv(int, int, const unsigned char* d) override
    {
        ++media;
        std::memcpy(&video, d + 36, sizeof(video));
        return 0;
    }
    int OnVideoFrame(int, const unsigned char*, int, const unsigned char*, int) override { return 0; }
    int OnAudioFrame(int, const unsigned char*, int, const unsigned char*, int) override { return 0; }
    int Count(int code) const { return int(std::count(codes.begin(), codes.end(), code)); }
};

} // namespace

TEST(StreamFetchKmd, PullsTheDeviceProtocolsMedia)
{
    RealSource src;
    ASSERT_EQ(src.frames.size(), 50u);
    CDevSim sim;
    sim.SetMediaSource(&src);
    DevSimDeviceConfig cfg;
    cfg.address = "127.0.0.61";
    cfg.cmdPort = 0;
    cfg.password = "pw-713";
    int dev = sim.AddDevice(cfg);
    ASSERT_GE(dev, 0);
    int port = sim.GetDevice(dev).config.cmdPort;
    std::string url = "kmd://127.0.0.61:" + std::to_string(port) + "/mpeg4";

    CStreamFetchCtrl sf;
    sf.SetTimeouts(1500, 300);
    Events ev;
    sf.Advise(&ev);
    int id = sf.StreamFetchAddStream(url.c_str(), "admin", "pw-713", 0);
    int refused = sf.StreamFetchAddStream(url.c_str(), "admin", "wrong", 0);
    ASSERT_GT(id, 0);
    ASSERT_GT(refused, 0);
    ASSERT_TRUE(WaitUntil([&] { return ev.media >= 1 && ev.Count(kStreamEventOnline) >= 1; }, 10000));
    EXPECT_STREQ(ev.video.szCodec, "H264");
    EXPECT_EQ(ev.video.nWidth, 320);

    ASSERT_EQ(sf.StreamFetchRegisterReader(id, id), SF_OK);
    std::vector<unsigned char> buf(kStreamFrameBufferLen);
    int got = 0, keys = 0, matched = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            int len = kStreamFrameBufferLen, infoLen = 16;
            FrameInfo fi{};
            while (sf.StreamFetchReadVideoFrame(id, id, buf.data(), &len, reinterpret_cast<unsigned char*>(&fi), &infoLen) == SF_OK) {
                keys += fi.nFlags == 1;
                for (const auto& f : src.frames)
                    if (f.data.size() == size_t(len) && std::memcmp(f.data.data(), buf.data(), size_t(len)) == 0) {
                        ++matched;
                        break;
                    }
                ++got;
                len = kStreamFrameBufferLen;
            }
            return got >= 30;
        },
        10000));
    EXPECT_GE(keys, 1);
    EXPECT_EQ(matched, got);   // the frames arrive byte for byte
    EXPECT_EQ(ev.Count(kStreamEventOffline), 1) << "the refused login";

    // The device goes away and comes back.
    sim.SetOnline(dev, false);
    ASSERT_TRUE(WaitUntil([&] { return ev.Count(kStreamEventOffline) >= 2; }, 20000));
    sim.SetOnline(dev, true);
    ASSERT_TRUE(WaitUntil([&] { return ev.Count(kStreamEventOnline) >= 2; }, 20000));
    EXPECT_EQ(sf.StreamFetchRemoveStream(id), SF_OK);
    EXPECT_EQ(sf.StreamFetchRemoveStream(refused), SF_OK);
    sf.Unadvise(&ev);
}
