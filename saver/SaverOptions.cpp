/*
 * Turns a saver's command-line words into world parameters. SaverSetup takes out the -setup
 * options, starts from the last named setup or from the settings-file parameters with the given
 * seed, and passes the other words to ApplySaverOptions. Each of those words names a
 * ParameterTable slider, with its value after '=' or in the next word. The value is parsed,
 * clamped to the slider's range and scaled. Bad words throw ESaverUsageError.
 */
#include "saver/SaverOptions.h"

#include "platform/Quoted.h"
#include "world/Setup.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

namespace
{
[[noreturn]] void Fail(const std::string& Message)
{
    throw ESaverUsageError(Message);
}

const TParameterSlider* FindOption(std::string_view Name)
{
    // Either the short or the long name matches, and the first table entry that matches wins.
    for (const TParameterSlider& Parameter : ParameterTable)
        if (Name == Parameter.SaverOption || Name == Parameter.SaverLongOption)
            return &Parameter;
    return nullptr;
}

/// A slider position: an optional minus sign and decimal digits. Beyond 32 bits it is clamped
/// like any other position out of range.
int32_t ParsePosition(std::string_view Word, std::string_view Text)
{
    const bool Negative = Text.starts_with('-');
    const std::string_view Digits = Negative ? Text.substr(1) : Text;
    uint64_t Value = 0;
    const auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Value);
    // An empty digit string, trailing characters, or a from_chars failure other than overflow is a
    // usage error, so "-" alone or "+5" fails here.
    if (Digits.empty() || End != Digits.data() + Digits.size() ||
        (Error != std::errc() && Error != std::errc::result_out_of_range))
        Fail(std::string(Word) + " needs a whole number, not " + Quoted(Text));
    // Magnitudes are capped at 2^31 so that a negative one fits exactly as INT32_MIN, and a
    // positive one is capped again at 2^31 - 1. For example, -99999999999 gives -2147483648 and
    // 99999999999 gives 2147483647, and both are later clamped to the slider's range.
    const uint64_t Limit = uint64_t{1} << 31;
    if (Error == std::errc::result_out_of_range || Value > Limit)
        Value = Limit;
    return Negative ? static_cast<int32_t>(-static_cast<int64_t>(Value))
                    : static_cast<int32_t>(std::min<uint64_t>(Value, Limit - 1));
}

void Set(TWorldParameters& Parameters, const TParameterSlider& Parameter, int32_t Position)
{
    Parameter.SetValue(Parameters, SliderValue(std::clamp(Position, Parameter.Min, Parameter.Max),
                                               Parameter.Scale));
}
} // namespace

TWorldParameters ApplySaverOptions(const TWorldParameters& Base,
                                   const std::vector<std::string>& Arguments)
{
    TWorldParameters Parameters = Base;
    for (size_t Index = 0; Index < Arguments.size(); ++Index)
    {
        const std::string_view Word = Arguments[Index];
        // XScreenSaver's modes take -root wherever it stands; it says nothing more here.
        if (Word == "-root" || Word == "--root")
            continue;
        std::string_view Name = Word;
        // A word with no dash is rejected, because a value standing alone is consumed together
        // with its option below.
        if (Name.starts_with("--"))
            Name.remove_prefix(2);
        else if (Name.starts_with('-'))
            Name.remove_prefix(1);
        else
            Fail("unknown argument " + Quoted(Word));
        std::string_view Value;
        bool HasValue = false;
        if (const size_t Equals = Name.find('='); Equals != std::string_view::npos)
        {
            Value = Name.substr(Equals + 1);
            Name = Name.substr(0, Equals);
            HasValue = true;
        }
        const TParameterSlider* Option = FindOption(Name);
        // Shown is the word without its "=value" part, so "--heat=50" gives "--heat" for messages.
        const std::string Shown(Word.substr(0, Word.size() - (HasValue ? Value.size() + 1 : 0)));
        if (Option == nullptr)
            Fail("unknown option " + Quoted(Shown));
        if (!HasValue)
        {
            // The next word is taken as the value whatever it looks like, even "-root".
            if (Index + 1 == Arguments.size())
                Fail(Shown + " needs a value");
            Value = Arguments[++Index];
        }
        Set(Parameters, *Option, ParsePosition(Shown, Value));
    }
    return Parameters;
}

bool IsSaverOption(std::string_view Word)
{
    if (!Word.starts_with('-'))
        return false;
    Word.remove_prefix(Word.starts_with("--") ? 2 : 1);
    // Only the name before any '=' is matched, and the value is not checked.
    return FindOption(Word.substr(0, Word.find('='))) != nullptr;
}

std::optional<std::string> SetupOptionAt(const std::vector<std::string>& Words, size_t& Index)
{
    const std::string& Word = Words[Index];
    if (Word == "-setup" || Word == "--setup")
    {
        if (Index + 1 == Words.size())
            Fail(Word + " needs a setup file or a share code");
        // Index is advanced past the value so that the caller's loop skips it.
        return Words[++Index];
    }
    if (Word.starts_with("-setup=") || Word.starts_with("--setup="))
        return Word.substr(Word.find('=') + 1);
    return std::nullopt;
}

TWorldSetup SaverSetup(const std::function<TWorldParameters()>& Base, uint64_t Seed,
                       const std::vector<std::string>& Arguments)
{
    std::optional<TWorldSetup> Named;
    std::vector<std::string> Others;
    for (size_t Index = 0; Index < Arguments.size(); ++Index)
    {
        const std::optional<std::string> Given = SetupOptionAt(Arguments, Index);
        if (!Given)
        {
            Others.push_back(Arguments[Index]);
            continue;
        }
        const TSetupResult Read = ReadSetupArgument(*Given);
        if (!Read.Setup)
            throw std::runtime_error(Read.Error);
        // A later -setup replaces an earlier one, yet each one given is still read and must be
        // valid.
        Named = *Read.Setup;
    }
    // A setup brings all seven parameters: the settings file is not read.
    TWorldSetup Setup = Named ? *Named : TWorldSetup{Seed, Base()};
    // The other options apply in order over the chosen base, so the last value of a repeated
    // option wins.
    Setup.Parameters = ApplySaverOptions(Setup.Parameters, Others);
    return Setup;
}

std::string SaverUsage()
{
    std::string Text = "options (slider positions; out of range is clamped):\n";
    for (const TParameterSlider& Parameter : ParameterTable)
    {
        Text += "  -" + std::string(Parameter.SaverOption);
        if (std::string_view(Parameter.SaverOption) != Parameter.SaverLongOption)
            Text += ", --" + std::string(Parameter.SaverLongOption);
        Text += " N  (" + std::to_string(Parameter.Min) + " to " + std::to_string(Parameter.Max) +
                ")\n";
    }
    Text += "  -setup, --setup FILE|CODE  (a setup's seed and positions; the options above apply "
            "over it)\n";
    return Text;
}
