#!/usr/bin/env bash
# Checks what each set of build options builds, without building anything: every
# set configures, every link line names only libraries that set defines (a library
# that is not a target of the build ends up as a plain "-lorv_..." and fails at link
# time), and the run command's `programs` target links the four programs and
# compiles nothing of the tests or the benchmarks.
#
#   check_build_options.sh [source folder]     (the test command runs it through ctest)
set -euo pipefail
# Matches are looked up with here-strings, not "printf | grep -q": grep -q stops at the
# first match, printf then dies of SIGPIPE and pipefail would turn a match into a failure.
src="$(cd "${1:-$(dirname "$0")/..}" && pwd)"
cmake_bin="${CMAKE_COMMAND:-cmake}"
ninja_bin="${NINJA:-ninja}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# configure NAME OPTIONS...: a build folder of its own; the configure output is
# shown only when it fails.
configure() {
  local name="$1"
  shift
  if ! "$cmake_bin" -S "$src" -B "$work/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >"$work/$name.log" 2>&1; then
    cat "$work/$name.log" >&2
    fail "$name: configuring with $* fails"
    return 1
  fi
}

# Libraries of ours named on a link line without being targets of this build.
check_links() {
  local name="$1" missing
  missing="$(grep -o -- '-lorv_[A-Za-z0-9_]*' "$work/$name/build.ninja" | sort -u | tr '\n' ' ' || true)"
  [ -z "$missing" ] || fail "$name: links libraries it does not build: $missing"
}

# Benchmarks on, tests off: the benchmarks use the test fixtures and the mesh generator.
if configure benches-only -DORVANTILE_BUILD_TESTS=OFF -DORVANTILE_BUILD_BENCH=ON; then
  check_links benches-only
  targets="$("$ninja_bin" -C "$work/benches-only" -t targets all)"
  grep -q '^bench/bench_simplify:' <<<"$targets" || fail "benches-only: the benchmarks are not part of the build"
  if grep -q '^tests/[^/:]*test_[^/:]*:' <<<"$targets"; then
    fail "benches-only: builds test programs"
  fi
fi

# Tests on, benchmarks off: the tests use the benchmarks' mesh generator.
if configure tests-only -DORVANTILE_BUILD_TESTS=ON -DORVANTILE_BUILD_BENCH=OFF; then
  check_links tests-only
fi

# The defaults: what `programs` (the run command's target) builds.
if configure defaults; then
  check_links defaults
  if commands="$("$ninja_bin" -C "$work/defaults" -t commands programs 2>&1)"; then
    linked="$(printf '%s\n' "$commands" | grep -o -- ' -o [^ ]*' | sed 's/^ -o //' | grep -v '\.o$' | sort | tr '\n' ' ')"
    expected="src/app/Orvantile src/app/OrvantileModelReader src/app/OrvantileThumbnailGenerator src/app/OrvantileUpdateHelper "
    [ "$linked" = "$expected" ] || fail "programs links '$linked', not '$expected'"
    if grep -q -- ' -o \(tests\|bench\)/' <<<"$commands"; then
      fail "programs builds parts of the tests or the benchmarks"
    fi
  else
    fail "no target 'programs': $commands"
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures build option check(s) failed" >&2
  exit 1
fi
echo "build options: benches without tests, tests without benches and the programs alone all configure and link"
