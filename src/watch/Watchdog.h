// The watchdog of the client: watches one client process by its pid and starts the client again
// with "autologin" when that process ends without telling of a clean close first. Requests
// arrive on the program folder's local socket (see WatchLink.h).
#pragma once

#include "watch/SessionDisplay.h"

#include <QLocalServer>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <deque>
#include <memory>
#include <string>
#include <sys/types.h>

class QLocalSocket;

class CWatchdog {
public:
    CWatchdog();
    ~CWatchdog();

    // Takes the watch of this program folder and watches `pid`. 0 when this watchdog now
    // watches; 1 when another watchdog of the folder was running and took the pid instead (this
    // one has nothing to do); 3 when the socket cannot be served; 4 when `pid` cannot be watched.
    int Start(pid_t pid);

private:
    bool Watch(pid_t pid, bool ownChild = false);
    void StopWatching();
    void OnNewConnection();
    void OnReadable(QLocalSocket* socket);
    void OnLine(QLocalSocket* socket, const QByteArray& line);
    void OnProcessEnded();
    void Restart(pid_t endedPid);
    void EndWatch(const char* why);

    QLocalServer m_server;
    pid_t m_pid = 0;
    bool m_bOwnChild = false;  // started by this watchdog: its exit status can be waited for
    std::string m_strExe;      // what the watched process runs
    std::string m_strCwd;      // and where
    int m_pidfd = -1;
    std::unique_ptr<QSocketNotifier> m_pNotifier;
    QTimer m_pollTimer;        // where a pid cannot be opened as a file descriptor
    bool m_bEnding = false;
    std::deque<qint64> m_restartTimes;
    // What the watched process reported on its own line (see WatchLink.h).
    QPointer<QLocalSocket> m_pReportLine;
    int m_nExitCode = -1;      // -1 while unknown
    bool m_bDisplayLost = false;
    CSessionDisplay m_display; // the displays it draws on
};
