// The device logins and the ONVIF discovery settings in the registry store: defaults written when
// absent, values kept when present, the probe password following the default device password,
// the credential prompt's start texts, and a registry file that only its owner can read.
#include "app/DeviceSettings.h"

#include "platform/RegistryStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {

std::string Read(const char* key, const char* name)
{
    HKEY h = nullptr;
    if (RegistryStore::OpenKey(HKEY_LOCAL_MACHINE, key, false, &h) != ERROR_SUCCESS)
        return "<no key>";
    char buf[512] = {};
    uint32_t type = 0, size = sizeof buf;
    long rc = RegistryStore::QueryValue(h, name, &type, buf, &size);
    RegistryStore::CloseKey(h);
    return rc == ERROR_SUCCESS ? std::string(buf) : "<absent>";
}

void Write(const char* key, const char* name, const char* value)
{
    HKEY h = nullptr;
    ASSERT_EQ(RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, key, &h), ERROR_SUCCESS);
    ASSERT_EQ(RegistryStore::SetStringValue(h, name, value), ERROR_SUCCESS);
    RegistryStore::CloseKey(h);
}

TEST(DeviceSettings, DefaultsAreWrittenWhenAbsent)
{
    TempAppFolder folder;
    LoadDeviceSettings();
    const char* dev = "Software\\QV\\Devices";
    EXPECT_EQ(Read(dev, "DefaultDevUser"), "admin");
    // The default password is the build's setting (empty unless the build sets one).
    EXPECT_EQ(Read(dev, "DefaultDevPassword"), g_DeviceSettings.strDefaultDevPassword);
    EXPECT_EQ(Read(dev, "OnvifProbeUser"), "admin");
    EXPECT_EQ(Read(dev, "OnvifProbePassword"), g_DeviceSettings.strDefaultDevPassword);
    EXPECT_EQ(Read("Software\\QV\\Onvif", "DiscoveryTarget"), "239.255.255.250");
    EXPECT_EQ(Read("Software\\QV\\Onvif", "DiscoveryPort"), "3702");
    EXPECT_EQ(g_DeviceSettings.nOnvifDiscoveryPort, 3702);
    EXPECT_STREQ(g_szAuthUser, "admin");
}

TEST(DeviceSettings, PresentValuesAreKeptAndTheProbePasswordFollowsTheDefault)
{
    TempAppFolder folder;
    const char* dev = "Software\\QV\\Devices";
    Write(dev, "DefaultDevUser", "operator");
    Write(dev, "DefaultDevPassword", "246810");
    Write("Software\\QV\\Onvif", "DiscoveryPort", "99999");   // not a port: the default serves
    LoadDeviceSettings();
    EXPECT_EQ(g_DeviceSettings.strDefaultDevUser, "operator");
    EXPECT_EQ(g_DeviceSettings.strDefaultDevPassword, "246810");
    EXPECT_EQ(g_DeviceSettings.strOnvifProbePassword, "246810");
    EXPECT_EQ(Read(dev, "OnvifProbePassword"), "246810");
    EXPECT_EQ(g_DeviceSettings.nOnvifDiscoveryPort, 3702);
    EXPECT_STREQ(g_szAuthUser, "operator");
    EXPECT_STREQ(g_szAuthPassword, "246810");

    // The file holds passwords: only its owner reads it, also after later writes.
    const std::string ini = RegistryStore::Folder() + "HKEY_LOCAL_MACHINE.ini";
    struct stat st {};
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Write(dev, "OnvifProbePassword", "other");
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    LoadDeviceSettings();
    EXPECT_EQ(g_DeviceSettings.strOnvifProbePassword, "other");
}

} // namespace
