#include "platform/Quoted.h"
#include "platform/ReplacementFile.h"
#include "video/Ffmpeg.h"
#include "video/VideoOutput.h"

#include <cassert>
#include <cerrno>
#include <cmath>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int IoBufferSize = 256 * 1024;

/// The name the muxer knows the file by. It only ever reaches our own callbacks.
constexpr const char* OutputUrl = "marblecloud-output";

struct TFormatChoice
{
    const char* Muxer;
    const char* Encoder;
    AVPixelFormat PixelFormat;
};

TFormatChoice ChoiceFor(TVideoFormat Format)
{
    switch (Format)
    {
    case TVideoFormat::Mp4:
        return {"mp4", "libx264", AV_PIX_FMT_YUV420P};
    case TVideoFormat::WebM:
        return {"webm", "libvpx-vp9", AV_PIX_FMT_YUV420P};
    case TVideoFormat::Mkv:
        return {"matroska", "ffv1", AV_PIX_FMT_BGR0};
    case TVideoFormat::Gif:
        return {"gif", "gif", AV_PIX_FMT_PAL8};
    default:
        assert(false && "a format FFmpeg muxes");
        return {};
    }
}

/// Quality 0..100 onto an encoder scale where Worst is the smallest file and 0 the best picture.
std::string ScaledDown(int32_t Quality, double Worst)
{
    return std::to_string(std::lround(Worst * (100 - Quality) / 100.0));
}

std::map<std::string, std::string> EncoderOptions(const TVideoSettings& Settings)
{
    const int32_t Quality = Settings.Quality.value_or(DefaultVideoQuality);
    switch (Settings.Format)
    {
    case TVideoFormat::Mp4:
        // A constant-quality rate factor (0..51, lower is better). "veryfast" keeps full HD ahead
        // of real time on two cores; on these pictures (flat discs on black) the slower presets
        // make files hardly smaller.
        return {{"crf", ScaledDown(Quality, 51)}, {"preset", "veryfast"}};
    case TVideoFormat::WebM:
        // Constant quality (0..63) with no bit-rate cap; row threads and a speed setting that
        // keeps VP9, slow by nature, usable on a small machine.
        return {{"crf", ScaledDown(Quality, 63)},
                {"b", "0"},
                {"deadline", "good"},
                {"cpu-used", "4"},
                {"row-mt", "1"}};
    case TVideoFormat::Mkv:
        // Version 3 with checksummed slices: the archival form of FFV1.
        return {{"level", "3"}, {"slicecrc", "1"}, {"g", "1"}};
    default:
        return {};
    }
}

/// The muxer's output: a replacement file beside the target, written through FFmpeg's buffered
/// I/O. The handle is open for reading too, for muxers that read back what they wrote (MP4
/// moves its index to the front at the end).
class TMuxedOutput : public TVideoFile::TOutput
{
public:
    TMuxedOutput(const std::string& FileName, const TVideoSettings& Settings)
        : FFileName(FileName), FFile(FileName), FGif(Settings.Format == TVideoFormat::Gif)
    {
        KeepFfmpegLogQuiet();
        CheckReplaceable(FileName);
        if (!FFile.Create())
            Fail("Could not create ", "", AVERROR(errno));
        FHeld.Hold(FFile.TempName());

        const TFormatChoice Choice = ChoiceFor(Settings.Format);
        AVFormatContext* Format = nullptr;
        const int Allocated =
            avformat_alloc_output_context2(&Format, nullptr, Choice.Muxer, OutputUrl);
        FFormat.reset(Format);
        if (Allocated < 0)
            Fail("Could not write ", "could not set up the muxer: ", Allocated);
        FEncoder.emplace(FileName, Choice.Encoder, Choice.PixelFormat, Settings,
                         EncoderOptions(Settings),
                         (FFormat->oformat->flags & AVFMT_GLOBALHEADER) != 0);

        FStream = avformat_new_stream(FFormat.get(), nullptr);
        if (FStream == nullptr)
            Fail("Could not write ", "could not set up the stream: ", AVERROR(ENOMEM));
        AVCodecContext* Codec = FEncoder->Context();
        if (const int Copied = avcodec_parameters_from_context(FStream->codecpar, Codec);
            Copied < 0)
            Fail("Could not write ", "could not set up the stream: ", Copied);
        FStream->time_base = Codec->time_base;
        FStream->avg_frame_rate = Codec->framerate;
        FStream->r_frame_rate = Codec->framerate;
        FStream->sample_aspect_ratio = Codec->sample_aspect_ratio;

        auto* Buffer = static_cast<uint8_t*>(av_malloc(IoBufferSize));
        FIo.reset(avio_alloc_context(Buffer, IoBufferSize, 1, this, nullptr, &WritePacket, &Seek));
        if (!FIo)
        {
            av_free(Buffer);
            Fail("Could not write ", "", AVERROR(ENOMEM));
        }
        FIo->seekable = AVIO_SEEKABLE_NORMAL;
        FFormat->pb = FIo.get();
        FFormat->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
        FFormat->opaque = this;
        FFormat->io_open = &OpenForReading;
        FFormat->io_close2 = &CloseReader;

        AVDictionary* Options = nullptr;
        if (Settings.Format == TVideoFormat::Mp4)
            av_dict_set(&Options, "movflags", "+faststart", 0);
        if (Settings.Format == TVideoFormat::Gif)
            av_dict_set(&Options, "loop", "0", 0); // for ever
        const int Written = avformat_write_header(FFormat.get(), &Options);
        av_dict_free(&Options);
        if (Written < 0)
            Fail("Could not write ", "", Written);
        FHeaderWritten = true;
        CheckIo();
    }

    ~TMuxedOutput() override
    {
        // FFmpeg's GIF muxer frees the frame it holds back only in its trailer: an abandoned GIF
        // gets one too, written into the temporary file that goes with this object.
        if (FHeaderWritten && !FTrailerWritten && FGif)
            av_write_trailer(FFormat.get());
    }

    void AddFrame(const uint32_t* Pixels, int32_t StrideInPixels) override
    {
        FEncoder->Encode(Pixels, StrideInPixels, [this](AVPacket* Packet) { Mux(Packet); });
    }

    void Close() override
    {
        FEncoder->Flush([this](AVPacket* Packet) { Mux(Packet); });
        FTrailerWritten = true;
        if (const int Written = av_write_trailer(FFormat.get()); Written < 0)
            Fail("Could not write ", "", Written);
        avio_flush(FIo.get());
        CheckIo();
        const bool Committed = FFile.Commit();
        const int Error = errno;
        // A failed commit may have written the file anew under another temporary name.
        FHeld.Hold(Committed ? std::string() : FFile.TempName());
        if (!Committed)
            Fail("Could not write ", "", AVERROR(Error));
    }

private:
    struct TFormatDeleter
    {
        void operator()(AVFormatContext* Context) const { avformat_free_context(Context); }
    };
    /// For contexts made by avio_alloc_context, whose buffer FFmpeg may have replaced.
    struct TIoDeleter
    {
        void operator()(AVIOContext* Io) const
        {
            av_freep(&Io->buffer);
            avio_context_free(&Io);
        }
    };

    [[noreturn]] void Fail(const char* Action, const std::string& What, int Code) const
    {
        throw EVideoError(Action + Quoted(FFileName) + ": " + What + AvErrorText(Code));
    }

    /// FFmpeg's buffered output keeps a write error to itself; ask for it after each step.
    void CheckIo() const
    {
        if (FIo->error < 0)
            Fail("Could not write ", "", FIo->error);
    }

    void Mux(AVPacket* Packet)
    {
        av_packet_rescale_ts(Packet, FEncoder->Context()->time_base, FStream->time_base);
        Packet->stream_index = FStream->index;
        if (const int Written = av_interleaved_write_frame(FFormat.get(), Packet); Written < 0)
            Fail("Could not write ", "", Written);
        CheckIo();
    }

    static int WritePacket(void* Opaque, uint8_t* Data, int Size)
    {
        auto* Self = static_cast<TMuxedOutput*>(Opaque);
        if (!WriteAll(Self->FFile.Handle(), Data, static_cast<size_t>(Size)))
            return AVERROR(errno);
        return Size;
    }

    static int64_t Seek(void* Opaque, int64_t Offset, int Whence)
    {
        const int Handle = static_cast<TMuxedOutput*>(Opaque)->FFile.Handle();
        if (Whence & AVSEEK_SIZE)
        {
            struct stat Status;
            return ::fstat(Handle, &Status) == 0 ? Status.st_size : AVERROR(errno);
        }
        const off_t At = ::lseek(Handle, Offset, Whence & ~AVSEEK_FORCE);
        return At < 0 ? AVERROR(errno) : At;
    }

    /// Reads the file being written, from a position of its own.
    struct TReader
    {
        int Handle;
        int64_t Position = 0;
    };

    static int ReadPacket(void* Opaque, uint8_t* Data, int Size)
    {
        auto* Reader = static_cast<TReader*>(Opaque);
        const ssize_t Read =
            ::pread(Reader->Handle, Data, static_cast<size_t>(Size), Reader->Position);
        if (Read < 0)
            return AVERROR(errno);
        if (Read == 0)
            return AVERROR_EOF;
        Reader->Position += Read;
        return static_cast<int>(Read);
    }

    static int64_t SeekReader(void* Opaque, int64_t Offset, int Whence)
    {
        auto* Reader = static_cast<TReader*>(Opaque);
        struct stat Status;
        if (::fstat(Reader->Handle, &Status) != 0)
            return AVERROR(errno);
        switch (Whence & ~AVSEEK_FORCE)
        {
        case AVSEEK_SIZE:
            return Status.st_size;
        case SEEK_SET:
            Reader->Position = Offset;
            break;
        case SEEK_CUR:
            Reader->Position += Offset;
            break;
        case SEEK_END:
            Reader->Position = Status.st_size + Offset;
            break;
        default:
            return AVERROR(EINVAL);
        }
        return Reader->Position;
    }

    static int OpenForReading(AVFormatContext* Format, AVIOContext** Io, const char* Url, int Flags,
                              AVDictionary**)
    {
        auto* Self = static_cast<TMuxedOutput*>(Format->opaque);
        if (std::string_view(Url) != OutputUrl || Flags != AVIO_FLAG_READ)
            return AVERROR(EPERM); // the muxer opens nothing else
        auto* Buffer = static_cast<uint8_t*>(av_malloc(IoBufferSize));
        auto* Reader = new TReader{Self->FFile.Handle()};
        *Io =
            avio_alloc_context(Buffer, IoBufferSize, 0, Reader, &ReadPacket, nullptr, &SeekReader);
        if (*Io == nullptr)
        {
            av_free(Buffer);
            delete Reader;
            return AVERROR(ENOMEM);
        }
        (*Io)->seekable = AVIO_SEEKABLE_NORMAL;
        return 0;
    }

    static int CloseReader(AVFormatContext*, AVIOContext* Io)
    {
        if (Io == nullptr)
            return 0;
        delete static_cast<TReader*>(Io->opaque);
        av_freep(&Io->buffer);
        avio_context_free(&Io);
        return 0;
    }

    std::string FFileName;
    TReplacementFile FFile;
    THeldTemporary FHeld; // FFile's temporary name, until it takes the target's
    std::unique_ptr<AVFormatContext, TFormatDeleter> FFormat;
    std::unique_ptr<AVIOContext, TIoDeleter> FIo; // the format's output, freed before the format
    std::optional<TEncoder> FEncoder;
    AVStream* FStream = nullptr;
    bool FGif = false;
    bool FHeaderWritten = false;
    bool FTrailerWritten = false;
};
} // namespace

std::unique_ptr<TVideoFile::TOutput> CreateMuxedOutput(const std::string& FileName,
                                                       const TVideoSettings& Settings)
{
    return std::make_unique<TMuxedOutput>(FileName, Settings);
}
