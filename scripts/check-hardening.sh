#!/usr/bin/env bash
# Checks that each executable given carries the hardening that cmake/Hardening.cmake asks for:
# immediate binding (BIND_NOW), a read-only relocation segment (GNU_RELRO), a position-independent
# executable (type DYN) and fortified C library calls (__*_chk). Prints what is missing; the exit
# code is the number of executables that lack something.
set -uo pipefail
Bad=0
for File in "$@"; do
    Missing=()
    Dynamic=$(readelf -d -W "$File") || { echo "$File: not readable as ELF"; Bad=$((Bad + 1)); continue; }
    grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$Dynamic" || Missing+=(BIND_NOW)
    readelf -l -W "$File" | grep -q 'GNU_RELRO' || Missing+=(GNU_RELRO)
    readelf -h -W "$File" | grep -Eq 'Type:[[:space:]]+DYN' || Missing+=(PIE)
    readelf --dyn-syms -W "$File" | grep -Eq ' UND .*__[a-z0-9_]+_chk(@|$)' || Missing+=(__*_chk)
    if [ ${#Missing[@]} -gt 0 ]; then
        echo "$File: missing ${Missing[*]}"
        Bad=$((Bad + 1))
    else
        echo "$File: BIND_NOW, GNU_RELRO, PIE and fortified calls"
    fi
done
exit "$Bad"
