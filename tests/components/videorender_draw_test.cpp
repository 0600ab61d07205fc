// The renderer decoding real H.264 on its worker and drawing into an offscreen widget: pixels of
// the grabbed widget, aspect and fill modes, a small window getting a small picture, snapshots,
// flip, digital zoom, marks, last frame, audio decoding, a new picture size mid-stream, and
// closing without waiting.
#include "MediaTestSupport.h"
#include "TestMedia.h"
#include "components/videorender/ScaleYuv420ToRgb32.h"
#include "components/videorender/VideoRender.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "support/TestSupport.h"

#include <QImageReader>
#include <QMouseEvent>
#include <thread>
#include <QWidget>
#include <atomic>
#include <gtest/gtest.h>

namespace {

bool IsDark(QRgb c) { return qRed(c) < 24 && qGreen(c) < 24 && qBlue(c) < 24; }

double LitShare(const QImage& img)
{
    int lit = 0;
    for (int y = 0; y < img.height(); y += 4)
        for (int x = 0; x < img.width(); x += 4)
            lit += !IsDark(img.pixel(x, y));
    return double(lit) / ((img.height() + 3) / 4 * ((img.width() + 3) / 4));
}

class RenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        frames = EncodeH264(320, 240, 25, 50, 25);
        stills = EncodeH264(320, 240, 25, 3, 1);   // key frames only
        big = EncodeH264(640, 360, 25, 25, 25);
    }
    void Open(int w, int h)
    {
        surface = std::make_unique<QWidget>();
        surface->resize(w, h);
        surface->show();
        ctrl = new CVideoRenderCtrl(surface.get());
        id = ctrl->VideoRenderCreateRender("TEST");
        VideoParamRecord v = TestVideoBlock(320, 240, 25);
        ASSERT_EQ(ctrl->VideoRenderSetupDecoder(1, id, reinterpret_cast<unsigned char*>(&v), kVideoParamLen), 0);
        Mark();
    }
    void TearDown() override
    {
        delete ctrl;
        ctrl = nullptr;
    }
    void Feed(const std::vector<TestFrame>& f, size_t from, size_t to)
    {
        Mark();
        for (size_t i = from; i < to && i < f.size(); ++i) {
            FrameInfo fi = f[i].Info();
            ctrl->VideoRenderInputData(1, id, f[i].data.data(), int(f[i].data.size()), reinterpret_cast<unsigned char*>(&fi), 16);
        }
    }
    // Counts from here: the worker may show a picture before the feeder gets to look.
    void Mark()
    {
        shownMark = ctrl->GetStats(id).picturesShown;
        paintMark = ctrl->PaintCount();
    }
    // Waits until `n` more pictures than at the last feed (or open) were shown, and painted.
    bool WaitPictures(int64_t n)
    {
        return WaitUntil([&] { return ctrl->GetStats(id).picturesShown >= shownMark + n && ctrl->PaintCount() > paintMark; },
                         10000);
    }
    QImage Grab() { return surface->grab().toImage(); }

    static std::vector<TestFrame> frames, stills, big;
    std::unique_ptr<QWidget> surface;
    CVideoRenderCtrl* ctrl = nullptr;
    int id = 0;
    int64_t shownMark = 0;
    int paintMark = 0;
    TempAppFolder tmp;
};
std::vector<TestFrame> RenderTest::frames, RenderTest::stills, RenderTest::big;

} // namespace

TEST_F(RenderTest, DrawsDecodedPicturesKeepingTheAspect)
{
    Open(400, 200);
    Feed(frames, 0, 25);
    ASSERT_TRUE(WaitUntil([&] { return ctrl->GetStats(id).videoDecoded >= 25 && ctrl->PaintCount() > 0; }, 10000));
    PumpEvents(50);
    QImage img = Grab();
    ASSERT_EQ(img.size(), QSize(400, 200));
    // 4:3 in a 2:1 window: a 266 x 200 picture in the middle, black bars left and right.
    RenderStats st = ctrl->GetStats(id);
    EXPECT_EQ(st.width, 320);
    EXPECT_EQ(st.height, 240);
    EXPECT_EQ(st.shownWidth, 266);
    EXPECT_EQ(st.shownHeight, 200);
    EXPECT_TRUE(IsDark(img.pixel(10, 100)));
    EXPECT_TRUE(IsDark(img.pixel(390, 100)));
    EXPECT_GT(LitShare(img.copy(70, 0, 260, 200)), 0.9);
    EXPECT_EQ(st.videoDropped, 0);

    // Fill-window display stretches over the whole window.
    ctrl->VideoRenderSetFullDisp(1);
    Feed(frames, 25, 50);
    ASSERT_TRUE(WaitPictures(5));
    PumpEvents(50);
    img = Grab();
    EXPECT_EQ(ctrl->GetStats(id).shownWidth, 400);
    EXPECT_FALSE(IsDark(img.pixel(10, 100)));
    EXPECT_GT(LitShare(img), 0.9);
}

TEST_F(RenderTest, SmallWindowGetsAScaledPicture)
{
    Open(80, 60);
    Feed(frames, 0, 10);
    ASSERT_TRUE(WaitPictures(1));
    RenderStats st = ctrl->GetStats(id);
    EXPECT_EQ(st.shownWidth, 80);
    EXPECT_EQ(st.shownHeight, 60);
    EXPECT_GT(LitShare(Grab()), 0.9);
    // Following the window to another, larger surface.
    QWidget other;
    other.resize(160, 120);
    other.show();
    ctrl->MoveToSurface(&other, true);
    EXPECT_EQ(ctrl->parentWidget(), &other);
    EXPECT_EQ(ctrl->size(), QSize(160, 120));
    Feed(frames, 10, 20);
    // A picture the worker was scaling while the window moved still comes at the old size.
    EXPECT_TRUE(WaitUntil([&] { return ctrl->GetStats(id).shownWidth == 160; }, 10000))
        << "shown " << ctrl->GetStats(id).shownWidth;
    ctrl->setParent(surface.get());   // the control dies with the fixture, not with `other`
}

TEST_F(RenderTest, SnapshotsAtThePictureSize)
{
    Open(160, 120);
    std::string folder = tmp.Path() + "Picture/sub";
    EXPECT_EQ(ctrl->VideoRenderSnapShot(id, kPicFmtJpg, folder.c_str()), -1) << "no picture yet";
    Feed(frames, 0, 5);
    ASSERT_TRUE(WaitPictures(1));
    struct Case {
        int fmt;
        const char* reader;
    } cases[] = {{kPicFmtJpg, "jpeg"}, {kPicFmtBmp, "bmp"}, {kPicFmtYuv, nullptr}};
    for (const auto& c : cases) {
        ASSERT_EQ(ctrl->VideoRenderSnapShot(id, c.fmt, folder.c_str()), 0);
        QString path = QString::fromStdString(ctrl->LastSnapshotPath());
        EXPECT_TRUE(path.startsWith(QString::fromStdString(folder)));
        if (c.reader) {
            QImageReader r(path);
            EXPECT_EQ(r.format(), QByteArray(c.reader));
            QImage img = r.read();
            EXPECT_EQ(img.size(), QSize(320, 240));
            EXPECT_GT(LitShare(img), 0.9);
        } else {
            EXPECT_EQ(ReadAll(path.toStdString()).size(), size_t(320 * 240 * 3 / 2));
        }
    }
    EXPECT_EQ(ctrl->VideoRenderSnapShot(99, kPicFmtJpg, folder.c_str()), -1);
}

TEST_F(RenderTest, FlipTurnsThePictureOver)
{
    Open(320, 240);
    ctrl->VideoRenderSetFullDisp(1);
    Feed(stills, 0, 1);
    ASSERT_TRUE(WaitPictures(1));
    PumpEvents(50);
    QImage before = Grab();
    EXPECT_EQ(ctrl->VideoRenderSetFlip(5, 2), 0);
    Feed(stills, 0, 1);
    ASSERT_TRUE(WaitPictures(1));
    PumpEvents(50);
    QImage after = Grab();
    int same = 0, n = 0;
    for (int y = 10; y < 230; y += 20)
        for (int x = 10; x < 310; x += 20, ++n) {
            QRgb a = before.pixel(x, y), b = after.pixel(319 - x, 239 - y);
            same += std::abs(qGray(a) - qGray(b)) < 24;
        }
    EXPECT_GT(same, n * 9 / 10);
    EXPECT_EQ(ctrl->VideoRenderSetFlip(5, 1), -1);
}

TEST_F(RenderTest, DigitalZoomByToolAndWheel)
{
    Open(320, 240);
    EXPECT_TRUE(ctrl->testAttribute(Qt::WA_TransparentForMouseEvents));
    ctrl->VideoRenderSetEPtzTool(id, 1);
    EXPECT_FALSE(ctrl->testAttribute(Qt::WA_TransparentForMouseEvents));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(160, 120), QPointF(160, 120), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ctrl, &press);
    EXPECT_NEAR(ctrl->ZoomRect().width(), 0.5, 1e-9);
    EXPECT_NEAR(ctrl->ZoomRect().center().x(), 0.5, 1e-9);
    ctrl->VideoRenderSetEPtzTool(id, 3);
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(100, 100), QPointF(100, 100), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, QPointF(140, 100), QPointF(140, 100), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ctrl, &down);
    QCoreApplication::sendEvent(ctrl, &move);
    EXPECT_NEAR(ctrl->ZoomRect().x(), 0.25 - 40.0 / 320 * 0.5, 1e-9);
    ctrl->VideoRenderSetEPtzTool(id, 2);
    QCoreApplication::sendEvent(ctrl, &press);
    EXPECT_NEAR(ctrl->ZoomRect().width(), 1.0, 1e-9);
    ctrl->ForwardWheel(120, QPoint(0, 0));
    EXPECT_NEAR(ctrl->ZoomRect().width(), 0.8, 1e-9);
    EXPECT_EQ(ctrl->ZoomRect().topLeft(), QPointF(0, 0));
    // Zoomed in, the picture shows a magnified part: still a full picture, not a stretched copy.
    ctrl->VideoRenderSetFullDisp(1);
    Feed(frames, 0, 10);
    ASSERT_TRUE(WaitPictures(1));
    EXPECT_EQ(ctrl->GetStats(id).shownWidth, 320);
    ctrl->VideoRenderSetEPtzTool(id, 0);
    EXPECT_EQ(ctrl->ZoomRect(), QRectF(0, 0, 1, 1));
}

TEST_F(RenderTest, MarksLastFrameAndLoss)
{
    Open(200, 150);
    ctrl->VideoRenderSetFullDisp(1);
    Feed(frames, 0, 5);
    ASSERT_TRUE(WaitPictures(1));
    ctrl->VideoRenderSetRecordMark(9, 1);
    ctrl->VideoRenderSetSpeakState(9, 1);
    EXPECT_TRUE(ctrl->RecordMark());
    EXPECT_TRUE(ctrl->SpeakMark());
    PumpEvents(50);
    QImage img = Grab();
    QRgb dot = img.pixel(12, 12);   // the record mark: a red dot near the top left
    EXPECT_GT(qRed(dot), 180);
    EXPECT_LT(qGreen(dot), 60);

    // Without the last-frame setting, closing the video decoder clears the window.
    ctrl->VideoRenderCloseDecoder(1, id);
    PumpEvents(50);
    EXPECT_LT(LitShare(Grab().copy(40, 40, 120, 100)), 0.05);
    // With it, the last picture stays.
    VideoParamRecord v = TestVideoBlock(320, 240, 25);
    ctrl->VideoRenderSetupDecoder(1, id, reinterpret_cast<unsigned char*>(&v), kVideoParamLen);
    ctrl->VideoRenderSetShowLastFrame(1);
    Feed(frames, 0, 5);
    ASSERT_TRUE(WaitPictures(1));
    ctrl->VideoRenderCloseDecoder(1, id);
    PumpEvents(1200);
    EXPECT_GT(LitShare(Grab().copy(40, 40, 120, 100)), 0.9);
}

TEST_F(RenderTest, AudioIsDecoded)
{
    Open(100, 100);
    AudioParamRecord a = TestG711Block();
    ASSERT_EQ(ctrl->VideoRenderSetupDecoder(0, id, reinterpret_cast<unsigned char*>(&a), kAudioParamLen), 0);
    EXPECT_EQ(ctrl->VideoRenderSetSound(id, 1), 0);   // no sound device here is no error
    for (int i = 0; i < 50; ++i) {
        auto f = TestG711Frame(i);
        FrameInfo fi{1, 0, i * 20.0};
        ctrl->VideoRenderInputData(0, id, f.data(), int(f.size()), reinterpret_cast<unsigned char*>(&fi), 16);
    }
    EXPECT_TRUE(WaitUntil([&] { return ctrl->GetStats(id).audioSamples == 8000; }, 5000));
    EXPECT_EQ(ctrl->VideoRenderSetSound(id, 0), 0);
    EXPECT_EQ(ctrl->VideoRenderSetSound(77, 1), -1);
    AudioParamRecord none{};
    EXPECT_EQ(ctrl->VideoRenderSetupDecoder(0, id, reinterpret_cast<unsigned char*>(&none), kAudioParamLen), -1);
}

TEST_F(RenderTest, NewPictureSizeMidStreamKeepsPlaying)
{
    Open(320, 180);
    Feed(frames, 0, 25);
    ASSERT_TRUE(WaitUntil([&] { return ctrl->GetStats(id).videoDecoded >= 25; }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return ctrl->GetStats(id).picturesShown > 0; }, 10000));
    const int shownBefore = ctrl->GetStats(id).picturesShown;
    Feed(big, 0, 25);   // the next key frame carries the new parameter sets
    ASSERT_TRUE(WaitUntil([&] { return ctrl->GetStats(id).videoDecoded >= 50; }, 10000));
    RenderStats st = ctrl->GetStats(id);
    EXPECT_EQ(st.width, 640);
    EXPECT_EQ(st.height, 360);
    // Every new-size picture is decoded; the renderer may skip drawing late ones on a busy
    // machine, but it must go on drawing at the new size.
    EXPECT_TRUE(WaitUntil([&] { return ctrl->GetStats(id).picturesShown >= shownBefore + 5; }, 10000))
        << "shown before " << shownBefore << ", now " << ctrl->GetStats(id).picturesShown;
}

TEST_F(RenderTest, ReleaseWithoutWaitingAndInputFromAnotherThread)
{
    Open(160, 120);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        for (int i = 0; !stop; i = (i + 1) % 50) {
            FrameInfo fi = frames[size_t(i)].Info();
            ctrl->VideoRenderInputData(1, id, frames[size_t(i)].data.data(), int(frames[size_t(i)].data.size()),
                                       reinterpret_cast<unsigned char*>(&fi), 16);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    ASSERT_TRUE(WaitPictures(5));
    stop = true;
    feeder.join();
    ctrl->VideoRenderReleaseNoWait();
    ctrl->VideoRenderCloseDecoder(1, id);
    ctrl->VideoRenderCloseDecoder(0, id);
    EXPECT_EQ(ctrl->VideoRenderDestroyRender(id), 0);
    EXPECT_EQ(ctrl->VideoRenderDestroyRender(id), -1);
    EXPECT_EQ(ctrl->VideoRenderInputData(1, id, frames[0].data.data(), 10, nullptr, 0), -1);
}

// The worker draws each new picture into the buffer of the one before last once nobody holds it.
// A picture a paint still holds is never drawn over: its pixels stay as they were while newer
// pictures come, and every picture handed out shows its own frame.
TEST(RenderPictures, APictureStillHeldIsNeverDrawnOver)
{
    const std::vector<TestFrame> moving = EncodeH264(320, 240, 25, 40, 40);
    std::atomic<int> ready{0};
    CVideoRender r(1, [&] { ++ready; });
    r.SetTarget(320, 240);
    // Every frame is drawn, also one whose worker waited long for a processor on a busy machine.
    r.SetBuffer(300, 0);
    VideoParamRecord v = TestVideoBlock(320, 240, 25);
    ASSERT_EQ(r.SetupVideo(v), 0);
    auto feed = [&](size_t i) {
        FrameInfo fi = moving[i].Info();
        r.Input(true, moving[i].data.data(), int(moving[i].data.size()), reinterpret_cast<unsigned char*>(&fi), 16);
    };
    // One frame at a time, so that each picture is drawn and can be looked at.
    std::vector<QImage> held;
    for (size_t i = 0; i < moving.size(); ++i) {
        const int before = ready;
        feed(i);
        ASSERT_TRUE(WaitUntil([&] { return ready > before; }, 10000)) << "frame " << i;
        QImage img;
        QRect where;
        ASSERT_TRUE(r.Picture(img, where));
        ASSERT_EQ(img.size(), QSize(320, 240));
        // The first few are held to the end, as a slow paint would; the others are let go.
        if (held.size() < 3)
            held.push_back(img);
        else if (i == moving.size() - 1)
            held.push_back(img);
    }
    // The pattern's brightness at one point grows by 3 per frame (x + y + 3i): the held pictures
    // still differ as their frames did, and the last differs from them all.
    auto level = [](const QImage& img) { return qGray(img.pixel(20, 20)); };
    for (size_t k = 1; k < held.size(); ++k)
        EXPECT_NE(level(held[k]), level(held[k - 1])) << "picture " << k << " was drawn over";
    EXPECT_NEAR(level(held[1]) - level(held[0]), 3, 2);
    EXPECT_NEAR(level(held[2]) - level(held[1]), 3, 2);
}

// A frame that waited past the buffer tick is drawn when no newer one waits: it may be the last
// picture for a while (a still camera, a step, a pause). Late frames with newer ones behind them
// are decoded and left undrawn, so the picture catches up.
TEST(RenderPictures, ALatePictureIsDrawnWhenNothingNewerWaits)
{
    const std::vector<TestFrame> stills = EncodeH264(320, 240, 25, 4, 1);   // key frames only
    std::atomic<int> ready{0};
    CVideoRender r(1, [&] { ++ready; });
    r.SetTarget(320, 240);
    r.SetBuffer(300, 10);          // the program's defaults
    r.SetTestDecodeDelay(400);     // every frame is late by the time it is decoded
    VideoParamRecord v = TestVideoBlock(320, 240, 25);
    ASSERT_EQ(r.SetupVideo(v), 0);
    auto feed = [&](size_t i) {
        FrameInfo fi = stills[i].Info();
        r.Input(true, stills[i].data.data(), int(stills[i].data.size()), reinterpret_cast<unsigned char*>(&fi), 16);
    };
    feed(0);
    ASSERT_TRUE(WaitUntil([&] { return ready == 1; }, 10000)) << "decoded " << r.Stats().videoDecoded;
    // Three at once: the first two wait behind the decoder's delay with a newer one behind them.
    for (size_t i = 1; i < 4; ++i)
        feed(i);
    ASSERT_TRUE(WaitUntil([&] { return r.Stats().videoDecoded == 4 && ready == 2; }, 10000))
        << "decoded " << r.Stats().videoDecoded << ", drawn " << ready;
    EXPECT_EQ(r.Stats().picturesShown, 2);
}

// Pictures drawn larger than decoded come at the size the window and the aspect ask, made even
// (drawn in one pass, with AVX2), or a few pixels narrower or lower (the scaler's fast paths,
// without): each must show the whole decoded picture (or the zoomed part), undistorted, the
// right way up, in the middle of the window with black bars around it.
TEST_F(RenderTest, EnlargedPicturesShowTheDecodedPictureInPlace)
{
    struct Case {
        QSize window;
        bool full, flip;
        int wheelSteps;   // zoom in at the top left corner
        QSize shown;
        QRectF source;    // the part of the decoded picture shown
        double tolerance; // mean difference of a colour channel from the picture scaled here
    };
    const bool onePass = ScaleYuv420PathAvailable(Yuv420Path::Avx2);
    const Case cases[] = {
        // 653 wide (the aspect) made even; the scaler draws it 640 wide, aspect kept.
        {{660, 490}, false, false, 0, onePass ? QSize(652, 490) : QSize(640, 480), {0, 0, 1, 1}, 3},
        {{660, 490}, true, false, 0, onePass ? QSize(660, 490) : QSize(640, 490), {0, 0, 1, 1}, 3},
        {{401, 301}, false, false, 0, {400, 300}, {0, 0, 1, 1}, 3},   // too far from 384: only made even
        {{700, 525}, true, true, 0, {700, 524}, {0, 0, 1, 1}, 3},
        // A width of 16-pixel blocks and two (the scaler's converter left those last pixels out).
        {{338, 254}, true, false, 0, {338, 254}, {0, 0, 1, 1}, 3},
        // The zoomed part (0.64 of each side) is cropped on even pixels, 204x152 of 320x240; the
        // scaler's path cuts it to whole 16-pixel columns, a few source pixels off the rectangle.
        onePass ? Case{{660, 490}, true, false, 2, {660, 490}, {0, 0, 0.6375, 0.634}, 3}
                : Case{{660, 490}, true, false, 2, {640, 490}, {0, 0, 0.64, 0.64}, 8},
    };
    QImage decoded;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window.width() << "x" << c.window.height() << " full " << c.full << " flip "
                                        << c.flip << " zoom steps " << c.wheelSteps);
        Open(c.window.width(), c.window.height());
        ctrl->VideoRenderSetFullDisp(c.full);
        if (c.flip) {
            ASSERT_EQ(ctrl->VideoRenderSetFlip(0, 2), 0);
        }
        for (int i = 0; i < c.wheelSteps; ++i)
            ctrl->ForwardWheel(120, QPoint(0, 0));
        Feed(stills, 0, 1);
        ASSERT_TRUE(WaitPictures(1));
        PumpEvents(50);
        if (decoded.isNull()) {
            std::string folder = tmp.Path() + "Picture";
            ASSERT_EQ(ctrl->VideoRenderSnapShot(id, kPicFmtBmp, folder.c_str()), 0);
            decoded = QImage(QString::fromStdString(ctrl->LastSnapshotPath())).convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(decoded.size(), QSize(320, 240));
        }
        RenderStats st = ctrl->GetStats(id);
        ASSERT_EQ(QSize(st.shownWidth, st.shownHeight), c.shown);
        const QImage img = Grab();
        const QRect where(QPoint((c.window.width() - c.shown.width()) / 2, (c.window.height() - c.shown.height()) / 2), c.shown);
        for (const QPoint& bar : {QPoint(where.left() - 2, where.center().y()), QPoint(where.center().x(), where.top() - 2),
                                  QPoint(where.right() + 2, where.center().y()), QPoint(where.center().x(), where.bottom() + 2)})
            if (img.rect().contains(bar)) {
                EXPECT_TRUE(IsDark(img.pixel(bar))) << bar.x() << "," << bar.y();
            }
        const QRect src(QPoint(0, 0), QSize(int(c.source.width() * 320), int(c.source.height() * 240)));
        QImage want = decoded.copy(src).scaled(c.shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (c.flip)
            want = want.mirrored(true, true);
        double diff = 0;
        int n = 0;
        for (int y = 4; y < c.shown.height() - 4; y += 7)
            for (int x = 4; x < c.shown.width() - 4; x += 7, ++n) {
                const QRgb a = img.pixel(where.topLeft() + QPoint(x, y)), b = want.pixel(x, y);
                diff += (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b))) / 3.0;
            }
        EXPECT_LT(diff / n, c.tolerance);
        // The last columns too: each filter treats the edge its own way, hence the wider margin.
        double edge = 0;
        int m = 0;
        for (int y = 4; y < c.shown.height() - 4; y += 7)
            for (int x = c.shown.width() - 2; x < c.shown.width(); ++x, ++m) {
                const QRgb a = img.pixel(where.topLeft() + QPoint(x, y)), b = want.pixel(x, y);
                edge += (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b))) / 3.0;
            }
        EXPECT_LT(edge / m, 4 * c.tolerance);
    }
}
