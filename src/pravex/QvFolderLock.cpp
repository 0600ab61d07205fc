/*
 * Checks or takes QV's single-instance lock file with flock. IsQvRunning only probes the lock.
 * Take holds an exclusive lock in m_fd until the destructor closes it.
 */
#include "pravex/QvFolderLock.h"

#include "app/Log.h"
#include "platform/SingleInstance.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// The client's program name, which names its lock.
static const char kClientName[] = "QV";

CQvFolderLock::~CQvFolderLock()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool CQvFolderLock::IsQvRunning()
{
    const std::string path = SingleInstance::LockPathOf(kClientName);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;   // QV never ran here, or the file cannot be read: nobody holds it
    // A shared lock is refused with EWOULDBLOCK only while another process holds the file
    // exclusively. A shared lock that is granted is released by the close below.
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

bool CQvFolderLock::Take()
{
    if (m_fd >= 0)
        return true;
    const std::string path = SingleInstance::LockPathOf(kClientName);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        WriteLog(3, "Pravex: the lock file %s cannot be used: %s", path.c_str(), strerror(errno));
        // A lock file that cannot be opened does not block the write; Take reports the folder as
        // free.
        return true;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool running = errno == EWOULDBLOCK;
        close(fd);
        // Only EWOULDBLOCK, meaning QV holds the lock, returns false; any other flock error also
        // counts as free.
        return !running;
    }
    m_fd = fd;
    return true;
}
