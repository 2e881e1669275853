#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, reruns the threading and parallel
# image tests under ThreadSanitizer, and replays the fuzzing corpora.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
# Let a fresh clone in another folder reuse the compiler cache of earlier builds.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

echo "== Tests (ASan + UBSan) =="
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVESTRA_SANITIZE=ON -DVESTRA_WERROR=ON > build-test.configure.log
cmake --build build-test -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-test -j "$jobs" --timeout 600

echo "== Threading tests (ThreadSanitizer) =="
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVESTRA_TSAN=ON -DVESTRA_BUILD_BENCH=OFF > build-tsan.configure.log
cmake --build build-tsan -j "$jobs" --target foundation_tests graphics_tests api_tests renderer_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan -j "$jobs" --timeout 600 \
    -R '^(Ref|HostReference|Mutex|Condition|Console|Thread|BlockingQueue|TaskManager|DownsampleImage|ImageMapResize|ImageMapBlur|ImageMapDownsize|ResizeTasks|MasterBufferThreads|ImagingPipeline|DisplayConversion|TextureServer|PreloadTextureTask|SamplePoolTest\.Concurrent)'

echo "== Fuzzing corpora =="
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-15 -DCMAKE_CXX_COMPILER=clang++-15 \
    -DVESTRA_FUZZ=ON -DVESTRA_BUILD_TESTS=OFF -DVESTRA_BUILD_BENCH=OFF > build-fuzz.configure.log
cmake --build build-fuzz -j "$jobs"
ctest --test-dir build-fuzz/fuzz -j "$jobs" --timeout 600
