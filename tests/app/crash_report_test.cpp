/*
 * Runs a helper program that crashes in chosen ways and checks the crash report it appends to
 * qv_crash_child.RPT in a temporary app folder. Each test crashes the child through
 * CrashReportTest::Crash and reads the file back. ParseReports splits the text into CRLF lines and
 * then into reports, and CheckLayout checks each report's fixed layout while pulling out the fault
 * address, section, module and call-stack frames. The cases then compare these with the expected
 * signal, exception code line and faulting module: the child itself, some shared library, or libc.
 */
#include "support/TestSupport.h"

#include <csignal>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace {

// Each report's heading is this rule, a time line and the rule again; ParseReports finds reports
// by that pattern.
const std::string kRule = "//=====================================================";

// The sanitizers must leave the fault signals to the program's own reporter.
const std::vector<std::string> kChildEnv = {
    "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:detect_leaks=0",
    "UBSAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0",
};

// Canonical path of the child, compared with the module names the report gives for faults in the
// child itself.
std::string ChildPath()
{
    return std::filesystem::canonical(TestBinary("qv_crash_child")).string();
}

// One call-stack line: code address, frame pointer value, the hex section before the colon, and
// the module name, which is empty when the line names none.
struct Frame {
    unsigned long long code = 0;
    unsigned long long frame = 0;
    unsigned section = 0;
    std::string module;
};

struct Report {
    std::vector<std::string> lines;
    unsigned long long faultAddress = 0;
    unsigned faultSection = 0;
    std::string faultModule;
    std::vector<Frame> frames;
};

// Cuts only at CRLF pairs, so a lone LF stays inside its line. A final CRLF adds no empty entry:
// "a\r\nb\r\n" gives {"a","b"}, while "a\r\n\r\n" gives {"a",""}.
std::vector<std::string> SplitCrlf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// Splits a report file into reports: each starts with a rule, the time and the rule again.
std::vector<Report> ParseReports(const std::string& text)
{
    std::vector<std::string> lines = SplitCrlf(text);
    std::vector<Report> reports;
    for (size_t i = 0; i < lines.size(); ++i) {
        // A rule that recurs two lines later opens a new report; the closing rule of the heading
        // is not followed by another rule two lines on, so it stays in the same report.
        if (lines[i] == kRule && i + 2 < lines.size() && lines[i + 2] == kRule)
            reports.emplace_back();
        // Lines before the first heading belong to no report and are dropped.
        if (!reports.empty())
            reports.back().lines.push_back(lines[i]);
    }
    return reports;
}

// Builds the expected time line. %2d pads with spaces, not zeros, so 9:05:03 comes out as " 9: 5:
// 3".
std::string LocalTimeLine(time_t t)
{
    struct tm lt{};
    localtime_r(&t, &lt);
    char buf[64];
    snprintf(buf, sizeof buf, "%4d年%2d月%2d日 %2d:%2d:%2d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
             lt.tm_hour, lt.tm_min, lt.tm_sec);
    return buf;
}

// Checks the layout line by line and fills in the fault and the frames.
void CheckLayout(Report& r, const std::string& codeLine, time_t from, time_t to)
{
    const auto& l = r.lines;
    ASSERT_GE(l.size(), 30u); // 28 heading lines, a frame, the closing empty line
    EXPECT_EQ(l[0], kRule);
    bool timeMatches = false;
    // The report was written at some second between the bounds taken around the child's run, so
    // every second in that range is accepted.
    for (time_t t = from; t <= to; ++t)
        timeMatches = timeMatches || l[1] == LocalTimeLine(t);
    EXPECT_TRUE(timeMatches) << l[1];
    EXPECT_EQ(l[2], kRule);
    EXPECT_EQ(l[3], "Exception code: " + codeLine);

    std::smatch m;
    // The groups are the fault address, a two-digit section, a 16-digit logical offset that is not
    // kept, and the module.
    ASSERT_TRUE(std::regex_match(l[4], m, std::regex("Fault address:  ([0-9A-F]{16}) ([0-9A-F]{2}):([0-9A-F]{16}) (.*)")))
        << l[4];
    r.faultAddress = std::stoull(m[1].str(), nullptr, 16);
    r.faultSection = static_cast<unsigned>(std::stoul(m[2].str(), nullptr, 16));
    r.faultModule = m[4].str();

    EXPECT_EQ(l[5], "");
    EXPECT_EQ(l[6], "Registers:");
    // R8 and R9 carry a trailing space so every label is four characters wide.
    const char* regs[] = {"RAX:", "RBX:", "RCX:", "RDX:", "RSI:", "RDI:", "R8: ", "R9: ",
                          "R10:", "R11:", "R12:", "R13:", "R14:", "R15:"};
    for (size_t i = 0; i < std::size(regs); ++i)
        EXPECT_TRUE(std::regex_match(l[7 + i], std::regex(std::string(regs[i]) + "[0-9A-F]{16}"))) << l[7 + i];
    ASSERT_TRUE(std::regex_match(l[21], m, std::regex("CS:RIP:([0-9A-F]{4}):([0-9A-F]{16})"))) << l[21];
    // The instruction pointer in the register dump must equal the fault address.
    EXPECT_EQ(std::stoull(m[2].str(), nullptr, 16), r.faultAddress);
    EXPECT_NE(m[1].str(), "0000"); // user code selector
    EXPECT_TRUE(std::regex_match(l[22], std::regex("SS:RSP:[0-9A-F]{4}:[0-9A-F]{16}  RBP:[0-9A-F]{16}"))) << l[22];
    EXPECT_TRUE(std::regex_match(l[23], std::regex("DS:[0-9A-F]{4}  ES:[0-9A-F]{4}  FS:[0-9A-F]{4}  GS:[0-9A-F]{4}")))
        << l[23];
    EXPECT_TRUE(std::regex_match(l[24], std::regex("Flags:[0-9A-F]{8}"))) << l[24];
    EXPECT_EQ(l[25], "");
    EXPECT_EQ(l[26], "Call stack:");
    EXPECT_EQ(l[27], "Address           Frame             Logical addr          Module");

    // The space before the module is optional, so a frame in no module ends right after its
    // logical address and group 5 is empty.
    std::regex frameLine("([0-9A-F]{16})  ([0-9A-F]{16})  ([0-9A-F]{4}):([0-9A-F]{16}) ?(.*)");
    size_t i = 28;
    // The frame list runs up to the first empty line.
    for (; i < l.size() && !l[i].empty(); ++i) {
        ASSERT_TRUE(std::regex_match(l[i], m, frameLine)) << l[i];
        Frame f;
        f.code = std::stoull(m[1].str(), nullptr, 16);
        f.frame = std::stoull(m[2].str(), nullptr, 16);
        f.section = static_cast<unsigned>(std::stoul(m[3].str(), nullptr, 16));
        f.module = m[5].str();
        r.frames.push_back(f);
    }
    // The report ends in one empty line.
    EXPECT_EQ(i + 1, l.size());
    ASSERT_FALSE(r.frames.empty());
    EXPECT_EQ(r.frames[0].code, r.faultAddress);
    // Each outer frame's pointer must be higher than the one before, as a frame-pointer walk up
    // the stack gives.
    for (size_t k = 1; k < r.frames.size(); ++k)
        EXPECT_GT(r.frames[k].frame, r.frames[k - 1].frame);
}

class CrashReportTest : public ::testing::Test {
protected:
    // Runs the child with the crash mode as its only argument and with the sanitizer settings
    // above.
    ChildResult Crash(const std::string& mode)
    {
        return RunChild(TestBinary("qv_crash_child"), {mode}, kChildEnv);
    }
    // The child writes its report into the temporary app folder that m_app sets up.
    std::string ReportText() { return ReadAll(m_app.File("qv_crash_child.RPT")); }

    TempAppFolder m_app;
};

} // namespace

TEST_F(CrashReportTest, EachKindOfCrashAppendsOneReportAndEndsByItsSignal)
{
    enum Where { Self, Library, Libc };
    struct Case {
        const char* mode;
        int signal;
        const char* codeLine;
        Where where;
        size_t minFrames;
    } cases[] = {
        // Three nested calls and main; an optimised build may give the faulting leaf no frame of
        // its own, which hides its caller from a frame-pointer walk.
        {"segv", SIGSEGV, "C0000005 ACCESS_VIOLATION", Self, 3},
        {"fpe", SIGFPE, "C0000094 INT_DIVIDE_BY_ZERO", Self, 1},
        {"ill", SIGILL, "C000001D ILLEGAL_INSTRUCTION", Self, 1},
        {"segv-lib", SIGSEGV, "C0000005 ACCESS_VIOLATION", Library, 1},
        {"abort", SIGABRT, "E0000006 Aborted", Libc, 1},
        {"terminate", SIGABRT, "E06D7363 Unhandled C++ exception", Self, 1},
    };
    const std::string self = ChildPath();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Reports are appended, so the file is removed first to leave exactly one report per case.
        std::filesystem::remove(m_app.File("qv_crash_child.RPT"));
        // from and to bracket the run for the time-line check in CheckLayout.
        time_t from = time(nullptr);
        ChildResult res = Crash(c.mode);
        time_t to = time(nullptr);
        EXPECT_EQ(res.signal, c.signal) << res.output;

        std::string text = ReportText();
        size_t lf = 0, crlf = 0;
        // Counts every LF and those preceded by CR; equal counts mean no line ends in a bare LF.
        for (size_t k = 0; k < text.size(); ++k) {
            lf += text[k] == '\n';
            crlf += text[k] == '\n' && k > 0 && text[k - 1] == '\r';
        }
        EXPECT_EQ(crlf, lf) << "line ends are CRLF";
        auto reports = ParseReports(text);
        ASSERT_EQ(reports.size(), 1u) << text;
        Report& r = reports[0];
        CheckLayout(r, c.codeLine, from, to);
        EXPECT_GE(r.frames.size(), c.minFrames) << text;
        EXPECT_GE(r.faultSection, 1u);
        switch (c.where) {
        case Self:
            EXPECT_EQ(r.faultModule, self);
            // Only the first minFrames frames must lie in the child itself.
            for (size_t k = 0; k < c.minFrames && k < r.frames.size(); ++k)
                EXPECT_EQ(r.frames[k].module, self) << "frame " << k;
            break;
        case Library:
            EXPECT_NE(r.faultModule, self);
            // A library fault must name the absolute path of a shared object other than the child.
            EXPECT_NE(r.faultModule.find(".so"), std::string::npos) << r.faultModule;
            EXPECT_EQ(r.faultModule[0], '/') << r.faultModule;
            break;
        case Libc:
            EXPECT_NE(r.faultModule.find("/libc.so"), std::string::npos) << r.faultModule;
            break;
        }
    }
}

TEST_F(CrashReportTest, SecondCrashIsAppendedBehindTheFirst)
{
    // The report file is not removed between the two crashes, so the second report must follow the
    // first.
    Crash("segv");
    std::string first = ReportText();
    ASSERT_FALSE(first.empty());
    Crash("fpe");
    std::string both = ReportText();
    ASSERT_GT(both.size(), first.size());
    // The first report's bytes must stay a prefix of the grown file.
    EXPECT_EQ(both.compare(0, first.size(), first), 0);
    auto reports = ParseReports(both);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].lines[3], "Exception code: C0000005 ACCESS_VIOLATION");
    EXPECT_EQ(reports[1].lines[3], "Exception code: C0000094 INT_DIVIDE_BY_ZERO");
}

TEST_F(CrashReportTest, BrokenFrameChainEndsTheWalkAtTheFirstBadFrame)
{
    time_t from = time(nullptr);
    ChildResult res = Crash("badframe");
    EXPECT_EQ(res.signal, SIGSEGV);
    auto reports = ParseReports(ReportText());
    ASSERT_EQ(reports.size(), 1u);
    Report& r = reports[0];
    CheckLayout(r, "C0000005 ACCESS_VIOLATION", from, time(nullptr));
    // The made-up chain: the faulting frame, the frame it links to (return address 0x1111, in
    // no module), and then a link back down the stack, where the walk stops.
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[1].code, 0x1111u);
    // The made-up link sits 32 bytes above the faulting frame.
    EXPECT_EQ(r.frames[1].frame, r.frames[0].frame + 32);
    // An address in no module is reported with section 0 and an empty module name.
    EXPECT_EQ(r.frames[1].section, 0u);
    EXPECT_EQ(r.frames[1].module, "");
}
