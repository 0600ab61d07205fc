/*
 * Turns device search results into entries of the shared device and restore lists, and writes a
 * default device file when none exists. CollectSearchRecord builds a record from a result's
 * fixed-size text fields, then branches on the type that ClassifySearchModel returns. It holds
 * g_csGlobalLists while it appends, and the helpers it calls run inside that lock. Because a
 * record's DevName and DevId are the device address, the duplicate checks against both lists
 * compare addresses.
 */
#include "pravex/PravexCollect.h"

#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/DevInfoRecord.h"
#include "app/Log.h"
#include "app/RecoverEntry.h"
#include "app/Settings.h"
#include "components/devfinder/DevFinderCtrl.h"
#include "platform/AppFolder.h"
#include "platform/FileIo.h"
#include "platform/Text.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

namespace {

constexpr size_t kMaxRestoreEntries = 9;
constexpr size_t kDefaultFileSize = 2048;

// A text field of the search record, up to its first NUL or its end.
template <size_t N>
std::string_view Field(const char (&text)[N])
{
    // strnlen stops at N, so a field with no terminating NUL is still read only within its array.
    return std::string_view(text, strnlen(text, N));
}

// The default document padded with zero bytes to the buffer size, written only when missing.
bool WriteDefaultFile(const char* name, const char* document)
{
    const std::string folder = GetAppFolder() + "Config";
    const std::string path = folder + "/" + name;
    // An existing file is left untouched and counts as success, so a device file kept from an
    // earlier run is never reset.
    if (FileExists(path))
        return true;
    CreateFolderPath(folder.c_str());
    std::string bytes(document);
    // A shorter document is zero-filled to the buffer size; for example, 400 bytes of text become
    // 400 bytes followed by 1,648 zero bytes. A document of 2,048 bytes or more is written
    // unchanged.
    if (bytes.size() < kDefaultFileSize)
        bytes.resize(kDefaultFileSize, '\0');
    if (!WriteFileAtomic(path, bytes)) {
        WriteLog(3, "Pravex: cannot write %s", path.c_str());
        return false;
    }
    return true;
}

void AppendUnlessNamed(const DevInfoRecord& rec)
{
    // DevNameExists takes g_csGlobalLists again while the caller already holds it; this works only
    // because the mutex is recursive.
    if (!DevNameExists(rec.DevName))
        g_lstDevInfo.push_back(rec);
}

void AddRestoreEntry(const DevInfoRecord& rec)
{
    // The cap is tested before the duplicate check, so once nine entries exist every later device
    // is dropped, new or not.
    if (g_lstRecoverInfo.size() >= kMaxRestoreEntries)
        return;
    // A device seen again keeps its one window.
    for (const RecoverEntry& e : g_lstRecoverInfo)
        if (strcmp(e.DevId, rec.DevId) == 0)
            return;
    RecoverEntry entry{};
    CopyText(entry.DevId, rec.DevId);
    CopyText(entry.DevName, rec.DevName);
    // WndNo is the entry's position in the list, so the first entry gets window 0 and the ninth
    // gets window 8.
    entry.WndNo = static_cast<int>(g_lstRecoverInfo.size());
    entry.MonitorNum = 0;
    entry.DispMode = 9;
    g_lstRecoverInfo.push_back(entry);
}

} // namespace

// Takes the lock itself so it can also be called without the list lock held.
int DevNameExists(const char* name)
{
    std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
    for (const DevInfoRecord& rec : g_lstDevInfo)
        if (strcmp(rec.DevName, name) == 0)
            return 1;
    return 0;
}

void CollectSearchRecord(const SearchRecord& r)
{
    DevInfoRecord rec;
    // The address serves as id, name and IP, so two results with the same address become one
    // record.
    const std::string_view ip = Field(r.szIPAddr);
    CopyText(rec.DevSN, Field(r.szSerialNo));
    CopyText(rec.DevId, ip);
    CopyText(rec.DevName, ip);
    CopyText(rec.IPAddr, ip);
    CopyText(rec.MACAddr, Field(r.szMACAddr));
    CopyText(rec.NetMask, Field(r.szNetMask));
    CopyText(rec.GateWay, Field(r.szGateWay));
    CopyText(rec.DNS1, Field(r.szDNS1));
    CopyText(rec.DNS2, Field(r.szDNS2));
    CopyText(rec.LoginName, Field(r.szUserName));
    CopyText(rec.LoginPsw, Field(r.szPassword));
    CopyText(rec.Status, Field(r.szStatus));
    rec.Auth = r.nAuth;
    rec.EnableDHCP = r.nDHCP;
    rec.VideoPort = r.nVideoPort;
    rec.PtzPort = r.nCmdPort;
    rec.WebPort = r.nWebPort;
    rec.RtpOverRtsp = 1;
    CopyText(rec.GroupName, "Default");

    const std::string model(Field(r.szModel));
    int kmdNvr = 0;
    // ClassifySearchModel picks the branch below and sets kmdNvr, which only the type 4 branch
    // uses.
    const int type = ClassifySearchModel(model.c_str(), &kmdNvr);

    // The lock is held from the first append to the last, so the list never shows a device partly
    // added.
    std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
    switch (type) {
    case 0: {
        // The encoder's five streams, each a record of its own named after the address.
        static const char* const kResolutions[] = {"10", "20", "30", "40", "cif"};
        rec.DevType = 0;
        for (int i = 0; i < 5; ++i) {
            DevInfoRecord channel = rec;
            char name[sizeof channel.DevName];
            snprintf(name, sizeof name, "%s-Stream%d", std::string(ip).c_str(), i + 1);
            CopyText(channel.DevName, name);
            CopyText(channel.Resolution, kResolutions[i]);
            AppendUnlessNamed(channel);
        }
        return;
    }
    // Decoders go into their own group and get neither a resolution nor a restore entry.
    case 2:
    case 5:
        rec.DevType = type;
        CopyText(rec.GroupName, "Decoder");
        AppendUnlessNamed(rec);
        return;
    case 4:
        rec.DevType = 4;
        rec.VisitMod = 1;
        rec.RtpOverRtsp = 2;
        rec.KmdNvr = kmdNvr;
        // For example, a video port of 8000 gives PTZ port 8001, and the search result's command
        // port becomes the configuration port.
        rec.PtzPort = rec.VideoPort + 1;
        rec.CfgPort = r.nCmdPort;
        break;
    default:
        rec.DevType = 1;
        break;
    }
    // Only types other than 0, 2 and 5 reach this point. Only these devices get a "cif" resolution
    // and a restore entry.
    CopyText(rec.Resolution, "cif");
    CopyText(rec.DefRes, "cif");
    AppendUnlessNamed(rec);
    AddRestoreEntry(rec);
}

bool WriteDefaultDevInfo()
{
    return WriteDefaultFile("DevInfo.xml",
                            "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n\t\t\t\t\t\t   <DevInfo>\n\t\t\t\t\t\t   <DevList />\n"
                            "\t\t\t\t\t\t   <GroupList>\n\t\t\t\t\t\t   <Group>\n"
                            "\t\t\t\t\t\t   <GroupName nType=\"1\" >Default</GroupName>\n\t\t\t\t\t\t   </Group>\n"
                            "\t\t\t\t\t\t   </GroupList>\n\t\t\t\t\t\t   <AlarmAudio/>\n\t\t\t\t\t\t   </DevInfo>");
}

