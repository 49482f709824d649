#!/usr/bin/env bash
# Builds the libraries (cached), then the product and its tests into build/
# (or $TARVENDO_BUILD_DIR).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TARVENDO_BUILD_DIR:-$top/build}
prefix=$("$top/scripts/build-deps.sh" | tail -n 1)
cmake -S "$top" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
    -DTARVENDO_DEPS_PREFIX="$prefix" "$@" >/dev/null
cmake --build "$build"
