#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with.
# Packages that are already present are skipped quietly.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build ccache pkg-config clang-15 lld-15
    # libraries
    libdouble-conversion-dev libssl-dev zlib1g-dev libxxhash-dev libpugixml-dev libimath-dev
    libpng-dev libjpeg62-turbo-dev libopenexr-dev libtiff-dev libgif-dev liblcms2-dev
    libzstd-dev libminizip-dev libembree-dev
    # OpenCL: the headers, ocl-icd's loader, PoCL's CPU device (the device of the tests, on which
    # the Sorrel tests also run the emitted OpenCL C) and clinfo (which the tests compare the
    # enumeration with)
    opencl-headers ocl-icd-opencl-dev pocl-opencl-icd clinfo
    # Sorrel: LLVM 15 as the shared libLLVM-15.so with its headers, and opt-15 (which the tests
    # let judge the emitted IR)
    llvm-15-dev llvm-15
    # installed data: Ghostscript's default CMYK profile
    libgs-common
    # installed data: the CIE 1931 colour-matching functions at 5 nm (the renderer's tables) and
    # the CIE daylight components S0, S1, S2 (the analytic sky's daylight basis)
    colord-data
    # test and benchmark frameworks
    libgtest-dev libgmock-dev libbenchmark-dev
    # header-only judge of the spherical texture generators' rotations
    libeigen3-dev
    # outside judges used by the tests (python3-numpy also writes the material look-up tables
    # at build time)
    python3 python3-numpy python3-scipy python3-xxhash python3-lxml python3-pil libxml2-utils openssl
    pngcheck libtiff-tools openexr libjpeg-turbo-progs imagemagick locales
    # python3-colormath: the D65 and D50 spectra the sky's daylight basis is checked against
    python3-colormath python3-zstandard assimp-utils admesh zip unzip strace
    # the network tests' namespaces, bridges and veth pairs, and ss, which lists their
    # listening sockets; sysctl (procps) switches IPv6 off on a namespace's loopback
    iproute2 procps
    # programs the system starts
    gnuplot-nox
    # the GUI: Qt 5 with its OpenGL and SQLite parts; its tests draw on an Xvfb display with
    # Mesa's software OpenGL, in the DejaVu fonts, read databases through sqlite3 and talk to
    # the material-database stand-in with curl
    qtbase5-dev qtbase5-dev-tools libqt5opengl5-dev libqt5sql5-sqlite
    libgl1-mesa-dri mesa-utils xvfb x11-utils fonts-dejavu-core sqlite3 curl
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
