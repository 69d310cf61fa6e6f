#!/usr/bin/env bash
# Configures and builds one configuration, each into a folder of its own:
#   bash scripts/build.sh        the program, its tests and the benchmarks (g++)  -> build/
#   bash scripts/build.sh asan   all of it under AddressSanitizer + UBSan (clang) -> build-asan/
#   bash scripts/build.sh tsan   the threaded folders' tests under ThreadSanitizer -> build-tsan/
#   bash scripts/build.sh fuzz   the libFuzzer targets (clang)                     -> build-fuzz/
#   bash scripts/build.sh package  the program alone, as a packager builds it      -> build-package/
# Warnings are errors in all but the packaging one, which needs neither GoogleTest nor Benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
Checked=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DMARBLE_WERROR=ON)
case "${1:-normal}" in
normal) Folder=build; Options=(-DCMAKE_BUILD_TYPE=Release -DMARBLE_WERROR=ON) ;;
asan) Folder=build-asan; Options=("${Checked[@]}" -DMARBLE_SANITIZER=address) ;;
tsan) Folder=build-tsan; Options=("${Checked[@]}" -DMARBLE_SANITIZER=thread) ;;
fuzz) Folder=build-fuzz; Options=("${Checked[@]}" -DMARBLE_FUZZ=ON) ;;
package) Folder=build-package
    Options=(-DCMAKE_BUILD_TYPE=Release -DMARBLE_TESTS=OFF -DMARBLE_BENCHMARKS=OFF) ;;
*) echo "usage: $0 [normal|asan|tsan|fuzz|package]" >&2; exit 2 ;;
esac
cmake -S . -B "$Folder" -G Ninja "${Options[@]}"
cmake --build "$Folder"
