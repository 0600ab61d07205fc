// Feeds arbitrary bytes to the readers of the alarm pages' own files: an alarm log day file (as
// the search reads it) and the e-map's two record files. The first byte picks the file; the rest
// is its content. What is read back must also write and read again unchanged.
#include "FuzzFile.h"
#include "alarms/AlarmLogFiles.h"
#include "alarms/emap/MapData.h"
#include "platform/FileIo.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

static std::string g_dayFile, g_mapFolder;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dayFile = MakeFuzzFilePath("alarmlog");
    char tmpl[] = "/tmp/qvfuzz-map-XXXXXX";
    g_mapFolder = std::string(mkdtemp(tmpl)) + "/";
    g_bSyncFileWrites = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t pick = data[0] % 3;
    ++data;
    --size;
    if (pick == 0) {
        if (!WriteFuzzFile(g_dayFile, data, size))
            return 0;
        std::vector<AlarmLogTexts> lines;
        ReadAlarmLogFile(g_dayFile, lines);
        return 0;
    }
    const std::string name = pick == 1 ? "MapInfo.dll" : "MapDevInfo.dll";
    std::filesystem::remove(g_mapFolder + "MapInfo.dll");
    std::filesystem::remove(g_mapFolder + "MapDevInfo.dll");
    if (!WriteFuzzFile(g_mapFolder + name, data, size))
        return 0;
    std::list<MapRecord> maps;
    std::list<MapDevicePoint> points;
    LoadMapFiles(g_mapFolder, maps, points);
    // Every record read writes back to a file that reads back the same.
    for (MapDevicePoint& p : points)
        p.nAlarm = 0;
    if (!SaveMapFiles(g_mapFolder, maps, points))
        return 0;
    std::list<MapRecord> maps2;
    std::list<MapDevicePoint> points2;
    LoadMapFiles(g_mapFolder, maps2, points2);
    if (maps2.size() != maps.size() || points2.size() != points.size())
        abort();
    auto a = maps.begin();
    for (auto b = maps2.begin(); b != maps2.end(); ++a, ++b)
        if (a->szName != b->szName || a->szPicture != b->szPicture || a->szParent != b->szParent || a->nKind != b->nKind ||
            a->x != b->x || a->y != b->y)
            abort();
    auto p = points.begin();
    for (auto q = points2.begin(); q != points2.end(); ++p, ++q)
        if (p->szMap != q->szMap || p->szDevice != q->szDevice || p->x != q->x || p->y != q->y)
            abort();
    return 0;
}
