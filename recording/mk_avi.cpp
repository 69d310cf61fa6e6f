/*
 * Holds captured frames in a list that owns them and writes them out as one uncompressed AVI
 * through TAviFile. WriteAviFile first checks the whole list with CheckFrames. It then sizes the
 * format and pixel buffers once from the first frame, creates the stream, sets the format, writes
 * each frame's DIB bits as a key frame and closes the file. Every frame is checked to match the
 * first frame's width, height and bit count, so the same two buffers serve every frame.
 */
#include "recording/mk_avi.h"

#include "platform/Checked.h"
#include "platform/Quoted.h"

#include <cassert>
#include <exception>

TBitmap& TBitmapList::Items(int32_t Index)
{
    // The check uses the signed count, so a negative index raises here instead of wrapping into a
    // huge size_t.
    if (Index < 0 || Index >= Count())
        throw ERangeError("Frame index " + std::to_string(Index) + " out of bounds (" +
                          std::to_string(Count()) + " frames)");
    return *FItems[static_cast<size_t>(Index)];
}

const TBitmap& TBitmapList::Items(int32_t Index) const
{
    // The const overload reuses the checked one: the cast only removes const for the call, and the
    // result goes back out as const.
    return const_cast<TBitmapList*>(this)->Items(Index);
}

int32_t TBitmapList::Add(std::unique_ptr<TBitmap> Bitmap)
{
    assert(Bitmap && "the list holds bitmaps, not gaps");
    FItems.push_back(std::move(Bitmap));
    // The new bitmap is last, so its index is the count minus one: the first Add returns 0.
    return Count() - 1;
}

namespace
{
/// Everything that would make the file wrong is found before the file is touched: the stream
/// format, buffers and write size all come from the first frame.
void CheckFrames(const std::string& FileName, const TBitmapList& Frames, int32_t Rate,
                 int32_t Scale)
{
    const std::string Prefix = "Could not write " + Quoted(FileName) + ": ";
    if (Frames.Count() == 0)
        throw EAviError(Prefix + "there are no frames");
    if (Rate <= 0 || Scale <= 0)
        throw EAviError(Prefix + "the frame rate " + std::to_string(Rate) + "/" +
                        std::to_string(Scale) + " is not valid");
    const TBitmap& First = Frames.Items(0);
    for (int32_t Index = 1; Index < Frames.Count(); ++Index)
    {
        const TBitmap& Frame = Frames.Items(Index);
        if (Frame.GetWidth() != First.GetWidth() || Frame.GetHeight() != First.GetHeight() ||
            Frame.GetBitsPerPixel() != First.GetBitsPerPixel())
            throw EAviError(Prefix + "frame " + std::to_string(Index) +
                            " differs from the first in size or bit count");
    }
}
} // namespace

void WriteAviFile(const std::string& FileName, const TBitmapList& Frames, int32_t Rate,
                  int32_t Scale, const TAviLimits& Limits)
{
    CheckFrames(FileName, Frames, Rate, Scale);

    int32_t InfoSize;
    int32_t ImageSize;
    int32_t ColorCount;
    // InfoSize covers the header and colour table, and ImageSize the padded rows; both vectors are
    // sized once here and reused for every frame.
    QueryDibSizes(Frames.Items(0), InfoSize, ImageSize, ColorCount);
    std::vector<uint8_t> Info(static_cast<size_t>(InfoSize));
    std::vector<uint8_t> Pixels(static_cast<size_t>(ImageSize));
    ReadDibBits(Frames.Items(0), Info, Pixels);

    // The file is opened only after CheckFrames and the first read, so a list that fails a check
    // never reaches TAviFile.
    TAviFile File(FileName, Limits);
    File.CreateStream(VideoStreamInfo(Frames.Items(0).GetWidth(), Frames.Items(0).GetHeight(),
                                      static_cast<uint32_t>(ImageSize), static_cast<uint32_t>(Rate),
                                      static_cast<uint32_t>(Scale)));
    File.SetFormat(Info);
    for (int32_t Index = 0; Index < Frames.Count(); ++Index)
    {
        // Every frame has the first one's sizes (checked above), so the buffers always fit.
        [[maybe_unused]] const bool Read = ReadDibBits(Frames.Items(Index), Info, Pixels);
        assert(Read && "a frame's DIB does not fit the first frame's buffers");
        try
        {
            File.Write(Pixels, AviIfKeyFrame);
        }
        catch (const EAviError&)
        {
            // The writer's error is nested inside this one, so a caller can reach the cause with
            // std::rethrow_if_nested.
            std::throw_with_nested(EAviError("Could not add frame"));
        }
    }
    File.Close();
}
