#pragma once

#include <chrono>
#include <thread>

/// The longest a test waits for something to happen: a program to start or end, a file to appear,
/// a line of output. Far beyond what even a loaded machine under a sanitizer needs; only a fault
/// ever reaches it, so a healthy run never waits for it and a slow one never fails by it.
constexpr std::chrono::milliseconds EventTimeout{60000};

/// Polls Condition until it holds (true) or Timeout has passed (false). It waits for an event;
/// it never stands for a fixed delay.
template <typename TCondition>
bool WaitUntil(TCondition&& Condition, std::chrono::milliseconds Timeout = EventTimeout)
{
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    for (;;)
    {
        if (Condition())
            return true;
        if (std::chrono::steady_clock::now() >= Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
