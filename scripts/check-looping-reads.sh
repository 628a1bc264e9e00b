#!/usr/bin/env bash
# Truncated copies of small PLY files of assimp's test corpus make assimp read in
# circles. Reads each through the model reader, as the program does, one after
# another, prints how long each took and its error, and fails unless every one
# ends with "Error in loading file: ..." within 15 s.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
corpus=/usr/share/assimp/models/PLY
[ -d "$corpus" ] || { echo "assimp-testmodels is not installed" >&2; exit 2; }
cmake --build "$build" --target bench_import OrvantileModelReader >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
for cut in cube.ply:5 cube.ply:30 cube.ply:60 cube_binary.ply:5 cube_binary.ply:30; do
  name="${cut%%:*}"
  percent="${cut##*:}"
  size=$(stat -c %s "$corpus/$name")
  file="$work/${name%.ply}_cut$percent.ply"
  head -c $((size * percent / 100)) "$corpus/$name" >"$file"
  start=$(date +%s%N)
  output=$("$build/bench/bench_import" --one child "$file" 2>/dev/null || true)
  took=$(( ($(date +%s%N) - start) / 1000000 ))
  error=$(printf '%s\n' "$output" | sed -n 's/^ *load failed: //p')
  printf '%-22s %5d bytes %6d.%03d s  %s\n' "$(basename "$file")" $((size * percent / 100)) \
    $((took / 1000)) $((took % 1000)) "${error:-read without error}"
  if [[ "$error" != "Error in loading file: "* ]] || [ "$took" -ge 15000 ]; then
    failed=1
  fi
done
exit "$failed"
