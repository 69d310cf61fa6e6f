#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

/// Raised when a value does not fit where it must go (a float that is no 32-bit integer, a negative
/// size).
class ERangeError : public std::runtime_error
{
public:
    explicit ERangeError(const std::string& Message = "Range check error")
        : std::runtime_error(Message)
    {
    }
};

/// Raised when checked 32-bit integer arithmetic overflows.
class EOverflowError : public std::runtime_error
{
public:
    explicit EOverflowError(const std::string& Message = "Integer overflow")
        : std::runtime_error(Message)
    {
    }
};

/// Rounds half to even and converts to a 32-bit integer; NaN, infinities and values outside the
/// 32-bit range raise ERangeError.
int32_t RoundToInt(double Value);

/// Like RoundToInt, but reports failure instead of raising: false leaves Result untouched.
bool TryRoundToInt(double Value, int32_t& Result);

/// 32-bit multiply and add that raise EOverflowError instead of wrapping.
inline int32_t CheckedMul(int32_t A, int32_t B)
{
    int32_t Result;
    if (__builtin_mul_overflow(A, B, &Result))
        throw EOverflowError();
    return Result;
}

inline int32_t CheckedAdd(int32_t A, int32_t B)
{
    int32_t Result;
    if (__builtin_add_overflow(A, B, &Result))
        throw EOverflowError();
    return Result;
}
