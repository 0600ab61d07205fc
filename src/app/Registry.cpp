/*
 * Wraps one registry key handle: each open first releases the key opened before, every call stores
 * its result code in m_lLastResult, and reads and writes record the value's type and size.
 */
#include "app/Registry.h"

#include <cstring>

namespace {
constexpr uint32_t kReadBufferSize = 200;

// OpenKey never closes these three root keys.
bool IsPredefined(HKEY key)
{
    return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE;
}
} // namespace

CRegistry::CRegistry(HKEY hKeyRoot)
    : m_hKey(hKeyRoot)
{
}

CRegistry::~CRegistry()
{
    Close();
}

int CRegistry::OpenKey(HKEY hKeyRoot, const char* subKey, bool write)
{
    // A key this wrapper opened before is released first, so opening twice never leaks it.
    if (m_hKey && !IsPredefined(m_hKey))
        RegistryStore::CloseKey(m_hKey);
    // Cleared before the open, so a failed open leaves the wrapper holding no key.
    m_hKey = nullptr;
    HKEY key = nullptr;
    m_lLastResult = static_cast<int32_t>(RegistryStore::OpenKey(hKeyRoot, subKey, write, &key));
    m_dwType = 0;
    m_dwSize = 0;
    if (m_lLastResult != ERROR_SUCCESS)
        return 0;
    m_hKey = key;
    return 1;
}

int CRegistry::Open(HKEY hKeyRoot, const char* subKey)
{
    return OpenKey(hKeyRoot, subKey, true);
}

int CRegistry::OpenRead(HKEY hKeyRoot, const char* subKey)
{
    // The path is kept even when the open then fails.
    m_strKeyPath = subKey ? subKey : "";
    return OpenKey(hKeyRoot, subKey, false);
}

void CRegistry::Close()
{
    if (m_hKey) {
        RegistryStore::CloseKey(m_hKey);
        m_hKey = nullptr;
    }
}

int CRegistry::ReadString(const char* valueName, std::string& text)
{
    char buffer[kReadBufferSize];
    uint32_t type = 0;
    // size goes in as the room of the buffer and comes back as the value's size.
    uint32_t size = sizeof buffer;
    m_lLastResult = static_cast<int32_t>(RegistryStore::QueryValue(m_hKey, valueName, &type, buffer, &size));
    m_dwType = type;
    m_dwSize = size;
    if (m_lLastResult != ERROR_SUCCESS)
        return 0;
    // The text ends at the first zero byte within the returned size, so a stored terminating zero
    // is not copied.
    text.assign(buffer, strnlen(buffer, size < sizeof buffer ? size : sizeof buffer));
    return 1;
}

int CRegistry::WriteString(const char* valueName, const char* text)
{
    if (!text)
        text = "";
    m_lLastResult = static_cast<int32_t>(RegistryStore::SetStringValue(m_hKey, valueName, text));
    m_dwType = REG_SZ;
    // The size counts the terminating zero: "abc" records 4.
    m_dwSize = static_cast<uint32_t>(strlen(text) + 1);
    return m_lLastResult == ERROR_SUCCESS ? 1 : 0;
}

int CRegistry::DeleteValue(const char* valueName)
{
    m_lLastResult = static_cast<int32_t>(RegistryStore::DeleteValue(m_hKey, valueName));
    m_dwType = 0;
    m_dwSize = 0;
    return m_lLastResult == ERROR_SUCCESS ? 1 : 0;
}
