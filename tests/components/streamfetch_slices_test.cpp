// The puller's joining of slices: a picture that arrives as many slices grows in place while it
// waits for its readers, instead of being copied again for every further slice; a reader that
// took the picture early gets the rest as one part of its own.
#include "components/streamfetch/PullStream.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "app/Log.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>
#include <thread>
#include <vector>

namespace {

// Bytes allocated through operator new on the thread that counts, while counting is on.
thread_local bool t_counting = false;
thread_local size_t t_allocated = 0;

} // namespace

void* operator new(std::size_t n)
{
    if (t_counting)
        t_allocated += n;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

class NullPoster : public IPullEventPoster {
public:
    void PostDevEvent(int, int, const std::string&, const std::vector<unsigned char>&) override {}
    void PostMedia(int, const MediaDescription&) override {}
};

// A stream without a transport: the test plays the transport's part.
class FedStream : public CPullStream {
public:
    explicit FedStream(IPullEventPoster* p) : CPullStream(1, "test://", p) {}
    void Start() override { MarkFinished(); }
    using CPullStream::AppendToVideo;
    using CPullStream::PushAudio;
    using CPullStream::PushVideo;
};

std::vector<unsigned char> Bytes(size_t n, unsigned char v) { return std::vector<unsigned char>(n, v); }

// Every video frame a reader has waiting, each as it is handed out.
std::vector<std::vector<unsigned char>> ReadAll(FedStream& s, int reader)
{
    std::vector<std::vector<unsigned char>> out;
    std::vector<unsigned char> buf(kStreamFrameBufferLen);
    for (;;) {
        int len = int(buf.size()), infoLen = kFrameInfoLen;
        FrameInfo info{};
        if (s.ReadFrame(true, reader, buf.data(), &len, reinterpret_cast<unsigned char*>(&info), &infoLen) != SF_OK)
            return out;
        out.emplace_back(buf.begin(), buf.begin() + len);
    }
}

} // namespace

TEST(PullStreamSlices, FurtherSlicesAreAppendedInPlace)
{
    NullPoster poster;
    FedStream s(&poster);
    s.Start();
    const int waiting = 1, early = 2;
    s.RegisterReader(waiting);
    s.RegisterReader(early);

    // A key picture whose first slice is 100 KB, then 64 further slices of 10 KB.
    std::vector<unsigned char> first = Bytes(100000, 0xA0);
    s.PushVideo(first.data(), first.size(), true, 40.0);
    std::vector<unsigned char> whole = first;

    // One reader takes the first part before the other slices arrive.
    std::vector<std::vector<unsigned char>> earlyGot = ReadAll(s, early);
    ASSERT_EQ(earlyGot.size(), 1u);

    t_allocated = 0;
    t_counting = true;
    for (int k = 0; k < 64; ++k) {
        std::vector<unsigned char> slice = Bytes(10000, static_cast<unsigned char>(k));
        s.AppendToVideo(slice.data(), slice.size());
        whole.insert(whole.end(), slice.begin(), slice.end());
    }
    t_counting = false;
    // Copying the picture for every slice allocates the sum of all its sizes on the way (about
    // 27 MB here); growing it in place costs a small multiple of its final size.
    EXPECT_LT(t_allocated, 8 * whole.size()) << "bytes allocated while joining 64 slices to a " << whole.size()
                                              << "-byte picture";

    // The reader the picture waited for gets it whole, as one frame.
    std::vector<std::vector<unsigned char>> got = ReadAll(s, waiting);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], whole);

    // The reader that took the first part gets the rest as one further part.
    std::vector<std::vector<unsigned char>> rest = ReadAll(s, early);
    ASSERT_EQ(rest.size(), 1u);
    std::vector<unsigned char> joined = earlyGot[0];
    joined.insert(joined.end(), rest[0].begin(), rest[0].end());
    EXPECT_EQ(joined, whole);

    // A reader that comes later starts at the cached key picture, whole.
    s.RegisterReader(3);
    got = ReadAll(s, 3);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], whole);

    // The next picture starts a frame of its own; its slices never reach the earlier rest part.
    std::vector<unsigned char> next = Bytes(5000, 0xB0), tail = Bytes(700, 0xB1);
    s.PushVideo(next.data(), next.size(), false, 80.0);
    s.AppendToVideo(tail.data(), tail.size());
    next.insert(next.end(), tail.begin(), tail.end());
    for (int r : {waiting, early, 3}) {
        got = ReadAll(s, r);
        ASSERT_EQ(got.size(), 1u) << "reader " << r;
        EXPECT_EQ(got[0], next) << "reader " << r;
    }
}

// A reader that falls behind loses its backlog and goes on at the next key picture; the run of
// dropped pictures is logged once, with its count, where the reader goes on (a recording's gap
// must show in the log).
TEST(PullStreamSlices, AReaderBehindGoesOnAtAKeyPictureAndTheDropIsLogged)
{
    const std::string log = (std::filesystem::temp_directory_path() / ("qv-behind-" + std::to_string(getpid()) + ".log")).string();
    ASSERT_EQ(OpenLog(log.c_str()), 0);
    NullPoster poster;
    FedStream s(&poster);
    const int slow = 7, fast = 8;
    s.RegisterReader(slow);
    s.RegisterReader(fast);
    std::vector<unsigned char> key = Bytes(100, 0x01), delta = Bytes(50, 0x02);
    double t = 0;
    s.PushVideo(key.data(), key.size(), true, t);
    const size_t deltas = CPullStream::kMaxVideoFrames + 9;
    for (size_t i = 0; i < deltas; ++i) {
        s.PushVideo(delta.data(), delta.size(), false, t += 40);
        if (i % 10 == 0)
            ReadAll(s, fast);   // the other reader keeps up all along
    }
    ReadAll(s, fast);
    std::vector<unsigned char> next = Bytes(100, 0x03);
    s.PushVideo(next.data(), next.size(), true, t += 40);
    // The slow reader lost its 200 waiting pictures and the 10 after them; it goes on at the key.
    std::vector<std::vector<unsigned char>> got = ReadAll(s, slow);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], next);
    EXPECT_EQ(ReadAll(s, fast).size(), 1u);
    CloseLog();
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(log.c_str());
    EXPECT_NE(text.find("reader 7 fell behind and goes on at a key frame after 210 pictures were dropped"), std::string::npos) << text;
    EXPECT_EQ(text.find("reader 8 fell behind"), std::string::npos);
}

// A reader sleeps in WaitFrame until the transport queues something for it: a picture, an audio
// frame only when it asked for audio, a slice that becomes a part of its own; a stop wakes it.
TEST(PullStreamWait, WakesOnQueuedFramesAndStop)
{
    NullPoster poster;
    FedStream s(&poster);
    s.Start();
    const int reader = 1;
    EXPECT_EQ(s.WaitFrame(reader, false, 1), SF_ERR_NO_READER);
    s.RegisterReader(reader);
    EXPECT_EQ(s.WaitFrame(reader, true, 1), SF_ERR_NO_FRAME);

    std::atomic<int> rc{-100};
    std::thread waiter([&] { rc = s.WaitFrame(reader, false, 60000); });
    const std::vector<unsigned char> key = Bytes(100, 1);
    // Audio alone does not wake a video-only reader; the picture does.
    s.PushAudio(key.data(), key.size(), 0);
    s.PushVideo(key.data(), key.size(), true, 0);
    waiter.join();
    EXPECT_EQ(rc, SF_OK);
    EXPECT_EQ(s.WaitFrame(reader, true, 1), SF_OK);   // queued frames answer at once
    ReadAll(s, reader);
    EXPECT_EQ(s.WaitFrame(reader, false, 1), SF_ERR_NO_FRAME);

    // A late slice of the picture the reader took is a frame of its own to wait for.
    std::thread sliceWaiter([&] { rc = s.WaitFrame(reader, false, 60000); });
    s.AppendToVideo(key.data(), key.size());
    sliceWaiter.join();
    EXPECT_EQ(rc, SF_OK);
    ReadAll(s, reader);

    std::thread stopWaiter([&] { rc = s.WaitFrame(reader, false, 60000); });
    s.RequestStop();
    stopWaiter.join();
    EXPECT_EQ(rc, SF_ERR_NO_STREAM);
}
