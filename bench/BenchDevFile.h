// The benchmarks' device file: the records written and read back as at start-up (the first load
// writes the default file with its "Default" group, the second reads it).
#pragma once

#include "app/DevInfoFile.h"
#include "app/DevInfoRecord.h"
#include "app/Settings.h"

#include <cstdio>
#include <vector>

inline bool WriteAndReloadDevFile(const std::vector<DevInfoRecord>& recs)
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
    return true;
}
