#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs every test. Each step's
# wall time is printed at the end (and as it ends), to see where the time goes.
set -euo pipefail
cd "$(dirname "$0")/.."
times=()
step() {  # name command...
  local name=$1 start=$SECONDS
  shift
  echo "=== $name" >&2
  "$@"
  times+=("$(printf '%-22s %4ds' "$name" $((SECONDS - start)))")
  echo "=== $name: $((SECONDS - start))s" >&2
}
summary() {
  echo "--- step times" >&2
  for line in "${times[@]}"; do echo "$line" >&2; done
}
trap summary EXIT

# A test that fails is run once more: the output of the failed try stays in the
# log, and a failure that comes back fails the run. Two-program tests on two
# cores shared with other tests have timing they do not control.
normal_tests() {
  QT_QPA_PLATFORM=offscreen ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure \
    --parallel "$(nproc)" --repeat until-pass:2
}

step setup bash scripts/setup.sh
# Layering and formatting first: they take seconds.
step layers bash scripts/check-layers.sh
step format bash scripts/check-format.sh
step build bash scripts/build.sh
step tests normal_tests
# The Debian packages from that build, lintian, and the desktop files' and
# units' validators.
step packages bash scripts/check-package.sh
# The suite again under AddressSanitizer with UndefinedBehaviorSanitizer, and
# the transport and core tests under ThreadSanitizer: a leak, a race or
# undefined behaviour fails the run.
step sanitizers bash scripts/sanitize.sh
# The parsers' fuzz targets, built with clang's libFuzzer and run briefly over
# their corpus; the same tree checks the lock discipline: clang's thread-safety
# analysis over the libraries whose locks are annotated (transport/sync/Mutex.h),
# as errors.
if command -v clang++ >/dev/null; then
  step fuzz+locks env LOCK_ANALYSIS=1 bash scripts/fuzz.sh
fi
