// The puller's conversion of demuxed packets, on a real file: parameter blocks, parameter sets in
// front of key frames, a new picture size noticed mid-stream, A-law turned into mu-law; and how a
// reader gets pictures larger than its buffer.
#include "TestMedia.h"
#include "components/capturewriter/CaptureWriterCtrl.h"
#include "components/streamfetch/NalUnits.h"
#include "components/streamfetch/PullStream.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "components/streamfetch/StreamMedia.h"
#include "support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

TEST(StreamMedia, NewPictureSizeMidStreamIsAnnounced)
{
    // A file whose pictures change from 320x240 to 640x360 after two seconds.
    auto small = EncodeH264(320, 240, 25, 50, 25);
    auto big = EncodeH264(640, 360, 25, 50, 25);
    TempAppFolder tmp;
    std::string folder = tmp.Path() + "mid";
    {
        CCaptureWriterCtrl cw;
        cw.CaptureWriterBeginStream(1);
        VideoParamRecord v = TestVideoBlock(320, 240, 25);
        cw.CaptureWriterSetVideoParam(1, reinterpret_cast<unsigned char*>(&v), kVideoParamLen);
        int fid = cw.CaptureWriterStartFile(1, folder.c_str(), 0, 0, 0, 1);
        double t = 0;
        for (auto* set : {&small, &big})
            for (auto& f : *set) {
                FrameInfo fi{f.key ? 1u : 0u, 0, t};
                t += 40;
                cw.CaptureWriterInputVideo(1, f.data.data(), int(f.data.size()), reinterpret_cast<unsigned char*>(&fi), 16);
            }
        cw.CaptureWriterStopFile(fid);
    }
    QStringList files = QDir(QString::fromStdString(folder)).entryList({"*.avi"});
    ASSERT_EQ(files.size(), 1);
    std::string path = folder + "/" + files[0].toStdString();

    AVFormatContext* fmt = nullptr;
    ASSERT_EQ(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
    CStreamMedia media;
    ASSERT_TRUE(media.Open(fmt));
    EXPECT_STREQ(media.Video().szCodec, "H264");
    EXPECT_EQ(media.Video().nWidth, 320);
    EXPECT_EQ(media.Video().nFrameRate, 25);
    EXPECT_GT(media.Video().nHeaderLen, 8);
    EXPECT_FALSE(media.HasAudio());
    MediaDescription d = media.Description();
    EXPECT_STREQ(d.szCodec, "VelmarH264");
    EXPECT_EQ(d.bHasVideo, 1);
    EXPECT_EQ(d.bHasAudio, 0);

    AVPacket* pkt = av_packet_alloc();
    std::vector<unsigned char> out;
    int frames = 0, changes = 0, changedAt = -1;
    bool keysCarrySets = true;
    while (av_read_frame(fmt, pkt) >= 0) {
        double ms;
        bool key, continues;
        if (media.Convert(pkt, out, ms, key, continues) == CStreamMedia::kVideo) {
            if (key && !CStreamMedia::HasParameterSets(out.data(), out.size(), false))
                keysCarrySets = false;
            if (media.TakeChanged()) {
                ++changes;
                changedAt = frames;
            }
            ++frames;
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    EXPECT_EQ(frames, 100);
    EXPECT_TRUE(keysCarrySets);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(changedAt, 50);
    EXPECT_EQ(media.Video().nWidth, 640);
    EXPECT_EQ(media.Video().nHeight, 360);
}

TEST(StreamMedia, NalHelpersAndAlaw)
{
    const unsigned char first[] = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88, 0x80};
    const unsigned char further[] = {0, 0, 0, 1, 0x65, 0x00, 0x80};
    const unsigned char sps[] = {0, 0, 0, 1, 0x67, 0x42, 0x00};
    EXPECT_EQ(SliceStartsPicture(first, sizeof(first), false), 1);
    EXPECT_EQ(SliceStartsPicture(further, sizeof(further), false), 0);
    EXPECT_EQ(SliceStartsPicture(sps, sizeof(sps), false), -1);
    EXPECT_TRUE(CStreamMedia::HasKeyNal(first, sizeof(first), false));
    EXPECT_TRUE(CStreamMedia::HasParameterSets(first, sizeof(first), false));
    EXPECT_FALSE(CStreamMedia::HasParameterSets(sps, sizeof(sps), false)) << "an SPS without its PPS";
    EXPECT_FALSE(CStreamMedia::HasPictureNal(sps, sizeof(sps), false));
    // H.265: VPS (32), SPS (33), PPS (34) before an IDR (19); a key picture lacking one of the
    // sets gets them from the stream's description.
    const unsigned char hevcKey[] = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x42, 0x01, 0x01, 0, 0, 0, 1, 0x44, 0x01,
                                     0xC0, 0, 0, 0, 1, 0x26, 0x01, 0xAF};
    const unsigned char hevcNoVps[] = {0, 0, 0, 1, 0x42, 0x01, 0x01, 0, 0, 0, 1, 0x44, 0x01, 0xC0, 0, 0, 0, 1, 0x26, 0x01, 0xAF};
    const unsigned char hevcTrail[] = {0, 0, 0, 1, 0x02, 0x01, 0x80};
    EXPECT_TRUE(CStreamMedia::HasParameterSets(hevcKey, sizeof(hevcKey), true));
    EXPECT_FALSE(CStreamMedia::HasParameterSets(hevcNoVps, sizeof(hevcNoVps), true));
    EXPECT_TRUE(CStreamMedia::HasKeyNal(hevcKey, sizeof(hevcKey), true));
    EXPECT_FALSE(CStreamMedia::HasKeyNal(hevcTrail, sizeof(hevcTrail), true));
    EXPECT_EQ(SliceStartsPicture(hevcKey, sizeof(hevcKey), true), 1);
    // A-law silence and extremes map to their mu-law counterparts.
    EXPECT_EQ(CStreamMedia::AlawToMulaw(0xD5), 0xFE);   // +8, the smallest positive step
    EXPECT_EQ(CStreamMedia::AlawToMulaw(0xAA), 0x80);   // largest positive
    EXPECT_EQ(CStreamMedia::AlawToMulaw(0x2A), 0x00);   // largest negative
}

namespace {

// A stream whose transport is the test: it hands the puller frames of any size.
class HandFedStream : public CPullStream {
public:
    HandFedStream() : CPullStream(1, "test://hand", nullptr) {}
    void Start() override {}
    void Push(size_t size, bool key, unsigned char fill)
    {
        std::vector<unsigned char> f(size, fill);
        PushVideo(f.data(), f.size(), key, 0);
    }
};

} // namespace

// A picture larger than the reader's buffer is not lost: its size comes back and it is read with
// a buffer that large. One above the limit is dropped whole, and the reader goes on at the next
// key frame.
TEST(PullStreamReads, LargePicturesWaitForALargerBuffer)
{
    HandFedStream s;
    ASSERT_EQ(s.RegisterReader(1), SF_OK);
    std::vector<unsigned char> buf(1 << 20);
    int len = int(buf.size());
    FrameInfo fi{};
    int infoLen = kFrameInfoLen;
    auto read = [&](int bufLen) {
        len = bufLen;
        infoLen = kFrameInfoLen;
        return s.ReadFrame(true, 1, buf.data(), &len, reinterpret_cast<unsigned char*>(&fi), &infoLen);
    };

    s.Push(3 << 20, true, 0xA1);   // a 4K camera's key frame
    s.Push(1000, false, 0xA2);
    EXPECT_EQ(read(1 << 20), SF_ERR_BUFFER);
    EXPECT_EQ(len, 3 << 20);
    EXPECT_EQ(read(1 << 20), SF_ERR_BUFFER) << "it stays until a buffer that large comes";
    buf.resize(size_t(3) << 20);
    ASSERT_EQ(read(3 << 20), SF_OK);
    EXPECT_EQ(len, 3 << 20);
    EXPECT_EQ(buf[0], 0xA1);
    EXPECT_EQ(buf[size_t(len) - 1], 0xA1);
    EXPECT_EQ(fi.nFlags & 1, 1u);
    ASSERT_EQ(read(1000), SF_OK);
    EXPECT_EQ(buf[0], 0xA2);

    // Above every reader's limit: dropped, with the pictures that depend on it.
    s.Push(size_t(kMaxFrameBytes) + 1, true, 0xB1);
    s.Push(1000, false, 0xB2);
    s.Push(2000, true, 0xB3);
    ASSERT_EQ(read(int(buf.size())), SF_OK);
    EXPECT_EQ(len, 2000);
    EXPECT_EQ(buf[0], 0xB3);
    EXPECT_EQ(read(int(buf.size())), SF_ERR_NO_FRAME);
}
