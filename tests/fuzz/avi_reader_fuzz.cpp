// Feeds arbitrary bytes to the record file reader as a file and reads it through: frames in order,
// then seeks by second and to the next key frame.
#include "relay/AviFileReader.h"

#include "FuzzFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

static std::string g_path;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_path = MakeFuzzFilePath("avi");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!WriteFuzzFile(g_path, data, size))
        return 0;

    CAviFileReader reader;
    if (reader.Open(g_path.c_str()) != 1)
        return 0;
    unsigned char kind = 0;
    VideoParamRecord video{};
    AudioParamRecord audio{};
    reader.GetMediaInfo(&kind, &video, &audio);
    reader.GetDuration();
    static std::vector<unsigned char> buf(CAviFileReader::kMaxFrameSize + 16);
    for (int i = 0; i < 64; ++i) {
        int isVideo = 0, isKey = 0;
        if (reader.ReadFrame(buf.data(), &isVideo, &isKey) < 0)
            break;
    }
    reader.SeekToSecond(1);
    reader.SeekNextKey();
    int isVideo = 0, isKey = 0;
    reader.ReadFrame(buf.data(), &isVideo, &isKey);
    reader.Close();
    return 0;
}
