/*
 * Turns a world setup (seven slider positions and a seed) into a setup file's text or a one-line
 * share code, and reads either back. Both writers take clamped positions from Positions in
 * ParameterTable order. Both readers gather positions into a map keyed by the table's key
 * spelling, and FromPositions turns that map into parameters, using the default position for any
 * key not given. ReadSetupArgument uses IsShareCode to choose between decoding a share code and
 * reading a file. ReadSetupFile reads a bounded regular file and hands its text to ParseSetupText.
 */
#include "world/Setup.h"

#include "platform/Quoted.h"
#include "platform/Random.h"
#include "platform/ReplacementFile.h"
#include "platform/TextLines.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr const char* SeedKey = "Seed";

/// The positions of Parameters, in the table's order.
std::array<int32_t, ParameterCount> Positions(const TWorldParameters& Parameters)
{
    // Result[I] belongs to ParameterTable[I], so the table's order is the order of the file's
    // lines and of the share code's byte pairs.
    std::array<int32_t, ParameterCount> Result{};
    for (size_t I = 0; I < Result.size(); ++I)
        Result[I] = ClampedPosition(ParameterTable[I].Value(Parameters), ParameterTable[I]);
    return Result;
}

TWorldParameters FromPositions(const std::map<std::string, int32_t>& Given)
{
    // The lookup is exact. The readers store each position under Parameter.Key as the table spells
    // it, so any difference of case in a file is settled before this point.
    return ParametersFromPositions([&Given](const TParameterSlider& Slider, int32_t Default) {
        const auto Found = Given.find(Slider.Key);
        return Found == Given.end() ? Default : Found->second;
    });
}

TSetupResult Failure(std::string Error)
{
    return TSetupResult{std::nullopt, std::move(Error)};
}

// ---- Share codes ----------------------------------------------------------------------------

constexpr std::string_view Base64Url =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// 7 × 2 + 8 + 2 = 24 bytes. That is a multiple of 3, so Base64 needs no padding: 24 / 3 × 4 = 32
// characters.
constexpr size_t CodeBytes = 24; // 7 × 2 positions, 8 seed, 2 check
static_assert(ParameterCount == 7, "a share code of this version holds seven positions");
constexpr size_t CodeCharacters = CodeBytes / 3 * 4;

/// CRC-16/CCITT: every single-bit and two-character typo changes it.
uint16_t Check(const uint8_t* Bytes, size_t Size)
{
    // Starts at 0xFFFF, shifts out the most significant bit first with polynomial 0x1021, and
    // applies no final XOR.
    uint16_t Crc = 0xFFFF;
    for (size_t I = 0; I < Size; ++I)
    {
        // Each byte enters the top 8 bits. Each of the eight shifts XORs in the polynomial when
        // the top bit falls out.
        Crc ^= static_cast<uint16_t>(Bytes[I] << 8);
        for (int Bit = 0; Bit < 8; ++Bit)
            Crc = static_cast<uint16_t>((Crc & 0x8000) ? (Crc << 1) ^ 0x1021 : Crc << 1);
    }
    return Crc;
}

/// A pasted code without the blanks and line breaks a copy brings around it.
std::string_view TrimPasted(std::string_view Text)
{
    const auto Blank = [](char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; };
    while (!Text.empty() && Blank(Text.front()))
        Text.remove_prefix(1);
    while (!Text.empty() && Blank(Text.back()))
        Text.remove_suffix(1);
    return Text;
}

/// The length of a "marblecloud<digits>-" prefix at the start of Text; 0 when there is none.
size_t VersionedPrefixLength(std::string_view Text)
{
    constexpr std::string_view Name = "marblecloud";
    if (!Text.starts_with(Name))
        return 0;
    size_t End = Name.size();
    while (End < Text.size() && Text[End] >= '0' && Text[End] <= '9')
        ++End;
    // "marblecloud1-x" gives 13, "marblecloud-x" gives 0 because it has no digits, and
    // "marblecloud12" gives 0 because no '-' follows the digits.
    if (End == Name.size() || End >= Text.size() || Text[End] != '-')
        return 0;
    return End + 1;
}
} // namespace

std::string SetupText(const TWorldSetup& Setup)
{
    const std::array<int32_t, ParameterCount> Position = Positions(Setup.Parameters);
    // The header line comes first, then one line per key, and the Seed line last. ParseSetupText
    // requires that Seed line, so a text cut off before it is refused.
    std::string Text = std::string(SetupHeader) + " " + std::to_string(SetupVersion) + "\n";
    for (size_t I = 0; I < Position.size(); ++I)
        Text += std::string(ParameterTable[I].Key) + "=" + std::to_string(Position[I]) + "\n";
    Text += std::string(SeedKey) + "=" + std::to_string(Setup.Seed) + "\n";
    return Text;
}

TSetupResult ParseSetupText(std::string_view Text)
{
    bool HeaderSeen = false;
    std::map<std::string, int32_t> Given;
    std::optional<uint64_t> Seed;
    while (!Text.empty())
    {
        const std::string_view Line = TrimBlanks(LineContent(TakeLine(Text, ELineEnds::LineFeed)));
        if (!HeaderSeen)
        {
            // Blank lines before the header are skipped. Once the header has been seen, a blank
            // line is ignored like any other line without a key.
            if (Line.empty())
                continue;
            const std::string_view Header = SetupHeader;
            const std::string_view Version = Line.starts_with(Header)
                                                 ? TrimBlanks(Line.substr(Header.size()))
                                                 : std::string_view();
            // A leading sign is refused, so "+1" and "-1" are not versions.
            const std::optional<int32_t> Number =
                Version.empty() || Version.front() == '+' || Version.front() == '-'
                    ? std::nullopt
                    : ParseInteger(Version);
            // The length test requires a blank between header and version. For "marblecloud
            // setup1", Version "1" has length 1, which equals the line's length minus the
            // header's, so the line is refused. For "marblecloud setup 1" the lengths are 1 and 2,
            // so it is accepted.
            if (!Number || Version.size() == Line.size() - Header.size())
                return Failure("is not a marblecloud setup: its first line should be " +
                               Quoted(Header) + " and a version, such as " +
                               Quoted(std::string(Header) + " " + std::to_string(SetupVersion)));
            if (*Number != SetupVersion)
                return Failure("is a setup of format " + std::to_string(*Number) +
                               ", which this marblecloud cannot read (it reads format " +
                               std::to_string(SetupVersion) + ")");
            HeaderSeen = true;
            continue;
        }
        const std::optional<TKeyValue> KeyValue = SplitKeyValue(Line);
        if (!KeyValue)
            continue;
        const auto [Name, Value] = *KeyValue;
        if (SameName(Name, SeedKey))
        {
            // Only the first Seed line counts. Later ones are never parsed, so a bad duplicate
            // cannot fail the read.
            if (Seed)
                continue;
            Seed = ParseSeed(Value);
            if (!Seed)
                return Failure("has a seed that is not a whole number from 0 to "
                               "18446744073709551615: " +
                               Quoted(Value.substr(0, 40)));
            continue;
        }
        // A key is filled from its first numeric value. A non-numeric value is passed over, so a
        // later line of the same key can still set it.
        for (const TParameterSlider& Parameter : ParameterTable)
            if (SameName(Name, Parameter.Key) && !Given.contains(Parameter.Key))
                if (const std::optional<int32_t> Position = ParseInteger(Value))
                    Given.emplace(Parameter.Key, *Position);
    }
    // This is reached for a text that is empty or holds only blank lines.
    if (!HeaderSeen)
        return Failure("is empty");
    if (!Seed)
        return Failure("is cut short: it has no seed (a setup ends with its \"Seed=\" line)");
    // An empty Error together with a Setup marks success.
    return TSetupResult{TWorldSetup{*Seed, FromPositions(Given)}, ""};
}

std::string ShareCode(const TWorldSetup& Setup)
{
    std::array<uint8_t, CodeBytes> Bytes{};
    size_t At = 0;
    for (const int32_t Position : Positions(Setup.Parameters))
    {
        // Positions are stored low byte first. Only their low 16 bits survive.
        Bytes[At++] = static_cast<uint8_t>(Position);
        Bytes[At++] = static_cast<uint8_t>(Position >> 8);
    }
    // The seed fills bytes 14 to 21, little-endian.
    for (int Shift = 0; Shift < 64; Shift += 8)
        Bytes[At++] = static_cast<uint8_t>(Setup.Seed >> Shift);
    // The check covers bytes 0 to 21 and goes into bytes 22 and 23, low byte first.
    const uint16_t Crc = Check(Bytes.data(), At);
    Bytes[At++] = static_cast<uint8_t>(Crc);
    Bytes[At++] = static_cast<uint8_t>(Crc >> 8);

    std::string Code = ShareCodePrefix;
    // Each 3 bytes form a 24-bit group, written as four 6-bit indexes, most significant first.
    for (size_t I = 0; I < Bytes.size(); I += 3)
    {
        const uint32_t Group =
            uint32_t{Bytes[I]} << 16 | uint32_t{Bytes[I + 1]} << 8 | Bytes[I + 2];
        for (int Shift = 18; Shift >= 0; Shift -= 6)
            Code += Base64Url[(Group >> Shift) & 63];
    }
    return Code;
}

TSetupResult ParseShareCode(std::string_view Code)
{
    Code = TrimPasted(Code);
    const std::string_view Prefix = ShareCodePrefix;
    // A prefix with another version number passes here, so that the next test can name that
    // version.
    const size_t Versioned = VersionedPrefixLength(Code);
    if (Versioned == 0)
        return Failure("This is not a marblecloud share code: a code begins with " +
                       Quoted(Prefix) + ".");
    if (Code.substr(0, Versioned) != Prefix)
        return Failure(
            "This share code is of version " + std::string(Code.substr(11, Versioned - 12)) +
            ", which this marblecloud cannot read (it reads " + Quoted(Prefix) + " codes).");
    Code.remove_prefix(Versioned);
    // This test comes before the length tests, so a stray character is named even in a code of the
    // wrong length. It also ensures that every find in the decoding loop succeeds.
    for (const char C : Code)
        if (Base64Url.find(C) == std::string_view::npos)
            return Failure("This share code holds a character no code has: " +
                           Quoted(std::string_view(&C, 1)) + ".");
    if (Code.size() < CodeCharacters)
        return Failure("This share code is cut short: it has " + std::to_string(Code.size()) +
                       " of its " + std::to_string(CodeCharacters) +
                       " characters after the prefix.");
    if (Code.size() > CodeCharacters)
        return Failure("This share code is too long: it has " + std::to_string(Code.size()) +
                       " characters after the prefix, not " + std::to_string(CodeCharacters) + ".");

    std::array<uint8_t, CodeBytes> Bytes{};
    for (size_t I = 0, Out = 0; I < Code.size(); I += 4)
    {
        uint32_t Group = 0;
        for (size_t J = 0; J < 4; ++J)
            Group = Group << 6 | static_cast<uint32_t>(Base64Url.find(Code[I + J]));
        Bytes[Out++] = static_cast<uint8_t>(Group >> 16);
        Bytes[Out++] = static_cast<uint8_t>(Group >> 8);
        Bytes[Out++] = static_cast<uint8_t>(Group);
    }
    // Read back in the same byte order ShareCode wrote.
    const uint16_t Crc = static_cast<uint16_t>(Bytes[22] | Bytes[23] << 8);
    if (Check(Bytes.data(), 22) != Crc)
        return Failure("This share code is damaged: its check does not match. Copy it again.");

    std::map<std::string, int32_t> Given;
    for (size_t I = 0; I < ParameterCount; ++I)
        Given.emplace(ParameterTable[I].Key, Bytes[2 * I] | Bytes[2 * I + 1] << 8);
    uint64_t Seed = 0;
    // Walking from byte 21 down to byte 14 leaves byte 14 as the seed's lowest byte.
    for (int I = 7; I >= 0; --I)
        Seed = Seed << 8 | Bytes[14 + I];
    return TSetupResult{TWorldSetup{Seed, FromPositions(Given)}, ""};
}

bool IsShareCode(std::string_view Text)
{
    // Because of the '/' test, a file whose name looks like a code can still be read by giving it
    // as "./name".
    return VersionedPrefixLength(TrimPasted(Text)) > 0 && Text.find('/') == std::string_view::npos;
}

TSetupResult ReadSetupFile(const std::string& FileName)
{
    const std::string Name = "The setup file " + Quoted(FileName);
    // The user names the file, so a link to one is followed; reading it changes nothing. Not
    // blocking: a FIFO under the name must not hold the program up.
    const int Handle = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (Handle < 0)
        return Failure(Name + " cannot be read: " + std::strerror(errno) + ".");
    // The destructor closes Handle on every return after this point.
    struct THandle
    {
        int Fd;
        ~THandle() { ::close(Fd); }
    } Closer{Handle};
    struct stat Status;
    if (::fstat(Handle, &Status) != 0)
        return Failure(Name + " cannot be read: " + std::strerror(errno) + ".");
    // Directories, devices and FIFOs are refused before any read.
    if (!S_ISREG(Status.st_mode))
        return Failure(Name + " is not a regular file.");
    const std::string TooLarge = Name + " is too large to be a setup (a setup is at most " +
                                 std::to_string(MaxSetupFileSize) + " bytes).";
    // The size from fstat is checked before a buffer is filled. The read loop below catches a file
    // that has grown since then.
    if (static_cast<uint64_t>(Status.st_size) > MaxSetupFileSize)
        return Failure(TooLarge);

    // One byte more than allowed tells a file that grew since fstat.
    std::string Text(MaxSetupFileSize + 1, '\0');
    size_t Size = 0;
    while (Size < Text.size())
    {
        // The loop ends at end of file or when the buffer, one byte larger than the limit, is
        // full. An interrupted read is retried.
        const ssize_t Count = ::read(Handle, Text.data() + Size, Text.size() - Size);
        if (Count < 0 && errno == EINTR)
            continue;
        if (Count < 0)
            return Failure(Name + " cannot be read: " + std::strerror(errno) + ".");
        if (Count == 0)
            break;
        Size += static_cast<size_t>(Count);
    }
    if (Size > MaxSetupFileSize)
        return Failure(TooLarge);
    Text.resize(Size);
    TSetupResult Result = ParseSetupText(Text);
    if (!Result.Setup)
        Result.Error = Name + " " + Result.Error + ".";
    return Result;
}

std::string WriteSetupFile(const std::string& FileName, const TWorldSetup& Setup)
{
    const std::string Text = SetupText(Setup);
    TReplacementFile File(FileName);
    // Commit runs only after the whole text has been written. errno comes from whichever step
    // failed.
    if (!File.Create() || !WriteAll(File.Handle(), Text.data(), Text.size()) || !File.Commit())
        return "Unable to write to " + FileName + ": " + std::strerror(errno) + ".";
    return "";
}

TSetupResult ReadSetupArgument(const std::string& Argument)
{
    // The share code is tried first. Anything IsShareCode rejects is taken as a file name.
    if (IsShareCode(Argument))
        return ParseShareCode(Argument);
    return ReadSetupFile(Argument);
}
