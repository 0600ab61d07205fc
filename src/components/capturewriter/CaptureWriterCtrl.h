// The recorder: writes the frames of one stream into record files, with pre-record buffering and
// a new file every "file seconds". Files are named "HHMMSS-av1.avi" (start time, "-av" with audio
// or "-vv" video only, "1" main or "2" sub stream) inside the folder given, in the AVI layout the
// record reader parses. Thread-safe: frames come from the poll thread, the rest from the
// user-interface and record threads. The files are written by a thread of the recorder's own
// (started with the first recording): callers only queue, so a slow or full disk never holds up
// the stream; a writer too far behind drops frames up to the next key frame.
#pragma once

#include "components/streamfetch/MediaRecords.h"

#include <memory>

// The recorder's events; delivered on the user-interface thread.
class ICaptureWriterEvents {
public:
    virtual ~ICaptureWriterEvents() = default;
    virtual int OnFileStarted(int lFileId, const char* szPath) = 0;   // event 1: a record file was created
    virtual int OnFileEnded(int lFileId, const char* szPath) = 0;     // event 2: a record file was closed
    virtual int OnWriteError(int lFileId, const char* szPath) = 0;    // event 3: a file could not be written
};

// Results of CaptureWriterStartFile below 1.
constexpr int CW_ERR_NO_STREAM = -1;   // the stream was not begun
constexpr int CW_ERR_FOLDER = -2;      // no folder, or it cannot be created

class CCaptureWriterCtrl {
public:
    CCaptureWriterCtrl();
    ~CCaptureWriterCtrl();   // writes what was given and closes every open file
    CCaptureWriterCtrl(const CCaptureWriterCtrl&) = delete;
    CCaptureWriterCtrl& operator=(const CCaptureWriterCtrl&) = delete;

    void Advise(ICaptureWriterEvents* pSink);
    void Unadvise(ICaptureWriterEvents* pSink);

    // Begins a recorder stream (again: no change). Ending a stream that files still use takes
    // effect when the last of them stops.
    int CaptureWriterBeginStream(int lStreamId);
    int CaptureWriterEndStream(int lStreamId);
    int CaptureWriterSetVideoParam(int lStreamId, const unsigned char* pBlock, int nLen);
    // The audio of the recordings started from now on; an empty block: they keep no audio.
    int CaptureWriterSetAudioParam(int lStreamId, const unsigned char* pBlock, int nLen);
    // Keeps the last `nSeconds` of frames (from a key frame) for the next file; 0 switches it off.
    int CaptureWriterSetPreRecord(int lStreamId, const char* szReserved, int nSeconds, int nReserved1, int nReserved2);
    int CaptureWriterInputVideo(int lStreamId, const unsigned char* pFrame, int nLen, const unsigned char* pInfo, int nInfoLen);
    int CaptureWriterInputAudio(int lStreamId, const unsigned char* pFrame, int nLen, const unsigned char* pInfo, int nInfoLen);
    // Opens a recording into szFolder (created when missing): the pre-recorded frames of the last
    // nPreSecs seconds first, a new file every nFileSecs seconds (at a key frame), nothing after
    // nTotalSecs seconds (0 or less: no limit). nMark 1 main, 2 sub stream. File id > 0.
    int CaptureWriterStartFile(int lStreamId, const char* szFolder, int nPreSecs, int nTotalSecs, int nFileSecs, int nMark);
    // Ends a recording; its file is complete on the disk when this returns, unless the disk
    // takes longer than a second (the writer then completes it later). bWaitForDisk false hands
    // the stop to the writer and returns at once: for callers that hold a lock others wait for,
    // or run on the user-interface thread.
    int CaptureWriterStopFile(int lFileId, bool bWaitForDisk = true);

    struct Impl;

private:
    std::shared_ptr<Impl> m_p;
};
