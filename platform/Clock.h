#pragma once

#include <cstdint>

/// Milliseconds on a monotonic clock, cut to 32 bits. The count wraps about every 49.7 days, so
/// only differences taken with unsigned 32-bit subtraction mean anything; they stay right across
/// one wrap. Setting the wall clock never moves it.
uint32_t GetTickCount();
