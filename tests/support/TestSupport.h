// Shared test fixtures: a private program folder per test, file helpers, child processes.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <vector>

// A fresh program folder under the system temp dir, exported as QV_HOME for the test's lifetime.
class TempAppFolder {
public:
    TempAppFolder();
    ~TempAppFolder();
    const std::string& Path() const { return m_path; } // with trailing '/'
    std::string File(const std::string& rel) const { return m_path + rel; }

private:
    std::string m_path;
    std::string m_oldHome;
    bool m_hadHome = false;
};

std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& bytes);

// Path of a program built beside the tests (bin folder of the build).
std::string TestBinary(const std::string& name);

struct ChildResult {
    int exitCode = -1;   // exit status, or -1 when killed by a signal
    int signal = 0;      // the signal that ended it, 0 when none
    std::string output;  // stdout and stderr together
};

// A child of this process (which has other threads) may call only what is safe after a fork: no
// allocation, no setenv, which can wait for ever on a lock another thread held at the fork, the
// more often the busier the machine. What it needs is made before the fork:
// the environment of this process with `extra` ("NAME=value") set, for execve,
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra);
// and pointers to texts, ending in a null pointer (execve's argv and envp; the texts must live on).
std::vector<char*> NullTerminated(std::vector<std::string>& texts);

// Runs a program with arguments and extra environment ("NAME=value"), waiting at most
// `timeoutMs`; a child still running then is killed.
ChildResult RunChild(const std::string& exe, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}, int timeoutMs = 30000);
