#!/usr/bin/env bash
# Installs the packages, builds the programs (not the tests or benchmarks) and starts
# the main program.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh" programs
if [ -x "$build/src/app/Orvantile" ]; then
  # Without a display (a server, a container) the program runs on a virtual X server.
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$build/src/app/Orvantile" "$@"
  fi
  exec "$build/src/app/Orvantile" "$@"
fi
echo "The build in $build did not produce src/app/Orvantile." >&2
exit 1
