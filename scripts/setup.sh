#!/usr/bin/env bash
# Installs every Debian package Orvantile needs, then configures and builds it.
# Safe to run again: apt skips what is installed, CMake rebuilds only what changed.
#
#   setup.sh              builds everything: the programs, the tests and the benchmarks
#   setup.sh TARGET...    builds only these targets ("programs": the four programs)
# CMAKE_BUILD_PARALLEL_LEVEL sets the number of compile jobs (default: every core).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"

if [ "${SKIP_APT:-0}" != "1" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends \
    build-essential cmake ninja-build pkg-config \
    qtbase5-dev qtdeclarative5-dev qtdeclarative5-dev-tools qtquickcontrols2-5-dev qt3d5-dev libqt5charts5-dev libqt5sql5-sqlite libqt5svg5-dev \
    qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-layouts qml-module-qtquick-controls \
    qml-module-qtquick-controls2 qml-module-qtquick-templates2 qml-module-qtquick-dialogs qml-module-qtgraphicaleffects \
    qml-module-qtcharts qml-module-qtquick-scene3d qml-module-qt3d qml-module-qttest qt3d-defaultgeometryloader-plugin \
    libcgal-dev libgmp-dev libmpfr-dev libboost-dev libeigen3-dev libassimp-dev \
    libocct-foundation-dev libocct-modeling-data-dev libocct-modeling-algorithms-dev libocct-ocaf-dev \
    libocct-data-exchange-dev libocct-visualization-dev libtbb-dev libfontconfig-dev \
    libquazip1-qt5-dev libsqlite3-dev ccache assimp-testmodels qt5-image-formats-plugins \
    openssl \
    xvfb xauth libgl1-mesa-dri libgl1-mesa-dev libegl1 mesa-utils fonts-dejavu-core >/dev/null
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
if [ $# -gt 0 ]; then
  cmake --build "$build" -j"$jobs" --target "$@"
else
  cmake --build "$build" -j"$jobs"
fi
