#!/usr/bin/env bash
# Fails when a C or C++ source differs from what .clang-format makes of it.
# Arguments: the folders to check (default: every source folder of the tree).
# Fix with: clang-format -i <files>.
set -euo pipefail
cd "$(dirname "$0")/.."
FORMAT=${CLANG_FORMAT:-clang-format}
folders=("$@")
[ ${#folders[@]} -gt 0 ] || folders=(transport config sdk core netservices plugin messenger app ui launcher plugins service tests bench fuzz)
mapfile -t files < <(find "${folders[@]}" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sort)
[ ${#files[@]} -gt 0 ] || exit 0
"$FORMAT" --dry-run -Werror "${files[@]}"
