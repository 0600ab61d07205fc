#include "alarms/emap/MapData.h"

#include "alarms/AlarmLogFiles.h"
#include "app/Log.h"
#include "platform/AppFolder.h"
#include "platform/FileIo.h"
#include "platform/Text.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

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

bool MapPictureFits(const std::string& path) { return FitsFileField(path, kTextField); }

std::string MapDataFolder() { return GetAppFolder() + "MapData/"; }

namespace {

const char* const kMapFiles[2] = {"MapInfo.dll", "MapDevInfo.dll"};
// A new file waits beside the old one under this suffix until the save commits.
constexpr char kNewSuffix[] = ".new";
// Present from the moment both new files are whole until both stand in place of the old ones.
constexpr char kCommitMark[] = "MapData.commit";

std::function<void(MapSaveStep)>& StepHook()
{
    static std::function<void(MapSaveStep)> hook;
    return hook;
}

void Step(MapSaveStep step)
{
    if (StepHook())
        StepHook()(step);
}

// Makes the renames and removals in the folder durable before the next step relies on them.
void SyncFolder(const std::string& folder)
{
    if (!g_bSyncFileWrites)
        return;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

void RemoveNewFiles(const std::string& folder)
{
    for (const char* name : kMapFiles)
        unlink((folder + name + kNewSuffix).c_str());
}

// Temporaries that a write of one of the save's files left when the process ended inside it
// ("<name>.tmpXXXXXX").
void RemoveStrayTemporaries(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    const std::string prefixes[] = {std::string(kMapFiles[0]) + ".tmp", std::string(kMapFiles[1]) + ".tmp",
                                    std::string(kMapFiles[0]) + kNewSuffix + ".tmp", std::string(kMapFiles[1]) + kNewSuffix + ".tmp",
                                    std::string(kCommitMark) + ".tmp"};
    std::vector<std::string> stray;
    while (dirent* ent = readdir(dir)) {
        const std::string name = ent->d_name;
        for (const std::string& p : prefixes)
            if (name.size() == p.size() + 6 && name.compare(0, p.size(), p) == 0)
                stray.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : stray)
        unlink((folder + name).c_str());
}

} // namespace

void SetMapSaveStepHook(std::function<void(MapSaveStep)> hook) { StepHook() = std::move(hook); }

bool RecoverMapFiles(const std::string& folder)
{
    bool ok = true;
    if (FileExists(folder + kCommitMark)) {
        // Both new files were whole when the mark was made: whichever is still waiting goes in place.
        for (const char* name : kMapFiles) {
            const std::string from = folder + name + kNewSuffix;
            if (FileExists(from) && rename(from.c_str(), (folder + name).c_str()) != 0) {
                WriteLog(3, "CMapDlg::LoadMapData: cannot put %s in place: %s", from.c_str(), strerror(errno));
                ok = false;
            }
        }
        if (ok) {
            SyncFolder(folder);
            unlink((folder + kCommitMark).c_str());
            SyncFolder(folder);
            WriteLog(3, "CMapDlg::LoadMapData: finished the interrupted save of the map files in %s", folder.c_str());
        }
    } else {
        // A save that ended before it committed: the old pair stands, its new files go.
        bool dropped = false;
        for (const char* name : kMapFiles)
            dropped = unlink((folder + name + kNewSuffix).c_str()) == 0 || dropped;
        if (dropped)
            WriteLog(3, "CMapDlg::LoadMapData: dropped an unfinished save of the map files in %s; the files before it stand",
                     folder.c_str());
    }
    RemoveStrayTemporaries(folder);
    return ok;
}

bool SaveMapFiles(const std::string& folder, const std::list<MapRecord>& maps, const std::list<MapDevicePoint>& points)
{
    // A fresh program folder has no MapData yet: it is made, so that maps survive a restart.
    MakeDirs(folder.c_str());
    // A committed save that is not in place yet would be finished with these new files by the
    // next load, whatever state they are in: it must be in place before new files are written.
    if (!RecoverMapFiles(folder)) {
        WriteLog(3, "CMapDlg::SaveMapData: cannot write the map files in %s: an earlier save is not in place", folder.c_str());
        return false;
    }
    const std::string bytes[2] = {EncodeMapRecords(maps), EncodeMapPoints(points)};
    const MapSaveStep wrote[2] = {MapSaveStep::WroteNewMaps, MapSaveStep::WroteNewPoints};
    for (int i = 0; i < 2; ++i) {
        const std::string path = folder + kMapFiles[i] + kNewSuffix;
        if (!WriteFileAtomic(path, bytes[i])) {
            const int err = errno;
            RemoveNewFiles(folder);
            WriteLog(3, "CMapDlg::SaveMapData: cannot write the map files in %s: %s: %s", folder.c_str(), path.c_str(), strerror(err));
            return false;
        }
        Step(wrote[i]);
    }
    if (!WriteFileAtomic(folder + kCommitMark, "MapInfo.dll.new\nMapDevInfo.dll.new\n")) {
        const int err = errno;
        RemoveNewFiles(folder);
        WriteLog(3, "CMapDlg::SaveMapData: cannot write the map files in %s: %s: %s", folder.c_str(), kCommitMark, strerror(err));
        return false;
    }
    Step(MapSaveStep::Committed);
    const MapSaveStep renamed[2] = {MapSaveStep::RenamedMaps, MapSaveStep::RenamedPoints};
    for (int i = 0; i < 2; ++i) {
        const std::string to = folder + kMapFiles[i];
        if (rename((to + kNewSuffix).c_str(), to.c_str()) != 0) {
            // The change is committed: the next load or save puts it in place.
            WriteLog(3, "CMapDlg::SaveMapData: cannot put %s in place: %s", to.c_str(), strerror(errno));
            return false;
        }
        Step(renamed[i]);
    }
    SyncFolder(folder);
    unlink((folder + kCommitMark).c_str());
    SyncFolder(folder);
    Step(MapSaveStep::Done);
    return true;
}

void LoadMapFiles(const std::string& folder, std::list<MapRecord>& maps, std::list<MapDevicePoint>& points)
{
    // A committed save that cannot be put in place is read from its new files all the same, so
    // that maps and points always come from one save.
    const bool inPlace = RecoverMapFiles(folder);
    auto source = [&](const char* name) {
        const std::string path = folder + name;
        return !inPlace && FileExists(path + kNewSuffix) ? path + kNewSuffix : path;
    };
    std::string bytes;
    if (ReadFileBytes(source(kMapFiles[0]), bytes))
        DecodeMapRecords(bytes, maps);
    if (ReadFileBytes(source(kMapFiles[1]), bytes))
        DecodeMapPoints(bytes, points);
}
