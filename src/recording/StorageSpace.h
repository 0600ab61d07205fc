// How much a storage path may still take, and on which file system it lies. A storage path is a
// folder; it is measured at its nearest existing folder (a path whose own folders are not made
// yet still lies on the disk of its parent). Free space is what this program may write
// (f_bavail), not what only the superuser may. Tests replace the source.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

constexpr uint64_t kGiB = 1024ull * 1024ull * 1024ull;

struct StorageProbe {
    bool bOk = false;         // false: the path could not be measured
    uint64_t nFsId = 0;       // the file system (device number): "the same drive"
    uint64_t nFreeBytes = 0;  // bytes this program may write there
};

// The path's file system and free space.
StorageProbe ProbeStorage(const std::string& path);

// Replaces the measuring (null: the system's again). Any thread may measure while it is set.
using StorageProbeFn = std::function<StorageProbe(const std::string& path)>;
void SetStorageProbe(StorageProbeFn fn);

// The nearest folder of a path that exists ("" when not even "/" can be read).
std::string NearestExistingFolder(const std::string& path);
