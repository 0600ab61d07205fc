// What a stream object needs of the video window that owns a render surface: to make it forget
// its channel when the picture moves elsewhere, and to know its kind. The video window
// implements it; the stream object finds it among the surface's parents.
#pragma once

class QWidget;

class IVideoSurfaceOwner {
public:
    virtual ~IVideoSurfaceOwner() = default;
    virtual int ForgetWatch() = 0;
    virtual bool IsAlarmWnd() const = 0;
    virtual bool IsMapWnd() const = 0;
};

// The nearest parent of the surface (the surface itself excluded) that is a video window; null
// when none is.
IVideoSurfaceOwner* SurfaceOwnerOf(QWidget* pSurface);
