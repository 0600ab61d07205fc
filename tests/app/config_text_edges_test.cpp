// Texts at the edges of the configuration files: multi-byte characters at the end of a field,
// empty and very long fields, marked and mislabelled files, and repeated load and save cycles.
#include "app/DevInfoFile.h"
#include "app/RecoverFile.h"
#include "fixtures/ConfigTestFixture.h"
#include "platform/XmlFile.h"

#include <cstring>
#include <tinyxml.h>

namespace {

const char kHead[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n";

std::string DevFile(const std::string& devs)
{
    return std::string(kHead) + "<DevInfo><DevList>" + devs + "</DevList><GroupList /><AlarmAudio/></DevInfo>";
}

TEST(CopyTextEdges, CutsOnCharacterBoundaries)
{
    // "中" is 3 bytes, "😀" is 4: every cut lands before the character that does not fit.
    struct Case { std::string src; size_t size; std::string want; } cases[] = {
        {"", 1, ""},
        {"abc", 1, ""},
        {"abc", 3, "ab"},
        {"abc", 4, "abc"},
        {"a中", 2, "a"},
        {"a中", 3, "a"},
        {"a中", 4, "a"},
        {"a中", 5, "a中"},
        {"a😀", 4, "a"},
        {"a😀", 5, "a"},
        {"a😀", 6, "a😀"},
        {"中中", 6, "中"},
        {"中中", 7, "中中"},
        {std::string("a\0b", 3), 8, "a"},   // the text ends at its first NUL
    };
    for (const auto& c : cases) {
        std::vector<char> dst(c.size + 4, 'X');
        CopyTextN(dst.data(), c.size, c.src);
        EXPECT_EQ(std::string(dst.data()), c.want) << c.src << " into " << c.size;
        EXPECT_EQ(dst[c.size], 'X') << "nothing written past the field";
        EXPECT_TRUE(IsValidUtf8(dst.data()));
    }
}

using ConfigTextEdges = ConfigTest;

TEST_F(ConfigTextEdges, FieldsFilledToTheirEndSurviveCycles)
{
    // DevName holds 255 bytes of the file: 127 two-byte characters and one letter fill it
    // exactly (382 bytes of UTF-8 in memory); one byte more leaves the file unused, never cut.
    const std::string chars = [] { std::string s; for (int i = 0; i < 127; ++i) s += "名"; return s; }();
    struct Case { std::string name; bool loads; } cases[] = {
        {chars + "x", true},
        {"x" + chars, true},
        {chars, true},
        {"", true},
        {chars + "xy", false},
        {chars + "名", false},
        {std::string(254, 'a') + "名", false},
        {std::string(1 << 20, 'z'), false},
    };
    for (const auto& c : cases) {
        ResetConfigGlobals();
        const std::string path = Cfg("DevInfo.xml");
        const std::string bytes = DevFile("<Dev><DevName>" + Gb(c.name) + "</DevName></Dev>");
        WriteAll(path, bytes);
        if (!c.loads) {
            EXPECT_EQ(LoadDevInfo(), -1) << c.name.size();
            EXPECT_TRUE(g_lstDevInfo.empty());
            EXPECT_FALSE(SaveDevInfo());
            EXPECT_EQ(ReadAll(path), bytes);
            continue;
        }
        for (int round = 0; round < 3; ++round) {
            ResetConfigGlobals();
            ASSERT_EQ(LoadDevInfo(), 0) << round;
            ASSERT_EQ(g_lstDevInfo.size(), 1u);
            EXPECT_EQ(std::string(g_lstDevInfo.front().DevName), c.name) << c.name.size() << " round " << round;
            EXPECT_TRUE(SaveDevInfo());
        }
        // After the first save the file no longer changes.
        std::string once = ReadAll(path);
        ResetConfigGlobals();
        ASSERT_EQ(LoadDevInfo(), 0);
        SaveDevInfo();
        EXPECT_EQ(ReadAll(path), once);
    }
}

TEST_F(ConfigTextEdges, MarkedAndMislabelledDeviceFiles)
{
    const std::string path = Cfg("DevInfo.xml");
    const std::string bom = "\xEF\xBB\xBF";
    const std::string dev = "<Dev><DevName>大门</DevName></Dev>";
    enum Outcome { Loads, NoRoot, Damaged };
    struct Case { const char* what; std::string bytes; Outcome outcome; const char* name; } cases[] = {
        {"mark and UTF-8 text", bom + DevFile(dev), Loads, "大门"},
        {"mark and GB18030 text", bom + Gb(DevFile(dev)), Loads, "大门"},
        {"declared UTF-8, GB18030 text",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><DevInfo><DevList>" + Gb(dev) + "</DevList></DevInfo>", Loads, "大门"},
        // The fuzz find: a mark, a declaration cut inside a sequence, GB18030 bytes after it. The
        // bytes before the NUL read as code page text: a declaration that never ends, damaged.
        {"mark, broken declaration, cut sequence",
         bom + "<?xml version=\"1\xCE" + std::string(1, '\0') + "\" enml ver" + Gb("大门"), Damaged, nullptr},
        {"mark and a declaration alone", bom + "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n", NoRoot, nullptr},
        {"mark, cut sequence at the end", bom + "<DevInfo><DevList><Dev><DevName>\xE5\xA4", Damaged, nullptr},
    };
    for (const auto& c : cases) {
        ResetConfigGlobals();
        std::filesystem::remove(path + ".bad");
        WriteAll(path, c.bytes);
        EXPECT_EQ(LoadDevInfo(), c.outcome == Loads ? 0 : -1) << c.what;
        if (c.outcome == Loads) {
            ASSERT_EQ(g_lstDevInfo.size(), 1u) << c.what;
            EXPECT_STREQ(g_lstDevInfo.front().DevName, c.name) << c.what;
            SaveDevInfo();
            ResetConfigGlobals();
            ASSERT_EQ(LoadDevInfo(), 0) << c.what << " after a save";
            ASSERT_EQ(g_lstDevInfo.size(), 1u);
            EXPECT_STREQ(g_lstDevInfo.front().DevName, c.name) << c.what << " after a save";
        } else if (c.outcome == NoRoot) {
            EXPECT_TRUE(g_lstDevInfo.empty()) << c.what;
            EXPECT_EQ(ReadAll(path), c.bytes) << c.what << ": nothing is written";
            EXPECT_FALSE(FileExists(path + ".bad")) << c.what;
        } else {
            EXPECT_TRUE(g_lstDevInfo.empty()) << c.what;
            EXPECT_EQ(ReadAll(path + ".bad"), c.bytes) << c.what << ": the damaged file is kept";
            EXPECT_EQ(ReadAll(path).size(), 2048u) << c.what << ": the default is written";
        }
    }
}

TEST_F(ConfigTextEdges, AttributesWithCutSequencesInTheRestoreFile)
{
    // Attribute values go through the same reading: a value cut inside a character is a broken
    // file, not a value that runs on into whatever follows it.
    CopyText(g_szLoginUser, "admin");
    const std::string path = Cfg("Recover.xml");
    WriteAll(path, "\xEF\xBB\xBF<RecoverInfo><SurStauts UserName=\"admin\" DevId=\"\xE4\xB8");
    LoadRecoverInfo();
    EXPECT_TRUE(g_lstRecoverInfo.empty());
    WriteAll(path, "\xEF\xBB\xBF<RecoverInfo><SurStauts UserName=\"admin\" DevId=\"中\" DevName=\"门\" WndNo=\"2\" /></RecoverInfo>");
    LoadRecoverInfo();
    ASSERT_EQ(g_lstRecoverInfo.size(), 1u);
    EXPECT_STREQ(g_lstRecoverInfo.front().DevId, "中");
    EXPECT_EQ(g_lstRecoverInfo.front().WndNo, 2);
}

} // namespace
