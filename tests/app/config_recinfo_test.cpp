// The record scheme file: default document, schemes through a save and a load, the binding of a
// scheme's devices to the device list, and the time-of-day texts.
#include "app/RecInfoFile.h"
#include "fixtures/ConfigTestFixture.h"
#include "platform/XmlFile.h"

#include <tinyxml.h>

#include <cstring>

namespace {

// The same declaration line the writer puts first; the default-document check compares against it
// byte for byte.
const char kHead[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n";

// Appends to the global device list, which schemes bind against, and returns the new record for
// further setup.
DevInfoRecord& AddDev(const char* name, const char* id, int type)
{
    DevInfoRecord& r = g_lstDevInfo.emplace_back();
    CopyText(r.DevName, name);
    CopyText(r.DevId, id);
    r.DevType = type;
    return r;
}

std::string SchemeFile(const std::string& schemes)
{
    // The whole document passes through Gb, so names such as "方案1" are in the code page that the
    // declaration names.
    return Gb(std::string(kHead) + "<RecInfo>" + schemes + "</RecInfo>");
}

using RecInfoFile = ConfigTest;

TEST_F(RecInfoFile, MissingFileGetsExactDefault)
{
    const std::string path = Cfg("RecInfo.xml");
    LoadRecInfo();
    // A missing file gets an empty root padded to 2048 bytes, and its mode is 0644, where
    // DevInfo.xml gets 0600.
    EXPECT_EQ(ReadAll(path), Padded(std::string(kHead) + "<RecInfo />", 2048));
    EXPECT_EQ(FileMode(path), 0644);
    EXPECT_TRUE(g_lstRecSchemeInfo.empty());
    LoadRecInfo();
    EXPECT_TRUE(g_lstRecSchemeInfo.empty());
    // An empty root is written back empty.
    SaveRecInfo();
    TiXmlDocument doc;
    ASSERT_TRUE(LoadXmlFile(path, doc));
    // The root has no child at all, not even whitespace.
    EXPECT_EQ(doc.RootElement()->FirstChild(), nullptr);
}

TEST_F(RecInfoFile, SchemesSurviveSaveAndLoadInOrder)
{
    const std::string path = Cfg("RecInfo.xml");
    WriteAll(path, SchemeFile(""));
    AddDev("门口", "id-1", 1);
    AddDev("Ch1", "nvr-1", 4);
    AddDev("Ch1", "nvr-2", 4);

    for (int n = 1; n <= 2; ++n) {
        // Schemes are held as raw pointers in g_lstRecSchemeInfo, so the test deletes them itself
        // before each clear.
        auto* s = new RecSchemeInfo;
        CopyText(s->SchemeName, "方案" + std::to_string(n));
        CopyText(s->StoragePath1, "/rec/a");
        CopyText(s->StoragePath3, "/rec/c");
        s->SaveDate = 30;
        s->StorageScheme = 1;
        s->OnOff = 1;
        s->PreRecTime = 5;
        s->RecFileTime = 600 * n;
        s->RecAudio = 1;
        s->RecStreamType = 1;
        s->StartType = n;
        s->DetRecTime = 60;
        s->lstDev.push_back(g_lstDevInfo.front());
        s->lstDev.push_back(g_lstDevInfo.back()); // the second "Ch1", told apart by its DevId
        // The fields are TimeDuration, DayOfWeek, start and end, in the order checked below.
        s->lstRecTime.push_back({1, 8, ParseTimeOfDay("00:00:00"), ParseTimeOfDay("23:59:59")});
        s->lstRecTime.push_back({2, 2, ParseTimeOfDay("08:30:00"), ParseTimeOfDay("17:45:10")});
        g_lstRecSchemeInfo.push_back(s);
    }
    SaveRecInfo();
    const std::string saved = ReadAll(path);
    EXPECT_NE(saved.find("<StartTime>00:00:00</StartTime>"), std::string::npos);
    EXPECT_NE(saved.find("<EndTime>23:59:59</EndTime>"), std::string::npos);
    // A bound device is written as its name, with the DevId as an attribute.
    EXPECT_NE(saved.find(Gb("<DevName DevId=\"id-1\">门口</DevName>")), std::string::npos);

    for (RecSchemeInfo* s : g_lstRecSchemeInfo)
        delete s;
    g_lstRecSchemeInfo.clear();
    LoadRecInfo();
    ASSERT_EQ(g_lstRecSchemeInfo.size(), 2u);
    int n = 1;
    for (const RecSchemeInfo* s : g_lstRecSchemeInfo) {
        EXPECT_EQ(std::string(s->SchemeName), "方案" + std::to_string(n));
        EXPECT_STREQ(s->StoragePath1, "/rec/a");
        // StoragePath2 was never set and comes back empty.
        EXPECT_STREQ(s->StoragePath2, "");
        EXPECT_EQ((std::vector<int>{s->SaveDate, s->StorageScheme, s->OnOff, s->PreRecTime, s->RecFileTime,
                                    s->RecAudio, s->RecStreamType, s->StartType, s->DetRecTime}),
                  (std::vector<int>{30, 1, 1, 5, 600 * n, 1, 1, n, 60}));
        ASSERT_EQ(s->lstDev.size(), 2u);
        // The second device is a byte copy of the second "Ch1" record, so it was bound by DevId
        // "nvr-2" rather than by name, which would have taken "nvr-1" first.
        EXPECT_EQ(memcmp(&s->lstDev.back(), &g_lstDevInfo.back(), sizeof(DevInfoRecord)), 0);
        ASSERT_EQ(s->lstRecTime.size(), 2u);
        const RecTime& t = s->lstRecTime.front();
        EXPECT_EQ((std::vector<int>{t.TimeDuration, t.DayOfWeek, t.StartTime.bValid, t.StartTime.nSeconds,
                                    t.EndTime.bValid, t.EndTime.nSeconds}),
                  (std::vector<int>{1, 8, 1, 0, 1, 86399}));
        ++n;
    }
    SaveRecInfo();
    EXPECT_EQ(ReadAll(path), saved);
}

TEST_F(RecInfoFile, DevicesBindByNameAndId)
{
    AddDev("Cam1", "B", 1);
    AddDev("Cam1", "A", 1);
    AddDev("NVR1", "N", 4);
    AddDev("Cam2", "C", 1);
    const std::string longName(300, 'L');
    AddDev(longName.c_str(), "L", 1); // stored cut to 255 bytes; the file's full text still finds it
    // With a DevId, both name and id must match, so Cam1/Z binds nothing. Without one, the first
    // record by name in list order is taken, so Cam1 gives B, but a DevType 4 record is never
    // taken that way. An unknown name binds nothing.
    struct Case { const char* devName; const char* expectId; } cases[] = {
        {"<DevName DevId=\"A\">Cam1</DevName>", "A"},
        {"<DevName>Cam1</DevName>", "B"},
        {"<DevName>NVR1</DevName>", nullptr},   // no DevId: recorders are never taken
        {"<DevName DevId=\"N\">NVR1</DevName>", "N"},
        {"<DevName DevId=\"Z\">Cam1</DevName>", nullptr},
        {"<DevName>Gone</DevName>", nullptr},
        {"<DevName>Cam2</DevName>", "C"},
    };
    for (const auto& c : cases) {
        for (RecSchemeInfo* s : g_lstRecSchemeInfo)
            delete s;
        g_lstRecSchemeInfo.clear();
        WriteAll(Cfg("RecInfo.xml"), SchemeFile(std::string("<RecScheme><Dev>") + c.devName + "</Dev></RecScheme>"));
        LoadRecInfo();
        ASSERT_EQ(g_lstRecSchemeInfo.size(), 1u);
        const auto& devs = g_lstRecSchemeInfo.front()->lstDev;
        if (c.expectId) {
            ASSERT_EQ(devs.size(), 1u) << c.devName;
            EXPECT_STREQ(devs.front().DevId, c.expectId) << c.devName;
        } else {
            EXPECT_TRUE(devs.empty()) << c.devName;
        }
    }
    WriteAll(Cfg("RecInfo.xml"), SchemeFile("<RecScheme><Dev><DevName>" + longName + "</DevName></Dev></RecScheme>"));
    LoadRecInfo();
    ASSERT_EQ(g_lstRecSchemeInfo.back()->lstDev.size(), 1u);
    EXPECT_STREQ(g_lstRecSchemeInfo.back()->lstDev.front().DevId, "L");

    // A dropped device is gone from the next save; the bound one stays.
    for (RecSchemeInfo* s : g_lstRecSchemeInfo)
        delete s;
    g_lstRecSchemeInfo.clear();
    WriteAll(Cfg("RecInfo.xml"), SchemeFile("<RecScheme><Dev><DevName>Gone</DevName><DevName>Cam2</DevName></Dev></RecScheme>"));
    LoadRecInfo();
    SaveRecInfo();
    const std::string saved = ReadAll(Cfg("RecInfo.xml"));
    // "Gone" matched no device at load, so it was never held and is not written back.
    EXPECT_EQ(saved.find("Gone"), std::string::npos);
    EXPECT_NE(saved.find("<DevName DevId=\"C\">Cam2</DevName>"), std::string::npos);
}

TEST_F(RecInfoFile, TimeOfDayTexts)
{
    // Each field takes one or two digits, and surrounding spaces are allowed. The hour runs 0–23
    // and the minute and second 0–59, and there must be exactly three fields with nothing after
    // them. 7:5:3 is 25503 seconds, written zero-padded, and any invalid time is written as an
    // empty text.
    struct Case { const char* text; int valid; int seconds; const char* written; } cases[] = {
        {"00:00:00", 1, 0, "00:00:00"},
        {"23:59:59", 1, 86399, "23:59:59"},
        {"7:5:3", 1, 7 * 3600 + 5 * 60 + 3, "07:05:03"},
        {" 12:00:00 ", 1, 43200, "12:00:00"},
        {"24:00:00", 0, 0, ""},
        {"12:60:00", 0, 0, ""},
        {"12:00:60", 0, 0, ""},
        {"12:00", 0, 0, ""},
        {"123:00:00", 0, 0, ""},
        {"12:00:00x", 0, 0, ""},
        {"", 0, 0, ""},
    };
    for (const auto& c : cases) {
        TimeOfDay t = ParseTimeOfDay(c.text);
        EXPECT_EQ(t.bValid, c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(t.nSeconds, c.seconds) << c.text;
        }
        // Sixteen bytes hold the eight characters of "HH:MM:SS" and the NUL with room to spare.
        char out[16];
        FormatTimeOfDay(t, out);
        EXPECT_STREQ(out, c.written) << c.text;
    }
}

TEST_F(RecInfoFile, BrokenFilesAndFailedSaves)
{
    const std::string path = Cfg("RecInfo.xml");
    // A file that does not parse is copied to ".bad" and replaced by the 2048-byte default, and no
    // scheme is loaded.
    WriteAll(path, "<RecInfo><RecScheme>");
    LoadRecInfo();
    EXPECT_EQ(ReadAll(path + ".bad"), "<RecInfo><RecScheme>");
    EXPECT_EQ(ReadAll(path).size(), 2048u);
    EXPECT_TRUE(g_lstRecSchemeInfo.empty());

    std::filesystem::remove(path);
    g_lstRecSchemeInfo.push_back(new RecSchemeInfo);
    // The saver does not create a missing file, even with a scheme to write.
    SaveRecInfo();
    EXPECT_FALSE(FileExists(path));
}

} // namespace
