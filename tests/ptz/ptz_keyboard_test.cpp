// The PTZ keyboard on a real serial pseudo-terminal pair made by socat: bursts become trans frames
// of at most 16 bytes in order, XON/XOFF bytes pass unchanged, a stop while idle ends at once, a
// port that appears later is opened within the retry time, and the settings text's edge cases.
#include "support/TestSupport.h"

#include "platform/RegistryStore.h"
#include "ptz/PTZKeyboardCtrl.h"
#include "ptz/PtzCommands.h"

#include <QElapsedTimer>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

bool WaitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// socat's two linked pseudo-terminals: the keyboard writes into B, the client reads A.
class PtyPair {
public:
    PtyPair(const std::string& a, const std::string& b) : m_a(a), m_b(b) {}
    ~PtyPair() { Stop(); }
    bool Start()
    {
        // Made before the fork: the child of a process with threads may not allocate.
        const std::string pa = "pty,rawer,link=" + m_a, pb = "pty,rawer,link=" + m_b;
        m_pid = fork();
        if (m_pid == 0) {
            execlp("socat", "socat", pa.c_str(), pb.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        struct stat st;
        return m_pid > 0 && WaitUntil([&] { return stat(m_a.c_str(), &st) == 0 && stat(m_b.c_str(), &st) == 0; }, 10000);
    }
    void Stop()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }
    // Writes bytes into the keyboard's end in one write.
    bool Write(const std::vector<unsigned char>& bytes)
    {
        if (m_fd < 0)
            m_fd = open(m_b.c_str(), O_WRONLY | O_NOCTTY);
        return m_fd >= 0 && write(m_fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

private:
    std::string m_a, m_b;
    pid_t m_pid = -1;
    int m_fd = -1;
};

struct FrameLog {
    std::mutex mtx;
    std::vector<std::string> frames;
    CPTZKeyboardCtrl::FrameSink Sink()
    {
        return [this](const char* text) {
            std::lock_guard<std::mutex> lock(mtx);
            frames.emplace_back(text);
            return 0;
        };
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mtx);
        return frames.size();
    }
    std::vector<std::string> All()
    {
        std::lock_guard<std::mutex> lock(mtx);
        return frames;
    }
};

std::string Frame(const std::vector<unsigned char>& bytes, size_t from, size_t n)
{
    return KeyboardTransFrame(bytes.data() + from, static_cast<int>(n));
}

std::vector<unsigned char> Bytes(size_t n, unsigned char first)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(first + i);
    return v;
}

// COM<n> names the link A in the registry store of the test's program folder.
void MapComPort(int n, const std::string& path)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, "Software\\QV\\SerialPorts", &key), ERROR_SUCCESS);
    RegistryStore::SetStringValue(key, ("COM" + std::to_string(n)).c_str(), path.c_str());
    RegistryStore::CloseKey(key);
}

// The line's exclusive mark as another opener finds it: 1 set (an open refused as busy, or the
// mark read back where administrator rights let the open through), 0 clear, -1 not readable.
int ExclusiveMark(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == EBUSY ? 1 : -1;
    int mark = -1;
    if (ioctl(fd, TIOCGEXCL, &mark) != 0)
        mark = -1;
    close(fd);
    return mark;
}

std::string Params(int port, const char* stop = "10", const char* verify = "NONE")
{
    return "Switch=1,COMPort=" + std::to_string(port) + ",BandRate=9600,DataBits=8,StopBits=" + stop + ",Verify=" + verify +
           ",FlowControl=NONE";
}

class PtzKeyboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        a = home.File("ttyA");
        b = home.File("ttyB");
        MapComPort(7, a);
    }
    TempAppFolder home;
    std::string a, b;
    FrameLog log;
};

TEST_F(PtzKeyboard, BurstsBecomeFramesOfAtMostSixteenBytesInOrder)
{
    PtyPair pty(a, b);
    ASSERT_TRUE(pty.Start());
    WriteAll(home.File("KeyboardParams.txt"), Params(7));
    CPTZKeyboardCtrl kb(log.Sink());
    ASSERT_EQ(kb.StartHandleKCMsg(), 0);
    ASSERT_TRUE(WaitUntil([&] { return kb.IsComOpen(); }, 10000));
    EXPECT_EQ(ExclusiveMark(a), 1) << "the port is ours alone while open";
    std::vector<std::string> want;
    // 7 bytes with XON and XOFF among them, then 16, then 20 (4 then 16); each burst waits for the
    // frames of the one before, so the 10 ms gap ends each read.
    std::vector<unsigned char> b7 = {0xff, 0x11, 0x00, 0x13, 0x0a, 0x0d, 0x7f};
    std::vector<unsigned char> b16 = Bytes(16, 0x10), b20 = Bytes(20, 0xe0);
    ASSERT_TRUE(pty.Write(b7));
    want.push_back(Frame(b7, 0, 7));
    ASSERT_TRUE(WaitUntil([&] { return log.Count() == want.size(); }, 10000));
    ASSERT_TRUE(pty.Write(b16));
    want.push_back(Frame(b16, 0, 16));
    ASSERT_TRUE(WaitUntil([&] { return log.Count() == want.size(); }, 10000));
    ASSERT_TRUE(pty.Write(b20));
    want.push_back(Frame(b20, 0, 4));
    want.push_back(Frame(b20, 4, 16));
    ASSERT_TRUE(WaitUntil([&] { return log.Count() == want.size(); }, 10000));
    EXPECT_EQ(log.All(), want);
    EXPECT_NE(want[0].find("<data>ff1100130a0d7f</data>"), std::string::npos);
    // A stop while nothing arrives ends at once, and the frames queue is empty afterwards.
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(kb.StopHandleKBMsg(), 0);
    EXPECT_LT(t.elapsed(), 30000);   // woken at once; only a stop that waits for data never ends
    EXPECT_EQ(kb.GetRunning(), 0);
    EXPECT_TRUE(kb.m_queFrames.empty());
    EXPECT_FALSE(kb.IsComOpen());
    // Closed, the line keeps no exclusive mark: a start after a stop (a settings change) opens it
    // again also without administrator rights.
    EXPECT_EQ(ExclusiveMark(a), 0);
    ASSERT_EQ(kb.StartHandleKCMsg(), 0);
    ASSERT_TRUE(WaitUntil([&] { return kb.IsComOpen(); }, 10000));
    kb.StopHandleKBMsg();
    EXPECT_EQ(ExclusiveMark(a), 0);
}

TEST_F(PtzKeyboard, APortThatAppearsLaterIsOpenedWithinTheRetryTime)
{
    WriteAll(home.File("KeyboardParams.txt"), Params(7, "20", "MARK"));
    CPTZKeyboardCtrl kb(log.Sink());
    kb.SetRetryInterval(200);
    ASSERT_EQ(kb.StartHandleKCMsg(), 0);
    // Two failed tries prove a retry ran while the port was missing.
    ASSERT_TRUE(WaitUntil([&] { return kb.FailedOpenTries() >= 2; }, 10000));
    EXPECT_FALSE(kb.IsComOpen());
    PtyPair pty(a, b);
    ASSERT_TRUE(pty.Start());
    ASSERT_TRUE(WaitUntil([&] { return kb.IsComOpen(); }, 10000)) << "opened on a later try";
    EXPECT_EQ(kb.m_nParity, 3);
    EXPECT_EQ(kb.m_nStopBits, 2);
    const std::vector<unsigned char> one = {0x13};
    ASSERT_TRUE(pty.Write(one));
    ASSERT_TRUE(WaitUntil([&] { return log.Count() == 1; }, 10000));
    EXPECT_EQ(log.All()[0], Frame(one, 0, 1));
    // The line goes away: the reader closes the port and waits for it again.
    pty.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !kb.IsComOpen(); }, 10000));
    kb.StopHandleKBMsg();
}

TEST_F(PtzKeyboard, SettingsTextEdgeCases)
{
    struct Case {
        std::string text;
        int result;
        int port, baud, dataBits, stopBits, parity;
    };
    const Case cases[] = {
        {Params(3), 0, 3, 9600, 8, 0, 0},
        {Params(3, "15", "ODD"), 0, 3, 9600, 8, 1, 1},
        {Params(3, "20", "EVEN"), 0, 3, 9600, 8, 2, 2},
        {Params(3, "10", "MARK"), 0, 3, 9600, 8, 0, 3},
        {Params(3, "10", "SPACE"), 0, 3, 9600, 8, 0, 4},
        // Keys are not compared: values in the right order are enough.
        {"A=1,B=12,C=4800,D=7,E=10,F=NONE,G=NONE", 0, 12, 4800, 7, 0, 0},
        // Refused: eight items, six items, an item without '='.
        {Params(3) + ",Extra=1", -1, 0, 0, 0, 0, 0},
        {"Switch=1,COMPort=3,BandRate=9600,DataBits=8,StopBits=10,Verify=NONE", -1, 0, 0, 0, 0, 0},
        {"Switch=1,COMPort=3,BandRate=9600,DataBits8,StopBits=10,Verify=NONE,FlowControl=NONE", -1, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CPTZKeyboardCtrl kb(nullptr);
        EXPECT_EQ(kb.SetKeyboardParams(c.text), c.result) << c.text;
        if (c.result != 0)
            continue;
        EXPECT_EQ((std::vector<int>{kb.m_nComPort, kb.m_nBaudRate, kb.m_nDataBits, kb.m_nStopBits, kb.m_nParity}),
                  (std::vector<int>{c.port, c.baud, c.dataBits, c.stopBits, c.parity}))
            << c.text;
    }
    // The file: 49 bytes count as not set; a long one is read up to its 127th byte.
    CPTZKeyboardCtrl kb(nullptr);
    WriteAll(home.File("KeyboardParams.txt"), std::string(49, 'x'));
    EXPECT_EQ(kb.ReadKeyboardParamsFile(), -1);
    const std::string longText = Params(5) + std::string(200, 'z');
    WriteAll(home.File("KeyboardParams.txt"), longText);
    ASSERT_EQ(kb.ReadKeyboardParamsFile(), 0);
    EXPECT_EQ(kb.m_strParams, longText.substr(0, 127));
    // Without a file the keyboard does not start; COM numbers outside 1..255 name no port, and a
    // number without a registry entry gets /dev/ttyS<n-1>, written for the operator to change.
    std::remove(home.File("KeyboardParams.txt").c_str());
    EXPECT_EQ(kb.StartHandleKCMsg(), 1);
    EXPECT_EQ(CPTZKeyboardCtrl::ComDevicePath(0), "");
    EXPECT_EQ(CPTZKeyboardCtrl::ComDevicePath(256), "");
    EXPECT_EQ(CPTZKeyboardCtrl::ComDevicePath(2), "/dev/ttyS1");
    EXPECT_EQ(CPTZKeyboardCtrl::ComDevicePath(7), a);
}

} // namespace
