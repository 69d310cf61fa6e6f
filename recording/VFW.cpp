#include "recording/VFW.h"

#include "platform/Quoted.h"
#include "platform/ReplacementFile.h"
#include "recording/AviLayout.h"
#include "recording/LittleEndian.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{
// Frames go straight from the caller's buffer to the file; only the small chunks around them are
// gathered here.
constexpr size_t OutputBufferSize = 64 * 1024;

uint32_t ClampToU32(double Value)
{
    const double Rounded = std::nearbyint(Value);
    return Rounded >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(Rounded);
}

/// Builds a run of chunks in memory with every field little-endian.
class TChunkBuilder
{
public:
    std::vector<uint8_t> Bytes;

    void U16(uint16_t Value)
    {
        uint8_t Field[2];
        StoreU16(Field, Value);
        Bytes.insert(Bytes.end(), Field, Field + 2);
    }
    void U32(uint32_t Value)
    {
        uint8_t Field[4];
        StoreU32(Field, Value);
        Bytes.insert(Bytes.end(), Field, Field + 4);
    }
    void U64(uint64_t Value)
    {
        uint8_t Field[8];
        StoreU64(Field, Value);
        Bytes.insert(Bytes.end(), Field, Field + 8);
    }
    void Zeros(size_t Count) { Bytes.resize(Bytes.size() + Count); }
    void Append(std::span<const uint8_t> Data)
    {
        Bytes.insert(Bytes.end(), Data.begin(), Data.end());
    }

    /// Opens a chunk (and, for a RIFF or LIST, its form type); EndChunk takes what this returns.
    size_t BeginChunk(uint32_t Id, uint32_t ListType = 0)
    {
        const size_t Start = Bytes.size();
        U32(Id);
        U32(0);
        if (ListType != 0)
            U32(ListType);
        return Start;
    }
    /// Sets the chunk's size and pads it to an even length, as RIFF requires.
    void EndChunk(size_t Start)
    {
        StoreU32(Bytes.data() + Start + 4, static_cast<uint32_t>(Bytes.size() - Start - 8));
        if (Bytes.size() % 2 != 0)
            Bytes.push_back(0);
    }
};
} // namespace

/// The file layer: appends through a small buffer to the target's replacement, patches bytes
/// already written, reserves room ahead, and puts the file in place on Commit; until then the
/// target stays as it was.
class TAviFile::TOutput
{
public:
    TOutput(const std::string& Target, uint64_t MaxSize)
        : FTarget(Target), FFile(std::make_unique<TReplacementFile>(Target)), FMaxSize(MaxSize)
    {
        FBuffer.reserve(OutputBufferSize);
        if (!FFile->Create())
            Fail("Could not create ");
    }

    /// Goes on with a file that File has adopted, from At.
    TOutput(std::unique_ptr<TReplacementFile> File, const std::string& Target, uint64_t MaxSize,
            uint64_t At)
        : FTarget(Target), FFile(std::move(File)), FMaxSize(MaxSize)
    {
        FBuffer.reserve(OutputBufferSize);
        Seek(At);
    }

    uint64_t Position() const { return FWritten + FBuffer.size(); }
    const std::string& TempName() const { return FFile->TempName(); }

    void Append(std::span<const uint8_t> Data)
    {
        if (Data.size() > FMaxSize - Position())
        {
            errno = ENOSPC;
            Fail("Could not write ");
        }
        if (FBuffer.size() + Data.size() <= OutputBufferSize)
        {
            FBuffer.insert(FBuffer.end(), Data.begin(), Data.end());
            return;
        }
        iovec Parts[2] = {{FBuffer.data(), FBuffer.size()},
                          {const_cast<uint8_t*>(Data.data()), Data.size()}};
        WriteAll(Parts);
        FBuffer.clear();
    }

    void Patch(uint64_t Offset, std::span<const uint8_t> Data)
    {
        assert(Offset + Data.size() <= Position() && "a patch replaces bytes already written");
        Flush();
        while (!Data.empty())
        {
            const ssize_t Done =
                pwrite(FFile->Handle(), Data.data(), Data.size(), static_cast<off_t>(Offset));
            if (Done < 0 && errno == EINTR)
                continue;
            if (Done <= 0)
                Fail("Could not write ");
            Data = Data.subspan(static_cast<size_t>(Done));
            Offset += static_cast<uint64_t>(Done);
        }
    }

    /// Forgets everything from Offset on: the next append goes there.
    void Rewind(uint64_t Offset)
    {
        assert(Offset <= Position() && "only bytes already written are forgotten");
        if (Offset >= FWritten)
            FBuffer.resize(static_cast<size_t>(Offset - FWritten));
        else
            Seek(Offset);
    }

    /// Allocates the file's blocks up to End (at least) unless they are already, in one step of
    /// up to Step bytes beyond the current end where the disk has room for it.
    void Reserve(uint64_t End, uint64_t Step)
    {
        if (!FCanReserve || End <= FReservedTo)
            return;
        if (End > FMaxSize)
        {
            errno = ENOSPC;
            Fail("Could not write ");
        }
        const uint64_t Ahead = std::min(std::max(End, Position() + Step), FMaxSize);
        if (Allocate(Ahead) || (Ahead > End && Allocate(End)))
            return;
        if (errno == EOPNOTSUPP || errno == ENOSYS)
        {
            FCanReserve = false; // written as it comes, then: a full disk may cost the close
            return;
        }
        Fail("Could not write ");
    }

    void Flush()
    {
        iovec Part = {FBuffer.data(), FBuffer.size()};
        WriteAll({&Part, 1});
        FBuffer.clear();
    }

    void Sync()
    {
        Flush();
        if (fdatasync(FFile->Handle()) != 0)
            Fail("Could not write ");
    }

    /// Ends the file at its position, dropping what lies beyond (room reserved ahead, or the torn
    /// tail of a file left unfinished), and makes it durable.
    void Finish()
    {
        Flush();
        if (ftruncate(FFile->Handle(), static_cast<off_t>(Position())) != 0)
            Fail("Could not write ");
        FReservedTo = Position();
        Sync();
    }

    /// Puts the complete file in place of the target.
    void Commit(bool NoReplace)
    {
        if (!FFile->Commit(NoReplace))
            Fail("Could not write ");
    }

    void Keep() { FFile->Keep(); }

private:
    [[noreturn]] void Fail(const char* What) const
    {
        const int Cause = errno;
        // The replacement refuses with EPERM what another user put in the file's place.
        throw EAviError(What + Quoted(FTarget) + ": " +
                        (Cause == EPERM ? "it belongs to another user" : std::strerror(Cause)));
    }

    void Seek(uint64_t Offset)
    {
        FBuffer.clear();
        if (lseek(FFile->Handle(), static_cast<off_t>(Offset), SEEK_SET) < 0)
            Fail("Could not write ");
        FWritten = Offset;
    }

    bool Allocate(uint64_t End)
    {
        const uint64_t From = Position();
        int Result;
        do
            Result = fallocate(FFile->Handle(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(From),
                               static_cast<off_t>(End - From));
        while (Result != 0 && errno == EINTR);
        if (Result == 0)
            FReservedTo = End;
        return Result == 0;
    }

    void WriteAll(std::span<iovec> Parts)
    {
        while (!Parts.empty())
        {
            const ssize_t Done =
                writev(FFile->Handle(), Parts.data(), static_cast<int>(Parts.size()));
            if (Done < 0 && errno == EINTR)
                continue;
            if (Done < 0)
                Fail("Could not write ");
            FWritten += static_cast<uint64_t>(Done);
            // Skip what went out; a short write leaves the rest of a part for the next call.
            size_t Left = static_cast<size_t>(Done);
            while (!Parts.empty() && Left >= Parts.front().iov_len)
            {
                Left -= Parts.front().iov_len;
                Parts = Parts.subspan(1);
            }
            if (!Parts.empty())
            {
                Parts.front().iov_base = static_cast<uint8_t*>(Parts.front().iov_base) + Left;
                Parts.front().iov_len -= Left;
            }
        }
    }

    std::string FTarget;
    std::unique_ptr<TReplacementFile> FFile;
    uint64_t FMaxSize;
    uint64_t FWritten = 0;
    std::vector<uint8_t> FBuffer;
    uint64_t FReservedTo = 0;
    bool FCanReserve = true;
};

TAviStreamInfo VideoStreamInfo(int32_t Width, int32_t Height, uint32_t ImageSize, uint32_t Rate,
                               uint32_t Scale)
{
    TAviStreamInfo Info;
    Info.fccType = StreamTypeVideo;
    Info.dwScale = Scale;
    Info.dwRate = Rate;
    Info.dwSuggestedBufferSize = ImageSize;
    Info.rcFrame = {0, 0, Width, Height};
    return Info;
}

namespace
{
/// Why the file cannot be written, or nothing. Replacing by rename would also succeed over a
/// read-only file or a folder's entry, which writing into the target itself would refuse; so they
/// are refused first. Root passes access(), hence the check of the mode bits as well.
std::string TargetProblem(const std::string& FileName)
{
    struct stat Status;
    if (stat(FileName.c_str(), &Status) != 0)
        return errno == ENOENT ? "" : std::strerror(errno);
    if (S_ISDIR(Status.st_mode))
        return "it is a folder";
    if (!S_ISREG(Status.st_mode))
        return "it is not a regular file";
    if ((Status.st_mode & 0222) == 0 || access(FileName.c_str(), W_OK) != 0)
        return "the file is read-only";
    return "";
}
} // namespace

TAviFile::TAviFile(std::string FileName, const TAviLimits& Limits)
    : FFileName(std::move(FileName)), FLimits(Limits)
{
    if (const std::string Cause = TargetProblem(FFileName); !Cause.empty())
        throw EAviError("Could not create " + Quoted(FFileName) + ": " + Cause);
    FOutput = std::make_unique<TOutput>(FFileName, Limits.MaxFileSize);
}

TAviFile::TAviFile(std::unique_ptr<TReplacementFile> File, std::string FileName,
                   const TUnfinishedAvi& Found, const TAviLimits& Limits)
    : FFileName(std::move(FileName)), FLimits(Limits), FHasStream(true), FHasFormat(true),
      FMainHeaderAt(Found.MainHeaderAt), FStreamHeaderAt(Found.StreamHeaderAt),
      FSuperIndexAt(Found.SuperIndexAt), FOdmlAt(Found.OdmlAt), FPartStart(Found.PartStart),
      FMoviStart(Found.MoviStart), FPartEntries(Found.PartEntries), FParts(Found.EndedParts),
      FFramesInFirstPart(Found.FramesInFirstPart), FFrameCount(Found.FrameCount)
{
    FOutput = std::make_unique<TOutput>(std::move(File), FFileName, Limits.MaxFileSize, Found.End);
}

TAviFile::~TAviFile() = default;

const std::string& TAviFile::TempName() const
{
    return FOutput->TempName();
}

void TAviFile::CheckUsable() const
{
    if (FBroken)
        throw EAviError("Could not write " + Quoted(FFileName) + ": an earlier write failed");
}

void TAviFile::CreateStream(const TAviStreamInfo& Info)
{
    CheckUsable();
    FBroken = true; // stays set unless everything below succeeds
    std::string Cause;
    const auto FitsInt16 = [](int32_t Value) { return Value >= INT16_MIN && Value <= INT16_MAX; };
    if (FHasStream)
        Cause = "the file holds only one stream";
    else if (Info.fccType != StreamTypeVideo)
        Cause = "only video streams are written";
    else if (Info.dwRate == 0 || Info.dwScale == 0)
        Cause = "the frame rate " + std::to_string(Info.dwRate) + "/" +
                std::to_string(Info.dwScale) + " is not valid";
    else if (!FitsInt16(Info.rcFrame.Left) || !FitsInt16(Info.rcFrame.Top) ||
             !FitsInt16(Info.rcFrame.Right) || !FitsInt16(Info.rcFrame.Bottom) ||
             Info.rcFrame.Right < Info.rcFrame.Left || Info.rcFrame.Bottom < Info.rcFrame.Top)
        Cause = "the frame is too large for the stream header";
    if (!Cause.empty())
        throw EAviError("Could not create the stream of " + Quoted(FFileName) + ": " + Cause);
    FInfo = Info;
    FHasStream = true;
    FBroken = false;
}

void TAviFile::SetFormat(std::span<const uint8_t> Format)
{
    CheckUsable();
    FBroken = true;
    std::string Cause;
    if (!FHasStream)
        Cause = "there is no stream";
    else if (FHasFormat)
        Cause = "the format is already set";
    else if (Format.empty() || Format.size() > 1u << 20)
        Cause = "a format of " + std::to_string(Format.size()) + " bytes is not valid";
    if (!Cause.empty())
        throw EAviError("Could not set the stream format of " + Quoted(FFileName) + ": " + Cause);
    FFormat.assign(Format.begin(), Format.end());
    WriteHeaders();
    FHasFormat = true;
    FBroken = false;
}

void TAviFile::WriteHeaders()
{
    const uint32_t Width = static_cast<uint32_t>(FInfo.rcFrame.Right - FInfo.rcFrame.Left);
    const uint32_t Height = static_cast<uint32_t>(FInfo.rcFrame.Bottom - FInfo.rcFrame.Top);
    const double FramesPerSecond = double(FInfo.dwRate) / double(FInfo.dwScale);

    TChunkBuilder B;
    const size_t Riff = B.BeginChunk(MakeFourCC("RIFF"), MakeFourCC("AVI "));
    const size_t HeaderList = B.BeginChunk(MakeFourCC("LIST"), MakeFourCC("hdrl"));

    const size_t MainHeader = B.BeginChunk(MakeFourCC("avih"));
    FMainHeaderAt = MainHeader + 8;
    B.U32(ClampToU32(1e6 / FramesPerSecond));
    B.U32(ClampToU32(double(FInfo.dwSuggestedBufferSize) * FramesPerSecond));
    B.U32(0); // padding granularity
    B.U32(AviFHasIndex);
    B.U32(0); // total frames of the first part, set at Close
    B.U32(FInfo.dwInitialFrames);
    B.U32(1); // streams
    B.U32(FInfo.dwSuggestedBufferSize);
    B.U32(Width);
    B.U32(Height);
    B.Zeros(16);
    B.EndChunk(MainHeader);

    const size_t StreamList = B.BeginChunk(MakeFourCC("LIST"), MakeFourCC("strl"));
    const size_t StreamHeader = B.BeginChunk(MakeFourCC("strh"));
    FStreamHeaderAt = StreamHeader + 8;
    B.U32(FInfo.fccType);
    B.U32(FInfo.fccHandler);
    B.U32(FInfo.dwFlags);
    B.U16(FInfo.wPriority);
    B.U16(FInfo.wLanguage);
    B.U32(FInfo.dwInitialFrames);
    B.U32(FInfo.dwScale);
    B.U32(FInfo.dwRate);
    B.U32(FInfo.dwStart);
    B.U32(0); // length, set at Close
    B.U32(FInfo.dwSuggestedBufferSize);
    B.U32(FInfo.dwQuality);
    B.U32(FInfo.dwSampleSize);
    for (int32_t Edge :
         {FInfo.rcFrame.Left, FInfo.rcFrame.Top, FInfo.rcFrame.Right, FInfo.rcFrame.Bottom})
        B.U16(static_cast<uint16_t>(Edge));
    B.EndChunk(StreamHeader);
    const size_t StreamFormat = B.BeginChunk(MakeFourCC("strf"));
    B.Append(FFormat);
    B.EndChunk(StreamFormat);
    // Space for the super index, a 'JUNK' chunk that readers skip unless the file grows past one
    // part and Close turns it into 'indx'.
    FSuperIndexAt = B.BeginChunk(MakeFourCC("JUNK"));
    B.Zeros(SuperIndexSize);
    B.EndChunk(FSuperIndexAt);
    B.EndChunk(StreamList);

    // Likewise the extended header with the frame count of all parts.
    FOdmlAt = B.BeginChunk(MakeFourCC("JUNK"));
    B.U32(MakeFourCC("odml"));
    const size_t ExtendedHeader = B.BeginChunk(MakeFourCC("dmlh"));
    B.Zeros(ExtendedHeaderSize);
    B.EndChunk(ExtendedHeader);
    B.EndChunk(FOdmlAt);
    B.EndChunk(HeaderList);

    FPartStart = Riff;
    B.BeginChunk(MakeFourCC("LIST"), MakeFourCC("movi"));
    FMoviStart = B.Bytes.size() - 4;
    FOutput->Append(B.Bytes);
}

bool TAviFile::FitsInPart(size_t DataSize) const
{
    const uint64_t Size = FOutput->Position() - FPartStart + 8 + DataSize + DataSize % 2 +
                          ClosingIndexSize(FPartEntries.size() + 1, FPartStart == 0);
    return Size <= FLimits.MaxRiffSize;
}

void TAviFile::StartPart()
{
    TChunkBuilder B;
    B.BeginChunk(MakeFourCC("RIFF"), MakeFourCC("AVIX"));
    B.BeginChunk(MakeFourCC("LIST"), MakeFourCC("movi"));
    FPartStart = FOutput->Position();
    FMoviStart = FPartStart + B.Bytes.size() - 4;
    FOutput->Append(B.Bytes);
}

void TAviFile::EndPart(bool Last)
{
    const auto Count = static_cast<uint32_t>(FPartEntries.size());
    const bool First = FPartStart == 0;
    TChunkBuilder B;
    // A file of one part stays plain AVI; once it has more, every part carries its own index.
    if (!Last || !First)
    {
        const size_t PartIndex = B.BeginChunk(PartIndexId);
        B.U16(2);      // longs per entry
        B.U16(0x0100); // a sub-type of 0 and the type "index of chunks"
        B.U32(Count);
        B.U32(StreamChunkId);
        B.U64(FMoviStart);
        B.U32(0);
        for (const TAviIndexEntry& Entry : FPartEntries)
        {
            // These offsets point at the data, past the chunk header; the top bit marks a delta
            // frame.
            B.U32(Entry.Offset + 8);
            B.U32(Entry.Size | ((Entry.Flags & AviIfKeyFrame) != 0 ? 0 : 0x80000000u));
        }
        B.EndChunk(PartIndex);
        FParts.push_back({FOutput->Position(), static_cast<uint32_t>(B.Bytes.size()), Count});
    }
    const uint64_t MoviEnd = FOutput->Position() + B.Bytes.size();
    if (First)
    {
        const size_t Index = B.BeginChunk(MakeFourCC("idx1"));
        for (const TAviIndexEntry& Entry : FPartEntries)
        {
            B.U32(StreamChunkId);
            B.U32(Entry.Flags);
            B.U32(Entry.Offset);
            B.U32(Entry.Size);
        }
        B.EndChunk(Index);
        FFramesInFirstPart = Count;
    }
    FOutput->Append(B.Bytes);

    uint8_t Size[4];
    StoreU32(Size, static_cast<uint32_t>(MoviEnd - FMoviStart));
    FOutput->Patch(FMoviStart - 4, Size);
    StoreU32(Size, static_cast<uint32_t>(FOutput->Position() - FPartStart - 8));
    FOutput->Patch(FPartStart + 4, Size);
    FPartEntries.clear();
}

void TAviFile::ReserveFor(size_t DataSize, bool NewPart)
{
    if (FReserveStep == 0)
        return;
    uint64_t End = FOutput->Position();
    uint64_t Entries = FPartEntries.size();
    bool FirstPart = FPartStart == 0;
    if (NewPart)
    {
        End += ClosingIndexSize(Entries, FirstPart) + PartHeaderSize;
        Entries = 0;
        FirstPart = false;
    }
    End += 8 + DataSize + DataSize % 2 + ClosingIndexSize(Entries + 1, FirstPart);
    FOutput->Reserve(End, FReserveStep);
}

void TAviFile::Write(std::span<const uint8_t> Data, uint32_t Flags)
{
    CheckUsable();
    const auto Refuse = [this](const std::string& Cause) {
        FWriteFailed = true;
        throw EAviError("Could not write " + Quoted(FFileName) + ": " + Cause);
    };
    if (FWriteFailed)
        Refuse("an earlier write failed");
    if (!FHasFormat)
        Refuse("the stream has no format");
    if (FFrameCount == UINT32_MAX)
        Refuse("too many frames");
    const bool NewPart = !FitsInPart(Data.size()) && !FPartEntries.empty();
    if (NewPart && FParts.size() + 1 >= SuperIndexCapacity)
        Refuse("the file would be longer than its index can describe");
    try
    {
        ReserveFor(Data.size(), NewPart);
    }
    catch (const EAviError&)
    {
        FWriteFailed = true; // nothing was written: the file can still be finished
        throw;
    }
    // What the part switch changes, to undo it if the frame that needed it fails: a new part
    // that holds no frame would be a part without content.
    const uint64_t PartStart = FPartStart;
    const uint64_t MoviStart = FMoviStart;
    const uint32_t FramesInFirstPart = FFramesInFirstPart;
    std::vector<TAviIndexEntry> PartEntries;
    if (NewPart)
    {
        PartEntries = FPartEntries;
        FBroken = true; // a part half ended cannot be finished
        EndPart(false);
        StartPart();
        FBroken = false;
    }
    if (!FitsInPart(Data.size()))
        Refuse("a frame of " + std::to_string(Data.size()) + " bytes does not fit a RIFF part");
    const uint64_t ChunkAt = FOutput->Position();
    try
    {
        uint8_t Header[8];
        StoreU32(Header, StreamChunkId);
        StoreU32(Header + 4, static_cast<uint32_t>(Data.size()));
        FOutput->Append(Header);
        FOutput->Append(Data);
        if (Data.size() % 2 != 0)
        {
            static constexpr uint8_t Pad[1] = {0};
            FOutput->Append(Pad);
        }
    }
    catch (const EAviError&)
    {
        // The file ends with the last whole sample again, in the part that holds it.
        FWriteFailed = true;
        FBroken = true;
        if (NewPart)
        {
            FOutput->Rewind(FParts.back().Offset);
            FParts.pop_back();
            FPartStart = PartStart;
            FMoviStart = MoviStart;
            FFramesInFirstPart = FramesInFirstPart;
            FPartEntries = std::move(PartEntries);
        }
        else
            FOutput->Rewind(ChunkAt);
        FBroken = false;
        throw;
    }
    FPartEntries.push_back(
        {static_cast<uint32_t>(ChunkAt - FMoviStart), static_cast<uint32_t>(Data.size()), Flags});
    ++FFrameCount;
}

void TAviFile::Flush()
{
    CheckUsable();
    FOutput->Flush();
}

void TAviFile::Sync()
{
    CheckUsable();
    FOutput->Sync();
}

void TAviFile::Finish()
{
    CheckUsable();
    if (FFinished)
        return;
    FBroken = true;
    if (!FHasFormat)
        throw EAviError("Could not write " + Quoted(FFileName) + ": the stream has no format");
    EndPart(true);

    uint8_t Field[4];
    StoreU32(Field, FFramesInFirstPart);
    FOutput->Patch(FMainHeaderAt + 16, Field);
    StoreU32(Field, FFrameCount);
    FOutput->Patch(FStreamHeaderAt + 32, Field);
    if (!FParts.empty())
    {
        TChunkBuilder Index;
        Index.U32(MakeFourCC("indx"));
        Index.U32(SuperIndexSize);
        Index.U16(4); // longs per entry
        Index.U16(0); // a sub-type of 0 and the type "index of indexes"
        Index.U32(static_cast<uint32_t>(FParts.size()));
        Index.U32(StreamChunkId);
        Index.Zeros(12);
        for (const TAviPartIndex& Part : FParts)
        {
            Index.U64(Part.Offset);
            Index.U32(Part.Size);
            Index.U32(Part.Frames);
        }
        FOutput->Patch(FSuperIndexAt, Index.Bytes);

        TChunkBuilder Odml;
        Odml.U32(MakeFourCC("LIST"));
        Odml.U32(OdmlListSize);
        Odml.U32(MakeFourCC("odml"));
        Odml.U32(MakeFourCC("dmlh"));
        Odml.U32(ExtendedHeaderSize);
        Odml.U32(FFrameCount);
        FOutput->Patch(FOdmlAt, Odml.Bytes);
    }
    FOutput->Finish();
    FFinished = true;
    FBroken = false;
}

void TAviFile::Commit(bool NoReplace)
{
    CheckUsable();
    if (!FFinished)
        throw EAviError("Could not write " + Quoted(FFileName) + ": the file is not finished");
    if (const std::string Cause = TargetProblem(FFileName); !Cause.empty() && !NoReplace)
        throw EAviError("Could not write " + Quoted(FFileName) + ": " + Cause);
    FOutput->Commit(NoReplace);
}

void TAviFile::Close()
{
    Finish();
    Commit();
}

void TAviFile::Keep()
{
    FOutput->Keep();
    FBroken = true;
}
