// Where tests and benchmarks find the helper programs built with them (qv_rtsp_peer, devsim,
// Watch, ...): beside their own executable first, then in $QV_TEST_BIN_DIR, then in the working
// folder. So a benchmark runs from any folder without settings.
#pragma once

#include <cstdlib>
#include <string>
#include <unistd.h>

inline std::string HelperProgram(const std::string& name)
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string folder(self, static_cast<size_t>(n));
        folder.resize(folder.rfind('/') + 1);
        if (access((folder + name).c_str(), X_OK) == 0)
            return folder + name;
    }
    if (const char* dir = std::getenv("QV_TEST_BIN_DIR"); dir && *dir) {
        std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "./" + name;
}
