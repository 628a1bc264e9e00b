#!/usr/bin/env bash
# Installs the packages, builds everything and starts the main program.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh"
if [ -x "$build/src/app/Orvantile" ]; then
  exec "$build/src/app/Orvantile" "$@"
fi
echo "Built the libraries, tests and benchmarks in $build; the Orvantile program itself is not part of this build yet."
