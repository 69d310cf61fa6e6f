#pragma once

#include "recording/DIBitmap.h"
#include "recording/VFW.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/// How a streaming recording runs. The defaults are the program's; tests and benchmarks change
/// them.
struct TRecorderOptions
{
    TAviLimits Limits;
    /// Frames that may wait for the writer. A capture that finds them all waiting stops the
    /// recording: at 18 frames a second, 32 cover nearly two seconds of a stalled disk.
    int32_t QueueDepth = 32;
    /// The writer makes its frames durable at least this often, and after this many bytes, so that
    /// a stop has only the last moment left to flush.
    std::chrono::milliseconds SyncInterval{1000};
    uint64_t SyncBytes = 8u << 20;
    /// The room for the file's closing indexes is reserved on disk ahead, in steps of this size.
    uint64_t ReserveStep = 16u << 20;
    /// Runs on the writer thread before each frame is written; a test holds the writer with it.
    std::function<void()> BeforeWrite;
};

/// A recording that flows into its AVI file as it is captured. The capturing thread takes a buffer
/// with NextFrame, fills it and hands it over with PushFrame; a writer thread appends the frames to
/// a temporary file beside the target and makes them durable as it goes. Finish completes the
/// file and Commit puts it in place. The capturing thread never waits for the disk: once the
/// writer fails (a full disk, say), or falls so far behind that every buffer waits for it, the
/// recording takes no more frames, StopCause says why, and every frame that reached the file
/// stays in it. The buffers are taken when the recording starts, reused for every frame, and given
/// back to the system when the recorder goes.
class TStreamRecorder
{
public:
    /// Starts a recording of frames as Frame describes them, with the colour table Colors, at
    /// Rate / Scale frames a second, for FileName. Raises EAviError when the file cannot be made,
    /// std::bad_alloc or std::system_error when the buffers or the writer cannot be had.
    TStreamRecorder(std::string FileName, const TBitmapDescription& Frame,
                    const TColorTable& Colors, int32_t Rate, int32_t Scale,
                    TRecorderOptions Options = {});
    /// Stops the writer. The temporary file goes with the recorder unless Commit or Keep placed it.
    ~TStreamRecorder();
    TStreamRecorder(const TStreamRecorder&) = delete;
    TStreamRecorder& operator=(const TStreamRecorder&) = delete;

    /// The buffer for the next frame, ImageSize() bytes in the layout of a DIB's pixels, or null
    /// when the recording takes no more frames. Asked again before PushFrame, it is the same one.
    uint8_t* NextFrame();
    /// Hands the buffer of the last NextFrame to the writer.
    void PushFrame();

    int32_t ImageSize() const { return FImageSize; }
    /// The frames handed over; once finished, the frames in the file.
    int32_t FrameCount() const;
    /// Why the recording takes no more frames; empty while it does.
    std::string StopCause() const;
    /// Waits until at most Count frames wait for the writer: for tests and benchmarks that capture
    /// faster than real time.
    void WaitForBacklog(int32_t Count) const;

    /// Stops the writer once it has written what it was handed and completes the file, which stays
    /// temporary. Raises EAviError when the file cannot be completed, again at every call.
    void Finish();
    /// Finish, then puts the file in place of FileName. Raises EAviError, keeping the file, when
    /// that fails; it may be called again.
    void Commit();
    /// Finishes the file as far as it can and leaves it on disk for the next start to recover.
    void Keep();

    const std::string& FileName() const { return FFileName; }
    const std::string& TempName() const { return FFile->TempName(); }

private:
    class TBuffers;

    void WriterLoop();

    const std::string FFileName;
    const TRecorderOptions FOptions;
    int32_t FImageSize = 0;
    std::unique_ptr<TAviFile> FFile; // the writer's alone until it has been joined
    std::unique_ptr<TBuffers> FBuffers;

    mutable std::mutex FMutex;
    std::condition_variable FWake;         // the writer: a frame or the end
    mutable std::condition_variable FRoom; // the capturer: a frame written
    std::vector<int32_t> FQueue;           // ring of buffers waiting for the writer
    int32_t FQueueHead = 0;
    int32_t FQueued = 0;
    std::vector<int32_t> FFree; // buffers to fill, the last one freed on top
    int32_t FCurrent = -1;      // taken by NextFrame, not yet pushed
    int32_t FFrameCount = 0;
    bool FAccepting = true;
    std::string FStopCause;
    bool FStopping = false;
    bool FAbandoning = false;

    std::exception_ptr FFinishError;
    std::thread FWriter;
};
