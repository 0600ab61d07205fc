/*
 * Loads the device login defaults and ONVIF discovery settings from the registry store into
 * g_DeviceSettings and the prompt's texts, writing each absent value with its default.
 */
#include "app/DeviceSettings.h"

#include "platform/RegistryStore.h"
#include "platform/Text.h"

#include <cstdlib>
#include <sys/stat.h>
#include <vector>

#ifndef QV_DEFAULT_DEVICE_PASSWORD
#define QV_DEFAULT_DEVICE_PASSWORD ""
#endif

DeviceSettings g_DeviceSettings;
char g_szAuthUser[256] = "admin";
char g_szAuthPassword[256] = QV_DEFAULT_DEVICE_PASSWORD;

namespace {

constexpr const char* kDevicesKey = "Software\\QV\\Devices";
constexpr const char* kOnvifKey = "Software\\QV\\Onvif";

// The value's text; when it is absent, `fallback` is written and returned.
std::string ReadOrWrite(HKEY key, const char* name, const std::string& fallback)
{
    uint32_t type = 0, size = 0;
    // The first query passes no buffer and asks only for type and size; a value that is not REG_SZ
    // is overwritten with the fallback.
    if (RegistryStore::QueryValue(key, name, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
        // One extra zeroed byte keeps the text NUL-ended even when the stored value has no
        // terminator.
        std::vector<char> buf(size + 1, 0);
        if (RegistryStore::QueryValue(key, name, &type, buf.data(), &size) == ERROR_SUCCESS)
            return std::string(buf.data());
    }
    RegistryStore::SetStringValue(key, name, fallback.c_str());
    return fallback;
}

} // namespace

void LoadDeviceSettings()
{
    DeviceSettings s;
    s.strDefaultDevPassword = QV_DEFAULT_DEVICE_PASSWORD;
    HKEY key = nullptr;
    if (RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, kDevicesKey, &key) == ERROR_SUCCESS) {
        s.strDefaultDevUser = ReadOrWrite(key, "DefaultDevUser", s.strDefaultDevUser);
        s.strDefaultDevPassword = ReadOrWrite(key, "DefaultDevPassword", s.strDefaultDevPassword);
        s.strOnvifProbeUser = ReadOrWrite(key, "OnvifProbeUser", s.strOnvifProbeUser);
        // The probe password falls back to the device password just read, not to the build
        // setting.
        s.strOnvifProbePassword = ReadOrWrite(key, "OnvifProbePassword", s.strDefaultDevPassword);
        RegistryStore::CloseKey(key);
    } else {
        s.strOnvifProbePassword = s.strDefaultDevPassword;
    }
    if (RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, kOnvifKey, &key) == ERROR_SUCCESS) {
        s.strOnvifDiscoveryTarget = ReadOrWrite(key, "DiscoveryTarget", s.strOnvifDiscoveryTarget);
        // The port is stored as text and round-trips through atoi.
        const std::string port = ReadOrWrite(key, "DiscoveryPort", std::to_string(s.nOnvifDiscoveryPort));
        const int p = std::atoi(port.c_str());
        // "0", "70000" or a non-numeric text all give 3702.
        s.nOnvifDiscoveryPort = p > 0 && p < 65536 ? p : 3702;
        RegistryStore::CloseKey(key);
    }
    // Device passwords are kept for the device logins; nobody but the owner reads them.
    chmod((RegistryStore::Folder() + "HKEY_LOCAL_MACHINE.ini").c_str(), S_IRUSR | S_IWUSR);
    // The settings are assigned whole at the end, so g_DeviceSettings never holds a half-loaded
    // set.
    g_DeviceSettings = s;
    CopyText(g_szAuthUser, s.strDefaultDevUser);
    CopyText(g_szAuthPassword, s.strDefaultDevPassword);
}
