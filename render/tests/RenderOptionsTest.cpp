/*
 * Checks ParseRenderOptions and RenderHelp against command lines given as vectors of strings: the
 * defaults, both option spellings, counting length in frames at 18 frames a second, the "--"
 * separator, how help and version take precedence, and the wording of each usage error. Successful
 * parses are checked field by field on the returned TRenderOptions. Failing ones go through
 * UsageError, which turns the thrown EUsageError into its text so that a table of cases can be
 * compared against expected messages.
 */
#include "render/RenderOptions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using TArguments = std::vector<std::string>;

/// The usage error's message for these arguments; empty when they parse.
std::string UsageError(const TArguments& Arguments)
{
    // Only EUsageError is caught, so any other exception escapes into the test. A parse that
    // succeeds returns an empty string, which callers read as "no usage error".
    try
    {
        ParseRenderOptions(Arguments);
    }
    catch (const EUsageError& Error)
    {
        return Error.what();
    }
    return "";
}
} // namespace

TEST(RenderOptions, DefaultsToTenSecondsOfTheWindowsArenaWithAClockSeed)
{
    // With only an output name the length is 180 frames, ten seconds at 18 frames a second. Seed,
    // SettingsFile and Quality test false when they were not given.
    const TRenderOptions Options = ParseRenderOptions({"clip.avi"});
    EXPECT_FALSE(Options.Help);
    EXPECT_EQ(Options.Output, "clip.avi");
    EXPECT_EQ(Options.Format, TVideoFormat::Avi);
    EXPECT_EQ(Options.FrameCount, 180);
    EXPECT_EQ(Options.Width, 640);
    EXPECT_EQ(Options.Height, 480);
    EXPECT_FALSE(Options.Seed);
    EXPECT_FALSE(Options.SettingsFile);
    EXPECT_FALSE(Options.Quality);
    EXPECT_FALSE(Options.Quiet);
    EXPECT_FALSE(Options.Scaled) << "the box is the size unless asked";
}

TEST(RenderOptions, ReadsEveryOptionInEitherSpelling)
{
    // Both lists must parse to the same options. The first passes values as separate words; the
    // second uses "=" and puts the output first. The second also gives --view twice, box then
    // scaled, to show that the later one wins, and spells the size with a capital X. 2.5 seconds
    // at 18 frames a second is 45 frames, and the upper-case .MP4 extension still selects Mp4.
    for (const TArguments& Arguments :
         {TArguments{"--settings", "a.INI", "--seed", "18446744073709551615", "--seconds", "2.5",
                     "--size", "1920x1080", "--quality", "0", "--quiet", "--view", "scaled",
                     "out.MP4"},
          TArguments{"out.MP4", "--settings=a.INI", "--seed=18446744073709551615", "--seconds=2.5",
                     "--view=box", "--size=1920X1080", "--quality=0", "--quiet", "--view=scaled"}})
    {
        const TRenderOptions Options = ParseRenderOptions(Arguments);
        EXPECT_EQ(Options.SettingsFile, "a.INI");
        // The seed takes the whole unsigned 64-bit range: 18446744073709551615 is UINT64_MAX.
        EXPECT_EQ(Options.Seed, UINT64_MAX);
        EXPECT_EQ(Options.FrameCount, 45);
        EXPECT_EQ(Options.Width, 1920);
        EXPECT_EQ(Options.Height, 1080);
        EXPECT_EQ(Options.Quality, 0);
        EXPECT_TRUE(Options.Quiet);
        EXPECT_TRUE(Options.Scaled);
        EXPECT_EQ(Options.Output, "out.MP4");
        EXPECT_EQ(Options.Format, TVideoFormat::Mp4);
    }
}

TEST(RenderOptions, TakesASetupInPlaceOfSeedAndSettings)
{
    // --setup accepts either a file name or a share code in either spelling; when it is absent,
    // Setup tests false.
    EXPECT_EQ(ParseRenderOptions({"--setup", "party.marble", "a.avi"}).Setup, "party.marble");
    EXPECT_EQ(ParseRenderOptions({"--setup=marblecloud1-x", "a.avi"}).Setup, "marblecloud1-x");
    EXPECT_FALSE(ParseRenderOptions({"a.avi"}).Setup);
}

TEST(RenderOptions, CountsTheLengthInFrames)
{
    // --frames is taken as given. --seconds is multiplied by 18 and rounded: 1 gives 18, .5 gives
    // 9, 0.03 gives 0.54 and so 1, and 86400 gives 1555200, the frame limit.
    const struct
    {
        TArguments Arguments;
        int32_t Frames;
    } Cases[] = {
        {{"--frames", "1", "a.gif"}, 1},
        {{"--frames", "1555200", "a.gif"}, 1555200},
        {{"--seconds", "1", "a.gif"}, 18},
        {{"--seconds", ".5", "a.gif"}, 9},
        {{"--seconds", "0.03", "a.gif"}, 1}, // 0.54 frames, rounded
        {{"--seconds", "86400", "a.gif"}, 1555200},
        {{"--seconds", "3", "--seconds", "4", "a.gif"}, 72}, // the later one counts
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(ParseRenderOptions(Case.Arguments).FrameCount, Case.Frames)
            << testing::PrintToString(Case.Arguments);
}

TEST(RenderOptions, TakesAnythingAfterTwoDashesAsTheOutput)
{
    EXPECT_EQ(ParseRenderOptions({"--", "--odd.avi"}).Output, "--odd.avi");
    EXPECT_EQ(ParseRenderOptions({"--seed", "1", "--", "-.gif"}).Output, "-.gif");
}

TEST(RenderOptions, HelpWinsOverEverythingElse)
{
    EXPECT_TRUE(ParseRenderOptions({"--help"}).Help);
    // The unknown option and the unrecognised .mov name would each be usage errors, yet -h, the
    // short spelling, still yields help.
    EXPECT_TRUE(ParseRenderOptions({"--bogus", "x.mov", "-h"}).Help);
    // --version too, whichever of the two comes first.
    EXPECT_TRUE(ParseRenderOptions({"--frames", "x", "--version"}).Version);
    // Whichever of --help and --version comes first is the one set: here --version leads, so Help
    // stays false.
    EXPECT_FALSE(ParseRenderOptions({"--version", "--help"}).Help);
    EXPECT_FALSE(ParseRenderOptions({"--help", "--version"}).Version);
    // After "--", "--version" is taken as the output name instead of an option, so the parse fails
    // with a usage error.
    EXPECT_NE(UsageError({"--", "--version"}), "");
    // After "--" it is a file name.
    EXPECT_NE(UsageError({"--", "--help"}), "");
    EXPECT_NE(RenderHelp().find("Usage: marblecloud-render"), std::string::npos);
}

TEST(RenderOptions, NamesWhatIsWrongWithACommandLine)
{
    // The limits shown here are 1 to 1555200 frames (86400 seconds at 18 a second), seconds above
    // 0 and no shorter than one frame, sizes from 64x64 to 7680x4320, and quality from 0 to 100.
    // Only .mp4 and .webm need even sizes, and --setup excludes --seed and --settings.
    const struct
    {
        TArguments Arguments;
        const char* Message;
    } Cases[] = {
        {{}, "no OUTPUT: name the file to write, such as clip.mp4"},
        {{"--quiet"}, "no OUTPUT: name the file to write, such as clip.mp4"},
        {{"a.avi", "b.avi"}, "only one OUTPUT, please: \"a.avi\" and \"b.avi\""},
        {{""}, "OUTPUT is empty"},
        {{"--bogus", "a.avi"}, "unknown option \"--bogus\""},
        {{"-s", "a.avi"}, "unknown option \"-s\""},
        {{"--quiet=1", "a.avi"}, "--quiet takes no value"},
        {{"--view", "big", "a.avi"}, "--view is box or scaled, not \"big\""},
        {{"a.avi", "--view"}, "--view needs a value"},
        {{"a.avi", "--seed"}, "--seed needs a value"},
        {{"--setup=", "a.avi"}, "--setup needs a setup file or a share code"},
        {{"--setup", "a.marble", "--seed", "1", "a.avi"},
         "--setup gives the seed and the parameters: leave out --seed and --settings"},
        {{"--settings", "a.INI", "--setup", "a.marble", "a.avi"}, "--setup gives the seed"},
        {{"clip.mov"},
         "cannot tell the format of \"clip.mov\": end it in .avi, .mp4, .webm, .mkv "
         "or .gif, or give a numbered .png name such as frame-%05d.png"},
        {{"clip"}, "cannot tell the format of \"clip\""},
        {{"frame.png"}, "The frame file name \"frame.png\" has no frame number"},
        {{"f-%d-%d.png"}, "The frame file name \"f-%d-%d.png\" has more than one frame number"},
        {{"--seed", "-1", "a.avi"},
         "--seed needs a whole number from 0 to 18446744073709551615, not \"-1\""},
        {{"--seed", "18446744073709551616", "a.avi"}, "--seed needs a whole number"},
        {{"--seed=", "a.avi"}, "--seed needs a whole number"},
        {{"--frames", "0", "a.avi"}, "--frames must be from 1 to 1555200, not 0"},
        {{"--frames", "1555201", "a.avi"}, "--frames must be from 1 to 1555200, not 1555201"},
        {{"--frames", "99999999999999999999", "a.avi"}, "--frames must be from 1 to 1555200"},
        {{"--frames", "ten", "a.avi"}, "--frames needs a whole number, not \"ten\""},
        {{"--frames", "1.5", "a.avi"}, "--frames needs a whole number, not \"1.5\""},
        {{"--frames", "+5", "a.avi"}, "--frames needs a whole number, not \"+5\""},
        {{"--seconds", "abc", "a.avi"},
         "--seconds needs a number of seconds such as 10 or 2.5, not \"abc\""},
        {{"--seconds", "1e3", "a.avi"}, "--seconds needs a number of seconds"},
        {{"--seconds", "nan", "a.avi"}, "--seconds needs a number of seconds"},
        {{"--seconds", "1.2.3", "a.avi"}, "--seconds needs a number of seconds"},
        {{"--seconds", ".", "a.avi"}, "--seconds needs a number of seconds"},
        {{"--seconds", "0", "a.avi"}, "--seconds must be more than 0 and at most 86400, not 0"},
        {{"--seconds", "86400.1", "a.avi"}, "--seconds must be more than 0 and at most 86400"},
        {{"--seconds", "0.02", "a.avi"}, "--seconds 0.02 is shorter than one frame (1/18 s)"},
        {{"--seconds", "2", "--frames", "3", "a.avi"}, "give --seconds or --frames, not both"},
        {{"--size", "640", "a.avi"},
         "--size needs a width and a height such as 1920x1080, not \"640\""},
        {{"--size", "640x", "a.avi"}, "--size needs a width and a height"},
        {{"--size", "x480", "a.avi"}, "--size needs a width and a height"},
        {{"--size", "-640x480", "a.avi"}, "--size needs a width and a height"},
        {{"--size", "640x480x3", "a.avi"}, "--size needs a width and a height"},
        {{"--size", "1234567890x480", "a.avi"}, "--size needs a width and a height"},
        {{"--size", "63x480", "a.avi"}, "--size 63x480 is too small: the least is 64x64"},
        {{"--size", "640x63", "a.avi"}, "--size 640x63 is too small: the least is 64x64"},
        {{"--size", "7681x480", "a.avi"}, "--size 7681x480 is too large: the most is 7680x4320"},
        {{"--size", "640x4321", "a.avi"}, "--size 640x4321 is too large: the most is 7680x4320"},
        {{"--size", "641x480", "a.mp4"}, ".mp4 needs an even width and height, not 641x480"},
        {{"--size", "640x481", "a.webm"}, ".webm needs an even width and height, not 640x481"},
        {{"--quality", "101", "a.mp4"}, "--quality must be from 0 to 100, not 101"},
        {{"--quality", "high", "a.mp4"}, "--quality needs a whole number, not \"high\""},
        {{"--quality", "50", "a.avi"},
         "--quality is for .mp4 and .webm; .avi has no quality setting"},
        {{"--quality", "50", "a-%d.png"}, "--quality is for .mp4 and .webm; .png has no quality"},
        {{"--settings", "", "a.avi"}, "--settings needs a file name"},
    };
    for (const auto& Case : Cases)
    {
        const std::string Message = UsageError(Case.Arguments);
        // Each expected message is a prefix: only its first strlen characters are compared, so a
        // longer real message passes when it begins with them. A parse that succeeds gives an
        // empty Message, which fails against any non-empty expectation.
        EXPECT_EQ(Message.substr(0, std::strlen(Case.Message)), Case.Message)
            << testing::PrintToString(Case.Arguments) << " gave: " << Message;
    }
}

TEST(RenderOptions, AcceptsOddSizesWhereTheFormatCanStoreThem)
{
    // 641x481 is accepted as given for AVI, MKV, GIF and numbered PNG names, because only .mp4 and
    // .webm demand even dimensions.
    for (const char* Output : {"a.avi", "a.mkv", "a.gif", "a-%d.png"})
    {
        const TRenderOptions Options = ParseRenderOptions({"--size", "641x481", Output});
        EXPECT_EQ(Options.Width, 641) << Output;
        EXPECT_EQ(Options.Height, 481) << Output;
    }
}
