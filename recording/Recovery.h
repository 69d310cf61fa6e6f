#pragma once

#include "recording/VFW.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// Reads an unfinished file of this program's AVI writer through Handle and finds where it stands:
/// its headers, the parts that ended, and the whole frames of the last part up to the first chunk
/// that is torn, damaged or not a frame. The file is outside input: whatever it holds, this reads
/// at most every chunk header once. FrameCount is 0 when the file holds no whole frame or is not
/// such a file at all. Raises EAviError when the file cannot be read.
TUnfinishedAvi FindUnfinishedAvi(int Handle, const TAviLimits& Limits = {});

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
/// still writes the file, or it is not a regular file of this user.
std::optional<TRecovery> RecoverRecording(const std::string& TempFile, const std::string& Folder,
                                          const std::string& Name);

/// Deals with every temporary file that an earlier run left beside RecordingFile ("tmp.avi") and
/// beside the settings file IniFileName, named as TReplacementFile names them: recordings are
/// recovered, the rest is removed. Only regular files of this user with exactly those names that
/// no running process holds are touched.
std::vector<TRecovery> RecoverUnfinishedFiles(const std::string& RecordingFile,
                                              const std::string& IniFileName);
