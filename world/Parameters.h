#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

/// The seven parameters of the animation, as the sliders set them.
struct TWorldParameters
{
    int32_t BallCount = 0;
    double SpeedRange = 0;
    int32_t SizeRange = 0;
    double Gravity = 0;
    double Heat = 0;
    double Damping = 0;
    double GravConst = 0;

    friend bool operator==(const TWorldParameters&, const TWorldParameters&) = default;
};

/// One of the seven parameters: everything that reads or writes one takes it from here. A value
/// is set through a slider position: value = position / Scale (1 for the integer ones).
struct TParameterSlider
{
    /// Its key in the settings file and in setup files.
    const char* Key;
    int32_t Min;
    int32_t Max;
    int32_t Scale;
    /// The value a window sets first (DefaultParameters), which the slider may not hold.
    double Default;
    /// The window's slider: the caption above it and the distance between its ticks.
    const char* Caption;
    int32_t TickInterval;
    /// The saver's options, each taken after "-" or "--": XScreenSaver's style, and a long form.
    const char* SaverOption;
    const char* SaverLongOption;
    /// Its field: exactly one of the two is set.
    int32_t TWorldParameters::*IntegerField;
    double TWorldParameters::*RealField;

    /// Its value in Parameters.
    constexpr double Value(const TWorldParameters& Parameters) const
    {
        return IntegerField ? Parameters.*IntegerField : Parameters.*RealField;
    }
    /// Sets its field in Parameters to Value (truncated for an integer field).
    constexpr void SetValue(TWorldParameters& Parameters, double NewValue) const
    {
        if (IntegerField)
            Parameters.*IntegerField = static_cast<int32_t>(NewValue);
        else
            Parameters.*RealField = NewValue;
    }
};

constexpr size_t ParameterCount = 7;

/// The seven parameters in the window's order, which is also the order of setup files, share
/// codes and the saver's options.
inline constexpr TParameterSlider ParameterTable[ParameterCount] = {
    {"BallCount", 2, 2000, 1, 63, "Ball count", 20, "count", "balls", &TWorldParameters::BallCount,
     nullptr},
    {"SpeedRange", 0, 100, 10, 0.1, "Initial speed variation", 10, "speed", "speed-spread", nullptr,
     &TWorldParameters::SpeedRange},
    {"SizeRange", 1, 100, 1, 8, "Size variation", 10, "size", "size-spread",
     &TWorldParameters::SizeRange, nullptr},
    {"Gravity", 0, 100, 1000, 0, "Gravity", 10, "gravity", "gravity", nullptr,
     &TWorldParameters::Gravity},
    {"Heat", 0, 1000, 100, 0.001, "Heat", 10, "heat", "heat", nullptr, &TWorldParameters::Heat},
    {"Damping", 0, 1000, 1000, 0.05, "Damping", 10, "damping", "damping", nullptr,
     &TWorldParameters::Damping},
    {"GravConst", 0, 100, 10000, 0.02, "Gravity constant", 10, "attraction", "attraction", nullptr,
     &TWorldParameters::GravConst},
};

inline constexpr const TParameterSlider& BallCountSlider = ParameterTable[0];
inline constexpr const TParameterSlider& SpeedRangeSlider = ParameterTable[1];
inline constexpr const TParameterSlider& SizeRangeSlider = ParameterTable[2];
inline constexpr const TParameterSlider& GravitySlider = ParameterTable[3];
inline constexpr const TParameterSlider& HeatSlider = ParameterTable[4];
inline constexpr const TParameterSlider& DampingSlider = ParameterTable[5];
inline constexpr const TParameterSlider& GravConstSlider = ParameterTable[6];

/// The section of the settings file that holds the slider positions.
constexpr const char* SettingsSection = "Settings";

/// The parameters a window sets first, through its sliders: each one's Default. The attraction's
/// slider holds at most 0.01, so that is what a run without a settings file has (see
/// LoadParameters).
TWorldParameters DefaultParameters();

/// The value a slider position stands for. Computed in extended precision, so that the position
/// of the value is the position again.
double SliderValue(int32_t Position, int32_t Scale);

/// The slider position of a value, rounded half to even; a value no position can hold raises
/// ERangeError.
int32_t SliderPosition(double Value, int32_t Scale);

/// The parameters a window has after it set the defaults through its sliders and then read
/// IniFileName: each position in the file is clamped to its slider's range and scaled; a missing or
/// unreadable file, section or key leaves the slider where the default put it. Never raises.
TWorldParameters LoadParameters(const std::string& IniFileName);

/// The parameters a window has after it set the defaults through its sliders and then moved each
/// slider to Position(Slider, Default) (Default: where the default put it): clamped and scaled as
/// LoadParameters does with the positions of a settings file.
TWorldParameters ParametersFromPositions(
    const std::function<int32_t(const TParameterSlider& Slider, int32_t Default)>& Position);

/// The slider position that holds Value, clamped to the slider's range.
int32_t ClampedPosition(double Value, const TParameterSlider& Slider);
