#!/usr/bin/env bash
# The packages and their desktop files: builds both Debian packages from the
# build tree (scripts/package.sh, lintian included), then checks the desktop
# entry, the AppStream metainfo and the systemd units as unpacked from the
# packages. A validator that is not installed is skipped with a note.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
bash scripts/package.sh
ROOT=$(mktemp -d /tmp/tarnix-packages.XXXXXX)
trap 'rm -rf "$ROOT"' EXIT
for deb in "$BUILD_DIR"/packages/*.deb; do dpkg-deb -x "$deb" "$ROOT"; done
skipped() { echo "skipped: $1 is not installed (scripts/setup.sh installs it)" >&2; }

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$ROOT/usr/share/applications/tarnix.desktop"
else
  skipped desktop-file-validate
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --explain "$ROOT/usr/share/metainfo/org.tarnix.Tarnix.metainfo.xml"
else
  skipped appstreamcli
fi
if command -v systemd-analyze >/dev/null; then
  # The units as packaged, with their programs' paths pointing into the
  # unpacked tree (nothing is installed on this machine) and its man pages.
  mkdir -p "$ROOT/verify" "$ROOT/run"
  chmod 700 "$ROOT/run"
  sed "s|/usr/bin/|$ROOT/usr/bin/|g" "$ROOT/lib/systemd/system/tarnix-service.service" \
    >"$ROOT/verify/tarnix-service.service"
  sed "s|/usr/bin/|$ROOT/usr/bin/|g" "$ROOT/usr/lib/systemd/user/tarnix.service" \
    >"$ROOT/verify/tarnix.service"
  verify() {
    local out
    out=$(MANPATH="$ROOT/usr/share/man" XDG_RUNTIME_DIR="$ROOT/run" systemd-analyze verify "$@" 2>&1) \
      && [ -z "$out" ] || { echo "systemd-analyze verify $*: $out" >&2; exit 1; }
  }
  verify "$ROOT/verify/tarnix-service.service"
  verify --user "$ROOT/verify/tarnix.service"
  echo "systemd units verified"
else
  skipped systemd-analyze
fi
