/*
 * Holds the one shared alarm hook set, and logs each hook a caller finds empty.
 */
#include "alarms/AlarmHooks.h"

#include "app/Log.h"

AlarmHooks& GetAlarmHooks()
{
    static AlarmHooks hooks;
    return hooks;
}

bool AlarmHookWired(bool bWired, const char* szCaller, const char* szHook)
{
    if (!bWired)
        WriteLog(6, "%s: %s not wired", szCaller, szHook);
    return bWired;
}
