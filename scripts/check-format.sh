#!/usr/bin/env bash
# Checks that every tracked C++ source and header is laid out as .clang-format says, with
# clang-format 14 (the one scripts/setup.sh installs; other versions lay some code out differently).
# Changes nothing: prints each file that drifts and fails. `clang-format -i <file>` formats one.
set -euo pipefail
cd "$(dirname "$0")/.."

ClangFormat=clang-format-14
command -v "$ClangFormat" > /dev/null || ClangFormat=clang-format
if ! Version=$("$ClangFormat" --version 2> /dev/null); then
    echo "check-format: clang-format is not installed (scripts/setup.sh installs it)" >&2
    exit 2
fi
if [[ "$Version" != *" version 14."* ]]; then
    echo "check-format: needs clang-format 14, found: $Version" >&2
    exit 2
fi
if [ ! -f .clang-format ] || [ -L .clang-format ]; then
    echo "check-format: .clang-format is missing" >&2
    exit 2
fi
git rev-parse --git-dir > /dev/null

# Regular files only: a tracked symbolic link is no source of ours, and a file deleted from the work
# tree but not from the index has nothing to check.
Files=()
while IFS= read -r -d '' File; do
    if [ -f "$File" ] && [ ! -L "$File" ]; then
        Files+=("$File")
    fi
done < <(git ls-files -z -- '*.cpp' '*.h')
if [ ${#Files[@]} -eq 0 ]; then
    echo "check-format: git lists no *.cpp or *.h files" >&2
    exit 2
fi

# One clang-format for all files: starting one per file takes twenty times as long. With -Werror
# every place that drifts is an error "<file>:<line>:<column>: error: code should be
# clang-formatted".
Status=0
Output=$("$ClangFormat" --style=file --dry-run -Werror "${Files[@]}" 2>&1) || Status=$?
if [ "$Status" -eq 0 ]; then
    echo "check-format: all ${#Files[@]} files match .clang-format"
    exit 0
fi
Drift='s/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p'
mapfile -t Drifting < <(sed -n "$Drift" <<< "$Output" | sort -u)
if [ ${#Drifting[@]} -eq 0 ]; then
    # Not a layout difference: an unreadable file or a .clang-format this clang-format rejects.
    echo "$Output"
    echo "check-format: clang-format failed with exit code $Status" >&2
    exit 2
fi
for File in "${Drifting[@]}"; do
    echo "check-format: $File drifts from .clang-format"
done
echo "check-format: ${#Drifting[@]} of ${#Files[@]} files drift;" \
     "'$ClangFormat --dry-run <file>' shows where, '$ClangFormat -i <file>' formats it"
exit 1
