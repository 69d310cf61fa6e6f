#!/usr/bin/env bash
# Sets up, builds and runs the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
if [ -x build/app/marblecloud ]; then
    exec build/app/marblecloud "$@"
fi
echo "Built the simulation libraries, tests and benchmarks in build/; the window is not there yet."
