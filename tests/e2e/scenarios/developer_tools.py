"""What a development build gives the application's web developers, against the
same objects linked with a release build's settings
(<build>/vontaro-desktop-release-settings): the engine's inspector on F12 and
Ctrl+Shift+I, and page calls from the extra origins of KWB_EXTRA_ORIGINS. The
build's settings are read from <build>/developer-tools.json."""

import json
from pathlib import Path
from urllib.parse import urlsplit

from harness.checks import check, check_equal
from harness.failures import HarnessError, ScenarioSkipped
from harness.ink import ink_mask
from harness.polling import wait_until
from harness.registry import scenario, scenario_table
from harness.screenshot import Box
from scenarios._calls import refusal, xdotool
from scenarios._shell import WHITE, other_windows, wait_for_look, wait_viewable

OPENED = "https://example.test/from-dev-server"
# xdotool key names -> what the page's keydown reports when the key reaches it.
KEYS = {"f12": ("F12", ("F12", False, False)), "ctrl_shift_i": ("ctrl+shift+i", ("I", True, True))}


def _settings(session):
    path = Path(session.program).parent / "developer-tools.json"
    if not path.is_file():
        raise HarnessError(f"no {path}: the build folder writes it when configured")
    return json.loads(path.read_text(encoding="utf-8"))


def _release_program(session):
    program = Path(session.program).parent / "vontaro-desktop-release-settings"
    if not program.is_file():
        raise HarnessError(f"no {program}: build the vontaro-desktop-release-settings target")
    return program


def _dev_server(session):
    """The fixture development server on this build's first extra origin that
    names this machine by name or address."""
    for origin in _settings(session)["extra_origins"]:
        parts = urlsplit(origin)
        if parts.scheme == "http" and parts.hostname in ("localhost", "127.0.0.1") and parts.port:
            return origin, session.site("developer", port=parts.port, role="developer (extra origin)")
    raise ScenarioSkipped("this build allows no extra http origin on this machine (KWB_EXTRA_ORIGINS)")


def _launch(session, origin, program=None):
    site_run = session.launch(f"{origin}/page.html", program=program)
    wait_viewable(session, site_run, "main")
    return site_run


def _call_report(site, number=1):
    """The page's call report of its number-th load."""
    def calls():
        found = [r for r in site.reports() if isinstance(r, dict) and r.get("kind") == "call"]
        return found[number - 1] if len(found) >= number else None
    return site.wait_for(lambda _log: calls(), timeout=20, what=f"the development page's call on load {number}")


def _heights(site):
    """The page's viewport heights after its load: shorter once an inspector is docked below it."""
    return [r["height"] for r in site.reports() if isinstance(r, dict) and r.get("kind") == "resize"]


def _page_height(site, loaded):
    """The page's viewport height now, as it last reported it."""
    return (_heights(site) or [loaded])[-1]


def _inspector_shown(session, run, site, before):
    """The inspector shows docked below the page (the page's viewport got shorter
    than it was before the key) or in a window of its own."""
    return _page_height(site, before) < before or other_windows(session, run)


def _key_reports(site):
    """The keys that reached the page, modifiers pressed on their own left out."""
    return [(r["key"], r["ctrl"], r["shift"]) for r in site.reports()
            if isinstance(r, dict) and r.get("kind") == "key" and r["key"] not in ("Control", "Shift")]


@scenario("developer_tools.extra_origin", timeout=90)
def extra_origin(session):
    origin, site = _dev_server(session)
    run = _launch(session, origin)
    report = _call_report(site)
    check_equal((report["ok"], report["value"], report["bridge"]), (True, None, True),
                f"a page of the extra origin {origin} in the development build: reply, bridge")
    wait_until(lambda: session.home.opened_urls() == [[OPENED]], timeout=15,
               what="the URL handler to be asked for the page's address", detail=session.home.opened_urls)
    run.stop()

    release = _launch(session, origin, program=_release_program(session))
    report = _call_report(site, 2)
    check_equal((report["ok"], report["value"], report["bridge"]), (False, refusal("open_external_url"), False),
                f"the same page with a release build's settings: refused, no bridge")
    check_equal(session.home.opened_urls(), [[OPENED]], "what the URL handler was asked to open")
    release.stop()


@scenario_table("developer_tools.inspector", KEYS, timeout=90)
def inspector(session, row):
    key, _ = row
    if not _settings(session)["inspector"]:
        raise ScenarioSkipped("this build has no inspector (KWB_INSPECTOR)")
    site = session.allowed_site("developer")
    run = _launch(session, "http://127.0.0.1:8000")
    before = _page_height(site, _call_report(site)["height"])
    check(not other_windows(session, run), "no inspector before the key")
    xdotool(session, "key", key)
    wait_until(lambda: _inspector_shown(session, run, site, before), timeout=30,
               what=f"the inspector to open on {key}",
               detail=lambda: f"page heights {_heights(site)}, windows {other_windows(session, run)}")
    print(f"page height {before} -> {_page_height(site, before)}; windows of its own: "
          f"{[w.describe() for w in other_windows(session, run)]}", flush=True)
    if _page_height(site, before) < before:
        # Its panels draw a while after it takes its place, first as a blank
        # area: drawn, they are full of text and icons, where the page has none.
        def drawn(image):
            return len(ink_mask(image, Box(0, _page_height(site, before), image.width, image.height), WHITE)) > 2000
        wait_for_look(session, run, "main", drawn, f"the inspector docked below the page on {key}", timeout=30)
    else:
        session.screenshot(f"inspector-on-{key}")
    check_equal(_key_reports(site), [], f"keys that reached the page ({key} is the shell's)")


@scenario("developer_tools.release_has_no_inspector", timeout=90)
def release_has_no_inspector(session):
    site = session.allowed_site("developer")
    run = _launch(session, "http://127.0.0.1:8000", program=_release_program(session))
    before = _page_height(site, _call_report(site)["height"])
    expected = []
    for key, reported in KEYS.values():
        xdotool(session, "key", key)
        expected.append(reported)
        # The page sees the key only after the shell has let it pass.
        wait_until(lambda: _key_reports(site) == expected, timeout=15, what=f"the page to get {key}",
                   detail=lambda: _key_reports(site))
    session.screenshot("release-settings-after-keys")
    check_equal(_page_height(site, before), before, "the page's height after the keys (nothing docked below it)")
    check_equal([w.describe() for w in other_windows(session, run)], [], "inspector windows")
