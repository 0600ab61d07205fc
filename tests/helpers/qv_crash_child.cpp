// Crashes in the way its argument names, with the program's crash reporter installed:
// segv, segv-lib (inside a shared library), fpe, ill, abort, terminate, badframe.
#include "app/CrashReporter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// An address no program maps.
volatile uintptr_t g_badAddress = 16;

__attribute__((noinline)) void Inner()
{
    *reinterpret_cast<volatile int*>(g_badAddress) = 1;
}

__attribute__((noinline)) void Middle()
{
    Inner();
    asm volatile("" ::: "memory"); // keeps the call from becoming a tail call
}

__attribute__((noinline)) void Outer()
{
    Middle();
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void FaultInLibrary()
{
    size_t (*volatile len)(const char*) = strlen;
    printf("%zu\n", len(reinterpret_cast<const char*>(g_badAddress)));
}

__attribute__((noinline)) void DivideByZero()
{
    asm volatile("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tcltd\n\tidivl %%ecx" ::: "eax", "ecx", "edx");
}

__attribute__((noinline)) void IllegalInstruction()
{
    asm volatile("ud2");
}

// Two frames of a made-up chain whose second link points back down the stack.
__attribute__((noinline)) void BrokenFrameChain()
{
    static uintptr_t chain[8];
    chain[0] = reinterpret_cast<uintptr_t>(&chain[4]);
    chain[1] = 0x1111;
    chain[4] = reinterpret_cast<uintptr_t>(&chain[0]);
    chain[5] = 0x2222;
    asm volatile("movq %0, %%rbp\n\tmovl $1, (%1)" ::"r"(&chain[0]), "r"(g_badAddress) : "memory");
}

} // namespace

int main(int argc, char** argv)
{
    // Pulls the reporter into this program.
    const void* volatile reporter = &g_CrashReporter;
    (void)reporter;

    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "segv")
        Outer();
    else if (mode == "segv-lib")
        FaultInLibrary();
    else if (mode == "fpe")
        DivideByZero();
    else if (mode == "ill")
        IllegalInstruction();
    else if (mode == "abort")
        abort();
    else if (mode == "terminate")
        throw std::runtime_error("nobody catches this");
    else if (mode == "badframe")
        BrokenFrameChain();
    fprintf(stderr, "no crash for mode '%s'\n", mode.c_str());
    return 2;
}
