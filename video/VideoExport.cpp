/*
 * Decodes a video through FFmpeg and writes it again in another format through TVideoFile, and
 * clears a folder of export temporaries that no running export holds. TVideoReader opens the
 * source itself, checks the open descriptor, and then lets FFmpeg read that same file through its
 * /proc/self/fd path. Next feeds packets of one chosen stream to the decoder and converts each
 * decoded picture into one pixel buffer that every call reuses. ExportVideo takes size and rate
 * from the reader, passes frames to a TVideoFile and reports progress; only Close puts the target
 * in place. RemoveLeftoverExports lists the folder first and then adopts and unlinks each matching
 * file.
 */
#include "video/VideoExport.h"

#include "platform/Quoted.h"
#include "platform/ReplacementFile.h"
#include "video/Ffmpeg.h"

extern "C"
{
#include <libavutil/imgutils.h>
}

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// avformat_close_input takes the address of a pointer and clears it; here that is the parameter's
// own copy, which the unique_ptr no longer uses anyway.
struct TInputDeleter
{
    void operator()(AVFormatContext* Context) const { avformat_close_input(&Context); }
};
using TInput = std::unique_ptr<AVFormatContext, TInputDeleter>;

// Owns one POSIX descriptor, -1 meaning none, and closes it on destruction; copies are deleted so
// that no two objects close the same number.
struct TDescriptor
{
    int Value = -1;
    TDescriptor() = default;
    ~TDescriptor()
    {
        if (Value >= 0)
            ::close(Value);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
};

/// One video stream read and decoded frame by frame into 0xAARRGGBB pixels.
class TVideoReader
{
public:
    explicit TVideoReader(const std::string& FileName) : FFileName(FileName)
    {
        KeepFfmpegLogQuiet();
        // The file may lie in a folder others can write: it is opened without following a link
        // and read only when it is a regular file of this user; FFmpeg then reads what was opened.
        // Opened without blocking, so that a FIFO or a device in its place is refused rather than
        // waited on for ever.
        FHandle.Value = ::open(FileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (FHandle.Value < 0)
            throw EVideoError(Quoted(FileName) + " cannot be opened: " + std::strerror(errno));
        struct stat Info;
        if (::fstat(FHandle.Value, &Info) != 0)
            throw EVideoError(Quoted(FileName) + " cannot be opened: " + std::strerror(errno));
        // These checks run on the descriptor already open, not on the name, so what is checked is
        // what FFmpeg later reads.
        if (!S_ISREG(Info.st_mode))
            throw EVideoError(Quoted(FileName) +
                              " is not a regular file (a FIFO or a device is never read)");
        if (Info.st_uid != ::geteuid())
            throw EVideoError(Quoted(FileName) + " is not a regular file of this user");
        // O_NONBLOCK is cleared only after the file is known to be regular, so that FFmpeg's own
        // reads block as usual.
        const int Flags = ::fcntl(FHandle.Value, F_GETFL);
        if (Flags < 0 || ::fcntl(FHandle.Value, F_SETFL, Flags & ~O_NONBLOCK) != 0)
            throw EVideoError(Quoted(FileName) + " cannot be opened: " + std::strerror(errno));
        // Opening this path gives FFmpeg the file that FHandle already refers to, not whatever the
        // name may point at by then.
        const std::string Opened = "/proc/self/fd/" + std::to_string(FHandle.Value);
        AVFormatContext* Context = nullptr;
        if (const int Code = avformat_open_input(&Context, Opened.c_str(), nullptr, nullptr);
            Code < 0)
            Fail("cannot be opened", Code);
        // Ownership is taken only after success; on failure avformat_open_input frees the context
        // itself and leaves Context null.
        FInput.reset(Context);
        if (const int Code = avformat_find_stream_info(FInput.get(), nullptr); Code < 0)
            Fail("cannot be read", Code);
        const AVCodec* Decoder = nullptr;
        // The result is a stream index or a negative error code. When a stream is found but no
        // decoder exists for it, AVERROR_DECODER_NOT_FOUND stands in for the cause.
        FStream = av_find_best_stream(FInput.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &Decoder, 0);
        if (FStream < 0 || Decoder == nullptr)
            Fail("holds no video that can be decoded",
                 FStream < 0 ? FStream : AVERROR_DECODER_NOT_FOUND);
        const AVStream* Stream = FInput->streams[FStream];
        FContext.reset(avcodec_alloc_context3(Decoder));
        FFrame.reset(av_frame_alloc());
        FPacket.reset(av_packet_alloc());
        if (!FContext || !FFrame || !FPacket)
            throw std::bad_alloc();
        if (const int Code = avcodec_parameters_to_context(FContext.get(), Stream->codecpar);
            Code < 0)
            Fail("cannot be decoded", Code);
        if (const int Code = avcodec_open2(FContext.get(), Decoder, nullptr); Code < 0)
            Fail("cannot be decoded", Code);
        if (FContext->width <= 0 || FContext->height <= 0)
            Fail("has a picture without a size", AVERROR_INVALIDDATA);
        // Width times height words, multiplied in size_t; rows are packed with no padding, e.g.
        // 640 by 480 gives 307200 words.
        FPixels.resize(static_cast<size_t>(FContext->width) * FContext->height);
    }

    int32_t Width() const { return FContext->width; }
    int32_t Height() const { return FContext->height; }
    /// Frames a second, rounded; 18 (the recordings' rate) when the file does not say.
    int32_t FramesPerSecond() const
    {
        // avg_frame_rate is used when its numerator is positive, otherwise r_frame_rate. Rounding
        // example: 30000/1001 gives (30000 + 500) / 1001 = 30. A rate outside 1 to 1000 after
        // rounding also falls back to 18.
        const AVRational Rate = FInput->streams[FStream]->avg_frame_rate.num > 0
                                    ? FInput->streams[FStream]->avg_frame_rate
                                    : FInput->streams[FStream]->r_frame_rate;
        if (Rate.num <= 0 || Rate.den <= 0)
            return 18;
        const int64_t Rounded = (static_cast<int64_t>(Rate.num) + Rate.den / 2) / Rate.den;
        return Rounded >= 1 && Rounded <= 1000 ? static_cast<int32_t>(Rounded) : 18;
    }
    /// The frame count the file's headers give; 0 when they do not.
    int64_t DeclaredFrames() const
    {
        // nb_frames may be 0 or negative when the container does not know; either becomes 0, which
        // ExportVideo passes on as an unknown total.
        return std::max<int64_t>(0, FInput->streams[FStream]->nb_frames);
    }

    /// The next frame's pixels, Width() words a row; null after the last frame.
    const uint32_t* Next()
    {
        // Each pass first asks the decoder for a finished frame and feeds it a packet only when it
        // answers EAGAIN, so frames the decoder already holds go out before more input is read.
        for (;;)
        {
            const int Received = avcodec_receive_frame(FContext.get(), FFrame.get());
            if (Received == 0)
                return Convert();
            if (Received == AVERROR_EOF)
                return nullptr;
            if (Received != AVERROR(EAGAIN))
                Fail("cannot be decoded", Received);
            // Once the end-of-stream packet has been sent, EAGAIN means nothing more will come.
            if (FDraining)
                return nullptr;
            const int Read = av_read_frame(FInput.get(), FPacket.get());
            if (Read == AVERROR_EOF)
            {
                // A null packet puts the decoder into draining mode: the following receives return
                // the frames it still buffers and then AVERROR_EOF.
                FDraining = true;
                if (const int Code = avcodec_send_packet(FContext.get(), nullptr); Code < 0)
                    Fail("cannot be decoded", Code);
                continue;
            }
            if (Read < 0)
                Fail("cannot be read", Read);
            // Packets of other streams, such as audio, are dropped. Each packet is unreferenced so
            // that the next av_read_frame can reuse it.
            if (FPacket->stream_index == FStream)
            {
                const int Sent = avcodec_send_packet(FContext.get(), FPacket.get());
                av_packet_unref(FPacket.get());
                if (Sent < 0 && Sent != AVERROR(EAGAIN))
                    Fail("cannot be decoded", Sent);
            }
            else
                av_packet_unref(FPacket.get());
        }
    }

private:
    const uint32_t* Convert()
    {
        // FPixels and the output are sized from the dimensions read at open, so a picture of
        // another size mid-stream is refused.
        if (FFrame->width != Width() || FFrame->height != Height())
            Fail("changes its picture size", AVERROR_INVALIDDATA);
        const auto Format = static_cast<AVPixelFormat>(FFrame->format);
        // sws_getCachedContext returns the given context when its parameters match and replaces it
        // otherwise, so the release and reset hand ownership through the call. Source and target
        // sizes are equal, so only the pixel format is converted; BGRA bytes read as a
        // little-endian uint32_t give 0xAARRGGBB.
        FScaler.reset(sws_getCachedContext(FScaler.release(), Width(), Height(), Format, Width(),
                                           Height(), AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr,
                                           nullptr));
        if (!FScaler)
            Fail("has pictures that cannot be converted", AVERROR(EINVAL));
        uint8_t* Target[4] = {reinterpret_cast<uint8_t*>(FPixels.data()), nullptr, nullptr,
                              nullptr};
        // Width times 4 bytes a row, so that rows lie exactly Width() words apart, as Next
        // promises.
        const int TargetStride[4] = {Width() * 4, 0, 0, 0};
        sws_scale(FScaler.get(), FFrame->data, FFrame->linesize, 0, Height(), Target, TargetStride);
        av_frame_unref(FFrame.get());
        // The pointer stays valid only until the next call to Next, which overwrites the same
        // buffer.
        return FPixels.data();
    }

    [[noreturn]] void Fail(const std::string& What, int Code) const
    {
        throw EVideoError(Quoted(FFileName) + " " + What + ": " + AvErrorText(Code));
    }

    std::string FFileName;
    TDescriptor FHandle; // outlives FInput, which reads through it
    TInput FInput;
    int FStream = -1;
    TAvHandle<AVCodecContext> FContext;
    TAvHandle<AVFrame> FFrame;
    TAvHandle<AVPacket> FPacket;
    TAvHandle<SwsContext> FScaler;
    std::vector<uint32_t> FPixels;
    // Set once the file's end has been read and the null packet sent.
    bool FDraining = false;
};
} // namespace

TExportOutcome ExportVideo(const std::string& Source, const std::string& Target,
                           const TExportProgress& Progress)
{
    const std::optional<TVideoFormat> Format = VideoFormatForName(Target);
    // A PNG sequence needs a frame-number pattern, not one file name, so it is refused here with
    // every other unknown extension.
    if (!Format || *Format == TVideoFormat::PngSequence)
        throw EVideoError(Quoted(Target) +
                          " names no video format (.mp4, .webm, .mkv, .gif, .avi)");
    // The reader is opened before the output is created, so an unreadable source fails before any
    // temporary file exists.
    TVideoReader Reader(Source);
    TVideoSettings Settings;
    Settings.Format = *Format;
    Settings.Width = Reader.Width();
    Settings.Height = Reader.Height();
    Settings.FramesPerSecond = Reader.FramesPerSecond();
    const int64_t Total = Reader.DeclaredFrames();
    TVideoFile Output(Target, Settings);
    // If Progress cancels, Output is destroyed unclosed. Progress here reports 0 done, and after
    // each frame it reports FrameCount, e.g. 1 after the first frame.
    if (!Progress(0, Total))
        return TExportOutcome::Cancelled;
    while (const uint32_t* Pixels = Reader.Next())
    {
        // The stride equals the width because the reader's rows are packed.
        Output.AddFrame(Pixels, Settings.Width);
        if (!Progress(Output.FrameCount(), Total))
            return TExportOutcome::Cancelled; // the unclosed output leaves nothing
    }
    Output.Close();
    return TExportOutcome::Done;
}

std::vector<std::string> RemoveLeftoverExports(const std::string& Folder)
{
    // Base ends in '/' unless it is empty, so Base + Name is a path; an empty folder lists "." and
    // keeps names bare. Example: "out" becomes "out/".
    const std::string Base = Folder.empty() || Folder.back() == '/' ? Folder : Folder + "/";
    std::vector<std::string> Names;
    std::error_code Error; // a folder that cannot be read, or no further, ends the list
    for (auto Entry = std::filesystem::directory_iterator(Base.empty() ? "." : Base, Error);
         Entry != std::filesystem::directory_iterator(); Entry.increment(Error))
        Names.push_back(Entry->path().filename().string());
    // All names are gathered before any is removed, so that unlinking does not disturb the
    // folder's listing.
    std::vector<std::string> Removed;
    for (const std::string& Name : Names)
    {
        // Only names TemporaryTarget recognises, and whose target has a video extension, go on.
        const std::optional<std::string_view> Target = TemporaryTarget(Name);
        const std::optional<TVideoFormat> Format =
            Target ? VideoFormatForName(*Target) : std::nullopt;
        if (!Format || *Format == TVideoFormat::Avi || *Format == TVideoFormat::PngSequence)
            continue; // recordings are recovered elsewhere; other names are not ours
        const std::string Path = Base + Name;
        struct stat Info;
        // lstat judges a link as itself, so a link is skipped rather than followed.
        if (::lstat(Path.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode) ||
            Info.st_uid != ::geteuid())
            continue;
        // Taken over as a start takes over a half-written settings file: refused for a link,
        // another user's file, or one a running export still holds (and locks).
        TReplacementFile File(Base + std::string(*Target));
        if (!File.Adopt(Path))
            continue;
        // Only names actually unlinked are reported.
        if (::unlink(Path.c_str()) == 0)
            Removed.push_back(Name);
        File.Keep();
    }
    return Removed;
}
