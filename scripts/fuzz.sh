#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (and ASan/UBSan) in build-fuzz/
# and runs each briefly over its corpus, several at a time. Extra arguments go
# to ctest. With LOCK_ANALYSIS=1 the same tree also runs clang's thread-safety
# analysis, as errors, over the libraries whose locks are annotated (they are
# built for the fuzz targets anyway).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
GEN=()
command -v ninja >/dev/null && GEN=(-G Ninja)
LAUNCHER=()
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
LOCKS=OFF
extra_targets=""
if [ "${LOCK_ANALYSIS:-0}" = 1 ]; then
  LOCKS=ON
  extra_targets="tarnix_core"
fi
# Line tables are enough for a crash's stack; -O2 keeps the runs fast.
QUICK="-O2 -gline-tables-only -DNDEBUG"
cmake -S . -B "$BUILD_DIR" "${GEN[@]}" "${LAUNCHER[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNIX_LIBFUZZER=ON -DTARNIX_BUILD_TESTS=OFF \
  -DTARNIX_BUILD_BENCH=OFF -DTARNIX_BUILD_UI=OFF -DTARNIX_LOCK_ANALYSIS=$LOCKS \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$QUICK" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$QUICK"
targets=$(cmake --build "$BUILD_DIR" --target help | sed -n 's/^\(fuzz_[a-z_]*\):.*/\1/p')
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target $targets $extra_targets
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" -R '^fuzz_' "$@"
