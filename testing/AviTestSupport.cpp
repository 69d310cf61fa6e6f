/*
 * Reads a RIFF file into a tree of chunk headers and checks that it forms an AVI file. Such a file
 * is either one 'RIFF AVI ' part, or that part followed by 'RIFF AVIX' parts with OpenDML indexes.
 * CheckAviFile walks the tree, collects each part's '00db' frame chunks from its 'movi' list, and
 * cross-checks them against idx1 and, for several parts, against the super index, every ix00 and
 * dmlh. It then fills a TAviLayout with the headers and the frame positions used by AviFrames and
 * ExpectFrames. The remaining helpers run ffprobe and ffmpeg on a file and build palettes, frames
 * and expected pixels for tests to compare against.
 */
#include "testing/AviTestSupport.h"

#include "recording/LittleEndian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
// The first character comes from the lowest byte, matching the little-endian order in which
// LoadU32 reads codes from the file.
std::string FourCCText(uint32_t Code)
{
    std::string Text(4, ' ');
    for (int Byte = 0; Byte < 4; ++Byte)
        Text[Byte] = static_cast<char>(Code >> (8 * Byte));
    return Text;
}

// Reads the sibling chunks that fill [Begin, End), each an 8-byte id and size followed by data
// padded to an even length. Example: a chunk at 12 with size 5 has its next sibling at 12 + 8 + 5
// + 1 = 26. 'RIFF' and 'LIST' chunks also carry a 4-byte form type and are read recursively. A
// cut-off header, a chunk running past its parent or a list too small for its form type throws
// runtime_error.
void ReadChildren(std::ifstream& File, uint64_t Begin, uint64_t End,
                  std::vector<TRiffChunk>& Children)
{
    uint64_t Offset = Begin;
    while (Offset < End)
    {
        if (End - Offset < 8)
            throw std::runtime_error("chunk header cut off at " + std::to_string(Offset));
        uint8_t Header[12] = {};
        File.seekg(static_cast<std::streamoff>(Offset));
        File.read(reinterpret_cast<char*>(Header), 12);
        File.clear(); // a last chunk of fewer than 4 bytes leaves less than 12 to read
        TRiffChunk Chunk;
        Chunk.Id = LoadU32(Header);
        Chunk.Size = LoadU32(Header + 4);
        Chunk.Offset = Offset;
        const uint64_t Next = Offset + 8 + Chunk.Size + Chunk.Size % 2;
        // The pad byte is counted, so an odd-sized chunk that ends its parent without its pad byte
        // is rejected.
        if (Next > End)
            throw std::runtime_error("chunk '" + FourCCText(Chunk.Id) + "' at " +
                                     std::to_string(Offset) + " runs past its parent");
        if (Chunk.Id == MakeFourCC("RIFF") || Chunk.Id == MakeFourCC("LIST"))
        {
            if (Chunk.Size < 4)
                throw std::runtime_error("list without a form type at " + std::to_string(Offset));
            Chunk.Type = LoadU32(Header + 8);
            // The children span the list's data after the form type and stop before any pad byte
            // of the list itself.
            ReadChildren(File, Offset + 12, Offset + 8 + Chunk.Size, Chunk.Children);
        }
        Children.push_back(std::move(Chunk));
        Offset = Next;
    }
}

/// The children of Parent other than 'JUNK'.
std::vector<const TRiffChunk*> Significant(const std::vector<TRiffChunk>& Chunks)
{
    std::vector<const TRiffChunk*> Result;
    for (const TRiffChunk& Chunk : Chunks)
        if (Chunk.Id != MakeFourCC("JUNK"))
            Result.push_back(&Chunk);
    return Result;
}

// The form type is shown only when it is nonzero, so a list is described as, for example, "LIST
// movi".
std::string Describe(const TRiffChunk* Chunk)
{
    if (Chunk == nullptr)
        return "(none)";
    std::string Text = FourCCText(Chunk->Id);
    if (Chunk->Type != 0)
        Text.append(" ").append(FourCCText(Chunk->Type));
    return Text;
}

// A null chunk yields false, so a missing child fails the check instead of being dereferenced.
bool Is(const TRiffChunk* Chunk, const char (&Id)[5], const char (&Type)[5] = "\0\0\0\0")
{
    return Chunk != nullptr && Chunk->Id == MakeFourCC(Id) && Chunk->Type == MakeFourCC(Type);
}

/// Runs a tool and gives its standard output; fails the test when the tool fails.
std::string RunTool(const std::vector<std::string>& Words)
{
    // A nonzero exit code records a nonfatal failure with the command and its error output, and
    // the output is still returned.
    const TRunResult Result = RunProgram(TCommand{.Words = Words});
    EXPECT_EQ(Result.ExitCode, 0) << testing::PrintToString(Words) << "\n" << Result.Err;
    return Result.Out;
}
} // namespace

// Reads the top level across the whole file size, so every 'RIFF' part of an extended AVI file
// becomes one top-level chunk.
std::vector<TRiffChunk> ReadRiffFile(const std::string& Path)
{
    std::ifstream File(Path, std::ios::binary);
    if (!File)
        throw std::runtime_error("cannot open " + Path);
    std::vector<TRiffChunk> Chunks;
    ReadChildren(File, 0, std::filesystem::file_size(Path), Chunks);
    return Chunks;
}

// Throws when fewer than Size bytes are available from Offset, including when the file cannot be
// opened.
std::vector<uint8_t> ReadFileBytes(const std::string& Path, uint64_t Offset, size_t Size)
{
    std::ifstream File(Path, std::ios::binary);
    File.seekg(static_cast<std::streamoff>(Offset));
    std::vector<uint8_t> Bytes(Size);
    File.read(reinterpret_cast<char*>(Bytes.data()), static_cast<std::streamsize>(Size));
    if (File.gcount() != static_cast<std::streamsize>(Size))
        throw std::runtime_error("cannot read " + std::to_string(Size) + " bytes of " + Path);
    return Bytes;
}

// Gives the frame payloads in file order across all parts. A fatal failure inside CheckAviFile
// leaves Layout.Samples empty, because samples are added only at its end.
std::vector<std::vector<uint8_t>> AviFrames(const std::string& Path)
{
    TAviLayout Layout;
    CheckAviFile(Path, Layout);
    std::vector<std::vector<uint8_t>> Frames;
    for (const TAviSample& Sample : Layout.Samples)
        Frames.push_back(ReadFileBytes(Path, Sample.DataOffset, Sample.Size));
    return Frames;
}

// Layout is cleared first, so a check that stops early never leaves data from a previous file.
// MaxRiffSize bounds each part's full length, header included.
void CheckAviFile(const std::string& Path, TAviLayout& Layout, uint32_t MaxRiffSize)
{
    Layout = {};
    const std::vector<TRiffChunk> Top = ReadRiffFile(Path);
    const uint32_t FrameId = MakeFourCC("00db");
    Layout.Parts = Top.size();
    if (Top.empty())
    {
        ADD_FAILURE() << "empty file";
        return;
    }
    for (size_t Part = 0; Part < Top.size(); ++Part)
    {
        EXPECT_TRUE(Part == 0 ? Is(&Top[Part], "RIFF", "AVI ") : Is(&Top[Part], "RIFF", "AVIX"))
            << "part " << Part << " is " << Describe(&Top[Part]);
        // Adding 8ull widens the sum, so a size close to the 32-bit limit cannot wrap around and
        // slip under the bound.
        EXPECT_LE(Top[Part].Size + 8ull, MaxRiffSize) << "part " << Part;
    }

    // The first part: headers, frames, and the index of its own frames.
    const std::vector<const TRiffChunk*> First = Significant(Top[0].Children);
    ASSERT_EQ(First.size(), 3u) << "the first part holds hdrl, movi and idx1";
    if (!Is(First[0], "LIST", "hdrl") || !Is(First[1], "LIST", "movi") || !Is(First[2], "idx1"))
    {
        ADD_FAILURE() << "first part: " << Describe(First[0]) << ", " << Describe(First[1]) << ", "
                      << Describe(First[2]);
        return;
    }
    const std::vector<const TRiffChunk*> Header = Significant(First[0]->Children);
    // More than one top-level part means the OpenDML extension. That requires an extra 'odml' list
    // in hdrl, an 'indx' chunk in strl and an ix00 in every 'movi'.
    const bool Extended = Top.size() > 1;
    ASSERT_EQ(Header.size(), Extended ? 3u : 2u) << "hdrl holds avih, strl (and odml)";
    ASSERT_TRUE(Is(Header[0], "avih")) << Describe(Header[0]);
    ASSERT_TRUE(Is(Header[1], "LIST", "strl")) << Describe(Header[1]);
    EXPECT_EQ(Header[0]->Size, 56u);
    Layout.MainHeader = ReadFileBytes(Path, Header[0]->DataOffset(), Header[0]->Size);
    const std::vector<const TRiffChunk*> Stream = Significant(Header[1]->Children);
    ASSERT_EQ(Stream.size(), Extended ? 3u : 2u) << "strl holds strh, strf (and indx)";
    ASSERT_TRUE(Is(Stream[0], "strh")) << Describe(Stream[0]);
    ASSERT_TRUE(Is(Stream[1], "strf")) << Describe(Stream[1]);
    EXPECT_EQ(Stream[0]->Size, 56u);
    Layout.StreamHeader = ReadFileBytes(Path, Stream[0]->DataOffset(), Stream[0]->Size);
    Layout.Format = ReadFileBytes(Path, Stream[1]->DataOffset(), Stream[1]->Size);

    // Every part's frames, in order, straight from the chunk tree.
    std::vector<std::vector<TAviSample>> PartSamples(Top.size());
    std::vector<const TRiffChunk*> Movis(Top.size());
    std::vector<const TRiffChunk*> PartIndexes(Top.size());
    for (size_t Part = 0; Part < Top.size(); ++Part)
    {
        const std::vector<const TRiffChunk*> Chunks = Significant(Top[Part].Children);
        // After the first part, each part must hold nothing but its 'movi' list, ignoring 'JUNK'.
        // Otherwise the null pointer fails the check below.
        Movis[Part] = Part == 0 ? First[1] : (Chunks.size() == 1 ? Chunks[0] : nullptr);
        ASSERT_TRUE(Is(Movis[Part], "LIST", "movi")) << "part " << Part;
        // Only the first ix00 of a part is taken as its index. A second one, or any other chunk,
        // is reported as unexpected.
        for (const TRiffChunk& Chunk : Movis[Part]->Children)
        {
            if (Chunk.Id == FrameId)
            {
                EXPECT_EQ(PartIndexes[Part], nullptr) << "a frame after the part's index";
                PartSamples[Part].push_back({Chunk.DataOffset(), Chunk.Size, false});
            }
            else if (Chunk.Id == MakeFourCC("ix00") && PartIndexes[Part] == nullptr)
                PartIndexes[Part] = &Chunk;
            else
                ADD_FAILURE() << "unexpected chunk " << Describe(&Chunk) << " in part " << Part;
        }
        EXPECT_EQ(PartIndexes[Part] != nullptr, Extended) << "part " << Part;
    }

    // idx1: offsets count from the first part's 'movi' code.
    const uint64_t MoviCode = Movis[0]->Offset + 8;
    const std::vector<uint8_t> Index1 = ReadFileBytes(Path, First[2]->DataOffset(), First[2]->Size);
    ASSERT_EQ(Index1.size(), 16 * PartSamples[0].size()) << "one idx1 entry per frame";
    for (size_t Entry = 0; Entry < PartSamples[0].size(); ++Entry)
    {
        const uint8_t* Field = Index1.data() + 16 * Entry;
        TAviSample& Sample = PartSamples[0][Entry];
        EXPECT_EQ(LoadU32(Field), FrameId) << "idx1 entry " << Entry;
        // Of the flags, only the key-frame bit 0x10 may be set.
        EXPECT_EQ(LoadU32(Field + 4) & ~0x10u, 0u) << "idx1 entry " << Entry;
        Sample.KeyFrame = (LoadU32(Field + 4) & 0x10) != 0;
        EXPECT_EQ(LoadU32(Field + 8), Sample.DataOffset - 8 - MoviCode) << "idx1 entry " << Entry;
        EXPECT_EQ(LoadU32(Field + 12), Sample.Size) << "idx1 entry " << Entry;
    }

    size_t FrameCount = 0;
    for (const auto& Samples : PartSamples)
        FrameCount += Samples.size();
    // avih keeps the count of the first part's frames at byte 16, while the stream header's length
    // at byte 32 counts the frames of every part.
    EXPECT_EQ(LoadU32(Layout.MainHeader.data() + 16), PartSamples[0].size())
        << "avih counts the frames of the first part";
    EXPECT_EQ(LoadU32(Layout.StreamHeader.data() + 32), FrameCount) << "strh length";

    if (Extended)
    {
        // The super index lists each part's index; each part's index lists its frames.
        ASSERT_TRUE(Is(Stream[2], "indx")) << Describe(Stream[2]);
        const std::vector<uint8_t> Super =
            ReadFileBytes(Path, Stream[2]->DataOffset(), Stream[2]->Size);
        // The super index header gives 4 longs per entry, subtype 0 and type 0, which marks an
        // index of indexes. Its 16-byte entries start at byte 24: a 64-bit file offset of the
        // part's ix00, that chunk's size including its header, and the part's frame count.
        EXPECT_EQ(LoadU16(Super.data()), 4u);
        EXPECT_EQ(Super[2], 0u);
        EXPECT_EQ(Super[3], 0u) << "an index of indexes";
        EXPECT_EQ(LoadU32(Super.data() + 8), FrameId);
        ASSERT_EQ(LoadU32(Super.data() + 4), Top.size()) << "one super index entry per part";
        // This guard keeps the entry reads below inside the chunk's bytes.
        ASSERT_GE(Super.size(), 24 + 16 * Top.size());
        for (size_t Part = 0; Part < Top.size(); ++Part)
        {
            const uint8_t* Entry = Super.data() + 24 + 16 * Part;
            const TRiffChunk* Ix = PartIndexes[Part];
            EXPECT_EQ(LoadU64(Entry), Ix->Offset) << "part " << Part;
            EXPECT_EQ(LoadU32(Entry + 8), Ix->Size + 8) << "part " << Part;
            EXPECT_EQ(LoadU32(Entry + 12), PartSamples[Part].size()) << "part " << Part;

            const std::vector<uint8_t> Standard = ReadFileBytes(Path, Ix->DataOffset(), Ix->Size);
            ASSERT_GE(Standard.size(), 24u);
            // A standard index gives 2 longs per entry and type 1, an index of chunks. It holds a
            // 64-bit base at byte 12 and 8-byte entries from byte 24, each an offset from the base
            // to the frame data and a size whose top bit marks a frame that is not a key frame.
            EXPECT_EQ(LoadU16(Standard.data()), 2u);
            EXPECT_EQ(Standard[3], 1u) << "an index of chunks";
            EXPECT_EQ(LoadU32(Standard.data() + 8), FrameId);
            const uint64_t Base = LoadU64(Standard.data() + 12);
            EXPECT_EQ(Base, Movis[Part]->Offset + 8) << "based on the part's 'movi' code";
            ASSERT_EQ(LoadU32(Standard.data() + 4), PartSamples[Part].size());
            ASSERT_EQ(Standard.size(), 24 + 8 * PartSamples[Part].size());
            for (size_t Frame = 0; Frame < PartSamples[Part].size(); ++Frame)
            {
                TAviSample& Sample = PartSamples[Part][Frame];
                const uint8_t* Field = Standard.data() + 24 + 8 * Frame;
                EXPECT_EQ(Base + LoadU32(Field), Sample.DataOffset) << Part << "/" << Frame;
                EXPECT_EQ(LoadU32(Field + 4) & 0x7FFFFFFF, Sample.Size) << Part << "/" << Frame;
                const bool KeyFrame = (LoadU32(Field + 4) & 0x80000000) == 0;
                if (Part == 0)
                {
                    EXPECT_EQ(KeyFrame, Sample.KeyFrame) << "idx1 and ix00 agree, frame " << Frame;
                }
                // The ix00 flags replace those read from idx1, and for the first part the two must
                // agree first.
                Sample.KeyFrame = KeyFrame;
            }
        }

        ASSERT_TRUE(Is(Header[2], "LIST", "odml")) << Describe(Header[2]);
        ASSERT_EQ(Header[2]->Children.size(), 1u);
        const TRiffChunk& Dmlh = Header[2]->Children[0];
        ASSERT_TRUE(Is(&Dmlh, "dmlh"));
        // The first 4 bytes of dmlh hold the total frame count over all parts.
        EXPECT_EQ(LoadU32(ReadFileBytes(Path, Dmlh.DataOffset(), 4).data()), FrameCount)
            << "dmlh counts the frames of all parts";
    }
    // Samples are joined in part order, so Layout.Samples indexes frames as a player would count
    // them.
    for (const auto& Samples : PartSamples)
        Layout.Samples.insert(Layout.Samples.end(), Samples.begin(), Samples.end());
}

// ASSERT_NO_FATAL_FAILURE stops here if the layout check failed fatally. Every frame must then be
// a key frame and match the given bytes exactly.
void ExpectFrames(const std::string& Path, const std::vector<std::vector<uint8_t>>& Frames,
                  uint32_t MaxRiffSize)
{
    TAviLayout Layout;
    ASSERT_NO_FATAL_FAILURE(CheckAviFile(Path, Layout, MaxRiffSize));
    ASSERT_EQ(Layout.Samples.size(), Frames.size());
    for (size_t Index = 0; Index < Frames.size(); ++Index)
    {
        const TAviSample& Sample = Layout.Samples[Index];
        EXPECT_TRUE(Sample.KeyFrame) << "frame " << Index;
        EXPECT_TRUE(ReadFileBytes(Path, Sample.DataOffset, Sample.Size) == Frames[Index])
            << "frame " << Index << " holds other bytes";
    }
}

// -count_frames makes ffprobe decode the stream so that nb_read_frames is filled in. Each output
// line is split at its first '=', so values keep any later '=', lines without one are skipped and
// a repeated key keeps its last value.
std::map<std::string, std::string> ProbeVideo(const std::string& FfprobePath,
                                              const std::string& Path)
{
    const std::string Output = RunTool(
        {FfprobePath, "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames", "-of",
         "default=noprint_wrappers=1", Path});
    std::map<std::string, std::string> Fields;
    std::istringstream Lines(Output);
    std::string Line;
    while (std::getline(Lines, Line))
        if (const size_t Equals = Line.find('='); Equals != std::string::npos)
            Fields[Line.substr(0, Equals)] = Line.substr(Equals + 1);
    return Fields;
}

// The comma inside eq() is escaped because the filter graph uses commas to separate filters. The
// raw rgb24 output is three bytes per pixel, row after row.
std::vector<uint8_t> DecodeFrameRgb(const std::string& FfmpegPath, const std::string& Path,
                                    int32_t Index)
{
    // Seeking with -ss would drop the palette of a pal8 stream; selecting the frame keeps it.
    const std::string Output = RunTool({FfmpegPath, "-v", "error", "-nostdin", "-i", Path, "-vf",
                                        "select=eq(n\\," + std::to_string(Index) + ")", "-frames:v",
                                        "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    return {Output.begin(), Output.end()};
}

// Looks each 8-bit pixel up in the bitmap's colour table and writes red, green and blue in that
// order, row 0 first, to match ffmpeg's rgb24 output.
std::vector<uint8_t> ExpectedRgb(const TBitmap& Bitmap)
{
    std::vector<uint8_t> Rgb;
    for (int32_t Row = 0; Row < Bitmap.GetHeight(); ++Row)
        for (int32_t X = 0; X < Bitmap.GetWidth(); ++X)
        {
            const TRgbQuad& Color = (*Bitmap.GetColors())[Bitmap.ScanLine(Row)[X]];
            Rgb.insert(Rgb.end(), {Color.Red, Color.Green, Color.Blue});
        }
    return Rgb;
}

// The header bytes are read only to be thrown away, and a failed read is recorded as a nonfatal
// failure while the buffer is still returned.
std::vector<uint8_t> DibBits(const TBitmap& Bitmap)
{
    int32_t InfoSize;
    int32_t ImageSize;
    int32_t ColorCount;
    QueryDibSizes(Bitmap, InfoSize, ImageSize, ColorCount);
    std::vector<uint8_t> Info(static_cast<size_t>(InfoSize));
    std::vector<uint8_t> Bits(static_cast<size_t>(ImageSize));
    EXPECT_TRUE(ReadDibBits(Bitmap, Info, Bits));
    return Bits;
}

// Each channel follows its own formula, so a mix-up of channels or entries shows up as a
// difference. Green runs 255 - Index, and blue is Index × 7 cut to 8 bits, so index 40 gives 280 -
// 256 = 24.
std::shared_ptr<const TColorTable> TestPalette()
{
    auto Colors = std::make_shared<TColorTable>(256);
    for (int Index = 0; Index < 256; ++Index)
        (*Colors)[Index] = {static_cast<uint8_t>(Index), static_cast<uint8_t>(255 - Index),
                            static_cast<uint8_t>(Index * 7), 0};
    return Colors;
}

// Each pixel index is X + 3·Row + 101·Seed cut to 8 bits, so every row is shifted and every seed
// gives a different frame. Example: seed 1, row 2, column 0 gives 107.
std::unique_ptr<TBitmap> MakeFrame(int32_t Width, int32_t Height, int32_t Seed,
                                   const std::shared_ptr<const TColorTable>& Colors)
{
    auto Frame = std::make_unique<TBitmap>(Width, Height, 8, Colors);
    for (int32_t Row = 0; Row < Height; ++Row)
    {
        uint8_t* Line = Frame->ScanLine(Row);
        for (int32_t X = 0; X < Width; ++X)
            Line[X] = static_cast<uint8_t>(X + 3 * Row + 101 * Seed);
    }
    return Frame;
}
