// One monitor of the TV wall: the cells it covers, its corners in pixels of the wall window, what
// its decoder does, and references to the device records of its decoder and of the camera last
// sent to that decoder (records of g_lstDevInfo, never copies). A grid cell is kept in the same
// record with every field but its index and corners zero.
#pragma once

#include <cstdint>

struct DevInfoRecord;

constexpr int TVWALL_MONITOR_EMPTY = 1;     // no decoder
constexpr int TVWALL_MONITOR_BOUND = 2;     // a decoder is bound
constexpr int TVWALL_MONITOR_DECODING = 3;  // the decoder plays one camera
constexpr int TVWALL_MONITOR_PATROL = 4;    // the decoder runs its patrol

struct TVWallMonitor {
    int32_t nIndex = 0;   // number of monitors when it was drawn; never renumbered
    int32_t nBegin = 0;   // cell at the top-left
    int32_t nEnd = 0;     // cell at the bottom-right
    int32_t Status = 0;
    int32_t ptBx = 0, ptBy = 0;   // top-left corner
    int32_t ptEx = 0, ptEy = 0;   // bottom-right corner (exclusive, as a cell's right and bottom)
    DevInfoRecord* pDecoder = nullptr;
    DevInfoRecord* pCamera = nullptr;
};

using TVWallCell = TVWallMonitor;
