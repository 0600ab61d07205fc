// The alarm log on disk: the bytes of a new day file and of an appended line, names that need
// escaping or hold ':' coming back unchanged through the search, an alarm just before midnight
// written after it, the retention at start, the flush at close, names that try to leave the
// Alarm folder, alarms kept queued while the disk refuses them and damaged lines skipped one by one.
#include "AlarmTestEnv.h"

#include "alarms/AlarmHooks.h"
#include "alarms/AlarmListDlg.h"
#include "alarms/AlarmLogFiles.h"
#include "alarms/SearchAlarmDlg.h"
#include "app/Settings.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Fixture for the alarm log tests: SetUp pins the time zone, sends alarm sounds to the recording
// sink and fixes the local MAC hook. TearDown resets the hooks, the wall clock, manual mode and
// the global device list, so nothing one test sets is seen by the next.
class AlarmLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed zone lets LocalSeconds and the day folder names agree on every machine.
        UseFixedTimeZone();
        SetAlarmSoundSink(&sound);
        // The MAC hook returns a constant, so any code that asks for it gets the same answer on
        // every run.
        GetAlarmHooks().GetLocalMac = [] { return std::string("AA-BB-CC-DD-EE-FF"); };
    }
    void TearDown() override
    {
        SetAlarmSoundSink(nullptr);
        // Assigning a default AlarmHooks drops the MAC lambda along with any hook a test
        // installed.
        GetAlarmHooks() = AlarmHooks{};
        Clock::ResetWall();
        Clock::SetManual(false);
        // g_lstDevInfo is global, so devices pushed by one test would otherwise remain in the list
        // for the next.
        g_lstDevInfo.clear();
    }
    std::string Home() const { return env.Home().Path(); }
    // Day folders are named without leading zeros, such as "2015-3-7", and hold one file per
    // device; Home() already ends with a separator.
    std::string DayFile(const std::string& day, const std::string& file) const { return Home() + "Alarm/" + day + "/" + file; }
    // The names of the search's result rows.
    static QStringList Found(CSearchAlarmDlg& page, int col = 0)
    {
        QStringList out;
        // Column 0 holds the device name, 1 the type text and 2 the time as yyyy-MM-dd hh:mm:ss,
        // as the tests below read them.
        for (int r = 0; r < page.m_ctrlResult.GetItemCount(); ++r)
            out << page.m_ctrlResult.GetItemText(r, col);
        return out;
    }
    static void Range(CSearchAlarmDlg& page, const QDateTime& from, const QDateTime& to)
    {
        // The tests query whole days, from 00:00 to 23:59:59.
        page.m_dtStart.setDateTime(from);
        page.m_dtEnd.setDateTime(to);
    }

    MainWndTestEnv env;
    RecordingSound sound;
};

std::string Gb(const char* utf8)
{
    std::string out;
    // Converting to GB18030 gives the bytes the log stores, so expectations can be compared byte
    // for byte.
    Utf8ToGb18030(utf8, out);
    return out;
}

bool WaitFor(const std::function<bool()>& cond, int ms)
{
    // The deadline uses std::chrono::steady_clock, so it keeps running while the program's Clock
    // is set by hand. Events are processed between the 10 ms polls so that queued signals can
    // arrive.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

TEST_F(AlarmLogTest, NewDayFileAndAppendedLineByteForByte)
{
    const int64_t t = LocalSeconds(2015, 3, 7, 10, 20, 30);
    ASSERT_EQ(WriteAlarmLogEntries(Home(), {{"Gate", t, 14, "Motion Detect"}}), 1);
    // A new day file starts with the declaration line, then one self-closing AlarmLog element per
    // entry; every line ends with CRLF.
    const std::string first = "<?xml version=\"1.0\" encoding=\"gb2312\" />\r\n"
                              "<AlarmLog DevName=\"Gate\" DateTime=\"" + std::to_string(t) +
                              "\" Type=\"14\" AlarmInfo=\"Motion Detect\" />\r\n";
    EXPECT_EQ(ReadAll(DayFile("2015-3-7", "Gate.xml")), first);
    // The next alarm adds its line only; the type text is stored in GB18030.
    ASSERT_EQ(WriteAlarmLogEntries(Home(), {{"Gate", t + 5, 16, "报警输入由低到高"}}), 1);
    const std::string second = "<AlarmLog DevName=\"Gate\" DateTime=\"" + std::to_string(t + 5) + "\" Type=\"16\" AlarmInfo=\"" +
                               Gb("报警输入由低到高") + "\" />\r\n";
    EXPECT_EQ(ReadAll(DayFile("2015-3-7", "Gate.xml")), first + second);
    // 11 is the length of AlarmInfo=" (9 letters, '=' and '"'), so the next four bytes are the
    // first two characters of the type text.
    EXPECT_EQ(second.substr(second.find("AlarmInfo=\"") + 11, 4), "\xB1\xA8\xBE\xAF") << "报警 in GB18030";
    // A date before 2038 stays in 32 bits; a later one is not cut.
    const int64_t late = LocalSeconds(2040, 1, 2, 3, 4, 5);
    ASSERT_EQ(WriteAlarmLogEntries(Home(), {{"Gate", late, 14, "x"}}), 1);
    // The search looks for the full seconds value; a value past 2^31 would differ if it were cut
    // to 32 bits.
    EXPECT_NE(ReadAll(DayFile("2040-1-2", "Gate.xml")).find("DateTime=\"" + std::to_string(late) + "\""), std::string::npos);
}

TEST_F(AlarmLogTest, NamesThatNeedEscapingOrHoldAColonComeBackUnchanged)
{
    Clock::SetWallSeconds(LocalSeconds(2015, 3, 7, 12, 0, 0));
    CAlarmListDlg list;
    list.Create();
    // The names cover XML-special characters, a colon, the name that colon maps onto, non-ASCII
    // text with a colon, and a tab.
    const char* names[] = {"A&B <1> \"x\"", "cam:01", "cam_01", "大门:东", "tab\there"};
    for (const char* name : names) {
        DevInfoRecord rec = Record(name);
        AlarmInfoRecord a = Alarm(14, 2015, 3, 7, 9, 0, 0);
        list.OnDisplayAlarmInfo(&rec, &a);
    }
    // All five queued alarms are written in one pass.
    list.SaveAlmInfo();
    // A colon becomes '_' in the file name: "cam:01" and "cam_01" share one file; lines keep the name.
    const std::string shared = ReadAll(DayFile("2015-3-7", "cam_01.xml"));
    EXPECT_NE(shared.find("DevName=\"cam:01\""), std::string::npos);
    EXPECT_NE(shared.find("DevName=\"cam_01\""), std::string::npos);
    // The file name keeps the raw characters; only the attribute escapes &, <, > and ".
    EXPECT_NE(ReadAll(DayFile("2015-3-7", "A&B <1> \"x\".xml")).find("DevName=\"A&amp;B &lt;1&gt; &quot;x&quot;\""),
              std::string::npos);

    CSearchAlarmDlg page(QRect(0, 0, 900, 700));
    page.Create();
    Range(page, QDateTime(QDate(2015, 3, 7), QTime(0, 0)), QDateTime(QDate(2015, 3, 7), QTime(23, 59, 59)));
    page.m_chkAll.setChecked(true);
    // Checking "all" and applying it selects every type, so each query filters by device only.
    page.OnBnClickedAll();
    for (const char* name : names) {
        SCOPED_TRACE(name);
        DevInfoRecord rec = Record(name);
        page.SetSearchDevInfo(&rec);
        page.OnBnClickedQuery();
        // "cam:01" and "cam_01" share one file, so this holds only if the search matches each
        // line's DevName rather than the file.
        EXPECT_EQ(Found(page), QStringList{QString::fromUtf8(name)}) << "exactly its own alarm";
        EXPECT_EQ(Found(page, 1), QStringList{QStringLiteral("Motion Detect")});
        EXPECT_EQ(Found(page, 2), QStringList{QStringLiteral("2015-03-07 09:00:00")});
    }
}

TEST_F(AlarmLogTest, AnAlarmJustBeforeMidnightIsFoundInItsOwnDay)
{
    // In manual mode the wall clock stands still until the test sets it.
    Clock::SetManual(true);
    CAlarmListDlg list;
    list.Create();
    DevInfoRecord rec = Record("Gate");
    AlarmInfoRecord a = Alarm(15, 2015, 3, 7, 23, 59, 58);
    list.OnDisplayAlarmInfo(&rec, &a);
    // Written seven seconds later, in the new day.
    Clock::SetWallSeconds(LocalSeconds(2015, 3, 8, 0, 0, 5));
    list.SaveAlmInfo();
    // The file goes to the alarm's own day, not to the day of the save.
    EXPECT_TRUE(fs::exists(DayFile("2015-3-7", "Gate.xml")));
    EXPECT_FALSE(fs::exists(Home() + "Alarm/2015-3-8"));

    CSearchAlarmDlg page(QRect(0, 0, 900, 700));
    page.Create();
    page.SetSearchDevInfo(&rec);
    // Only this type box is ticked, so finding the alarm shows that type 15 is searched under it.
    page.TypeBox(11)->setChecked(true); // "Alarm input high to low"
    Range(page, QDateTime(QDate(2015, 3, 7), QTime(0, 0)), QDateTime(QDate(2015, 3, 7), QTime(23, 59, 59)));
    page.OnBnClickedQuery();
    EXPECT_EQ(Found(page, 2), QStringList{QStringLiteral("2015-03-07 23:59:58")});
    Range(page, QDateTime(QDate(2015, 3, 8), QTime(0, 0)), QDateTime(QDate(2015, 3, 8), QTime(23, 59, 59)));
    page.OnBnClickedQuery();
    // The next day is empty, so the alarm was not also written under 2015-3-8.
    EXPECT_TRUE(Found(page).isEmpty());
}

TEST_F(AlarmLogTest, AlarmsTheDiskRefusesStayQueuedUntilAPassWritesThem)
{
    Clock::SetManual(true);
    Clock::SetWallSeconds(LocalSeconds(2015, 3, 7, 12, 0, 0));
    const std::string day = Home() + "Alarm/2015-3-7";
    const std::string file = DayFile("2015-3-7", "Gate.xml");
    CSearchAlarmDlg page(QRect(0, 0, 900, 700));
    page.Create();
    Range(page, QDateTime(QDate(2015, 3, 7), QTime(0, 0)), QDateTime(QDate(2015, 3, 7), QTime(23, 59, 59)));
    page.m_chkAll.setChecked(true);
    page.OnBnClickedAll();
    DevInfoRecord rec = Record("Gate");
    page.SetSearchDevInfo(&rec);
    CAlarmListDlg list;
    list.Create();
    int minute = 0;
    // Minutes keep counting across calls (9:00, 9:01, ...), so every alarm has its own time and
    // the results can be checked in order.
    auto raise = [&](int n) {
        for (int i = 0; i < n; ++i) {
            AlarmInfoRecord a = Alarm(14, 2015, 3, 7, 9, minute++, 0);
            list.OnDisplayAlarmInfo(&rec, &a);
        }
    };
    raise(1);
    list.SaveAlmInfo();
    // After this pass the file exists, so the cases below can move it aside.
    ASSERT_EQ(list.m_lstAlarmLog.size(), 0u);

    rlimit oldLimit{};
    getrlimit(RLIMIT_FSIZE, &oldLimit);
    // Once RLIMIT_FSIZE is exceeded the process gets SIGXFSZ, which ends it by default. Ignoring
    // the signal turns this into a failing write.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const struct {
        const char* what;
        std::function<void()> breakIt, mendIt;
        bool logged; // the log file lies on the same "disk" as the alarm log in the full case
    } cases[] = {
        {"the day folder cannot be made", [&] { fs::rename(day, day + ".away"); WriteAll(day, "a file in the way"); },
         [&] { fs::remove(day); fs::rename(day + ".away", day); }, true},
        {"the day file cannot be opened", [&] { fs::rename(file, file + ".away"); fs::create_directory(file); },
         [&] { fs::remove(file); fs::rename(file + ".away", file); }, true},
        {"the disk is full in the middle of a line",
         [&] {
             // Room for 40 more bytes: the first new line is cut inside.
             rlimit small = oldLimit;
             // A whole entry line is longer than 40 bytes. A 300-byte file, for example, may grow
             // only to 340, so the first new line cannot fit.
             small.rlim_cur = fs::file_size(file) + 40;
             // The limit applies to the whole process, so mendIt restores it before anything else
             // is written.
             setrlimit(RLIMIT_FSIZE, &small);
         },
         [&] { setrlimit(RLIMIT_FSIZE, &oldLimit); }, false},
    };
    // Counts the alarms expected in the file; one was written before the cases start.
    int written = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = ReadAll(file);
        // Taking snapshots of the file and the log length lets each case judge only what its own
        // pass changed.
        const size_t logBefore = env.Log().size();
        raise(3);
        // The disk is broken after the alarms are queued and mended only after the failing pass.
        c.breakIt();
        list.SaveAlmInfo();
        c.mendIt();
        EXPECT_EQ(list.m_lstAlarmLog.size(), 3u) << "kept for the next pass";
        // Byte-identical content shows the pass was rolled back as a whole.
        EXPECT_EQ(ReadAll(file), before) << "no line, nor part of one, reached the file";
        if (c.logged) {
            const std::string log = env.Log().substr(logBefore);
            EXPECT_NE(log.find("SaveAlmInfo: 3 alarm(s) could not be written, kept for the next pass"), std::string::npos) << log;
            EXPECT_NE(log.find("SaveAlmInfo, "), std::string::npos) << "the failure and its file: " << log;
        }
        // Alarms that come meanwhile queue behind them; the next pass writes all, in order.
        raise(1);
        list.SaveAlmInfo();
        // One more alarm queued behind the three kept ones gives four per case, so the expected
        // count goes 1, 5, 9, 13.
        written += 4;
        EXPECT_TRUE(list.m_lstAlarmLog.empty());
        page.OnBnClickedQuery();
        ASSERT_EQ(static_cast<int>(page.m_lstResult.size()), written);
        // arg(i, 2, 10, '0') pads the minute: i = 3 gives "09:03:00", which matches the counter in
        // raise, since it started at 0.
        for (int i = 0; i < written; ++i)
            EXPECT_EQ(Found(page, 2)[i], QStringLiteral("2015-03-07 09:%1:00").arg(i, 2, 10, QChar('0')));
    }
    // The previous SIGXFSZ handler comes back only after every case has run.
    std::signal(SIGXFSZ, oldHandler);
}

TEST_F(AlarmLogTest, ACutLineCostsThatAlarmOnlyAndTheNextLineStartsAfterIt)
{
    Clock::SetWallSeconds(LocalSeconds(2015, 3, 7, 12, 0, 0));
    const int64_t t = LocalSeconds(2015, 3, 7, 9, 0, 0);
    // line(k) formats, as the writer would, the entry k seconds after 09:00:00.
    auto line = [&](int k) { return FormatAlarmLogLine({"Gate", t + k, 14, "Motion Detect"}); };
    // A crash or a full disk cut the second line inside a Chinese character, and the file ends
    // inside the fourth: the day keeps the first and third alarms.
    const std::string cut = Gb("<AlarmLog DevName=\"Gate\" DateTime=\"1\" Type=\"14\" AlarmInfo=\"移动侦测\" />").substr(0, 60);
    const std::string file = DayFile("2015-3-7", "Gate.xml");
    fs::create_directories(Home() + "Alarm/2015-3-7");
    WriteAll(file, std::string(kAlarmLogDeclaration) + "\r\n" + line(0) + "\r\n" + cut + "\r\n" +
                       line(2) + "\r\n" + line(3).substr(0, 30));
    int damaged = 0;
    std::vector<AlarmLogTexts> texts;
    ASSERT_TRUE(ReadAlarmLogFile(file, texts, &damaged));
    // Two lines are damaged: the cut entry and the tail.
    EXPECT_EQ(damaged, 2);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1].DateTime, std::to_string(t + 2));
    EXPECT_NE(env.Log().find("ReadAlarmLogFile: skipped 2 damaged line(s) of " + file + ", the first is line 3"), std::string::npos);
    // The next alarm is written on a line of its own after the cut tail.
    ASSERT_EQ(WriteAlarmLogEntries(Home(), {{"Gate", t + 4, 14, "Motion Detect"}}), 1);
    // The 34 extra bytes are the 30-byte tail, the CRLF the writer adds before the new entry, and
    // that entry's own CRLF (30 + 2 + 2).
    EXPECT_EQ(ReadAll(file).substr(ReadAll(file).size() - line(4).size() - 34), line(3).substr(0, 30) + "\r\n" + line(4) + "\r\n");

    CSearchAlarmDlg page(QRect(0, 0, 900, 700));
    page.Create();
    Range(page, QDateTime(QDate(2015, 3, 7), QTime(0, 0)), QDateTime(QDate(2015, 3, 7), QTime(23, 59, 59)));
    page.m_chkAll.setChecked(true);
    page.OnBnClickedAll();
    DevInfoRecord rec = Record("Gate");
    page.SetSearchDevInfo(&rec);
    page.OnBnClickedQuery();
    // Only the whole lines at t, t+2 and t+4 come back; the damaged ones are skipped.
    EXPECT_EQ(Found(page, 2), (QStringList{"2015-03-07 09:00:00", "2015-03-07 09:00:02", "2015-03-07 09:00:04"}));
}

TEST_F(AlarmLogTest, RetentionAtStartDeletesDaysFifteenDaysOldAndOlder)
{
    const std::string root = Home() + "Alarm/";
    // A folder outside Alarm with a file in it must survive the retention.
    const std::string outside = Home() + "keep-me/";
    fs::create_directories(outside);
    WriteAll(outside + "a.xml", "x");
    // The names mix old and recent dates, an impossible date, a non-date, zero padding, trailing
    // letters and a leading minus. Each holds a nested folder, so deleting one must go down the
    // whole tree.
    for (const char* day : {"2015-3-5", "2015-3-6", "2015-3-20", "2015-2-30", "notadate", "2015-03-04", "2015-3-5x", "-2015-3-1"}) {
        fs::create_directories(root + day + "/sub");
        WriteAll(root + day + "/Gate.xml", "x");
        WriteAll(root + day + "/sub/b.xml", "y");
    }
    // A link named like an old day points outside the Alarm folder.
    fs::create_directory_symlink(outside, root + "2015-1-1");
    WriteAll(root + "2015-1-2", "a file, not a folder");

    // On 2015-3-20, 2015-3-5 is fifteen days old and goes; 2015-3-6, at fourteen, stays.
    Clock::SetWallSeconds(LocalSeconds(2015, 3, 20, 9, 0, 0));
    {
        CAlarmListDlg list; // the saver deletes at its start
        list.Create();
    }
    // Zero padding and trailing letters still read as an old date. An impossible date, a non-date,
    // a leading minus and a plain file are kept.
    for (const char* gone : {"2015-3-5", "2015-03-04", "2015-3-5x"})
        EXPECT_FALSE(fs::exists(root + gone)) << gone;
    for (const char* kept : {"2015-3-6", "2015-3-20", "2015-2-30", "notadate", "-2015-3-1", "2015-1-2"})
        EXPECT_TRUE(fs::exists(root + kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(root + "2015-1-1")) << "a link is never followed nor removed";
    EXPECT_TRUE(fs::exists(outside + "a.xml"));
}

TEST_F(AlarmLogTest, TheSaverWritesEveryTenSecondsAndFlushesAtClose)
{
    // In manual mode the saver's ten seconds pass only through Clock::Advance.
    Clock::SetManual(true);
    Clock::SetWallSeconds(LocalSeconds(2015, 3, 7, 12, 0, 0));
    const std::string file = DayFile("2015-3-7", "Gate.xml");
    auto lines = [&]() {
        const std::string text = ReadAll(file);
        int n = 0;
        // The declaration does not start with "<AlarmLog ", so only entries are counted.
        for (size_t at = 0; (at = text.find("<AlarmLog ", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    {
        CAlarmListDlg list;
        list.Create();
        DevInfoRecord rec = Record("Gate");
        AlarmInfoRecord a = Alarm(14, 2015, 3, 7, 11, 0, 0);
        list.OnDisplayAlarmInfo(&rec, &a);
        // Two passes of the saver with the entry queued: a whole one saw it.
        const uint64_t passes = list.m_nSaverPasses;
        // Waiting for two more passes makes sure at least one whole pass began after the entry was
        // queued.
        ASSERT_TRUE(WaitFor([&] { return list.m_nSaverPasses >= passes + 2; }, 10000));
        EXPECT_EQ(lines(), 0) << "nothing before ten seconds of the program clock";
        // This moves the program clock ten seconds on.
        Clock::Advance(10000);
        EXPECT_TRUE(WaitFor([&] { return lines() == 1; }, 10000)) << "the pass after ten seconds";
        // Three more alarms are queued for the close to flush.
        for (int i = 0; i < 3; ++i)
            list.OnDisplayAlarmInfo(&rec, &a);
        // The close: the saver writes what is queued, then ends; the close waits for it.
        list.StopSaver();
        // One earlier entry plus the three flushed at the close make four.
        EXPECT_EQ(lines(), 4);
        EXPECT_TRUE(list.m_lstAlarmLog.empty());
    }
    EXPECT_NE(env.Log().find("SaveAlmInfo: Begin save the alarm information..."), std::string::npos);
}

TEST_F(AlarmLogTest, HostileNamesStayInsideTheAlarmFolder)
{
    Clock::SetWallSeconds(LocalSeconds(2015, 3, 7, 12, 0, 0));
    CAlarmListDlg list;
    list.Create();
    // A 300-character name tests names too long to be used as they are.
    const std::string longName(300, 'n');
    const std::string names[] = {"../../evil", "a/b", "..", ".", "x\\y", "line\nend", longName, "/abs"};
    for (const std::string& name : names) {
        DevInfoRecord rec = Record(name.c_str());
        AlarmInfoRecord a = Alarm(14, 2015, 3, 7, 9, 0, 0);
        list.OnDisplayAlarmInfo(&rec, &a);
    }
    list.SaveAlmInfo();
    // Every file lies directly in the day folder ("." and ".." share one), and nothing was made
    // anywhere else.
    int files = 0;
    // The whole home is walked, but only regular files under the Alarm folder are checked.
    for (const auto& e : fs::recursive_directory_iterator(Home())) {
        if (!e.is_regular_file() || e.path().string().find("/Alarm/") == std::string::npos)
            continue;
        EXPECT_EQ(e.path().parent_path().string() + "/", Home() + "Alarm/2015-3-7/") << e.path();
        ++files;
    }
    // Eight names give seven files, because "." and ".." share one.
    EXPECT_EQ(files, 7);
    // Slashes become '_', so "../../evil" stays inside the day folder.
    EXPECT_TRUE(fs::exists(Home() + "Alarm/2015-3-7/.._.._evil.xml"));
    EXPECT_FALSE(fs::exists(fs::path(Home()).parent_path().parent_path() / "evil.xml"));
    CSearchAlarmDlg page(QRect(0, 0, 900, 700));
    page.Create();
    Range(page, QDateTime(QDate(2015, 3, 7), QTime(0, 0)), QDateTime(QDate(2015, 3, 7), QTime(23, 59, 59)));
    page.m_chkAll.setChecked(true);
    page.OnBnClickedAll();
    for (const std::string& name : names) {
        DevInfoRecord rec = Record(name.c_str());
        page.SetSearchDevInfo(&rec);
        page.OnBnClickedQuery();
        // Each query must find exactly one alarm, even where names share a file.
        ASSERT_EQ(page.m_lstResult.size(), 1u) << name;
        EXPECT_STREQ(page.m_lstResult.front().DevName, rec.DevName);
    }
}

TEST_F(AlarmLogTest, MakeDirsAndDeleteFolder)
{
    const std::string base = Home() + "made";
    // A trailing slash is accepted, and every missing level is made.
    EXPECT_TRUE(MakeDirs((base + "/a/b/c/").c_str()));
    EXPECT_TRUE(DirExists((base + "/a/b/c").c_str()));
    EXPECT_TRUE(MakeDirs((base + "/a/b/c").c_str())) << "an existing folder";
    // Paths that are not absolute are rejected.
    EXPECT_FALSE(MakeDirs("x"));
    EXPECT_FALSE(MakeDirs("relative/only"));
    WriteAll(base + "/file", "f");
    EXPECT_FALSE(MakeDirs((base + "/file/sub").c_str())) << "a file stands in the way";
    EXPECT_FALSE(DirExists((base + "/file").c_str()));
    WriteAll(base + "/a/b/c/d.xml", "d");
    // DeleteFolder removes the folder and what it holds, then returns false once the folder is
    // gone.
    EXPECT_TRUE(DeleteFolder((base + "/a").c_str()));
    EXPECT_FALSE(fs::exists(base + "/a"));
    EXPECT_FALSE(DeleteFolder((base + "/a").c_str()));
}
