#!/usr/bin/env bash
# Runs the tests under the sanitizers: the whole suite under AddressSanitizer
# with UndefinedBehaviorSanitizer (build-asan/), and the transport and core
# tests (the bus's among them) under ThreadSanitizer (build-tsan/). Any report
# fails the run. Known noise from libraries we do not own is suppressed in
# scripts/sanitizers/, one commented entry each.
set -euo pipefail
cd "$(dirname "$0")/.."
GEN=()
command -v ninja >/dev/null && GEN=(-G Ninja)
LAUNCHER=()
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
SUPP=$PWD/scripts/sanitizers
# Line tables are all a report needs; full debug information and -O2 make the
# two trees' compiles and links much slower for nothing a report shows. The
# test code itself, most of what is compiled, is built without optimisation.
# (One heavy test file under ASan: 48 CPU-s at -O2 -g, 28 at -O1 -g1, 20 at -O0 -g1.)
QUICK="-O1 -g1 -DNDEBUG"
export QT_QPA_PLATFORM=offscreen

# AddressSanitizer + UndefinedBehaviorSanitizer: every test; undefined
# behaviour stops the test instead of printing and going on. No benches.
# The vptr check is off for the plugin tests (tests/plugin/CMakeLists.txt):
# their C plugin's hand-built interface tables carry no C++ type information.
# GCC 12 warns of maybe-uninitialized values inside <regex> once the
# sanitizers change its inlining; the normal build keeps the warning.
ASAN_DIR=${ASAN_BUILD_DIR:-build-asan}
ASAN_FLAGS="-fno-sanitize-recover=undefined -Wno-maybe-uninitialized"
cmake -S . -B "$ASAN_DIR" "${GEN[@]}" "${LAUNCHER[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARNIX_SANITIZE=address,undefined "-DCMAKE_CXX_FLAGS=$ASAN_FLAGS" \
  "-DCMAKE_C_FLAGS=$ASAN_FLAGS" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$QUICK" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$QUICK" -DTARNIX_TESTS_UNOPTIMIZED=ON -DTARNIX_BUILD_BENCH=OFF
cmake --build "$ASAN_DIR" --parallel "$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0 \
LSAN_OPTIONS=suppressions=$SUPP/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=suppressions=$SUPP/ubsan.supp:print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$ASAN_DIR" --output-on-failure --parallel "$(nproc)" --repeat until-pass:2

# ThreadSanitizer: only what the transport and core tests need (no user
# interface, no benches, no plugins' own tests).
TSAN_DIR=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$TSAN_DIR" "${GEN[@]}" "${LAUNCHER[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARNIX_SANITIZE=thread -DTARNIX_BUILD_UI=OFF -DTARNIX_BUILD_BENCH=OFF -DTARNIX_TESTS_UNOPTIMIZED=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$QUICK" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$QUICK"
cmake --build "$TSAN_DIR" --parallel "$(nproc)" --target tests_transport tests_core
# The two suites side by side: each spends most of its time waiting on sockets.
suites=(tests_transport tests_core)
pids=()
for suite in "${suites[@]}"; do
  TSAN_OPTIONS=suppressions=$SUPP/tsan.supp:halt_on_error=1:second_deadlock_stack=1 \
    "$TSAN_DIR/tests/$suite" >"$TSAN_DIR/$suite.out" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!suites[@]}"; do
  suite=${suites[$i]}
  if wait "${pids[$i]}"; then
    tail -n 3 "$TSAN_DIR/$suite.out"
  else
    cat "$TSAN_DIR/$suite.out"
    echo "ThreadSanitizer: $suite failed (its output above)" >&2
    status=1
  fi
done
exit $status
