#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Layering and formatting first: they take seconds.
bash scripts/check-layers.sh
bash scripts/check-format.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure --parallel "$(nproc)"
# The suite again under AddressSanitizer with UndefinedBehaviorSanitizer, and
# the transport and core tests under ThreadSanitizer: a leak, a race or
# undefined behaviour fails the run.
bash scripts/sanitize.sh
# Lock discipline: clang's thread-safety analysis over the libraries whose
# locks are annotated (transport/sync/Mutex.h), as errors. Only those libraries
# are built, to keep the run short.
if command -v clang++ >/dev/null; then
  TSA_LAUNCHER=()
  command -v ccache >/dev/null && TSA_LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  TSA_GEN=()
  command -v ninja >/dev/null && TSA_GEN=(-G Ninja)
  cmake -S . -B build-tsa "${TSA_GEN[@]}" "${TSA_LAUNCHER[@]}" -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ "-DCMAKE_CXX_FLAGS=-Wthread-safety -Werror" \
    -DTARNIX_BUILD_UI=OFF -DTARNIX_BUILD_TESTS=OFF -DTARNIX_BUILD_BENCH=OFF
  cmake --build build-tsa --parallel "$(nproc)" --target tarnix_core
fi
# The parsers' fuzz targets, built with clang's libFuzzer and run briefly over their corpus.
if command -v clang++ >/dev/null; then
  bash scripts/fuzz.sh
fi
