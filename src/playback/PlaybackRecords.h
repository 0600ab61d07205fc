// The records of the record search page: a channel's recorded day (minute map and day files), the
// playback slots that tie a time-bar row to a player, the result rows of a file search, the
// relay peers' searches waiting for a device's answer, and the frame information handed to a
// record player with every media packet.
#pragma once

#include "app/DevInfoRecord.h"
#include "components/streamfetch/MediaRecords.h"
#include "recording/LocalRecordSearch.h"
#include "relay/RecordDay.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// A time-bar row of a device or NVR channel in the by-time view. The slot's index is its row.
struct PlaybackSlot {
    int bInUse = 0;       // 1 while a player plays it
    int nRow = -1;        // its own index while assigned, -1 free
    int nPlayer = -1;     // the player that plays it
    int nYear = 0, nMonth = 0, nDay = 0;
    // The device key: DevId under a cloud login, else IPAddr (room of the longer field).
    char szName[sizeof(DevInfoRecord::DevId)] = {};
    int nBaseSecond = 0;  // start second of the file playing, or of the NVR's current 600-second window
    RecDayInfo day;
};

// A time-bar row of a relay channel (filled by the relay's by-date replay).
struct TimeReplaySlot {
    int bInUse = 0;
    int nRow = -1;
    int nPlayer = -1;
    int nYear = 0, nMonth = 0, nDay = 0;
    char szKey[260] = {};   // RelayDevKey: owner MAC, ':' and address
    int nChannel = 0;
    int nFileStartSecond = 0;
    int nRequestSecond = 0;
    char szMinuteMap[kRecMinutes] = {};
    VideoParamRecord video{};
    AudioParamRecord audio{};
};

// A record search of a device through its command channel: a relay peer's search of one of this
// client's devices (the relay library's 144-byte request block and its session value) or the
// page's own (bOwn, its number). The channel carries no request number to the page, so a channel
// carries one search at a time: its next answer is that search's, and the others wait their turn.
// A device answers in order, so a sent search that ran out of time still holds its channel until
// its late answer has come and gone (or the channel has been silent for long).
struct RelaySearchRequest {
    unsigned char abRequest[144] = {};
    int nSession = 0;
    int lDevLinkId = 0;              // the command channel it goes to
    int bOwn = 0;
    uint32_t nOwnGen = 0;
    std::function<bool()> fnSend;    // sends it; false when it could not go
    int bSent = 0;
    // Clock: waiting for its channel, when it gives up waiting; sent, when its answer is due (both
    // count from then, answered or not).
    uint64_t nDeadlineMs = 0;
    // Sent and past its time (it has failed): the channel's next answer is its own, late, and is
    // dropped; at nReleaseMs the channel is free again without it.
    int bExpired = 0;
    uint64_t nReleaseMs = 0;
};

// The frame information given to a record player with every media packet (little-endian).
struct PlayerFrameInfo {
    uint32_t nFlag;     // 1 key frame or audio frame (relayed media)
    uint32_t nPad;
    double dPosMs;      // position in milliseconds
};
static_assert(sizeof(PlayerFrameInfo) == 16);

// Messages of the page.
constexpr UINT WM_TIMEBAR_PLAY = WM_USER + 5000;          // wParam row, lParam second of the day or -100
constexpr UINT WM_PLAYER_STREAM_INPUT = WM_USER + 6001;   // sent to itself: wParam the player
constexpr LPARAM kTimeBarNameClick = -100;
