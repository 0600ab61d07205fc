// File-reading fuzz targets hand each input to the reader as a real file: one temporary path per
// process, rewritten for every input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

inline std::string MakeFuzzFilePath(const char* tag)
{
    std::string tmpl = std::string("/tmp/qvfuzz-") + tag + "-XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd >= 0)
        close(fd);
    return tmpl;
}

inline bool WriteFuzzFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}
