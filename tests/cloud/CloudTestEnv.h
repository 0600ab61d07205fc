// Shared set-up of the tests against the fake cloud: a network namespace of the test program's
// own (ports 80 and 6060 on loopback), a fresh program folder, and the cloud settings pointing
// at the fake.
#pragma once

#include "FakeCloud.h"
#include "support/TestSupport.h"

#include "cloud/CloudClient.h"
#include "cloud/CloudSettings.h"
#include "platform/RegistryStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <functional>
#include <string>
#include <unistd.h>

// Made before main, before any thread exists.
inline const bool g_bCloudNamespace = EnterOwnNetworkNamespace();

inline void SetCloudSetting(const char* name, const std::string& value)
{
    HKEY key = nullptr;
    RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, kCloudSettingsKey, &key);
    RegistryStore::SetStringValue(key, name, value.c_str());
    RegistryStore::CloseKey(key);
    LoadCloudSettings();
}

// Points the report and web hosts and the salt at a fake.
inline void UseFakeCloud(const CFakeCloud& fake)
{
    SetCloudSetting("CloudReportHost", fake.Address());
    SetCloudSetting("CloudWebHost", fake.Address());
    SetCloudSetting("CloudAuthSalt", fake.salt);
}

// Runs the user-interface loop until `done` holds (false after `ms` of real time).
inline bool PumpUntil(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(2000);
    }
    return true;
}

#define SKIP_WITHOUT_CLOUD_NAMESPACE()                                                              \
    do {                                                                                            \
        if (!g_bCloudNamespace)                                                                     \
            GTEST_SKIP() << "needs root for a network namespace of its own (ports 80 and 6060)";   \
    } while (0)
