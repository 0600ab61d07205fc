// Processes of the system by executable name (from /proc).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct ProcessEntry {
    pid_t pid;
    std::string exeName; // base name of the executable
};

std::vector<ProcessEntry> ListProcesses();
bool TerminateProcessById(pid_t pid);
