/*
 * Implements one configuration form over its own device session. Connect opens a CDevLinkCtrl
 * login, and the Sink passes on only that session's status and command answers. The first
 * successful login triggers Refresh, which sends CMD_GET_DEVICE_CONFIG, and the answer fills the
 * form. Save sends CMD_SET_DEVICE_CONFIG. Only one request is outstanding at a time, held in
 * m_nWaitCode and cut off by a 10-second timer. Editing stays disabled until a read succeeds.
 */
#include "components/devicesetup/DeviceSetupScreen.h"

#include "app/Log.h"
#include "components/devicesetup/DeviceSetup.h"
#include "components/devlink/DevLinkCtrl.h"
#include "platform/LogText.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kAnswerTimeoutMs = 10000;
const char* const kMsgType = "SYSTEM_CONTROL_MESSAGE";

// Formats minutes as an offset: -330 gives "UTC-05:30" and 540 gives "UTC+09:00".
QString TimeZoneText(int minutes)
{
    const int a = minutes < 0 ? -minutes : minutes;
    return QString::asprintf("UTC%c%02d:%02d", minutes < 0 ? '-' : '+', a / 60, a % 60);
}

} // namespace

// Drops events of any other session id and ignores every event kind except status and command
// answers.
struct CDeviceSetupScreen::Sink : IDevLinkEvents {
    CDeviceSetupScreen* screen = nullptr;
    int DevStatusNotify(int id, int status, const char*) override
    {
        if (id == screen->m_nSession)
            screen->OnStatus(status);
        return 0;
    }
    int AUXResponse(int id, int word, const char* text) override
    {
        // The answer's word carries both the command code and its result, which are split here.
        if (id == screen->m_nSession)
            screen->OnAnswer(DevLinkWordCode(word), DevLinkWordResult(word), text);
        return 0;
    }
    int PTZResponse(int, int, const char*) override { return 0; }
    int AlarmInfoRecv(int, const AlarmInfoRecord*, int) override { return 0; }
    int MediaDataRecv(int, const unsigned char*, int, const DevLinkFrameInfo*, int) override { return 0; }
    int MediaParamRecv(int, const char*, int) override { return 0; }
    int ReplayStateRecv(int, int, int) override { return 0; }
    int Event8Recv(int, int) override { return 0; }
};

CDeviceSetupScreen::CDeviceSetupScreen(QWidget* pHost, bool bNvr, int nLanguage, Blocked blocked)
    : QWidget(pHost), m_bNvr(bNvr), m_nLanguage(nLanguage), m_blocked(blocked)
{
    setObjectName(bNvr ? "NvrSetupScreen" : "DeviceSetupScreen");
    setAutoFillBackground(true);
    BuildForm();
    // A blocked screen only shows why; Connect returns at once for it, so no session is made.
    if (blocked == Blocked::NotLoggedIn)
        SetStatus(DST_NOT_LOGGED_IN);
    else if (blocked == Blocked::P2p)
        SetStatus(DST_P2P);
}

CDeviceSetupScreen::~CDeviceSetupScreen()
{
    // The session ends before the sink goes: no event reaches a half-destroyed screen.
    if (m_pCtrl) {
        m_pCtrl->Unadvise(m_pSink.get());
        m_pCtrl.reset();
    }
}

QString CDeviceSetupScreen::T(DeviceSetupText id) const { return QString::fromUtf8(DeviceSetupTextOf(m_nLanguage, id)); }

// Builds every control: frame rates 1–30, bit rates 32–16384, ports 1–65535, and a time zone entry
// every 15 minutes from -720 to 840 (105 entries). Each time zone entry carries its minutes as
// item data.
void CDeviceSetupScreen::BuildForm()
{
    auto* top = new QVBoxLayout(this);
    auto* caption = new QLabel(T(m_bNvr ? DST_TITLE_NVR : DST_TITLE_DEVICE), this);
    QFont f = caption->font();
    f.setBold(true);
    caption->setFont(f);
    top->addWidget(caption);
    m_pStatus = new QLabel(this);
    m_pStatus->setObjectName("Status");
    m_pStatus->setWordWrap(true);
    int nRes = 0;
    const char* const* res = DeviceResolutions(nRes);
    auto streamBox = [&](DeviceSetupText title, const char* prefix, QComboBox*& r, QSpinBox*& fps, QSpinBox*& kbps) {
        auto* box = new QGroupBox(T(title), this);
        auto* form = new QFormLayout(box);
        r = new QComboBox(box);
        r->setObjectName(QString(prefix) + "Resolution");
        for (int i = 0; i < nRes; ++i)
            r->addItem(QString::fromLatin1(res[i]));
        fps = new QSpinBox(box);
        fps->setObjectName(QString(prefix) + "FrameRate");
        fps->setRange(1, 30);
        kbps = new QSpinBox(box);
        kbps->setObjectName(QString(prefix) + "BitRate");
        kbps->setRange(32, 16384);
        form->addRow(T(DST_RESOLUTION), r);
        form->addRow(T(DST_FRAME_RATE), fps);
        form->addRow(T(DST_BIT_RATE), kbps);
        return box;
    };
    auto* streams = new QHBoxLayout;
    streams->addWidget(streamBox(DST_MAIN_STREAM, "Main", m_pMainRes, m_pMainFps, m_pMainKbps));
    streams->addWidget(streamBox(DST_SUB_STREAM, "Sub", m_pSubRes, m_pSubFps, m_pSubKbps));
    top->addLayout(streams);
    auto* form = new QFormLayout;
    m_pTitle = new QLineEdit(this);
    m_pTitle->setObjectName("Title");
    m_pTimeZone = new QComboBox(this);
    m_pTimeZone->setObjectName("TimeZone");
    for (int m = kDeviceTimeZoneMin; m <= kDeviceTimeZoneMax; m += 15)
        m_pTimeZone->addItem(TimeZoneText(m), m);
    auto port = [&](const char* name) {
        auto* s = new QSpinBox(this);
        s->setObjectName(name);
        s->setRange(1, 65535);
        return s;
    };
    m_pCmdPort = port("CmdPort");
    m_pVideoPort = port("VideoPort");
    m_pWebPort = port("WebPort");
    form->addRow(T(DST_PICTURE_TITLE), m_pTitle);
    form->addRow(T(DST_TIME_ZONE), m_pTimeZone);
    form->addRow(T(DST_CMD_PORT), m_pCmdPort);
    form->addRow(T(DST_VIDEO_PORT), m_pVideoPort);
    form->addRow(T(DST_WEB_PORT), m_pWebPort);
    top->addLayout(form);
    auto* buttons = new QHBoxLayout;
    m_pRefresh = new QPushButton(T(DST_REFRESH), this);
    m_pRefresh->setObjectName("Refresh");
    m_pSave = new QPushButton(T(DST_SAVE), this);
    m_pSave->setObjectName("Save");
    buttons->addStretch();
    buttons->addWidget(m_pRefresh);
    buttons->addWidget(m_pSave);
    top->addLayout(buttons);
    top->addWidget(m_pStatus);
    top->addStretch();
    connect(m_pRefresh, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(m_pSave, &QPushButton::clicked, this, [this] { Save(); });
    m_pAnswerTimer = new QTimer(this);
    m_pAnswerTimer->setSingleShot(true);
    connect(m_pAnswerTimer, &QTimer::timeout, this, [this] {
        // The wait is cleared, so a late answer with that code no longer matches in OnAnswer and
        // is dropped.
        if (m_nWaitCode) {
            m_nWaitCode = 0;
            SetStatus(DST_NO_ANSWER);
        }
    });
    // Nothing to edit until the device has given its parameters.
    for (QWidget* w : findChildren<QWidget*>())
        if (w != m_pStatus && w != caption && !qobject_cast<QLabel*>(w) && !qobject_cast<QGroupBox*>(w))
            w->setEnabled(false);
}

void CDeviceSetupScreen::SetStatus(DeviceSetupText id, const QString& arg)
{
    QString t = T(id);
    // Only these two texts take an argument: "%s" receives the refused name and "%d" the title
    // limit; other ids ignore `arg`.
    if (id == DST_REFUSED)
        t = t.replace("%s", arg);
    else if (id == DST_TITLE_TOO_LONG)
        t = t.replace("%d", arg);
    m_pStatus->setText(t);
}

QString CDeviceSetupScreen::StatusText() const { return m_pStatus->text(); }

void CDeviceSetupScreen::Connect(const std::string& address, int port, const std::string& user, const std::string& password)
{
    // A blocked screen never logs in.
    if (m_blocked != Blocked::None)
        return;
    m_pCtrl = std::make_unique<CDevLinkCtrl>();
    m_pSink = std::make_unique<Sink>();
    m_pSink->screen = this;
    m_pCtrl->Advise(m_pSink.get());
    m_strAddress = address;
    SetStatus(DST_CONNECTING);
    m_nSession = m_pCtrl->DevLinkLogin(address.c_str(), port, user.c_str(), password.c_str());
    // A session id of 0 or less is taken as a failed login start.
    if (m_nSession <= 0)
        SetStatus(DST_UNREACHABLE);
}

void CDeviceSetupScreen::Send(int code, const std::string& text)
{
    // Nothing is sent without a session or while not logged in.
    if (!m_pCtrl || !m_bOnline)
        return;
    // A failed write leaves no wait open, so the buttons keep their state.
    if (m_pCtrl->WriteAUXStringEx(m_nSession, kMsgType, code, 0, text.c_str()) != 0) {
        SetStatus(DST_UNREACHABLE);
        return;
    }
    m_nWaitCode = code;
    m_pAnswerTimer->start(kAnswerTimeoutMs);
    // Both buttons stay disabled until an answer, a timeout or a lost session.
    m_pRefresh->setEnabled(false);
    m_pSave->setEnabled(false);
}

void CDeviceSetupScreen::Refresh()
{
    // Keeps to one outstanding request.
    if (!m_bOnline || m_nWaitCode)
        return;
    SetStatus(DST_READING);
    Send(CMD_GET_DEVICE_CONFIG, std::string());
}

void CDeviceSetupScreen::Save()
{
    // Saving needs one successful read first, so the device never receives an untouched default
    // form.
    if (!m_bOnline || m_nWaitCode || !m_bHaveParams)
        return;
    DeviceConfigParams p = FormParams();
    // The title is refused here with its limit rather than cut.
    if (static_cast<int>(p.title.size()) > kDeviceTitleMaxBytes) {
        SetStatus(DST_TITLE_TOO_LONG, QString::number(kDeviceTitleMaxBytes));
        return;
    }
    SetStatus(DST_SAVING);
    Send(CMD_SET_DEVICE_CONFIG, DeviceConfigRequest(p));
}

DeviceConfigParams CDeviceSetupScreen::FormParams() const
{
    DeviceConfigParams p;
    p.mainResolution = m_pMainRes->currentText().toStdString();
    p.mainFrameRate = m_pMainFps->value();
    p.mainBitRate = m_pMainKbps->value();
    p.subResolution = m_pSubRes->currentText().toStdString();
    p.subFrameRate = m_pSubFps->value();
    p.subBitRate = m_pSubKbps->value();
    p.title = m_pTitle->text().toStdString();
    // The time zone comes from the item's minutes, not from its text.
    p.timeZone = m_pTimeZone->currentData().toInt();
    p.cmdPort = m_pCmdPort->value();
    p.videoPort = m_pVideoPort->value();
    p.webPort = m_pWebPort->value();
    return p;
}

void CDeviceSetupScreen::SetFormParams(const DeviceConfigParams& p)
{
    auto setRes = [](QComboBox* c, const std::string& r) {
        int i = c->findText(QString::fromStdString(r));
        if (i < 0) {
            // A resolution the list lacks is still shown as the device has it.
            c->addItem(QString::fromStdString(r));
            i = c->count() - 1;
        }
        c->setCurrentIndex(i);
    };
    setRes(m_pMainRes, p.mainResolution);
    // QSpinBox clamps to its range, so a device frame rate of 60 shows as 30 and would be saved as
    // 30.
    m_pMainFps->setValue(p.mainFrameRate);
    m_pMainKbps->setValue(p.mainBitRate);
    setRes(m_pSubRes, p.subResolution);
    m_pSubFps->setValue(p.subFrameRate);
    m_pSubKbps->setValue(p.subBitRate);
    m_pTitle->setText(QString::fromStdString(p.title));
    int tz = m_pTimeZone->findData(p.timeZone);
    // A device offset off the 15-minute grid, e.g. 500, gets its own entry "UTC+08:20".
    if (tz < 0) {
        m_pTimeZone->addItem(TimeZoneText(p.timeZone), p.timeZone);
        tz = m_pTimeZone->count() - 1;
    }
    m_pTimeZone->setCurrentIndex(tz);
    m_pCmdPort->setValue(p.cmdPort);
    m_pVideoPort->setValue(p.videoPort);
    m_pWebPort->setValue(p.webPort);
}

void CDeviceSetupScreen::OnStatus(int status)
{
    const bool was = m_bOnline;
    // Any status other than LOGIN_OK marks the screen offline, which turns Send, Refresh and Save
    // into no-ops.
    m_bOnline = status == DEVLINK_STATUS_LOGIN_OK;
    // Only the change to online reads the parameters; a repeated LOGIN_OK does nothing.
    if (m_bOnline && !was) {
        Refresh();
        return;
    }
    if (status == DEVLINK_STATUS_LOGIN_REFUSED || status == DEVLINK_STATUS_OFFLINE || status == DEVLINK_STATUS_UNREACHABLE) {
        m_nWaitCode = 0;
        m_pAnswerTimer->stop();
        SetStatus(status == DEVLINK_STATUS_LOGIN_REFUSED ? DST_LOGIN_REFUSED : DST_UNREACHABLE);
        for (QWidget* w : findChildren<QWidget*>())
            if (!qobject_cast<QLabel*>(w) && !qobject_cast<QGroupBox*>(w))
                w->setEnabled(false);
    }
}

void CDeviceSetupScreen::OnAnswer(int code, int result, const char* text)
{
    // Answers to anything but the awaited code are dropped, including those after a timeout, when
    // the code is 0.
    if (code != m_nWaitCode)
        return;
    m_nWaitCode = 0;
    m_pAnswerTimer->stop();
    // Every control is enabled again on a matching answer, whatever its result.
    for (QWidget* w : findChildren<QWidget*>())
        w->setEnabled(true);
    if (code == CMD_GET_DEVICE_CONFIG) {
        DeviceConfigParams p;
        // When result is nonzero the parse is skipped, so this default is the reason logged.
        const char* why = "refused by the device";
        if (result != 0 || !ParseDeviceConfig(text, p, &why)) {
            WriteLog(6, "CDeviceSetupScreen: unreadable parameters from %s (%s): %s", m_strAddress.c_str(), why,
                     LogExcerpt(text ? text : "").c_str());
            SetStatus(DST_BAD_ANSWER);
            // After a failed read the form keeps its earlier values, and Save stays usable only if
            // an earlier read succeeded.
            m_pSave->setEnabled(m_bHaveParams);
            return;
        }
        SetFormParams(p);
        m_bHaveParams = true;
        SetStatus(DST_READ);
        return;
    }
    if (result != 0) {
        // The device names the setting it refused (RESPONSE_PARAM Refused="..."); an answer
        // that names none is not shown as it stands.
        const std::string refused = ParseDeviceConfigRefusal(text);
        SetStatus(DST_REFUSED, QString::fromStdString(refused.empty() ? "?" : refused));
        return;
    }
    // The form is not read back after a save.
    SetStatus(DST_SAVED);
}
