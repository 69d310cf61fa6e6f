// The saver's command line on any words: reading it may raise ESaverUsageError and nothing else,
// never crash or hang, and every parameter it yields lies within its slider's range, as the
// settings file's parameters do.

#include "saver/SaverOptions.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace
{
[[noreturn]] void Fail(const char* What)
{
    std::fprintf(stderr, "SaverOptionsFuzz: %s\n", What);
    std::abort();
}

bool Within(double Value, const TParameterSlider& Slider)
{
    // The default heat lies below the heat slider's first step: position 0 keeps it.
    return Value >= SliderValue(Slider.Min, Slider.Scale) - 0.001 &&
           Value <= SliderValue(Slider.Max, Slider.Scale);
}

void CheckParameters(const TWorldParameters& Parameters)
{
    for (const TParameterSlider& Parameter : ParameterTable)
        if (!Within(Parameter.Value(Parameters), Parameter))
            Fail("a parameter beyond its slider");
}

/// The words of a command line: the input split at each NUL byte, as argv arrives.
std::vector<std::string> Words(std::string_view Text)
{
    std::vector<std::string> Result;
    for (;;)
    {
        const size_t End = Text.find('\0');
        Result.emplace_back(Text.substr(0, End));
        if (End == std::string_view::npos)
            return Result;
        Text.remove_prefix(End + 1);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::vector<std::string> Arguments =
        Words(std::string_view(reinterpret_cast<const char*>(Data), Size));
    for (const std::string& Word : Arguments)
        (void)IsSaverOption(Word);
    try
    {
        // A setup named on the line would be read from a file; the options alone are fuzzed here.
        for (size_t Index = 0; Index < Arguments.size(); ++Index)
            if (SetupOptionAt(Arguments, Index))
                return 0;
        // What the saver has without a settings file: the defaults, as the sliders hold them.
        static const TWorldParameters Base = ParametersFromPositions(
            [](const TParameterSlider&, int32_t Default) { return Default; });
        CheckParameters(ApplySaverOptions(Base, Arguments));
    }
    catch (const ESaverUsageError& Error)
    {
        if (std::string_view(Error.what()).empty())
            Fail("a usage error that says nothing");
    }
    catch (...)
    {
        Fail("an error other than ESaverUsageError");
    }
    return 0;
}
