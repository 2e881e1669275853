#!/usr/bin/env bash
# Installs what is missing, builds an optimised tree of the libraries and programs (no tests, no
# benchmarks) in build-run/ and runs the main program with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVESTRA_BUILD_TESTS=OFF -DVESTRA_BUILD_BENCH=OFF > build-run.configure.log
cmake --build build-run -j "$(nproc)"
build-run/bin/vestra-info "$@"
