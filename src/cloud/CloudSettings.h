// Settings of the cloud account mode that have no home in the configuration files: values of
// HKEY_LOCAL_MACHINE\Software\QV\Cloud in the registry store, written empty when absent so that
// an operator finds them there. They must match the cloud service the client talks to.
#pragma once

#include <string>

constexpr const char* kCloudSettingsKey = "Software\\QV\\Cloud";

struct CloudSettings {
    std::string strReportHost;  // "CloudReportHost": host of the connection and usage reports (port 80)
    std::string strWebHost;     // "CloudWebHost": host of the device rename (port 80)
    std::string strDomainName;  // "CloudDomainName": server appended to a bare device id on the device page
    std::string strAuthSalt;    // "CloudAuthSalt": the login key salt shared with the service
};

// The settings as last read (read on first use). Safe from any thread.
CloudSettings GetCloudSettings();
// Reads the values again from the store, writing each missing one empty.
void LoadCloudSettings();
