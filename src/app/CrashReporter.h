// The crash report: when a fault signal or an unhandled C++ exception ends the program, a plain-text
// report (time, exception code, fault address, registers, stack frames) is appended to
// "<program folder><executable name>.RPT" and the process ends with that signal.
#pragma once

#include <csignal>
#include <cstdint>
#include <exception>
#include <ucontext.h>

// What the report is written from: the exception code (Windows numbering, so reports read the
// same on every platform), its name, the address of the faulting instruction and the thread's
// registers.
struct CrashRecord {
    uint32_t code = 0;
    const char* name = "";
    uintptr_t address = 0;
    const ucontext_t* context = nullptr;
};

class CrashReporter {
public:
    // Installs the signal handlers (on an alternate stack) and the terminate handler, keeping the
    // previous ones, and fixes everything the report needs: path, time zone, loaded modules.
    CrashReporter();
    // Puts the previous handlers back.
    ~CrashReporter();

    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    // Appends the report of one crash; async-signal-safe. Returns 1 (the process is to end).
    static int Filter(const CrashRecord* record);

private:
    static void OnSignal(int sig, siginfo_t* info, void* context);
    static void OnTerminate();
    static void EndProcess(int sig);

    struct sigaction m_oldActions[5];
    std::terminate_handler m_oldTerminate = nullptr;
    stack_t m_oldAltStack{};
    bool m_altStackSet = false;
};

// The program's one reporter, constructed at program load. A program pulls it in by referring to
// this name (the executables link with --undefined=g_CrashReporter).
extern CrashReporter g_CrashReporter;
