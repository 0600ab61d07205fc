/*
 * Logs at level 6 that the named call's subsystem is not available.
 */
#include "mainwnd/NotAvailable.h"

#include "app/Log.h"

void LogNotAvailable(const char* what)
{
    WriteLog(6, "%s: not available, its subsystem is not part of this program yet", what);
}
