// The e-map's data: the maps and the device points placed on them, and their two files in the
// folder MapData of the program folder, "MapInfo.dll" and "MapDevInfo.dll": records of fixed size
// back to back, no header, little-endian integers, texts in GB18030 ended by NUL in zeroed fields.
// In memory the texts are UTF-8.
#pragma once

#include <cstddef>
#include <list>
#include <string>

// One map (a "MapInfo.dll" record of 3,084 bytes).
struct MapRecord {
    int nKind = 0;           // 0 a top-level map, 1 a sub-map
    std::string szName;      // unique over all maps
    std::string szPicture;   // full path of the map's JPEG picture, used where it lies
    std::string szParent;    // a sub-map's parent map; empty for a top-level map
    int x = 0;               // a sub-map's link point on its parent (view client coordinates)
    int y = 0;
};

// One device placed on a map (a "MapDevInfo.dll" record of 1,292 bytes).
struct MapDevicePoint {
    std::string szMap;       // the map the point stands on
    std::string szDevice;    // the device's DevName
    int nAlarm = 0;          // 1 while the point shows the alarm icon (never saved as 1)
    int x = 0;               // view client coordinates
    int y = 0;
};

constexpr size_t kMapRecordSize = 3084;
constexpr size_t kMapPointSize = 1292;

// The file bytes of the lists (points always with alarm 0).
std::string EncodeMapRecords(const std::list<MapRecord>& maps);
std::string EncodeMapPoints(const std::list<MapDevicePoint>& points);
// Appends the whole records of file bytes to a list; trailing bytes that make no whole record
// are ignored.
void DecodeMapRecords(const std::string& bytes, std::list<MapRecord>& maps);
void DecodeMapPoints(const std::string& bytes, std::list<MapDevicePoint>& points);

// "<program folder>MapData/".
std::string MapDataFolder();
// Writes both files atomically into the folder (made when missing); false when either failed.
bool SaveMapFiles(const std::string& folder, const std::list<MapRecord>& maps, const std::list<MapDevicePoint>& points);
// Appends the records of both files of the folder; a missing file adds nothing.
void LoadMapFiles(const std::string& folder, std::list<MapRecord>& maps, std::list<MapDevicePoint>& points);
