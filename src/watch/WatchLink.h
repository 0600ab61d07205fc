// How the client and its watchdog "Watch" talk. One watchdog per program folder listens on a
// local socket named after that folder; a client connects, sends one line and reads "ok":
//   "watch <pid>"  watch this process and start it again with "autologin" when it dies without
//                  a clean close;
//   "close <pid>"  the process closes cleanly: the watch ends;
//   "end <pid>"    the watch is no longer wanted (start-up login cancelled): the watch ends.
// Header-only, so that the client, the watchdog and small test programs share it. Every call
// blocks for at most its time-out and may run on any thread.
#pragma once

#include "platform/AppFolder.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QLocalSocket>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <string>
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

// Sends one request; true when the watchdog answered "ok".
inline bool Send(const char* verb, long pid, int timeoutMs = 2000)
{
    QLocalSocket s;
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

inline bool Register(long pid) { return Send("watch", pid); }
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
