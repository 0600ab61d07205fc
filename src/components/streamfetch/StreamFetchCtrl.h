// The stream puller: pulls device streams by address, keeps each stream's frames for its readers
// and describes its media once per connection. rtsp:// goes through FFmpeg over UDP or TCP and
// reconnects after the camera drops; kmd:// rides on the device protocol's media frames; p2p://,
// NAT and login-only pulls need the maker's P2P service and end at once with an offline event.
// Every operation is thread-safe; events reach the advised sinks on the user-interface thread.
#pragma once

#include "components/streamfetch/MediaRecords.h"

#include <cstdint>
#include <memory>

// The event interface of the puller. Every advised sink receives every event and filters by
// stream id, unless it is routed by stream (below). Pointers are valid for the call only.
class IStreamFetchEvents {
public:
    virtual ~IStreamFetchEvents() = default;
    // A sink routed by stream (a stream object) receives only the events of the streams it holds
    // (AdviseStream), found through a map by stream id; a device event of a stream that no routed
    // sink holds (a login-only stream) goes to one routed sink, so that one of them still acts on
    // it. Thousands of stream objects then cost nothing per event.
    virtual bool RoutedByStream() const { return false; }
    // Event 1: a device event carried by a stream. data is the 168-byte alarm block for code 7,
    // else null; text is never null.
    virtual int OnDevEvent(int lStreamId, int nCode, const char* szText, const unsigned char* pData) = 0;
    // Event 2: the media parameters (848-byte MediaDescription).
    virtual int MediaRecv(int lStreamId, int nMediaType, const unsigned char* pDesc) = 0;
    // Events 3 and 4 (pushed frames). This puller hands every frame to its readers and raises
    // neither, so that no frame reaches a renderer twice.
    virtual int OnVideoFrame(int lStreamId, const unsigned char* pFrame, int nLen, const unsigned char* pInfo, int nInfoLen) = 0;
    virtual int OnAudioFrame(int lStreamId, const unsigned char* pFrame, int nLen, const unsigned char* pInfo, int nInfoLen) = 0;
};

// Device event codes raised by this puller.
constexpr int kStreamEventOnline = 5;
constexpr int kStreamEventOffline = 6;
constexpr int kStreamEventAlarm = 7;
constexpr int kStreamEventPtzAnswer = 10;
constexpr int kStreamEventNvrChannels = 77;

// Results of the reader and stream operations.
constexpr int SF_OK = 0;
constexpr int SF_ERR_NO_STREAM = -1;    // unknown stream id
constexpr int SF_ERR_NO_READER = -2;    // reader not registered
constexpr int SF_ERR_NO_FRAME = -3;     // nothing queued now (reads never block)
constexpr int SF_ERR_BUFFER = -4;       // the frame does not fit the buffer (see the reads)
constexpr int SF_ERR_ARGUMENT = -5;     // missing or unusable argument (empty address)
constexpr int SF_ERR_UNAVAILABLE = -6;  // the stream's transport cannot do this

// Frame buffer length the stream objects start with; they grow it for larger frames up to
// kMaxFrameBytes.
constexpr int kStreamFrameBufferLen = 1048576;

class CStreamFetchCtrl {
public:
    static constexpr int kDispAddStream = 3;
    static constexpr int kDispAddStreamNat = 5;

    CStreamFetchCtrl();   // on the user-interface thread
    ~CStreamFetchCtrl();  // stops every stream and waits for its thread
    CStreamFetchCtrl(const CStreamFetchCtrl&) = delete;
    CStreamFetchCtrl& operator=(const CStreamFetchCtrl&) = delete;

    void Advise(IStreamFetchEvents* pSink);
    void Unadvise(IStreamFetchEvents* pSink);   // also ends its stream routes
    // A routed sink holds a stream from now on / no longer (user-interface thread).
    void AdviseStream(int lStreamId, IStreamFetchEvents* pSink);
    void UnadviseStream(int lStreamId, IStreamFetchEvents* pSink);

    // Starts pulling an address with the device login; nRtpOverRtsp 0 UDP, 1 TCP. Returns the new
    // stream id (> 0), or a negative code for an empty or unknown address.
    int StreamFetchAddStream(const char* szUrl, const char* szUser, const char* szPassword, int nRtpOverRtsp);
    // The NAT form: address text, port, stream name (at most 9 characters).
    int StreamFetchAddStreamNat(const char* szNatAddr, uint16_t nPort, const char* szStreamName, const char* szUser,
                                const char* szPassword, int nRtpOverRtsp);
    // Stops a stream; 0 and unknown ids are harmless. Never waits for the stream's thread.
    int StreamFetchRemoveStream(int lStreamId);
    int StreamFetchStopAll();

    int StreamFetchRegisterReader(int lStreamId, int lReaderId);
    int StreamFetchUnregisterReader(int lStreamId, int lReaderId);
    // Non-blocking: SF_OK with *pnLen > 0 when one frame was copied into pBuf; the frame
    // information (16 bytes) goes to pInfo, *pnInfoLen gets the bytes written. A frame larger
    // than *pnLen: SF_ERR_BUFFER with its size in *pnLen, and it stays to be read with a buffer
    // that large; a frame above kMaxFrameBytes is dropped whole (*pnLen 0).
    int StreamFetchReadVideoFrame(int lStreamId, int lReaderId, unsigned char* pBuf, int* pnLen, unsigned char* pInfo,
                                  int* pnInfoLen);
    int StreamFetchReadAudioFrame(int lStreamId, int lReaderId, unsigned char* pBuf, int* pnLen, unsigned char* pInfo,
                                  int* pnInfoLen);
    // Blocks up to nTimeoutMs until the reader has a picture (or, with bAudio, an audio frame)
    // queued, or the stream stops: SF_OK when something is queued, else an error code. Lets a
    // reader sleep between frames instead of polling.
    int StreamFetchWaitFrame(int lStreamId, int lReaderId, bool bAudio, int nTimeoutMs);
    // A PTZ command text to the device of a stream; 0 on success.
    int StreamFetchSendPtz(int lStreamId, const char* szText);

    // Queues a device event of a stream for every sink, as the transports do (any thread).
    void PostDevEvent(int lStreamId, int nCode, const char* szText, const unsigned char* pData, int nDataLen);
    // While an event is being handed to the sinks: its number (counted from 1), the same for
    // every sink; 0 outside a delivery. Lets exactly one of many sinks act on an event.
    int64_t CurrentEventSerial() const;

    // Time without media after which a connection counts as lost, and the pause before the next
    // attempt (defaults 5,000 and 2,000 ms).
    void SetTimeouts(int nNoDataMs, int nReconnectMs);

    struct Impl;

private:
    std::shared_ptr<Impl> m_p;
};
