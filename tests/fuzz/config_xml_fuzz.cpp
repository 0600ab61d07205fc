// Feeds arbitrary bytes to the four configuration loaders as their files. The first byte picks
// the file; the rest is its content.
#include "app/DevInfoFile.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/RecInfoFile.h"
#include "app/RecoverFile.h"
#include "app/Settings.h"
#include "app/UserInfoFile.h"
#include "platform/FileIo.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

static std::string g_home;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char tmpl[] = "/tmp/qvfuzz-XXXXXX";
    g_home = std::string(mkdtemp(tmpl)) + "/";
    setenv("QV_HOME", g_home.c_str(), 1);
    std::filesystem::create_directories(g_home + "Config");
    g_bSyncFileWrites = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const char* const kFiles[] = {"UserInfo.xml", "DevInfo.xml", "RecInfo.xml", "Recover.xml"};
    int which = data[0] % 4;
    std::string path = g_home + "Config/" + kFiles[which];
    WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    switch (which) {
    case 0: LoadUserInfo(); SaveUserInfo(); break;
    case 1: LoadDevInfo(); SaveDevInfo(); break;
    case 2: LoadRecInfo(); SaveRecInfo(); break;
    case 3: LoadRecoverInfo(); SaveRecoverInfo(); break;
    }
    CloseLog();
    g_lstLoginInfo.clear();
    g_lstUserInfo.clear();
    g_lstUserGroupInfo.clear();
    g_lstRoleInfo.clear();
    g_lstDevInfo.clear();
    g_lstDevGroupInfo.clear();
    for (auto* s : g_lstRecSchemeInfo)
        delete s;
    g_lstRecSchemeInfo.clear();
    g_lstRecoverInfo.clear();
    return 0;
}
