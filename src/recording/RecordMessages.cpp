/*
 * Keeps the strategy page's handle atomic, readable from any thread.
 */
#include "recording/RecordMessages.h"

#include <atomic>

namespace {
std::atomic<HWND> g_hRecordPage{0};
}

void SetRecordPageWindow(HWND hWnd) { g_hRecordPage.store(hWnd); }

HWND RecordPageWindow() { return g_hRecordPage.load(); }
