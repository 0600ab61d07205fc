// Pravex without a network: what it makes of search results (the model classes, the restore
// list), the default device file and the round trip through QV's own loader, the question's No,
// a running QV, and the string tables of the five languages.
#include "PravexTestEnv.h"

#include "app/DevInfoFile.h"
#include "app/DevInfoRecord.h"
#include "app/Globals.h"
#include "app/RecoverFile.h"
#include "app/Registry.h"
#include "app/Settings.h"
#include "platform/SingleInstance.h"
#include "platform/Text.h"
#include "pravex/PravexApp.h"
#include "pravex/PravexCollect.h"
#include "pravex/PravexDlg.h"
#include "pravex/PravexStrings.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Builds a search result as a device would report it: serial "SN-" plus the address, login
// admin/pw, status "1", auth 1, the given video and command ports, web port 80, DHCP off, and a
// fixed MAC, mask, gateway and DNS pair. The tests below check the collected records against
// exactly these values.
SearchRecord Found(const std::string& model, const std::string& ip, int videoPort = 554, int cmdPort = 8091)
{
    // Value-initialised, so every field not set below starts zeroed.
    SearchRecord r{};
    CopyText(r.szSerialNo, "SN-" + ip);
    CopyText(r.szModel, model);
    CopyText(r.szUserName, "admin");
    CopyText(r.szPassword, "pw");
    CopyText(r.szStatus, "1");
    r.nAuth = 1;
    r.nVideoPort = videoPort;
    r.nCmdPort = cmdPort;
    r.nWebPort = 80;
    r.nDHCP = 0;
    CopyText(r.szMACAddr, "00-11-22-33-44-55");
    CopyText(r.szIPAddr, ip);
    CopyText(r.szNetMask, "255.255.255.0");
    CopyText(r.szGateWay, "10.77.0.1");
    CopyText(r.szDNS1, "10.77.0.2");
    CopyText(r.szDNS2, "10.77.0.3");
    return r;
}

// Copies the global device list into a vector so the tests can index records by position, in the
// order they were collected.
std::vector<DevInfoRecord> Devices() { return {g_lstDevInfo.begin(), g_lstDevInfo.end()}; }

// Empties the device, restore and group lists before and after each test, so one test's collected
// records never reach the next; TearDown simply reruns SetUp.
class PravexCollect : public ::testing::Test {
protected:
    void SetUp() override { ClearDeviceLists(); }
    void TearDown() override { SetUp(); }
};

TEST_F(PravexCollect, ModelClassesMakeTheirRecords)
{
    // The maker's encoder: five stream records named after its address, no restore entry.
    CollectSearchRecord(Found("QV-DVS4", "10.77.0.30"));
    auto devs = Devices();
    ASSERT_EQ(devs.size(), 5u);
    // Resolution by stream index: stream 1 gets "10", and so on up to stream 5, which gets "cif".
    const char* const res[] = {"10", "20", "30", "40", "cif"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(std::string(devs[i].DevName), "10.77.0.30-Stream" + std::to_string(i + 1));
        EXPECT_STREQ(devs[i].Resolution, res[i]);
        EXPECT_STREQ(devs[i].DevId, "10.77.0.30");
        EXPECT_EQ(devs[i].DevType, 0);
        EXPECT_STREQ(devs[i].GroupName, "Default");
    }
    EXPECT_TRUE(g_lstRecoverInfo.empty());

    // Decoders go to the group "Decoder", without restore entry.
    CollectSearchRecord(Found("QV-DEC", "10.77.0.31"));
    CollectSearchRecord(Found("QV-DEC-MW", "10.77.0.32"));
    devs = Devices();
    ASSERT_EQ(devs.size(), 7u);
    // The model decides the type: "QV-DEC" gives 2 and "QV-DEC-MW" gives 5.
    EXPECT_EQ(devs[5].DevType, 2);
    EXPECT_EQ(devs[6].DevType, 5);
    EXPECT_STREQ(devs[5].GroupName, "Decoder");
    EXPECT_STREQ(devs[6].GroupName, "Decoder");
    EXPECT_TRUE(g_lstRecoverInfo.empty());

    // NVRs: "NVR" exactly speaks KMD 0, a model containing "NVR-" KMD 1; ports moved.
    CollectSearchRecord(Found("NVR", "10.77.0.33", 554, 8091));
    CollectSearchRecord(Found("QV-NVR-8", "10.77.0.34", 600, 9000));
    devs = Devices();
    ASSERT_EQ(devs.size(), 9u);
    for (int i : {7, 8}) {
        EXPECT_EQ(devs[i].DevType, 4);
        EXPECT_EQ(devs[i].VisitMod, 1);
        EXPECT_EQ(devs[i].RtpOverRtsp, 2);
        EXPECT_STREQ(devs[i].Resolution, "cif");
        EXPECT_STREQ(devs[i].DefRes, "cif");
    }
    // Only the model string separates the two NVRs: the exact "NVR" gives KmdNvr 0, while
    // "QV-NVR-8" contains "NVR-" and gives 1.
    EXPECT_EQ(devs[7].KmdNvr, 0);
    EXPECT_EQ(devs[8].KmdNvr, 1);
    // For an NVR the ports shift: with video port 600 and command port 9000, PtzPort is 600 + 1 =
    // 601 and CfgPort takes 9000. The camera below instead keeps the command port 8091 as PtzPort.
    EXPECT_EQ(devs[8].VideoPort, 600);
    EXPECT_EQ(devs[8].PtzPort, 601);
    EXPECT_EQ(devs[8].CfgPort, 9000);

    // Any other model is a camera with every field of the result.
    CollectSearchRecord(Found("SomeCam", "10.77.0.35", 554, 8091));
    devs = Devices();
    ASSERT_EQ(devs.size(), 10u);
    const DevInfoRecord& cam = devs[9];
    EXPECT_EQ(cam.DevType, 1);
    EXPECT_STREQ(cam.DevSN, "SN-10.77.0.35");
    EXPECT_STREQ(cam.IPAddr, "10.77.0.35");
    EXPECT_STREQ(cam.DevName, "10.77.0.35");
    EXPECT_STREQ(cam.MACAddr, "00-11-22-33-44-55");
    EXPECT_STREQ(cam.NetMask, "255.255.255.0");
    EXPECT_STREQ(cam.GateWay, "10.77.0.1");
    EXPECT_STREQ(cam.DNS1, "10.77.0.2");
    EXPECT_STREQ(cam.DNS2, "10.77.0.3");
    EXPECT_STREQ(cam.LoginName, "admin");
    EXPECT_STREQ(cam.LoginPsw, "pw");
    EXPECT_STREQ(cam.Status, "1");
    EXPECT_EQ(cam.Auth, 1);
    EXPECT_EQ(cam.VideoPort, 554);
    EXPECT_EQ(cam.PtzPort, 8091);
    EXPECT_EQ(cam.WebPort, 80);
    EXPECT_EQ(cam.RtpOverRtsp, 1);
    EXPECT_STREQ(cam.Resolution, "cif");

    // The restore list: the two NVRs and the camera, in the order found.
    ASSERT_EQ(g_lstRecoverInfo.size(), 3u);
    // Window numbers count from 0 in the order found. The encoder and the decoders take none, so
    // the NVRs get windows 0 and 1 and the camera gets 2.
    int wnd = 0;
    for (const RecoverEntry& e : g_lstRecoverInfo) {
        EXPECT_EQ(e.WndNo, wnd++);
        EXPECT_EQ(e.MonitorNum, 0);
        EXPECT_EQ(e.DispMode, 9);
    }
    EXPECT_STREQ(g_lstRecoverInfo.back().DevName, "10.77.0.35");
}

TEST_F(PravexCollect, NineRestoreEntriesAndOnePerDevice)
{
    // Ten cameras at .100 to .109; only the first nine get restore entries, with windows 0 to 8.
    for (int i = 0; i < 10; ++i)
        CollectSearchRecord(Found("QV-IPC", "10.77.0." + std::to_string(100 + i)));
    // A camera found again (same address) is stored once and keeps its one window.
    CollectSearchRecord(Found("QV-IPC", "10.77.0.100"));
    EXPECT_EQ(g_lstDevInfo.size(), 10u);
    ASSERT_EQ(g_lstRecoverInfo.size(), 9u);
    EXPECT_STREQ(g_lstRecoverInfo.back().DevId, "10.77.0.108");   // the tenth camera has none
    EXPECT_EQ(g_lstRecoverInfo.back().WndNo, 8);
    EXPECT_EQ(DevNameExists("10.77.0.109"), 1);
    EXPECT_EQ(DevNameExists("10.77.0.10"), 0);
}

TEST_F(PravexCollect, DefaultFileThenTheWritersThenQvReadsThemBack)
{
    // The writers and loaders below work inside this temporary folder, which is where the test
    // reads Config/DevInfo.xml.
    TempAppFolder folder;
    ASSERT_TRUE(WriteDefaultDevInfo());
    const std::string bytes = ReadAll(folder.File("Config/DevInfo.xml"));
    // The default file is always 2048 bytes: the XML text followed by zero bytes up to the end, as
    // the check after the comparison shows.
    ASSERT_EQ(bytes.size(), 2048u);
    const std::string doc = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n\t\t\t\t\t\t   <DevInfo>\n\t\t\t\t\t\t   <DevList />\n"
                            "\t\t\t\t\t\t   <GroupList>\n\t\t\t\t\t\t   <Group>\n"
                            "\t\t\t\t\t\t   <GroupName nType=\"1\" >Default</GroupName>\n\t\t\t\t\t\t   </Group>\n"
                            "\t\t\t\t\t\t   </GroupList>\n\t\t\t\t\t\t   <AlarmAudio/>\n\t\t\t\t\t\t   </DevInfo>";
    EXPECT_EQ(bytes.substr(0, doc.size()), doc);
    EXPECT_EQ(bytes.find_first_not_of('\0', doc.size()), std::string::npos);

    // An existing file is never replaced by the default.
    WriteAll(folder.File("Config/DevInfo.xml"), "<DevInfo><DevList /></DevInfo>");
    // Still reports success although it leaves the existing content alone.
    ASSERT_TRUE(WriteDefaultDevInfo());
    EXPECT_EQ(ReadAll(folder.File("Config/DevInfo.xml")), "<DevInfo><DevList /></DevInfo>");
    std::filesystem::remove(folder.File("Config/DevInfo.xml"));

    // Collected devices written by the store's writers, read back as QV reads them.
    for (const char* group : {"Default", "Decoder"}) {
        DevGroupInfoRecord g{};
        CopyText(g.GroupName, group);
        g_lstDevGroupInfo.push_back(g);
    }
    CopyText(g_szLoginUser, "admin");
    CollectSearchRecord(Found("QV-IPC", "10.77.0.50"));
    CollectSearchRecord(Found("QV-DEC", "10.77.0.51"));
    // The default file is written first because the file was removed above; SaveDevInfo then
    // writes the collected devices into it.
    ASSERT_TRUE(WriteDefaultDevInfo());
    ASSERT_TRUE(SaveDevInfo());
    // The restore file does not exist until WriteDefaultRecoverFile creates it for
    // SaveRecoverInfo.
    ASSERT_FALSE(std::filesystem::exists(folder.File("Config/Recover.xml")));
    ASSERT_TRUE(WriteDefaultRecoverFile());
    ASSERT_TRUE(SaveRecoverInfo());

    // Emptied, so everything checked next comes only from the files on disk.
    ClearDeviceLists();
    ASSERT_EQ(LoadDevInfo(), 0);
    LoadRecoverInfo();
    auto devs = Devices();
    ASSERT_EQ(devs.size(), 2u);
    EXPECT_STREQ(devs[0].IPAddr, "10.77.0.50");
    EXPECT_STREQ(devs[0].LoginPsw, "pw");
    EXPECT_STREQ(devs[1].GroupName, "Decoder");
    ASSERT_EQ(g_lstDevGroupInfo.size(), 2u);
    // Only the camera has a restore entry; the decoder gets none.
    ASSERT_EQ(g_lstRecoverInfo.size(), 1u);
    EXPECT_STREQ(g_lstRecoverInfo.front().DevName, "10.77.0.50");
    EXPECT_EQ(g_lstRecoverInfo.front().DispMode, 9);
}

// The folder's files and their bytes, to prove that nothing was touched.
std::vector<std::pair<std::string, std::string>> Snapshot(const std::string& dir)
{
    // Each path is paired with its bytes, and directories with an empty string. Sorting makes the
    // comparison independent of the directory walk's order.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        out.emplace_back(e.path().string(), e.is_regular_file() ? ReadAll(e.path().string()) : std::string());
    std::sort(out.begin(), out.end());
    return out;
}

// Stores the installation's language under the uninstall key. With "English" the test below
// expects string base 100.
void SetLanguage(const char* name)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QV", &key),
              ERROR_SUCCESS);
    RegistryStore::SetStringValue(key, "Language", name);
    RegistryStore::CloseKey(key);
}

TEST(PravexApp, NoAndARunningQvTouchNothing)
{
    TempAppFolder folder;
    SetLanguage("English");
    WriteAll(folder.File("Config/DevInfo.xml"), "<DevInfo>kept</DevInfo>");
    const auto before = Snapshot(folder.Path());

    // No: the program ends without the dialog and without touching a file.
    {
        // No command-line arguments, so the app goes on to the question.
        CPravexApp app({});
        QString asked;
        // Stands in for the question box and records its text; answering IDNO must end
        // InitInstance with false and never run the dialog.
        app.m_fnAsk = [&](const QString& text) {
            asked = text;
            return IDNO;
        };
        bool ran = false;
        app.m_fnRunDialog = [&](CPravexDlg&) { ran = true; };
        EXPECT_FALSE(app.InitInstance());
        EXPECT_EQ(app.StringBase(), 100u);
        EXPECT_EQ(asked, PravexString(229));
        EXPECT_FALSE(ran);
    }
    EXPECT_EQ(Snapshot(folder.Path()), before);

    // A running QV: told in the language of the installation, never asked, nothing written.
    SingleInstance qv("QV");
    // While this process holds QV's single-instance name, the app sees QV as running.
    ASSERT_EQ(qv.Acquire(), SingleInstance::Acquired);
    const auto held = Snapshot(folder.Path());
    {
        CPravexApp app({});
        QString told;
        app.m_fnNotify = [&](const QString& text) { told = text; };
        // Must never be called while QV runs; a call fails the test.
        app.m_fnAsk = [](const QString&) {
            ADD_FAILURE() << "asked while QV runs";
            return IDNO;
        };
        EXPECT_FALSE(app.InitInstance());
        EXPECT_EQ(told, QStringLiteral("QV is running. Close QV before running the auto-configuration; no file was written."));
    }
    EXPECT_EQ(Snapshot(folder.Path()), held);
}

// /Regserver and -Unregserver make InitInstance return false, while -Embedding and /Automation
// make it return true. None of them asks, and both "/" and "-" prefixes are accepted.
TEST(PravexApp, RegistrationSwitchesEndWithoutAsking)
{
    TempAppFolder folder;
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/Regserver", false}, {"-Unregserver", false}, {"-Embedding", true}, {"/Automation", true}};
    for (const auto& [arg, result] : cases) {
        CPravexApp app({arg});
        app.m_fnAsk = [&](const QString&) {
            ADD_FAILURE() << "asked with " << arg;
            return IDNO;
        };
        EXPECT_EQ(app.InitInstance(), result) << arg;
        if (arg == "/Regserver") {
            CRegistry reg(HKEY_CLASSES_ROOT);
            std::string id;
            // After /Regserver, the key AppID\Pravex.EXE holds a non-empty AppID value.
            // -Unregserver comes later in the cases and must remove that key again.
            EXPECT_TRUE(reg.OpenRead(HKEY_CLASSES_ROOT, "AppID\\Pravex.EXE") && reg.ReadString("AppID", id) && !id.empty());
            reg.Close();
        }
        if (arg == "-Unregserver") {
            CRegistry reg(HKEY_CLASSES_ROOT);
            EXPECT_FALSE(reg.OpenRead(HKEY_CLASSES_ROOT, "AppID\\Pravex.EXE"));
            reg.Close();
        }
    }
}

TEST(PravexStrings, EveryLanguageHasItsTexts)
{
    // Maps language numbers to string bases: 1, 2, 3 and 5 map to 100, 200, 300 and 400, and 0, 4
    // and 6 all map to 0. The reverse lookup is skipped for 4 and 6, because base 0 maps back to
    // language 0.
    const std::vector<std::pair<int, UINT>> bases = {{1, 100}, {2, 200}, {3, 300}, {5, 400}, {0, 0}, {4, 0}, {6, 0}};
    for (const auto& [language, base] : bases) {
        EXPECT_EQ(PravexStringBase(language), base) << language;
        if (language != 4 && language != 6) {
            EXPECT_EQ(PravexBaseLanguage(base), language) << base;
        }
    }
    // Each of the five bases must have a text for every id from IDS_PRAVEX_CONFIRM through
    // IDS_PRAVEX_NOT_WRITTEN.
    for (UINT base : {0u, 100u, 200u, 300u, 400u})
        for (UINT id = IDS_PRAVEX_CONFIRM; id <= IDS_PRAVEX_NOT_WRITTEN; ++id)
            EXPECT_FALSE(PravexString(base + id).isEmpty()) << base + id;
    EXPECT_EQ(PravexString(135), QStringLiteral("配置完成，自动退出！"));
    EXPECT_EQ(PravexString(530), QStringLiteral(" Yerel ana bilgisayar ağ adresi alın..."));
    // An id with no text gives an empty string rather than a fallback.
    EXPECT_TRUE(PravexString(138).isEmpty());
}

} // namespace
