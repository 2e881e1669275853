#!/usr/bin/env bash
# Installs what is missing, builds an optimised tree and runs the main program.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESTRA_BUILD_TESTS=OFF > build.configure.log
cmake --build build -j "$(nproc)"
build/bin/vestra-info "$@"
