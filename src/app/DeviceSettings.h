// The device logins the program starts from, and the ONVIF discovery target: values of
// HKEY_LOCAL_MACHINE\Software\QV\Devices and ...\Onvif in the registry store, each written with
// its default when absent.
#pragma once

#include <string>

struct DeviceSettings {
    std::string strDefaultDevUser = "admin";
    std::string strDefaultDevPassword;     // the build setting QV_DEFAULT_DEVICE_PASSWORD
    std::string strOnvifProbeUser = "admin";
    std::string strOnvifProbePassword;     // default: the default device password
    std::string strOnvifDiscoveryTarget = "239.255.255.250";
    int nOnvifDiscoveryPort = 3702;
};

// The values as last loaded (the defaults before).
extern DeviceSettings g_DeviceSettings;

// The credential prompt's texts (at most 255 characters); they start as DefaultDevUser and
// DefaultDevPassword.
extern char g_szAuthUser[256];
extern char g_szAuthPassword[256];

// Reads the values into g_DeviceSettings, writing those that are absent with their defaults, and
// sets the prompt's texts. The registry file holds passwords, so only its owner may read it.
void LoadDeviceSettings();
