#pragma once

#include "recording/DIBitmap.h"
#include "recording/VFW.h"
#include "testing/Process.h" // FindTool, ReadWholeFile
#include "testing/TempFolder.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// One chunk of a RIFF file; RIFF and LIST chunks have a form type and children.
struct TRiffChunk
{
    uint32_t Id = 0;
    uint32_t Type = 0;
    uint64_t Offset = 0; // of the chunk's four-character code
    uint32_t Size = 0;   // of the payload, without the pad byte
    std::vector<TRiffChunk> Children;

    uint64_t DataOffset() const { return Offset + 8; }
};

/// The chunk tree of a whole file. Throws std::runtime_error when a chunk runs past its parent or
/// the file does not end where its last chunk does.
std::vector<TRiffChunk> ReadRiffFile(const std::string& Path);

std::vector<uint8_t> ReadFileBytes(const std::string& Path, uint64_t Offset, size_t Size);

/// The frames of an AVI file as our own reader finds them, in file order; fails the test (through
/// CheckAviFile) when the file is not a valid AVI.
std::vector<std::vector<uint8_t>> AviFrames(const std::string& Path);

/// One sample as both indexes of the file describe it.
struct TAviSample
{
    uint64_t DataOffset;
    uint32_t Size;
    bool KeyFrame;
};

/// What CheckAviFile found.
struct TAviLayout
{
    std::vector<uint8_t> MainHeader;   // avih payload
    std::vector<uint8_t> StreamHeader; // strh payload
    std::vector<uint8_t> Format;       // strf payload
    size_t Parts = 0;
    std::vector<TAviSample> Samples; // in stream order, over all parts
};

/// Reads an AVI file with one stream through its chunk tree and checks, with gtest failures, every
/// rule of the layout: chunk order, part sizes up to MaxRiffSize, the 'idx1' index of the first
/// part, the super index and the per-part indexes of a file of several parts, and the frame counts
/// of the headers. Use it inside ASSERT_NO_FATAL_FAILURE.
void CheckAviFile(const std::string& Path, TAviLayout& Layout, uint32_t MaxRiffSize = 1u << 30);

/// Checks the file as CheckAviFile does, and that its samples are exactly Frames, in order, each a
/// key frame. Use it inside ASSERT_NO_FATAL_FAILURE.
void ExpectFrames(const std::string& Path, const std::vector<std::vector<uint8_t>>& Frames,
                  uint32_t MaxRiffSize = 1u << 30);

/// The stream fields ffprobe reports for the first video stream, frames counted by decoding.
std::map<std::string, std::string> ProbeVideo(const std::string& FfprobePath,
                                              const std::string& Path);

/// Frame Index of the file decoded by ffmpeg as rgb24 rows, top row first.
std::vector<uint8_t> DecodeFrameRgb(const std::string& FfmpegPath, const std::string& Path,
                                    int32_t Index);

/// The pixels of an 8-bit bitmap seen through its colour table, as rgb24 rows, top row first.
std::vector<uint8_t> ExpectedRgb(const TBitmap& Bitmap);

/// The bitmap's pixels as a DIB holds them: rows bottom row first, each padded to 4 bytes.
std::vector<uint8_t> DibBits(const TBitmap& Bitmap);

/// A 256-entry colour table of distinct colours.
std::shared_ptr<const TColorTable> TestPalette();

/// An 8-bit frame whose pixels depend on Seed, so that frames can be told apart.
std::unique_ptr<TBitmap> MakeFrame(int32_t Width, int32_t Height, int32_t Seed,
                                   const std::shared_ptr<const TColorTable>& Colors);
