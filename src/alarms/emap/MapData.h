// The e-map's data: the maps and the device points placed on them, and their two files in the
// folder MapData of the program folder, "MapInfo.dll" and "MapDevInfo.dll": records of fixed size
// back to back, no header, little-endian integers, texts in GB18030 ended by NUL in zeroed fields.
// In memory the texts are UTF-8.
#pragma once

#include <cstddef>
#include <functional>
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

// True when a map's picture path fits its field in the file (at most 1,023 bytes there).
bool MapPictureFits(const std::string& path);
constexpr size_t kMapPictureLimit = 1023;

// "<program folder>MapData/".
std::string MapDataFolder();
// Writes both files into the folder (made when missing) as one change: after a crash at any
// point the folder holds either both old files or both new ones, never a map file of one save
// beside a point file of another. False when the change could not be made; the old pair then
// stands (or, when only the last renames failed, the next load or save puts the new pair in place).
bool SaveMapFiles(const std::string& folder, const std::list<MapRecord>& maps, const std::list<MapDevicePoint>& points);
// Appends the records of both files of the folder; a missing file adds nothing. A save that a
// crash interrupted is finished first when it had committed, else dropped.
void LoadMapFiles(const std::string& folder, std::list<MapRecord>& maps, std::list<MapDevicePoint>& points);
// Finishes or drops a save that a crash interrupted (see SaveMapFiles); false when a committed
// save could not be put in place.
bool RecoverMapFiles(const std::string& folder);

// The steps of a save, in order. A test that stops a save after one of them (by throwing from
// the hook) leaves the folder as a crash there would.
enum class MapSaveStep { WroteNewMaps, WroteNewPoints, Committed, RenamedMaps, RenamedPoints, Done };
void SetMapSaveStepHook(std::function<void(MapSaveStep)> hook);
