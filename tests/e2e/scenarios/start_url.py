"""The start URL: where the main window goes first, with what it sends, and what
happens when the address is unreachable, blank or not an address at all."""

import re
import socket
import time

from harness.checks import check, check_equal
from harness.program import UNSET
from harness.registry import scenario, scenario_table
from scenarios._shell import (USER_AGENT, ReferenceTexts, bands, brand_mark, button_text_mask, check_likeness,
                              check_no_criticals, check_text, looks_like_offline, wait_for_look, wait_gone,
                              wait_viewable)

# Start URL (path and query after the origin, fragment included) ->
# (expected request path, the raw query before the appended pair, fragment the page keeps).
BOOT_URLS = {
    "path_only": ("/app", "/app", "", ""),
    "query_and_fragment": ("/app?x=1#top", "/app", "x=1&", "#top"),
    "desktop_boot_already_there": ("/app?desktop_boot=1&y=2", "/app", "desktop_boot=1&y=2&", ""),
    "encoded_pairs_kept_as_written": ("/app?q=a%20b+c&e=%E4%B8%AD", "/app", "q=a%20b+c&e=%E4%B8%AD&", ""),
    "empty_query": ("/app?#f", "/app", "", "#f"),
    "scheme_and_host_only": ("", "/", "", ""),
}


@scenario_table("start_url.boot_url", BOOT_URLS, timeout=60)
def boot_url(session, row):
    start, path, query_before, fragment = row
    site = session.site("reporter")
    run = session.launch(site.origin + start)
    request = site.wait_for_request(path, timeout=20)
    after_ms = int(time.time() * 1000)

    check_equal(request.header("User-Agent"), USER_AGENT, "User-Agent of the main window")
    match = re.fullmatch(re.escape(query_before) + r"desktop_boot=(\d+)", request.raw_query)
    check(match is not None, f"query {request.raw_query!r} is {query_before!r} + desktop_boot=<ms>")
    stamp = int(match.group(1))
    check(run.wall_started_ms - 1000 <= stamp <= after_ms,
          f"desktop_boot {stamp} is the time of the launch ({run.wall_started_ms}..{after_ms})")
    check(not match.group(1).startswith("0"), "no leading zeros")

    page = site.wait_for_report(lambda r: r.get("kind") == "page", timeout=20, what="the page's report")
    check_equal(page["href"], f"{site.origin}{path}?{request.raw_query}{fragment}", "address the page sees")
    check_equal(page["userAgent"], USER_AGENT, "navigator.userAgent")
    wait_viewable(session, run, "main")
    # The splash window shows a local page and loads nothing over the network, so
    # every request that arrives is the main window's.
    others = [r for r in site.requests() if r.header("User-Agent") != USER_AGENT]
    check(not others, f"requests with another user agent: {[(r.target, r.header('User-Agent')) for r in others]}")


def _expect_offline_page(session, run, *, within):
    """The main window shows the offline page, handed off at once (well before the
    20-second time-out), and the splash window is gone."""
    main = wait_viewable(session, run, "main", timeout=within)
    check(run.elapsed() < within, f"the offline page was handed off only after {run.elapsed():.1f} s")
    wait_gone(session, run, "splash")
    check(session.x.focused() == main.id, "the main window has the focus")
    page = wait_for_look(session, run, "main", looks_like_offline, "the offline page")
    return page


def _check_offline_texts(session, page):
    heading, explanation, _button = bands(page)
    references = ReferenceTexts(session, session.site("reporter")).masks
    check_text(page, heading, references["heading"], "the offline heading")
    check_text(page, explanation, references["explain"], "the offline explanation")
    check_likeness(button_text_mask(page, brand_mark(page)[1]), references["button"], "the retry button")


@scenario("start_url.closed_port", timeout=90)
def closed_port(session):
    # A bound socket that never listens: connections are refused, and no other
    # program can take the port while the test runs.
    with socket.socket() as closed:
        closed.bind(("127.0.0.1", 0))
        run = session.launch(f"http://127.0.0.1:{closed.getsockname()[1]}/app?x=1")
        page = _expect_offline_page(session, run, within=15)
    check(run.poll() is None, "the shell keeps running on the offline page")
    check_no_criticals(run)
    run.stop()
    _check_offline_texts(session, page)


BLANK = {
    "unset": UNSET,
    "empty": "",
    "spaces": "   ",
    "tabs_newlines_ideographic_space": "\t\n\u3000 ",
}


@scenario_table("start_url.blank_uses_default", BLANK, timeout=60)
def blank_uses_default(session, value):
    # The product host does not resolve here, so the default start URL ends on the offline page.
    site = session.site("reporter")
    run = session.launch(value)
    _expect_offline_page(session, run, within=15)
    check(run.poll() is None, "a blank value is not an error")
    check("invalid url" not in run.stderr(), f"a blank value is not parsed: {run.stderr()!r}")
    check_equal(site.requests(), [], "nothing reached the allowed origin")


INVALID = {
    "not_a_url": ("not a url", "Failed to setup app: invalid url: relative URL without a base"),
    "scheme_without_host": ("http://", None),
    "bad_port": ("http://127.0.0.1:99999/app", None),
}


@scenario_table("start_url.invalid", INVALID, timeout=40)
def invalid(session, row):
    value, exact_line = row
    run = session.launch(value)
    seen = []
    while run.wait(0.05) is None:
        seen.extend(session.x.windows_by_role(run.pid))
        check(run.elapsed() < 20, "the shell did not end on an invalid start URL")
    check_equal(run.poll(), 101, "exit code")
    lines = run.stderr().splitlines()
    if exact_line is not None:
        check(exact_line in lines, f"stderr holds {exact_line!r}: {lines}")
    check(any(line.startswith("Failed to setup app: invalid url: ") for line in lines),
          f"stderr names the invalid URL: {lines}")
    check_equal(seen, [], "windows that appeared")
    check_equal(session.x.client_list(), [], "windows managed by the window manager")
