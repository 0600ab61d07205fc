#include "watch/Watchdog.h"

#include "watch/WatchLink.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocalSocket>
#include <QProcess>
#include <cstdio>
#include <fstream>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

// A client that keeps dying at start would otherwise be started again forever.
static constexpr int kMaxRestarts = 5;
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
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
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
    QLocalServer::removeServer(name); // left behind by an ended watchdog
    if (!m_server.listen(name)) {
        fprintf(stderr, "Watch: cannot listen on %s: %s\n", name.toUtf8().constData(),
                m_server.errorString().toUtf8().constData());
        return 3;
    }
    return Watch(pid) ? 0 : 4;
}

bool CWatchdog::Watch(pid_t pid)
{
    if (pid == m_pid && m_pid > 0)
        return true;
    std::string exe = ReadLinkText("/proc/" + std::to_string(pid) + "/exe");
    if (exe.empty() || !ProcessAlive(pid)) {
        fprintf(stderr, "Watch: process %d cannot be watched\n", static_cast<int>(pid));
        return false;
    }
    StopWatching();
    m_pid = pid;
    m_strExe = exe;
    m_strCwd = ReadLinkText("/proc/" + std::to_string(pid) + "/cwd");
    m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (m_pidfd >= 0) {
        m_pNotifier = std::make_unique<QSocketNotifier>(m_pidfd, QSocketNotifier::Read);
        QObject::connect(m_pNotifier.get(), &QSocketNotifier::activated, [this]() { OnProcessEnded(); });
    } else {
        m_pollTimer.start();
    }
    fprintf(stderr, "Watch: watching %s (pid %d)\n", m_strExe.c_str(), static_cast<int>(pid));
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
        QObject::connect(s, &QLocalSocket::readyRead, s, [this, s]() { OnRequest(s); });
        QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    }
}

void CWatchdog::OnRequest(QLocalSocket* s)
{
    if (!s->canReadLine()) {
        if (s->bytesAvailable() > 256)
            s->abort(); // not one of ours
        return;
    }
    QList<QByteArray> words = s->readLine(256).trimmed().split(' ');
    bool ok = words.size() == 2;
    pid_t pid = ok ? static_cast<pid_t>(words[1].toLong(&ok)) : 0;
    ok = ok && pid > 0;
    const QByteArray verb = words.value(0);
    if (m_bEnding) {
        ok = false; // the watch is over
    } else if (ok && verb == "watch") {
        ok = Watch(pid);
    } else if (ok && (verb == "close" || verb == "end")) {
        fprintf(stderr, "Watch: %s from pid %d, the watch ends\n",
                verb == "close" ? "clean close" : "end of the watch", static_cast<int>(pid));
        StopWatching();
        m_bEnding = true;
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

void CWatchdog::OnProcessEnded()
{
    if (m_pid <= 0 || m_bEnding)
        return;
    fprintf(stderr, "Watch: pid %d ended without a clean close\n", static_cast<int>(m_pid));
    StopWatching();
    QTimer::singleShot(kRestartDelayMs, [this]() { Restart(); });
}

void CWatchdog::Restart()
{
    if (m_bEnding)
        return;
    qint64 now = QDateTime::currentMSecsSinceEpoch();
    while (!m_restartTimes.empty() && now - m_restartTimes.front() > kRestartWindowMs)
        m_restartTimes.pop_front();
    if (static_cast<int>(m_restartTimes.size()) >= kMaxRestarts) {
        fprintf(stderr, "Watch: %d starts within %lld s, giving up\n", kMaxRestarts,
                static_cast<long long>(kRestartWindowMs / 1000));
        QCoreApplication::exit(5);
        return;
    }
    m_restartTimes.push_back(now);
    qint64 newPid = 0;
    bool started = QProcess::startDetached(QString::fromStdString(m_strExe), {QStringLiteral("autologin")},
                                           QString::fromStdString(m_strCwd), &newPid);
    if (!started || newPid <= 0 || !Watch(static_cast<pid_t>(newPid))) {
        fprintf(stderr, "Watch: cannot start %s again\n", m_strExe.c_str());
        QCoreApplication::exit(6);
        return;
    }
    fprintf(stderr, "Watch: started %s autologin (pid %lld)\n", m_strExe.c_str(), static_cast<long long>(newPid));
}
