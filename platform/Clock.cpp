#include "platform/Clock.h"

#include <chrono>

uint32_t GetTickCount()
{
    const auto Now = std::chrono::steady_clock::now().time_since_epoch();
    // Keeping the low 32 bits is the wrap the callers' unsigned subtraction expects.
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Now).count());
}
