/*
 * Holds the single process-wide hook table the main window fills, and logs any hook found empty.
 */
#include "playback/PlaybackHooks.h"

#include "app/Log.h"

PlaybackHooks& GetPlaybackHooks()
{
    static PlaybackHooks hooks;
    return hooks;
}

bool PlaybackHookWired(bool bWired, const char* szCaller, const char* szHook)
{
    if (!bWired)
        WriteLog(6, "%s: %s not wired", szCaller, szHook);
    return bWired;
}
