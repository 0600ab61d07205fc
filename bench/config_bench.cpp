// Device file speed: our LoadDevInfo and SaveDevInfo on 1,000 devices against the XML library's
// bare parse (and parse plus print) of the same file. Prints the times and the two ratios.
#include "app/DevInfoFile.h"
#include "app/Settings.h"
#include "platform/FileIo.h"
#include "platform/Text.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <tinyxml.h>

namespace {

// Main checks that the timed load reads back exactly this many records.
constexpr int kDevices = 1000;
constexpr int kRuns = 9;

// Every tenth device (n = 0, 10, 20 …) gets type 4 and the rest type 1. The address spreads n over
// the last two octets, so n = 612 gives 10.1.2.112. The names and the group hold non-ASCII text.
DevInfoRecord MakeDevice(int n)
{
    DevInfoRecord r;
    std::string s = std::to_string(n);
    r.DevType = n % 10 == 0 ? 4 : 1;
    CopyText(r.DevSN, "SN" + s);
    CopyText(r.DevId, "10.1." + std::to_string(n / 250) + "." + std::to_string(n % 250));
    CopyText(r.DevName, "仓库摄像机 " + s);
    CopyText(r.GroupName, "一楼");
    CopyText(r.LoginName, "admin");
    CopyText(r.LoginPsw, "123456");
    CopyText(r.MACAddr, "00-11-22-33-44-55");
    CopyText(r.IPAddr, r.DevId);
    CopyText(r.NetMask, "255.255.0.0");
    CopyText(r.GateWay, "10.1.0.1");
    CopyText(r.DNS1, "10.1.0.2");
    CopyText(r.DefRes, "cif");
    CopyText(r.ProtocolType, "RTSP");
    r.VideoPort = 554;
    r.PtzPort = 8091;
    r.CfgPort = 8091;
    r.WebPort = 80;
    r.Online = 1;
    r.RtpOverRtsp = 1;
    // Each alarm link takes its own index as type and 30 as time, so every record fills all
    // kAlarmLinkCount links.
    for (int k = 0; k < kAlarmLinkCount; ++k) {
        r.AlarmLink[k].AlarmType = k;
        r.AlarmLink[k].AlarmTime = 30;
    }
    return r;
}

// Best wall time of `runs` calls, in milliseconds.
double BestMs(const std::function<void()>& work, int runs = kRuns)
{
    // The first run always replaces this start value. Taking the minimum keeps one slow run from
    // moving the figure.
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        work();
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

} // namespace

int main()
{
    // This is set before any save, so every timed SaveDevInfo runs with it off.
    g_bSyncFileWrites = false;
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvbench-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX inside tmpl's own buffer, so tmpl names the created folder
    // afterwards.
    if (!mkdtemp(tmpl.data()))
        return 1;
    std::string home = tmpl + "/";
    setenv("QV_HOME", home.c_str(), 1);
    std::filesystem::create_directories(home + "Config");
    const std::string path = home + "Config/DevInfo.xml";
    WriteFileAtomic(path, "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<DevInfo><DevList/><GroupList/><AlarmAudio/></DevInfo>",
                    kSecretFileMode);
    for (int n = 0; n < kDevices; ++n)
        g_lstDevInfo.push_back(MakeDevice(n));
    // This single group matches the GroupName of every device.
    g_lstDevGroupInfo.push_back({"一楼", 1});
    SaveDevInfo();
    // The bytes are only used for the file size that is printed.
    std::string bytes;
    ReadFileBytes(path, bytes);

    double ourLoad = BestMs([] { LoadDevInfo(); });
    // Without this check, a load that read nothing would look fast.
    if (g_lstDevInfo.size() != static_cast<size_t>(kDevices)) {
        fprintf(stderr, "load read %zu devices\n", g_lstDevInfo.size());
        return 1;
    }
    // For example, 6 ms here against 3 ms for our load gives a load ratio of 0.50x.
    double bareLoad = BestMs([&] {
        TiXmlDocument doc;
        doc.LoadFile(path.c_str());
    });
    double ourSave = BestMs([] { SaveDevInfo(); });
    const std::string copy = home + "Config/DevInfo-copy.xml";
    // The print goes to a copy, so every parse reads the file that SaveDevInfo wrote.
    double bareSave = BestMs([&] {
        TiXmlDocument doc;
        doc.LoadFile(path.c_str());
        doc.SaveFile(copy.c_str());
    });

    printf("DevInfo.xml: %d devices, %zu bytes\n", kDevices, bytes.size());
    printf("LoadDevInfo           %8.2f ms\n", ourLoad);
    printf("TinyXML parse         %8.2f ms\n", bareLoad);
    printf("SaveDevInfo           %8.2f ms\n", ourSave);
    printf("TinyXML parse+print   %8.2f ms\n", bareSave);
    printf("load ratio %.2fx (target <= 2x)\n", ourLoad / bareLoad);
    printf("save ratio %.2fx (target <= 2x)\n", ourSave / bareSave);

    std::error_code ec;
    // The error_code overload reports failure without throwing, so the result stays 0.
    std::filesystem::remove_all(home, ec);
    return 0;
}
