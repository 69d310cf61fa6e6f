#pragma once

#include "platform/Rect.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

/// Raised when an AVI file cannot be written; the message names the file and the cause.
class EAviError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// A four-character code as it lies in the file: the first character in the lowest byte.
constexpr uint32_t MakeFourCC(const char (&Code)[5])
{
    return uint32_t(uint8_t(Code[0])) | uint32_t(uint8_t(Code[1])) << 8 |
           uint32_t(uint8_t(Code[2])) << 16 | uint32_t(uint8_t(Code[3])) << 24;
}

constexpr uint32_t StreamTypeVideo = MakeFourCC("vids");
/// Sample flag: the sample decodes on its own.
constexpr uint32_t AviIfKeyFrame = 0x10;
/// Main header flag: the file has an index.
constexpr uint32_t AviFHasIndex = 0x10;

/// What the stream header says about the one video stream. The stream length is not here: the
/// writer counts the samples written.
struct TAviStreamInfo
{
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t dwFlags = 0;
    uint16_t wPriority = 0;
    uint16_t wLanguage = 0;
    uint32_t dwScale = 0;
    /// Samples per second = dwRate / dwScale.
    uint32_t dwRate = 0;
    uint32_t dwStart = 0;
    uint32_t dwInitialFrames = 0;
    uint32_t dwSuggestedBufferSize = 0;
    uint32_t dwQuality = 0;
    uint32_t dwSampleSize = 0;
    /// Stored as four 16-bit values; its width and height are the frame size of the main header.
    TRect rcFrame;
};

/// The stream header of uncompressed video frames of Width × Height, ImageSize bytes each, at
/// Rate / Scale frames a second.
TAviStreamInfo VideoStreamInfo(int32_t Width, int32_t Height, uint32_t ImageSize, uint32_t Rate,
                               uint32_t Scale);

/// The bounds the writer works within. The defaults are the real ones; tests lower them to reach
/// a part boundary or a full disk with small files.
struct TAviLimits
{
    /// A RIFF part is ended before it would grow past this many bytes. Readers that know only the
    /// first part often fail beyond 1 GiB, so the first part never goes further.
    uint32_t MaxRiffSize = 1u << 30;
    /// Appending or reserving room past this many bytes fails as on a full disk.
    uint64_t MaxFileSize = UINT64_MAX;
};

/// One sample in the index of its RIFF part.
struct TAviIndexEntry
{
    uint32_t Offset; // of the chunk, from the 'movi' code of its part
    uint32_t Size;
    uint32_t Flags;
};

/// A RIFF part that has ended, as the super index lists it.
struct TAviPartIndex
{
    uint64_t Offset; // of the part's 'ix00' chunk, from the start of the file
    uint32_t Size;
    uint32_t Frames;
};

/// Where an unfinished file of this writer stands (one that a killed process left behind): what
/// FindUnfinishedAvi found in it, and all that TAviFile needs to complete it. Offsets count from
/// the start of the file.
struct TUnfinishedAvi
{
    uint64_t MainHeaderAt = 0;   // the payload of 'avih'
    uint64_t StreamHeaderAt = 0; // the payload of 'strh'
    uint64_t SuperIndexAt = 0;   // the chunk that holds the room for the super index
    uint64_t OdmlAt = 0;         // the chunk that holds the room for the extended header
    std::vector<TAviPartIndex> EndedParts;
    uint32_t FramesInFirstPart = 0;          // once the first part has ended
    uint64_t PartStart = 0;                  // of the last part's RIFF chunk
    uint64_t MoviStart = 0;                  // of the last part's 'movi' code
    std::vector<TAviIndexEntry> PartEntries; // the whole frames of the last part
    uint64_t End = 0;                        // just past the last whole frame
    uint32_t FrameCount = 0;                 // in all parts
};

class TReplacementFile;

/// Writes a RIFF AVI file with one video stream: call CreateStream, SetFormat, Write for each
/// sample and Close. A file that outgrows one RIFF part goes on in further 'AVIX' parts with the
/// two-level index that large-file readers use, while the first part keeps its 'idx1' index for
/// readers of plain AVI. All writing goes to a temporary file beside the target, which replaces
/// the target only when Close succeeds; a file destroyed unclosed, or after any failure, leaves
/// the target as it was and no temporary file behind (unless kept). Every failure raises
/// EAviError. A failed Write leaves the samples before it intact and the file can still be
/// finished; after any other failure the object refuses further use.
class TAviFile
{
public:
    /// Fails when the target is a folder, not a regular file, read-only (by its mode bits, so also
    /// for root), or when no file can be created beside it.
    explicit TAviFile(std::string FileName, const TAviLimits& Limits = {});
    /// Takes over the unfinished file that File has adopted, as Found describes it, to complete it
    /// under File's target: Close writes the indexes and headers after its last whole frame.
    TAviFile(std::unique_ptr<TReplacementFile> File, std::string FileName,
             const TUnfinishedAvi& Found, const TAviLimits& Limits = {});
    ~TAviFile();
    TAviFile(const TAviFile&) = delete;
    TAviFile& operator=(const TAviFile&) = delete;

    /// Keeps the room that closing the file needs (its indexes) allocated on disk ahead of the
    /// samples, in steps of about Bytes, so that a full disk stops the samples, never the close.
    /// 0, the default, reserves nothing; a file system that cannot reserve is written without.
    void SetReserveStep(uint64_t Bytes) { FReserveStep = Bytes; }

    /// Only one stream, of type 'vids', with a non-zero rate and scale and a frame rectangle that
    /// fits 16-bit values.
    void CreateStream(const TAviStreamInfo& Info);
    /// The stream format (for video the DIB information block), once, before the first sample.
    void SetFormat(std::span<const uint8_t> Format);
    /// Appends the next sample; Flags is AviIfKeyFrame or 0.
    void Write(std::span<const uint8_t> Data, uint32_t Flags);
    /// Hands every sample written so far to the system, so that a killed process loses none.
    void Flush();
    /// Makes every sample written so far durable on disk.
    void Sync();
    /// Completes the indexes and headers and makes the file durable; it stays temporary.
    void Finish();
    /// Puts the finished file in place of the target; with NoReplace only where no file is. A
    /// failure leaves the finished file as it was, and Commit may be called again.
    void Commit(bool NoReplace = false);
    /// Finish, then Commit.
    void Close();
    /// Leaves the temporary file on disk, for a later run to recover; the object is done.
    void Keep();

    /// Samples in the file.
    uint32_t FrameCount() const { return FFrameCount; }
    /// The temporary file being written.
    const std::string& TempName() const;

private:
    class TOutput;

    void CheckUsable() const;
    bool FitsInPart(size_t DataSize) const;
    void StartPart();
    void EndPart(bool Last);
    void WriteHeaders();
    /// Reserves the room for a sample of DataSize bytes and for closing the file after it.
    void ReserveFor(size_t DataSize, bool NewPart);

    std::string FFileName;
    TAviLimits FLimits;
    uint64_t FReserveStep = 0;
    std::unique_ptr<TOutput> FOutput;
    bool FBroken = false;
    bool FWriteFailed = false;
    bool FFinished = false;
    bool FHasStream = false;
    bool FHasFormat = false;
    TAviStreamInfo FInfo;
    std::vector<uint8_t> FFormat;
    // Header fields are completed at Close; these are where they lie.
    uint64_t FMainHeaderAt = 0;
    uint64_t FStreamHeaderAt = 0;
    uint64_t FSuperIndexAt = 0;
    uint64_t FOdmlAt = 0;
    // The part being written.
    uint64_t FPartStart = 0;
    uint64_t FMoviStart = 0;
    std::vector<TAviIndexEntry> FPartEntries;
    // The parts already ended.
    std::vector<TAviPartIndex> FParts;
    uint32_t FFramesInFirstPart = 0;
    uint32_t FFrameCount = 0;
};
