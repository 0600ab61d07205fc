/*
 * Reads folders through one helper that first calls the listing hook and then hands every entry to
 * a filter. One filter keeps plain files with their sizes, the other keeps numbered subfolders
 * within a range, and each result is sorted. The hook is kept as a shared pointer that a listing
 * copies under the mutex and then calls outside it. The file also parses a record name's HHMMSS
 * start and joins storage paths.
 */
#include "relay/RecordFolderFiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace {

std::mutex g_hookMu;
std::shared_ptr<std::function<void(const std::string&)>> g_hook;

void BeforeListing(const std::string& folder)
{
    std::shared_ptr<std::function<void(const std::string&)>> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMu);
        // The copy keeps the hook alive even if SetFolderListingHook replaces it during the call,
        // and it does not hold the mutex while a hook that hangs is running.
        hook = g_hook;
    }
    if (hook)
        (*hook)(folder);
}

// Hands each entry of a folder to `take`, with the folder's descriptor for a stat beside it.
template <class Take>
void ReadFolder(const std::string& folder, Take take)
{
    BeforeListing(folder);
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened lists as empty; no error is reported.
    if (!dir)
        return;
    // The descriptor lets fstatat look up each name relative to the open folder, with no path
    // joining.
    const int fd = dirfd(dir);
    while (const dirent* e = readdir(dir))
        take(fd, *e);
    closedir(dir);
}

// A name of digits only, without a leading zero, that fits an int.
bool CanonicalNumber(const char* name, int& out)
{
    const size_t n = std::strlen(name);
    // At most nine digits keeps the value below 1e9, so atoi cannot overflow. "2024" gives 2024,
    // while "07" and "0" are refused.
    if (n == 0 || n > 9 || name[0] == '0')
        return false;
    for (size_t i = 0; i < n; ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    out = std::atoi(name);
    return true;
}

} // namespace

void SetFolderListingHook(std::function<void(const std::string& folder)> hook)
{
    std::lock_guard<std::mutex> lock(g_hookMu);
    g_hook = hook ? std::make_shared<std::function<void(const std::string&)>>(std::move(hook)) : nullptr;
}

std::vector<FolderFile> ListFolderFiles(const std::string& folder)
{
    std::vector<FolderFile> out;
    ReadFolder(folder, [&](int fd, const dirent& e) {
        // Entries marked as folders are skipped without a stat. Every other entry is stat'd with
        // links followed, so a link to a regular file is listed with its target's size.
        if (e.d_type == DT_DIR)
            return;
        struct stat st {};
        if (fstatat(fd, e.d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            return;
        out.push_back({e.d_name, static_cast<uint64_t>(st.st_size)});
    });
    std::sort(out.begin(), out.end(), [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; });
    return out;
}

std::vector<int> ListNumberFolders(const std::string& folder, int lo, int hi)
{
    std::vector<int> out;
    ReadFolder(folder, [&](int fd, const dirent& e) {
        int n = 0;
        if (!CanonicalNumber(e.d_name, n) || n < lo || n > hi)
            return;
        // A folder entry is taken as it is. An entry of unknown type or a link is stat'd to see
        // whether it leads to a folder, and any other type is refused.
        if (e.d_type != DT_DIR) {
            struct stat st {};
            if (e.d_type != DT_UNKNOWN && e.d_type != DT_LNK)
                return;
            if (fstatat(fd, e.d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode))
                return;
        }
        out.push_back(n);
    });
    std::sort(out.begin(), out.end());
    return out;
}

bool EndsWith(const std::string& s, const char* tail)
{
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

int RecordNameSecond(std::string_view name)
{
    // "093015-x.avi" gives 9*3600 + 30*60 + 15 = 34215, while "126100.avi" gives -1 because its
    // minute is 61.
    if (name.size() < 6)
        return -1;
    int part[3];
    for (int i = 0; i < 3; ++i) {
        const char hi = name[2 * i], lo = name[2 * i + 1];
        if (hi < '0' || hi > '9' || lo < '0' || lo > '9')
            return -1;
        part[i] = (hi - '0') * 10 + (lo - '0');
    }
    if (part[0] >= 24 || part[1] >= 60 || part[2] >= 60)
        return -1;
    return part[0] * 3600 + part[1] * 60 + part[2];
}

std::string JoinStoragePath(const char* szBase, const std::string& rest)
{
    std::string base = szBase ? szBase : "";
    // "/mnt/d1//" with "Record" becomes "/mnt/d1/Record".
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/" + rest;
}
