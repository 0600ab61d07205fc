// Whole-file reads and crash-safe writes: every save goes to a temporary file in the same folder
// and is renamed over the old one, so a crash never leaves half a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Mode of files that hold secrets (passwords, digests): owner only.
constexpr int kSecretFileMode = 0600;
constexpr int kPlainFileMode = 0644;

// When false, atomic writes skip fsync (benchmarks measure the work, not the disk).
extern bool g_bSyncFileWrites;

// Reads the whole file. False when it cannot be read; `error` then receives the errno (ENOENT
// for a missing file, EISDIR for a folder, EACCES, EIO, ...).
bool ReadFileBytes(const std::string& path, std::string& out, int* error = nullptr);
bool WriteFileAtomic(const std::string& path, std::string_view data, int mode = kPlainFileMode);
bool FileExists(const std::string& path);

// Keeps a damaged file beside itself before a default replaces it: as "<path>.bad", or when that
// exists "<path>.bad.1", "<path>.bad.2", ... (an earlier one is never replaced). The name it got
// goes to `kept`. False when there was nothing to keep or no name could be taken.
bool KeepBadFile(const std::string& path, std::string* kept = nullptr);

// Writes all n bytes at the file offset (a short write goes on, an interrupted one is taken
// again). False on an error or when the disk takes nothing more (errno says why).
bool WriteAllAt(int fd, const void* data, size_t n, uint64_t offset);

// Renames without ever replacing an existing target. False when the target exists or on error.
bool RenameNoReplace(const std::string& from, const std::string& to);
