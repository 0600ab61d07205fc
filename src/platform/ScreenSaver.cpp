/*
 * Inhibits the desktop screen saver over the session bus and lifts the inhibit again. The cookie
 * the service returns is kept in g_inhibitCookie, where zero means no inhibit is held, so repeated
 * calls in the same direction do nothing.
 */
#include "platform/ScreenSaver.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

static unsigned g_inhibitCookie = 0;

bool SetScreenSaverActive(bool active)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusInterface iface("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                         "org.freedesktop.ScreenSaver", bus);
    if (!iface.isValid())
        return false;
    if (!active) {
        if (g_inhibitCookie)
            return true;
        QDBusReply<unsigned> r = iface.call("Inhibit", "QV", "video surveillance");
        if (!r.isValid())
            return false;
        g_inhibitCookie = r.value();
        return true;
    }
    if (!g_inhibitCookie)
        return true;
    // The reply is not checked; the cookie is dropped either way.
    iface.call("UnInhibit", g_inhibitCookie);
    g_inhibitCookie = 0;
    return true;
}
