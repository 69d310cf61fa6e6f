#pragma once

// What the FFmpeg backends share: owning handles, error text, one encoder with its picture
// conversion. Only the video library includes this.

#include "video/VideoFile.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <functional>
#include <map>
#include <memory>
#include <string>

struct TAvDeleter
{
    void operator()(AVCodecContext* Context) const { avcodec_free_context(&Context); }
    void operator()(AVFrame* Frame) const { av_frame_free(&Frame); }
    void operator()(AVPacket* Packet) const { av_packet_free(&Packet); }
    void operator()(SwsContext* Context) const { sws_freeContext(Context); }
};

template <typename T> using TAvHandle = std::unique_ptr<T, TAvDeleter>;

/// Sends FFmpeg's log nowhere but to AvErrorText: the program reports errors itself, and the
/// encoders' chatter has no place on its terminal. Call before any other FFmpeg call.
void KeepFfmpegLogQuiet();

/// FFmpeg's text for an error code, with the last error FFmpeg logged when there is one (it
/// often says more, such as which setting an encoder refused).
std::string AvErrorText(int Code);

/// One video encoder fed with the program's 0xAARRGGBB frames, converted to the encoder's pixel
/// format: through swscale for YUV and RGB24, a plain copy for BGR0, and the frame palette for
/// PAL8.
class TEncoder
{
public:
    /// Raises EVideoError, with FileName in the message, when FFmpeg has no such encoder or it
    /// refuses the settings. GlobalHeader is for muxers that want the codec's headers apart.
    TEncoder(const std::string& FileName, const char* EncoderName, AVPixelFormat PixelFormat,
             const TVideoSettings& Settings, const std::map<std::string, std::string>& Options,
             bool GlobalHeader);

    AVCodecContext* Context() const { return FContext.get(); }

    /// Encodes one frame; every packet that comes out goes to Deliver, in order.
    void Encode(const uint32_t* Pixels, int32_t StrideInPixels,
                const std::function<void(AVPacket*)>& Deliver);
    /// Drains the encoder's delayed packets to Deliver.
    void Flush(const std::function<void(AVPacket*)>& Deliver);

private:
    void Convert(const uint32_t* Pixels, int32_t StrideInPixels);
    void Send(const AVFrame* Frame, const std::function<void(AVPacket*)>& Deliver);
    [[noreturn]] void Fail(const std::string& What, int Code) const;

    std::string FFileName;
    TVideoSettings FSettings;
    TAvHandle<AVCodecContext> FContext;
    TAvHandle<AVFrame> FFrame;
    TAvHandle<AVPacket> FPacket;
    TAvHandle<SwsContext> FScaler;
    int64_t FNextPts = 0;
};
