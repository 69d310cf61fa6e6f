/*
 * Runs one render. The video file is opened first, then a world is built whose box is either the
 * output size or a scaled box. Each frame ticks the world, composes it into a 32-bit picture and
 * appends it to the file. The loop ends after FrameCount frames or once Stop is set, and the file
 * is closed only if it received a frame.
 */
#include "render/Renderer.h"

#include "arena/ArenaImage.h"
#include "platform/Quoted.h"
#include "world/World.h"

#include <QImage>

#include <cassert>
#include <vector>

int32_t Render(const TRenderJob& Job, const std::atomic<bool>& Stop,
               const std::function<void(int32_t FramesDone)>& Progress)
{
    const int32_t Width = Job.Video.Width;
    const int32_t Height = Job.Video.Height;
    assert(Job.FrameCount > 0 && "a render has at least one frame");
    TVideoFile File(Job.Output, Job.Video);

    const TSize Box = Job.Scaled ? ScaledBoxFor(Width, Height) : TSize{Width, Height};
    TWorld World(TWorldSetup{Job.Seed, Job.Parameters}, Box);

    QImage Image(Width, Height, QImage::Format_RGB32);
    if (Image.isNull())
        throw EVideoError("Could not write " + Quoted(Job.Output) + ": no memory for a " +
                          std::to_string(Width) + "x" + std::to_string(Height) + " picture");
    std::vector<TRect> Changed;
    for (int32_t Frame = 0; Frame < Job.FrameCount && !Stop.load(); ++Frame)
    {
        World.Tick(Changed);
        if (Job.Scaled)
            ComposeScaledArena(World, Image);
        else
            ComposeArena(World, Image);
        // The stride is passed in pixels: bytesPerLine divided by 4, the size of one RGB32 pixel.
        File.AddFrame(reinterpret_cast<const uint32_t*>(Image.constBits()),
                      static_cast<int32_t>(Image.bytesPerLine() / 4));
        if (Progress)
            Progress(Frame + 1);
    }
    if (File.FrameCount() > 0)
        File.Close();
    return static_cast<int32_t>(File.FrameCount());
}
