#include "platform/AppFolder.h"

#include <cstdlib>
#include <unistd.h>
#include <vector>

std::string GetModuleFilePath()
{
    // Grow the buffer until the path fits, so long paths come back whole.
    for (size_t size = 261; size < 65536; size *= 2) {
        std::vector<char> buf(size);
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buf.size())
            return std::string(buf.data(), n);
    }
    return {};
}

std::string GetAppFolder()
{
    const char* home = getenv("QV_HOME");
    std::string folder;
    if (home && *home) {
        folder = home;
    } else {
        std::string exe = GetModuleFilePath();
        size_t slash = exe.rfind('/');
        if (slash == std::string::npos)
            return {};
        folder = exe.substr(0, slash + 1);
    }
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

std::string GetModuleBaseName()
{
    std::string exe = GetModuleFilePath();
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? exe : exe.substr(slash + 1);
}
