// The few Windows-style scalar types that cross the message and window interfaces.
#pragma once

#include <cstdint>

using UINT = unsigned int;
using DWORD = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;
using BOOL = int;

// A window handle: a number that names a live window; 0 is no window. Numbers are never reused,
// so a handle of a destroyed window simply finds nothing.
using HWND = uint64_t;

// A calendar time as the platform's time calls give it (16 bytes).
struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};

constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
