/*
 * Walks up a render surface's parent widgets and returns the first one that implements the
 * video-window owner interface.
 */
#include "liveview/VideoSurfaceOwner.h"

#include <QWidget>

IVideoSurfaceOwner* SurfaceOwnerOf(QWidget* pSurface)
{
    // A null surface skips the loop, so the result is null as well.
    for (QWidget* w = pSurface ? pSurface->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* o = dynamic_cast<IVideoSurfaceOwner*>(w))
            return o;
    return nullptr;
}
