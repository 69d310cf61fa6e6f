#pragma once

#include "video/VideoFile.h"
#include "world/World.h" // FramesPerSecond: the window's pace

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

/// Raised for a command line that cannot be run; the message says what is wrong with it.
class EUsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// What a render is asked for, every value checked.
struct TRenderOptions
{
    /// Asked for --help: nothing else counts.
    bool Help = false;
    /// Asked for --version (before any --help): nothing else counts.
    bool Version = false;
    std::optional<std::string> SettingsFile;
    /// A setup file or share code: the seed and the parameters, in place of Seed and SettingsFile.
    std::optional<std::string> Setup;
    /// Nothing: drawn from the clock.
    std::optional<uint64_t> Seed;
    int32_t FrameCount = 10 * FramesPerSecond;
    int32_t Width = 640;
    int32_t Height = 480;
    /// --view scaled: the scene of a 480-high box enlarged to the size; else (box) the box is
    /// the size.
    bool Scaled = false;
    /// 0..100; only for the formats that have a quality setting.
    std::optional<int32_t> Quality;
    bool Quiet = false;
    std::string Output;
    TVideoFormat Format = TVideoFormat::Avi;
};

// The bounds of what can be asked for.
constexpr int32_t MinWidth = 64;
constexpr int32_t MinHeight = 64;
constexpr int32_t MaxWidth = 7680;
constexpr int32_t MaxHeight = 4320;
constexpr int32_t MaxSeconds = 24 * 60 * 60;
constexpr int32_t MaxFrames = MaxSeconds * FramesPerSecond;

/// Reads the arguments after the program's name:
///   [--settings FILE] [--seed N] [--setup FILE|CODE] [--seconds S | --frames N] [--size WxH]
///   [--view box|scaled] [--quality Q] [--quiet] [--help] [--version] OUTPUT
/// An option's value follows it or is joined to it with '='; "--" ends the options. A later
/// option replaces an earlier one of the same name. Looks at no file. Raises EUsageError.
TRenderOptions ParseRenderOptions(const std::vector<std::string>& Arguments);

/// The text --help prints.
std::string RenderHelp();

/// The line --version prints: the program's name and version.
std::string RenderVersion();
