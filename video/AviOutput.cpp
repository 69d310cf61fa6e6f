#include "recording/FrameCapture.h"
#include "recording/VFW.h"
#include "video/VideoOutput.h"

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
        const TBitmapDescription Frame = FrameDescription(Settings.Width, Settings.Height);
        int32_t InfoSize;
        int32_t ImageSize;
        int32_t ColorCount;
        QueryDibSizes(Frame, InfoSize, ImageSize, ColorCount);
        FPixels.resize(static_cast<size_t>(ImageSize));
        Translated([&] {
            FFile.CreateStream(VideoStreamInfo(Settings.Width, Settings.Height,
                                               static_cast<uint32_t>(ImageSize),
                                               static_cast<uint32_t>(Settings.FramesPerSecond), 1));
            FFile.SetFormat(DibInfoBlock(Frame, *FrameColorTable()));
        });
        FHeld.Hold(FFile.TempName());
    }

    void AddFrame(const uint32_t* Pixels, int32_t StrideInPixels) override
    {
        ReduceFrameToDib(Pixels, FSettings.Width, FSettings.Height, StrideInPixels, FPixels.data());
        Translated([&] { FFile.Write(FPixels, AviIfKeyFrame); });
    }

    void Close() override
    {
        try
        {
            Translated([&] { FFile.Close(); });
        }
        catch (...)
        {
            FHeld.Hold(FFile.TempName()); // a failed close may have written it anew elsewhere
            throw;
        }
        FHeld.Hold({});
    }

private:
    TVideoSettings FSettings;
    TAviFile FFile;
    THeldTemporary FHeld;         // FFile's temporary name, until it takes the target's
    std::vector<uint8_t> FPixels; // one frame, reduced; reused for every frame
};
} // namespace

std::unique_ptr<TVideoFile::TOutput> CreateAviOutput(const std::string& FileName,
                                                     const TVideoSettings& Settings)
{
    return std::make_unique<TAviOutput>(FileName, Settings);
}
