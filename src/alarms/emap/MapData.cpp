#include "alarms/emap/MapData.h"

#include "alarms/AlarmLogFiles.h"
#include "app/Log.h"
#include "platform/AppFolder.h"
#include "platform/FileIo.h"
#include "platform/Text.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kTextField = 1024;
constexpr size_t kDeviceField = 256;

void PutInt(std::string& out, size_t at, int v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

int GetInt(const char* p)
{
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return static_cast<int>(u);
}

// A UTF-8 text into a zeroed field of `size` bytes as GB18030, cut on a character boundary so
// that at least one NUL ends it.
void PutText(std::string& out, size_t at, size_t size, const std::string& utf8)
{
    std::string text = utf8.substr(0, Utf8FitLength(utf8, utf8.size()));
    std::string gb;
    for (;;) {
        if (!Utf8ToGb18030(text, gb))
            gb = text; // bytes that are no UTF-8 go as they are
        if (gb.size() < size || text.empty())
            break;
        // Too long for the field: drop the last character and convert again.
        text.resize(Utf8FitLength(text, text.size() - 1));
    }
    if (gb.size() >= size)
        gb.resize(size - 1);
    std::memcpy(&out[at], gb.data(), gb.size());
}

// A field's text up to its first NUL (the last byte counts as one), as UTF-8. A field cut inside
// a character keeps the characters before the cut.
std::string GetText(const char* p, size_t size)
{
    std::string gb(p, strnlen(p, size - 1));
    std::string utf8;
    while (!gb.empty()) {
        if (Gb18030ToUtf8(gb, utf8))
            return utf8;
        gb.pop_back();
    }
    return {};
}

} // namespace

std::string EncodeMapRecords(const std::list<MapRecord>& maps)
{
    std::string out;
    out.reserve(maps.size() * kMapRecordSize);
    for (const MapRecord& m : maps) {
        std::string rec(kMapRecordSize, '\0');
        PutInt(rec, 0, m.nKind);
        PutText(rec, 4, kTextField, m.szName);
        PutText(rec, 1028, kTextField, m.szPicture);
        PutText(rec, 2052, kTextField, m.szParent);
        PutInt(rec, 3076, m.x);
        PutInt(rec, 3080, m.y);
        out += rec;
    }
    return out;
}

std::string EncodeMapPoints(const std::list<MapDevicePoint>& points)
{
    std::string out;
    out.reserve(points.size() * kMapPointSize);
    for (const MapDevicePoint& p : points) {
        std::string rec(kMapPointSize, '\0');
        PutText(rec, 0, kTextField, p.szMap);
        PutText(rec, 1024, kDeviceField, p.szDevice);
        PutInt(rec, 1280, 0);
        PutInt(rec, 1284, p.x);
        PutInt(rec, 1288, p.y);
        out += rec;
    }
    return out;
}

void DecodeMapRecords(const std::string& bytes, std::list<MapRecord>& maps)
{
    for (size_t at = 0; at + kMapRecordSize <= bytes.size(); at += kMapRecordSize) {
        const char* r = bytes.data() + at;
        MapRecord m;
        m.nKind = GetInt(r);
        m.szName = GetText(r + 4, kTextField);
        m.szPicture = GetText(r + 1028, kTextField);
        m.szParent = GetText(r + 2052, kTextField);
        m.x = GetInt(r + 3076);
        m.y = GetInt(r + 3080);
        maps.push_back(std::move(m));
    }
}

void DecodeMapPoints(const std::string& bytes, std::list<MapDevicePoint>& points)
{
    for (size_t at = 0; at + kMapPointSize <= bytes.size(); at += kMapPointSize) {
        const char* r = bytes.data() + at;
        MapDevicePoint p;
        p.szMap = GetText(r, kTextField);
        p.szDevice = GetText(r + 1024, kDeviceField);
        p.nAlarm = GetInt(r + 1280);
        p.x = GetInt(r + 1284);
        p.y = GetInt(r + 1288);
        points.push_back(std::move(p));
    }
}

std::string MapDataFolder() { return GetAppFolder() + "MapData/"; }

bool SaveMapFiles(const std::string& folder, const std::list<MapRecord>& maps, const std::list<MapDevicePoint>& points)
{
    // A fresh program folder has no MapData yet: it is made, so that maps survive a restart.
    MakeDirs(folder.c_str());
    const bool a = WriteFileAtomic(folder + "MapInfo.dll", EncodeMapRecords(maps));
    const bool b = WriteFileAtomic(folder + "MapDevInfo.dll", EncodeMapPoints(points));
    if (!a || !b)
        WriteLog(3, "CMapDlg::SaveMapData: cannot write the map files in %s", folder.c_str());
    return a && b;
}

void LoadMapFiles(const std::string& folder, std::list<MapRecord>& maps, std::list<MapDevicePoint>& points)
{
    std::string bytes;
    if (ReadFileBytes(folder + "MapInfo.dll", bytes))
        DecodeMapRecords(bytes, maps);
    if (ReadFileBytes(folder + "MapDevInfo.dll", bytes))
        DecodeMapPoints(bytes, points);
}
