/*
 * Reads the maximum live-video delay from the registry store once per process. When the value is
 * absent, it writes the default into the store so an operator can find it. Text that does not
 * parse gives the default, and numbers are clamped.
 */
#include "app/MediaSettings.h"

#include "app/Log.h"
#include "app/Registry.h"

#include <algorithm>
#include <cstdlib>
#include <string>

int ReadMaxVideoDelaySetting()
{
    std::string text;
    CRegistry reg(HKEY_LOCAL_MACHINE);
    bool read = reg.OpenRead(HKEY_LOCAL_MACHINE, kMediaSettingsKey) && reg.ReadString(kMaxVideoDelayValue, text);
    reg.Close();
    if (!read) {
        HKEY key = nullptr;
        if (RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, kMediaSettingsKey, &key) == ERROR_SUCCESS) {
            std::string def = std::to_string(kDefaultMaxVideoDelayMs);
            if (RegistryStore::SetStringValue(key, kMaxVideoDelayValue, def.c_str()) != ERROR_SUCCESS)
                WriteLog(3, "MediaSettings: cannot write HKEY_LOCAL_MACHINE\\%s\\%s", kMediaSettingsKey, kMaxVideoDelayValue);
            RegistryStore::CloseKey(key);
        }
        return kDefaultMaxVideoDelayMs;
    }
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // strtol leaves end at the first non-digit, so empty text or a suffix such as "500ms" is
    // rejected.
    if (text.empty() || !end || *end != 0) {
        WriteLog(3, "MediaSettings: %s=\"%s\" is not a number of milliseconds; %d is used", kMaxVideoDelayValue, text.c_str(),
                 kDefaultMaxVideoDelayMs);
        return kDefaultMaxVideoDelayMs;
    }
    // A number outside the range is brought inside it: 50 becomes 100 and 20000 becomes 10000.
    return static_cast<int>(std::clamp<long>(v, kMinMaxVideoDelayMs, kMaxMaxVideoDelayMs));
}

int MaxVideoDelayMs()
{
    // The function-local static reads the store only on the first call, so a later change in the
    // store takes effect only in a new process.
    static const int value = ReadMaxVideoDelaySetting();
    return value;
}
