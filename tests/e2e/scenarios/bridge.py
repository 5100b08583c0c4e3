"""The bridge script in real pages of the main window: its globals before the
page's first script, one context-menu listener per document, the editable rule
as the native menu shows it, frames left alone, and a value of the bridge global
that the page set itself."""

import re

from harness.checks import check, check_equal
from harness.polling import stays_false, wait_until
from harness.registry import scenario
from scenarios._calls import centre, popup_menus, right_click_menu, xdotool
from scenarios._shell import wait_viewable

SHELL_FIELDS = {"nativePlatform": "linux", "appVersion": "1.0.8", "appBuild": "0", "appChannel": "prod",
                "isNativeShell": True}
CAPABILITIES = {name: True for name in
                ("openExternalUrl", "downloadFile", "deepLink", "nativeUpdater", "nativeContextMenu")}

# Right-click target in sites/calls/bridge.html -> whether it counts as editable.
# The native menu tells: with editing entries it is clearly taller.
EDITABLE_TARGETS = {
    "text-input": True,
    "search-input": True,
    "textarea": True,
    "inside-editable": True,
    "textbox": True,
    "checkbox": False,
    "plain-text": False,
    "link": False,
    "inside-not-editable": False,
}


def _check_bridge_object(bridge, extra, what):
    """The shell's fields over whatever extra fields the page had before."""
    check(isinstance(bridge, dict), f"{what}: KWB_APP_SHELL_BRIDGE is an object: {bridge!r}")
    check(re.fullmatch(r"[a-z]+", str(bridge.get("platform"))),
          f"{what}: platform is a short lower-case word: {bridge.get('platform')!r}")
    expected = dict(extra.get("fields", {}), **SHELL_FIELDS, platform=bridge.get("platform"),
                    capabilities=dict(extra.get("capabilities", {}), **CAPABILITIES))
    check_equal(bridge, expected, what)


def _open(session, page):
    site = session.allowed_site("calls")
    run = session.launch(f"http://127.0.0.1:8000/{page}")
    main = wait_viewable(session, run, "main")
    return site, run, main


@scenario("bridge.globals_and_one_listener", timeout=60)
def globals_and_one_listener(session):
    site, run, _main = _open(session, "bridge.html")
    report = site.wait_for_report(lambda r: r.get("kind") == "bridge", timeout=20, what="the page's findings")
    first = report["first"]
    check_equal(first["startUrl"], first["href"], "KWB_APP_SHELL_START_URL seen by the first page script "
                                                  "(the boot URL, which the window opened)")
    check(re.search(r"[?&]desktop_boot=\d+$", first["href"]), f"the window opened the boot URL: {first['href']}")
    _check_bridge_object(first["bridge"], {}, "KWB_APP_SHELL_BRIDGE seen by the first page script")
    check_equal(first["namespace"], "object", "the page namespace before the first page script")
    check_equal(first["attached"], "(undefined)", "context-menu flag before the load event")
    check_equal(report["attachedAfterLoad"], True, "context-menu flag after the load event")
    check_equal(report["contextmenuListenersAdded"], 1, "contextmenu listeners the shell added to the document")

    frame = site.wait_for_report(lambda r: r.get("kind") == "frame", timeout=10, what="the frame's findings")
    check_equal(frame["globals"], [], "bridge globals in a frame")
    check_equal(frame["namespace"], "object", "the page namespace in a frame")


@scenario("bridge.editable_rule", timeout=120)
def editable_rule(session):
    site, run, main = _open(session, "bridge.html")
    rects = site.wait_for_report(lambda r: r.get("kind") == "bridge", timeout=20, what="the page's layout")["rects"]

    heights = {}
    for target, editable in EDITABLE_TARGETS.items():
        x, y = centre(rects[target])
        menu = right_click_menu(session, run, main, x, y, what=f"a right-click on {target}")
        heights[target] = menu.height
    print(f"native menu heights: {heights}", flush=True)
    editable_heights = {heights[t] for t, e in EDITABLE_TARGETS.items() if e}
    plain_heights = {heights[t] for t, e in EDITABLE_TARGETS.items() if not e}
    check(len(editable_heights) == 1 and len(plain_heights) == 1 and min(editable_heights) > max(plain_heights),
          f"editable targets get the taller menu with the editing entries, the others the short one: {heights}")

    # The page's own menu, and a frame, get no native menu.
    x, y = centre(rects["own-menu"])
    right_click_menu(session, run, main, x, y, expect_menu=False, what="an element with its own menu")
    x, y = centre(rects["frame"])
    right_click_menu(session, run, main, x, y, expect_menu=False, what="a frame")

    seen = [(r["target"], r["defaultPrevented"]) for r in site.reports() if r.get("kind") == "contextmenu"]
    check_equal(seen, [(t, True) for t in EDITABLE_TARGETS] + [("own-menu", True)],
                "right-clicks the page saw after the shell's listener (target, cancelled)")
    in_frame = [r["defaultPrevented"] for r in site.reports() if r.get("kind") == "frame-contextmenu"]
    check_equal(in_frame, [False], "the right-click in the frame reached it uncancelled")


@scenario("bridge.rewritten_document", timeout=60)
def rewritten_document(session):
    # The one way a page meets the bridge global already set: it set the value and
    # then rewrote its document, and the shell's scripts ran again in the same window.
    site, run, main = _open(session, "rewrite.html")
    report = site.wait_for_report(lambda r: r.get("kind") == "rewritten", timeout=20, what="the rewritten page")
    _check_bridge_object(report["bridge"], {"fields": {"pageField": "kept"}, "capabilities": {"pageFlag": True}},
                         "KWB_APP_SHELL_BRIDGE over the page's own value")
    check(report["startUrl"].startswith("http://127.0.0.1:8000/rewrite.html?desktop_boot="),
          f"KWB_APP_SHELL_START_URL is the boot URL again: {report['startUrl']!r}")

    # The rewrite took the document's listeners away; the shell's menu must come back.
    menu = right_click_menu(session, run, main, 300, 200, what="a right-click on the rewritten page")
    check(menu.height > 150, f"the shell's nine-entry menu, not the engine's own: {menu.describe()} "
                             f"(the engine's has four entries)")


@scenario("bridge.menu_stays_after_release", timeout=60)
def menu_stays_after_release(session):
    # A user's right-click holds the button for a moment; the menu that the page
    # call pops up meanwhile must outlast the release.
    site, run, main = _open(session, "bridge.html")
    rects = site.wait_for_report(lambda r: r.get("kind") == "bridge", timeout=20, what="the page's layout")["rects"]
    x, y = centre(rects["plain-text"])
    # The first call of a page is slower than a user's click; later ones are not.
    right_click_menu(session, run, main, x, y, what="a first right-click")
    xdotool(session, "mousemove", "--window", main.id, x, y, "mousedown", 3, "sleep", "0.3", "mouseup", 3)
    wait_until(lambda: popup_menus(session, run), timeout=10, what="the native menu")
    gone = stays_false(lambda: not popup_menus(session, run), duration=2)
    check(gone is None, "the native menu stays open after the release of a right-click held for 0.3 s")
    xdotool(session, "key", "Escape")
