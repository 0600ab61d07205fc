// The program's time source. In normal runs it follows the monotonic clock; tests switch it to
// manual mode and move it on explicitly, so keep-alives, patrols and blink timers are exact and
// fast to test.
#pragma once

#include <cstdint>

namespace Clock {

// Milliseconds of the monotonic clock (or of the manual clock).
uint64_t NowMs();

// 32-bit tick count in milliseconds, wrapping, as device code expects.
uint32_t GetTickCount();

// Manual mode: time stands still until Advance() moves it; window timers then fire only from
// Advance(), on the calling thread, in due order.
void SetManual(bool manual);
bool IsManual();
void Advance(uint64_t ms);

} // namespace Clock
