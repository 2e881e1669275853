#!/usr/bin/env bash
# Installs what is missing, builds an optimised tree of the libraries and programs (no tests, no
# benchmarks) in build-run/ and runs the console program VestraConsole. Without arguments it
# renders the bundled Cornell box for 11 seconds (long enough for one 10-second progress report)
# into out/cornell_box/, which git ignores; with arguments it hands them to VestraConsole, run
# where the caller stands, so that relative paths in them are the caller's.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$root/build-run" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVESTRA_BUILD_TESTS=OFF -DVESTRA_BUILD_BENCH=OFF > "$root/build-run.configure.log"
cmake --build "$root/build-run" -j "$(nproc)"

if [ $# -gt 0 ]; then
    exec "$root/build-run/bin/VestraConsole" "$@"
fi

cd "$root"
out=out/cornell_box
mkdir -p "$out"
echo "Rendering scenes/cornell_box.vrs into $out/"
exec build-run/bin/VestraConsole scenes/cornell_box.vrs -halt 11 \
    -o "$out/cornell_box.png" -vrio "$out/cornell_box.vri" \
    -uexro "$out/cornell_box_untonemapped.exr" -texro "$out/cornell_box_tonemapped.exr"
