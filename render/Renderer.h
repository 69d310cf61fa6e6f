#pragma once

#include "video/VideoFile.h"
#include "world/Parameters.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

/// One render: the animation's parameters and seed, how long and how large, and where to.
struct TRenderJob
{
    TWorldParameters Parameters;
    uint64_t Seed = 0;
    int32_t FrameCount = 0;
    std::string Output;
    /// Format, size, rate and quality of the output; the size is the arena's unless Scaled.
    TVideoSettings Video;
    /// The scaled view: the box is ScaledBoxFor(the size) and is drawn enlarged to the size.
    bool Scaled = false;
};

/// Renders Job as the window would show it: seeds the generator, makes the world, configures the
/// worm and ticks, in the window's order, so that the same seed and parameters give the window's
/// frames; each frame is one tick, composed as the window composes its arena. The output is set up
/// before the first frame, so that a file that cannot be written fails at once. Stop is checked
/// before each frame: once it is set the frames so far are closed into a complete file (nothing is
/// written when there are none). Progress is called after each frame with the number done.
/// Returns the number of frames written; raises EVideoError, leaving nothing under the output's
/// name.
int32_t Render(const TRenderJob& Job, const std::atomic<bool>& Stop,
               const std::function<void(int32_t FramesDone)>& Progress);
