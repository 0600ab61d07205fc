// Feeds arbitrary bytes to the record player's file source as a file: it must refuse what it
// cannot play and read the rest through, with a seek, without reading past any buffer.
#include "components/replaypanel/RecordFileSource.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

static std::string g_path;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    char tmpl[] = "/tmp/qvfuzz-rec-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0)
        close(fd);
    g_path = tmpl;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* f = fopen(g_path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    CRecordFileSource src;
    if (src.Open(g_path) != RFS_OK)
        return 0;
    CRecordFileSource::Packet p;
    for (int i = 0; i < 64 && src.Read(p) == 1; ++i) {
    }
    src.SeekToSecond(1);
    src.Read(p);
    return 0;
}
