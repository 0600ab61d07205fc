#include "platform/Process.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

static std::string ExeBaseName(pid_t pid)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
    char buf[4096];
    ssize_t n = readlink(link, buf, sizeof buf - 1);
    std::string path;
    if (n > 0) {
        path.assign(buf, static_cast<size_t>(n));
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
    } else {
        // Not ours to read (another user): fall back on the first word of the command line.
        std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        std::getline(f, path, '\0');
    }
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<ProcessEntry> ListProcesses()
{
    std::vector<ProcessEntry> list;
    DIR* d = opendir("/proc");
    if (!d)
        return list;
    while (dirent* e = readdir(d)) {
        if (!isdigit(static_cast<unsigned char>(e->d_name[0])))
            continue;
        pid_t pid = static_cast<pid_t>(atoi(e->d_name));
        std::string name = ExeBaseName(pid);
        if (!name.empty())
            list.push_back({pid, name});
    }
    closedir(d);
    return list;
}

bool TerminateProcessById(pid_t pid) { return kill(pid, SIGTERM) == 0; }

void TuneAllocatorForManyThreads()
{
    // The limit is read when the arenas first run short, so it is set before threads start. An
    // arena costs address space and is reused by the next thread when its thread ends.
    mallopt(M_ARENA_MAX, 1024);
    // Blocks of 128 KiB and more (pictures, decoder buffers) are always mapped on their own and
    // handed back when freed. By default the threshold rises to the largest such block freed, and
    // from then on they are cut from the arenas, where the pieces stay after every camera drop:
    // 16 cameras, one dropping every 20 s, grew 4 MB in 25 minutes and still grew; with the
    // threshold fixed, 25 MB less resident memory and flat after a quarter of an hour.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

void RestartWithAllocatorSettings(char** argv)
{
    static const char kMarker[] = "QV_ALLOCATOR_SET";
    static const char kTunable[] = "glibc.malloc.tcache_count=0";
    const char* have = getenv("GLIBC_TUNABLES");
    if (getenv(kMarker)) {
        // This is the restart: the setting is in effect; programs this one starts do not inherit it.
        unsetenv(kMarker);
        if (const char* prev = getenv("QV_ALLOCATOR_PREVIOUS_TUNABLES")) {
            std::string keep = prev;
            unsetenv("QV_ALLOCATOR_PREVIOUS_TUNABLES");
            if (keep.empty())
                unsetenv("GLIBC_TUNABLES");
            else
                setenv("GLIBC_TUNABLES", keep.c_str(), 1);
        }
        return;
    }
    if (have && std::strstr(have, "glibc.malloc.tcache_count="))
        return;   // set by whoever started the program: theirs holds
    const std::string previous = have ? have : "";
    const std::string tunables = previous.empty() ? kTunable : previous + ":" + kTunable;
    setenv("QV_ALLOCATOR_PREVIOUS_TUNABLES", previous.c_str(), 1);
    setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
    setenv(kMarker, "1", 1);
    // By the program's own path, not /proc/self/exe: the process keeps its name ("QV" in ps, in
    // the thread list) rather than taking the link's.
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        execv(self, argv);
    }
    // Not restarted: run on with the default allocator, and leave the environment as it was.
    unsetenv(kMarker);
    unsetenv("QV_ALLOCATOR_PREVIOUS_TUNABLES");
    if (previous.empty())
        unsetenv("GLIBC_TUNABLES");
    else
        setenv("GLIBC_TUNABLES", previous.c_str(), 1);
}

void RunAsMediaThread()
{
    // Batch needs no privilege at the default priority; the threads this one starts (a codec's
    // own threads) inherit it.
    sched_param none{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
}
