"""What pages ask of the engine beyond the page commands, asked of the user in a
small prompt modal to the page's window and answered with the keyboard; the
answers kept in the profile and given again without asking, also after a restart,
until the context menu's clearing of browsing data forgets them. Pages of a
foreign origin are denied without a prompt. The desktop's notification service
and the screen saver are kwb-desktop-services on the session bus; the camera and
the microphone are the engine's pretend devices of test builds."""

import json
import os
import signal
from pathlib import Path
from urllib.parse import urlencode

from harness.checks import check, check_equal
from harness.fixture_server import Response
from harness.polling import wait_until
from harness.processes import Child
from harness.registry import scenario_table
from scenarios._calls import ALLOWED_ORIGIN, click, move_pointer, popup_menus, xdotool
from scenarios._desktop import DesktopServices
from scenarios._shell import check_no_criticals, wait_gone, wait_viewable

IDENTIFIER = "com.vontaro.kestrin.desktop"
FOREIGN_ORIGIN = "http://127.0.0.1:8001"
# The keys that answer a prompt, whose focus starts on "拒绝" (deny): Return denies,
# Right then Return allows, Escape closes it unanswered.
ALLOW = ("Right", "Return")
DENY = ("Return",)
DISMISS = ("Escape",)


SITES = Path(__file__).resolve().parent.parent / "sites"
# The site's cache-reset page goes back where the menu came from.
RESET_PAGE = b"""<!doctype html><meta charset="utf-8"><title>reset</title>
<script>location.replace(new URLSearchParams(location.search).get("redirect"));</script>"""


def _start(session, steps, *, origin=ALLOWED_ORIGIN, path="/asks.html"):
    run = session.launch(f"{origin}{path}?{urlencode({'steps': ','.join(steps)})}")
    main = wait_viewable(session, run, "main")
    if session.wayland:
        wait_gone(session, run, "splash")
    return run, main


def _pages(site):
    return [r for r in site.reports() if isinstance(r, dict) and r.get("kind") == "page"]


def _results(site):
    return [(r["step"], (r["ok"], r["value"])) for r in site.reports()
            if isinstance(r, dict) and r.get("kind") == "result"]


def _press(session, run, main):
    """The user clicks the page's button: the page runs its next step."""
    info = session.x.window(run.pid, "main") or main
    click(session, info, info.width // 2, info.height // 2)


def _prompts(session, run):
    """The shell's permission prompts on screen: by role under X11, by title (the
    question) under Wayland."""
    if session.wayland:
        return [v for v in session.x.toplevels(run.pid).values() if v.title and " 想要" in v.title]
    info = session.x.window(run.pid, "permission")
    return [info] if info is not None and info.viewable else []


def _answer(session, run, question, keys):
    prompts = wait_until(lambda: _prompts(session, run), timeout=15, what=f"the prompt {question!r}")
    check_equal(len(prompts), 1, "one prompt at a time")
    prompt = prompts[0]
    check_equal(prompt.title, question, "the prompt names the site and what it asks")
    if session.wayland:
        xdotool(session, "key", *keys)
    else:
        check("_NET_WM_STATE_MODAL" in prompt.net_wm_state, f"the prompt is modal: {prompt.describe()}")
        # Modal: a click on the page meanwhile (clear of the prompt, which lies over
        # its middle) runs nothing there; the steps that follow would come out of turn.
        main = session.x.window(run.pid, "main")
        click(session, main, main.width // 8, main.height // 8)
        xdotool(session, "windowactivate", "--sync", prompt.id, "key", *keys)
    wait_until(lambda: not _prompts(session, run), timeout=10, what="the prompt to close")


def _step(session, run, main, site, step, question=None, keys=None):
    """Runs the page's next step, which is `step`: answers its prompt `question` with
    keys, or sees that it asks nothing; returns the step's outcome (ok, value)."""
    seen = len(_results(site))
    _press(session, run, main)
    if question is not None:
        _answer(session, run, question, keys)
    name, outcome = site.wait_for(lambda _log: _results(site)[seen:][:1], timeout=20,
                                  what=f"the outcome of {step}")[0]
    check_equal(name, step, "the step the page ran")
    if question is None:
        check(not _prompts(session, run), f"{step} was answered without a prompt")
    return outcome


def _kept(session):
    path = session.home.data / IDENTIFIER / "permissions.json"
    return json.loads(path.read_text(encoding="utf-8")).get("origins", {}) if path.is_file() else None


def _notifications(session):
    """Granted once, the notifications go to the desktop with the program's name and
    icon, a click brings the main window forward and reaches the page; the answer
    holds after a restart (Notification.permission says it at load)."""
    site = session.allowed_site("permissions")
    question = f"{ALLOWED_ORIGIN} 想要显示通知"
    with DesktopServices(session) as desktop:
        run, main = _start(session, ["query:notifications", "notifications", "query:notifications", "notify"])
        check_equal(site.wait_for(lambda _l: _pages(site), timeout=20, what="the page")[0]["notification"], "default",
                    "Notification.permission before any answer")
        check_equal(_step(session, run, main, site, "query:notifications"), (True, "prompt"),
                    "the query before any answer")
        check_equal(_step(session, run, main, site, "notifications", question, ALLOW), (True, "granted"),
                    "the request, allowed with the keyboard")
        check_equal(_kept(session), {ALLOWED_ORIGIN: {"notifications": "granted"}}, "the answer kept in the profile")
        check_equal(_step(session, run, main, site, "query:notifications"), (True, "granted"),
                    "the query after the answer")

        # Shown on the desktop as the program's, the page's text as plain text.
        _step(session, run, main, site, "notify")
        shown = desktop.wait_for("Notify")[0]
        check_equal((shown["app_name"], shown["icon"], shown["hints"].get("desktop-entry")),
                    ("Vontaro", IDENTIFIER, IDENTIFIER), "the notification's program, icon and desktop entry")
        check_equal((shown["summary"], shown["body"]),
                    ("课程提醒", "作业 &lt;b&gt;明天&lt;/b&gt; 截止 &amp; 别忘了"), "the notification's texts")
        check(shown["actions"][:1] == ["default"], f"a click on the notification is an action: {shown['actions']}")

        # The user looks elsewhere, then clicks the notification.
        if not session.wayland:
            xdotool(session, "windowminimize", "--sync", main.id)
        desktop.click(shown["id"])
        site.wait_for_report(lambda r: r.get("kind") == "notification" and r.get("event") == "click", timeout=15,
                             what="the page's onclick")
        if not session.wayland:
            wait_until(lambda: session.x.active() == main.id, timeout=10, what="the main window to come forward",
                       detail=lambda: (session.x.active(), session.x.window(run.pid, "main")))
        check_no_criticals(run)
        run.stop()

        # A new start: the answer holds, before and when the page asks.
        before = len(_pages(site))
        run, main = _start(session, ["notifications"])
        page = site.wait_for(lambda _l: _pages(site)[before:], timeout=20, what="the page after the restart")[0]
        check_equal(page["notification"], "granted", "Notification.permission after the restart")
        check_equal(_step(session, run, main, site, "notifications"), (True, "granted"), "the request after the restart")
        check_no_criticals(run)


def _devices(session):
    """The camera and the microphone (the engine's pretend devices), asked for alone
    or together: what is known already is not asked again."""
    site = session.allowed_site("permissions")
    run, main = _start(session, ["microphone", "camera+microphone", "camera", "query:camera", "query:microphone"])
    check_equal(_step(session, run, main, site, "microphone", f"{ALLOWED_ORIGIN} 想要使用麦克风", ALLOW),
                (True, "audio"), "the microphone, allowed")
    check_equal(_step(session, run, main, site, "camera+microphone", f"{ALLOWED_ORIGIN} 想要使用摄像头和麦克风", ALLOW),
                (True, "audio+video"), "camera and microphone together, allowed")
    check_equal(_step(session, run, main, site, "camera"), (True, "video"), "the camera, known")
    check_equal([_step(session, run, main, site, f"query:{d}") for d in ("camera", "microphone")],
                [(True, "granted")] * 2, "the queries")
    check_equal(_kept(session), {ALLOWED_ORIGIN: {"camera": "granted", "microphone": "granted"}}, "what is kept")
    check_no_criticals(run)


def _clipboard_geolocation_denied(session):
    """A denial is kept like a grant; a prompt closed with Escape denies this once
    and is asked again."""
    site = session.allowed_site("permissions")
    run, main = _start(session, ["clipboard", "clipboard", "clipboard", "geolocation", "query:geolocation"])
    question = f"{ALLOWED_ORIGIN} 想要读取剪贴板"
    check_equal(_step(session, run, main, site, "clipboard", question, DISMISS), (False, "NotAllowedError"),
                "reading the clipboard, its prompt closed")
    check_equal(_step(session, run, main, site, "clipboard", question, DENY), (False, "NotAllowedError"),
                "asked again and denied")
    check_equal(_step(session, run, main, site, "clipboard"), (False, "NotAllowedError"), "known: still denied")
    # Allowed, the engine looks for the machine's location service, which the
    # scenario's machine has not: unavailable (2), not denied (1).
    check_equal(_step(session, run, main, site, "geolocation", f"{ALLOWED_ORIGIN} 想要获取你的位置", ALLOW), (False, 2),
                "the location, allowed")
    check_equal(_step(session, run, main, site, "query:geolocation"), (True, "granted"), "the query")
    check_equal(_kept(session), {ALLOWED_ORIGIN: {"clipboard-read": "denied", "geolocation": "granted"}},
                "what is kept")
    check_no_criticals(run)


def _wake_lock(session):
    """A granted screen wake lock inhibits the screen saver until it is released or
    its page goes; the engine's only question before it is the permission's state."""
    site = session.allowed_site("permissions")
    with DesktopServices(session) as desktop:
        run, main = _start(session, ["wake", "release", "wake", "leave"])
        check_equal(_step(session, run, main, site, "wake", f"{ALLOWED_ORIGIN} 想要让屏幕保持常亮", ALLOW),
                    (True, "held"), "the wake lock, allowed")
        first = desktop.wait_for("Inhibit")[0]
        check_equal(_step(session, run, main, site, "release"), (True, "released"), "released by the page")
        check_equal(desktop.wait_for("UnInhibit")[0]["cookie"], first["cookie"], "the screen saver's inhibition ends")
        check_equal(_step(session, run, main, site, "wake"), (True, "held"), "asked again: known")
        second = desktop.wait_for("Inhibit", 2)[1]
        _step(session, run, main, site, "leave")
        site.wait_for_report(lambda r: r.get("kind") == "left", timeout=15, what="the next page")
        check_equal(desktop.wait_for("UnInhibit", 2)[1]["cookie"], second["cookie"],
                    "the inhibition ends with the page")
    check_equal(_kept(session), {ALLOWED_ORIGIN: {"screen-wake-lock": "granted"}}, "what is kept")
    check_no_criticals(run)


def _clearing_forgets(session):
    """The context menu's clearing of browsing data forgets the answers: the page is
    asked again, and the user may answer otherwise."""
    text = "剪贴板里的文字 clip-30"
    source = session.artefacts / "clipboard.txt"
    source.write_text(text, encoding="utf-8")
    site = session.allowed_site("permissions")
    page = (SITES / "permissions" / "asks.html").read_bytes()
    site.route("/app/asks", lambda request: Response(body=page))
    site.route("/app/cache-reset", lambda request: Response(body=RESET_PAGE))
    # In the foreground (-quiet), so that it is stopped with the scenario; offered as
    # the desktop's programs offer text (the engine reads that type, not UTF8_STRING).
    owner = Child("xclip", ["xclip", "-selection", "clipboard", "-quiet", "-t", "text/plain;charset=utf-8", source],
                  env=session.env())
    try:
        # The page runs its steps from the first again when it loads after the clearing.
        run, main = _start(session, ["clipboard", "query:notifications"], path="/app/asks")
        question = f"{ALLOWED_ORIGIN} 想要读取剪贴板"
        check_equal(_step(session, run, main, site, "clipboard", question, DENY), (False, "NotAllowedError"),
                    "reading the clipboard, denied")
        check_equal(_kept(session), {ALLOWED_ORIGIN: {"clipboard-read": "denied"}}, "what is kept")

        loads = len(_pages(site))
        _clear_browsing_data(session, run, main)
        site.wait_for(lambda _l: len(_pages(site)) > loads, timeout=20, what="the page again after the cache reset")
        check_equal(_kept(session), {}, "nothing kept after the clearing")
        outcome = _step(session, run, main, site, "clipboard", question, ALLOW)
        # The text is on the X clipboard, which Wayland clients do not read.
        if not session.wayland:
            check_equal(outcome, (True, text), "reading the clipboard, asked again and allowed")
        check_equal(_kept(session), {ALLOWED_ORIGIN: {"clipboard-read": "granted"}}, "the new answer kept")
        check_equal(_step(session, run, main, site, "query:notifications"), (True, "prompt"),
                    "no answer for notifications either")
    finally:
        owner.stop()
    check_no_criticals(run)


def _clear_browsing_data(session, run, main):
    """Chooses "清理缓存并重新加载" in the shell's menu with the keyboard."""
    info = session.x.window(run.pid, "main") or main
    move_pointer(session, info, info.width // 2, info.height // 2)
    xdotool(session, "click", 3)
    wait_until(lambda: popup_menus(session, run), timeout=10, what="the shell's menu")
    # 复制, 全选, 返回, 前进, 重新加载, 清理缓存并重新加载
    xdotool(session, "key", *(["Down"] * 6), "Return")
    wait_until(lambda: not popup_menus(session, run), timeout=10, what="the menu to close")


def _open_at_the_end(session):
    """A prompt on screen holds up nothing: the session's end (SIGTERM) ends the
    shell at once, the closing of the main window too; what waited is denied and
    nothing is kept."""
    site = session.allowed_site("permissions")
    # Under Wayland the client draws the window's close button, where the harness
    # does not look.
    for ending in ("session",) if session.wayland else ("session", "window"):
        run, main = _start(session, ["notifications"])
        seen = len(_results(site))
        _press(session, run, main)
        wait_until(lambda: _prompts(session, run), timeout=15, what="the prompt")
        if ending == "session":
            os.kill(run.pid, signal.SIGTERM)
        else:
            # The close button at the right end of the window manager's title bar.
            info = session.x.window(run.pid, "main")
            _, right, top, _ = info.frame_extents
            xdotool(session, "mousemove", info.x + info.width + right - 8, info.y - top // 2, "click", 1)
        check_equal(run.wait(10), 0, f"the shell's end with a prompt open ({ending})")
        check(all(outcome == (True, "denied") for _, outcome in _results(site)[seen:]),
              f"what waited was denied: {_results(site)[seen:]}")
        check_equal(_kept(session), None, "nothing kept")
        check_no_criticals(run)


def _foreign_page(session):
    """A page of an origin the access policy does not trust is denied everything, and
    asked nothing."""
    site = session.refused_site("permissions")
    steps = ["notifications", "camera+microphone", "geolocation", "clipboard", "wake", "query:notifications",
             "query:camera", "query:screen-wake-lock"]
    run, main = _start(session, steps, origin=FOREIGN_ORIGIN)
    site.wait_for(lambda _l: _pages(site), timeout=20, what="the page")
    outcomes = [_step(session, run, main, site, step) for step in steps]
    check_equal(outcomes, [(True, "denied"), (False, "NotAllowedError"), (False, 1), (False, "NotAllowedError"),
                           (False, "NotAllowedError"), (True, "denied"), (True, "denied"), (True, "denied")],
                "what the foreign page met")
    check(f"拒绝页面的权限请求：顶层页面 {FOREIGN_ORIGIN} 不在访问策略允许的来源之内" in run.stderr(),
          f"a line says why: {run.stderr()!r}")
    check_equal(_kept(session), None, "nothing kept")
    check_no_criticals(run)


@scenario_table("permissions", {"notifications": _notifications, "devices": _devices,
                                "clipboard_geolocation_denied": _clipboard_geolocation_denied,
                                "wake_lock": _wake_lock, "clearing_forgets": _clearing_forgets,
                                "open_at_the_end": _open_at_the_end, "foreign_page": _foreign_page}, timeout=120, wayland=True)
def permissions(session, row):
    row(session)
