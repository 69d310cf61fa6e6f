#include "recording/Recovery.h"

#include "platform/ReplacementFile.h"
#include "recording/AviLayout.h"
#include "recording/DIBitmap.h"
#include "recording/LittleEndian.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
/// The largest header list the writer makes is a few kilobytes; anything near this is not ours.
constexpr uint32_t MaxHeaderListSize = 1 << 20;
/// Frames read between two reports of progress: some 20 MB of recording.
constexpr uint32_t ProgressSteps = 64;

/// Reads the file at given offsets through a window, so that a file of many small chunks costs
/// few system calls, while one of large frames reads only their headers.
class TReader
{
public:
    explicit TReader(int Handle) : FHandle(Handle)
    {
        struct stat Info;
        if (fstat(Handle, &Info) != 0) // the size of what was opened, wherever its name points now
            Fail();
        FSize = static_cast<uint64_t>(Info.st_size);
    }

    uint64_t Size() const { return FSize; }
    void SetWindow(size_t Bytes) { FWindow.resize(Bytes); }

    /// False when the file ends before Offset + Count.
    bool Read(uint64_t Offset, void* Out, size_t Count)
    {
        if (Offset > FSize || Count > FSize - Offset)
            return false;
        if (Count == 0)
            return true; // Out may be the data of an empty vector: null
        if (Offset < FWindowStart || Offset + Count > FWindowStart + FWindowFilled)
        {
            if (Count > FWindow.size())
            {
                ReadAll(Offset, static_cast<uint8_t*>(Out), Count);
                return true;
            }
            FWindowStart = Offset;
            FWindowFilled = static_cast<size_t>(std::min<uint64_t>(FWindow.size(), FSize - Offset));
            ReadAll(Offset, FWindow.data(), FWindowFilled);
        }
        std::memcpy(Out, FWindow.data() + (Offset - FWindowStart), Count);
        return true;
    }

private:
    [[noreturn]] static void Fail()
    {
        throw EAviError(std::string("Could not read the recording: ") + std::strerror(errno));
    }

    void ReadAll(uint64_t Offset, uint8_t* Out, size_t Count)
    {
        while (Count > 0)
        {
            const ssize_t Done = pread(FHandle, Out, Count, static_cast<off_t>(Offset));
            if (Done < 0 && errno == EINTR)
                continue;
            if (Done <= 0)
            {
                if (Done == 0)
                    errno = EIO; // shorter than it said a moment ago
                Fail();
            }
            Out += Done;
            Count -= static_cast<size_t>(Done);
            Offset += static_cast<uint64_t>(Done);
        }
    }

    int FHandle;
    uint64_t FSize = 0;
    std::vector<uint8_t> FWindow = std::vector<uint8_t>(64);
    uint64_t FWindowStart = 0;
    size_t FWindowFilled = 0;
};

/// A chunk header inside a block read into memory.
struct TChunkAt
{
    uint32_t Id = 0;
    uint32_t Size = 0;
    size_t Data = 0; // where its payload starts in the block
    size_t Next = 0; // where the chunk after it starts, past the pad byte
};

/// The chunk at Offset of Block, when it lies wholly inside the block's first Limit bytes.
bool ChunkIn(const std::vector<uint8_t>& Block, size_t Offset, size_t Limit, TChunkAt& Chunk)
{
    if (Offset > Limit || Limit - Offset < 8)
        return false;
    Chunk.Id = LoadU32(&Block[Offset]);
    Chunk.Size = LoadU32(&Block[Offset + 4]);
    Chunk.Data = Offset + 8;
    if (Chunk.Size > Limit - Chunk.Data)
        return false;
    Chunk.Next = std::min<size_t>(Chunk.Data + Chunk.Size + Chunk.Size % 2, Limit);
    return true;
}

/// The bytes of a frame that the stream format describes, or 0 when it describes other frames than
/// the ones this program records. Only those are accepted: a file that claims tiny frames would
/// otherwise pass for millions of them, each costing an index entry.
uint32_t FrameSizeOf(const uint8_t* Format, uint32_t FormatSize, uint32_t MaxRiffSize)
{
    if (FormatSize != RecordedFormatSize || LoadU32(Format) != DibHeaderSize)
        return 0;
    const auto Width = static_cast<int32_t>(LoadU32(Format + 4));
    const auto Height = static_cast<int32_t>(LoadU32(Format + 8));
    const uint16_t Planes = LoadU16(Format + 12);
    const uint16_t BitCount = LoadU16(Format + 14);
    const uint32_t SizeImage = LoadU32(Format + 20);
    if (Width != RecordedWidth || Height != RecordedHeight || Planes != 1 ||
        BitCount != RecordedBitCount || LoadU32(Format + 16) != 0 || SizeImage != RecordedFrameSize)
        return 0;
    return SizeImage <= MaxRiffSize / 2 ? SizeImage : 0;
}

/// Reads the header list the writer puts first and fills in where its fields lie; the size of a
/// frame, or 0 when the header is not this writer's.
uint32_t ReadHeaders(TReader& Reader, TUnfinishedAvi& Found, uint64_t& MoviList,
                     const TAviLimits& Limits)
{
    uint8_t Head[24];
    if (!Reader.Read(0, Head, sizeof Head) || LoadU32(Head) != MakeFourCC("RIFF") ||
        LoadU32(Head + 8) != MakeFourCC("AVI ") || LoadU32(Head + 12) != MakeFourCC("LIST") ||
        LoadU32(Head + 20) != MakeFourCC("hdrl"))
        return 0;
    const uint32_t ListSize = LoadU32(Head + 16);
    if (ListSize < 4 || ListSize > MaxHeaderListSize)
        return 0;
    constexpr uint64_t Base = 24; // the file offset of the list's first child
    std::vector<uint8_t> List(ListSize - 4);
    if (!Reader.Read(Base, List.data(), List.size()))
        return 0;

    // avih, then LIST strl (strh, strf, the room for the super index), then the room for the
    // extended header: the writer's order, with its sizes.
    TChunkAt Main, Streams, StreamHeader, Format, SuperIndex, Odml;
    const size_t End = List.size();
    if (!ChunkIn(List, 0, End, Main) || Main.Id != MakeFourCC("avih") ||
        Main.Size != MainHeaderSize || !ChunkIn(List, Main.Next, End, Streams) ||
        Streams.Id != MakeFourCC("LIST") || Streams.Size < 4 ||
        LoadU32(&List[Streams.Data]) != MakeFourCC("strl"))
        return 0;
    const size_t StreamsEnd = Streams.Data + Streams.Size;
    if (!ChunkIn(List, Streams.Data + 4, StreamsEnd, StreamHeader) ||
        StreamHeader.Id != MakeFourCC("strh") || StreamHeader.Size != StreamHeaderSize ||
        !ChunkIn(List, StreamHeader.Next, StreamsEnd, Format) || Format.Id != MakeFourCC("strf") ||
        !ChunkIn(List, Format.Next, StreamsEnd, SuperIndex) ||
        (SuperIndex.Id != MakeFourCC("JUNK") && SuperIndex.Id != MakeFourCC("indx")) ||
        SuperIndex.Size != SuperIndexSize || SuperIndex.Next != StreamsEnd ||
        !ChunkIn(List, Streams.Next, End, Odml) ||
        (Odml.Id != MakeFourCC("JUNK") && Odml.Id != MakeFourCC("LIST")) ||
        Odml.Size != OdmlListSize || Odml.Next != End)
        return 0;
    const uint8_t* Stream = &List[StreamHeader.Data];
    if (LoadU32(Stream) != StreamTypeVideo || LoadU32(Stream + 20) == 0 ||
        LoadU32(Stream + 24) == 0)
        return 0;

    Found.MainHeaderAt = Base + Main.Data;
    Found.StreamHeaderAt = Base + StreamHeader.Data;
    Found.SuperIndexAt = Base + SuperIndex.Data - 8;
    Found.OdmlAt = Base + Odml.Data - 8;
    MoviList = Base + List.size() + ListSize % 2;
    return FrameSizeOf(&List[Format.Data], Format.Size, Limits.MaxRiffSize);
}

/// Whether the bytes at Offset start a 'LIST' 'movi' (after 'RIFF' size 'AVIX' when Extension).
bool PartStartsAt(TReader& Reader, uint64_t Offset, bool Extension)
{
    uint8_t Head[PartHeaderSize];
    if (!Extension)
        return Reader.Read(Offset, Head, 12) && LoadU32(Head) == MakeFourCC("LIST") &&
               LoadU32(Head + 8) == MakeFourCC("movi");
    return Reader.Read(Offset, Head, sizeof Head) && LoadU32(Head) == MakeFourCC("RIFF") &&
           LoadU32(Head + 8) == MakeFourCC("AVIX") && LoadU32(Head + 12) == MakeFourCC("LIST") &&
           LoadU32(Head + 20) == MakeFourCC("movi");
}

/// Where the next part starts if the part's closing indexes for Entries frames lie at Offset as
/// the writer leaves them when it goes on in a new part; 0 when they do not.
uint64_t NextPartAfter(TReader& Reader, uint64_t Offset, uint64_t Entries, bool FirstPart)
{
    uint8_t Head[8];
    if (!Reader.Read(Offset, Head, 8) || LoadU32(Head) != PartIndexId ||
        LoadU32(Head + 4) != PartIndexSize(Entries) - 8)
        return 0;
    Offset += PartIndexSize(Entries);
    if (FirstPart)
    {
        if (!Reader.Read(Offset, Head, 8) || LoadU32(Head) != MakeFourCC("idx1") ||
            LoadU32(Head + 4) != 16 * Entries)
            return 0;
        Offset += 8 + 16 * Entries;
    }
    return PartStartsAt(Reader, Offset, true) ? Offset : 0;
}

/// Whether Name is what TReplacementFile calls a temporary file of Target.
bool IsTempNameOf(const std::string& Name, const std::string& Target)
{
    return TemporaryTarget(Name) == Target;
}

/// The names in Folder, or none when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& Folder)
{
    std::vector<std::string> Names;
    std::error_code Error; // a folder that cannot be read, or no further, ends the list
    for (auto Entry = std::filesystem::directory_iterator(Folder.empty() ? "." : Folder, Error);
         Entry != std::filesystem::directory_iterator(); Entry.increment(Error))
        Names.push_back(Entry->path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
}

/// Splits a file name into its folder (with the delimiter) and its own name.
std::pair<std::string, std::string> SplitPath(const std::string& Path)
{
    const std::filesystem::path Whole(Path);
    return {std::filesystem::path(Whole).remove_filename().string(), Whole.filename().string()};
}

/// A regular file of this user, not followed if it is a link; Info is what lstat found.
bool IsOwnRegularFile(const std::string& Path, struct stat& Info)
{
    // lstat: std::filesystem cannot tell the owner, and a link here must never be followed.
    return lstat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode) && Info.st_uid == geteuid();
}

/// "<Folder><stem of Name>-recovered-YYYYMMDD-HHMMSS<extension of Name>" for the local time When,
/// with "-2", "-3", ... before the extension while that name is taken.
std::string RecoveredName(const std::string& Folder, const std::string& Name, time_t When)
{
    tm Local{};
    localtime_r(&When, &Local);
    char Time[32];
    std::snprintf(Time, sizeof Time, "%04d%02d%02d-%02d%02d%02d", Local.tm_year + 1900,
                  Local.tm_mon + 1, Local.tm_mday, Local.tm_hour, Local.tm_min, Local.tm_sec);
    const std::filesystem::path Own(Name);
    const std::string Extension = Own.extension().string();
    const std::string Base = Folder + Own.stem().string() + "-recovered-" + Time;
    std::string Candidate = Base + Extension;
    // A name counts as taken by anything there, a link too, dangling or not.
    const auto Taken = [](const std::string& Path) {
        std::error_code Error;
        return std::filesystem::exists(std::filesystem::symlink_status(Path, Error));
    };
    for (int Suffix = 2; Taken(Candidate) && Suffix < 100; ++Suffix)
        Candidate = Base + "-" + std::to_string(Suffix) + Extension;
    return Candidate;
}

TRecovery Failure(const std::string& TempFile, const std::string& Problem)
{
    TRecovery Result;
    Result.TempFile = TempFile;
    Result.Problem = Problem;
    return Result;
}
} // namespace

TUnfinishedAvi FindUnfinishedAvi(int Handle, const TAviLimits& Limits,
                                 const std::function<bool(uint64_t Offset)>& GoOn)
{
    TReader Reader(Handle);
    TUnfinishedAvi Found;
    uint64_t MoviList = 0;
    const uint32_t FrameSize = ReadHeaders(Reader, Found, MoviList, Limits);
    if (FrameSize == 0 || !PartStartsAt(Reader, MoviList, false))
        return {};
    // Small frames come many to a read; of large ones only the chunk headers are read.
    Reader.SetWindow(FrameSize < 4096 ? 64 * 1024 : PartHeaderSize);

    const uint64_t Chunk = 8 + uint64_t{FrameSize} + FrameSize % 2;
    Found.PartStart = 0;
    Found.MoviStart = MoviList + 8;
    uint64_t Position = Found.MoviStart + 4;
    // The part before the last, to go back to when the last one holds no frame.
    TUnfinishedAvi Before;
    for (uint32_t Step = 1;; ++Step)
    {
        // Tens of gigabytes take a while even reading only the chunk headers: say how far it is.
        if (GoOn && Step % ProgressSteps == 0 && !GoOn(Position))
            throw ERecoveryStopped("The recovery was stopped");
        const bool FirstPart = Found.PartStart == 0;
        const uint64_t Entries = Found.PartEntries.size();
        uint8_t Head[8];
        if (!Reader.Read(Position, Head, 8))
            break;
        // A frame counts once it is whole and its part, closed after it, stays within a part's
        // size, as the writer would have kept it.
        const bool FitsPart =
            Position - Found.PartStart + Chunk + ClosingIndexSize(Entries + 1, FirstPart) <=
            Limits.MaxRiffSize;
        if (LoadU32(Head) == StreamChunkId && LoadU32(Head + 4) == FrameSize && FitsPart &&
            Chunk <= Reader.Size() - Position && Found.FrameCount < UINT32_MAX)
        {
            Found.PartEntries.push_back(
                {static_cast<uint32_t>(Position - Found.MoviStart), FrameSize, AviIfKeyFrame});
            ++Found.FrameCount;
            Position += Chunk;
            continue;
        }
        const uint64_t NextPart = Found.EndedParts.size() + 1 < SuperIndexCapacity && Entries > 0
                                      ? NextPartAfter(Reader, Position, Entries, FirstPart)
                                      : 0;
        if (NextPart == 0)
            break;
        Before = Found;
        Found.EndedParts.push_back({Position, static_cast<uint32_t>(PartIndexSize(Entries)),
                                    static_cast<uint32_t>(Entries)});
        if (FirstPart)
            Found.FramesInFirstPart = static_cast<uint32_t>(Entries);
        Found.PartEntries.clear();
        Found.PartStart = NextPart;
        Found.MoviStart = NextPart + 20;
        Position = NextPart + PartHeaderSize;
    }
    if (Found.PartEntries.empty() && !Found.EndedParts.empty())
    {
        // A part without frames would be a part without content: the one before ends the file.
        Position = Found.EndedParts.back().Offset;
        Found = std::move(Before);
    }
    Found.End = Position;
    return Found;
}

namespace
{
std::optional<TRecovery> RecoverOne(const std::string& TempFile, const std::string& Folder,
                                    const std::string& Name,
                                    const std::function<bool(uint64_t Offset)>& GoOn)
{
    struct stat Info;
    if (!IsOwnRegularFile(TempFile, Info))
        return std::nullopt;
    const std::string Target = RecoveredName(Folder, Name, Info.st_mtime);
    auto File = std::make_unique<TReplacementFile>(Target);
    if (!File->Adopt(TempFile))
    {
        if (errno == EWOULDBLOCK || errno == ELOOP || errno == EINVAL || errno == EPERM)
            return std::nullopt; // in use, or not ours after all
        return Failure(TempFile, std::strerror(errno));
    }
    // Completing the file writes into it: with another name (a hard link, which backups make
    // too) that would change a file elsewhere. What was opened counts, not the name looked up.
    struct stat Opened;
    if (fstat(File->Handle(), &Opened) != 0)
    {
        const int Error = errno;
        File->Keep();
        return Failure(TempFile, std::strerror(Error));
    }
    if (Opened.st_nlink != 1)
    {
        File->Keep();
        return Failure(TempFile, "it has other names (hard links), which completing it would "
                                 "change too; it is left as it is");
    }
    TRecovery Result;
    Result.TempFile = TempFile;
    try
    {
        const TUnfinishedAvi Found = FindUnfinishedAvi(File->Handle(), {}, GoOn);
        if (Found.FrameCount == 0)
        {
            // unlink, not std::filesystem::remove: that would also take an empty folder put here.
            if (unlink(TempFile.c_str()) != 0)
                return Failure(TempFile, std::strerror(errno));
            File->Keep();
            Result.Outcome = TRecovery::TOutcome::Removed;
            return Result;
        }
        TAviFile Avi(std::move(File), Target, Found);
        try
        {
            Avi.Finish();
            Avi.Commit(true);
        }
        catch (...)
        {
            Avi.Keep(); // for another try at the next start
            throw;
        }
        Result.Outcome = TRecovery::TOutcome::Recovered;
        Result.RecoveredFile = Target;
        Result.Frames = Avi.FrameCount();
        return Result;
    }
    catch (const ERecoveryStopped&)
    {
        if (File)
            File->Keep(); // untouched, for the next start
        throw;
    }
    catch (const std::exception& Error)
    {
        if (File)
            File->Keep();
        return Failure(TempFile, Error.what());
    }
}
} // namespace

std::optional<TRecovery> RecoverRecording(const std::string& TempFile, const std::string& Folder,
                                          const std::string& Name)
{
    return RecoverOne(TempFile, Folder, Name, {});
}

std::vector<TRecovery> RecoverUnfinishedFiles(const std::string& RecordingFile,
                                              const std::string& IniFileName,
                                              const TRecoveryProgress& Progress)
{
    std::vector<TRecovery> Results;
    const auto [RecordingFolder, RecordingName] = SplitPath(RecordingFile);
    std::vector<std::pair<std::string, uint64_t>> Recordings; // name and size
    uint64_t Total = 0;
    for (const std::string& Name : FolderEntries(RecordingFolder))
    {
        struct stat Info;
        if (IsTempNameOf(Name, RecordingName) &&
            lstat((RecordingFolder + Name).c_str(), &Info) == 0)
        {
            Recordings.emplace_back(Name, static_cast<uint64_t>(Info.st_size));
            Total += static_cast<uint64_t>(Info.st_size);
        }
    }
    uint64_t Done = 0;
    for (const auto& [Name, Size] : Recordings)
    {
        const std::function<bool(uint64_t)> GoOn = [&, Before = Done,
                                                    Length = Size](uint64_t Offset) {
            return !Progress || Progress(Before + std::min(Offset, Length), Total);
        };
        try
        {
            if (auto Result =
                    RecoverOne(RecordingFolder + Name, RecordingFolder, RecordingName, GoOn))
                Results.push_back(std::move(*Result));
        }
        catch (const ERecoveryStopped&)
        {
            return Results; // the rest stays for the next start
        }
        Done += Size;
        if (Progress && !Progress(Done, Total))
            return Results;
    }

    // A settings file half written is worth nothing: the one it was to replace is still there.
    const auto [IniFolder, IniName] = SplitPath(IniFileName);
    for (const std::string& Name : FolderEntries(IniFolder))
    {
        const std::string Path = IniFolder + Name;
        struct stat Info;
        if (!IsTempNameOf(Name, IniName) || !IsOwnRegularFile(Path, Info))
            continue;
        TReplacementFile File(IniFileName);
        if (!File.Adopt(Path))
            continue; // in use, or not ours after all
        TRecovery Result;
        Result.TempFile = Path;
        // unlink, not std::filesystem::remove: that would also take an empty folder put here.
        if (unlink(Path.c_str()) == 0)
            Result.Outcome = TRecovery::TOutcome::Removed;
        else
            Result.Problem = std::strerror(errno);
        File.Keep();
        Results.push_back(std::move(Result));
    }
    return Results;
}
