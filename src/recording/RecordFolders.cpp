/*
 * Builds every path of the record tree from a storage path, a device folder, a type folder and a
 * date, and checks, creates and normalises folders. RecordDayFolder extends RecordTypeRoot, which
 * trims the storage path through StorageBase, so all record paths share one spelling.
 */
#include "recording/RecordFolders.h"

#include "platform/Text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

std::string RecordFolderName(const char* szDevId, const char* szDevName, int nDevType)
{
    // Only DevType 4 prefixes the DevId: DevId "12" and DevName "Cam" give "12-Cam", other types
    // just "Cam"; a null pointer counts as empty text.
    std::string name = nDevType == 4 ? std::string(szDevId ? szDevId : "") + "-" + (szDevName ? szDevName : "")
                                     : std::string(szDevName ? szDevName : "");
    return SafePathPart(name);
}

std::string RecordFolderName(const DevInfoRecord& dev) { return RecordFolderName(dev.DevId, dev.DevName, dev.DevType); }

const char* RecordTypeFolder(int nStartType)
{
    switch (nStartType) {
    case 0: return "Schedule";
    case 1: return "Motion";
    case 2: return "IO";
    default: return nullptr;
    }
}

namespace {

std::string StorageBase(const char* szStoragePath)
{
    std::string base = szStoragePath ? szStoragePath : "";
    // Trailing separators go but a lone "/" is kept for the test below: "/mnt/disk//" becomes
    // "/mnt/disk", while "///" becomes "/" and then empty, so the root gives "/Record/...".
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base == "/")
        base.clear();   // "/" + "/Record" would double the separator
    return base;
}

} // namespace

std::string RecordTypeRoot(const char* szStoragePath, const std::string& devFolder, const char* szType)
{
    if (!szStoragePath || !*szStoragePath || !szType)
        return "";
    return StorageBase(szStoragePath) + "/Record/" + devFolder + "/Local/" + szType;
}

std::string RecordDayFolder(const char* szStoragePath, const std::string& devFolder, const char* szType, int nYear,
                            int nMonth, int nDay)
{
    std::string root = RecordTypeRoot(szStoragePath, devFolder, szType);
    if (root.empty())
        return "";
    char tail[64];
    // No leading zeros: month 3 and day 7 end in "/3/7/"; three ints and four separators need at
    // most 37 of the 64 bytes.
    std::snprintf(tail, sizeof tail, "/%d/%d/%d/", nYear, nMonth, nDay);
    return root + tail;
}

bool IsFolderExist(const char* szPath)
{
    struct stat st{};
    return szPath && *szPath && ::stat(szPath, &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirTree(const char* szPath)
{
    // An empty path and any one-character path, "/" included, are refused.
    if (!szPath || std::strlen(szPath) < 2)
        return false;
    std::string path = szPath;
    if (path.back() == '/')
        path.pop_back();
    if (IsFolderExist(path.c_str()))
        return true;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return false;
    // The root always exists; any other parent is made first.
    if (slash > 0 && !CreateDirTree(path.substr(0, slash).c_str()))
        return false;
    if (::mkdir(path.c_str(), 0777) == 0)
        return true;
    return errno == EEXIST && IsFolderExist(path.c_str());   // made meanwhile by another thread
}

std::string NormalFolderText(const std::string& path)
{
    // Runs of '/' shrink to one and trailing ones go, keeping a lone "/": "/mnt//disk/" becomes
    // "/mnt/disk", "//" becomes "/".
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        out.push_back(c);
    }
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}
