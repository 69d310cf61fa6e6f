#!/usr/bin/env bash
# How much of one core the saver mode takes: runs it on the root window of a private X server for
# a while and divides the processor time it used (user + system, as the kernel accounts it to the
# waited-for child) by the time that passed.
#   saver-cpu.sh [seconds (30)] [screen (1920x1080)] [program (build/app/marblecloud)]
set -euo pipefail
cd "$(dirname "$0")/.."
Seconds=${1:-30}
Screen=${2:-1920x1080}
Program=$(realpath "${3:-build/app/marblecloud}")
Work=$(mktemp -d)
Server=""
trap '[ -n "$Server" ] && kill "$Server"; rm -rf "$Work"' EXIT

Xvfb -displayfd 5 -screen 0 "${Screen}x24" -br -nolisten tcp 5> "$Work/display" > /dev/null 2>&1 &
Server=$!
for _ in $(seq 100); do [ -s "$Work/display" ] && break; sleep 0.1; done

# A copy in a folder of its own, so that its files (and no settings file) are there.
cp "$Program" "$Work/marblecloud"
TIMEFORMAT="%U %S %R"
Times=$( { time DISPLAY=":$(cat "$Work/display")" timeout -s TERM "$Seconds" \
           "$Work/marblecloud" --root > /dev/null 2>&1 || true; } 2>&1 )
read -r User System Real <<< "$Times"
Share=$(awk -v U="$User" -v S="$System" -v R="$Real" 'BEGIN { printf "%.2f", 100 * (U + S) / R }')
echo "saver on ${Screen}, default settings, ${Real} s:" \
     "user ${User} s + system ${System} s = ${Share} % of one core"
