/*
 * Builds the list of record roots from the strategy list and checks a path a relay client asked
 * for against them. The asked path is resolved with realpath, and it must name an existing regular
 * file whose resolved name ends in ".avi". That resolved path must lie strictly below one of the
 * roots, and each root is resolved too, so a link or ".." cannot lead out of the record tree.
 * Anything refused is logged and returned as an empty string.
 */
#include "relay/RecordFileAccess.h"

#include "app/Log.h"
#include "app/RecSchemeInfo.h"
#include "app/Settings.h"
#include "relay/RecordFolderFiles.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// The path with every link and "." / ".." resolved; "" when it does not exist.
std::string Resolved(const std::string& path)
{
    char buf[PATH_MAX];
    if (path.empty() || !realpath(path.c_str(), buf))
        return std::string();
    return buf;
}

bool IsUnder(const std::string& path, const std::string& root)
{
    // The '/' after the prefix keeps "/d/Record2/a.avi" from counting as under "/d/Record". The
    // size test refuses the root itself and "root/". An unresolvable root arrives empty and
    // matches nothing.
    return !root.empty() && path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

} // namespace

std::vector<std::string> RecordStorageRoots()
{
    std::vector<std::string> roots;
    for (const RecSchemeInfo* s : g_lstRecSchemeInfo)
        for (const char* path : {s->StoragePath1, s->StoragePath2, s->StoragePath3})
            if (path[0])
                roots.push_back(JoinStoragePath(path, "Record"));
    return roots;
}

std::string ServableRecordPath(const char* szPath, const std::vector<std::string>& roots)
{
    const std::string asked = szPath ? szPath : "";
    const std::string real = Resolved(asked);
    struct stat st {};
    const bool regular = !real.empty() && stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // The suffix is checked on the resolved name, so a link called "x.avi" that leads to another
    // kind of file is refused.
    const bool avi = real.size() > 4 && real.compare(real.size() - 4, 4, ".avi") == 0;
    if (regular && avi)
        for (const std::string& root : roots)
            if (IsUnder(real, Resolved(root)))
                return real;
    WriteLog(3, "ServableRecordPath: refused %s", asked.c_str());
    return std::string();
}
