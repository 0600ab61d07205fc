// Image buttons, the drawing helper and the off-screen painter, on real widgets with real
// mouse moves, presses and clicks (offscreen platform).
#include "support/TestSupport.h"

#include "platform/Wnd.h"
#include "ui/GdiManger.h"
#include "ui/GdipButton.h"
#include "ui/MemDC.h"
#include "ui/XImageButton.h"

#include <QCursor>
#include <QDir>
#include <QPainter>
#include <QTest>

// Readable colours in failure messages.
void PrintTo(const QColor& c, std::ostream* os) { *os << "rgba(" << c.red() << "," << c.green() << "," << c.blue() << "," << c.alpha() << ")"; }

namespace {

const QColor kBack(10, 200, 10);
const QColor kPicLeft(100, 150, 200);
const QColor kPicRight(220, 60, 40);

// A dialog whose background is one colour.
class ColorDialog : public CDialog {
public:
    ColorDialog()
    {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, kBack);
        setPalette(pal);
        setAutoFillBackground(true);
        resize(200, 120);
    }
};

// Picture 60 x 30: x < 15 opaque kPicLeft, 15 <= x < 30 transparent, x >= 30 opaque kPicRight.
void WritePicture(const std::string& path)
{
    QImage img(60, 30, QImage::Format_ARGB32);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x)
            img.setPixelColor(x, y, x < 15 ? kPicLeft : (x < 30 ? QColor(0, 0, 0, 0) : kPicRight));
    ASSERT_TRUE(img.save(QString::fromStdString(path)));
}

QColor Brightened(const QColor& c)
{
    auto up = [](int v) { return std::min(255, static_cast<int>(v * 1.05 + 0.05 * 255 + 0.5)); };
    return QColor(up(c.red()), up(c.green()), up(c.blue()));
}

// The face as the screen shows it: the dialog painted with its children, at the button.
QColor Face(QWidget& dlg, QWidget& button, QPoint at)
{
    QImage shot = dlg.grab(button.geometry()).toImage();
    return shot.pixelColor(at);
}

class ImageButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(QString::fromStdString(m_home.File("Images")));
        WritePicture(m_home.File("Images/777.png"));
        QCursor::setPos(1000, 1000);
        m_dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dlg));
    }
    void MoveInto(QWidget& w, QPoint p = QPoint(3, 3))
    {
        QTest::mouseMove(&w, p);
        QCoreApplication::processEvents();
    }
    void MoveAway()
    {
        QTest::mouseMove(&m_dlg, QPoint(195, 115));
        QCoreApplication::processEvents();
    }

    TempAppFolder m_home;
    ColorDialog m_dlg;
};

TEST_F(ImageButtonTest, StatePicturesFollowHoverPressReleaseAndDisable)
{
    CGdipButton btn(&m_dlg);
    btn.setGeometry(20, 20, 40, 20);
    btn.show();
    ASSERT_TRUE(btn.LoadImageFromResource(777, "PNG"));

    // Normal: the picture's top-left part only; its transparent stripe shows the dialog.
    EXPECT_EQ(Face(m_dlg, btn, {5, 5}), kPicLeft);
    EXPECT_EQ(Face(m_dlg, btn, {20, 5}), kBack);
    EXPECT_EQ(Face(m_dlg, btn, {35, 19}), kPicRight);

    MoveInto(btn);
    EXPECT_TRUE(btn.IsHovering());
    EXPECT_EQ(Face(m_dlg, btn, {5, 5}), Brightened(kPicLeft));
    EXPECT_EQ(Face(m_dlg, btn, {20, 5}), kBack) << "transparent pixels stay transparent when brightened";

    QTest::mousePress(&btn, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(Face(m_dlg, btn, {0, 0}), kBack) << "pressed: drawn one pixel lower and to the right";
    EXPECT_EQ(Face(m_dlg, btn, {1, 1}), kPicLeft);
    EXPECT_EQ(Face(m_dlg, btn, {15, 5}), kPicLeft);
    QTest::mouseRelease(&btn, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(Face(m_dlg, btn, {0, 0}), Brightened(kPicLeft)) << "released under the mouse: hover again";

    btn.setEnabled(false);
    EXPECT_EQ(Face(m_dlg, btn, {5, 5}), kPicLeft) << "a disabled button shows its normal picture";
    MoveAway();
    MoveInto(btn);
    EXPECT_FALSE(btn.IsHovering()) << "a disabled button does not react to hover";
    EXPECT_EQ(Face(m_dlg, btn, {5, 5}), kPicLeft);
    int clicks = 0;
    QObject::connect(&btn, &QPushButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(&btn, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(Face(m_dlg, btn, {0, 0}), kPicLeft) << "nor to a press";

    btn.setEnabled(true);
    MoveAway();
    EXPECT_EQ(Face(m_dlg, btn, {5, 5}), kPicLeft);
}

TEST_F(ImageButtonTest, PicturesAndReloads)
{
    // The built-in standard face (a vector picture of 76 x 26) fills a larger button, so that a
    // caption the button grew for stays on its face.
    CGdipButton btn(&m_dlg);
    btn.setGeometry(10, 10, 100, 40);
    btn.show();
    ASSERT_TRUE(btn.LoadImageFromResource(189, "PNG"));
    EXPECT_EQ(btn.sizeHint(), QSize(76, 26));
    EXPECT_NE(Face(m_dlg, btn, {30, 12}), kBack);
    EXPECT_NE(Face(m_dlg, btn, {90, 35}), kBack);

    // A reload replaces the pictures; a missing picture leaves the background and the caption.
    ASSERT_TRUE(btn.LoadImageFromResource(777, "PNG"));
    EXPECT_EQ(Face(m_dlg, btn, {5, 5}), kPicLeft);
    EXPECT_FALSE(btn.LoadImageFromResource(4242, "PNG"));
    EXPECT_EQ(Face(m_dlg, btn, {5, 5}), kBack);
    EXPECT_EQ(Face(m_dlg, btn, {90, 35}), kBack);

    // A picture file that is not a picture, and a type that names no file, fail the same way.
    WriteAll(m_home.File("Images/778.png"), "not a picture");
    EXPECT_FALSE(btn.LoadImageFromResource(778, "PNG"));
    EXPECT_FALSE(btn.LoadImageFromResource(777, "../Images/777"));

    // A file in the program folder's Images overrides the built-in picture of the same name.
    WritePicture(m_home.File("Images/189.png"));
    ASSERT_TRUE(btn.LoadImageFromResource(189, "PNG"));
    EXPECT_EQ(Face(m_dlg, btn, {5, 5}), kPicLeft);
}

TEST_F(ImageButtonTest, CaptionColourFollowsTheMouse)
{
    CGdipButton btn(&m_dlg);
    btn.setGeometry(20, 20, 60, 24);
    btn.show();
    btn.SetCaption(QStringLiteral("OK"));

    struct Case {
        COLORREF set;
        COLORREF hovered;
        COLORREF left;
    } cases[] = {
        {0x000000FF, kHighlightCaptionColor, 0},                      // red turns highlight, then black
        {0, kHighlightCaptionColor, 0},
        {kHighlightCaptionColor, kHighlightCaptionColor, kHighlightCaptionColor}, // the selected tab look stays
    };
    for (const Case& c : cases) {
        btn.SetTextColor(c.set);
        MoveInto(btn);
        EXPECT_EQ(btn.GetTextColor(), c.hovered) << std::hex << c.set;
        MoveAway();
        EXPECT_EQ(btn.GetTextColor(), c.left) << std::hex << c.set;
    }

    // Moving on inside without leaving raises no second hover: a colour set meanwhile stays.
    btn.SetTextColor(0);
    MoveInto(btn, QPoint(3, 3));
    btn.SetTextColor(0x000000FF);
    MoveInto(btn, QPoint(20, 10));
    MoveInto(btn, QPoint(30, 12));
    EXPECT_EQ(btn.GetTextColor(), 0x000000FFu);
    MoveAway();
    MoveInto(btn);
    EXPECT_EQ(btn.GetTextColor(), kHighlightCaptionColor);
    MoveAway();

    // The caption is drawn in its colour over the face; ANSI and wide captions draw the same.
    btn.SetTextColor(RGB(0, 0, 255));
    QImage wide = m_dlg.grab(btn.geometry()).toImage();
    btn.SetCaptionA("OK");
    QImage ansi = m_dlg.grab(btn.geometry()).toImage();
    EXPECT_EQ(wide, ansi);
    int blue = 0;
    for (int y = 0; y < wide.height(); ++y)
        for (int x = 0; x < wide.width(); ++x)
            blue += wide.pixelColor(x, y).blue() > 150 && wide.pixelColor(x, y).green() < 150;
    EXPECT_GT(blue, 3);
}

TEST_F(ImageButtonTest, ClicksReachTheParentAndDoubleClicksCountTwice)
{
    int gdipClicks = 0, ximageClicks = 0;
    CGdipButton gdip(&m_dlg);
    gdip.setGeometry(10, 10, 60, 24);
    gdip.LoadImageFromResource(189, "PNG");
    CXImageButton ximage(&m_dlg);
    ximage.setGeometry(10, 50, 60, 24);
    m_dlg.MapMessage(WM_USER + 1, [&](WPARAM w, LPARAM) { (w == 1 ? gdipClicks : ximageClicks)++; return 0; });
    QObject::connect(&gdip, &QPushButton::clicked, [&] { m_dlg.SendMessage(WM_USER + 1, 1); });
    QObject::connect(&ximage, &QPushButton::clicked, [&] { m_dlg.SendMessage(WM_USER + 1, 2); });
    gdip.show();
    ximage.show();

    for (QPushButton* b : {static_cast<QPushButton*>(&gdip), static_cast<QPushButton*>(&ximage)}) {
        QTest::mouseClick(b, Qt::LeftButton);
        // A real double click: press, release, double-click press, release.
        QTest::mouseClick(b, Qt::LeftButton);
        QTest::mouseDClick(b, Qt::LeftButton);
        QTest::mouseRelease(b, Qt::LeftButton);
    }
    EXPECT_EQ(gdipClicks, 3);
    EXPECT_EQ(ximageClicks, 3);
}

TEST_F(ImageButtonTest, TooltipTexts)
{
    CGdipButton btn(&m_dlg);
    btn.SetTooltip("", 1);
    EXPECT_TRUE(btn.toolTip().isEmpty());
    btn.SetTooltipW(QStringLiteral("设备 list"), 1);
    EXPECT_EQ(btn.toolTip(), QStringLiteral("设备 list"));
    btn.SetTooltip("Start", 0);
    EXPECT_TRUE(btn.toolTip().isEmpty()) << "deactivated";
    btn.setGeometry(10, 10, 40, 20);
    btn.show();
    MoveInto(btn);
    EXPECT_EQ(btn.toolTip(), QStringLiteral("Start")) << "a hover sets the tip up again, active";
    MoveAway();
}

TEST_F(ImageButtonTest, XImageButtonStretchesItsPictureAndDrawsTheCaption)
{
    CXImageButton btn(&m_dlg);
    btn.setGeometry(10, 10, 120, 60);
    btn.show();
    EXPECT_EQ(Face(m_dlg, btn, {60, 30}), kBack) << "no picture yet";
    EXPECT_EQ(btn.SetImageFile(m_home.File("Images/777.png").c_str()), 1);
    // Stretched by 2: the transparent stripe covers x 30..59.
    EXPECT_EQ(Face(m_dlg, btn, {10, 30}), kPicLeft);
    EXPECT_EQ(Face(m_dlg, btn, {45, 30}), kBack);
    EXPECT_EQ(Face(m_dlg, btn, {110, 55}), kPicRight);
    // Hover and press look the same as normal.
    MoveInto(btn, QPoint(10, 30));
    QTest::mousePress(&btn, Qt::LeftButton, {}, QPoint(10, 30));
    EXPECT_EQ(Face(m_dlg, btn, {10, 30}), kPicLeft);
    QTest::mouseRelease(&btn, Qt::LeftButton, {}, QPoint(10, 30));
    MoveAway();
    // A missing file: only the caption.
    btn.SetImageFile(m_home.File("Images/none.png").c_str());
    btn.SetCaption(QStringLiteral("Live"));
    btn.SetTextColor(RGB(0, 0, 255));
    QImage shot = m_dlg.grab(btn.geometry()).toImage();
    EXPECT_EQ(shot.pixelColor(3, 3), kBack);
    int blue = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            blue += shot.pixelColor(x, y).blue() > 150 && shot.pixelColor(x, y).green() < 150;
    EXPECT_GT(blue, 3);
}

TEST(GdiManger, DrawsFilesStretchedOrAtTheirSizeAndNothingForMissingOnes)
{
    TempAppFolder home;
    // A folder name outside ASCII: the UTF-8 path must reach the file system unchanged.
    const std::string folder = home.File("图片/");
    QDir().mkpath(QString::fromStdString(folder));
    WritePicture(folder + "p.png");
    CGdiManger gdi;

    QImage canvas(120, 60, QImage::Format_ARGB32);
    canvas.fill(kBack);
    QPainter p(&canvas);
    gdi.DrawImageInRect((folder + "missing.png").c_str(), QRect(0, 0, 120, 60), &p);
    gdi.DrawImageInRect((folder + "p.png").c_str(), QRect(0, 0, 120, 60), nullptr);
    p.end();
    QImage untouched(120, 60, QImage::Format_ARGB32);
    untouched.fill(kBack);
    EXPECT_EQ(canvas, untouched);

    p.begin(&canvas);
    gdi.DrawImageInRect((folder + "p.png").c_str(), QRect(0, 0, 30, 15), &p); // shrunk by 2
    gdi.DrawImageAt((folder + "p.png").c_str(), 40, 10, &p);                    // own size
    p.end();
    EXPECT_EQ(canvas.pixelColor(5, 5), kPicLeft);
    EXPECT_EQ(canvas.pixelColor(10, 5), kBack);
    EXPECT_EQ(canvas.pixelColor(20, 5), kPicRight);
    EXPECT_EQ(canvas.pixelColor(40 + 14, 10 + 29), kPicLeft);
    EXPECT_EQ(canvas.pixelColor(40 + 20, 10), kBack);
    EXPECT_EQ(canvas.pixelColor(40 + 59, 10 + 29), kPicRight);
    EXPECT_EQ(canvas.pixelColor(40 + 60, 10), kBack);

    // Under the Images folder a missing file falls back to the built-in picture of that name.
    canvas.fill(kBack);
    p.begin(&canvas);
    gdi.DrawImageInRect(home.File("Images/Splash.png").c_str(), QRect(0, 0, 120, 60), &p);
    gdi.DrawImageInRect(home.File("Images/../Images/Splash.png").c_str(), QRect(0, 0, 1, 1), &p);
    p.end();
    EXPECT_NE(canvas.pixelColor(60, 2), kBack);

    wchar_t* wide = CGdiManger::AnsiToWideNew("图片 A");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::wstring(wide), std::wstring(L"图片 A"));
    delete[] wide;
    EXPECT_EQ(CGdiManger::AnsiToWideNew(nullptr), nullptr);
}

TEST(MemDC, CopiesItsOffScreenPictureOnceAtTheEnd)
{
    QImage target(50, 40, QImage::Format_ARGB32_Premultiplied);
    target.fill(kBack);
    QPainter p(&target);
    {
        CMemDC mem(&p, QRect(10, 10, 20, 20));
        mem->fillRect(QRect(0, 0, 50, 40), kPicLeft); // clipped to the covered rectangle
        EXPECT_EQ(target.pixelColor(15, 15), kBack) << "nothing reaches the target before the end";
    }
    {
        // Copy-first keeps the target's pixels under what is drawn.
        CMemDC mem(&p, QRect(0, 0, 50, 40), true);
        mem->fillRect(QRect(40, 30, 10, 10), kPicRight);
    }
    p.end();
    EXPECT_EQ(target.pixelColor(15, 15), kPicLeft);
    EXPECT_EQ(target.pixelColor(29, 29), kPicLeft);
    EXPECT_EQ(target.pixelColor(30, 30), kBack);
    EXPECT_EQ(target.pixelColor(45, 35), kPicRight);
    EXPECT_EQ(target.pixelColor(5, 5), kBack);
}

} // namespace
