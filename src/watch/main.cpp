// Watch: the client's watchdog. Started hidden by the client with the client's pid; returns at
// once with 0 when the watch runs (in a process of its own), so the starter learns the result.
#include "watch/Watchdog.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    long pid = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "--pid") == 0)
            pid = strtol(argv[i + 1], nullptr, 10);
    if (pid <= 0) {
        fprintf(stderr, "usage: Watch --pid <pid of the client>\n"
                        "Watches the client and starts it again with \"autologin\" when it ends without\n"
                        "a clean close. The client normally starts it.\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);

    // The watch runs in a child of its own session; this process waits until it listens.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return 3;
    pid_t child = fork();
    if (child < 0)
        return 3;
    if (child > 0) {
        close(ready[1]);
        char result = 3;
        ssize_t n;
        do {
            n = read(ready[0], &result, 1);
        } while (n < 0 && errno == EINTR);
        _exit(n == 1 ? result : 3);
    }
    close(ready[0]);
    setsid();

    QCoreApplication app(argc, argv);
    CWatchdog watchdog;
    int rc = watchdog.Start(static_cast<pid_t>(pid));
    char result = static_cast<char>(rc == 1 ? 0 : rc);
    ssize_t written = write(ready[1], &result, 1);
    close(ready[1]);
    if (rc != 0 || written != 1)
        return rc == 1 ? 0 : rc;
    return app.exec();
}
