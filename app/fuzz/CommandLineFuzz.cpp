// The command line's decision on any arguments: the input is the arguments after the program's
// name, each ended by a NUL byte (the last one need not be). Only the first argument counts,
// upper-cased letter for letter, and only a preview request ("/P", "-P" or "P" at its start, in
// either case) keeps the window closed.

#include "app/ProgramEntry.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
[[noreturn]] void Fail(const char* What, const std::string& Argument)
{
    std::fprintf(stderr, "CommandLineFuzz: %s for the first argument \"%s\"\n", What,
                 Argument.c_str());
    std::abort();
}

char Upper(char C)
{
    return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    std::vector<std::string> Arguments = {"marblecloud"};
    const std::string Input(reinterpret_cast<const char*>(Data), Size);
    for (size_t Start = 0; Start < Input.size();)
    {
        const size_t End = std::min(Input.find('\0', Start), Input.size());
        Arguments.push_back(Input.substr(Start, End - Start));
        Start = End + 1;
    }
    std::vector<const char*> Argv;
    for (const std::string& Argument : Arguments)
        Argv.push_back(Argument.c_str());
    Argv.push_back(nullptr);

    const std::string First = Arguments.size() > 1 ? Arguments[1] : "";
    const std::string Param = FirstParamOf(static_cast<int>(Arguments.size()), Argv.data());
    if (Param.size() != First.size())
        Fail("the upper-cased argument has another length", First);
    for (size_t I = 0; I < First.size(); ++I)
        if (Param[I] != Upper(First[I]))
            Fail("a character other than a lower-case letter changed", First);

    const bool Preview =
        (First.size() >= 2 && (First[0] == '/' || First[0] == '-') && Upper(First[1]) == 'P') ||
        (!First.empty() && Upper(First[0]) == 'P');
    if (OpensMainWindow(Param) == Preview)
        Fail(Preview ? "a preview request opened the window" : "the window stayed closed", First);
    return 0;
}
