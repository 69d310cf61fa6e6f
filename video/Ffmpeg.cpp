/*
 * Routes FFmpeg's logging into one remembered error line and builds, feeds and drains a single
 * encoder. KeepFfmpegLogQuiet installs the log callback once; AvErrorText appends the kept line to
 * FFmpeg's text for a code and clears it, so a logged error reaches at most one message.
 * TEncoder's constructor opens the codec and allocates its picture, plus a swscale context for
 * YUV420P and RGB24. Encode converts each frame into that picture, stamps consecutive timestamps
 * from 0 and passes it to Send, which hands every finished packet to Deliver; Flush sends a null
 * frame to drain what the encoder still holds.
 */
#include "video/Ffmpeg.h"

#include "platform/Quoted.h"
#include "recording/Palette.h"
#include "video/VideoOutput.h"

extern "C"
{
#include <libavutil/imgutils.h>
}

#include <cassert>
#include <cstdarg>
#include <mutex>

namespace
{
std::mutex LogMutex;
std::string LogPending; // a line FFmpeg is still writing in pieces
// Replaced by each complete error line and cleared by every AvErrorText, so it only ever describes
// the latest error.
std::string LastError;

/// Keeps the last error line for the next message and drops the rest.
void KeepLastError(void* Object, int Level, const char* Format, va_list Arguments)
{
    // Larger levels are less severe (warnings, info, debug), so only error, fatal and panic lines
    // are kept.
    if (Level > AV_LOG_ERROR)
        return;
    char Line[1024];
    int PrintPrefix = 1;
    // A piece longer than the buffer is cut to 1023 characters plus its terminator.
    av_log_format_line2(Object, Level, Format, Arguments, Line, sizeof Line, &PrintPrefix);
    std::lock_guard Lock(LogMutex);
    LogPending += Line;
    // FFmpeg may log one line over several calls; only a piece ending in a newline completes it,
    // and the completed line, without its newline, replaces the previous error.
    if (!LogPending.empty() && LogPending.back() == '\n')
    {
        LogPending.pop_back();
        LastError = std::move(LogPending);
        // A moved-from string is left in a valid but unspecified state, so it is cleared
        // explicitly before the next line starts.
        LogPending.clear();
    }
}
} // namespace

void KeepFfmpegLogQuiet()
{
    static std::once_flag Installed;
    // call_once installs the callback exactly once, even when outputs are created on several
    // threads at once.
    std::call_once(Installed, [] { av_log_set_callback(KeepLastError); });
}

std::string AvErrorText(int Code)
{
    char Text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(Code, Text, sizeof Text);
    std::string Result = Text;
    std::lock_guard Lock(LogMutex);
    if (!LastError.empty())
        Result += " (" + LastError + ")";
    LastError.clear();
    return Result;
}

TEncoder::TEncoder(const std::string& FileName, const char* EncoderName, AVPixelFormat PixelFormat,
                   const TVideoSettings& Settings,
                   const std::map<std::string, std::string>& Options, bool GlobalHeader)
    : FFileName(FileName), FSettings(Settings)
{
    const AVCodec* Codec = avcodec_find_encoder_by_name(EncoderName);
    if (Codec == nullptr)
        throw EVideoError("Could not write " + Quoted(FileName) + ": this FFmpeg has no " +
                          EncoderName + " encoder");
    FContext.reset(avcodec_alloc_context3(Codec));
    FFrame.reset(av_frame_alloc());
    FPacket.reset(av_packet_alloc());
    // A constructor that throws still destroys its finished members, so whichever handles were
    // allocated are freed.
    if (!FContext || !FFrame || !FPacket)
        Fail("could not set up the encoder", AVERROR(ENOMEM));

    AVCodecContext& Context = *FContext;
    Context.width = Settings.Width;
    Context.height = Settings.Height;
    // A time base of one frame period makes each pts a frame index: at 30 fps, pts 45 is shown at
    // 1.5 s.
    Context.time_base = AVRational{1, Settings.FramesPerSecond};
    Context.framerate = AVRational{Settings.FramesPerSecond, 1};
    Context.sample_aspect_ratio = AVRational{1, 1};
    Context.pix_fmt = PixelFormat;
    Context.thread_count = 0; // as many as the encoder finds useful
    if (GlobalHeader)
        Context.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const bool Yuv = PixelFormat == AV_PIX_FMT_YUV420P;
    if (Yuv)
    {
        // Said in the stream, so that players turn it back into the colours painted.
        Context.color_range = AVCOL_RANGE_MPEG;
        Context.colorspace = AVCOL_SPC_BT709;
        Context.color_primaries = AVCOL_PRI_BT709;
        Context.color_trc = AVCOL_TRC_BT709;
    }

    AVDictionary* Dictionary = nullptr;
    for (const auto& [Key, Value] : Options)
        av_dict_set(&Dictionary, Key.c_str(), Value.c_str(), 0);
    // avcodec_open2 removes the options it consumed from Dictionary; whatever is left afterwards
    // is unknown to this encoder.
    const int Opened = avcodec_open2(FContext.get(), Codec, &Dictionary);
    std::string Unused;
    for (const AVDictionaryEntry* Entry =
             av_dict_get(Dictionary, "", nullptr, AV_DICT_IGNORE_SUFFIX);
         Entry != nullptr; Entry = av_dict_get(Dictionary, "", Entry, AV_DICT_IGNORE_SUFFIX))
        Unused += std::string(Unused.empty() ? "" : ", ") + Entry->key;
    av_dict_free(&Dictionary);
    if (Opened < 0)
        Fail(std::string("the ") + EncoderName + " encoder refused its settings", Opened);
    // Checked only in debug builds; a release build silently ignores leftover options.
    assert(Unused.empty() && "every encoder option is one the encoder knows");

    FFrame->format = PixelFormat;
    FFrame->width = Settings.Width;
    FFrame->height = Settings.Height;
    if (Yuv)
    {
        FFrame->color_range = Context.color_range;
        FFrame->colorspace = Context.colorspace;
        FFrame->color_primaries = Context.color_primaries;
        FFrame->color_trc = Context.color_trc;
    }
    // Alignment 0 lets FFmpeg choose the plane alignment, so linesize may exceed the row width.
    if (const int Allocated = av_frame_get_buffer(FFrame.get(), 0); Allocated < 0)
        Fail("could not allocate a picture", Allocated);

    if (Yuv || PixelFormat == AV_PIX_FMT_RGB24)
    {
        // Same size, so only the colour conversion matters; SWS_POINT keeps RGB24 an exact copy.
        const int Flags = Yuv ? SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP : SWS_POINT;
        // On a little-endian machine, a 0xAARRGGBB word is stored as B, G, R, A bytes, which is
        // BGR0 with the alpha byte ignored.
        FScaler.reset(sws_getContext(Settings.Width, Settings.Height, AV_PIX_FMT_BGR0,
                                     Settings.Width, Settings.Height, PixelFormat, Flags, nullptr,
                                     nullptr, nullptr));
        if (!FScaler)
            Fail("could not set up the colour conversion", AVERROR(EINVAL));
        if (Yuv)
        {
            const int* Coefficients = sws_getCoefficients(SWS_CS_ITU709);
            // Full-range input (1) converted to limited range (0), matching AVCOL_RANGE_MPEG, with
            // brightness 0 and contrast and saturation at 1.0 in 16.16 fixed point.
            sws_setColorspaceDetails(FScaler.get(), Coefficients, 1, Coefficients, 0, 0, 1 << 16,
                                     1 << 16);
        }
    }
    else
        assert((PixelFormat == AV_PIX_FMT_BGR0 || PixelFormat == AV_PIX_FMT_PAL8) &&
               "a pixel format this class converts to");
}

void TEncoder::Fail(const std::string& What, int Code) const
{
    throw EVideoError("Could not write " + Quoted(FFileName) + ": " + What + ": " +
                      AvErrorText(Code));
}

void TEncoder::Convert(const uint32_t* Pixels, int32_t StrideInPixels)
{
    AVFrame& Frame = *FFrame;
    const int32_t Width = FSettings.Width;
    const int32_t Height = FSettings.Height;
    if (FScaler)
    {
        const uint8_t* const Source[] = {reinterpret_cast<const uint8_t*>(Pixels)};
        // swscale takes strides in bytes, four per pixel.
        const int SourceStride[] = {StrideInPixels * 4};
        sws_scale(FScaler.get(), Source, SourceStride, 0, Height, Frame.data, Frame.linesize);
    }
    else if (Frame.format == AV_PIX_FMT_BGR0)
        av_image_copy_plane(Frame.data[0], Frame.linesize[0],
                            reinterpret_cast<const uint8_t*>(Pixels), StrideInPixels * 4, Width * 4,
                            Height);
    else
    {
        const TFramePalette& Palette = TFramePalette::Instance();
        // Reduced one row at a time because the frame's linesize may be padded beyond Width,
        // unlike the packed output ReduceImage would write for the whole image.
        for (int32_t Row = 0; Row < Height; ++Row)
            Palette.ReduceImage(Pixels + static_cast<ptrdiff_t>(Row) * StrideInPixels, Width, 1,
                                StrideInPixels, Frame.data[0] + Row * Frame.linesize[0]);
        // For PAL8, data[1] holds the palette as native 32-bit ARGB words; each entry is written
        // fully opaque.
        uint32_t* Colors = reinterpret_cast<uint32_t*>(Frame.data[1]);
        for (size_t Index = 0; Index < Palette.Entries().size(); ++Index)
        {
            const TPaletteEntry& Entry = Palette.Entries()[Index];
            Colors[Index] =
                0xFF000000u | uint32_t(Entry.Red) << 16 | uint32_t(Entry.Green) << 8 | Entry.Blue;
        }
    }
}

void TEncoder::Encode(const uint32_t* Pixels, int32_t StrideInPixels,
                      const std::function<void(AVPacket*)>& Deliver)
{
    // The encoder may still hold the last picture; then this gives the frame a buffer of its own.
    if (const int Writable = av_frame_make_writable(FFrame.get()); Writable < 0)
        Fail("could not allocate a picture", Writable);
    Convert(Pixels, StrideInPixels);
    // Frames are numbered from 0, one per call, in the context's 1/FramesPerSecond time base.
    FFrame->pts = FNextPts++;
    Send(FFrame.get(), Deliver);
}

void TEncoder::Flush(const std::function<void(AVPacket*)>& Deliver)
{
    // A null frame starts draining; afterwards avcodec_send_frame refuses further frames, so
    // Encode must not follow Flush.
    Send(nullptr, Deliver);
}

void TEncoder::Send(const AVFrame* Frame, const std::function<void(AVPacket*)>& Deliver)
{
    if (const int Sent = avcodec_send_frame(FContext.get(), Frame); Sent < 0)
        Fail("the encoder failed", Sent);
    for (;;)
    {
        const int Received = avcodec_receive_packet(FContext.get(), FPacket.get());
        // EAGAIN means the encoder needs another frame before it can emit more; EOF means draining
        // is complete.
        if (Received == AVERROR(EAGAIN) || Received == AVERROR_EOF)
            return;
        if (Received < 0)
            Fail("the encoder failed", Received);
        Deliver(FPacket.get());
        // Deliver may use the packet only during its call; unreferencing empties FPacket for the
        // next receive.
        av_packet_unref(FPacket.get());
    }
}
