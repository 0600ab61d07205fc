/*
 * Reads the process's resident memory from /proc and compares it with the video-opening limit once
 * the main window exists.
 */
#include "app/MemoryGuard.h"

#include "app/Globals.h"

#include <cstdio>
#include <unistd.h>

CMemoryGuard g_MemoryGuard;

float CMemoryGuard::GetUsedMB(const void* window) const
{
    if (!window)
        return 0.0f;
    FILE* f = fopen("/proc/self/statm", "re");
    if (!f)
        return 0.0f;
    unsigned long long sizePages = 0, residentPages = 0;
    int fields = fscanf(f, "%llu %llu", &sizePages, &residentPages);
    fclose(f);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (fields != 2 || pageSize <= 0)
        return 0.0f;
    // Resident pages times page size, in MiB: 307200 pages of 4096 bytes give exactly 1200.
    return static_cast<float>(static_cast<double>(residentPages) * static_cast<double>(pageSize) / 1048576.0);
}

bool IsMemoryOverLimit()
{
    if (!g_pMainDlg)
        return false;
    return g_MemoryGuard.GetUsedMB(g_pMainDlg) >= kMemoryLimitMB;
}
