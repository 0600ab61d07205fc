// The calls the record search page makes up into the main window, which sits above it. The main
// window fills the members while it exists; an empty member means "not wired": the page logs
// that and takes the fallback.
#pragma once

#include <functional>
#include <string>

struct PlaybackHooks {
    // The main window is minimised (before a picture opens in the desktop's viewer).
    std::function<void()> MinimizeMainWnd;
    // The main window's close has begun: the page moves no keyboard focus then.
    std::function<bool()> IsMainClosing;
    // The storage page's save path ("" means the program folder's "Picture").
    std::function<std::string()> GetSavePath;
};

PlaybackHooks& GetPlaybackHooks();

// Logs "<caller>: <hook> not wired" and returns false when the member is empty.
bool PlaybackHookWired(bool bWired, const char* szCaller, const char* szHook);
