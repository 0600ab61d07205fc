// Text in the configuration files loses nothing: a device file written in code page 936 loads and
// saves back unchanged, stored fields hold what fits their byte size in the file and refuse what
// does not, a file that cannot be read is left alone, damaged files are all kept, and a save that
// fails says so.
#include "app/DevInfoFile.h"
#include "app/RecInfoFile.h"
#include "app/RecoverFile.h"
#include "app/UserInfoFile.h"
#include "app/XmlFieldTable.h"
#include "fixtures/ConfigTestFixture.h"
#include "platform/XmlFile.h"

#include <csignal>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <tinyxml.h>
#include <unistd.h>

namespace {

// Opens every hand-built file below, so each one carries the gb2312 declaration and the cases
// differ only in the body.
const char kHead[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n";
// U+FFFD in UTF-8. A loaded field holds this in place of file bytes that map to no character.
const std::string kFffd = "\xEF\xBF\xBD";

// Joins n copies, and n of zero or less gives an empty string. The cases size their texts with it:
// Repeat("密", 20) is 60 bytes in memory but 40 in the file.
std::string Repeat(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// Wraps device records in the DevInfo root. Whatever rest holds goes after DevList, which is how
// one case supplies a GroupList.
std::string DevFile(const std::string& devs, const std::string& rest = "")
{
    return std::string(kHead) + "<DevInfo><DevList>" + devs + "</DevList>" + rest + "</DevInfo>";
}

// Every text and attribute of a file as the file's own bytes, element by element in document
// order (the library reads the bytes as they are, whatever they encode).
std::vector<std::string> RawTexts(const std::string& bytes)
{
    TiXmlDocument doc;
    doc.Parse(bytes.c_str(), nullptr, TIXML_ENCODING_LEGACY);
    std::vector<std::string> out;
    // This is a std::function rather than a plain lambda so the walk can call itself. Each entry
    // carries its path from the root, such as /DevInfo/DevList/Dev/DevName=..., so a text that
    // moved compares unequal just as one whose bytes changed.
    std::function<void(const TiXmlElement*, const std::string&)> walk = [&](const TiXmlElement* e, const std::string& at) {
        std::string here = at + "/" + e->ValueStr();
        for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
            out.push_back(here + "@" + a->Name() + "=" + a->ValueStr());
        // GetText gives only a text that is the element's first child, so a container element adds
        // no entry of its own.
        if (const char* text = e->GetText())
            out.push_back(here + "=" + text);
        for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
            walk(c, here);
    };
    // A document that failed to parse or has no root yields an empty list.
    if (doc.RootElement())
        walk(doc.RootElement(), "");
    return out;
}

// The program remembers the files it refused to load and then refuses to save them, as the tests
// below show. Clearing that memory before and after each test keeps one test's refusal from
// blocking another test's saves.
class ConfigTextLossless : public ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        ForgetRefusedConfigFiles();
        // Opened before each test so that Log() can find the messages written by the loaders and
        // savers.
        OpenLog(logPath.c_str());
    }
    void TearDown() override
    {
        ForgetRefusedConfigFiles();
        ConfigTest::TearDown();
    }
    // Rereads the whole log on each call, so a search sees everything written so far in the test.
    std::string Log() const { return ReadAll(logPath); }

    const std::string logPath = home.File("clientlog.txt");
};

TEST_F(ConfigTextLossless, CodePageDeviceFileLoadsAndSavesBackUnchanged)
{
    // Written in code page 936 with CRLF line ends: "€" as the single byte 0x80 (which GB18030
    // refuses), names, user and password of 19 Chinese characters in their 40-byte fields.
    const std::string path = Cfg("DevInfo.xml");
    const std::string original = FixtureFile("DevInfo_cp936.xml");
    // Without a 0x80 byte in the fixture, the € expectations below would prove nothing.
    ASSERT_NE(original.find('\x80'), std::string::npos);
    WriteAll(path, original);

    ASSERT_EQ(LoadDevInfo(), 0);
    ASSERT_EQ(g_lstDevInfo.size(), 2u);
    const DevInfoRecord& cam = g_lstDevInfo.front();
    // Nineteen characters take 38 bytes in the file but 57 in memory, so the field in memory holds
    // more than the 40 bytes the file allows.
    EXPECT_STREQ(cam.DevName, "一号楼东侧停车场入口监控摄像机甲组备用");
    EXPECT_STREQ(cam.LoginName, "系统管理员账户名称长度测试用户甲乙丙丁");
    EXPECT_STREQ(cam.LoginPsw, "密码由十九个汉字组成用于验证字段长度够");
    EXPECT_STREQ(cam.DevSN, "SN€0001");
    EXPECT_STREQ(cam.AlarmLink[7].VoiceFilePath, "D:\\声音\\报警€.wav");
    EXPECT_STREQ(g_lstDevInfo.back().DevName, "€价格牌·喆");
    EXPECT_STREQ(g_lstDevInfo.back().LoginPsw, "pw€1234");
    ASSERT_EQ(g_lstDevGroupInfo.size(), 2u);
    EXPECT_STREQ(g_lstDevGroupInfo.back().GroupName, "€区");
    // There is no .bad copy: bytes that GB18030 refuses are still read, and not taken as damage.
    EXPECT_FALSE(FileExists(path + ".bad"));

    ASSERT_TRUE(SaveDevInfo());
    const std::string saved = ReadAll(path);
    // Guards the next comparison, because two empty lists from failed parses would also compare
    // equal.
    EXPECT_GT(RawTexts(original).size(), 120u);
    // Texts and attributes are compared instead of whole files. The save may change layout and
    // line ends, but not the bytes of any value.
    EXPECT_EQ(RawTexts(saved), RawTexts(original)) << "every text and attribute keeps its bytes";

    // memcmp covers each whole record, including the bytes after each terminator. The second load
    // must therefore fill every record byte for byte as the first load did.
    std::list<DevInfoRecord> first = g_lstDevInfo;
    ResetConfigGlobals();
    ASSERT_EQ(LoadDevInfo(), 0);
    ASSERT_EQ(g_lstDevInfo.size(), first.size());
    for (auto i = first.begin(), j = g_lstDevInfo.begin(); i != first.end(); ++i, ++j)
        EXPECT_EQ(memcmp(&*i, &*j, sizeof *i), 0) << i->DevName;
}

TEST_F(ConfigTextLossless, BytesThatMapToNothingBecomeReplacementsInTheirFieldAlone)
{
    const std::string path = Cfg("DevInfo.xml");
    // Two bad spots, each inside a single field. IPAddr and LoginPsw around them must still load
    // untouched.
    WriteAll(path, DevFile("<Dev><DevName>" + Gb("大") + "\xFF" + Gb("门") + "</DevName><LoginName>a\x81</LoginName>"
                           "<IPAddr>10.0.0.1</IPAddr><LoginPsw>" + Gb("密码") + "</LoginPsw></Dev>"));
    ASSERT_EQ(LoadDevInfo(), 0);
    ASSERT_EQ(g_lstDevInfo.size(), 1u);
    const DevInfoRecord& r = g_lstDevInfo.front();
    EXPECT_EQ(std::string(r.DevName), "大" + kFffd + "门");
    EXPECT_EQ(std::string(r.LoginName), "a" + kFffd) << "the byte after a lone lead byte is markup, read as such";
    EXPECT_STREQ(r.IPAddr, "10.0.0.1");
    EXPECT_STREQ(r.LoginPsw, "密码");
    // Replacements are not damage: the file is neither moved aside nor replaced.
    EXPECT_FALSE(FileExists(path + ".bad"));

    // The replacement character is stored in its own form and reads back as itself.
    ASSERT_TRUE(SaveDevInfo());
    // The stray 0xFF byte is not written back. Searching for this exact run between the two names
    // proves nothing else sits there.
    EXPECT_NE(ReadAll(path).find(Gb("大") + "\x84\x31\xA4\x37" + Gb("门")), std::string::npos);
    ResetConfigGlobals();
    ASSERT_EQ(LoadDevInfo(), 0);
    // A second load reads those bytes back as U+FFFD, so the field no longer changes from one
    // cycle to the next.
    EXPECT_EQ(std::string(g_lstDevInfo.front().DevName), "大" + kFffd + "门");
}

TEST_F(ConfigTextLossless, TextsThatFitTheirFileSizeLoadWhole)
{
    const std::string path = Cfg("DevInfo.xml");
    // Each case pairs what the field holds in memory with the bytes written to the file, and
    // limits count file bytes. For example, 127 two-byte characters plus a letter give DevName 255
    // bytes, and 127 of 组 give GroupName 254.
    struct Case { const char* element; std::string text; std::string bytes; } cases[] = {
        {"LoginPsw", Repeat("密", 19) + "x", Gb(Repeat("密", 19) + "x")},  // 39 bytes in a 40-byte field
        {"LoginPsw", Repeat("€", 39), std::string(39, '\x80')},            // 39 bytes, 117 in memory
        {"LoginName", Repeat("用", 19), Gb(Repeat("用", 19))},
        {"DevSN", std::string(31, 's'), std::string(31, 's')},
        {"Status", "在线中x", Gb("在线中x")},
        {"DevName", Repeat("名", 127) + "x", Gb(Repeat("名", 127) + "x")},
        {"GroupName", Repeat("组", 127), Gb(Repeat("组", 127))},
    };
    for (const auto& c : cases) {
        ResetConfigGlobals();
        const std::string e = c.element;
        WriteAll(path, DevFile("<Dev><" + e + ">" + c.bytes + "</" + e + "></Dev>"));
        // In round two the load reads what the first save wrote, so a save that cut or re-encoded
        // the text shows up there.
        for (int round = 0; round < 2; ++round) {
            ResetConfigGlobals();
            ASSERT_EQ(LoadDevInfo(), 0) << e << " round " << round;
            const DevInfoRecord& r = g_lstDevInfo.front();
            // Picks the record field this case wrote. The chain ends in the device record's own
            // GroupName, because that case's element sits inside <Dev>.
            const char* got = e == "LoginPsw" ? r.LoginPsw : e == "LoginName" ? r.LoginName : e == "DevSN" ? r.DevSN
                            : e == "Status" ? r.Status : e == "DevName" ? r.DevName : r.GroupName;
            EXPECT_EQ(std::string(got), c.text) << e << " round " << round;
            // ASSERT rather than EXPECT, because a refused save would leave round two reading the
            // hand-written file again.
            ASSERT_TRUE(SaveDevInfo());
        }
    }
}

TEST_F(ConfigTextLossless, TextsLongerThanTheirFieldLeaveTheFileUnused)
{
    // Each case goes exactly one byte past its limit. For example, 20 of 密 are 40 bytes against
    // 39, and 128 of 组 are 256 against 255.
    struct Case {
        const char* file;
        std::string bytes;
        const char* element;  // as the message names it
        size_t limit;
    } cases[] = {
        {"DevInfo.xml", DevFile("<Dev><DevName>a</DevName></Dev><Dev><LoginPsw>" + Gb(Repeat("密", 20)) + "</LoginPsw></Dev>"),
         "Dev 2, LoginPsw", 39},
        {"DevInfo.xml", DevFile("<Dev><DevSN>" + std::string(32, 's') + "</DevSN></Dev>"), "Dev 1, DevSN", 31},
        {"DevInfo.xml", DevFile("<Dev><AlarmLink3><VoiceFilePath>" + std::string(1024, 'v') + "</VoiceFilePath></AlarmLink3></Dev>"),
         "Dev 1, AlarmLink3, VoiceFilePath", 1023},
        {"DevInfo.xml", DevFile("", "<GroupList><Group><GroupName>" + Gb(Repeat("组", 128)) + "</GroupName></Group></GroupList>"),
         "Group 1, GroupName", 255},
        {"UserInfo.xml", std::string(kHead) + "<UserInfo><UserList><User><UserName>u</UserName><Password>" +
                             std::string(100, 'p') + "</Password></User></UserList></UserInfo>",
         "User 1, Password", 99},
        {"UserInfo.xml", std::string(kHead) + "<UserInfo><LoginList><Login><SvrIp>" + Gb(Repeat("服", 32)) +
                             "</SvrIp></Login></LoginList></UserInfo>",
         "Login 1, SvrIp", 63},
        {"RecInfo.xml", std::string(kHead) + "<RecInfo><RecScheme><SchemeName>" + std::string(260, 'n') +
                            "</SchemeName></RecScheme></RecInfo>",
         "RecScheme 1, SchemeName", 259},
        {"Recover.xml", std::string(kHead) + "<RecoverInfo><SurStauts UserName=\"other\" DevName=\"" + std::string(300, 'o') +
                            "\"/><SurStauts UserName=\"admin\" DevName=\"" + Gb(Repeat("门", 128)) + "\"/></RecoverInfo>",
         "SurStauts 2, DevName", 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        ResetConfigGlobals();
        ForgetRefusedConfigFiles();
        // Set because the records of the restore file carry a UserName. The Recover case expects
        // the refusal at its second record, the one whose UserName is admin.
        CopyText(g_szLoginUser, "admin");
        // What the program holds already stays: nothing of the file is taken.
        g_lstDevInfo.emplace_back();
        CopyText(g_lstDevInfo.back().DevName, "before");
        // A user record as well, so every case checks both lists, whichever file it loads.
        g_lstUserInfo.emplace_back();
        CopyText(g_lstUserInfo.back().UserName, "before");
        const std::string path = Cfg(c.file);
        WriteAll(path, c.bytes);
        const std::string file = c.file;
        std::function<bool()> save;

        // The refusal is reported on stderr as well as in the log, and both are checked below.
        testing::internal::CaptureStderr();
        if (file == "DevInfo.xml") {
            EXPECT_EQ(LoadDevInfo(), -1);
            save = SaveDevInfo;
        } else if (file == "UserInfo.xml") {
            EXPECT_EQ(LoadUserInfo(), -1);
            save = SaveUserInfo;
        } else if (file == "RecInfo.xml") {
            LoadRecInfo();
            EXPECT_TRUE(g_lstRecSchemeInfo.empty());
            save = SaveRecInfo;
        } else {
            LoadRecoverInfo();
            EXPECT_TRUE(g_lstRecoverInfo.empty());
            save = SaveRecoverInfo;
        }
        const std::string told = testing::internal::GetCapturedStderr();
        ASSERT_EQ(g_lstDevInfo.size(), 1u);
        EXPECT_STREQ(g_lstDevInfo.front().DevName, "before");
        ASSERT_EQ(g_lstUserInfo.size(), 1u);
        EXPECT_STREQ(g_lstUserInfo.front().UserName, "before");

        // For example "39 bytes". The stderr text only has to contain the path, the quoted element
        // and this count, while the log line must match whole.
        const std::string limit = std::to_string(c.limit) + " bytes";
        EXPECT_NE(told.find(path), std::string::npos) << told;
        EXPECT_NE(told.find(std::string("\"") + c.element + "\""), std::string::npos) << told;
        EXPECT_NE(told.find(limit), std::string::npos) << told;
        EXPECT_NE(Log().find("File not loaded, " + path + ": the text of \"" + c.element + "\" is longer than " + limit),
                  std::string::npos);

        // The file stays as it is: not kept as damaged, not replaced, not saved over.
        EXPECT_FALSE(save());
        EXPECT_EQ(ReadAll(path), c.bytes);
        // A text that is too long is not damage: there is no .bad copy, and the file is not
        // replaced by the default.
        EXPECT_FALSE(FileExists(path + ".bad"));
    }
}

// Makes `path` unreadable, and tells whether it still is as made.
struct Unreadable {
    const char* what;
    // make creates the unreadable thing at the path. untouched checks that it is still exactly
    // that, which shows no default replaced it.
    std::function<void(const std::string&)> make;
    std::function<bool(const std::string&)> untouched;
};

TEST_F(ConfigTextLossless, UnreadableFilesAreToldAndNeverWrittenOver)
{
    namespace fs = std::filesystem;
    // Ways that work for any user (root reads a file without read permission).
    std::vector<Unreadable> ways = {
        {"a folder", [](const std::string& p) { fs::create_directory(p); },
         [](const std::string& p) { return fs::is_directory(p) && fs::is_empty(p); }},
        {"a link to itself", [](const std::string& p) { fs::create_symlink(p, p); },
         [](const std::string& p) { return fs::is_symlink(fs::symlink_status(p)); }},
    };
    if (geteuid() != 0)
        ways.push_back({"no read permission",
                        [](const std::string& p) {
                            WriteAll(p, "<DevInfo/>");
                            chmod(p.c_str(), 0);
                        },
                        [](const std::string& p) {
                            // Restores read and write permission first, or ReadAll would fail on
                            // the very file it is checking.
                            chmod(p.c_str(), 0600);
                            return ReadAll(p) == "<DevInfo/>";
                        }});
    for (const char* file : {"DevInfo.xml", "UserInfo.xml"}) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(file) + ", " + way.what);
            ResetConfigGlobals();
            ForgetRefusedConfigFiles();
            const std::string path = Cfg(file);
            // Clears whatever the previous way left behind, a folder or a link, so make starts
            // from nothing.
            fs::remove_all(path);
            way.make(path);
            const bool dev = std::string(file) == "DevInfo.xml";
            auto load = [dev] { return dev ? LoadDevInfo() : LoadUserInfo(); };

            testing::internal::CaptureStderr();
            EXPECT_EQ(load(), -1);
            // The second call must fail in the same way but stay silent; the next checks find no
            // second "Cannot read" on stderr.
            EXPECT_EQ(load(), -1) << "start-up tries twice";
            const std::string told = testing::internal::GetCapturedStderr();
            EXPECT_NE(told.find("Cannot read the file " + path), std::string::npos) << told;
            EXPECT_EQ(told.find("Cannot read", told.find("Cannot read") + 1), std::string::npos) << "told once";
            EXPECT_NE(Log().find("Cannot read file, " + path), std::string::npos);
            // Unlike a damaged file, an unreadable one is neither replaced by the default nor
            // copied to .bad.
            EXPECT_TRUE(way.untouched(path)) << "no default written over it";
            EXPECT_FALSE(FileExists(path + ".bad"));

            // Readable again later in the run: still never saved over with what this run holds.
            fs::remove_all(path);
            const std::string later = dev ? DevFile("<Dev><DevName>kept</DevName></Dev>")
                                          : std::string(kHead) + "<UserInfo><UserList><User><UserName>kept</UserName></User></UserList></UserInfo>";
            WriteAll(path, later);
            // The failed load at start still blocks the save, even though the file can now be
            // read.
            EXPECT_FALSE(dev ? SaveDevInfo() : SaveUserInfo());
            EXPECT_EQ(ReadAll(path), later);
            EXPECT_NE(Log().find("Failed to save file, " + path + ": it could not be loaded at start"), std::string::npos);
        }
    }
}

TEST_F(ConfigTextLossless, EveryDamagedFileIsKept)
{
    const std::string path = Cfg("DevInfo.xml");
    const std::vector<std::string> broken = {"<DevInfo><DevList>", "<DevInfo></Dev>", "not xml <"};
    // Each failed load keeps the broken bytes under the next free name (.bad, .bad.1, .bad.2), so
    // no earlier copy is overwritten. It also writes the default in its place.
    for (const std::string& b : broken) {
        WriteAll(path, b);
        EXPECT_EQ(LoadDevInfo(), -1) << b;
        EXPECT_EQ(ReadAll(path).size(), 2048u) << "the default took its place";
    }
    EXPECT_EQ(ReadAll(path + ".bad"), broken[0]);
    EXPECT_EQ(ReadAll(path + ".bad.1"), broken[1]);
    EXPECT_EQ(ReadAll(path + ".bad.2"), broken[2]);
    EXPECT_NE(Log().find("kept as " + path + ".bad.2"), std::string::npos);
    // The default written after the last failure loads cleanly.
    ASSERT_EQ(LoadDevInfo(), 0);
}

TEST_F(ConfigTextLossless, FailedSavesSaySoAndWriteNothing)
{
    const std::string path = Cfg("DevInfo.xml");
    const std::string before = DevFile("<Dev><DevName>on disk</DevName></Dev>");

    // A text that does not fit its field is never cut on its way out.
    WriteAll(path, before);
    // emplace_back returns a reference, so r edits the record inside the list directly.
    DevInfoRecord& r = g_lstDevInfo.emplace_back();
    // Twenty characters are 40 bytes in the file against a 39-byte limit. The save refuses them
    // instead of cutting.
    CopyText(r.LoginPsw, Repeat("密", 20));
    EXPECT_FALSE(SaveDevInfo());
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_NE(Log().find("Failed to save file, " + path + ": the text of \"LoginPsw\" is longer than 39 bytes"),
              std::string::npos);

    // A write that fails (here: the file size limit, which the log stays under) leaves the old file.
    CopyText(r.LoginPsw, "pw");
    // Five records with a 200-byte name make the file exceed the 3000-byte limit set below.
    CopyText(r.DevName, std::string(200, 'n'));
    for (int i = 0; i < 4; ++i)
        g_lstDevInfo.push_back(r);
    struct rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // Only the soft limit is lowered. old keeps both values, so the exact limits are restored
    // afterwards.
    small.rlim_cur = 3000;
    // A write past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG instead.
    auto oldSignal = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool saved = SaveDevInfo();
    // The limit and the signal are restored before any expectation runs, so a failure here cannot
    // leave later writes limited.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldSignal);
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_NE(Log().find("Failed to save file, " + path + ": File too large"), std::string::npos) << Log();

    // Text that is not UTF-8 (as a record filled without a check may hold) is saved with U+FFFD.
    g_lstDevInfo.resize(1);
    // The literal is split so the b is not read as a third hex digit of the \xFF escape.
    CopyText(r.DevName, "a\xFF" "b");
    CopyText(r.LoginName, "\xC3");
    ASSERT_TRUE(SaveDevInfo());
    ResetConfigGlobals();
    ASSERT_EQ(LoadDevInfo(), 0);
    EXPECT_EQ(std::string(g_lstDevInfo.front().DevName), "a" + kFffd + "b");
    EXPECT_EQ(std::string(g_lstDevInfo.front().LoginName), kFffd);
    const std::string log = Log();
    // Two bad texts in one save are counted on one line, which names only the first field met.
    size_t line = log.find("Saving " + path + ": 2 texts were not UTF-8 (the first in \"DevName\"); written with U+FFFD");
    EXPECT_NE(line, std::string::npos) << log;
    // Searches from the end of that line, so it finds no second report for the same save.
    EXPECT_EQ(log.find("were not UTF-8", log.find('\n', line)), std::string::npos) << "one line per save";
}

} // namespace
