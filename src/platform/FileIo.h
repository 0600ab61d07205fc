// Whole-file reads and crash-safe writes: every save goes to a temporary file in the same folder
// and is renamed over the old one, so a crash never leaves half a file.
#pragma once

#include <string>
#include <string_view>

// Mode of files that hold secrets (passwords, digests): owner only.
constexpr int kSecretFileMode = 0600;
constexpr int kPlainFileMode = 0644;

// When false, atomic writes skip fsync (benchmarks measure the work, not the disk).
extern bool g_bSyncFileWrites;

bool ReadFileBytes(const std::string& path, std::string& out);
bool WriteFileAtomic(const std::string& path, std::string_view data, int mode = kPlainFileMode);
bool FileExists(const std::string& path);

// Keeps a damaged file beside itself as "<path>.bad" (replacing an older .bad) before it is
// replaced by a default. False when there was nothing to keep or the move failed.
bool KeepBadFile(const std::string& path);

// Renames without ever replacing an existing target. False when the target exists or on error.
bool RenameNoReplace(const std::string& from, const std::string& to);
