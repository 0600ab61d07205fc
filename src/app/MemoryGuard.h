// Measures the memory the client holds, so that no more video is opened once it holds 1200 MB.
#pragma once

class CMemoryGuard {
public:
    // Resident memory of the process that owns the window, in MB; 0 for a null window or when
    // it cannot be read. Every window of this program belongs to this process.
    float GetUsedMB(const void* window) const;
};

extern CMemoryGuard g_MemoryGuard;

// The limit at which no more video is opened.
constexpr float kMemoryLimitMB = 1200.0f;

// False while the main window does not exist; else whether the process holds the limit or more.
bool IsMemoryOverLimit();
