#!/usr/bin/env bash
# Builds the programs and the whole test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer (RelWithDebInfo) in a folder of its own and runs the suite
# there. Every report a sanitizer writes, in test programs and in the processes they
# start, is collected. A report is ours when its first frame outside the C and C++
# runtimes and the system headers lies in src/, tests/ or code generated from them;
# reports inside Qt, Mesa, D-Bus, OpenSSL, assimp or OpenCASCADE are listed but not
# counted. The run fails when a test fails or a report is ours. Building takes about
# 25 minutes: this is not part of the test command.
#
#   SAN_BUILD_DIR               the folder (default: build-san beside build/)
#   CMAKE_BUILD_PARALLEL_LEVEL  compile jobs (default 4)
#   SAN_TEST_JOBS               tests at once (default 3)
#   SAN_TIMEOUT_FACTOR          factor on every test's timeout (default 5)
#   SAN_TESTS                   a ctest -R pattern to run only some tests
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${SAN_BUILD_DIR:-$here/build-san}"
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-4}"
testJobs="${SAN_TEST_JOBS:-3}"
factor="${SAN_TIMEOUT_FACTOR:-5}"

# Tests that cannot run under AddressSanitizer by their nature, as "test" (the whole
# program), "test:function" (that function) or "test:function:row" (that row of the
# function's table), each with its reason. The rest of the program still runs.
excluded=(
  "app_test_CrashHandler:realCrashWritesDumpAndStartsReporter|crashes on purpose (a store through a null pointer), and the dump copies the raw stack of the crashed thread, whose redzones AddressSanitizer reports as an overflow"
  "io_test_ReaderProcess:corpus|asks assimp alone about each file in a child forked from a worker thread: a child forked while another thread holds the sanitizer's allocator lock waits for it forever, and assimp then seems to refuse the file"
  "io_test_ReaderProcess:limitsEndTheChild|needs a reader that runs out of memory: the sanitizer's operator new reports and aborts instead of calling the new-handler or throwing std::bad_alloc"
  "io_test_ReaderProcess:readerProgramServesAndIsReplaced|needs a reader that runs out of memory, as above"
  "io_test_ReaderProcess:readerGivesBackWhatAReadFreed|measures the resident memory of the reader program, whose freed memory the sanitizer's allocator keeps in its quarantine and shadow"
  "optimizer_test_HoleFilling:deepLevelFitsTheMemory:4 GB address space|limits a child's address space to 4 GB, far below what the sanitizer's shadow memory alone takes"
  "optimizer_test_Workers:workersTellWhyTheyFailed:JoinIdenticalVertex, no memory left|needs a worker that runs out of memory in a child whose address space is capped: the sanitizer's allocator reports and aborts instead of throwing std::bad_alloc"
  "optimizer_test_Workers:workersTellWhyTheyFailed:NumNonManifold, no memory left|as above"
  "optimizer_test_Workers:workersTellWhyTheyFailed:GeneratingNormal, no memory left|as above"
)

# Functions that run under the sanitizers only with some of their settings changed:
# "test:function|settings|reason". They run apart, with the settings added to both
# runtimes' lists.
adjusted=(
  "app_test_ProjectSession:closeGivesMemoryBackEveryCycle|quarantine_size_mb=0|measures the resident memory after each Close Project, which the C library's allocator gives back: the sanitizer's allocator would keep freed memory in its quarantine instead"
  "app_test_WorkFolders:userWithoutWriteRights|detect_leaks=0|runs the program as another user, where the leaks Qt leaves at exit would be reported (the test hands the sanitizer settings on to it)"
)

sanitize="-fsanitize=address,undefined"
# Both runtimes are linked into each program: as shared libraries each keeps its own
# copy of the common settings, and UndefinedBehaviorSanitizer then ignores log_path and
# writes to standard error, where the reports of child processes are lost.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTILE_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$sanitize -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize -static-libasan -static-libubsan" \
  -DORVANTILE_TEST_TIMEOUT_FACTOR="$factor" >/dev/null
cmake --build "$build" -j"$jobs"

logs="$build/sanitizer-logs"
rm -rf "$logs"
mkdir -p "$logs"
# Every test run writes its reports into a folder of its own, there into a file per
# process named after its program and process id, so the reports of child processes
# are collected too and a process id used again in another test overwrites nothing.
# The runner puts log_path in front of these settings. UndefinedBehaviorSanitizer goes
# on after a report, so one run shows them all. A memory error aborts the process.
# Leaks are reported at its end but leave its exit code alone: leaks inside Qt, Mesa
# or D-Bus would otherwise fail every test whose program (or child program) leaves
# them; ours are counted below. A failed malloc() returns null as it does without the
# sanitizer. The two runtimes share these settings, and the second to start resets
# them to its own list: both lists carry all of them.
common="log_exe_name=1:detect_leaks=1:exitcode=0:abort_on_error=1:allocator_may_return_null=1"
export ASAN_OPTIONS="$common"
export UBSAN_OPTIONS="$common:print_stacktrace=1:halt_on_error=0"
export LSAN_OPTIONS="suppressions=$here/scripts/lsan-suppressions.txt:print_suppressions=0"
export XDG_RUNTIME_DIR="$(mktemp -d)"
chmod 700 "$XDG_RUNTIME_DIR"
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT

failed=0
python3 "$here/scripts/sanitizer-tests.py" "$build" "$logs" "$testJobs" "${SAN_TESTS:-}" \
  --excluded "${excluded[@]}" --adjusted "${adjusted[@]}" || failed=1

# The reports, one line for every distinct place, ours first. Paths in the debug
# information are relative to the build folder (ccache's base_dir).
python3 - "$here" "$build" "$logs" <<'PY' || failed=1
import glob, os, re, sys
root, build, logs = sys.argv[1], sys.argv[2], sys.argv[3]
ours = tuple(os.path.join(d, "") for d in (os.path.join(root, "src"), os.path.join(root, "tests"), build))
frame = re.compile(r"^\s*#\d+ 0x[0-9a-f]+\s+(?:in (.*?) )?(\S+?)(?::(\d+))?(?::\d+)?\s*$")
# The sanitizers themselves, the C and C++ runtimes and code inlined from system headers.
runtime = re.compile(r"libsanitizer|/lib(asan|ubsan|c|m|stdc\+\+|gcc_s)\.so|/ld-linux|"
                     r"^/usr/include/|^/usr/lib/gcc/|sysdeps/|/csu/")

def place(path):
    return path if os.path.isabs(path) else os.path.normpath(os.path.join(build, path))

def decide(lines):
    """The first place outside the runtimes: (place, function, whether it is ours)."""
    for line in lines:
        m = re.match(r"^(\S+?):(\d+):\d+: runtime error", line)
        if m and not runtime.search(place(m.group(1))):
            where = place(m.group(1))
            return f"{where}:{m.group(2)}", "", where.startswith(ours)
        m = frame.match(line)
        if not m:
            continue
        where = m.group(2).strip("()")
        if runtime.search(where) or runtime.search(place(where)):
            continue
        if not m.group(3):  # without line information: a library, or the runtime linked in
            if where.startswith(os.path.join(build, "")):
                continue
            return re.sub(r"\+0x[0-9a-f]+$", "", where), "", False
        where = place(where)
        return f"{where}:{m.group(3)}", m.group(1) or "", where.startswith(ours) and os.path.exists(where)
    return "?", "", False

reports = {}
for path in sorted(glob.glob(os.path.join(logs, "*", "*"))):
    # <run>/report.<program>.<pid>: named after the test run and the program
    program = os.path.basename(os.path.dirname(path)) + "/" + os.path.basename(path).split(".")[1]
    text = open(path, errors="replace").read().splitlines()
    starts = [i for i, l in enumerate(text)
              if re.search(r"runtime error:|ERROR: AddressSanitizer|^(Direct|Indirect) leak of", l)]
    for k, i in enumerate(starts):
        block = text[i:starts[k + 1] if k + 1 < len(starts) else len(text)]
        # "ERROR: AddressSanitizer: <kind>", or "ERROR: AddressSanitizer failed to
        # allocate ..." from the runtime itself when memory runs out.
        m = re.search(r"runtime error: (.*)|ERROR: AddressSanitizer:? (.*)|^((Direct|Indirect) leak)", block[0])
        kind = re.sub(r"0x[0-9a-f]+|\d+", "N", next(g for g in m.groups() if g)).split(" pc ")[0]
        where, function, mine = decide(block if "runtime error" in block[0] else block[1:])
        entry = reports.setdefault((kind, where), {"count": 0, "programs": set(), "function": function,
                                                   "ours": mine})
        entry["count"] += 1
        entry["programs"].add(program)

for title, mine in (("in our code", True), ("elsewhere (not counted)", False)):
    group = sorted((k, v) for k, v in reports.items() if v["ours"] == mine)
    print(f"\n{len(group)} distinct sanitizer reports {title}:")
    for (kind, where), v in group:
        print(f"  {where.replace(root + '/', '')} {v['function'][:100]}\n"
              f"      {kind[:160]} ({v['count']}x; {', '.join(sorted(v['programs']))})")
print(f"\nthe logs: {logs}")
sys.exit(1 if any(v["ours"] for v in reports.values()) else 0)
PY

[ "$failed" -ne 0 ] || echo "sanitizer run: no test failed, no report in our code"
exit "$failed"
