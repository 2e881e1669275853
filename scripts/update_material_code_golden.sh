#!/usr/bin/env bash
# Rewrites the golden texts of the materials' GPU code (tests/renderer/shaders/
# material_code_golden/) from the current code: builds the shader tests in build-test, configured
# as scripts/test.sh configures it, and runs their golden test with VESTRA_UPDATE_GOLDENS=1. Check
# the files' diff (git diff tests/renderer/shaders/material_code_golden) before committing it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${VESTRA_JOBS:-$(nproc)}
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
if [ ! -f build-test/build.ninja ]; then
    cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang-15 -DCMAKE_CXX_COMPILER=clang++-15 \
        -DVESTRA_FUZZ=ON -DVESTRA_WERROR=ON -DVESTRA_UNITY_BUILD=ON \
        "-DVESTRA_TEST_COMPILE_OPTIONS=-O0;-gline-tables-only" > build-test.configure.log
fi
cmake --build build-test -j "$jobs" --target renderer_shaders_tests
rm -f tests/renderer/shaders/material_code_golden/*.txt
VESTRA_UPDATE_GOLDENS=1 build-test/bin/renderer_shaders_tests \
    --gtest_filter=MaterialCodeTest.EachClassCodeEqualsItsGoldenText
git status --short tests/renderer/shaders/material_code_golden
