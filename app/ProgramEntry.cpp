#include "app/ProgramEntry.h"

std::string FirstParamOf(int Argc, const char* const* Argv)
{
    std::string Param = Argc > 1 && Argv[1] ? Argv[1] : "";
    for (char& C : Param)
        if (C >= 'a' && C <= 'z')
            C = static_cast<char>(C - 'a' + 'A');
    return Param;
}

bool OpensMainWindow(std::string_view FirstParam)
{
    const std::string_view Two = FirstParam.substr(0, 2);
    if (Two == "/C" || Two == "-C" || FirstParam.starts_with('C') || FirstParam.empty())
        return true;
    if (Two == "/P" || Two == "-P" || FirstParam.starts_with('P'))
        return false;
    return true;
}

std::optional<uint32_t> ParseWindowId(std::string_view Text)
{
    uint32_t Base = 10;
    if (Text.starts_with("0x") || Text.starts_with("0X"))
    {
        Base = 16;
        Text.remove_prefix(2);
    }
    if (Text.empty())
        return std::nullopt;
    uint64_t Value = 0;
    for (char C : Text)
    {
        uint32_t Digit;
        if (C >= '0' && C <= '9')
            Digit = static_cast<uint32_t>(C - '0');
        else if (Base == 16 && C >= 'a' && C <= 'f')
            Digit = static_cast<uint32_t>(C - 'a' + 10);
        else if (Base == 16 && C >= 'A' && C <= 'F')
            Digit = static_cast<uint32_t>(C - 'A' + 10);
        else
            return std::nullopt;
        Value = Value * Base + Digit;
        if (Value > UINT32_MAX)
            return std::nullopt;
    }
    if (Value == 0)
        return std::nullopt; // None, never a window
    return static_cast<uint32_t>(Value);
}

namespace
{
TStartRequest SaverOn(const char* Text, const char* Source)
{
    if (const std::optional<uint32_t> Id = ParseWindowId(Text))
        return {TStartKind::Saver, *Id, ""};
    return {TStartKind::BadWindow, 0,
            std::string(Source) + " is not a window id: \"" + Text + "\""};
}
} // namespace

TStartRequest DecideStart(int Argc, const char* const* Argv, const char* ScreenSaverWindow)
{
    const std::string_view First = Argc > 1 && Argv[1] ? Argv[1] : "";
    const bool GivenWindow = ScreenSaverWindow != nullptr && ScreenSaverWindow[0] != '\0';
    if (First == "--root" || First == "-root")
        return GivenWindow ? SaverOn(ScreenSaverWindow, "XSCREENSAVER_WINDOW")
                           : TStartRequest{TStartKind::Saver, 0, ""};
    if (First == "--window-id" || First == "-window-id")
    {
        if (Argc < 3 || Argv[2] == nullptr)
            return {TStartKind::BadWindow, 0, std::string(First) + " needs a window id"};
        return SaverOn(Argv[2], Argv[1]);
    }
    if (Argc < 2 && GivenWindow)
        return SaverOn(ScreenSaverWindow, "XSCREENSAVER_WINDOW");
    return {OpensMainWindow(FirstParamOf(Argc, Argv)) ? TStartKind::MainWindow : TStartKind::End, 0,
            ""};
}
