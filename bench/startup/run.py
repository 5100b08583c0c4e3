#!/usr/bin/env python3
"""Start-up of the shell beside two yardsticks: a bare one-window webview program and
the floor program (splash on a page from memory, hidden main window on the remote page
in the same web process, shown at its load).

Per launch: exec -> first window mapped (X MapNotify, read by map-watch), exec -> the
main page's load event (a beacon the page POSTs to the loopback server), the UI
process's peak RSS (VmHWM) and the process tree's PSS (smaps_rollup) once the page
has loaded and the program has settled. The order of the programs rotates from run to
run; each program keeps its own profile folder, warmed by one launch left out.

    python3 bench/startup/run.py --build build/release [--runs 9] [--wm] [--trace]
                                 [--shell NAME=PATH ...]

--shell adds another build of the shell (say, the one before a change) to the same
rotation, so that before and after are measured in one run.

--instructions N counts instead, under callgrind, the instructions that each UI
process runs from exec to its first window mapped, N times (valgrind is needed).
Unlike the times, the counts hold still on a loaded machine.
"""
import argparse, os, queue, re, shutil, signal, statistics, subprocess, sys, tempfile, threading, time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from common import PageServer, ensure_display  # noqa: E402

PAGE = b"""<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head>
<body><h1>bench page</h1><script>
addEventListener("load", function () { fetch("/loaded", {method: "POST"}); });
</script></body></html>"""

PROGRAMS = ("bare", "floor", "shell")


class MapWatch:
    """The X server's MapNotify events of top-level windows, with their monotonic times."""

    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise SystemExit("map-watch did not start")
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.events.put(int(line.split()[0]) / 1e9)

    def drain(self):
        while not self.events.empty():
            self.events.get_nowait()

    def first_after(self, start, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            at = self.events.get(timeout=max(0.01, deadline - time.monotonic()))
            if at >= start:
                return at


def tree_of(pid):
    """The process and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = open("/proc/%s/stat" % entry).read()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def status_kib(pid, field):
    for line in open("/proc/%d/status" % pid):
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def pss_kib(pid):
    try:
        for line in open("/proc/%d/smaps_rollup" % pid):
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def trace_steps(text, start):
    """kwb-startup lines as (ms since exec, process CPU ms, step)."""
    steps = []
    for line in text.splitlines():
        parts = line.split(" ", 3)
        if len(parts) == 4 and parts[0] == "kwb-startup" and parts[2].startswith("cpu="):
            steps.append((float(parts[1]) - start * 1000, float(parts[2][4:]), parts[3]))
    return steps


def launch(name, command, env, server, watch, settle, trace):
    server.signalled.clear()
    watch.drain()
    err = tempfile.TemporaryFile("w+") if trace else subprocess.DEVNULL
    if trace:
        env = dict(env, KWB_STARTUP_TRACE="1")
    start = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
    try:
        if not server.signalled.wait(60):
            raise SystemExit("page never loaded: " + " ".join(command))
        mapped = watch.first_after(start)
        time.sleep(settle)
        pids = tree_of(proc.pid)
        rss = status_kib(proc.pid, "VmHWM") / 1024
        pss = sum(pss_kib(p) for p in pids) / 1024
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    steps = []
    if trace:
        err.seek(0)
        steps = trace_steps(err.read(), start)
        err.close()
    return {"map": (mapped - start) * 1000, "load": (server.signalled_at - start) * 1000, "rss": rss, "pss": pss,
            "procs": len(pids), "steps": steps}


def instructions_to_map(command, env, watch):
    """Instructions of the UI process, exec to its first window mapped, under callgrind."""
    watch.drain()
    start = time.monotonic()
    proc = subprocess.Popen(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + command, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, start_new_session=True)
    watch.first_after(start, timeout=300)
    proc.send_signal(signal.SIGINT)  # callgrind still reports what it collected
    err = proc.communicate(timeout=300)[1]
    match = re.search(r"Collected : (\d+)", err)
    if not match:
        raise SystemExit("callgrind reported nothing for " + " ".join(command))
    return int(match.group(1))


def spread(values):
    return "%.2f-%.2f" % (min(values), max(values))


def report(results, runs):
    names = list(results)
    print("medians of %d launches each (ms, MiB):" % runs)
    print("%-6s %10s %10s %10s %10s %6s" % ("", "first map", "page load", "UI VmHWM", "tree PSS", "procs"))
    for name in names:
        r = results[name]
        print("%-6s %10.1f %10.1f %10.1f %10.1f %6d" % (
            name, statistics.median(x["map"] for x in r), statistics.median(x["load"] for x in r),
            statistics.median(x["rss"] for x in r), statistics.median(x["pss"] for x in r),
            statistics.median(x["procs"] for x in r)))
    print("paired ratios, median [min-max] over the runs:")
    shells = [n for n in names if n not in ("bare", "floor")]
    pairs = [(a, b) for a in shells for b in ("bare", "floor")] + [("floor", "bare")]
    pairs += [("shell", n) for n in shells if n != "shell"]
    for a, b in pairs:
        if a not in results or b not in results:
            continue
        cells = []
        for key in ("map", "load", "rss", "pss"):
            ratios = [x[key] / y[key] for x, y in zip(results[a], results[b])]
            cells.append("%s %.3f [%s]" % (key, statistics.median(ratios), spread(ratios)))
        print("  %s/%s: %s" % (a, b, "  ".join(cells)))


def report_trace(results):
    for name in results:
        runs = [x["steps"] for x in results[name] if x["steps"]]
        if not runs:
            continue
        print("%s start-up trace, medians of %d launches: ms since exec, process CPU ms:" % (name, len(runs)))
        times, cpus = {}, {}
        for steps in runs:
            first = {}
            for ms, cpu, step in steps:
                first.setdefault(step, (ms, cpu))
            for step, (ms, cpu) in first.items():
                times.setdefault(step, []).append(ms)
                cpus.setdefault(step, []).append(cpu)
        for step in sorted(times, key=lambda s: statistics.median(times[s])):
            print("  %8.1f %8.1f  %s" % (statistics.median(times[step]), statistics.median(cpus[step]), step))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--settle", type=float, default=1.5, help="seconds between the load and the memory reading")
    parser.add_argument("--wm", action="store_true", help="run openbox on the display (default: no window manager)")
    parser.add_argument("--trace", action="store_true", help="have the shell print its start-up steps")
    parser.add_argument("--instructions", type=int, default=0, metavar="N",
                        help="count instructions to the first map under callgrind, N times, instead of timing")
    parser.add_argument("--priority", type=int, default=None, metavar="NICE",
                        help="scheduling priority of the whole run (display, watcher, programs), e.g. -10 as root")
    parser.add_argument("--programs", default=",".join(PROGRAMS))
    parser.add_argument("--shell", action="append", default=[], metavar="NAME=PATH",
                        help="another build of the shell, measured in the same rotation")
    args = parser.parse_args()
    names = [n for n in args.programs.split(",") if n]
    others = dict(item.split("=", 1) for item in args.shell)
    names += list(others)
    if args.priority is not None:  # inherited by every process started from here
        os.setpriority(os.PRIO_PROCESS, 0, args.priority)
    helpers = ensure_display(window_manager=args.wm)
    server = PageServer(PAGE, "/loaded")
    page = "http://127.0.0.1:%d/app" % server.port
    homes = {name: tempfile.mkdtemp(prefix="kwb-startup-%s-" % name) for name in names}
    commands = {
        "bare": [os.path.join(args.build, "bench/startup/bare-webview"), page],
        "floor": [os.path.join(args.build, "bench/startup/startup-floor"), page],
        "shell": [os.path.join(args.build, "vontaro-desktop")],
    }
    commands.update({name: [path] for name, path in others.items()})
    watch = MapWatch(os.path.join(args.build, "bench/startup/map-watch"))
    results = {name: [] for name in names}
    try:
        if args.instructions:
            counts = {name: [] for name in names}
            for _ in range(args.instructions):
                for name in names:
                    counts[name].append(instructions_to_map(commands[name], env_for(homes[name], page), watch))
            print("instructions from exec to the first window mapped (millions, median of %d):" % args.instructions)
            for name in names:
                print("  %-8s %8.1f   /bare %.3f   /floor %.3f" % (
                    name, statistics.median(counts[name]) / 1e6,
                    statistics.median(counts[name]) / statistics.median(counts.get("bare", counts[name])),
                    statistics.median(counts[name]) / statistics.median(counts.get("floor", counts[name]))))
            return
        for name in names:  # warm each profile and the page cache once
            launch(name, commands[name], env_for(homes[name], page), server, watch, 0.2, False)
        for run in range(args.runs):
            k = run % len(names)
            for name in names[k:] + names[:k]:
                results[name].append(launch(name, commands[name], env_for(homes[name], page), server, watch,
                                            args.settle, args.trace and name != "bare"))
    finally:
        watch.proc.kill()
        for p in helpers:
            p.terminate()
        for home in homes.values():
            shutil.rmtree(home, ignore_errors=True)
    print("window manager: %s; load average: %s" % ("openbox" if args.wm else "none",
                                                    " ".join(open("/proc/loadavg").read().split()[:3])))
    report(results, args.runs)
    if args.trace:
        report_trace(results)


def env_for(home, page):
    return dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
                XDG_CONFIG_HOME=home + "/config", KWB_KESTRIN_DESKTOP_URL=page)


if __name__ == "__main__":
    main()
