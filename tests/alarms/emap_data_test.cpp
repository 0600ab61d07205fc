// The e-map's two files: the bytes of a map, a sub-map and a point; trailing bytes and empty
// lists; names in GB18030 and fields that fill or are cut; a save that fails keeps the old files.
#include "AlarmTestEnv.h"

#include "alarms/emap/MapData.h"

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
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadAll(Folder() + "MapInfo.dll"), before);
    for (const auto& e : fs::directory_iterator(Folder()))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << "no temporary file is left: " << e.path();
}
