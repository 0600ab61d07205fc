/*
 * A Qt player widget that puts an engine's packets into a render control and draws a control strip
 * under the picture. It is its own engine sink: worker callbacks either feed the render directly
 * or are posted to the user-interface thread through a shared guard, which the destructor clears.
 * Host calls set parameters, push packets, open files and set times. The strip's buttons and
 * external commands pass through PlayerCommand, which tells the host first and acts only if the
 * session is unchanged. ApplySetting sets the decoders up and answers Configured, and the engine
 * waits for that answer before it sends packets.
 */
#include "components/replaypanel/ReplayPanelCtrl.h"

#include "platform/WndFit.h"

#include "app/Log.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "platform/AppFolder.h"
#include "platform/TsanAnnotate.h"

#include <QByteArray>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QSlider>
#include <QThread>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <cstring>

// Shared with the worker: while the control lives, the worker may post work to it.
struct CReplayPanelCtrl::Guard {
    std::mutex m;
    // Cleared under m by the destructor, so a Post either runs against a live control or does
    // nothing.
    CReplayPanelCtrl* ctrl = nullptr;
};

namespace {

constexpr int kBarHeight = 28;
constexpr int kMaxParamText = 8192;   // a parameter text longer than this is not a parameter block

// A picture that starts a decoder: H.264 IDR or parameter set, H.265 random-access picture or
// parameter set, MPEG-4 VOL or I-VOP. Looks at the units before the first picture slice only.
bool StartsDecoder(const unsigned char* p, int n, const char* codec)
{
    bool hevc = std::strncmp(codec, "H265", 4) == 0;
    bool mpeg4 = std::strncmp(codec, "MP4V", 4) == 0;
    // i + 4 < n keeps p[i + 4] inside the buffer for every test below.
    for (int i = 0; i + 4 < n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1)
            continue;
        unsigned char b = p[i + 3];
        if (mpeg4) {
            if (b == 0x20 || b == 0xB0)
                return true;   // VOL header or sequence start
            if (b == 0xB6)
                return (p[i + 4] & 0xC0) == 0;
            continue;
        }
        // The unit type sits in a different bit field for each of the two codecs.
        int t = hevc ? (b >> 1) & 0x3F : b & 0x1F;
        if (hevc) {
            if (t >= 16 && t <= 23)
                return true;
            if (t >= 32 && t <= 34)
                return true;
            // The first unit that belongs to a picture slice ends the scan with false, so units
            // after it are never looked at.
            if (t < 16)
                return false;
        } else {
            if (t == 5 || t == 7)
                return true;
            if (t >= 1 && t <= 4)
                return false;
        }
        // Together with the loop's ++i, this moves past the four bytes of the start code just
        // read.
        i += 3;
    }
    return false;
}

QString Mmss(int s)
{
    s = std::max(0, s);
    // 125 gives "02:05", and 6000 gives "100:00", because minutes may grow past two digits.
    // Negative values show "00:00".
    return QString("%1:%2").arg(s / 60, 2, 10, QChar('0')).arg(s % 60, 2, 10, QChar('0'));
}

} // namespace

CReplayPanelCtrl::CReplayPanelCtrl(QWidget* pParent, int nCtrlId)
    : QWidget(pParent), m_nCtrlId(nCtrlId), m_guard(std::make_shared<Guard>())
{
    m_guard->ctrl = this;
    setObjectName(QString::number(nCtrlId));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(40, 40, 40));
    setPalette(pal);

    m_pVideoArea = new QWidget(this);
    m_pVideoArea->setObjectName("video");
    m_pVideoArea->setAttribute(Qt::WA_OpaquePaintEvent);
    m_pVideoArea->installEventFilter(this);
    m_pRender = new CVideoRenderCtrl(m_pVideoArea);
    // The render keeps its last frame on, so a paused picture stays on screen.
    m_pRender->VideoRenderSetShowLastFrame(1);   // a paused picture stays
    m_nRenderId = m_pRender->VideoRenderCreateRender("ReplayPanel");
    // Above the picture, hidden while it has nothing to say.
    m_pStatus = new QLabel(m_pVideoArea);
    m_pStatus->setObjectName("status");
    m_pStatus->setAlignment(Qt::AlignCenter);
    m_pStatus->setWordWrap(true);
    m_pStatus->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_pStatus->setStyleSheet("QLabel { color: white; background-color: rgba(0, 0, 0, 170); padding: 4px; }");
    m_pStatus->hide();

    m_pBar = new QWidget(this);
    // The strip's captions and time read on the player's dark face.
    QPalette strip = m_pBar->palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        strip.setColor(QPalette::Active, role, QColor(230, 230, 230));
        strip.setColor(QPalette::Inactive, role, QColor(230, 230, 230));
        strip.setColor(QPalette::Disabled, role, QColor(150, 150, 150));
    }
    m_pBar->setPalette(strip);
    auto* row = new QHBoxLayout(m_pBar);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    auto button = [&](const char* name) {
        auto* b = new QToolButton(m_pBar);
        b->setObjectName(name);
        b->setAutoRaise(true);
        row->addWidget(b);
        return b;
    };
    m_pPlay = button("play");
    m_pStop = button("stop");
    m_pSlow = button("slow");
    m_pFast = button("fast");
    m_pStep = button("step");
    m_pProgress = new QSlider(Qt::Horizontal, m_pBar);
    m_pProgress->setObjectName("progress");
    m_pProgress->setRange(0, 0);
    row->addWidget(m_pProgress, 1);
    m_pTime = new QLabel(m_pBar);
    m_pTime->setObjectName("time");
    row->addWidget(m_pTime);
    m_pSnap = button("snapshot");
    m_pSound = button("sound");
    m_pSound->setCheckable(true);

    connect(m_pPlay, &QToolButton::clicked, this, [this] {
        // A file played to its end is no longer Busy. Seeking to 0 clears the end state and plays
        // it again.
        if (!m_engine->Busy() && m_engine->GetMode() == CReplayEngine::kFile)
            PlayerCommand(PBC_SEEK, 0);   // played to the end: from the start again
        else
            PlayerCommand(m_engine->Paused() ? PBC_CONTINUE : PBC_PAUSE, 0);
    });
    connect(m_pStop, &QToolButton::clicked, this, [this] { PlayerCommand(PBC_STOP, 0); });
    // Going faster from below normal goes back to normal first. Otherwise the speed doubles: 1 to
    // 2, 16 to 32, and it stays at 32.
    connect(m_pFast, &QToolButton::clicked, this, [this] {
        double s = m_engine->Speed();
        if (s < 1)
            PlayerCommand(PBC_NORMAL, 0);
        else
            PlayerCommand(PBC_FAST, std::min(32, static_cast<int>(s) * 2));
    });
    // Going slower from above normal goes back to normal first. Otherwise the divisor doubles: 1
    // gives 1/2, 1/2 gives 1/4, and it stops at 1/32.
    connect(m_pSlow, &QToolButton::clicked, this, [this] {
        double s = m_engine->Speed();
        if (s > 1)
            PlayerCommand(PBC_NORMAL, 0);
        else
            PlayerCommand(PBC_SLOW, std::min(32, static_cast<int>(std::lround(2 / s))));
    });
    connect(m_pStep, &QToolButton::clicked, this, [this] { PlayerCommand(PBC_STEP, 0); });
    connect(m_pSnap, &QToolButton::clicked, this, [this] { SnapShot(kPicFmtJpg); });
    connect(m_pSound, &QToolButton::toggled, this, [this](bool on) { SetSound(on ? 1 : 0); });
    // While the slider is dragged, UpdateProgress leaves its value alone, so the engine's progress
    // does not pull it back.
    connect(m_pProgress, &QSlider::sliderPressed, this, [this] { m_bSliderBusy = true; });
    connect(m_pProgress, &QSlider::sliderReleased, this, [this] {
        m_bSliderBusy = false;
        if (m_engine->GetMode() != CReplayEngine::kNone)
            PlayerCommand(PBC_SEEK, m_pProgress->value());
    });

    // The engine is made last, because its worker may call EngineFrame, which uses the render, as
    // soon as a play opens.
    m_engine = std::make_unique<CReplayEngine>(static_cast<IReplayEngineSink*>(this));
    UpdateTexts();
    UpdateProgress(0);
    Layout();
    show();
}

CReplayPanelCtrl::~CReplayPanelCtrl()
{
    {
        std::lock_guard<std::mutex> lock(m_guard->m);
        // After this, no more posts are queued to the control.
        m_guard->ctrl = nullptr;
    }
    m_engine.reset();   // joins the worker before the render goes
}

void CReplayPanelCtrl::Post(std::function<void(CReplayPanelCtrl*)> fn)
{
    std::lock_guard<std::mutex> lock(m_guard->m);
    CReplayPanelCtrl* c = m_guard->ctrl;
    if (!c)
        return;
    // Queued to the control itself: Qt drops it when the control is destroyed first.
    QMetaObject::invokeMethod(c, tsan::Posted([c, fn = std::move(fn)] { fn(c); }), Qt::QueuedConnection);
}

// ---- worker side ----

void CReplayPanelCtrl::EngineConfigure(int nSetting)
{
    // The answer to the engine comes later, from ApplySetting on the user-interface thread.
    Post([nSetting](CReplayPanelCtrl* c) { c->ApplySetting(nSetting); });
}

void CReplayPanelCtrl::EngineFrame(bool bVideo, const unsigned char* p, int n, const FrameInfo& info)
{
    // Runs on the worker thread with the engine's mutex held. The FrameInfo goes to the render as
    // raw bytes.
    m_pRender->VideoRenderInputData(bVideo ? 1 : 0, m_nRenderId, p, n, reinterpret_cast<const unsigned char*>(&info),
                                    kFrameInfoLen);
}

void CReplayPanelCtrl::EngineProgress(int nSession, int nSeconds)
{
    Post([nSession, nSeconds](CReplayPanelCtrl* c) {
        // Compared on the user-interface thread, so a play closed after the post is recognised.
        if (c->m_engine->Session() != nSession)
            return;   // news of a play that was closed meanwhile
        c->UpdateProgress(nSeconds);
        if (c->m_pSink)
            c->m_pSink->OnPlayerStatus(c->m_nCtrlId, kPlayerStatusProgress, std::to_string(nSeconds).c_str());
    });
}

void CReplayPanelCtrl::EngineEnd(int nSession)
{
    Post([nSession](CReplayPanelCtrl* c) {
        if (c->m_engine->Session() != nSession)
            return;
        WriteLog(6, "ReplayPanel: play ended, CtrlId=%d, File=%s", c->m_nCtrlId, c->m_path.c_str());
        c->UpdateTexts();
        if (c->m_pSink)
            c->m_pSink->OnPlayerStatus(c->m_nCtrlId, kPlayerStatusEnded, c->m_path.c_str());
    });
}

// ---- user-interface side ----

void CReplayPanelCtrl::ApplySetting(int nSetting)
{
    VideoParamRecord v;
    AudioParamRecord a;
    bool hv = false, ha = false;
    if (m_engine->Params(v, a, hv, ha)) {
        // Only a decoder whose parameters changed starts again: audio that arrives after the
        // video must not cost the picture its next key frame.
        bool newVideo = hv && (!m_bVideoApplied || std::memcmp(&v, &m_appliedVideo, sizeof v) != 0);
        bool newAudio = ha && IsAudioBlockFilled(&a) && (!m_bAudioApplied || std::memcmp(&a, &m_appliedAudio, sizeof a) != 0);
        if (newVideo) {
            m_pRender->VideoRenderCloseDecoder(1, m_nRenderId);
            m_pRender->VideoRenderSetupDecoder(1, m_nRenderId, reinterpret_cast<const unsigned char*>(&v), kVideoParamLen);
            m_appliedVideo = v;
            m_bVideoApplied = true;
            if (m_pSink)
                m_pSink->OnPlayerPicture(m_nCtrlId, v.nWidth, v.nHeight, v.nFrameRate);
        }
        if (newAudio) {
            m_pRender->VideoRenderCloseDecoder(0, m_nRenderId);
            m_pRender->VideoRenderSetupDecoder(0, m_nRenderId, reinterpret_cast<const unsigned char*>(&a), kAudioParamLen);
            m_appliedAudio = a;
            m_bAudioApplied = true;
        }
        // The length is rounded up to whole seconds: 90.4 s gives a range of 0..91.
        m_pProgress->setRange(0, static_cast<int>(std::ceil(m_engine->LengthSeconds())));
        UpdateTexts();
    }
    // Always answered, even when nothing plays, because the worker sends no packets until this
    // setting is confirmed.
    m_engine->Configured(nSetting);
}

void CReplayPanelCtrl::ClearPicture()
{
    // A close that was posted can arrive after a new play has opened; in that case the new picture
    // is kept.
    if (m_engine->GetMode() != CReplayEngine::kNone)
        return;   // something new plays already
    // Showing the last frame is off while the decoders close and on again afterwards, so the next
    // play keeps a paused picture.
    m_pRender->VideoRenderSetShowLastFrame(0);
    m_pRender->VideoRenderCloseDecoder(1, m_nRenderId);
    m_pRender->VideoRenderCloseDecoder(0, m_nRenderId);
    m_pRender->VideoRenderSetShowLastFrame(1);
    // Cleared so the next ApplySetting sets the decoders up again, even for the same parameters.
    m_bVideoApplied = m_bAudioApplied = false;
    m_pProgress->setRange(0, 0);
    UpdateProgress(0);
    UpdateTexts();
}

int CReplayPanelCtrl::PlayBackFullScreen(int bOn)
{
    // Asking for the state it already has does nothing and returns 0.
    if ((bOn != 0) == m_bFullScreen)
        return 0;
    if (bOn) {
        m_pNormalParent = parentWidget();
        m_normalGeometry = geometry();
        // Owned by the window it sat in: a modal main window gives no input to unowned windows.
        setParent(m_pNormalParent ? m_pNormalParent->window() : nullptr, Qt::Window | Qt::FramelessWindowHint);
        showFullScreen();
    } else {
        setParent(m_pNormalParent, Qt::Widget);
        // Restores the parent and geometry saved on entry.
        setGeometry(m_normalGeometry);
        show();
    }
    m_bFullScreen = bOn != 0;
    Layout();
    return 0;
}

int CReplayPanelCtrl::PlayBackMouseBusy()
{
    // The player uses the mouse itself while its progress bar is dragged or a zoom tool is on.
    return m_bSliderBusy || m_nMouseTool != 0 ? 1 : 0;
}

int CReplayPanelCtrl::PlayBackSetMediaParam(const char* szBase64, int nLen, int nKind)
{
    if (!szBase64 || nLen <= 0 || (nKind != 0 && nKind != 1))
        return -1;
    // The length the callers give is the size of the block, not of the text: decode the text.
    size_t textLen = strnlen(szBase64, kMaxParamText + 1);
    if (textLen > kMaxParamText)
        return -1;
    auto res = QByteArray::fromBase64Encoding(QByteArray(szBase64, static_cast<qsizetype>(textLen)),
                                              QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray& b = *res;
    // At least the codec name and the first numbers of the block must be there.
    if (!res || b.size() < 264)
        return -1;
    if (nKind == 0) {
        VideoParamRecord v{};
        // A shorter block leaves the rest of the record zero. The codec name is then cut at its
        // last byte, so it always ends.
        std::memcpy(&v, b.constData(), std::min<size_t>(sizeof v, size_t(b.size())));
        v.szCodec[255] = 0;
        if (v.nWidth <= 0 || v.nHeight <= 0 || v.nWidth > 16384 || v.nHeight > 16384 || v.nHeaderLen < 0 || v.nHeaderLen > 256)
            return -1;
        return m_engine->SetVideoParam(v);
    }
    AudioParamRecord a{};
    std::memcpy(&a, b.constData(), std::min<size_t>(sizeof a, size_t(b.size())));
    a.szCodec[255] = 0;
    if (a.nSampleRate <= 0 || a.nSampleRate > 192000 || a.nChannels < 0 || a.nChannels > 8)
        return -1;
    return m_engine->SetAudioParam(a);
}

int CReplayPanelCtrl::Input(bool bVideo, const unsigned char* pData, int nLen, const unsigned char* pInfo, int nInfoLen)
{
    if (!pData || nLen <= 0 || !pInfo || nInfoLen < kFrameInfoLen)
        return -1;
    FrameInfo fi;
    std::memcpy(&fi, pInfo, sizeof fi);
    // Positions that are not finite, negative or at least 1e12 become -1. The engine then paces
    // those packets by frame rate.
    double pos = std::isfinite(fi.dTimeMs) && fi.dTimeMs >= 0 && fi.dTimeMs < 1e12 ? fi.dTimeMs : -1;
    bool key = true;
    if (bVideo) {
        // Bit 0 of the flags marks a key frame. Audio always counts as key, because the engine
        // checks for key frames on video only.
        key = (fi.nFlags & 1) != 0;
        if (!key) {
            // Not every source marks its key frames: look at the picture itself.
            VideoParamRecord v;
            AudioParamRecord a;
            bool hv, ha;
            m_engine->Params(v, a, hv, ha);
            // Uses the codec of the current video parameters to choose how the picture is read.
            key = StartsDecoder(pData, nLen, v.szCodec);
        }
    }
    return m_engine->Push(bVideo, pData, nLen, pos, key);
}

int CReplayPanelCtrl::PlayBackInputVideo(const unsigned char* pData, int nLen, const unsigned char* pInfo, int nInfoLen)
{
    return Input(true, pData, nLen, pInfo, nInfoLen);
}

int CReplayPanelCtrl::PlayBackInputAudio(const unsigned char* pData, int nLen, const unsigned char* pInfo, int nInfoLen)
{
    return Input(false, pData, nLen, pInfo, nInfoLen);
}

int CReplayPanelCtrl::PlayBackStartDecode() { return m_engine->Start(); }

int CReplayPanelCtrl::PlayBackClose()
{
    // The engine closes at once on any thread; only the widgets wait for the user-interface
    // thread.
    m_engine->Close();
    // The picture goes on the user-interface thread, also when a relay thread closes.
    if (QThread::currentThread() == thread()) {
        m_path.clear();
        ClearPicture();
        SetStatusText(QString());
    } else {
        Post([](CReplayPanelCtrl* c) {
            // The path is cleared only if no new play opened between the post and this run.
            if (c->m_engine->GetMode() == CReplayEngine::kNone)
                c->m_path.clear();
            c->ClearPicture();
        });
    }
    return 0;
}

int CReplayPanelCtrl::PlayBackOpenFile(const char* szPath)
{
    if (!szPath || !*szPath)
        return -1;
    SetStatusText(QString());
    // Set before the open, so that the end log and the end status report this path.
    m_path = szPath;
    int rc = m_engine->OpenFile(m_path);
    if (rc != RFS_OK) {
        m_path.clear();
        ClearPicture();
        return rc;
    }
    UpdateProgress(0);
    return 0;
}

int CReplayPanelCtrl::PlayBackSetPicturePath(int nLanguage, const char* szFolder)
{
    m_nLanguage = nLanguage ? 1 : 0;
    m_picturePath = szFolder ? szFolder : "";
    UpdateTexts();
    return 0;
}

int CReplayPanelCtrl::PlayBackSetFullDisp(int bOn) { return m_pRender->VideoRenderSetFullDisp(bOn); }

void CReplayPanelCtrl::PlayBackSetLanguage(int nLanguage)
{
    m_nLanguage = nLanguage ? 1 : 0;
    UpdateTexts();
}

int CReplayPanelCtrl::PlayBackGetState() { return m_engine->Busy() ? 1 : 0; }

int CReplayPanelCtrl::PlayBackSetStreamFlag(int nFlag)
{
    m_nStreamFlag = nFlag;
    return 0;
}

int CReplayPanelCtrl::PlayBackSetMode(int nMode, int nValue)
{
    switch (nMode) {
    case kPlayModeStream:
        m_engine->EnterStream();
        if (QThread::currentThread() == thread())
            SetStatusText(QString());
        return 0;
    case kPlayModeFile:
        // File mode needs nothing here; OpenFile switches the engine itself.
        return 0;
    case kPlayModeFileKind:
        m_nFileKind = nValue;
        return 0;
    default:
        return -1;
    }
}

int CReplayPanelCtrl::PlayBackSetTime(int nWhich, int nSeconds)
{
    if (nSeconds < 0)
        return -1;
    if (nWhich == 0) {
        // In file mode the engine ignores this, and the slider shows the file's own length.
        m_engine->SetLength(nSeconds);
        if (QThread::currentThread() == thread())
            m_pProgress->setRange(0, static_cast<int>(std::ceil(m_engine->LengthSeconds())));
        else
            Post([](CReplayPanelCtrl* c) { c->m_pProgress->setRange(0, static_cast<int>(std::ceil(c->m_engine->LengthSeconds()))); });
        return 0;
    }
    if (nWhich == 1) {
        // In file mode, a position inside the file also seeks there.
        m_engine->SetPosition(nSeconds);
        return 0;
    }
    return -1;
}

int CReplayPanelCtrl::PlayBackSetMouseTool(int nTool)
{
    if (nTool < 0 || nTool > 3)
        return -1;
    m_nMouseTool = nTool;
    return m_pRender->VideoRenderSetEPtzTool(m_nRenderId, nTool);
}

int CReplayPanelCtrl::PlayBackGetParamState(int nKind)
{
    switch (nKind) {
    case 0:
        return m_engine->HasVideoParam() ? 1 : 0;
    case 1:
        return m_engine->HasAudioParam() ? 1 : 0;
    case 2: {
        double pos = m_engine->PositionGiven();
        // -1 when no position was given; otherwise whole seconds, cut down.
        return pos < 0 ? -1 : static_cast<int>(pos);
    }
    default:
        return -1;
    }
}

void CReplayPanelCtrl::PlayerCommand(int nCode, int nValue)
{
    int session = m_engine->Session();
    if (m_pSink)
        m_pSink->OnPlayerCommand(m_nCtrlId, nCode, nValue);
    if (m_engine->Session() != session)
        return;   // the page acted on the command already (closed or opened something else)
    switch (nCode) {
    case PBC_CONTINUE:
        m_engine->Pause(false);
        break;
    case PBC_PAUSE:
        m_engine->Pause(true);
        break;
    case PBC_STOP:
        PlayBackClose();
        break;
    case PBC_FAST:
        // For fast: 0 pauses, 1 resumes, 2..32 is a multiple, and any other value plays at normal
        // speed.
        if (nValue == 0)
            m_engine->Pause(true);
        else if (nValue == 1)
            m_engine->Pause(false);
        else
            m_engine->SetSpeed(nValue >= 2 && nValue <= 32 ? nValue : 1, 1);
        break;
    case PBC_SLOW:
        m_engine->SetSpeed(1, nValue >= 2 && nValue <= 32 ? nValue : 1);
        break;
    case PBC_NORMAL:
        m_engine->SetSpeed(1, 1);
        break;
    case PBC_STEP:
        m_engine->Step();
        break;
    case PBC_SEEK:
        m_engine->Seek(nValue);
        break;
    default:
        // Unknown codes pass to the host above but change nothing here.
        break;   // previous and next file: the player keeps no file list
    }
    UpdateTexts();
}

void CReplayPanelCtrl::SetStatusText(const QString& text)
{
    // Does nothing when the text and its visibility already match.
    if (text == m_pStatus->text() && m_pStatus->isHidden() == text.isEmpty())
        return;
    m_pStatus->setText(text);
    m_pStatus->setVisible(!text.isEmpty());
    if (!text.isEmpty()) {
        Layout();
        m_pStatus->raise();
    }
}

QString CReplayPanelCtrl::StatusText() const { return m_pStatus->text(); }

int CReplayPanelCtrl::SnapShot(int nPicFmt)
{
    // Without a folder set, pictures go to the Picture folder under the application folder.
    std::string folder = m_picturePath.empty() ? GetAppFolder() + "Picture" : m_picturePath;
    return m_pRender->VideoRenderSnapShot(m_nRenderId, nPicFmt == kPicFmtBmp ? kPicFmtBmp : kPicFmtJpg, folder.c_str());
}

int CReplayPanelCtrl::SetSound(int bOn)
{
    m_bSound = bOn != 0;
    // setChecked fires toggled, which calls this again. The flag already matches on that call, so
    // it does not call itself a third time.
    if (m_pSound->isChecked() != m_bSound)
        m_pSound->setChecked(m_bSound);
    return m_pRender->VideoRenderSetSound(m_nRenderId, bOn);
}

void CReplayPanelCtrl::UpdateProgress(int nSeconds)
{
    if (!m_bSliderBusy)
        m_pProgress->setValue(nSeconds);
    // The total shown is the slider's maximum, which ApplySetting and PlayBackSetTime set.
    m_pTime->setText(Mmss(nSeconds) + " / " + Mmss(m_pProgress->maximum()));
}

const char* ReplayPanelTextOf(int nLanguage, ReplayPanelText id)
{
    static const char* const kTexts[2][RPT_COUNT] = {
        {"Play", "Pause", "Stop", "Slow", "Fast", "Step", "Snapshot", "Sound"},
        {"播放", "暂停", "停止", "慢放", "快放", "单帧", "抓图", "声音"},
    };
    // An id out of range gives an empty text.
    if (id < 0 || id >= RPT_COUNT)
        return "";
    return kTexts[nLanguage == 0 ? 1 : 0][id];
}

void CReplayPanelCtrl::UpdateTexts()
{
    auto text = [this](ReplayPanelText id) { return QString::fromUtf8(ReplayPanelTextOf(m_nLanguage, id)); };
    // The Play button reads Pause while a play runs unpaused.
    bool playing = m_engine && m_engine->Busy() && !m_engine->Paused();
    m_pPlay->setText(text(playing ? RPT_PAUSE : RPT_PLAY));
    m_pStop->setText(text(RPT_STOP));
    m_pSlow->setText(text(RPT_SLOW));
    m_pFast->setText(text(RPT_FAST));
    m_pStep->setText(text(RPT_STEP));
    m_pSnap->setText(text(RPT_SNAPSHOT));
    m_pSound->setText(text(RPT_SOUND));
    FitStrip();
}

void CReplayPanelCtrl::FitStrip()
{
    // A player too narrow for its strip's captions shows them in a smaller type, down to the
    // readable floor; the progress slider gives up its room first.
    if (!m_pBar || !m_pBar->layout() || width() <= 0)
        return;
    const QFont base = font();
    QFont f = base;
    // Tries sizes from the base font down to the floor and keeps the first one that fits. When
    // none fits, the strip stays at the floor size.
    for (int px = WndFit::PixelSize(base); px >= WndFit::FloorPixelSize(base); --px) {
        f.setPixelSize(px);
        if (m_pBar->font() != f)
            m_pBar->setFont(f);
        m_pBar->layout()->invalidate();
        if (m_pBar->layout()->minimumSize().width() <= width())
            break;
    }
}

void CReplayPanelCtrl::Layout()
{
    int h = std::max(0, height() - kBarHeight);
    m_pVideoArea->setGeometry(0, 0, width(), h);
    m_pBar->setGeometry(0, h, width(), kBarHeight);
    FitStrip();
    m_pRender->FitToSurface(true);
    if (!m_pStatus->isHidden()) {
        // The status label is centered in the picture area with 8 px margins and is never taller
        // than that area.
        const int sh = std::min(h, m_pStatus->heightForWidth(std::max(1, width() - 16)) + 8);
        m_pStatus->setGeometry(8, std::max(0, (h - sh) / 2), std::max(1, width() - 16), sh);
    }
}

void CReplayPanelCtrl::resizeEvent(QResizeEvent*) { Layout(); }

bool CReplayPanelCtrl::eventFilter(QObject* o, QEvent* e)
{
    const QEvent::Type t = e->type();
    if (o == m_pVideoArea && m_pSink &&
        (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease || t == QEvent::MouseButtonDblClick)) {
        auto* me = static_cast<QMouseEvent*>(e);
        const bool left = me->button() == Qt::LeftButton, right = me->button() == Qt::RightButton;
        int msg = 0;
        // Each press and release of the left or right button is passed on, plus a double click of
        // the left button; all other buttons are ignored.
        if (t == QEvent::MouseButtonPress)
            msg = left ? kPlayerMouseLButtonDown : right ? kPlayerMouseRButtonDown : 0;
        else if (t == QEvent::MouseButtonRelease)
            msg = left ? kPlayerMouseLButtonUp : right ? kPlayerMouseRButtonUp : 0;
        else
            msg = left ? kPlayerMouseLButtonDblClk : 0;
        if (msg) {
            QPoint pt = me->position().toPoint();
            m_pSink->OnPlayerMouse(m_nCtrlId, msg, pt.x(), pt.y());
        }
    }
    // The event always continues to the video area, so the render still gets the mouse.
    return QWidget::eventFilter(o, e);
}
