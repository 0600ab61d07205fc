// Plays the client towards its watchdog. It registers with the watch of $QV_HOME (starting
// "Watch" from its own folder when none runs), appends "<pid> <first argument or ->" to
// $QV_HOME/starts.txt and waits. SIGUSR1 ends it the way $QV_TEST_END says: "close" (the default)
// tells the watch of a clean close and exits with 0; "exit0" exits with 0 without the notice;
// "display" ends as Qt does when the display connection broke (its warning, then exit code 1).
// With QV_TEST_DIE set it ends at once with exit code 1. Used by the watchdog tests.
#include "platform/AppFolder.h"
#include "watch/WatchLink.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

int main(int argc, char** argv)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    QCoreApplication app(argc, argv);

    const long pid = getpid();
    if (!WatchLink::Register(pid)) {
        std::string exe = GetModuleFilePath();
        int rc = WatchLink::StartWatch(exe.substr(0, exe.rfind('/') + 1) + "Watch", pid);
        if (rc != 0) {
            fprintf(stderr, "qv_watch_child: Watch did not start (%d)\n", rc);
            return 3;
        }
        // As the client does: the watch knows the pid; registering opens the report line.
        if (!WatchLink::Register(pid)) {
            fprintf(stderr, "qv_watch_child: Watch does not answer\n");
            return 3;
        }
    }
    if (FILE* f = fopen((GetAppFolder() + "starts.txt").c_str(), "a")) {
        fprintf(f, "%ld %s\n", pid, argc > 1 ? argv[1] : "-");
        fclose(f);
    }
    if (getenv("QV_TEST_DIE"))
        return 1;
    timespec limit{60, 0}; // never outlive a broken test, and never leave it to the watch
    if (sigtimedwait(&set, nullptr, &limit) == SIGUSR1) {
        const char* end = getenv("QV_TEST_END");
        if (end && strcmp(end, "exit0") == 0)
            return 0;
        if (end && strcmp(end, "display") == 0) {
            qWarning("The X11 connection broke (error 1). Did the X11 server die?");
            exit(1);
        }
        WatchLink::TellClose(pid);
        return 0;
    }
    WatchLink::TellEnd(pid);
    return 4;
}
