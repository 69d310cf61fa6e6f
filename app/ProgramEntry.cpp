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
