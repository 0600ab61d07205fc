/*
 * Connects one stream of the puller to everything that consumes it. MediaRecv takes the stream's
 * parameters and uses them to set up the renderer's decoders, the recorder and any pending relay
 * answer. A poll thread then reads video and audio frames and hands each to the relay session, the
 * main and alarm renderers and the recorder through DeliverFrame. Device events such as states,
 * alarms, PTZ answers and NVR channel states become messages posted to windows. m_csLock guards
 * the parameter blocks, renderer pointers and relay session against the user-interface thread, the
 * poll thread and renderer destroy hooks. A generation counter lets a stopped poll thread end
 * without touching a newer stream.
 */
#include "liveview/RtspEvents.h"

#include "app/Log.h"
#include "app/MediaSettings.h"
#include "app/Settings.h"
#include "app/ThreadReaper.h"
#include "components/devlink/DevLinkMessages.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "liveview/RelayVideoFeed.h"
#include "liveview/VideoSurfaceOwner.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/Wnd.h"

#include <pthread.h>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Targets of the posted messages, set through SetMainWindow and SetPtzPanelWindow and shared by
// every stream object.
std::atomic<HWND> g_hRtspMainWnd{0};
std::atomic<HWND> g_hRtspPtzWnd{0};

// Every stream object receives every puller event and exactly one of them acts on it: the
// puller numbers its deliveries, and the last number acted on is kept. The last (stream id, code)
// pair handled drops a repeated state of a stream with no other event in between. Alarms, PTZ
// answers and channel states are never dropped as repeats: each is news.
int64_t g_nLastEventSerial = 0;
// Stream and code start at -1, so the pair of the first event is compared against no earlier one.
int g_lLastEventStream = -1;
int g_nLastEventCode = -1;

// Codes 5, 6 and 63..75 are the ones OnDevEvent posts as WM_RTSP_DEVICE_STATE; with a serial, only
// these may be dropped as repeats.
bool IsStateCode(int code) { return code == 5 || code == 6 || (code >= 63 && code <= 75); }

// The size the poll thread's buffer starts with: 1 MiB.
constexpr int kPollBufferLen = 1048576;

// The poll thread's frame buffer: 1 MiB at first, grown to the size of a larger frame (up to
// kMaxFrameBytes), which is then read again: a 4K camera's key frame is never lost for its size.
class CPollBuffer {
public:
    unsigned char* Data() { return m_buf.get(); }
    // The old buffer and size are replaced only on success, so after a failed allocation reads go
    // on with the smaller buffer.
    bool Allocate(int size)
    {
        std::unique_ptr<unsigned char[]> b(new (std::nothrow) unsigned char[size_t(size)]);
        if (!b)
            return false;
        m_buf = std::move(b);
        m_size = size;
        return true;
    }
    // One video or audio frame of the stream: the puller's result, the frame in the buffer.
    int Read(CStreamFetchCtrl* sf, bool bVideo, int id, int& len, FrameInfo& info)
    {
        // When the puller answers SF_ERR_BUFFER, len holds the size it needs; the buffer grows to
        // that size and the read is tried again. Any other result returns at once. So does a
        // needed size that already fits, or that exceeds kMaxFrameBytes, and that result goes back
        // to the caller. Example: a 1572864-byte key frame against the 1 MiB buffer makes the
        // first read answer SF_ERR_BUFFER with len 1572864. The buffer becomes that size, and the
        // second read gets the frame. The stream id is also the reader id.
        for (;;) {
            len = m_size;
            int infoLen = kFrameInfoLen;
            auto* pInfo = reinterpret_cast<unsigned char*>(&info);
            int rc = bVideo ? sf->StreamFetchReadVideoFrame(id, id, m_buf.get(), &len, pInfo, &infoLen)
                            : sf->StreamFetchReadAudioFrame(id, id, m_buf.get(), &len, pInfo, &infoLen);
            if (rc != SF_ERR_BUFFER || len <= m_size || len > kMaxFrameBytes)
                return rc;
            // If the larger buffer cannot be had, the SF_ERR_BUFFER result is returned and the
            // frame is not read.
            if (!Allocate(len)) {
                WriteLog(3, "RTSPDataPollThread: no memory for a frame of %d bytes, StreamId=%ld", len, long(id));
                return rc;
            }
            WriteLog(6, "RTSPDataPollThread: frame buffer grown to %d bytes, StreamId=%ld", len, long(id));
        }
    }

private:
    std::unique_ptr<unsigned char[]> m_buf;
    int m_size = 0;
};

int64_t TickMs()
{
    // Steady clock, so the heartbeat and stall timers do not jump when the wall clock is changed.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Copies the text with new[] so it outlives the caller's buffer; a null text gives an empty
// string.
char* HeapText(const char* s)
{
    size_t n = s ? std::strlen(s) : 0;
    char* t = new char[n + 1];
    if (n)
        std::memcpy(t, s, n);
    t[n] = 0;
    return t;
}

const unsigned char* Bytes(const void* p) { return static_cast<const unsigned char*>(p); }

} // namespace

// What a renderer control's destroy hook reaches: the stream object while it lives.
struct CRtspEvents::HookTarget {
    // The destructor clears self under this mutex, and a destroy hook reads self under it, so a
    // hook either finishes first or finds null.
    std::mutex m;
    CRtspEvents* self = nullptr;
};

void CRtspEvents::SetMainWindow(HWND hWnd) { g_hRtspMainWnd = hWnd; }
void CRtspEvents::SetPtzPanelWindow(HWND hWnd) { g_hRtspPtzWnd = hWnd; }

CRtspEvents::CRtspEvents(QWidget* pWnd, CStreamFetchCtrl* pStreamFetchCtrl)
    : m_pWnd(pWnd), m_pStreamFetchCtrl(pStreamFetchCtrl), m_hookTarget(std::make_shared<HookTarget>())
{
    // Render controls' destroy hooks reach this object only through this shared target, via weak
    // pointers.
    m_hookTarget->self = this;
    m_pCaptureWriterCtrl = new CCaptureWriterCtrl;
    m_pCaptureWriterEvents = new CCaptureWriterEvents;
    // The events object stays advised until the destructor unadvises it, just before both are
    // deleted.
    m_pCaptureWriterCtrl->Advise(m_pCaptureWriterEvents);
    // The first window's size is the render rectangle until a later surface or resize replaces it.
    if (pWnd)
        m_rcRender = pWnd->rect();
}

CRtspEvents::~CRtspEvents()
{
    WriteLog(6, "CRtspEvents: Stop RTSP poll thread.");
    // Ends the recorder stream, stops the puller's delivery to this object and hands the poll
    // thread to the reaper.
    StopAllThread();
    // Every poll thread uses this object: all of them are joined before it goes.
    m_pollReaped->Wait();
    WriteLog(6, "CRtspEvents: Close video & audio decoder");
    // Renderers go only after the poll thread is joined, so no frame is fed into a control being
    // disposed.
    CloseAllDecoder();
    CloseAlarmActPlayer();
    CloseRelaySession();
    {
        // From here on, a destroy hook of a render control that outlives this object finds self
        // null and returns.
        std::lock_guard<std::mutex> lock(m_hookTarget->m);
        m_hookTarget->self = nullptr;
    }
    WriteLog(6, "CRtspEvents: delete m_pCaptureWriterEvents");
    // The events object is unadvised before deletion, so the recorder never calls into freed
    // memory.
    m_pCaptureWriterCtrl->Unadvise(m_pCaptureWriterEvents);
    delete m_pCaptureWriterEvents;
    WriteLog(6, "CRtspEvents: delete m_pCaptureWriterCtrl");
    delete m_pCaptureWriterCtrl;
}

// ---- puller events ----

int CRtspEvents::OnDevEvent(int lStreamId, int nCode, const char* szText, const unsigned char* pData)
{
    // The puller's number for the delivery under way. It is 0 without a puller or a numbered
    // delivery; then every repeated (stream, code) pair is dropped, state or not.
    int64_t serial = m_pStreamFetchCtrl ? m_pStreamFetchCtrl->CurrentEventSerial() : 0;
    bool repeat = lStreamId == g_lLastEventStream && nCode == g_nLastEventCode;
    // A second stream object receiving the same numbered delivery returns here. Example: stream 12
    // reports code 6 with serial 40, then again with serial 41, and the second is dropped as a
    // repeated state. Code 7 twice in a row is posted both times.
    if (serial != 0) {
        if (serial == g_nLastEventSerial)
            return 0;
        g_nLastEventSerial = serial;
        repeat = repeat && IsStateCode(nCode);
    }
    // The pair is recorded even when the event is then dropped or matches no device.
    g_lLastEventStream = lStreamId;
    g_nLastEventCode = nCode;
    if (repeat)
        return 0;

    // Cleared first, so the id stays empty when no device owns this stream.
    std::memset(m_szDevId, 0, sizeof(m_szDevId));
    const DevInfoRecord* rec = nullptr;
    // A device matches by either stream id or its login stream id, and the first match wins;
    // events of streams no device owns stop here.
    for (const auto& d : g_lstDevInfo)
        if (d.lStreamId1 == lStreamId || d.lStreamId2 == lStreamId || d.lLoginStreamId == lStreamId) {
            rec = &d;
            break;
        }
    if (!rec)
        return 0;
    CopyText(m_szDevId, rec->DevId);

    if (nCode == 5 || nCode == 6 || (nCode >= 63 && nCode <= 75)) {
        // The message carries its own copy of the device id; the receiver frees it.
        char* id = HeapText(m_szDevId);
        PostMessage(g_hRtspMainWnd, WM_RTSP_DEVICE_STATE, reinterpret_cast<WPARAM>(id), nCode, OwnArray(id));
    } else if (nCode == 7) {
        // The source is made with new and the info with calloc, each posted with its matching
        // owner kind for the receiver to free. Without pData the info stays zeroed.
        auto* src = new AlarmSourceRecord{};
        src->nKind = 1;
        CopyText(src->szDevId, rec->DevId);
        auto* info = static_cast<AlarmInfoRecord*>(std::calloc(1, sizeof(AlarmInfoRecord)));
        // If calloc fails, the source is freed and nothing is posted.
        if (!info) {
            delete src;
            return 0;
        }
        if (pData)
            std::memcpy(info, pData, sizeof(AlarmInfoRecord));
        PostMessage(g_hRtspMainWnd, WM_DEVICE_ALARM, reinterpret_cast<WPARAM>(src), reinterpret_cast<LPARAM>(info),
                    OwnNew(src), OwnMalloc(info));
    } else if (nCode == 10) {
        // A PTZ answer without text is not posted.
        if (!szText || !*szText)
            return 0;
        auto* r = new PtzResponseRecord;
        r->nSource = PTZ_SOURCE_STREAM;
        CopyText(r->szDevId, rec->DevId);
        r->pszText = HeapText(szText);
        // PTZ answers go to the PTZ panel window, not the main window.
        PostMessage(g_hRtspPtzWnd, WM_PTZ_RESPONSE, 0, reinterpret_cast<LPARAM>(r), {}, OwnNew(r));
    } else if (nCode == 77) {
        char* t = HeapText(szText);
        // The message carries the device's login stream id, not the id the event came on, along
        // with a heap copy of the text.
        PostMessage(g_hRtspMainWnd, WM_NVR_CHANNEL_STATE, static_cast<WPARAM>(rec->lLoginStreamId),
                    reinterpret_cast<LPARAM>(t), {}, OwnArray(t));
    }
    return 0;
}

int CRtspEvents::MediaRecv(int lStreamId, int nMediaType, const unsigned char* pDesc)
{
    // Only this object's stream is handled. The descriptor is copied and its codec name terminated
    // before the comparison, so an unterminated name cannot run past its field.
    if (lStreamId != m_lStreamId || !pDesc)
        return 0;
    WriteLog(6, "CRtspEvents::MediaRecv(): StreamId=%ld, MediaType=%x", long(lStreamId), nMediaType);
    MediaDescription d;
    std::memcpy(&d, pDesc, sizeof(d));
    d.szCodec[sizeof(d.szCodec) - 1] = 0;
    // Only descriptions of media type kMediaTypeStream whose codec name equals kMediaCodecName go
    // further.
    if (nMediaType != kMediaTypeStream || std::strcmp(d.szCodec, kMediaCodecName) != 0)
        return 0;

    int changed = 0;
    // A video difference counts as a change only when a video block was already filled, so a
    // stream's first description is not a change. An audio difference counts even from empty. The
    // talk-parameter message, though, is posted only when an earlier audio block existed.
    if (std::memcmp(d.abVideo, &m_VideoParam, kVideoParamLen) != 0 && IsVideoBlockFilled(&m_VideoParam))
        changed = 1;
    if (std::memcmp(d.abAudio, &m_AudioParam, kAudioParamLen) != 0) {
        changed = 1;
        if (IsAudioBlockFilled(&m_AudioParam)) {
            PostMessage(g_hRtspMainWnd, WM_TALK_PARAM_CHANGED, static_cast<WPARAM>(m_lStreamId.load()), 0);
            WriteLog(6, "CRtspEvents::MediaRecv():Notify GUI audio parameter changed.StreamId=%ld, AudioParam=%.32s",
                     long(m_lStreamId), reinterpret_cast<const char*>(d.abAudio));
        }
    }
    // A running recording closes its file and recorder stream before the new parameters are
    // stored, and reopens them below, so one file never mixes two parameter sets.
    if (m_bRecording && changed) {
        WriteLog(6, "CRtspEvents::MediaRecv(): Stop record file, because the media param changed. FileId=%ld, StreamId=%ld",
                 long(m_lFileId), long(lStreamId));
        m_pCaptureWriterCtrl->CaptureWriterStopFile(m_lFileId);
        m_pCaptureWriterCtrl->CaptureWriterEndStream(lStreamId);
    }
    if (d.bHasVideo) {
        {
            // The poll thread answers a relay client with the blocks under the same lock.
            std::lock_guard<std::recursive_mutex> lock(m_csLock);
            std::memcpy(&m_VideoParam, d.abVideo, kVideoParamLen);
            m_VideoParam.szCodec[255] = 0;
            m_nVideoParamLen = kVideoParamLen;
            // An ONVIF device's own picture size wins, when it knows one.
            if (m_bOnvifDevice == 1) {
                if (m_OnvifStream.nWidth > 0)
                    m_VideoParam.nWidth = m_OnvifStream.nWidth;
                if (m_OnvifStream.nHeight > 0)
                    m_VideoParam.nHeight = m_OnvifStream.nHeight;
            }
        }
        WriteLog(6, "CRtspEvents::MediaRecv(): VideoParam=%.32s, stramId=%ld", m_VideoParam.szCodec, long(lStreamId));
        // When the stream is shown, the renderer is made (which also starts the poll thread if
        // needed) and its video decoder is set up. Otherwise only the poll thread starts, so
        // relaying and recording go on without a picture.
        if (m_bRenderMedia) {
            CreatMediaRenderCtrl();
            SetupMpeg4Decoder();
        } else if (!m_hRtspPoll) {
            StartPollThread();
            WriteLog(6, "CRtspEvents::MediaRecv(): StreamId = %d, RTSPDataPollThread create. m_hRtspPoll=%p", lStreamId,
                     static_cast<void*>(m_hRtspPoll));
        }
    }
    // The lock is taken again for the audio block and released before logging and decoder setup.
    std::unique_lock<std::recursive_mutex> blocks(m_csLock);
    // Reset on every description, so a stream that drops its audio also stops the poll thread
    // reading audio.
    m_bHaveAudio = 0;
    if (d.bHasAudio) {
        m_bHaveAudio = 1;
        std::memcpy(&m_AudioParam, d.abAudio, kAudioParamLen);
        m_AudioParam.szCodec[255] = 0;
        m_nAudioParamLen = kAudioParamLen;
        blocks.unlock();
        WriteLog(6, "CRtspEvents::MediaRecv(): AudioParam=%.32s, stramId=%ld", m_AudioParam.szCodec, long(lStreamId));
        if (m_bRenderMedia)
            SetupG711Decoder();
    } else {
        // Without audio the block is zeroed; later comparisons and relay answers see the empty
        // block.
        std::memset(&m_AudioParam, 0, sizeof(m_AudioParam));
        m_nAudioParamLen = 0;
        blocks.unlock();
    }
    if (m_bRecording && changed) {
        m_pCaptureWriterCtrl->CaptureWriterBeginStream(lStreamId);
        m_pCaptureWriterCtrl->CaptureWriterSetVideoParam(lStreamId, Bytes(&m_VideoParam), kVideoParamLen);
        WriteLog(6, "CRtspEvents::MediaRecv(): CaptureWriter set video param and begin stream, streamid=%ld", long(lStreamId));
        if (m_bRecordAudio && m_bHaveAudio) {
            m_pCaptureWriterCtrl->CaptureWriterSetAudioParam(lStreamId, Bytes(&m_AudioParam), kAudioParamLen);
            WriteLog(6, "CRtspEvents::MediaRecv(): CaptureWriter set audio param and begin stream, streamid=%ld", long(lStreamId));
        } else {
            ClearRecorderAudio(lStreamId);
        }
        // The file reopens with the settings stored at the recording's start. 2 - m_nStreamType
        // gives 2 for stream type 0 and 1 for type 1.
        m_lFileId = m_pCaptureWriterCtrl->CaptureWriterStartFile(lStreamId, m_szRecordPath, m_nRecBufTime, m_nRecTotalSecs,
                                                                 m_nRecFileSecs, 2 - m_nStreamType);
        if (m_lFileId > 0) {
            WriteLog(6, "CRtspEvents::MediaRecv(): begin record file success, because the media param changed. FileId=%ld, StreamId=%ld",
                     long(m_lFileId), long(lStreamId));
        } else {
            // If the new file cannot start, the recording ends, and the record mark then follows
            // the manual recording alone.
            m_bRecording = 0;
            RecordMark(m_bManualRecord);
            WriteLog(6, "CRtspEvents::MediaRecv(): begin record file failed, because the media param changed. FileId=%ld, StreamId=%ld",
                     long(m_lFileId), long(lStreamId));
        }
    }
    // With a pre-record time, the recorder stream is set up again on every description, so the
    // buffer holds the current parameters.
    if (m_nRecBufTime > 0) {
        m_pCaptureWriterCtrl->CaptureWriterBeginStream(lStreamId);
        m_pCaptureWriterCtrl->CaptureWriterSetPreRecord(lStreamId, "", m_nRecBufTime, 0, 0);
        m_pCaptureWriterCtrl->CaptureWriterSetVideoParam(lStreamId, Bytes(&m_VideoParam), kVideoParamLen);
        if (m_bHaveAudio && m_bRecordAudio)
            m_pCaptureWriterCtrl->CaptureWriterSetAudioParam(lStreamId, Bytes(&m_AudioParam), kAudioParamLen);
    }
    // A relay requested before the stream was described is answered here. m_bRelayActive then lets
    // DeliverFrame feed it.
    if (m_bRelayRequested) {
        std::lock_guard<std::recursive_mutex> lock(m_csLock);
        if (m_pRelaySession) {
            m_bRelayActive = 1;
            if (!m_pRelaySession->HasAnswered())
                m_pRelaySession->Answer(&m_VideoParam, m_bHaveAudio ? &m_AudioParam : nullptr);
        }
    }
    return 0;
}

int CRtspEvents::OnVideoFrame(int lStreamId, const unsigned char* pFrame, int nLen, const unsigned char* pInfo, int nInfoLen)
{
    if (lStreamId != m_lStreamId)
        return 0;
    // Frames pushed by the puller for this stream; when the renderer is off, the window is only
    // asked to repaint.
    if (m_pMediaRender && m_bRenderMedia)
        m_pMediaRender->VideoRenderInputData(1, m_nRenderId, pFrame, nLen, pInfo, nInfoLen);
    else if (m_pWnd)
        m_pWnd->update();
    // The alarm pop-up gets the same frames through its own player.
    if (m_pAlarmActPlayer1)
        m_pAlarmActPlayer1->VideoRenderInputData(1, m_nAlarmRenderId, pFrame, nLen, pInfo, nInfoLen);
    else if (m_pAlarmWnd)
        m_pAlarmWnd->update();
    if (m_bRecordFlag)
        m_pCaptureWriterCtrl->CaptureWriterInputVideo(lStreamId, pFrame, nLen, pInfo, nInfoLen);
    return 0;
}

int CRtspEvents::OnAudioFrame(int lStreamId, const unsigned char* pFrame, int nLen, const unsigned char* pInfo, int nInfoLen)
{
    if (lStreamId != m_lStreamId)
        return 0;
    if (m_pMediaRender)
        m_pMediaRender->VideoRenderInputData(0, m_nRenderId, pFrame, nLen, pInfo, nInfoLen);
    if (m_pAlarmActPlayer1)
        m_pAlarmActPlayer1->VideoRenderInputData(0, m_nAlarmRenderId, pFrame, nLen, pInfo, nInfoLen);
    // Audio reaches the recorder only when the recording keeps audio, while video goes in whenever
    // the record flag is set.
    if (m_bRecordFlag && m_bRecordAudio)
        m_pCaptureWriterCtrl->CaptureWriterInputAudio(lStreamId, pFrame, nLen, pInfo, nInfoLen);
    return 0;
}

// ---- stream and recording ----

int CRtspEvents::SetStreamInfo(int lStreamId, int nStreamType, int nPreRecSecs, int bRecordAudio)
{
    // exchange returns the earlier id, so the puller's delivery moves from the old stream to the
    // new one only when the id really changes.
    int old = m_lStreamId.exchange(lStreamId);
    // The puller hands this stream's events to this object alone.
    if (m_pStreamFetchCtrl && old != lStreamId) {
        m_pStreamFetchCtrl->UnadviseStream(old, this);
        m_pStreamFetchCtrl->AdviseStream(lStreamId, this);
    }
    m_nStreamType = nStreamType;
    m_nRecBufTime = nPreRecSecs;
    m_bRecordAudio = bRecordAudio;
    return 0;
}

int CRtspEvents::SetRecordFlag(int bRecordAudio)
{
    // Turns on the recorder feed in DeliverFrame and the frame callbacks; ReleaseRecorderStream
    // turns it off.
    m_bRecordFlag = 1;
    m_bRecordAudio = bRecordAudio;
    return 0;
}

int CRtspEvents::SetPreRecTime(int nSeconds, int bRecordAudio)
{
    WriteLog(6, "CRtspEvents::SetPreRecTime(): m_nRecBufTime=%d", nSeconds);
    m_nRecBufTime = nSeconds;
    m_bRecordAudio = bRecordAudio;
    // A positive time at once opens the recorder stream with a pre-record buffer of that many
    // seconds, using the parameters known now. Zero only stores the value.
    if (nSeconds > 0) {
        int id = m_lStreamId;
        m_pCaptureWriterCtrl->CaptureWriterBeginStream(id);
        m_pCaptureWriterCtrl->CaptureWriterSetPreRecord(id, "", nSeconds, 0, 0);
        m_pCaptureWriterCtrl->CaptureWriterSetVideoParam(id, Bytes(&m_VideoParam), kVideoParamLen);
        if (m_bRecordAudio && m_bHaveAudio)
            m_pCaptureWriterCtrl->CaptureWriterSetAudioParam(id, Bytes(&m_AudioParam), kAudioParamLen);
    }
    return 0;
}

int CRtspEvents::StartRecord(int lStreamId, int nTotalSecs, int nFileSecs, const char* szFolder, int nPreRecSecs)
{
    int id = m_lStreamId;
    m_pCaptureWriterCtrl->CaptureWriterBeginStream(id);
    // A stream that reported no frame rate is recorded at 25.
    if (m_VideoParam.nFrameRate == 0)
        m_VideoParam.nFrameRate = 25;
    m_pCaptureWriterCtrl->CaptureWriterSetVideoParam(id, Bytes(&m_VideoParam), kVideoParamLen);
    WriteLog(6, "CRtspEvents::StartRecord(): CaptureWriter set video param and begin stream, streamid=%ld", long(id));
    // Audio goes in only when both the setting and the stream have it; otherwise an empty audio
    // block makes the file video-only.
    if (m_bRecordAudio && m_bHaveAudio) {
        m_pCaptureWriterCtrl->CaptureWriterSetAudioParam(id, Bytes(&m_AudioParam), kAudioParamLen);
        WriteLog(6, "CRtspEvents::StartRecord(): CaptureWriter set audio param and begin stream, streamid=%ld", long(id));
    } else {
        ClearRecorderAudio(id);
    }
    // Stored so MediaRecv can reopen the file with the same settings after a parameter change.
    m_nRecTotalSecs = nTotalSecs;
    m_nRecBufTime = nPreRecSecs;
    m_nRecFileSecs = nFileSecs;
    CopyText(m_szRecordPath, szFolder ? szFolder : "");
    // A file id above 0 means success. Any other id leaves the recording flags as they were and is
    // returned to the caller.
    int fileId = m_pCaptureWriterCtrl->CaptureWriterStartFile(lStreamId, m_szRecordPath, nPreRecSecs, nTotalSecs, nFileSecs,
                                                              2 - m_nStreamType);
    if (fileId > 0) {
        m_lFileId = fileId;
        m_bRecording = 1;
        RecordMark(1);
    }
    return fileId;
}

int CRtspEvents::StopRecordFile(bool bWaitForFile)
{
    // Closes the current file only; the recording flags and recorder stream stay as they are.
    m_pCaptureWriterCtrl->CaptureWriterStopFile(m_lFileId, bWaitForFile);
    return 0;
}

int CRtspEvents::StopRecord(bool bWaitForFile)
{
    // The file of the schedule or alarm recording closes here, and m_bRecording drops before the
    // manual check below.
    m_pCaptureWriterCtrl->CaptureWriterStopFile(m_lFileId, bWaitForFile);
    m_bRecording = 0;
    // A manual recording of the same stream goes on with its recorder stream and frames.
    if (!m_bManualRecord)
        ReleaseRecorderStream();
    return 0;
}

// The last recording of the stream has stopped: the recorder stream ends (unless it keeps
// pre-recording) and the frame feed and the record mark stop.
void CRtspEvents::ReleaseRecorderStream()
{
    // With a pre-record time set, the recorder stream stays open to keep buffering.
    if (m_nRecBufTime == 0)
        m_pCaptureWriterCtrl->CaptureWriterEndStream(m_lStreamId);
    m_bRecordFlag = 0;
    m_bRecordAudio = 0;
    RecordMark(0);
}

int CRtspEvents::StartManualRecord(const char* szFolder)
{
    // SetRecordFlag(1) also sets m_bRecordAudio, so a manual recording keeps audio whenever the
    // stream has it.
    m_lManualFileId = 0;
    int id = m_lStreamId;
    SetRecordFlag(1);
    m_pCaptureWriterCtrl->CaptureWriterBeginStream(id);
    m_pCaptureWriterCtrl->CaptureWriterSetVideoParam(id, Bytes(&m_VideoParam), kVideoParamLen);
    WriteLog(6, "CRtspEvents::StartManualRecord(): CaptureWriter set video param and begin stream, streamid=%ld", long(id));
    if (m_bRecordAudio && m_bHaveAudio) {
        m_pCaptureWriterCtrl->CaptureWriterSetAudioParam(id, Bytes(&m_AudioParam), kAudioParamLen);
        WriteLog(6, "CRtspEvents::StartManualRecord(): CaptureWriter set audio param and begin stream, streamid=%ld", long(id));
    } else {
        ClearRecorderAudio(id);
    }
    // No pre-record, a total of 2592000 seconds (30 days) and files of 1800 seconds (30 minutes).
    int fileId = m_pCaptureWriterCtrl->CaptureWriterStartFile(id, szFolder, 0, 2592000, 1800, 2 - m_nStreamType);
    if (fileId > 0) {
        m_bManualRecord = 1;
        m_lManualFileId = fileId;
        RecordMark(1);
    }
    return fileId;
}

int CRtspEvents::StopManualRecord()
{
    // Returns at once when no manual recording is running.
    if (m_lManualFileId <= 0 || !m_bManualRecord)
        return 0;
    m_pCaptureWriterCtrl->CaptureWriterStopFile(m_lManualFileId);
    m_bManualRecord = 0;
    // A schedule or alarm recording of the same stream keeps its recorder stream and frames.
    if (!m_bRecording)
        ReleaseRecorderStream();
    return 0;
}

int CRtspEvents::StopAllThread()
{
    // The id is read before it is cleared below. The recorder stream ends, and the puller stops
    // delivering to this object and removes the stream.
    int id = m_lStreamId;
    WriteLog(6, "CRtspEvents: Stop all thread, StreamFetchCtrl delete StreamId=%ld", long(id));
    m_pCaptureWriterCtrl->CaptureWriterEndStream(id);
    if (m_pStreamFetchCtrl) {
        m_pStreamFetchCtrl->UnadviseStream(id, this);
        m_pStreamFetchCtrl->StreamFetchRemoveStream(id);
    }
    {
        // Zeroed under the lock because the poll thread and relay answers read these blocks under
        // it.
        std::lock_guard<std::recursive_mutex> lock(m_csLock);
        std::memset(&m_VideoParam, 0, sizeof(m_VideoParam));
        std::memset(&m_AudioParam, 0, sizeof(m_AudioParam));
        m_nVideoParamLen = m_nAudioParamLen = 0;
    }
    m_lStreamId = 0;
    m_nStreamType = -1;
    // The poll loop ends at its next running check; the relay stops being fed until a new
    // description arrives.
    m_bPollRun = 0;
    m_bRelayActive = 0;
    if (m_hRtspPoll) {
        // The poll thread is told to end and is joined by the reaper, never waited for here (a
        // window closes on the user-interface thread): a new poll thread of this object may start
        // at once, and the old one hands nothing on after this.
        ++m_nPollGen;
        CThreadReaper::Instance().AddThread(m_pollReaped, std::move(*m_hRtspPoll));
        delete m_hRtspPoll;
    }
    m_hRtspPoll = nullptr;
    // Marked done at once, since the old thread now belongs to the reaper.
    m_bPollDone = 1;
    m_bHaveAudio = 0;
    return 0;
}

void CRtspEvents::CloseRelaySession()
{
    std::lock_guard<std::recursive_mutex> lock(m_csLock);
    // The session is owned here: Close shuts its forward before it is deleted.
    if (m_pRelaySession) {
        m_pRelaySession->Close();
        delete m_pRelaySession;
        m_pRelaySession = nullptr;
        m_bRelayActive = 0;
    }
}

void CRtspEvents::AttachRelaySession(IRelayVideoFeed* pSession)
{
    // Any previous session is closed and freed first; a null argument only detaches.
    CloseRelaySession();
    std::lock_guard<std::recursive_mutex> lock(m_csLock);
    m_pRelaySession = pSession;
    m_bRelayRequested = pSession ? 1 : 0;
    // A stream that is already described answers at once; otherwise its media parameters will.
    if (pSession && IsVideoBlockFilled(&m_VideoParam)) {
        m_bRelayActive = 1;
        pSession->Answer(&m_VideoParam, m_bHaveAudio ? &m_AudioParam : nullptr);
    }
}

int CRtspEvents::SetOnvifStreamInfo(const OnvifStreamEntry* pEntry)
{
    // A null entry keeps the earlier size. MediaRecv applies the size only when m_bOnvifDevice is
    // 1.
    if (pEntry)
        std::memcpy(&m_OnvifStream, pEntry, sizeof(m_OnvifStream));
    return 0;
}

void CRtspEvents::ClearRecorderAudio(int lStreamId)
{
    // A recording without audio: the file it starts is a video-only file.
    AudioParamRecord none{};
    m_pCaptureWriterCtrl->CaptureWriterSetAudioParam(lStreamId, Bytes(&none), kAudioParamLen);
}

void CRtspEvents::StartPollThread()
{
    // The generation rises before the thread starts, so an older thread still running sees it is
    // no longer current and ends.
    m_bPollRun = 1;
    m_bPollDone = 0;
    int gen = ++m_nPollGen;
    // The thread captures this and its generation. It may outlive StopAllThread, but the
    // destructor waits until the reaper has joined it.
    m_hRtspPoll = new std::thread([this, gen] {
        RunAsMediaThread();
        pthread_setname_np(pthread_self(), "qv-poll");
        RTSPDataPollThread(gen);
    });
}

// One frame read by the poll thread goes to the relay client, the renderers and the recorder.
void CRtspEvents::DeliverFrame(int gen, bool bVideo, int id, unsigned char* data, int len, unsigned char* info)
{
    {
        // Relay, renderers and alarm player are fed under m_csLock, so a control cannot be
        // disposed or replaced in the middle of a frame.
        std::lock_guard<std::recursive_mutex> lock(m_csLock);
        // A poll thread that was stopped hands nothing on: the object may hold a new stream.
        if (gen != m_nPollGen)
            return;
        // A session not yet answered gets its answer from the current blocks before its first
        // frame.
        if (m_pRelaySession && m_bRelayActive) {
            if (!m_pRelaySession->HasAnswered())
                m_pRelaySession->Answer(&m_VideoParam, m_bHaveAudio ? &m_AudioParam : nullptr);
            m_pRelaySession->ReportFrame(bVideo, data, len, info, kFrameInfoLen);
        }
        // Pictures are drawn only while the stream is shown; sound follows the renderer.
        if (m_pMediaRender && (!bVideo || m_bRenderMedia))
            m_pMediaRender->VideoRenderInputData(bVideo ? 1 : 0, m_nRenderId, data, len, info, kFrameInfoLen);
        if (m_pAlarmActPlayer1)
            m_pAlarmActPlayer1->VideoRenderInputData(bVideo ? 1 : 0, m_nAlarmRenderId, data, len, info, kFrameInfoLen);
    }
    // Recorder input runs outside the lock, while a recording or a pre-record buffer is on.
    if (!(m_bRecordFlag || m_nRecBufTime > 0))
        return;
    // Every recording decided at its start whether it keeps audio; the recorder puts audio only
    // into the files that do.
    if (bVideo)
        m_pCaptureWriterCtrl->CaptureWriterInputVideo(id, data, len, info, kFrameInfoLen);
    else
        m_pCaptureWriterCtrl->CaptureWriterInputAudio(id, data, len, info, kFrameInfoLen);
}

void CRtspEvents::RTSPDataPollThread(int gen)
{
    // The buffer belongs to this thread. If the first 1 MiB cannot be had, the thread ends without
    // registering a reader.
    CPollBuffer buf;
    if (!buf.Allocate(kPollBufferLen)) {
        WriteLog(3, "RTSPDataPollThread malloc memory exception!");
        return;
    }
    int id = m_lStreamId;
    // The stream id is also the reader id; the registration result is only logged.
    int ret = m_pStreamFetchCtrl ? m_pStreamFetchCtrl->StreamFetchRegisterReader(id, id) : -1;
    WriteLog(6, "RTSPDataPollThread: StreamFetchCtrl register reader, ret=%d, StreamId=ReaderId=%ld", ret, long(id));
    int64_t heartbeat = TickMs();
    int64_t lastFrame = heartbeat;
    int videoFailed = 0, audioFailed = 0;
    auto sleep5 = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    // Ends when the object stops polling or starts another poll thread.
    auto running = [&] { return m_bPollRun && m_nPollGen == gen; };
    while (running()) {
        if (!m_pStreamFetchCtrl) {
            WriteLog(3, "pRtspEvent->m_pStreamFetchCtrl is NULL, streamId=%x", id);
            sleep5();
            continue;
        }
        // A change to 0 is not followed, since a stopped stream ends the loop through the running
        // check instead.
        if (m_lStreamId != id && m_lStreamId != 0 && running()) {
            // The object was given another stream while polling: read that one from now on.
            m_pStreamFetchCtrl->StreamFetchUnregisterReader(id, id);
            id = m_lStreamId;
            ret = m_pStreamFetchCtrl->StreamFetchRegisterReader(id, id);
            WriteLog(6, "RTSPDataPollThread: StreamFetchCtrl register reader, ret=%d, StreamId=ReaderId=%ld", ret, long(id));
        }
        int64_t now = TickMs();
        // Logs at most once every 30 seconds that the thread is still reading.
        if (now - heartbeat > 30000) {
            WriteLog(3, "RTSPDataPollThread Read Frame data , StreamId=%ld", long(id));
            heartbeat = now;
        }
        FrameInfo info{};
        int len = 0;
        bool got = false;
        // Video is read on every pass, audio only while the last description had audio. Both share
        // one buffer, so each frame is delivered before the next read overwrites it.
        int rc = buf.Read(m_pStreamFetchCtrl, true, id, len, info);
        if (rc != 0 || len <= 0) {
            ++videoFailed;
        } else {
            got = true;
            videoFailed = 0;
            DeliverFrame(gen, true, id, buf.Data(), len, reinterpret_cast<unsigned char*>(&info));
            // Only a current thread sets the connection state, so a stopped thread never marks a
            // newer stream connected.
            if (running())
                m_nConStat = 1;
            lastFrame = TickMs();
        }
        if (m_bHaveAudio) {
            FrameInfo ainfo{};
            rc = buf.Read(m_pStreamFetchCtrl, false, id, len, ainfo);
            if (rc != 0 || len <= 0) {
                ++audioFailed;
            } else {
                got = true;
                audioFailed = 0;
                DeliverFrame(gen, false, id, buf.Data(), len, reinterpret_cast<unsigned char*>(&ainfo));
            }
        }
        // Nothing queued: sleep until the puller queues a frame instead of polling. The wait is
        // bounded so that a stop or a new stream of this object is seen soon; a stream that is
        // gone or not readable yet is tried again after a short pause.
        if (!got && running()) {
            const int wrc = m_pStreamFetchCtrl->StreamFetchWaitFrame(id, id, m_bHaveAudio != 0, 40);
            if (wrc != SF_OK && wrc != SF_ERR_NO_FRAME)
                sleep5();
        }
        // After 10 seconds without a video frame, the failure counts are logged and reset and the
        // timer restarts, so the log repeats every 10 seconds while the stall lasts.
        if (TickMs() - lastFrame > 10000) {
            WriteLog(3, "RTSPDataPollThread Read Frame data failed. streamId=%ld,  ReadVideoFailedCount=%d ,ReadAudioFailedCount=%d, bHaveAudio=%d",
                     long(id), videoFailed, audioFailed, m_bHaveAudio.load());
            videoFailed = audioFailed = 0;
            lastFrame = TickMs();
        }
    }
    // The reader is unregistered for the last stream this thread followed.
    if (m_pStreamFetchCtrl)
        m_pStreamFetchCtrl->StreamFetchUnregisterReader(id, id);
    WriteLog(6, "RTSPDataPollThread: StreamFetchCtrl Unregister reader, StreamId=ReaderId=%ld", long(id));
    buf = CPollBuffer();
    WriteLog(6, "RTSPDataPollThread finish.");
    // Only the current thread marks polling done; a replaced thread leaves the flag to its
    // successor.
    if (m_nPollGen == gen)
        m_bPollDone = 1;
}

// ---- rendering ----

void CRtspEvents::RecordMark(int bOn)
{
    // Under the lock so the renderer cannot be disposed while it is marked.
    std::lock_guard<std::recursive_mutex> lock(m_csLock);
    if (m_pMediaRender)
        m_pMediaRender->VideoRenderSetRecordMark(m_lStreamId, bOn);
}

void CRtspEvents::ForgetWindowOf(QWidget* pSurface)
{
    if (IVideoSurfaceOwner* o = SurfaceOwnerOf(pSurface))
        o->ForgetWatch();
}

bool CRtspEvents::IsAlarmSurface(QWidget* pSurface) const
{
    IVideoSurfaceOwner* o = SurfaceOwnerOf(pSurface);
    return o && o->IsAlarmWnd();
}

CVideoRenderCtrl* CRtspEvents::NewRenderCtrl(QWidget* pSurface)
{
    // Every control made here gets the same maximum delay and destroy hook, main renderer and
    // alarm player alike.
    auto* c = new CVideoRenderCtrl(pSurface);
    // A live picture is never seconds old: a decoder that falls behind skips to a key frame.
    c->SetMaxDelay(MaxVideoDelayMs());
    // A surface destroyed with its window takes the control along: forget it first, under the
    // lock the poll thread feeds it under.
    std::weak_ptr<HookTarget> target = m_hookTarget;
    c->SetDestroyHook([target](CVideoRenderCtrl* dying) {
        // The hook holds only a weak pointer; once the stream object's target is gone, the hook
        // does nothing.
        auto t = target.lock();
        if (!t)
            return;
        // Taking the target's mutex before m_csLock makes the hook either finish before the
        // destructor clears self or see null.
        std::lock_guard<std::mutex> guard(t->m);
        CRtspEvents* self = t->self;
        if (!self)
            return;
        std::lock_guard<std::recursive_mutex> lock(self->m_csLock);
        // Only the pointer equal to the dying control is cleared, together with its render id.
        if (self->m_pMediaRender == dying) {
            self->m_pMediaRender = nullptr;
            self->m_nRenderId = 0;
        }
        if (self->m_pAlarmActPlayer1 == dying) {
            self->m_pAlarmActPlayer1 = nullptr;
            self->m_nAlarmRenderId = 0;
        }
    });
    return c;
}

int CRtspEvents::CreatMediaRenderCtrl()
{
    // 1 when a control was made, 0 when one already existed, -1 without a window. In every case a
    // missing poll thread is started when a stream is set.
    int result = 0;
    if (!m_pMediaRender) {
        if (!m_pWnd) {
            result = -1;
        } else {
            CVideoRenderCtrl* c = NewRenderCtrl(m_pWnd);
            // The saved rectangle is used when valid, otherwise the window's current size.
            c->setGeometry(m_rcRender.isValid() ? m_rcRender : m_pWnd->rect());
            int id = c->VideoRenderCreateRender("TEST");
            c->VideoRenderSetFullDisp(FullDisp);
            c->VideoRenderSetEPtzTool(id, m_nEPtzTool);
            c->VideoRenderSetShowLastFrame(ShowLastFrame);
            // A new control shows the record mark and the broadcast speaking state already in
            // force.
            if (m_bRecording || m_bManualRecord)
                c->VideoRenderSetRecordMark(m_lStreamId, 1);
            if (m_nBroadcastState == 1)
                c->VideoRenderSetSpeakState(m_lStreamId, 1);
            c->VideoRenderSetBufferTick(BufferTick);
            c->VideoRenderSetBufferCount(BufferCount);
            {
                std::lock_guard<std::recursive_mutex> lock(m_csLock);
                m_nRenderId = id;
                m_pMediaRender = c;   // stored only once fully set up
            }
            result = 1;
            WriteLog(6, "CRtspEvents::CreatMediaRenderCtrl(): Create stream player,StreamId=%d, RenderId=%d", m_lStreamId.load(), id);
        }
    }
    if (!m_hRtspPoll && m_lStreamId != 0) {
        StartPollThread();
        WriteLog(6, "CRtspEvents::CreatMediaRenderCtrl(): RTSPDataPollThread create. StreamId=%d, m_hRtspPoll=%p",
                 m_lStreamId.load(), static_cast<void*>(m_hRtspPoll));
    }
    return result;
}

int CRtspEvents::SetupMpeg4Decoder()
{
    if (!m_pMediaRender)
        return -1;
    {
        std::lock_guard<std::recursive_mutex> lock(m_csLock);
        // A missing size or rate becomes 1920x1080 at 25 before the decoder is set up. The filled
        // values stay in m_VideoParam and also reach the recorder and relay answers.
        if (m_VideoParam.nWidth == 0)
            m_VideoParam.nWidth = 1920;
        if (m_VideoParam.nHeight == 0)
            m_VideoParam.nHeight = 1080;
        if (m_VideoParam.nFrameRate == 0)
            m_VideoParam.nFrameRate = 25;
    }
    int ret = m_pMediaRender->VideoRenderSetupDecoder(1, m_nRenderId, Bytes(&m_VideoParam), m_nVideoParamLen);
    WriteLog(6, "CRtspEvents::SetupMpeg4Decoder():Setup video decoder, StreamId=%d, RenderId=%d, Ret=%d", m_lStreamId.load(),
             m_nRenderId, ret);
    return ret;
}

int CRtspEvents::SetupG711Decoder()
{
    if (!m_pMediaRender)
        return -1;
    // m_nAudioParamLen is 0 for a stream without audio; the renderer's result is returned as it
    // is.
    int ret = m_pMediaRender->VideoRenderSetupDecoder(0, m_nRenderId, Bytes(&m_AudioParam), m_nAudioParamLen);
    WriteLog(6, "CRtspEvents::SetupG711Decoder():Setup audio decoder, StreamId=%d, RenderId=%d, Ret=%d", m_lStreamId.load(),
             m_nRenderId, ret);
    return ret;
}

int CRtspEvents::SetMediaRenderMod(QWidget* pSurface, int bRender)
{
    m_bRenderMedia = bRender;
    // Turning rendering off disposes the renderer, and a changed surface makes the old window's
    // owner forget its watch. Frames still flow through the poll thread for relay and recording.
    if (!bRender) {
        CloseAllDecoder();
        if (m_pWnd && m_pWnd != pSurface)
            ForgetWindowOf(m_pWnd);
    }
    m_pWnd = pSurface;
    if (pSurface)
        m_rcRender = pSurface->rect();
    WriteLog(6, "CRtspEvents: SetMediaRenderMod m_bRenderMedia=%d, streamid=%ld", bRender, long(m_lStreamId));
    return 0;
}

int CRtspEvents::DisplayMediaStream(QWidget* pSurface, int bForgetOld)
{
    int ret = 0;
    // The old window is forgotten only on request, and only when it differs from the new one and
    // is not the alarm pop-up.
    if (bForgetOld && m_pWnd && m_pWnd != pSurface && !IsAlarmSurface(m_pWnd))
        ForgetWindowOf(m_pWnd);
    if (m_pWnd && IsAlarmSurface(m_pWnd) && m_pWnd != pSurface) {
        // Leaving the alarm pop-up: the pop-up keeps its picture through an extra player.
        QWidget* alarm = m_pWnd;
        m_pWnd = pSurface;
        m_rcRender = pSurface ? pSurface->rect() : QRect();
        CloseAllDecoder();
        CreatMediaRenderCtrl();
        SetupMpeg4Decoder();
        ret = SetupG711Decoder();
        m_bRenderMedia = 1;
        // ret ends as the alarm player's result, not the decoder setup's.
        ret = CreateAlarmActPlayer(alarm);
    } else {
        m_pWnd = pSurface;
        m_rcRender = pSurface ? pSurface->rect() : QRect();
        // An existing renderer moves to the new surface and keeps its decoders. Without one, a new
        // renderer is built and both decoders are set up.
        if (m_pMediaRender && pSurface) {
            m_pMediaRender->MoveToSurface(pSurface, false);
        } else {
            CloseAllDecoder();
            CreatMediaRenderCtrl();
            SetupMpeg4Decoder();
            ret = SetupG711Decoder();
        }
        m_bRenderMedia = 1;
    }
    WriteLog(6, "CRtspEvents: DisplayMediaStream m_bRenderMedia=TRUE, streamid=%ld", long(m_lStreamId));
    return ret;
}

// Both callers hold m_csLock here, so the poll thread never feeds a control while it is being
// disposed.
void CRtspEvents::DisposeRenderCtrl(CVideoRenderCtrl* c, int id)
{
    if (c->OnOwnThread()) {
        // Destroying the render closes its decoders; its last picture and queued packets are
        // freed by its own worker or the reaper, not here.
        c->VideoRenderDestroyRender(id);
        delete c;
    } else {
        // A widget is destroyed only on its own thread (the record thread may close a stream's
        // renderer); its destructor stops its decoders.
        c->deleteLater();
    }
}

int CRtspEvents::CloseAllDecoder()
{
    CVideoRenderCtrl* c = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_csLock);
        // The pointer is cleared before disposal, so the destroy hook finds nothing to match.
        if (m_pMediaRender) {
            c = m_pMediaRender;
            int id = m_nRenderId;
            m_pMediaRender = nullptr;
            m_nRenderId = 0;
            DisposeRenderCtrl(c, id);
        }
    }
    if (c)
        WriteLog(6, "CRtspEvents: CloseAllDecoder m_bRenderMedia=FALSE, streamid=%ld", long(m_lStreamId));
    // Cleared even when there was no renderer.
    m_bRenderMedia = 0;
    return 0;
}

int CRtspEvents::CreateAlarmActPlayer(QWidget* pSurface)
{
    // At most one alarm player: a second call keeps the first, as does a null surface.
    if (m_pAlarmActPlayer1 || !pSurface)
        return 0;
    m_pAlarmWnd = pSurface;
    m_rcAlarm = pSurface->rect();
    CVideoRenderCtrl* c = NewRenderCtrl(pSurface);
    int id = c->VideoRenderCreateRender("TEST");
    c->VideoRenderSetFullDisp(FullDisp);
    c->VideoRenderSetShowLastFrame(ShowLastFrame);
    if (m_bRecording || m_bManualRecord)
        c->VideoRenderSetRecordMark(m_lStreamId, 1);
    WriteLog(6, "StreamId=%d, Create alarm act player, RenderId=%d", m_lStreamId.load(), id);
    int ret = 0;
    // Decoders are set up only for blocks already described. ret ends as the last setup's result,
    // so audio's result wins over video's.
    if (m_nVideoParamLen) {
        ret = c->VideoRenderSetupDecoder(1, id, Bytes(&m_VideoParam), m_nVideoParamLen);
        WriteLog(6, "Setup video decoder, StreamId=%d, RenderId=%d, Ret=%d", m_lStreamId.load(), id, ret);
    }
    if (m_nAudioParamLen) {
        ret = c->VideoRenderSetupDecoder(0, id, Bytes(&m_AudioParam), m_nAudioParamLen);
        WriteLog(6, "Setup audio decoder, StreamId=%d, RenderId=%d, Ret=%d", m_lStreamId.load(), id, ret);
    }
    // Published under the lock only after setup, like the main renderer.
    std::lock_guard<std::recursive_mutex> lock(m_csLock);
    m_nAlarmRenderId = id;
    m_pAlarmActPlayer1 = c;
    return ret;
}

int CRtspEvents::CloseAlarmActPlayer()
{
    std::lock_guard<std::recursive_mutex> lock(m_csLock);
    if (m_pAlarmActPlayer1) {
        CVideoRenderCtrl* c = m_pAlarmActPlayer1;
        int id = m_nAlarmRenderId;
        m_pAlarmActPlayer1 = nullptr;
        m_nAlarmRenderId = 0;
        DisposeRenderCtrl(c, id);
    }
    return 0;
}

int CRtspEvents::ResizePlayers()
{
    if (m_pWnd) {
        // The saved rectangles follow the windows, so a control made later takes the current size.
        m_rcRender = m_pWnd->rect();
        if (m_pMediaRender)
            m_pMediaRender->FitToSurface(true);
    }
    if (m_pAlarmWnd) {
        m_rcAlarm = m_pAlarmWnd->rect();
        if (m_pAlarmActPlayer1)
            m_pAlarmActPlayer1->FitToSurface(true);
    }
    return 0;
}

int CRtspEvents::SetSound(CVideoRenderCtrl* pCtrl, int nRenderId, int bOn)
{
    return pCtrl ? pCtrl->VideoRenderSetSound(nRenderId, bOn) : -1;
}

int CRtspEvents::SoundOn() { return SetSound(m_pMediaRender, m_nRenderId, 1); }
int CRtspEvents::SoundOff() { return SetSound(m_pMediaRender, m_nRenderId, 0); }

int CRtspEvents::SoundOnAlarm()
{
    // The alarm player takes the sound when one exists, otherwise the main renderer.
    return m_pAlarmActPlayer1 ? SetSound(m_pAlarmActPlayer1, m_nAlarmRenderId, 1) : SetSound(m_pMediaRender, m_nRenderId, 1);
}

int CRtspEvents::SoundOffAlarm()
{
    return m_pAlarmActPlayer1 ? SetSound(m_pAlarmActPlayer1, m_nAlarmRenderId, 0) : SetSound(m_pMediaRender, m_nRenderId, 0);
}

int CRtspEvents::SoundOnMap()
{
    // The main renderer takes the sound when its window's owner is a map window; otherwise the
    // alarm rule applies.
    IVideoSurfaceOwner* o = SurfaceOwnerOf(m_pWnd);
    if (m_pMediaRender && o && o->IsMapWnd())
        return SetSound(m_pMediaRender, m_nRenderId, 1);
    return SoundOnAlarm();
}

int CRtspEvents::SoundOffMap()
{
    IVideoSurfaceOwner* o = SurfaceOwnerOf(m_pWnd);
    if (m_pMediaRender && o && o->IsMapWnd())
        return SetSound(m_pMediaRender, m_nRenderId, 0);
    return SoundOffAlarm();
}

int CRtspEvents::SetSpeakState(int nState)
{
    m_nSpeakState = nState;
    // While m_nTalkView is 1 and an alarm player exists, the state goes to the alarm player. The
    // first call that reaches a renderer sets m_nTalkView to 2, so later calls go to the main
    // renderer.
    CVideoRenderCtrl* target = m_nTalkView == 1 && m_pAlarmActPlayer1 ? m_pAlarmActPlayer1 : m_pMediaRender;
    if (!target)
        return 0;
    m_nTalkView = 2;
    return target->VideoRenderSetSpeakState(m_lStreamId, nState);
}

int CRtspEvents::SetBroadcastState(int nState)
{
    // Stored so that a renderer made later shows it; CreatMediaRenderCtrl applies it when it is 1.
    m_nBroadcastState = nState;
    if (m_pMediaRender)
        m_pMediaRender->VideoRenderSetSpeakState(m_lStreamId, nState);
    return 0;
}

int CRtspEvents::SnapShot(const char* szFolder)
{
    if (!m_pMediaRender)
        return -1;
    // The renderer's result is passed on: a snapshot that was not written is not reported as one.
    return m_pMediaRender->VideoRenderSnapShot(m_nRenderId, CapturePicFmt, szFolder);
}

int CRtspEvents::SetFullDisp(int nValue)
{
    if (m_pMediaRender)
        m_pMediaRender->VideoRenderSetFullDisp(nValue);
    if (m_pAlarmActPlayer1)
        m_pAlarmActPlayer1->VideoRenderSetFullDisp(nValue);
    return 0;
}

int CRtspEvents::ApplyShowLastFrame()
{
    if (m_pMediaRender)
        m_pMediaRender->VideoRenderSetShowLastFrame(ShowLastFrame);
    if (m_pAlarmActPlayer1)
        m_pAlarmActPlayer1->VideoRenderSetShowLastFrame(ShowLastFrame);
    return 0;
}

int CRtspEvents::Flip()
{
    if (m_pMediaRender)
        m_pMediaRender->VideoRenderSetFlip(m_lStreamId, 2);
    return 0;
}

int CRtspEvents::SetEPtzTool(int nTool)
{
    // Stored so that a renderer made later gets the same tool in CreatMediaRenderCtrl.
    m_nEPtzTool = nTool;
    if (m_pMediaRender)
        m_pMediaRender->VideoRenderSetEPtzTool(m_nRenderId, nTool);
    return 0;
}

int CRtspEvents::ReleaseNoWait()
{
    if (m_pMediaRender)
        m_pMediaRender->VideoRenderReleaseNoWait();
    return 0;
}
