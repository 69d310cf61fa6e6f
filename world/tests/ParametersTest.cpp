/*
 * Checks LoadParameters, which reads a settings file of slider positions into world parameters by
 * clamping each position to its slider and scaling it. It also checks SliderValue, SliderPosition
 * and the ParameterTable entries that map each slider to one field.
 */
#include "world/Parameters.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

// The window's own reading of the settings file is compared with this one in the window's tests;
// here, what a front end without a window relies on.

TEST(LoadParameters, AMissingFileGivesTheDefaultsAsTheSlidersHoldThem)
{
    TTempFolder Folder;
    TWorldParameters Expected = DefaultParameters();
    // The default gravity constant (0.02) lies past the slider's end, so reading it back through
    // the slider clamps it to 0.01.
    Expected.GravConst = 0.01; // the slider's end: 0.02 lies beyond it
    EXPECT_EQ(LoadParameters(Folder.Path("none.INI")), Expected);
}

TEST(LoadParameters, ClampsEachPositionToItsSliderAndScalesIt)
{
    TTempFolder Folder;
    const std::string File = Folder.Path("marblecloud.INI");
    // Each key tests one rule: 99999 and 1000 clamp down to 2000 and 1; -4 rises to 0; position 10
    // of gravity scales to 0.01; Heat=0 keeps the default; "abc" is not a number.
    std::ofstream(File) << "[Settings]\r\nBallCount=99999\r\nSpeedRange=-4\r\nSizeRange=12\r\n"
                           "Gravity=10\r\nHeat=0\r\nDamping=1000\r\nGravConst=abc\r\n";
    const TWorldParameters Parameters = LoadParameters(File);
    EXPECT_EQ(Parameters.BallCount, 2000);
    EXPECT_EQ(Parameters.SpeedRange, 0);
    EXPECT_EQ(Parameters.SizeRange, 12);
    EXPECT_EQ(Parameters.Gravity, 0.01);
    EXPECT_EQ(Parameters.Heat, 0.001) << "position 0 is where the default already stands";
    EXPECT_EQ(Parameters.Damping, 1);
    EXPECT_EQ(Parameters.GravConst, 0.01) << "not a number: the default, as its slider holds it";
}

TEST(SliderPosition, IsTheInverseOfSliderValueOverEveryRange)
{
    for (const TParameterSlider& Slider : ParameterTable)
        for (int32_t Position = Slider.Min; Position <= Slider.Max; ++Position)
            ASSERT_EQ(SliderPosition(SliderValue(Position, Slider.Scale), Slider.Scale), Position)
                << Slider.Key;
}

TEST(ParameterTable, EachEntrySetsAndReadsItsOwnFieldOnly)
{
    TWorldParameters Parameters;
    for (size_t I = 0; I < ParameterCount; ++I)
    {
        const TParameterSlider& Parameter = ParameterTable[I];
        // Exactly one of the two field pointers is set, so every entry is either an integer slider
        // or a real one.
        EXPECT_NE(Parameter.IntegerField == nullptr, Parameter.RealField == nullptr)
            << Parameter.Key;
        // Integer fields get I+1.75, and 1.75 comes back as 1 in the first field, so storing
        // truncates. Real fields get I+1.5, and 2.5 is kept whole.
        Parameter.SetValue(Parameters, double(I + 1) + (Parameter.IntegerField ? 0.75 : 0.5));
    }
    EXPECT_EQ(Parameters, (TWorldParameters{1, 2.5, 3, 4.5, 5.5, 6.5, 7.5}));
    for (size_t I = 0; I < ParameterCount; ++I)
        EXPECT_EQ(ParameterTable[I].Value(Parameters),
                  double(I + 1) + (ParameterTable[I].IntegerField ? 0 : 0.5));
    EXPECT_EQ(DefaultParameters(), (TWorldParameters{63, 0.1, 8, 0, 0.001, 0.05, 0.02}));
}
