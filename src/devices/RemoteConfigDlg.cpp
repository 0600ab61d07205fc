/*
 * Hosts the devices' own configuration screens in two places: the configuration page
 * (CDlgRemoteConfig) and a top-level pop-up (CRemoteConfigModel). Each host keeps at most one
 * screen open. A non-NVR screen is an int handle from CFG_QV_Init, placed over the host's client
 * area in global coordinates and released with CFG_QV_UnInit. A DevType 4 screen is opened through
 * RS_ShowConfigByQv and hidden with RS_HideConfigByQv. Showing a device first closes the screen
 * that is already open, and hiding, cancelling or destroying the host releases it. The free
 * functions choose the screen's language, address and port, and install the login lookup that the
 * RS component calls back.
 */
#include "devices/RemoteConfigDlg.h"

#include "app/AppHelpers.h"
#include "app/DevInfoRecord.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "components/devicesetup/DeviceSetup.h"
#include "platform/StringTable.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <mutex>

namespace {

// Background colour shared by the page's fill and the pop-up's palette.
const QColor kBack(230, 229, 227);

// The device screen is placed in absolute screen coordinates, so the widget's client origin is
// mapped to global coordinates and kept with the widget's size.
QRect ClientRectOnScreen(QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

// Passes left, top, right and bottom as left plus width and top plus height. For example,
// QRect(100, 50, 800, 600) becomes 100, 50, 900, 650, one pixel more than QRect::right() and
// bottom() would give.
void ShowAt(int h, const QRect& r) { CFG_QV_ShowModelessDlg(h, r.left(), r.top(), r.left() + r.width(), r.top() + r.height()); }

} // namespace

const char* RemoteConfigLanguageText(int nLanguage)
{
    // Only ids 0, 2 and 3 have their own text; 1 and every other id fall back to "en".
    switch (nLanguage) {
    case 0: return "zh-cn";
    case 2: return "zh-tw";
    case 3: return "rs";
    default: return "en";
    }
}

// Keeps 0 and 2 and maps every other id to 1, so id 3 (the "rs" text above) also gets 1.
int RemoteConfigNvrLanguageCode(int nLanguage) { return nLanguage == 0 ? 0 : nLanguage == 2 ? 2 : 1; }

void RemoteConfigPageAddress(const DevInfoRecord& dev, QString& address, int& port)
{
    // A cloud device is addressed by its domain name, cut to its first 505 characters, with port
    // 0; any other record uses IPAddr and PtzPort.
    if (dev.nPltDev == 1) {
        address = QString("p2p://%1").arg(QString::fromUtf8(dev.DevDomainName).left(505));
        port = 0;
    } else {
        address = QString::fromUtf8(dev.IPAddr);
        port = dev.PtzPort;
    }
}

void InstallRemoteConfigLoginLookup()
{
    // The RS component calls this lambda. It holds g_csGlobalLists while it walks g_lstDevInfo, so
    // the fields are copied into `out` before the lock is released. Only a record that is online
    // with lDevLinkId above 0 matches, and its address and user must be equal byte for byte. The
    // first match wins, and false means no such login.
    RS_SetLoginLookup([](const std::string& address, const std::string& user, DeviceSetupLogin& out) {
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        for (const DevInfoRecord& r : g_lstDevInfo)
            if (r.Online == 1 && r.lDevLinkId > 0 && address == r.IPAddr && user == r.LoginName) {
                out = {r.IPAddr, r.PtzPort, r.LoginName, r.LoginPsw};
                return true;
            }
        return false;
    });
}

// ---- the page ----

CDlgRemoteConfig::CDlgRemoteConfig(QWidget* pParent) : CDialog(pParent)
{
    // Qt::Widget makes the page a child inside its parent instead of a separate window.
    setWindowFlags(Qt::Widget);
    // paintEvent fills the whole rectangle itself, so Qt does not need to erase the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CDlgRemoteConfig::~CDlgRemoteConfig() { HideRemoteConfig(); }

BOOL CDlgRemoteConfig::OnInitDialog()
{
    CDialog::OnInitDialog();
    RS_LoadLanguage(RemoteConfigNvrLanguageCode(StringTable::Language()));
    return 1;
}

void CDlgRemoteConfig::keyPressEvent(QKeyEvent* e)
{
    // Enter and Esc never close the page.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape)
        return;
    CDialog::keyPressEvent(e);
}

void CDlgRemoteConfig::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kBack);
    // The hint is loaded once, on the first paint, and then reused.
    static const QString hint = LoadStringW(1095);
    QRect r(0, 20, width() * 2 / 3, height() - 20);
    p.drawText(r, Qt::AlignHCenter | Qt::AlignTop, hint);
}

void CDlgRemoteConfig::ShowRemoteConfig(const DevInfoRecord* pDev)
{
    if (!pDev)
        return;
    // Messages are dropped silently while m_fnShowMsg is unset.
    auto msg = [this](unsigned id) {
        if (m_fnShowMsg)
            m_fnShowMsg(LoadStringW(id));
    };
    // This check comes before HideRemoteConfig, so choosing an offline device leaves the screen
    // that is already open in place.
    if (pDev->Online == 0) {
        msg(821);
        return;
    }
    // One screen at a time: the one open is closed first.
    HideRemoteConfig();
    // The checks below run after the hide, so a device refused here leaves the page with no screen
    // open.
    if (pDev->DevType == 0 || (pDev->DevType == 4 && pDev->KmdNvr == 0)) {
        msg(1408);
        return;
    }
    if (pDev->OnvifDev == 1) {
        msg(1506);
        return;
    }
    // A DevType 4 record reaching this point has KmdNvr non-zero. Its screen belongs to the RS
    // component, and only m_bNvrCfgShown records that it is open here.
    if (pDev->DevType == 4) {
        RS_ShowConfigByQv(pDev->LoginName, pDev->IPAddr, 40001, this);
        m_bNvrCfgShown = 1;
        return;
    }
    QString address;
    int port = 0;
    RemoteConfigPageAddress(*pDev, address, port);
    // On the page, -1 in m_hCfgDlg means no handle.
    m_hCfgDlg = CFG_QV_Init(address.toUtf8().constData(), port, pDev->LoginName, pDev->LoginPsw,
                            RemoteConfigLanguageText(StringTable::Language()), this);
    ShowAt(m_hCfgDlg, ClientRectOnScreen(this));
}

void CDlgRemoteConfig::HideRemoteConfig()
{
    // Both kinds are checked, and each is reset, so a second call does nothing.
    if (m_bNvrCfgShown) {
        RS_HideConfigByQv();
        m_bNvrCfgShown = 0;
    }
    if (m_hCfgDlg != -1) {
        // The zero rectangle hides the screen before its handle is released.
        CFG_QV_ShowModelessDlg(m_hCfgDlg, 0, 0, 0, 0);
        CFG_QV_UnInit(m_hCfgDlg);
        m_hCfgDlg = -1;
    }
}

// ---- the pop-up ----

CRemoteConfigModel::CRemoteConfigModel(QWidget* pParent, QWidget* pSizeFrom) : CDialog(pParent), m_pSizeFrom(pSizeFrom)
{
    // A top-level window that stays on top and has only a title and a close button.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kBack);
    setPalette(pal);
    setAutoFillBackground(true);
}

CRemoteConfigModel::~CRemoteConfigModel() { DestroyRemoteConfig(); }

BOOL CRemoteConfigModel::OnInitDialog()
{
    CDialog::OnInitDialog();
    setWindowTitle(LoadStringW(553));
    // Uses the page's size only once the page has a positive width; before that it uses 800x600.
    // It is then centred on the owner: an owner centred at (960, 540) with size 800x600 gives a
    // position of (560, 240).
    const QSize size = m_pSizeFrom && m_pSizeFrom->width() > 0 ? m_pSizeFrom->size() : QSize(800, 600);
    resize(size);
    if (QWidget* owner = parentWidget()) {
        const QPoint c = owner->mapToGlobal(owner->rect().center());
        move(c.x() - size.width() / 2, c.y() - size.height() / 2);
    }
    // The window is created hidden.
    hide();
    return 1;
}

void CRemoteConfigModel::ShowRemoteConfig(const DevInfoRecord& dev)
{
    m_pDevInfo = &dev;
    m_nDevType = dev.DevType;
    // Hides any NVR screen, wherever it is hosted, before opening the next one. For this window a
    // handle of 0 or below counts as none; the member starts at 0 and is reset to -1.
    RS_HideConfigByQv();
    if (m_hCfgDlg > 0) {
        CFG_QV_ShowModelessDlg(m_hCfgDlg, 0, 0, 0, 0);
        CFG_QV_UnInit(m_hCfgDlg);
        m_hCfgDlg = -1;
    }
    const QRect r = ClientRectOnScreen(this);
    if (dev.DevType == 4) {
        RS_ShowConfigByQv(dev.LoginName, dev.IPAddr, 40001, this);
        return;
    }
    // Unlike the page, this path always uses IPAddr and PtzPort, with no p2p address.
    m_hCfgDlg = CFG_QV_Init(dev.IPAddr, dev.PtzPort, dev.LoginName, dev.LoginPsw, RemoteConfigLanguageText(StringTable::Language()), this);
    ShowAt(m_hCfgDlg, r);
}

void CRemoteConfigModel::OnCancel()
{
    // The last shown record's type decides which kind is closed. Before any show, m_nDevType is
    // -1, so only the handle check applies.
    if (m_nDevType == 4) {
        RS_HideConfigByQv();
    } else if (m_hCfgDlg > 0) {
        CFG_QV_ShowModelessDlg(m_hCfgDlg, 0, 0, 0, 0);
        CFG_QV_UnInit(m_hCfgDlg);
        m_hCfgDlg = -1;
    }
    hide();
}

void CRemoteConfigModel::DestroyRemoteConfig()
{
    if (m_hCfgDlg > 0) {
        CFG_QV_ShowModelessDlg(m_hCfgDlg, 0, 0, 0, 0);
        CFG_QV_UnInit(m_hCfgDlg);
        m_hCfgDlg = -1;
    }
    // The NVR screen is released only when this window hosts it.
    QWidget* nvr = RS_CurrentScreen();
    if (nvr && nvr->parentWidget() == this)
        RS_HideConfigByQv();
}
