// Our stand-in for the system registry: one INI file per root key in
// "<program folder>Config/registry/", read and written through QSettings. Key paths use '\' and,
// like value names, compare without regard to case; the default value has the empty name.
// String values under HKEY_LOCAL_MACHINE's Run key also drive an XDG autostart entry, so
// "start with the desktop" really happens.
#pragma once

#include <cstdint>
#include <string>

// An open key. Opaque: only the store looks inside.
struct HKEY__;
using HKEY = HKEY__*;

// The predefined roots. They are always open; closing one does nothing.
extern HKEY const HKEY_CLASSES_ROOT;
extern HKEY const HKEY_CURRENT_USER;
extern HKEY const HKEY_LOCAL_MACHINE;

// Result codes, as the system reports them.
constexpr long ERROR_SUCCESS = 0;
constexpr long ERROR_FILE_NOT_FOUND = 2;
constexpr long ERROR_ACCESS_DENIED = 5;
constexpr long ERROR_INVALID_HANDLE = 6;
constexpr long ERROR_INVALID_PARAMETER = 87;
constexpr long ERROR_MORE_DATA = 234;
constexpr long ERROR_WRITE_FAULT = 29;

// Value types.
constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;

// The key whose string values start programs with the desktop session.
constexpr const char* kRegRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class RegistryStore {
public:
    // Opens an existing key (ERROR_FILE_NOT_FOUND when missing). A key opened without write
    // access refuses writes and deletes with ERROR_ACCESS_DENIED.
    static long OpenKey(HKEY root, const char* subKey, bool write, HKEY* result);
    // Opens a key with write access, creating it and its missing parents.
    static long CreateKey(HKEY root, const char* subKey, HKEY* result);
    static long CloseKey(HKEY key);

    // Reads a value. With data null only the type and the byte count are reported. A buffer
    // smaller than the value gives ERROR_MORE_DATA and the needed size, and is left untouched.
    // Strings are reported with their terminating zero, as the system does.
    static long QueryValue(HKEY key, const char* name, uint32_t* type, void* data, uint32_t* size);
    static long SetStringValue(HKEY key, const char* name, const char* text);
    // ERROR_FILE_NOT_FOUND when the value does not exist.
    static long DeleteValue(HKEY key, const char* name);
    // Removes a key with all its sub keys and values (an empty sub key: the key itself).
    static long DeleteTree(HKEY key, const char* subKey);

    // Folder of the INI files (with trailing '/').
    static std::string Folder();
    // The autostart entry that a Run value of this name stands for.
    static std::string AutostartEntryPath(const char* valueName);
};
