#include "app/CrashReporter.h"

#include "platform/AppFolder.h"
#include "platform/Text.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <fcntl.h>
#include <iterator>
#include <link.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

CrashReporter g_CrashReporter;

namespace {

// Everything the handler reads is fixed here at install time: a signal handler may not allocate,
// take locks or read the time zone database.
char s_reportPath[PATH_MAX] = "";
long s_gmtOffset = 0;
char s_signalText[NSIG][64];

// Memory is read through a pipe: write(2) fails with EFAULT where a plain read would fault again.
// Raw system calls, so that no sanitizer interceptor looks at the address first.
int s_probePipe[2] = {-1, -1};

// The thread writing a report; a second faulting thread waits for the process to end.
std::atomic<long> s_reportingThread{0};

alignas(16) char s_altStack[128 * 1024];

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 256;

// Loaded modules and their PT_LOAD segments, as found at install. dl_iterate_phdr is not
// async-signal-safe, so libraries loaded later (plugins) are not in the table: their addresses
// show section 0 and an empty path.
struct Segment {
    uintptr_t start;
    uintptr_t size;
};
struct Module {
    uintptr_t base;
    unsigned pathOffset;
    int segmentCount;
    Segment segments[16];
};
Module s_modules[512];
int s_moduleCount = 0;
char s_modulePaths[128 * 1024];
unsigned s_modulePathsUsed = 0;

int AddModule(dl_phdr_info* info, size_t, void*)
{
    if (s_moduleCount >= static_cast<int>(std::size(s_modules)))
        return 1;
    Module& m = s_modules[s_moduleCount];
    m.base = info->dlpi_addr;
    m.segmentCount = 0;
    for (int i = 0; i < info->dlpi_phnum && m.segmentCount < static_cast<int>(std::size(m.segments)); ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD)
            m.segments[m.segmentCount++] = {info->dlpi_addr + ph.p_vaddr, ph.p_memsz};
    }
    // The program itself has no name in the list.
    std::string path = info->dlpi_name && *info->dlpi_name ? info->dlpi_name
                                                             : (s_moduleCount == 0 ? GetModuleFilePath() : "");
    if (s_modulePathsUsed + path.size() + 1 > sizeof s_modulePaths)
        return 1;
    m.pathOffset = s_modulePathsUsed;
    memcpy(s_modulePaths + s_modulePathsUsed, path.c_str(), path.size() + 1);
    s_modulePathsUsed += static_cast<unsigned>(path.size() + 1);
    ++s_moduleCount;
    return 0;
}

struct Location {
    unsigned section = 0; // PT_LOAD segment, counted from 1; 0 when no module holds the address
    uintptr_t offset = 0; // from the segment start
    const char* path = "";
};

Location Locate(uintptr_t address)
{
    Location loc;
    for (int i = 0; i < s_moduleCount; ++i) {
        const Module& m = s_modules[i];
        for (int s = 0; s < m.segmentCount; ++s) {
            if (address - m.segments[s].start < m.segments[s].size) {
                loc.section = static_cast<unsigned>(s + 1);
                loc.offset = address - m.segments[s].start;
                loc.path = s_modulePaths + m.pathOffset;
                return loc;
            }
        }
    }
    return loc;
}

// Two words at `address`, or false when they cannot be read.
bool ReadWords(uintptr_t address, uintptr_t (&words)[2])
{
    if (s_probePipe[1] < 0)
        return false;
    long n = syscall(SYS_write, s_probePipe[1], address, sizeof words);
    if (n != static_cast<long>(sizeof words))
        return false;
    return syscall(SYS_read, s_probePipe[0], words, sizeof words) == static_cast<long>(sizeof words);
}

const char* NameOfCode(uint32_t code)
{
    static const struct { uint32_t code; const char* name; } kNames[] = {
        {0x80000001, "GUARD_PAGE"},
        {0x80000002, "DATATYPE_MISALIGNMENT"},
        {0x80000003, "BREAKPOINT"},
        {0x80000004, "SINGLE_STEP"},
        {0xC0000005, "ACCESS_VIOLATION"},
        {0xC0000006, "IN_PAGE_ERROR"},
        {0xC0000008, "INVALID_HANDLE"},
        {0xC000001D, "ILLEGAL_INSTRUCTION"},
        {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
        {0xC0000026, "INVALID_DISPOSITION"},
        {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
        {0xC000008D, "FLT_DENORMAL_OPERAND"},
        {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
        {0xC000008F, "FLT_INEXACT_RESULT"},
        {0xC0000090, "FLT_INVALID_OPERATION"},
        {0xC0000091, "FLT_OVERFLOW"},
        {0xC0000092, "FLT_STACK_CHECK"},
        {0xC0000093, "FLT_UNDERFLOW"},
        {0xC0000094, "INT_DIVIDE_BY_ZERO"},
        {0xC0000095, "INT_OVERFLOW"},
        {0xC0000096, "PRIV_INSTRUCTION"},
        {0xC00000FD, "STACK_OVERFLOW"},
    };
    for (const auto& n : kNames)
        if (n.code == code)
            return n.name;
    return nullptr;
}

// Signals with no code of their own (SIGABRT, and the others when raised by kill) get a code in
// the application range: 0xE0000000 plus the signal number.
constexpr uint32_t kSignalCodeBase = 0xE0000000;
// The code of an unhandled C++ exception.
constexpr uint32_t kCxxExceptionCode = 0xE06D7363;

uint32_t CodeOfSignal(int sig, int siCode)
{
    switch (sig) {
    case SIGSEGV:
        if (siCode > 0)
            return 0xC0000005;
        break;
    case SIGBUS:
        if (siCode == BUS_ADRALN)
            return 0x80000002;
        if (siCode > 0)
            return 0xC0000006;
        break;
    case SIGILL:
        if (siCode == ILL_PRVOPC)
            return 0xC0000096;
        if (siCode > 0)
            return 0xC000001D;
        break;
    case SIGFPE:
        switch (siCode) {
        case FPE_INTDIV: return 0xC0000094;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTINV: return 0xC0000090;
        case FPE_FLTSUB: return 0xC000008C;
        default: break;
        }
        break;
    default:
        break;
    }
    return kSignalCodeBase + static_cast<uint32_t>(sig);
}

// One report line, formatted without the C library's formatting (not async-signal-safe) into a
// buffer of 1,024 characters and written with its CRLF.
class ReportLine {
public:
    explicit ReportLine(int fd) : m_fd(fd) {}

    ReportLine& Text(const char* s)
    {
        while (s && *s && m_len < kRoom)
            m_buf[m_len++] = *s++;
        return *this;
    }
    // Upper-case hex, zero-padded to `digits` like "%0*X".
    ReportLine& Hex(uint64_t v, int digits)
    {
        char tmp[16];
        int n = 0;
        do {
            tmp[n++] = "0123456789ABCDEF"[v & 0xF];
            v >>= 4;
        } while (v && n < 16);
        for (int i = n; i < digits; ++i)
            Put('0');
        while (n)
            Put(tmp[--n]);
        return *this;
    }
    // Decimal, space-padded to `width` like "%*d".
    ReportLine& Dec(long v, int width)
    {
        char tmp[24];
        int n = 0;
        unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        do {
            tmp[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        if (v < 0)
            tmp[n++] = '-';
        for (int i = n; i < width; ++i)
            Put(' ');
        while (n)
            Put(tmp[--n]);
        return *this;
    }
    void End()
    {
        m_buf[m_len++] = '\r';
        m_buf[m_len++] = '\n';
        const char* p = m_buf;
        size_t left = m_len;
        while (left) {
            ssize_t w = write(m_fd, p, left);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            p += w;
            left -= static_cast<size_t>(w);
        }
        m_len = 0;
    }

private:
    static constexpr size_t kRoom = 1024 - 2; // the line end always fits
    void Put(char c)
    {
        if (m_len < kRoom)
            m_buf[m_len++] = c;
    }
    int m_fd;
    char m_buf[1024];
    size_t m_len = 0;
};

// Civil date of a count of days since 1970-01-01.
void CivilFromDays(long z, long& y, unsigned& m, unsigned& d)
{
    z += 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        ++y;
}

void WriteRule(ReportLine& l)
{
    l.Text("//=====================================================").End();
}

// Segment selectors that a signal frame does not save are the same for all user code.
unsigned LiveDs()
{
    unsigned v;
    asm volatile("movl %%ds, %0" : "=r"(v));
    return v & 0xFFFF;
}
unsigned LiveEs()
{
    unsigned v;
    asm volatile("movl %%es, %0" : "=r"(v));
    return v & 0xFFFF;
}
unsigned LiveSs()
{
    unsigned v;
    asm volatile("movl %%ss, %0" : "=r"(v));
    return v & 0xFFFF;
}

// Kernel flag: the signal frame holds SS in the word after FS.
constexpr unsigned long kUcSigcontextSs = 0x2;

// True for the first thread to crash; false when this thread crashed again inside its own
// report. A further thread waits here until the first one has ended the process.
bool TakeReport()
{
    long self = syscall(SYS_gettid);
    long expected = 0;
    if (s_reportingThread.compare_exchange_strong(expected, self))
        return true;
    if (expected == self)
        return false;
    for (;;)
        pause();
}

} // namespace

int CrashReporter::Filter(const CrashRecord* record)
{
    int fd = open(s_reportPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return 1;
    ReportLine l(fd);

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    long local = static_cast<long>(now.tv_sec) + s_gmtOffset;
    long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    long secs = local - days * 86400;
    long year;
    unsigned month, day;
    CivilFromDays(days, year, month, day);
    WriteRule(l);
    l.Dec(year, 4).Text("年").Dec(month, 2).Text("月").Dec(day, 2).Text("日 ");
    l.Dec(secs / 3600, 2).Text(":").Dec(secs / 60 % 60, 2).Text(":").Dec(secs % 60, 2).End();
    WriteRule(l);

    l.Text("Exception code: ").Hex(record->code, 8).Text(" ").Text(record->name).End();
    Location at = Locate(record->address);
    l.Text("Fault address:  ").Hex(record->address, 16).Text(" ").Hex(at.section, 2).Text(":");
    l.Hex(at.offset, 16).Text(" ").Text(at.path).End();

    const ucontext_t* uc = record->context;
    const greg_t* g = uc ? uc->uc_mcontext.gregs : nullptr;
    auto reg = [g](int r) -> uint64_t { return g ? static_cast<uint64_t>(g[r]) : 0; };
    l.End();
    l.Text("Registers:").End();
    static const struct { const char* label; int reg; } kRegs[] = {
        {"RAX:", REG_RAX}, {"RBX:", REG_RBX}, {"RCX:", REG_RCX}, {"RDX:", REG_RDX},
        {"RSI:", REG_RSI}, {"RDI:", REG_RDI}, {"R8: ", REG_R8},  {"R9: ", REG_R9},
        {"R10:", REG_R10}, {"R11:", REG_R11}, {"R12:", REG_R12}, {"R13:", REG_R13},
        {"R14:", REG_R14}, {"R15:", REG_R15},
    };
    for (const auto& r : kRegs)
        l.Text(r.label).Hex(reg(r.reg), 16).End();
    uint64_t csgsfs = reg(REG_CSGSFS);
    unsigned cs = csgsfs & 0xFFFF, gs = (csgsfs >> 16) & 0xFFFF, fs = (csgsfs >> 32) & 0xFFFF;
    unsigned ss = uc && (uc->uc_flags & kUcSigcontextSs) ? (csgsfs >> 48) & 0xFFFF : LiveSs();
    l.Text("CS:RIP:").Hex(cs, 4).Text(":").Hex(reg(REG_RIP), 16).End();
    l.Text("SS:RSP:").Hex(ss, 4).Text(":").Hex(reg(REG_RSP), 16).Text("  RBP:").Hex(reg(REG_RBP), 16).End();
    l.Text("DS:").Hex(LiveDs(), 4).Text("  ES:").Hex(LiveEs(), 4).Text("  FS:").Hex(fs, 4).Text("  GS:").Hex(gs, 4).End();
    l.Text("Flags:").Hex(reg(REG_EFL), 8).End();

    l.End();
    l.Text("Call stack:").End();
    l.Text("Address           Frame             Logical addr          Module").End();
    uintptr_t code = record->address;
    uintptr_t frame = static_cast<uintptr_t>(reg(REG_RBP));
    uintptr_t words[2];
    bool readable = ReadWords(frame, words);
    for (int i = 0;; ++i) {
        Location loc = Locate(code);
        l.Hex(code, 16).Text("  ").Hex(frame, 16).Text("  ").Hex(loc.section, 4).Text(":").Hex(loc.offset, 16);
        l.Text(" ").Text(loc.path).End();
        // Frame i holds the caller's frame pointer and the return address; the chain must climb
        // the stack and stay readable.
        if (!readable || i + 1 >= kMaxFrames)
            break;
        uintptr_t next = words[0];
        uintptr_t returnAddress = words[1];
        if ((next & 7) != 0 || next <= frame)
            break;
        readable = ReadWords(next, words);
        if (!readable)
            break;
        code = returnAddress;
        frame = next;
        // `readable` now describes the new frame's words.
    }
    l.End();

    fsync(fd);
    close(fd);
    return 1;
}

void CrashReporter::EndProcess(int sig)
{
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void CrashReporter::OnSignal(int sig, siginfo_t* info, void* context)
{
    if (!TakeReport())
        EndProcess(sig); // a fault inside the report itself
    CrashRecord record;
    int siCode = info ? info->si_code : 0;
    record.code = CodeOfSignal(sig, siCode);
    const char* name = NameOfCode(record.code);
    record.name = name ? name : s_signalText[sig];
    record.context = static_cast<const ucontext_t*>(context);
    record.address = record.context ? static_cast<uintptr_t>(record.context->uc_mcontext.gregs[REG_RIP])
                                    : reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr);
    Filter(&record);
    EndProcess(sig);
}

void CrashReporter::OnTerminate()
{
    if (!TakeReport())
        EndProcess(SIGABRT);
    // Not a signal: the registers are those of this handler. getcontext keeps the callee-saved
    // registers, the stack and instruction pointers; flags and selectors are read here.
    static ucontext_t uc;
    memset(&uc, 0, sizeof uc);
    getcontext(&uc);
    uint64_t flags;
    asm volatile("pushfq\n\tpopq %0" : "=r"(flags));
    unsigned cs, fs, gs;
    asm volatile("movl %%cs, %0" : "=r"(cs));
    asm volatile("movl %%fs, %0" : "=r"(fs));
    asm volatile("movl %%gs, %0" : "=r"(gs));
    uc.uc_mcontext.gregs[REG_EFL] = static_cast<greg_t>(flags);
    uc.uc_mcontext.gregs[REG_CSGSFS] = static_cast<greg_t>((cs & 0xFFFF) | (uint64_t(gs & 0xFFFF) << 16) |
                                                           (uint64_t(fs & 0xFFFF) << 32));
    CrashRecord record;
    record.code = kCxxExceptionCode;
    record.name = abi::__cxa_current_exception_type() ? "Unhandled C++ exception" : "std::terminate";
    record.context = &uc;
    record.address = static_cast<uintptr_t>(uc.uc_mcontext.gregs[REG_RIP]);
    Filter(&record);
    EndProcess(SIGABRT);
}

CrashReporter::CrashReporter()
{
    CopyText(s_reportPath, GetAppFolder() + GetModuleBaseName() + ".RPT");

    time_t now = time(nullptr);
    struct tm lt{};
    if (localtime_r(&now, &lt))
        s_gmtOffset = lt.tm_gmtoff;

    for (int s = 1; s < NSIG; ++s) {
        const char* text = strsignal(s);
        CopyText(s_signalText[s], text ? text : "");
    }

    s_moduleCount = 0;
    s_modulePathsUsed = 0;
    dl_iterate_phdr(AddModule, nullptr);

    if (s_probePipe[0] < 0 && pipe2(s_probePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        s_probePipe[0] = s_probePipe[1] = -1;

    // The handler must run even when the stack itself has overflowed (this thread's stack).
    stack_t ss{};
    ss.ss_sp = s_altStack;
    ss.ss_size = sizeof s_altStack;
    m_altStackSet = sigaltstack(&ss, &m_oldAltStack) == 0;

    struct sigaction sa{};
    sa.sa_sigaction = OnSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        sigaddset(&sa.sa_mask, sig);
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &sa, &m_oldActions[i]);

    m_oldTerminate = std::set_terminate(OnTerminate);
}

CrashReporter::~CrashReporter()
{
    std::set_terminate(m_oldTerminate);
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &m_oldActions[i], nullptr);
    if (m_altStackSet)
        sigaltstack(&m_oldAltStack, nullptr);
}
