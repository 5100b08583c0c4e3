#!/usr/bin/env python3
"""Right-click menu latency: the shell next to a bare GTK program.

The shell shows a plain page on http://127.0.0.1:8000 (the allowed origin; the run
takes a network namespace of its own when it may, so the port is its own); the
bare program (bare-menu) is a GtkWindow whose button-press handler pops up a
GtkMenu with the same nine entries. menu-latency right-clicks one, then the
other, through XTest and times each click until the X server maps the menu's
window; Escape closes the menu before the next click. Printed: the median (and
10th and 90th percentiles) of each, and the ratio of the medians.

    python3 bench/menu/run.py --build build/release [--runs 25] [--warmup 3] [--raw]
"""
import argparse, os, re, shutil, signal, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from common import PageServer, ensure_display, isolate_network  # noqa: E402

PORT = 8000
PAGE = """<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>menu bench</title></head>
<body style="margin:0;font:20px sans-serif"><p style="margin:40px">右键点击这里。Right-click here.</p>
<script>
// After the shell's own load-time timer, which attaches its context-menu listener.
addEventListener("load", function () { setTimeout(function () { fetch("/ready", {method: "POST"}); }, 100); });
</script></body></html>""".encode()


def x_output(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=15).stdout


def geometry(window):
    """(x, y, width, height) of the window's client area on the screen."""
    info = x_output("xwininfo", "-id", str(window))
    field = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
    return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")


def visible_window(pid, role=None, timeout=30):
    """The process's viewable window (with that WM_WINDOW_ROLE, when given)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for window in x_output("xdotool", "search", "--onlyvisible", "--pid", str(pid)).split():
            if role is None or f'"{role}"' in x_output("xprop", "-id", window, "WM_WINDOW_ROLE"):
                x, y, width, height = geometry(window)
                if width > 50:
                    return x, y, width, height
        time.sleep(0.1)
    raise SystemExit(f"no window of process {pid}" + (f" with role {role}" if role else ""))


def start(command, env):
    return subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)


def stop(process):
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(5)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def summary(name, values_us):
    ms = sorted(v / 1000 for v in values_us)
    tenth, ninetieth = ms[len(ms) // 10], ms[(len(ms) * 9) // 10 - (1 if len(ms) % 10 == 0 else 0)]
    median = statistics.median(ms)
    print(f"{name:5} right-click -> menu mapped  median {median:6.1f} ms   "
          f"p10 {tenth:6.1f}   p90 {ninetieth:6.1f}   ({len(ms)} clicks)")
    return median


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--runs", type=int, default=25)
    parser.add_argument("--warmup", type=int, default=3)
    parser.add_argument("--raw", action="store_true", help="print every click: program index (0 shell, 1 bare), µs")
    args = parser.parse_args()
    isolate_network()
    helpers = ensure_display()
    server = PageServer(PAGE, "/ready", PORT)
    home = tempfile.mkdtemp()
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
               XDG_CONFIG_HOME=home + "/config", GDK_BACKEND="x11", NO_AT_BRIDGE="1", LANG="C.UTF-8",
               KWB_KESTRIN_DESKTOP_URL=f"http://127.0.0.1:{PORT}/app")
    programs = []
    try:
        shell = start([os.path.join(args.build, "vontaro-desktop")], env)
        programs.append(shell)
        if not server.signalled.wait(60):
            raise SystemExit("the shell's page never loaded")
        sx, sy, sw, sh = visible_window(shell.pid, "main")
        # The bare program's window goes beside the shell's, where no click on one reaches the other.
        bare_at = (sx + sw + 20, sy) if sx + sw + 240 <= 1920 else (20, sy)
        bare = start([os.path.join(args.build, "bench/menu/bare-menu"), *map(str, bare_at)], env)
        programs.append(bare)
        bx, by, bw, bh = visible_window(bare.pid)
        shell_point, bare_point = (sx + 200, sy + 50), (bx + bw // 2, by + bh // 2)
        if sx <= bare_point[0] < sx + sw and sy <= bare_point[1] < sy + sh:
            raise SystemExit(f"the bare window ({bx},{by} {bw}x{bh}) lies over the shell's")
        timed = subprocess.run([os.path.join(args.build, "bench/menu/menu-latency"), str(args.runs), str(args.warmup),
                                "%d,%d" % shell_point, "%d,%d" % bare_point],
                               env=env, capture_output=True, text=True, timeout=600)
        if timed.returncode != 0:
            raise SystemExit(f"menu-latency failed: {timed.stderr.strip()}")
    finally:
        for process in programs:
            stop(process)
        for process in helpers:
            process.terminate()
        shutil.rmtree(home, ignore_errors=True)
    if args.raw:
        print(timed.stdout, end="")
    samples = {0: [], 1: []}
    for line in timed.stdout.split("\n"):
        if line.strip():
            index, micros = line.split()
            samples[int(index)].append(int(micros))
    shell_ms = summary("shell", samples[0])
    bare_ms = summary("bare", samples[1])
    print(f"ratio shell/bare: {shell_ms / bare_ms:.2f}x   (goal: at most 1.5x)")


if __name__ == "__main__":
    main()
