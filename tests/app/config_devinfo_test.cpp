// The device file: default document, every stored field through a load and a save, the state
// rules of the loader and the writer, and files in code page 936 with CR LF line ends.
#include "app/DevInfoFile.h"
#include "fixtures/ConfigTestFixture.h"
#include "platform/XmlFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <vector>
#include <tinyxml.h>

namespace {

// The writer's exact first line; the default-document checks compare whole files byte for byte, so
// this text must match character for character.
const char kHead[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n";

// Builds a one-line document with the given devices inside DevList and any extra sibling elements
// after it; there are no line breaks, so saved output never equals it byte for byte.
std::string DevFile(const std::string& devs, const std::string& rest = "")
{
    return std::string(kHead) + "<DevInfo><DevList>" + devs + "</DevList>" + rest + "</DevInfo>";
}

// A record with every stored field set to a distinct value.
DevInfoRecord FullRecord(int n)
{
    // Each text field gets a value that contains n, so two records differ in every text. DevName
    // carries '&' and '<' and LoginPsw carries both quote kinds, to exercise escaping.
    DevInfoRecord r;
    std::string s = std::to_string(n);
    CopyText(r.DevSN, "SN" + s);
    CopyText(r.DevId, "id-" + s);
    CopyText(r.DevName, "摄像机 " + s + " & <x>");
    CopyText(r.GroupName, "组" + s);
    CopyText(r.MACAddr, "00-11-22-33-44-0" + s);
    CopyText(r.IPAddr, "10.0.0." + s);
    CopyText(r.NetMask, "255.255.255.0");
    CopyText(r.GateWay, "10.0.0.254");
    CopyText(r.DNS1, "10.0.0.1");
    CopyText(r.DNS2, "10.0.0.2");
    CopyText(r.Resolution, "cif");
    CopyText(r.DefRes, "cif");
    CopyText(r.ProtocolType, "RTSP");
    CopyText(r.LoginName, "user" + s);
    CopyText(r.LoginPsw, "p\"w'" + s); // clear text, quotes and all
    CopyText(r.Status, "ok");
    CopyText(r.DevDomainName, "d" + s + ".example");
    CopyText(r.p2pSvrList, "a,b,c");
    CopyText(r.p2pSvr, "p2p.example");
    CopyText(r.OnvifSerAddr, "http://10.0.0." + s + "/onvif/device_service");
    // The numeric values are chosen so that the loader keeps them as written: DevType 1 with
    // Online 1 and OnvifDev 0 loads back as online, and CurNVRChannel 0 is within NVRChannels.
    // This lets a loaded record compare equal to this one.
    r.VisitMod = 3;
    r.DevType = 1;
    r.EnableDHCP = 1;
    r.VideoPort = 554 + n;
    r.Auth = 2;
    r.RtpOverRtsp = 1;
    r.PtzPort = 8091;
    r.CfgPort = 8092;
    r.PtzAddr = 7;
    r.WebPort = 80;
    r.Online = 1;
    r.CurStoragePath = 3;
    r.NVRChannels = 0;
    r.CurNVRChannel = 0;
    r.nPltDev = 1;
    r.KmdNvr = 1;
    r.UseP2P = 1;
    r.OnvifDev = 0;
    for (int k = 0; k < kAlarmLinkCount; ++k) {
        // The link values vary with k, so a link read into the wrong slot would break the byte
        // comparison.
        r.AlarmLink[k] = {k, k % 2, k % 4, 10 * k, {}};
        CopyText(r.AlarmLink[k].VoiceFilePath, "/snd/" + std::to_string(k) + ".wav");
    }
    return r;
}

// Compares every byte, including the run-time fields and whatever follows each string's
// terminator. It passes only when the loader leaves those bytes exactly as they are in a
// default-constructed record.
bool SameRecord(const DevInfoRecord& a, const DevInfoRecord& b) { return memcmp(&a, &b, sizeof a) == 0; }

using DevInfoFile = ConfigTest;

TEST_F(DevInfoFile, MissingFileGetsExactDefault)
{
    const std::string path = Cfg("DevInfo.xml");
    // A missing file makes the load return -1 but writes the default document, padded to 2048
    // bytes, with owner-only permissions.
    EXPECT_EQ(LoadDevInfo(), -1);
    EXPECT_EQ(ReadAll(path), Padded(std::string(kHead) +
                                        "<DevInfo>\n"
                                        "\t<DevList />\n"
                                        "\t<GroupList>\n"
                                        "\t\t<Group>\n"
                                        "\t\t\t<GroupName nType=\"1\" >Default</GroupName>\n"
                                        "\t\t</Group>\n"
                                        "\t</GroupList>\n"
                                        "\t<AlarmAudio/>\n"
                                        "</DevInfo>",
                                    2048));
    EXPECT_EQ(FileMode(path), 0600);

    // The second load reads that default back: no devices, one group "Default" with nType 1, and
    // alarm audio 0.
    ASSERT_EQ(LoadDevInfo(), 0);
    EXPECT_TRUE(g_lstDevInfo.empty());
    ASSERT_EQ(g_lstDevGroupInfo.size(), 1u);
    EXPECT_STREQ(g_lstDevGroupInfo.front().GroupName, "Default");
    EXPECT_EQ(g_lstDevGroupInfo.front().nType, 1);
    EXPECT_EQ(g_nAlarmAudio, 0);

    // "AlarmAudio" without "AudioInfo": the saver adds the attribute to the existing element.
    g_nAlarmAudio = 1;
    SaveDevInfo();
    TiXmlDocument doc;
    ASSERT_TRUE(LoadXmlFile(path, doc));
    EXPECT_STREQ(doc.RootElement()->FirstChildElement("AlarmAudio")->Attribute("AudioInfo"), "1");
    EXPECT_EQ(FileMode(path), 0600);
}

TEST_F(DevInfoFile, EveryStoredFieldSurvivesSaveAndLoad)
{
    const std::string path = Cfg("DevInfo.xml");
    // The file must already exist, because the saver never creates it (see
    // BrokenFilesAndFailedSaves); the foreign Keep element is there to show that the saver leaves
    // it in place.
    WriteAll(path, DevFile("", "<Keep a=\"b\"/><GroupList/><AlarmAudio/>"));
    std::vector<DevInfoRecord> want = {FullRecord(1), FullRecord(2)};
    for (const auto& r : want)
        g_lstDevInfo.push_back(r);
    // Run-time state is never stored.
    g_lstDevInfo.front().bRecording = 1;
    g_lstDevInfo.front().lDevLinkId = 42;
    CopyText(g_lstDevInfo.front().szSchemeName, "scheme");
    g_lstDevGroupInfo.push_back({"组1", 0});
    g_lstDevGroupInfo.push_back({"组2", 1});
    g_nAlarmAudio = 1;
    SaveDevInfo();
    std::string saved = ReadAll(path);
    // Both quote kinds in the password are written as XML entities.
    EXPECT_NE(saved.find("<LoginPsw>p&quot;w&apos;1</LoginPsw>"), std::string::npos) << "password in clear";
    // TinyXML prints an empty element with a space before "/>", so the search text is the printed
    // form, not the form written in.
    EXPECT_NE(saved.find("<Keep a=\"b\" />"), std::string::npos) << "foreign elements stay";

    ResetConfigGlobals();
    ASSERT_EQ(LoadDevInfo(), 0);
    ASSERT_EQ(g_lstDevInfo.size(), 2u);
    // want[0] never had the run-time fields set, so a byte match here shows they were neither
    // written nor read back.
    EXPECT_TRUE(SameRecord(g_lstDevInfo.front(), want[0]));
    EXPECT_TRUE(SameRecord(g_lstDevInfo.back(), want[1]));
    ASSERT_EQ(g_lstDevGroupInfo.size(), 2u);
    EXPECT_STREQ(g_lstDevGroupInfo.back().GroupName, "组2");
    EXPECT_EQ(g_lstDevGroupInfo.back().nType, 1);
    EXPECT_EQ(g_lstDevGroupInfo.front().nType, 0);
    EXPECT_EQ(g_nAlarmAudio, 1);

    SaveDevInfo();
    // A second save of the loaded data must reproduce the first file byte for byte, so loading and
    // saving invert each other for every stored field.
    EXPECT_EQ(ReadAll(path), saved) << "load and save are stable";

    // The writer's element order.
    TiXmlDocument doc;
    ASSERT_TRUE(LoadXmlFile(path, doc));
    std::string order;
    // Walks the direct children of the first Dev in the order the writer placed them.
    for (const TiXmlElement* e = doc.RootElement()->FirstChildElement("DevList")->FirstChildElement("Dev")->FirstChildElement();
         e; e = e->NextSiblingElement())
        order += std::string(e->Value()) + " ";
    EXPECT_EQ(order,
              "DevType DevSN DevId DevName GroupName LoginName LoginPsw MACAddr IPAddr NetMask GateWay DNS1 DNS2 "
              "ProtocolType Resolution DefRes Status VisitMod Online UseP2P KmdNvr p2pSvr p2pSvrList Auth EnableDHCP "
              "PtzPort CfgPort NVRChannels CurNVRChannel PtzAddr RtpOverRtsp nPltDev DevDomainName VideoPort WebPort "
              "CurStoragePath OnvifDev OnvifSerAddr AlarmLink0 AlarmLink1 AlarmLink2 AlarmLink3 AlarmLink4 AlarmLink5 "
              "AlarmLink6 AlarmLink7 AlarmLink8 ");
}

TEST_F(DevInfoFile, LoadedOnlineState)
{
    // Online loads as 1 only for a positive number, and is forced to 0 for a DevType 4 record
    // whose CurNVRChannel is not 0 or for OnvifDev 1. The order of the child elements does not
    // matter, and a missing Online reads as 0.
    struct Case { const char* children; int online; } cases[] = {
        {"<DevType>1</DevType><Online>1</Online>", 1},
        {"<DevType>1</DevType><Online>7</Online>", 1},
        {"<DevType>1</DevType><Online>-1</Online>", 0},
        {"<DevType>1</DevType><Online>yes</Online>", 0},
        {"<DevType>4</DevType><CurNVRChannel>0</CurNVRChannel><Online>1</Online>", 1},
        {"<DevType>4</DevType><CurNVRChannel>2</CurNVRChannel><Online>1</Online>", 0},
        {"<Online>1</Online><CurNVRChannel>2</CurNVRChannel><DevType>4</DevType>", 0},
        {"<Online>1</Online><OnvifDev>1</OnvifDev>", 0},
        {"<Online>1</Online><OnvifDev>2</OnvifDev>", 1},
        {"<DevName>only</DevName>", 0},
    };
    for (const auto& c : cases) {
        // Each round overwrites the file with a single Dev; the next assertion shows that the load
        // replaces the list.
        WriteAll(Cfg("DevInfo.xml"), DevFile(std::string("<Dev>") + c.children + "</Dev>"));
        ASSERT_EQ(LoadDevInfo(), 0) << c.children;
        ASSERT_EQ(g_lstDevInfo.size(), 1u) << "the list is replaced, not appended to";
        EXPECT_EQ(g_lstDevInfo.front().Online, c.online) << c.children;
    }
    // A "Dev" holding only "DevName" is otherwise all zero.
    DevInfoRecord only;
    CopyText(only.DevName, "only");
    EXPECT_TRUE(SameRecord(g_lstDevInfo.front(), only));
}

TEST_F(DevInfoFile, RecorderChannelBeyondCountIsNotSaved)
{
    const std::string path = Cfg("DevInfo.xml");
    WriteAll(path, DevFile(""));
    // Only the DevType 4 record whose current channel exceeds its count (6 of 4) is dropped: the
    // record at 4 of 4 is kept, and type 1 is kept even with 6 of 0.
    struct Ch { const char* name; int channels; int cur; int type; } chans[] = {
        {"nvr", 4, 0, 4}, {"ch4", 4, 4, 4}, {"ch6", 4, 6, 4}, {"ipc", 0, 6, 1}};
    for (const auto& c : chans) {
        DevInfoRecord& r = g_lstDevInfo.emplace_back();
        CopyText(r.DevName, c.name);
        r.NVRChannels = c.channels;
        r.CurNVRChannel = c.cur;
        r.DevType = c.type;
    }
    SaveDevInfo();
    // The saver skips records only in what it writes; the list in memory keeps all four.
    EXPECT_EQ(g_lstDevInfo.size(), 4u) << "the list keeps every record";
    ResetConfigGlobals();
    ASSERT_EQ(LoadDevInfo(), 0);
    std::string names;
    for (const auto& r : g_lstDevInfo)
        names += std::string(r.DevName) + " ";
    EXPECT_EQ(names, "nvr ch4 ipc ");
}

TEST_F(DevInfoFile, DefaultGroupFixUp)
{
    // When no group has nType 1, the first group gets 1, so {0,0} becomes {1,0}. A missing nType
    // reads as 0 and leaves the first group alone once a later group has 1. An empty GroupList
    // gets no default group.
    struct Case { const char* groups; std::vector<int> types; } cases[] = {
        {"<Group><GroupName nType=\"0\">a</GroupName></Group><Group><GroupName nType=\"0\">b</GroupName></Group>", {1, 0}},
        {"<Group><GroupName>a</GroupName></Group><Group><GroupName nType=\"1\">b</GroupName></Group>", {0, 1}},
        {"", {}},
    };
    for (const auto& c : cases) {
        WriteAll(Cfg("DevInfo.xml"), DevFile("", std::string("<GroupList>") + c.groups + "</GroupList>"));
        ASSERT_EQ(LoadDevInfo(), 0);
        std::vector<int> types;
        for (const auto& g : g_lstDevGroupInfo)
            types.push_back(g.nType);
        EXPECT_EQ(types, c.types) << c.groups;
    }
}

TEST_F(DevInfoFile, AlarmLinksByExactName)
{
    WriteAll(Cfg("DevInfo.xml"),
             DevFile("<Dev><AlarmLink8><OnOff>1</OnOff><VoiceFilePath>a.wav</VoiceFilePath></AlarmLink8>"
                     "<AlarmLink9><OnOff>1</OnOff></AlarmLink9><AlarmLink01><OnOff>1</OnOff></AlarmLink01>"
                     "<AlarmLink><OnOff>1</OnOff></AlarmLink></Dev>"));
    // Only an element named AlarmLink0 to AlarmLink8 fills a slot. AlarmLink9, AlarmLink01 and a
    // bare AlarmLink are ignored, so slot 1 stays off even though "01" reads as 1.
    ASSERT_EQ(LoadDevInfo(), 0);
    const DevInfoRecord& r = g_lstDevInfo.front();
    EXPECT_EQ(r.AlarmLink[8].OnOff, 1);
    EXPECT_STREQ(r.AlarmLink[8].VoiceFilePath, "a.wav");
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(r.AlarmLink[k].OnOff, 0) << k;
}

TEST_F(DevInfoFile, LongTextsLeaveTheFileUnused)
{
    // Never cut: a text longer than its field leaves the whole file as it is, unread.
    const std::string bytes = DevFile("<Dev><DevSN>" + std::string(40, 's') + "</DevSN><Status>" +
                                      std::string(20, 'x') + "</Status></Dev>");
    WriteAll(Cfg("DevInfo.xml"), bytes);
    EXPECT_EQ(LoadDevInfo(), -1);
    EXPECT_TRUE(g_lstDevInfo.empty());
    // After this failed load the save returns false and leaves the bytes untouched. Unlike a file
    // that does not parse, this file is also not moved aside to .bad.
    EXPECT_FALSE(SaveDevInfo());
    EXPECT_EQ(ReadAll(Cfg("DevInfo.xml")), bytes);
}

TEST_F(DevInfoFile, Gb2312FileLoadsAndSavesWithoutLoss)
{
    const std::string path = Cfg("DevInfo.xml");
    // The fixture is in code page 936 with CR LF line ends, and the loaded texts compare equal to
    // UTF-8 literals, so the loader converts them.
    WriteAll(path, FixtureFile("DevInfo_gb2312.xml"));
    ASSERT_EQ(LoadDevInfo(), 0);
    ASSERT_EQ(g_lstDevInfo.size(), 3u);
    const DevInfoRecord& ipc = g_lstDevInfo.front();
    EXPECT_STREQ(ipc.DevName, "大门摄像机");
    EXPECT_STREQ(ipc.LoginName, "管理员");
    EXPECT_STREQ(ipc.LoginPsw, "密码123");
    EXPECT_STREQ(ipc.Status, "在线");
    EXPECT_STREQ(ipc.AlarmLink[7].VoiceFilePath, "D:\\声音\\报警.wav");
    EXPECT_EQ(ipc.Online, 1);
    EXPECT_EQ(ipc.VideoPort, 554);
    EXPECT_STREQ(g_lstDevInfo.back().DevId, "NVR-喆-01");
    // back() is the third record, the recorder channel.
    EXPECT_EQ(g_lstDevInfo.back().Online, 0) << "a recorder channel starts offline";
    EXPECT_EQ(g_nAlarmAudio, 1);
    // Kept so that the records reloaded after the save can be compared one by one.
    std::list<DevInfoRecord> first = g_lstDevInfo;

    SaveDevInfo();
    std::string saved = ReadAll(path);
    for (const char* text : {"大门摄像机", "一楼", "管理员", "密码123", "在线", "D:\\声音\\报警.wav", "NVR-喆-01", "仓库录像机",
                             "通道1", "默认分组"})
        EXPECT_NE(saved.find(Gb(text)), std::string::npos) << text;
    // The fixture's CR LF line ends are not written back.
    EXPECT_EQ(saved.find("\r\n"), std::string::npos);

    ResetConfigGlobals();
    ASSERT_EQ(LoadDevInfo(), 0);
    ASSERT_EQ(g_lstDevInfo.size(), first.size());
    for (auto i = first.begin(), j = g_lstDevInfo.begin(); i != first.end(); ++i, ++j)
        EXPECT_TRUE(SameRecord(*i, *j)) << i->DevName;
    EXPECT_EQ(g_lstDevGroupInfo.size(), 2u);
}

TEST_F(DevInfoFile, BrokenFilesAndFailedSaves)
{
    const std::string path = Cfg("DevInfo.xml");
    // A file that does not parse makes the load fail without touching the lists. Its bytes are
    // copied to ".bad", and the file is replaced by the 2048-byte default.
    const std::string broken = "<DevInfo><DevList><Dev>";
    WriteAll(path, broken);
    g_lstDevInfo.emplace_back();
    EXPECT_EQ(LoadDevInfo(), -1);
    EXPECT_EQ(g_lstDevInfo.size(), 1u) << "the lists stay as they were";
    EXPECT_EQ(ReadAll(path + ".bad"), broken);
    EXPECT_EQ(ReadAll(path).size(), 2048u);

    // A file that holds only the declaration also fails to load.
    WriteAll(path, kHead);
    EXPECT_EQ(LoadDevInfo(), -1) << "no root element";

    std::filesystem::remove(path);
    SaveDevInfo();
    EXPECT_FALSE(FileExists(path)) << "the saver never creates the file";

    // A file left readable by others is tightened at the next save.
    WriteAll(path, DevFile(""));
    // Starts with group and other read bits set; the save brings the mode back to 0600.
    chmod(path.c_str(), 0644);
    SaveDevInfo();
    EXPECT_EQ(FileMode(path), 0600);
}

TEST_F(DevInfoFile, BackgroundSaveLandsInOrderAndTellsAFailedWrite)
{
    const std::string path = Cfg("DevInfo.xml");
    WriteAll(path, DevFile(""));
    QObject context;
    // Runs the event loop in slices of up to 20 ms so that a queued result can arrive. It gives up
    // after 20 s and returns true once no write is pending.
    auto wait = [] {
        QElapsedTimer t;
        t.start();
        while (DevInfoWritesPending() && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return !DevInfoWritesPending();
    };
    // A background save and a later save on the caller's thread: the later one is what stays,
    // whichever write runs last.
    for (int round = 0; round < 20; ++round) {
        // Twenty rounds race a background save of one record against a caller-thread save of two;
        // after both finish, the reload must find two records every time.
        g_lstDevInfo = {FullRecord(1)};
        std::vector<int> results;
        SaveDevInfoInBackground(&context, [&](bool ok) { results.push_back(ok); });
        g_lstDevInfo = {FullRecord(1), FullRecord(2)};
        ASSERT_TRUE(SaveDevInfo());
        ASSERT_TRUE(wait());
        // The background callback is told exactly once, with success.
        EXPECT_EQ(results, std::vector<int>{1});
        g_lstDevInfo.clear();
        ASSERT_EQ(LoadDevInfo(), 0);
        ASSERT_EQ(g_lstDevInfo.size(), 2u) << "round " << round;
    }
    // A write that fails (the folder cannot be written) is told to the caller, and logged.
    g_lstDevInfo = {FullRecord(3)};
    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    // Leaves the owner read and search rights but no write right, so the background write fails;
    // full rights are restored before the checks so the folder can still be cleaned up.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::vector<int> results;
    SaveDevInfoInBackground(&context, [&](bool ok) { results.push_back(ok); });
    ASSERT_TRUE(wait());
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    // A process running as root can still write, so only the number of results is checked in that
    // case.
    if (geteuid() != 0)   // root writes anyway
        EXPECT_EQ(results, std::vector<int>{0});
    else
        EXPECT_EQ(results.size(), 1u);
    // Once the caller is gone the result is not told, and nothing is left pending.
    bool told = false;
    {
        QObject gone;
        SaveDevInfoInBackground(&gone, [&](bool) { told = true; });
        // `gone` ends here, before the result can come back.
    }
    // wait must still succeed, so the pending count drops even when no one receives the result.
    ASSERT_TRUE(wait());
    EXPECT_FALSE(told);
}

} // namespace
