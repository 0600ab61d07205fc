// The plain files and the numbered subfolders of record folders, and the parts of a record file's
// name ("HHMMSS-...avi"). Shared by the record search page's searches and the relay server's
// answers to searches of this client's recordings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct FolderFile {
    std::string name;
    uint64_t size;
};

// The plain files of a folder (ending in '/') in name order, which for record files is time order:
// a folder lists its entries in no order of its own.
std::vector<FolderFile> ListFolderFiles(const std::string& folder);

// The subfolders of a folder whose names are numbers written without leading zeros (the year,
// month and day folders of the record tree) from lo to hi, in ascending order.
std::vector<int> ListNumberFolders(const std::string& folder, int lo, int hi);

// Called with the folder before each listing above (null: none). A benchmark makes a share hang
// with it; any thread may list while it is set.
void SetFolderListingHook(std::function<void(const std::string& folder)> hook);

bool EndsWith(const std::string& s, const char* tail);

// Two characters of a name from `at` read as a number (characters that are not digits read as 0,
// as atoi does).
int TwoDigits(const std::string& name, size_t at);

// A storage path and a relative part joined by one '/' (trailing separators of the path dropped).
std::string JoinStoragePath(const char* szBase, const std::string& rest);
