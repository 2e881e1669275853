#!/usr/bin/env bash
# Installs what is missing, then runs every check in two build trees:
#  build-test/  clang-15; the libraries with AddressSanitizer, UndefinedBehaviorSanitizer and
#               libFuzzer coverage, the test and benchmark programs with the two sanitizers, the
#               libFuzzer harnesses. One CTest run takes every test and replays every fuzzing
#               corpus.
#  build-tsan/  g++ with ThreadSanitizer; only the libraries and the programs of the test files
#               that start threads (<folder>_thread_tests), and their tests.
#  build-release/  g++ -O3 as scripts/run.sh builds it; each library linked on its own
#               (link_checks) and the renderer's tests labelled correctness (only their files).
# Every tree treats warnings as errors, so every library is compiled clean by both compilers.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh

# VESTRA_JOBS limits the parallel compiles and tests (default: every core).
jobs=${VESTRA_JOBS:-$(nproc)}
export CTEST_OUTPUT_ON_FAILURE=1
# The network namespace tests fail instead of skipping when they cannot make namespaces.
export VESTRA_REQUIRE_NETNS=1
# Let a fresh clone in another folder reuse the compiler cache of earlier builds; the
# sloppiness lets ccache cache the files compiled with a precompiled header.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

# Test and benchmark code is compiled unoptimised with line tables only (about a quarter of the
# compile time of -O2 -g); the libraries it tests keep -O2 and full debug information.
test_options="-O0;-g1"
clang_test_options="-O0;-gline-tables-only"

started=$SECONDS
phase() { echo "== $1 (at $((SECONDS - started)) s) =="; }

phase "Build: tests, benchmarks and fuzzing harnesses (clang-15, ASan + UBSan)"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-15 -DCMAKE_CXX_COMPILER=clang++-15 \
    -DVESTRA_FUZZ=ON -DVESTRA_WERROR=ON -DVESTRA_UNITY_BUILD=ON \
    "-DVESTRA_TEST_COMPILE_OPTIONS=$clang_test_options" > build-test.configure.log
cmake --build build-test -j "$jobs"

phase "Build: threading tests (g++, ThreadSanitizer)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DVESTRA_TSAN=ON -DVESTRA_WERROR=ON -DVESTRA_UNITY_BUILD=ON -DVESTRA_BUILD_BENCH=OFF \
    "-DVESTRA_TEST_COMPILE_OPTIONS=$test_options" > build-tsan.configure.log
cmake --build build-tsan -j "$jobs" --target thread_tests

phase "Threading tests (ThreadSanitizer)"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
    ctest --test-dir build-tsan -j "$jobs" --timeout 600 -L threads

phase "Tests and fuzzing corpora (ASan + UBSan)"
# The GUI tests need an X display: scripts/with_display.sh runs CTest beside a private Xvfb.
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1 \
    scripts/with_display.sh ctest --test-dir build-test -j "$jobs" --timeout 600

phase "Renderer tests without OpenCL drivers (ASan + UBSan)"
# The CPU renderers must not depend on an OpenCL driver: ocl-icd finds no driver files in an
# empty folder, so no OpenCL record is made. Only renderer/opencl/ calls the loader (no other
# folder of the engine includes its headers), so the tests that take another path without a
# driver are those of that layer (the record, platform enumeration, device selection; less the
# suites "PoCL..." of the installed device), and the way from a scene to a finished CPU render
# that would reach it: the scene loader, the world build (which refuses the GPU), the render
# threads (a null device entry) and the renderers, whole renders of the Cornell box and the
# bundled scenes; and the host's OpenCL device list (the driver's suites "HardwareInfo...", less
# PoCL's). The renderer's other tests ran above and call no OpenCL. A folder that comes to
# include renderer/opencl/ adds its test suites here.
mkdir -p build-test/no-opencl-drivers
no_opencl_render_suites='WorldBuild|SceneLoader[A-Za-z]*Test|RenderThreadTest|PathTraceRendererTest'
no_opencl_render_suites+='|MetropolisRendererTest|CornellBoxRender|SceneFileRenderTest'
OCL_ICD_VENDORS=$root/build-test/no-opencl-drivers \
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-test/tests/renderer/opencl -j "$jobs" --timeout 600 -E '^PoCL'
OCL_ICD_VENDORS=$root/build-test/no-opencl-drivers \
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-test/tests/renderer -j "$jobs" --timeout 600 -LE slow \
    -R "(^|/)($no_opencl_render_suites)\\."
# Without a driver the device list for front ends is empty and says why.
OCL_ICD_VENDORS=$root/build-test/no-opencl-drivers \
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-test/tests/driver -j "$jobs" --timeout 600 -R '^HardwareInfo'
# A network slave without a driver renders on the CPU and says why.
OCL_ICD_VENDORS=$root/build-test/no-opencl-drivers \
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-test/tests/networking -j "$jobs" --timeout 600 \
    -R "(^|/)SlaveWithoutOpenCLDriversTest\\."

# The optimised tree compiles differently from the sanitised one (a fault has shown only there):
# the tests that judge rendering against physics run in it too. Without link-time optimisation:
# the tests link the fat objects' ordinary code, which is what this tree compiles anyway, and no
# program here is linked with the link-time pass.
phase "Build: optimised libraries, link checks and rendering-correctness tests (g++, Release)"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DVESTRA_WERROR=ON -DVESTRA_BUILD_BENCH=OFF -DVESTRA_CORRECTNESS_ONLY=ON -DVESTRA_LTO=OFF \
    "-DVESTRA_TEST_COMPILE_OPTIONS=$test_options" > build-release.configure.log
cmake --build build-release -j "$jobs" --target link_checks correctness_tests

phase "Rendering-correctness tests (optimised)"
ctest --test-dir build-release -j "$jobs" --timeout 600 -L correctness
