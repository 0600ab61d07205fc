/*
 * Measures a storage path's file system and the free space this program may write there, either
 * through a function installed by SetStorageProbe or through stat and statvfs on the path's
 * nearest existing folder. The installed function is held in a shared pointer behind a mutex.
 * ProbeStorage copies that pointer under the lock and calls the function after releasing it, so a
 * concurrent SetStorageProbe never destroys a function that is still running.
 * NearestExistingFolder walks up the path one folder at a time.
 */
#include "recording/StorageSpace.h"

#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

std::mutex g_mtxProbe;
std::shared_ptr<StorageProbeFn> g_probe;

StorageProbe SystemProbe(const std::string& path)
{
    StorageProbe p;
    const std::string folder = NearestExistingFolder(path);
    if (folder.empty())
        return p;
    struct stat st{};
    struct statvfs vfs{};
    if (::stat(folder.c_str(), &st) != 0 || ::statvfs(folder.c_str(), &vfs) != 0)
        return p;
    p.bOk = true;
    p.nFsId = static_cast<uint64_t>(st.st_dev);
    // f_bavail counts units of f_frsize; when that reads 0, f_bsize is used instead. For example,
    // 1000 units of 4096 bytes gives 4,096,000 bytes.
    p.nFreeBytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
    return p;
}

} // namespace

std::string NearestExistingFolder(const std::string& path)
{
    if (path.empty())
        return "";
    std::string p = path;
    for (;;) {
        struct stat st{};
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return p;
        // Trailing slashes are trimmed before the last part is cut off, so a missing "/a/b/"
        // climbs to "/a" and not to "/a/b".
        while (p.size() > 1 && p.back() == '/')
            p.pop_back();
        const size_t slash = p.find_last_of('/');
        if (slash == std::string::npos)
            return ::stat(".", &st) == 0 ? "." : "";   // a relative path: the working folder
        // A slash at position 0 means the parent is the root; once the root itself fails, the walk
        // ends with "".
        if (slash == 0) {
            if (p == "/")
                return "";
            p = "/";
        } else {
            p.resize(slash);
        }
    }
}

StorageProbe ProbeStorage(const std::string& path)
{
    std::shared_ptr<StorageProbeFn> fn;
    {
        std::lock_guard<std::mutex> lock(g_mtxProbe);
        fn = g_probe;
    }
    if (fn && *fn)
        return (*fn)(path);
    return SystemProbe(path);
}

void SetStorageProbe(StorageProbeFn fn)
{
    std::lock_guard<std::mutex> lock(g_mtxProbe);
    // An empty function resets g_probe, and measuring falls back to SystemProbe.
    g_probe = fn ? std::make_shared<StorageProbeFn>(std::move(fn)) : nullptr;
}
