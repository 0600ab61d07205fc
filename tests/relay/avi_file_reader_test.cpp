// The record file reader on files the recorder wrote (real H.264 and G.711), on files patched to
// the layout's edge cases, and on broken files (truncated, lying sizes, random damage), which
// must give clean errors.
#include "TestMedia.h"
#include "components/capturewriter/CaptureWriterCtrl.h"
#include "relay/AviFileReader.h"
#include "support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>
#include <random>

// libx265 keeps some buffers of every encoder it opened (the test encodes its H.265 frames with it).
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace {

void Put32(std::string& b, size_t pos, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[pos + i] = char(v >> (8 * i));
}
uint32_t Get32(const std::string& b, size_t pos)
{
    return uint8_t(b[pos]) | uint8_t(b[pos + 1]) << 8 | uint8_t(b[pos + 2]) << 16 | uint32_t(uint8_t(b[pos + 3])) << 24;
}

class AviReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { frames = EncodeH264(320, 240, 25, 100, 25); }

    // Records frames [0, count) (with audio when asked) and returns the file's path.
    std::string Record(int count, bool audio, const std::string& name)
    {
        CCaptureWriterCtrl cw;
        cw.CaptureWriterBeginStream(1);
        VideoParamRecord v = TestVideoBlock(320, 240, 25);
        cw.CaptureWriterSetVideoParam(1, reinterpret_cast<unsigned char*>(&v), kVideoParamLen);
        if (audio) {
            AudioParamRecord a = TestG711Block();
            cw.CaptureWriterSetAudioParam(1, reinterpret_cast<unsigned char*>(&a), kAudioParamLen);
        }
        std::string folder = tmp.Path() + name;
        int fid = cw.CaptureWriterStartFile(1, folder.c_str(), 0, 0, 0, 1);
        for (int i = 0; i < count; ++i) {
            FrameInfo fi = frames[i].Info();
            cw.CaptureWriterInputVideo(1, frames[i].data.data(), int(frames[i].data.size()), reinterpret_cast<unsigned char*>(&fi), 16);
            if (audio) {
                auto a = TestG711Frame(i);
                cw.CaptureWriterInputAudio(1, a.data(), int(a.size()), reinterpret_cast<unsigned char*>(&fi), 16);
            }
        }
        cw.CaptureWriterStopFile(fid);
        QStringList l = QDir(QString::fromStdString(folder)).entryList({"*.avi"}, QDir::Files);
        return l.isEmpty() ? std::string() : folder + "/" + l[0].toStdString();
    }
    std::string Patched(const std::string& path, const std::function<void(std::string&)>& edit)
    {
        std::string b = ReadAll(path);
        edit(b);
        std::string out = tmp.Path() + "patched" + std::to_string(n++) + ".avi";
        WriteAll(out, b);
        return out;
    }
    static std::vector<TestFrame> frames;
    TempAppFolder tmp;
    std::vector<unsigned char> buf = std::vector<unsigned char>(CAviFileReader::kMaxFrameSize);
    int n = 0;
};
std::vector<TestFrame> AviReaderTest::frames;

} // namespace

TEST_F(AviReaderTest, ReadsBackWhatTheRecorderWrote)
{
    ASSERT_EQ(frames.size(), 100u);
    std::string path = Record(100, true, "av");
    CAviFileReader r;
    ASSERT_EQ(r.Open(path.c_str()), 1);
    unsigned char kind = 0;
    VideoParamRecord v{};
    AudioParamRecord a{};
    EXPECT_EQ(r.GetMediaInfo(&kind, &v, &a), 0);
    EXPECT_EQ(kind, 17);
    EXPECT_STREQ(v.szCodec, "H264");
    EXPECT_EQ(v.nWidth, 320);
    EXPECT_EQ(v.nHeight, 240);
    EXPECT_EQ(v.nFrameRate, 25);
    EXPECT_GT(v.nBitRate, 0);
    EXPECT_EQ(v.nHeaderLen, 86);   // no 00 00 00 01 28 CE marker in the first 250 bytes
    EXPECT_STREQ(a.szCodec, "G711");
    EXPECT_EQ(a.nSampleRate, 8000);
    EXPECT_EQ(a.nBitsField, 16);
    EXPECT_EQ(a.nChannels, 1);
    EXPECT_EQ(a.nByteRateField, 64000);
    EXPECT_EQ(r.GetDuration(), 4);
    EXPECT_EQ(r.GetProgress(), 0.0 + r.GetProgress());   // defined before the first read

    int video = 0, audio = 0, isVideo = 0, isKey = 0, size;
    while ((size = r.ReadFrame(buf.data(), &isVideo, &isKey)) > 0) {
        if (!isVideo) {
            EXPECT_EQ(isKey, 1);
            EXPECT_EQ(size, 160);
            ++audio;
            continue;
        }
        const auto& src = frames[size_t(video)];
        EXPECT_EQ(size_t(size), src.data.size() + (src.data.size() & 1));
        EXPECT_EQ(0, std::memcmp(buf.data(), src.data.data(), src.data.size()));
        EXPECT_EQ(isKey, src.key ? 1 : 0) << video;
        ++video;
    }
    // Read straight from the open, the counter lies 4 bytes behind: the index chunk comes last and
    // reads as an unknown chunk (0), then the data end (-2).
    EXPECT_EQ(size, 0);
    EXPECT_EQ(r.ReadFrame(buf.data(), &isVideo, &isKey), -2);
    EXPECT_EQ(video, 100);
    EXPECT_EQ(audio, 100);
    EXPECT_GT(r.GetProgress(), 0.95);

    // Seek by second lands on that second's key frame; the next key is a second later.
    for (int s = 0; s < 4; ++s) {
        ASSERT_EQ(r.SeekToSecond(s), 0);
        ASSERT_GT(r.ReadFrame(buf.data(), &isVideo, &isKey), 0);
        EXPECT_EQ(isVideo, 1);
        EXPECT_EQ(isKey, 1);
        EXPECT_EQ(0, std::memcmp(buf.data(), frames[size_t(s) * 25].data.data(), 64)) << s;
    }
    EXPECT_EQ(r.SeekToSecond(4), -1);
    EXPECT_EQ(r.SeekToSecond(1), 0);
    ASSERT_GT(r.ReadFrame(buf.data(), &isVideo, &isKey), 0);
    EXPECT_EQ(r.SeekNextKey(), 0);
    ASSERT_GT(r.ReadFrame(buf.data(), &isVideo, &isKey), 0);
    EXPECT_EQ(0, std::memcmp(buf.data(), frames[50].data.data(), 64));
    EXPECT_EQ(r.SeekToSecond(3), 0);
    r.ReadFrame(buf.data(), &isVideo, &isKey);
    EXPECT_EQ(r.SeekNextKey(), -4);
    EXPECT_EQ(r.Close(), 1);
    EXPECT_EQ(r.ReadFrame(buf.data(), &isVideo, &isKey), -1);
    EXPECT_EQ(r.SeekToSecond(0), -1);
    EXPECT_EQ(r.SeekNextKey(), -1);
    EXPECT_EQ(r.GetProgress(), 0.0);
}

TEST_F(AviReaderTest, LayoutEdgeCases)
{
    std::string av = Record(100, true, "av");
    std::string vv = Record(90, false, "vv");
    CAviFileReader r;
    int isVideo, isKey;
    // A two-stream file whose header-list size + 16 is 9,880 still reads its data from 9,892;
    // a video-only file reads from 5,668 whatever its header-list size.
    for (auto [path, hdr] : {std::pair{av, 9864u}, std::pair{vv, 20000u}}) {
        ASSERT_EQ(r.Open(Patched(path, [&](std::string& b) { Put32(b, 16, hdr); }).c_str()), 1);
        EXPECT_GT(r.ReadFrame(buf.data(), &isVideo, &isKey), 0);
        EXPECT_EQ(isVideo, 1);
        EXPECT_EQ(isKey, 1);
    }
    // 90 frames at 25 fps are 3 s; 10 frames are 1 s.
    ASSERT_EQ(r.Open(vv.c_str()), 1);
    EXPECT_EQ(r.GetDuration(), 3);
    ASSERT_EQ(r.Open(Record(10, false, "ten").c_str()), 1);
    EXPECT_EQ(r.GetDuration(), 1);

    // Index flags 17 are not a key frame: with the first key entries so marked, the table holds the
    // data start until the next real key frame.
    std::string noFirstKey = Patched(vv, [](std::string& b) {
        uint32_t idx = 5668 + Get32(b, 5664) + 8;
        Put32(b, idx + 4, 17);
    });
    ASSERT_EQ(r.Open(noFirstKey.c_str()), 1);
    EXPECT_EQ(r.SeekToSecond(0), 0);
    EXPECT_LE(r.ReadFrame(buf.data(), &isVideo, &isKey), 0) << "second 0 points at the data start";
    EXPECT_EQ(r.SeekToSecond(1), 0);
    ASSERT_GT(r.ReadFrame(buf.data(), &isVideo, &isKey), 0);
    EXPECT_EQ(isKey, 1);
    EXPECT_EQ(0, std::memcmp(buf.data(), frames[25].data.data(), 64));
    // Right after opening, the next key frame is the first chunk (the counter lies 4 bytes behind).
    ASSERT_EQ(r.Open(vv.c_str()), 1);
    EXPECT_EQ(r.SeekNextKey(), 0);
    EXPECT_GT(r.ReadFrame(buf.data(), &isVideo, &isKey), 0);
    EXPECT_EQ(isKey, 1);
    EXPECT_EQ(0, std::memcmp(buf.data(), frames[0].data.data(), 64));

    // A chunk above the recorder's limit ends reading with -3; another id inside the movie list with 0.
    ASSERT_EQ(r.Open(Patched(vv, [](std::string& b) { Put32(b, 5676, CAviFileReader::kMaxFrameSize + 2); }).c_str()), 1);
    EXPECT_EQ(r.ReadFrame(buf.data(), &isVideo, &isKey), -3);
    ASSERT_EQ(r.Open(Patched(vv, [](std::string& b) { b.replace(5672, 4, "99xx"); }).c_str()), 1);
    EXPECT_EQ(r.ReadFrame(buf.data(), &isVideo, &isKey), 0);

    // An "XVID" file whose first chunk has no VOL start at byte 0 or 10 is refused.
    std::string xvid = Patched(vv, [](std::string& b) {
        b.replace(112, 4, "XVID");
        const char vop[] = {0, 0, 1, char(0xB0), 1, 0, 0, 1, char(0xB5), 9, 0, 0, 0, 0};
        b.replace(5680, sizeof(vop), std::string(vop, sizeof(vop)));
    });
    EXPECT_EQ(r.Open(xvid.c_str()), 0);
    // With the VOL start at byte 0 it opens, and its header is the first 18 bytes.
    std::string xvidOk = Patched(xvid, [](std::string& b) { b.replace(5680, 4, std::string("\0\0\1\1", 4)); });
    ASSERT_EQ(r.Open(xvidOk.c_str()), 1);
    VideoParamRecord v{};
    r.GetMediaInfo(nullptr, &v, nullptr);
    EXPECT_STREQ(v.szCodec, "MP4V");
    EXPECT_EQ(v.nHeaderLen, 18);
    // An H.264 file with the encoder marker: the header ends 8 bytes after it.
    std::string marked = Patched(vv, [](std::string& b) { b.replace(5680 + 40, 6, std::string("\0\0\0\1\x28\xCE", 6)); });
    ASSERT_EQ(r.Open(marked.c_str()), 1);
    r.GetMediaInfo(nullptr, &v, nullptr);
    EXPECT_EQ(v.nHeaderLen, 48);
}

TEST(AviReaderNal, KeyFrameTest)
{
    struct Case {
        std::vector<unsigned char> bytes;
        int key;
    } cases[] = {
        {{0, 0, 0, 1, 0x65, 0x88, 0x80}, 1},
        {{0, 0, 0, 1, 0x67, 0x42, 0x00}, 1},
        {{0, 0, 0, 1, 0x68, 0xCE, 0x00}, 1},
        {{0, 0, 0, 1, 0x41, 0x9A, 0x00}, 0},
        {{0, 0, 0, 1, 0x41, 0x88, 0x00}, 1},
        {{0, 0, 0, 1, 0x41, 0xB0, 0x00}, 1},
        {{0, 0, 0, 1, 0x41, 0x4C, 0x00}, 1},
        {{0, 0, 0, 1, 0x06, 0xFF, 0x00}, 0},
        {{0, 0, 1, 0x65, 0x88, 0x80, 0}, 0},   // three-byte start code
        {{0, 0, 0, 1, 0x65, 0x88}, 0},        // shorter than 7
        // A camera's access unit delimiter (and SEI) in front: the unit after them counts.
        {{0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x67, 0x4D, 0x00}, 1},
        {{0, 0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x06, 0x05, 0x01, 0, 0, 1, 0x65, 0x88, 0x80}, 1},
        {{0, 0, 0, 1, 0x09, 0x30, 0, 0, 0, 1, 0x41, 0x9A, 0x00}, 0},
        {{0, 0, 0, 1, 0x09, 0x30, 0x00}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CAviFileReader::IsNalKeyFrame(c.bytes.data(), int(c.bytes.size())), c.key) << int(c.bytes[4]);

    // H.265: a random-access picture (types 16-21) is a key frame, also behind VPS, SPS, PPS and
    // SEI; trailing and leading pictures are not. The H.264 rule gets all of these wrong.
    Case hevc[] = {
        {{0, 0, 0, 1, 0x26, 0x01, 0xAF, 0x00}, 1},                                     // IDR_W_RADL
        {{0, 0, 0, 1, 0x28, 0x01, 0xAF, 0x00}, 1},                                     // IDR_N_LP
        {{0, 0, 0, 1, 0x2A, 0x01, 0xAF, 0x00}, 1},                                     // CRA
        {{0, 0, 0, 1, 0x20, 0x01, 0xAF, 0x00}, 1},                                     // BLA_W_LP
        {{0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x42, 0x01, 0x01, 0, 0, 0, 1, 0x44, 0x01, 0xC0,
          0, 0, 0, 1, 0x4E, 0x01, 0x05, 0, 0, 0, 1, 0x26, 0x01, 0xAF}, 1},            // VPS SPS PPS SEI IDR
        {{0, 0, 0, 1, 0x02, 0x01, 0xD0, 0x00}, 0},                                     // TRAIL_R
        {{0, 0, 0, 1, 0x00, 0x01, 0xD0, 0x00}, 0},                                     // TRAIL_N
        {{0, 0, 0, 1, 0x10, 0x01, 0xD0, 0x00}, 0},                                     // RASL_R
        {{0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x02, 0x01, 0xD0}, 0},              // VPS then a trailing picture
        {{0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x00}, 0},                                     // parameter set alone
        {{0, 0, 1, 0x26, 0x01, 0xAF, 0x00, 0x00}, 0},                                  // three-byte start code
    };
    for (const auto& c : hevc)
        EXPECT_EQ(CAviFileReader::IsHevcKeyFrame(c.bytes.data(), int(c.bytes.size())), c.key) << int(c.bytes[4]);
}

namespace {

// Records `frames` with a video block of the codec and returns the file's path.
std::string RecordFrames(const std::vector<TestFrame>& frames, const VideoParamRecord& v, const std::string& folder)
{
    CCaptureWriterCtrl cw;
    cw.CaptureWriterBeginStream(1);
    cw.CaptureWriterSetVideoParam(1, reinterpret_cast<const unsigned char*>(&v), kVideoParamLen);
    int fid = cw.CaptureWriterStartFile(1, folder.c_str(), 0, 0, 0, 1);
    for (const auto& f : frames) {
        FrameInfo fi = f.Info();
        cw.CaptureWriterInputVideo(1, f.data.data(), int(f.data.size()), reinterpret_cast<unsigned char*>(&fi), 16);
    }
    cw.CaptureWriterStopFile(fid);
    QStringList l = QDir(QString::fromStdString(folder)).entryList({"*.avi"}, QDir::Files);
    return l.isEmpty() ? std::string() : folder + "/" + l[0].toStdString();
}

std::string Probe(const std::string& path, const std::string& entry)
{
    ChildResult r = RunChild("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                                  "stream=" + entry, "-of", "csv=p=0", path});
    return r.exitCode == 0 ? r.output.substr(0, r.output.find_first_of("\r\n")) : "error: " + r.output;
}

} // namespace

// An H.265 recording: the handler "H265" for the reader, the compression code "HEVC" for RIFF
// readers; ffprobe decodes every frame, and the reader finds exactly the key frames.
TEST_F(AviReaderTest, H265RecordingIsReadWithItsKeyFrames)
{
    std::vector<TestFrame> hevc = EncodeH265(320, 240, 25, 75, 25);
    ASSERT_EQ(hevc.size(), 75u);
    std::string path = RecordFrames(hevc, TestVideoBlock(320, 240, 25, "H265"), tmp.Path() + "hevc");
    ASSERT_FALSE(path.empty());
    std::string b = ReadAll(path);
    EXPECT_EQ(b.substr(112, 4), "H265");
    EXPECT_EQ(b.substr(188, 4), "HEVC");
    EXPECT_EQ(Probe(path, "codec_name,nb_read_frames"), "hevc,75");

    CAviFileReader r;
    ASSERT_EQ(r.Open(path.c_str()), 1);
    VideoParamRecord v{};
    r.GetMediaInfo(nullptr, &v, nullptr);
    EXPECT_STREQ(v.szCodec, "H265");
    EXPECT_EQ(v.nHeaderLen, 0);
    EXPECT_EQ(r.GetDuration(), 3);
    int isVideo = 0, isKey = 0, size, count = 0;
    std::vector<int> keys;
    while ((size = r.ReadFrame(buf.data(), &isVideo, &isKey)) > 0) {
        ASSERT_EQ(isVideo, 1);
        if (isKey)
            keys.push_back(count);
        ++count;
    }
    EXPECT_EQ(count, 75);
    EXPECT_EQ(keys, (std::vector<int>{0, 25, 50}));
    // A seek lands on the key frame of the second.
    ASSERT_EQ(r.SeekToSecond(2), 0);
    ASSERT_GT(r.ReadFrame(buf.data(), &isVideo, &isKey), 0);
    EXPECT_EQ(isKey, 1);
    EXPECT_EQ(0, std::memcmp(buf.data(), hevc[50].data.data(), 64));
}

// Key frames larger than 1 MiB (as a 4K or 8 MP camera sends them) are recorded and read back
// whole: recorder and reader share one limit per chunk.
TEST_F(AviReaderTest, KeyFramesAboveOneMebibyteAreReadBack)
{
    std::vector<TestFrame> big = EncodeVideo("libx264", 1280, 720, 25, 30, 10, "", true);
    ASSERT_EQ(big.size(), 30u);
    ASSERT_GT(big[0].data.size(), size_t(1 << 20));
    std::string path = RecordFrames(big, TestVideoBlock(1280, 720, 25), tmp.Path() + "big");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(Probe(path, "nb_read_frames"), "30");
    CAviFileReader r;
    ASSERT_EQ(r.Open(path.c_str()), 1);
    int isVideo = 0, isKey = 0, size, count = 0;
    while ((size = r.ReadFrame(buf.data(), &isVideo, &isKey)) > 0) {
        EXPECT_EQ(size_t(size), big[size_t(count)].data.size() + (big[size_t(count)].data.size() & 1)) << count;
        EXPECT_EQ(isKey, count % 10 == 0 ? 1 : 0) << count;
        ++count;
    }
    EXPECT_EQ(count, 30);
    EXPECT_NE(size, -3);
}

TEST_F(AviReaderTest, BrokenFilesGiveCleanErrors)
{
    std::string av = Record(50, true, "av");
    std::string good = ReadAll(av);
    CAviFileReader r;
    EXPECT_EQ(r.Open((tmp.Path() + "missing.avi").c_str()), 0);
    EXPECT_EQ(r.Open(nullptr), 0);
    int isVideo, isKey;
    auto drain = [&](const std::string& path) {
        if (r.Open(path.c_str()) != 1)
            return;
        for (int i = 0; i < 10000 && r.ReadFrame(buf.data(), &isVideo, &isKey) > 0; ++i) {
        }
        for (int s = -1; s < 6; ++s)
            r.SeekToSecond(s);
        r.SeekNextKey();
        r.ReadFrame(buf.data(), &isVideo, &isKey);
        r.GetProgress();
    };
    // Truncated at many lengths: header, movie data, index.
    for (size_t len : {size_t(0), size_t(50), size_t(88), size_t(5000), size_t(9891), size_t(9900), good.size() / 2,
                       good.size() - 17, good.size() - 1}) {
        std::string p = tmp.Path() + "trunc.avi";
        WriteAll(p, good.substr(0, len));
        EXPECT_EQ(r.Open(p.c_str()), 0) << len;
    }
    // Lying sizes: movie list beyond the file, index size beyond the file, huge index.
    for (auto edit : std::vector<std::function<void(std::string&)>>{
             [](std::string& b) { Put32(b, 9888, 0x7FFFFFF0); },
             [](std::string& b) { Put32(b, 9888 + 0, Get32(b, 9888) - 8); },
             [&](std::string& b) { Put32(b, 9892 + Get32(b, 9888) + 4, 0xFFFFFFF0); },
             [](std::string& b) { Put32(b, 56, 3); },
         })
        drain(Patched(av, edit));
    // Random damage, reproducible: the reader never crashes or reads past a buffer (ASan checks).
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        std::string b = good;
        int flips = 1 + int(rng() % 8);
        for (int k = 0; k < flips; ++k) {
            size_t pos = rng() % b.size();
            if (rng() % 3 == 0 && b.size() > 9900)
                pos = 9888 + rng() % 16;   // the movie list's size and the first chunk
            b[pos] = char(rng());
        }
        if (rng() % 4 == 0)
            b.resize(rng() % b.size());
        std::string p = tmp.Path() + "fuzz.avi";
        WriteAll(p, b);
        drain(p);
    }
}
