#include "liveview/VideoWndCoord.h"

namespace {

// A window's place in the grid of its layout: column, row, columns and rows spanned.
struct Cell {
    int c;
    int r;
    int sc;
    int sr;
};

// The layouts that are not plain n x n grids.
constexpr Cell kMode6[] = {{0, 0, 2, 2}, {2, 0, 1, 1}, {2, 1, 1, 1}, {2, 2, 1, 1}, {1, 2, 1, 1}, {0, 2, 1, 1}};
constexpr Cell kMode8[] = {{0, 0, 3, 3}, {3, 0, 1, 1}, {3, 1, 1, 1}, {3, 2, 1, 1},
                           {3, 3, 1, 1}, {2, 3, 1, 1}, {1, 3, 1, 1}, {0, 3, 1, 1}};
constexpr Cell kMode10[] = {{0, 0, 2, 1}, {2, 0, 2, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}, {2, 1, 1, 1},
                            {3, 1, 1, 1}, {0, 2, 1, 1}, {1, 2, 1, 1}, {2, 2, 1, 1}, {3, 2, 1, 1}};
constexpr Cell kMode13[] = {{0, 0, 1, 1}, {1, 0, 1, 1}, {2, 0, 1, 1}, {3, 0, 1, 1}, {0, 1, 1, 1},
                            {1, 1, 2, 2}, {3, 1, 1, 1}, {0, 2, 1, 1}, {3, 2, 1, 1}, {0, 3, 1, 1},
                            {1, 3, 1, 1}, {2, 3, 1, 1}, {3, 3, 1, 1}};

// Grid of a mode: columns and rows; side of a plain grid (0 when the mode has its own cell table).
struct Grid {
    int mode;
    int cols;
    int rows;
    int plain;
    const Cell* cells;
};

constexpr Grid kGrids[] = {
    {1, 1, 1, 1, nullptr},   {4, 2, 2, 2, nullptr},   {6, 3, 3, 0, kMode6},    {8, 4, 4, 0, kMode8},
    {9, 3, 3, 3, nullptr},   {10, 4, 3, 0, kMode10},  {13, 4, 4, 0, kMode13},  {16, 4, 4, 4, nullptr},
    {25, 5, 5, 5, nullptr},  {36, 6, 6, 6, nullptr},  {49, 7, 7, 7, nullptr},  {64, 8, 8, 8, nullptr},
};

const Grid* FindGrid(int mode)
{
    for (const Grid& g : kGrids)
        if (g.mode == mode)
            return &g;
    return nullptr;
}

} // namespace

CVideoWndCoord::CVideoWndCoord(int left, int top, int right, int bottom, int mode)
    : m_nLeft(left), m_nTop(top), m_nRight(right), m_nBottom(bottom), m_nDispMode(mode)
{
    const Grid* g = FindGrid(mode);
    VideoWndRect* table = Table(mode);
    if (!g || !table)
        return;
    // Integer cells: the remainder of the width and height stays uncovered at the right and bottom.
    const int cw = (right - left) / g->cols;
    const int ch = (bottom - top) / g->rows;
    for (int i = 0; i < mode; ++i) {
        Cell cell = g->plain ? Cell{i % g->plain, i / g->plain, 1, 1} : g->cells[i];
        table[i] = {left + cell.c * cw, top + cell.r * ch, cell.sc * cw, cell.sr * ch};
    }
}

int CVideoWndCoord::WindowCount(int mode)
{
    return FindGrid(mode) ? mode : 0;
}

const VideoWndRect* CVideoWndCoord::GetWndRect(int i) const
{
    if (i < 0 || i >= WindowCount(m_nDispMode))
        return nullptr;
    return const_cast<CVideoWndCoord*>(this)->Table(m_nDispMode) + i;
}

VideoWndRect* CVideoWndCoord::Table(int mode)
{
    switch (mode) {
    case 1: return m_rc1;
    case 4: return m_rc4;
    case 6: return m_rc6;
    case 8: return m_rc8;
    case 9: return m_rc9;
    case 10: return m_rc10;
    case 13: return m_rc13;
    case 16: return m_rc16;
    case 25: return m_rc25;
    case 36: return m_rc36;
    case 49: return m_rc49;
    case 64: return m_rc64;
    default: return nullptr;
    }
}
