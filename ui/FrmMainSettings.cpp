// The slider positions kept in the settings file from one run to the next.

#include "ui/FrmMain.h"

#include "globals/FilePlaces.h"
#include "globals/Globals.h"
#include "platform/IniFile.h"

#include <QSlider>

std::array<TFormBalls::TParameterControl, ParameterCount> TFormBalls::ParameterControls()
{
    const auto Integer = [this](void (TFormBalls::*Setter)(int32_t)) {
        return [this, Setter](double Value) { (this->*Setter)(static_cast<int32_t>(Value)); };
    };
    const auto Real = [this](void (TFormBalls::*Setter)(double)) {
        return [this, Setter](double Value) { (this->*Setter)(Value); };
    };
    return {{{TrackBarBallCount, Integer(&TFormBalls::SetBallCount)},
             {TrackBarSpeedRange, Real(&TFormBalls::SetSpeedRange)},
             {TrackBarSizeRange, Integer(&TFormBalls::SetSizeRange)},
             {TrackBarGravity, Real(&TFormBalls::SetGravity)},
             {TrackBarHeat, Real(&TFormBalls::SetHeat)},
             {TrackBarDamping, Real(&TFormBalls::SetDamping)},
             {TrackBarGravConst, Real(&TFormBalls::SetGravConst)}}};
}

void TFormBalls::LoadSettings()
{
    const TIniFile Ini(GetIniFileName());
    // A slider that moves runs its change event at once, before the next key is read.
    const auto Controls = ParameterControls();
    for (size_t I = 0; I < ParameterCount; ++I)
        Controls[I].Slider->setValue(
            Ini.ReadInteger(SettingsSection, ParameterTable[I].Key, Controls[I].Slider->value()));
}

void TFormBalls::SaveSettings()
{
    CreateFoldersFor(GetIniFileName()); // an installed program's first save
    TIniFile Ini(GetIniFileName());
    const auto Controls = ParameterControls();
    for (size_t I = 0; I < ParameterCount; ++I)
        Ini.WriteInteger(SettingsSection, ParameterTable[I].Key, Controls[I].Slider->value());
    Ini.UpdateFile();
}
