#pragma once

#include <functional>

/// For tests only: what they run inside TReplacementFile::Commit, where another user's change to
/// the folder would otherwise need a lucky moment.
namespace ReplacementFileHooks
{
/// Runs after the commit's last look at the temporary file and the target, just before the rename
/// that puts the new version in place; nothing when empty.
extern std::function<void()> BeforeRename;
} // namespace ReplacementFileHooks
