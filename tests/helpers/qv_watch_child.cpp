// Plays the client towards its watchdog. It registers with the watch of $QV_HOME (starting
// "Watch" from its own folder when none runs), appends "<pid> <first argument or ->" to
// $QV_HOME/starts.txt and waits. SIGUSR1: it tells the watch of a clean close and ends. With
// QV_TEST_DIE set it ends at once without a clean close. Used by the watchdog tests.
#include "platform/AppFolder.h"
#include "watch/WatchLink.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
    }
    if (FILE* f = fopen((GetAppFolder() + "starts.txt").c_str(), "a")) {
        fprintf(f, "%ld %s\n", pid, argc > 1 ? argv[1] : "-");
        fclose(f);
    }
    if (getenv("QV_TEST_DIE"))
        return 0;
    timespec limit{60, 0}; // never outlive a broken test, and never leave it to the watch
    if (sigtimedwait(&set, nullptr, &limit) == SIGUSR1) {
        WatchLink::TellClose(pid);
        return 0;
    }
    WatchLink::TellEnd(pid);
    return 4;
}
