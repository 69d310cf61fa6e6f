/*
 * Turns the renderer's command line into checked TRenderOptions and supplies the --help and
 * --version texts. ParseRenderOptions reads the arguments twice: first only for --help or
 * --version, which end parsing at once, then for OUTPUT and the options. Values go to the Parse
 * helpers, and CheckOutput runs last because it needs the output name and the final size. Every
 * problem leaves through Fail as an EUsageError carrying the user's message, so no partly checked
 * options are ever returned.
 */
#include "render/RenderOptions.h"

#include "platform/Quoted.h"
#include "platform/Random.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace
{
// Marked noreturn so the code after each failing check may assume the check passed.
[[noreturn]] void Fail(const std::string& Message)
{
    throw EUsageError(Message);
}

/// A whole number written in decimal digits only, within Min..Max.
int32_t ParseWhole(std::string_view Option, std::string_view Text, int32_t Min, int32_t Max)
{
    // The digit test rejects signs, spaces and empty text before from_chars runs. Reading into 64
    // bits lets a value like 5000000000 reach the range message instead of wrapping, and text too
    // long even for 64 bits also gets that message. Example: --frames 0 passes the digit test,
    // reads 0, and fails because 0 < Min.
    int64_t Value = 0;
    const bool Digits =
        !Text.empty() && Text.find_first_not_of("0123456789") == std::string_view::npos;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (!Digits || (Error != std::errc() && Error != std::errc::result_out_of_range))
        Fail(std::string(Option) + " needs a whole number, not " + Quoted(Text));
    if (Error == std::errc::result_out_of_range || Value < Min || Value > Max)
        Fail(std::string(Option) + " must be from " + std::to_string(Min) + " to " +
             std::to_string(Max) + ", not " + std::string(Text));
    return static_cast<int32_t>(Value);
}

/// A length in seconds, "10" or "2.5", turned into whole frames.
int32_t ParseSeconds(std::string_view Text)
{
    // Only digits and at most one dot are allowed, and not a lone dot, so signs, exponents and
    // words never reach from_chars; the End check then requires the whole text to be read.
    const bool Plain = !Text.empty() &&
                       Text.find_first_not_of("0123456789.") == std::string_view::npos &&
                       Text.find('.') == Text.rfind('.') && Text != ".";
    double Seconds = 0;
    const auto [End, Error] =
        std::from_chars(Text.data(), Text.data() + Text.size(), Seconds, std::chars_format::fixed);
    if (!Plain || Error != std::errc() || End != Text.data() + Text.size())
        Fail("--seconds needs a number of seconds such as 10 or 2.5, not " + Quoted(Text));
    // Written as !(Seconds > 0) so that zero fails here; the limit is in seconds, before the
    // conversion to frames.
    if (!(Seconds > 0) || Seconds > MaxSeconds)
        Fail("--seconds must be more than 0 and at most " + std::to_string(MaxSeconds) + ", not " +
             std::string(Text));
    // Rounds to the nearest frame. At the 18 frames a second the help names, 2.5 gives 45 frames
    // and 0.03 gives 0.54, which rounds to 1, while 0.02 gives 0.36, which rounds to 0 and fails
    // below.
    const double Frames = std::nearbyint(Seconds * FramesPerSecond);
    if (Frames < 1)
        Fail("--seconds " + std::string(Text) + " is shorter than one frame (1/" +
             std::to_string(FramesPerSecond) + " s)");
    return static_cast<int32_t>(Frames);
}

void ParseSize(std::string_view Text, int32_t& Width, int32_t& Height)
{
    // Splits at the first x or X, so "1920x1080x2" leaves "1080x2" as the height, which fails the
    // number test.
    const size_t Times = Text.find_first_of("xX");
    if (Times == std::string_view::npos)
        Fail("--size needs a width and a height such as 1920x1080, not " + Quoted(Text));
    const std::string_view WidthText = Text.substr(0, Times);
    const std::string_view HeightText = Text.substr(Times + 1);
    const auto IsNumber = [](std::string_view Part) {
        // At most 9 digits keeps std::stoi below 1000000000, inside int32_t, so it cannot throw;
        // the real bounds are checked afterwards.
        return !Part.empty() && Part.size() <= 9 &&
               Part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!IsNumber(WidthText) || !IsNumber(HeightText))
        Fail("--size needs a width and a height such as 1920x1080, not " + Quoted(Text));
    Width = std::stoi(std::string(WidthText));
    Height = std::stoi(std::string(HeightText));
    // Too small is tested before too large, so 10x9999 reports the minimum.
    if (Width < MinWidth || Height < MinHeight)
        Fail("--size " + std::string(Text) + " is too small: the least is " +
             std::to_string(MinWidth) + "x" + std::to_string(MinHeight));
    if (Width > MaxWidth || Height > MaxHeight)
        Fail("--size " + std::string(Text) + " is too large: the most is " +
             std::to_string(MaxWidth) + "x" + std::to_string(MaxHeight));
}

// Sets Format from the output name and rejects what that format cannot take, using the final
// Width, Height and Quality.
void CheckOutput(TRenderOptions& Options)
{
    const std::optional<TVideoFormat> Format = VideoFormatForName(Options.Output);
    if (!Format)
        Fail("cannot tell the format of " + Quoted(Options.Output) +
             ": end it in .avi, .mp4, .webm, .mkv or .gif, or give a numbered .png name such as "
             "frame-%05d.png");
    Options.Format = *Format;
    if (*Format == TVideoFormat::PngSequence)
    {
        try
        {
            // Built only to validate the numbered name; its EVideoError becomes a usage error, so
            // it is reported as a wrong command line.
            TFramePattern Pattern(Options.Output);
        }
        catch (const EVideoError& Error)
        {
            Fail(Error.what());
        }
    }
    const char* Extension = VideoFormatExtension(*Format);
    // Only an explicit --quality is checked, so leaving it out suits every format.
    if (Options.Quality && !VideoFormatHasQuality(*Format))
        Fail(std::string("--quality is for .mp4 and .webm; ") + Extension +
             " has no quality setting");
    if (VideoFormatNeedsEvenSize(*Format) && (Options.Width % 2 != 0 || Options.Height % 2 != 0))
        Fail(std::string(Extension) + " needs an even width and height, not " +
             std::to_string(Options.Width) + "x" + std::to_string(Options.Height));
}
} // namespace

TRenderOptions ParseRenderOptions(const std::vector<std::string>& Arguments)
{
    TRenderOptions Options;
    // The first --help or --version before a "--" wins and returns at once, so an otherwise wrong
    // command line still gets its text; after "--" they are plain names.
    for (const std::string& Argument : Arguments)
    {
        if (Argument == "--")
            break;
        if (Argument == "--help" || Argument == "-h")
        {
            Options.Help = true;
            return Options;
        }
        if (Argument == "--version")
        {
            Options.Version = true;
            return Options;
        }
    }

    bool HasSeconds = false;
    bool HasFrames = false;
    std::optional<std::string> Output;
    bool OptionsEnded = false;
    for (size_t Index = 0; Index < Arguments.size(); ++Index)
    {
        const std::string& Argument = Arguments[Index];
        // An empty argument, a bare "-", or anything after "--" counts as OUTPUT; a second one
        // fails and names both.
        if (OptionsEnded || Argument.empty() || Argument[0] != '-' || Argument == "-")
        {
            if (Output)
                Fail("only one OUTPUT, please: " + Quoted(*Output) + " and " + Quoted(Argument));
            // The duplicate check comes first, so an empty second OUTPUT reports the duplicate.
            if (Argument.empty())
                Fail("OUTPUT is empty");
            Output = Argument;
            continue;
        }
        if (Argument == "--")
        {
            OptionsEnded = true;
            continue;
        }
        if (Argument == "--quiet")
        {
            Options.Quiet = true;
            continue;
        }

        // The options that take a value: "--name value" or "--name=value".
        const size_t Equals = Argument.find('=');
        // Name is the whole argument when there is no '='.
        const std::string Name = Argument.substr(0, Equals);
        std::string Value;
        // Only "--quiet=..." reaches this point, because an exact "--quiet" was taken above.
        if (Name == "--quiet")
            Fail("--quiet takes no value");
        const bool Known = Name == "--settings" || Name == "--seed" || Name == "--setup" ||
                           Name == "--seconds" || Name == "--frames" || Name == "--size" ||
                           Name == "--quality" || Name == "--view";
        if (!Known)
            Fail("unknown option " + Quoted(Name));
        // The next argument is taken as the value even when it starts with '-', so "--seed
        // --quiet" reads "--quiet" as the seed. "--size=" gives an empty value, which the option's
        // own parser rejects.
        if (Equals != std::string::npos)
            Value = Argument.substr(Equals + 1);
        else if (Index + 1 < Arguments.size())
            Value = Arguments[++Index];
        else
            Fail(Name + " needs a value");

        if (Name == "--settings")
        {
            if (Value.empty())
                Fail("--settings needs a file name");
            Options.SettingsFile = Value;
        }
        else if (Name == "--setup")
        {
            if (Value.empty())
                Fail("--setup needs a setup file or a share code");
            Options.Setup = Value;
        }
        else if (Name == "--seed")
        {
            Options.Seed = ParseSeed(Value);
            // An empty result from ParseSeed is taken as unreadable text.
            if (!Options.Seed)
                Fail("--seed needs a whole number from 0 to 18446744073709551615, not " +
                     Quoted(Value));
        }
        else if (Name == "--seconds")
        {
            // A later --seconds or --frames overwrites FrameCount; the flags only record which
            // kinds appeared, for the both-given check after the loop.
            Options.FrameCount = ParseSeconds(Value);
            HasSeconds = true;
        }
        else if (Name == "--frames")
        {
            Options.FrameCount = ParseWhole("--frames", Value, 1, MaxFrames);
            HasFrames = true;
        }
        else if (Name == "--size")
            ParseSize(Value, Options.Width, Options.Height);
        else if (Name == "--view")
        {
            if (Value != "box" && Value != "scaled")
                Fail("--view is box or scaled, not " + Quoted(Value));
            Options.Scaled = Value == "scaled";
        }
        else
            Options.Quality = ParseWhole("--quality", Value, 0, 100);
    }
    // These cross-option checks come after the loop, so the order of the options does not matter,
    // and they run before the missing-OUTPUT check.
    if (Options.Setup && (Options.Seed || Options.SettingsFile))
        Fail("--setup gives the seed and the parameters: leave out --seed and --settings");
    if (HasSeconds && HasFrames)
        Fail("give --seconds or --frames, not both");
    if (!Output)
        Fail("no OUTPUT: name the file to write, such as clip.mp4");
    // Stored before CheckOutput, which reads it together with the final size.
    Options.Output = *Output;
    CheckOutput(Options);
    return Options;
}

std::string RenderHelp()
{
    return R"(Usage: marblecloud-render [OPTION]... OUTPUT

Renders the marblecloud animation without a window, as fast as the machine allows, into OUTPUT.
The extension of OUTPUT picks the format:
  .avi    uncompressed 8-bit video, the window's own recording format
  .mp4    H.264, plays almost everywhere
  .webm   VP9, for web pages
  .mkv    FFV1, lossless full colour
  .gif    the window's 256 colours, looping for ever
  NAME-%05d.png  one PNG per frame, numbered from 1 (%d or %0Nd, N from 1 to 9; %% for %)

Options:
  --settings FILE  the slider positions of a settings file of the window (default: the window's
                   marblecloud.INI where the window keeps it, beside a portable copy or in
                   ~/.config/marblecloud/, if there is one; else the window's defaults)
  --seed N         the random seed, 0 to 18446744073709551615 (default: from the clock; the
                   summary line says which, so a render can be made again)
  --setup FILE|CODE
                   the seed and the parameters of a setup the window saved (a .marble file) or
                   copied (a share code beginning with marblecloud1-), in place of --seed and
                   --settings: the window shows these frames after opening it
  --seconds S      the length in seconds, at 18 frames a second (default: 10)
  --frames N       the length in frames, 1 to 1555200, in place of --seconds
  --size WxH       the arena's size, from 64x64 to 7680x4320 (default: 640x480); .mp4 and .webm
                   need an even width and height
  --view V         box: the box the balls move in is the size, and a larger size shows more
                   room with balls of the same pixel size (default); scaled: the window's scene
                   at any size, a box 480 high of the size's aspect, drawn enlarged
  --quality Q      for .mp4 and .webm: 0 (smallest file) to 100 (best picture) (default: 65)
  --quiet          print nothing but errors
  -h, --help       show this text
  --version        show the version

With the same settings, seed, length and size, .avi and .png output is the same to the byte,
and a 640x480 .avi holds exactly the frames the window would record.
Ctrl+C stops the render and still closes a playable file with the frames made so far.
Exit status: 0 when the file is written, 1 when it could not be, 2 for a wrong command line.
)";
}

std::string RenderVersion()
{
    // MARBLE_VERSION is joined to the neighbouring literals at compile time, so it must expand to
    // a string literal.
    return "marblecloud-render " MARBLE_VERSION "\n";
}
