// The cloud HTTP client against the fake cloud on loopback: the login key and cipher, form values
// that arrive as typed, the request lines and headers, answers in pieces, every failure code
// (silent, refused, unknown host, too big, truncated, HTTP 500, not XML) and the cookie round trip.
#include "cloud/CloudTestEnv.h"

#include "app/Globals.h"
#include "cloud/CloudXml.h"

#include <QElapsedTimer>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kAddr = "127.0.0.150";

class CloudClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_CLOUD_NAMESPACE();
        ASSERT_TRUE(fake.Start()) << fake.Error();
        UseFakeCloud(fake);
        SetCloudCookie("");
        g_nCloudWaitMs = 8000;
    }
    void TearDown() override
    {
        fake.Stop();
        g_nCloudWaitMs = 8000;
    }
    // A plain answer on a path, written as asked.
    void Answer(const std::string& path, const std::string& body, CFakeCloud::Send send = CFakeCloud::Send::Whole,
                int status = 200)
    {
        fake.SetHandler(path, [=](const CFakeCloud::Request&) {
            CFakeCloud::Answer a;
            a.status = status;
            a.body = body;
            a.send = send;
            return a;
        });
    }
    int GetDevInfo(const char* host, std::string* body = nullptr, int capacity = kCloudAnswerSize)
    {
        std::vector<char> buf(static_cast<size_t>(capacity) + 16, 'x');
        int len = capacity;
        const int rc = CloudGetDevInfo(host, 80, "DEV1", "admin", "pw", buf.data(), &len);
        if (body)
            *body = std::string(buf.data(), static_cast<size_t>(len));
        EXPECT_EQ(buf[static_cast<size_t>(len)], 0) << "the body is NUL-terminated";
        return rc;
    }

    TempAppFolder home;
    CFakeCloud fake{kAddr};
};

TEST_F(CloudClient, LoginKeyAndCipherMatchTheService)
{
    // The key of a known nonce and salt, worked out apart from the client.
    char key[129];
    ASSERT_EQ(DeriveLoginKey("4711", key), 128);
    EXPECT_STREQ(key, "b52340b4de4566b804c9880aa0b4af5f80c99fc1d471fa4ce93cfc9000edb0ee"
                      "85397a048eb3ca51cea6aa5040e8edc35ae389e804f41d0fe06ee19fe1c4c137");
    char again[129];
    DeriveLoginKey("4711", again);
    EXPECT_STREQ(key, again);
    DeriveLoginKey("4712", again);
    EXPECT_STRNE(key, again);
    EXPECT_EQ(DeriveLoginKey(nullptr, key), CLOUD_KEY_NO_INPUT);
    char md5[33];
    Md5HexLower("", 0, md5);
    EXPECT_STREQ(md5, "d41d8cd98f00b204e9800998ecf8427e");

    // The plain text's limit: 6,826 bytes are enciphered, 6,827 refused.
    std::vector<char> out(kCloudAuthCodeSize);
    const std::string fits(6826, 'a'), over(6827, 'a');
    EXPECT_EQ(EncryptAuthCode("n", fits.c_str(), 6826, out.data()), 9104);
    EXPECT_EQ(EncryptAuthCode("n", over.c_str(), 6827, out.data()), CLOUD_AUTH_TOO_LONG);

    // The service deciphers user and password exactly, whatever they hold; each value of the
    // form arrives as typed (nothing of the authcode is left unencoded).
    const std::string user = "op&=+% 中<x>", password = "&=+% 中";
    fake.AddAccount(user, password, "<xml><err>0</err><msg>welcome</msg></xml>");
    std::vector<char> answer(kCloudAnswerSize);
    int len = kCloudAnswerSize;
    ASSERT_EQ(CloudLogin(kAddr, 80, user.c_str(), password.c_str(), answer.data(), &len), CLOUD_OK);
    EXPECT_EQ(std::string(answer.data(), static_cast<size_t>(len)), "<xml><err>0</err><msg>welcome</msg></xml>");
    const auto logins = fake.RequestsTo("/client/login.php");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].user, user);
    EXPECT_EQ(logins[0].pass, password);
    EXPECT_EQ(logins[0].body.find_first_of("+/= ", 9), std::string::npos) << logins[0].body;
    EXPECT_EQ(logins[0].body.rfind("authcode=", 0), 0u);

    // A device's own login with the same characters.
    FakeCloudDevice d;
    d.id = "DEV1";
    d.loginUser = "admin";
    d.loginPass = "&=+% 中";
    fake.AddDevice(d);
    char body[4096];
    int bodyLen = sizeof body;
    EXPECT_EQ(CloudGetDevInfo(kAddr, 80, "DEV1", "admin", "&=+% 中", body, &bodyLen), CLOUD_OK);
    EXPECT_NE(std::string(body).find("<DevID>DEV1</DevID>"), std::string::npos);
    EXPECT_EQ(fake.RequestsTo("/client/getdevinfo.php").back().form.at("devpass"), "&=+% 中");

    // Missing pieces are refused before anything is sent.
    len = kCloudAnswerSize;
    EXPECT_EQ(CloudLogin(kAddr, 80, "", "x", answer.data(), &len), CLOUD_ERR_NO_LOGIN);
    EXPECT_EQ(CloudLogin(kAddr, 80, "u", "x", nullptr, &len), CLOUD_ERR_NO_BUFFER);
    EXPECT_EQ(CloudGetDevInfo(kAddr, 80, "", "u", "p", answer.data(), &len), CLOUD_ERR_NO_DEVID);
}

TEST_F(CloudClient, RequestsKeepTheirLinesHeadersAndBodies)
{
    fake.AddAccount("user", "digest", "<xml><err>0</err></xml>");
    std::vector<char> answer(kCloudAnswerSize);
    int len = kCloudAnswerSize;
    ASSERT_EQ(CloudLogin(kAddr, 80, "user", "digest", answer.data(), &len), CLOUD_OK);
    EXPECT_EQ(CloudReportStatus("DEV 9", 1, 0), 0);
    EXPECT_EQ(CloudReportUsage(), CLOUD_OK);
    EXPECT_EQ(CloudSetDevName("DEV1", "Hall & Door", "admin", "pw", 1), 1) << "unknown device: the service's ret";

    struct Expect {
        const char* path;
        const char* line;
        std::vector<std::pair<const char*, std::string>> headers;
        const char* body;  // nullptr: not compared here
    } expects[] = {
        {"/comm/getrand.php", "POST /comm/getrand.php HTTP/1.0",
         {{"Accept-Language", "zh-cn"}, {"Accept", "*/*;"}, {"User-Agent", "kavro/dev"},
          {"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"}, {"Host", std::string(kAddr) + ":80"},
          {"Content-Length", "0"}, {"Connection", "Keep-Alive"}},
         ""},
        {"/client/login.php", "POST /client/login.php HTTP/1.0",
         {{"Host", kAddr}, {"Cookie", fake.cookie}, {"User-Agent", "kavro/dev"}, {"Connection", "Keep-Alive"}},
         nullptr},
        {"/report/postreport.php", "POST /report/postreport.php HTTP/1.1",
         {{"x-requested-with", "XMLHttpRequest"}, {"Referer", std::string("http://") + kAddr + "/"},
          {"User-Agent", "Mozilla/4.0"}, {"Host", kAddr}, {"Accept", "*/*"}},
         "devid=DEV%209&constat=1&p2ptype=0"},
        {"/report/postphonepv.php", "POST /report/postphonepv.php HTTP/1.1",
         {{"x-requested-with", "XMLHttpRequest"}, {"Host", kAddr}, {"Content-Length", "6"}}, "type=3"},
        {"/ajax/setdevname.php", "POST /ajax/setdevname.php HTTP/1.0",
         {{"User-Agent", "lumorix/v1.1"}, {"Host", kAddr}, {"Cookie", fake.cookie}, {"Connection", "Keep-Alive"}},
         "devid=DEV1&devname=Hall%20%26%20Door&u=admin&p=pw"},
    };
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.path);
        const auto got = fake.RequestsTo(e.path);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].line, e.line);
        for (const auto& [name, value] : e.headers)
            EXPECT_EQ(got[0].Header(name), value) << name;
        if (e.body) {
            EXPECT_EQ(got[0].body, e.body);
        }
        EXPECT_EQ(got[0].Header("Content-Length"), std::to_string(got[0].body.size()));
    }
    // Without the flag the rename takes the client path.
    CloudSetDevName("DEV1", "x", "admin", "pw", 0);
    EXPECT_EQ(fake.RequestsTo("/client/setdevname.php").size(), 1u);
}

TEST_F(CloudClient, AnswersInPiecesAndWithoutLengthAreRead)
{
    const std::string xml = "<xml><err>0</err><ls><DevID>DEV1</DevID></ls></xml>";
    // A silence of two minutes ends a wait for the server: far beyond what any answer here takes,
    // even on a busy machine.
    g_nCloudWaitMs = 120000;
    for (CFakeCloud::Send send : {CFakeCloud::Send::Whole, CFakeCloud::Send::Pieces, CFakeCloud::Send::Chunked,
                                  CFakeCloud::Send::OpenNoLength}) {
        SCOPED_TRACE(static_cast<int>(send));
        Answer("/client/getdevinfo.php", xml + "\r\n", send);
        QElapsedTimer t;
        t.start();
        std::string body;
        EXPECT_EQ(GetDevInfo(kAddr, &body), CLOUD_OK);
        EXPECT_EQ(body, xml + "\r\n");
        // An answer without length ends with its "</xml>", without waiting for the server.
        EXPECT_LT(t.elapsed(), 60000);
    }
    g_nCloudWaitMs = 8000;
    // The status report reads `err` from its answer: 3, or 0 without one.
    Answer("/report/postreport.php", "<xml><err>3</err></xml>", CFakeCloud::Send::Chunked);
    EXPECT_EQ(CloudReportStatus("DEV1", 0, 1), 3);
    Answer("/report/postreport.php", "<xml><msg>fine</msg></xml>", CFakeCloud::Send::Pieces);
    EXPECT_EQ(CloudReportStatus("DEV1", 0, 1), 0);
}

// An answer whose elements nest `depth` levels below its root.
std::string Nested(int depth)
{
    std::string s = "<xml>";
    for (int i = 0; i < depth; ++i)
        s += "<a>";
    for (int i = 0; i < depth; ++i)
        s += "</a>";
    return s + "</xml>";
}

TEST_F(CloudClient, FailuresHaveTheirCodes)
{
    g_nCloudWaitMs = 400;
    const std::string xml = "<xml><err>0</err></xml>";
    struct Case {
        const char* name;
        std::string body;
        CFakeCloud::Send send;
        int status;
        int expected;
    } cases[] = {
        {"silent server", xml, CFakeCloud::Send::Silent, 200, CLOUD_ERR_SILENT},
        {"truncated", xml, CFakeCloud::Send::Truncated, 200, CLOUD_ERR_BROKEN},
        {"HTTP 500", xml, CFakeCloud::Send::Whole, 500, CLOUD_ERR_BROKEN},
        {"no </xml> end", "<xml><err>0</err></xmlx>", CFakeCloud::Send::Whole, 200, CLOUD_ERR_BROKEN},
        {"not XML", "garbage <<< </xml>", CFakeCloud::Send::Whole, 200, CLOUD_ERR_BROKEN},
        {"no root", "<!-- nothing --></xml>", CFakeCloud::Send::Whole, 200, CLOUD_ERR_BROKEN},
        {"mismatched", "<xml><a></xml>", CFakeCloud::Send::Whole, 200, CLOUD_ERR_BROKEN},
        {"too deep", Nested(100), CFakeCloud::Send::Whole, 200, CLOUD_ERR_BROKEN},
        {"empty", "", CFakeCloud::Send::Whole, 200, CLOUD_ERR_BROKEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer("/client/getdevinfo.php", c.body, c.send, c.status);
        std::string body = "unchanged";
        EXPECT_EQ(GetDevInfo(kAddr, &body), c.expected);
        EXPECT_EQ(body, "") << "a failure gives no body";
    }
    // The status report hands the code on.
    Answer("/report/postreport.php", "<xml><err>0</err>", CFakeCloud::Send::Whole);
    EXPECT_EQ(CloudReportStatus("DEV1", 1, 1), CLOUD_ERR_BROKEN);

    // No listener, an unknown name, no host at all.
    EXPECT_EQ(GetDevInfo("127.0.0.151"), CLOUD_ERR_CONNECT);
    EXPECT_EQ(GetDevInfo("no-such-host.invalid"), CLOUD_ERR_RESOLVE);
    EXPECT_EQ(GetDevInfo(""), CLOUD_ERR_RESOLVE);
    SetCloudSetting("CloudReportHost", "");
    EXPECT_EQ(CloudReportStatus("DEV1", 1, 1), CLOUD_ERR_RESOLVE);
    SetCloudSetting("CloudWebHost", "");
    EXPECT_EQ(CloudSetDevName("DEV1", "x", "u", "p", 0), CLOUD_RENAME_FAILED);
}

TEST_F(CloudClient, BodyMustFitTheCapacityWithItsZero)
{
    const std::string xml = "<xml><err>0</err><msg>0123456789</msg></xml>";
    Answer("/client/getdevinfo.php", xml);
    const int size = static_cast<int>(xml.size());
    std::string body;
    EXPECT_EQ(GetDevInfo(kAddr, &body, size), CLOUD_ERR_CAPACITY);
    EXPECT_EQ(body, "");
    EXPECT_EQ(GetDevInfo(kAddr, &body, size + 1), CLOUD_OK);
    EXPECT_EQ(body, xml);
    // A body is copied up to its first zero byte.
    Answer("/client/getdevinfo.php", std::string("<xml>a</xml>\0trailing</xml>", 27));
    EXPECT_EQ(GetDevInfo(kAddr, &body), CLOUD_OK);
    EXPECT_EQ(body, "<xml>a</xml>");
}

TEST_F(CloudClient, CookieRoundTrip)
{
    fake.AddAccount("user", "digest", "<xml><err>0</err></xml>");
    std::vector<char> answer(kCloudAnswerSize);
    int len = kCloudAnswerSize;
    ASSERT_EQ(CloudLogin(kAddr, 80, "user", "digest", answer.data(), &len), CLOUD_OK);
    // The cookie keeps the blank after the colon of its header; the login carries it back.
    EXPECT_EQ(CloudCookie(), " " + fake.cookie);
    EXPECT_STREQ(g_szCloudCookie, (" " + fake.cookie).c_str());

    // A login for one device leaves the kept cookie alone.
    fake.cookie = "PHPSESSID=second";
    FakeCloudDevice d;
    d.id = "DEV7";
    fake.AddDevice(d);
    len = kCloudAnswerSize;
    ASSERT_EQ(CloudLoginWithDevId(kAddr, 80, "user", "digest", "DEV7", answer.data(), &len), CLOUD_OK);
    EXPECT_EQ(fake.RequestsTo("/client/login.php").back().form.at("devid"), "DEV7");
    EXPECT_EQ(fake.RequestsTo("/client/login.php").back().Header("Cookie"), "PHPSESSID=second");
    EXPECT_EQ(CloudCookie(), " PHPSESSID=fakecloud1");

    // No cookie, or one that does not fit its 1,024 bytes, is never cut: 99.
    for (const auto& [cookie, expected] : std::vector<std::pair<std::string, int>>{
             {"", CLOUD_ERR_COOKIE}, {std::string(1023, 'c'), CLOUD_ERR_COOKIE}, {std::string(1022, 'c'), CLOUD_OK}}) {
        SCOPED_TRACE(cookie.size());
        fake.cookie = cookie;
        len = kCloudAnswerSize;
        EXPECT_EQ(CloudLogin(kAddr, 80, "user", "digest", answer.data(), &len), expected);
    }
    EXPECT_EQ(CloudCookie(), " " + std::string(1022, 'c'));
}

} // namespace
