#pragma once

#include <atomic>

/// What the close after a termination signal would drop if its deadline cut it now ("settings not
/// written"), or nullptr when nothing of the user's is at stake. Static text only: the thread that
/// ends the program at the deadline reads it when it may call nothing that allocates or locks.
inline std::atomic<const char*> ClosingStep = nullptr;

/// ClosingStep says What while this lives, and nothing after.
class TClosingStep
{
public:
    explicit TClosingStep(const char* What) { ClosingStep = What; }
    ~TClosingStep() { ClosingStep = nullptr; }
    TClosingStep(const TClosingStep&) = delete;
    TClosingStep& operator=(const TClosingStep&) = delete;
};
