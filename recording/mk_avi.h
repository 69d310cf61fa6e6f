#pragma once

// Kept on purpose with no caller in the program: the window streams its recordings through
// TStreamRecorder (recording/StreamRecorder.h) since it stopped holding every frame until Stop.
// The frame list and WriteAviFile stay as the simplest whole-file user of TAviFile: the AVI
// benchmark (bench/BenchAvi.cpp) weighs the writer against plain buffered writes through it, and
// recording/tests/mk_aviTest.cpp checks the written files with ffprobe and ffmpeg through it.

#include "recording/DIBitmap.h"
#include "recording/VFW.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// The captured frames, in capture order. The list owns its bitmaps.
class TBitmapList
{
public:
    /// The bitmap at Index, counted from 0; an index outside 0 .. Count() - 1 raises ERangeError.
    TBitmap& Items(int32_t Index);
    const TBitmap& Items(int32_t Index) const;
    /// Takes ownership of Bitmap (not null) and returns its index.
    int32_t Add(std::unique_ptr<TBitmap> Bitmap);
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    /// Removes and frees every bitmap.
    void Clear() { FItems.clear(); }

private:
    std::vector<std::unique_ptr<TBitmap>> FItems;
};

/// Writes Frames as an uncompressed AVI video of Rate / Scale frames per second, every frame a
/// key frame, replacing FileName only once the whole file is written. The stream takes its format
/// (size, bit count, colour table) from the first frame. Raises EAviError, leaving any earlier file
/// as it was: before anything is written when the list is empty, the rate or scale is not
/// positive, or a frame differs from the first in size or bit count; with "Could not add frame"
/// when a frame cannot be written (the cause nested in it); and with a message naming the file and
/// the cause when the file cannot be created, set up or completed. Limits is for tests.
void WriteAviFile(const std::string& FileName, const TBitmapList& Frames, int32_t Rate,
                  int32_t Scale, const TAviLimits& Limits = {});
