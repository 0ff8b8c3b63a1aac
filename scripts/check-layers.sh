#!/usr/bin/env bash
# Fails when a folder includes a header of a layer above it (README, "Layout").
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A allowed=(
  [transport]="transport"
  [config]="config transport"
  [sdk]="sdk"
  [core]="core config sdk transport"
  [netservices]="netservices core config sdk transport"
  [plugin]="plugin core netservices config sdk transport"
  [messenger]="messenger plugin netservices core config sdk transport"
  [app]="app plugin messenger netservices core config sdk transport tarnix"
  [ui]="ui app plugin messenger netservices core config sdk transport tarnix"
  [launcher]="launcher transport tarnix"
  [plugins]="plugins sdk"
  # The service shares only the query and reply header of the connection service client.
  [service]="service netservices"
)
status=0
for layer in "${!allowed[@]}"; do
  [ -d "$layer" ] || continue
  while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"${line#*:}")
    if [[ " ${allowed[$layer]} " != *" $target "* ]]; then
      echo "upward include: $file includes $target/" >&2
      status=1
    fi
  done < <(grep -rnE '^#include "[a-z_]+/' "$layer" --include='*.h' --include='*.cpp' --include='*.c' | sed -E 's/^([^:]+):[0-9]+:/\1:/')
done
exit $status
