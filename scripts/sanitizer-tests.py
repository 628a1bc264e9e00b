#!/usr/bin/env python3
"""Runs the test suite of a sanitizer build, every test with a log folder of its own.

    sanitizer-tests.py BUILD LOGS JOBS PATTERN --excluded ENTRY... --adjusted ENTRY...

Each test runs as ctest would run it (command, environment, working folder, timeout,
processor count), JOBS slots at a time, with log_path set to LOGS/<run>/report in
front of the sanitizer settings of the environment. PATTERN, when not empty, keeps
only the tests whose name it matches.

--excluded "test|why", "test:function|why" or "test:function:row|why": that program,
function or row does not run; the rest of the program does.
--adjusted "test:function|settings|why": that function runs apart, in LOGS/<test>.<function>,
with the settings (such as quarantine_size_mb=0) added to both runtimes' lists.

Exits with 1 when a run failed.
"""
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor


def parse_arguments(argv):
    build, logs, jobs, pattern = argv[1], argv[2], int(argv[3]), argv[4]
    lists = {"--excluded": [], "--adjusted": []}
    current = None
    for arg in argv[5:]:
        if arg in lists:
            current = lists[arg]
        elif current is not None:
            current.append(arg)
    return build, logs, max(1, jobs), pattern, lists["--excluded"], lists["--adjusted"]


class Plan:
    """What is left out of each test, and what runs apart with other settings."""

    def __init__(self, excluded, adjusted):
        self.whole = set()
        self.functions = {}  # test -> functions left out
        self.rows = {}       # test -> function -> rows left out
        self.apart = {}      # test -> [(function, settings)]
        for entry in excluded:
            parts = entry.split("|", 1)[0].strip().split(":", 2)
            if len(parts) == 1:
                self.whole.add(parts[0])
            elif len(parts) == 2:
                self.functions.setdefault(parts[0], set()).add(parts[1])
            else:
                self.rows.setdefault(parts[0], {}).setdefault(parts[1], set()).add(parts[2])
        for entry in adjusted:
            name, settings = entry.split("|")[:2]
            test, function = name.strip().split(":", 1)
            self.apart.setdefault(test, []).append((function, settings.strip()))

    def touches(self, test):
        return test in self.functions or test in self.rows or test in self.apart


def qt_lines(command, option, env, cwd):
    listed = subprocess.run(command + [option], env=env, cwd=cwd, capture_output=True, text=True)
    return listed.stdout.splitlines()


def arguments_for(test, command, env, cwd, plan):
    """The function arguments that run all of `test` but what the plan leaves out or runs apart."""
    functions = [f[:-2] for f in qt_lines(command, "-functions", env, cwd) if f.endswith("()")]
    rows = {}
    if test in plan.rows:
        for line in qt_lines(command, "-datatags", env, cwd):
            parts = line.split(" ", 2)
            if len(parts) == 3:
                rows.setdefault(parts[1], []).append(parts[2])
    apart = {f for f, _ in plan.apart.get(test, [])}
    args = []
    for f in functions:
        if f in plan.functions.get(test, set()) or f in apart:
            continue
        left_out = plan.rows.get(test, {}).get(f)
        if left_out is None:
            args.append(f)
        else:
            args += [f"{f}:{r}" for r in rows.get(f, []) if r not in left_out]
    return args, len(functions)


class Slots:
    """ctest's PROCESSORS: a test that counts as two takes two of the slots."""

    def __init__(self, count):
        self.free, self.count, self.lock = count, count, threading.Condition()

    def take(self, n):
        n = min(n, self.count)
        with self.lock:
            self.lock.wait_for(lambda: self.free >= n)
            self.free -= n
        return n

    def give(self, n):
        with self.lock:
            self.free += n
            self.lock.notify_all()


def with_log_path(settings, folder, extra):
    value = f"log_path={os.path.join(folder, 'report')}:{settings}"
    return f"{value}:{extra}" if extra else value


def main():
    build, logs, jobs, pattern, excluded, adjusted = parse_arguments(sys.argv)
    plan = Plan(excluded, adjusted)
    shown = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, capture_output=True, text=True,
                           check=True)
    runs = []  # (run name, test, command, environment, folder, timeout, processors, what)
    for t in json.loads(shown.stdout)["tests"]:
        test = t["name"]
        if (pattern and not re.search(pattern, test)) or test in plan.whole:
            continue
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        env = dict(os.environ)
        for item in props.get("ENVIRONMENT", []):
            key, _, value = item.partition("=")
            env[key] = value
        cwd = props.get("WORKING_DIRECTORY", build)
        timeout = float(props.get("TIMEOUT", 1500))
        processors = int(props.get("PROCESSORS", 1))
        command = t["command"]

        def make_run(name, args, extra, what):
            folder = os.path.join(logs, name)
            os.makedirs(folder, exist_ok=True)
            # A run may start programs as another user, whose reports go here too.
            os.chmod(folder, 0o1777)
            run_env = dict(env)
            for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
                run_env[key] = with_log_path(env.get(key, ""), folder, extra)
            return (name, test, command + args, run_env, cwd, timeout, processors, what)

        if not plan.touches(test):
            runs.append(make_run(test, [], "", ""))
            continue
        listing = make_run(test, [], "", "")
        args, total = arguments_for(test, command, listing[3], cwd, plan)
        if args:
            runs.append(make_run(test, args, "", f" ({len(args)} functions and rows of {total} functions)"))
        for function, settings in plan.apart.get(test, []):
            runs.append(make_run(f"{test}.{function}", [function], settings, f" with {settings}"))

    slots = Slots(jobs)
    results = []
    printing = threading.Lock()

    def run(item):
        name, test, command, env, cwd, timeout, processors, what = item
        taken = slots.take(processors)
        start = time.monotonic()
        try:
            process = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                       text=True, errors="replace", start_new_session=True)
            try:
                output, _ = process.communicate(timeout=timeout)
                ok = process.returncode == 0
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                output, _ = process.communicate()
                output += f"\n*** timed out after {timeout:.0f} s"
                ok = False
        finally:
            slots.give(taken)
        with printing:
            if not ok:
                print(output, flush=True)
            print(f"{name}{what}: {'Passed' if ok else 'Failed'} {time.monotonic() - start:.1f} s", flush=True)
            results.append((name, ok))

    with ThreadPoolExecutor(max_workers=jobs) as pool:
        list(pool.map(run, runs))
    failed = sorted(name for name, ok in results if not ok)
    print(f"\n{len(results) - len(failed)} of {len(results)} runs passed")
    for name in failed:
        print(f"  failed: {name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
