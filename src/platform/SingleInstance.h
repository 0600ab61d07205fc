// One running client per program folder: a lock file in the folder decides who runs, and a local
// socket lets a second start ask the first to bring its main window to the front.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

class QLockFile;
class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const std::string& appName);
    ~SingleInstance() override;

    // True when this process is now the only instance; false when another one runs.
    bool Acquire();
    // Second start: asks the running instance to raise its window. True when it answered that
    // it did (it has a window to raise).
    bool AskRunningToRaise(int timeoutMs = 2000);
    // What the running instance does when asked (returns whether a window was raised).
    void SetRaiseHandler(std::function<bool()> handler) { m_raise = std::move(handler); }
    void Release();

private:
    std::string m_name;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
    std::function<bool()> m_raise;
    std::string ServerName() const;
};
