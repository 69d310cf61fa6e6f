#pragma once

#include <functional>
#include <string>
#include <vector>

/// Receives a line for the debug log about a lock place that was passed over.
using TLockNote = std::function<void(const std::string&)>;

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
                                 const std::vector<std::string>& Folders, const TLockNote& Note);
    int FHandle = -1;
};

/// Where the lock file may live, in the order tried: $XDG_RUNTIME_DIR, the temporary folder
/// ($TMPDIR), then /tmp. Only absolute names count, and each folder appears once.
std::vector<std::string> LockFolders();

/// True when another copy holds the lock called Name. Otherwise takes the lock into Lock (which
/// must not already hold one) and returns false. The lock goes into the first of Folders that can
/// hold it: a folder that is missing or read-only, say, passes it to the next. A copy that took it
/// in a later folder counts too, so one started while an earlier folder was missing is still found
/// once that folder exists (a library may create a missing runtime folder). When no folder serves,
/// returns false with no lock held: the program then runs without the guard. The file is
/// "<Name>-<user id>.lock", created readable by its owner only. It is opened without waiting and
/// without following a link: a link, a FIFO, a folder, anything else that is not a regular file,
/// or a file of another user in its place is passed over like a folder that cannot hold the lock,
/// and Note (when given) gets a line that says so. Its descriptor does not pass to child processes.
bool IsAlreadyRunning(const std::string& Name, TInstanceLock& Lock,
                      const std::vector<std::string>& Folders = LockFolders(),
                      const TLockNote& Note = {});
