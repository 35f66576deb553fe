#!/usr/bin/env python3
"""The bytes each test of a build writes, to find the tests that must run alone.

usage: tools/testwrites.py [--jobs N] [--over MB] [--label REGEX] BUILD_DIR

Runs every test of the build once (ctest's own command, working folder and
environment for each; those whose label matches --label, else all) under a
shell that reads, once the test has ended, its own /proc/<pid>/io: a process
there counts the children it has waited for, so the test program, the programs
it ran and theirs are all in it. Prints, largest first, each test that wrote
more than --over megabytes (default 100) through write calls (to disk, a
tmpfs or a pipe; "written"), with what reached a block device ("to disk"),
its exit status and its labels. A test that writes hundreds of megabytes or
more belongs in QOR_BIGWRITES_<program> (tests/CMakeLists.txt).

Exit status: 0, 1 when a test failed (it is listed whatever it wrote), 2 for a
wrong command line or a build that ctest cannot list.
"""
import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys


def list_tests(build):
    if not os.path.isfile(os.path.join(build, "CTestTestfile.cmake")):
        raise RuntimeError("no CTestTestfile.cmake: not a configured build folder")
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             capture_output=True, text=True)
    if listing.returncode != 0:
        raise RuntimeError(listing.stderr.strip() or "ctest failed")
    tests = []
    for test in json.loads(listing.stdout).get("tests", []):
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        if "command" not in test:
            continue
        tests.append({"name": test["name"], "command": test["command"],
                      "folder": props.get("WORKING_DIRECTORY", build),
                      "environment": props.get("ENVIRONMENT", []),
                      "labels": props.get("LABELS", [])})
    return tests


def run(test):
    env = dict(os.environ)
    for pair in test["environment"]:
        key, _, value = pair.partition("=")
        env[key] = value
    # The shell's own counts, read after the test program was waited for.
    script = '"$@" >/dev/null 2>&1; echo "status $?"; cat /proc/$$/io'
    done = subprocess.run(["bash", "-c", script, "bash"] + test["command"], cwd=test["folder"],
                          env=env, capture_output=True, text=True)
    fields = dict(line.split(None, 1) for line in done.stdout.splitlines() if " " in line)
    fields = {k.rstrip(":"): v for k, v in fields.items()}
    status = int(fields.get("status", -1))
    return test, status, int(fields.get("wchar", 0)), int(fields.get("write_bytes", 0))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", metavar="BUILD_DIR")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--over", type=float, default=100, metavar="MB")
    parser.add_argument("--label", metavar="REGEX")
    args = parser.parse_args()
    if args.jobs < 1:
        parser.error("--jobs must be at least 1")
    try:
        tests = list_tests(args.build)
    except (OSError, RuntimeError, ValueError) as e:
        print(f"testwrites: {args.build}: cannot list the tests: {e}", file=sys.stderr)
        return 2
    if args.label:
        wanted = re.compile(args.label)
        tests = [t for t in tests if any(wanted.search(label) for label in t["labels"])]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(run, tests))
    failed = False
    print(f"{'written MB':>11} {'to disk MB':>11} status  test (labels)")
    for test, status, written, disk in sorted(results, key=lambda r: -r[2]):
        failed = failed or status != 0
        if written > args.over * 1e6 or status != 0:
            print(f"{written / 1e6:11.1f} {disk / 1e6:11.1f} {status:6}  {test['name']} "
                  f"({', '.join(test['labels'])})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
