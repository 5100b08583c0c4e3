"""A page that stops answering: its script loops (at start, or after its load), or a
hidden foreign frame in the same page process does. The engine notices when input
waits for the page; about ten seconds later the shell asks over the main window
whether to wait or reload. Reload ends the page process and the window recovers as
from a crash; a page that answers again takes the question away; at start, with
the splash up, the process is ended without a question."""

import os
import signal
import time

from harness.checks import check
from harness.fixture_server import Response
from harness.polling import stays_false, wait_until
from harness.registry import scenario, scenario_table
from scenarios._calls import ALLOWED_ORIGIN, click, move_pointer, xdotool
from scenarios._shell import wait_gone, wait_viewable

QUESTION_TITLE = "页面没有响应"
NOT_ANSWERING = "主窗口的页面没有响应"
ENDED_FOR_RELOAD = "主窗口的页面进程已结束（terminated by the program）：重新加载"
REFUSED_ORIGIN = "http://127.0.0.1:8001"

# What the page runs once it has told the server it loaded.
HANG_AFTER_LOAD = "<script>loaded.then(function () { for (;;) {} });</script>"
HANG_WHILE_LOADING = "<script>for (;;) {}</script>"


def loop_for(seconds):
    return ("<script>loaded.then(function () { var end = Date.now() + %d; while (Date.now() < end) {}"
            " fetch('/report', { method: 'POST', body: JSON.stringify({ kind: 'answering' }) }); });</script>"
            % (seconds * 1000))


def serve_page(site, *, hang="", hangs=1, frame=None):
    """page.html at /page.html, whose first `hangs` loads carry the hanging script."""
    template = (site.root / "page.html").read_text(encoding="utf-8")
    served = []

    def answer(request):
        served.append(request)
        body = template.replace("<!-- hang -->", hang if len(served) <= hangs else "")
        if frame:
            body = body.replace("<!-- frame -->", f'<iframe src="{frame}" style="display: none"></iframe>')
        return Response(body=body.encode("utf-8"))
    site.route("/page.html", answer)
    return served


def loads(site):
    return [r for r in site.reports() if isinstance(r, dict) and r.get("kind") == "loaded"]


def question(session, run):
    """The shell's question window (its role under X11, its title under Wayland)."""
    info = session.x.window(run.pid, QUESTION_TITLE if session.wayland else "question")
    return info if info is not None and info.viewable else None


def wait_for_line(run, line, timeout=20):
    wait_until(lambda: line in run.stderr(), timeout=timeout, what=f"the line {line!r}",
               detail=lambda: run.stderr()[-2000:])


def nudge(session, window):
    """A turn of the mouse wheel over the page, as a student tries a window that
    froze. The engine times the page's answer to wheel turns and keys (not to
    clicks, which wait behind the pointer's motion, whose answer it does not time)."""
    move_pointer(session, window, window.width // 2, window.height // 2)
    xdotool(session, "click", "5")


def answer(session, window, key):
    """Chooses an answer by its access key ("r": 重新加载(_R), "w": 等待(_W)); the
    click on the dialog's text first gives the dialog the keyboard."""
    click(session, window, window.width // 2, 20)
    xdotool(session, "key", f"alt+{key}")


def launch_until_asked(session, hang_site):
    """Starts the shell on the application page, waits for the page that hangs to
    load, turns the wheel over it and waits for the question; (run, main, question)."""
    run = session.launch(f"{ALLOWED_ORIGIN}/page.html")
    wait_until(lambda: loads(hang_site), timeout=30, what="the page that hangs to load")
    main = wait_viewable(session, run, "main")
    wait_gone(session, run, "splash")
    nudged = time.monotonic()
    nudge(session, main)
    wait_for_line(run, NOT_ANSWERING)
    window = wait_until(lambda: question(session, run), timeout=30, what="the question over the main window")
    waited = time.monotonic() - nudged
    print(f"the question came {waited:.1f} s after the wheel turn", flush=True)
    # The engine's 3 s and the shell's 7 s: never at the engine's first word.
    check(waited >= 8, f"the question came {waited:.1f} s after the wheel turn, before ten seconds of silence")
    return run, main, window


@scenario_table("unresponsive.reload", {"page": "page", "foreign_frame": "frame"}, timeout=120, wayland=True)
def reload(session, where):
    site = session.allowed_site("hang")
    if where == "page":
        hang_site = site
        served = serve_page(site, hang=HANG_AFTER_LOAD)
    else:
        hang_site = session.refused_site("hang")
        serve_page(hang_site, hang=HANG_AFTER_LOAD)
        served = serve_page(site, hang="", frame=f"{REFUSED_ORIGIN}/page.html")
    run, main, window = launch_until_asked(session, hang_site)
    if session.wayland:
        wait_until(session.x.drawn, timeout=10, what="the compositor to draw the question")
    session.screenshot("the question")

    answer(session, window, "r")
    wait_for_line(run, ENDED_FOR_RELOAD)
    wait_until(lambda: len(served) >= 2 and len(loads(hang_site)) >= 2, timeout=30,
               what="the page to load again in a new page process")
    wait_until(lambda: question(session, run) is None, timeout=10, what="the question to go with its answer")
    # The reloaded page answers: input reaches it and the engine says nothing.
    nudge(session, main)
    check(stays_false(lambda: NOT_ANSWERING + "\n" in run.stderr().split(ENDED_FOR_RELOAD, 1)[1], duration=5)
          is None, "the reloaded page answers")
    check(run.poll() is None, f"the shell still runs: {run.stderr()[-2000:]}")


@scenario("unresponsive.answers_again", timeout=120, wayland=True)
def answers_again(session):
    site = session.allowed_site("hang")
    served = serve_page(site, hang=loop_for(30))
    run, main, window = launch_until_asked(session, site)
    # Waiting takes the question away; while the page still does not answer it comes back.
    answer(session, window, "w")
    wait_until(lambda: question(session, run) is None, timeout=10, what="the question to go with the answer")
    wait_until(lambda: question(session, run), timeout=20, what="the question to come back while the page is silent")
    site.wait_for_report(lambda r: isinstance(r, dict) and r.get("kind") == "answering", timeout=30,
                         what="the page's loop to end")
    wait_until(lambda: question(session, run) is None, timeout=10,
               what="the question to go by itself once the page answers")
    check("主窗口的页面恢复响应" in run.stderr(), "the page answering again is said on standard error")
    check("页面进程已结束" not in run.stderr(), f"no page process was ended: {run.stderr()[-2000:]}")
    check(len(served) == 1, "the page was not loaded again")


def close_main_window(session, run, main):
    # The window manager's close, as the user's Alt+F4 on the main window.
    xdotool(session, "windowactivate", "--sync", main.id, "key", "--clearmodifiers", "alt+F4")


def end_session(session, run, main):
    os.kill(run.pid, signal.SIGTERM)


# The question blocks nothing: the windows' end and the session's end the shell
# while it is open, the page process still looping.
@scenario_table("unresponsive.ends_with_question_open",
                {"main_window_closed": close_main_window, "session_ends": end_session}, timeout=120)
def ends_with_question_open(session, how):
    site = session.allowed_site("hang")
    serve_page(site, hang=HANG_AFTER_LOAD)
    run, main, _window = launch_until_asked(session, site)
    how(session, run, main)
    wait_until(lambda: run.poll() is not None, timeout=10, what="the shell to end with the question open")
    check(run.poll() == 0, f"the shell's exit code {run.poll()}")


@scenario("unresponsive.at_start", timeout=90)
def at_start(session):
    site = session.allowed_site("hang")
    served = serve_page(site, hang=HANG_WHILE_LOADING)
    run = session.launch(f"{ALLOWED_ORIGIN}/page.html")
    splash = wait_viewable(session, run, "splash")
    wait_until(lambda: served, timeout=20, what="the main window to ask for its start page")
    # The page's script holds the shared page process, the splash's drawing too:
    # a wheel turn over the splash goes unanswered.
    time.sleep(1)
    nudge(session, splash)
    wait_for_line(run, "启动时主窗口的页面没有响应：结束页面进程")
    wait_for_line(run, ENDED_FOR_RELOAD)
    wait_until(lambda: loads(site), timeout=20, what="the start page to load in a new page process")
    wait_viewable(session, run, "main", timeout=10)
    wait_gone(session, run, "splash")
    check(run.elapsed() < 20, f"the main window came only after {run.elapsed():.1f} s, with the splash time-out")
    check(stays_false(lambda: question(session, run), duration=2) is None, "no question was asked at start")
