// Record files the recorder never closed (the program killed, the power gone): their sizes are
// still 0 and they have no index. The record reader and the record player read them up to the
// last whole chunk, wherever the file was cut; a file without one whole picture is refused.
#include "TestMedia.h"
#include "components/capturewriter/CaptureWriterCtrl.h"
#include "components/replaypanel/RecordFileSource.h"
#include "relay/AviFileReader.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

uint32_t Get32(const std::string& b, size_t pos)
{
    return uint8_t(b[pos]) | uint8_t(b[pos + 1]) << 8 | uint8_t(b[pos + 2]) << 16 | uint32_t(uint8_t(b[pos + 3])) << 24;
}
void Put32(std::string& b, size_t pos, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[pos + i] = char(v >> (8 * i));
}

struct Counts {
    int reader = -1;   // video chunks the record reader hands out, -1 when it refuses
    int player = -1;   // video packets the record player reads, -1 when it refuses
};

Counts Read(const std::string& path)
{
    Counts c;
    CAviFileReader r;
    if (r.Open(path.c_str())) {
        std::vector<unsigned char> buf(CAviFileReader::kMaxFrameSize);
        c.reader = 0;
        for (int guard = 0; guard < 100000; ++guard) {
            int video = 0, key = 0;
            const int n = r.ReadFrame(buf.data(), &video, &key);
            if (n < 0)
                break;
            c.reader += n > 0 && video;
        }
    }
    CRecordFileSource p;
    if (p.Open(path) == RFS_OK) {
        c.player = 0;
        CRecordFileSource::Packet pk;
        while (p.Read(pk) == 1)
            c.player += pk.video;
    }
    return c;
}

} // namespace

TEST(AviRecovery, AnUnfinishedFileReadsUpToItsLastWholeChunk)
{
    TempAppFolder tmp;
    const auto frames = EncodeH264(320, 240, 25, 60, 25);
    ASSERT_EQ(frames.size(), 60u);
    // A finished recording with audio; its unfinished form is what the disk held before the close:
    // the header with both sizes 0 and the chunks, no index.
    std::string finished;
    {
        CCaptureWriterCtrl cw;
        cw.CaptureWriterBeginStream(1);
        VideoParamRecord v = TestVideoBlock(320, 240, 25);
        AudioParamRecord a = TestG711Block();
        cw.CaptureWriterSetVideoParam(1, reinterpret_cast<unsigned char*>(&v), kVideoParamLen);
        cw.CaptureWriterSetAudioParam(1, reinterpret_cast<unsigned char*>(&a), kAudioParamLen);
        const int fid = cw.CaptureWriterStartFile(1, (tmp.Path() + "rec").c_str(), 0, 0, 0, 1);
        for (size_t i = 0; i < frames.size(); ++i) {
            FrameInfo fi = frames[i].Info();
            cw.CaptureWriterInputVideo(1, frames[i].data.data(), int(frames[i].data.size()), reinterpret_cast<unsigned char*>(&fi), 16);
            auto au = TestG711Frame(int(i));
            cw.CaptureWriterInputAudio(1, au.data(), int(au.size()), reinterpret_cast<unsigned char*>(&fi), 16);
        }
        cw.CaptureWriterStopFile(fid);
        const QStringList l = QDir(QString::fromStdString(tmp.Path() + "rec")).entryList({"*.avi"}, QDir::Files);
        ASSERT_EQ(l.size(), 1);
        finished = ReadAll(tmp.Path() + "rec/" + l[0].toStdString());
    }
    const Counts whole = Read(tmp.Path() + "rec/" + QDir(QString::fromStdString(tmp.Path() + "rec")).entryList({"*.avi"})[0].toStdString());
    ASSERT_GE(whole.reader, 58);   // the recorder holds the last picture until the next frame
    const size_t dataStart = 9892;
    const size_t dataEnd = dataStart + Get32(finished, dataStart - 4);
    std::string unfinished = finished.substr(0, dataEnd);
    Put32(unfinished, 4, 0);
    Put32(unfinished, dataStart - 4, 0);
    Put32(unfinished, 48, 0);
    Put32(unfinished, 140, 0);

    // The chunks: where the last video chunk begins and ends.
    size_t lastVideo = 0, lastVideoEnd = 0;
    for (size_t pos = dataStart + 4; pos + 8 <= unfinished.size();) {
        const size_t size = Get32(unfinished, pos + 4);
        if (unfinished.compare(pos, 4, "00dc") == 0) {
            lastVideo = pos;
            lastVideoEnd = pos + 8 + size;
        }
        pos += 8 + size;
    }
    ASSERT_GT(lastVideo, 0u);
    struct Case {
        const char* what;
        size_t cut;
        int want;   // video chunks read; -1 refused
    } cases[] = {
        {"every chunk whole", unfinished.size(), whole.reader},
        {"cut after the last picture", lastVideoEnd, whole.reader},
        {"cut inside the last picture's header", lastVideo + 5, whole.reader - 1},
        {"cut inside the last picture", lastVideo + 8 + 100, whole.reader - 1},
        {"cut inside the first chunk", dataStart + 4 + 20, -1},
        {"only the header", dataStart + 4, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tmp.Path() + "cut.avi";
        WriteAll(path, unfinished.substr(0, c.cut));
        const Counts got = Read(path);
        EXPECT_EQ(got.reader, c.want);
        EXPECT_EQ(got.player, c.want);
    }
    // A finished file is not taken for an unfinished one, and the sizes decide, not the name.
    const Counts again = Read(tmp.Path() + "rec/" + QDir(QString::fromStdString(tmp.Path() + "rec")).entryList({"*.avi"})[0].toStdString());
    EXPECT_EQ(again.reader, whole.reader);
    // ffprobe reads the unfinished file as it is, every picture of it.
    const std::string path = tmp.Path() + "unfinished.avi";
    WriteAll(path, unfinished);
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames",
                            "-of", "csv=p=0", QString::fromStdString(path)});
    ASSERT_TRUE(probe.waitForFinished(60000));
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toInt(), whole.reader);
}
