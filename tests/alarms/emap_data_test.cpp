// The e-map's two files: the bytes of a map, a sub-map and a point; trailing bytes and empty
// lists; names in GB18030 and fields that fill or are cut; a save that fails keeps the old files;
// a crash at any step of a save leaves both old files or both new ones.
#include "AlarmTestEnv.h"

#include "alarms/emap/MapData.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

void PutInt(std::string& s, size_t at, int v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
}

void PutBytes(std::string& s, size_t at, const std::string& bytes) { s.replace(at, bytes.size(), bytes); }

class EmapDataTest : public ::testing::Test {
protected:
    std::string Folder() const { return env.Home().Path() + "MapData/"; }
    MainWndTestEnv env;
};

} // namespace

TEST_F(EmapDataTest, BytesOfAMapASubMapAndAPoint)
{
    std::list<MapRecord> maps = {{0, "Floor1", "/pics/f1.jpg", "", 0, 0}, {1, "Room", "/pics/room.jpg", "Floor1", 200, 150}};
    std::list<MapDevicePoint> points = {{"Room", "Gate", 1, 30, -40}};
    std::string map1(3084, '\0'), map2(3084, '\0'), point(1292, '\0');
    PutBytes(map1, 4, "Floor1");
    PutBytes(map1, 1028, "/pics/f1.jpg");
    PutInt(map2, 0, 1);
    PutBytes(map2, 4, "Room");
    PutBytes(map2, 1028, "/pics/room.jpg");
    PutBytes(map2, 2052, "Floor1");
    PutInt(map2, 3076, 200);
    PutInt(map2, 3080, 150);
    PutBytes(point, 0, "Room");
    PutBytes(point, 1024, "Gate");
    PutInt(point, 1284, 30);
    PutInt(point, 1288, -40); // the blink's alarm state is never saved: bytes 1280-1283 stay 0
    ASSERT_TRUE(SaveMapFiles(Folder(), maps, points)) << "the folder is made when missing";
    EXPECT_EQ(ReadAll(Folder() + "MapInfo.dll"), map1 + map2);
    EXPECT_EQ(ReadAll(Folder() + "MapDevInfo.dll"), point);

    std::list<MapRecord> maps2;
    std::list<MapDevicePoint> points2;
    LoadMapFiles(Folder(), maps2, points2);
    ASSERT_EQ(maps2.size(), 2u);
    EXPECT_EQ(maps2.back().szParent, "Floor1");
    EXPECT_EQ(maps2.back().x, 200);
    EXPECT_EQ(maps2.back().nKind, 1);
    ASSERT_EQ(points2.size(), 1u);
    EXPECT_EQ(points2.front().szDevice, "Gate");
    EXPECT_EQ(points2.front().y, -40);
    EXPECT_EQ(points2.front().nAlarm, 0);
}

TEST_F(EmapDataTest, EmptyListsTrailingBytesAndMissingFiles)
{
    ASSERT_TRUE(SaveMapFiles(Folder(), {}, {}));
    EXPECT_EQ(fs::file_size(Folder() + "MapInfo.dll"), 0u);
    EXPECT_EQ(fs::file_size(Folder() + "MapDevInfo.dll"), 0u);
    std::string two(3084 * 2 + 100, '\0');
    PutBytes(two, 4, "A");
    PutBytes(two, 3084 + 4, "B");
    PutBytes(two, 3084 * 2, "only part of a third record");
    WriteAll(Folder() + "MapInfo.dll", two);
    std::string point(1292 + 5, '\0');
    PutBytes(point, 1024, "Gate");
    WriteAll(Folder() + "MapDevInfo.dll", point);
    std::list<MapRecord> maps;
    std::list<MapDevicePoint> points;
    LoadMapFiles(Folder(), maps, points);
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps.front().szName, "A");
    EXPECT_EQ(maps.back().szName, "B");
    EXPECT_EQ(points.size(), 1u);
    maps.clear();
    points.clear();
    LoadMapFiles(env.Home().Path() + "nowhere/", maps, points);
    EXPECT_TRUE(maps.empty());
    EXPECT_TRUE(points.empty());
}

TEST_F(EmapDataTest, ChineseNamesFullAndCutFields)
{
    std::list<MapRecord> maps = {{0, "一楼大厅", "/图片/一楼.jpg", "", 0, 0}};
    std::list<MapDevicePoint> points = {{"一楼大厅", "大门:东", 0, 1, 2}};
    ASSERT_TRUE(SaveMapFiles(Folder(), maps, points));
    const std::string bytes = ReadAll(Folder() + "MapInfo.dll");
    EXPECT_EQ(bytes.substr(4, 9), std::string("\xD2\xBB\xC2\xA5\xB4\xF3\xCC\xFC\0", 9)) << "GB18030, ended by NUL";
    std::list<MapRecord> maps2;
    std::list<MapDevicePoint> points2;
    LoadMapFiles(Folder(), maps2, points2);
    EXPECT_EQ(maps2.front().szName, "一楼大厅");
    EXPECT_EQ(maps2.front().szPicture, "/图片/一楼.jpg");
    EXPECT_EQ(points2.front().szDevice, "大门:东");

    // A name too long for its field is cut on a character boundary and keeps its NUL.
    std::string longName;
    for (int i = 0; i < 600; ++i)
        longName += "门";
    maps = {{0, longName, "p", "", 0, 0}};
    ASSERT_TRUE(SaveMapFiles(Folder(), maps, {}));
    const std::string cut = ReadAll(Folder() + "MapInfo.dll");
    EXPECT_EQ(cut[4 + 1021], '\xC5') << "511 characters of two bytes fill 1022 bytes";
    EXPECT_EQ(cut[4 + 1022], '\0');
    maps2.clear();
    points2.clear();
    LoadMapFiles(Folder(), maps2, points2);
    EXPECT_EQ(maps2.front().szName, longName.substr(0, 511 * 3));

    // A field without its NUL is read up to its last byte; one cut inside a character keeps the
    // characters before the cut.
    std::string raw(3084, '\0');
    std::memset(&raw[4], 'x', 1024);
    PutBytes(raw, 1028, "\xB4\xF3\xB4");
    WriteAll(Folder() + "MapInfo.dll", raw);
    maps2.clear();
    LoadMapFiles(Folder(), maps2, points2);
    EXPECT_EQ(maps2.front().szName, std::string(1023, 'x'));
    EXPECT_EQ(maps2.front().szPicture, "大");
}

TEST_F(EmapDataTest, AFailedSaveKeepsTheOldFiles)
{
    std::list<MapRecord> one = {{0, "Floor1", "/p.jpg", "", 0, 0}};
    ASSERT_TRUE(SaveMapFiles(Folder(), one, {}));
    const std::string before = ReadAll(Folder() + "MapInfo.dll");
    // The process may write at most 4000 bytes to any file now: the new file cannot be written.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4000;
    setrlimit(RLIMIT_FSIZE, &small);
    std::list<MapRecord> three = {{0, "A", "/a.jpg", "", 0, 0}, {0, "B", "/b.jpg", "", 0, 0}, {0, "C", "/c.jpg", "", 0, 0}};
    const bool saved = SaveMapFiles(Folder(), three, {});
    // The map file fits, the point file does not: neither changes.
    const std::list<MapDevicePoint> fourPoints = {{"A", "1", 0, 0, 0}, {"A", "2", 0, 0, 0}, {"A", "3", 0, 0, 0}, {"A", "4", 0, 0, 0}};
    const bool savedPoints = SaveMapFiles(Folder(), {{0, "A", "/a.jpg", "", 0, 0}}, fourPoints);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(savedPoints);
    EXPECT_EQ(ReadAll(Folder() + "MapInfo.dll"), before);
    EXPECT_EQ(ReadAll(Folder() + "MapDevInfo.dll"), "") << "the old, empty point file";
    for (const auto& e : fs::directory_iterator(Folder()))
        EXPECT_TRUE(e.path().filename() == "MapInfo.dll" || e.path().filename() == "MapDevInfo.dll")
            << "no temporary, new or commit file is left: " << e.path();
}

namespace {

struct Crash {};

std::vector<std::string> Names(const std::list<MapRecord>& maps)
{
    std::vector<std::string> out;
    for (const MapRecord& m : maps)
        out.push_back(m.szName);
    return out;
}

std::vector<std::string> Devices(const std::list<MapDevicePoint>& points)
{
    std::vector<std::string> out;
    for (const MapDevicePoint& p : points)
        out.push_back(p.szDevice + "@" + p.szMap);
    return out;
}

} // namespace

TEST_F(EmapDataTest, ACrashAtAnyStepOfASaveLeavesOneWholePair)
{
    // Before: a point on "Floor". After: "Floor" deleted with its point, a point on "Yard" added.
    // A save cut between its two files would leave "Gate" on a map that is gone.
    const std::list<MapRecord> before = {{0, "Floor", "/f.jpg", "", 0, 0}, {0, "Yard", "/y.jpg", "", 0, 0}};
    const std::list<MapDevicePoint> beforePts = {{"Floor", "Gate", 0, 10, 20}};
    const std::list<MapRecord> after = {{0, "Yard", "/y.jpg", "", 0, 0}};
    const std::list<MapDevicePoint> afterPts = {{"Yard", "Door", 0, 5, 5}};
    const struct {
        MapSaveStep crashAfter;
        bool newPair;
    } cases[] = {{MapSaveStep::WroteNewMaps, false}, {MapSaveStep::WroteNewPoints, false}, {MapSaveStep::Committed, true},
                 {MapSaveStep::RenamedMaps, true},   {MapSaveStep::RenamedPoints, true},   {MapSaveStep::Done, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.crashAfter));
        ASSERT_TRUE(SaveMapFiles(Folder(), before, beforePts));
        SetMapSaveStepHook([&](MapSaveStep step) {
            if (step == c.crashAfter)
                throw Crash{};
        });
        EXPECT_THROW(SaveMapFiles(Folder(), after, afterPts), Crash) << "the process ends here";
        SetMapSaveStepHook(nullptr);
        // A write of the first new file that the crash cut short left its temporary too.
        WriteAll(Folder() + "MapInfo.dll.new.tmpAbC123", "half");

        std::list<MapRecord> maps;
        std::list<MapDevicePoint> points;
        LoadMapFiles(Folder(), maps, points);
        EXPECT_EQ(Names(maps), Names(c.newPair ? after : before));
        EXPECT_EQ(Devices(points), Devices(c.newPair ? afterPts : beforePts));
        const std::vector<std::string> names = Names(maps);
        for (const MapDevicePoint& p : points)
            EXPECT_NE(std::find(names.begin(), names.end(), p.szMap), names.end()) << p.szDevice << " stands on a map that is gone";
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(Folder()))
            files.push_back(e.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"MapDevInfo.dll", "MapInfo.dll"})) << "the load tidied the folder";
    }
    // A crash after the commit is also finished by the next save, before it writes its own files.
    SetMapSaveStepHook([](MapSaveStep step) {
        if (step == MapSaveStep::RenamedMaps)
            throw Crash{};
    });
    EXPECT_THROW(SaveMapFiles(Folder(), before, beforePts), Crash);
    SetMapSaveStepHook(nullptr);
    const std::list<MapRecord> third = {{0, "Roof", "/r.jpg", "", 0, 0}};
    ASSERT_TRUE(SaveMapFiles(Folder(), third, {}));
    std::list<MapRecord> maps;
    std::list<MapDevicePoint> points;
    LoadMapFiles(Folder(), maps, points);
    EXPECT_EQ(Names(maps), Names(third));
    EXPECT_TRUE(points.empty());
}
