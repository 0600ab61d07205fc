// The record tree: "<storage path>/Record/<device folder>/Local/<type>/<year>/<month>/<day>/",
// one folder per device, record type and day (numbers without leading zeros). The record engine
// writes into it, the disk-space guard deletes whole days of it and the record search reads it:
// all of them form the names here, so a device's folder is always the same.
#pragma once

#include "app/DevInfoRecord.h"

#include <string>

// The device's folder: its DevName; for an NVR channel (DevType 4) its DevId, "-" and DevName.
// Made safe as one path component (no separators, no "..").
std::string RecordFolderName(const DevInfoRecord& dev);
std::string RecordFolderName(const char* szDevId, const char* szDevName, int nDevType);

// "Schedule", "Motion" or "IO" for the start types 0, 1, 2; null for any other.
const char* RecordTypeFolder(int nStartType);

// The folder of one device, type and day under a storage path, with a trailing '/'. A storage
// path that ends in '/' gives no doubled separator. "" for an empty storage path.
std::string RecordDayFolder(const char* szStoragePath, const std::string& devFolder, const char* szType, int nYear,
                            int nMonth, int nDay);
// "<storage path>/Record/<device folder>/Local/<type>" (no trailing '/').
std::string RecordTypeRoot(const char* szStoragePath, const std::string& devFolder, const char* szType);

// True when the path exists and is a folder.
bool IsFolderExist(const char* szPath);
// Makes the folder and every missing parent; true when the folder exists afterwards.
bool CreateDirTree(const char* szPath);

// A path without doubled and trailing separators, for comparing folders by their text.
std::string NormalFolderText(const std::string& path);
