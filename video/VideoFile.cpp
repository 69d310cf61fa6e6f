/*
 * Maps file names to video formats, parses frame-number patterns, checks whether a target name may
 * be replaced, and wraps one format backend in TVideoFile, which refuses further use after a
 * failure or after Close. A process-wide multiset of held temporary names, guarded by one mutex,
 * is changed by THeldTemporary objects and copied out by HeldVideoTemporaryFiles.
 */
#include "video/VideoFile.h"

#include "platform/Quoted.h"
#include "video/VideoOutput.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct TFormatName
{
    TVideoFormat Format;
    const char* Extension;
};

// Both lookups scan this one table, so a name's format and a format's extension always agree; a
// format without a row trips the assert in VideoFormatExtension.
constexpr TFormatName FormatNames[] = {
    {TVideoFormat::Avi, ".avi"}, {TVideoFormat::Mp4, ".mp4"}, {TVideoFormat::WebM, ".webm"},
    {TVideoFormat::Mkv, ".mkv"}, {TVideoFormat::Gif, ".gif"}, {TVideoFormat::PngSequence, ".png"},
};

/// Whether Text is Lower but for the case of its letters.
bool EqualsIgnoringCase(std::string_view Text, std::string_view Lower)
{
    // The four-iterator std::equal is false when the lengths differ, so ".mp4x" never matches
    // ".mp4". Only Text is lowered, so every Lower must already be lower case; ".WebM" matches
    // ".webm".
    return std::equal(Lower.begin(), Lower.end(), Text.begin(), Text.end(), [](char A, char B) {
        return A == std::tolower(static_cast<unsigned char>(B));
    });
}
} // namespace

std::optional<TVideoFormat> VideoFormatForName(std::string_view FileName)
{
    // A name that is only an extension (".mp4", "dir/.mp4") is a hidden file without one.
    const std::string Extension = std::filesystem::path(FileName).extension().string();
    // Only the last extension counts: "a.tar.gif" gives ".gif".
    for (const TFormatName& Name : FormatNames)
        if (EqualsIgnoringCase(Extension, Name.Extension))
            return Name.Format;
    return std::nullopt;
}

const char* VideoFormatExtension(TVideoFormat Format)
{
    for (const TFormatName& Name : FormatNames)
        if (Name.Format == Format)
            return Name.Extension;
    assert(false && "every format has an extension");
    return "";
}

bool VideoFormatHasQuality(TVideoFormat Format)
{
    return Format == TVideoFormat::Mp4 || Format == TVideoFormat::WebM;
}

bool VideoFormatNeedsEvenSize(TVideoFormat Format)
{
    return Format == TVideoFormat::Mp4 || Format == TVideoFormat::WebM;
}

TFramePattern::TFramePattern(std::string_view Pattern)
{
    const auto Fail = [&](const std::string& Cause) {
        throw EVideoError("The frame file name " + Quoted(Pattern) + " " + Cause);
    };
    // The offset where the last path component begins. Example: in "out/%d/f.png" (12 characters)
    // the name "f.png" starts at 7, so a '%' at 4 lies in a folder's name.
    const size_t NameStart =
        Pattern.size() - std::filesystem::path(Pattern).filename().native().size();
    bool Found = false;
    std::string* Part = &FPrefix;
    for (size_t At = 0; At < Pattern.size(); ++At)
    {
        if (Pattern[At] != '%')
        {
            *Part += Pattern[At];
            continue;
        }
        // "%%" adds one literal '%' to whichever part is being built. A lone '%' at the very end
        // reaches the check for 'd' and is refused there.
        if (At + 1 < Pattern.size() && Pattern[At + 1] == '%')
        {
            *Part += '%';
            ++At;
            continue;
        }
        // "%d" or "%0Nd"
        size_t Next = At + 1;
        int32_t Digits = 0;
        // A width needs a leading zero: "%05d" gives 5 digits, while "%5d" is refused because '5'
        // is not 'd'.
        if (Next < Pattern.size() && Pattern[Next] == '0')
        {
            ++Next;
            if (Next >= Pattern.size() || Pattern[Next] < '1' || Pattern[Next] > '9')
                Fail("needs a digit from 1 to 9 after \"%0\"");
            Digits = Pattern[Next] - '0';
            ++Next;
        }
        if (Next >= Pattern.size() || Pattern[Next] != 'd')
            Fail("may use '%' only in \"%d\", \"%0Nd\" (N from 1 to 9) and \"%%\"");
        if (Found)
            Fail("has more than one frame number");
        if (At < NameStart)
            Fail("has its frame number in a folder's name, not the file's");
        Found = true;
        FDigits = Digits;
        Part = &FSuffix;
        // At lands on the 'd', and the loop's increment steps past it.
        At = Next;
    }
    if (!Found)
        Fail("has no frame number: write \"%d\" or \"%05d\" where it goes, e.g. frame-%05d.png");
}

std::string TFramePattern::FileName(int64_t Number) const
{
    assert(Number >= 0 && "frames are numbered from 0 up");
    // Numbers are padded but never cut: with 5 digits, 42 gives "00042" and 123456 stays whole;
    // with 0 digits there is no padding.
    std::string Digits = std::to_string(Number);
    if (Digits.size() < static_cast<size_t>(FDigits))
        Digits.insert(0, static_cast<size_t>(FDigits) - Digits.size(), '0');
    return FPrefix + Digits + FSuffix;
}

void CheckReplaceable(const std::string& FileName)
{
    // Renaming over the target would also succeed where writing into it would not; refuse those
    // targets as the program's AVI writer does. Root passes access(), hence the mode bits too.
    // What another user put in the name's place, or a link of ours leads to, is theirs to keep.
    struct stat Status;
    struct stat Link;
    std::string Cause;
    // Refused when the entry under the name belongs to another user, or is a link of ours that
    // leads to another user's file.
    if (::lstat(FileName.c_str(), &Link) == 0 &&
        (Link.st_uid != ::geteuid() ||
         (S_ISLNK(Link.st_mode) && ::stat(FileName.c_str(), &Status) == 0 &&
          Status.st_uid != ::geteuid())))
        Cause = "it belongs to another user";
    else if (::stat(FileName.c_str(), &Status) == 0)
    {
        if (S_ISDIR(Status.st_mode))
            Cause = "it is a folder";
        else if (!S_ISREG(Status.st_mode))
            Cause = "it is not a regular file";
        else if ((Status.st_mode & 0222) == 0 || ::access(FileName.c_str(), W_OK) != 0)
            Cause = "the file is read-only";
    }
    else if (errno != ENOENT)
        Cause = std::strerror(errno);
    if (!Cause.empty())
        throw EVideoError("Could not create " + Quoted(FileName) + ": " + Cause);
}

TVideoFile::TVideoFile(const std::string& FileName, const TVideoSettings& Settings)
    : FFileName(FileName), FSettings(Settings)
{
    assert(Settings.Width > 0 && Settings.Height > 0 && Settings.FramesPerSecond > 0 &&
           "a video has a size and a rate");
    assert((!Settings.Quality || (*Settings.Quality >= 0 && *Settings.Quality <= 100)) &&
           "quality runs from 0 to 100");
    // Mp4, WebM, Mkv and Gif all go through the muxed backend.
    switch (Settings.Format)
    {
    case TVideoFormat::Avi:
        FOutput = CreateAviOutput(FileName, Settings);
        break;
    case TVideoFormat::PngSequence:
        FOutput = CreatePngSequence(FileName, Settings);
        break;
    default:
        FOutput = CreateMuxedOutput(FileName, Settings);
        break;
    }
}

// Defined here, where TOutput is complete, as std::unique_ptr needs for its deleter.
TVideoFile::~TVideoFile() = default;

void TVideoFile::CheckUsable() const
{
    if (FBroken)
        throw EVideoError("Could not write " + Quoted(FFileName) + ": an earlier write failed");
    if (FClosed)
        throw EVideoError("Could not write " + Quoted(FFileName) + ": it is closed");
}

void TVideoFile::AddFrame(const uint32_t* Pixels, int32_t StrideInPixels)
{
    assert(StrideInPixels >= FSettings.Width && "rows hold at least the frame's width");
    CheckUsable();
    FBroken = true; // stays set unless the frame goes in
    FOutput->AddFrame(Pixels, StrideInPixels);
    FBroken = false;
    // The count rises only after the backend has accepted the frame.
    ++FFrameCount;
}

void TVideoFile::Close()
{
    CheckUsable();
    // Set before the check for frames, so Close on an empty video also leaves the object refusing
    // further use.
    FBroken = true;
    if (FFrameCount == 0)
        throw EVideoError("Could not write " + Quoted(FFileName) + ": there are no frames");
    FOutput->Close();
    FBroken = false;
    FClosed = true;
}

namespace
{
/// The names THeldTemporary objects hold; a name may be held twice, by two objects.
std::mutex HeldMutex;
// A multiset, so that a name held by two objects stays listed until both have let it go.
std::multiset<std::string> HeldNames;
} // namespace

void THeldTemporary::Hold(std::string Name)
{
    // Holding the current name again does nothing, without taking the lock.
    if (Name == FName)
        return;
    const std::lock_guard Lock(HeldMutex);
    // erase(find) removes one copy only; erase with the key would remove the copy another holder
    // still counts on.
    if (!FName.empty())
        HeldNames.erase(HeldNames.find(FName));
    FName = std::move(Name);
    if (!FName.empty())
        HeldNames.insert(FName);
}

THeldTemporary::THeldTemporary(THeldTemporary&& Other) noexcept
{
    // The name moves over without leaving the list for a moment.
    const std::lock_guard Lock(HeldMutex);
    FName = std::move(Other.FName);
    Other.FName.clear();
}

THeldTemporary& THeldTemporary::operator=(THeldTemporary&& Other) noexcept
{
    if (this != &Other)
    {
        // This object's own name leaves the list first; Other's entry already stands for the name
        // taken over, so the list is not touched again.
        Hold({});
        const std::lock_guard Lock(HeldMutex);
        FName = std::move(Other.FName);
        Other.FName.clear();
    }
    return *this;
}

std::vector<std::string> HeldVideoTemporaryFiles()
{
    const std::lock_guard Lock(HeldMutex);
    // Copied under the lock, so the caller gets one consistent snapshot; a name held twice appears
    // twice.
    return {HeldNames.begin(), HeldNames.end()};
}
