#pragma once

#include "world/Parameters.h"
#include "world/World.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

/// Raised for a saver command line that cannot be run; the message says what is wrong with it.
class ESaverUsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// Parameters with the saver's options in Arguments (the words after --root, --window-id ID or
/// --fullscreen) applied over Base, the settings file's: "-count 2000", "--balls=2000" (each
/// parameter's SaverOption and SaverLongOption). A value is a slider position, clamped to the
/// slider's range as the settings file's are; a later option replaces an earlier one; "-root" is
/// taken and changes nothing. Raises ESaverUsageError for an unknown word or a value that is no
/// integer.
TWorldParameters ApplySaverOptions(const TWorldParameters& Base,
                                   const std::vector<std::string>& Arguments);

/// Whether Word names one of the saver's options ("-count", "--balls=9"), whatever follows.
bool IsSaverOption(std::string_view Word);

/// The setup Words[Index] names when it is "--setup" or "-setup" (then the next word is the setup,
/// and Index moves to it) or "--setup=" or "-setup=" and the setup; none for any other word. The
/// one reading of the option, for the saver and the window alike. Raises ESaverUsageError when
/// the setup is missing.
std::optional<std::string> SetupOptionAt(const std::vector<std::string>& Words, size_t& Index);

/// The world a saver start shows. "--setup FILE|CODE" (or "-setup", "--setup=") names a setup whose
/// seed and positions take the place of Seed (the clock's) and of Base, the settings file's
/// parameters, which are then never asked for; the other options apply over either, as
/// ApplySaverOptions says. Raises ESaverUsageError for a
/// command line that cannot be run, and std::runtime_error, with the setup's own message, for a
/// setup that cannot be read.
TWorldSetup SaverSetup(const std::function<TWorldParameters()>& Base, uint64_t Seed,
                       const std::vector<std::string>& Arguments);

/// The saver's options, one a line, for a usage message.
std::string SaverUsage();
