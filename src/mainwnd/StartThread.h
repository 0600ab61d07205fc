// The watchdog starter: a short-lived worker that makes sure the watchdog "Watch" of this
// program folder watches the client, so that the start-up is not held up by a process start.
// It tells the window it was given when it has finished.
#pragma once

#include "app/Thread.h"
#include "platform/WinTypes.h"

class CStartThread : public CThread {
public:
    explicit CStartThread(HWND hNotifyWnd);
    ~CStartThread() override;

    uint32_t Run() override;

    HWND m_hNotifyWnd;
};
