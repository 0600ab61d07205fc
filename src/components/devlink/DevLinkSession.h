// One device session of the command channel: its address and credentials, its connection state
// and the transfers that run on it. The atomics are read by the user-interface thread; the rest
// belongs to the channel's network thread.
#pragma once

#include "components/devlink/FrameConn.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// A file being received: written to "<path>.part" (its folder made when missing), renamed over the
// path when complete.
struct DevLinkDownload {
    FILE* file = nullptr;
    std::string path;
    std::string temp;
    uint64_t size = 0;
    uint64_t got = 0;
    bool haveInfo = false;
    int lastPct = -1;
    uint32_t seq = 0;
    int channel = 0;

    bool Open(const std::string& local);
    void Abort();     // closes and removes the partial file
    bool Commit();    // closes and renames; false on a write or rename error
};

struct DevLinkUpload {
    FILE* file = nullptr;
    uint64_t size = 0;
    uint64_t sent = 0;
    uint64_t acked = 0;
    bool started = false;
    bool endSent = false;
    uint32_t seq = 0;

    void Reset();
};

struct DevLinkSession {
    enum State { IDLE, CONNECTING, LOGIN_WAIT, ONLINE };

    int id = 0;
    std::string address;
    int port = 0;
    std::string user;
    std::string password;
    bool nat = false;

    std::atomic<int> holders{1};
    std::atomic<bool> online{false};
    std::atomic<int> upProgress{-1};
    std::atomic<int> downProgress{-1};
    std::atomic<bool> uploading{false};
    std::atomic<bool> downloading{false};
    std::atomic<bool> downloadTime{false};
    std::atomic<bool> replayFile{false};
    std::atomic<bool> replayTime{false};

    // Network thread.
    std::shared_ptr<CFrameConn> conn;
    State state = IDLE;
    int reported = 0;          // last status reported: 0 none, 4 online, 2/3/5 offline
    uint64_t stateSince = 0;
    uint64_t lastRecv = 0;
    uint64_t lastSend = 0;
    uint64_t retryAt = 0;
    uint32_t seq = 1;
    uint32_t devType = 0;
    uint32_t channels = 0;
    bool talking = false;
    bool inBroadcast = false;
    struct {
        int enable = 0;
        int diff = 10;
        int interval = 60;
        uint64_t next = 0;
    } timing;
    DevLinkUpload up;
    DevLinkDownload dn;
    DevLinkDownload dt;   // download by time

    uint32_t NextSeq() { return ++seq; }
};
