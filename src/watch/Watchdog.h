// The watchdog of the client: watches one client process by its pid and starts the client again
// with "autologin" when that process ends without telling of a clean close first. Requests
// arrive on the program folder's local socket (see WatchLink.h).
#pragma once

#include <QLocalServer>
#include <QSocketNotifier>
#include <QTimer>
#include <deque>
#include <memory>
#include <string>
#include <sys/types.h>

class CWatchdog {
public:
    CWatchdog();
    ~CWatchdog();

    // Takes the watch of this program folder and watches `pid`. 0 when this watchdog now
    // watches; 1 when another watchdog of the folder was running and took the pid instead (this
    // one has nothing to do); 3 when the socket cannot be served; 4 when `pid` cannot be watched.
    int Start(pid_t pid);

private:
    bool Watch(pid_t pid);
    void StopWatching();
    void OnNewConnection();
    void OnRequest(class QLocalSocket* socket);
    void OnProcessEnded();
    void Restart();

    QLocalServer m_server;
    pid_t m_pid = 0;
    std::string m_strExe;   // what the watched process runs
    std::string m_strCwd;   // and where
    int m_pidfd = -1;
    std::unique_ptr<QSocketNotifier> m_pNotifier;
    QTimer m_pollTimer;     // where a pid cannot be opened as a file descriptor
    bool m_bEnding = false;
    std::deque<qint64> m_restartTimes;
};
