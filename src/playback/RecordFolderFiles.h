// The plain files of a record day folder, and the parts of a record file's name ("HHMMSS-...avi").
// Shared by the page's own searches and the relay server's answers to searches of this client's
// recordings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FolderFile {
    std::string name;
    uint64_t size;
};

// The plain files of a folder (ending in '/') in name order, which for record files is time order:
// a folder lists its entries in no order of its own.
std::vector<FolderFile> ListFolderFiles(const std::string& folder);

bool EndsWith(const std::string& s, const char* tail);

// Two characters of a name from `at` read as a number (characters that are not digits read as 0,
// as atoi does).
int TwoDigits(const std::string& name, size_t at);
