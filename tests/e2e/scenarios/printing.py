"""window.print() from pages: the application's documents get the print dialog, one
at a time; a document asking again right after the user closed it gets none; a
foreign document, at the top or in a hidden frame, and an application page framed
by a foreign one, get none however they ask, and the application's own scripts keep
running."""

from urllib.parse import quote

from harness.checks import check, check_equal
from harness.polling import stays_false, wait_until
from harness.registry import scenario_table
from scenarios._calls import xdotool
from scenarios._shell import check_no_criticals, other_windows, wait_viewable

# What a refused document's first request writes (the web process's standard error,
# which is the shell's).
FOREIGN = "忽略打印请求：页面 http://127.0.0.1:8001 不在访问策略允许的来源之内"
FRAMED = "忽略打印请求：页面 http://localhost:8000 的上层框架 http://127.0.0.1:8001 不在访问策略允许的来源之内"


def _ignored(run, reason):
    return [line for line in run.stderr().splitlines() if line.startswith("忽略打印请求：" + reason)]


def _ticks(site):
    return len([r for r in site.reports() if isinstance(r, dict) and r.get("kind") == "tick"])


def _application_frame(session):
    # A hidden frame of another allowed origin asks in a loop: one dialog; after
    # Escape none for a few seconds, while the application's script runs on.
    site = session.allowed_site("print")
    run = session.launch("http://127.0.0.1:8000/app.html?frame=http://localhost:8000/printer.html")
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


def _foreign_frame(session):
    # A hidden foreign frame asks in every way it can, and so does the application
    # page that it frames in turn: no dialog, one line for each document, and the
    # application's timer beats on.
    site = session.allowed_site("print")
    session.refused_site("print")
    middle = "http://127.0.0.1:8001/printer.html?frame=" + quote("http://localhost:8000/printer.html", safe="")
    run = session.launch("http://127.0.0.1:8000/app.html?frame=" + quote(middle, safe=""))
    wait_viewable(session, run, "main")
    wait_until(lambda: _ignored(run, "页面 http://127.0.0.1:8001 ") and _ignored(run, "页面 http://localhost:8000 "),
               timeout=20, what="a line for each refused document", detail=run.stderr)
    ticks = _ticks(site)
    check(stays_false(lambda: other_windows(session, run), duration=4) is None, "no print dialog")
    check(_ticks(site) >= ticks + 10, f"the application's script ran on: {_ticks(site) - ticks} ticks in 4 s")
    # Each document says it once, however often it asks; the blank frames that the
    # pages make share their origin and chain and say it again.
    lines = _ignored(run, "")
    check_equal(set(lines), {FOREIGN, FRAMED}, "the lines of the refused documents")
    check(len(lines) < 20, f"a line per document, not per request: {len(lines)} lines")
    check_no_criticals(run)


def _foreign_top(session):
    session.refused_site("print")
    run = session.launch("http://127.0.0.1:8001/printer.html")
    wait_viewable(session, run, "main")
    wait_until(lambda: _ignored(run, "页面 http://127.0.0.1:8001 "), timeout=20,
               what="the line for the foreign page's request", detail=run.stderr)
    check(stays_false(lambda: other_windows(session, run), duration=2) is None, "no print dialog for a foreign page")
    check_no_criticals(run)


@scenario_table("printing", {"application_frame": _application_frame, "foreign_frame": _foreign_frame,
                             "foreign_top": _foreign_top}, timeout=90)
def printing(session, row):
    row(session)
