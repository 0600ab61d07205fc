// WriteLog against the bare work it must do: the same line written, flushed and sent as a
// datagram by a plain loop. Prints lines/s of both and their ratio.
#include "app/Log.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Each timed run writes this many lines, so a rate is kLines divided by the loop's seconds.
constexpr int kLines = 50000;
constexpr int kRounds = 5;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Starts from an empty log file, so earlier rounds' output does not affect the run, and exits the
// whole program if OpenLog fails. Only the WriteLog loop is timed; CloseLog runs after the clock
// stops.
double RunWriteLog(const std::string& folder)
{
    std::string path = folder + "clientlog.txt";
    std::filesystem::remove(path);
    if (OpenLog(path.c_str()) != 0) {
        fprintf(stderr, "OpenLog failed\n");
        exit(1);
    }
    auto start = std::chrono::steady_clock::now();
    // The port cycles through 8000 to 8007 (i & 7), so the formatted arguments change from line to
    // line.
    for (int i = 0; i < kLines; ++i)
        WriteLog(6, "CDevTree::InitDevice device %s:%d online %d", "192.168.1.64", 8000 + (i & 7), i);
    double s = Seconds(start);
    CloseLog();
    return kLines / s;
}

// The baseline does the same three steps per line as the log: append, flush and a datagram to
// loopback port 3000.
double RunPlain(const std::string& folder)
{
    std::string path = folder + "plain.txt";
    std::filesystem::remove(path);
    FILE* f = fopen(path.c_str(), "a+");
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (!f || sock < 0) {
        fprintf(stderr, "plain set-up failed\n");
        exit(1);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3000);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The same length as WriteLog's lines, formatted once.
    char line[256];
    int len = snprintf(line, sizeof line, "[QV2]:Sun Dec 13 21:51:21  CDevTree::InitDevice device %s:%d online %d\n",
                       "192.168.1.64", 8000, 12345);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLines; ++i) {
        fwrite(line, 1, static_cast<size_t>(len), f);
        fflush(f);
        // The send's result is not checked, so the loop's speed does not depend on whether
        // anything receives the datagrams.
        sendto(sock, line, static_cast<size_t>(len), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    double s = Seconds(start);
    fclose(f);
    close(sock);
    return kLines / s;
}

} // namespace

int main()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvlogbench-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX of tmpl in place, so tmpl then holds the created folder's name.
    if (!mkdtemp(tmpl.data()))
        return 1;
    std::string folder = tmpl + "/";

    // Best of several alternating rounds, so both loops see the same machine state.
    double bestLog = 0, bestPlain = 0;
    for (int r = 0; r < kRounds; ++r) {
        double plain = RunPlain(folder);
        double log = RunWriteLog(folder);
        if (plain > bestPlain)
            bestPlain = plain;
        if (log > bestLog)
            bestLog = log;
    }
    std::filesystem::remove_all(folder);

    // Above 1 means WriteLog is slower; for example, 200000 plain and 160000 WriteLog lines/s give
    // 1.25x.
    double ratio = bestPlain / bestLog;
    printf("plain write+flush+sendto: %.0f lines/s\n", bestPlain);
    printf("WriteLog (file + UDP):    %.0f lines/s\n", bestLog);
    printf("WriteLog ratio %.2fx (target <= 1.5x)\n", ratio);
    return 0;
}
