// Feeds arbitrary bytes to the four configuration loaders as their files. The first byte picks
// the file; the rest is its content.
#include "app/DevInfoFile.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/RecInfoFile.h"
#include "app/RecoverFile.h"
#include "app/Settings.h"
#include "app/UserInfoFile.h"
#include "app/XmlFieldTable.h"
#include "platform/FileIo.h"
#include "platform/XmlFile.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

static std::string g_home;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char tmpl[] = "/tmp/qvfuzz-XXXXXX";
    g_home = std::string(mkdtemp(tmpl)) + "/";
    setenv("QV_HOME", g_home.c_str(), 1);
    // A file the loaders refuse is told in a message box: here it goes to stderr.
    setenv("QV_AUTOANSWER", "1", 1);
    std::filesystem::create_directories(g_home + "Config");
    g_bSyncFileWrites = false;
    return 0;
}

// The document read from a text must not depend on the bytes after the text's end: the text is
// parsed once alone and once from a buffer whose spare room holds more markup. A parser that
// steps past the end shows up as a difference even where the memory it reads is valid.
static void CheckParseStopsAtTheEnd(std::string_view text)
{
    text = text.substr(0, text.find('\0'));  // files are read up to their first NUL
    std::string alone(text);
    std::string stale(text);
    // Quotes and '>' first, so a step past the end inside a value or a declaration ends there
    // and the elements after it show up in the document.
    stale.append("\"'>\"'><q/><q/></a></b></c>\"'><q/>");
    std::string tailed = stale;
    tailed.resize(text.size());
    TiXmlDocument a, b;
    bool okA = ParseXmlText(alone, a);
    bool okB = ParseXmlText(tailed, b);
    TiXmlPrinter pa, pb;
    a.Accept(&pa);
    b.Accept(&pb);
    if (okA != okB || pa.Str() != pb.Str())
        __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    CheckParseStopsAtTheEnd(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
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
    // Each input is a new file: a refusal of the one before does not carry over.
    ForgetRefusedConfigFiles();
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
