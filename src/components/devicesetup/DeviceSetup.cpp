/*
 * Keeps the program-wide state of the configuration screens in one function-local static. That
 * state holds the login lookup, the NVR screen language, the single NVR screen and a handle map of
 * device screens. The QPointers become null when a widget is deleted elsewhere, so every entry
 * point checks them before use. Device screen handles count up from 1 and are never reused.
 */
#include "components/devicesetup/DeviceSetup.h"

#include "components/devicesetup/DeviceSetupScreen.h"

#include <QEvent>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <cstring>
#include <map>

namespace {

struct State {
    DeviceSetupLoginLookup lookup;
    int rsLanguage = 0;               // DeviceSetupTexts language of the NVR screen
    QPointer<CDeviceSetupScreen> rs;
    int nextHandle = 1;
    std::map<int, QPointer<CDeviceSetupScreen>> screens;
};

State& S()
{
    static State s;
    return s;
}

// Keeps the NVR screen over the whole of its host as the host is resized.
class HostFollower : public QObject {
public:
    // Parented to the screen, so the filter is deleted together with the screen.
    explicit HostFollower(QWidget* screen) : QObject(screen), m_screen(screen) {}
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Resize && o == m_screen->parentWidget())
            m_screen->setGeometry(m_screen->parentWidget()->rect());
        // Returns false so the host still gets every event, the resize included.
        return false;
    }

private:
    QWidget* m_screen;
};

} // namespace

void RS_SetLoginLookup(DeviceSetupLoginLookup lookup) { S().lookup = std::move(lookup); }

void RS_LoadLanguage(int nLanguageCode)
{
    // The NVR screen knows Simplified Chinese (0), English (1) and Traditional Chinese (2).
    S().rsLanguage = nLanguageCode == 0 ? 1 : nLanguageCode == 2 ? 2 : 0;
}

void RS_ShowConfigByQv(const char* szUser, const char* szAddress, int nPort, QWidget* pHost)
{
    (void)nPort;
    // Any earlier NVR screen is removed first, so at most one exists.
    RS_HideConfigByQv();
    if (!pHost)
        return;
    DeviceSetupLogin login;
    // Null user or address reach the lookup as ""; without a lookup the screen is built blocked as
    // not logged in and never connects.
    const bool loggedIn = S().lookup && S().lookup(szAddress ? szAddress : "", szUser ? szUser : "", login);
    auto* screen = new CDeviceSetupScreen(pHost, true, S().rsLanguage,
                                          loggedIn ? CDeviceSetupScreen::Blocked::None : CDeviceSetupScreen::Blocked::NotLoggedIn);
    screen->setGeometry(pHost->rect());
    pHost->installEventFilter(new HostFollower(screen));
    screen->show();
    screen->raise();
    S().rs = screen;
    if (loggedIn)
        screen->Connect(login.address, login.port, login.user, login.password);
}

void RS_HideConfigByQv()
{
    // The QPointer is null when the widget is already gone, and only a live one is deleted.
    if (S().rs)
        delete S().rs.data();
    S().rs = nullptr;
}

QWidget* RS_CurrentScreen() { return S().rs.data(); }

int CFG_QV_Init(const char* szAddress, int nPort, const char* szUser, const char* szPassword, const char* szLanguage,
                QWidget* pHost)
{
    if (!pHost || !szAddress)
        return -1;
    const bool p2p = std::strncmp(szAddress, "p2p://", 6) == 0;
    auto* screen = new CDeviceSetupScreen(pHost, false, DeviceSetupLanguageOf(szLanguage),
                                          p2p ? CDeviceSetupScreen::Blocked::P2p : CDeviceSetupScreen::Blocked::None);
    // Stays hidden until CFG_QV_ShowModelessDlg gives it a rectangle.
    screen->hide();
    // The first handle is 1 and the next 2, and a released handle is never handed out again.
    const int h = S().nextHandle++;
    S().screens[h] = screen;
    if (!p2p)
        screen->Connect(szAddress, nPort, szUser ? szUser : "", szPassword ? szPassword : "");
    return h;
}

void CFG_QV_ShowModelessDlg(int hDlg, int nLeft, int nTop, int nRight, int nBottom)
{
    auto it = S().screens.find(hDlg);
    if (it == S().screens.end() || !it->second)
        return;
    CDeviceSetupScreen* screen = it->second;
    if (nLeft == 0 && nTop == 0 && nRight == 0 && nBottom == 0) {
        screen->hide();
        return;
    }
    // Screen coordinates into the host's.
    QWidget* host = screen->parentWidget();
    const QPoint tl = host->mapFromGlobal(QPoint(nLeft, nTop));
    // For example, (100, 50, 740, 530) gives a 640×480 screen whose corner is the global point
    // (100, 50) mapped into the host.
    screen->setGeometry(QRect(tl, QSize(nRight - nLeft, nBottom - nTop)));
    screen->show();
    screen->raise();
}

void CFG_QV_UnInit(int hDlg)
{
    auto it = S().screens.find(hDlg);
    if (it == S().screens.end())
        return;
    if (it->second)
        delete it->second.data();
    // The entry is erased even when its widget was already deleted.
    S().screens.erase(it);
}

QWidget* CFG_QV_ScreenOf(int hDlg)
{
    auto it = S().screens.find(hDlg);
    return it == S().screens.end() ? nullptr : it->second.data();
}
