#include "devices/DeviceHooks.h"

#include "app/DevInfoRecord.h"
#include "app/Log.h"
#include "devices/SettingMaintDlg.h"

#include <mutex>
#include <set>
#include <string>

DeviceHooks& GetDeviceHooks()
{
    static DeviceHooks hooks;
    return hooks;
}

void LogDeviceSeamOnce(const char* what)
{
    static std::mutex m;
    static std::set<std::string> said;
    {
        std::lock_guard<std::mutex> lk(m);
        if (!said.insert(what).second)
            return;
    }
    WriteLog(6, "%s: not available, its subsystem is not part of this program yet", what);
}

void RecordPageCreateDefaultScheme()
{
    const DeviceHooks& h = GetDeviceHooks();
    if (h.CreateDefaultScheme)
        h.CreateDefaultScheme();
    else
        LogDeviceSeamOnce("CSettingRecordDlg::CreateDefaultScheme (record strategy page)");
}

void RecordPageAddDevToDefaultScheme(const DevInfoRecord& dev)
{
    const DeviceHooks& h = GetDeviceHooks();
    if (h.AddDevToDefaultScheme)
        h.AddDevToDefaultScheme(dev);
    else
        LogDeviceSeamOnce("CSettingRecordDlg::AddDevToDefaultScheme (record strategy page)");
}

long XR_Login(const char*, int, const char*, const char*)
{
    LogDeviceSeamOnce("XR_Login (relay library)");
    return 0;
}

int XR_InviteDeviceList(long)
{
    LogDeviceSeamOnce("XR_InviteDeviceList (relay library)");
    return 0;
}

int XR_LoginOut(long)
{
    LogDeviceSeamOnce("XR_LoginOut (relay library)");
    return -1;
}

int XR_NotifyUpdateDeviceList()
{
    LogDeviceSeamOnce("XR_NotifyUpdateDeviceList (relay library)");
    return -1;
}

int XR_ReportDeviceState(const char*, int, int)
{
    LogDeviceSeamOnce("XR_ReportDeviceState (relay library)");
    return -1;
}

int TVWallUnbindDecoder(const DevInfoRecord&, int)
{
    LogDeviceSeamOnce("CTVWallManager::UnbindDecoder (TV wall)");
    return 0;
}

void TVWallRemoveCamera(const char*) { LogDeviceSeamOnce("CTVWallManager::RemoveCamera (TV wall)"); }

void MaintRemoveDeviceRow(const char* szIPAddr)
{
    if (CSettingMaintDlg* page = MaintPage())
        page->RemoveDeviceRow(szIPAddr);
}

void MaintRenameDeviceRow(const DevInfoRecord& dev)
{
    if (CSettingMaintDlg* page = MaintPage())
        page->RenameDeviceRow(&dev);
}
