// The slider positions kept in the settings file from one run to the next.

#include "ui/FrmMain.h"

#include "globals/FilePlaces.h"
#include "globals/Globals.h"
#include "platform/IniFile.h"

#include <QSlider>

std::vector<std::pair<const char*, QSlider*>> TFormBalls::SettingsSliders() const
{
    return {{BallCountSlider.Key, TrackBarBallCount}, {SpeedRangeSlider.Key, TrackBarSpeedRange},
            {SizeRangeSlider.Key, TrackBarSizeRange}, {GravitySlider.Key, TrackBarGravity},
            {HeatSlider.Key, TrackBarHeat},           {DampingSlider.Key, TrackBarDamping},
            {GravConstSlider.Key, TrackBarGravConst}};
}

void TFormBalls::LoadSettings()
{
    const TIniFile Ini(GetIniFileName());
    // A slider that moves runs its change event at once, before the next key is read.
    for (const auto& [Key, Slider] : SettingsSliders())
        Slider->setValue(Ini.ReadInteger(SettingsSection, Key, Slider->value()));
}

void TFormBalls::SaveSettings()
{
    CreateFoldersFor(GetIniFileName()); // an installed program's first save
    TIniFile Ini(GetIniFileName());
    for (const auto& [Key, Slider] : SettingsSliders())
        Ini.WriteInteger(SettingsSection, Key, Slider->value());
    Ini.UpdateFile();
}
