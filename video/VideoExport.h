#pragma once

#include "video/VideoFile.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/// How far an export has come: Done frames of Total (0 when the source does not say). Returns
/// false to cancel.
using TExportProgress = std::function<bool(int64_t Done, int64_t Total)>;

/// What an export did.
enum class TExportOutcome
{
    Done,
    Cancelled,
};

/// Writes every frame of Source, a video FFmpeg can read (the window's AVI recordings above all),
/// into Target in the format its name asks for, at Source's size and frame rate. Progress is
/// called before the first frame and after each one. Target appears only when the export is done:
/// a cancelled or failed export leaves nothing, and an earlier file under its name as it was.
/// Raises EVideoError, naming the file, when Source cannot be read or Target cannot be written.
TExportOutcome ExportVideo(const std::string& Source, const std::string& Target,
                           const TExportProgress& Progress);

/// Removes from Folder the temporary files of exports that a process ended without cleaning up
/// left behind (killed, say): regular files of this user named as a video's temporary file is
/// named ("<name>.<pid>-<hex digits>.tmp" for a name ending in .mp4, .webm, .mkv or .gif) that no
/// running process holds. Links, other users' files and every other name stay. Returns the names
/// removed.
std::vector<std::string> RemoveLeftoverExports(const std::string& Folder);
