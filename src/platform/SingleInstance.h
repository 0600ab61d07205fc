// One running client per program folder: a lock on a file in the folder decides who runs, and a
// local socket lets a second start ask the first to bring its main window to the front.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum Result {
        Acquired, // this process is now the only instance
        Running,  // another instance holds the lock
        Failed,   // the lock file cannot be used (see LockPath and ErrorText)
    };

    explicit SingleInstance(const std::string& appName);
    ~SingleInstance() override;

    Result Acquire();
    // The lock file of a program in the current program folder (another program may look at it).
    static std::string LockPathOf(const std::string& appName);
    // The lock file, and after Failed the system's reason ("Read-only file system").
    const std::string& LockPath() const { return m_strLockPath; }
    const std::string& ErrorText() const { return m_strError; }
    // Second start: asks the running instance to raise its window. True when it answered that
    // it did (it has a window to raise).
    bool AskRunningToRaise(int timeoutMs = 2000);
    // What the running instance does when asked (returns whether a window was raised).
    void SetRaiseHandler(std::function<bool()> handler) { m_raise = std::move(handler); }
    void Release();

private:
    std::string m_name;
    std::string m_strLockPath;
    std::string m_strError;
    int m_lockFd = -1;
    std::unique_ptr<QLocalServer> m_server;
    std::function<bool()> m_raise;
    std::string ServerName() const;
};
