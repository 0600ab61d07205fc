#include "platform/SingleInstance.h"

#include "platform/AppFolder.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

SingleInstance::SingleInstance(const std::string& appName) : m_name(appName) {}

SingleInstance::~SingleInstance() { Release(); }

std::string SingleInstance::ServerName() const
{
    // One name per program folder and program, short enough for a socket path.
    QByteArray key = QByteArray::fromStdString(GetAppFolder() + "|" + m_name);
    return "qv-" + m_name + "-" + QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16).toStdString();
}

std::string SingleInstance::LockPathOf(const std::string& appName) { return GetAppFolder() + "." + appName + ".instance.lock"; }

SingleInstance::Result SingleInstance::Acquire()
{
    Release();
    m_strError.clear();
    m_strLockPath = LockPathOf(m_name);
    // The system drops the lock when its holder ends in any way, so no lock is ever stale. The
    // file is opened for writing, so a folder the client cannot write to fails here, plainly,
    // instead of later when it saves.
    int fd = open(m_strLockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_strError = strerror(errno);
        return Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close(fd);
        if (err == EWOULDBLOCK)
            return Running;
        m_strError = strerror(err);
        return Failed;
    }
    m_lockFd = fd;
    m_server = std::make_unique<QLocalServer>();
    QString name = QString::fromStdString(ServerName());
    QLocalServer::removeServer(name); // left behind by a crashed run
    if (m_server->listen(name)) {
        connect(m_server.get(), &QLocalServer::newConnection, this, [this]() {
            while (QLocalSocket* s = m_server->nextPendingConnection()) {
                connect(s, &QLocalSocket::readyRead, s, [this, s]() {
                    if (!s->readAll().startsWith("raise"))
                        return;
                    bool raised = m_raise ? m_raise() : false;
                    s->write(raised ? "raised\n" : "nowindow\n");
                    s->flush();
                    s->disconnectFromServer();
                });
                connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    return Acquired;
}

bool SingleInstance::AskRunningToRaise(int timeoutMs)
{
    QLocalSocket s;
    s.connectToServer(QString::fromStdString(ServerName()));
    if (!s.waitForConnected(timeoutMs))
        return false;
    s.write("raise\n");
    if (!s.waitForBytesWritten(timeoutMs) || !s.waitForReadyRead(timeoutMs))
        return false;
    return s.readAll().startsWith("raised");
}

void SingleInstance::Release()
{
    m_server.reset();
    if (m_lockFd >= 0)
        close(m_lockFd); // ends the lock
    m_lockFd = -1;
}
