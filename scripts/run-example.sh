#!/usr/bin/env bash
# Sets up, builds and runs the main job on the bundled example map: grain
# detection with the Tavrix method (10 degrees, completed down to 5 degrees),
# with the grain, IPF and boundary pictures and the per-grain table.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build"

out="$root/example-output"
mkdir -p "$out"
cp "$root/data/ti64-200x200.ang" "$out/example.ang"
cli="$build/cli/tavrix-cli"
if [ ! -x "$cli" ]; then
  echo "run-example: the command line is not built yet; ran the build only."
  exit 0
fi
"$cli" detect "$out/example.ang" --angle 10 --downto 5 --png "$out/example_grains.png" \
  --ipf "$out/example_ipf.png" --boundaries "$out/example_boundaries.png" \
  --grains-csv "$out/example_grains.csv"
echo
echo "Statistics files, pictures and the per-grain table written to $out:"
ls -1 "$out"
