#pragma once

#include <string>

/// An open lock file. While it is open and locked, no other copy can take the same lock; the lock
/// goes when the file closes, which the system does however the process ends (a crash or kill -9
/// included), so a dead copy never blocks the next start.
class TInstanceLock
{
public:
    constexpr TInstanceLock() noexcept = default;
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    bool IsHeld() const { return FHandle >= 0; }
    /// Gives up the lock; harmless when none is held.
    void Close();

private:
    friend bool IsAlreadyRunning(const std::string& Name, TInstanceLock& Lock,
                                 const std::string& Folder);
    int FHandle = -1;
};

/// Where the lock files live: $XDG_RUNTIME_DIR when it names an absolute folder, else the
/// temporary folder ($TMPDIR or /tmp).
std::string DefaultLockFolder();

/// True when another copy holds the lock called Name in Folder. Otherwise takes the lock into Lock
/// (which must not already hold one) and returns false. When the lock file cannot be made or
/// locked, returns false with no lock held: the program then runs without the guard. The file is
/// "<Name>-<user id>.lock", created readable by its owner only; a link or a file of another user in
/// its place is never used. Its descriptor does not pass to child processes.
bool IsAlreadyRunning(const std::string& Name, TInstanceLock& Lock,
                      const std::string& Folder = DefaultLockFolder());
