/*
 * Checks the int32 rounding and overflow helpers. RoundToInt rounds halves to the even neighbour.
 * Values no int32 holds, including infinities and NaN, make RoundToInt raise ERangeError, while
 * TryRoundToInt returns false and leaves its output untouched. CheckedMul and CheckedAdd raise
 * EOverflowError where the 32-bit result would wrap.
 */
#include "platform/Checked.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(RoundToInt, RoundsHalfToEven)
{
    const struct
    {
        double Value;
        int32_t Expected;
    } Cases[] = {{0.5, 0},
                 {1.5, 2},
                 {2.5, 2},
                 {-0.5, 0},
                 {-1.5, -2},
                 {-2.5, -2},
                 {0.49, 0},
                 {0.51, 1},
                 {148.75, 149},
                 {-3.7, -4},
                 {2147483647.4, 2147483647},
                 {-2147483648.0, std::numeric_limits<int32_t>::min()}};
    for (const auto& Case : Cases)
        EXPECT_EQ(RoundToInt(Case.Value), Case.Expected) << Case.Value;
}

// 2147483647.5 is a tie whose even neighbour is 2147483648, one past INT32_MAX, so it fails
// instead of rounding down.
TEST(RoundToInt, RaisesRangeErrorForValuesNoIntegerHolds)
{
    for (double Value :
         {2147483647.5, 2147483648.0, -2147483649.0, 1e300, std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), std::nan("")})
    {
        EXPECT_THROW(RoundToInt(Value), ERangeError) << Value;
        int32_t Untouched = 7;
        EXPECT_FALSE(TryRoundToInt(Value, Untouched));
        EXPECT_EQ(Untouched, 7);
    }
}

TEST(CheckedArithmetic, RaisesOverflowInsteadOfWrapping)
{
    // 46341 × 46340 = 2147441940 fits; 46341² = 2147488281 is 4634 past INT32_MAX. INT32_MIN × -1
    // would be 2^31.
    EXPECT_EQ(CheckedMul(1290, 1290), 1664100);
    EXPECT_EQ(CheckedMul(-46341, 46340), -2147441940);
    EXPECT_THROW(CheckedMul(46341, 46341), EOverflowError);
    EXPECT_THROW(CheckedMul(std::numeric_limits<int32_t>::min(), -1), EOverflowError);
    EXPECT_EQ(CheckedAdd(2147483646, 1), 2147483647);
    EXPECT_THROW(CheckedAdd(2147483647, 1), EOverflowError);
    EXPECT_THROW(CheckedAdd(-2147483647, -2), EOverflowError);
}
