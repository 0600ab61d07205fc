// The benchmarks' device file: the records written and read back as at start-up (the first load
// writes the default file with its "Default" group, the second reads it). The record strategies'
// file is read as at start-up too: the main window makes the default strategy and saves it into
// that file, and without it the save fails and a message box covers the live page.
#pragma once

#include "app/DevInfoFile.h"
#include "app/DevInfoRecord.h"
#include "app/RecInfoFile.h"
#include "app/Settings.h"

#include <cstdio>
#include <vector>

inline bool WriteAndReloadDevFile(const std::vector<DevInfoRecord>& recs, bool loadRecInfo = true)
{
    LoadDevInfo();
    LoadDevInfo();
    g_lstDevInfo.assign(recs.begin(), recs.end());
    SaveDevInfo();
    g_lstDevInfo.clear();
    g_lstDevGroupInfo.clear();
    if (LoadDevInfo() != 0 || g_lstDevInfo.size() != recs.size()) {
        std::fprintf(stderr, "device file not read back\n");
        return false;
    }
    if (loadRecInfo)
        LoadRecInfo();
    return true;
}
