#include "components/devlink/DevLinkSession.h"

#include "app/AppHelpers.h"

#include <cstdio>
#include <unistd.h>

bool DevLinkDownload::Open(const std::string& local)
{
    Abort();
    path = local;
    temp = local + ".part";
    // The file's folder is made here, on the channel's thread, so that a share that hangs never
    // holds the caller (the user-interface thread) in a folder check.
    const size_t slash = local.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        CreateFolderPath(local.substr(0, slash).c_str());
    file = std::fopen(temp.c_str(), "wb");
    size = got = 0;
    haveInfo = false;
    lastPct = -1;
    return file != nullptr;
}

void DevLinkDownload::Abort()
{
    if (file) {
        std::fclose(file);
        file = nullptr;
        ::unlink(temp.c_str());
    }
}

bool DevLinkDownload::Commit()
{
    if (!file)
        return false;
    bool ok = std::fflush(file) == 0;
    ok = std::fclose(file) == 0 && ok;
    file = nullptr;
    if (ok)
        ok = std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

void DevLinkUpload::Reset()
{
    if (file)
        std::fclose(file);
    file = nullptr;
    size = sent = acked = 0;
    started = endSent = false;
    seq = 0;
}
