#pragma once

#include "recording/VFW.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

/// Raised when the one watching a recovery stops it.
class ERecoveryStopped : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// Reads an unfinished file of this program's AVI writer through Handle and finds where it stands:
/// its headers, the parts that ended, and the whole frames of the last part up to the first chunk
/// that is torn, damaged or not a frame. Only the frames this program records count (their size,
/// depth and colour table, see AviLayout.h); a file of other frames holds none. The file is
/// outside input: whatever it holds, this reads at most every chunk header once, and keeps an
/// entry for no more frames than the file's real size holds. FrameCount is 0 when the file holds
/// no whole frame or is not such a file at all. GoOn, when given, is told now and then the offset
/// reached; when it returns false this raises ERecoveryStopped. Raises EAviError when the file
/// cannot be read.
TUnfinishedAvi FindUnfinishedAvi(int Handle, const TAviLimits& Limits = {},
                                 const std::function<bool(uint64_t Offset)>& GoOn = {});

/// What became of one temporary file that an earlier run left behind.
struct TRecovery
{
    enum class TOutcome
    {
        Recovered, // into RecoveredFile, with Frames frames
        Removed,   // it held nothing worth keeping
        Failed,    // left as it was; Problem says why
    };
    TOutcome Outcome = TOutcome::Failed;
    std::string TempFile;
    std::string RecoveredFile;
    uint32_t Frames = 0;
    std::string Problem;
};

/// Completes TempFile, a recording that a killed process left unfinished, into a playable AVI in
/// Folder (ending with the delimiter) with every whole frame it holds, named after Name and the
/// local time it was last written to: "tmp-recovered-YYYYMMDD-HHMMSS.avi" for "tmp.avi", never
/// over an existing file. A file without a whole frame is removed. Nothing when a running process
/// still writes the file, or it is not a regular file of this user; a file with more than one name
/// (a hard link) is left as it is, as a failure, since completing it would change the others.
std::optional<TRecovery> RecoverRecording(const std::string& TempFile, const std::string& Folder,
                                          const std::string& Name);

/// Deals with every temporary file that an earlier run left beside RecordingFile ("tmp.avi") and
/// beside the settings file IniFileName, named as TReplacementFile names them: recordings are
/// recovered, the rest is removed. Only regular files of this user with exactly those names that
/// no running process holds are touched. Progress, when given, is called now and then from this
/// thread with the bytes of recordings read so far and of all of them; when it returns false the
/// work stops and what was not done yet stays as it was, for the next start.
using TRecoveryProgress = std::function<bool(uint64_t Done, uint64_t Total)>;
std::vector<TRecovery> RecoverUnfinishedFiles(const std::string& RecordingFile,
                                              const std::string& IniFileName,
                                              const TRecoveryProgress& Progress = {});
