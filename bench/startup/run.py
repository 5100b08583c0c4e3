#!/usr/bin/env python3
"""Start-up time and UI-process peak RSS: the shell next to a bare webview program.

Both load the same page from a loopback server; the page reports its load event
with a beacon, and the time from exec to the beacon is the figure. Peak RSS is the
UI process's maximum resident set (GNU time %M) after the page has loaded.

    python3 bench/startup/run.py --build build/release [--runs 7]
"""
import argparse, os, shutil, signal, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from common import PageServer, ensure_display  # noqa: E402

PAGE = b"""<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head>
<body><h1>bench page</h1><script>
addEventListener("load", function () { fetch("/loaded", {method: "POST"}); });
</script></body></html>"""


def measure(command, env, server):
    server.signalled.clear()
    with tempfile.NamedTemporaryFile("r") as stats:
        start = time.monotonic()
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", stats.name] + command, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        if not server.signalled.wait(60):
            os.killpg(proc.pid, signal.SIGKILL)
            raise SystemExit("page never loaded: " + " ".join(command))
        elapsed = time.monotonic() - start
        time.sleep(1.0)  # let the process settle before its peak is read
        # Stop the measured program (time's child), so that time itself reports.
        children = subprocess.run(["pgrep", "-P", str(proc.pid)], capture_output=True, text=True).stdout.split()
        for child in children:
            os.kill(int(child), signal.SIGTERM)
        proc.wait(10)
        os.killpg(proc.pid, signal.SIGKILL)
        lines = [l for l in open(stats.name).read().split("\n") if l.strip().isdigit()]
        return elapsed * 1000, int(lines[-1]) / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    helpers = ensure_display()
    server = PageServer(PAGE, "/loaded")
    page = "http://127.0.0.1:%d/app" % server.port
    home = tempfile.mkdtemp()
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
               KWB_KESTRIN_DESKTOP_URL=page)
    programs = {
        "bare": [os.path.join(args.build, "bench/startup/bare-webview"), page],
        "shell": [os.path.join(args.build, "vontaro-desktop")],
    }
    results = {name: [] for name in programs}
    try:
        for _ in range(args.runs):
            for name, command in programs.items():  # interleaved, so drift hits both alike
                results[name].append(measure(command, env, server))
    finally:
        for p in helpers:
            p.terminate()
        shutil.rmtree(home, ignore_errors=True)
    medians = {name: (statistics.median(t for t, _ in runs), statistics.median(m for _, m in runs))
               for name, runs in results.items()}
    for name, (ms, mib) in medians.items():
        print("%-5s exec->page loaded %7.1f ms   UI peak RSS %6.1f MiB   (median of %d)" % (name, ms, mib, args.runs))
    (bt, bm), (st, sm) = medians["bare"], medians["shell"]
    print("ratio shell/bare: time %.2fx, RSS %.2fx" % (st / bt, sm / bm))


if __name__ == "__main__":
    main()
