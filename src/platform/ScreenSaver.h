// Keeps the desktop's screen saver from starting while operators watch video
// (org.freedesktop.ScreenSaver over the session bus; no bus, nothing to do).
#pragma once

// active false: inhibit the screen saver; true: allow it again. False when no service answered.
bool SetScreenSaverActive(bool active);
