// Feeds arbitrary bytes to the record player's file source as a file: it must refuse what it
// cannot play and read the rest through, with a seek, without reading past any buffer.
#include "components/replaypanel/RecordFileSource.h"

#include "FuzzFile.h"

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

static std::string g_path;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    g_path = MakeFuzzFilePath("rec");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!WriteFuzzFile(g_path, data, size))
        return 0;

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
