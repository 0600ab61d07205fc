// Window layouts: every layout tiles its grid exactly, and the rectangles of the reference sizes.
#include "liveview/VideoWndCoord.h"

#include <gtest/gtest.h>

namespace {

// One layout under test: mode is also the expected window count, and cols by rows is the cell grid
// its windows tile.
struct LayoutCase {
    int mode;
    int cols;
    int rows;
};

// Where mode is smaller than the cell count, some windows span several cells: 6 on 3x3 is one 2x2
// window plus 5 single cells, and 10 on 4x3 is two 2x1 windows plus 8 single cells.
const LayoutCase kLayouts[] = {{1, 1, 1},  {4, 2, 2},  {6, 3, 3},  {8, 4, 4},  {9, 3, 3},  {10, 4, 3},
                               {13, 4, 4}, {16, 4, 4}, {25, 5, 5}, {36, 6, 6}, {49, 7, 7}, {64, 8, 8}};

// Edges are half-open, so windows that only touch, such as a.x + a.width == b.x, do not overlap.
bool Overlap(const VideoWndRect& a, const VideoWndRect& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// A failed ASSERT_NE returns from this helper only, so the calling test goes on checking its other
// windows.
void ExpectRect(const CVideoWndCoord& coord, int i, VideoWndRect want)
{
    const VideoWndRect* r = coord.GetWndRect(i);
    ASSERT_NE(r, nullptr) << "window " << i;
    EXPECT_EQ(r->x, want.x) << "window " << i;
    EXPECT_EQ(r->y, want.y) << "window " << i;
    EXPECT_EQ(r->width, want.width) << "window " << i;
    EXPECT_EQ(r->height, want.height) << "window " << i;
}

} // namespace

// For several client rectangles: each layout has its window count, no two windows overlap, every
// window lies inside the client rectangle on whole cells, and together they cover the whole grid
// (only the remainder of less than a cell stays uncovered).
TEST(VideoWndCoord, EveryLayoutTilesItsGridWithoutOverlap)
{
    // Each row is left, top, right, bottom. None of the sizes divides evenly by every grid; for
    // example, 237 wide over 8 columns gives 29-pixel cells.
    const int rects[][4] = {{0, 0, 1000, 700}, {7, 11, 1010, 768}, {0, 0, 1920, 1080}, {3, 5, 240, 199}};
    for (const auto& rc : rects) {
        for (const LayoutCase& lc : kLayouts) {
            SCOPED_TRACE(testing::Message() << "mode " << lc.mode << " rect " << rc[0] << "," << rc[1] << ","
                                            << rc[2] << "," << rc[3]);
            CVideoWndCoord coord(rc[0], rc[1], rc[2], rc[3], lc.mode);
            EXPECT_EQ(CVideoWndCoord::WindowCount(lc.mode), lc.mode);
            // The index equal to the count is one past the last window, so it must find nothing,
            // as must a negative index.
            EXPECT_EQ(coord.GetWndRect(lc.mode), nullptr);
            EXPECT_EQ(coord.GetWndRect(-1), nullptr);
            // Integer division: 1003 / 4 gives 250, leaving 3 pixels that no window covers.
            const int cw = (rc[2] - rc[0]) / lc.cols;
            const int ch = (rc[3] - rc[1]) / lc.rows;
            long long area = 0;
            for (int i = 0; i < lc.mode; ++i) {
                const VideoWndRect* r = coord.GetWndRect(i);
                ASSERT_NE(r, nullptr);
                EXPECT_GE(r->x, rc[0]);
                EXPECT_GE(r->y, rc[1]);
                EXPECT_LE(r->x + r->width, rc[2]);
                EXPECT_LE(r->y + r->height, rc[3]);
                EXPECT_GT(r->width, 0);
                EXPECT_GT(r->height, 0);
                EXPECT_EQ((r->x - rc[0]) % cw, 0);
                EXPECT_EQ((r->y - rc[1]) % ch, 0);
                EXPECT_EQ(r->width % cw, 0);
                EXPECT_EQ(r->height % ch, 0);
                area += static_cast<long long>(r->width) * r->height;
                for (int j = 0; j < i; ++j)
                    EXPECT_FALSE(Overlap(*r, *coord.GetWndRect(j))) << "windows " << j << " and " << i;
            }
            // With no overlaps, matching areas mean every cell is covered exactly once. For
            // example, 1000x700 with mode 9 covers 999x699.
            EXPECT_EQ(area, static_cast<long long>(cw) * lc.cols * ch * lc.rows);
        }
    }
}

TEST(VideoWndCoord, ModesThatAreNoLayoutFillNothing)
{
    // Counts absent from kLayouts, including 65 and negatives, make no layout.
    for (int mode : {0, 2, 3, 5, 7, 12, 15, 65, -4}) {
        CVideoWndCoord coord(0, 0, 800, 600, mode);
        EXPECT_EQ(CVideoWndCoord::WindowCount(mode), 0) << mode;
        EXPECT_EQ(coord.GetWndRect(0), nullptr) << mode;
    }
}

TEST(VideoWndCoord, ReferenceRectanglesOfTheLargeWindowLayouts)
{
    // 1003 x 757 starting at (7, 11).
    {
        // Cells are 1003/4 = 250 by 757/4 = 189. Window 0 spans 3x3 cells, the checked windows run
        // down the right column, and window 4 starts the bottom row from right to left.
        CVideoWndCoord c(7, 11, 1010, 768, 8); // cells 250 x 189
        ExpectRect(c, 0, {7, 11, 750, 567});
        ExpectRect(c, 3, {757, 389, 250, 189});
        ExpectRect(c, 4, {757, 578, 250, 189});
        ExpectRect(c, 5, {507, 578, 250, 189});
        ExpectRect(c, 7, {7, 578, 250, 189});
    }
    {
        // Window 0 spans 2x2 cells, window 1 sits top right, and 3, 4 and 5 go right to left along
        // the bottom row.
        CVideoWndCoord c(7, 11, 1010, 768, 6); // cells 334 x 252
        ExpectRect(c, 0, {7, 11, 668, 504});
        ExpectRect(c, 1, {675, 11, 334, 252});
        ExpectRect(c, 3, {675, 515, 334, 252});
        ExpectRect(c, 4, {341, 515, 334, 252});
        ExpectRect(c, 5, {7, 515, 334, 252});
    }
    {
        // Cells are 250 x 252. Windows 0 and 1 are two cells wide on the top row, and window 9 is
        // the bottom-right cell.
        CVideoWndCoord c(7, 11, 1010, 768, 10);
        ExpectRect(c, 0, {7, 11, 500, 252});
        ExpectRect(c, 1, {507, 11, 500, 252});
        ExpectRect(c, 2, {7, 263, 250, 252});
        ExpectRect(c, 9, {757, 515, 250, 252});
    }
    {
        // Window 5 is the 2x2 window at column 1, row 1, with single windows 4 and 6 on either
        // side of it.
        CVideoWndCoord c(7, 11, 1010, 768, 13);
        ExpectRect(c, 4, {7, 200, 250, 189});
        ExpectRect(c, 5, {257, 200, 500, 378});
        ExpectRect(c, 6, {757, 200, 250, 189});
        ExpectRect(c, 8, {757, 389, 250, 189});
        ExpectRect(c, 12, {757, 578, 250, 189});
    }
}

TEST(VideoWndCoord, ReferenceRectanglesOfThePlainGrids)
{
    {
        // 700 / 8 leaves 4 pixels below the last row; window 9 is row 1, column 1.
        CVideoWndCoord c(0, 0, 1000, 700, 64); // cells 125 x 87
        ExpectRect(c, 0, {0, 0, 125, 87});
        ExpectRect(c, 9, {125, 87, 125, 87});
        ExpectRect(c, 63, {875, 609, 125, 87});
    }
    {
        CVideoWndCoord c(7, 11, 1010, 768, 1);
        ExpectRect(c, 0, {7, 11, 1003, 757});
    }
    {
        // Row-major order puts window 5 at row 1, column 2 and window 6 at row 2, column 0.
        CVideoWndCoord c(0, 0, 1000, 700, 9); // cells 333 x 233, row-major
        ExpectRect(c, 5, {666, 233, 333, 233});
        ExpectRect(c, 6, {0, 466, 333, 233});
    }
}
