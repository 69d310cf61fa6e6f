#include "recording/FrameCapture.h"
#include "recording/VFW.h"
#include "video/VideoOutput.h"

#include <cassert>
#include <vector>

namespace
{
/// Runs Action, reporting the writer's errors as this library's.
template <typename TAction> auto Translated(TAction&& Action) -> decltype(Action())
{
    try
    {
        return Action();
    }
    catch (const EAviError& Error)
    {
        throw EVideoError(Error.what());
    }
}

/// Streams frames through the program's own AVI writer, each reduced to 8 bits exactly as the
/// window's recording reduces its frames, with the stream set up as the window's recordings are.
class TAviOutput : public TVideoFile::TOutput
{
public:
    TAviOutput(const std::string& FileName, const TVideoSettings& Settings)
        : FSettings(Settings), FFile(Translated([&] { return TAviFile(FileName); }))
    {
        const TBitmap Blank(Settings.Width, Settings.Height, 8, FrameColorTable());
        int32_t InfoSize;
        int32_t ImageSize;
        int32_t ColorCount;
        QueryDibSizes(Blank, InfoSize, ImageSize, ColorCount);
        FInfo.resize(static_cast<size_t>(InfoSize));
        FPixels.resize(static_cast<size_t>(ImageSize));
        ReadDibBits(Blank, FInfo, FPixels);

        TAviStreamInfo Stream;
        Stream.fccType = StreamTypeVideo;
        Stream.dwScale = 1;
        Stream.dwRate = static_cast<uint32_t>(Settings.FramesPerSecond);
        Stream.dwSuggestedBufferSize = static_cast<uint32_t>(ImageSize);
        Stream.rcFrame = {0, 0, Settings.Width, Settings.Height};
        Translated([&] {
            FFile.CreateStream(Stream);
            FFile.SetFormat(FInfo);
        });
    }

    void AddFrame(const uint32_t* Pixels, int32_t StrideInPixels) override
    {
        const auto Frame = ReduceFrame(Pixels, FSettings.Width, FSettings.Height, StrideInPixels);
        [[maybe_unused]] const bool Read = ReadDibBits(*Frame, FInfo, FPixels);
        assert(Read && "every frame has the size the buffers were made for");
        Translated([&] { FFile.Write(FPixels, AviIfKeyFrame); });
    }

    void Close() override
    {
        Translated([&] { FFile.Close(); });
    }

private:
    TVideoSettings FSettings;
    TAviFile FFile;
    std::vector<uint8_t> FInfo;
    std::vector<uint8_t> FPixels;
};
} // namespace

std::unique_ptr<TVideoFile::TOutput> CreateAviOutput(const std::string& FileName,
                                                     const TVideoSettings& Settings)
{
    return std::make_unique<TAviOutput>(FileName, Settings);
}
