// Window timers while the clock runs in manual mode (tests): kept here and fired by
// Clock::Advance. In normal runs window timers are Qt timers and this hub stays empty.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>

namespace TimerHub {

void Add(HWND hWnd, UINT_PTR id, UINT intervalMs);
bool Remove(HWND hWnd, UINT_PTR id);
void RemoveAll(HWND hWnd);
// Earliest due time not after `limit`; false when none.
bool NextDue(uint64_t limit, uint64_t& due);
// Fires every timer due at `now` (each once) on the calling thread.
void FireDue(uint64_t now);

} // namespace TimerHub
