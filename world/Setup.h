#pragma once

#include "world/World.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

/// A setup is what makes one population again: the seven slider positions and the seed. It
/// travels as a small text file (extension ".marble") or as a share code, one line of text.
///
/// The file, line by line (LF or CR LF):
///
///     marblecloud setup 1
///     BallCount=700
///     SpeedRange=30
///     SizeRange=40
///     Gravity=3
///     Heat=50
///     Damping=20
///     GravConst=80
///     Seed=424242
///
/// The first line that is not blank names the format and its version. Every "Key=Value" line of
/// the seven slider keys holds a slider position and reads as the settings file's does: names
/// without regard to case, blanks around names and values ignored, the first line of a key counts,
/// a position beyond the slider's range is clamped to it, a missing or non-numeric one leaves the
/// slider where the defaults put it. "Seed" (0 to 2^64 - 1) is written last and must be there:
/// without it the file is cut short. Every other line is ignored.
///
/// A share code is "marblecloud1-" and 32 characters of URL-safe Base64 (A-Z a-z 0-9 - _) that
/// hold 24 bytes: the seven positions as 16-bit numbers, the seed as a 64-bit number (all
/// little-endian) and a 16-bit check of those 22 bytes.

constexpr const char* SetupExtension = ".marble";
/// The first line of a setup file, without its version.
constexpr const char* SetupHeader = "marblecloud setup";
constexpr int SetupVersion = 1;
/// What every share code begins with: the program's name and the code's version.
constexpr const char* ShareCodePrefix = "marblecloud1-";
/// A setup file is a few hundred bytes; anything above this is refused unread.
constexpr size_t MaxSetupFileSize = 64 * 1024;

/// A setup read, or why none could be.
struct TSetupResult
{
    std::optional<TWorldSetup> Setup;
    /// For no setup: what is wrong, a sentence for the user.
    std::string Error;
};

/// The slider positions that hold Setup's parameters (clamped to the sliders' ranges) and its
/// seed, as a setup file.
std::string SetupText(const TWorldSetup& Setup);
/// Reads a setup file's text; parameters as a window has them after reading those positions.
TSetupResult ParseSetupText(std::string_view Text);

/// Setup as a share code.
std::string ShareCode(const TWorldSetup& Setup);
/// Reads a share code; blanks around it (as a copy from a chat brings) do not count.
TSetupResult ParseShareCode(std::string_view Code);

/// Whether Text looks like a share code rather than a file name: it begins with "marblecloud",
/// digits and '-', and holds no '/'.
bool IsShareCode(std::string_view Text);

/// Reads the setup file FileName: a regular file (a link to one is followed, as the user named it),
/// at most MaxSetupFileSize bytes.
/// Errors name the file.
TSetupResult ReadSetupFile(const std::string& FileName);

/// Writes Setup to FileName through a temporary file that replaces it only once complete, keeping
/// an existing file's permission bits. Returns the error for the user; empty on success.
std::string WriteSetupFile(const std::string& FileName, const TWorldSetup& Setup);

/// The one way a front end reads a setup from its command line: Argument is a share code (see
/// IsShareCode) or the name of a setup file.
TSetupResult ReadSetupArgument(const std::string& Argument);
