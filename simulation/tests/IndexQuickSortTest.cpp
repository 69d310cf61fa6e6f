/*
 * Drives IndexQuickSort only through its two callbacks: a three-way compare on two indices and an
 * exchange of two indices, both over an inclusive index range. One test pins the exact callback
 * sequence for a one-element range. The other sorts random arrays and checks the result, that
 * every index stays in range and that the guards around the range are untouched.
 */
#include "simulation/IndexQuickSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <utility>
#include <vector>

// A range whose first and last index are both 4 holds one element. The sort still compares it with
// itself twice and exchanges it with itself once, and callers must tolerate that.
TEST(IndexQuickSort, ARangeOfOneComparesTwiceAndExchangesWithItself)
{
    std::vector<std::pair<int32_t, int32_t>> Compares, Exchanges;
    IndexQuickSort(
        4, 4,
        [&](int32_t I, int32_t J) {
            Compares.emplace_back(I, J);
            return 0;
        },
        [&](int32_t I, int32_t J) { Exchanges.emplace_back(I, J); });
    EXPECT_EQ(Compares, (std::vector<std::pair<int32_t, int32_t>>{{4, 4}, {4, 4}}));
    EXPECT_EQ(Exchanges, (std::vector<std::pair<int32_t, int32_t>>{{4, 4}}));
}

TEST(IndexQuickSort, OrdersAnyInputAndStaysInsideTheRange)
{
    std::mt19937 Generator(9);
    for (int Size : {2, 3, 7, 100, 2000})
        for (int Spread : {1, 3, 1000000}) // all equal, many equal, mostly distinct
        {
            std::vector<int> Values(Size + 2, -1); // a guard on each side of the range
            for (int I = 1; I <= Size; ++I)
                Values[I] = static_cast<int>(Generator() % Spread);
            std::vector<int> Expected(Values.begin() + 1, Values.end() - 1);
            // The compare returns -1 when Values[I] is the larger, so the sort puts larger values
            // first and the expected order is descending.
            std::sort(Expected.begin(), Expected.end(), std::greater<int>());
            IndexQuickSort(
                1, Size,
                [&](int32_t I, int32_t J) {
                    // Any index outside 1..Size would reach a guard cell, so this check and the
                    // guard checks below catch out-of-range access.
                    EXPECT_TRUE(I >= 1 && I <= Size && J >= 1 && J <= Size);
                    return Values[I] > Values[J] ? -1 : Values[I] < Values[J] ? 1 : 0;
                },
                [&](int32_t I, int32_t J) { std::swap(Values[I], Values[J]); });
            EXPECT_EQ(std::vector<int>(Values.begin() + 1, Values.end() - 1), Expected)
                << Size << " " << Spread;
            EXPECT_EQ(Values.front(), -1);
            EXPECT_EQ(Values.back(), -1);
        }
}
