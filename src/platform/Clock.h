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

// Seconds since 1970-01-01 00:00 UTC of the wall clock: the system's, or the one a test set.
int64_t WallSeconds();
// The same in milliseconds.
int64_t WallMs();
// Tests: the wall clock reads `seconds` now and from then on runs with NowMs (so a manual clock
// moves it with Advance). ResetWall goes back to the system's clock.
void SetWallSeconds(int64_t seconds);
void ResetWall();

} // namespace Clock
