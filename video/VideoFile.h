#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

/// Raised when a video cannot be written; the message names the file and the cause.
class EVideoError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// The kinds of file a video can be written as.
enum class TVideoFormat
{
    Avi,         ///< the program's own uncompressed 8-bit AVI, frames reduced to the frame palette
    Mp4,         ///< H.264 (libx264), 4:2:0, ready to stream (index at the front)
    WebM,        ///< VP9 (libvpx), 4:2:0
    Mkv,         ///< FFV1, lossless full colour
    Gif,         ///< frames reduced to the frame palette, looping forever
    PngSequence, ///< one full-colour PNG per frame, named by a frame-number pattern
};

/// The format a file name asks for by its extension, in any letter case; nothing for an
/// extension that no format has.
std::optional<TVideoFormat> VideoFormatForName(std::string_view FileName);

/// The extension that names Format, with its dot, as written in messages.
const char* VideoFormatExtension(TVideoFormat Format);

/// True for the formats whose encoder has a quality setting (the lossy ones).
bool VideoFormatHasQuality(TVideoFormat Format);

/// True for the formats that store 4:2:0 colour, which needs an even width and height.
bool VideoFormatNeedsEvenSize(TVideoFormat Format);

/// A file name with one frame-number conversion: "%d", or "%0Nd" for numbers padded with zeros
/// to N digits (N from 1 to 9). "%%" stands for a percent sign. The conversion must lie in the
/// last path component.
class TFramePattern
{
public:
    /// Raises EVideoError, naming what is wrong, for a name without exactly one conversion or
    /// with any other use of '%'.
    explicit TFramePattern(std::string_view Pattern);

    /// The file name of frame Number (not negative).
    std::string FileName(int64_t Number) const;

private:
    std::string FPrefix;
    std::string FSuffix;
    int32_t FDigits = 0;
};

/// What a video file is to hold.
struct TVideoSettings
{
    TVideoFormat Format = TVideoFormat::Avi;
    int32_t Width = 640;
    int32_t Height = 480;
    int32_t FramesPerSecond = 18;
    /// 0 (smallest file) to 100 (best picture), for the formats that have a quality setting;
    /// nothing for the format's default.
    std::optional<int32_t> Quality;
};

/// The quality a format uses when none is given.
constexpr int32_t DefaultVideoQuality = 65;

/// The frame number of the first file of a PNG sequence; other programs that read numbered
/// images start looking there.
constexpr int64_t FirstSequenceNumber = 1;

/// A video being written, one full-colour frame at a time. Everything goes to temporary files
/// beside the target, which take the target's name only when Close succeeds: a file destroyed
/// unclosed, or after any failure, leaves whatever was under the target's name as it was and no
/// temporary file behind. Every failure raises EVideoError, after which the object refuses
/// further use.
class TVideoFile
{
public:
    /// Checks that the target can be written and sets the encoder up; nothing is rendered yet.
    /// For a PNG sequence FileName is the frame-number pattern.
    TVideoFile(const std::string& FileName, const TVideoSettings& Settings);
    ~TVideoFile();
    TVideoFile(const TVideoFile&) = delete;
    TVideoFile& operator=(const TVideoFile&) = delete;

    /// Appends a frame of the settings' size. Pixels are 0xAARRGGBB words (alpha ignored), rows
    /// StrideInPixels words apart, top row first.
    void AddFrame(const uint32_t* Pixels, int32_t StrideInPixels);
    /// Completes the file (or every file of a sequence) and puts it in place. A video needs at
    /// least one frame.
    void Close();

    int64_t FrameCount() const { return FFrameCount; }

    /// The backend of one format.
    class TOutput;

private:
    void CheckUsable() const;

    std::string FFileName;
    TVideoSettings FSettings;
    std::unique_ptr<TOutput> FOutput;
    int64_t FFrameCount = 0;
    bool FBroken = false;
    bool FClosed = false;
};

/// The temporary files that the video files of this process hold now, by the names they were
/// created under: what a program that must end at once removes so as to leave nothing unfinished
/// behind, and nothing else (a file of another program, even one named like ours, is not listed).
/// May be called from any thread, also while another writes a video.
std::vector<std::string> HeldVideoTemporaryFiles();
