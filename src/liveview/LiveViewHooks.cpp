/*
 * Keeps the one hook table, built on first use, and logs each hook found unwired.
 */
#include "liveview/LiveViewHooks.h"

#include "app/Log.h"

LiveViewHooks& GetLiveViewHooks()
{
    static LiveViewHooks hooks;
    return hooks;
}

bool LiveViewHookWired(bool bWired, const char* szCaller, const char* szHook)
{
    if (!bWired)
        WriteLog(6, "%s: %s not wired", szCaller, szHook);
    return bWired;
}
