/*
 * Reads screen geometry from Qt. When no application object exists yet, it answers false or an
 * empty list.
 */
#include "platform/Screens.h"

#include <QGuiApplication>
#include <QScreen>

bool GetPrimaryScreenSize(int& width, int& height)
{
    if (!QGuiApplication::instance())
        return false;
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s)
        return false;
    width = s->geometry().width();
    height = s->geometry().height();
    return true;
}

std::vector<QRect> GetScreenRects()
{
    std::vector<QRect> rects;
    if (!QGuiApplication::instance())
        return rects;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        rects.push_back(primary->geometry());
    // The primary screen was already put first, so it is skipped here.
    for (QScreen* s : QGuiApplication::screens())
        if (s != primary)
            rects.push_back(s->geometry());
    return rects;
}
