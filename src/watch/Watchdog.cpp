/*
 * Keeps one client process under watch and starts it again when it ends without a clean close.
 * Start either hands the pid to a watchdog already listening for this program folder or listens
 * itself. Watch records the executable, working folder and displays, then waits for the end
 * through a pidfd, or by polling /proc when pidfd_open fails. OnProcessEnded decides whether to
 * end the watch or to call Restart after a delay, and Restart limits how often it starts the
 * client.
 */
#include "watch/Watchdog.h"

#include "watch/WatchLink.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocalSocket>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// A client that keeps dying at start would otherwise be started again forever.
static constexpr int kMaxRestarts = 5;
// Example: starts at 0, 10, 20, 30 and 40 s make a sixth at 45 s give up; at 61 s the start at 0
// has left the window and the new start goes ahead.
static constexpr qint64 kRestartWindowMs = 60000;
// Time for the ended process's files and sockets to be released before the new start.
static constexpr int kRestartDelayMs = 1000;

static std::string ReadLinkText(const std::string& link)
{
    char buf[4096];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    std::string path(buf, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    // The kernel appends " (deleted)" when the executable file was replaced or removed; the plain
    // path is what a restart runs.
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

// True while the process exists and is not a zombie.
static bool ProcessAlive(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(f, stat))
        return false;
    // The state follows the last ')', since the command name in parentheses may itself hold ')' or
    // spaces.
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The process at the other end of a local connection (0 when unknown).
static pid_t PeerPid(QLocalSocket* s)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED gives the pid of the connecting process; it is compared with the pid a watch
    // request names.
    if (getsockopt(static_cast<int>(s->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return 0;
    return cred.pid;
}

// Starts the client again in a session of its own, as this watchdog's child, so its exit status
// can be waited for. 0 on failure.
static pid_t SpawnClient(const std::string& exe, const std::string& cwd)
{
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("autologin"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A new session, so the restarted client is not tied to the watchdog's session; only standard
    // input is redirected, and output goes where the watchdog's goes.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    int err = posix_spawn(&child, exe.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return err == 0 ? child : 0;
}

CWatchdog::CWatchdog()
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    m_pollTimer.setInterval(250);
    QObject::connect(&m_pollTimer, &QTimer::timeout, [this]() {
        if (m_pid > 0 && !ProcessAlive(m_pid))
            OnProcessEnded();
    });
    QObject::connect(&m_server, &QLocalServer::newConnection, [this]() { OnNewConnection(); });
}

CWatchdog::~CWatchdog() { StopWatching(); }

int CWatchdog::Start(pid_t pid)
{
    // One watchdog per program folder: a running one takes the pid.
    if (WatchLink::Register(pid))
        return 1;
    QString name = QString::fromStdString(WatchLink::ServerName());
    // Removes a socket file left by an ended watchdog, which would otherwise make listen fail.
    QLocalServer::removeServer(name); // left behind by an ended watchdog
    if (!m_server.listen(name)) {
        fprintf(stderr, "Watch: cannot listen on %s: %s\n", name.toUtf8().constData(),
                m_server.errorString().toUtf8().constData());
        return 3;
    }
    // Results: 1 when another watchdog took the pid, 3 when the socket cannot listen, 4 when the
    // pid cannot be watched, 0 when watching.
    return Watch(pid) ? 0 : 4;
}

bool CWatchdog::Watch(pid_t pid, bool ownChild)
{
    // A repeated request for the current pid keeps its state, including a report line and exit
    // code already received.
    if (pid == m_pid && m_pid > 0)
        return true;
    std::string exe = ReadLinkText("/proc/" + std::to_string(pid) + "/exe");
    // Checked before StopWatching, so a failed request leaves the current watch running.
    if (exe.empty() || !ProcessAlive(pid)) {
        fprintf(stderr, "Watch: process %d cannot be watched\n", static_cast<int>(pid));
        return false;
    }
    StopWatching();
    m_pid = pid;
    m_bOwnChild = ownChild;
    m_strExe = exe;
    m_strCwd = ReadLinkText("/proc/" + std::to_string(pid) + "/cwd");
    m_pReportLine = nullptr;
    m_nExitCode = -1;
    m_bDisplayLost = false;
    m_display.Capture(pid);
    m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (m_pidfd >= 0) {
        m_pNotifier = std::make_unique<QSocketNotifier>(m_pidfd, QSocketNotifier::Read);
        QObject::connect(m_pNotifier.get(), &QSocketNotifier::activated, [this]() { OnProcessEnded(); });
    } else {
        m_pollTimer.start();
    }
    std::string display = m_display.Describe();
    fprintf(stderr, "Watch: watching %s (pid %d%s%s)\n", m_strExe.c_str(), static_cast<int>(pid),
            display.empty() ? "" : ", ", display.c_str());
    return true;
}

void CWatchdog::StopWatching()
{
    m_pollTimer.stop();
    m_pNotifier.reset();
    if (m_pidfd >= 0)
        close(m_pidfd);
    m_pidfd = -1;
    m_pid = 0;
}

void CWatchdog::OnNewConnection()
{
    while (QLocalSocket* s = m_server.nextPendingConnection()) {
        // Connected with the socket as context, so the handler goes with the socket when
        // deleteLater runs after it disconnects.
        QObject::connect(s, &QLocalSocket::readyRead, s, [this, s]() { OnReadable(s); });
        QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    }
}

void CWatchdog::OnReadable(QLocalSocket* s)
{
    while (s->canReadLine())
        OnLine(s, s->readLine(256).trimmed());
    // More than 256 bytes without a line end are not a request line, and the connection is
    // dropped.
    if (s->bytesAvailable() > 256)
        s->abort(); // not one of ours
}

void CWatchdog::OnLine(QLocalSocket* s, const QByteArray& line)
{
    // The watched process's own line: how it ends.
    if (s == m_pReportLine) {
        if (line.startsWith("exit ")) {
            bool ok = false;
            int code = line.mid(5).toInt(&ok);
            if (ok)
                m_nExitCode = code;
            return;
        }
        if (line == "display lost") {
            m_bDisplayLost = true;
            return;
        }
    }
    QList<QByteArray> words = line.split(' ');
    // A request is exactly a verb and a positive pid; anything else is answered with error.
    bool ok = words.size() == 2;
    pid_t pid = ok ? static_cast<pid_t>(words[1].toLong(&ok)) : 0;
    ok = ok && pid > 0;
    const QByteArray verb = words.value(0);
    if (m_bEnding) {
        ok = false; // the watch is over
    } else if (ok && verb == "watch") {
        ok = Watch(pid);
        // A process that registers itself keeps the connection as its report line.
        if (ok && PeerPid(s) == pid)
            m_pReportLine = s;
    } else if (ok && (verb == "close" || verb == "end")) {
        fprintf(stderr, "Watch: %s from pid %d, the watch ends\n",
                verb == "close" ? "clean close" : "end of the watch", static_cast<int>(pid));
        StopWatching();
        m_bEnding = true;
        // The watchdog quits when the requester hangs up after reading ok, or after 2 s at the
        // latest.
        QObject::connect(s, &QLocalSocket::disconnected, QCoreApplication::instance(), &QCoreApplication::quit);
        QTimer::singleShot(2000, QCoreApplication::instance(), &QCoreApplication::quit);
    } else {
        ok = false;
    }
    s->write(ok ? "ok\n" : "error\n");
    s->flush();
    if (m_bEnding)
        s->disconnectFromServer();
}

void CWatchdog::EndWatch(const char* why)
{
    fprintf(stderr, "Watch: %s, the watch ends\n", why);
    m_bEnding = true;
    // Quit is queued, so the current handler finishes first; m_bEnding stops a pending Restart.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
}

void CWatchdog::OnProcessEnded()
{
    // StopWatching below sets m_pid to 0, so a second notice for the same end is ignored.
    if (m_pid <= 0 || m_bEnding)
        return;
    const pid_t pid = m_pid;
    std::string how = "exit status unknown";
    if (m_bOwnChild) {
        int status = 0;
        // WNOHANG, since the end is already known; this also reaps the child.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            if (WIFEXITED(status))
                m_nExitCode = WEXITSTATUS(status);
            else if (WIFSIGNALED(status))
                how = "signal " + std::to_string(WTERMSIG(status));
        }
    } else if (QPointer<QLocalSocket> line = m_pReportLine) {
        // The process closed its files before it ended, so its last words are already queued.
        while (line && line->state() == QLocalSocket::ConnectedState && line->waitForReadyRead(500))
            OnReadable(line);
        if (line)
            OnReadable(line);
    }
    if (m_nExitCode >= 0)
        how = "exit code " + std::to_string(m_nExitCode);
    StopWatching();
    char why[256];
    // Exit code 0 ends the watch, and so does a lost display; anything else restarts after
    // kRestartDelayMs.
    if (m_nExitCode == 0) {
        // The close notice was lost, but the process closed as it should.
        snprintf(why, sizeof why, "pid %d ended with exit code 0 without a close notice: taken as a clean close",
                 static_cast<int>(pid));
        EndWatch(why);
        return;
    }
    if (m_bDisplayLost) {
        snprintf(why, sizeof why,
                 "pid %d ended because its display connection broke (the session ended): not started again",
                 static_cast<int>(pid));
        EndWatch(why);
        return;
    }
    fprintf(stderr, "Watch: pid %d ended without a clean close (%s)\n", static_cast<int>(pid), how.c_str());
    QTimer::singleShot(kRestartDelayMs, [this, pid]() { Restart(pid); });
}

void CWatchdog::Restart(pid_t endedPid)
{
    if (m_bEnding)
        return;
    // When the displays of the ended process no longer answer, the session is over and the client
    // is not started.
    if (m_display.Gone()) {
        std::string why = "the display of pid " + std::to_string(endedPid) + " (" + m_display.Describe() +
                          ") no longer answers (the session ended): not started again";
        EndWatch(why.c_str());
        return;
    }
    qint64 now = QDateTime::currentMSecsSinceEpoch();
    while (!m_restartTimes.empty() && now - m_restartTimes.front() > kRestartWindowMs)
        m_restartTimes.pop_front();
    // Ends the event loop with code 5: too many starts within the window.
    if (static_cast<int>(m_restartTimes.size()) >= kMaxRestarts) {
        fprintf(stderr, "Watch: %d starts within %lld s, giving up\n", kMaxRestarts,
                static_cast<long long>(kRestartWindowMs / 1000));
        QCoreApplication::exit(5);
        return;
    }
    m_restartTimes.push_back(now);
    pid_t newPid = SpawnClient(m_strExe, m_strCwd);
    // The new process is the watchdog's own child, so waitpid can read its status; code 6 when it
    // cannot be started or watched.
    if (newPid <= 0 || !Watch(newPid, true)) {
        fprintf(stderr, "Watch: cannot start %s again\n", m_strExe.c_str());
        QCoreApplication::exit(6);
        return;
    }
    fprintf(stderr, "Watch: started %s autologin (pid %lld)\n", m_strExe.c_str(), static_cast<long long>(newPid));
}
