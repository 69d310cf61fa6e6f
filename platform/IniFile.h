#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

/// Raised when an INI file cannot be written; the message names the file.
class EIniError : public std::runtime_error
{
public:
    explicit EIniError(const std::string& Message) : std::runtime_error(Message) {}
};

/// A plain-text INI file: "[Section]" header lines, each followed by "Key=Value" lines. Section and
/// key names compare without regard to (ASCII) case, and blanks around names and values do not
/// count. Where a section or a key within it appears twice, the first one counts, for reading and
/// for writing alike. Lines of any other form (comments among them) are kept but mean nothing.
/// LF, CR LF and CR-only files read alike, and a UTF-8 byte-order mark before the first line is
/// skipped; a rewritten file keeps both. Only a regular file of the user running the program is
/// read or replaced: one of another user reads as unreadable.
///
/// The file is read on first use, not when the object is made. Writes change the text in memory,
/// touching no line but the written key's (or a new one), and reach the disk only in UpdateFile.
class TIniFile
{
public:
    explicit TIniFile(std::string FileName);

    /// Key's value in Section as a 32-bit integer written as an optional sign and decimal digits.
    /// Anything else gives Default: no file, section or key, an empty or non-numeric value, a
    /// number out of the 32-bit range, or a file that cannot be read or is not a regular file (a
    /// FIFO is never waited on). Never raises.
    int32_t ReadInteger(const std::string& Section, const std::string& Key, int32_t Default) const;

    /// Sets Key in Section to Value in decimal: in place on the key's line, else on a new line
    /// after the last non-blank line of the section, else in a new section at the end of the file.
    /// New lines end like the file's first line does (LF, CR LF or CR), with CR LF in a new file.
    void WriteInteger(const std::string& Section, const std::string& Key, int32_t Value);
    /// Key's value in Section as text, blanks around it removed; Default when there is none.
    std::string ReadString(const std::string& Section, const std::string& Key,
                           const std::string& Default) const;
    /// Sets Key in Section to Text as WriteInteger does; Text holds no line break and no blank at
    /// either end.
    void WriteString(const std::string& Section, const std::string& Key, const std::string& Text);

    /// Puts the written values on disk; does nothing when no value changed. The new text goes to a
    /// temporary file beside the file (beside the target of a link), which then replaces it with
    /// the old file's read and write permission bits, so a crash or a full disk never leaves a
    /// half-written file. Raises EIniError("Unable to write to <file name>") when that fails, and
    /// also when the existing file could not be read or is not a regular file (a FIFO, a device),
    /// since replacing it would then lose everything else it holds; the cause is nested in the
    /// error. After an error the old file is as it was and no temporary file remains.
    void UpdateFile();

private:
    void Load() const;
    size_t FindSection(std::string_view Section) const;
    size_t SectionEnd(size_t Header) const;
    size_t FindKey(size_t Header, std::string_view Key) const;
    std::string NewLineEnding() const;

    [[noreturn]] void ThrowUnableToWrite(const std::string& Cause) const;

    std::string FFileName;
    mutable bool FLoaded = false;
    // Why the file that exists could not be read (not a regular file, say); none when it could.
    mutable std::optional<std::string> FUnreadable;
    // Each line with its own line ending, so untouched lines go back out byte for byte; the last
    // line may have none.
    mutable std::vector<std::string> FLines;
    mutable bool FByteOrderMark = false;
    bool FModified = false;
};
