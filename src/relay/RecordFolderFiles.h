// The plain files and the numbered subfolders of record folders, and the start time in a record
// file's name ("HHMMSS-...avi"). Shared by the record search page's searches and the relay server's
// answers to searches of this client's recordings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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

// The start of a record file by its name: the second of the day that its first six characters give
// as HHMMSS, or -1 when they are not six decimal digits with hour < 24, minute < 60 and second < 60.
// The one reader of record names: a file whose name gives -1 is no record file for the day map,
// the day's files, a file search or a relay client (a copied or damaged folder may hold
// "-9-9xx.avi" or "126100.avi").
int RecordNameSecond(std::string_view name);

// A storage path and a relative part joined by one '/' (trailing separators of the path dropped).
std::string JoinStoragePath(const char* szBase, const std::string& rest);
