#pragma once

#include <cassert>
#include <cstdint>

/// Sorts the inclusive index range L..R (L <= R) through two callbacks, never touching the elements
/// itself: Compare(I, J) is negative when the element at I belongs before the one at J, and
/// Exchange(I, J) swaps two elements (I may equal J). A quicksort on the middle element that
/// follows the pivot's index as exchanges move it, recursing into the left part and looping over
/// the right. Not stable.
template <typename TCompare, typename TExchange>
void IndexQuickSort(int32_t L, int32_t R, TCompare&& Compare, TExchange&& Exchange)
{
    assert(L <= R && "IndexQuickSort needs a non-empty range");
    int32_t I;
    do
    {
        I = L;
        int32_t J = R;
        int32_t P = L + (R - L) / 2; // (L + R) halved, rounded down, without overflow
        do
        {
            while (Compare(I, P) < 0)
                ++I;
            while (Compare(J, P) > 0)
                --J;
            if (I <= J)
            {
                Exchange(I, J);
                if (P == I)
                    P = J;
                else if (P == J)
                    P = I;
                ++I;
                --J;
            }
        } while (I <= J);
        if (L < J)
            IndexQuickSort(L, J, Compare, Exchange);
        L = I;
    } while (I < R);
}
