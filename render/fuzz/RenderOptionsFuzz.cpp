// Feeds the renderer's option parser arbitrary command lines: the input is split into arguments at
// NUL bytes. Every outcome must be options that hold what the parser promises, or a usage error.

#include "render/RenderOptions.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    std::vector<std::string> Arguments(1);
    for (size_t Index = 0; Index < Size; ++Index)
    {
        if (Data[Index] == 0)
            Arguments.emplace_back();
        else
            Arguments.back() += static_cast<char>(Data[Index]);
    }
    try
    {
        const TRenderOptions Options = ParseRenderOptions(Arguments);
        // The first of --help and --version wins: never both, and nothing else is read.
        assert(!(Options.Help && Options.Version) && "one text only");
        if (Options.Help || Options.Version)
            return 0;
        assert(!Options.Output.empty() && "a render has an output");
        assert(Options.FrameCount >= 1 && Options.FrameCount <= MaxFrames);
        assert(Options.Width >= MinWidth && Options.Width <= MaxWidth);
        assert(Options.Height >= MinHeight && Options.Height <= MaxHeight);
        assert(!Options.Quality || (*Options.Quality >= 0 && *Options.Quality <= 100));
        assert(!Options.Quality || VideoFormatHasQuality(Options.Format));
        if (Options.Format == TVideoFormat::PngSequence)
        {
            // The pattern was checked: numbering a frame must work.
            const std::string Name = TFramePattern(Options.Output).FileName(MaxFrames);
            assert(!Name.empty());
        }
    }
    catch (const EUsageError&)
    {
    }
    return 0;
}
