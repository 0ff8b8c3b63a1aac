#!/usr/bin/env bash
# Builds the Debian packages tarnix and tarnix-service with CPack's DEB
# generator from the build tree (build/, or $BUILD_DIR: built first if it is
# not), into $BUILD_DIR/packages/, and prints their names and sizes; then
# checks them with lintian when it is installed (an error fails the run).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
[ -f "$BUILD_DIR/CPackConfig.cmake" ] || bash scripts/build.sh
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
OUT=$(realpath -m "$BUILD_DIR/packages")
rm -rf "$OUT"
mkdir -p "$OUT"
(cd "$BUILD_DIR" && cpack -G DEB -B "$OUT" >/dev/null)
status=0
for deb in "$OUT"/*.deb; do
  echo "$(basename "$deb") $(stat -c %s "$deb") bytes"
  if command -v lintian >/dev/null; then
    # An error fails; warnings and notes are shown. CI runs this as root.
    lintian --allow-root --fail-on error "$deb" || status=1
  fi
done
exit $status
