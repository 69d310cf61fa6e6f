#pragma once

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

/// How one parameter is set: its key in the settings file, its slider's range and the scale that
/// turns a slider position into the value (value = position / Scale; 1 for the integer ones).
struct TParameterSlider
{
    const char* Key;
    int32_t Min;
    int32_t Max;
    int32_t Scale;
};

constexpr TParameterSlider BallCountSlider{"BallCount", 2, 2000, 1};
constexpr TParameterSlider SpeedRangeSlider{"SpeedRange", 0, 100, 10};
constexpr TParameterSlider SizeRangeSlider{"SizeRange", 1, 100, 1};
constexpr TParameterSlider GravitySlider{"Gravity", 0, 100, 1000};
constexpr TParameterSlider HeatSlider{"Heat", 0, 1000, 100};
constexpr TParameterSlider DampingSlider{"Damping", 0, 1000, 1000};
constexpr TParameterSlider GravConstSlider{"GravConst", 0, 100, 10000};

/// The section of the settings file that holds the slider positions.
constexpr const char* SettingsSection = "Settings";

/// The parameters a window sets first, through its sliders: 63 balls, speed spread 0.1, size
/// spread 8, no gravity, heat 0.001, damping 0.05, attraction 0.02. The attraction's slider holds
/// at most 0.01, so that is what a run without a settings file has (see LoadParameters).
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
