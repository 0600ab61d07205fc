// The skinned slider, the skinned and transparent statics and the group box, drawn for real.
#include "support/TestSupport.h"

#include "platform/Wnd.h"
#include "platform/Clock.h"
#include "ui/GdiManger.h"
#include "ui/SkinImage.h"
#include "ui/SkinSlider.h"
#include "ui/SkinStatic.h"
#include "ui/TGroupBox.h"
#include "ui/TransparentStatic.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTest>

// Lets googletest print a QColor in failure messages as an rgb triple; it sits at global scope,
// where lookup for a QColor argument finds it.
void PrintTo(const QColor& c, std::ostream* os) { *os << "rgb(" << c.red() << "," << c.green() << "," << c.blue() << ")"; }

namespace {

// The dialog's background, unlike every strip colour, so a pixel shows whether a control painted
// over it.
const QColor kBack(10, 200, 10);
const QColor kOutside(200, 0, 0);  // column 0
const QColor kChannel(0, 0, 200);  // columns 1-22 (13 is used)
const QColor kThumb(250, 250, 0);  // columns 23-31

class ColorDialog : public CDialog {
public:
    ColorDialog()
    {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, kBack);
        setPalette(pal);
        // Auto-fill makes the dialog paint kBack itself, which is what shows through the
        // transparent static.
        setAutoFillBackground(true);
        resize(300, 200);
    }
};

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    // Counts paint events and returns false, so each paint still reaches the widget.
    bool eventFilter(QObject*, QEvent* e) override
    {
        paints += e->type() == QEvent::Paint;
        return false;
    }
};

class SkinControlsTest : public ::testing::Test {
protected:
    // The slider reads its strip from Images/bar.bmp under the temporary home, so the folder must
    // exist before WriteBar saves there.
    void SetUp() override
    {
        QDir().mkpath(QString::fromStdString(m_home.File("Images")));
        m_dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dlg));
    }
    void WriteBar()
    {
        // Every pixel of a column has the same colour, so what a pixel shows depends only on which
        // strip column it was drawn from.
        QImage bar(32, 8, QImage::Format_RGB32);
        for (int x = 0; x < 32; ++x)
            for (int y = 0; y < 8; ++y)
                bar.setPixelColor(x, y, x == 0 ? kOutside : (x < 23 ? kChannel : kThumb));
        ASSERT_TRUE(bar.save(QString::fromStdString(m_home.File("Images/bar.bmp")), "BMP"));
    }
    TempAppFolder m_home;
    ColorDialog m_dlg;
};

TEST_F(SkinControlsTest, SliderPaintsFromItsStrip)
{
    WriteBar();
    // The strip is written before the slider is made: HasSkin is true right after construction,
    // and later sliders are made after the file is replaced or removed.
    CSkinSlider slider(&m_dlg);
    ASSERT_TRUE(slider.HasSkin());
    slider.setGeometry(10, 10, 200, 24);
    slider.setRange(0, 100);
    slider.setValue(50);
    slider.show();

    // The channel must lie inside the 200-pixel width so pixels on both sides of it can be
    // checked.
    const QRect channel = slider.ChannelRect();
    const QRect thumb = slider.ThumbRect();
    ASSERT_GT(channel.left(), 0);
    ASSERT_LT(channel.left() + channel.width(), 200);

    QImage shot = slider.grab().toImage();
    // Half the slider's 24-pixel height.
    const int midY = 12;
    EXPECT_EQ(shot.pixelColor(thumb.center()), kThumb);
    EXPECT_EQ(shot.pixelColor(channel.left(), midY), kChannel);
    // The channel's first and last columns show the channel colour and the pixels just beyond them
    // the outside colour, so the channel is drawn exactly over ChannelRect; the corners show the
    // outside colour too.
    EXPECT_EQ(shot.pixelColor(channel.left() - 1, midY), kOutside);
    EXPECT_EQ(shot.pixelColor(0, 0), kOutside);
    EXPECT_EQ(shot.pixelColor(channel.left() + channel.width() - 1, midY), kChannel);
    EXPECT_EQ(shot.pixelColor(channel.left() + channel.width(), midY), kOutside);
    EXPECT_EQ(shot.pixelColor(199, 23), kOutside);

    // Hiding the thumb repaints at once; the same value again paints nothing.
    PaintCounter counter;
    slider.installEventFilter(&counter);
    // Hiding the thumb paints once at once, a repeat paints nothing, and the thumb's former centre
    // then shows the channel.
    EXPECT_EQ(slider.ShowThumb(0), 0);
    EXPECT_EQ(counter.paints, 1);
    slider.ShowThumb(0);
    EXPECT_EQ(counter.paints, 1);
    EXPECT_EQ(slider.grab().toImage().pixelColor(thumb.center()), kChannel);
    counter.paints = 0;
    slider.ShowThumb(1);
    EXPECT_EQ(counter.paints, 1);
    slider.removeEventFilter(&counter);

    // A strip that cannot be read: a standard slider.
    WriteAll(m_home.File("Images/bar.bmp"), "not a bitmap");
    CSkinSlider plain(&m_dlg);
    QSlider standard(Qt::Horizontal, &m_dlg);
    EXPECT_FALSE(plain.HasSkin());
    // Both sliders get the same geometry, range and value, so their grabs must match pixel for
    // pixel.
    for (QSlider* s : {static_cast<QSlider*>(&plain), &standard}) {
        s->setGeometry(10, 50, 200, 24);
        s->setRange(0, 100);
        s->setValue(30);
    }
    EXPECT_EQ(plain.grab().toImage(), standard.grab().toImage());

    // No file at all: the built-in strip.
    std::remove(m_home.File("Images/bar.bmp").c_str());
    CSkinSlider builtIn(&m_dlg);
    EXPECT_TRUE(builtIn.HasSkin());
}

TEST_F(SkinControlsTest, StaticsDrawTheirTextOnTheirOwnTerms)
{
    // The skinned static fills itself; the transparent one leaves the dialog showing.
    CSkinStatic skin(&m_dlg);
    skin.setGeometry(10, 10, 100, 30);
    skin.setText(QStringLiteral("&Zoom"));
    CTransparentStatic clear(&m_dlg);
    clear.setGeometry(10, 50, 100, 30);
    clear.SetText("IP");
    skin.show();
    clear.show();
    QImage shot = m_dlg.grab().toImage();
    // (105, 35) lies inside the skinned static (x 10 to 109, y 10 to 39), away from its short
    // text, and shows the static's own fill; (105, 75) lies inside the transparent one (y 50 to
    // 79) and shows the dialog's background.
    EXPECT_EQ(shot.pixelColor(105, 35), QColor(0xF8, 0xFF, 0xF8));
    EXPECT_EQ(shot.pixelColor(105, 75), kBack);
    EXPECT_EQ(clear.text(), QStringLiteral("IP"));
    // Wide text set through SetTextW is read back unchanged through text().
    clear.SetTextW(QStringLiteral("地址"));
    clear.PaintText();
    EXPECT_EQ(clear.text(), QStringLiteral("地址"));

    // From the table: word wrap is on except with ellipsis styles or SS_CENTERIMAGE, which gives
    // one line centred vertically; SS_NOPREFIX drops the mnemonic; path ellipsis elides in the
    // middle, the other two at the right; and 0x4 maps like 0.
    struct Case {
        DWORD style;
        int flags;
        bool elide;
        Qt::TextElideMode mode;
    } cases[] = {
        {0, Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic | Qt::TextWordWrap, false, Qt::ElideNone},
        {SS_RIGHT, Qt::AlignRight | Qt::AlignTop | Qt::TextShowMnemonic | Qt::TextWordWrap, false, Qt::ElideNone},
        {SS_CENTER | SS_NOPREFIX, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, false, Qt::ElideNone},
        {SS_CENTERIMAGE, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, false, Qt::ElideNone},
        {SS_ENDELLIPSIS, Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, true, Qt::ElideRight},
        {SS_PATHELLIPSIS, Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, true, Qt::ElideMiddle},
        {SS_WORDELLIPSIS, Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, true, Qt::ElideRight},
        {0x4, Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, false, Qt::ElideNone},
    };
    for (const Case& c : cases) {
        CTransparentStatic::TextFormat f = CTransparentStatic::FormatForStyle(c.style);
        EXPECT_EQ(f.flags, c.flags) << std::hex << c.style;
        EXPECT_EQ(f.elide, c.elide) << std::hex << c.style;
        // elideMode is compared only when eliding is on, since without it the mode is not part of
        // the expected result.
        if (c.elide) {
            EXPECT_EQ(f.elideMode, c.mode) << std::hex << c.style;
        }
    }

    // A vertically centred static draws one line in the middle, however long the text.
    clear.SetStaticStyle(SS_CENTERIMAGE);
    clear.setGeometry(10, 50, 100, 60);
    clear.SetText("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");
    // Only the static's rectangle is grabbed, so any pixel other than the background is text; with
    // a height of 60 its middle is at y 30.
    QImage text = m_dlg.grab(clear.geometry()).toImage();
    int top = -1, bottom = -1;
    for (int y = 0; y < text.height(); ++y)
        for (int x = 0; x < text.width(); ++x)
            if (text.pixelColor(x, y) != kBack) {
                // Records the first and last rows that hold text pixels.
                top = top < 0 ? y : top;
                bottom = y;
            }
    ASSERT_GE(top, 0);
    EXPECT_LT(bottom - top, clear.fontMetrics().height()) << "one line";
    EXPECT_NEAR((top + bottom) / 2.0, 30, 4);
}

TEST_F(SkinControlsTest, GroupBoxCaptionGapAndFrame)
{
    CTGroupBox box(&m_dlg);
    box.setGeometry(20, 20, 200, 100);
    // Dark blue and Light magenta let the frame's two etched lines be told apart from each other
    // and from text.
    QPalette pal = box.palette();
    pal.setColor(QPalette::Dark, QColor(0, 0, 255));
    pal.setColor(QPalette::Light, QColor(255, 0, 255));
    box.setPalette(pal);
    box.show();
    const QFontMetrics fm(box.font());
    // Width of two spaces, the gap an empty caption leaves.
    const int blanks = fm.horizontalAdvance(QStringLiteral("  "));

    // The gap is the title with one space on each side: for left (and no) alignment it starts 10
    // pixels in, for right it ends at 190 of 200, and centred it sits in the middle; an empty
    // title still leaves two blanks.
    struct Case {
        Qt::Alignment align;
        QString title;
        int x1;
        int x2;
    } cases[] = {
        {Qt::AlignLeft, "", 10, 10 + blanks},          // an empty caption still leaves two blanks
        {Qt::Alignment(), "Users", 10, 10 + fm.horizontalAdvance(" Users ")},
        {Qt::AlignRight, "Users", 190 - fm.horizontalAdvance(" Users "), 190},
        {Qt::AlignHCenter, "Users", (200 - fm.horizontalAdvance(" Users ")) / 2, (200 - fm.horizontalAdvance(" Users ")) / 2 + fm.horizontalAdvance(" Users ")},
    };
    for (const Case& c : cases) {
        box.setAlignment(c.align);
        box.setTitle(c.title);
        int x1 = 0, x2 = 0, y = 0;
        box.CaptionGap(x1, x2, y);
        EXPECT_EQ(x1, c.x1) << c.title.toStdString() << int(c.align);
        EXPECT_EQ(x2, c.x2) << c.title.toStdString() << int(c.align);
        // y is half the font height: the frame's top line runs through the caption's middle.
        EXPECT_EQ(y, fm.height() / 2);
        // The etched top line runs up to the gap and on after it, not through it.
        QImage shot = box.grab().toImage();
        // Two pixels outside the gap on both sides show Dark; for an empty title no pixel strictly
        // inside the gap does.
        EXPECT_EQ(shot.pixelColor(x1 - 2, y), QColor(0, 0, 255));
        EXPECT_EQ(shot.pixelColor(x2 + 2, y), QColor(0, 0, 255));
        if (c.title.isEmpty()) {
            for (int x = x1 + 1; x < x2; ++x)
                EXPECT_NE(shot.pixelColor(x, y), QColor(0, 0, 255)) << x;
        }
        // The left edge at mid-height is Dark at x 0 and Light at x 1, the etched look.
        EXPECT_EQ(shot.pixelColor(0, 50), QColor(0, 0, 255));
        EXPECT_EQ(shot.pixelColor(1, 50), QColor(255, 0, 255));
    }

    // Flat: black outer line, highlight inside it.
    box.setFlat(true);
    QImage flat = box.grab().toImage();
    EXPECT_EQ(flat.pixelColor(0, 50), QColor(Qt::black));
    EXPECT_EQ(flat.pixelColor(1, 50), QColor(255, 0, 255));

    // Disabled: the caption in the embossed look, centred on the same line.
    box.setFlat(false);
    box.setAlignment(Qt::AlignLeft);
    box.setTitle(QStringLiteral("MMMM"));
    // Finds the first and last rows within twice the font height where the given colour occurs
    // across the caption's columns.
    auto inkRows = [&](const QImage& img, const QColor& ink, int& top, int& bottom) {
        top = bottom = -1;
        for (int y = 0; y < 2 * fm.height(); ++y)
            for (int x = 14; x < 10 + fm.horizontalAdvance(" MMMM "); ++x)
                if (img.pixelColor(x, y) == ink) {
                    top = top < 0 ? y : top;
                    bottom = y;
                }
    };
    int et = 0, eb = 0, dt = 0, db = 0, ht = 0, hb = 0;
    // The enabled caption is drawn in WindowText; it is measured before disabling, as the
    // baseline.
    inkRows(box.grab().toImage(), box.palette().color(QPalette::WindowText), et, eb);
    box.setEnabled(false);
    QImage disabled = box.grab().toImage();
    // The disabled caption is drawn twice, in Dark and in Light; the Dark copy must lie on the
    // enabled rows to within a pixel and the Light copy reach at least as low.
    inkRows(disabled, QColor(0, 0, 255), dt, db);
    inkRows(disabled, QColor(255, 0, 255), ht, hb);
    ASSERT_GE(et, 0);
    ASSERT_GE(dt, 0);
    ASSERT_GE(ht, 0);
    EXPECT_NEAR(dt, et, 1);
    EXPECT_NEAR(db, eb, 1);
    EXPECT_GT(hb, db - 1) << "the highlight copy lies one pixel lower";
}

} // namespace

// An SVG picture of the skin folder is made once and kept, and a file replaced on disk is read
// again: loading and drawing show the new picture.
TEST(SkinImageSvg, ReplacedFileIsReadAgain)
{
    TempAppFolder home;
    QDir().mkpath(QString::fromStdString(home.File("Images")));
    const std::string path = home.File("Images/900.svg");
    // Truncation clears the old picture; the file is then reopened to set its modification time,
    // so a replacement of the same size can still be told apart by time.
    auto write = [&](const char* fill, qint64 mtime) {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><rect width=\"8\" height=\"8\" fill=\"") +
                fill + "\"/></svg>");
        f.close();
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::fromMSecsSinceEpoch(mtime), QFileDevice::FileModificationTime));
    };
    // Resolve must find the file; Load and Draw onto a white 8 by 8 canvas are sampled at the
    // centre, so each shows the fill colour only if that path used the current picture.
    auto colours = [&](QColor& loaded, QColor& drawn) {
        const QString resolved = CSkinImage::Resolve(path);
        ASSERT_FALSE(resolved.isEmpty());
        QImage img;
        ASSERT_TRUE(CSkinImage::Load(resolved, img));
        loaded = img.pixelColor(4, 4);
        QImage canvas(8, 8, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        QPainter p(&canvas);
        ASSERT_TRUE(CSkinImage::Draw(&p, resolved, QRectF(0, 0, 8, 8)));
        p.end();
        drawn = canvas.pixelColor(4, 4);
    };
    QColor loaded, drawn;
    write("#ff0000", 1700000000000);
    // The first call reads the file, so both colours must be red.
    colours(loaded, drawn);
    EXPECT_EQ(loaded, QColor(255, 0, 0));
    EXPECT_EQ(drawn, QColor(255, 0, 0));
    colours(loaded, drawn);   // from what was kept
    EXPECT_EQ(loaded, QColor(255, 0, 0));
    // The fill texts have the same length, so the files are the same size; only the time, 60000 ms
    // later, differs.
    write("#0000ff", 1700000060000);   // same size, another time
    colours(loaded, drawn);
    EXPECT_EQ(loaded, QColor(0, 0, 255));
    EXPECT_EQ(drawn, QColor(0, 0, 255));
}

// Paints draw a skin picture from what was kept: however often they come, its file is looked at no
// more than once a second of the program clock (it used to be looked at on every paint), and a
// file replaced on disk shows from the first look after that second; a removed one is no longer
// drawn.
TEST(SkinImagePaint, FileLookedAtOnceASecond)
{
    TempAppFolder home;
    QDir().mkpath(QString::fromStdString(home.File("Images")));
    const std::string path = home.File("Images/PaintBack.png");
    auto write = [&](QColor colour, qint64 mtime) {
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(colour);
        ASSERT_TRUE(img.save(QString::fromStdString(path), "PNG"));
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::fromMSecsSinceEpoch(mtime), QFileDevice::FileModificationTime));
    };
    // Draws skin pictures by path; the kept copy it draws from is what the checks below follow.
    CGdiManger gdi;
    // Returns the centre of an 8 by 8 white canvas after drawing; white means nothing was drawn.
    auto paint = [&] {
        QImage canvas(8, 8, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        QPainter p(&canvas);
        gdi.DrawImageInRect(path.c_str(), QRect(0, 0, 8, 8), &p);
        p.end();
        return canvas.pixelColor(4, 4);
    };
    // The program clock moves only when advanced; Restore hands it back when the test ends,
    // including after a failed ASSERT returns early.
    Clock::SetManual(true);
    struct Restore {
        ~Restore() { Clock::SetManual(false); }
    } restore;
    write(Qt::red, 1700000000000);
    EXPECT_EQ(paint(), QColor(Qt::red));
    // The check count after the first paint is the baseline; 50 more paints within the same clock
    // time must not add to it.
    const uint64_t checks = CSkinImage::FileChecks();
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(paint(), QColor(Qt::red));
    EXPECT_EQ(CSkinImage::FileChecks(), checks) << "paints looked at the file";

    write(Qt::blue, 1700000060000);
    // 999 ms is short of a second, so the kept red picture is drawn; one more ms makes 1000 and
    // the blue file is read.
    Clock::Advance(999);
    EXPECT_EQ(paint(), QColor(Qt::red)) << "looked at again within the second";
    Clock::Advance(1);
    EXPECT_EQ(paint(), QColor(Qt::blue));
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(paint(), QColor(Qt::blue));
    // The file's path and its content stamp: two looks for the second that passed, none for the
    // paints within it.
    EXPECT_LE(CSkinImage::FileChecks() - checks, 2u);

    // Another 1000 ms makes the next paint look at the file again; a white centre shows the
    // removed picture is no longer drawn.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(path)));
    Clock::Advance(1000);
    EXPECT_EQ(paint(), QColor(Qt::white)) << "a removed picture is still drawn";
}
