#include "platform/Checked.h"

#include <cmath>

bool TryRoundToInt(double Value, int32_t& Result)
{
    // nearbyint rounds half to even under the default rounding mode, which the program never
    // changes.
    const double Rounded = std::nearbyint(Value);
    if (!(Rounded >= -2147483648.0 && Rounded <= 2147483647.0))
        return false; // also catches NaN
    Result = static_cast<int32_t>(Rounded);
    return true;
}

int32_t RoundToInt(double Value)
{
    int32_t Result;
    if (!TryRoundToInt(Value, Result))
        throw ERangeError();
    return Result;
}
