#!/usr/bin/env bash
# Installs the dependencies, makes a release build, writes a small multi-frame tiled TIFF
# and shows what the plug-ins read from it with the host command.
set -euo pipefail
cd "$(dirname "$0")/.."
bash .ci/install-deps
BUILD=build/release
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DSORVEX_BUILD_TESTS=OFF
cmake --build "$BUILD" -j"$(nproc)"
"$BUILD/bin/make_sample" "$BUILD/sample.tif"
exec "$BUILD/bin/sorvex" info "$BUILD/sample.tif"
