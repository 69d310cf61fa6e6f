#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(GetTickCount, CountsMillisecondsAndNeverGoesBack)
{
    const uint32_t Start = GetTickCount();
    uint32_t Previous = Start;
    for (int I = 0; I < 1000; ++I)
    {
        const uint32_t Now = GetTickCount();
        EXPECT_LE(static_cast<uint32_t>(Previous - Start), static_cast<uint32_t>(Now - Start));
        Previous = Now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint32_t Elapsed = GetTickCount() - Start;
    // A sleep never ends early on the monotonic clock, so at least 20 ticks have passed; a count in
    // microseconds would show 20000 or more, far beyond any delay the machine could add.
    EXPECT_GE(Elapsed, 20u);
    EXPECT_LT(Elapsed, 10000u);
}
