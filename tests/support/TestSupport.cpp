/*
 * Gives each test a private program folder and runs helper programs as child processes.
 * TempAppFolder creates a fresh temporary folder, points QV_HOME at it for the test's lifetime,
 * then restores the old value and deletes the folder. ReadAll and WriteAll move whole files as
 * binary bytes. RunChild builds argv and an environment, where ChildEnvironment lets entries in
 * the extra list override inherited ones, forks, captures stdout and stderr through one pipe, and
 * kills the child at the deadline.
 */
#include "support/TestSupport.h"

#include "peers/HelperProgram.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

TempAppFolder::TempAppFolder()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").string();
    // mkdtemp fills in the X characters of tmpl in place and creates the folder, returning null on
    // failure.
    char* made = mkdtemp(tmpl.data());
    if (!made)
        throw std::runtime_error("mkdtemp failed");
    // The trailing slash lets callers append names directly, as in Path() + "rec".
    m_path = std::string(made) + "/";
    if (const char* old = getenv("QV_HOME")) {
        m_hadHome = true;
        m_oldHome = old;
    }
    setenv("QV_HOME", m_path.c_str(), 1);
}

TempAppFolder::~TempAppFolder()
{
    // Threads of a test (a subscription loop ending, a log writer) may still read the environment
    // here. Replacing the value of a variable that exists swaps one pointer in place; removing it
    // shifts the table and adding it again reallocates it under a reader. An empty value means
    // "not set" to the program, and the test entry makes the variable exist before any thread.
    setenv("QV_HOME", m_hadHome ? m_oldHome.c_str() : "", 1);
    std::error_code ec;
    // The error-code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ec);
}

std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TestBinary(const std::string& name) { return HelperProgram(name); }

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra)
{
    std::vector<std::string> out;
    // With PATH=/bin inherited and extra {"PATH=/x"}, the inherited PATH is dropped and PATH=/x is
    // appended at the end.
    for (char** e = environ; *e; ++e) {
        const std::string text = *e;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& x : extra)
            replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced)
            out.push_back(text);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

std::vector<char*> NullTerminated(std::vector<std::string>& texts)
{
    // The pointers stay valid only while texts lives and is not resized.
    std::vector<char*> out;
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

ChildResult RunChild(const std::string& exe, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, int timeoutMs)
{
    ChildResult r;
    std::vector<std::string> argText{exe};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv = NullTerminated(argText);
    std::vector<std::string> envText = ChildEnvironment(env);
    std::vector<char*> envp = NullTerminated(envText);
    int pipefd[2];
    // With O_CLOEXEC the pipe's own descriptors close at execve, so the child keeps only stdout
    // and stderr on the write end.
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        execve(exe.c_str(), argv.data(), envp.data());
        // Exit code 127 reports that execve failed.
        _exit(127);
    }
    // Closing the parent's write end lets read return 0 once the child closes its output, which
    // ends the loop.
    close(pipefd[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now()).count());
        // left is recomputed on each pass, so the timeout bounds the whole run; after SIGKILL the
        // waitpid below reaps the child.
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{pipefd[0], POLLIN, 0};
        int n = poll(&p, 1, left);
        if (n <= 0)
            continue;
        ssize_t got = read(pipefd[0], buf, sizeof buf);
        if (got <= 0)
            break;
        r.output.append(buf, static_cast<size_t>(got));
    }
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // exitCode and signal are each set only for the way the child actually ended; otherwise they
    // keep ChildResult's defaults.
    if (WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
    return r;
}
