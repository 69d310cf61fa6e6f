#pragma once

// The backends behind TVideoFile; only the video library includes this.

#include "video/VideoFile.h"

#include <memory>
#include <string>
#include <utility>

class TVideoFile::TOutput
{
public:
    virtual ~TOutput() = default;
    virtual void AddFrame(const uint32_t* Pixels, int32_t StrideInPixels) = 0;
    virtual void Close() = 0;
};

std::unique_ptr<TVideoFile::TOutput> CreateAviOutput(const std::string& FileName,
                                                     const TVideoSettings& Settings);
/// MP4, WebM, MKV and GIF: one stream through FFmpeg's encoders and muxers.
std::unique_ptr<TVideoFile::TOutput> CreateMuxedOutput(const std::string& FileName,
                                                       const TVideoSettings& Settings);
std::unique_ptr<TVideoFile::TOutput> CreatePngSequence(const std::string& Pattern,
                                                       const TVideoSettings& Settings);

/// Raises EVideoError when FileName cannot be replaced as writing into it in place could not:
/// it is a folder, not a regular file, or read-only (by its mode bits, so also for root).
void CheckReplaceable(const std::string& FileName);

/// Lists a temporary file's name in HeldVideoTemporaryFiles while this object holds it.
class THeldTemporary
{
public:
    THeldTemporary() = default;
    explicit THeldTemporary(std::string Name) { Hold(std::move(Name)); }
    ~THeldTemporary() { Hold({}); }
    THeldTemporary(THeldTemporary&& Other) noexcept;
    THeldTemporary& operator=(THeldTemporary&& Other) noexcept;
    THeldTemporary(const THeldTemporary&) = delete;
    THeldTemporary& operator=(const THeldTemporary&) = delete;

    /// Holds Name in place of the name held so far; an empty name holds none.
    void Hold(std::string Name);

private:
    std::string FName;
};
