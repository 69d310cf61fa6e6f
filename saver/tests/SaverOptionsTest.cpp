#include "saver/SaverOptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using testing::HasSubstr;

TWorldParameters FromFile()
{
    return TWorldParameters{600, 2.5, 30, 0.01, 1.5, 0.2, 0.005};
}
} // namespace

TEST(ApplySaverOptions, SetsEachParameterFromItsSliderPositionOverTheFile)
{
    const struct
    {
        std::vector<std::string> Words;
        TWorldParameters Expected;
    } Cases[] = {
        {{}, FromFile()},
        {{"-count", "2000"}, {2000, 2.5, 30, 0.01, 1.5, 0.2, 0.005}},
        {{"--balls", "7"}, {7, 2.5, 30, 0.01, 1.5, 0.2, 0.005}},
        {{"--count=12", "-root"}, {12, 2.5, 30, 0.01, 1.5, 0.2, 0.005}},
        {{"-speed", "37", "--size-spread=4"}, {600, 3.7, 4, 0.01, 1.5, 0.2, 0.005}},
        {{"--gravity", "25", "-heat", "250"}, {600, 2.5, 30, 0.025, 2.5, 0.2, 0.005}},
        {{"-damping", "0", "--attraction", "100"}, {600, 2.5, 30, 0.01, 1.5, 0, 0.01}},
        // Clamped to the sliders' ranges, as the settings file's positions are.
        {{"-count", "1"}, {2, 2.5, 30, 0.01, 1.5, 0.2, 0.005}},
        {{"-count", "99999999999999999999"}, {2000, 2.5, 30, 0.01, 1.5, 0.2, 0.005}},
        {{"-size", "-5", "-heat", "5000"}, {600, 2.5, 1, 0.01, 10, 0.2, 0.005}},
        // A later option wins.
        {{"-count", "5", "--balls", "9"}, {9, 2.5, 30, 0.01, 1.5, 0.2, 0.005}},
    };
    for (const auto& Case : Cases)
    {
        const TWorldParameters Got = ApplySaverOptions(FromFile(), Case.Words);
        std::string Words;
        for (const std::string& Word : Case.Words)
            Words += Word + " ";
        EXPECT_EQ(Got, Case.Expected) << Words;
    }
}

TEST(ApplySaverOptions, RefusesWhatItDoesNotKnowAndSaysWhat)
{
    const struct
    {
        std::vector<std::string> Words;
        const char* Message;
    } Cases[] = {
        {{"-colour", "3"}, "unknown option \"-colour\""},
        {{"--bogus=1"}, "unknown option \"--bogus\""},
        {{"/p"}, "unknown argument \"/p\""},
        {{"-count"}, "-count needs a value"},
        {{"-count", "many"}, "-count needs a whole number, not \"many\""},
        {{"--heat=1.5"}, "--heat needs a whole number, not \"1.5\""},
        {{"-count", ""}, "-count needs a whole number"},
        {{"-count", "+3"}, "-count needs a whole number"},
    };
    for (const auto& Case : Cases)
    {
        try
        {
            ApplySaverOptions(FromFile(), Case.Words);
            ADD_FAILURE() << "accepted " << Case.Words[0];
        }
        catch (const ESaverUsageError& Error)
        {
            EXPECT_THAT(Error.what(), HasSubstr(Case.Message));
        }
    }
}
