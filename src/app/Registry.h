// A small wrapper around one open registry key: the start-up readers and the autostart writers
// open a key, read or write one string value and close it again.
#pragma once

#include "platform/RegistryStore.h"

#include <cstdint>
#include <string>

class CRegistry {
public:
    explicit CRegistry(HKEY hKeyRoot);
    virtual ~CRegistry();

    // Opens the sub key with full access; 1 on success, else 0 (the code in m_lLastResult).
    int Open(HKEY hKeyRoot, const char* subKey);
    // Opens the sub key for reading and remembers its path; 1 on success, else 0.
    int OpenRead(HKEY hKeyRoot, const char* subKey);
    void Close();

    // Reads a string value into a 200-byte buffer: a value that does not fit (200 characters or
    // more) is not read at all; 1 on success, else 0 with `text` unchanged.
    int ReadString(const char* valueName, std::string& text);
    // Writes a string value with its terminating zero; 1 on success.
    int WriteString(const char* valueName, const char* text);
    // 1 on success; 0 also when the value does not exist.
    int DeleteValue(const char* valueName);

    int32_t m_lLastResult = 0;
    uint32_t m_dwType = 0;
    uint32_t m_dwSize = 0;
    HKEY m_hKey = nullptr;
    std::string m_strKeyPath;

private:
    int OpenKey(HKEY hKeyRoot, const char* subKey, bool write);
};
