/*
 * Finds, loads and frees the PTZ protocol library by an absolute path, and passes it the protocol
 * name through its second export. A mutex guards the folder override, which tests can set and
 * which is otherwise the executable's own folder.
 */
#include "ptz/PtzProtocolLibrary.h"

#include "app/Log.h"
#include "platform/AppFolder.h"

#include <dlfcn.h>
#include <mutex>

namespace {

// g_mtx guards g_strFolder, which stays empty until a folder is set.
std::mutex g_mtx;
std::string g_strFolder;

std::string ExecutableFolder()
{
    const std::string exe = GetModuleFilePath();
    // The folder keeps its trailing '/'. A path without a slash gives "", which the loader
    // refuses.
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

} // namespace

std::string PtzProtocolLibraryFolder()
{
    std::lock_guard<std::mutex> lock(g_mtx);
    return g_strFolder.empty() ? ExecutableFolder() : g_strFolder;
}

void SetPtzProtocolLibraryFolder(const std::string& strFolder)
{
    std::lock_guard<std::mutex> lock(g_mtx);
    g_strFolder = strFolder;
    if (!g_strFolder.empty() && g_strFolder.back() != '/')
        g_strFolder += '/';
}

void* LoadPtzProtocolLibrary(PtzGetProtocolDataFn* pFn)
{
    // Reset first, so every failure path leaves the export null.
    if (pFn)
        *pFn = nullptr;
    const std::string folder = PtzProtocolLibraryFolder();
    // Only an absolute path: a bare name would let the loader search elsewhere.
    if (folder.empty() || folder[0] != '/') {
        WriteLog(3, "LoadPtzProtocolLibrary: no folder to load %s from", PTZ_PROTOCOL_LIBRARY_FILE);
        return nullptr;
    }
    const std::string path = folder + PTZ_PROTOCOL_LIBRARY_FILE;
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here and not at a
    // later call. RTLD_LOCAL keeps the library's symbols away from other modules.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* err = dlerror();
        WriteLog(6, "LoadPtzProtocolLibrary: %s not loaded: %s", path.c_str(), err ? err : "");
        return nullptr;
    }
    if (pFn)
        *pFn = reinterpret_cast<PtzGetProtocolDataFn>(dlsym(h, PTZ_PROTOCOL_DATA_SYMBOL));
    WriteLog(6, "LoadPtzProtocolLibrary: %s loaded, %s %s", path.c_str(), PTZ_PROTOCOL_DATA_SYMBOL,
             pFn && *pFn ? "found" : "missing");
    return h;
}

int SetPtzLibraryProtocol(void* hModule, const char* szName)
{
    if (!hModule)
        return -1;
    auto fn = reinterpret_cast<PtzSetProtocolNameFn>(dlsym(hModule, PTZ_PROTOCOL_NAME_SYMBOL));
    if (!fn) {
        WriteLog(6, "SetPtzLibraryProtocol: the library has no %s", PTZ_PROTOCOL_NAME_SYMBOL);
        return -1;
    }
    const int r = fn(szName);
    if (r != 0)
        WriteLog(3, "SetPtzLibraryProtocol: unknown PTZ protocol \"%s\", %s is used", szName ? szName : "",
                 PTZ_PROTOCOL_PELCO_D);
    return r;
}

void FreePtzProtocolLibrary(void* hModule)
{
    if (hModule)
        dlclose(hModule);
}
