#!/bin/sh
# Runs a test program with a temporary folder of its own for all that programs keep
# per user or put into the temporary folder: settings and their folders (Qt's, the
# program's own), the caches of QML, Qt's shaders and Mesa, Qt3D's shader programs.
# The folder goes when the program ends, so a test leaves nothing in the user's home
# or in /tmp, whatever the libraries it runs write there.
#
#   sandbox.sh PROGRAM [ARGUMENT...]
box=$(mktemp -d "${TMPDIR:-/tmp}/orv-test.XXXXXX") || exit 1
# Tests run programs as another user on files below it.
chmod 755 "$box"
if ! mkdir -m 755 "$box/tmp" || ! mkdir "$box/config" "$box/cache" "$box/data"; then
  rm -rf "$box"
  exit 1
fi
TMPDIR="$box/tmp" XDG_CONFIG_HOME="$box/config" XDG_CACHE_HOME="$box/cache" XDG_DATA_HOME="$box/data" "$@"
status=$?
rm -rf "$box"
exit $status
