#!/usr/bin/env bash
# A soak of two tarnix programs with chat both ways, files one after another
# and faults (a side stopped, killed and restarted, the link down, the
# receiver's download folder full); prints lost, duplicated and out-of-order
# messages, intact and failed files, and the growth of memory, descriptors and
# threads. Not part of the tests. Run as root for the full-folder fault.
#
#   bash scripts/soak.sh [MINUTES] [extra bench-soak options]
#   e.g. bash scripts/soak.sh 60 --files 56 --mib-min 50 --mib-max 200
set -euo pipefail
cd "$(dirname "$0")/.."
MINUTES=${1:-30}
shift || true
BUILD_DIR=${BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ] && [ ! -f "$BUILD_DIR/Makefile" ]; then
  bash scripts/build.sh >/dev/null
fi
cmake --build "$BUILD_DIR" --target bench-soak
export QT_QPA_PLATFORM=offscreen
exec "$BUILD_DIR/bin/bench-soak" --minutes "$MINUTES" "$@"
