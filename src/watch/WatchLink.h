// How the client and its watchdog "Watch" talk. One watchdog per program folder listens on a
// local socket named after that folder; a client connects, sends one line and reads "ok":
//   "watch <pid>"  watch this process and start it again with "autologin" when it dies without
//                  a clean close;
//   "close <pid>"  the process closes cleanly: the watch ends;
//   "end <pid>"    the watch is no longer wanted (start-up login cancelled): the watch ends.
// A process that registers itself keeps that connection open for its whole life as its report
// line: when it ends it writes "exit <code>" there, and "display lost" when its display
// connection broke, so the watch learns how it ended without being its parent.
// Header-only, so that the client, the watchdog and small test programs share it. Every call
// blocks for at most its time-out and may run on any thread.
#pragma once

#include "platform/AppFolder.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QLocalSocket>
#include <QtGlobal>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace WatchLink {

// The watchdog's socket name for the current program folder.
inline std::string ServerName()
{
    QByteArray key = QByteArray::fromStdString(GetAppFolder() + "|Watch");
    return "qv-Watch-" + QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16).toStdString();
}

// Sends one request on `s`; true when the watchdog answered "ok".
inline bool Request(QLocalSocket& s, const char* verb, long pid, int timeoutMs)
{
    s.connectToServer(QString::fromStdString(ServerName()));
    if (!s.waitForConnected(timeoutMs))
        return false;
    s.write(QByteArray(verb) + ' ' + QByteArray::number(static_cast<qlonglong>(pid)) + '\n');
    if (!s.waitForBytesWritten(timeoutMs))
        return false;
    QByteArray reply;
    while (!reply.contains('\n')) {
        if (!s.waitForReadyRead(timeoutMs))
            break;
        reply += s.readAll();
    }
    return reply.startsWith("ok");
}

// Sends one request; true when the watchdog answered "ok".
inline bool Send(const char* verb, long pid, int timeoutMs = 2000)
{
    QLocalSocket s;
    return Request(s, verb, pid, timeoutMs);
}

// This process's report line to its watch (-1: none) and the process it belongs to (a forked
// child that calls exit() before exec must not report).
inline std::atomic<int> g_reportFd{-1};
inline std::atomic<long> g_reportPid{0};

inline void WriteReport(const char* line)
{
    int fd = g_reportFd.load();
    if (fd < 0 || g_reportPid.load() != static_cast<long>(getpid()))
        return;
    size_t len = strlen(line);
    while (len > 0) {
        ssize_t n = send(fd, line, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        line += n;
        len -= static_cast<size_t>(n);
    }
}

inline void ReportExit(int status, void*)
{
    char line[32];
    snprintf(line, sizeof line, "exit %d\n", status);
    WriteReport(line);
}

inline QtMessageHandler g_previousMessageHandler = nullptr;

// Qt ends the process right after these warnings when the connection to the display broke
// (the X server or the compositor went away): the watch is told before that.
inline void WatchDisplayMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        if (text.startsWith(QLatin1String("The X11 connection broke")) ||
            text.startsWith(QLatin1String("The Wayland connection broke")) ||
            text.startsWith(QLatin1String("The Wayland connection experienced a fatal error")))
            WriteReport("display lost\n");
    }
    if (g_previousMessageHandler)
        g_previousMessageHandler(type, context, text);
}

// Asks the watch of this program folder to watch `pid`; true when it answered "ok". When `pid`
// is this process, the connection stays open as its report line.
inline bool Register(long pid)
{
    if (pid != static_cast<long>(getpid()))
        return Send("watch", pid);
    QLocalSocket s;
    if (!Request(s, "watch", pid, 2000))
        return false;
    int fd = fcntl(static_cast<int>(s.socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) {
        g_reportPid = pid;
        int old = g_reportFd.exchange(fd);
        if (old >= 0)
            close(old);
        static std::once_flag hooks;
        std::call_once(hooks, [] {
            on_exit(ReportExit, nullptr);
            g_previousMessageHandler = qInstallMessageHandler(WatchDisplayMessages);
        });
    }
    return true;
}

// True while this process has a report line to its watch (it registered itself).
inline bool HasReportLine() { return g_reportFd.load() >= 0; }

inline bool TellClose(long pid) { return Send("close", pid); }
inline bool TellEnd(long pid) { return Send("end", pid); }

// Starts the watchdog program without a window to watch `pid`. The program returns once its
// watch is listening (or failed), so its exit status is the answer: 0 when the watchdog runs;
// otherwise the system error of the start (2: no such file) or the program's exit status.
inline int StartWatch(const std::string& path, long pid)
{
    std::string pidText = std::to_string(pid);
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--pid"), pidText.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int err = posix_spawn(&child, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0)
        return err;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return errno;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return EINTR;
}

} // namespace WatchLink
