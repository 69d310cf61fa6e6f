/*
 * Runs a streaming AVI recording with one capturing thread and one writer thread sharing a fixed
 * set of page-aligned frame buffers. A buffer index moves from FFree to FCurrent in NextFrame,
 * into the FQueue ring in PushFrame, and back to FFree once WriterLoop has written it, all under
 * FMutex. FWake wakes the writer and FRoom wakes WaitForBacklog. A write failure or an empty free
 * list turns FAccepting off and sets FStopCause, so capture never blocks. Finish, Commit or Keep
 * belong after the last PushFrame, while the destructor drops the queue without completing the
 * file.
 */
#include "recording/StreamRecorder.h"

#include "platform/Quoted.h"

#include <cassert>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

/// The frame buffers, mapped from the system in one piece: unmapping gives every page back, which
/// the allocator would keep for itself after a recording.
class TStreamRecorder::TBuffers
{
public:
    TBuffers(int32_t Count, int32_t Size)
    {
        const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounds Size up to whole pages: with 4096-byte pages, a 10000-byte frame gets a
        // 12288-byte stride, so each buffer starts on its own page.
        FStride = (static_cast<size_t>(Size) + Page - 1) / Page * Page;
        FLength = FStride * static_cast<size_t>(Count);
        // Pages are only given memory when a frame first fills them; the buffers freed last are
        // filled first, so a writer that keeps up touches few of them.
        FBase = mmap(nullptr, FLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (FBase == MAP_FAILED)
            throw std::bad_alloc();
    }
    ~TBuffers() { munmap(FBase, FLength); }
    TBuffers(const TBuffers&) = delete;
    TBuffers& operator=(const TBuffers&) = delete;

    uint8_t* operator[](int32_t Index) const
    {
        return static_cast<uint8_t*>(FBase) + FStride * static_cast<size_t>(Index);
    }

private:
    void* FBase = nullptr;
    size_t FStride = 0;
    size_t FLength = 0;
};

TStreamRecorder::TStreamRecorder(std::string FileName, const TBitmapDescription& Frame,
                                 const TColorTable& Colors, int32_t Rate, int32_t Scale,
                                 TRecorderOptions Options)
    : FFileName(std::move(FileName)), FOptions(std::move(Options))
{
    assert(FOptions.QueueDepth > 0 && "a recording needs a buffer to capture into");
    if (Rate <= 0 || Scale <= 0)
        throw EAviError("Could not create " + Quoted(FFileName) + ": the frame rate " +
                        std::to_string(Rate) + "/" + std::to_string(Scale) + " is not valid");
    int32_t InfoSize;
    int32_t ColorCount;
    QueryDibSizes(Frame, InfoSize, FImageSize, ColorCount);
    FBuffers = std::make_unique<TBuffers>(FOptions.QueueDepth, FImageSize);
    FQueue.resize(static_cast<size_t>(FOptions.QueueDepth));
    // Pushing from high to low leaves index 0 on top of FFree, so the first frames fill the lowest
    // buffers.
    for (int32_t Index = FOptions.QueueDepth - 1; Index >= 0; --Index)
        FFree.push_back(Index);

    FFile = std::make_unique<TAviFile>(FFileName, FOptions.Limits);
    FFile->SetReserveStep(FOptions.ReserveStep);
    FFile->CreateStream(VideoStreamInfo(Frame.bmWidth, Frame.bmHeight,
                                        static_cast<uint32_t>(FImageSize),
                                        static_cast<uint32_t>(Rate), static_cast<uint32_t>(Scale)));
    FFile->SetFormat(DibInfoBlock(Frame, Colors));
    // The writer starts last, once FFile and FBuffers are set, since WriterLoop uses both.
    FWriter = std::thread([this] { WriterLoop(); });
}

TStreamRecorder::~TStreamRecorder()
{
    if (FWriter.joinable())
    {
        {
            std::lock_guard Lock(FMutex);
            FStopping = true;
            FAbandoning = true;
        }
        FWake.notify_one();
        FWriter.join();
    }
}

uint8_t* TStreamRecorder::NextFrame()
{
    std::lock_guard Lock(FMutex);
    // A buffer taken but not yet pushed is handed out again, so asking twice never takes a second
    // buffer.
    if (FCurrent >= 0)
        return (*FBuffers)[FCurrent];
    // Nothing in this file sets FAccepting back to true, so once it is off every later call
    // returns null.
    if (!FAccepting)
        return nullptr;
    if (FFree.empty())
    {
        // Dropping this frame would leave a gap in the video, and waiting would freeze the window.
        FAccepting = false;
        FStopCause = "the disk could not keep up with the recording";
        return nullptr;
    }
    FCurrent = FFree.back();
    FFree.pop_back();
    return (*FBuffers)[FCurrent];
}

void TStreamRecorder::PushFrame()
{
    {
        std::lock_guard Lock(FMutex);
        assert(FCurrent >= 0 && "a frame is pushed after NextFrame gave its buffer");
        // The entry goes FQueued places after the head, wrapping at QueueDepth: with depth 32,
        // head 30 and 3 queued, it lands in slot 1. The ring cannot overflow because only
        // QueueDepth buffers exist.
        FQueue[static_cast<size_t>((FQueueHead + FQueued) % FOptions.QueueDepth)] = FCurrent;
        ++FQueued;
        ++FFrameCount;
        FCurrent = -1;
    }
    FWake.notify_one();
}

int32_t TStreamRecorder::FrameCount() const
{
    std::lock_guard Lock(FMutex);
    return FFrameCount;
}

std::string TStreamRecorder::StopCause() const
{
    std::lock_guard Lock(FMutex);
    return FStopCause;
}

void TStreamRecorder::WaitForBacklog(int32_t Count) const
{
    std::unique_lock Lock(FMutex);
    FRoom.wait(Lock, [&] { return FQueued <= Count; });
}

void TStreamRecorder::WriterLoop()
{
    auto LastSync = std::chrono::steady_clock::now();
    uint64_t Unsynced = 0;
    bool Failed = false;
    for (;;)
    {
        int32_t Slot;
        {
            std::unique_lock Lock(FMutex);
            FWake.wait(Lock, [this] { return FQueued > 0 || FStopping; });
            // A plain stop keeps looping until the queue is empty, so Finish writes every pushed
            // frame; abandoning breaks at once and leaves queued frames unwritten.
            if (FAbandoning || FQueued == 0)
                break;
            // The slot stays counted in FQueued while it is written outside the lock, so
            // WaitForBacklog still waits for it and the buffer is not reused.
            Slot = FQueue[static_cast<size_t>(FQueueHead)];
        }
        std::string Failure;
        // After a failure, later frames are only taken off the queue and freed, never written.
        if (!Failed)
        {
            try
            {
                if (FOptions.BeforeWrite)
                    FOptions.BeforeWrite();
                FFile->Write({(*FBuffers)[Slot], static_cast<size_t>(FImageSize)}, AviIfKeyFrame);
                FFile->Flush();
                Unsynced += static_cast<uint64_t>(FImageSize);
                const auto Now = std::chrono::steady_clock::now();
                // Either limit triggers a sync: with 1 MB frames and the defaults, the eighth
                // frame syncs even within one second.
                if (Now - LastSync >= FOptions.SyncInterval || Unsynced >= FOptions.SyncBytes)
                {
                    FFile->Sync();
                    LastSync = Now;
                    Unsynced = 0;
                }
            }
            catch (const std::exception& Error)
            {
                // The frames after this one cannot follow it; those before it stay in the file.
                Failure = Error.what();
                Failed = true;
            }
        }
        {
            std::lock_guard Lock(FMutex);
            FQueueHead = (FQueueHead + 1) % FOptions.QueueDepth;
            --FQueued;
            FFree.push_back(Slot);
            if (!Failure.empty())
            {
                FAccepting = false;
                FStopCause = Failure;
            }
        }
        FRoom.notify_all();
    }
    // The destructor's abandon skips completing the file.
    if (FAbandoning)
        return;
    try
    {
        FFile->Finish();
    }
    catch (...)
    {
        // FFinishError is never cleared, so Finish rethrows it at every later call.
        FFinishError = std::current_exception();
    }
}

void TStreamRecorder::Finish()
{
    if (FWriter.joinable())
    {
        {
            std::lock_guard Lock(FMutex);
            FStopping = true;
            FAccepting = false;
        }
        FWake.notify_one();
        FWriter.join();
        if (!FFinishError)
        {
            std::lock_guard Lock(FMutex);
            // Taken from the file, this can be fewer than the frames pushed when a write failed.
            FFrameCount = static_cast<int32_t>(FFile->FrameCount());
        }
    }
    if (FFinishError)
        std::rethrow_exception(FFinishError);
}

void TStreamRecorder::Commit()
{
    // When Finish raises, the file is not placed.
    Finish();
    FFile->Commit();
}

void TStreamRecorder::Keep()
{
    try
    {
        Finish();
    }
    catch (const std::exception&)
    {
        // Left as the writer left it: the next start recovers every whole frame.
    }
    // Only std::exception from Finish is swallowed; anything else propagates before the file is
    // kept.
    FFile->Keep();
}
