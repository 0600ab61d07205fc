#include "mainwnd/StartThread.h"

#include "app/Log.h"
#include "mainwnd/MainWndIds.h"
#include "platform/AppFolder.h"
#include "platform/Wnd.h"
#include "watch/WatchLink.h"

#include <cstring>
#include <unistd.h>

CStartThread::CStartThread(HWND hNotifyWnd) : m_hNotifyWnd(hNotifyWnd) {}

CStartThread::~CStartThread() = default;

uint32_t CStartThread::Run()
{
    // A watchdog of this program folder that is already running (it started this client again)
    // only learns the new pid; none is started twice.
    if (WatchLink::Register(getpid())) {
        WriteLog(6, "watch is running.");
    } else {
        std::string path = GetModuleFilePath();
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            path.resize(slash + 1);
            path += "Watch";
            WriteLog(6, "start watch: %s.", path.c_str());
            int err = WatchLink::StartWatch(path, getpid());
            if (err == 0) {
                WriteLog(6, "start watch success.");
                // The watch now knows the pid; registering opens this process's report line, on
                // which the watch learns how the client ends.
                if (!WatchLink::Register(getpid()))
                    WriteLog(3, "CStartThread: the watch does not answer on %s", WatchLink::ServerName().c_str());
            } else
                WriteLog(6, "start watch failed, error=%d. ", err);
        }
    }
    ::PostMessage(m_hNotifyWnd, WM_START_THREAD_DONE, 0, 0);
    return 1;
}
