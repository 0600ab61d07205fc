#include "platform/SingleInstance.h"

#include "platform/AppFolder.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

SingleInstance::SingleInstance(const std::string& appName) : m_name(appName) {}

SingleInstance::~SingleInstance() { Release(); }

std::string SingleInstance::ServerName() const
{
    // One name per program folder and program, short enough for a socket path.
    QByteArray key = QByteArray::fromStdString(GetAppFolder() + "|" + m_name);
    return "qv-" + m_name + "-" + QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16).toStdString();
}

bool SingleInstance::Acquire()
{
    m_lock = std::make_unique<QLockFile>(QString::fromStdString(GetAppFolder() + "." + m_name + ".instance.lock"));
    m_lock->setStaleLockTime(0); // only a dead owner's lock is stale
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        return false;
    }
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
    return true;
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
    if (m_lock)
        m_lock->unlock();
    m_lock.reset();
}
