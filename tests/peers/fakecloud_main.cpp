// fakecloud: serves the fake cloud service on one address (HTTP on port 80, the alarm server on
// UDP port 6060) with one account, so that QV's cloud account mode can be tried by hand. It runs
// as root inside a network namespace of its own (see the README). Lines on standard input send
// the account's notifications to the logged-in client.
#include "FakeCloud.h"

#include <QSettings>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

void Usage()
{
    std::fprintf(stderr,
                 "usage: fakecloud [--address A] [--user U] [--password P] [--cameras N] [--nvrs N] [--salt S]\n"
                 "                 [--qv-home DIR]\n"
                 "  serves the account U/P (default demo/demo) with N cameras (default 4) and N recorders of\n"
                 "  4 channels (default 1) on A (default 127.0.0.50), HTTP port 80 and UDP port 6060.\n"
                 "  --qv-home writes QV's cloud settings for this service into that program folder.\n"
                 "  Commands on standard input (ID: a device id as listed):\n"
                 "    online ID | offline ID | delete ID | add | readdress ID IP PTZ VIDEO | list | quit\n");
}

std::string Md5Upper(const std::string& text)
{
    unsigned char d[MD5_DIGEST_LENGTH];
    EVP_Digest(text.data(), text.size(), d, nullptr, EVP_md5(), nullptr);
    char out[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(out + 2 * i, 3, "%02X", d[i]);
    return out;
}

FakeCloudDevice Camera(int n, const std::string& address)
{
    FakeCloudDevice d;
    d.id = std::to_string(1000000 + n);
    d.sn = "SN-CAM-" + std::to_string(n);
    d.name = "Cloud camera " + std::to_string(n);
    d.type = 100;
    d.ip = address;
    d.online = n % 3 == 0 ? 0 : 1;
    d.loginUser = "admin";
    d.loginPass = "admin";
    return d;
}

FakeCloudDevice Recorder(int n, const std::string& address)
{
    FakeCloudDevice d;
    d.id = std::to_string(2000000 + n);
    d.sn = "SN-NVR-" + std::to_string(n);
    d.name = "Cloud recorder " + std::to_string(n);
    d.type = 200;
    d.ip = address;
    d.ptz = 9000;
    d.video = 8000;
    d.channels = 4;
    d.channelState = "1101";
    d.loginUser = "admin";
    d.loginPass = "admin";
    return d;
}

} // namespace

int main(int argc, char** argv)
{
    std::string address = "127.0.0.50", user = "demo", password = "demo", salt, qvHome;
    int cameras = 4, nvrs = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--address")
            address = value();
        else if (a == "--user")
            user = value();
        else if (a == "--password")
            password = value();
        else if (a == "--cameras")
            cameras = std::atoi(value().c_str());
        else if (a == "--nvrs")
            nvrs = std::atoi(value().c_str());
        else if (a == "--salt")
            salt = value();
        else if (a == "--qv-home")
            qvHome = value();
        else {
            Usage();
            return a == "--help" ? 0 : 2;
        }
    }
    CFakeCloud cloud(address);
    if (!salt.empty())
        cloud.salt = salt;
    std::vector<FakeCloudDevice> devices;
    for (int i = 1; i <= cameras; ++i)
        devices.push_back(Camera(i, address));
    for (int i = 1; i <= nvrs; ++i)
        devices.push_back(Recorder(i, address));
    for (const FakeCloudDevice& d : devices)
        cloud.AddDevice(d);
    auto answer = [&] { return FakeCloudAnswer(devices); };
    cloud.AddAccount(user, Md5Upper(password), answer());
    if (!cloud.Start()) {
        std::fprintf(stderr, "fakecloud: %s (run as root in a network namespace of its own)\n", cloud.Error().c_str());
        return 1;
    }
    std::printf("fakecloud: serving %s (HTTP 80, UDP 6060), account %s / %s, %zu devices\n", address.c_str(), user.c_str(),
                password.c_str(), devices.size());
    std::printf("QV's settings in HKEY_LOCAL_MACHINE\\Software\\QV\\Cloud:\n"
                "  CloudReportHost=%s\n  CloudWebHost=%s\n  CloudDomainName=%s\n  CloudAuthSalt=%s\n",
                address.c_str(), address.c_str(), address.c_str(), cloud.salt.c_str());
    if (!qvHome.empty()) {
        // QV's registry store: one INI file per root key, a key path is a group.
        QSettings ini(QString::fromStdString(qvHome + "/Config/registry/HKEY_LOCAL_MACHINE.ini"), QSettings::IniFormat);
        for (const char* name : {"CloudReportHost", "CloudWebHost", "CloudDomainName"})
            ini.setValue(QString("Software/QV/Cloud/") + name, QString::fromStdString(address));
        ini.setValue("Software/QV/Cloud/CloudAuthSalt", QString::fromStdString(cloud.salt));
        ini.sync();
        std::printf("written into %s/Config/registry/HKEY_LOCAL_MACHINE.ini\n", qvHome.c_str());
    }
    std::fflush(stdout);

    int added = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd, id;
        in >> cmd >> id;
        const uint64_t devId = std::strtoull(id.c_str(), nullptr, 10);
        bool sent = true;
        if (cmd == "quit") {
            break;
        } else if (cmd == "list") {
            for (const FakeCloudDevice& d : devices)
                std::printf("  %s  %s  type %d  online %d\n", d.id.c_str(), d.name.c_str(), d.type, d.online);
        } else if (cmd == "online" || cmd == "offline") {
            sent = cloud.Notify(devId, cmd == "online" ? 100001002 : 100001003, "");
        } else if (cmd == "delete") {
            sent = cloud.Notify(devId, 200000003, "");
        } else if (cmd == "add") {
            FakeCloudDevice d = Camera(100 + ++added, address);
            d.name = "Added camera " + std::to_string(added);
            devices.push_back(d);
            cloud.AddDevice(d);
            cloud.AddAccount(user, Md5Upper(password), answer());
            sent = cloud.Notify(std::strtoull(d.id.c_str(), nullptr, 10), 100001001, "");
            std::printf("  added %s\n", d.id.c_str());
        } else if (cmd == "readdress") {
            std::string ip, ptz, video;
            in >> ip >> ptz >> video;
            sent = cloud.Notify(devId, 100001004, "ip:" + ip + "\r\nptz:" + ptz + "\r\nweb:80\r\nvideo:" + video + "\r\nend:0");
        } else if (!cmd.empty()) {
            Usage();
        }
        if (!sent)
            std::printf("  no client has logged in to the alarm server yet\n");
        std::fflush(stdout);
    }
    cloud.Stop();
    return 0;
}
