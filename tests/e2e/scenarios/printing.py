"""window.print() from pages: the application's page gets the print dialog, one at
a time; a page asking again right after the user closed it, or a foreign page at
the top, gets none, and the application's own scripts keep running."""

from harness.checks import check
from harness.polling import stays_false, wait_until
from harness.registry import scenario_table
from scenarios._calls import xdotool
from scenarios._shell import check_no_criticals, other_windows, wait_viewable


def _ignored(run, reason):
    return [line for line in run.stderr().splitlines() if line.startswith("忽略打印请求：" + reason)]


def _ticks(site):
    return len([r for r in site.reports() if isinstance(r, dict) and r.get("kind") == "tick"])


def _framed_loop(session):
    # A hidden frame asks in a loop: one dialog; after Escape none for a few seconds,
    # while the application's script runs on.
    site = session.allowed_site("print")
    session.refused_site("print")
    run = session.launch("http://127.0.0.1:8000/app.html?frame=http://127.0.0.1:8001/printer.html")
    wait_viewable(session, run, "main")
    dialogs = wait_until(lambda: other_windows(session, run), timeout=20, what="the print dialog")
    check(len(dialogs) == 1, f"one print dialog, not {[d.describe() for d in dialogs]}")
    check(stays_false(lambda: len(other_windows(session, run)) > 1, duration=1) is None, "never a second dialog")
    xdotool(session, "windowactivate", "--sync", dialogs[0].id, "key", "Escape")
    wait_until(lambda: not other_windows(session, run), timeout=10, what="the print dialog to close")
    ticks = _ticks(site)
    check(stays_false(lambda: other_windows(session, run), duration=2) is None, "no dialog right after it closed")
    check(_ignored(run, "打印对话框刚刚关闭"), f"a line for the ignored requests: {run.stderr()!r}")
    check(_ticks(site) >= ticks + 5, f"the application's script ran on: {_ticks(site) - ticks} ticks in 2 s")
    check_no_criticals(run)


def _foreign_top(session):
    session.refused_site("print")
    run = session.launch("http://127.0.0.1:8001/printer.html")
    wait_viewable(session, run, "main")
    wait_until(lambda: _ignored(run, "顶层页面 http://127.0.0.1:8001 "), timeout=20,
               what="the line for the foreign page's request", detail=run.stderr)
    check(stays_false(lambda: other_windows(session, run), duration=2) is None, "no print dialog for a foreign page")
    check_no_criticals(run)


@scenario_table("printing", {"framed_loop": _framed_loop, "foreign_top": _foreign_top}, timeout=90)
def printing(session, row):
    row(session)
