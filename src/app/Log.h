// The program log: every line goes to "clientlog.txt" (when open; rotated at 10 MiB) and, always,
// as one UDP datagram to 127.0.0.1:3000.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

extern int g_nLogMask;
extern unsigned char g_bLogOpen;
extern FILE* g_pLogFile;
extern int g_nLogSize;
extern char g_szLogFolder[1024];
extern int g_sockLog;
extern std::mutex g_mtxLog;

// Size at which the file is rotated.
constexpr int kLogRotateSize = 10485760;

int OpenLog(const char* path);
int CloseLog();
void WriteLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void RotateLog();

// Folder of the log file for a program title: "<program folder><title>-Log/".
std::string LogFolderForTitle(const char* title);
