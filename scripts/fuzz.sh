#!/usr/bin/env bash
# Runs fuzz targets for a long time, all at once (one core each):
#   bash scripts/fuzz.sh [seconds] [name ...]   (default: one hour, every target)
# The names are those of build-fuzz/fuzz-targets.txt (SettingsFile, CommandLine, ...). New inputs
# go to build-fuzz/fuzz-corpus/<name>, the input of a crash to build-fuzz/fuzz-artifacts/; the
# checked-in corpora are left as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
Seconds=${1:-3600}
shift || true
bash scripts/build.sh fuzz > /dev/null
Logs=()
while read -r Name Executable Corpus Extra; do
    if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$Name"; then
        continue
    fi
    Options=(-max_total_time="$Seconds" -print_final_stats=1
             -artifact_prefix="build-fuzz/fuzz-artifacts/$Name-")
    # The target's own options: its dictionary and memory limit, paths without spaces.
    read -r -a Own <<< "${Extra:-}"
    Options+=("${Own[@]}")
    mkdir -p "build-fuzz/fuzz-corpus/$Name"
    Log="build-fuzz/fuzz-$Name.log"
    echo "$Name: $Seconds s, log in $Log"
    "$Executable" "${Options[@]}" "build-fuzz/fuzz-corpus/$Name" "$Corpus" > "$Log" 2>&1 &
    Logs+=("$Log")
done < build-fuzz/fuzz-targets.txt
wait
for Log in "${Logs[@]}"; do
    echo "== $Log"
    grep -E '^(Done|stat::|==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)' "$Log" || true
done
