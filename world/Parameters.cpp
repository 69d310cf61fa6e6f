#include "world/Parameters.h"

#include "platform/Checked.h"
#include "platform/IniFile.h"

#include <algorithm>
#include <cmath>

TWorldParameters DefaultParameters()
{
    TWorldParameters Parameters;
    for (const TParameterSlider& Parameter : ParameterTable)
        Parameter.SetValue(Parameters, Parameter.Default);
    return Parameters;
}

double SliderValue(int32_t Position, int32_t Scale)
{
    return static_cast<double>(static_cast<long double>(Position) / Scale);
}

int32_t SliderPosition(double Value, int32_t Scale)
{
    return RoundToInt(
        static_cast<double>(std::nearbyintl(static_cast<long double>(Value) * Scale)));
}

namespace
{
/// A parameter as the window ends up with it. A new slider stands at its minimum and the field at
/// 0; the window sets the default through the field's setter, which moves the slider; the slider
/// clamps the position and, when it moved, stores its position's value (so a default the slider
/// cannot hold becomes the nearest one it can); then the file's position moves it once more.
double ReadParameter(
    const std::function<int32_t(const TParameterSlider& Slider, int32_t Default)>& ReadPosition,
    const TParameterSlider& Slider, double Default)
{
    double Value = 0;
    int32_t Position = Slider.Min;
    const auto MoveSlider = [&](int32_t Wanted) {
        const int32_t Clamped = std::clamp(Wanted, Slider.Min, Slider.Max);
        if (Clamped == Position)
            return;
        Position = Clamped;
        Value = SliderValue(Position, Slider.Scale);
    };
    if (Default != Value)
    {
        Value = Default;
        MoveSlider(SliderPosition(Default, Slider.Scale));
    }
    MoveSlider(ReadPosition(Slider, Position));
    return Value;
}
} // namespace

TWorldParameters ParametersFromPositions(
    const std::function<int32_t(const TParameterSlider& Slider, int32_t Default)>& Position)
{
    TWorldParameters Parameters;
    // The window's order, though no parameter's slider depends on another's.
    for (const TParameterSlider& Parameter : ParameterTable)
        Parameter.SetValue(Parameters, ReadParameter(Position, Parameter, Parameter.Default));
    return Parameters;
}

TWorldParameters LoadParameters(const std::string& IniFileName)
{
    const TIniFile Ini(IniFileName);
    return ParametersFromPositions([&Ini](const TParameterSlider& Slider, int32_t Default) {
        return Ini.ReadInteger(SettingsSection, Slider.Key, Default);
    });
}

int32_t ClampedPosition(double Value, const TParameterSlider& Slider)
{
    const long double Scaled = std::nearbyintl(static_cast<long double>(Value) * Slider.Scale);
    if (!(Scaled >= Slider.Min)) // NaN too
        return Slider.Min;
    if (Scaled > Slider.Max)
        return Slider.Max;
    return static_cast<int32_t>(Scaled);
}
