// The cloud login's account list: a login answer of 1,000 devices (900 cameras and 100 recorders
// of 16 channels) read into device records as the login reads it, beside TinyXML's bare parse of
// the same text; then whole cloud logins against the fake cloud service, from the request to the
// login dialog's end. Targets: the reading at most twice the bare parse; a whole login under
// 100 ms. The second part binds port 80: run it as root (it makes a network namespace of its own).
#include "FakeCloud.h"

#include "app/Globals.h"
#include "app/Md5.h"
#include "app/Settings.h"
#include "app/UserInfoFile.h"
#include "cloud/CloudAnswer.h"
#include "cloud/CloudSettings.h"
#include "cloud/CloudWorker.h"
#include "mainwnd/LoginDlg.h"
#include "mainwnd/MainWndIds.h"
#include "platform/RegistryStore.h"
#include "platform/Text.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <tinyxml.h>
#include <vector>

namespace {

const bool g_ownNamespace = EnterOwnNetworkNamespace();

constexpr const char* kAddr = "127.0.0.157";

std::string AccountAnswer()
{
    std::vector<FakeCloudDevice> devices;
    for (int i = 0; i < 1000; ++i) {
        FakeCloudDevice d;
        const bool nvr = i >= 900;
        d.id = std::to_string((nvr ? 2000000 : 1000000) + i);
        d.sn = "SN-" + d.id;
        d.name = (nvr ? "Recorder " : "Camera ") + std::to_string(i + 1);
        d.type = nvr ? 200 : 100;
        d.ip = "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1";
        d.ptz = nvr ? 9000 : 0;
        d.video = nvr ? 8000 : 554;
        d.online = i % 7 ? 1 : 0;
        d.loginUser = "admin";
        d.loginPass = "password-" + std::to_string(i);
        if (nvr) {
            d.channels = 16;
            d.channelState = "1101101101101101";
        }
        devices.push_back(d);
    }
    return FakeCloudAnswer(devices, 0, "", "p2p.bench.example", "relay1.bench.example;relay2.bench.example");
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void SetSetting(const char* name, const std::string& value)
{
    HKEY key = nullptr;
    RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, kCloudSettingsKey, &key);
    RegistryStore::SetStringValue(key, name, value.c_str());
    RegistryStore::CloseKey(key);
}

} // namespace

int main(int argc, char** argv)
{
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QV_AUTOANSWER", "1", 1);
    QTemporaryDir home;
    setenv("QV_HOME", (home.path() + "/").toUtf8().constData(), 1);
    std::filesystem::create_directories((home.path() + "/Config").toStdString());
    QApplication app(argc, argv);
    using Clock = std::chrono::steady_clock;

    const std::string xml = AccountAnswer();
    constexpr int kRounds = 15;
    // The whole reading, and its two halves: the guarded parse with the walk over the answer's
    // devices, then the records made of them (2,600 records of the device core's size).
    std::vector<double> bare, read, walk, build;
    size_t records = 0;
    // As at a login, the earlier list lives until the new one is read: the first round writes
    // memory the process never touched, the later ones reuse what the earlier list freed.
    std::list<DevInfoRecord> previous;
    for (int round = 0; round < kRounds; ++round) {
        auto t0 = Clock::now();
        {
            TiXmlDocument doc;
            doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
            if (!doc.RootElement())
                return 1;
        }
        bare.push_back(Ms(Clock::now() - t0));
        t0 = Clock::now();
        std::list<DevInfoRecord> out;
        {
            CloudAnswer answer;
            ReadCloudAnswer(xml.data(), xml.size(), answer);
            const auto t1 = Clock::now();
            walk.push_back(Ms(t1 - t0));
            BuildLoginRecords(answer, out);
            build.push_back(Ms(Clock::now() - t1));
        }
        read.push_back(Ms(Clock::now() - t0));
        records = out.size();
        previous.swap(out);
    }
    std::printf("cloud_bench: login answer of 1000 devices (900 cameras, 100 recorders of 16 channels): %zu bytes\n",
                xml.size());
    std::printf("  read into records as the login does: median %.2f ms (best %.2f ms, first %.2f ms), %zu records of %zu bytes\n",
                Median(read), *std::min_element(read.begin(), read.end()), read[0], records, sizeof(DevInfoRecord));
    std::printf("  TinyXML's bare parse of the same text: median %.2f ms (best %.2f ms)\n", Median(bare),
                *std::min_element(bare.begin(), bare.end()));
    std::printf("  ratio: %.2f (target: at most 2)\n", Median(read) / Median(bare));
    std::printf("    of which the guarded parse and the walk over the devices: median %.2f ms (ratio %.2f);\n"
                "    the records made of them (%.1f MB written): median %.2f ms, first round (fresh memory) %.2f ms\n",
                Median(walk), Median(walk) / Median(bare), records * sizeof(DevInfoRecord) / 1e6, Median(build), build[0]);

    if (!g_ownNamespace) {
        std::printf("  whole login: skipped (needs root for a network namespace with port 80)\n");
        return 0;
    }
    CFakeCloud fake(kAddr);
    if (!fake.Start()) {
        std::printf("  whole login: skipped (%s)\n", fake.Error().c_str());
        return 0;
    }
    char digest[33];
    PasswordDigest("bench password", digest);
    fake.AddAccount("bench", digest, xml);
    SetSetting("CloudReportHost", kAddr);
    SetSetting("CloudAuthSalt", fake.salt);
    LoadCloudSettings();
    if (LoadUserInfo() != 0)
        LoadUserInfo();
    LoginType = 1;
    std::vector<double> logins;
    for (int round = 0; round < 10; ++round) {
        CLoginDlg dlg(nullptr, LOGINDLG_LOGIN, 0);
        dlg.Create();
        dlg.GetDlgItemAs<QLineEdit>(IDC_EDIT_CLOUDSVR)->setText(kAddr);
        dlg.GetDlgItemAs<QComboBox>(IDC_COMBO_USER)->setEditText("bench");
        dlg.GetDlgItemAs<QLineEdit>(IDC_EDIT_PSW)->setText("bench password");
        const auto t0 = Clock::now();
        dlg.OnBnClickedBtnLogin();
        while (dlg.result() != IDOK) {
            if (Ms(Clock::now() - t0) > 20000) {
                std::printf("  whole login: no answer within 20 s\n");
                return 1;
            }
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        logins.push_back(Ms(Clock::now() - t0));
        if (g_lstDevInfo.size() != records) {
            std::printf("  whole login: %zu records instead of %zu\n", g_lstDevInfo.size(), records);
            return 1;
        }
    }
    std::printf("  whole cloud login against the fake (request to the dialog's end, %zu records): median %.1f ms, "
                "best %.1f ms, worst %.1f ms (target: under 100 ms)\n",
                g_lstDevInfo.size(), Median(logins), *std::min_element(logins.begin(), logins.end()),
                *std::max_element(logins.begin(), logins.end()));
    CloudWorker::Stop();
    g_lstDevInfo.clear();
    fake.Stop();
    return 0;
}
