#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the fuzzers and the benches need.
# dbus: the alert tests start a session bus of their own; fonts-ipafont-gothic:
# the Japanese texts in windows under Xvfb; xvfb, xauth: scripts/screenshot.sh;
# lintian, desktop-file-utils, appstream, systemd: the package checks
# (scripts/check-package.sh); iproute2, nftables, miniupnpd-nftables: the port
# mapping tests build a home network behind a NAT-PMP/PCP router in namespaces.
# libpq-dev: tarnix-service on PostgreSQL; postgresql: the service tests and
# bench-service start a private cluster of their own (initdb, pg_ctl).
set -euo pipefail
SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential cmake ninja-build pkg-config git \
  clang clang-format libclang-rt-dev \
  qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-svg-dev qt6-image-formats-plugins qt6-qpa-plugins \
  libgl-dev \
  libpugixml-dev zlib1g-dev libssl-dev libcurl4-openssl-dev \
  libcpp-httplib-dev libsqlite3-dev libpq-dev postgresql \
  libgtest-dev libgmock-dev googletest \
  dbus fonts-ipafont-gothic xvfb xauth \
  lintian desktop-file-utils appstream systemd \
  iproute2 nftables miniupnpd-nftables \
  python3
