"""A page process that ends under a window: the main window reloads its page, then
reloads it drawn in software, then shows the offline page with a line that says
why, also when each end comes long after the page loaded; a process that ends
before the main page has loaded does not keep the splash up until its time-out."""

import os
import signal
import time
from pathlib import Path

from harness.checks import check
from harness.polling import wait_until
from harness.processes import descendants
from harness.registry import scenario
from scenarios._calls import ALLOWED_ORIGIN, call, caller_url, serve_plans
from scenarios._shell import (ReferenceTexts, bands, check_text, looks_like_offline, looks_like_offline_with_line,
                              wait_for_look, wait_gone, wait_viewable)

ENDED = "主窗口的页面进程已结束（crashed）："


def web_processes(run):
    """The shell's page processes (the engine's network process is left alone)."""
    found = []
    for pid in descendants(run.pid):
        try:
            program = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0]
            if program.endswith(b"/WebKitWebProcess"):
                found.append(pid)
        except OSError:
            pass
    return found


def kill_web_processes(run):
    pids = wait_until(lambda: web_processes(run), timeout=10, what="the shell's page process")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    print(f"killed page processes {pids}", flush=True)


def wait_for_line(run, line, count=1):
    wait_until(lambda: run.stderr().count(line) >= count, timeout=15, what=f"the line {line!r}",
               detail=lambda: run.stderr()[-2000:])


def answered_calls(site):
    return [r for r in site.reports() if isinstance(r, dict) and r.get("kind") == "result" and r.get("id") == "echo"]


@scenario("recovery.main_process_killed", timeout=120, wayland=True)
def main_process_killed(session):
    site = session.allowed_site("calls")
    # Any answer from the native side shows the bridge works in the new process.
    serve_plans(site, {"top": [call("echo", "open_external_url", {})]})
    run = session.launch(caller_url(ALLOWED_ORIGIN, "top"))
    wait_until(lambda: len(answered_calls(site)) >= 1, timeout=30, what="the first call's answer")
    wait_viewable(session, run, "main")
    wait_gone(session, run, "splash")

    kill_web_processes(run)
    wait_for_line(run, ENDED + "重新加载")
    wait_until(lambda: len(answered_calls(site)) >= 2, timeout=20, what="the reloaded page's call to be answered")

    kill_web_processes(run)
    wait_for_line(run, ENDED + "改用软件渲染并重新加载")
    wait_until(lambda: len(answered_calls(site)) >= 3, timeout=20,
               what="the page reloaded in software to have its call answered")

    kill_web_processes(run)
    wait_for_line(run, ENDED + "显示离线页面")
    wait_for_look(session, run, "main", looks_like_offline, "the offline page", timeout=20)
    check(len(answered_calls(site)) == 3, "the third end did not load the page again")
    check(run.poll() is None, f"the shell ended: {run.stderr()[-2000:]}")


@scenario("recovery.splash_process_killed", timeout=90)
def splash_process_killed(session):
    site = session.allowed_site("calls")
    hold = site.hold("/retry-app.html")
    run = session.launch(f"{ALLOWED_ORIGIN}/retry-app.html")
    check(hold.reached.wait(20), "the main window asked for the start page")
    wait_viewable(session, run, "splash")
    # The start page is held back, so the main page has not loaded when its process ends.
    kill_web_processes(run)
    wait_for_line(run, ENDED + "重新加载")
    hold.release()
    site.wait_for_report(lambda r: isinstance(r, dict) and r.get("kind") == "retry-app", timeout=20,
                         what="the start page to run in the new process")
    wait_viewable(session, run, "main", timeout=10)
    wait_gone(session, run, "splash")
    check(run.elapsed() < 20, f"the main window came only after {run.elapsed():.1f} s, with the splash time-out")


@scenario("recovery.killed_every_40_s", timeout=240)
def killed_every_40_s(session):
    # Each end comes 40 s after the page's load, past the time a step had to prove
    # itself in the past: the ends still count together and end at the offline page.
    references = ReferenceTexts(session, session.site("reporter")).masks
    site = session.allowed_site("calls")
    serve_plans(site, {"top": [call("echo", "open_external_url", {})]})
    run = session.launch(caller_url(ALLOWED_ORIGIN, "top"))
    steps = ["重新加载", "改用软件渲染并重新加载", "显示离线页面"]
    for number, step in enumerate(steps, start=1):
        wait_until(lambda: len(answered_calls(site)) >= number, timeout=30, what=f"load {number} to be answered")
        time.sleep(40)  # the page runs this long before its process is killed
        kill_web_processes(run)
        wait_for_line(run, ENDED + step)
    image = wait_for_look(session, run, "main", looks_like_offline_with_line, "the offline page with its line",
                          timeout=20)
    check_text(image, bands(image)[2], references["keeps_ending"], "the line for a page that keeps ending")
    check(len(answered_calls(site)) == 3, "the third end did not load the page again")
    check(run.poll() is None, f"the shell ended: {run.stderr()[-2000:]}")
