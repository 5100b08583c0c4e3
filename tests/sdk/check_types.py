#!/usr/bin/env python3
"""Runs the TypeScript compiler of sdk/ (installed by scripts/deps.sh with npm ci)
on a project. Without --wrong the project must check clean; with --wrong FILE the
check must fail, with an error on every line of FILE marked "wrong:" and on no
other line, so that a check which passes everything cannot go unnoticed."""

import argparse
import re
import subprocess
import sys
from pathlib import Path

SDK = Path(__file__).resolve().parents[2] / "sdk"
TSC = SDK / "node_modules" / "typescript" / "bin" / "tsc"
ERROR = re.compile(r"^(?P<file>[^(\s][^(]*)\((?P<line>\d+),\d+\): error TS\d+")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("project", type=Path, help="tsconfig.json to check")
    parser.add_argument("--wrong", type=Path, help="the negative fixture whose marked lines must fail")
    args = parser.parse_args()
    if not TSC.is_file():
        print(f"no TypeScript compiler at {TSC}: run scripts/deps.sh (npm ci in sdk/)", file=sys.stderr)
        return 2
    done = subprocess.run(["node", str(TSC), "--pretty", "false", "-p", str(args.project)],
                          capture_output=True, text=True, timeout=120)
    output = done.stdout + done.stderr
    print(output, end="")
    if args.wrong is None:
        if done.returncode != 0:
            print("FAILED: the project does not check clean", file=sys.stderr)
        return 0 if done.returncode == 0 else 1

    marked = {number for number, line in enumerate(args.wrong.read_text(encoding="utf-8").splitlines(), 1)
              if "// wrong:" in line}
    found = {int(m["line"]) for m in map(ERROR.match, output.splitlines())
             if m and Path(m["file"]).name == args.wrong.name}
    other = [line for line in output.splitlines() if ERROR.match(line) and Path(ERROR.match(line)["file"]).name
             != args.wrong.name]
    problems = []
    if done.returncode == 0:
        problems.append("tsc passed the negative fixture")
    if not marked:
        problems.append(f"{args.wrong} marks no line as wrong")
    if marked - found:
        problems.append(f"marked lines that tsc let through: {sorted(marked - found)}")
    if found - marked:
        problems.append(f"errors on lines not marked wrong: {sorted(found - marked)}")
    if other:
        problems.append(f"errors outside the fixture: {other}")
    for problem in problems:
        print(f"FAILED: {problem}", file=sys.stderr)
    if not problems:
        print(f"tsc refused all {len(marked)} wrong lines of {args.wrong.name} and nothing else")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
