#pragma once

/// The sanitizer this build runs under, by name, or nullptr in an ordinary build. A test that
/// cannot work under one (an address-space cap, say, which AddressSanitizer's shadow memory
/// exceeds at once) skips itself and names it.
constexpr const char* RunningSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return "AddressSanitizer";
#elif defined(__SANITIZE_THREAD__)
    return "ThreadSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return "AddressSanitizer";
#elif __has_feature(thread_sanitizer)
    return "ThreadSanitizer";
#else
    return nullptr;
#endif
#else
    return nullptr;
#endif
}
