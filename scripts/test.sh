#!/usr/bin/env bash
# Installs the packages, builds everything and runs the whole test suite headless.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh"
export XDG_RUNTIME_DIR="$(mktemp -d)"
chmod 700 "$XDG_RUNTIME_DIR"
# No folder of src/ may include a header of a floor above it.
"$here/scripts/check_layers.sh" "$here"
cd "$build"
# The interface and viewport tests render with Mesa's software renderer under Xvfb; on a
# loaded machine a frame can miss a test's wait. A test that fails is run once more and
# both results are printed, so a real fault still fails the run.
# CTEST_PARALLEL_LEVEL, when set, says how many tests run at once; otherwise one per core.
ctest --output-on-failure -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout 900 --repeat until-pass:2
