// The allocator's caches can only be switched off at a program's start: the program starts once
// more with the setting, with its own arguments, and hands the environment on as it found it.
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The C library's own allocator, also where a sanitizer replaces malloc and free with its own:
// the setting is the C library's, and so is the question the probe asks.
extern "C" void* __libc_malloc(size_t size);
extern "C" void __libc_free(void* block);

namespace {

const char kProbeOut[] = "QV_TEST_ALLOCATOR_PROBE";
const char kPrevious[] = "glibc.malloc.check=0";

std::string Env(const char* name)
{
    const char* v = getenv(name);
    return v ? v : "<unset>";
}

// Whether a block this thread allocated, freed by another thread, is handed back to that other
// thread: with the per-thread caches it waits in the freeing thread's cache and is that thread's
// next block of the size; without them it goes back to this thread's arena, and the other
// thread's next block comes from the arena of its own. A fresh thread has an empty cache and an
// arena of its own, so what was freed before (here or in any cache) does not change the answer.
bool FreedBlockKeptByTheFreeingThread()
{
    void* const mine = __libc_malloc(40);
    bool kept = false;
    std::thread([mine, &kept] {
        __libc_free(__libc_malloc(64));   // this thread's arena and cache, before the free below
        __libc_free(mine);
        void* const next = __libc_malloc(40);
        kept = next == mine;
        __libc_free(next);
    }).join();
    return kept;
}

// Runs in the restarted program (the child below asks for this test alone).
TEST(AllocatorRestart, DISABLED_Probe)
{
    const char* out = getenv(kProbeOut);
    ASSERT_NE(out, nullptr);
    std::ostringstream r;
    r << "tunables-at-start " << Env("GLIBC_TUNABLES") << "\n";
    char comm[64] = {};
    std::ifstream("/proc/self/comm").getline(comm, sizeof comm);
    r << "name " << comm << "\n";
    char self[] = "unused";
    char* argv[] = {self, nullptr};
    RestartWithAllocatorSettings(argv);   // the restart itself: returns at once
    r << "tunables-after " << Env("GLIBC_TUNABLES") << "\n";
    r << "marker-after " << Env("QV_ALLOCATOR_SET") << "\n";
    r << "freed-block-kept-by-freeing-thread " << (FreedBlockKeptByTheFreeingThread() ? "yes" : "no")
      << "\n";
    std::ofstream(out) << r.str();
}

TEST(AllocatorRestart, StartsAgainOnceWithTheCachesOffAndLeavesTheEnvironmentAsItWas)
{
    char path[] = "/tmp/qv-alloc-probe-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv(kProbeOut, path, 1);
        setenv("GLIBC_TUNABLES", kPrevious, 1);
        unsetenv("QV_ALLOCATOR_SET");
        char self[] = "allocator_restart_test";
        char filter[] = "--gtest_filter=AllocatorRestart.DISABLED_Probe";
        char disabled[] = "--gtest_also_run_disabled_tests";
        char* argv[] = {self, filter, disabled, nullptr};
        RestartWithAllocatorSettings(argv);
        _exit(99);   // not restarted
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the restarted program ran the probe";
    std::ifstream in(path);
    std::stringstream got;
    got << in.rdbuf();
    unlink(path);
    const std::string text = got.str();
    EXPECT_NE(text.find(std::string("tunables-at-start ") + kPrevious + ":glibc.malloc.tcache_count=0\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string("tunables-after ") + kPrevious + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("marker-after <unset>\n"), std::string::npos) << text;
    // The process keeps the program's name (the kernel cuts it to 15 characters).
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string base = std::string(self).substr(std::string(self).rfind('/') + 1);
    EXPECT_NE(text.find("name " + base.substr(0, 15) + "\n"), std::string::npos) << text;
    // The setting took: a freed block goes back to its arena.
    EXPECT_NE(text.find("freed-block-kept-by-freeing-thread no\n"), std::string::npos) << text;
}

// The probe above tells the two apart: in this process, started without the setting, the
// freeing thread keeps the block.
TEST(AllocatorRestart, WithTheCachesTheFreeingThreadKeepsTheBlock)
{
    if (Env("GLIBC_TUNABLES").find("glibc.malloc.tcache_count=") != std::string::npos)
        GTEST_SKIP() << "started with the caches set: " << Env("GLIBC_TUNABLES");
    EXPECT_TRUE(FreedBlockKeptByTheFreeingThread());
}

TEST(AllocatorRestart, ASettingGivenByTheStarterHolds)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=3", 1);
        unsetenv("QV_ALLOCATOR_SET");
        unsetenv(kProbeOut);   // a wrong restart runs the probe, which then fails
        char self[] = "allocator_restart_test";
        char filter[] = "--gtest_filter=AllocatorRestart.DISABLED_Probe";
        char disabled[] = "--gtest_also_run_disabled_tests";
        char* argv[] = {self, filter, disabled, nullptr};
        RestartWithAllocatorSettings(argv);   // returns: nothing to restart for
        _exit(Env("GLIBC_TUNABLES") == "glibc.malloc.tcache_count=3" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}   // namespace
