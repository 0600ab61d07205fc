// Tests and benchmarks find their helper programs beside their own executable, whatever the
// working folder and without settings; then in $QV_TEST_BIN_DIR; then in the working folder.
#include "peers/HelperProgram.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

TEST(HelperProgram, BesideTheExecutableThenTheSettingThenTheWorkingFolder)
{
    TempAppFolder home;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string oldDir = getenv("QV_TEST_BIN_DIR") ? getenv("QV_TEST_BIN_DIR") : "";
    const fs::path oldCwd = fs::current_path();
    fs::current_path(home.Path());
    unsetenv("QV_TEST_BIN_DIR");

    // Watch is built into the same folder as every test and benchmark.
    EXPECT_EQ(HelperProgram("Watch"), (self.parent_path() / "Watch").string());

    const std::string other = home.Path() + "bin";
    WriteAll(other + "/only-here", "#!/bin/sh\n");
    chmod((other + "/only-here").c_str(), 0755);
    EXPECT_EQ(HelperProgram("only-here"), "./only-here");
    setenv("QV_TEST_BIN_DIR", other.c_str(), 1);
    EXPECT_EQ(HelperProgram("only-here"), other + "/only-here");
    EXPECT_EQ(HelperProgram("Watch"), (self.parent_path() / "Watch").string()) << "beside the executable first";
    EXPECT_EQ(HelperProgram("nowhere"), "./nowhere");

    fs::current_path(oldCwd);
    if (oldDir.empty())
        unsetenv("QV_TEST_BIN_DIR");
    else
        setenv("QV_TEST_BIN_DIR", oldDir.c_str(), 1);
}
