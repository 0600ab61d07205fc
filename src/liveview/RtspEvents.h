// The stream object of one device stream: receives the stream puller's events, turns device
// states, alarms, PTZ answers and NVR channel states into messages to the main window, takes the
// media parameters, runs the poll thread that hands each frame to the relay session, the
// renderers and its own recorder, draws through a main renderer and an extra player for the
// alarm pop-up, and offers the recording operations of the record scheme and the video windows.
#pragma once

#include "app/DevInfoRecord.h"
#include "app/ThreadReaper.h"
#include "components/capturewriter/CaptureWriterCtrl.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "platform/WinTypes.h"

#include <QRect>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class QWidget;
class CVideoRenderCtrl;
class IRelayVideoFeed;

constexpr UINT WM_TALK_PARAM_CHANGED = WM_USER + 4000;      // wParam stream id
constexpr UINT WM_RTSP_DEVICE_STATE = WM_USER + 5302;       // wParam heap copy of the DevId (new[]), lParam code

// The recorder's event sink; the stream object acts on none of the events.
class CCaptureWriterEvents : public ICaptureWriterEvents {
public:
    int OnFileStarted(int, const char*) override { return 0; }
    int OnFileEnded(int, const char*) override { return 0; }
    int OnWriteError(int, const char*) override { return 0; }
};

class CRtspEvents : public IStreamFetchEvents {
public:
    // pWnd may be null (the device tree makes the objects before any window shows them).
    CRtspEvents(QWidget* pWnd, CStreamFetchCtrl* pStreamFetchCtrl);
    ~CRtspEvents() override;
    CRtspEvents(const CRtspEvents&) = delete;
    CRtspEvents& operator=(const CRtspEvents&) = delete;

    // Where device states, alarms and NVR channel states go (the main window) and where PTZ
    // answers go (the PTZ panel); 0 while that window does not exist, and then nothing is
    // delivered and the records are freed.
    static void SetMainWindow(HWND hWnd);
    static void SetPtzPanelWindow(HWND hWnd);

    // Puller events (user-interface thread).
    int OnDevEvent(int lStreamId, int nCode, const char* szText, const unsigned char* pData) override;
    int MediaRecv(int lStreamId, int nMediaType, const unsigned char* pDesc) override;
    int OnVideoFrame(int lStreamId, const unsigned char* pFrame, int nLen, const unsigned char* pInfo, int nInfoLen) override;
    int OnAudioFrame(int lStreamId, const unsigned char* pFrame, int nLen, const unsigned char* pInfo, int nInfoLen) override;
    // The puller routes to this object only the events of the stream it holds.
    bool RoutedByStream() const override { return true; }

    int SetStreamInfo(int lStreamId, int nStreamType, int nPreRecSecs, int bRecordAudio);
    int SetRecordFlag(int bRecordAudio);
    int SetPreRecTime(int nSeconds, int bRecordAudio);
    int StartRecord(int lStreamId, int nTotalSecs, int nFileSecs, const char* szFolder, int nPreRecSecs);
    // bWaitForFile false hands the stop to the recorder without waiting for the file to be
    // complete on the disk (the record engine and the record page stop files under the device
    // list lock).
    int StopRecordFile(bool bWaitForFile = true);
    int StopRecord(bool bWaitForFile = true);
    int StartManualRecord(const char* szFolder);
    int StopManualRecord();
    int StopAllThread();
    void CloseRelaySession();
    // The relay server attaches a client's session (the object takes it over).
    void AttachRelaySession(IRelayVideoFeed* pSession);
    int SetOnvifStreamInfo(const OnvifStreamEntry* pEntry);

    // Rendering.
    int CreatMediaRenderCtrl();
    int SetupMpeg4Decoder();
    int SetupG711Decoder();
    int DisplayMediaStream(QWidget* pSurface, int bForgetOld);
    int SetMediaRenderMod(QWidget* pSurface, int bRender);
    int CloseAllDecoder();
    int CreateAlarmActPlayer(QWidget* pSurface);
    int CloseAlarmActPlayer();
    int ResizePlayers();
    int SoundOn();
    int SoundOff();
    int SoundOnAlarm();
    int SoundOffAlarm();
    int SoundOnMap();
    int SoundOffMap();
    int SetSpeakState(int nState);
    int SetBroadcastState(int nState);
    int SnapShot(const char* szFolder);
    int SetFullDisp(int nValue);
    int ApplyShowLastFrame();
    int Flip();
    int SetEPtzTool(int nTool);
    int ReleaseNoWait();

    QWidget* m_pWnd = nullptr;
    CStreamFetchCtrl* m_pStreamFetchCtrl = nullptr;
    CCaptureWriterCtrl* m_pCaptureWriterCtrl = nullptr;
    CCaptureWriterEvents* m_pCaptureWriterEvents = nullptr;
    QWidget* m_pAlarmWnd = nullptr;
    CVideoRenderCtrl* m_pMediaRender = nullptr;
    CVideoRenderCtrl* m_pAlarmActPlayer1 = nullptr;
    IRelayVideoFeed* m_pRelaySession = nullptr;
    std::atomic<int> m_bRelayActive{0};
    int m_bRelayRequested = 0;
    VideoParamRecord m_VideoParam{};
    AudioParamRecord m_AudioParam{};
    char m_szRecordPath[1024] = {};
    QRect m_rcRender;
    QRect m_rcAlarm;
    std::atomic<int> m_bRenderMedia{0};
    std::atomic<int> m_bPollRun{0};
    std::atomic<int> m_bHaveAudio{0};
    std::atomic<int> m_bRecording{0};
    std::atomic<int> m_bPollDone{1};
    int m_bManualRecord = 0;
    std::thread* m_hRtspPoll = nullptr;
    std::atomic<int> m_bRecordAudio{0};
    std::atomic<int> m_bRecordFlag{0};
    std::atomic<int> m_nRecBufTime{0};
    int m_nStreamType = -1;
    int m_nEPtzTool = 0;
    int m_nSpeakState = 0;
    int m_nBroadcastState = 0;
    int m_nAlarmRenderId = 0;
    int m_nRenderId = 0;
    std::atomic<int> m_lStreamId{0};
    int m_nRecTotalSecs = 0;
    int m_nRecFileSecs = 0;
    int m_lFileId = 0;
    int m_nVideoParamLen = 0;
    int m_nAudioParamLen = 0;
    int m_nTalkView = 2;
    int m_nDevType = 1;
    int m_lManualFileId = 0;
    char m_szDevId[260] = {};
    std::atomic<int> m_nConStat{0};
    int m_bOnvifDevice = 0;
    OnvifStreamEntry m_OnvifStream{};
    std::recursive_mutex m_csLock;

private:
    struct HookTarget;
    std::shared_ptr<HookTarget> m_hookTarget;
    // Poll threads that were told to end are joined by the process's reaper; the object waits
    // for all of them before it goes.
    std::shared_ptr<CThreadReaper::Group> m_pollReaped = std::make_shared<CThreadReaper::Group>();
    std::atomic<int> m_nPollGen{0};   // the current poll thread's number
    void StartPollThread();
    void ClearRecorderAudio(int lStreamId);
    void RTSPDataPollThread(int gen);
    void DeliverFrame(int gen, bool bVideo, int id, unsigned char* data, int len, unsigned char* info);
    void ReleaseRecorderStream();
    void RecordMark(int bOn);
    void ForgetWindowOf(QWidget* pSurface);
    bool IsAlarmSurface(QWidget* pSurface) const;
    CVideoRenderCtrl* NewRenderCtrl(QWidget* pSurface);
    int SetSound(CVideoRenderCtrl* pCtrl, int nRenderId, int bOn);
    // Closes a renderer control taken out of its member: at once on the user-interface thread,
    // else by the control's own thread later.
    static void DisposeRenderCtrl(CVideoRenderCtrl* pCtrl, int nRenderId);
};
