/*
 * Routes device code to the pages above it through one shared DeviceHooks table and thin wrappers.
 * Each wrapper calls its hook when the main window or configuration centre has filled it, and
 * otherwise falls back: the record page calls log once per caller, the TV wall unbind answers 0,
 * and camera removal does nothing. The maintenance calls go to MaintPage whenever it returns a
 * page.
 */
#include "devices/DeviceHooks.h"

#include "app/DevInfoRecord.h"
#include "app/Log.h"
#include "devices/SettingMaintDlg.h"

#include <mutex>
#include <set>
#include <string>

DeviceHooks& GetDeviceHooks()
{
    // A function-local static, so every caller shares one table, built on the first call.
    static DeviceHooks hooks;
    return hooks;
}

namespace {

// Without a configuration centre (a page made on its own) there is no record page to tell.
void NoRecordPageOnce(const char* what)
{
    static std::mutex m;
    static std::set<std::string> said;
    {
        std::lock_guard<std::mutex> lk(m);
        // insert reports false for a text already logged, so each caller's message appears at most
        // once; the lock guards only the set, not the log write.
        if (!said.insert(what).second)
            return;
    }
    WriteLog(6, "%s: no record strategy page (no configuration centre)", what);
}

} // namespace

void RecordPageCreateDefaultScheme()
{
    const DeviceHooks& h = GetDeviceHooks();
    if (h.CreateDefaultScheme)
        h.CreateDefaultScheme();
    else
        NoRecordPageOnce("CSettingRecordDlg::CreateDefaultScheme");
}

void RecordPageAddDevToDefaultScheme(const DevInfoRecord& dev)
{
    const DeviceHooks& h = GetDeviceHooks();
    if (h.AddDevToDefaultScheme)
        h.AddDevToDefaultScheme(dev);
    else
        NoRecordPageOnce("CSettingRecordDlg::AddDevToDefaultScheme");
}

int TVWallUnbindDecoder(const DevInfoRecord& dev, int bUnbind)
{
    const DeviceHooks& h = GetDeviceHooks();
    // Without the hook the answer is 0, meaning no decoder is bound.
    return h.TVWallUnbindDecoder ? h.TVWallUnbindDecoder(dev, bUnbind) : 0;
}

void TVWallRemoveCamera(const char* szDevId)
{
    const DeviceHooks& h = GetDeviceHooks();
    if (h.TVWallRemoveCamera)
        h.TVWallRemoveCamera(szDevId);
}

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
