// The record player control: a child window with its own picture, transport buttons and
// progress bar. It plays a local record file, or a stream whose parameters and packets the caller
// pushes (camera, NVR and relayed replays), decoding on worker threads. Its events reach the sink
// on the user-interface thread with the control id first. The pushed-stream calls (parameters,
// packets, start, close, time) may come from any thread; the rest from the user-interface thread.
#pragma once

#include "components/replaypanel/ReplayEngine.h"

#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CVideoRenderCtrl;
class QLabel;
class QSlider;
class QToolButton;

// Mouse messages of event 1 (the window message numbers the page compares with).
constexpr int kPlayerMouseLButtonDown = 0x0201;
constexpr int kPlayerMouseLButtonUp = 0x0202;
constexpr int kPlayerMouseLButtonDblClk = 0x0203;
constexpr int kPlayerMouseRButtonDown = 0x0204;
constexpr int kPlayerMouseRButtonUp = 0x0205;

// Status types of event 2.
constexpr int kPlayerStatusProgress = 23;   // text: whole seconds played
constexpr int kPlayerStatusEnded = 24;      // text: the file that ended ("" for a stream)

// PlayBackCommand codes (event 4 and the player's own controls).
enum PlayBackCommand {
    PBC_CONTINUE = 1,
    PBC_PAUSE = 2,
    PBC_STOP = 3,
    PBC_FAST = 4,     // value 0 pause, 1 continue, 2..32 times faster
    PBC_STEP = 5,     // one picture forward, then paused
    PBC_PREV_FILE = 6,
    PBC_NEXT_FILE = 7,
    PBC_SLOW = 8,     // value 2..32 times slower
    PBC_SEEK = 9,     // value: second
    PBC_NORMAL = 12,
};

// PlayBackSetMode modes.
constexpr int kPlayModeFile = 3;      // a local file follows
constexpr int kPlayModeStream = 8;    // packets come from the caller
constexpr int kPlayModeFileKind = 9;  // value 0 a file of the list, 1 a file of a day played by time

class IReplayPanelEvents {
public:
    virtual ~IReplayPanelEvents() = default;
    virtual int OnPlayerMouse(int nCtrlId, int nMsg, int x, int y) = 0;              // event 1
    virtual int OnPlayerStatus(int nCtrlId, int nType, const char* szText) = 0;       // event 2
    virtual int OnPlayerPicture(int nCtrlId, int nWidth, int nHeight, int nRate) = 0; // event 3: picture size and rate
    virtual int OnPlayerCommand(int nCtrlId, int nCode, int nValue) = 0;              // event 4
};

// The texts of the player's control strip.
enum ReplayPanelText { RPT_PLAY, RPT_PAUSE, RPT_STOP, RPT_SLOW, RPT_FAST, RPT_STEP, RPT_SNAPSHOT, RPT_SOUND, RPT_COUNT };
// A text of the strip (UTF-8) for a language flag: 0 Simplified Chinese, any other English.
const char* ReplayPanelTextOf(int nLanguage, ReplayPanelText id);

class CReplayPanelCtrl : public QWidget, private IReplayEngineSink {
public:
    CReplayPanelCtrl(QWidget* pParent, int nCtrlId);
    ~CReplayPanelCtrl() override;

    int CtrlId() const { return m_nCtrlId; }
    void Advise(IReplayPanelEvents* pSink) { m_pSink = pSink; }

    int PlayBackFullScreen(int bOn);
    int PlayBackMouseBusy();
    int PlayBackSetMediaParam(const char* szBase64, int nLen, int nKind);
    int PlayBackInputVideo(const unsigned char* pData, int nLen, const unsigned char* pInfo, int nInfoLen);
    int PlayBackInputAudio(const unsigned char* pData, int nLen, const unsigned char* pInfo, int nInfoLen);
    int PlayBackStartDecode();
    int PlayBackClose();
    int PlayBackOpenFile(const char* szPath);
    int PlayBackSetPicturePath(int nLanguage, const char* szFolder);
    int PlayBackSetFullDisp(int bOn);
    void PlayBackSetLanguage(int nLanguage);
    int PlayBackGetState();
    int PlayBackSetStreamFlag(int nFlag);
    int PlayBackSetMode(int nMode, int nValue);
    int PlayBackSetTime(int nWhich, int nSeconds);
    int PlayBackSetMouseTool(int nTool);
    int PlayBackGetParamState(int nKind);

    // What the player's own controls do: tell the sink (event 4), then act on the player.
    void PlayerCommand(int nCode, int nValue);
    // A line over the picture that says what the player waits for or why its play failed; ""
    // hides it. Closing, opening a file and entering a pushed stream clear it.
    void SetStatusText(const QString& text);
    QString StatusText() const;
    // Snapshot of the picture into the picture folder: 1 JPEG, 2 BMP. 0 written, -1 not.
    int SnapShot(int nPicFmt);
    int SetSound(int bOn);

    // For the log and the tests.
    ReplayStats GetStats() const { return m_engine->Stats(); }
    bool IsPaused() const { return m_engine->Paused(); }
    int64_t WorkerSleeps() const { return m_engine->Sleeps(); }
    double Speed() const { return m_engine->Speed(); }
    CVideoRenderCtrl* Render() const { return m_pRender; }
    int RenderId() const { return m_nRenderId; }
    const std::string& PicturePath() const { return m_picturePath; }
    // The local file playing ("" for none or a pushed stream).
    const std::string& FilePath() const { return m_path; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    struct Guard;
    // IReplayEngineSink, on the worker thread.
    void EngineConfigure(int nSetting) override;
    void EngineFrame(bool bVideo, const unsigned char* p, int n, const FrameInfo& info) override;
    void EngineProgress(int nSession, int nSeconds) override;
    void EngineEnd(int nSession) override;

    void Post(std::function<void(CReplayPanelCtrl*)> fn);
    void ApplySetting(int nSetting);
    void ClearPicture();
    int Input(bool bVideo, const unsigned char* pData, int nLen, const unsigned char* pInfo, int nInfoLen);
    void Layout();
    void FitStrip();
    void UpdateTexts();
    void UpdateProgress(int nSeconds);

    const int m_nCtrlId;
    IReplayPanelEvents* m_pSink = nullptr;
    std::shared_ptr<Guard> m_guard;
    QWidget* m_pVideoArea = nullptr;
    CVideoRenderCtrl* m_pRender = nullptr;
    int m_nRenderId = 0;
    QWidget* m_pBar = nullptr;
    QToolButton* m_pPlay = nullptr;
    QToolButton* m_pStop = nullptr;
    QToolButton* m_pSlow = nullptr;
    QToolButton* m_pFast = nullptr;
    QToolButton* m_pStep = nullptr;
    QToolButton* m_pSnap = nullptr;
    QToolButton* m_pSound = nullptr;
    QSlider* m_pProgress = nullptr;
    QLabel* m_pTime = nullptr;
    QLabel* m_pStatus = nullptr;
    std::string m_path;
    std::string m_picturePath;
    int m_nLanguage = 1;
    int m_nFileKind = 0;
    int m_nStreamFlag = 0;
    bool m_bSound = false;
    VideoParamRecord m_appliedVideo{};   // what the decoders took last
    AudioParamRecord m_appliedAudio{};
    bool m_bVideoApplied = false;
    bool m_bAudioApplied = false;
    bool m_bSliderBusy = false;
    bool m_bFullScreen = false;
    QWidget* m_pNormalParent = nullptr;
    QRect m_normalGeometry;
    int m_nMouseTool = 0;
    std::unique_ptr<CReplayEngine> m_engine;   // last member made, first destroyed: its worker feeds the render
};
