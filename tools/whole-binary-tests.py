#!/usr/bin/env python3
"""Runs each GoogleTest binary that a build registers with CTest once whole: one process, all of
its tests, no filter. CTest runs one test per process, which hides a test that leaks state into
the next; this run shows it.

whole-binary-tests.py BUILD_DIR [--jobs N] [--timeout SECONDS]

The binaries and how to start them come from `ctest --show-only=json-v1`: the working folder,
the environment and the wrapper (tools/private-display.sh) of their tests. Binaries run side by
side, the longest first (by CTest's recorded costs); two binaries whose tests hold the same
resource lock never run together. A binary that fails is run once more alone: one that then
passes is reported as failing only under load. Each binary's output goes to
BUILD_DIR/whole-binary/<name>.log (<name>.alone.log for the second run). The last lines printed
are "[whole] failed: NAMES" and "[whole] failed under load: NAMES" (empty when none); the exit
code is 1 when a binary failed twice.
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys
import time


def discover(build_dir):
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build_dir, capture_output=True, text=True)
    if listing.returncode != 0:
        sys.exit(f"[whole] ctest could not list the tests of {build_dir}: {listing.stderr.strip()}")
    binaries = {}
    for test in json.loads(listing.stdout).get("tests", []):
        command = test.get("command") or []
        at = next((i for i, arg in enumerate(command) if arg.startswith("--gtest_filter=")), None)
        if at is None or at == 0:
            continue  # not a GoogleTest test (a script)
        exe = command[at - 1]
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        entry = binaries.setdefault(exe, {
            "exe": exe,
            "wrapper": command[:at - 1],
            "cwd": props.get("WORKING_DIRECTORY", os.path.dirname(exe)),
            "env": {},
            "locks": set(),
            "tests": [],
        })
        for item in props.get("ENVIRONMENT", []):
            name, _, value = item.partition("=")
            entry["env"][name] = value
        entry["locks"].update(props.get("RESOURCE_LOCK", []))
        entry["tests"].append(test["name"])
    return list(binaries.values())


def estimated_costs(build_dir):
    costs = {}
    path = os.path.join(build_dir, "Testing", "Temporary", "CTestCostData.txt")
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if line.startswith("---"):
                    break
                if len(parts) == 3:
                    costs[parts[0]] = float(parts[2])
    except (OSError, ValueError):
        pass
    return costs


# The runs under way: each has a session of its own, so a stop of this script stops them here.
RUNNING = []


def stop_running(signum, _frame):
    for run in RUNNING:
        try:
            os.killpg(run.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    sys.exit(128 + signum)


class Run:
    def __init__(self, binary, log_dir, timeout, suffix):
        self.binary = binary
        self.name = os.path.basename(binary["exe"])
        self.log_path = os.path.join(log_dir, self.name + suffix + ".log")
        self.timeout = timeout
        env = dict(os.environ)
        env.update(binary["env"])
        self.log = open(self.log_path, "w")
        self.start = time.monotonic()
        # A session of its own, so that a binary past its time is stopped with its children.
        self.process = subprocess.Popen(binary["wrapper"] + [binary["exe"]], cwd=binary["cwd"], env=env,
                                        stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self.timed_out = False

    def poll(self):
        code = self.process.poll()
        if code is None and time.monotonic() - self.start > self.timeout:
            self.timed_out = True
            os.killpg(self.process.pid, signal.SIGKILL)
            code = self.process.wait()
        if code is not None:
            self.log.close()
        return code

    def elapsed(self):
        return int(time.monotonic() - self.start)

    def failures(self):
        """The tests GoogleTest names as failed, or the end of the log when it names none (a
        crash: the last "[ RUN      ]" line is the test it died in)."""
        with open(self.log_path, errors="replace") as f:
            lines = f.read().splitlines()
        failed = []
        for line in lines:
            match = re.match(r"^\[  FAILED  \] (\S+)", line)
            if match and not match.group(1).isdigit():
                failed.append(match.group(1).rstrip(","))
        return sorted(set(failed)) if failed else lines[-15:]


def run_all(binaries, jobs, log_dir, timeout, report, suffix=""):
    """Runs the binaries, at most `jobs` at once and never two sharing a lock; returns those that
    failed."""
    pending = list(binaries)
    running = RUNNING
    failed = []
    while pending or running:
        held = set().union(*(r.binary["locks"] for r in running)) if running else set()
        for binary in list(pending):
            if len(running) >= jobs:
                break
            if binary["locks"] & held:
                continue
            pending.remove(binary)
            running.append(Run(binary, log_dir, timeout, suffix))
            held |= binary["locks"]
        time.sleep(0.2)
        for run in list(running):
            code = run.poll()
            if code is None:
                continue
            running.remove(run)
            if code == 0:
                report(f"[whole] {run.name}: ok ({run.elapsed()} s)")
                continue
            if run.timed_out:
                why = f"timed out after {run.timeout} s"
            elif code < 0:
                why = f"killed by {signal.Signals(-code).name}"
            else:
                why = f"exit code {code}"
            report(f"[whole] {run.name}: FAILED ({why}, {run.elapsed()} s; {os.path.relpath(run.log_path)})")
            for line in run.failures():
                report(f"[whole]   {line}")
            failed.append(run.binary)
    return failed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--timeout", type=int, default=900, help="seconds one binary may take")
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build_dir)
    log_dir = os.path.join(build_dir, "whole-binary")
    os.makedirs(log_dir, exist_ok=True)

    binaries = discover(build_dir)
    if not binaries:
        sys.exit(f"[whole] no GoogleTest binary is registered in {build_dir}")
    costs = estimated_costs(build_dir)
    for binary in binaries:
        binary["cost"] = sum(costs.get(name, 1.0) for name in binary["tests"])
    binaries.sort(key=lambda b: -b["cost"])

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, stop_running)

    def report(line):
        print(line, flush=True)

    first = run_all(binaries, max(1, args.jobs), log_dir, args.timeout, report)
    still, under_load = [], []
    for binary in first:
        report(f"[whole] {os.path.basename(binary['exe'])}: run again alone")
        again = run_all([binary], 1, log_dir, args.timeout, report, ".alone")
        (still if again else under_load).append(os.path.basename(binary["exe"]))
    report("[whole] failed: " + " ".join(still))
    report("[whole] failed under load: " + " ".join(under_load))
    return 1 if still else 0


if __name__ == "__main__":
    sys.exit(main())
