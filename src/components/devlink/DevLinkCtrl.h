// The device command channel: one client shared by every device, speaking the QV device protocol
// (docs/protocols/device-protocol.md) over TCP. It logs devices in and keeps them alive, sends
// commands, PTZ data, talk and broadcast audio, moves files, searches, replays and downloads
// recordings, and reports what devices say as eight events, delivered on the thread that created
// it (the user-interface thread). CDevLinkMediaPull pulls the live media of one channel
// ("kmd://" streams) over the same protocol.
#pragma once

#include "components/devlink/AlarmInfoRecord.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Dispatch ids of the operations, kept so that logs and tests can name a call.
enum DevLinkDispId {
    DISPID_DevLinkLogin = 1,
    DISPID_DevLinkLogout = 2,
    DISPID_DevLinkSendPtz = 3,
    DISPID_DevLinkSpeak = 5,
    DISPID_DevLinkUploadFile = 6,
    DISPID_DevLinkDownloadFile = 7,
    DISPID_WriteAUXStringEx = 10,
    DISPID_DevLinkLoginNat = 12,
    DISPID_DevLinkDownloadProgress = 14,
    DISPID_DevLinkUploadProgress = 15,
    DISPID_DevLinkStopDownload = 16,
    DISPID_DevLinkReleaseAll = 18,
    DISPID_DevLinkReplayFile = 20,
    DISPID_DevLinkFileReplayControl = 21,
    DISPID_DevLinkGetReplayStreamMode = 22,
    DISPID_DevLinkCheckReplay = 23,
    DISPID_DevLinkCreateIFrame = 24,
    DISPID_DevLinkStartBroadcast = 25,
    DISPID_DevLinkAddBroadcastDevice = 26,
    DISPID_DevLinkStopBroadcast = 27,
    DISPID_DevLinkReplayByTime = 29,
    DISPID_DevLinkReplayControl = 30,
    DISPID_DevLinkSetTiming = 31,
    DISPID_DevLinkDownloadByTime = 32,
    DISPID_DevLinkStopDownloadByTime = 33,
};

// Status codes of DevStatusNotify.
constexpr int DEVLINK_STATUS_LOGIN_REFUSED = 2;   // wrong user or password
constexpr int DEVLINK_STATUS_OFFLINE = 3;         // connection lost: silence, closed, bad frame
constexpr int DEVLINK_STATUS_LOGIN_OK = 4;
constexpr int DEVLINK_STATUS_UNREACHABLE = 5;     // no connection could be made
constexpr int DEVLINK_STATUS_TALK_STARTED = 6;    // talk or broadcast started
constexpr int DEVLINK_STATUS_TALK_FAILED = 7;     // talk or broadcast failed
constexpr int DEVLINK_STATUS_TALK_STOPPED = 8;
constexpr int DEVLINK_STATUS_UPLOAD_FAILED = 15;
constexpr int DEVLINK_STATUS_DOWNLOAD_DONE = 16;
constexpr int DEVLINK_STATUS_DOWNLOAD_FAILED = 17;
constexpr int DEVLINK_STATUS_NVR_CHANNELS = 26;   // text: channel count in decimal
constexpr int DEVLINK_STATUS_NVR_STATES = 27;     // text: one '0' or '1' per channel
constexpr int DEVLINK_STATUS_DOWNLOAD_PROGRESS = 30; // text: <RESPONSE_PARAM><start/><filesize/>

// Kinds of MediaDataRecv and MediaParamRecv.
constexpr int DEVLINK_MEDIA_FILE_REPLAY = 1;      // camera file replay (parameters)
constexpr int DEVLINK_MEDIA_TALK = 3;             // talk audio and the talk answer
constexpr int DEVLINK_MEDIA_REPLAY = 4;           // replay packets; NVR replay parameters

// ReplayStateRecv types.
constexpr int DEVLINK_REPLAY_FILE_ENDED = 7;      // a camera file replay ended
constexpr int DEVLINK_REPLAY_TIME_ENDED = 8;      // an NVR replay by time ended

// Results beyond 0 (success) and -1 (refused: unknown id, not logged in, bad argument).
constexpr int DEVLINK_ERR_BUSY_REPLAYING = -5;    // DevLinkDownloadByTime while replaying
constexpr int DEVLINK_ERR_BUSY_DOWNLOADING = -6;  // DevLinkReplayByTime while downloading

// Value of DevLinkGetReplayStreamMode: replay packets carry the 20-byte packet header and a
// 16-byte frame information block (flag @0, position in ms as f64 @8).
constexpr uint32_t DEVLINK_REPLAY_STREAM_MODE = 1;

// Frame information handed with every media packet (16 bytes).
struct DevLinkFrameInfo {
    uint32_t nFlag;     // 1 key frame (or audio), 0 other
    uint32_t nPad;
    double dTimeMs;     // position or time in milliseconds
};
static_assert(sizeof(DevLinkFrameInfo) == 16);

// The command channel's events. Raised on the thread that created the CDevLinkCtrl; texts are
// UTF-8 and valid only during the call (null when the device sent none).
class IDevLinkEvents {
public:
    virtual ~IDevLinkEvents() = default;
    virtual int DevStatusNotify(int id, int status, const char* text) = 0;
    virtual int PTZResponse(int id, int word, const char* text) = 0;
    virtual int AUXResponse(int id, int word, const char* text) = 0;
    virtual int AlarmInfoRecv(int id, const AlarmInfoRecord* alarm, int unused) = 0;
    virtual int MediaDataRecv(int id, const unsigned char* data, int length, const DevLinkFrameInfo* info, int kind) = 0;
    virtual int MediaParamRecv(int id, const char* text, int kind) = 0;
    virtual int ReplayStateRecv(int id, int type, int value) = 0;
    virtual int Event8Recv(int id, int value) = 0;
};

// The packed answer word of PTZResponse and AUXResponse: code in the low 24 bits, result in the
// high 8 bits (signed).
inline int DevLinkPackWord(int code, int result) { return static_cast<int>((static_cast<uint32_t>(result) << 24) | (static_cast<uint32_t>(code) & 0xFFFFFF)); }
inline int DevLinkWordCode(int word) { return word & 0xFFFFFF; }
inline int DevLinkWordResult(int word) { return word >> 24; }

// Media packets (MediaDataRecv: talk audio, replay) that may wait for the user-interface thread;
// beyond either limit the oldest waiting packet is dropped (and counted).
constexpr size_t kDevLinkMaxQueuedMedia = 2000;
constexpr size_t kDevLinkMaxQueuedMediaBytes = 64u * 1024 * 1024;

// Times of the device protocol; tests shorten them.
struct DevLinkTimings {
    int nConnectTimeoutMs = 5000;   // TCP connect and login answer
    int nHeartbeatMs = 5000;        // a heartbeat after this much quiet sending
    int nSilenceMs = 15000;         // nothing received this long: the device is offline
    int nReconnectMs = 5000;        // between attempts while a device is away
};

// Where talk and broadcast audio comes from: 8 kHz G.711 mu-law bytes, asked for every 20 ms
// while a talk or broadcast runs. Called on the channel's network thread.
class IDevLinkAudioSource {
public:
    virtual ~IDevLinkAudioSource() = default;
    // Writes at most `capacity` bytes; returns how many (0: nothing now).
    virtual int ReadAudio(unsigned char* out, int capacity) = 0;
};

class CDevLinkCtrl {
public:
    CDevLinkCtrl();
    ~CDevLinkCtrl();   // ends every session (as DevLinkReleaseAll) and the network thread
    CDevLinkCtrl(const CDevLinkCtrl&) = delete;
    CDevLinkCtrl& operator=(const CDevLinkCtrl&) = delete;

    // The one listener (advise / unadvise of the event sink); null stops delivery.
    void Advise(IDevLinkEvents* sink);
    void Unadvise(IDevLinkEvents* sink);
    void SetTimings(const DevLinkTimings& timings);
    // Talk and broadcast audio source. By default the workstation's microphone (captured only
    // while a talk or broadcast runs); another source replaces it, null sends no audio.
    void SetAudioSource(IDevLinkAudioSource* source);

    // dispid 1: the session id at once (> 0); the outcome later by status 4, or 2, 3, 5. A login
    // equal in address, port, user and password to an open session returns that session's id and
    // counts one more holder. -1 for a bad argument.
    int DevLinkLogin(const char* address, int port, const char* user, const char* password);
    // dispid 2: drops one holder; the last one closes the session (no event).
    int DevLinkLogout(int id);
    // dispid 3: a zero-ended PTZ text; answer by PTZResponse. 0 sent.
    int DevLinkSendPtz(int id, const char* text);
    // The sized form: protocol bytes that may hold zero bytes.
    int DevLinkSendPtzData(int id, const void* data, int length);
    // dispid 5: 1 start, 0 stop talking; the device answers status 6, 7 or 8.
    int DevLinkSpeak(int id, int start);
    // dispid 6: kind 1 firmware, 0 configuration. 0 started; -1 no session or no such file.
    int DevLinkUploadFile(int id, int kind, const char* localPath);
    // dispid 7: 0 started; the end by status 16 or 17, progress by status 30.
    int DevLinkDownloadFile(int id, int kind, const char* remotePath, const char* localPath);
    // dispid 10: 0 accepted and sent; answer by AUXResponse with that code.
    int WriteAUXStringEx(int id, const char* msgType, int code, int value, const char* text);
    // dispid 12: a device behind NAT, reached only through the maker's relay service, which does
    // not exist here: an id, then status 5.
    int DevLinkLoginNat(const char* address, uint16_t port, const char* user, const char* password);
    // dispids 14, 15: 0..100 percent, -1 failed (also for no transfer).
    int DevLinkDownloadProgress(int id);
    int DevLinkUploadProgress(int id);
    int DevLinkStopDownload(int id);                              // dispid 16
    int DevLinkReleaseAll();                                      // dispid 18
    int DevLinkReplayFile(int id, const char* remotePath);        // dispid 20
    int DevLinkFileReplayControl(int id, int command, int value); // dispid 21
    uint32_t DevLinkGetReplayStreamMode(int id);                  // dispid 22
    int DevLinkCheckReplay(int id);                               // dispid 23: 0 refuses
    int DevLinkCreateIFrame(int id, int stream);                  // dispid 24: 0 main, 1 sub
    int DevLinkStartBroadcast(int codec, int rate, int bits, int channels); // dispid 25
    int DevLinkAddBroadcastDevice(int id);                        // dispid 26
    int DevLinkStopBroadcast();                                   // dispid 27
    // dispid 29: start "%04d%02d%02d%02d%02d%02d"; 0 started, -6 downloading by time.
    int DevLinkReplayByTime(int id, int channel, const char* start);
    // dispid 30: a replay command with its value and a time text (null: none).
    int DevLinkReplayControl(int id, int channel, int command, int value, const char* time);
    // dispid 31: with enable set, the device clock is compared every `interval` seconds and set
    // when it is off by more than `diff` seconds.
    int DevLinkSetTiming(int id, int enable, int diff, int interval);
    // dispid 32: the device writes [start, end] of the channel as an ".mp4" file, stored at
    // localPath; progress by Event8Recv (percent, -1 failed). 0 started, -5 replaying.
    int DevLinkDownloadByTime(int id, int channel, const char* start, const char* end, const char* localPath);
    int DevLinkStopDownloadByTime(int id, int channel);           // dispid 33

    // Test and diagnostic view: 1 logged in, 0 not, -1 no such session.
    int GetSessionState(int id) const;
    // Passes of the sessions' timing check (silence, heartbeat, retries) so far: a test that
    // shows nothing happened waits for the next passes instead of a fixed time.
    uint64_t SessionCheckCount() const;
    // Events waiting for the user-interface thread, and media packets dropped because too many
    // waited (in all).
    int PendingEventCount() const;
    int64_t DroppedMediaPackets() const;
    // Tests: at most this many media packets wait (0: the default, kDevLinkMaxQueuedMedia).
    void SetMediaQueueLimit(int packets);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// Live media of one device channel over the device protocol ("kmd://address:port/path"). Each
// pull has its own connection; callbacks run on a network thread of the devlink library, never
// on the caller's thread, and never after Close() has returned.
class CDevLinkMediaPull {
public:
    // One media frame: kind 0 video, 1 audio; flags bit 0 = key frame.
    struct Frame {
        int nKind;
        uint32_t nFlags;
        double dTimeMs;
        const unsigned char* pData;
        int nLength;
    };
    struct Callbacks {
        // The 536-byte video and 276-byte audio parameter blocks of the stream (codec name @0 ...).
        std::function<void(const unsigned char* video536, const unsigned char* audio276)> onDescription;
        std::function<void(const Frame& frame)> onFrame;
        // 1 online (description received), 0 offline (lost, refused, unreachable); once per change.
        std::function<void(int online)> onState;
    };

    CDevLinkMediaPull();
    ~CDevLinkMediaPull();   // Close()
    CDevLinkMediaPull(const CDevLinkMediaPull&) = delete;
    CDevLinkMediaPull& operator=(const CDevLinkMediaPull&) = delete;

    // Parses "kmd://host:port/path" and starts pulling; reconnects while open. 0 started, -1 a
    // bad address.
    int Open(const std::string& url, const std::string& user, const std::string& password, Callbacks callbacks,
             const DevLinkTimings& timings = DevLinkTimings());
    void Close();
    // Asks the device for a key frame now.
    void RequestKeyFrame();

    struct Impl;

private:
    std::shared_ptr<Impl> d;
};

// Splits "kmd://host:port/path"; false for another scheme, no host or a bad port. A missing port
// gives 8091.
bool ParseKmdUrl(const std::string& url, std::string& host, int& port, std::string& path);
