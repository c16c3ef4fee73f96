#!/usr/bin/env bash
# Checks that every tracked C++ file is formatted as .clang-format says.
# Prints the places that differ and fails; fix them with
#   clang-format -i FILE...
# (scripts/setup.sh installs clang-format).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
mapfile -t files < <(git ls-files -- '*.cpp' '*.cc' '*.h' '*.hpp')
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no C++ files tracked"
  exit 0
fi
clang-format --version
clang-format --dry-run -Werror "${files[@]}"
echo "check-format: ${#files[@]} files formatted as .clang-format says"
