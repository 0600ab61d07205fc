/*
 * Keeps one process-wide copy of the cloud settings, read from the registry store and guarded by
 * one mutex. GetCloudSettings loads the copy on first use and then hands out copies of it.
 * LoadCloudSettings forces a fresh read. Reading a value that is absent writes it back empty, so
 * the key fills in on first use.
 */
#include "cloud/CloudSettings.h"

#include "app/Log.h"
#include "platform/RegistryStore.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::mutex g_mutex;
CloudSettings g_settings;
bool g_loaded = false;

// Reads one value of the key; a missing value is created empty.
std::string ReadValue(HKEY key, const char* name)
{
    std::vector<char> buf(4096);
    uint32_t type = 0, size = static_cast<uint32_t>(buf.size());
    // The first query uses a 4096-byte buffer. A value that arrives with a nonzero size is cut at
    // its first NUL within that size.
    if (RegistryStore::QueryValue(key, name, &type, buf.data(), &size) == ERROR_SUCCESS && size > 0)
        return std::string(buf.data(), strnlen(buf.data(), size));
    // A size-only query then tells whether the value exists. Only when it does not is the value
    // written empty. An existing value that was not returned comes back as an empty string and is
    // left as it is.
    if (RegistryStore::QueryValue(key, name, &type, nullptr, &size) != ERROR_SUCCESS &&
        RegistryStore::SetStringValue(key, name, "") != ERROR_SUCCESS)
        WriteLog(3, "CloudSettings: cannot write HKEY_LOCAL_MACHINE\\%s\\%s", kCloudSettingsKey, name);
    return {};
}

void LoadLocked()
{
    CloudSettings s;
    HKEY key = nullptr;
    if (RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, kCloudSettingsKey, &key) == ERROR_SUCCESS) {
        s.strReportHost = ReadValue(key, "CloudReportHost");
        s.strWebHost = ReadValue(key, "CloudWebHost");
        s.strDomainName = ReadValue(key, "CloudDomainName");
        s.strAuthSalt = ReadValue(key, "CloudAuthSalt");
        RegistryStore::CloseKey(key);
    } else {
        WriteLog(3, "CloudSettings: cannot open HKEY_LOCAL_MACHINE\\%s", kCloudSettingsKey);
    }
    // A key that fails to open still replaces the cache with empty strings and marks it loaded.
    // GetCloudSettings does not retry after that; only LoadCloudSettings reads the store again.
    g_settings = s;
    g_loaded = true;
}

} // namespace

CloudSettings GetCloudSettings()
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!g_loaded)
        LoadLocked();
    return g_settings;
}

void LoadCloudSettings()
{
    std::lock_guard<std::mutex> lk(g_mutex);
    LoadLocked();
}
