#!/usr/bin/env bash
# Checks that each executable given carries the hardening that cmake/Hardening.cmake asks for:
# immediate binding (BIND_NOW), a read-only relocation segment (GNU_RELRO), a position-independent
# executable (type DYN) and fortified C library calls (__*_chk). Prints what is missing; the exit
# code is the number of executables that lack something.
set -uo pipefail
Bad=0
for File in "$@"; do
    Missing=()
    # Each listing whole before it is searched: grep -q stops reading at the first match, and
    # readelf's broken pipe would then fail the pipeline.
    Dynamic=$(readelf -d -W "$File") || { echo "$File: not readable as ELF"; Bad=$((Bad + 1)); continue; }
    Segments=$(readelf -l -W "$File")
    Header=$(readelf -h -W "$File")
    Symbols=$(readelf --dyn-syms -W "$File")
    grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$Dynamic" || Missing+=(BIND_NOW)
    grep -q 'GNU_RELRO' <<<"$Segments" || Missing+=(GNU_RELRO)
    grep -Eq 'Type:[[:space:]]+DYN' <<<"$Header" || Missing+=(PIE)
    # Fortified calls, not the stack protector's __stack_chk_fail.
    grep -Eq ' UND +__[a-z0-9_]+_chk(@|$)' <<<"$Symbols" || Missing+=('__*_chk')
    if [ ${#Missing[@]} -gt 0 ]; then
        echo "$File: missing ${Missing[*]}"
        Bad=$((Bad + 1))
    else
        echo "$File: BIND_NOW, GNU_RELRO, PIE and fortified calls"
    fi
done
exit "$Bad"
