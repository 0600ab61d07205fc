/*
 * Holds the one table of main-window hooks and wraps the members most used, so callers get a
 * fallback instead of calling an empty std::function. PtzCurAddr then gives 0 and PtzSend -1,
 * while PtzNotice does nothing. These three log the missing hook through PtzHookWired. PtzDllInst
 * and PtzProtocolDataFn return null without logging.
 */
#include "ptz/PtzHooks.h"

#include "app/Log.h"

PtzHooks& GetPtzHooks()
{
    // A function-local static: one table for the whole program, built on the first call.
    static PtzHooks hooks;
    return hooks;
}

bool PtzHookWired(bool bWired, const char* szCaller, const char* szHook)
{
    if (!bWired)
        WriteLog(6, "%s: %s not wired", szCaller, szHook);
    return bWired;
}

void* PtzDllInst()
{
    const PtzHooks& h = GetPtzHooks();
    return h.GetPtzDllInst ? h.GetPtzDllInst() : nullptr;
}

PtzGetProtocolDataFn PtzProtocolDataFn()
{
    const PtzHooks& h = GetPtzHooks();
    return h.GetPtzProtocolData ? h.GetPtzProtocolData() : nullptr;
}

int PtzCurAddr()
{
    const PtzHooks& h = GetPtzHooks();
    return PtzHookWired(bool(h.GetCurPtzAddr), "PTZ", "GetCurPtzAddr") ? h.GetCurPtzAddr() : 0;
}

int PtzSend(const char* szText)
{
    const PtzHooks& h = GetPtzHooks();
    return PtzHookWired(bool(h.SendPtzCmd), "PTZ", "SendPtzCmd") ? h.SendPtzCmd(szText) : -1;
}

void PtzNotice(const QString& text)
{
    const PtzHooks& h = GetPtzHooks();
    if (PtzHookWired(bool(h.ShowMainMsg), "PTZ", "ShowMainMsg"))
        h.ShowMainMsg(text);
}
