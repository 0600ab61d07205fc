// The stream puller against a real RTSP server on loopback: main and sub stream over UDP and TCP,
// media description, frames with their information, reconnection, login (kept out of the log),
// and the pulls that end at once.
#include "MediaTestSupport.h"
#include "RtspPeerProcess.h"
#include "app/Log.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct Recorder : IStreamFetchEvents {
    struct DevEvent {
        int id, code;
    };
    std::vector<DevEvent> events;
    std::vector<std::pair<int, MediaDescription>> media;
    int OnDevEvent(int id, int code, const char*, const unsigned char*) override
    {
        events.push_back({id, code});
        return 0;
    }
    int MediaRecv(int id, int type, const unsigned char* desc) override
    {
        EXPECT_EQ(type, kMediaTypeStream);
        MediaDescription d;
        std::memcpy(&d, desc, sizeof(d));
        media.emplace_back(id, d);
        return 0;
    }
    int OnVideoFrame(int, const unsigned char*, int, const unsigned char*, int) override { return 0; }
    int OnAudioFrame(int, const unsigned char*, int, const unsigned char*, int) override { return 0; }
    int Count(int id, int code) const
    {
        int n = 0;
        for (auto& e : events)
            n += e.id == id && e.code == code;
        return n;
    }
    const MediaDescription* Media(int id) const
    {
        for (auto it = media.rbegin(); it != media.rend(); ++it)
            if (it->first == id)
                return &it->second;
        return nullptr;
    }
};

struct Frames {
    int video = 0, audio = 0, keys = 0;
    bool firstIsKeyWithSps = false;
    bool timesRise = true;
    bool eachHasPicture = true;   // one frame is one access unit, never a lone parameter set
    int lastAudioLen = 0;
};

bool HasSlice(const unsigned char* p, int n)
{
    for (int i = 0; i + 3 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && ((p[i + 3] & 0x1F) == 1 || (p[i + 3] & 0x1F) == 5))
            return true;
    return false;
}

// Reads what the stream delivers for a while, as a poll thread would.
Frames ReadFor(CStreamFetchCtrl& sf, int id, int wantVideo, int ms)
{
    Frames f;
    std::vector<unsigned char> buf(kStreamFrameBufferLen);
    double last = -1;
    WaitUntil(
        [&] {
            FrameInfo info{};
            int len = kStreamFrameBufferLen, infoLen = 16;
            while (sf.StreamFetchReadVideoFrame(id, id, buf.data(), &len, reinterpret_cast<unsigned char*>(&info), &infoLen) ==
                       SF_OK &&
                   len > 0) {
                EXPECT_EQ(infoLen, 16);
                if (f.video == 0) {
                    // Annex B, parameter sets in front of the first (key) frame.
                    static const unsigned char sps[4] = {0, 0, 1, 0x67};
                    f.firstIsKeyWithSps = info.nFlags == 1 && len > 5 && buf[0] == 0 && buf[1] == 0 &&
                                          std::search(buf.begin(), buf.begin() + len, sps, sps + 4) != buf.begin() + len;
                }
                f.keys += info.nFlags == 1;
                if (!HasSlice(buf.data(), len))
                    f.eachHasPicture = false;
                if (info.dTimeMs < last)
                    f.timesRise = false;
                last = info.dTimeMs;
                ++f.video;
                len = kStreamFrameBufferLen;
                infoLen = 16;
            }
            len = kStreamFrameBufferLen;
            while (sf.StreamFetchReadAudioFrame(id, id, buf.data(), &len, reinterpret_cast<unsigned char*>(&info), &infoLen) ==
                       SF_OK &&
                   len > 0) {
                ++f.audio;
                f.lastAudioLen = len;
                len = kStreamFrameBufferLen;
            }
            return f.video >= wantVideo;
        },
        ms);
    return f;
}

class StreamFetchRtsp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.Start(0, {"--stream", "/mpeg4=640x360@25", "--stream", "/mpeg4cif=320x180@25", "--stream",
                                   "/loop=320x180@25:loop"}));
        sf.SetTimeouts(1500, 200);
        sf.Advise(&rec);
    }
    void TearDown() override { sf.Unadvise(&rec); }
    RtspPeerProcess peer;
    CStreamFetchCtrl sf;
    Recorder rec;
};

} // namespace

TEST_F(StreamFetchRtsp, MainAndSubStreamOverUdpAndTcp)
{
    struct Case {
        const char* path;
        int tcp, width, height;
    } cases[] = {{"/mpeg4", 0, 640, 360},    {"/mpeg4", 1, 640, 360}, {"/mpeg4cif", 0, 320, 180},
                 {"/mpeg4cif", 1, 320, 180}, {"/loop", 0, 320, 180}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.tcp ? " tcp" : " udp"));
        int id = sf.StreamFetchAddStream(peer.Url(c.path).c_str(), "", "", c.tcp);
        ASSERT_GT(id, 0);
        ASSERT_TRUE(WaitUntil([&] { return rec.Media(id) != nullptr; }, 15000));
        const MediaDescription& d = *rec.Media(id);
        EXPECT_STREQ(d.szCodec, "VelmarH264");
        EXPECT_EQ(d.bHasVideo, 1);
        EXPECT_EQ(d.bHasAudio, 1);
        VideoParamRecord v;
        std::memcpy(&v, d.abVideo, sizeof(v));
        EXPECT_STREQ(v.szCodec, "H264");
        EXPECT_EQ(v.nWidth, c.width);
        EXPECT_EQ(v.nHeight, c.height);
        EXPECT_EQ(v.nFrameRate, 25);
        EXPECT_GT(v.nHeaderLen, 8);
        AudioParamRecord a;
        std::memcpy(&a, d.abAudio, sizeof(a));
        EXPECT_STREQ(a.szCodec, "G711");
        EXPECT_EQ(a.nSampleRate, 8000);
        EXPECT_EQ(a.nChannels, 1);
        EXPECT_EQ(a.nByteRateField, 64000);
        EXPECT_TRUE(WaitUntil([&] { return rec.Count(id, kStreamEventOnline) == 1; }, 2000));

        ASSERT_EQ(sf.StreamFetchRegisterReader(id, id), SF_OK);
        Frames f = ReadFor(sf, id, 30, 10000);
        EXPECT_GE(f.video, 30);
        EXPECT_GE(f.keys, 1);
        EXPECT_TRUE(f.firstIsKeyWithSps);
        EXPECT_TRUE(f.timesRise);
        EXPECT_TRUE(f.eachHasPicture);
        EXPECT_GT(f.audio, 0);
        EXPECT_GT(f.lastAudioLen, 0);
        EXPECT_EQ(sf.StreamFetchUnregisterReader(id, id), SF_OK);
        EXPECT_EQ(sf.StreamFetchRemoveStream(id), SF_OK);
        EXPECT_EQ(rec.Count(id, kStreamEventOffline), 0);
    }
}

TEST_F(StreamFetchRtsp, ReaderRulesAndSmallBuffer)
{
    int id = sf.StreamFetchAddStream(peer.Url("/mpeg4cif").c_str(), nullptr, nullptr, 1);
    ASSERT_GT(id, 0);
    unsigned char small[64];
    int len = sizeof(small), infoLen = 16;
    FrameInfo info{};
    EXPECT_EQ(sf.StreamFetchReadVideoFrame(id, 7, small, &len, reinterpret_cast<unsigned char*>(&info), &infoLen), SF_ERR_NO_READER);
    EXPECT_EQ(sf.StreamFetchReadVideoFrame(999, 999, small, &len, nullptr, nullptr), SF_ERR_NO_STREAM);
    ASSERT_EQ(sf.StreamFetchRegisterReader(id, 7), SF_OK);
    // A frame larger than the buffer is never cut: its size comes back and it waits for a buffer
    // that large.
    int rc = SF_ERR_NO_FRAME;
    ASSERT_TRUE(WaitUntil(
        [&] {
            len = sizeof(small);
            rc = sf.StreamFetchReadVideoFrame(id, 7, small, &len, nullptr, nullptr);
            return rc != SF_ERR_NO_FRAME;
        },
        15000));
    EXPECT_EQ(rc, SF_ERR_BUFFER);
    ASSERT_GT(len, int(sizeof(small)));
    std::vector<unsigned char> big(size_t(len) + 100);
    int need = len;
    len = int(big.size());
    ASSERT_EQ(sf.StreamFetchReadVideoFrame(id, 7, big.data(), &len, reinterpret_cast<unsigned char*>(&info), &infoLen), SF_OK);
    EXPECT_EQ(len, need);
    EXPECT_EQ(info.nFlags & 1, 1u) << "the reader's first frame, kept for the larger buffer, is its key frame";
    EXPECT_EQ(sf.StreamFetchRemoveStream(0), SF_ERR_NO_STREAM);   // harmless
    EXPECT_EQ(sf.StreamFetchRemoveStream(id), SF_OK);
    EXPECT_EQ(sf.StreamFetchReadVideoFrame(id, 7, small, &len, nullptr, nullptr), SF_ERR_NO_STREAM);
}

TEST_F(StreamFetchRtsp, ServerGoneAndBackGivesOfflineThenOnline)
{
    int id = sf.StreamFetchAddStream(peer.Url("/mpeg4cif").c_str(), "", "", 0);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(id, kStreamEventOnline) == 1; }, 15000));
    ASSERT_EQ(sf.StreamFetchRegisterReader(id, id), SF_OK);
    int port = peer.Port();
    peer.Stop();
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(id, kStreamEventOffline) >= 1; }, 10000));
    PumpEvents(800);
    EXPECT_EQ(rec.Count(id, kStreamEventOffline), 1) << "one offline event per loss, not one per attempt";
    ASSERT_TRUE(peer.Start(port));
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(id, kStreamEventOnline) == 2; }, 20000));
    Frames f = ReadFor(sf, id, 10, 10000);
    EXPECT_GE(f.video, 10);
    // Events keep their order: online, offline, online.
    std::vector<int> codes;
    for (auto& e : rec.events)
        if (e.id == id)
            codes.push_back(e.code);
    EXPECT_EQ(codes, (std::vector<int>{kStreamEventOnline, kStreamEventOffline, kStreamEventOnline}));
}

TEST(StreamFetchLogin, CredentialsReachTheServerAndNeverTheLog)
{
    TempAppFolder home;
    CloseLog();
    OpenLog(home.File("clientlog.txt").c_str());
    RtspPeerProcess peer;
    ASSERT_TRUE(peer.Start(0, {"--user", "viewer"}, {"QV_PEER_PASSWORD=s3cret:/@"}));
    CStreamFetchCtrl sf;
    sf.SetTimeouts(1500, 5000);
    Recorder rec;
    sf.Advise(&rec);
    int good = sf.StreamFetchAddStream(peer.Url("/mpeg4cif").c_str(), "viewer", "s3cret:/@", 1);
    int bad = sf.StreamFetchAddStream(peer.Url("/mpeg4cif").c_str(), "viewer", "wrong", 1);
    // Addresses that carry their own login, as ONVIF cameras give them: one right, one wrong.
    const std::string port = std::to_string(peer.Port());
    int inUrl = sf.StreamFetchAddStream(("rtsp://viewer:s3cret%3A%2F%40@127.0.0.1:" + port + "/mpeg4cif").c_str(),
                                        nullptr, nullptr, 1);
    int inUrlBad = sf.StreamFetchAddStream(("rtsp://viewer:s3cretWRONG@127.0.0.1:" + port + "/mpeg4cif").c_str(),
                                           nullptr, nullptr, 1);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return rec.Media(good) && rec.Media(inUrl) && rec.Count(bad, kStreamEventOffline) == 1 &&
                   rec.Count(inUrlBad, kStreamEventOffline) == 1;
        },
        15000));
    EXPECT_EQ(rec.Media(bad), nullptr);
    EXPECT_EQ(rec.Media(inUrlBad), nullptr);
    EXPECT_EQ(rec.Count(good, kStreamEventOffline), 0);
    EXPECT_EQ(rec.Count(inUrl, kStreamEventOffline), 0);
    sf.Unadvise(&rec);
    EXPECT_EQ(sf.StreamFetchStopAll(), SF_OK);
    CloseLog();

    // The add, online, offline and removal lines name the addresses with the login masked.
    const std::string log = ReadAll(home.File("clientlog.txt"));
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_NE(log.find("StreamId=" + std::to_string(inUrl) + ", Url=rtsp://***:***@127.0.0.1:" + port + "/mpeg4cif"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("open failed, StreamId=" + std::to_string(inUrlBad) + ", Url=rtsp://***:***@127.0.0.1:"),
              std::string::npos)
        << log;
}

TEST(StreamFetchUnavailable, AddressesThatCannotBePulled)
{
    CStreamFetchCtrl sf;
    Recorder rec;
    sf.Advise(&rec);
    EXPECT_EQ(sf.StreamFetchAddStream("", "u", "p", 0), SF_ERR_ARGUMENT);
    EXPECT_EQ(sf.StreamFetchAddStream(nullptr, "u", "p", 0), SF_ERR_ARGUMENT);
    EXPECT_EQ(sf.StreamFetchAddStream("http://127.0.0.1/x", "u", "p", 0), SF_ERR_ARGUMENT);
    // P2P, login-only and NAT pulls get an id and end at once offline.
    int p2p = sf.StreamFetchAddStream("p2p://DEV1@server/mpeg4cif#list", "u", "p", 0);
    int login = sf.StreamFetchAddStream("p2p://DEV1@server/mpeg4\r\nonlylogin=true", "u", "p", 0);
    int nat = sf.StreamFetchAddStreamNat("10.1.2.3", 554, "mpeg4", "u", "p", 0);
    for (int id : {p2p, login, nat}) {
        ASSERT_GT(id, 0);
        EXPECT_TRUE(WaitUntil([&] { return rec.Count(id, kStreamEventOffline) == 1; }, 2000));
        EXPECT_EQ(rec.Media(id), nullptr);
        EXPECT_NE(sf.StreamFetchSendPtz(id, "<xml></xml>"), SF_OK);
    }
    EXPECT_EQ(sf.StreamFetchStopAll(), SF_OK);
    sf.Unadvise(&rec);
}
