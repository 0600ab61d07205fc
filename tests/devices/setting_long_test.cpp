// The HTML configuration page: the page's "SaveButton" requests (settings query, command, stop),
// "StartPlay" for a device id that two records hold, and script calls without a page or function.
#include "../components/devlink_fixture.h"

#include "app/AppHelpers.h"
#include "app/DevInfoRecord.h"
#include "app/Settings.h"
#include "devices/DevLinkObjects.h"
#include "devices/SettingLongDlg.h"
#include "platform/StringTable.h"
#include "support/TestSupport.h"

#include <cstring>

namespace {

struct LongTest : ::testing::Test {
    CSettingLongDlg dlg;
    void SetUp() override
    {
        dlg.Create();
        // Create must have loaded the page from the resources, or every element call in the tests
        // would find nothing.
        ASSERT_TRUE(dlg.m_page.HasDocument()) << "the page is loaded from the resources";
        g_lstDevInfo.clear();
    }
    void TearDown() override
    {
        // TearDown restores the string table and clears the global control pointer, so later tests
        // see no channel.
        StringTable::UseBuiltInTable(false);
        g_pDevLinkCtrl = nullptr;
        g_lstDevInfo.clear();
    }
    // Fills the hidden fields the page's SaveButton handler reads and returns what it wrote to
    // __ActionResult__; "untouched" stays there if the handler writes nothing.
    QString Save(const char* id, const char* type, const char* code, const char* status, const char* xml)
    {
        CHtmlPageHost& p = dlg.m_page;
        p.SetElementText("__ActionResult__", "untouched");
        p.SetElementText("__DevId__", id);
        p.SetElementText("__MsgType__", type);
        p.SetElementText("__MsgCode__", code);
        p.SetElementText("__MsgStatus__", status);
        p.SetElementText("__MsgXml__", xml);
        // EXPECT, not ASSERT, because a fatal assertion cannot return a value from a helper.
        EXPECT_TRUE(p.Click("SaveButton"));
        return p.GetElementText("__ActionResult__");
    }
};

} // namespace

TEST_F(LongTest, SaveButtonRequests)
{
    CDevSim sim;
    int i = sim.AddDevice(SimDevice(DevSimKind::Ipc, "127.0.0.95"));
    CDevLinkCtrl ctrl;
    RecordingSink sink;
    ctrl.SetTimings(FastTimings());
    ctrl.Advise(&sink);
    const int id = ctrl.DevLinkLogin("127.0.0.95", sim.GetDevice(i).config.cmdPort, "admin", "s3cret-pw");
    // Commands are sent only after the session reports login OK.
    ASSERT_TRUE(WaitFor([&] { return sink.HasStatus(id, DEVLINK_STATUS_LOGIN_OK); }));

    struct Case {
        int language;
        const char *devId, *type, *code, *status, *xml;
        const char* result;   // what __ActionResult__ holds after the click
        bool sent;            // reaches the device
        bool withChannel;
    };
    // The session id as text, so a device id in a case names this session.
    const std::string sid = std::to_string(id);
    // GET_CONFIG "LanguageIsEnglish" gives "1" only under language 1 and "0" otherwise, other text
    // gives "", and status 1 gives "-1"; STOP_STREAM sends nothing, and SYSTEM_CONTROL_MESSAGE
    // reaches the device only when g_pDevLinkCtrl is set.
    const Case cases[] = {
        {1, "0", "GET_CONFIG", "0", "0", "LanguageIsEnglish", "1", false, true},
        {0, "0", "GET_CONFIG", "0", "0", "LanguageIsEnglish", "0", false, true},
        {2, "0", "GET_CONFIG", "0", "0", "LanguageIsEnglish", "0", false, true},
        {1, "0", "GET_CONFIG", "0", "0", "SomethingElse", "", false, true},
        // Status 1: a command for device 0, which no session has.
        {1, "0", "GET_CONFIG", "0", "1", "LanguageIsEnglish", "-1", false, true},
        {1, sid.c_str(), "STOP_STREAM", "1012", "0", "", "0", false, true},
        {1, sid.c_str(), "SYSTEM_CONTROL_MESSAGE", "1012", "7", "<REQUEST_PARAM />", "0", true, true},
        {1, sid.c_str(), "SYSTEM_CONTROL_MESSAGE", "1012", "7", "<REQUEST_PARAM />", "0", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.status + " " + c.xml + (c.withChannel ? "" : " (no channel)"));
        // The interface's language: a built-in table, or a language file of that id.
        if (c.language <= 1) {
            StringTable::UseBuiltInTable(c.language == 0);
        } else {
            TempAppFolder home;
            const std::string library = StringTable::LibraryName(c.language);
            WriteAll(home.File(library.substr(0, library.rfind('.')) + ".lang"), "228\tx\n");
            ASSERT_TRUE(StringTable::LoadLanguageFile(library));
        }
        // A null g_pDevLinkCtrl leaves the page no channel to send through.
        g_pDevLinkCtrl = c.withChannel ? &ctrl : nullptr;
        const size_t before = sim.GetDevice(i).auxReceived.size();
        EXPECT_EQ(Save(c.devId, c.type, c.code, c.status, c.xml), QString(c.result));
        if (c.sent) {
            ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(i).auxReceived.size() == before + 1; }, 10000));
            // The device receives status 0, not the 7 the page held.
            EXPECT_EQ(sim.GetDevice(i).auxReceived.back(), "SYSTEM_CONTROL_MESSAGE|1012|0|<REQUEST_PARAM />")
                << "the status is not sent";
        } else {
            // A fixed 100 ms pause gives any stray command time to arrive before the count is
            // compared.
            WaitFor([] { return false; }, 100);
            EXPECT_EQ(sim.GetDevice(i).auxReceived.size(), before);
        }
    }
    ctrl.Unadvise(&sink);
}

TEST_F(LongTest, StartPlayForTwoRecordsOfOneDevice)
{
    std::vector<QStringList> calls;
    dlg.m_page.RegisterFunction("OnInviteEvent", [&](const QStringList& args, QString*) {
        calls.push_back(args);
        return true;
    });
    for (int ch = 0; ch < 3; ++ch) {
        DevInfoRecord r{};
        r.lDevLinkId = ch < 2 ? 42 : 43;
        std::snprintf(r.IPAddr, sizeof r.IPAddr, "10.0.0.%d", ch + 1);
        std::snprintf(r.LoginName, sizeof r.LoginName, "%s", "admin");
        std::snprintf(r.LoginPsw, sizeof r.LoginPsw, "%s", "pw");
        r.VideoPort = 554 + ch;
        g_lstDevInfo.push_back(r);
    }
    dlg.m_page.SetElementText("__InviteVideoId__", "42");
    dlg.m_page.SetElementText("__InviteStreamType__", "sub");
    dlg.m_page.SetElementText("__InviteVideoResult__", "");
    ASSERT_TRUE(dlg.m_page.Click("StartPlay"));
    EXPECT_EQ(dlg.m_page.GetElementText("__InviteVideoResult__"), "0");
    ASSERT_EQ(calls.size(), 2u);
    // Each record of id 42 gets one call, in list order: code "81", then address, port, login,
    // password and stream type joined by CRLF.
    EXPECT_EQ(calls[0], (QStringList{"81", "10.0.0.1\r\n554\r\nadmin\r\npw\r\nsub"}));
    EXPECT_EQ(calls[1], (QStringList{"81", "10.0.0.2\r\n555\r\nadmin\r\npw\r\nsub"}));

    // An id no record has: no event, the answer is still 0.
    calls.clear();
    dlg.m_page.SetElementText("__InviteVideoId__", "99");
    dlg.m_page.Click("StartPlay");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(dlg.m_page.GetElementText("__InviteVideoResult__"), "0");
    // Only code 81 is passed on.
    EXPECT_EQ(dlg.CallOnInviteEvent(80, "x"), 0);
    EXPECT_EQ(dlg.CallOnInviteEvent(81, "x"), 1);
}

TEST(HtmlPageHost, WithoutPageOrFunctionNothingIsCalled)
{
    CHtmlPageHost host;
    bool called = false;
    // The assignment inside the return sets called and returns true.
    host.RegisterFunction("OnAUXResponse", [&](const QStringList&, QString*) { return called = true; });
    EXPECT_FALSE(host.CallFunction("OnAUXResponse", {"a", "b", "c"})) << "no document";
    EXPECT_FALSE(called);
    ASSERT_TRUE(host.Load("<p id=\"a\">Hello <b>you</b></p><input id=\"b\" />"));
    // Text of nested elements is joined: "Hello " and "you" give "Hello you".
    EXPECT_EQ(host.GetElementText("a"), "Hello you");
    EXPECT_TRUE(host.HasElement("b"));
    EXPECT_FALSE(host.SetElementText("missing", "x"));
    EXPECT_FALSE(host.CallFunction("NoSuchFunction", {}));
    QString value;
    host.RegisterFunction("Twice", [](const QStringList& a, QString* r) {
        *r = a.value(0) + a.value(0);
        return true;
    });
    // The handler's result reaches the caller through the QString pointer.
    EXPECT_TRUE(host.CallFunction("Twice", {"ab"}, &value));
    EXPECT_EQ(value, "abab");
    EXPECT_FALSE(host.Click("a")) << "no handler bound";
}
