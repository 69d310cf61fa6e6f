// Setup files and share codes on any bytes: neither reader may crash or hang; what either reads
// lies within the sliders' ranges and comes back unchanged through a file and through a code.

#include "world/Setup.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace
{
[[noreturn]] void Fail(const char* What)
{
    std::fprintf(stderr, "SetupFuzz: %s\n", What);
    std::abort();
}

bool Within(double Value, const TParameterSlider& Slider)
{
    // The default heat lies below the heat slider's first step: position 0 keeps it.
    return Value >= SliderValue(Slider.Min, Slider.Scale) - 0.001 &&
           Value <= SliderValue(Slider.Max, Slider.Scale);
}

void CheckSetup(const TWorldSetup& Setup)
{
    for (const TParameterSlider& Parameter : ParameterTable)
        if (!Within(Parameter.Value(Setup.Parameters), Parameter))
            Fail("a parameter beyond its slider");
    const TSetupResult FromText = ParseSetupText(SetupText(Setup));
    if (!FromText.Setup || !(*FromText.Setup == Setup))
        Fail("a setup read does not come back through its file");
    const TSetupResult FromCode = ParseShareCode(ShareCode(Setup));
    if (!FromCode.Setup || !(*FromCode.Setup == Setup))
        Fail("a setup read does not come back through its code");
}

void Check(const TSetupResult& Result)
{
    if (Result.Setup.has_value() == !Result.Error.empty())
        Fail("a result is neither a setup nor an error, or both");
    if (Result.Setup)
        CheckSetup(*Result.Setup);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    Check(ParseSetupText(Text));
    Check(ParseShareCode(Text));
    return 0;
}
