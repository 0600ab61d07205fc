// What the record engine tells the windows: the record state of a camera has changed. It posts,
// never calls into a window; the strategy page's handle is known only while the page is visible.
#pragma once

#include "platform/WinTypes.h"

// To the record strategy page while it is visible (both parameters 0).
constexpr UINT WM_REC_STATE_CHANGED = WM_USER + 2009;

// The strategy page sets its handle when it is shown and 0 when it is hidden or destroyed.
void SetRecordPageWindow(HWND hWnd);
HWND RecordPageWindow();
