"""The native right-click menu, driven with the pointer and the keyboard as a user
would: where it shows and what it offers, and what each of its own items does to
the main window's page (sites/menu/page.html, served on the allowed origin)."""

import re
import socket
import subprocess
import time
from pathlib import Path
from urllib.parse import parse_qsl, urlencode, urlsplit

from harness.checks import check, check_equal
from harness.failures import HarnessError
from harness.fixture_server import Response
from harness.ink import distance, row_bands
from harness.polling import stays_false, wait_until
from harness.processes import Child
from harness.registry import scenario, scenario_table
from harness.screenshot import Box
from scenarios._calls import ALLOWED_ORIGIN, centre, move_pointer, popup_menus, xdotool
from scenarios._shell import check_no_criticals, looks_like_offline, wait_for_look, wait_gone, wait_viewable

PAGE = (Path(__file__).resolve().parent.parent / "sites" / "menu" / "page.html").read_bytes()
# Every address the scenarios visit answers with the same page.
PAGE_PATHS = ("/app", "/app/second", "/app/course/12", "/login", "/app/cache-reset")

# The entries top to bottom; None is a separator.
PLAIN_ENTRIES = ("复制", "全选", None, "返回", "前进", "重新加载", "清理缓存并重新加载", None, "检查更新")
EDITABLE_ENTRIES = ("撤销", "重做", None, "剪切", "复制", "粘贴", "全选", None,
                    "返回", "前进", "重新加载", "清理缓存并重新加载", None, "检查更新")


def _layout(entries):
    """A menu's look from top to bottom: "T" for a row of text, "-" for a separator."""
    return "".join("-" if entry is None else "T" for entry in entries)


def _menu_site(session):
    site = session.allowed_site("menu")
    for path in PAGE_PATHS:
        site.route(path, lambda request: Response(body=PAGE))
    return site


def _start(session, start_path):
    site = _menu_site(session)
    run = session.launch(ALLOWED_ORIGIN + start_path)
    main = wait_viewable(session, run, "main")
    if session.wayland:
        # The hand-off is over only once the splash is gone: a click into its last
        # moments on screen may find no window to take it.
        wait_gone(session, run, "splash")
    return site, run, main


def _pages(site):
    return [r for r in site.reports() if isinstance(r, dict) and r.get("kind") == "page"]


def _next_page(site, seen, *, what, timeout=20):
    """The first page report after the first `seen` ones: the document that came next."""
    def select(_log):
        pages = _pages(site)
        return pages[seen] if len(pages) > seen else None
    return site.wait_for(select, timeout=timeout, what=what)


def _path_and_query(href):
    parts = urlsplit(href)
    return parts.path + ("?" + parts.query if parts.query else "")


def _open_menu(session, run, main, point, *, what):
    """Right-clicks at point (client coordinates of the main window) and returns
    the native menu that shows."""
    x, y = point
    move_pointer(session, main, x, y)
    xdotool(session, "click", 3)
    return _shown_menu(session, run, what, detail=lambda: f"clicked at {point} in {main.describe()}; "
                                      f"now {session.x.window(run.pid, 'main')}")


def _shown_menu(session, run, what, detail=None):
    """Waits for the one native menu on what to show and settle, and returns it."""
    wait_until(lambda: popup_menus(session, run), timeout=10, what=f"the native menu on {what}", detail=detail)
    # A compositor may show a pop-up first and move it to its place after: the
    # place counts once two readings agree. Under Wayland the compositor must also
    # have drawn it, for only then does it hand the menu the pointer when it lies
    # there; keys sent before would meet the menu before its pointer's enter.
    last = {"menus": None}

    def settled():
        menus, previous = popup_menus(session, run), last["menus"]
        last["menus"] = menus
        drawn = not session.wayland or session.x.drawn()
        return menus if menus and menus == previous and drawn else None
    menus = wait_until(settled, timeout=5, what=f"the native menu on {what} to settle")
    check(len(menus) == 1, f"one native menu on {what}, not {[m.describe() for m in menus]}")
    return menus[0]


def _wait_closed(session, run, what):
    wait_until(lambda: not popup_menus(session, run), timeout=5, what=f"the native menu on {what} to close")


def _choose(session, run, main, point, entry, *, entries=PLAIN_ENTRIES, what):
    """Opens the menu at point and chooses entry with the keyboard, as a user may:
    Down to it (separators are skipped), then Return."""
    _open_menu(session, run, main, point, what=what)
    items = [e for e in entries if e is not None]
    xdotool(session, "key", *(["Down"] * (items.index(entry) + 1)), "Return")
    _wait_closed(session, run, what)


def _drawn_rows(session, menu, name):
    """The menu as drawn, read from a screenshot, top to bottom: ("T", y) per row of
    text, ("-", y) per separator line, y being the row's middle in the menu."""
    if session.wayland:
        # The compositor draws the pointer into the picture: away with it, off the
        # menu, and the picture taken once it is drawn there.
        away = (max(0, menu.x - 60), max(0, menu.y - 60))
        xdotool(session, "mousemove", *away)
        wait_until(lambda: session.x.pointer_at(*away) and session.x.drawn(), timeout=10,
                   what=f"the compositor to draw the pointer at {away}", detail=lambda: session.x.cursor())
    shot = session.screenshot(name)
    # Inside the frame line, which runs down both sides and would join every row,
    # and clear of its rounded corners.
    inner = shot.crop(menu.x + 6, menu.y + 2, menu.width - 12, menu.height - 4)
    background = inner.pixel(inner.width // 2, 0)
    rows = []
    for band in row_bands(inner, Box(0, 0, inner.width, inner.height), background, threshold=30):
        text = any(distance(inner.pixel(x, y), background) > 300
                   for y in range(band.y0, band.y1) for x in range(inner.width))
        rows.append(("T" if text else "-", 2 + (band.y0 + band.y1) // 2))
    return rows


def _drawn_layout(session, menu, name):
    """The menu as drawn: "T" per row of text, "-" per separator line."""
    return "".join(kind for kind, _ in _drawn_rows(session, menu, name))


def _check_at_pointer(menu, main, point, what):
    """The menu's corner is where the pointer was (the toolkit may not shift it this
    far from the screen's edges)."""
    x, y = main.x + point[0], main.y + point[1]
    check(abs(menu.x - x) <= 2 and abs(menu.y - y) <= 2,
          f"the menu on {what} opens at the pointer ({x}, {y}): {menu.describe()}")


def _new_shell_lines(run, before):
    """The lines the shell wrote to standard error after its first `before` lines."""
    return [line for line in run.stderr().splitlines()[before:] if line.strip()]


@scenario("context_menu.plain_text", timeout=60, wayland=True)
def plain_text(session):
    site, run, main = _start(session, "/app")
    page = _next_page(site, 0, what="the page")
    check(page["attached"], "the shell's context-menu listener is attached")
    text = page["rects"]["text"]

    for number, point in enumerate(((int(text["x"]) + 20, int(text["y"]) + 12), centre(text)), 1):
        what = f"plain text, right-click {number}"
        menu = _open_menu(session, run, main, point, what=what)
        _check_at_pointer(menu, main, point, what)
        check_equal(_drawn_layout(session, menu, f"plain-text-menu-{number}"), _layout(PLAIN_ENTRIES),
                    f"the menu on {what} (rows of text and separators)")
        xdotool(session, "key", "Escape")
        _wait_closed(session, run, what)

    check_equal(len(_pages(site)), 1, "dismissed menus changed nothing: page loads")
    check_equal(site.requests("/app/cache-reset"), [], "dismissed menus changed nothing: cache-reset requests")
    check_no_criticals(run)


def _clipboard(session):
    done = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=session.env(), capture_output=True,
                          text=True, timeout=15)
    return done.stdout if done.returncode == 0 else None


@scenario("context_menu.text_input_paste", timeout=60)
def text_input_paste(session):
    text = "剪贴板里的文字 clip-42"
    source = session.artefacts / "clipboard.txt"
    source.write_text(text, encoding="utf-8")
    try:
        # In the foreground (-quiet), so that it is stopped with the scenario.
        owner = Child("xclip", ["xclip", "-selection", "clipboard", "-quiet", source], env=session.env())
    except HarnessError as error:
        raise HarnessError(f"{error}; xclip (Debian package xclip) sets the clipboard here") from error
    try:
        wait_until(lambda: _clipboard(session) == text, timeout=10, what="the clipboard to hold the text")
        site, run, main = _start(session, "/app")
        point = centre(_next_page(site, 0, what="the page")["rects"]["field"])

        menu = _open_menu(session, run, main, point, what="the text input")
        _check_at_pointer(menu, main, point, "the text input")
        check_equal(_drawn_layout(session, menu, "text-input-menu"), _layout(EDITABLE_ENTRIES),
                    "the menu on the text input (rows of text and separators)")
        xdotool(session, "key", "Escape")
        _wait_closed(session, run, "the text input")

        _choose(session, run, main, point, "粘贴", entries=EDITABLE_ENTRIES, what="the text input")
        typed = site.wait_for_report(lambda r: r.get("kind") == "input", timeout=10, what="the pasted text")
        check_equal(typed["value"], text, "the text input's value after 粘贴")
        session.screenshot("pasted")
        check_no_criticals(run)
    finally:
        owner.stop()


@scenario("context_menu.page_own_menu", timeout=60)
def page_own_menu(session):
    site, run, main = _start(session, "/app")
    rects = _next_page(site, 0, what="the page")["rects"]
    move_pointer(session, main, *centre(rects["own"]))
    xdotool(session, "click", 3)
    site.wait_for_report(lambda r: r.get("kind") == "own-menu", timeout=10, what="the page's own menu handler")
    shown = stays_false(lambda: popup_menus(session, run), duration=2)
    check(not shown, f"no menu, native or the engine's, over the page's own: {[m.describe() for m in shown or []]}")
    session.screenshot("own-menu")
    # The same watch sees the menu elsewhere on the page.
    _open_menu(session, run, main, centre(rects["text"]), what="plain text beside it")
    xdotool(session, "key", "Escape")


# Row: where the page goes after the start page, the return path the cache-reset
# page must be given. The start URL's own query and fragment never reach the
# cache-reset address.
RELOADS = {
    "course_page": ("/app/course/12?tab=2#top", "/app/course/12?tab=2"),
    "login_page": ("/login", "/app"),
}


@scenario_table("context_menu.reload", RELOADS, timeout=60)
def reload(session, row):
    goes_to, return_path = row
    site, run, main = _start(session, f"/app?debug=1&{urlencode({'go': goes_to})}#start")
    page = _next_page(site, 0, what=f"the page at {goes_to}")
    check_equal(page["href"], ALLOWED_ORIGIN + goes_to, "the page the window went to")

    clicked_ms = int(time.time() * 1000)
    _choose(session, run, main, centre(page["rects"]["text"]), "重新加载", what=goes_to)
    request = site.wait_for_request("/app/cache-reset", timeout=10)
    after_ms = int(time.time() * 1000)
    encoded = re.escape(urlencode({"redirect": return_path}))
    match = re.fullmatch(encoded + r"&desktop_reset=([1-9]\d*)", request.raw_query)
    check(match is not None, f"the cache-reset query {request.raw_query!r} is {encoded!r} & desktop_reset=<ms>")
    check(clicked_ms - 1000 <= int(match.group(1)) <= after_ms,
          f"desktop_reset {match.group(1)} is the time of the choice ({clicked_ms}..{after_ms})")
    landed = _next_page(site, 1, what="the cache-reset page")
    check_equal(urlsplit(landed["href"]).fragment, "", "the cache-reset address carries no fragment")
    check_equal(_new_shell_lines(run, 0), [], "the shell's messages")
    check_no_criticals(run)


@scenario("context_menu.reload_from_offline_page", timeout=90)
def reload_from_offline_page(session):
    # Nothing listens on the allowed origin at start, so the main window shows the
    # offline page; the site comes up only afterwards, and nothing asks the site
    # whether it is there before the cache-reset page is requested.
    with socket.socket() as probe:
        if probe.connect_ex(("127.0.0.1", 8000)) == 0:
            raise HarnessError("something listens on 127.0.0.1:8000 before the scenario started it")
    run = session.launch(ALLOWED_ORIGIN + "/app")
    main = wait_viewable(session, run, "main", timeout=15)
    wait_for_look(session, run, "main", looks_like_offline, "the offline page")
    site = _menu_site(session)

    clicked_ms = int(time.time() * 1000)
    # An empty spot above the offline page's heading.
    _choose(session, run, main, (60, 60), "重新加载", what="the offline page")
    request = site.wait_for_request("/app/cache-reset", timeout=10)
    match = re.fullmatch(r"redirect=%2Fapp&desktop_reset=(\d+)", request.raw_query)
    check(match is not None, f"the cache-reset query {request.raw_query!r} returns to /app")
    check(int(match.group(1)) >= clicked_ms - 1000, f"desktop_reset {match.group(1)} is fresh")
    check_equal([r.target for r in site.requests()][0], request.target, "the first request the site saw")
    _next_page(site, 0, what="the cache-reset page")
    check_equal(_new_shell_lines(run, 0), [], "the shell's messages")
    check_no_criticals(run)


@scenario("context_menu.clear_cache_reload", timeout=60)
def clear_cache_reload(session):
    site, run, main = _start(session, "/app?remember")
    page = _next_page(site, 0, what="the page that stores a cookie and a local-storage entry")
    check_equal((page["cookie"], page["storage"]), ("kwb_menu=kept", "kept"), "what the page stored")
    # The page's report went out after the cookie was set: the engine holds it.
    sent = site.wait_for(lambda log: [r for r in log if r.path == "/report" and r.header("Cookie")],
                         timeout=10, what="a request with the page's cookie")
    check_equal(sent[0].header("Cookie"), "kwb_menu=kept", "the cookie the page's requests carry")

    _choose(session, run, main, centre(page["rects"]["text"]), "清理缓存并重新加载", what="the page")
    request = site.wait_for_request("/app/cache-reset", timeout=10)
    check_equal(request.header("Cookie"), None, "the cookie on the cache-reset request")
    pairs = parse_qsl(request.raw_query, keep_blank_values=True)
    check_equal([key for key, _ in pairs], ["redirect", "desktop_reset"], "the cache-reset query's keys")
    check_equal(pairs[0][1], _path_and_query(page["href"]), "the return path")

    landed = _next_page(site, 1, what="the cache-reset page")
    check_equal((landed["cookie"], landed["storage"]), ("", None), "what the cache-reset page finds stored")
    later = [r.header("Cookie") for r in site.requests() if r.time > request.time]
    check_equal(set(later), {None}, "cookies on the requests after the clearing")
    check_equal(_new_shell_lines(run, 0), [], "the shell's messages")
    check_no_criticals(run)


@scenario("context_menu.login_kept_across_restart", timeout=90)
def login_kept_across_restart(session):
    # The profile keeps the login: a cookie with a lifetime outlives the shell, and
    # only the menu's clearing takes it away.
    site, run, main = _start(session, "/app?remember")
    _next_page(site, 0, what="the page that stores a cookie")
    site.wait_for(lambda log: [r for r in log if r.path == "/report" and r.header("Cookie")], timeout=10,
                  what="a request with the page's cookie")
    # Closed as a user closes it: the window manager's close key on the main window.
    xdotool(session, "windowactivate", "--sync", main.id, "key", "--clearmodifiers", "alt+F4")
    check_equal(run.wait(20), 0, "the shell's exit code after its main window closed")

    before = len(site.requests())
    second = session.launch(ALLOWED_ORIGIN + "/app")
    main = wait_viewable(session, second, "main")
    first = site.requests()[before]
    check_equal(first.path, "/app", "the second run's first request")
    check_equal(first.header("Cookie"), "kwb_menu=kept", "the cookie on the second run's first request")

    page = _next_page(site, 1, what="the page of the second run")
    _choose(session, second, main, centre(page["rects"]["text"]), "清理缓存并重新加载", what="the page")
    request = site.wait_for_request("/app/cache-reset", timeout=10)
    check_equal(request.header("Cookie"), None, "the cookie on the cache-reset request")
    check_no_criticals(second)


@scenario("context_menu.check_update", timeout=60, wayland=True)
def check_update(session):
    site, run, main = _start(session, "/app")
    page = _next_page(site, 0, what="the page")
    _choose(session, run, main, centre(page["rects"]["text"]), "检查更新", what="the page")
    event = site.wait_for_report(lambda r: r.get("kind") == "check-update", timeout=10,
                                 what="the page's kwb-native-check-update event")
    check_equal(event["detail"], {"manual": True}, "the event's detail")
    check_equal(event["href"], page["href"], "the page that received the event")
    more = stays_false(lambda: [r for r in site.reports() if r.get("kind") == "check-update"][1:], duration=2)
    check(not more, f"exactly one event: {more}")
    check_equal(len(_pages(site)), 1, "the page stays")
    check_no_criticals(run)


@scenario("context_menu.chosen_with_pointer", timeout=60, wayland=True)
def chosen_with_pointer(session):
    # The right-click's own release must leave the menu open, and the menu must take
    # the pointer's click on an item: both hang on the event the menu is given.
    site, run, main = _start(session, "/app")
    page = _next_page(site, 0, what="the page")
    menu = _open_menu(session, run, main, centre(page["rects"]["text"]), what="the page")
    rows = _drawn_rows(session, menu, "menu-before-choice")
    check_equal("".join(kind for kind, _ in rows), _layout(PLAIN_ENTRIES), "the menu's rows")
    _, last_row = rows[-1]
    move_pointer(session, menu, menu.width // 2, last_row)
    xdotool(session, "click", 1)
    _wait_closed(session, run, "the page")
    event = site.wait_for_report(lambda r: r.get("kind") == "check-update", timeout=10,
                                 what="the page's kwb-native-check-update event after 检查更新 was clicked")
    check_equal(event["detail"], {"manual": True}, "the event's detail")
    check("no trigger event" not in run.stderr(), f"the menu had its triggering event: {run.stderr()!r}")
    check_no_criticals(run)


@scenario("context_menu.menu_key", timeout=60, wayland=True)
def menu_key(session):
    # Opened from the keyboard, the menu's triggering event is the key press.
    site, run, main = _start(session, "/app")
    page = _next_page(site, 0, what="the page")
    move_pointer(session, main, *centre(page["rects"]["text"]))
    # Held until the menu shows, as a hand holds a key for a tenth of a second or
    # more: the menu's grab names the press, and a compositor may refuse a grab
    # whose event is older than the release it has already passed on.
    xdotool(session, "keydown", "Menu")
    try:
        _shown_menu(session, run, "the Menu key")
    finally:
        xdotool(session, "keyup", "Menu")
    # Up from no selection is the last item, 检查更新.
    xdotool(session, "key", "Up", "Return")
    _wait_closed(session, run, "the Menu key")
    site.wait_for_report(lambda r: r.get("kind") == "check-update", timeout=10,
                         what="the kwb-native-check-update event after 检查更新 was chosen")
    check("no trigger event" not in run.stderr(), f"the menu had its triggering event: {run.stderr()!r}")
    check_no_criticals(run)


@scenario("context_menu.asked_twice", timeout=60, wayland=True)
def asked_twice(session):
    # A second request while the menu shows (a page asking again, a held key's
    # repeat) leaves one menu on screen, which closes as any other.
    site, run, main = _start(session, "/app?twice")
    page = _next_page(site, 0, what="the page")
    menu = _open_menu(session, run, main, centre(page["rects"]["text"]), what="plain text asked for twice")
    asked = site.wait_for_report(lambda r: r.get("kind") == "asked", timeout=10, what="the page's own request")
    check(asked["ok"], f"the page's own request for the menu: {asked}")
    check_equal(_drawn_layout(session, menu, "menu-asked-twice"), _layout(PLAIN_ENTRIES), "the menu's rows")
    xdotool(session, "key", "Escape")
    _wait_closed(session, run, "plain text asked for twice")
    left = stays_false(lambda: popup_menus(session, run), duration=1)
    check(not left, f"no menu is left on screen: {[m.describe() for m in left or []]}")
    check_no_criticals(run)


@scenario("context_menu.back_and_forward", timeout=90)
def back_and_forward(session):
    site, run, main = _start(session, "/app?" + urlencode({"go": "/app/second"}))
    second = _next_page(site, 0, what="the second page")
    check_equal(urlsplit(second["href"]).path, "/app/second", "where the first page went")
    first_href = site.requests("/app")[0].target
    point = centre(second["rects"]["text"])

    def step(entry, expected_path):
        seen = len(_pages(site))
        _choose(session, run, main, point, entry, what=f"{entry} towards {expected_path}")
        page = _next_page(site, seen, what=f"the page after {entry}")
        check_equal(_path_and_query(page["href"]), expected_path, f"the page after {entry}")

    def nothing_happens(entry):
        # With nothing in that direction the item is still offered, and does nothing.
        seen, requests, lines = len(_pages(site)), len(site.requests()), len(run.stderr().splitlines())
        _choose(session, run, main, point, entry, what=f"{entry} at the end of the history")
        moved = stays_false(lambda: len(_pages(site)) > seen or len(site.requests()) > requests, duration=2)
        check(not moved, f"{entry} with no history in that direction: nothing loads "
                         f"({[r.target for r in site.requests()[requests:]]})")
        check_equal(_new_shell_lines(run, lines), [], f"the shell's messages after {entry}")

    step("返回", first_href)
    nothing_happens("返回")
    step("前进", "/app/second")
    nothing_happens("前进")
    check_no_criticals(run)
