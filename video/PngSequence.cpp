#include "platform/Quoted.h"
#include "platform/ReplacementFile.h"
#include "video/Ffmpeg.h"
#include "video/VideoOutput.h"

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
/// One PNG per frame. Each is written whole to a temporary file beside its final name, and all of
/// them take their names together at Close, so that a failed or abandoned sequence leaves the
/// files of an earlier one as they were.
class TPngSequence : public TVideoFile::TOutput
{
public:
    TPngSequence(const std::string& Pattern, const TVideoSettings& Settings) : FPattern(Pattern)
    {
        KeepFfmpegLogQuiet();
        const std::filesystem::path Folder = std::filesystem::path(Pattern).remove_filename();
        FFolder = Folder.empty() ? "." : Folder.string();
        // Encoded one by one, so a frame's bytes never depend on how many threads there are.
        FEncoder.emplace(Pattern, "png", AV_PIX_FMT_RGB24, Settings,
                         std::map<std::string, std::string>{{"threads", "1"}}, false);
        // The first file now, so that a folder that cannot be written fails before any render.
        FFirst = CreateFile(FirstSequenceNumber);
    }

    ~TPngSequence() override
    {
        if (FFirst)
            ::close(FFirst->Handle);
        for (size_t Index = FNamed; Index < FPending.size(); ++Index)
            ::unlink(FPending[Index].Temp.c_str());
        if (FFirst)
            ::unlink(FFirst->Temp.c_str());
    }

    void AddFrame(const uint32_t* Pixels, int32_t StrideInPixels) override
    {
        FEncoder->Encode(Pixels, StrideInPixels, [this](AVPacket* Packet) { Store(Packet); });
    }

    void Close() override
    {
        FEncoder->Flush([this](AVPacket* Packet) { Store(Packet); });
        // One flush of the file system makes every frame durable before any takes its name.
        const int Folder = ::open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (Folder < 0)
            Fail(FFolder, "Could not open ");
        if (::syncfs(Folder) != 0)
        {
            const int Error = errno;
            ::close(Folder);
            errno = Error;
            Fail(FFolder, "Could not write ");
        }
        for (; FNamed < FPending.size(); ++FNamed)
        {
            const TPending& File = FPending[FNamed];
            if (::rename(File.Temp.c_str(), File.Target.c_str()) != 0)
            {
                const int Error = errno;
                ::close(Folder);
                errno = Error;
                Fail(File.Target, "Could not write ");
            }
            FPending[FNamed].Held.Hold({});
        }
        ::fsync(Folder); // the names too, where the file system can
        ::close(Folder);
    }

private:
    struct TPending
    {
        std::string Temp;
        std::string Target;
        int Handle = -1;
        THeldTemporary Held; // Temp, until it takes its name
    };

    [[noreturn]] static void Fail(const std::string& FileName, const char* Action)
    {
        throw EVideoError(Action + Quoted(FileName) + ": " + std::strerror(errno));
    }

    TPending CreateFile(int64_t Number)
    {
        TPending File;
        File.Target = FPattern.FileName(Number);
        CheckReplaceable(File.Target);
        // An old frame of ours lends the new one its read and write bits, never more; whatever
        // else stands there (a link, another user's file) CheckReplaceable refused already, and
        // the rename at Close replaces a name without writing through it.
        struct stat Old;
        const bool Exists = ::lstat(File.Target.c_str(), &Old) == 0 && S_ISREG(Old.st_mode);
        int Attempts = 0;
        do
        {
            File.Temp = TemporaryName(File.Target);
            if (File.Temp.empty())
                Fail(File.Target, "Could not create ");
            // O_EXCL and a name nobody can foresee: never write through a name that another
            // user may have put here first.
            File.Handle =
                ::open(File.Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       Exists ? 0600 : 0666);
        } while (File.Handle < 0 && errno == EEXIST && ++Attempts < 8);
        if (File.Handle < 0)
            Fail(File.Target, "Could not create ");
        File.Held.Hold(File.Temp);
        if (Exists && ::fchmod(File.Handle, Old.st_mode & 0666) != 0)
        {
            const int Error = errno;
            ::close(File.Handle);
            ::unlink(File.Temp.c_str());
            errno = Error;
            Fail(File.Target, "Could not create ");
        }
        return File;
    }

    void Store(AVPacket* Packet)
    {
        const int64_t Number = FirstSequenceNumber + static_cast<int64_t>(FPending.size());
        // From now on the destructor removes it.
        FPending.push_back(FFirst ? std::move(*FFirst) : CreateFile(Number));
        FFirst.reset();
        const TPending& File = FPending.back();
        const bool Written = WriteAll(File.Handle, Packet->data, static_cast<size_t>(Packet->size));
        const int Error = errno;
        if (::close(File.Handle) != 0 || !Written)
        {
            errno = Written ? errno : Error;
            Fail(File.Target, "Could not write ");
        }
    }

    TFramePattern FPattern;
    std::string FFolder;
    std::optional<TEncoder> FEncoder;
    std::optional<TPending> FFirst; // created, not yet written
    std::vector<TPending> FPending; // written, in frame order
    size_t FNamed = 0;              // how many of them have taken their names
};
} // namespace

std::unique_ptr<TVideoFile::TOutput> CreatePngSequence(const std::string& Pattern,
                                                       const TVideoSettings& Settings)
{
    return std::make_unique<TPngSequence>(Pattern, Settings);
}
