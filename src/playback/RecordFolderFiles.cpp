/*
 * Lists a folder's regular files with their sizes in name order, and reads parts of record file
 * names: a suffix test and a two-character number.
 */
#include "playback/RecordFolderFiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

std::vector<FolderFile> ListFolderFiles(const std::string& folder)
{
    std::vector<FolderFile> out;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return out;
    const int fd = dirfd(dir);
    while (const dirent* e = readdir(dir)) {
        if (e->d_type == DT_DIR)
            continue;
        struct stat st {};
        // fstatat follows links, so a link to a plain file is listed; an entry gone since readdir
        // is skipped.
        if (fstatat(fd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        out.push_back({e->d_name, static_cast<uint64_t>(st.st_size)});
    }
    closedir(dir);
    std::sort(out.begin(), out.end(), [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; });
    return out;
}

bool EndsWith(const std::string& s, const char* tail)
{
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

int TwoDigits(const std::string& name, size_t at)
{
    // Indexes past the end read as '\0', so a last character "7" gives 7 and a start at or past
    // the end gives 0.
    char t[3] = {at < name.size() ? name[at] : '\0', at + 1 < name.size() ? name[at + 1] : '\0', 0};
    return std::atoi(t);
}
