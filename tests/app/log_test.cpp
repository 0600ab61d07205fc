#include "app/Globals.h"
#include "app/Log.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// "Sun Dec 13 21:51:21" of a time, as the log lines stamp it.
std::string AscStamp(time_t t)
{
    struct tm lt{};
    localtime_r(&t, &lt);
    char asc[32];
    asctime_r(&lt, asc);
    return std::string(asc, 19);
}

std::string RotatedName(time_t t)
{
    struct tm lt{};
    localtime_r(&t, &lt);
    char name[64];
    snprintf(name, sizeof name, "clientlog-%02d-%02d-%02d-%02d-%02d-%02d.txt", lt.tm_year - 100, lt.tm_mon + 1,
             lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    return name;
}

std::vector<std::string> RotatedFiles(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::string n = e.path().filename().string();
        if (n != "clientlog.txt")
            names.push_back(n);
    }
    return names;
}

// A log file just under the rotation size, made of whole lines.
std::string NearlyFullLog(size_t missing)
{
    std::string line(99, 'x');
    line += '\n';
    std::string body;
    size_t want = static_cast<size_t>(kLogRotateSize) - missing;
    body.reserve(want);
    while (body.size() + line.size() <= want)
        body += line;
    body.append(want - body.size(), 'y');
    return body;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = LogFolderForTitle("QV");
        fs::create_directories(m_folder);
        m_path = m_folder + "clientlog.txt";
        g_szLoginUser[0] = '\0';
    }
    void TearDown() override
    {
        CloseLog();
        g_szLoginUser[0] = '\0';
    }

    TempAppFolder m_app;
    std::string m_folder;
    std::string m_path;
};

} // namespace

TEST_F(LogTest, LinesCarryLocalTimeAndEndInLineFeed)
{
    EXPECT_EQ(m_folder, m_app.Path() + "QV-Log/");
    ASSERT_EQ(OpenLog(m_path.c_str()), 0);
    EXPECT_STREQ(g_szLogFolder, m_folder.c_str());
    EXPECT_EQ(g_bLogOpen, 1);

    time_t before = time(nullptr);
    WriteLog(6, "device %s port %d", "cam-1", 8000);
    time_t after = time(nullptr);
    WriteLog(3, "second line");

    std::string text = ReadAll(m_path);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, std::regex(R"(\[QV2\]:(.{19})  device cam-1 port 8000\n)"
                                                     R"(\[QV2\]:.{19}  second line\n)")))
        << text;
    std::string stamp = m[1].str();
    EXPECT_TRUE(stamp == AscStamp(before) || stamp == AscStamp(after)) << stamp;
    EXPECT_EQ(g_nLogSize, static_cast<int>(text.size()));
}

TEST_F(LogTest, OpenAndCloseResults)
{
    // The size found at opening counts towards rotation.
    WriteAll(m_path, "earlier\n");
    ASSERT_EQ(OpenLog(m_path.c_str()), 0);
    EXPECT_EQ(g_nLogSize, 8);
    EXPECT_EQ(OpenLog(m_path.c_str()), -1);
    EXPECT_EQ(CloseLog(), 0);
    EXPECT_EQ(CloseLog(), -3);
    EXPECT_EQ(g_bLogOpen, 0);

    // Closed: lines no longer reach the file.
    WriteLog(6, "after close");
    EXPECT_EQ(ReadAll(m_path), "earlier\n");

    // A folder that does not exist leaves the log closed.
    std::string missing = m_app.File("nowhere/clientlog.txt");
    EXPECT_EQ(OpenLog(missing.c_str()), -2);
    EXPECT_EQ(g_bLogOpen, 0);
    EXPECT_FALSE(fs::exists(missing));

    // A bare file name puts the folder at the program folder.
    std::string cwd = fs::current_path().string();
    fs::current_path(m_app.Path());
    EXPECT_EQ(OpenLog("clientlog.txt"), 0);
    fs::current_path(cwd);
    EXPECT_STREQ(g_szLogFolder, m_app.Path().c_str());
}

TEST_F(LogTest, LevelMask)
{
    ASSERT_EQ(OpenLog(m_path.c_str()), 0);
    struct Case { int level; bool logged; } cases[] = {
        {6, true}, {3, true}, {2, true}, {5, true}, {-2, true}, {0, false}, {256, false}, {512, false},
    };
    for (const auto& c : cases)
        WriteLog(c.level, "level <%d>", c.level);
    std::string text = ReadAll(m_path);
    for (const auto& c : cases) {
        std::string mark = "  level <" + std::to_string(c.level) + ">\n";
        EXPECT_EQ(text.find(mark) != std::string::npos, c.logged) << "level " << c.level;
    }
}

TEST_F(LogTest, RotationClosesWithLoginUserAndStartsNewFile)
{
    std::string full = NearlyFullLog(10);
    WriteAll(m_path, full);
    CopyText(g_szLoginUser, "operator");
    ASSERT_EQ(OpenLog(m_path.c_str()), 0);
    EXPECT_EQ(g_nLogSize, kLogRotateSize - 10);

    time_t before = time(nullptr);
    WriteLog(6, "crosses the limit");
    time_t after = time(nullptr);

    auto rotated = RotatedFiles(m_folder);
    ASSERT_EQ(rotated.size(), 1u);
    EXPECT_TRUE(rotated[0] == RotatedName(before) || rotated[0] == RotatedName(after)) << rotated[0];
    std::string old = ReadAll(m_folder + rotated[0]);
    ASSERT_GT(old.size(), full.size());
    EXPECT_EQ(old.compare(0, full.size(), full), 0);
    std::string tail = old.substr(full.size());
    EXPECT_TRUE(std::regex_match(tail, std::regex(R"(\[QV2\]:.{19}  crosses the limit\n)"
                                                  R"(================= LOGIN USER : operator=================\n)")))
        << tail;

    // The new file starts empty and counts from zero.
    EXPECT_EQ(g_nLogSize, 0);
    EXPECT_EQ(ReadAll(m_path), "");
    WriteLog(6, "first of the new file");
    EXPECT_TRUE(std::regex_match(ReadAll(m_path), std::regex(R"(\[QV2\]:.{19}  first of the new file\n)")));
    EXPECT_EQ(g_nLogSize, static_cast<int>(ReadAll(m_path).size()));
    EXPECT_EQ(RotatedFiles(m_folder).size(), 1u);
}

TEST_F(LogTest, SecondRotationInTheSameSecondKeepsEarlierFile)
{
    std::string full = NearlyFullLog(1);
    WriteAll(m_path, full);
    ASSERT_EQ(OpenLog(m_path.c_str()), 0);
    WriteLog(6, "first rotation");
    ASSERT_EQ(CloseLog(), 0);
    auto rotated = RotatedFiles(m_folder);
    ASSERT_EQ(rotated.size(), 1u);

    // The next rotation falls in a second that has its rotated file already, however slowly this
    // machine gets there: every name of the next two minutes is taken by an earlier file.
    std::map<std::string, std::string> earlier{{rotated[0], ReadAll(m_folder + rotated[0])}};
    const time_t now = time(nullptr);
    for (time_t t = now; t <= now + 120; ++t)
        earlier.emplace(RotatedName(t), "earlier rotation " + RotatedName(t));
    for (const auto& [name, text] : earlier)
        if (name != rotated[0])
            WriteAll(m_folder + name, text);

    WriteAll(m_path, full);
    ASSERT_EQ(OpenLog(m_path.c_str()), 0);
    WriteLog(6, "second rotation");
    ASSERT_LE(time(nullptr), now + 120) << "the rotation came after the names made ready for it";

    // The rename found its target taken: the earlier files are untouched and the full
    // "clientlog.txt" keeps growing, counted from zero again. Nobody has logged in yet.
    std::set<std::string> names;
    for (const auto& [name, text] : earlier)
        names.insert(name);
    auto after = RotatedFiles(m_folder);
    EXPECT_EQ(std::set<std::string>(after.begin(), after.end()), names);
    for (const auto& [name, text] : earlier)
        EXPECT_EQ(ReadAll(m_folder + name), text) << name;
    std::string current = ReadAll(m_path);
    ASSERT_GT(current.size(), full.size());
    EXPECT_TRUE(std::regex_match(current.substr(full.size()),
                                 std::regex(R"(\[QV2\]:.{19}  second rotation\n)"
                                            R"(================= LOGIN USER : =================\n)")));
    EXPECT_EQ(g_nLogSize, 0);
    WriteLog(6, "still growing");
    EXPECT_EQ(ReadAll(m_path).size(), current.size() + 27 + 13 + 1);
}

TEST_F(LogTest, RotationWithoutNewFileStillClosesAndReopens)
{
    WriteAll(m_path, NearlyFullLog(1));
    ASSERT_EQ(OpenLog(m_path.c_str()), 0);
    // The folder vanishes under the open file: the new "clientlog.txt" cannot be opened.
    fs::remove_all(m_folder);
    WriteLog(6, "crosses the limit");
    EXPECT_EQ(g_pLogFile, nullptr);
    WriteLog(6, "no file now");
    EXPECT_FALSE(fs::exists(m_folder));

    // No stream: closing reports -3 but still closes, so the log can be opened again.
    EXPECT_EQ(CloseLog(), -3);
    fs::create_directories(m_folder);
    ASSERT_EQ(OpenLog(m_path.c_str()), 0);
    WriteLog(6, "back");
    EXPECT_TRUE(std::regex_match(ReadAll(m_path), std::regex(R"(\[QV2\]:.{19}  back\n)")));
}

TEST_F(LogTest, LinesFromManyThreadsNeverInterleave)
{
    ASSERT_EQ(OpenLog(m_path.c_str()), 0);
    constexpr int kThreads = 4, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                WriteLog(6, "thread %d line %d %s", t, i, std::string(200, static_cast<char>('a' + t)).c_str());
        });
    for (auto& th : threads)
        th.join();
    std::string text = ReadAll(m_path);
    std::regex line(R"(\[QV2\]:.{19}  thread (\d) line \d+ ([a-d])\2{199})");
    std::set<std::string> seen;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        ASSERT_NE(lf, std::string::npos);
        std::string one = text.substr(pos, lf - pos);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(one, m, line)) << one;
        EXPECT_EQ(m[2].str()[0], 'a' + std::stoi(m[1].str()));
        seen.insert(one.substr(27));
        pos = lf + 1;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
    EXPECT_EQ(g_nLogSize, static_cast<int>(text.size()));
}

TEST_F(LogTest, OverlongLineIsCutOnCharacterBoundaryAndKeepsLineEnd)
{
    ASSERT_EQ(OpenLog(m_path.c_str()), 0);
    std::string message;
    for (int i = 0; i < 3000; ++i)
        message += "\xC3\xA9"; // U+00E9, two bytes
    WriteLog(6, "%s", message.c_str());
    WriteLog(6, "next");
    std::string text = ReadAll(m_path);
    size_t lf = text.find('\n');
    ASSERT_NE(lf, std::string::npos);
    // 5,120-byte buffer: at most 5,118 bytes and the line feed; the cut falls before a whole
    // character, never inside one.
    EXPECT_EQ(lf, 5117u);
    EXPECT_EQ(text.compare(lf - 2, 2, "\xC3\xA9"), 0);
    EXPECT_TRUE(std::regex_match(text.substr(lf + 1), std::regex(R"(\[QV2\]:.{19}  next\n)")));
}

namespace {

// A listener on 127.0.0.1:3000, where every QV process sends its lines.
class LogListener {
public:
    LogListener()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(3000);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bound = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        timeval tv{2, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // The other test processes' lines arrive here too: room enough that ours are not dropped.
        int big = 4 << 20;
        if (setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    }
    ~LogListener()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool Bound() const { return m_bound; }

    // The next datagram that holds `marker`; other processes' lines are skipped. "" on time-out.
    std::string Next(const std::string& marker)
    {
        char buf[65536];
        for (;;) {
            ssize_t n = recv(m_fd, buf, sizeof buf, 0);
            if (n < 0)
                return {};
            std::string d(buf, static_cast<size_t>(n));
            if (d.find(marker) != std::string::npos)
                return d;
        }
    }

private:
    int m_fd = -1;
    bool m_bound = false;
};

} // namespace

TEST_F(LogTest, UdpCopyCarriesExactlyTheLineWithFileOpenOrClosed)
{
    LogListener listener;
    ASSERT_TRUE(listener.Bound()) << "port 3000 on 127.0.0.1 is taken";
    std::string marker = "udp-" + std::to_string(getpid()) + "-" + std::to_string(time(nullptr));

    ASSERT_EQ(OpenLog(m_path.c_str()), 0);
    WriteLog(6, "%s open", marker.c_str());
    std::string d1 = listener.Next(marker);
    EXPECT_EQ(d1, ReadAll(m_path));
    EXPECT_TRUE(std::regex_match(d1, std::regex(R"(\[QV2\]:.{19}  )" + marker + R"( open\n)"))) << d1;
    int sock = g_sockLog;
    EXPECT_NE(sock, -1);

    // Closed file: lines still go out, through the same socket.
    ASSERT_EQ(CloseLog(), 0);
    WriteLog(3, "%s closed", marker.c_str());
    std::string d2 = listener.Next(marker);
    EXPECT_TRUE(std::regex_match(d2, std::regex(R"(\[QV2\]:.{19}  )" + marker + R"( closed\n)"))) << d2;
    EXPECT_EQ(g_sockLog, sock);

    // Masked levels send nothing; the next datagram of ours is the one after them.
    WriteLog(256, "%s masked", marker.c_str());
    WriteLog(0, "%s masked", marker.c_str());
    WriteLog(-2, "%s last", marker.c_str());
    std::string d3 = listener.Next(marker);
    EXPECT_NE(d3.find(marker + " last\n"), std::string::npos) << d3;

    // An over-long line goes out cut as in the file: one datagram ending in the line feed.
    WriteLog(6, "%s %s", marker.c_str(), std::string(6000, 'z').c_str());
    std::string d4 = listener.Next(marker);
    EXPECT_EQ(d4.size(), 5119u);
    EXPECT_EQ(d4.back(), '\n');
}
