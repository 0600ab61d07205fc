// Talk-back audio decoder: mu-law samples as FFmpeg decodes them, the packet queue rules (start
// after ten packets from the lowest order, an equal order replaces, oversized and short packets
// dropped, the G.711 and AAC bounds), the volume scale, a close that never waits for the sound
// system, and playback into a private PulseAudio server's speakers. Without the server's programs
// the sound cases are skipped.
#include "components/devlink/DevLinkMicSource.h"
#include "liveview/AudioCodec.h"
#include "liveview/AudioRenderer.h"
#include "peers/PulsePeer.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

PulsePeer* g_pulse = nullptr;

// One server for the whole program: Qt's sound backend connects once, to the server that
// PULSE_SERVER names at its first use.
class PulseEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!PulsePeer::Installed())
            return;
        g_pulse = new PulsePeer;
        if (!g_pulse->Start()) {
            delete g_pulse;
            g_pulse = nullptr;
        }
    }
    void TearDown() override
    {
        delete g_pulse;
        g_pulse = nullptr;
    }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

bool WaitFor(const std::function<bool()>& cond, int ms = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A talk packet: the 20-byte head and `payload` mu-law bytes of a 1 kHz tone (announcing
// `announced` bytes when it is not negative).
std::vector<unsigned char> Packet(uint32_t order, int payload, uint16_t seq = 0, int announced = -1, uint8_t type = 1)
{
    std::vector<unsigned char> p(sizeof(AudioPacketHead) + static_cast<size_t>(payload));
    AudioPacketHead h{};
    h.pack_seq = seq;
    h.payload_size = static_cast<uint16_t>(announced >= 0 ? announced : payload);
    h.streamtype = type;
    h.pack_order = order;
    std::memcpy(p.data(), &h, sizeof h);
    for (int i = 0; i < payload; ++i)
        p[sizeof h + static_cast<size_t>(i)] =
            CDevLinkMicSource::LinearToMuLaw(static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * (i % 8) / 8.0))));
    return p;
}

int Add(CAudioCodec& c, const std::vector<unsigned char>& p)
{
    return c.AddPacket(p.data(), static_cast<int>(p.size()));
}

class TalkAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_pulse)
            GTEST_SKIP() << "no private PulseAudio server (pulseaudio, pulseaudio-utils)";
    }
};

} // namespace

TEST(TalkAudioDecode, MuLawMatchesFfmpeg)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PCM_MULAW);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 8000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    unsigned char all[256];
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    AVPacket* pkt = av_packet_alloc();
    ASSERT_EQ(av_new_packet(pkt, 256), 0);
    std::memcpy(pkt->data, all, 256);
    ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
    AVFrame* frame = av_frame_alloc();
    ASSERT_EQ(avcodec_receive_frame(ctx, frame), 0);
    ASSERT_EQ(frame->nb_samples, 256);
    ASSERT_EQ(frame->format, AV_SAMPLE_FMT_S16);
    int16_t ours[256];
    G711UlawDecode(all, 256, ours);
    const auto* theirs = reinterpret_cast<const int16_t*>(frame->data[0]);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(ours[i], theirs[i]) << "byte " << i;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
}

TEST(TalkAudioDecode, VolumeScaleAndClosedCodecRefuses)
{
    // 100 % is -70 hundredths of a decibel, 0 % is -7000 (-70 dB).
    EXPECT_EQ(AudioRenderer::VolumeHundredthsDb(100), -70);
    EXPECT_EQ(AudioRenderer::VolumeHundredthsDb(50), -700);
    EXPECT_EQ(AudioRenderer::VolumeHundredthsDb(0), -7000);
    EXPECT_NEAR(AudioRenderer::LinearVolume(-70), std::pow(10.0, -70 / 2000.0), 1e-9);
    EXPECT_LT(AudioRenderer::LinearVolume(-7000), 0.001);
    CAudioCodec c;
    EXPECT_EQ(Add(c, Packet(1, 160)), -1);
    EXPECT_EQ(c.CloseDec(), 0);
}

TEST(TalkAudioDecode, StandingBacklogToSkip)
{
    // Ten 20 ms packets are the start level (200 ms); a backlog goes once it stood more than 40 ms
    // above it, down to it, in whole packets, one packet always left.
    struct Case {
        int leastHeldMs, packetMs, queued, skip;
    } cases[] = {
        {150, 20, 30, 0},   // below the start level
        {240, 20, 30, 0},   // within the slack
        {241, 20, 30, 2},
        {600, 20, 30, 20},
        {600, 20, 5, 4},    // one packet stays
        {600, 20, 1, 0},
        {600, 0, 30, 0},    // packets without sound
        {500, 40, 30, 2},   // 40 ms packets: the start level is 400 ms
    };
    for (const Case& c : cases)
        EXPECT_EQ(TalkPacketsToSkip(c.leastHeldMs, c.packetMs, c.queued), c.skip)
            << c.leastHeldMs << " ms held, " << c.packetMs << " ms packets, " << c.queued << " queued";
}

TEST_F(TalkAudio, QueuedBytesCountWhatTheOutputHasNotPlayed)
{
    AudioRenderer r;
    ASSERT_TRUE(r.Init(nullptr));
    QAudioFormat f;
    f.setSampleRate(8000);
    f.setChannelCount(1);
    f.setSampleFormat(QAudioFormat::Int16);
    CLoopSoundBuffer* b = r.AllocDSoundBuffer(f, 16000);
    ASSERT_NE(b, nullptr);
    const std::vector<int16_t> second(8000, 1000);   // one second of sound
    ASSERT_TRUE(r.Write(b, second.data(), 16000));
    // The output takes samples ahead of playing them: they are still queued, not yet heard.
    EXPECT_TRUE(WaitFor([&] {
        r.Pump();
        return r.GetQueuedBytes() - b->Pending() > 0;
    }));
    // Played out: nothing queued, and the silence the output plays on with is never counted.
    ASSERT_TRUE(WaitFor([&] {
        r.Pump();
        return r.GetQueuedBytes() == 0;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    r.Pump();
    EXPECT_EQ(r.GetQueuedBytes(), 0);
    EXPECT_GT(b->SilenceBytes(), 0);
    r.Release();
    delete b;
}

TEST_F(TalkAudio, QueueRules)
{
    CAudioCodec c;
    ASSERT_EQ(c.OpenDec(nullptr), 0);
    // Malformed packets never enter the queue.
    struct Bad {
        const char* what;
        std::vector<unsigned char> bytes;
    } bad[] = {
        {"shorter than its head", std::vector<unsigned char>(19, 0)},
        {"payload larger than what arrived", Packet(1, 100, 0, 200)},
        {"larger than a packet buffer", Packet(1, 1600)},
    };
    for (const Bad& b : bad)
        EXPECT_EQ(Add(c, b.bytes), -1) << b.what;
    EXPECT_EQ(c.QueuedPackets(), 0);
    EXPECT_EQ(c.m_counters.nDropped.load(), 3);

    // Nine packets wait muted; an equal order replaces the queued one.
    for (uint32_t order = 11; order <= 19; ++order)
        ASSERT_EQ(Add(c, Packet(order, 160, static_cast<uint16_t>(order))), 0);
    ASSERT_EQ(Add(c, Packet(15, 160, 15)), 0);
    EXPECT_EQ(c.m_counters.nReplaced.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(c.QueuedPackets(), 9);
    EXPECT_EQ(c.m_counters.nPlayed.load(), 0);

    // The tenth starts playback from the lowest order.
    ASSERT_EQ(Add(c, Packet(3, 160, 3)), 0);
    ASSERT_TRUE(WaitFor([&] { return c.m_counters.nPlayed.load() >= 10; }));
    EXPECT_EQ(c.m_counters.nFirstOrderPlayed.load(), 3u);

    // A payload above 1360 bytes is taken in, then dropped where it would be decoded.
    const int droppedBefore = c.m_counters.nDropped.load();
    for (uint32_t order = 100; order < 110; ++order)
        ASSERT_EQ(Add(c, Packet(order, order == 100 ? 1361 : 160)), 0);
    ASSERT_TRUE(WaitFor([&] { return c.QueuedPackets() == 0; }));
    EXPECT_EQ(c.m_counters.nDropped.load(), droppedBefore + 1);

    ASSERT_EQ(c.CloseDec(), 0);
    EXPECT_EQ(c.m_bThreadEnded.load(), 1);
    EXPECT_EQ(Add(c, Packet(200, 160)), -1);
}

TEST_F(TalkAudio, AacQueueKeepsAboutOneSecond)
{
    CAudioCodec c;
    c.m_nAudioType = 1;
    c.m_nSampleRate = 8000;
    ASSERT_EQ(c.OpenDec(nullptr), 0);
    const int limit = c.AacQueueLimit();
    EXPECT_EQ(limit, 8);   // 8000 samples a second, 1024 a frame
    for (uint32_t order = 1; order <= 20; ++order)
        ASSERT_EQ(Add(c, Packet(order, 160)), 0);
    EXPECT_EQ(c.QueuedPackets(), limit);
    EXPECT_EQ(c.m_counters.nDropped.load(), 20 - limit);
    // The oldest went: the queue holds the newest orders.
    EXPECT_EQ(c.audiopack.begin()->first, static_cast<uint32_t>(20 - limit + 1));
    EXPECT_EQ(c.m_counters.nPlayed.load(), 0);
}

TEST_F(TalkAudio, G711QueueKeepsAtMostTwoSecondsOfSound)
{
    CAudioCodec c;
    ASSERT_EQ(c.OpenDec(nullptr), 0);
    // Four seconds of 20 ms packets at once, as after a long stall of the network: the queue
    // keeps the newest two seconds (100 packets) and drops the oldest.
    const int sent = 200;
    for (uint32_t order = 0; order < static_cast<uint32_t>(sent); ++order)
        ASSERT_EQ(Add(c, Packet(order, 160, static_cast<uint16_t>(order))), 0);
    const int queued = c.QueuedPackets();
    EXPECT_LE(queued, kTalkQueueLimitMs / 20);
    EXPECT_GE(c.m_counters.nDropped.load(), sent - kTalkQueueLimitMs / 20 - 10);
    ASSERT_EQ(c.CloseDec(), 0);
}

TEST_F(TalkAudio, ACloseRightAfterTheOpenNeverWaitsForTheSoundSystem)
{
    // The close often comes while the decode thread still opens its output: it leaves the thread
    // to end by itself (or waits for a pass when the output is open); either way every decode
    // thread ends and nothing of a closed codec is used afterwards.
    for (int i = 0; i < 20; ++i) {
        auto c = std::make_unique<CAudioCodec>();
        ASSERT_EQ(c->OpenDec(nullptr), 0);
        ASSERT_EQ(Add(*c, Packet(1, 160)), 0);
        c.reset();
    }
    CAudioCodec last;
    ASSERT_EQ(last.OpenDec(nullptr), 0);
    for (uint32_t order = 0; order < 12; ++order)
        ASSERT_EQ(Add(last, Packet(order, 160, static_cast<uint16_t>(order))), 0);
    ASSERT_TRUE(WaitFor([&] { return last.m_counters.nPlayed.load() > 0; })) << "a later codec still plays";
    ASSERT_EQ(last.CloseDec(), 0);
    // A closed codec refuses packets.
    EXPECT_EQ(Add(last, Packet(50, 160)), -1);
    EXPECT_EQ(Add(last, Packet(51, 160)), -1);
}

TEST_F(TalkAudio, TonePacketsReachTheSpeakers)
{
    CAudioCodec c;
    ASSERT_EQ(c.OpenDec(nullptr), 0);
    const int64_t from = g_pulse->RecordedCount();
    // Half a second of a 1 kHz tone, paced as a device sends it.
    for (uint32_t order = 0; order < 25; ++order) {
        ASSERT_EQ(Add(c, Packet(order, 160, static_cast<uint16_t>(order))), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(order < 10 ? 0 : 20));
    }
    int64_t at = -1;
    ASSERT_TRUE(WaitFor([&] { return (at = g_pulse->FindTone(from, 1000, 1000)) >= 0; }));
    ASSERT_EQ(c.CloseDec(), 0);
    EXPECT_EQ(c.m_pRenderer, nullptr);
    EXPECT_EQ(c.m_pSoundBuffer, nullptr);
}

TEST_F(TalkAudio, StandingBacklogIsSkippedAndTheSoundPlaysOn)
{
    CAudioCodec c;
    ASSERT_EQ(c.OpenDec(nullptr), 0);
    uint32_t order = 0;
    auto add = [&] {
        const bool queued = Add(c, Packet(order, 160, static_cast<uint16_t>(order))) == 0;
        ++order;
        return queued;
    };
    for (int i = 0; i < kTalkStartPackets; ++i)
        ASSERT_TRUE(add());
    // A device's pace, 20 ms a packet, on a schedule: a late pass sends what fell due.
    auto next = std::chrono::steady_clock::now();
    auto paced = [&](int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
            ASSERT_TRUE(add());
        }
    };
    paced(500);
    // A burst of 40 packets (800 ms) at once, as after a stall: it stands in the queue.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(add());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (c.m_counters.nSkipped.load() < 25 && std::chrono::steady_clock::now() < until)
        paced(100);
    // Most of the burst went (with what a slow start of the output left standing); the sound
    // plays on from a queue back near the start level.
    EXPECT_GE(c.m_counters.nSkipped.load(), 25);
    EXPECT_LT(c.QueuedPackets(), 25);
    const int played = c.m_counters.nPlayed.load();
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (c.m_counters.nPlayed.load() <= played && std::chrono::steady_clock::now() < later)
        paced(100);
    EXPECT_GT(c.m_counters.nPlayed.load(), played);
    ASSERT_EQ(c.CloseDec(), 0);
}
