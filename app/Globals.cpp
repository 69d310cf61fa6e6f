#include "app/Globals.h"

namespace
{
void EnsureTrailingDelimiter(std::string& Path)
{
    if (Path.empty() || Path.back() != PathDelimiter)
        Path += PathDelimiter;
}
} // namespace

std::string JoinPath(std::initializer_list<std::string_view> Parts)
{
    std::string Result;
    size_t Index = 0;
    for (std::string_view Part : Parts)
    {
        if (Index > 0)
            EnsureTrailingDelimiter(Result);
        Result += Part;
        ++Index;
    }
    return Result;
}
