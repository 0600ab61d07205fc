#include "app/Log.h"

#include "app/Globals.h"
#include "platform/AppFolder.h"
#include "platform/FileIo.h"
#include "platform/Text.h"

#include <arpa/inet.h>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <shared_mutex>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

int g_nLogMask = 255;
unsigned char g_bLogOpen = 0;
FILE* g_pLogFile = nullptr;
int g_nLogSize = 0;
char g_szLogFolder[1024] = "";
int g_sockLog = -1;
std::mutex g_mtxLog;

static const char kLogFileName[] = "clientlog.txt";

std::string LogFolderForTitle(const char* title)
{
    return GetAppFolder() + (title ? title : "") + "-Log/";
}

int OpenLog(const char* path)
{
    std::lock_guard<std::mutex> lock(g_mtxLog);
    if (g_bLogOpen)
        return -1;
    if (!path)
        return -2;
    // A stream left from an open whose size could not be read is not kept twice.
    if (g_pLogFile) {
        fclose(g_pLogFile);
        g_pLogFile = nullptr;
    }
    FILE* f = fopen(path, "a+e");
    if (!f)
        return -2;
    g_pLogFile = f;
    if (fseek(f, 0, SEEK_END) != 0)
        return -4;
    long pos = ftell(f);
    if (pos < 0)
        return -4;
    // A file already past the counter's range is rotated by the next line (with room left for
    // that line's length, so the count never overflows).
    constexpr long kMaxCount = INT_MAX - 8192;
    g_nLogSize = static_cast<int>(pos > kMaxCount ? kMaxCount : pos);
    g_bLogOpen = 1;
    const char* slash = strrchr(path, '/');
    if (slash) {
        size_t n = static_cast<size_t>(slash - path) + 1;
        if (n >= sizeof g_szLogFolder)
            n = sizeof g_szLogFolder - 1;
        memcpy(g_szLogFolder, path, n);
        g_szLogFolder[n] = '\0';
    } else {
        CopyText(g_szLogFolder, GetAppFolder());
    }
    return 0;
}

int CloseLog()
{
    std::lock_guard<std::mutex> lock(g_mtxLog);
    // A log whose new file could not be opened at rotation has no stream but still counts as
    // open; closing it must clear the flag, or the log could never be opened again.
    bool wasOpen = g_bLogOpen && g_pLogFile;
    g_bLogOpen = 0;
    if (!wasOpen)
        return -3;
    fclose(g_pLogFile);
    g_pLogFile = nullptr;
    return 0;
}

// Called with g_mtxLog held and the old stream closed.
void RotateLog()
{
    time_t now = time(nullptr);
    struct tm lt{};
    localtime_r(&now, &lt);
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%02d-%02d-%02d-%02d-%02d-%02d", lt.tm_year - 100, lt.tm_mon + 1, lt.tm_mday,
             lt.tm_hour, lt.tm_min, lt.tm_sec);
    char newName[256];
    snprintf(newName, sizeof newName, "%s-%s%s", "clientlog", stamp, ".txt");
    std::string folder = g_szLogFolder;
    // Never replace an earlier rotated file: a second rotation in the same second keeps growing
    // the current file instead.
    RenameNoReplace(folder + kLogFileName, folder + newName);
    g_pLogFile = fopen((folder + kLogFileName).c_str(), "ae");
}

// The time text of the current second, made once a second per thread: making it takes the C
// library's time-zone lock.
static const char* LogTimeText()
{
    thread_local time_t s_last = -1;
    thread_local char s_asc[32] = "";
    time_t now = time(nullptr);
    if (now != s_last) {
        struct tm lt{};
        if (!localtime_r(&now, &lt) || !asctime_r(&lt, s_asc))
            s_asc[0] = '\0';
        s_last = now;
    }
    return s_asc;
}

static void WriteLogLine(const char* line, int len)
{
    std::lock_guard<std::mutex> lock(g_mtxLog);
    if (g_pLogFile && g_bLogOpen) {
        fwrite(line, 1, static_cast<size_t>(len), g_pLogFile);
        g_nLogSize += len;
        fflush(g_pLogFile);
        if (g_nLogSize >= kLogRotateSize) {
            fprintf(g_pLogFile, "================= LOGIN USER : %s=================\n", g_szLoginUser);
            fclose(g_pLogFile);
            g_pLogFile = nullptr;
            RotateLog();
            g_nLogSize = 0;
        }
    }
}

// The copy for a log viewer goes out outside the file's lock; the socket is only replaced under
// this lock's exclusive side.
static std::shared_mutex s_mtxLogSock;

static bool SendLogLine(int fd, const char* line, int len)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3000);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sendto(fd, line, static_cast<size_t>(len), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) == len;
}

static void SendLogCopy(const char* line, int len)
{
    int failed = -1;
    {
        std::shared_lock<std::shared_mutex> lock(s_mtxLogSock);
        if (g_sockLog != -1) {
            if (SendLogLine(g_sockLog, line, len))
                return;
            failed = g_sockLog;
        }
    }
    std::unique_lock<std::shared_mutex> lock(s_mtxLogSock);
    if (failed == -1) {
        if (g_sockLog == -1)
            g_sockLog = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (g_sockLog != -1 && !SendLogLine(g_sockLog, line, len))
            failed = g_sockLog;
    }
    // A socket that failed is closed (once, whoever saw it fail first) and made again by the
    // next line.
    if (failed != -1 && g_sockLog == failed) {
        shutdown(g_sockLog, SHUT_RDWR);
        close(g_sockLog);
        g_sockLog = -1;
    }
}

void WriteLog(int level, const char* format, ...)
{
    if ((level & g_nLogMask) == 0)
        return;
    // The line is made before the lock: hundreds of threads log, and a thread that waits for a
    // processor while it holds the lock holds up every other (the user-interface thread too).
    char message[5120];
    va_list ap;
    va_start(ap, format);
    message[0] = '\0';
    int mlen = format ? vsnprintf(message, sizeof message, format, ap) : 0;
    va_end(ap);
    if (mlen < 0)
        message[0] = '\0';

    char line[5120];
    int len = snprintf(line, sizeof line, "[QV2]:%.19s  %s\n", LogTimeText(), message);
    if (len < 0)
        return;
    if (static_cast<size_t>(len) >= sizeof line) {
        // Cut on a character boundary and keep the line end, so the next line still starts on
        // a line of its own.
        size_t keep = Utf8FitLength(std::string_view(line, sizeof line - 1), sizeof line - 2);
        line[keep] = '\n';
        line[keep + 1] = '\0';
        len = static_cast<int>(keep + 1);
    }

    WriteLogLine(line, len);
    SendLogCopy(line, len);
}
