#!/usr/bin/env python3
"""Runs one end-to-end scenario, or lists them (for CTest)."""

import argparse
import os
import importlib
import shutil
import signal
import sys
import traceback
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness.failures import HarnessError, HarnessInterrupted, HarnessTimeout, ScenarioSkipped  # noqa: E402
from harness.registry import SCENARIOS  # noqa: E402
from harness.session import Session  # noqa: E402


def load_scenarios():
    for module in sorted((HERE / "scenarios").glob("*.py")):
        if not module.name.startswith("_"):
            importlib.import_module(f"scenarios.{module.stem}")


def _raise_timeout(signum, frame):
    raise HarnessTimeout("scenario ran past its time limit")


def _raise_interrupted(signum, frame):
    raise HarnessInterrupted(f"stopped by signal {signum}")


# CTest reports a scenario that exits with this code as skipped, not failed.
SKIPPED = 77
# The reason of a skip, kept where scripts/test.sh finds it to print (CTest shows
# no output of a test that did not fail).
SKIP_NOTE = "skipped.txt"


def skipped(artefacts, reason):
    print(f"skipped: {reason}", file=sys.stderr)
    artefacts.mkdir(parents=True, exist_ok=True)
    (artefacts / SKIP_NOTE).write_text(f"{reason}\n", encoding="utf-8")
    return SKIPPED


def run(name, program, artefacts_root, test_peers=None):
    item = SCENARIOS.get(name)
    if item is None:
        print(f"no scenario named {name}; see --list", file=sys.stderr)
        return 2
    if item.needs_program and (program is None or not Path(program).is_file()):
        print(f"{name} needs the shell: --program {program} is not a file", file=sys.stderr)
        return 2
    artefacts = Path(artefacts_root) / name
    shutil.rmtree(artefacts, ignore_errors=True)
    if item.needs_test_peers and (test_peers is None or not (Path(test_peers) / "update.key").is_file()):
        return skipped(artefacts, "needs a test build's update key and CA (--test-peers <build>/test-peers)")
    signal.signal(signal.SIGALRM, _raise_timeout)
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, _raise_interrupted)
    signal.alarm(item.timeout)
    print(f"scenario {name}; artefacts in {artefacts}", flush=True)
    try:
        with Session(artefacts, program, test_peers=test_peers, display=item.display) as session:
            item.run(session)
    except AssertionError as failure:
        traceback.print_exc()
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    except ScenarioSkipped as reason:
        return skipped(artefacts, reason)
    except HarnessError as problem:
        traceback.print_exc()
        print(f"HARNESS PROBLEM: {problem}", file=sys.stderr)
        return 2
    finally:
        signal.alarm(0)
    print(f"passed: {name}")
    return 0


def isolate_network():
    """Runs the scenario in a network namespace of its own when we may make one, so
    that its fixture ports (8000, 8001) are its own and scenarios never collide with
    each other or with anything else on the machine."""
    if os.environ.get("KWB_E2E_NETNS") or os.geteuid() != 0 or not shutil.which("unshare"):
        return
    env = dict(os.environ, KWB_E2E_NETNS="1")
    inner = "ip link set lo up && exec \"$0\" \"$@\""
    os.execvpe("unshare", ["unshare", "--net", "sh", "-c", inner, sys.executable, *sys.argv], env)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("scenario", nargs="?")
    parser.add_argument("--list", action="store_true",
                        help="print each scenario's name, time limit, exclusivity, need of the program, "
                             "locks, the fixture it sets up and those it requires")
    parser.add_argument("--program", help="the shell executable")
    parser.add_argument("--artefacts", default=str(HERE.parent.parent / "build" / "e2e-artefacts"),
                        help="folder for screenshots, logs and request dumps (kept)")
    parser.add_argument("--test-peers", help="a test build's test-peers folder (update key, CA)")
    args = parser.parse_args()
    load_scenarios()
    if not args.list:
        isolate_network()
    if args.list:
        # Tab-separated, "-" for an empty list: CMake drops empty list elements.
        for item in SCENARIOS.values():
            fields = (item.name, item.timeout, int(item.exclusive), int(item.needs_program),
                      ",".join(item.locks) or "-", item.setup or "-", ",".join(item.requires) or "-")
            print("\t".join(map(str, fields)))
        return 0
    if not args.scenario:
        parser.error("name a scenario (or --list)")
    return run(args.scenario, args.program, args.artefacts, args.test_peers)


if __name__ == "__main__":
    sys.exit(main())
